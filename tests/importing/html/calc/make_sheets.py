#!/usr/bin/python3
"""Makes spreadsheets with openpyxl, has LibreOffice Calc write them as HTML, and keeps each
HTML page with openpyxl's reading of the same sheet (cell texts, merged ranges, formula values
after LibreOffice recalculated them) as sheets.h beside this script; the tests only read
sheets.h.

Needs python3-openpyxl and libreoffice-calc-nogui. Run from anywhere:
    /usr/bin/python3 make_sheets.py
"""
import os
import subprocess
import tempfile

import openpyxl


def budget(ws):
    ws.title = 'Budget'
    for ref, value in {'A1': 'Item', 'B1': 'Q1', 'C1': 'Q2', 'D1': 'Total',
                       'A2': 'Rent', 'B2': 100, 'C2': 120, 'D2': '=B2+C2',
                       'A3': 'Food', 'B3': 40, 'C3': 60, 'D3': '=SUM(B3:C3)',
                       'A4': 'Sum', 'D4': '=D2+D3', 'E1': 'Notes & <more>'}.items():
        ws[ref] = value
    ws.merge_cells('A4:C4')
    ws.merge_cells('E1:E4')


def blocks(ws):
    ws.title = 'Blocks'
    for row in range(1, 7):
        for column in range(1, 6):
            ws.cell(row=row, column=column, value='r%dc%d' % (row, column))
    ws.merge_cells('B2:C3')
    ws.merge_cells('A5:A6')
    ws.merge_cells('D1:E1')
    ws.merge_cells('C5:E6')
    ws['B4'] = '=COUNTA(A1:E1)'


def gaps(ws):
    ws.title = 'Gaps'
    ws['A1'] = 'Name'
    ws['C1'] = 'Score'
    ws['A2'] = 'Zoë'
    ws['C2'] = 7
    ws['A3'] = 'Ann "A" O\'Neil'
    ws['B3'] = 'x'
    ws['C3'] = '=C2*3'
    ws['A4'] = '=A2&" + "&A3'
    ws.merge_cells('B4:C4')
    ws['B4'] = 'merged'


SHEETS = [('budget with merged total', budget), ('blocks of merged cells', blocks),
          ('empty cells and quotes', gaps)]


def literal(text):
    out = []
    for b in text.encode('utf-8'):
        c = chr(b)
        if c in '"\\':
            out.append('\\' + c)
        elif 0x20 <= b < 0x7F and c != '?':
            out.append(c)
        else:
            out.append('\\%03o' % b)
    return '"' + ''.join(out) + '"'


def reading(path):
    """Rows of 'text(colspan x rowspan)' cells, covered cells left out, as openpyxl reads them."""
    ws = openpyxl.load_workbook(path, data_only=True).active
    spans = {}
    covered = set()
    for merged in ws.merged_cells.ranges:
        spans[(merged.min_row, merged.min_col)] = (merged.max_col - merged.min_col + 1,
                                                   merged.max_row - merged.min_row + 1)
        for row in range(merged.min_row, merged.max_row + 1):
            for column in range(merged.min_col, merged.max_col + 1):
                if (row, column) != (merged.min_row, merged.min_col):
                    covered.add((row, column))
    rows = []
    for row in range(1, ws.max_row + 1):
        cells = []
        for column in range(1, ws.max_column + 1):
            if (row, column) in covered:
                continue
            value = ws.cell(row=row, column=column).value
            text = '' if value is None else str(value)
            colspan, rowspan = spans.get((row, column), (1, 1))
            cells.append('%s(%dx%d)' % (text, colspan, rowspan))
        rows.append(' | '.join(cells))
    return ' / '.join(rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    entries = []
    with tempfile.TemporaryDirectory() as folder:
        profile = '-env:UserInstallation=file://' + os.path.join(folder, 'profile')
        for index, (name, fill) in enumerate(SHEETS):
            workbook = openpyxl.Workbook()
            fill(workbook.active)
            source = os.path.join(folder, 'sheet%d.xlsx' % index)
            workbook.save(source)
            for kind, out in (('html', 'html'), ('xlsx', 'recalc')):
                subprocess.run(['soffice', profile, '--headless', '--convert-to', kind, '--outdir',
                                os.path.join(folder, out), source],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(os.path.join(folder, 'html', 'sheet%d.html' % index), encoding='utf-8') as f:
                html = f.read()
            entries.append((name, html, reading(os.path.join(folder, 'recalc', 'sheet%d.xlsx' % index))))
    with open(os.path.join(here, 'sheets.h'), 'w', encoding='utf-8') as out:
        out.write('// Written by make_sheets.py: sheets made with openpyxl, written as HTML by LibreOffice\n'
                  '// Calc, and openpyxl\'s reading of each (cells as text(colspan x rowspan), covered\n'
                  '// cells left out, rows split by " / ", cells by " | ").\n#pragma once\n\n'
                  'struct CalcSheet {\n    const char *name;\n    const char *html;\n'
                  '    const char *cells;\n};\n\ninline const CalcSheet calcSheets[] = {\n')
        for name, html, cells in entries:
            out.write('    {%s,\n     %s,\n     %s},\n' % (literal(name), literal(html), literal(cells)))
        out.write('};\n')


if __name__ == '__main__':
    main()
