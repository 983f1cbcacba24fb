"""What the program checks share of comparing a picture with the screen: the program started normally
on the folder and settings a screenshot run left, with one note open, on an X server of its own
(Xvfb), sized with xdotool, grabbed with ImageMagick's import and compared with its compare."""

import json
import os
import re
import subprocess
import time

WINDOW = (1360, 860)
# Under this share of the pixels may differ by more than the fuzz.
LARGEST_SHARE = 0.02
FUZZ = "5%"


def output(*command, env=None):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def settings_file(folder):
    for base, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".ini"):
                return os.path.join(base, name)
    return None


def keep_settings(data, config):
    """Copies the settings the run kept in the data folder to the user's own place, where a normal
    start reads the same values, with the account question answered; False when the run kept none."""
    kept = settings_file(os.path.join(data, "settings"))
    if kept is None:
        return False
    relative = os.path.relpath(kept, os.path.join(data, "settings"))
    target = os.path.join(config, relative[:-len(".ini")] + ".conf")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(kept, "r", encoding="utf-8") as source:
        text = source.read()
    # A user who has answered the account question once starts straight at the window...
    if re.search(r"^\[account\]$", text, re.M):
        text = re.sub(r"^\[account\]$", "[account]\naskedAtLaunch=true", text, count=1, flags=re.M)
    else:
        text += "\n[account]\naskedAtLaunch=true\n"
    with open(target, "w", encoding="utf-8") as copy:
        copy.write(text)
    # ... and has chosen where the notes live, so the window opens instead of the first-run setup.
    storage = os.path.join(data, "storage.json")
    if not os.path.exists(storage):
        with open(storage, "w", encoding="utf-8") as choice:
            json.dump({"configurationVersion": 1, "primary": {"kind": "local"},
                       "configuredAt": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}, choice)
    return True


def start_x_server():
    """Xvfb on a display it picks itself; returns the server and the display's name."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                               "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read, 64)
        if not chunk:
            break
        display += chunk
    os.close(read)
    return server, ":" + display.decode().strip()


def against_the_screen(program, root, data, note, picture, check):
    """Starts the program normally on the run's data folder with the note open, at the window size on an
    X server of its own, grabs its window with import and compares it with the picture the run wrote.
    Failures go to check(condition, text); returns the share of pixels that differ, or None."""
    name = os.path.basename(picture)
    env = {k: v for k, v in os.environ.items() if k not in ("VELMORA_SELF_TEST", "QT_QPA_PLATFORM", "DISPLAY")}
    home = os.path.join(root, "screen-home")
    config = os.path.join(home, ".config")
    if not check(keep_settings(data, config), "screen: the run kept no settings"):
        return None
    runtime = os.path.join(root, "screen-runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(home, ".local"),
               XDG_RUNTIME_DIR=runtime, VELMORA_DATA_DIR=data, QT_QPA_PLATFORM="xcb")
    server, env["DISPLAY"] = start_x_server()
    program_process = None
    log_path = os.path.join(root, "screen.log")
    try:
        # The server has said its number; it is ready once it answers a client.
        answered = False
        for _ in range(60):
            if output("xdotool", "getdisplaygeometry", env=env)[0] == 0:
                answered = True
                break
            time.sleep(0.5)
        if not check(answered, "screen: the X server %s never answered" % env["DISPLAY"]):
            return None
        with open(log_path, "wb") as log:
            program_process = subprocess.Popen([program, "velmora://note/" + note], env=env, stdout=log,
                                               stderr=subprocess.STDOUT)
        window = None
        for _ in range(240):
            code, found = output("xdotool", "search", "--onlyvisible", "--pid", str(program_process.pid), env=env)
            ids = found.split() if code == 0 else []
            if ids:
                window = ids[0]
                break
            time.sleep(0.5)
        with open(log_path, "rb") as said:
            told = said.read()[-3000:].decode("utf-8", "replace")
        if not check(window is not None,
                     "screen: the program showed no window (%s): %s" % (program_process.poll(), told)):
            return None
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(WINDOW[0]), str(WINDOW[1])],
                       env=env, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(8)
        grabbed = os.path.join(root, "screen-" + name)
        done = subprocess.run(["import", "-window", window, grabbed], env=env, timeout=120,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not check(done.returncode == 0, "screen: import failed: %s" % done.stdout.decode("utf-8", "replace")):
            return None
        code, text = output("compare", "-metric", "AE", "-fuzz", FUZZ, picture, grabbed,
                            os.path.join(root, "screen-diff-" + name))
        differing = re.match(r"\s*([0-9.e+]+)", text)
        share = float(differing.group(1)) / (WINDOW[0] * WINDOW[1]) if differing else 1.0
        print("screen: %.2f %% of the pixels of %s differ" % (100 * share, name))
        check(code in (0, 1) and share < LARGEST_SHARE,
              "screen: %s pixels differ from %s (%s)" % (text.strip(), name, code))
        return share
    finally:
        if program_process is not None:
            program_process.terminate()
            try:
                program_process.wait(30)
            except subprocess.TimeoutExpired:
                program_process.kill()
                program_process.wait(30)
        server.terminate()
        server.wait(30)
