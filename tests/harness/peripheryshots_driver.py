#!/usr/bin/python3
"""Runs the Velmora program's clipboard, text and signatures screenshot kinds as a documentation build
would and checks them from outside: exit code 0, the pictures' number and sizes by ImageMagick's
identify and pngcheck, the stored inspection report by pdftotext and pdfinfo, and the saved
signature by pngcheck and Pillow (an alpha channel that isn't all opaque). Exits 0 when every check
holds; otherwise prints what failed.

With --screen, the text kind's "text-pdf-card.png" is also compared with the program started normally
on the run's folder with "Quay 7 paperwork" open at 1360 x 860 on an X server of its own (Xvfb),
grabbed by ImageMagick's import: under 2 % of the pixels may differ by more than 5 %.

    peripheryshots_driver.py PROGRAM [--screen] [KIND ...]
"""

import os
import re
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screencheck  # noqa: E402

PROGRAM = sys.argv[1]
SCREEN = "--screen" in sys.argv[2:]
KINDS = [kind for kind in sys.argv[2:] if kind != "--screen"] or ["clipboard", "text", "signatures"]
WINDOW = screencheck.WINDOW
# Pictures of each kind, and the size of those whose window is sized.
PICTURES = {
    "clipboard": {"clipboard-todos.png": WINDOW, "clipboard-todos-made.png": WINDOW, "clipboard-file-menu.png": None,
                  "clipboard-table-formulas.png": None, "clipboard-recent-colors.png": None,
                  "clipboard-grip-menu.png": None, "clipboard-move-to-position.png": None,
                  "clipboard-found-in-file.png": WINDOW},
    "text": {"text-pdf-card.png": WINDOW, "text-search.png": WINDOW, "text-search-phrase.png": WINDOW},
    "signatures": {"signatures-settings-empty.png": (720, 560), "signatures-capture-source.png": None,
                   "signatures-capture-corners.png": None, "signatures-capture-preview.png": None,
                   "signatures-capture-draw.png": None,
                   "signatures-note-light.png": (1280, 800), "signatures-note-dark.png": (1280, 800),
                   "signatures-settings-light.png": (720, 560), "signatures-settings-dark.png": (720, 560),
                   "signatures-signpdf-light.png": "820x640+", "signatures-signpdf-dark.png": "820x640+"},
}
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


output = screencheck.output


def database(data):
    for base, _, files in os.walk(data):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as file:
                if file.read(16) == b"SQLite format 3\x00" and not name.endswith(("-wal", "-shm")):
                    return path
    return None


def stored_file(data, sha256):
    for base, _, files in os.walk(data):
        if sha256 in files:
            return os.path.join(base, sha256)
    return None


def run(kind, root):
    data, out, tmp, home = (os.path.join(root, name) for name in ("data", "out", "tmp", "home"))
    runtime = os.path.join(root, "runtime")
    for folder in (data, out, tmp, home):
        os.makedirs(folder, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k != "VELMORA_SELF_TEST"}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local"),
               TMPDIR=tmp, XDG_RUNTIME_DIR=runtime, VELMORA_DATA_DIR=data, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([PROGRAM, "--self-test-screenshots", kind, out], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=1500)
    check(done.returncode == 0, "%s exited %d: %s" % (kind, done.returncode,
                                                       done.stderr[-3000:].decode("utf-8", "replace")))
    return data, out


def judge_pictures(kind, out):
    expected = PICTURES[kind]
    found = sorted(name for name in os.listdir(out) if name.endswith(".png"))
    check(found == sorted(expected), "%s wrote %r" % (kind, found))
    for name in found:
        code, text = output("pngcheck", "-q", os.path.join(out, name))
        check(code == 0, "pngcheck %s: %s" % (name, text))
        code, text = output("identify", "-format", "%w %h", os.path.join(out, name))
        if not check(code == 0 and re.fullmatch(r"\d+ \d+", text.strip()), "identify %s: %s" % (name, text)):
            continue
        width, height = map(int, text.split())
        size = expected.get(name)
        if isinstance(size, tuple):
            check((width, height) == size, "%s is %dx%d, not %dx%d" % (name, width, height, *size))
        elif size == "820x640+":
            check(width >= 820 and height >= 640, "%s is %dx%d, smaller than 820x640" % (name, width, height))
        else:
            check(width > 20 and height > 20, "%s is only %dx%d" % (name, width, height))


def judge_text(data):
    path = database(data)
    if not check(path is not None, "text: no library in the data folder"):
        return
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as connection:
        rows = connection.execute("SELECT sha256 FROM resources WHERE filename = ?", ("Quay 7 inspection.pdf",)).fetchall()
    check(not os.path.exists(os.path.join(data, "Quay 7 inspection.pdf")), "text: the written report stayed")
    if not check(len(rows) == 1, "text: %d stored reports" % len(rows)):
        return
    stored = stored_file(data, rows[0][0])
    if not check(stored is not None, "text: the stored report's file is missing"):
        return
    code, text = output("pdftotext", stored, "-")
    check(code == 0 and "Mooring rings" in text and "bollard" in text, "pdftotext of the report: %r" % text[:500])
    code, info = output("pdfinfo", stored)
    check(re.search(r"^Title:\s+Quay 7 inspection report$", info, re.M) is not None, "pdfinfo title: %s" % info)
    check(re.search(r"^Pages:\s+1$", info, re.M) is not None, "pdfinfo pages: %s" % info)
    check(re.search(r"^Page size:\s+595(\.\d+)? x 842(\.\d+)? pts \(A4\)", info, re.M) is not None,
          "pdfinfo page size: %s" % info)


def judge_signature(data):
    path = database(data)
    if not check(path is not None, "signatures: no library in the data folder"):
        return
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as connection:
        rows = connection.execute("SELECT r.sha256 FROM signatures s JOIN resources r ON r.id = s.resource_id "
                                  "WHERE s.deleted_at IS NULL").fetchall()
    if not check(len(rows) == 1, "signatures: %d saved signatures" % len(rows)):
        return
    stored = stored_file(data, rows[0][0])
    if not check(stored is not None, "signatures: the saved signature's file is missing"):
        return
    code, text = output("pngcheck", stored)
    check(code == 0, "pngcheck of the saved signature: %s" % text)
    code, text = output("/usr/bin/python3", "-c",
                        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
                        "print(im.mode, 'A' in im.getbands(), im.getextrema()[-1][0] < 255)", stored)
    check(text.strip() == "RGBA True True", "Pillow reads the saved signature as %r" % text)


def judge_screen(root, data, out):
    """The text card against the program started normally on the run's folder with the note open."""
    path = database(data)
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as connection:
        note = connection.execute("SELECT id FROM notes WHERE title = ?", ("Quay 7 paperwork",)).fetchone()[0]
    screencheck.against_the_screen(PROGRAM, root, data, note, os.path.join(out, "text-pdf-card.png"), check)


def main():
    for kind in KINDS:
        with tempfile.TemporaryDirectory(prefix="velmora-%s-" % kind) as root:
            data, out = run(kind, root)
            judge_pictures(kind, out)
            if kind == "text":
                judge_text(data)
                if SCREEN:
                    judge_screen(root, data, out)
            elif kind == "signatures":
                judge_signature(data)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
