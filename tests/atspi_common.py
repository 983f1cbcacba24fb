"""What the AT-SPI walkers beside the tests share: finding the program on the accessibility bus
and reading a node's children the way a screen reader does."""

import json
import sys
import time

import pyatspi


def fail(text):
    print(json.dumps({"error": text}))
    sys.exit(0)


def find_application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for _ in range(100):
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.1)
    fail("no application named %s on the bus" % name)


def children(node):
    result = []
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            result.append(child)
    return result
