#!/usr/bin/python3
"""A stand-in for VelmoraPdf that plays a script, for the job performer's tests.

It speaks the helper's framing (a 4-byte little-endian length, then compact JSON) and reads its
script from the JSON file that SCRIPTED_PDF names:
  "open": "ok" (default), "password", "unreadable", "hang" or "die";
  "pages": a list of pages, each {"text": str, "lines": [[text, x, y, w, h], ...],
           "hang": bool, "die": bool, "hangRender": bool, "refuseRender": bool, "renderDelay": seconds}
           (all optional), or
  "pageCount" with "pageText" for that many pages of the same text;
  "size": [width, height] of every page in points (default 612 x 792).
SCRIPTED_PDF_LOG, when set, is a file to which each request is appended as one JSON line.
"""
import base64
import json
import os
import struct
import sys
import time
import zlib

stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
with open(os.environ["SCRIPTED_PDF"]) as f:
    SCRIPT = json.load(f)
LOG = os.environ.get("SCRIPTED_PDF_LOG")
SIZE = SCRIPT.get("size", [612, 792])
if "pages" in SCRIPT:
    PAGES = SCRIPT["pages"]
else:
    PAGES = [{"text": SCRIPT.get("pageText", "")}] * SCRIPT.get("pageCount", 0)


PNGS = {}


def png(width, height):
    if (width, height) in PNGS:
        return PNGS[(width, height)]
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\xff\xff\xff" * width for _ in range(height))
    PNGS[(width, height)] = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return PNGS[(width, height)]


def answer(obj):
    payload = json.dumps(obj).encode()
    stdout.write(struct.pack("<I", len(payload)) + payload)
    stdout.flush()


def read_exactly(count):
    data = b""
    while len(data) < count:
        chunk = stdin.read1(count - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


while True:
    (length,) = struct.unpack("<I", read_exactly(4))
    request = json.loads(read_exactly(length))
    if LOG:
        with open(LOG, "a") as log:
            log.write(json.dumps(request) + "\n")
    op = request.get("op")
    if op == "open":
        mode = SCRIPT.get("open", "ok")
        if mode == "hang":
            time.sleep(3600)
        if mode == "die":
            sys.exit(3)
        if mode != "ok":
            answer({"ok": False, "error": mode})
        else:
            answer({"ok": True, "pages": [SIZE] * len(PAGES)})
        continue
    page = PAGES[request["page"]]
    if page.get("die"):
        sys.exit(3)
    if page.get("hang") and op == "text" or page.get("hangRender") and op == "render":
        time.sleep(3600)
    if op == "text":
        answer({"ok": True, "text": page.get("text", ""), "lines": page.get("lines", [])})
    elif op == "render" and page.get("refuseRender"):
        answer({"ok": False})
    elif op == "render":
        time.sleep(page.get("renderDelay", 0))
        answer({"ok": True, "png": base64.b64encode(png(request["width"], request["height"])).decode()})
    else:
        answer({"ok": False})
