#!/usr/bin/env python3
"""Writes the PDF files the PDF helper's tests read, by hand or through qpdf.

make_pdfs.py text OUT          five pages: text, a rotated page, an empty one, white space only
make_pdfs.py pages N OUT       N pages (qpdf --pages joins copies of a ten-page file)
make_pdfs.py encrypt R OUT     the text file encrypted by qpdf at revision 4 (AES-128) or 6
                               (AES-256), user password "user pass", owner password "owner"
make_pdfs.py sizes OUT        pages whose sizes are at and over the largest usable one
make_pdfs.py dense N OUT      N pages of 45 lines of text each
make_pdfs.py noise OUT        one page covered by an image of random pixels
make_pdfs.py security OUT      a file whose /Encrypt names a security handler nobody knows
make_pdfs.py big N OUT         a valid PDF padded to exactly N bytes
"""
import os
import subprocess
import sys
import tempfile


def write_pdf(objects, trailer_extra=b""):
    """objects: list of bytes bodies, numbered from 1; object 1 is the catalog."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, trailer_extra, xref)
    return bytes(out)


def stream(content, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(content), extra) + content + b"\nendstream"


def text_pages():
    """(media box, rotation, content stream) of each page."""
    def lines(*items, size=12):
        ops = b"BT /F1 %d Tf\n" % size
        for x, y, text in items:
            ops += b"1 0 0 1 %d %d Tm (%s) Tj\n" % (x, y, text)
        return ops + b"ET"
    return [
        ([0, 0, 612, 792], 0, lines((72, 720, b"Hello PDF world"), (72, 690, b"Second line of text"),
                                     (300, 400, b"Far right words"))),
        ([0, 0, 595.28, 841.89], 90, lines((100, 700, b"Turned page"), (100, 650, b"Another turned line"))),
        ([0, 0, 400, 300], 0, b""),
        ([0, 0, 300, 500], 270, lines((50, 400, b"Upside line"), size=20)),
        ([0, 0, 500, 500], 0, lines((50, 400, b"     "), (50, 300, b"After the blank"))),
    ]


def text_file(pages=None):
    pages = pages or text_pages()
    objects = [None, None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for box, rotation, content in pages:
        page_number = len(objects) + 1
        kids.append(page_number)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Rotate %d "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (
                           b" ".join(str(v).encode() for v in box), rotation, page_number + 1))
        objects.append(stream(content))
    objects[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    return write_pdf(objects)


def main():
    kind, *args = sys.argv[1:]
    out = args[-1]
    if kind == "text":
        data = text_file()
    elif kind == "sizes":
        # A page at the largest usable width, one a point too wide, and a usable one after them.
        data = text_file([([0, 0, 999999, 500], 0, b""), ([0, 0, 1000000, 500], 0, b""),
                          ([0, 0, 200, 100], 0, b"")])
    elif kind == "dense":
        # Pages set like a book's: 45 lines of twelve words each.
        count = int(args[0])
        words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet", b"consectetur", b"adipiscing", b"elit", b"sed",
                 b"do", b"eiusmod", b"tempor", b"incididunt", b"ut", b"labore", b"et", b"dolore", b"magna"]
        pages = []
        for page in range(count):
            items = [(72, 740 - 15 * line,
                      b" ".join(words[(page + line + w) % len(words)] for w in range(12))) for line in range(45)]
            ops = b"BT /F1 11 Tf\n" + b"".join(b"1 0 0 1 %d %d Tm (%s) Tj\n" % item for item in items) + b"ET"
            pages.append(([0, 0, 612, 792], 0, ops))
        data = text_file(pages)
    elif kind == "noise":
        # One page covered by an image of random pixels, whose drawing hardly compresses.
        import random
        generator = random.Random(151)
        pixels = bytes(generator.getrandbits(8) for _ in range(800 * 800 * 3))
        objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Resources << /XObject << /Im 5 0 R >> >> "
                   b"/Contents 4 0 R >>",
                   stream(b"q 600 0 0 600 0 0 cm /Im Do Q"),
                   stream(pixels, b"/Type /XObject /Subtype /Image /Width 800 /Height 800 /ColorSpace /DeviceRGB "
                                  b"/BitsPerComponent 8 ")]
        data = write_pdf(objects)
    elif kind == "security":
        body = text_file().split(b"trailer")[0]
        # The same pages, with an /Encrypt dictionary whose handler is not the standard one.
        objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                   b"<< /Filter /NoSuchHandler /V 2 /R 3 /Length 128 /P -4 "
                   b"/O <00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff> "
                   b"/U <00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff> >>"]
        del body
        data = write_pdf(objects, b"/Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> "
                                  b"<0123456789abcdef0123456789abcdef>] ")
    elif kind == "encrypt":
        revision = args[0]
        with tempfile.TemporaryDirectory() as folder:
            plain = os.path.join(folder, "plain.pdf")
            with open(plain, "wb") as f:
                f.write(text_file())
            bits = {"4": ["128", "--use-aes=y"], "6": ["256"]}[revision]
            subprocess.run(["qpdf", "--encrypt", "user pass", "owner", bits[0], *bits[1:], "--", plain, out],
                           check=True)
        return
    elif kind == "pages":
        count = int(args[0])
        with tempfile.TemporaryDirectory() as folder:
            ten = os.path.join(folder, "ten.pdf")
            with open(ten, "wb") as f:
                f.write(text_file([([0, 0, 200 + i, 300], 0, b"BT /F1 10 Tf 1 0 0 1 20 150 Tm (Page %d) Tj ET" % i)
                                   for i in range(10)]))
            subprocess.run(["qpdf", "--empty", "--pages", *([ten] * (count // 10)), "--", out], check=True)
        return
    elif kind == "big":
        size = int(args[0])
        data = text_file()
        # Comments after the end marker are ignored by readers and pad the file to the size asked.
        padding = size - len(data)
        data += b"%" + b" " * (padding - 2) + b"\n"
    else:
        sys.exit("unknown kind " + kind)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
