#!/usr/bin/python3
"""Walks a running Velmora paper canvas the way a screen reader does: over AT-SPI, through
pyatspi, knowing nothing of the program's insides. Prints one JSON object.

    paper_atspi_walk.py APP read                    the canvas's pages, their elements in order,
                                                    names, roles, states and actions
    paper_atspi_walk.py APP action PAGE CHILD NAME  runs an action by name on a page (CHILD -1)
                                                    or on one of its elements

APP is the application's name on the bus. Whatever the bridge refuses is reported under
"error" rather than raised, so that the test says which call failed.
"""

import json
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
from atspi_common import children, fail, find_application  # noqa: E402

CANVAS_NAME = "Paper pages"


def find_canvas(node, depth=0):
    if node.name == CANVAS_NAME:
        return node
    if depth < 40:
        for child in children(node):
            found = find_canvas(child, depth + 1)
            if found is not None:
                return found
    return None


def pages_of(canvas):
    return [child for child in children(canvas) if child.name.startswith("Page ")]


def action_names(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def states_of(node):
    states = node.getState()
    known = {"selected": pyatspi.STATE_SELECTED, "selectable": pyatspi.STATE_SELECTABLE,
             "active": pyatspi.STATE_ACTIVE, "focusable": pyatspi.STATE_FOCUSABLE,
             "showing": pyatspi.STATE_SHOWING}
    return sorted(name for name, state in known.items() if states.contains(state))


def describe(node):
    return {"name": node.name, "role": node.getRoleName(), "actions": action_names(node),
            "states": states_of(node)}


def read(canvas):
    pages = []
    for page in pages_of(canvas):
        entry = describe(page)
        entry["children"] = [describe(child) for child in children(page)]
        pages.append(entry)
    return {"canvas": describe(canvas), "pages": pages}


def run_action(canvas, page_index, child_index, name):
    pages = pages_of(canvas)
    if page_index >= len(pages):
        fail("no page %d" % page_index)
    node = pages[page_index] if child_index < 0 else pages[page_index].getChildAtIndex(child_index)
    if node is None:
        fail("no child %d on page %d" % (child_index, page_index))
    names = action_names(node)
    if name not in names:
        return {"done": False, "names": names}
    return {"done": bool(node.queryAction().doAction(names.index(name))), "names": names}


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    app = find_application(sys.argv[1])
    canvas = find_canvas(app)
    if canvas is None:
        fail("no canvas named %s" % CANVAS_NAME)
    command, rest = sys.argv[2], sys.argv[3:]
    try:
        if command == "read":
            out = read(canvas)
        elif command == "action":
            out = run_action(canvas, int(rest[0]), int(rest[1]), rest[2])
        else:
            fail("unknown command " + command)
    except Exception as error:  # the bridge's refusals arrive as several types
        fail("%s: %s" % (type(error).__name__, error))
    out["command"] = command
    print(json.dumps(out))


if __name__ == "__main__":
    main()
