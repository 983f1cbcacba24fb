#!/usr/bin/env python3
"""Runs the Velmora program's paper, tables and vim screenshot kinds as a documentation build would
and checks the pictures from outside: the exit code, how many pictures of the kind there are, each
one whole by pngcheck and, where the window is sized, its width and height by ImageMagick's
identify. Exits 0 when every check holds; otherwise prints what failed.

    editorshots_driver.py PROGRAM [KIND ...]
"""

import os
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
KINDS = sys.argv[2:] or ["paper", "tables", "vim"]
# The kind's pictures: their prefix, how many, and the size of those whose window is sized.
EXPECTED = {
    "paper": ("paper-", 10, {name: (1360, 900) for name in (
        "paper-pane.png", "paper-pane-dark.png", "paper-zoom.png", "paper-shapes.png", "paper-lasso.png",
        "paper-textbox.png")}),
    "tables": ("tables-", 5, {"tables-%s.png" % name: (1360, 860) for name in ("bar", "typing", "error", "grip", "drag")}),
    "vim": ("vim-", 10, {"vim-%s%s.png" % (name, look): (1360, 860)
                         for name in ("normal", "visual", "command", "numbers") for look in ("", "-dark", "-green")
                         if look != "-green" or name in ("normal", "numbers")}),
}
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


def run(kind, root):
    data, out, tmp, home, config, share, runtime = (
        os.path.join(root, name) for name in ("data", "out", "tmp", "home", "config", "share", "runtime"))
    for folder in (out, tmp, home, config, share):
        os.makedirs(folder, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k != "VELMORA_SELF_TEST"}
    env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=share, TMPDIR=tmp, XDG_RUNTIME_DIR=runtime,
               VELMORA_DATA_DIR=data, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([PROGRAM, "--self-test-screenshots", kind, out], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=1500)
    lines = [line for line in done.stdout.decode("utf-8").splitlines() if line.startswith("[self-test] ")]
    return done.returncode, lines, done.stderr, out


def judge(kind, code, lines, err, out):
    prefix, count, sizes = EXPECTED[kind]
    check(code == 0 and not lines,
          "%s exited %d: %r %s" % (kind, code, lines, err[-3000:].decode("utf-8", "replace")))
    # The tables kind's main-window series shares its prefix: only the kind's own pictures count.
    names = sorted(name for name in os.listdir(out) if name.startswith(prefix) and name.endswith(".png")
                   and (kind != "tables" or name in sizes))
    check(len(names) == count, "%s wrote %d of its pictures, not %d: %r" % (kind, len(names), count, names))
    for name in sorted(sizes):
        check(name in names, "%s wrote no %s" % (kind, name))
    for name in names:
        path = os.path.join(out, name)
        whole = subprocess.run(["pngcheck", "-q", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(whole.returncode == 0, "pngcheck refuses %s: %s" % (name, whole.stdout.decode("utf-8", "replace")))
        shown = subprocess.run(["identify", "-format", "%m %w %h", path], stdout=subprocess.PIPE, check=True)
        form, width, height = shown.stdout.decode().split()
        check(form == "PNG", "%s is %s, not PNG" % (name, form))
        if name in sizes:
            check((int(width), int(height)) == sizes[name],
                  "%s is %sx%s, not %dx%d" % (name, width, height, *sizes[name]))


def main():
    for kind in KINDS:
        with tempfile.TemporaryDirectory(prefix="velmora-%s-" % kind) as root:
            judge(kind, *run(kind, root))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
