#!/usr/bin/env python3
"""Property lists and Notability packages made by Python's own plistlib, struct and zipfile.

The tests read what this script writes and compare their reading with plistlib's:

  make_note.py plist-json FILE            plistlib.loads of FILE as tagged JSON on stdout
  make_note.py plist-sample SEED FILE     a pseudo-random binary property list
  make_note.py plist-write JSON FILE      the tagged JSON value (stdin when JSON is "-") as a binary list
  make_note.py note SPEC.json FILE.note   a package laid out as a keyed archiver writes one;
                                          prints the expected import as JSON

Tagged JSON: null, true, false, [..], {"dict": {..}}, {"int": "n"}, {"real": "16 hex digits of the
big-endian double"}, {"date": "seconds since 2001, 6 decimals"}, {"str": ".."}, {"data": "base64"},
{"uid": n}.
"""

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


def ink_members(spec):
    """The spatial hash's members from the spec's curves, or its raw "ink" overrides."""
    curves = spec.get("curves", [])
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
        widths = [w for c in curves for w in c["fractionalWidths"]]
        forces = [f for c in curves for f in c.get("forces", c["fractionalWidths"])]
        members["numfractionalwidths"] = len(widths)
        members["curvesfractionalwidths"] = b"".join(struct.pack("<f", w) for w in widths)
        members["curvesforces"] = b"".join(struct.pack("<f", f) for f in forces)
    for key, value in spec.get("ink", {}).items():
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
    members = [
        ("documentOrigin", "{%r, %r}" % tuple(image["origin"])),
        ("unscaledContentSize", "{%r, %r}" % tuple(image["size"])),
        ("figure", Obj(["Figure", "NSObject"], figure_members)),
        ("rotationDegrees", float(image.get("rotation", 0))),
        ("isFlippedHorizontal", bool(image.get("flipH", False))),
        ("isFlippedVertical", bool(image.get("flipV", False))),
        ("zIndex", int(image.get("zIndex", 0))),
    ]
    return Obj([image.get("class", "ImageMediaObject"), "GenericMediaObject", "NSObject"], members)


def session_plist(spec):
    text = spec.get("text", "")
    rich = [
        ("formatVersion", 5),
        ("pdfFiles", NSArray(spec.get("pdfFiles", []))),
        ("reflowState", Obj(["NBReflowStateLocked", "NBReflowState", "NSObject"],
                            [("pageWidthInDocumentCoordsKey", float(spec.get("pageWidth", 593.3302612304688)))])),
        ("mediaObjects", NSArray([media_object(i) for i in spec.get("images", [])])),
        ("Handwriting Overlay", Obj(["HandwritingObject", "NSObject"],
                                    [("SpatialHash", Obj(["InkedSpatialHash"], list(ink_members(spec).items())))])),
        ("NBAttributedBackingString", Obj(["NBAttributedString", "NSObject"], [
            ("NBAttributedBackingStringCodingKey",
             NSDict([("stringKey", NSMutableString(text))], mutable=True))])),
        ("attributedString", NSDict([("stringKey", text)])),
    ]
    paper = spec.get("paper", {})
    attributes = [(k, paper[k]) for k in ("paperIdentifier", "paperOrientation", "paperSize", "lineStyle2")
                  if k in paper]
    root = [
        ("subject", "unsortedNotesKey"),
        ("NBNoteTakingSessionIsHighlighterBehindTextKey", spec.get("highlighterBehind", True)),
        ("NBNoteTakingSessionDocumentPaperLayoutModelKey",
         Obj(["Notability.NoteDocumentPaperLayoutModel", "NSObject"],
             [("documentPaperAttributes", Obj(["GLModel.PaperAttributes", "NSObject"], attributes))])),
        ("richText", Obj(["FormattedString", "NSObject"], rich)),
        ("creationDate", NSDate(spec.get("created", 700000000.0))),
        ("name", spec.get("name", "Script Note")),
    ]
    return Archiver("GLKeyedArchiver").archive("$0", Obj(["NoteTakingSession", "NSObject"], root))


def metadata_plist(spec):
    meta = spec["metadata"]
    members = [("noteName", meta.get("name", "Script Note")), ("noteSubject", "unsortedNotesKey")]
    if "created" in meta:
        members.append(("noteCreationDateKey", NSDate(meta["created"])))
    if "modified" in meta:
        members.append(("noteModifiedDateKey", NSDate(meta["modified"])))
    return Archiver("NSKeyedArchiver").archive("root", Obj(["SessionInfo", "NSObject"], members))


def write_note(spec, out):
    folder = spec.get("folder", "Script Note/")
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(folder + "Session.plist", session_plist(spec))
        if "metadata" in spec:
            z.writestr(folder + "metadata.plist", metadata_plist(spec))
        for name, content in spec.get("files", {}).items():
            z.writestr(folder + name, base64.b64decode(content))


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
            spec = json.load(f)
        write_note(spec, argv[3])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
