#!/usr/bin/env python3
"""Fails when a text the program shows speaks of Windows features this desktop doesn't have, or
writes the program's possessive as "Velmora'".

Reads every C++ source and header below the tree given, outside the tests, the benchmarks, the
screenshot harness and build folders, and looks only inside string literals (adjacent literals
joined, as the compiler joins them), so comments and names in the code may say what they like.

    check_wording.py <source tree>
"""
import os
import pathlib
import re
import sys

# What users here would look for in vain, and the possessive the program writes "Velmora's".
WORDS = [
    "Windows Hello", "Windows password", "Credential Manager", "File History", "NTFS",
    "restore points", "Clipboard history", "Windows locks", "Windows' Settings", "Windows Settings",
    "Windows' own", "Velmora for Windows", "Velmora' ",
]
SKIPPED = {"tests", "bench", "harness", "build", "fixtures", ".git"}

TOKEN = re.compile(
    r'//[^\n]*'                              # line comment
    r'|/\*.*?\*/'                            # block comment
    r'|(?:u8|u|U|L)?R"([^(\s]*)\((.*?)\)\1"'  # raw string
    r'|(?:u8|u|U|L)?"((?:[^"\\\n]|\\.)*)"'    # ordinary string
    r"|'(?:[^'\\\n]|\\.)*'",                 # character literal
    re.S)


def literals(text):
    """Yields (line, joined text) for each run of adjacent string literals."""
    run, start, end = [], 0, 0
    for match in TOKEN.finditer(text):
        piece = match.group(2) if match.group(2) is not None else match.group(3)
        if piece is None:
            if run and not match.group(0).startswith(("//", "/*")):
                yield start, "".join(run)
                run = []
            continue
        if run and text[end:match.start()].strip():
            yield start, "".join(run)
            run = []
        if not run:
            start = text.count("\n", 0, match.start()) + 1
        run.append(piece)
        end = match.end()
    if run:
        yield start, "".join(run)


def main():
    root = pathlib.Path(sys.argv[1])
    found = []
    paths = []
    # Skipped folders are left unwalked, not only unread: other tests make and remove folders in the
    # build tree while this runs, and a folder gone between listing and opening is no text of ours.
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED)
        paths += [pathlib.Path(folder, name) for name in files]
    for path in sorted(paths):
        if path.suffix not in (".cpp", ".h"):
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for line, literal in literals(text):
            for word in WORDS:
                if word in literal:
                    found.append(f"{path.relative_to(root)}:{line}: \"{word.strip()}\" in \"{literal}\"")
    for entry in found:
        print(entry)
    print(f"{len(found)} text(s) name what this desktop doesn't have")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
