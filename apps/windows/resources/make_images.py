#!/usr/bin/python3
"""Draws the program icon and the maker's wordmark kept beside this script.

Run it from this folder to make them again: Velmora.ico (the icon in ten sizes, 16 to 256 pixels
square, each a PNG image inside the icon file), orrindale-wordmark.png (dark letters, for light
backgrounds) and orrindale-wordmark-dark.png (light letters, for dark backgrounds), both 1200 x 182.
Only the standard library.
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


ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)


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


def icon_at(size, samples=4):
    """The 256-pixel drawing at a smaller size: each pixel averages samples x samples points of it,
    with colour weighted by coverage so edges don't darken."""
    scale = 256 / size

    def pixel(x, y):
        r = g = b = a = 0
        for sy in range(samples):
            for sx in range(samples):
                px = (x + (sx + 0.5) / samples) * scale - 0.5
                py = (y + (sy + 0.5) / samples) * scale - 0.5
                pr, pg, pb, pa = icon_pixel(px, py)
                r, g, b, a = r + pr * pa, g + pg * pa, b + pb * pa, a + pa
        if a == 0:
            return (0, 0, 0, 0)
        n = samples * samples
        return (round(r / a), round(g / a), round(b / a), round(a / n))

    if size == 256:
        return png(size, size, icon_pixel)
    return png(size, size, pixel)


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


def wordmark(colour, word="ORRINDALE", width=1200, height=182, cell=18, gap=2):
    columns = len(word) * (5 + gap) - gap
    left = (width - columns * cell) // 2
    top = (height - 7 * cell) // 2

    def pixel(x, y):
        gx, gy = x - left, y - top
        if gx < 0 or gy < 0 or gx >= columns * cell or gy >= 7 * cell:
            return (0, 0, 0, 0)
        letter, column = divmod(gx // cell, 5 + gap)
        row = gy // cell
        if column < 5 and LETTERS[word[letter]][row][column] == "1":
            return colour + (255,)
        return (0, 0, 0, 0)

    return png(width, height, pixel)


def ico(images):
    """An icon directory of (size, PNG bytes) entries; a width or height of 256 is written as 0."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + data


if __name__ == "__main__":
    with open("Velmora.ico", "wb") as out:
        out.write(ico([(size, icon_at(size)) for size in ICON_SIZES]))
    with open("orrindale-wordmark.png", "wb") as out:
        out.write(wordmark((32, 36, 40)))
    with open("orrindale-wordmark-dark.png", "wb") as out:
        out.write(wordmark((236, 238, 240)))
