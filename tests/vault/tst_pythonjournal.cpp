/*
 * Writes a vault with the C++ code, has a separate Python reader decrypt the same folder, and
 * compares what the two found. The script derives its keys from the recovery key, opens the one
 * snapshot, then walks the journal and asserts that each entry names the envelope before it, the
 * first one naming the snapshot. It prints table digests, counters and changeset hashes as JSON.
 * The test sets these against digests taken when the snapshot was made and against the entries
 * that a C++ reopen loads.
 */
#include "vaultfixture.h"
#include "workingcopyfixture.h"

#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "tests/vault/crypto/pythonreaders.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_pythonjournal {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::store::testing::DriverConnection;

namespace {

// The vault folder read by the second readers of vault.json and of envelopes: the keys come from
// the recovery key, every object id from the names key, and the journal's records from struct.
const QString journalCheck = velm::testing::vaultPython() + velm::testing::envelopePython() + QStringLiteral(R"PY(
import re, sqlite3
folder, recovery, image_path = sys.argv[1], sys.argv[2], sys.argv[3]
m = json.load(open(folder + "/vault.json"))
root = open_vault(m, "recovery", recovery)
ws = uuid.UUID(m["workspaceID"]).bytes
wrap, names = hkdf(root, ws, WRAP), hkdf(root, ws, NAMES)
gen = m["generation"]

def obj(kind, n):
    return hmac.new(names, ("%s:%s:%d" % (kind, gen, n)).encode(), hashlib.sha256).digest()

snapshots = sorted(int(f[9:25]) for f in os.listdir(folder) if re.fullmatch(r"snapshot-[0-9]{16}\.vlv", f))
assert len(snapshots) == 1, snapshots
s = snapshots[0]
data = open("%s/snapshot-%016d.vlv" % (folder, s), "rb").read()
open(image_path, "wb").write(open_envelope(data, wrap, ws, m["epoch"], obj("snapshot", s), 2))
previous = data[56:72]

con = sqlite3.connect(image_path)
assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
tables = {}
for (table,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name").fetchall():
    columns = [c for (c,) in con.execute("SELECT name FROM pragma_table_info(?)", (table,))]
    expression = " || '|' || ".join('quote("%s")' % c.replace('"', '""') for c in columns)
    rows = sorted(r for (r,) in con.execute('SELECT %s FROM "%s"' % (expression, table.replace('"', '""'))))
    tables[table] = "%d:%s" % (len(rows), hashlib.sha256("\n".join(rows).encode()).hexdigest())

entries = []
for n in sorted(int(f[:16]) for f in os.listdir(folder + "/journal") if re.fullmatch(r"[0-9]{16}\.vlv", f)):
    data = open("%s/journal/%016d.vlv" % (folder, n), "rb").read()
    record = open_envelope(data, wrap, ws, m["epoch"], obj("journal", n), 3)
    assert record[:4] == b"VLJ2"
    assert record[4:20] == previous, "entry %d is not chained to the envelope before it" % n
    (count,) = struct.unpack(">H", record[20:22])
    at, sequences = 22, []
    for _ in range(count):
        (length,) = struct.unpack(">H", record[at:at + 2])
        name = record[at + 2:at + 2 + length].decode()
        (value,) = struct.unpack(">q", record[at + 2 + length:at + 10 + length])
        sequences.append([name, value])
        at += 10 + length
    names_in_order = [name for name, _ in sequences]
    assert names_in_order == sorted(names_in_order, key=lambda t: t.encode("utf-16-be")), names_in_order
    entries.append({"n": n, "sequences": sequences, "changeset": hashlib.sha256(record[at:]).hexdigest()})
    previous = data[56:72]
print(json.dumps({"snapshot": s, "tables": tables, "entries": entries}))
)PY");

} // namespace

// A change to the envelope layout, the key derivation or the record format that is made on the C++
// side alone fails here, even though C++ could still read back its own files.
class PythonJournalTest : public QObject {
    Q_OBJECT

private slots:
    void pythonReadsTheSnapshotAndTheChain()
    {
        const auto &created = vaultWithSlots();
        QTemporaryDir folder;
        QTemporaryDir scratch;
        const QString vault = folder.filePath(QStringLiteral("vault"));
        createVault(vault, {created.manifest, created.keys}, libraryImage());
        std::vector<std::pair<QString, QString>> atSnapshot;
        {
            // The scope ends before Python starts, so the script and the later reopen find a
            // closed vault with its journal complete.
            ReopenedVault opened = openVault(vault, created.keys);
            DriverConnection connection(opened.copy->name());
            QVERIFY(connection.opened());
            // These rows belong in the snapshot and must not turn up as journal entries after it.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes (title) VALUES (?)"), {QStringLiteral("before %1").arg(i)}), QString());
            opened.copy->requestSnapshot();
            // The digests have to be taken before the next inserts, since they describe the state
            // that the script will find in the snapshot alone. Each is a row count and a SHA-256
            // over the sorted, quoted rows, and the script must build the same text to match.
            atSnapshot = store::checkSnapshot(opened.copy->snapshot());
            // Five rounds of two separate commits give ten journal entries. The bodies grow from 0
            // to 200 bytes in steps of 50, so the changesets differ in length, and the tags bring
            // a second table's counter into the records.
            for (int i = 0; i < 5; ++i) {
                QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes (title, body) VALUES (?, randomblob(?))"), {QStringLiteral("after %1").arg(i), 50 * i}), QString());
                QCOMPARE(connection.exec(QStringLiteral("INSERT INTO tags (name) VALUES (?)"), {QStringLiteral("t%1").arg(i)}), QString());
            }
        }
        // The arguments are read by position: vault folder, recovery key, and a path where the
        // script writes the decrypted image so that SQLite can open it.
        const auto run = velm::testing::runPython(journalCheck, {vault, created.recoveryKey.toString(), scratch.filePath(QStringLiteral("image.sqlite3"))});
        // A failed assertion in the script, such as a second snapshot or a broken link in the
        // chain, ends the run and shows up here with Python's error text.
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonObject read = QJsonDocument::fromJson(run.output).object();

        QJsonObject expectedTables;
        for (const auto &[table, digest] : atSnapshot)
            expectedTables.insert(table, digest);
        // Whole objects are compared, so a table that is missing on either side fails as well as
        // one with a different digest.
        QCOMPARE(read.value(QStringLiteral("tables")).toObject(), expectedTables);

        ReopenedVault reopened = openVault(vault, created.keys);
        // Snapshot and entries share one run of numbers, so the snapshot's number is the last one
        // less the count of entries. Were the last entry number 14, ten entries would put the
        // snapshot at 4.
        QCOMPARE(quint64(read.value(QStringLiteral("snapshot")).toInteger()), reopened.loaded.lastApplied - reopened.loaded.entries.size());
        const QJsonArray entries = read.value(QStringLiteral("entries")).toArray();
        // A failed comparison returns from the test, so the loop below cannot index past the
        // shorter list. The fixed count of 10 after it catches the case where both readers lose
        // the same entries.
        QCOMPARE(entries.size(), qsizetype(reopened.loaded.entries.size()));
        QCOMPARE(entries.size(), 10);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const auto &ours = reopened.loaded.entries[size_t(i)];
            const QJsonObject theirs = entries[i].toObject();
            // The script hashes what remains of the record after the counters, so a match also
            // shows that both sides agree on where the counters end.
            QCOMPARE(theirs.value(QStringLiteral("changeset")).toString().toLatin1(),
                     QCryptographicHash::hash(ours.changeset, QCryptographicHash::Sha256).toHex());
            // Arrays keep their order, so this compares the order of the counters too. The script
            // separately checks that names are sorted by UTF-16 code units, which differs from
            // code point order for characters beyond U+FFFF.
            QJsonArray sequences;
            for (const auto &value : ours.sequences)
                sequences.append(QJsonArray{value.name, value.seq});
            QCOMPARE(theirs.value(QStringLiteral("sequences")).toArray(), sequences);
        }
        // The last entries carry both counters, in name order.
        QCOMPARE(entries.last().toObject().value(QStringLiteral("sequences")).toArray().size(), 2);
    }
};

VELM_TEST_GUILESS_MAIN(PythonJournalTest)

} // namespace tst_pythonjournal

#include "tst_pythonjournal.moc"
