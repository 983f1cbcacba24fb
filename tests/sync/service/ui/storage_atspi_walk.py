#!/usr/bin/python3
"""Reads the controls of a running Velmora storage window the way a screen reader does: over
AT-SPI, through pyatspi, knowing nothing of the program's insides. Prints one JSON object:
{"controls": [[role name, accessible name], ...]} for every showing node with a name, in tree order.

    storage_atspi_walk.py APP WANTED

APP is the application's name on the bus; the walk waits until a node named WANTED shows.
A failure is reported under "error".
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


def main():
    if len(sys.argv) != 3:
        fail("usage: storage_atspi_walk.py APP WANTED")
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
