#!/usr/bin/python3
"""Reads the tab row of a running Velmora Settings window the way a screen reader does: over
AT-SPI, through pyatspi, knowing nothing of the program's insides. Prints one JSON object:
{"tabs": [names of the page tabs, in order]}.

    settings_atspi_walk.py APP

APP is the application's name on the bus. A failure is reported under "error".
"""

import json
import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
from atspi_common import children, fail, find_application  # noqa: E402


def find_tab_list(node, depth=0):
    if node.getRole() == pyatspi.ROLE_PAGE_TAB_LIST:
        return node
    if depth < 40:
        for child in children(node):
            found = find_tab_list(child, depth + 1)
            if found is not None:
                return found
    return None


def main():
    if len(sys.argv) != 2:
        fail("usage: settings_atspi_walk.py APP")
    app = find_application(sys.argv[1])
    for _ in range(50):
        tab_list = find_tab_list(app)
        if tab_list is not None:
            tabs = [child.name for child in children(tab_list) if child.getRole() == pyatspi.ROLE_PAGE_TAB]
            print(json.dumps({"tabs": tabs}))
            return
        time.sleep(0.1)
    fail("no tab row in the application")


main()
