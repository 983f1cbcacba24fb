#!/usr/bin/python3
"""Drives a running Velmora as a user does: it finds a control over AT-SPI, the way a screen reader
reads the window, and then presses the mouse on it or types with xdotool on the X server named by
DISPLAY. It knows nothing of the program's insides. Prints one JSON object:
{"read": [texts read, in order]}, or {"error": text, "seen": [what was on the bus]} on a failure.

    atspi_driver.py APP STEPS

STEPS is a JSON list, run in order. Each step is an object with one of these keys:
  {"click": FIND}                  presses the left mouse button on the middle of the control,
                                   after turning the mouse wheel until it is in view
  {"press": FIND}                  does the control's own action (press, toggle), as a screen
                                   reader's user does; it works where the control is scrolled away
  {"focus": FIND}                  gives the control the keyboard focus
  {"read": FIND}                   appends the control's name (a label's or a button's text)
  {"readAll": FIND, "role": R}     appends the names of the showing controls of role R inside
                                   the control, in the order the bus lists them
  {"absent": FIND}                 waits until no such control is showing
  {"type": "text", "window": T}    types into the visible X window titled T, or without a
                                   title into the window that has the keyboard
  {"key": "ctrl+comma", "window": T}
  {"wait": seconds}
FIND is {"role": "push button", "name": "Unlock", "index": 0, "match": "prefix"}: the index-th
showing control of that role (any role when none is given) whose name is the name ("match": "prefix" begins with it,
"contains" holds it). A control is looked for up to 30 s.
"""

import json
import subprocess
import sys
import time

import pyatspi


class Failure(Exception):
    pass


def children(node):
    result = []
    try:
        count = node.childCount
    except Exception:
        return result
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            result.append(child)
    return result


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            found.append(app)
    return found


def walk(node, depth, out):
    out.append(node)
    if depth < 60:
        for child in children(node):
            if showing(child):
                walk(child, depth + 1, out)


def matches(node, find):
    try:
        if "role" in find and node.getRoleName() != find["role"]:
            return False
        name = node.name or ""
    except Exception:
        return False
    if find.get("match") == "prefix":
        return name.startswith(find["name"])
    if find.get("match") == "contains":
        return find["name"] in name
    return name == find["name"]


def candidates(app_name, find):
    result = []
    for app in application(app_name):
        for window in children(app):
            if not showing(window):
                continue
            nodes = []
            walk(window, 0, nodes)
            result.extend(node for node in nodes if matches(node, find))
    return result


def seen(app_name):
    names = []
    for app in application(app_name):
        for window in children(app):
            nodes = []
            walk(window, 0, nodes)
            for node in nodes:
                try:
                    names.append("%s: %s" % (node.getRoleName(), node.name))
                except Exception:
                    pass
    return names[:400]


def find_one(app_name, find, timeout=30.0):
    index = find.get("index", 0)
    deadline = time.monotonic() + timeout
    while True:
        found = candidates(app_name, find)
        if len(found) > index:
            return found[index]
        if time.monotonic() > deadline:
            raise Failure("no %s named %r (index %d)" % (find.get("role", "control"), find["name"], index))
        time.sleep(0.2)


def xdotool(*arguments):
    for _ in range(5):
        if subprocess.run(["xdotool"] + list(arguments), stdout=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.3)
    raise Failure("xdotool %s failed" % " ".join(arguments))


def window_under_pointer():
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("WINDOW="):
            return line[len("WINDOW="):]
    raise Failure("no window under the pointer")


def middle(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if extents.width <= 0 or extents.height <= 0:
        return None
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def clipping_ancestor(node, point):
    """The nearest ancestor whose area leaves out the point: the view the control is scrolled away
    in, or None when the point is in view."""
    parent = node.parent
    while parent is not None:
        try:
            extents = parent.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except Exception:
            return None
        if extents.width > 0 and extents.height > 0 and not (
                extents.x <= point[0] < extents.x + extents.width and
                extents.y <= point[1] < extents.y + extents.height):
            return parent, extents
        try:
            if parent.getRoleName() in ("frame", "dialog", "window"):
                return None
        except Exception:
            return None
        parent = parent.parent
    return None


def scroll_into_view(node, name):
    """Turns the mouse wheel over the view a control is scrolled away in until it shows, as a user
    does before clicking it."""
    for _ in range(60):
        point = middle(node)
        if point is None:
            raise Failure("%r has no size on the screen" % name)
        clipped = clipping_ancestor(node, point)
        if clipped is None:
            return point
        view, extents = clipped
        xdotool("mousemove", "--sync", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2))
        xdotool("click", "5" if point[1] >= extents.y + extents.height else "4")
        time.sleep(0.1)
    raise Failure("%r stays out of view" % name)


def click(app_name, find):
    node = find_one(app_name, find)
    x, y = scroll_into_view(node, find["name"])
    xdotool("mousemove", "--sync", str(x), str(y))
    # Without a window manager nobody else gives the window the keyboard.
    xdotool("windowfocus", "--sync", window_under_pointer())
    xdotool("click", "1")


def focus_window(title):
    deadline = time.monotonic() + 30
    while True:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                             capture_output=True, text=True).stdout.split()
        if len(out) == 1:
            xdotool("windowfocus", "--sync", out[0])
            return
        if time.monotonic() > deadline:
            raise Failure("%d visible windows titled %r" % (len(out), title))
        time.sleep(0.2)


def press(app_name, find):
    node = find_one(app_name, find)
    action = node.queryAction()
    if action.nActions < 1 or not action.doAction(0):
        raise Failure("%r has no action" % find["name"])


def main():
    if len(sys.argv) != 3:
        print(json.dumps({"error": "usage: atspi_driver.py APP STEPS"}))
        return
    app_name = sys.argv[1]
    read = []
    try:
        for step in json.loads(sys.argv[2]):
            if "click" in step:
                click(app_name, step["click"])
            elif "press" in step:
                press(app_name, step["press"])
            elif "focus" in step:
                if not find_one(app_name, step["focus"]).queryComponent().grabFocus():
                    raise Failure("%r took no focus" % step["focus"]["name"])
            elif "read" in step:
                read.append(find_one(app_name, step["read"]).name)
            elif "readAll" in step:
                nodes = []
                walk(find_one(app_name, step["readAll"]), 0, nodes)
                for node in nodes[1:]:
                    try:
                        if node.getRoleName() == step["role"]:
                            read.append(node.name)
                    except Exception:
                        pass
            elif "absent" in step:
                deadline = time.monotonic() + 30
                while candidates(app_name, step["absent"]):
                    if time.monotonic() > deadline:
                        raise Failure("%r is still showing" % step["absent"]["name"])
                    time.sleep(0.2)
            elif "type" in step:
                if "window" in step:
                    focus_window(step["window"])
                xdotool("type", "--delay", "20", step["type"])
            elif "key" in step:
                if "window" in step:
                    focus_window(step["window"])
                xdotool("key", "--clearmodifiers", step["key"])
            elif "wait" in step:
                time.sleep(step["wait"])
            else:
                raise Failure("unknown step %r" % step)
    except Exception as failure:  # a D-Bus error as much as a control not found
        print(json.dumps({"error": "%s: %s" % (type(failure).__name__, failure), "read": read,
                          "seen": seen(app_name)}))
        return
    print(json.dumps({"read": read}))


main()
