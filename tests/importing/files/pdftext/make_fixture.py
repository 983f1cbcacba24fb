#!/usr/bin/env python3
"""Writes fixture.h: the page texts of a PDF that LibreOffice makes from lines we choose, as
pdftotext -raw reads them back (one page a form feed), with the paragraphs a reader should see.

Each paragraph below is given as the lines it is broken into on the page and as the text a reader
means. LibreOffice lays the lines out (one <br> a line break, a page break where asked) and
pdftotext reads them back; nothing of ours takes part. Needs soffice and pdftotext.

    python3 make_fixture.py   (run in this folder)
"""
import html
import os
import subprocess
import tempfile

# (lines on the page, the paragraph meant); None starts a new page.
PARAGRAPHS = [
    (["The committee met on Tuesday to discuss the pro-",
      "posal for a new library building, and the meet-",
      "ing ran long into the evening before anyone went",
      "home again."],
     "The committee met on Tuesday to discuss the proposal for a new library building, and the "
     "meeting ran long into the evening before anyone went home again."),
    (["Members from the Anglo-",
      "Saxon chapter and from pages 10-",
      "20 of the report were read aloud for the minutes.",
      "All agreed."],
     "Members from the Anglo- Saxon chapter and from pages 10- 20 of the report were read aloud "
     "for the minutes. All agreed."),
    (["A long line that ends a sentence keeps its para-",
      "graph going when the sentence ends at full width.",
      "The next line simply continues the same paragraph",
      "until a short one closes it."],
     "A long line that ends a sentence keeps its paragraph going when the sentence ends at full "
     "width. The next line simply continues the same paragraph until a short one closes it."),
    None,
    (["A second page begins here with a paragraph that",
      "must never join the one before it, and it stops",
      "at the end of the page in the middle of a con-"],
     "A second page begins here with a paragraph that must never join the one before it, and it "
     "stops at the end of the page in the middle of a con-"),
    None,
    (["tinued word, which stays apart on the third page",
      "because a page always ends its last paragraph."],
     "tinued word, which stays apart on the third page because a page always ends its last "
     "paragraph."),
]


def source_html():
    parts = ['<html><head><meta charset="utf-8"></head><body>']
    page_break = False
    for paragraph in PARAGRAPHS:
        if paragraph is None:
            page_break = True
            continue
        style = ' style="page-break-before: always"' if page_break else ""
        page_break = False
        parts.append("<p%s>%s</p>" % (style, "<br>".join(html.escape(line) for line in paragraph[0])))
    parts.append("</body></html>")
    return "\n".join(parts)


def cpp_string(text):
    return "u\"" + "".join(c if c.isalnum() or c in " .,-:;!?()'" else "\\u%04x" % ord(c) for c in text) + "\""


def main():
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "lines.html")
        with open(source, "w", encoding="utf-8") as out:
            out.write(source_html())
        subprocess.run(["soffice", "--headless", "--norestore",
                        "-env:UserInstallation=file://" + os.path.join(work, "profile"),
                        "--convert-to", "pdf:writer_pdf_Export", "--outdir", work, source],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", os.path.join(work, "lines.pdf"), "-"],
                              check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")
    pages = text.split("\f")
    if pages and pages[-1] == "":
        pages.pop()
    meant = [p[1] for p in PARAGRAPHS if p is not None]
    with open("fixture.h", "w", encoding="utf-8") as out:
        out.write("// Written by make_fixture.py: the page texts pdftotext reads from a PDF LibreOffice made,\n")
        out.write("// and the paragraphs those pages hold. Do not edit by hand.\n#pragma once\n\n")
        out.write("#include <QStringList>\n\nnamespace pdftext {\n\n")
        out.write("inline QStringList pageTexts()\n{\n    return {\n")
        for page in pages:
            out.write("        QString::fromUtf16(%s),\n" % cpp_string(page))
        out.write("    };\n}\n\ninline QStringList paragraphs()\n{\n    return {\n")
        for paragraph in meant:
            out.write("        QString::fromUtf16(%s),\n" % cpp_string(paragraph))
        out.write("    };\n}\n\n} // namespace pdftext\n")


if __name__ == "__main__":
    main()
