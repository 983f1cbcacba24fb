/*
 * Supplies a Python script that decrypts a vault folder's highest-numbered snapshot and prints a
 * JSON object of table names and digests, for comparison with the digests made on the C++ side.
 */
#pragma once

#include "tests/vault/crypto/pythonreaders.h"

#include <QString>

namespace velm::vault::testing {

// A vault folder's newest snapshot read by the second readers of vault.json and of envelopes, and its tables
// digested by Python's sqlite3 the way checkSnapshot digests them.
inline QString snapshotTablesPython()
{
    // The reader scripts come first because the lines after them use their imports and functions,
    // such as open_vault. "snapshot-" is 9 characters long, so f[9:25] takes the 16 digits, and
    // the largest number wins. Rows are sorted after quoting, so the order SQLite returns them in
    // doesn't matter: a table of two rows gives "2:" and the SHA-256 of both joined by a newline.
    return velm::testing::vaultPython() + velm::testing::envelopePython() + QStringLiteral(R"PY(
import re, sqlite3
folder, recovery, image_path = sys.argv[1], sys.argv[2], sys.argv[3]
m = json.load(open(folder + "/vault.json"))
root = open_vault(m, "recovery", recovery)
ws = uuid.UUID(m["workspaceID"]).bytes
wrap, names = hkdf(root, ws, WRAP), hkdf(root, ws, NAMES)
snapshots = sorted(int(f[9:25]) for f in os.listdir(folder) if re.fullmatch(r"snapshot-[0-9]{16}\.vlv", f))
s = snapshots[-1]
obj = hmac.new(names, ("snapshot:%s:%d" % (m["generation"].upper(), s)).encode(), hashlib.sha256).digest()
open(image_path, "wb").write(open_envelope(open("%s/snapshot-%016d.vlv" % (folder, s), "rb").read(), wrap, ws, m["epoch"], obj, 2))
con = sqlite3.connect(image_path)
assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
tables = {}
for (table,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name").fetchall():
    columns = [c for (c,) in con.execute("SELECT name FROM pragma_table_info(?)", (table,))]
    if not columns:
        continue
    expression = " || '|' || ".join('quote("%s")' % c.replace('"', '""') for c in columns)
    rows = sorted(r for (r,) in con.execute('SELECT %s FROM "%s"' % (expression, table.replace('"', '""'))))
    tables[table] = "%d:%s" % (len(rows), hashlib.sha256("\n".join(rows).encode()).hexdigest())
print(json.dumps(tables))
)PY");
}

} // namespace velm::vault::testing
