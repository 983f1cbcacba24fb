#!/usr/bin/python3
"""Checks signed copies against the tools that read PDFs, given a JSON list on standard input.

Each job: {"original" (an undamaged file with the same pages as the one signed), "signed", "damaged", "stamps": [{"page", "x", "y", "w", "h", "png",
"displayedHeight"}], "distinct", "masked"}. qpdf checks the copy, pdfinfo finds the same pages and
boxes, pdfimages lists one new image per distinct picture with a soft mask for the masked ones,
pdftoppm draws each stamped page (its crop box, as signing places into it) as before outside the placements and like Pillow's compositing
inside them, and mutool draws it too. Prints one line per problem and "ok" at the end.
"""

import collections
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

problems = []


def run(arguments):
    return subprocess.run(arguments, capture_output=True)


def page_lines(path, count):
    out = run(["pdfinfo", "-box", "-f", "1", "-l", str(count), path]).stdout.decode("latin-1")
    return [line for line in out.splitlines() if line.startswith("Page") and not line.startswith("Page size")
            or line.startswith("Pages:")]


def image_rows(path):
    out = run(["pdfimages", "-list", path]).stdout.decode("latin-1").splitlines()[2:]
    rows = []
    for line in out:
        fields = line.split()
        rows.append((int(fields[0]), fields[2], int(fields[10]), int(fields[3]), int(fields[4])))
    return rows


def render(path, page, folder, name):
    prefix = os.path.join(folder, name)
    result = run(["pdftoppm", "-r", "72", "-cropbox", "-f", str(page), "-l", str(page), "-singlefile", "-png", path, prefix])
    if result.returncode != 0:
        return None
    return np.asarray(Image.open(prefix + ".png").convert("RGB")).astype(int)


def check(job, folder):
    original, signed = job["original"], job["signed"]
    tag = os.path.basename(signed)
    result = run(["qpdf", "--check", signed])
    if result.returncode not in ((0, 3) if job["damaged"] else (0,)):
        problems.append("%s: qpdf --check says %d: %s" % (tag, result.returncode, result.stdout[-400:]))
    count = int(run(["pdfinfo", original]).stdout.decode("latin-1").split("Pages:")[1].split()[0])
    shown = min(count, 30)
    if page_lines(original, shown) != page_lines(signed, shown):
        problems.append("%s: pdfinfo pages or boxes changed" % tag)
    before = collections.Counter(image_rows(original))
    after = collections.Counter(image_rows(signed))
    added = after - before
    images = {row[2] for row in added if row[1] == "image"}
    masks = {row[2] for row in added if row[1] == "smask"}
    if len(images) != job["distinct"] or len(masks) != job["masked"]:
        problems.append("%s: pdfimages lists %d new images and %d masks, expected %d and %d"
                        % (tag, len(images), len(masks), job["distinct"], job["masked"]))
    pages = sorted({stamp["page"] for stamp in job["stamps"]})
    for page in pages:
        stamps = [s for s in job["stamps"] if s["page"] == page]
        plain = render(original, page + 1, folder, "plain")
        drawn = render(signed, page + 1, folder, "signed")
        if plain is None or drawn is None or plain.shape != drawn.shape:
            problems.append("%s page %d: pdftoppm failed or sizes differ" % (tag, page))
            continue
        height, width = plain.shape[:2]
        outside = np.ones((height, width), bool)
        expected = Image.fromarray(plain.astype(np.uint8), "RGB").convert("RGBA")
        boxes = []
        for s in stamps:
            left = int(round(s["x"]))
            top = int(round(s["displayedHeight"] - s["y"] - s["h"]))
            w, h = int(round(s["w"])), int(round(s["h"]))
            outside[max(0, top - 2):max(0, top + h + 2), max(0, left - 2):max(0, left + w + 2)] = False
            picture = Image.open(s["png"]).convert("RGBA").resize((w, h), Image.BILINEAR)
            layer = Image.new("RGBA", expected.size, (0, 0, 0, 0))
            layer.paste(picture, (left, top))
            expected = Image.alpha_composite(expected, layer)
            boxes.append((left + 2, top + 2, left + w - 2, top + h - 2))
        difference = np.abs(plain - drawn).max(axis=2)
        if outside.any() and difference[outside].max() > 2:
            problems.append("%s page %d: changed outside the placements by %d" % (tag, page, difference[outside].max()))
        composed = np.asarray(expected.convert("RGB")).astype(int)
        for (x0, y0, x1, y1) in boxes:
            x0, y0, x1, y1 = max(0, x0), max(0, y0), min(width, x1), min(height, y1)
            if x1 <= x0 or y1 <= y0:
                continue
            mean = np.abs(composed[y0:y1, x0:x1] - drawn[y0:y1, x0:x1]).mean()
            if mean >= 10:
                problems.append("%s page %d: inside a placement the mean difference is %.1f" % (tag, page, mean))
        out = os.path.join(folder, "mutool.png")
        result = run(["mutool", "draw", "-q", "-r", "36", "-o", out, signed, str(page + 1)])
        if result.returncode != 0:
            problems.append("%s page %d: mutool draw failed: %s" % (tag, page, result.stderr[-300:]))


jobs = json.load(sys.stdin)
with tempfile.TemporaryDirectory() as folder:
    for job in jobs:
        check(job, folder)
for problem in problems:
    print(problem)
print("ok" if not problems else "%d problems" % len(problems))
