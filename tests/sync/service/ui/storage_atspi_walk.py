#!/usr/bin/python3
"""Reads the controls of a running Velmora storage window the way a screen reader does: over
AT-SPI, through pyatspi, knowing nothing of the program's insides. Prints one JSON object:
{"controls": [[role name, accessible name], ...]} for every showing node with a name, in tree order.

    storage_atspi_walk.py APP WANTED
    storage_atspi_walk.py APP WANTED --focused

APP is the application's name on the bus; the walk waits until a node named WANTED shows.
A failure is reported under "error".

With --focused the walk starts where the keyboard focus lands instead, as a screen reader follows
it into a popup: Qt leaves popup windows out of the application's children, so a popup is only
found by its focus. The walk then reads the whole window that holds the focused node, once a node
named WANTED shows there.
"""

import json
import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../.."))
from atspi_common import fail, find_application  # noqa: E402


def walk(node, found, depth=0):
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        name = node.name
        role = node.getRoleName()
    except Exception:
        return
    if name and showing:
        found.append([role, name])
    if depth < 40:
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, found, depth + 1)


def window_of(node):
    while True:
        try:
            parent = node.parent
            if parent is None or parent.getRoleName() == "application":
                return node
        except Exception:
            return node
        node = parent


def walk_focused(app_name, wanted):
    from gi.repository import GLib

    result = {"error": "no focus came to a node of %s" % app_name}

    def focused(event):
        try:
            if not event.detail1 or event.host_application.name != app_name:
                return
        except Exception:
            return
        controls = []
        walk(window_of(event.source), controls)
        if any(name == wanted for _, name in controls):
            result.clear()
            result["controls"] = controls
            pyatspi.Registry.stop()

    def give_up():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(focused, "object:state-changed:focused")
    GLib.timeout_add(20000, give_up)
    # Tells the test, on standard error, that the listener is in place.
    print("listening", file=sys.stderr, flush=True)
    pyatspi.Registry.start()
    print(json.dumps(result))


def main():
    if len(sys.argv) == 4 and sys.argv[3] == "--focused":
        find_application(sys.argv[1])
        walk_focused(sys.argv[1], sys.argv[2])
        return
    if len(sys.argv) != 3:
        fail("usage: storage_atspi_walk.py APP WANTED [--focused]")
    app = find_application(sys.argv[1])
    wanted = sys.argv[2]
    controls = []
    for _ in range(50):
        controls = []
        walk(app, controls)
        if any(name == wanted for _, name in controls):
            break
        time.sleep(0.1)
    print(json.dumps({"controls": controls}))


main()
