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

# Text objects, ex lines, searches and substitutions, each on its own text from the top.
OBJECT_TEXTS = [
    "foo   bar baz\n  indented word\n\nlast para\nline two\n",
    'say "hi there" and \'x\' ok\ndon\'t \'q\'\n',
    "f(a, (b c), d) [x [y] z]\n{\n  inner\n  more\n}\n()\n",
]

OBJECT_COMMANDS = [
    (0, ["diw", "daw", "diW", "daW", "d2aw", "d3iw", "c2iwX<Esc>", "yiwP", "wdaw", "3ldiw",
         "3ldaw", "jwdaw", "jdaw", "jjdiw", "dip", "dap", "jjdap", "Gdap", "d2ip", "jjjdip",
         "vipd", "vawd", "viwy", "Gvapd", "wviwd"]),
    (1, ['di"', 'da"', 'ci"X<Esc>', '2di"', "fxdi'", "fxda'", "jdi'", "jda'", 'fhyi"P', 'vi"d']),
    (2, ["di(", "da(", "fbdi(", "fb2di(", "fbda)", "dib", "fydi[", "fy2di]", "fyda[", "jjdi{",
         "jjda{", "jjdiB", "Gci(X<Esc>", "fbyi(P", "fbvi(d", "jjvi{d", "Gdi(", "jjjdi("]),
]

SEARCH_TEXT = "foo bar food\nFoo barbar 123\n  baz, qux  foo\nfoofoo o\n"

# Each pattern once as :%s/PAT/[&]/ge and once as a search repeated with n and N.
PATTERNS = [
    r"\<foo\>", "foo", "Foo", r"\cFOO", r"foo\C", r"ba\(r\)\1", r"foo\|bar", r"bar\=", r"o\+",
    r"o\{2,3\}", "b.r", "[^ a-z]", r"[[:alpha:]]\+", r"\s", r"\S\+", r"\d", r"\w\+", r"\a\+",
    "^f", "o$", r"\<b", r"r\>", r"\(f\)\(o\)\2", "x", r"[0-9]\{2\}", r"\d\+$", r"^\s\+",
]

SUBSTITUTES = [
    r":%s/\(o\)\(o\)/\2-\1/g", r":%s/ /\r/g", r":s/o/0/", r":%s/o/0/g", r":%s/O/0/gi",
    r":%s/f/F/gI", r":%s/F/_/g", r":2,3s/o/0/g", r":%s/foo/X/gn", r":%s/foo/&&/g", r":%s/a/\&/g",
    r":%s/q/z/e", r":%s/\<foo\>/X/", r":%s/\(b\)\(a\)/\2\1\1/g", r":.,$s/$/;/", r":%s/^/> /",
    r":s#o#0#g", r":3s/\s\+$//",
]

EX_LINES = [":3<CR>", ":$<CR>", ":2,3d<CR>", ":.,$d<CR>", ":%d<CR>", "j:-<CR>", ":.+2<CR>",
            "jVj:d<CR>", ":2y<CR>P", ":0<CR>", ":999<CR>", "2:d<CR>", "x:u<CR>", "x:u<CR>:red<CR>",
            ":2<CR>:s/o/0/<CR>j:s<CR>", "/o<CR>:s//0/g<CR>"]


# Searches that end on word edges or line ends, classes that must stay inside a line,
# outdents that move the line under the caret's old offset, text objects chosen in V-LINE, and
# an undo of a change that left the text as it was.
EDGE_CASES = [
    ("foofoo\n", "3l?foo\\><CR>"),
    ("foofoo\n", "3l?foo\\><CR>n"),
    ("foo foobar\n", "*fbN"),
    ("foo foobar\n", "$?\\<foo\\><CR>"),
    ("a\nb\nc\n", "/$<CR>"),
    ("a\nb\nc\n", "/$<CR>n"),
    ("a\nb\nc\n", "/$<CR>nn"),
    ("a\nb\nc\n", "/\\n<CR>nn"),
    ("ab\n\ncd\n", "l/$<CR>n"),
    ("ab\n\ncd\n", "G/$<CR>N"),
    ("ab\ncd\n", "3?$<CR>"),
    ("ab\ncd\n", "j$/$<CR>"),
    ("a b\ncd\nef\n", ":%s/[[:space:]]//g<CR>"),
    ("a\tb\ncd\nef\n", ":%s/[[:cntrl:]]//g<CR>"),
    ("a\tb \ncd\n", ":%s/[^[:space:]]/x/g<CR>"),
    ("a$b+c^d|e<f=g>h`i~j.k\nl\n", ":%s/[[:punct:]]//g<CR>"),
    ("    abcdef\nxyz\n", "$v<"),
    ("    abcdef\nxyz\n", "$<h"),
    ("\tabcdef\n\txyz\n", "j$vk<"),
    ("foo bar\nbaz\n", "wViwd"),
    ('say "hi" ok\nnext\n', 'fhVi"d'),
    ("f(a b) c\nnext\n", "faVi(y$p"),
    ("xa\n", "lrau"),
]


def harness_keys(keys):
    """The engine's test harness reads "<" as the start of a key name."""
    return re.sub(r"<(?!(Esc|CR|BS|Tab|C-R|lt)>)", "<lt>", keys)


def extra_cases():
    cases = []
    for index, commands in OBJECT_COMMANDS:
        for keys in commands:
            cases.append((OBJECT_TEXTS[index], keys, "set nojoinspaces sw=8 ts=8 noet"))
    smart = "set nojoinspaces sw=8 ts=8 noet ignorecase smartcase"
    for pattern in PATTERNS:
        cases.append((SEARCH_TEXT, ":%s/" + pattern.replace("/", "\\/") + "/[&]/ge<CR>", smart))
        cases.append((SEARCH_TEXT, "/" + pattern + "<CR>nnN", smart))
        cases.append((SEARCH_TEXT, "G?" + pattern + "<CR>nN", smart))
    for line in SUBSTITUTES:
        cases.append((SEARCH_TEXT, line + "<CR>", smart))
    cases.append((SEARCH_TEXT, "3/o<CR>", smart))
    cases.append((SEARCH_TEXT, "*", smart))
    cases.append((SEARCH_TEXT, "w*n", smart))
    cases.append((SEARCH_TEXT, "jj$#", smart))
    cases.append((SEARCH_TEXT, "2l#", smart))
    for keys in EX_LINES:
        cases.append((SEARCH_TEXT, keys, smart))
    for text, keys in EDGE_CASES:
        cases.append((text, keys, smart))
    return cases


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
    (OBJECT_TEXTS[1], "jdi'",
     "a single quote between two word characters is an apostrophe and pairs with nothing",
     {"text": 'say "hi there" and \'x\' ok\ndon\'t \'\'\n', "cursor": 33, "register": "q"}),
    (OBJECT_TEXTS[1], "jda'",
     "a single quote between two word characters is an apostrophe and pairs with nothing",
     {"text": 'say "hi there" and \'x\' ok\ndon\'t\n', "cursor": 30, "register": " 'q'"}),
    (OBJECT_TEXTS[2], "jjvi{d",
     "an object selected in visual mode ends on a character, never on a line break, and stays "
     "characterwise",
     {"text": "f(a, (b c), d) [x [y] z]\n{\n\n}\n()\n", "cursor": 27,
      "register": "  inner\n  more", "linewise": False}),
    (OBJECT_TEXTS[2], "Gdi(", "an operator on an empty object fails and leaves the caret", {"cursor": 44}),
    (OBJECT_TEXTS[2], "jjjdi(",
     "outside any pair only the caret's own line is searched for the next pair", {"cursor": 35}),
    ("foo foobar foo\n", "$?oo\\><CR>",
     "a backward search looks only at the text before the caret: a match that runs on past it is "
     "not found there", {"cursor": 1}),
    (SEARCH_TEXT, ":%s/ /\\r/g<CR>",
     "after a substitution the caret goes to the last matched line as numbered before the change",
     {"cursor": 13}),
]


def vim_keys(keys):
    escaped = keys.replace("\\", "\\\\").replace('"', '\\"')
    return re.sub(r"<(Esc|CR|BS|Tab|C-R|lt)>", lambda m: "\\<" + m.group(1) + ">", escaped)


def run_vim(text, keys, settings="set nojoinspaces sw=8 ts=8 noet"):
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
             "-c", settings,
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
    for text, keys, settings in extra_cases():
        keys = harness_keys(keys)
        if any(keys == d[1] and text == d[0] for d in DECLARED):
            continue
        rows.append((text, keys, run_vim(text, keys, settings), ""))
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
