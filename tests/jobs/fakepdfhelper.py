#!/usr/bin/python3
"""A stand-in for VelmoraPdf that misbehaves on purpose, for the PDF client's tests.

Its behaviour comes from the environment the client passes on: FAKE_PDF_MODE names what it does
with "render" and "text" requests ("open" is answered with two 100 x 100 pages unless the mode is
about opening); FAKE_PDF_LOG, when set, is a file to which each request is appended as one JSON
line with the helper's process id.
"""
import json
import os
import struct
import sys
import time
import zlib

MODE = os.environ.get("FAKE_PDF_MODE", "")
LOG = os.environ.get("FAKE_PDF_LOG")
stdin, stdout = sys.stdin.buffer, sys.stdout.buffer


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\xff\xff\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def send(raw):
    stdout.write(raw)
    stdout.flush()


def answer(obj):
    payload = json.dumps(obj).encode()
    send(struct.pack("<I", len(payload)) + payload)


def read_exactly(count):
    data = b""
    while len(data) < count:
        chunk = stdin.read1(count - len(data)) if hasattr(stdin, "read1") else stdin.read(count - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


if MODE == "exit":
    sys.exit(1)
while True:
    (length,) = struct.unpack("<I", read_exactly(4))
    request = json.loads(read_exactly(length))
    if LOG:
        with open(LOG, "a") as log:
            log.write(json.dumps({"pid": os.getpid(), "request": request}) + "\n")
    op = request.get("op")
    if op == "open":
        if MODE.startswith("refuse"):
            name = MODE.partition(":")[2]
            answer({"ok": False, "error": name} if name else {"ok": False})
        elif MODE == "manypages":
            answer({"ok": True, "pages": [[i, 2 * i] for i in range(12000)]})
        else:
            answer({"ok": True, "pages": [[100, 100], [100, 100]]})
        continue
    if MODE == "hang" or (MODE == "hangrender" and op == "render"):
        time.sleep(3600)
    elif MODE == "die":
        send(struct.pack("<I", 100) + b"{\"ok\": tr")
        sys.exit(3)
    elif MODE == "longest":
        # The longest answer the client waits for: its length is read, its payload never comes.
        send(struct.pack("<I", 536870912) + b"{")
        time.sleep(3600)
    elif MODE == "toolong":
        send(struct.pack("<I", 536870913) + b"{")
        time.sleep(3600)
    elif MODE == "array":
        send(struct.pack("<I", 6) + b"[1, 2]")
    elif MODE == "othersize" and op == "render":
        answer({"ok": True, "png": __import__("base64").b64encode(png(10, 12)).decode()})
    elif MODE == "rightsize" and op == "render":
        answer({"ok": True, "png": __import__("base64").b64encode(png(request["width"], request["height"])).decode()})
    elif op == "text":
        answer({"ok": True, "text": "page %d" % request["page"], "lines": [["page", 1, 2, 3, 4], "junk"]})
    else:
        answer({"ok": False})
