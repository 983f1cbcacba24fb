#!/usr/bin/env python3
"""Runs each (text, keys) case through Vim and writes what Vim ends with into cases.h, which
tst_vimoracle compares the engine with. Needs the Debian package vim; CI only reads cases.h.

    python3 tests/vim/oracle/makecases.py > tests/vim/oracle/cases.h
"""
import json
import os
import re
import subprocess
import tempfile

TEXTS = [
    "abc def ghi\njkl mno\n\npqr stu vwx\n",
    "foo(bar) baz.qux\n  indented line\n\tx\nlast\n",
    "one\ntwo\nthree\nfour\n",
    "a\n\nb\n",
    "Hello World\n",
    "word, other;punct  spaced\nnext line here\n",
]

STARTS = ["", "w", "j", "jw", "G", "$", "2j"]

COMMANDS = [
    # motions
    "h", "l", "3l", "j", "k", "2j", "w", "3w", "W", "b", "2b", "B", "e", "2e", "E", "0", "^", "$",
    "2$", "+", "-", "G", "gg", "2G", "fo", "2fe", "to", "Fa", "Ta", "fo;", "fo,", "tl;", "}", "{",
    "2}", "$j", "$jk", " ",
    # operators with motions and doubled keys
    "dw", "d2w", "2dw", "de", "db", "d$", "D", "dd", "2dd", "3dd", "dj", "dk", "d}", "d{", "dl",
    "dh", "d0", "d^", "dG", "dgg", "dfo", "dto", "cwX<Esc>", "ceX<Esc>", "c$X<Esc>", "CX<Esc>",
    "ccX<Esc>", "SX<Esc>", "2ccX<Esc>", "yw", "y$", "yy", "Y", "yk", "yj", "2yy", "y}",
    ">>", "<<", ">j", "3>>", "g~w", "g~~", "g~g~",
    # edit keys
    "x", "3x", "X", "2X", "sX<Esc>", "3sX<Esc>", "rZ", "3rZ", "r<CR>", "~", "3~", "J", "3J", "4J",
    "p", "P", "ywP", "yyp", "yyP", "ddp", "ddP", "xp", "yw3p", "yyjp", "ywjp",
    # insert
    "ifoo<Esc>", "afoo<Esc>", "Ifoo<Esc>", "Afoo<Esc>", "ofoo<Esc>", "Ofoo<Esc>", "o<Esc>",
    "ifoo<Esc>.", "Afoo<Esc>j.", "ofoo<Esc>.", "cwnew<Esc>w.", "i<Esc>",
    # visual
    "vd", "vld", "vwd", "vjd", "vjy", "vey", "vc", "vlcX<Esc>", "vj>", "vj<", "v~", "vl~", "vjJ",
    "vlrZ", "vjrZ", "Vd", "Vjd", "Vy", "Vjy", "VcX<Esc>", "V>", "Vj>", "V~", "VJ", "VjJ", "vlo",
    "vlod", "vV", "Vv", "vjVd", "vlg~", "ywvep", "yyVp", "ywVp", "yyvlp", "vl<Esc>", "vlx", "vld.",
    "Vjd.", "vlyP",
    # repeat, undo, redo
    "x.", "dw.", "dd.", "3x.", "x2.", "dw2.", "J.", "~.", "rZ.", ">>.", "xu", "xxu", "xx2u",
    "ddu", "dwu<C-R>", "xxuu<C-R>", "cwX<Esc>u", "ofoo<Esc>u", "xxuu2<C-R>", "Ofoo<Esc>.u",
]

# Where this engine leaves Vim on purpose: each with why and what the engine must give instead.
# A missing "text" is Vim's own.
DECLARED = [
    ("abc def\n", "3ifoo<Esc>", "a count before i, a or o is dropped",
     {"text": "fooabc def\n", "cursor": 2}),
    ("abc def\n", "2ofoo<Esc>", "a count before i, a or o is dropped",
     {"text": "abc def\nfoo\n", "cursor": 10}),
    ("Hello World\n", "G{", "{ ends at the start of the first line, also on a text of one line",
     {"cursor": 0}),
    ("Hello World\n", "Gd{", "{ from the first line's start does not move, so d{ deletes nothing",
     {"text": "Hello World\n", "cursor": 0, "register": ""}),
    ("word, other;punct  spaced\nnext line here\n", "$Vy",
     "a visual yank leaves the caret at the selection's lower end, also in V-LINE", {"cursor": 24}),
    ("one\ntwo\nthree\nfour\n", "ywVp",
     "a characterwise put over lines leaves the caret on the last pasted character", {"cursor": 2}),
    ("a\n\nb\n", "yyvlp",
     "lines put over a characterwise selection stand between the two halves of the split line, "
     "an empty half included",
     {"text": "\na\n\n\nb\n", "cursor": 1, "register": "a", "linewise": False}),
    ("a\n\nb\n", "jwxxu",
     "a command that fails does nothing else: the keys after it still run (Vim drops them)",
     {"text": "a\n\nb\n", "cursor": 3}),
    ("one\ntwo\nthree\nfour\n", "ofoo<Esc>u",
     "after undo the caret is at the start of the stretch the undo changed", {"cursor": 4}),
    ("Hello World\n", "Ofoo<Esc>.u",
     "after undo the caret is at the start of the stretch the undo changed", {"cursor": 4}),
    ("word, other;punct  spaced\nnext line here\n", "$Ofoo<Esc>.u",
     "after undo the caret is at the start of the stretch the undo changed", {"cursor": 4}),
]


def vim_keys(keys):
    escaped = keys.replace("\\", "\\\\").replace('"', '\\"')
    return re.sub(r"<(Esc|CR|BS|Tab|C-R)>", lambda m: "\\<" + m.group(1) + ">", escaped)


def run_vim(text, keys):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "t.txt")
        out = os.path.join(tmp, "out.json")
        with open(path, "w") as f:
            f.write(text)
        script = (
            'call writefile([json_encode({"lines": getline(1, "$"), "pos": getpos("."), '
            '"reg": getreg("\\""), "type": getregtype("\\""), "mode": mode()})], "' + out + '")'
        )
        subprocess.run(
            ["vim", "-Es", "-u", "NONE", "-N", "-i", "NONE",
             "-c", "set nojoinspaces sw=8 ts=8 noet",
             "-c", "call cursor(1, 1)",
             "-c", 'call feedkeys("' + vim_keys(keys) + '", "xt")',
             "-c", script, "-c", "qa!", path],
            check=False, timeout=20, stdin=subprocess.DEVNULL)
        with open(out) as f:
            result = json.loads(f.read())
    lines = result["lines"]
    line, col = result["pos"][1], result["pos"][2]
    offset = sum(len(l) + 1 for l in lines[: line - 1]) + col - 1
    return {
        "text": "\n".join(lines) + "\n",
        "cursor": offset,
        "register": result["reg"],
        "linewise": result["type"] == "V",
    }


def c_string(s):
    out = '"'
    for ch in s:
        if ch == "\\":
            out += "\\\\"
        elif ch == '"':
            out += '\\"'
        elif ch == "\n":
            out += "\\n"
        elif ch == "\t":
            out += "\\t"
        else:
            out += ch
    return out + '"'


def main():
    rows = []
    # Each command from the top of one text and after a starting move in another.
    for i, command in enumerate(COMMANDS):
        for text, start in ((TEXTS[i % len(TEXTS)], ""),
                            (TEXTS[(i + 1) % len(TEXTS)], STARTS[1 + i % (len(STARTS) - 1)])):
            keys = start + command
            if any(keys == d[1] and text == d[0] for d in DECLARED):
                continue
            rows.append((text, keys, run_vim(text, keys), ""))
    for text, keys, why, expected in DECLARED:
        result = run_vim(text, keys)
        expected = dict({"text": result["text"], "register": result["register"],
                         "linewise": result["linewise"]}, **expected)
        assert (expected["text"], expected["cursor"]) != (result["text"], result["cursor"]), keys
        rows.append((text, keys, expected, why))
    print("// Made by makecases.py from Vim " + subprocess.run(
        ["vim", "--version"], capture_output=True, text=True).stdout.splitlines()[0].split(" (")[0]
        + "; do not edit.")
    print("#pragma once\n")
    print("struct VimOracleCase {\n    const char *text;\n    const char *keys;\n"
          "    const char *expectedText;\n    int expectedCursor;\n    const char *registerText;\n"
          "    bool registerLinewise;\n    // Why the engine departs from Vim here; empty where it follows Vim.\n"
          "    const char *declared;\n};\n")
    print("inline const VimOracleCase vimOracleCases[] = {")
    for text, keys, r, why in rows:
        print("    {%s, %s, %s, %d, %s, %s, %s}," % (
            c_string(text), c_string(keys), c_string(r["text"]), r["cursor"],
            c_string(r["register"]), "true" if r["linewise"] else "false", c_string(why)))
    print("};")


if __name__ == "__main__":
    main()
