# Reads the receiving library of a sealed-note exchange with Python's own sqlite3, json and hashlib,
# and checks it against what the sender sealed (sent.json): each sent document stored whole with
# only its file references changed, each reference pointing at a stored file with the very bytes
# that were sent (ink chunks included, so every stroke is unchanged), and nothing else stored.
#
#   python3 exchangecheck.py <receiving library.db> <sent.json> <added note id>...
import hashlib
import json
import os
import sqlite3
import sys

library, sent_path, added = sys.argv[1], sys.argv[2], sys.argv[3:]
sent = json.load(open(sent_path, encoding="utf-8"))
db = sqlite3.connect(library)
folder = os.path.join(os.path.dirname(library), "resources")
problems = []

def stored_sha(resource_id):
    row = db.execute("SELECT sha256 FROM resources WHERE id = ?", (resource_id,)).fetchone()
    if row is None:
        problems.append("no resource " + resource_id)
        return None
    path = os.path.join(folder, row[0][:2], row[0])
    digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
    if digest != row[0]:
        problems.append("file of %s is not its content address" % resource_id)
    return digest

def compare(theirs, ours, mapping, sent_files, where):
    if isinstance(theirs, dict) and isinstance(ours, dict):
        if set(theirs) != set(ours):
            problems.append("%s: members %s against %s" % (where, sorted(theirs), sorted(ours)))
            return
        for key in theirs:
            a, b = theirs[key], ours[key]
            if key == "resourceId" and isinstance(a, str):
                reference(a, b, mapping, sent_files, where)
            elif key == "ink" and isinstance(a, list) and a and isinstance(a[0], str):
                reference(a[0], b[0], mapping, sent_files, where)
                if a[1:] != b[1:]:
                    problems.append("%s: ink entry %s against %s" % (where, a[1:], b[1:]))
            else:
                compare(a, b, mapping, sent_files, where + "." + key)
    elif isinstance(theirs, list) and isinstance(ours, list) and len(theirs) == len(ours):
        for i, (a, b) in enumerate(zip(theirs, ours)):
            compare(a, b, mapping, sent_files, "%s[%d]" % (where, i))
    elif theirs != ours:
        problems.append("%s: %r against %r" % (where, theirs, ours))

def reference(sender_id, receiver_id, mapping, sent_files, where):
    if mapping.setdefault(sender_id, receiver_id) != receiver_id:
        problems.append("%s: %s mapped twice" % (where, sender_id))
    if stored_sha(receiver_id) != sent_files.get(sender_id):
        problems.append("%s: %s stored with other bytes" % (where, sender_id))

if len(added) != len(sent):
    problems.append("%d notes sent, %d added" % (len(sent), len(added)))
all_mapped = set()
for note, note_id in zip(sent, added):
    row = db.execute("SELECT n.title, n.body_kind, d.document_json FROM notes n JOIN note_documents d "
                     "ON d.note_id = n.id WHERE n.id = ?", (note_id,)).fetchone()
    if row is None:
        problems.append("note %s missing" % note_id)
        continue
    if row[0] != note["title"]:
        problems.append("title %r against %r" % (row[0], note["title"]))
    mapping = {}
    compare(json.loads(note["document"]), json.loads(row[2]), mapping, note["files"], note["title"])
    if set(mapping) != set(note["files"]):
        problems.append("%s: files sent %s, referenced %s" % (note["title"], sorted(note["files"]), sorted(mapping)))
    all_mapped |= set(mapping.values())
count = db.execute("SELECT count(*) FROM resources").fetchone()[0]
if count != len(all_mapped):
    problems.append("%d files stored, %d referenced" % (count, len(all_mapped)))
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("ok")
