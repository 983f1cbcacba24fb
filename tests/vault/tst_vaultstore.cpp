/*
 * Exercises the store that keeps a vault as one sealed snapshot plus a chain of numbered journal
 * entries, first directly with short byte strings and later through a working copy with real SQL
 * commits. Snapshots and entries draw from one sequence of numbers, and an entry names the
 * envelope before it, so the tests damage, move or add files and then compare what load keeps,
 * what it skips and which number comes next. Most reopen the folder before loading, so that the
 * result comes from the files and not from the store that wrote them. The last tests cover the
 * pins, which remember the highest epoch and sequence seen for a workspace.
 */
#include "vaultfixture.h"
#include "workingcopyfixture.h"

#include "tests/testmain.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/keymanager.h"
#include "vault/blobcipher.h"
#include "vault/manifeststore.h"
#include "vault/vaulterror.h"
#include "vault/vaultstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <thread>

namespace tst_vaultstore {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::store::ChangesetEntry;
using velm::store::testing::DriverConnection;

namespace {

// Pads to 16 decimal digits, so n16(9) is "0000000000000009.vlv" and sorting by name is sorting by
// number.
QString n16(quint64 number)
{
    return QStringLiteral("%1.vlv").arg(number, 16, 10, QLatin1Char('0'));
}

ChangesetEntry entryOf(const QByteArray &changeset, std::vector<store::SequenceValue> sequences = {})
{
    return {changeset, std::move(sequences)};
}

// Builds the name an envelope is sealed for, a MAC over "kind:generation:number" such as
// "journal:<uuid>:11". An envelope moved to another number, kind or generation no longer matches
// the name it is opened with.
QByteArray objectFor(const VaultKeys &keys, const char *kind, const QUuid &generation, quint64 number)
{
    return keys.nameMac(QString::fromLatin1(kind) + QLatin1Char(':') + uuidText(generation) + QLatin1Char(':') +
                        QString::number(number));
}

// The record inside journal/<n16>.vlv, opened the way load opens it.
struct ReadEntry {
    // The entry that follows this one must carry this id as its predecessor.
    QUuid envelopeId;
    JournalRecord record;
};
ReadEntry readEntry(const QString &folder, const VaultKeys &keys, const QUuid &generation, quint64 number)
{
    const envelope::Opened opened =
        envelope::open(readFile(QDir(folder).filePath(QStringLiteral("journal/") + n16(number))),
                       envelope::journalEntry, objectFor(keys, "journal", generation, number), keys);
    return {opened.envelopeId, readJournalRecord(opened.content)};
}

// The id stands in the header, which is read without keys; the content stays sealed.
QUuid snapshotEnvelopeId(const QString &folder, quint64 number)
{
    return envelope::readHeader(readFile(QDir(folder).filePath(QStringLiteral("snapshot-") + n16(number)))).envelopeId;
}

// A folder with its keys and the two stores over it. The folder goes when the object does.
struct Vault {
    QTemporaryDir dir;
    // Holds the manifest as it was at the start. After a change of generation it is out of date,
    // which is why generation() asks the manifest store instead.
    keymanager::ManifestAndKeys keys = slotlessVault();
    std::shared_ptr<VaultManifestStore> manifests;
    std::shared_ptr<VaultStore> store;

    QString path() const { return dir.path(); }
    QString file(const QString &name) const { return dir.filePath(name); }
    QUuid generation() const { return manifests->manifest().generation; }
    // A store over the folder as it is now, with nothing loaded.
    void reopen()
    {
        // The manifest in the folder wins over the one kept in memory, so a generation written
        // since the start is picked up.
        manifests = VaultManifestStore::inFolder(keys.keys, readManifestIfPresent(path()).value_or(keys.manifest), path());
        store = std::make_shared<VaultStore>(path(), manifests);
    }
};

// Puts the manifest in place but no snapshot or entry, so the first thing written takes number 1.
std::unique_ptr<Vault> emptyVault()
{
    auto vault = std::make_unique<Vault>();
    vault->manifests = VaultManifestStore::inFolder(vault->keys.keys, vault->keys.manifest, vault->path());
    vault->manifests->replace(vault->keys.manifest);
    vault->store = std::make_shared<VaultStore>(vault->path(), vault->manifests);
    return vault;
}

// Snapshot 8 followed by entries 9 to 14, each one changeset "change <n>".
std::unique_ptr<Vault> vaultWithEntries9To14()
{
    auto vault = emptyVault();
    // These seven use up numbers 1 to 7, so the snapshot after them becomes number 8 and replaces
    // them.
    for (int i = 1; i <= 7; ++i)
        vault->store->appendChangeset(entryOf("before"));
    vault->store->writeSnapshot("image 8");
    // The changeset text and the sequence value both carry the entry's own number, so a test can
    // tell from either which entry came back.
    for (int n = 9; n <= 14; ++n)
        vault->store->appendChangeset(entryOf("change " + QByteArray::number(n), {{QStringLiteral("notes"), n}}));
    return vault;
}

// What a snapshot handed over in pieces joins to.
QByteArray joinedPieces(const LoadedJournal &loaded)
{
    QByteArray joined;
    loaded.snapshotPieces([&](QByteArrayView piece) { joined.append(piece); });
    return joined;
}

// The reader keeps a reference, so the image has to outlive it. A range that leaves the image is
// refused and not shortened: offset 8 with size 3 in an image of 10 bytes returns false.
store::ImageReader readerOver(const QByteArray &image)
{
    return {image.size(), [&image](qint64 offset, char *into, qsizetype size) {
                if (offset < 0 || offset + size > image.size())
                    return false;
                std::memcpy(into, image.constData() + offset, size_t(size));
                return true;
            }};
}

// Drops the 7 characters of "change ", so "change 12" gives 12. It suits only changesets written
// in that form.
QList<quint64> changesOf(const LoadedJournal &loaded)
{
    QList<quint64> numbers;
    for (const ChangesetEntry &entry : loaded.entries)
        numbers.append(entry.changeset.mid(7).toULongLong());
    return numbers;
}

} // namespace

// Each test works in a temporary folder of its own, so the order in which they run doesn't matter.
class VaultStoreTest : public QObject {
    Q_OBJECT

private slots:
    void aFreshStoreStartsTheJournalAtOne()
    {
        auto vault = emptyVault();
        QList<std::tuple<QUuid, quint64, bool>> appended;
        vault->store->setOnAppended([&](const VaultManifest &manifest, quint64 n, bool snapshot) { appended.append({manifest.generation, n, snapshot}); });
        // Given out of order on purpose: the record holds the values sorted with capitals before
        // small letters, so "Alpha" and "alpha" stay two names, and a negative value survives.
        vault->store->appendChangeset(entryOf("first", {{QStringLiteral("zeta"), 3}, {QStringLiteral("Alpha"), -1}, {QStringLiteral("alpha"), 7}}));
        QCOMPARE(journalFiles(vault->path()), QStringList{QStringLiteral("0000000000000001.vlv")});
        const ReadEntry read = readEntry(vault->path(), vault->keys.keys, vault->generation(), 1);
        // Nothing was written before entry 1, so it has no envelope to name.
        QVERIFY(!read.record.predecessor);
        QCOMPARE(read.record.entry.changeset, QByteArray("first"));
        QStringList names;
        for (const auto &value : read.record.entry.sequences)
            names.append(value.name + QLatin1Char('=') + QString::number(value.seq));
        QCOMPARE(names, (QStringList{QStringLiteral("Alpha=-1"), QStringLiteral("alpha=7"), QStringLiteral("zeta=3")}));
        QCOMPARE(vault->store->sequence(), 1u);
        vault->store->writeSnapshot("image");
        // The callback hears of both kinds of write. The snapshot takes number 2, right after the
        // entry, and only the last field tells them apart.
        QCOMPARE(appended, (QList<std::tuple<QUuid, quint64, bool>>{{vault->generation(), 1, false}, {vault->generation(), 2, true}}));
    }

    // The store's cipher seals under the vault's own keys: a cipher of the same keys opens what it
    // sealed, and one of other keys names and opens nothing of it.
    void theCipherIsTheVaults()
    {
        auto vault = emptyVault();
        const auto cipher = vault->store->blobCipher();
        // A blob goes by the hex SHA-256 of its content; sealing, opening and naming all take it.
        const QString sha = QString::fromLatin1(sha256("content").toHex());
        const QByteArray sealed = cipher->seal(sha, "content");
        VaultBlobCipher same(vault->keys.keys);
        QCOMPARE(same.storedName(sha), cipher->storedName(sha));
        QCOMPARE(same.open(sha, sealed), QByteArray("content"));
        // A second slotlessVault() brings different keys, so both the stored name and the opening
        // must fail to match.
        VaultBlobCipher other(slotlessVault().keys);
        QVERIFY(other.storedName(sha) != cipher->storedName(sha));
        QCOMPARE(catchError([&] { other.open(sha, sealed); }).type, QStringLiteral("CryptoError"));
    }

    void aSnapshotReplacesWhatCameBefore()
    {
        auto vault = emptyVault();
        for (int i = 1; i <= 7; ++i)
            vault->store->appendChangeset(entryOf("change"));
        // Takes number 8 after the seven entries and removes their files, since its image stands
        // for everything before it.
        vault->store->writeSnapshot("image");
        QCOMPARE(QDir(vault->path()).entryList({QStringLiteral("snapshot-*")}, QDir::Files),
                 QStringList{QStringLiteral("snapshot-0000000000000008.vlv")});
        QVERIFY(journalFiles(vault->path()).isEmpty());
        vault->store->appendChangeset(entryOf("next"));
        QCOMPARE(journalFiles(vault->path()), QStringList{n16(9)});
        // The chain runs on across a snapshot: entry 9 names the envelope of snapshot 8 as its
        // predecessor.
        QCOMPARE(readEntry(vault->path(), vault->keys.keys, vault->generation(), 9).record.predecessor,
                 snapshotEnvelopeId(vault->path(), 8));
        // The reopening has to come first, as it replaces the store that load is called on.
        const LoadedJournal loaded = [&] { vault->reopen(); return vault->store->load(); }();
        QCOMPARE(loaded.snapshot.value(), QByteArray("image"));
        QCOMPARE(loaded.entries.size(), size_t(1));
        QCOMPARE(loaded.lastApplied, 9u);
    }

    void wantsASnapshotAfter500EntriesOr32MiB()
    {
        auto vault = emptyVault();
        vault->store->writeSnapshot("image");
        // Writes 499 entries, one short of the limit; the next one tips it.
        for (int i = 1; i < 500; ++i)
            vault->store->appendChangeset(entryOf("c"));
        QVERIFY(!vault->store->wantsSnapshot());
        vault->store->appendChangeset(entryOf("c"));
        QVERIFY(vault->store->wantsSnapshot());
        // Loaded back, the count continues where it was.
        vault->reopen();
        vault->store->load();
        QVERIFY(vault->store->wantsSnapshot());
        // A snapshot sets both the count and the size back to nothing, which the byte counting
        // below builds on.
        vault->store->writeSnapshot("image");
        QVERIFY(!vault->store->wantsSnapshot());

        // Only changeset bytes count, not the sequence values.
        vault->store->appendChangeset(entryOf(QByteArray(0x2000000 - 2, 'x'), {{QString(300, QLatin1Char('n')), 1}}));
        // 0x2000000 is 33554432 bytes, or 32 MiB. The first changeset has 33554430 of them, "y"
        // makes 33554431, and "z" reaches the limit exactly. If the name of 300 characters
        // counted, the first check would already fail.
        QVERIFY(!vault->store->wantsSnapshot());
        vault->store->appendChangeset(entryOf("y"));
        QVERIFY(!vault->store->wantsSnapshot());
        vault->store->appendChangeset(entryOf("z"));
        QVERIFY(vault->store->wantsSnapshot());
    }

    // Numbers 9 to 14 after snapshot 8; each row damages the journal its own way.
    void loadKeepsTheUnbrokenChain_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QList<quint64>>("entries");
        QTest::addColumn<QList<quint64>>("skipped");
        const QList<quint64> all{9, 10, 11, 12, 13, 14};
        QTest::newRow("intact") << QString() << all << QList<quint64>{};
        // Entry 11 is not among the skipped, because there is no file left to set aside; 12 to 14
        // are there but hang on a missing link.
        QTest::newRow("11 missing") << QStringLiteral("remove") << QList<quint64>{9, 10} << QList<quint64>{12, 13, 14};
        QTest::newRow("a byte of 11 flipped") << QStringLiteral("flip") << QList<quint64>{9, 10} << QList<quint64>{11, 12, 13, 14};
        QTest::newRow("11 cut short") << QStringLiteral("truncate") << QList<quint64>{9, 10} << QList<quint64>{11, 12, 13, 14};
        QTest::newRow("11 and 12 swapped") << QStringLiteral("swap") << QList<quint64>{9, 10} << QList<quint64>{11, 12, 13, 14};
        QTest::newRow("11 chained to 9") << QStringLiteral("rechain") << QList<quint64>{9, 10} << QList<quint64>{11, 12, 13, 14};
        QTest::newRow("11's record cut short") << QStringLiteral("short record") << QList<quint64>{9, 10} << QList<quint64>{11, 12, 13, 14};
        QTest::newRow("11 sealed for another generation") << QStringLiteral("generation") << QList<quint64>{9, 10} << QList<quint64>{11, 12, 13, 14};
        QTest::newRow("11 past the size cap") << QStringLiteral("huge") << QList<quint64>{9, 10} << QList<quint64>{11, 12, 13, 14};
        // With the first link broken nothing is replayed and the snapshot stands alone.
        QTest::newRow("a byte of 9 flipped") << QStringLiteral("flip 9") << QList<quint64>{} << all;
    }
    // Applies one kind of damage to the six entries, reopens, and checks that replay stops at the
    // first entry that doesn't fit, that everything after it is reported as skipped, and that the
    // snapshot is unaffected.
    void loadKeepsTheUnbrokenChain()
    {
        QFETCH(QString, damage);
        QFETCH(QList<quint64>, entries);
        QFETCH(QList<quint64>, skipped);
        auto vault = vaultWithEntries9To14();
        const VaultKeys &keys = vault->keys.keys;
        const QString eleven = vault->file(QStringLiteral("journal/") + n16(11));
        // Writes an entry 11 that is sealed with the right keys, so that the record inside or the
        // generation is the only thing wrong with it.
        const auto sealEleven = [&](const QByteArray &record, const QUuid &generation) {
            writeFile(eleven, envelope::seal(record, envelope::journalEntry, objectFor(keys, "journal", generation, 11), keys,
                                             randomUuid()));
        };
        if (damage == QLatin1String("remove")) {
            QVERIFY(QFile::remove(eleven));
        } else if (damage.startsWith(QLatin1String("flip"))) {
            const QString path = damage == QLatin1String("flip") ? eleven : vault->file(QStringLiteral("journal/") + n16(9));
            QByteArray bytes = readFile(path);
            // XOR with a bit that is set changes the byte whatever it was, so the damage can't
            // come out as no damage.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
            writeFile(path, bytes);
        } else if (damage == QLatin1String("truncate")) {
            writeFile(eleven, readFile(eleven).chopped(1));
        } else if (damage == QLatin1String("swap")) {
            const QString twelve = vault->file(QStringLiteral("journal/") + n16(12));
            // QFile::rename doesn't overwrite an existing file, so the swap goes by way of a third
            // name. Both files stay intact and only stand under each other's number.
            QVERIFY(QFile::rename(eleven, eleven + QLatin1String(".tmp")));
            QVERIFY(QFile::rename(twelve, eleven));
            QVERIFY(QFile::rename(eleven + QLatin1String(".tmp"), twelve));
        } else if (damage == QLatin1String("rechain")) {
            // The envelope opens and the record reads well, but it names entry 9 where entry 10 is
            // due, so only the check of the chain can reject it.
            const ReadEntry nine = readEntry(vault->path(), keys, vault->generation(), 9);
            sealEleven(journalRecord(nine.envelopeId, entryOf("change 11")), vault->generation());
        } else if (damage == QLatin1String("short record")) {
            // The record loses 3 bytes before it is sealed, so the envelope is sound and the
            // reading of the record has to notice the loss.
            const ReadEntry ten = readEntry(vault->path(), keys, vault->generation(), 10);
            QByteArray record = journalRecord(ten.envelopeId, entryOf("", {{QStringLiteral("notes"), 11}}));
            sealEleven(record.left(record.size() - 3), vault->generation());
        } else if (damage == QLatin1String("generation")) {
            const ReadEntry ten = readEntry(vault->path(), keys, vault->generation(), 10);
            // Keys, number and predecessor are right; only the generation in the sealed name
            // differs.
            sealEleven(journalRecord(ten.envelopeId, entryOf("change 11")), randomUuid());
        } else if (damage == QLatin1String("huge")) {
            QFile file(eleven);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // One byte above the limit.
            QVERIFY(file.resize(store::kWorkingCopySizeLimit + 1)); // sparse: nothing is read
        }
        vault->reopen();
        const LoadedJournal loaded = vault->store->load();
        QCOMPARE(loaded.snapshot.value(), QByteArray("image 8"));
        QCOMPARE(changesOf(loaded), entries);
        QCOMPARE(loaded.skipped, skipped);
        // With no entry replayed, the last applied number is that of the snapshot, 8.
        QCOMPARE(loaded.lastApplied, entries.isEmpty() ? 8u : entries.last());
        // The sequence counts the skipped files as well and stays at 14, even where replay ended
        // at 8 or 10.
        QCOMPARE(vault->store->sequence(), 14u);
        for (size_t i = 0; i < loaded.entries.size(); ++i) {
            QCOMPARE(loaded.entries[i].sequences.size(), size_t(1));
            QCOMPARE(loaded.entries[i].sequences[0].seq, qint64(entries[qsizetype(i)]));
        }
        // The next entry continues the chain that was kept, after every number in use.
        vault->store->appendChangeset(entryOf("change 15"));
        // The entry is number 15 and not 11: reusing a number would collide with a skipped file
        // that is still in the folder.
        QCOMPARE(journalFiles(vault->path()).last(), n16(15));
    }

    // Opening sets skipped entries aside unchanged; the next snapshot starts a new generation, so
    // they can never be replayed, and their numbers are never used again.
    void skippedEntriesAreSetAsideForGood()
    {
        auto vault = vaultWithEntries9To14();
        const QString eleven = vault->file(QStringLiteral("journal/") + n16(11));
        QByteArray bytes = readFile(eleven);
        bytes[100] = char(bytes[100] ^ 1);
        writeFile(eleven, bytes);
        // Kept to show that entry 14, which is undamaged itself, is moved byte for byte.
        const QByteArray fourteen = readFile(vault->file(QStringLiteral("journal/") + n16(14)));
        vault->reopen();
        const QUuid before = vault->generation();
        const LoadedJournal loaded = vault->store->load();
        // The old generation is passed along because it becomes part of the file name,
        // "<generation>-<number>.vlv", so equal numbers from different generations can lie side by
        // side in damaged/.
        vault->store->moveToDamaged(loaded.skipped, before);
        // This only marks the wish. The generation changes when the next snapshot is written.
        vault->store->setNewGeneration(true);
        QCOMPARE(journalFiles(vault->path()), (QStringList{n16(9), n16(10)}));
        const QString damaged = vault->file(QStringLiteral("damaged/") + uuidText(before) + QLatin1Char('-') + n16(14));
        QCOMPARE(readFile(damaged), fourteen);
        // Entries 11 to 14: the damaged one and the three that depended on it.
        QCOMPARE(QDir(vault->file(QStringLiteral("damaged"))).entryList(QDir::Files).size(), 4);

        vault->store->writeSnapshot("image 15");
        // The new generation must stand in memory and in vault.json alike, and the pending file
        // that bridged the two writes must be gone.
        QVERIFY(vault->generation() != before);
        QCOMPARE(readManifestIfPresent(vault->path())->generation, vault->generation());
        QVERIFY(!QFileInfo::exists(vault->file(QStringLiteral("generation.pending"))));
        QVERIFY(journalFiles(vault->path()).isEmpty());
        QCOMPARE(QDir(vault->path()).entryList({QStringLiteral("snapshot-*")}, QDir::Files), QStringList{QStringLiteral("snapshot-") + n16(15)});

        // Put back, the damaged entries don't belong to the new generation.
        QVERIFY(QFile::copy(damaged, vault->file(QStringLiteral("journal/") + n16(16))));
        vault->reopen();
        const LoadedJournal again = vault->store->load();
        QCOMPARE(again.snapshot.value(), QByteArray("image 15"));
        QVERIFY(again.entries.empty());
        QCOMPARE(again.skipped, QList<quint64>{16});
    }

    void onlyNumberedNamesCount()
    {
        auto vault = emptyVault();
        vault->store->writeSnapshot("image");
        vault->store->appendChangeset(entryOf("change 2"));
        const QByteArray entry = readFile(vault->file(QStringLiteral("journal/") + n16(2)));
        // In turn: 15 digits, a wrong extension, a letter among the digits, 17 digits and a
        // capital extension. Each holds a really sealed entry, so the name alone must rule it out,
        // and none may even be listed as skipped.
        for (const QString &name : {QStringLiteral("000000000000003.vlv"), QStringLiteral("0000000000000003.vlx"),
                                    QStringLiteral("000000000000000x.vlv"), QStringLiteral("00000000000000003.vlv"),
                                    QStringLiteral("0000000000000003.VLV")})
            writeFile(vault->file(QStringLiteral("journal/") + name), entry);
        // The name is right, but it belongs to a folder and not to a file.
        QVERIFY(QDir(vault->file(QStringLiteral("journal"))).mkdir(n16(4)));
        writeFile(vault->file(QStringLiteral("snapshot-000000000000009.vlv")), "x");
        // Differs from a snapshot's name only in its capital S. Were it taken for snapshot 9, its
        // content "x" would make load fail.
        writeFile(vault->file(QStringLiteral("Snapshot-") + n16(9)), "x");
        vault->reopen();
        const LoadedJournal loaded = vault->store->load();
        QCOMPARE(loaded.entries.size(), size_t(1));
        QVERIFY(loaded.skipped.isEmpty());
        // The numbers in the ignored names must not push the sequence up either, so it stays at 2.
        QCOMPARE(vault->store->sequence(), 2u);
    }

    void aVaultWithoutItsSnapshotDoesntOpen_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("journal entries") << QStringLiteral("journal");
        QTest::newRow("a damaged entry") << QStringLiteral("damaged");
    }
    void aVaultWithoutItsSnapshotDoesntOpen()
    {
        QFETCH(QString, left);
        auto vault = emptyVault();
        vault->store->appendChangeset(entryOf("change"));
        // Moves the only entry away, so the journal is empty and nothing but damaged/ shows that
        // the vault has been written to.
        if (left == QLatin1String("damaged"))
            vault->store->moveToDamaged({1}, vault->generation());
        vault->reopen();
        const CaughtError caught = catchError([&] { vault->store->load(); });
        QCOMPARE(caught.type, QStringLiteral("VaultError"));
        QCOMPARE(caught.kind, int(VaultError::damaged));
        // Opening as an empty vault would hide the loss, so load throws instead.
        QCOMPARE(caught.text, QStringLiteral("the snapshot is missing"));
    }

    void aSnapshotThatDoesntOpenFails_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("flipped byte") << QStringLiteral("flip");
        QTest::newRow("renamed from an older number") << QStringLiteral("rename");
        QTest::newRow("past the size cap") << QStringLiteral("huge");
    }
    // Puts a bad snapshot 2 beside the good snapshot 1. Load must fail and name the newer file;
    // falling back to the older one would silently lose what came after it.
    void aSnapshotThatDoesntOpenFails()
    {
        QFETCH(QString, damage);
        auto vault = emptyVault();
        vault->store->writeSnapshot("image");
        const QString name = QStringLiteral("snapshot-") + n16(2);
        const QString path = vault->file(name);
        if (damage == QLatin1String("flip")) {
            QByteArray bytes = readFile(vault->file(QStringLiteral("snapshot-") + n16(1)));
            bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 1);
            writeFile(path, bytes);
        } else if (damage == QLatin1String("rename")) {
            // The bytes are untouched, but the envelope was sealed for number 1 and so doesn't
            // open as number 2.
            QVERIFY(QFile::copy(vault->file(QStringLiteral("snapshot-") + n16(1)), path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(store::kWorkingCopySizeLimit + 1));
        }
        vault->reopen();
        // Read back in pieces, the same snapshot holds nothing.
        QVERIFY(!vault->store->newestSnapshotHolds("image"));
        const CaughtError caught = catchError([&] { vault->store->load(); });
        QCOMPARE(caught.type, QStringLiteral("VaultError"));
        QCOMPARE(caught.kind, int(VaultError::damaged));
        QCOMPARE(caught.text, name);
        // Read in pieces it fails the same, at the latest when its pieces are asked for.
        vault->reopen();
        // Both calls stand inside the catch, because the error may come from loadInPieces itself
        // or only when the pieces are read.
        const CaughtError inPieces = catchError([&] { joinedPieces(vault->store->loadInPieces()); });
        QCOMPARE(inPieces.type, QStringLiteral("VaultError"));
        QCOMPARE(inPieces.kind, int(VaultError::damaged));
        QCOMPARE(inPieces.text, name);
    }

    // A snapshot sealed whole and one sealed from a reader are the same kind of file: either is read
    // back whole or in pieces to the same bytes, with the chain after it, and is found to hold them.
    void aSnapshotReadsTheSameHowEverItWasWritten_data()
    {
        QTest::addColumn<bool>("fromReader");
        QTest::newRow("sealed whole") << false;
        QTest::newRow("sealed from a reader") << true;
    }
    void aSnapshotReadsTheSameHowEverItWasWritten()
    {
        QFETCH(bool, fromReader);
        auto vault = emptyVault();
        // Three MiB and 5 bytes, so the image is not a whole number of MiB and ends in a short
        // rest.
        QByteArray image(3 * 1048576 + 5, Qt::Uninitialized);
        for (qsizetype i = 0; i < image.size(); ++i)
            image[i] = char((i * 131) >> 9);
        if (fromReader)
            vault->store->writeSnapshotFrom(readerOver(image));
        else
            vault->store->writeSnapshot(image);
        vault->store->appendChangeset(entryOf("change 2"));
        // Asked both ways, as the check takes the whole image or a reader; how the file was
        // written must make no difference to either.
        QVERIFY(vault->store->newestSnapshotHolds(image));
        QVERIFY(vault->store->newestSnapshotHolds(readerOver(image)));
        QByteArray other = image;
        // A single changed bit near the start is enough for a no.
        other[5] = char(other[5] ^ 1);
        QVERIFY(!vault->store->newestSnapshotHolds(readerOver(other)));

        vault->reopen();
        const LoadedJournal whole = vault->store->load();
        QVERIFY(whole.snapshot.value() == image);
        QCOMPARE(changesOf(whole), QList<quint64>{2});
        vault->reopen();
        const LoadedJournal pieces = vault->store->loadInPieces();
        // Here the snapshot member stays unset and the bytes come only through snapshotPieces. The
        // entries are loaded as usual.
        QVERIFY(!pieces.snapshot);
        QCOMPARE(changesOf(pieces), QList<quint64>{2});
        QCOMPARE(pieces.lastApplied, quint64(2));
        QVERIFY(joinedPieces(pieces) == image);
        // Asked again, the pieces are read again from the start.
        QVERIFY(joinedPieces(pieces) == image);
    }

    // The read-back check of a snapshot: only the newest one, under the manifest's generation,
    // holding exactly the bytes asked about.
    void theNewestSnapshotIsReadBackInPieces()
    {
        auto vault = emptyVault();
        // With no snapshot in the folder the answer is no, even for an empty image.
        QVERIFY(!vault->store->newestSnapshotHolds(""));
        QByteArray image(3 * 1048576 + 5, Qt::Uninitialized);
        for (qsizetype i = 0; i < image.size(); ++i)
            image[i] = char((i * 131) >> 9);
        vault->store->writeSnapshot(image);
        QVERIFY(vault->store->newestSnapshotHolds(image));
        QByteArray other = image;
        // Three near misses follow: the last byte changed, one byte missing and one byte too many.
        // A comparison that stopped at the shorter of the two would pass the last two.
        other[other.size() - 1] = char(other[other.size() - 1] ^ 1);
        QVERIFY(!vault->store->newestSnapshotHolds(other));
        QVERIFY(!vault->store->newestSnapshotHolds(image.first(image.size() - 1)));
        QVERIFY(!vault->store->newestSnapshotHolds(image + 'x'));
        vault->store->appendChangeset(entryOf("change"));
        vault->store->setNewGeneration(true);
        // The image was number 1 and the entry 2, so this one is 3. It is sealed under the new
        // generation, and the check has to look for it under that one.
        vault->store->writeSnapshot("second image");
        QVERIFY(!vault->store->newestSnapshotHolds(image));
        QVERIFY(vault->store->newestSnapshotHolds("second image"));
        // An older number beside it is not what is read back.
        QVERIFY(QFile::copy(vault->file(QStringLiteral("snapshot-") + n16(3)), vault->file(QStringLiteral("snapshot-") + n16(1))));
        QVERIFY(vault->store->newestSnapshotHolds("second image"));
        QVERIFY(QFile::remove(vault->file(QStringLiteral("snapshot-") + n16(1))));
        vault->reopen();
        // The copy under number 1 is gone again, and load finds snapshot 3 on its own.
        QCOMPARE(vault->store->load().snapshot.value(), QByteArray("second image"));
    }

    void damagedNumbersAreNeverReused()
    {
        auto vault = emptyVault();
        vault->store->writeSnapshot("image");
        QVERIFY(QDir(vault->path()).mkpath(QStringLiteral("damaged")));
        // A number in damaged/ counts whatever generation stands before it, even one this vault
        // never had.
        writeFile(vault->file(QStringLiteral("damaged/") + uuidText(randomUuid()) + QLatin1Char('-') + n16(40)), "old");
        // The first 10 characters of n16(90) are all zeros, with no full number and no extension,
        // so this file must not count.
        writeFile(vault->file(QStringLiteral("damaged/notes-") + n16(90).left(10)), "not numbered");
        vault->reopen();
        vault->store->load();
        QCOMPARE(vault->store->sequence(), 40u);
        // Continues at 41 although the only snapshot is number 1, which leaves a gap from 2 to 40
        // in the folder.
        vault->store->appendChangeset(entryOf("change"));
        QCOMPARE(journalFiles(vault->path()), QStringList{n16(41)});
    }

    void schemaBackupsKeepTheNewestEarlierOne()
    {
        auto vault = emptyVault();
        vault->store->writeSnapshot("image");
        const QString gen = uuidText(vault->generation());
        QVERIFY(QDir(vault->path()).mkpath(QStringLiteral("backups")));
        // The numbers are out of order on purpose: the newest is the one with the highest number,
        // 12, and not the last one written.
        for (const quint64 n : {3, 12, 7})
            writeFile(vault->file(QStringLiteral("backups/before-schema-v20-") + gen + QStringLiteral("-snapshot-") + n16(n)), "old");
        writeFile(vault->file(QStringLiteral("backups/notes.txt")), "mine");
        // The name takes the schema version given and the number of the newest snapshot, here 22
        // and 1.
        vault->store->writeSchemaBackup("before migration", 22);
        const QString written = QStringLiteral("before-schema-v22-") + gen + QStringLiteral("-snapshot-") + n16(1);
        QCOMPARE(QDir(vault->file(QStringLiteral("backups"))).entryList(QDir::Files),
                 (QStringList{QStringLiteral("before-schema-v20-") + gen + QStringLiteral("-snapshot-") + n16(12), written,
                              QStringLiteral("notes.txt")}));
        // A backup is sealed like snapshot 1 itself, under the same kind, generation and number,
        // so it opens in the same way although its content differs.
        const envelope::Opened opened = envelope::open(readFile(vault->file(QStringLiteral("backups/") + written)),
                                                       envelope::snapshot, objectFor(vault->keys.keys, "snapshot", vault->generation(), 1),
                                                       vault->keys.keys);
        QCOMPARE(opened.content, QByteArray("before migration"));
        QCOMPARE(vault->store->sequence(), 1u); // a backup takes no number of its own
    }

    // A snapshot under a new generation is written before vault.json names it; an interruption
    // in between (here: vault.json can't be written) leaves generation.pending for load to settle.
    void aPendingGenerationIsSettledByLoad_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::addColumn<bool>("adopted");
        // Only in this row is there a snapshot sealed under the pending generation, so only here
        // is that generation taken over.
        QTest::newRow("the interrupted snapshot's") << QStringLiteral("interrupted") << true;
        QTest::newRow("the manifest's own") << QStringLiteral("current") << false;
        QTest::newRow("another generation") << QStringLiteral("other") << false;
        QTest::newRow("not an id") << QStringLiteral("junk") << false;
    }
    void aPendingGenerationIsSettledByLoad()
    {
        QFETCH(QString, pending);
        QFETCH(bool, adopted);
        auto vault = emptyVault();
        vault->store->writeSnapshot("image 1");
        vault->store->appendChangeset(entryOf("change 2"));
        const VaultManifest before = vault->manifests->manifest();
        if (pending == QLatin1String("interrupted")) {
            vault->store->setNewGeneration(true);
            // A folder in the place of vault.json makes the writing of the manifest fail, after
            // the snapshot has been written.
            QVERIFY(QFile::remove(vault->file(QStringLiteral("vault.json"))));
            QVERIFY(QDir(vault->path()).mkdir(QStringLiteral("vault.json")));
            const CaughtError caught = catchError([&] { vault->store->writeSnapshot("image 3"); });
            QCOMPARE(caught.text, QStringLiteral("a vault file couldn't be written"));
            // The failed change must not show in memory: the manifest store still gives the former
            // generation.
            QCOMPARE(vault->manifests->manifest(), before);
            QVERIFY(QFileInfo::exists(vault->file(QStringLiteral("snapshot-") + n16(3))));
            // Entry 2 is still needed as long as vault.json names the old generation, so the old
            // files may go only after the manifest has been replaced.
            QVERIFY(QFileInfo::exists(vault->file(QStringLiteral("journal/") + n16(2))));
            QVERIFY(QDir(vault->path()).rmdir(QStringLiteral("vault.json")));
            // Restores the file as it stood before the attempt, which is the state an interruption
            // between the two writes leaves.
            writeFile(vault->file(QStringLiteral("vault.json")), before.toJson());
        } else {
            const QByteArray text = pending == QLatin1String("current") ? uuidText(before.generation).toUtf8()
                                  : pending == QLatin1String("other")   ? uuidText(randomUuid()).toUtf8()
                                                                        : QByteArray("pending");
            writeFile(vault->file(QStringLiteral("generation.pending")), text);
        }
        QVERIFY(QFileInfo::exists(vault->file(QStringLiteral("generation.pending"))));
        vault->reopen();
        const LoadedJournal loaded = vault->store->load();
        // The pending file is gone whatever was decided, so the next opening has nothing left to
        // settle.
        QVERIFY(!QFileInfo::exists(vault->file(QStringLiteral("generation.pending"))));
        const VaultManifest after = readManifestIfPresent(vault->path()).value();
        QCOMPARE(after, vault->manifests->manifest());
        QCOMPARE(after.generation != before.generation, adopted);
        // When adopted, snapshot 3 is loaded and entry 2, which it includes, is no longer
        // replayed. Otherwise snapshot 1 and its single entry stand as before.
        QCOMPARE(loaded.snapshot.value(), QByteArray(adopted ? "image 3" : "image 1"));
        QCOMPARE(loaded.entries.size(), size_t(adopted ? 0 : 1));
        // After an adoption load has written a new manifest, which has to verify under the vault's
        // keys and not merely carry the right generation.
        QVERIFY(keysVerify(vault->keys.keys, after));
    }

    void aFailedWriteAdvancesNothing()
    {
        auto vault = emptyVault();
        vault->store->writeSnapshot("image");
        int appended = 0;
        vault->store->setOnAppended([&](const VaultManifest &, quint64, bool) { ++appended; });
        // A plain file named journal keeps the folder from being made, so the append fails before
        // an entry exists.
        writeFile(vault->file(QStringLiteral("journal")), "a file where the folder goes");
        const CaughtError caught = catchError([&] { vault->store->appendChangeset(entryOf("lost")); });
        QCOMPARE(caught.kind, int(VaultError::unavailable));
        QCOMPARE(caught.text, QStringLiteral("the vault's folder can't be made"));
        // A failed append takes no number and isn't announced, so the next one can use number 2
        // without leaving a gap.
        QCOMPARE(vault->store->sequence(), 1u);
        QCOMPARE(appended, 0);
        QVERIFY(QFile::remove(vault->file(QStringLiteral("journal"))));
        vault->store->appendChangeset(entryOf("kept"));
        QCOMPARE(journalFiles(vault->path()), QStringList{n16(2)});
        // The kept entry hangs on the snapshot. Had the store moved on to the lost entry's
        // envelope, load would find the chain broken here.
        QCOMPARE(readEntry(vault->path(), vault->keys.keys, vault->generation(), 2).record.predecessor,
                 snapshotEnvelopeId(vault->path(), 1));
        QCOMPARE(appended, 1);
    }

    void writeStateReportsReachTheCallback()
    {
        auto vault = emptyVault();
        // Without a callback the report must simply come to nothing; it isn't kept for a listener
        // that comes later, as the list below shows.
        vault->store->reportWriteState(QStringLiteral("nobody listens"));
        QList<std::optional<QString>> reports;
        vault->store->setOnWriteState([&](const std::optional<QString> &problem) { reports.append(problem); });
        vault->store->reportWriteState(QStringLiteral("disk full"));
        // An empty value says that writing works again.
        vault->store->reportWriteState(std::nullopt);
        QCOMPARE(reports, (QList<std::optional<QString>>{QStringLiteral("disk full"), std::nullopt}));
    }

    // What a working copy commits over the store comes back whole through load.
    void aWorkingCopyReopensWithEveryCommit()
    {
        QTemporaryDir folder;
        const auto vault = slotlessVault();
        // The image carries an older schema version, which is what makes the opening write a
        // backup.
        createVault(folder.path(), vault, libraryImage(21));
        std::vector<std::pair<QString, QString>> expected;
        {
            ReopenedVault opened = openVault(folder.path(), vault.keys);
            // The old schema version asked for a backup before anything else.
            QCOMPARE(QDir(folder.filePath(QStringLiteral("backups"))).entryList(QDir::Files).size(), 1);
            DriverConnection connection(opened.copy->name());
            QVERIFY(connection.opened());
            for (int i = 0; i < 12; ++i) {
                QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes (title, body) VALUES (?, ?)"),
                                         {QStringLiteral("note %1").arg(i), QByteArray(i * 100, char(i))}),
                         QString());
                // Runs once, as a commit of its own: 12 inserts and this delete make the 13
                // journal files counted below.
                if (i == 5)
                    QCOMPARE(connection.exec(QStringLiteral("DELETE FROM notes WHERE id = 3")), QString());
            }
            QCOMPARE(journalFiles(folder.path()).size(), 13);
            // Taken while the copy is still open; the end of the block then closes the connection
            // and the copy before the folder is opened again.
            expected = store::checkSnapshot(opened.copy->snapshot());
        }
        ReopenedVault reopened = openVault(folder.path(), vault.keys);
        QCOMPARE(reopened.loaded.entries.size(), size_t(13));
        QCOMPARE(store::checkSnapshot(reopened.copy->snapshot()), expected);
        DriverConnection connection(reopened.copy->name());
        QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes (title) VALUES ('after')")), QString());
        // The AUTOINCREMENT counter came back with the entries: no id is handed out twice.
        QCOMPARE(connection.rows(QStringLiteral("SELECT max(id) FROM notes")), QStringList{QStringLiteral("15")});
        // A copy that replayed entries starts dirty, so its first commit is written as a snapshot.
        QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("snapshot-*")}, QDir::Files), QStringList{QStringLiteral("snapshot-") + n16(15)});
        QVERIFY(journalFiles(folder.path()).isEmpty());
    }

    // Three connections commit at once: every entry gets the next number and chains to the one
    // before it, whichever thread wrote it.
    void threeThreadsCommitInOneChain()
    {
        QTemporaryDir folder;
        const auto vault = slotlessVault();
        createVault(folder.path(), vault, libraryImage());
        ReopenedVault opened = openVault(folder.path(), vault.keys);
        // The callback may run on any of the three committing threads, so the list needs a lock.
        std::mutex mutex;
        std::vector<quint64> numbers;
        opened.store->setOnAppended([&](const VaultManifest &, quint64 n, bool) {
            std::lock_guard guard(mutex);
            numbers.push_back(n);
        });
        constexpr int perThread = 60;
        // The workers only count their failures: a failed QCOMPARE would return from the lambda
        // alone, so the checking is left to the test's own thread.
        std::atomic<int> failures{0};
        const auto commit = [&](int thread) {
            // Each thread has a connection of its own to the shared copy, so the commits meet in
            // the store and not in the connection.
            DriverConnection connection(opened.copy->name());
            if (!connection.opened()) {
                ++failures;
                return;
            }
            for (int i = 0; i < perThread; ++i) {
                if (!connection.exec(QStringLiteral("INSERT INTO notes (title) VALUES (?)"), {QStringLiteral("%1-%2").arg(thread).arg(i)}).isEmpty())
                    ++failures;
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back(commit, t);
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(numbers.size(), size_t(3 * perThread));
        // The list must be in order as it stands, without sorting: the callback has to be called
        // in the order of the numbers, 2 to 181.
        for (size_t i = 0; i < numbers.size(); ++i)
            QCOMPARE(numbers[i], quint64(i + 2)); // the first snapshot took number 1
        const auto expected = store::checkSnapshot(opened.copy->snapshot());

        // Every entry's predecessor is the envelope before it.
        QUuid previous = snapshotEnvelopeId(folder.path(), 1);
        // Walks the files from entry 2 to entry 181, carrying each envelope's id over to the next
        // comparison. It reads them directly, without the help of load.
        for (quint64 n = 2; n <= 3 * perThread + 1; ++n) {
            const ReadEntry read = readEntry(folder.path(), vault.keys, vault.manifest.generation, n);
            QCOMPARE(read.record.predecessor, std::optional<QUuid>(previous));
            previous = read.envelopeId;
        }
        // Lets go of the first copy and its store before the folder is opened again.
        opened = {};
        ReopenedVault reopened = openVault(folder.path(), vault.keys);
        QVERIFY(reopened.loaded.skipped.isEmpty());
        QCOMPARE(reopened.loaded.entries.size(), size_t(3 * perThread));
        QCOMPARE(store::checkSnapshot(reopened.copy->snapshot()), expected);
    }

    void pinsOnlyMoveForward_data()
    {
        QTest::addColumn<quint32>("epoch");
        QTest::addColumn<quint64>("sequence");
        QTest::addColumn<bool>("replaced");
        // Each row is offered against a pin of epoch 1 and sequence 20.
        QTest::newRow("lower sequence") << 1u << quint64(15) << false;
        QTest::newRow("same sequence") << 1u << quint64(20) << false;
        QTest::newRow("higher sequence") << 1u << quint64(21) << true;
        // The epoch is compared first, so sequence 1 of epoch 2 is newer than sequence 20 of epoch
        // 1, and in the next row 99 doesn't help epoch 0.
        QTest::newRow("next epoch, lower sequence") << 2u << quint64(1) << true;
        QTest::newRow("earlier epoch") << 0u << quint64(99) << false;
    }
    void pinsOnlyMoveForward()
    {
        QFETCH(quint32, epoch);
        QFETCH(quint64, sequence);
        QFETCH(bool, replaced);
        QTemporaryDir folder;
        auto settings = std::make_shared<QSettings>(folder.filePath(QStringLiteral("pins.ini")), QSettings::IniFormat);
        VaultPins pins(settings);
        VaultManifest manifest = slotlessVault().manifest;
        QVERIFY(!pins.read(manifest));
        pins.write(manifest, 20);
        const QString key = QStringLiteral("vault.pin.") + uuidText(manifest.workspaceID);
        // Fixes the stored form: one key per workspace id, with epoch and sequence as compact
        // JSON. Pins already saved depend on it.
        QCOMPARE(settings->value(key).toByteArray(), QByteArray("{\"epoch\":1,\"sequence\":20}"));
        // The workspace stays the same, so the offer meets the pin written above and not an empty
        // place.
        manifest.epoch = epoch;
        pins.pinIfNewer(manifest, sequence);
        // Read through new VaultPins and QSettings objects over the same file, so the answer
        // doesn't rest on anything the first VaultPins remembers.
        const auto pin = VaultPins(std::make_shared<QSettings>(folder.filePath(QStringLiteral("pins.ini")), QSettings::IniFormat)).read(manifest);
        QVERIFY(pin);
        // Both fields move together or not at all; a refused offer leaves 1 and 20 as they were.
        QCOMPARE(pin->epoch, replaced ? epoch : 1u);
        QCOMPARE(pin->sequence, replaced ? sequence : quint64(20));
    }

    void withoutSettingsThereAreNoPins()
    {
        // With null settings both ways of writing do nothing and reading finds no pin, so callers
        // needn't check whether there are settings.
        VaultPins pins(nullptr);
        const VaultManifest manifest = slotlessVault().manifest;
        pins.write(manifest, 5);
        pins.pinIfNewer(manifest, 6);
        QVERIFY(!pins.read(manifest));
    }

private:
    static bool keysVerify(const VaultKeys &keys, const VaultManifest &manifest) { return keys.verify(manifest); }
};

VELM_TEST_GUILESS_MAIN(VaultStoreTest)

} // namespace tst_vaultstore

#include "tst_vaultstore.moc"
