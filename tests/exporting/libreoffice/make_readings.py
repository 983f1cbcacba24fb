#!/usr/bin/python3
"""Has LibreOffice read the RTF documents of the RTF writer's tests and keeps its readings as
readings.h beside this script; the tests only read readings.h.

Needs libreoffice-writer-nogui. Run with the built test program:
    /usr/bin/python3 make_readings.py build/ci/tests/exporting_tst_rtfwriter
The test program writes the documents it would check into a folder, LibreOffice converts each to
UTF-8 text headless, and the documents and texts are written out as C++ string literals.
"""
import os
import subprocess
import sys
import tempfile


def literal(data: bytes) -> str:
    out = []
    for b in data:
        c = chr(b)
        if c == '"' or c == '\\':
            out.append('\\' + c)
        elif 0x20 <= b < 0x7F and c != '?':
            out.append(c)
        else:
            out.append('\\%03o' % b)
    return '"' + ''.join(out) + '"'


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, VELMORA_RTF_DUMP=folder)
        subprocess.run([program, 'readsBackInLibreOffice'], env=env, check=True, stdout=subprocess.DEVNULL)
        rows = []
        with open(os.path.join(folder, 'names.txt'), encoding='utf-8') as names:
            for line in names:
                key, name = line.rstrip('\n').split('\t', 1)
                rows.append((key, name))
        profile = 'file://' + os.path.join(folder, 'profile')
        subprocess.run(['soffice', '-env:UserInstallation=' + profile, '--headless', '--convert-to',
                        'txt:Text (encoded):UTF8', '--outdir', folder] +
                       [os.path.join(folder, key + '.rtf') for key, _ in rows],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        entries = []
        for key, name in rows:
            with open(os.path.join(folder, key + '.rtf'), 'rb') as f:
                rtf = f.read()
            with open(os.path.join(folder, key + '.txt'), 'rb') as f:
                text = f.read()
            if text.startswith(b'\xef\xbb\xbf'):
                text = text[3:]
            entries.append('    {%s,\n     %s,\n     %s},' % (literal(name.encode()), literal(rtf), literal(text)))
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, 'readings.h'), 'w', encoding='ascii') as out:
        out.write('// Written by make_readings.py: LibreOffice Writer\'s text of the RTF writer\'s documents.\n')
        out.write('#pragma once\n\n')
        out.write('struct LibreOfficeReading {\n    const char *name;\n    const char *rtf;\n    const char *text;\n};\n\n')
        out.write('inline const LibreOfficeReading libreOfficeReadings[] = {\n')
        out.write('\n'.join(entries))
        out.write('\n};\n')


if __name__ == '__main__':
    main()
