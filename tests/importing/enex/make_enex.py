#!/usr/bin/env python3
"""Writes ENEX files as Evernote's export DTD lays them out, and prints what they hold as JSON.

    make_enex.py CASE OUT.enex  ->  JSON on standard output: the notes a reader must find

The expectations come from Python itself: MD5s from hashlib, times from datetime and zoneinfo.
Cases: basic, empty, cut-second, cut-first, nested, limit, control, big-cdata, entity, names, stream, peer.
"""
import base64
import datetime
import hashlib
import json
import sys
import zoneinfo

HEADER = ('<?xml version="1.0" encoding="UTF-8"?>\n'
          '<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">\n')


def enex_date(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def ms(moment):
    return int(moment.timestamp() * 1000)


def resource_xml(data, mime=None, name=None):
    parts = ["<resource>"]
    if data is not None:
        encoded = base64.b64encode(data).decode("ascii")
        wrapped = "\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))
        parts.append('<data encoding="base64">\n%s\n</data>' % wrapped)
    if mime is not None:
        parts.append("<mime>%s</mime>" % mime)
    parts.append("<width>10</width><height>10</height>")
    parts.append("<recognition><![CDATA[<recoIndex/>]]></recognition>")
    if name is not None:
        parts.append("<resource-attributes><file-name>%s</file-name></resource-attributes>" % name)
    parts.append("</resource>")
    return "".join(parts)


def note_xml(title, content, created=None, updated=None, tags=(), attributes="", resources=(), tasks=()):
    parts = ["<note><title>%s</title>" % title,
             "<content><![CDATA[%s]]></content>" % content]
    if created is not None:
        parts.append("<created>%s</created>" % enex_date(created))
    if updated is not None:
        parts.append("<updated>%s</updated>" % enex_date(updated))
    parts.extend("<tag>%s</tag>" % tag for tag in tags)
    if attributes:
        parts.append("<note-attributes>%s</note-attributes>" % attributes)
    parts.extend(resources)
    parts.extend(tasks)
    parts.append("</note>")
    return "".join(parts)


def enml(body):
    return ('<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE en-note SYSTEM '
            '"http://xml.evernote.com/pub/enml2.dtd"><en-note>%s</en-note>' % body)


def export(notes):
    return HEADER + '<en-export export-date="20240301T120000Z" application="Evernote" version="10">\n' + \
        "\n".join(notes) + "\n</en-export>\n"


def resource_expect(data, mime, name, stored_name):
    return {"md5": hashlib.md5(data).hexdigest(), "size": len(data), "mime": mime, "fileName": name,
            "storedName": stored_name}


def case_basic():
    utc = datetime.timezone.utc
    created = datetime.datetime(2024, 2, 29, 12, 0, 0, tzinfo=utc)
    updated = datetime.datetime(2024, 3, 1, 8, 30, 15, tzinfo=utc)
    picture = bytes(range(256)) * 3 + b"end"
    document = b"%PDF-1.4 pretend" * 40
    due = datetime.datetime(2024, 3, 1, 3, 0, 0, tzinfo=utc)
    new_york = zoneinfo.ZoneInfo("America/New_York")
    reminder = datetime.datetime(2031, 5, 6, 7, 8, 9, tzinfo=utc)
    tasks = [
        "<task><title> Call the venue </title><created>%s</created><updated>%s</updated>"
        "<taskStatus>open</taskStatus><taskFlag>TRUE</taskFlag><dueDate>%s</dueDate>"
        "<dueDateUIOption>DATE_ONLY</dueDateUIOption><timeZone>America/New_York</timeZone>"
        "<taskGroupNoteLevelID>G1-ABC</taskGroupNoteLevelID><reminder><reminderDate>%s</reminderDate>"
        "</reminder><reminder><reminderDate>bad</reminderDate></reminder></task>"
        % (enex_date(created), enex_date(updated), enex_date(due), enex_date(reminder)),
        "<task><title>Book</title><taskStatus>Completed</taskStatus><dueDate>%s</dueDate>"
        "<timeZone>Not/AZone</timeZone></task>" % enex_date(due),
        "<task><title>   </title></task>",
    ]
    first = note_xml("  Trip &amp; plans  ", enml('<div>Hello <b>there</b></div><en-media hash="%s" type="image/png"/>'
                                                   % hashlib.md5(picture).hexdigest()),
                     created, updated, ["travel", "  ", "x" * 250, "travel"],
                     "<latitude>48.1374</latitude><longitude>11.5755</longitude>"
                     "<source-url> https://example.com/trip </source-url><author>me</author>",
                     [resource_xml(picture, "IMAGE/PNG"), resource_xml(document, "application/pdf", "plan.pdf"),
                      resource_xml(None, None, None)], tasks)
    second = note_xml("Second", enml("<p>two</p>"), attributes="<latitude>north</latitude><longitude>11.5</longitude>")
    expect = {"status": 0, "complete": True, "notes": [
        {"title": "Trip & plans", "created": ms(created), "updated": ms(updated),
         "tags": ["travel", "x" * 200, "travel"], "sourceUrl": "https://example.com/trip",
         "latitude": 48.1374, "longitude": 11.5755,
         "resources": [resource_expect(picture, "image/png", None, "Image.png"),
                       resource_expect(document, "application/pdf", "plan.pdf", "plan.pdf")],
         "notImported": ["Attachment.bin"],
         "tasks": [{"title": "Call the venue", "completed": False, "flagged": True,
                    "created": ms(created), "updated": ms(updated), "groupId": "g1-abc",
                    "due": {"dateOnly": True, "date": due.astimezone(new_york).date().isoformat(),
                            "zone": "America/New_York"},
                    "reminders": [ms(reminder)]},
                   {"title": "Book", "completed": True, "flagged": False, "groupId": None,
                    "due": {"dateOnly": False, "at": ms(due), "zone": "system"}, "reminders": []}]},
        {"title": "Second", "created": None, "updated": None, "tags": [], "sourceUrl": None,
         "latitude": None, "longitude": 11.5, "resources": [], "notImported": [], "tasks": []}]}
    return export([first, second]), expect


def simple_notes(count):
    return [note_xml("Note %d" % i, enml("<p>%d</p>" % i)) for i in range(1, count + 1)]


def case_stream():
    """Three notes of two PDFs each, every file's bytes its own, with their MD5s per note."""
    notes, md5s = [], []
    for i in range(1, 4):
        files = [("note %d file %d " % (i, j)).encode("ascii") * 400 for j in (1, 2)]
        notes.append(note_xml("Note %d" % i, enml("<p>%d</p>" % i),
                              resources=[resource_xml(data, "application/pdf", "f%d.pdf" % j)
                                         for j, data in enumerate(files, 1)]))
        md5s.append([hashlib.md5(data).hexdigest() for data in files])
    return export(notes), {"status": 0, "complete": True, "titles": ["Note 1", "Note 2", "Note 3"], "md5s": md5s}


def case_empty():
    return export([]), {"status": 0, "complete": True, "titles": []}


def case_cut_second():
    text = export(simple_notes(2))
    return text[:text.index("Note 2") + 3], {"status": 0, "complete": False, "titles": ["Note 1"]}


def case_cut_first():
    text = export(simple_notes(2))
    return text[:text.index("Note 1") + 3], {"status": 2, "complete": False, "titles": [],
                                             "message": "the file ends early or is damaged"}


def case_nested():
    inner = note_xml("Inner", enml("<p>in</p>"))
    return export(["<wrapper>%s</wrapper>" % inner] + simple_notes(1)), \
        {"status": 0, "complete": True, "titles": ["Note 1"]}


def case_limit():
    limit = 1000
    kept = bytes((i * 7) % 256 for i in range(limit))
    over = bytes((i * 11) % 256 for i in range(limit + 1))
    note = note_xml("Limits", enml(""), resources=[resource_xml(kept, "application/pdf", "kept.pdf"),
                                                    resource_xml(over, "application/pdf", "over.pdf")])
    return export([note]), {"status": 0, "complete": True, "limit": limit,
                            "resources": [resource_expect(kept, "application/pdf", "kept.pdf", "kept.pdf")],
                            "notImported": ["over.pdf"]}


def case_control():
    return export([note_xml("Con\x0btrol", enml("<p>a\x01b</p>"))]), \
        {"status": 0, "complete": True, "titles": ["Control"], "content": enml("<p>ab</p>")}


def case_big_cdata():
    piece = "<p>caf\u00e9 ]] ]]] \U0001F600 " + "x" * 97 + "</p>"
    body = enml(piece * (5 * 1024 * 1024 // len(piece.encode("utf-8")) + 1))
    return export([note_xml("Big", body)]), {"status": 0, "complete": True, "titles": ["Big"], "content": body}


def case_entity():
    text = export(simple_notes(1)).replace(
        '<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">',
        '<!DOCTYPE en-export [<!ENTITY boom "boom boom">]>').replace("Note 1", "&boom;")
    return text, {"status": 1, "titles": []}


def case_names():
    data = b"payload"
    note = note_xml("Names", enml(""), resources=[
        resource_xml(data, "application/pdf", "../x:y.pdf"),
        resource_xml(data + b"2", "image/jpeg", " . . "),
        resource_xml(data + b"3", None, "a\\b\u2028c.txt")])
    return export([note]), {"status": 0, "complete": True, "storedNames": ["-x-y.pdf", "Image.jpeg", "a-b-c.txt"]}


def case_peer():
    """Plain notes another note program must read alike: titles, tags, pictures and attachments."""
    picture = bytes(range(200)) * 5
    plan = b"%PDF-1.4 plan " * 60
    notes = [
        note_xml("Trip", enml('<p>trip</p><en-media hash="%s" type="image/png"/>' % hashlib.md5(picture).hexdigest()),
                 tags=["travel", "Work", "2024"],
                 resources=[resource_xml(picture, "image/png", "photo.png"),
                            resource_xml(plan, "application/pdf", "plan.pdf")]),
        note_xml("Plain", enml("<p>no files</p>"), tags=["travel"]),
        note_xml("Files", enml("<p>files at the end</p>"),
                 resources=[resource_xml(b"first file " * 30, "text/plain", "a.txt"),
                            resource_xml(b"second file " * 30, "text/plain", "b.txt"),
                            resource_xml(plan + b"2", "application/pdf", "plan 2.pdf")]),
        note_xml("Last", enml("<p>last</p>"), tags=["Work"],
                 resources=[resource_xml(picture + b"x", "image/png", None)]),
    ]
    return export(notes), {"status": 0, "complete": True, "titles": ["Trip", "Plain", "Files", "Last"]}


CASES = {"basic": case_basic, "empty": case_empty, "cut-second": case_cut_second, "cut-first": case_cut_first,
         "nested": case_nested, "limit": case_limit, "control": case_control, "big-cdata": case_big_cdata,
         "entity": case_entity, "names": case_names,
         "stream": case_stream, "peer": case_peer}


def main():
    text, expect = CASES[sys.argv[1]]()
    with open(sys.argv[2], "wb") as out:
        out.write(text.encode("utf-8"))
    json.dump(expect, sys.stdout)


if __name__ == "__main__":
    main()
