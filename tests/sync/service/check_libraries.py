#!/usr/bin/env python3
"""Reads libraries that synced with each other and says whether they hold the same content.

usage: check_libraries.py <library>... -- <log>...

Each library's notes (with their documents), notebooks, tags, note tags and attachments are
digested apart from the times and counters each device keeps for itself; every library must give
the same digest. Every token a log says was stored in a note must be in that note in every library,
or in a conflict copy of it kept by one of them, unless the note was deleted after the token was
seen. Prints the digest and the number of tokens checked; exits 1 with the reason otherwise.
"""

import hashlib
import json
import sqlite3
import sys


def canonical(text):
    return json.dumps(json.loads(text), sort_keys=True, separators=(",", ":")) if text else None


def content(path):
    db = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    try:
        notes = {}
        for row in db.execute(
            "SELECT n.id, n.notebook_id, n.title, n.deleted_at IS NOT NULL, n.is_pinned, n.body_kind, d.document_json "
            "FROM notes n LEFT JOIN note_documents d ON d.note_id = n.id"
        ):
            notes[row[0]] = [row[1], row[2], row[3], row[4], row[5], canonical(row[6])]
        notebooks = {r[0]: [r[1], r[2]] for r in db.execute("SELECT id, name, stack_id FROM notebooks")}
        tags = {r[0]: [r[1], r[2]] for r in db.execute("SELECT id, name, parent_id FROM tags")}
        note_tags = sorted(list(r) for r in db.execute("SELECT note_id, tag_id FROM note_tags"))
        resources = {r[0]: [r[1], r[2], r[3]] for r in db.execute(
            "SELECT id, sha256, filename, byte_size FROM resources WHERE orphaned_at IS NULL")}
        conflicts = {}
        for item_id, payload in db.execute("SELECT item_id, payload FROM sync_conflicts"):
            conflicts.setdefault(item_id, []).append(payload or "")
        documents = {note_id: (fields[5] or "") + fields[1] for note_id, fields in notes.items()}
    finally:
        db.close()
    whole = {"notes": notes, "notebooks": notebooks, "tags": tags, "noteTags": note_tags, "resources": resources}
    digest = hashlib.sha256(json.dumps(whole, sort_keys=True).encode()).hexdigest()
    return digest, whole, documents, conflicts


def main(arguments):
    split = arguments.index("--")
    libraries, logs = arguments[:split], arguments[split + 1:]
    read = [content(path) for path in libraries]
    first = read[0]
    for path, other in zip(libraries[1:], read[1:]):
        if other[0] != first[0]:
            for part in first[1]:
                if first[1][part] != other[1][part]:
                    a, b = first[1][part], other[1][part]
                    if isinstance(a, dict):
                        keys = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))[:3]
                        detail = "; ".join("%s: %s / %s" % (k, a.get(k), b.get(k)) for k in keys)
                    else:
                        detail = "%d / %d rows" % (len(a), len(b))
                    print("%s differs from %s in %s: %s" % (path, libraries[0], part, detail))
            return 1

    tokens = {}
    deleted = {}
    for log in logs:
        with open(log, encoding="utf-8") as lines:
            for line in lines:
                words = line.split()
                if len(words) >= 3 and words[0] == "token":
                    tokens.setdefault(words[1], []).append(words[2])
                elif len(words) >= 2 and words[0] == "delete":
                    deleted.setdefault(words[1], set()).update(words[2:])
    checked = 0
    for note_id, stored in tokens.items():
        for token in stored:
            if token in deleted.get(note_id, set()):
                continue
            everywhere = all(token in documents.get(note_id, "") for _, _, documents, _ in read)
            kept = any(token in payload for _, _, _, conflicts in read for payload in conflicts.get(note_id, []))
            if not everywhere and not kept:
                print("token %s of note %s is lost" % (token, note_id))
                return 1
            checked += 1
    if checked == 0:
        print("no token was checked")
        return 1
    print("alike %s, %d notes, %d tokens checked" % (first[0], len(first[1]["notes"]), checked))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
