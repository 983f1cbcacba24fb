#!/usr/bin/python3
"""Reads every element name of a running program the way a screen reader does: over AT-SPI,
through pyatspi, knowing nothing of the program's insides. Prints one JSON object:
{"names": [every non-empty name below the application, in walk order]}.

    atspi_names.py APP

APP is the application's name on the bus. A failure is reported under "error".
"""

import json
import os
import sys


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from atspi_common import fail, find_application  # noqa: E402


def walk(node, names, depth=0):
    try:
        name = node.name
        count = node.childCount
    except Exception:  # an element that went away while walking
        return
    if name and name.strip():
        names.append(name.strip())
    if depth >= 60:
        return
    for i in range(min(count, 2000)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, names, depth + 1)


def main():
    if len(sys.argv) != 2:
        fail("usage: atspi_names.py APP")
    names = []
    walk(find_application(sys.argv[1]), names)
    print(json.dumps({"names": names}))


main()
