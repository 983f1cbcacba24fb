#!/usr/bin/env python3
"""Drives the Velmora program's persistence self-test as a script would, each run in folders of its
own (data folder, home, configuration and data homes), and judges what the runs print, their exit
codes and the files they leave. Exits 0 when every check holds; otherwise prints what failed.

    selftest_driver.py PROGRAM pair     write, verify and the refusals
    selftest_driver.py PROGRAM kill     write runs killed at seeded moments, then verify
    selftest_driver.py PROGRAM shots    a screenshot run and a self-test pair on a private session bus
    selftest_driver.py PROGRAM screen   a screenshot run's "main-light.png" against the program started
                                        normally on its folder with the sample note open
"""

import hashlib
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import buswatch  # noqa: E402
import screencheck  # noqa: E402

PROGRAM = sys.argv[1]
ATTACHMENT = b"Velmora self-test attachment\n"
VERIFIED = re.compile(r"\[self-test\] verified: \d+ blocks, heading, marks, list, attachment, task, "
                      r"tag and shortcut intact")
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


class Place:
    """A run's own folders: nothing of the user's is read or written."""

    def __init__(self, root):
        self.root = root
        self.data = os.path.join(root, "data")
        self.home = os.path.join(root, "home")
        self.config = os.path.join(root, "config")
        self.share = os.path.join(root, "share")
        for folder in (self.home, self.config, self.share):
            os.makedirs(folder, exist_ok=True)

    def environment(self, mode, data_folder=True):
        env = {k: v for k, v in os.environ.items() if k not in ("VELMORA_DATA_DIR", "VELMORA_SELF_TEST")}
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.share)
        if data_folder:
            env["VELMORA_DATA_DIR"] = self.data
        if mode is not None:
            env["VELMORA_SELF_TEST"] = mode
        return env

    def run(self, mode, data_folder=True, arguments=(), timeout=240, tracer=()):
        env = self.environment(mode, data_folder)
        if tracer:
            # The leak checker can't run under ptrace; the series' leaks are checked in its own test.
            options = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("detect_leaks")]
            env["ASAN_OPTIONS"] = ":".join(options + ["detect_leaks=0"])
        done = subprocess.run([*tracer, PROGRAM, *arguments], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        lines = done.stdout.decode("utf-8").splitlines()
        return done.returncode, [line for line in lines if line.startswith("[self-test] ")], done.stderr

    def listing(self):
        """Every file of the configuration and data homes with its SHA-256, as find and sha256sum see it."""
        out = subprocess.run(["find", self.config, self.share, "-type", "f", "-exec", "sha256sum", "{}", "+"],
                             stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
        links = subprocess.run(["find", self.config, self.share, "-not", "-type", "f"],
                               stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
        return sorted(out.splitlines()) + sorted(links.splitlines())


def stored_attachment(data):
    """The stored SHA-256 of the attachment and the file-store files named by it."""
    connection = sqlite3.connect("file:" + os.path.join(data, "velmora.sqlite3") + "?mode=ro", uri=True)
    try:
        rows = connection.execute("SELECT sha256 FROM resources WHERE filename = ?",
                                  ("Self-test report.txt",)).fetchall()
    finally:
        connection.close()
    shas = [row[0] for row in rows]
    found = []
    for folder, _, files in os.walk(data):
        for name in files:
            if name in shas:
                found.append(os.path.join(folder, name))
    return shas, found


def last(lines):
    return lines[-1] if lines else ""


def pair():
    with tempfile.TemporaryDirectory() as root:
        place = Place(root)
        before = place.listing()
        code, lines, err = place.run("write")
        check(code == 0, "write exited %d: %r %s" % (code, lines, err[-2000:]))
        check(last(lines) == "[self-test] wrote the note, closing", "write printed %r" % lines)
        code, lines, err = place.run("verify")
        check(code == 0, "verify exited %d: %r %s" % (code, lines, err[-2000:]))
        check(VERIFIED.fullmatch(last(lines)) is not None, "verify printed %r" % lines)
        check(place.listing() == before, "the configuration or data home changed:\n%s\n%s"
              % (before, place.listing()))
        # The window's settings went to the data folder's own INI files.
        check(os.path.isdir(os.path.join(place.data, "settings")), "no settings folder in the data folder")

        shas, files = stored_attachment(place.data)
        expected = hashlib.sha256(ATTACHMENT).hexdigest()
        check(shas == [expected], "stored attachment %r, expected %s" % (shas, expected))
        check(len(files) == 1, "file store holds %r" % files)
        for path in files:
            with open(path, "rb") as stored:
                check(hashlib.sha256(stored.read()).hexdigest() == expected, "stored bytes differ: " + path)

    with tempfile.TemporaryDirectory() as root:
        place = Place(root)
        code, lines, _ = place.run("verify")
        check(code == 1, "verify of a fresh folder exited %d" % code)
        check(lines == ["[self-test] FAILED: the note wasn't found after the restart"],
              "verify of a fresh folder printed %r" % lines)
        code, lines, _ = place.run("Write")
        check(code == 2, "mode Write exited %d" % code)
        check(lines == ["[self-test] unknown mode Write"], "mode Write printed %r" % lines)
        code, lines, _ = place.run("write", data_folder=False)
        check(code == 2, "a run without VELMORA_DATA_DIR exited %d" % code)
        check(lines == ["[self-test] refusing to self-test without VELMORA_DATA_DIR"],
              "a run without VELMORA_DATA_DIR printed %r" % lines)


def kill():
    # How long a whole write run takes here decides where the kills fall.
    with tempfile.TemporaryDirectory() as root:
        place = Place(root)
        started = time.monotonic()
        code, _, err = place.run("write")
        whole = time.monotonic() - started
        check(code == 0, "the timing write exited %d: %s" % (code, err[-2000:]))
    for seed in range(int(os.environ.get("VELMORA_KILL_SEEDS", "8"))):
        moment = random.Random(seed).uniform(0.2, 1.1) * whole
        with tempfile.TemporaryDirectory() as root:
            place = Place(root)
            child = subprocess.Popen([PROGRAM], env=place.environment("write"),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(moment)
            child.send_signal(signal.SIGKILL)
            child.wait()
            code, lines, err = place.run("verify")
            failed = [line for line in lines if line.startswith("[self-test] FAILED: ")]
            what = "seed %d, killed after %.2f s of %.2f s: exit %d, %r %s" % (seed, moment, whole, code, lines,
                                                                              err[-1000:])
            print(what.split(": exit")[0] + ": " + (last(lines) or "exit %d" % code))
            if code == 0:
                check(not failed and VERIFIED.fullmatch(last(lines)) is not None, what)
            else:
                check(code == 1 and len(failed) == 1 and last(lines) == failed[0], what)


MAIN_SIZES = {"main-light.png": "1360x860", "main-dark.png": "1360x860", "main-import.png": "640x520",
              "main-teleprompter.png": "1280x720", "main-history.png": "980x640", "main-tasks.png": "1180x700",
              "main-tasks-today.png": "1180x700", "main-calendar.png": "1120x720", "main-storage.png": "680x640",
              "main-storage-setup.png": "820x640"}
MAIN_PICTURES = ["light", "dark", "find", "grip", "drag", "media", "cards", "bulk", "search", "suggestions",
                 "sidebar-drop", "settings", "import", "storage", "storage-setup", "conflict", "green", "teleprompter", "history", "tasks",
                 "tasks-today", "newtask", "calendar", "calendar-narrow", "event-card", "event-dialog",
                 "calendar-settings"]


def tool(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode("utf-8", "replace")


def main_pictures(out):
    """The main kind's files as ImageMagick, pngcheck and poppler read them."""
    names = sorted(name for name in os.listdir(out) if name.endswith(".png"))
    check(names == sorted("main-%s.png" % name for name in MAIN_PICTURES), "the main kind wrote %r" % names)
    for name in names:
        path = os.path.join(out, name)
        check(subprocess.run(["pngcheck", "-q", path], stdout=subprocess.PIPE).returncode == 0,
              "pngcheck refused %s" % name)
        if name in MAIN_SIZES:
            size = tool("identify", "-format", "%wx%h", path).strip()
            check(size == MAIN_SIZES[name], "%s is %s, not %s" % (name, size, MAIN_SIZES[name]))

    def mean(name):
        return float(tool("identify", "-format", "%[fx:mean]", os.path.join(out, name)))

    check(mean("main-dark.png") + 0.2 < mean("main-light.png"),
          "dark %.3f against light %.3f" % (mean("main-dark.png"), mean("main-light.png")))
    green = os.path.join(out, "main-green.png")
    red, grn, blue = (float(tool("identify", "-format", "%%[fx:mean.%s]" % c, green)) for c in "rgb")
    check(grn > 1.5 * max(red, blue, 0.01), "main-green.png is not mostly green: %.3f %.3f %.3f" % (red, grn, blue))
    pdf = os.path.join(out, "main.pdf")
    info = tool("pdfinfo", pdf)
    check(re.search(r"^Title:\s+Harbour crane inspection$", info, re.M) is not None, "pdfinfo: %s" % info)
    check("Pressure test at 180 bar" in tool("pdftotext", pdf, "-"), "main.pdf lacks the pressure test")


def shots():
    """A screenshot run of the main kind and a self-test pair, watched on the run's own session bus."""
    buswatch.run_on_own_bus()
    with tempfile.TemporaryDirectory() as root:
        place = Place(root)
        watch = buswatch.SecretServiceWatch(root)
        before = place.listing()

        out = os.path.join(root, "shots")
        os.makedirs(out)
        connects = os.path.join(root, "connect.txt")
        code, lines, err = place.run(None, arguments=["--self-test-screenshots", "main", out], timeout=1200,
                                     tracer=["strace", "-f", "-e", "trace=connect", "-o", connects])
        check(code == 0, "the main kind exited %d: %r %s" % (code, lines, err[-2000:]))
        check(lines == [], "the main kind printed %r" % lines)
        main_pictures(out)
        # The sample Google account is written into the library: nothing fetches for it.
        with open(connects, encoding="utf-8", errors="replace") as file:
            inet = [line for line in file if "connect(" in line and ("AF_INET" in line or "AF_INET6" in line)]
        check(not inet, "the main kind opened network sockets: %r" % inet[:5])
        with open(os.path.join(place.data, "storage", "storage.json"), encoding="utf-8") as file:
            settings = json.load(file)
        check(settings.get("configurationVersion") == 1, "storage.json: %r" % settings)
        primary = settings.get("primary", {})
        check(primary.get("kind") == "dropbox", "storage.json primary: %r" % primary)
        check(primary.get("account", {}).get("id") == "dbid:shot", "storage.json account: %r" % primary)
        check(primary.get("storageRoot") == "" and primary.get("credentialID") == "dropbox.screenshot"
              and primary.get("appFolder") == "orrindale-velmora", "storage.json primary: %r" % primary)
        check("secondary" not in settings, "storage.json has a secondary: %r" % settings)

        code, lines, err = place.run("write")
        check(code == 0, "write exited %d: %r %s" % (code, lines, err[-2000:]))
        code, lines, err = place.run("verify")
        check(code == 0, "verify exited %d: %r %s" % (code, lines, err[-2000:]))

        # Without a data folder named the mode refuses, silently.
        refused = os.path.join(root, "refused")
        code, lines, _ = place.run(None, data_folder=False, arguments=["--self-test-screenshots", "main", refused])
        check(code == 2 and not lines, "the main kind without VELMORA_DATA_DIR: exit %d, %r" % (code, lines))
        check(not os.path.exists(refused), "a screenshot run made its output folder")
        check(place.listing() == before, "the configuration or data home changed:\n%s\n%s" % (before, place.listing()))

        # Storage settings that can't be written end the run as one more failure, with the reason.
        with tempfile.TemporaryDirectory() as other:
            broken = Place(other)
            os.makedirs(broken.data)
            with open(os.path.join(broken.data, "storage"), "w", encoding="utf-8") as blocker:
                blocker.write("not a folder")
            code, lines, _ = broken.run(None, arguments=["--self-test-screenshots", "main", out])
            check(code == 1, "a run whose storage can't be written exited %d" % code)
            check(lines == ["[self-test] FAILED: storage settings folder"],
                  "a run whose storage can't be written printed %r" % lines)

        called, saw_control = watch.finish()
        check(not called, "the runs called the Secret Service")
        check(saw_control, "the monitor didn't see the control call")


def screen():
    """The main kind's light picture against the program started normally on the folder and settings the
    run left: under 2 % of the pixels may differ by more than 5 %. The light picture is the series' first;
    after it the series records a sync conflict on the sample note for its conflict picture and the
    calendar pictures make a meeting note, and both stay in the library. They are taken out of a copy of
    the folder, so that the program shows the library the picture showed."""
    with tempfile.TemporaryDirectory() as root:
        place = Place(root)
        out = os.path.join(root, "shots")
        os.makedirs(out)
        code, lines, err = place.run(None, arguments=["--self-test-screenshots", "main", out], timeout=1200)
        if not check(code == 0, "the main kind exited %d: %r %s" % (code, lines, err[-2000:])):
            return
        data = os.path.join(root, "screen-data")
        shutil.copytree(place.data, data)
        connection = sqlite3.connect(os.path.join(data, "velmora.sqlite3"))
        try:
            connection.execute("PRAGMA foreign_keys = ON")
            rows = connection.execute("SELECT id FROM notes WHERE title = ? AND deleted_at IS NULL",
                                      ("Harbour crane inspection",)).fetchall()
            if not check(len(rows) == 1, "the main kind left %d sample notes" % len(rows)):
                return
            note = rows[0][0]
            with connection:
                resolved = connection.execute(
                    "UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                    "WHERE item_id = ? AND resolved_at IS NULL", (note,)).rowcount
                meeting = connection.execute("DELETE FROM notes WHERE title LIKE 'Crane inspection review%'").rowcount
            check(resolved == 1, "the main kind left %d conflicts on the sample note" % resolved)
            check(meeting == 1, "the main kind left %d meeting notes" % meeting)
        finally:
            connection.close()
        screencheck.against_the_screen(PROGRAM, root, data, note, os.path.join(out, "main-light.png"), check)


{"pair": pair, "kill": kill, "shots": shots, "screen": screen}[sys.argv[2]]()
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
