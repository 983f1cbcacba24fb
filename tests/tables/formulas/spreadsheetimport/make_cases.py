#!/usr/bin/python3
"""Asks LibreOffice Calc how it reads relative R1C1 formulas and writes its A1 forms as cases.h
beside this script; the tests only read cases.h.

Needs libreoffice-calc-nogui. Run: /usr/bin/python3 make_cases.py
Each case is a formula cell of an Excel 2003 XML sheet (ss:Formula holds R1C1); Calc converts
the sheet to flat ODS, whose table:formula attributes hold the A1 references it made.
Calc reads absolute references and leaves "R[+1]" unread; this engine refuses the first and
reads the second, so neither kind is asked here (the tests list both by hand).
"""
import os
import re
import subprocess
import tempfile
import xml.etree.ElementTree as ET

# (R1C1 formula, 0-based row, 0-based column of the cell holding it)
CASES = [
    ("=R[-1]C", 3, 2), ("=RC[-1]", 3, 2), ("=R[1]C[1]", 0, 0), ("=RC", 4, 4),
    ("=R[-3]C[-2]", 5, 3), ("=SUM(R[-3]C:R[-1]C)", 4, 1), ("=SUM(RC[-3]:RC[-1])", 2, 5),
    ("=SUM(R[-2]C[-2]:R[-1]C[-1])", 6, 6), ("=ROUND(R[0]C[-1],2)", 1, 1),
    ("=ROUND(RC[-1],2)+R[1]C", 2, 3), ("=\"RC\"&RC[1]", 0, 0), ("=\"a\"\"RC\"&R[2]C", 0, 1),
    ("=RC[-1]*2", 0, 2), ("=R[25]C[26]", 0, 0), ("=AVERAGE(R[1]C:R[4]C)", 0, 7),
    ("=IF(RC[-1]>0,R[-1]C,0)", 3, 3), ("=MAX(R[-1]C[-1],RC[-1],R[1]C[-1])", 5, 5),
    ("=RC[-1]", 0, 0), ("=R[1]C[1]", 1048574, 2),
]
# Not asked: columns past 1,024, which Calc does not open without its large-sheet option, and
# a target above the sheet (=R[-1]C on the first row), which Calc keeps as the text
# E0 rather than a reference; this engine gives #REF! there, as it does left of the sheet.

SS = "urn:schemas-microsoft-com:office:spreadsheet"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"


def sheet_xml():
    rows = {}
    for index, (formula, row, column) in enumerate(CASES):
        rows.setdefault(row, []).append((column, formula))
    out = ['<?xml version="1.0"?>',
           '<Workbook xmlns="%s" xmlns:ss="%s">' % (SS, SS)]
    # One sheet per case, so cases at the same position do not meet.
    for index, (formula, row, column) in enumerate(CASES):
        out.append('<Worksheet ss:Name="S%d"><Table>' % index)
        escaped = formula.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")
        out.append('<Row ss:Index="%d"><Cell ss:Index="%d" ss:Formula="%s"><Data ss:Type="Number">0</Data>'
                   '</Cell></Row>' % (row + 1, column + 1, escaped))
        out.append('</Table></Worksheet>')
    out.append('</Workbook>')
    return "\n".join(out)


def calc_formulas(folder):
    source = os.path.join(folder, "cases.xml")
    with open(source, "w", encoding="utf-8") as f:
        f.write(sheet_xml())
    profile = "file://" + os.path.join(folder, "profile")
    subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--infilter=MS Excel 2003 XML",
                    "--convert-to", "fods", "--outdir", folder, source], check=True, capture_output=True)
    tree = ET.parse(os.path.join(folder, "cases.fods"))
    formulas = []
    for table in tree.iter("{%s}table" % TABLE):
        found = [cell.get("{%s}formula" % TABLE) for cell in table.iter("{%s}table-cell" % TABLE)
                 if cell.get("{%s}formula" % TABLE)]
        formulas.append(found[0] if found else None)
    return formulas


def to_a1(odf):
    """of:=SUM([.B2:.B4]) -> =SUM(B2:B4); references off the sheet read #REF!."""
    text = re.sub(r"^of:", "", odf)
    def reference(match):
        inner = match.group(1)
        if "#REF!" in inner:
            return "#REF!"
        return inner.replace(".", "").replace("$", "")
    text = re.sub(r"\[([^\]]*)\]", reference, text)
    return text.replace(";", ",")


def main():
    with tempfile.TemporaryDirectory() as folder:
        formulas = calc_formulas(folder)
    lines = ["// Made by make_cases.py from LibreOffice Calc's reading of each R1C1 formula; do not edit.",
             "#pragma once", "", "struct ImportCase {", "    const char *r1c1;", "    int row;", "    int column;",
             "    const char *a1;", "};", "", "inline const ImportCase importCases[] = {"]
    for (formula, row, column), odf in zip(CASES, formulas):
        if odf is None:
            raise SystemExit("Calc kept no formula for " + formula)
        a1 = to_a1(odf)
        quote = lambda s: '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'
        lines.append("    {%s, %d, %d, %s}," % (quote(formula), row, column, quote(a1)))
    lines.append("};")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases.h"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
