#!/usr/bin/python3
"""Pictures for the capture dialog's tests, with what a well-kept reader makes of them.

Usage: pictureoracle.py FOLDER. Writes into FOLDER:
  orient3.jpg, orient6.jpg, orient8.jpg: one picture stored turned, with the EXIF orientation
      that turns it upright; orientN.png is Pillow's ImageOps.exif_transpose of each;
  letter.pdf: a US Letter page (612 x 792 points) with shapes and text; letter.png is
      pdftoppm's rendering of its first page at 200 dots per inch;
  wide.pdf: a 1500 x 900 point page;
  photo.jpg: an upright 6000 x 4000 photo.
"""
import os
import subprocess
import sys

from PIL import Image, ImageDraw, ImageOps

# The PDF helper tests' writer of small PDFs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pdfhelper"))
import make_pdfs  # noqa: E402


def source_picture():
    picture = Image.new("RGB", (360, 240), (250, 248, 240))
    draw = ImageDraw.Draw(picture)
    draw.rectangle((20, 20, 120, 60), fill=(200, 30, 30))
    draw.rectangle((250, 160, 340, 220), fill=(20, 40, 180))
    draw.line((30, 200, 330, 40), fill=(10, 10, 10), width=9)
    draw.ellipse((150, 90, 210, 150), fill=(30, 160, 60))
    return picture


def write_orientations(folder):
    upright = source_picture()
    # The stored pixels are the upright picture turned back, so that the tag turns them upright.
    stored_for = {
        3: upright.transpose(Image.Transpose.ROTATE_180),
        6: upright.transpose(Image.Transpose.ROTATE_90),
        8: upright.transpose(Image.Transpose.ROTATE_270),
    }
    for orientation, stored in stored_for.items():
        exif = Image.Exif()
        exif[0x0112] = orientation
        path = os.path.join(folder, "orient%d.jpg" % orientation)
        stored.save(path, "JPEG", quality=95, exif=exif.tobytes())
        ImageOps.exif_transpose(Image.open(path)).convert("RGB").save(
            os.path.join(folder, "orient%d.png" % orientation))


def write_pdf(path, width, height, content):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>" % (width, height),
        make_pdfs.stream(content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    with open(path, "wb") as f:
        f.write(make_pdfs.write_pdf(objects))


def write_pdfs(folder):
    letter = (b"0 0 0 rg 72 600 200 80 re f\n"
              b"0.1 0.2 0.7 rg 340 120 180 260 re f\n"
              b"0 0 0 RG 6 w 80 300 m 520 500 l S\n"
              b"BT /F1 36 Tf 0 0 0 rg 90 700 Td (Velmora signs) Tj ET\n")
    write_pdf(os.path.join(folder, "letter.pdf"), 612, 792, letter)
    subprocess.run(["pdftoppm", "-r", "200", "-f", "1", "-l", "1", "-png", "-singlefile",
                    os.path.join(folder, "letter.pdf"), os.path.join(folder, "letter")], check=True)
    write_pdf(os.path.join(folder, "wide.pdf"), 1500, 900, b"0 0 0 rg 100 100 400 200 re f\n")


def write_photo(folder):
    photo = Image.new("RGB", (6000, 4000), (245, 245, 240))
    draw = ImageDraw.Draw(photo)
    draw.line((900, 2600, 2400, 1500, 3300, 2500, 5100, 1400), fill=(20, 30, 120), width=40)
    draw.line((1200, 2900, 4800, 2900), fill=(30, 30, 30), width=12)
    photo.save(os.path.join(folder, "photo.jpg"), "JPEG", quality=85)


def main():
    folder = sys.argv[1]
    write_orientations(folder)
    write_pdfs(folder)
    write_photo(folder)


if __name__ == "__main__":
    main()
