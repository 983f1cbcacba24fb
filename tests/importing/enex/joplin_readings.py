#!/usr/bin/env python3
"""Records what the joplin CLI (a peer note program, from npm) reads in some make_enex.py exports.

    joplin_readings.py JOPLIN OUT.json

JOPLIN is the joplin command (e.g. /tmp/joplin/node_modules/.bin/joplin). Each case is written by
make_enex.py, imported by joplin into a profile of its own, and read back from joplin's database:
per note its title, its tag names and how many distinct files its body links to. The readings go
to OUT.json, which the import tests compare with what the library holds after importing the same
files. Run it again only when make_enex.py changes what those cases write.
"""
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ["peer", "stream", "names", "limit"]
LINK = re.compile(r":/([0-9a-f]{32})")


def readings(joplin, case, folder):
    export = os.path.join(folder, "%s.enex" % case)
    with open(os.devnull, "wb") as quiet:
        subprocess.run([sys.executable, os.path.join(HERE, "make_enex.py"), case, export], check=True, stdout=quiet)
    profile = os.path.join(folder, "profile-%s" % case)
    subprocess.run([joplin, "--profile", profile, "import", "--format", "enex", export], check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    database = sqlite3.connect(os.path.join(profile, "database.sqlite"))
    notes = []
    for note_id, title, body in database.execute("SELECT id, title, body FROM notes ORDER BY title, id"):
        tags = sorted(row[0] for row in database.execute(
            "SELECT t.title FROM note_tags n JOIN tags t ON t.id = n.tag_id WHERE n.note_id = ?", (note_id,)))
        known = {row[0] for row in database.execute("SELECT id FROM resources")}
        attachments = len({link for link in LINK.findall(body) if link in known})
        notes.append({"title": title, "tags": tags, "attachments": attachments})
    database.close()
    return notes


def main():
    joplin, out = sys.argv[1], sys.argv[2]
    told = subprocess.run([joplin, "version"], check=True, capture_output=True, text=True).stdout
    version = next(line for line in told.splitlines() if line.startswith("joplin "))
    with tempfile.TemporaryDirectory() as folder:
        result = {"joplin": version, "cases": {case: readings(joplin, case, folder) for case in CASES}}
    with open(out, "w", encoding="utf-8") as sink:
        json.dump(result, sink, indent=1, ensure_ascii=False, sort_keys=True)
        sink.write("\n")


if __name__ == "__main__":
    main()
