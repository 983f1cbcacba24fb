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


# Round two's original is round one's copy, and a damaged file's original is a file of the corpus
# too: the same question about the same bytes gets the answer it got before.
answers = {}


def run(arguments):
    return subprocess.run(arguments, capture_output=True)


def ask(arguments):
    key = tuple(arguments)
    if key not in answers:
        answers[key] = run(arguments)
    return answers[key]


def page_lines(path, count):
    out = ask(["pdfinfo", "-box", "-f", "1", "-l", str(count), path]).stdout.decode("latin-1")
    return [line for line in out.splitlines() if line.startswith("Page") and not line.startswith("Page size")
            or line.startswith("Pages:")]


def image_rows(path):
    out = ask(["pdfimages", "-list", path]).stdout.decode("latin-1").splitlines()[2:]
    rows = []
    for line in out:
        fields = line.split()
        rows.append((int(fields[0]), fields[2], int(fields[10]), int(fields[3]), int(fields[4])))
    return rows


drawn_pages = {}


def draw_pages(path, pages, folder):
    """Has pdftoppm draw the pages (numbered from 1) of one file, each page's crop box at 72 dpi,
    in one run over the pages from the first to the last asked for, and keeps each page as an
    array (None where pdftoppm made none). A run that fails is tried again page by page, so that
    a page that fails does not hide the others."""
    wanted = sorted(page for page in set(pages) if (path, page) not in drawn_pages)
    if not wanted:
        return
    prefix = os.path.join(folder, "drawn")
    for name in os.listdir(folder):
        if name.startswith("drawn"):
            os.remove(os.path.join(folder, name))
    result = run(["pdftoppm", "-r", "72", "-cropbox", "-f", str(wanted[0]), "-l", str(wanted[-1]), path, prefix])
    if result.returncode != 0 and len(wanted) > 1:
        for page in wanted:
            draw_pages(path, [page], folder)
        return
    made = {}
    for name in os.listdir(folder):
        if name.startswith("drawn-") and name.endswith(".ppm"):
            made[int(name[len("drawn-"):-len(".ppm")])] = os.path.join(folder, name)
    for page in wanted:
        if result.returncode != 0 or page not in made:
            drawn_pages[(path, page)] = None
        else:
            with Image.open(made[page]) as picture:
                drawn_pages[(path, page)] = np.asarray(picture.convert("RGB"))


# Differences of 8-bit values fit 16 bits: a quarter of the memory the default integers take.
def render(path, page, folder):
    draw_pages(path, [page], folder)
    drawn = drawn_pages[(path, page)]
    return None if drawn is None else drawn.astype(np.int16)


def forget(path):
    for key in [key for key in drawn_pages if key[0] == path]:
        del drawn_pages[key]


def mutool_failures(signed, pages, folder):
    """The pages (numbered from 0) that mutool fails to draw: one run for all of them, and page by
    page only when that run fails, to name them."""
    out = os.path.join(folder, "mutool%d.png")
    listed = ",".join(str(page + 1) for page in pages)
    result = run(["mutool", "draw", "-q", "-r", "36", "-o", out, signed, listed])
    if result.returncode == 0:
        return []
    if len(pages) == 1:
        return [(pages[0], result)]
    failures = []
    for page in pages:
        failures += mutool_failures(signed, [page], folder)
    return failures


def check(job, folder):
    original, signed = job["original"], job["signed"]
    tag = os.path.basename(signed)
    result = run(["qpdf", "--check", signed])
    if result.returncode not in ((0, 3) if job["damaged"] else (0,)):
        problems.append("%s: qpdf --check says %d: %s" % (tag, result.returncode, result.stdout[-400:]))
    count = int(ask(["pdfinfo", original]).stdout.decode("latin-1").split("Pages:")[1].split()[0])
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
    draw_pages(original, [page + 1 for page in pages], folder)
    draw_pages(signed, [page + 1 for page in pages], folder)
    for page in pages:
        stamps = [s for s in job["stamps"] if s["page"] == page]
        plain = render(original, page + 1, folder)
        drawn = render(signed, page + 1, folder)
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
        composed = np.asarray(expected.convert("RGB")).astype(np.int16)
        for (x0, y0, x1, y1) in boxes:
            x0, y0, x1, y1 = max(0, x0), max(0, y0), min(width, x1), min(height, y1)
            if x1 <= x0 or y1 <= y0:
                continue
            mean = np.abs(composed[y0:y1, x0:x1] - drawn[y0:y1, x0:x1]).mean()
            if mean >= 10:
                problems.append("%s page %d: inside a placement the mean difference is %.1f" % (tag, page, mean))
    for page, result in mutool_failures(signed, pages, folder):
        problems.append("%s page %d: mutool draw failed: %s" % (tag, page, result.stderr[-300:]))


jobs = json.load(sys.stdin)
# Pages are kept while a later job still reads their file.
uses = collections.Counter(path for job in jobs for path in (job["original"], job["signed"]))
with tempfile.TemporaryDirectory() as folder:
    for job in jobs:
        check(job, folder)
        for path in (job["original"], job["signed"]):
            uses[path] -= 1
            if uses[path] == 0:
                forget(path)
for problem in problems:
    print(problem)
print("ok" if not problems else "%d problems" % len(problems))
