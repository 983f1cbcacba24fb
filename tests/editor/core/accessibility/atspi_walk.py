#!/usr/bin/python3
"""Reads and edits a running Velmora note editor the way a screen reader does: over AT-SPI,
through pyatspi, with no knowledge of the program's insides. Prints one JSON object.

    atspi_walk.py APP read OFFSET...        text, caret, boundaries and attributes at each
                                            offset, the editor's children, the table, the
                                            unnamed controls of the window
    atspi_walk.py APP caret OFFSET          moves the caret
    atspi_walk.py APP select START END      selects a range
    atspi_walk.py APP insert OFFSET TEXT    inserts text
    atspi_walk.py APP delete START END      deletes a range
    atspi_walk.py APP action CHILD NAME     runs a child's action by name

APP is the application's name on the bus. Whatever the bridge refuses is reported under
"error" rather than raised, so that the test says which call failed.
"""

import json
import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../.."))
from atspi_common import children  # noqa: E402

# Roles a control must carry a name for; list and tree items only when they can be chosen.
NEEDS_NAME = {
    "table", "link", "list", "list item", "tree", "tree item", "page tab", "text", "entry",
    "push button", "toggle button", "check box", "radio button", "combo box", "slider",
    "spin button", "push button menu",
}


def find_application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for _ in range(100):
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.1)
    raise SystemExit(json.dumps({"error": "no application named %s on the bus" % name}))


def walk(node, depth=0):
    yield node, depth
    if depth < 60:
        for child in children(node):
            yield from walk(child, depth + 1)


def find_editor(app):
    """The editable text with the most characters: the note, never a line edit of a bar."""
    best, best_count = None, -1
    for node, _ in walk(app):
        try:
            node.queryEditableText()
            count = node.queryText().characterCount
        except NotImplementedError:
            continue
        if count > best_count:
            best, best_count = node, count
    if best is None:
        raise SystemExit(json.dumps({"error": "no editable text in the application"}))
    return best


def attempt(call):
    try:
        return call()
    except Exception as error:  # the bridge's refusals arrive as several types
        return {"error": "%s: %s" % (type(error).__name__, error)}


def boundary(text, offset, kind):
    found = text.getTextAtOffset(offset, kind)
    return {"text": found[0], "start": found[1], "end": found[2]}


def attribute_run(text, offset):
    attributes, start, end = text.getAttributeRun(offset, False)
    pairs = dict(entry.split(":", 1) for entry in attributes if ":" in entry)
    return {"attributes": pairs, "start": start, "end": end}


def actions_of(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [{"name": action.getName(i), "description": action.getDescription(i)}
            for i in range(action.nActions)]


def describe(node):
    return {"role": node.getRoleName(), "name": node.name, "description": node.description,
            "actions": actions_of(node)}


def read_table(node):
    table = node.queryTable()
    rows, columns = table.nRows, table.nColumns
    cells = []
    for r in range(rows):
        row = []
        for c in range(columns):
            cell = table.getAccessibleAt(r, c)
            row.append({
                "name": cell.name if cell is not None else None,
                "description": cell.description if cell is not None else None,
                "role": cell.getRoleName() if cell is not None else None,
                "index": table.getIndexAt(r, c),
                "rowExtent": table.getRowExtentAt(r, c),
                "columnExtent": table.getColumnExtentAt(r, c),
            })
        cells.append(row)

    def header(c):
        found = table.getColumnHeader(c)
        return found.name if found is not None else None

    return {
        "rows": rows,
        "columns": columns,
        "childCount": node.childCount,
        "cells": cells,
        "columnHeaders": [attempt(lambda c=c: header(c)) for c in range(columns)],
        "columnDescriptions": [attempt(lambda c=c: table.getColumnDescription(c)) for c in range(columns)],
    }


def unnamed_controls(window):
    """The window's unnamed controls, by this walk's own reading of roles and states."""
    found = []

    def visit(node, depth, path):
        if node is None or depth > 60:
            return
        states = node.getState()
        if not states.contains(pyatspi.STATE_VISIBLE):
            return
        role = node.getRoleName()
        name = (node.name or "").strip()
        needs = role in NEEDS_NAME
        if needs and role in ("list item", "tree item"):
            chosen = states.contains(pyatspi.STATE_SELECTABLE) or states.contains(pyatspi.STATE_FOCUSABLE)
            if not states.contains(pyatspi.STATE_ENABLED) or not chosen:
                needs = False
        if needs and not name:
            found.append({"role": role, "path": path})
        if role == "combo box":
            return
        segment = name or role
        for child in children(node):
            visit(child, depth + 1, path + [segment])

    visit(window, 0, [])
    return found


def window_of(node):
    while node.parent is not None and node.parent.getRoleName() != "application":
        node = node.parent
    return node


def read(app, editor, offsets):
    text = editor.queryText()
    count = text.characterCount
    result = {
        "role": editor.getRoleName(),
        "characterCount": count,
        "text": text.getText(0, -1),
        "caret": text.caretOffset,
        "selections": [list(text.getSelection(i)) for i in range(text.getNSelections())],
        "at": [],
        "children": [],
        "table": None,
    }
    for offset in offsets:
        result["at"].append({
            "offset": offset,
            "word": attempt(lambda: boundary(text, offset, pyatspi.TEXT_BOUNDARY_WORD_START)),
            "line": attempt(lambda: boundary(text, offset, pyatspi.TEXT_BOUNDARY_LINE_START)),
            "character": attempt(lambda: boundary(text, offset, pyatspi.TEXT_BOUNDARY_CHAR)),
            "attributes": attempt(lambda: attribute_run(text, offset)),
        })
    for index, child in enumerate(children(editor)):
        entry = describe(child)
        entry["index"] = index
        result["children"].append(entry)
        if entry["role"] == "table" and result["table"] is None:
            result["table"] = attempt(lambda: read_table(child))
    window = window_of(editor)
    result["window"] = {"role": window.getRoleName(), "name": window.name}
    result["unnamed"] = unnamed_controls(window)
    return result


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    app = find_application(sys.argv[1])
    editor = find_editor(app)
    command, rest = sys.argv[2], sys.argv[3:]
    text = editor.queryText()
    if command == "read":
        out = read(app, editor, [int(each) for each in rest])
    elif command == "caret":
        out = {"done": text.setCaretOffset(int(rest[0]))}
    elif command == "select":
        start, end = int(rest[0]), int(rest[1])
        if text.getNSelections() > 0:
            out = {"done": text.setSelection(0, start, end)}
        else:
            out = {"done": text.addSelection(start, end)}
    elif command == "insert":
        out = {"done": editor.queryEditableText().insertText(int(rest[0]), rest[1], len(rest[1]))}
    elif command == "delete":
        out = {"done": editor.queryEditableText().deleteText(int(rest[0]), int(rest[1]))}
    elif command == "action":
        child = editor.getChildAtIndex(int(rest[0]))
        action = child.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        out = {"done": action.doAction(names.index(rest[1])) if rest[1] in names else False, "names": names}
    else:
        raise SystemExit("unknown command " + command)
    out["command"] = command
    print(json.dumps(out))


if __name__ == "__main__":
    main()
