#!/usr/bin/env python3
"""How long Velmora takes from being started to its main window on the screen, for an empty
library and a large one, measured side by side in one run.

Each run starts the program on a fresh copy of the library in its own data folder, on a private
X server (Xvfb), and polls the server until a top-level window named "Velmora" is viewable. The
program is then asked to end as the system would (SIGTERM). The median of the runs is reported.

    bench/startup_window.py build/dev/apps/windows/Velmora /path/library-100000.sqlite3 [runs]

The large library is the one bench_notelist makes (VELMORA_BENCH_DIR keeps it between runs).
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def viewable(display):
    result = subprocess.run(["xwininfo", "-display", display, "-name", "Velmora"],
                            capture_output=True, text=True)
    return result.returncode == 0 and "Map State: IsViewable" in result.stdout


def one_run(program, library, display, scratch, keep=None):
    folder = tempfile.mkdtemp(dir=scratch)
    if library:
        shutil.copyfile(library, os.path.join(folder, "velmora.sqlite3"))
    environment = dict(os.environ)
    environment.update({
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        "VELMORA_DATA_DIR": folder,
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
    })
    environment.pop("VELMORA_SELF_TEST", None)
    started = time.monotonic()
    process = subprocess.Popen([program], env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while not viewable(display):
            if process.poll() is not None:
                raise RuntimeError("Velmora ended before showing its window (exit %s)" % process.returncode)
            if time.monotonic() - started > 60:
                raise RuntimeError("no Velmora window within a minute")
            time.sleep(0.002)
        return (time.monotonic() - started) * 1000
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if keep:
            shutil.copyfile(os.path.join(folder, "velmora.sqlite3"), keep)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    library = os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    display = ":%d" % (200 + os.getpid() % 500)
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                               # The poll below comes and goes as a client; without -noreset
                               # each of its exits would reset the server under the starting program.
                               "-noreset"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    scratch = tempfile.mkdtemp(prefix="velmora-startup-")
    try:
        time.sleep(0.5)
        if server.poll() is not None:
            print("Xvfb did not start", file=sys.stderr)
            return 1
        # One start of each first, so that both read a warm file cache; the first makes the empty
        # library that the timed empty runs start on.
        made = os.path.join(scratch, "empty.sqlite3")
        one_run(program, None, display, scratch, keep=made)
        one_run(program, library, display, scratch)
        empty, large = [], []
        for _ in range(runs):
            empty.append(one_run(program, made, display, scratch))
            large.append(one_run(program, library, display, scratch))
        me, ml = statistics.median(empty), statistics.median(large)
        print("empty library: median %.1f ms of %s" % (me, ", ".join("%.1f" % t for t in empty)))
        print("%s: median %.1f ms of %s" % (os.path.basename(library), ml, ", ".join("%.1f" % t for t in large)))
        print("ratio: %.2f" % (ml / me))
        return 0
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
