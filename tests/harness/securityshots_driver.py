#!/usr/bin/env python3
"""Runs the Velmora program's look, vault, hrsm and account screenshot kinds as a documentation build would and
checks them from outside: each in a network namespace with loopback only (when it can be made) on a
private session bus watched by dbus-monitor, its exit code the same as a run outside the namespace,
no message to the Secret Service, none of the sample secrets in the data folder (log included), the
output folder or the temporary folder, the High-Risk temporary folder gone, the configuration and
data homes unchanged, the pictures' sizes and colours, and the pairing codes read back by zbarimg. Exits 0 when every check holds; otherwise
prints what failed.

    securityshots_driver.py PROGRAM [KIND ...]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import buswatch  # noqa: E402

PROGRAM = sys.argv[1]
KINDS = sys.argv[2:] or ["look", "vault", "hrsm", "account"]
SECRETS = [b"copper lantern whistle grape", b"K2R8-PX4Q-T7VB-H3ZD", b"K2R8PX4QT7VBH3ZD", b"615283047926",
           b"264718390571", b"938406172653", b"180364925297", b"moss grows on rock 17",
           # The sample sealed note's PIN.
           b"29360718"]
# Width x height of the pictures whose windows are sized, by file name.
SIZES = {
    "vault-lock.png": (760, 560), "vault-lock-dark.png": (760, 560), "vault-lock-wrong.png": (760, 560),
    "vault-settings.png": (640, 520), "vault-settings-dark.png": (640, 520), "vault-settings-on.png": (640, 520),
    "hrsm-setup.png": (680, 760), "hrsm-setup-dark.png": (680, 760),
    "hrsm-credential.png": (720, 520), "hrsm-credential-wrong-dark.png": (720, 520),
    "hrsm-settings.png": (680, 560), "hrsm-settings-decoy-dark.png": (680, 560),
    "hrsm-labs.png": (680, 460), "hrsm-labs-dark.png": (680, 460),
}
for _name, _size in (("account-pair", (560, 400)), ("account-welcome", (900, 680)), ("account-offline", (900, 680)),
                     ("account-settings", (720, 760)), ("account-sealed", (720, 900)), ("account-send", (640, 760))):
    SIZES[_name + "-light.png"] = SIZES[_name + "-dark.png"] = _size
PAIRING_CODE = re.compile(r"VELMORA-PAIR-1:[0-9A-Z]{4}(-[0-9A-Z]{4}){13}")
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


def listing(*folders):
    found = []
    for folder in folders:
        for base, dirs, files in os.walk(folder):
            for name in dirs + files:
                path = os.path.join(base, name)
                found.append((path, os.path.getsize(path) if os.path.isfile(path) else -1))
    return sorted(found)


def grep_secrets(folder):
    hits = []
    for secret in SECRETS:
        done = subprocess.run(["grep", "-a", "-r", "-l", "-F", secret.decode(), folder], stdout=subprocess.PIPE)
        hits += [line for line in done.stdout.decode("utf-8", "replace").splitlines() if line]
    return hits


def picture(path, expression):
    done = subprocess.run(["identify", "-format", expression, path], stdout=subprocess.PIPE, check=True)
    return done.stdout.decode().strip()


def namespace_prefix():
    """unshare -n when this process may make a network namespace, else nothing."""
    if shutil.which("unshare") and subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode == 0:
        return ["unshare", "-n"]
    print("no network namespace here: runs share the host's network")
    return []


def run(kind, root, prefix):
    data, out, tmp = (os.path.join(root, name) for name in ("data", "out", "tmp"))
    home, config, share = (os.path.join(root, name) for name in ("home", "config", "share"))
    runtime = os.path.join(root, "runtime")
    for folder in (tmp, home, config, share):
        os.makedirs(folder, exist_ok=True)
    # Qt makes a runtime folder under TMPDIR when none is named; the run gets its own.
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.makedirs(out, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("VELMORA_SELF_TEST",)}
    env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=share, TMPDIR=tmp, XDG_RUNTIME_DIR=runtime, VELMORA_DATA_DIR=data,
               QT_QPA_PLATFORM="offscreen")
    before = listing(config, share)
    done = subprocess.run(prefix + [PROGRAM, "--self-test-screenshots", kind, out], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1500)
    lines = [line for line in done.stdout.decode("utf-8").splitlines() if line.startswith("[self-test] ")]
    return done.returncode, lines, done.stderr, before, listing(config, share)


def judge(kind, root, code, lines, err, before, after):
    data, out, tmp = (os.path.join(root, name) for name in ("data", "out", "tmp"))
    check(code == 0 and not lines,
          "%s exited %d: %r %s" % (kind, code, lines, err[-3000:].decode("utf-8", "replace")))
    check(after == before, "%s changed the configuration or data home:\n%s\n%s" % (kind, before, after))
    for folder in (data, out, tmp):
        hits = grep_secrets(folder)
        check(not hits, "%s left a sample secret in %s" % (kind, hits))
    check(os.listdir(tmp) == [], "%s left in the temporary folder: %s" % (kind, os.listdir(tmp)))
    names = sorted(os.listdir(out))
    for name in names:
        if name in SIZES:
            size = tuple(int(v) for v in picture(os.path.join(out, name), "%w %h").split())
            check(size == SIZES[name], "%s is %r, not %r" % (name, size, SIZES[name]))
        light = re.sub(r"-dark\.png$", ".png", name)
        if kind in ("look", "account"):
            light = name.replace("-dark.png", "-light.png")
        if name.endswith("-dark.png") and light in names:
            dark_mean = float(picture(os.path.join(out, name), "%[fx:mean]"))
            light_mean = float(picture(os.path.join(out, light), "%[fx:mean]"))
            check(dark_mean < light_mean, "%s (%f) isn't darker than %s (%f)" % (name, dark_mean, light, light_mean))
        if name.endswith("-green.png"):
            green = float(picture(os.path.join(out, name), "%[fx:mean.g]"))
            red = float(picture(os.path.join(out, name), "%[fx:mean.r]"))
            blue = float(picture(os.path.join(out, name), "%[fx:mean.b]"))
            check(green > red and green > blue, "%s isn't mostly green: %f %f %f" % (name, red, green, blue))
    # Per look at least the four window pictures, About, notices and four Settings tabs.
    expected = {"look": 30, "vault": 18, "hrsm": 17, "account": 14}.get(kind)
    check(len(names) >= (expected or 0), "%s wrote %d pictures: %r" % (kind, len(names), names))
    if kind == "account":
        check_pairing_codes(out)
    return names


def check_pairing_codes(out):
    """Both pairing pictures carry a code zbarimg reads, a new one in each scheme."""
    codes = []
    for name in ("account-pair-light.png", "account-pair-dark.png"):
        done = subprocess.run(["zbarimg", "--quiet", "--raw", os.path.join(out, name)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        code = done.stdout.decode("utf-8", "replace").strip()
        check(done.returncode == 0 and PAIRING_CODE.fullmatch(code) is not None,
              "%s: zbarimg read %r (exit %d)" % (name, code, done.returncode))
        codes.append(code)
    check(codes[0] != codes[1], "the two pairing pictures carry the same code")


def main():
    buswatch.run_on_own_bus()
    prefix = namespace_prefix()
    with tempfile.TemporaryDirectory() as root:
        watch = buswatch.SecretServiceWatch(root)
        for kind in KINDS:
            inside = os.path.join(root, kind + "-inside")
            outside = os.path.join(root, kind + "-outside")
            code, lines, err, before, after = run(kind, inside, prefix)
            names = judge(kind, inside, code, lines, err, before, after)
            print("%s: exit %d, %d pictures" % (kind, code, len(names)))
            if prefix:
                plain = run(kind, outside, [])
                check(plain[0] == code, "%s exited %d in the namespace and %d outside" % (kind, code, plain[0]))
        called, saw_control = watch.finish()
        check(not called, "a run called the Secret Service")
        check(saw_control, "the monitor saw no call at all")
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


main()
