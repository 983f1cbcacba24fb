"""What the program checks share of the session bus: running the driver again on a private bus of
its own where eavesdropping is allowed, and watching that bus for any call to the Secret Service."""

import os
import subprocess
import sys
import tempfile
import time

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%s</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def run_on_own_bus():
    """Runs this driver again under dbus-run-session on a private bus and exits with its code;
    returns at once when already there. The bus starts no services: a call to the Secret Service is
    seen and answered with an error, and no keyring daemon is started in the user's home."""
    if os.environ.get("VELMORA_DRIVER_OWN_BUS"):
        return
    with tempfile.TemporaryDirectory() as bus:
        config = os.path.join(bus, "session.conf")
        with open(config, "w", encoding="utf-8") as file:
            file.write(BUS_CONFIG % bus)
        env = dict(os.environ, VELMORA_DRIVER_OWN_BUS="1")
        sys.exit(subprocess.run(["dbus-run-session", "--config-file=" + config, "--", sys.executable, *sys.argv],
                                env=env).returncode)


class SecretServiceWatch:
    """dbus-monitor over the session bus from construction until finish()."""

    def __init__(self, folder):
        self.log_path = os.path.join(folder, "monitor.txt")
        with open(self.log_path, "wb") as log:
            self.monitor = subprocess.Popen(["dbus-monitor", "--session"], stdout=log, stderr=subprocess.STDOUT)
        time.sleep(1)

    def finish(self):
        """(whether anything called the Secret Service, whether the monitor saw the control call made
        afterwards to show it would have seen one)."""
        time.sleep(0.5)
        watched = os.path.getsize(self.log_path)
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                        "/org/freedesktop/secrets", "--method", "org.freedesktop.DBus.Peer.Ping"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        time.sleep(1)
        self.monitor.terminate()
        self.monitor.wait()
        with open(self.log_path, "rb") as log:
            seen = log.read()
        return b"org.freedesktop.secrets" in seen[:watched], b"org.freedesktop.secrets" in seen[watched:]
