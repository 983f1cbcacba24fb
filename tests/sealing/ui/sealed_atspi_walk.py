#!/usr/bin/python3
"""Reads a running program's windows the way a screen reader does: over AT-SPI, through pyatspi,
knowing nothing of the program's insides. Prints one JSON object:
{"nodes": [{"role", "name", "description", "text"}, ...]} for every object of every window, where
"text" is what the object's text interface gives (null without one).

    sealed_atspi_walk.py APP

APP is the application's name on the bus. A failure is reported under "error".
"""

import json
import os
import sys


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
from atspi_common import fail, find_application  # noqa: E402


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def walk(node, out, depth=0):
    out.append({"role": node.getRoleName(), "name": node.name or "", "description": node.description or "",
                "text": text_of(node)})
    if depth < 60:
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, out, depth + 1)


def main():
    if len(sys.argv) != 2:
        fail("usage: sealed_atspi_walk.py APP")
    app = find_application(sys.argv[1])
    nodes = []
    walk(app, nodes)
    print(json.dumps({"nodes": nodes}))


main()
