"""Checks a folder repository after a move as any reader would: the descriptor and every note's item
file parse as JSON, and every attachment file's SHA-256 is its name. Arguments: the repository
folder, then the note ids the library holds. Prints {"missing": [ids], "badBlobs": [names],
"blobs": count}."""

import hashlib, json, os, sys

root, ids = sys.argv[1], sys.argv[2:]
json.load(open(os.path.join(root, "velm.json"), "rb"))
missing = []
for note in ids:
    path = os.path.join(root, "items", "note", note + ".json")
    try:
        item = json.load(open(path, "rb"))
        if not isinstance(item, dict):
            missing.append(note)
    except (OSError, ValueError):
        missing.append(note)
bad, count = [], 0
blobs = os.path.join(root, "blobs")
for name in sorted(os.listdir(blobs)) if os.path.isdir(blobs) else []:
    count += 1
    if hashlib.sha256(open(os.path.join(blobs, name), "rb").read()).hexdigest() != name:
        bad.append(name)
print(json.dumps({"missing": missing, "badBlobs": bad, "blobs": count}))
