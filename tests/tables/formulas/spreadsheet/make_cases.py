#!/usr/bin/python3
"""Computes the expected results of formula cases with a real spreadsheet and writes them as
cases.h beside this script; the tests only read cases.h.

Needs python3-openpyxl and libreoffice-calc-nogui. Run: /usr/bin/python3 make_cases.py
The cases are written into an .xlsx file with openpyxl, LibreOffice recalculates and saves it
headless, and openpyxl reads the computed values back.
"""
import os
import re
import subprocess
import sys
import tempfile

import openpyxl

# The table every case reads, A1:D6, in the cell notation of the tests: "|" between cells, a
# leading "=" for a formula cell. Plain cells are typed: numbers as numbers, the rest as text.
TABLE = [
    ["1", "Apple", "0.1", "=TRUE"],
    ["x", "APRICOT", "0.2", "TRUE"],
    ["2", "abc", "-0.3", "=#N/A"],
    ["", "abbc", "5", "=\"\""],
    ["7", "*", "3", "=1/0"],
    ["5", "b", "1000", "=B2"],
]

CASES = [
    # aggregates
    "=SUM(A1:A6)", "=SUM(A1:A3)", "=SUM(C1:C3)", "=SUM(TRUE,2)", "=SUM(A4)", "=SUM(A:A)",
    "=SUM(D2:D3)", "=SUM(D1,A1)", "=SUM(1,\"2\")", "=SUM(1,\"x\")",
    "=AVERAGE(A1:A6)", "=AVERAGE(A4)", "=AVERAGE(A1:A6,1)",
    "=MIN(A1:A6)", "=MAX(A1:A6,C1:C6)", "=MIN(A4)", "=PRODUCT(A1:A3,3)", "=MEDIAN(3,1,2)",
    "=MEDIAN(1,2,3,4)", "=MEDIAN(A1:A6)", "=MEDIAN(A4)",
    "=COUNT(A1:A6)", "=COUNT(\"5\")", "=COUNT(\"x\")", "=COUNT(1/0)", "=COUNT(A1:D6)",
    "=COUNTA(A1:A6)", "=COUNTA(\"\")", "=COUNTA(D1:D6)", "=COUNTBLANK(A1:A6)", "=COUNTBLANK(D4)",
    # criteria
    "=COUNTIF(A1:A6,\">5\")", "=COUNTIF(A1:A6,\"<>5\")", "=COUNTIF(A1:A6,\">=2\")", "=COUNTIF(A1:A6,5)",
    "=COUNTIF(A1:A6,\"\")", "=COUNTIF(A1:A6,\"<>\")", "=COUNTIF(B1:B6,\"ap*\")", "=COUNTIF(B1:B6,\"a?c\")",
    "=COUNTIF(B1:B6,\"~*\")", "=COUNTIF(B1:B6,\"*b*\")", "=COUNTIF(B1:B6,\">b\")", "=COUNTIF(B1:B6,\"<b\")",
    "=COUNTIF(B1:B6,\"APPLE\")", "=COUNTIF(D1:D2,\"TRUE\")", "=COUNTIF(D1:D6,\"<>x\")",
    "=COUNTIF(A1:A6,A4)", "=COUNTIF(A1:A6,D3)",
    "=SUMIF(A1:A6,\">1\")", "=SUMIF(B1:B6,\"a*\",C1:C6)", "=SUMIF(B1:B6,\"a*\",C1)",
    "=SUMIF(A1:A6,\"<>5\",C1:C6)", "=AVERAGEIF(A1:A6,\">1\")", "=AVERAGEIF(B1:B6,\"a*\",C1:C6)",
    "=AVERAGEIF(B1:B6,\"zzz\",C1:C6)",
    # rounding and arithmetic
    "=ROUND(2.5,0)", "=ROUND(-2.5,0)", "=ROUND(2.675,2)", "=ROUND(1.005,2)", "=ROUND(1234.5,-2)",
    "=ROUND(-1234.5,-2)", "=ROUNDUP(1.21,1)", "=ROUNDUP(-1.21,1)", "=ROUNDDOWN(1.29,1)",
    "=ROUNDDOWN(-1.29,1)", "=TRUNC(-1.9)", "=TRUNC(1.99,1)", "=ROUND(123,-5)", "=ROUNDUP(0.001,2)",
    "=INT(-0.5)", "=INT(2.5)", "=ABS(-3)", "=SIGN(-0.0001)", "=SIGN(0)", "=SQRT(16)", "=SQRT(-1)",
    "=MOD(-7,3)", "=MOD(7,-3)", "=MOD(-7,-3)", "=MOD(7.5,2)", "=MOD(5,0)",
    "=POWER(2,10)", "=POWER(0,0)", "=POWER(-8,1/3)", "=2^-2", "=-2^2", "=2^3^2", "=PI()",
    "=0.1+0.2-0.3", "=1-0.9", "=1/3*3", "=1+\"2\"", "=1+TRUE", "=1+A4", "=\"3\"*\"4\"", "=50%",
    "=1+\"x\"", "=-\"5\"",
    # logic and information
    "=IF(TRUE,1,1/0)", "=IF(FALSE,1)", "=IF(\"yes\",1,2)", "=IF(\"true\",1,2)", "=IF(A1>0,\"pos\",\"neg\")",
    "=IFERROR(1/0,\"none\")", "=IFERROR(5,1/0)", "=IFERROR(D3,\"na\")",
    "=AND(1,\"TRUE\")", "=AND(1,\"x\")", "=AND(FALSE,1/0)", "=OR(A1:A3,0)", "=AND(D1,A1)", "=OR(0,0)",
    "=NOT(0)", "=NOT(A1)", "=TRUE()", "=FALSE()",
    "=ISBLANK(A4)", "=ISBLANK(D4)", "=ISNUMBER(C1)", "=ISNUMBER(A2)", "=ISTEXT(B1)", "=ISTEXT(A1)",
    "=ISERROR(D5)", "=ISERROR(A1)",
    # comparisons
    "=\"abc\"<\"ABD\"", "=\"abc\"=\"ABC\"", "=2<\"1\"", "=\"z\"<TRUE", "=A4=0", "=A4=\"\"", "=A4=FALSE",
    "=0.1+0.2=0.3", "=TRUE>FALSE",
    # text
    "=CONCAT(A1:B1,\"!\")", "=CONCATENATE(B1,\"-\",A1)", "=CONCAT(D2:D3)", "=\"a\"&1.5",
    "=TEXTJOIN(\", \",TRUE,A1:A4)", "=TEXTJOIN(\", \",FALSE,A3:A5)", "=TEXTJOIN(\"-\",TRUE,B1:B3,\"z\")",
    "=LEN(\"abc\")", "=LEN(1234.5)", "=LEN(A4)", "=UPPER(\"abc\")", "=LOWER(\"ÀB\")", "=TRIM(\"  a   b \")",
    "=LEFT(\"abc\")", "=LEFT(\"abc\",10)", "=LEFT(\"abc\",-1)", "=LEFT(\"abc\",1.9)", "=RIGHT(\"abc\",2)",
    "=MID(\"abc\",2,5)", "=MID(\"abc\",10,2)", "=MID(\"abc\",0,1)", "=MID(\"abc\",1,-1)",
    # errors travel
    "=D3+1", "=1+D5", "=D5+D3", "=#N/A&\"x\"", "=ROUND(D5,1)", "=UPPER(D3)", "=SUM(D3,D5)",
]

# Small tables of their own, each on its own sheet, for SUMIF and AVERAGEIF whose sum range grows
# from its top-left corner to the criteria range's size, over formula cells that stand before and
# after the formula in reading order: (rows, the cell read).
GROWN = [
    ([["1", "10", "=SUMIF(A1:A2,\">0\",B1)"], ["1", "=5*2", ""]], "C1"),
    ([["1", "10"], ["1", "=5*2"], ["", "=SUMIF(A1:A2,\">0\",B1)"]], "B3"),
    ([["=SUMIF(B1:B2,\">0\",C1)", "1", "10"], ["", "1", "=5*2"]], "A1"),
    ([["1", "10", "=AVERAGEIF(A1:A2,\">0\",B1)"], ["1", "=5*3", ""]], "C1"),
    ([["1", "1", "10", "20"], ["1", "0", "=5*2", "=2*3"], ["=SUMIF(A1:B2,\">0\",C1)", "", "", ""]], "A3"),
    ([["=SUMIF(B1:C2,\">0\",D1)", "1", "1", "10", "20"], ["", "0", "1", "=5*2", "=2*3"]], "A1"),
    ([["1", "=C1*2", "=SUMIF(A1:A3,\">0\",B1)"], ["1", "=B1+1", ""], ["0", "100", ""]], "C1"),
]


def kind_and_text(cell):
    value = cell.value
    if value is None:
        return "s", ""  # a formula cell that shows nothing holds an empty text
    if cell.data_type == "e":
        return "e", str(value)
    if isinstance(value, bool):
        return "b", "TRUE" if value else "FALSE"
    if isinstance(value, (int, float)):
        return "n", repr(float(value))
    return "s", str(value)


def typed(text):
    if text.startswith("="):
        return text
    if text == "":
        return None
    try:
        return float(text)
    except ValueError:
        return text


def c_string(text):
    out = []
    for ch in text:
        if ch in "\\\"":
            out.append("\\" + ch)
        elif 32 <= ord(ch) < 127:
            out.append(ch)
        else:
            out.append("\\u%04X" % ord(ch))
    return 'u"' + "".join(out) + '"'


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as work:
        book = openpyxl.Workbook()
        sheet = book.active
        for r, row in enumerate(TABLE, start=1):
            for c, text in enumerate(row, start=1):
                sheet.cell(row=r, column=c, value=typed(text))
        first = len(TABLE) + 2
        for i, formula in enumerate(CASES):
            # Functions newer than the file format are stored with their prefix.
            stored = re.sub(r"\b(CONCAT|TEXTJOIN)\(", r"_xlfn.\1(", formula)
            sheet.cell(row=first + i, column=6, value=stored)
        for number, (rows, _) in enumerate(GROWN):
            grown = book.create_sheet("grown%d" % number)
            for r, row in enumerate(rows, start=1):
                for c, text in enumerate(row, start=1):
                    grown.cell(row=r, column=c, value=typed(text))
        source = os.path.join(work, "cases.xlsx")
        book.save(source)
        out = os.path.join(work, "out")
        subprocess.run(["soffice", "--headless", "--calc", "--convert-to", "xlsx", "--outdir", out, source],
                       check=True, env=dict(os.environ, HOME=work), stdout=subprocess.DEVNULL)
        computedBook = openpyxl.load_workbook(os.path.join(out, "cases.xlsx"), data_only=True)
        computed = computedBook.worksheets[0]
        lines = [
            "// Generated by make_cases.py from LibreOffice Calc's results; do not edit by hand.",
            "#pragma once",
            "",
            "struct SpreadsheetCase {",
            "    const char16_t *formula;",
            "    char kind; // n number, s text, b boolean, e error",
            "    const char16_t *value;",
            "};",
            "",
            "inline const char16_t *const spreadsheetTable[] = {",
        ]
        lines += ["    %s," % c_string("|".join(row)) for row in TABLE]
        lines += ["};", "", "inline const SpreadsheetCase spreadsheetCases[] = {"]
        for i, formula in enumerate(CASES):
            kind, text = kind_and_text(computed.cell(row=first + i, column=6))
            lines.append("    {%s, '%s', %s}," % (c_string(formula), kind, c_string(text)))
        lines += ["};", ""]
        lines += [
            "struct GrownCase {",
            "    const char16_t *rows; // rows separated by \"/\", cells by \"|\"",
            "    const char16_t *cell;",
            "    char kind;",
            "    const char16_t *value;",
            "};",
            "",
            "inline const GrownCase grownCases[] = {",
        ]
        for number, (rows, address) in enumerate(GROWN):
            kind, text = kind_and_text(computedBook.worksheets[number + 1][address])
            joined = "/".join("|".join(row) for row in rows)
            lines.append("    {%s, %s, '%s', %s}," % (c_string(joined), c_string(address), kind, c_string(text)))
        lines += ["};", ""]
    with open(os.path.join(here, "cases.h"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    sys.exit(main())
