#!/usr/bin/python3
"""Writes the PDF corpus of the reader's and writer's tests into a folder.

Usage: makecorpus.py FOLDER. PDF files already in FOLDER (the test puts one from QPdfWriter there)
join the bases. Prints a JSON list of {"path", "original", "encrypted", "damaged"}: a damaged
copy's page list must equal its original's, which pdfinfo reads.
"""

import io
import json
import os
import subprocess
import sys

import cairo
import img2pdf
import pikepdf
from PIL import Image

folder = sys.argv[1]
corpus = []


def add(path, original=None, encrypted=False, damaged=False):
    corpus.append({"path": path, "original": original or path, "encrypted": encrypted, "damaged": damaged})


def cairo_file():
    path = os.path.join(folder, "cairo.pdf")
    surface = cairo.PDFSurface(path, 300, 400)
    context = cairo.Context(surface)
    for size in ((300, 400), (842, 595), (200, 200)):
        surface.set_size(*size)
        context.rectangle(10, 10, 100, 50)
        context.fill()
        context.show_page()
    surface.finish()
    return path


def img2pdf_file():
    picture = Image.new("RGB", (120, 80), (200, 30, 30))
    data = io.BytesIO()
    picture.save(data, format="PNG")
    path = os.path.join(folder, "img2pdf.pdf")
    with open(path, "wb") as out:
        out.write(img2pdf.convert([data.getvalue(), data.getvalue()], rotation=img2pdf.Rotation.ifvalid))
    return path


def pikepdf_tree():
    """Inherited Resources, MediaBox and Rotate, CropBoxes and every rotation the reader reduces."""
    pdf = pikepdf.new()
    resources = pdf.make_indirect(pikepdf.Dictionary(Font=pikepdf.Dictionary()))
    pages = []
    page_entries = [
        {},
        {"/Rotate": -90},
        {"/Rotate": 90, "/CropBox": [50, 50, 300, 400]},
        {"/Rotate": 180, "/MediaBox": [0, 0, 842, 595]},
        {"/Rotate": 270},
        {"/Rotate": 450, "/CropBox": [-20, -20, 700, 900]},
        {"/MediaBox": [612, 792, 0, 0], "/CropBox": [10, 10, 100, 100]},
    ]
    for entries in page_entries:
        page = pikepdf.Dictionary(Type=pikepdf.Name.Page, Contents=pdf.make_stream(b"0 0 m 10 10 l S"))
        for key, value in entries.items():
            page[key] = pikepdf.Array(value) if isinstance(value, list) else value
        pages.append(pdf.make_indirect(page))
    inner = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Pages, Kids=pikepdf.Array(pages[4:]),
                                                 Count=len(pages) - 4, Rotate=90,
                                                 MediaBox=pikepdf.Array([0, 0, 500, 700])))
    root = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Pages, Kids=pikepdf.Array(pages[:4] + [inner]),
                                                Count=len(pages), Resources=resources,
                                                MediaBox=pikepdf.Array([0, 0, 612, 792])))
    for page in pages[:4]:
        page.Parent = root
    for page in pages[4:]:
        page.Parent = inner
    inner.Parent = root
    pdf.Root.Pages = root
    path = os.path.join(folder, "pikepdf-tree.pdf")
    # pikepdf would flatten the tree; qpdf keeps it when saving without page operations.
    pdf.save(path, object_stream_mode=pikepdf.ObjectStreamMode.disable)
    return path


def many_pages(count):
    pdf = pikepdf.new()
    pdf.add_blank_page(page_size=(612, 792))
    for _ in range(count - 1):
        pdf.pages.append(pdf.pages[0])
    path = os.path.join(folder, "pages-%d.pdf" % count)
    pdf.save(path, object_stream_mode=pikepdf.ObjectStreamMode.generate)
    return path


def append_updates(base, count):
    """Appends `count` updates by hand, each rewriting the first page with a new Rotate."""
    data = open(base, "rb").read()
    with pikepdf.open(base) as pdf:
        # Walked by hand: pdf.pages would push inherited attributes into the page as new objects.
        page = pdf.Root.Pages
        while page.get("/Kids") is not None:
            page = page.Kids[0]
        number = page.objgen[0]
        text = None
        size = int(pdf.trailer.Size)
        root = pdf.trailer.Root.objgen[0]
    # The object as stored: pikepdf would add the attributes the page inherits.
    text = subprocess.run(["qpdf", "--show-object=%d" % number, base], check=True, capture_output=True,
                          text=True, encoding="latin-1").stdout.strip()
    startxref = int(data[data.rindex(b"startxref") + 9:].split()[0])
    for i in range(count):
        if not data.endswith(b"\n"):
            data += b"\n"
        offset = len(data)
        body = text.rstrip(">").rstrip() + " /Rotate %d >>" % (90 * (i + 1))
        body = body.replace("/Rotate", "/OldRotate", body.count("/Rotate") - 1)
        data += b"%d 0 obj\n%s\nendobj\n" % (number, body.encode("latin-1"))
        xref = len(data)
        data += b"xref\n%d 1\n%010d 00000 n \ntrailer\n<< /Size %d /Root %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
            number, offset, size, root, startxref, xref)
        startxref = xref
    path = base[:-4] + "-updated%d.pdf" % count
    open(path, "wb").write(data)
    return path


def hybrid():
    """A classic table whose trailer's XRefStm locates the page inside an object stream."""
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}

    def obj(number, body):
        offsets[number] = len(out)
        out.extend(b"%d 0 obj\n" % number + body + b"\nendobj\n")

    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 400 500] >>")
    member = b"<< /Type /Page /Parent 2 0 R /Rotate 90 >>"
    header = b"3 0 "
    payload = header + member
    obj(4, b"<< /Type /ObjStm /N 1 /First %d /Length %d >>\nstream\n" % (len(header), len(payload)) + payload
        + b"\nendstream")
    rows = bytes([2, 0, 4, 0])
    xrefstm = len(out)
    obj(5, b"<< /Type /XRef /Size 6 /Index [3 1] /W [1 2 1] /Length %d >>\nstream\n" % len(rows) + rows
        + b"\nendstream")
    xref = len(out)
    # Object 3 is left out of the table: poppler, the oracle, looks in the stream only for
    # numbers the table does not mention.
    out.extend(b"xref\n0 3\n0000000000 65535 f \n")
    for number in (1, 2):
        out.extend(b"%010d 00000 n \n" % offsets[number])
    out.extend(b"4 2\n%010d 00000 n \n" % offsets[4])
    out.extend(b"%010d 00000 n \n" % offsets[5])
    out.extend(b"trailer\n<< /Size 6 /Root 1 0 R /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (xrefstm, xref))
    path = os.path.join(folder, "hybrid.pdf")
    open(path, "wb").write(out)
    return path


def damaged_copies(path, cut=True):
    data = open(path, "rb").read()
    at = data.rindex(b"startxref")
    number_start = at + 10
    number_end = data.index(b"\n", number_start)
    xref = int(data[number_start:number_end])
    base = path[:-4]
    copies = {
        "-shifted.pdf": data[:number_start] + b"%d" % (xref + 7) + data[number_end:],
        "-far.pdf": data[:number_end + 1] + b"%" + b"p" * 2100 + b"\n" + data[number_end + 1:],
    }
    if cut:
        copies["-cut.pdf"] = data[:xref + 12]
    for suffix, copy in copies.items():
        open(base + suffix, "wb").write(copy)
        add(base + suffix, original=path, damaged=True)


bases = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".pdf"))
bases += [cairo_file(), img2pdf_file(), pikepdf_tree()]
for base in list(bases):
    stem = base[:-4]
    for name, options in (("generate", ["--object-streams=generate"]), ("disable", ["--object-streams=disable"]),
                          ("linear", ["--linearize"]), ("qdf", ["--qdf"])):
        target = "%s-%s.pdf" % (stem, name)
        subprocess.run(["qpdf"] + options + [base, target], check=True)
        bases.append(target)
for base in bases:
    add(base)
for path in (many_pages(10000), hybrid(), append_updates(os.path.join(folder, "cairo.pdf"), 3),
             append_updates(os.path.join(folder, "pikepdf-tree-disable.pdf"), 3)):
    add(path)
for path in (os.path.join(folder, "cairo.pdf"), os.path.join(folder, "pikepdf-tree-disable.pdf"),
             os.path.join(folder, "cairo-generate.pdf")):
    damaged_copies(path)
# Cut short, an update chain falls back to its previous startxref, which locates older pages.
damaged_copies(os.path.join(folder, "cairo-updated3.pdf"), cut=False)
encrypted = os.path.join(folder, "encrypted.pdf")
subprocess.run(["qpdf", "--encrypt", "user", "owner", "256", "--", os.path.join(folder, "cairo.pdf"), encrypted],
               check=True)
add(encrypted, encrypted=True)
print(json.dumps(corpus))
