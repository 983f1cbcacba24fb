#!/usr/bin/python3
"""Draws the program icon and the maker's wordmark kept beside this script.

Run it from this folder to make them again: Velmora.ico (one 256 x 256 PNG image inside an
icon file), orrindale-wordmark.png (dark letters, for light backgrounds) and
orrindale-wordmark-dark.png (light letters, for dark backgrounds). Only the standard library.
"""
import struct
import zlib


def png(width, height, pixel):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def icon_pixel(x, y, size=256, radius=48, margin=8):
    cx, cy = x + 0.5, y + 0.5
    lo, hi = margin + radius, size - margin - radius
    dx = max(lo - cx, 0, cx - hi)
    dy = max(lo - cy, 0, cy - hi)
    if cx < margin or cy < margin or cx > size - margin or cy > size - margin or dx * dx + dy * dy > radius * radius:
        return (0, 0, 0, 0)
    vee = [(64, 64), (104, 64), (128, 168), (152, 64), (192, 64), (146, 200), (110, 200)]
    if inside_polygon(cx, cy, vee):
        return (255, 255, 255, 255)
    return (46, 111, 94, 255)


# Letters of the wordmark on a 5 x 7 grid.
LETTERS = {
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
}


def wordmark(colour, word="ORRINDALE", cell=8, gap=2):
    width = (len(word) * (5 + gap) - gap) * cell
    height = 7 * cell

    def pixel(x, y):
        letter, column = divmod(x // cell, 5 + gap)
        row = y // cell
        if column < 5 and LETTERS[word[letter]][row][column] == "1":
            return colour + (255,)
        return (0, 0, 0, 0)

    return png(width, height, pixel)


def ico(png_bytes):
    # An icon directory with one 256 x 256 entry (0 means 256) holding a PNG image.
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png_bytes), 22) + png_bytes


if __name__ == "__main__":
    with open("Velmora.ico", "wb") as out:
        out.write(ico(png(256, 256, icon_pixel)))
    with open("orrindale-wordmark.png", "wb") as out:
        out.write(wordmark((32, 36, 40)))
    with open("orrindale-wordmark-dark.png", "wb") as out:
        out.write(wordmark((236, 238, 240)))
