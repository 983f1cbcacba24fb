#!/usr/bin/env python3
"""Property lists and Notability packages made by Python's own plistlib, struct and zipfile.

The tests read what this script writes and compare their reading with plistlib's:

  make_note.py plist-json FILE            plistlib.loads of FILE as tagged JSON on stdout
  make_note.py plist-sample SEED FILE     a pseudo-random binary property list
  make_note.py plist-write JSON FILE      the tagged JSON value (stdin when JSON is "-") as a binary list
  make_note.py note PLAN.json FILE.note   a package laid out as a keyed archiver writes one;
                                          prints the expected import as JSON
  make_note.py sessions PLANS.json DIR    DIR/NAME.plist: the Session.plist of each named plan
  make_note.py bench-note FILE.note PNG         a package at the import's caps: 100,000 curves of 80 points,
                                          2,000 pictures cropping one picture
  make_note.py zip PLAN.json FILE.zip     a zip of [name, base64] entries in order; "stored": true
                                          stores them uncompressed
  make_note.py archive-check FILE         checks a keyed archive the export wrote against the rules of
                                          Notability's archives; prints {"errors": [..], "top": ..}
                                          with the "$top" entries resolved through their UIDs
  make_note.py paths                      stdin {"strokes": [{"x": [hex doubles], "y": [..]}]}: stdout
                                          {"kept": [[index]], "paths": [[[x, y]]]}, the points thinned
                                          with tolerance 0.1 and the Bezier path through the kept ones
  make_note.py ink-arrays FILE            the "ink" object of a keyed archive's "$top" unpacked with
                                          struct: {"curves": [..], "altitudes": [..], ..} as JSON
  make_note.py zip-check FILE             zipfile's reading of a zip the export wrote: {"entries": [{name,
                                          flags, method, system, made, needs, mode, crc, crcOk, time,
                                          size, offset}], "testzip": first bad name or null,
                                          "comment": ..}; "time" is date_time as zipfile reads it
  make_note.py package-check FILE.note    a package the export wrote, read with zipfile and plistlib:
                                          {"zip": zip-check, "folder": .., "session": archive-check of
                                          Session.plist, "metadata": archive-check of metadata.plist,
                                          "labels": {"session": [..], "metadata": [..]} naming each
                                          object, "library": {"size", "value"}, "index": {"keys",
                                          "value"}}
  make_note.py numbers                    stdin {"values": [16 hex digits of a big-endian double],
                                          "texts": [..]}: stdout {"g17": ['%.17g' % v], "repr": [repr(v)],
                                          "read": [float(text) as 16 hex digits]}

Tagged JSON: null, true, false, [..], {"dict": {..}}, {"int": "n"}, {"real": "16 hex digits of the
big-endian double"}, {"date": "seconds since 2001, 6 decimals"}, {"str": ".."}, {"data": "base64"},
{"uid": n}.
"""

import array
import base64
import datetime
import json
import math
import plistlib
import random
import struct
import sys
import zipfile

EPOCH = datetime.datetime(2001, 1, 1)


def tagged(value):
    if value is None or isinstance(value, bool):
        return value
    if isinstance(value, plistlib.UID):
        return {"uid": value.data}
    if isinstance(value, int):
        return {"int": str(value)}
    if isinstance(value, float):
        return {"real": struct.pack(">d", value).hex()}
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.replace(tzinfo=None) - value.utcoffset()
        return {"date": "%.6f" % (value - EPOCH).total_seconds()}
    if isinstance(value, str):
        return {"str": value}
    if isinstance(value, (bytes, bytearray)):
        return {"data": base64.b64encode(bytes(value)).decode("ascii")}
    if isinstance(value, (list, tuple)):
        return [tagged(v) for v in value]
    if isinstance(value, dict):
        return {"dict": {k: tagged(v) for k, v in value.items()}}
    raise TypeError(type(value))


def untagged(value):
    if value is None or isinstance(value, bool):
        return value
    if isinstance(value, list):
        return [untagged(v) for v in value]
    (kind, inner), = value.items()
    if kind == "dict":
        return {k: untagged(v) for k, v in inner.items()}
    if kind == "int":
        return int(inner)
    if kind == "real":
        return struct.unpack(">d", bytes.fromhex(inner))[0]
    if kind == "date":
        return EPOCH + datetime.timedelta(seconds=float(inner))
    if kind == "str":
        return inner
    if kind == "data":
        return base64.b64decode(inner)
    if kind == "uid":
        return plistlib.UID(inner)
    raise ValueError(kind)


def sample_value(rng, depth):
    kinds = ["int", "real", "str", "ustr", "data", "bool", "date", "uid"]
    if depth < 4:
        kinds += ["array", "dict"] * 2
    kind = rng.choice(kinds)
    if kind == "int":
        return rng.choice([0, 1, 255, 256, 65535, 65536, 2**31 - 1, 2**32, 2**63 - 1, -1, -2**63,
                           rng.randrange(-2**40, 2**40)])
    if kind == "real":
        return rng.choice([0.0, -0.0, 1.5, 1e300, -2.5e-300, rng.uniform(-1e6, 1e6)])
    if kind == "str":
        return "".join(rng.choice("abcdefgh $._") for _ in range(rng.choice([0, 1, 14, 15, 16, 300])))
    if kind == "ustr":
        return "".join(rng.choice("a\u00e9\u4e2d\U0001F600") for _ in range(rng.choice([1, 15, 40])))
    if kind == "data":
        return bytes(rng.randrange(256) for _ in range(rng.choice([0, 3, 15, 16, 70000])))
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "date":
        return EPOCH + datetime.timedelta(seconds=rng.randrange(-10**9, 10**9))
    if kind == "uid":
        return plistlib.UID(rng.choice([0, 1, 255, 256, 70000, 2**31 - 1]))
    if kind == "array":
        return [sample_value(rng, depth + 1) for _ in range(rng.choice([0, 2, 15, 16, 40]))]
    return {"k%d%s" % (i, rng.choice(["", "\u00e9"])): sample_value(rng, depth + 1)
            for i in range(rng.choice([0, 1, 15, 17]))}


# --- keyed archives as NSKeyedArchiver lays them out -------------------------------------------


class Obj:
    """An archived object: its class chain and its members in written order."""

    def __init__(self, classes, members):
        self.classes = classes
        self.members = members


class NSArray:
    def __init__(self, items, mutable=False):
        self.items = items
        self.mutable = mutable


class NSDict:
    def __init__(self, pairs, mutable=False):
        self.pairs = pairs
        self.mutable = mutable


class NSDate:
    def __init__(self, seconds):
        self.seconds = seconds


class NSMutableString:
    def __init__(self, text):
        self.text = text


class Archiver:
    def __init__(self, archiver):
        self.archiver = archiver
        self.objects = ["$null"]
        self.classes = {}
        self.strings = {}

    def cls(self, chain):
        if chain[0] not in self.classes:
            self.objects.append({"$classname": chain[0], "$classes": chain})
            self.classes[chain[0]] = plistlib.UID(len(self.objects) - 1)
        return self.classes[chain[0]]

    def put(self, value):
        self.objects.append(value)
        return plistlib.UID(len(self.objects) - 1)

    def ref(self, value):
        if isinstance(value, plistlib.UID):
            return value
        if value is None:
            return plistlib.UID(0)
        if isinstance(value, str):
            if value not in self.strings:
                self.strings[value] = self.put(value)
            return self.strings[value]
        if isinstance(value, (bool, int, float, bytes)):
            return self.put(value)
        if isinstance(value, NSDate):
            return self.put({"NS.time": value.seconds, "$class": self.cls(["NSDate", "NSObject"])})
        if isinstance(value, NSMutableString):
            return self.put({"NS.bytes": value.text.encode("utf-8"),
                             "$class": self.cls(["NSMutableString", "NSString", "NSObject"])})
        if isinstance(value, NSArray):
            at = self.put(None)
            items = [self.ref(v) for v in value.items]
            chain = ["NSMutableArray", "NSArray", "NSObject"] if value.mutable else ["NSArray", "NSObject"]
            self.objects[at.data] = {"NS.objects": items, "$class": self.cls(chain)}
            return at
        if isinstance(value, NSDict):
            at = self.put(None)
            keys = [self.ref(k) for k, _ in value.pairs]
            values = [self.ref(v) for _, v in value.pairs]
            chain = (["NSMutableDictionary", "NSDictionary", "NSObject"] if value.mutable
                     else ["NSDictionary", "NSObject"])
            self.objects[at.data] = {"NS.keys": keys, "NS.objects": values, "$class": self.cls(chain)}
            return at
        if isinstance(value, Obj):
            at = self.put(None)
            members = {}
            for key, member in value.members:
                members[key] = member if isinstance(member, plistlib.UID) else self.ref(member)
            members["$class"] = self.cls(value.classes)
            self.objects[at.data] = members
            return at
        raise TypeError(type(value))

    def archive(self, top_key, root):
        top = self.ref(root)
        return plistlib.dumps({"$version": 100000, "$archiver": self.archiver, "$top": {top_key: top},
                               "$objects": self.objects}, fmt=plistlib.FMT_BINARY, sort_keys=False)


# --- Notability packages -------------------------------------------------------------------------


def on_curve(n):
    return (n - 1) // 3 + 1 if n > 3 and (n - 1) % 3 == 0 else n


# Once one curve has width factors, every curve has them (1 where the plan gives none), and its
# forces are its factors unless the plan gives its own.
def widths_of(curve):
    return curve.get("fractionalWidths", [1.0] * on_curve(len(curve["points"])))


def forces_of(curve):
    return curve.get("forces", widths_of(curve))


def ink_members(plan):
    """The spatial hash's members from the plan's curves, or its raw "ink" overrides."""
    curves = plan.get("curves", [])
    counts = [len(c["points"]) for c in curves]
    members = {
        "numcurves": len(curves),
        "numpoints": sum(counts),
        "curvesnumpoints": b"".join(struct.pack("<i", n) for n in counts),
        "curvespoints": b"".join(struct.pack("<f", v) for c in curves for p in c["points"] for v in p),
        "curveswidth": b"".join(struct.pack("<f", c.get("width", 1.0)) for c in curves),
        "curvescolors": b"".join(bytes(c.get("color", [0, 0, 0, 255])) for c in curves),
        "curvesstyles": bytes(c.get("style", 3) for c in curves),
    }
    if any("fractionalWidths" in c for c in curves):
        widths = [w for c in curves for w in widths_of(c)]
        forces = [f for c in curves for f in forces_of(c)]
        members["numfractionalwidths"] = len(widths)
        members["curvesfractionalwidths"] = b"".join(struct.pack("<f", w) for w in widths)
        members["curvesforces"] = b"".join(struct.pack("<f", f) for f in forces)
    for key, value in plan.get("ink", {}).items():
        if value is None:
            members.pop(key, None)
        elif isinstance(value, dict):
            members[key] = base64.b64decode(value["data"])
        else:
            members[key] = value
    return members


def media_object(image):
    snapshot = Obj(["GLSnapshot", "NSObject"], [("relativePath", image["path"])])
    figure_members = [("FigureBackgroundObjectKey",
                       Obj(["ImageObject", "DrawObject", "NSObject"], [("kImageObjectSnapshotKey", snapshot)]))]
    if "crop" in image:
        x, y, w, h = image["crop"]
        figure_members.append(("FigureCropRectKey", "{{%r, %r}, {%r, %r}}" % (x, y, w, h)))
    if "cropText" in image:
        figure_members.append(("FigureCropRectKey", image["cropText"]))
    members = [
        ("documentOrigin", image.get("originText") or "{%r, %r}" % tuple(image["origin"])),
        ("unscaledContentSize", image.get("sizeText") or "{%r, %r}" % tuple(image["size"])),
        ("figure", Obj(["Figure", "NSObject"], figure_members)),
        ("rotationDegrees", float(image.get("rotation", 0))),
        ("isFlippedHorizontal", bool(image.get("flipH", False))),
        ("isFlippedVertical", bool(image.get("flipV", False))),
        ("zIndex", int(image.get("zIndex", 0))),
    ]
    return Obj([image.get("class", "ImageMediaObject"), "GenericMediaObject", "NSObject"], members)


def session_plist(plan):
    archiver = Archiver("GLKeyedArchiver")
    text = plan.get("text", "")
    rich = [
        ("formatVersion", 5),
        ("pdfFiles", NSArray(plan.get("pdfFiles", []))),
        ("reflowState", Obj(["NBReflowStateLocked", "NBReflowState", "NSObject"],
                            [("pageWidthInDocumentCoordsKey", float(plan.get("pageWidth", 593.3302612304688)))])),
        ("mediaObjects", NSArray([media_object(i) for i in plan.get("images", [])])),
        ("Handwriting Overlay", Obj(["HandwritingObject", "NSObject"],
                                    [("SpatialHash", Obj(["InkedSpatialHash"], list(ink_members(plan).items())))])),
        ("NBAttributedBackingString", Obj(["NBAttributedString", "NSObject"], [
            ("NBAttributedBackingStringCodingKey",
             NSDict([("stringKey", NSMutableString(plan.get("backingText", text)))], mutable=True))])),
        ("attributedString", NSDict([("stringKey", text)])),
    ]
    if "sharedMedia" in plan:
        # Every element names one media object that carries many members besides its own.
        count = plan["sharedMedia"]
        shared = media_object(plan["sharedImage"])
        shared.members += [("k%d" % i, i) for i in range(count)]
        one = archiver.ref(shared)
        rich = [(k, NSArray([one] * count) if k == "mediaObjects" else v) for k, v in rich]
    if plan.get("noRichText"):
        rich = None
    paper = plan.get("paper", {})
    attributes = [(k, paper[k]) for k in ("paperIdentifier", "paperOrientation", "paperSize", "lineStyle2")
                  if k in paper]
    root = [
        ("subject", "unsortedNotesKey"),
        ("NBNoteTakingSessionIsHighlighterBehindTextKey", plan.get("highlighterBehind", True)),
        ("NBNoteTakingSessionDocumentPaperLayoutModelKey",
         Obj(["Notability.NoteDocumentPaperLayoutModel", "NSObject"],
             [("documentPaperAttributes", Obj(["GLModel.PaperAttributes", "NSObject"], attributes))])),
        ("richText", Obj(["FormattedString", "NSObject"], rich) if rich is not None else "no rich text"),
        ("creationDate", NSDate(plan.get("created", 700000000.0))),
        ("name", plan.get("name", "Script Note")),
    ]
    return archiver.archive("$0", Obj(["NoteTakingSession", "NSObject"], root))


def metadata_plist(plan):
    meta = plan["metadata"]
    members = [("noteName", meta.get("name", "Script Note")), ("noteSubject", "unsortedNotesKey")]
    if "created" in meta:
        members.append(("noteCreationDateKey", NSDate(meta["created"])))
    if "modified" in meta:
        members.append(("noteModifiedDateKey", NSDate(meta["modified"])))
    return Archiver("NSKeyedArchiver").archive("root", Obj(["SessionInfo", "NSObject"], members))


# --- what the import should make of a plan, from the formulas in Python floats -------------------

SIZES = {"a3": (841.89, 1190.55), "a4": (595.28, 841.89), "a5": (419.53, 595.28), "b5": (498.9, 708.66),
         "letter": (612, 792), "legal": (612, 1008), "tabloid": (792, 1224)}


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def samples_of(points, widths, forces):
    n = len(points)
    factor = lambda i: widths[i] if widths and i < len(widths) else 1.0
    force = lambda i: forces[i] if forces and i < len(forces) else 1.0
    if n < 4 or (n - 1) % 3:
        return [(x, y, factor(i), force(i)) for i, (x, y) in enumerate(points)]
    out = [(points[0][0], points[0][1], factor(0), force(0))]
    for j in range((n - 1) // 3):
        p0, p1, p2, p3 = points[3 * j:3 * j + 4]
        e = math.ceil((math.dist(p0, p1) + math.dist(p1, p2) + math.dist(p2, p3)) * 0.5)
        m = min(max(int(e), 1), 16)
        for step in range(1, m + 1):
            t = step / m
            u = 1 - t
            a, b, c, d = u ** 3, 3 * u * u * t, 3 * u * t * t, t ** 3
            out.append((a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1],
                        factor(j) + (factor(j + 1) - factor(j)) * t, force(j) + (force(j + 1) - force(j)) * t))
    return out


def hundredth(v):
    return math.floor(abs(v) * 100 + 0.5) / 100 * (1 if v >= 0 else -1)


def expected_import(plan):
    paper = plan.get("paper", {})
    w, h = SIZES.get(paper.get("paperSize", "").lower(), SIZES["a4"])
    if paper.get("paperOrientation", "").lower() == "landscape":
        w, h = h, w
    scale = w / plan.get("pageWidth", 593.3302612304688)
    page = h / scale
    strokes, pages = [], 0
    arrays = any("fractionalWidths" in c for c in plan.get("curves", []))
    for c in plan.get("curves", []):
        pts = [(f32(x), f32(y)) for x, y in c["points"]]
        widths = [f32(v) for v in widths_of(c)] if arrays else None
        forces = [f32(v) for v in forces_of(c)] if arrays else None
        samples = samples_of(pts, widths, forces)
        ys = [s[1] for s in samples]
        k = max(int(math.floor((min(ys) + max(ys)) * 0.5 / page)), 0)
        pages = max(pages, k + 1)
        style = c.get("style", 3)
        alpha = c.get("color", [0, 0, 0, 255])[3] / 255
        if style == 4:
            brush, o, factor = "highlighter", min(alpha * 1.35, 1), 1
        elif style == 5:
            brush, o, factor = "pencil", min(alpha, 0.6), 0.55
        else:
            brush, o, factor = "fountain", alpha, 1
        pressure = None
        if style == 5 and forces is not None:
            pressure = [min(max(s[3], 0), 1) for s in samples]
        if style not in (4, 5) and widths is not None and any(abs(v - 1) > 0.01 for v in widths):
            pressure = [min(max((s[2] - 1) / 1.1 + 0.5, 0), 1) for s in samples]
        xs = [scale * s[0] for s in samples]
        ys = [scale * (s[1] - k * page) for s in samples]
        width = f32(c.get("width", 1.0))
        width = scale * width * factor if width > 0 and math.isfinite(width) else 1.5
        strokes.append({
            "page": k, "brush": brush, "color": "#%02X%02X%02X" % tuple(c.get("color", [0, 0, 0, 255])[:3]),
            "width": hundredth(min(max(width, 0.1), 200)),
            "opacity": hundredth(max(o, 0.05)) if o < 1 else None,
            "layout": "p" if pressure else "", "n": len(samples),
            "box": [min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys)],
            "pressures": [round(p * 255) for p in pressure] if pressure else [],
        })
    pictures = []
    for image in plan.get("images", []):
        x, y = image["origin"]
        iw, ih = image["size"]
        k = max(int(math.floor((y + ih * 0.5) / page)), 0)
        pages = max(pages, k + 1)
        pictures.append({"page": k, "box": [scale * x, scale * (y - k * page), scale * iw, scale * ih]})
    return {"pageSize": [w, h], "scale": scale, "pages": max(pages, 1), "strokes": strokes, "pictures": pictures}


def write_note(plan, out):
    folder = plan.get("folder", "Script Note/")
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(folder + "Session.plist", session_plist(plan))
        if "metadata" in plan:
            z.writestr(folder + "metadata.plist", metadata_plist(plan))
        for name, content in plan.get("files", {}).items():
            z.writestr(folder + name, base64.b64decode(content))


# --- ink curves as the export writes them ---------------------------------------------------------


def simplify(xs, ys, tolerance):
    n = len(xs)
    if n <= 2:
        return list(range(n))
    marked = {0, n - 1}
    stack = [(0, n - 1)]
    while stack:
        a, b = stack.pop()
        if b - a < 2:
            continue
        dx = xs[b] - xs[a]
        dy = ys[b] - ys[a]
        length = math.sqrt(dx * dx + dy * dy)
        best, best_at = -1.0, a
        for i in range(a + 1, b):
            if length < 1e-9:
                d = math.hypot(xs[i] - xs[a], ys[i] - ys[a])
            else:
                d = abs(dy * xs[i] - dx * ys[i] + ys[a] * xs[b] - ys[b] * xs[a]) / length
            if d > best:
                best, best_at = d, i
        if best > tolerance:
            marked.add(best_at)
            stack.append((a, best_at))
            stack.append((best_at, b))
    return sorted(marked)


def bezier_path(xs, ys):
    n = len(xs)
    if n == 0:
        return []
    if n == 1:
        x, y = xs[0], ys[0]
        return [(x, y), (x, y), (x + 0.05, y), (x + 0.05, y)]
    p = list(zip(xs, ys))

    def corner(k):
        if k <= 0 or k >= n - 1:
            return False
        ax, ay = p[k][0] - p[k - 1][0], p[k][1] - p[k - 1][1]
        bx, by = p[k + 1][0] - p[k][0], p[k + 1][1] - p[k][1]
        la, lb = math.sqrt(ax * ax + ay * ay), math.sqrt(bx * bx + by * by)
        return la * lb > 1e-12 and (ax * bx + ay * by) / (la * lb) < 0.5

    path = [p[0]]
    for j in range(n - 1):
        if j == 0 or corner(j):
            before, d1 = p[j], 3.0
        else:
            before, d1 = p[j - 1], 6.0
        if j == n - 2 or corner(j + 1):
            after, d2 = p[j + 1], 3.0
        else:
            after, d2 = p[j + 2], 6.0
        path.append((p[j][0] + (p[j + 1][0] - before[0]) / d1, p[j][1] + (p[j + 1][1] - before[1]) / d1))
        path.append((p[j + 1][0] - (after[0] - p[j][0]) / d2, p[j + 1][1] - (after[1] - p[j][1]) / d2))
        path.append(p[j + 1])
    return path


def unhex(values):
    return [struct.unpack(">d", bytes.fromhex(v))[0] for v in values]


def paths(request):
    kept, made = [], []
    for stroke in request["strokes"]:
        xs, ys = unhex(stroke["x"]), unhex(stroke["y"])
        indices = simplify(xs, ys, 0.1)
        kept.append(indices)
        made.append([list(pt) for pt in bezier_path([xs[i] for i in indices], [ys[i] for i in indices])])
    return {"kept": kept, "paths": made}


def ink_arrays(data):
    root = plistlib.loads(data)
    objects = root["$objects"]
    ink = objects[root["$top"]["ink"].data]

    def value(key):
        v = ink[key]
        return objects[v.data] if isinstance(v, plistlib.UID) else v

    def floats(key):
        raw = value(key)
        return list(struct.unpack("<%df" % (len(raw) // 4), raw))

    counts = list(struct.unpack("<%di" % (len(value("curvesnumpoints")) // 4), value("curvesnumpoints")))
    points, widths, forces = floats("curvespoints"), floats("curvesfractionalwidths"), floats("curvesforces")
    colors, styles, uuids = value("curvescolors"), value("curvesstyles"), value("curveUUIDs")
    curve_widths = floats("curveswidth")
    curves = []
    at = factor = 0
    for i, n in enumerate(counts):
        c = on_curve(n)
        curves.append({
            "points": [[points[2 * (at + k)], points[2 * (at + k) + 1]] for k in range(n)],
            "width": curve_widths[i],
            "color": list(colors[4 * i:4 * i + 4]),
            "style": styles[i],
            "uuid": uuids[16 * i:16 * i + 16].hex(),
            "fractionalWidths": widths[factor:factor + c],
            "forces": forces[factor:factor + c],
        })
        at += n
        factor += c
    return {
        "keys": [k for k in ink.keys() if k != "$class"],
        "numpoints": value("numpoints"), "numcurves": value("numcurves"),
        "numfractionalwidths": value("numfractionalwidths"),
        "options": len(value("options")), "optionsZero": not any(value("options")),
        "altitudes": floats("curvesaltitudeangles"), "azimuths": floats("curvesazimuthunitvector"),
        "unusedPoints": len(points) - 2 * at, "unusedFactors": len(widths) - factor,
        "curves": curves,
    }


# --- checking archives the export writes ---------------------------------------------------------

# The "$classes" chains Notability writes; None: the class dictionary has "$classname" only.
CLASS_CHAINS = {
    "NoteTakingSession": ["NoteTakingSession", "NSObject"],
    "FormattedString": ["FormattedString", "NSObject"],
    "NSArray": ["NSArray", "NSObject"],
    "NSMutableArray": ["NSMutableArray", "NSArray", "NSObject"],
    "NSMutableDictionary": ["NSMutableDictionary", "NSDictionary", "NSObject"],
    "NSMutableString": ["NSMutableString", "NSString", "NSObject"],
    "NSDate": ["NSDate", "NSObject"],
    "NSUUID": ["NSUUID", "NSObject"],
    "NBReflowStateLocked": ["NBReflowStateLocked", "NBReflowState", "NSObject"],
    "ImageMediaObject": ["ImageMediaObject", "GenericMediaObject", "NSObject"],
    "UIColor": ["UIColor", "NSObject"],
    "Figure": ["Figure", "NSObject"],
    "ImageObject": ["ImageObject", "DrawObject", "NSObject"],
    "GLSnapshot": ["GLSnapshot", "NSObject"],
    "HandwritingObject": ["HandwritingObject", "NSObject"],
    "InkedSpatialHash": None,
    "NBAttributedString": ["NBAttributedString", "NSObject"],
    "Notability.NoteDocumentPaperLayoutModel": ["NoteDocumentPaperLayoutModel", "NSObject"],
    "GLModel.PaperAttributes": ["GLModel.PaperAttributes", "NSObject"],
    "NBCPEventManager": ["NBCPEventManager", "NSObject"],
    "SessionInfo": ["SessionInfo", "NSObject"],
}


def check_archive(data):
    """The errors of a keyed archive, and its "$top" resolved: an archived object as
    {"class": name, "members": [[key, value], ..]}, a UID of a plain value as that value tagged."""
    errors = []
    root = plistlib.loads(data)
    if list(root.keys()) != ["$version", "$archiver", "$top", "$objects"]:
        errors.append("top keys %r" % list(root.keys()))
    if root.get("$version") != 100000:
        errors.append("$version %r" % root.get("$version"))
    objects = root["$objects"]
    if not objects or objects[0] != "$null":
        errors.append("$objects[0] is not $null")

    def is_class(i):
        return isinstance(objects[i], dict) and "$classname" in objects[i]

    def is_archived(i):
        return isinstance(objects[i], dict) and "$class" in objects[i]

    def uids_in(value):
        if isinstance(value, plistlib.UID):
            yield value.data
        elif isinstance(value, list):
            for v in value:
                yield from uids_in(v)

    seen_texts = {}
    uses = {}
    made = {}  # object -> the objects its members made
    of_class = {}
    for i, o in enumerate(objects):
        if isinstance(o, str) and i > 0:
            if o in seen_texts:
                errors.append("string %r at %d and %d" % (o, seen_texts[o], i))
            seen_texts.setdefault(o, i)
        if not is_archived(i):
            continue
        keys = list(o.keys())
        if keys[-1] != "$class":
            errors.append("object %d: $class is not the last member (%r)" % (i, keys))
        cls = o["$class"]
        if not isinstance(cls, plistlib.UID) or cls.data >= len(objects) or not is_class(cls.data):
            errors.append("object %d: $class is no class dictionary" % i)
            continue
        name = objects[cls.data]["$classname"]
        of_class.setdefault(name, []).append(i)
        array_like = name in ("NSArray", "NSMutableArray")
        made[i] = []
        for key, value in o.items():
            if key == "$class":
                continue
            for ref in uids_in(value):
                if ref >= len(objects):
                    errors.append("object %d: %s refers past the end" % (i, key))
                    continue
                if ref == 0 or isinstance(objects[ref], str) or is_class(ref):
                    continue
                uses[ref] = uses.get(ref, 0) + 1
                if array_like and key == "NS.objects":
                    if ref > i:
                        errors.append("array %d: element %d made after it" % (i, ref))
                elif ref < i:
                    errors.append("object %d: %s refers back to %d" % (i, key, ref))
                else:
                    made[i].append(ref)
    for i, o in enumerate(objects):
        if i == 0 or isinstance(o, str) or is_class(i):
            continue
        if uses.get(i, 0) > 1:
            errors.append("object %d used %d times" % (i, uses[i]))

    def subtree(i, out):
        for ref in made.get(i, []):
            out.add(ref)
            subtree(ref, out)
        return out

    for i, o in enumerate(objects):
        if not is_class(i):
            continue
        name = o["$classname"]
        if name not in CLASS_CHAINS:
            errors.append("unknown class %r" % name)
        else:
            chain = CLASS_CHAINS[name]
            want = ["$classname"] + ([] if chain is None else ["$classes"])
            if list(o.keys()) != want or (chain is not None and o["$classes"] != chain):
                errors.append("class %r: %r" % (name, o))
        if name not in of_class:
            errors.append("class %r of no object" % name)
            continue
        # The dictionary is made when the first object of its class to finish its members (the
        # innermost of nested ones) has made them: right after them, or after the strings and class
        # dictionaries they added.
        last = min(max(subtree(p, set()) | {p}) for p in of_class[name])
        if i < last:
            errors.append("class %r at %d before the members of its first object" % (name, i))
        elif any(not isinstance(objects[j], str) and not is_class(j) for j in range(last + 1, i)):
            errors.append("class %r at %d not right after the members of its first object" % (name, i))

    def resolve(value, depth=0):
        if depth > 200:
            raise SystemExit("archive nests too deep")
        if isinstance(value, plistlib.UID):
            target = objects[value.data]
            if isinstance(target, dict) and "$class" in target:
                return {"class": objects[target["$class"].data]["$classname"],
                        "members": [[k, resolve(v, depth + 1)] for k, v in target.items() if k != "$class"]}
            return tagged(target)
        if isinstance(value, list):
            return [resolve(v, depth + 1) for v in value]
        return tagged(value)

    top = {k: resolve(v) for k, v in root["$top"].items()}
    return {"errors": errors, "top": top}


# --- zips the export writes ----------------------------------------------------------------------


def zip_check(path):
    import zlib
    with zipfile.ZipFile(path) as z:
        entries = []
        for info in z.infolist():
            content = z.read(info)
            entries.append({
                "name": info.filename, "flags": info.flag_bits, "method": info.compress_type,
                "system": info.create_system, "made": info.create_version, "needs": info.extract_version,
                "mode": info.external_attr >> 16, "crc": info.CRC, "crcOk": zlib.crc32(content) == info.CRC,
                "time": list(info.date_time), "size": info.file_size, "offset": info.header_offset,
                "extra": len(info.extra), "data": base64.b64encode(content).decode("ascii"),
            })
        return {"entries": entries, "testzip": z.testzip(), "comment": z.comment.decode("latin-1")}


def object_labels(data):
    """Each object of a keyed archive named: a string's text, "class X" for a class dictionary, an
    archived object's class name, "int n" for an integer."""
    objects = plistlib.loads(data)["$objects"]
    labels = []
    for o in objects:
        if isinstance(o, str):
            labels.append(o)
        elif isinstance(o, bool):
            labels.append("bool")
        elif isinstance(o, int):
            labels.append("int %d" % o)
        elif isinstance(o, dict) and "$classname" in o:
            labels.append("class " + o["$classname"])
        elif isinstance(o, dict) and "$class" in o:
            labels.append(objects[o["$class"].data]["$classname"])
        else:
            labels.append("?")
    return labels


def package_check(path):
    reading = zip_check(path)
    entries = {e["name"]: base64.b64decode(e["data"]) for e in reading["entries"]}
    folder = reading["entries"][-1]["name"]
    session = entries[folder + "Session.plist"]
    metadata = entries[folder + "metadata.plist"]
    library = entries[folder + "Recordings/library.plist"]
    index = plistlib.loads(entries[folder + "HandwritingIndex/index.plist"])
    for e in reading["entries"]:
        if e["name"].endswith(".plist") or e["size"] > 4096:
            del e["data"]
    return {
        "zip": reading, "folder": folder,
        "session": check_archive(session), "metadata": check_archive(metadata),
        "labels": {"session": object_labels(session), "metadata": object_labels(metadata)},
        "library": {"size": len(library), "value": tagged(plistlib.loads(library))},
        "index": {"keys": list(index.keys()), "value": tagged(index)},
    }


def main(argv):
    command = argv[1]
    if command == "plist-json":
        with open(argv[2], "rb") as f:
            json.dump(tagged(plistlib.loads(f.read())), sys.stdout, ensure_ascii=True)
    elif command == "plist-sample":
        rng = random.Random(int(argv[2]))
        value = {"top": sample_value(rng, 0), "shared": "same", "again": "same"}
        with open(argv[3], "wb") as f:
            f.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False))
    elif command == "plist-write":
        source = sys.stdin if argv[2] == "-" else open(argv[2])
        with open(argv[3], "wb") as f:
            f.write(plistlib.dumps(untagged(json.load(source)), fmt=plistlib.FMT_BINARY, sort_keys=False))
    elif command == "note":
        with open(argv[2]) as f:
            plan = json.load(f)
        write_note(plan, argv[3])
        json.dump(expected_import(plan), sys.stdout)
    elif command == "bench-note":
        curves = 100000
        per = 80
        points = array.array("f", (v for j in range(curves) for i in range(per)
                                   for v in (10 + (i * 7 + j) % 500, 20 + (j // 5000) * 841.89 + (i * 3) % 700)))
        plan = {"curves": [], "ink": {
            "numcurves": curves, "numpoints": curves * per,
            "curvesnumpoints": {"data": base64.b64encode(struct.pack("<%di" % curves, *([per] * curves))).decode()},
            "curvespoints": {"data": base64.b64encode(points.tobytes()).decode()},
            "curveswidth": {"data": base64.b64encode(struct.pack("<%df" % curves, *([2.0] * curves))).decode()},
            "curvescolors": {"data": base64.b64encode(bytes([10, 20, 30, 255]) * curves).decode()},
            "curvesstyles": {"data": base64.b64encode(bytes([3]) * curves).decode()}},
            "paper": {"paperSize": "a4"}, "pageWidth": 595.28,
            "images": [{"path": "Images/scan.png", "origin": [10, 10 + 841.89 * (i % 20)], "size": [50, 50],
                        "crop": [i % 40, i // 40, 10, 10]} for i in range(2000)],
            "files": {"Images/scan.png": base64.b64encode(open(argv[3], "rb").read()).decode()}}
        write_note(plan, argv[2])
    elif command == "sessions":
        with open(argv[2]) as f:
            plans = json.load(f)
        for name, plan in plans.items():
            with open("%s/%s.plist" % (argv[3], name), "wb") as f:
                f.write(session_plist(plan))
    elif command == "zip":
        with open(argv[2]) as f:
            plan = json.load(f)
        method = zipfile.ZIP_STORED if plan.get("stored") else zipfile.ZIP_DEFLATED
        with zipfile.ZipFile(argv[3], "w", method) as z:
            for name, content in plan["entries"]:
                if name.endswith("/"):
                    z.writestr(zipfile.ZipInfo(name), b"")
                else:
                    z.writestr(name, base64.b64decode(content))
    elif command == "paths":
        json.dump(paths(json.load(sys.stdin)), sys.stdout)
    elif command == "ink-arrays":
        with open(argv[2], "rb") as f:
            json.dump(ink_arrays(f.read()), sys.stdout)
    elif command == "numbers":
        request = json.load(sys.stdin)
        values = [struct.unpack(">d", bytes.fromhex(v))[0] for v in request.get("values", [])]
        json.dump({"g17": ["%.17g" % v for v in values], "repr": [repr(v) for v in values],
                   "read": [struct.pack(">d", float(t)).hex() for t in request.get("texts", [])]}, sys.stdout)
    elif command == "zip-check":
        json.dump(zip_check(argv[2]), sys.stdout)
    elif command == "package-check":
        json.dump(package_check(argv[2]), sys.stdout)
    elif command == "archive-check":
        with open(argv[2], "rb") as f:
            json.dump(check_archive(f.read()), sys.stdout)
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
