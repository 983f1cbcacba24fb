#!/usr/bin/env python3
"""Drives the built PDF helper program over its pipes as the client would, with struct and json,
and checks its answers against pdfinfo, pdftotext and Pillow.

peer.py HELPER FOLDER    FOLDER holds text.pdf, encrypt-4.pdf, encrypt-6.pdf, security.pdf,
                         pages-12000.pdf and noise.pdf (make_pdfs.py). Prints one line per failed
                         check and exits 1 when any failed.
"""
import base64
import io
import json
import os
import re
import struct
import subprocess
import sys

from PIL import Image

HELPER, FOLDER = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


class Helper:
    def __init__(self, **popen):
        self.process = subprocess.Popen([HELPER], stdin=popen.pop("stdin", subprocess.PIPE),
                                        stdout=popen.pop("stdout", subprocess.PIPE), **popen)

    def send(self, raw):
        self.process.stdin.write(raw)
        self.process.stdin.flush()

    def answer(self):
        header = self.process.stdout.read(4)
        if len(header) < 4:
            return None
        (length,) = struct.unpack("<I", header)
        payload = self.process.stdout.read(length)
        return json.loads(payload)

    def ask(self, request):
        self.send(frame(json.dumps(request).encode()))
        return self.answer()

    def finish(self):
        """Closes the input and returns (exit code, what was written after the last answer)."""
        self.process.stdin.close()
        rest = self.process.stdout.read()
        return self.process.wait(timeout=60), rest


def path(name):
    return os.path.join(FOLDER, name)


def b64(text):
    return base64.b64encode(text.encode()).decode()


def pdfinfo_sizes(file, pages, password=None):
    arguments = ["pdfinfo", "-f", "1", "-l", str(pages)] + (["-upw", password] if password else []) + [file]
    output = subprocess.run(arguments, check=True, capture_output=True, text=True).stdout
    sizes = {int(n): (float(w), float(h)) for n, w, h in re.findall(r"^Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+)", output, re.M)}
    rotations = {int(n): int(r) for n, r in re.findall(r"^Page\s+(\d+) rot:\s+(\d+)", output, re.M)}
    result = []
    for n in range(1, pages + 1):
        w, h = sizes[n]
        result.append((h, w) if rotations[n] in (90, 270) else (w, h))
    return result


def pdftotext_lines(file, page):
    output = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), file, "-"], check=True,
                            capture_output=True, text=True).stdout
    return [line for line in output.replace("\f", "").split("\n") if line.strip()]


def sizes_match(pages, expected):
    return len(pages) == len(expected) and all(
        abs(w - ew) < 0.01 and abs(h - eh) < 0.01 for (w, h), (ew, eh) in zip(pages, expected))


def png_of(answer):
    return Image.open(io.BytesIO(base64.b64decode(answer["png"], validate=True)))


def protocol():
    helper = Helper()
    # Requests before any document is open, and ones the helper does not know.
    check(helper.ask({"op": "render", "page": 0, "width": 10, "height": 10}) == {"ok": False}, "render before open")
    check(helper.ask({"op": "text", "page": 0}) == {"ok": False}, "text before open")
    check(helper.ask({"op": "Open", "path": path("text.pdf")}) == {"ok": False}, "op in another case")
    check(helper.ask({"path": path("text.pdf")}) == {"ok": False}, "no op")
    check(helper.ask({"op": 5}) == {"ok": False}, "op not a string")
    helper.send(frame(b""))
    check(helper.answer() == {"ok": False}, "length 0")
    helper.send(frame(b"[1, 2]"))
    check(helper.answer() == {"ok": False}, "not an object")
    helper.send(frame(b"{\"op\": \"open\""))
    check(helper.answer() == {"ok": False}, "invalid JSON")

    # Opening: the errors by name, and a failed open leaves no document.
    empty = path("empty.pdf")
    open(empty, "wb").close()
    huge = path("huge.pdf")
    with open(huge, "wb") as f:
        f.truncate(262144001)
    cases = [
        ({"op": "open", "path": path("missing.pdf")}, "unreadable"),
        ({"op": "open", "path": empty}, "unreadable"),
        ({"op": "open"}, "unreadable"),
        ({"op": "open", "path": huge}, "tooLarge"),
        ({"op": "open", "path": path("encrypt-4.pdf")}, "password"),
        ({"op": "open", "path": path("encrypt-4.pdf"), "password": ""}, "password"),
        ({"op": "open", "path": path("encrypt-6.pdf"), "password": b64("wrong")}, "password"),
        ({"op": "open", "path": path("security.pdf")}, "security"),
    ]
    for request, error in cases:
        answer = helper.ask(request)
        check(answer == {"ok": False, "error": error}, "open %s: %s" % (json.dumps(request), answer))
    check(helper.ask({"op": "render", "page": 0, "width": 10, "height": 10}) == {"ok": False}, "render after a failed open")
    os.remove(huge)

    # Both encryptions open with the user password, sent as base64; junk in it is skipped.
    for name in ("encrypt-4.pdf", "encrypt-6.pdf"):
        answer = helper.ask({"op": "open", "path": path(name), "password": b64("user pass")})
        check(answer.get("ok") is True and sizes_match(answer["pages"], pdfinfo_sizes(path(name), 5, "user pass")),
              "open %s: %s" % (name, answer))
    lenient = b64("user pass")
    answer = helper.ask({"op": "open", "path": path("encrypt-6.pdf"), "password": "!" + lenient[:4] + "*\n" + lenient[4:]})
    check(answer.get("ok") is True, "lenient base64: %s" % answer)

    # Page sizes, text and lines of the plain file.
    answer = helper.ask({"op": "open", "path": path("text.pdf")})
    check(answer.get("ok") is True and sizes_match(answer["pages"], pdfinfo_sizes(path("text.pdf"), 5)),
          "pages of text.pdf: %s" % answer)
    for page in range(5):
        answer = helper.ask({"op": "text", "page": page})
        check(answer.get("ok") is True, "text of page %d" % page)
        lines = answer.get("lines", [])
        text_lines = [line for line in answer.get("text", "").split("\n") if line.strip()]
        check(text_lines == pdftotext_lines(path("text.pdf"), page + 1), "text of page %d: %s" % (page, answer))
        check([line[0] for line in lines] == pdftotext_lines(path("text.pdf"), page + 1), "lines of page %d" % page)
        check(all(len(line) == 5 and line[3] >= 0 and line[4] >= 0 for line in lines), "line shape on page %d" % page)
    check(helper.ask({"op": "text", "page": 5}) == {"ok": True, "text": "", "lines": []}, "text past the last page")
    check(helper.ask({"op": "text"}) == {"ok": True, "text": "", "lines": []}, "text without a page")

    # Rendering: exactly the size asked, an empty page all white, refusals.
    for page, width, height in [(0, 612, 792), (1, 300, 200), (2, 1, 1), (2, 640, 480)]:
        answer = helper.ask({"op": "render", "page": page, "width": width, "height": height})
        if check(answer.get("ok") is True, "render %d at %dx%d" % (page, width, height)):
            image = png_of(answer)
            check(image.size == (width, height), "PNG size %s for %dx%d" % (image.size, width, height))
            if page == 2:
                check(image.convert("RGB").getextrema() == ((255, 255), (255, 255), (255, 255)), "empty page not white")
            if page == 0:
                check(image.convert("L").getextrema()[0] < 128, "text page drawn blank")
    for request in [{"op": "render", "page": 0, "width": 8193, "height": 10}, {"op": "render", "page": 0, "width": 0, "height": 10},
                    {"op": "render", "page": 5, "width": 10, "height": 10}, {"op": "render", "width": 10, "height": 10},
                    {"op": "render", "page": 0}]:
        check(helper.ask(request) == {"ok": False}, "render refused: %s" % request)

    # 12,000 pages list 10,000.
    answer = helper.ask({"op": "open", "path": path("pages-12000.pdf")})
    check(answer.get("ok") is True and len(answer["pages"]) == 10000 and answer["pages"][9999] == [209, 300],
          "12,000 pages: %d listed" % len(answer.get("pages", [])))

    # An answer of several MiB arrives whole.
    answer = helper.ask({"op": "open", "path": path("noise.pdf")})
    check(answer.get("ok") is True, "open noise.pdf")
    answer = helper.ask({"op": "render", "page": 0, "width": 2400, "height": 2400})
    check(answer.get("ok") is True and len(answer["png"]) > 3 * 1048576 and png_of(answer).size == (2400, 2400),
          "big PNG: %d characters" % len(answer.get("png", "")))

    # Closing the input between frames ends the program cleanly.
    code, rest = helper.finish()
    check(code == 0 and rest == b"", "closed between frames: exit %d" % code)


def broken_framing():
    cases = [
        ("length over 1 MiB", struct.pack("<I", 1048577) + b"{}", 1),
        ("ends inside the length", b"\x02\x00", 1),
        ("ends inside the payload", struct.pack("<I", 10) + b"{\"op\"", 1),
        ("nothing at all", b"", 0),
    ]
    for name, raw, expected in cases:
        helper = Helper()
        helper.send(raw)
        code, rest = helper.finish()
        check(code == expected and rest == b"", "%s: exit %d, %d bytes written" % (name, code, len(rest)))
    # A length over the cap ends the program at once, with the input still open: it never waits
    # for a body it would refuse anyway.
    for name, length in (("length over 1 MiB, input open", 1048577), ("length 0xFFFFFFFF, input open", 0xFFFFFFFF)):
        helper = Helper()
        helper.send(struct.pack("<I", length))
        try:
            code = helper.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            helper.process.kill()
            helper.process.wait()
            code = None
        rest = helper.process.stdout.read()
        helper.process.stdin.close()
        check(code == 1 and rest == b"", "%s: exit %s, %d bytes written" % (name, code, len(rest)))
    # A request of exactly 1 MiB is read and answered.
    helper = Helper()
    payload = b"{\"op\": \"none\", \"pad\": \"" + b"x" * (1048576 - 25) + b"\"}"
    check(len(payload) == 1048576, "payload size %d" % len(payload))
    helper.send(frame(payload))
    check(helper.answer() == {"ok": False}, "1 MiB request")
    code, _ = helper.finish()
    check(code == 0, "after the 1 MiB request: exit %d" % code)


def missing_handles():
    for name, descriptor in (("input", 0), ("output", 1)):
        helper = Helper(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        preexec_fn=lambda d=descriptor: os.close(d))
        code = helper.process.wait(timeout=60)
        check(code == 1, "no standard %s: exit %d" % (name, code))


def output_closed():
    # The reader goes away: the helper's write fails and it ends with 1.
    read_end, write_end = os.pipe()
    helper = Helper(stdout=write_end)
    os.close(write_end)
    os.close(read_end)
    helper.send(frame(json.dumps({"op": "open", "path": path("text.pdf")}).encode()))
    helper.process.stdin.close()
    code = helper.process.wait(timeout=60)
    check(code == 1, "output closed: exit %d" % code)


protocol()
broken_framing()
missing_handles()
output_closed()
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
