/*
 * Drives the manifest store through its changes and checks after them that the manifest in memory,
 * vault.json and slots.retired agree, or that a refused change touched none of them. Most tests
 * start from the shared fixture vault, build a store in a fresh temporary folder, change it, then
 * read the files back or make a second store over them. Ids of removed slots go to slots.retired,
 * which later merges consult. Python reads the same files independently, and two further tests
 * cover the file writer beneath the store: its failures, and how early its bytes reach the disk.
 */
#include "vaultfixture.h"

#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "tests/vault/crypto/pythonreaders.h"
#include "vault/crypto/keymanager.h"
#include "vault/manifeststore.h"
#include "vault/vaulterror.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/syscall.h>
#include <unistd.h>

namespace tst_manifeststore {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;

namespace {

const QString manifestFile = QStringLiteral("vault.json");
const QString retiredFile = QStringLiteral("slots.retired");

// The fixture vault with one pairing slot added.
keymanager::Pairing pairedVault()
{
    // Works on a manifest derived from the fixture, not on the fixture itself. Tests pair the
    // result with vaultWithSlots().keys, so they rely on that function handing out the same vault
    // each time.
    const auto &created = vaultWithSlots();
    return keymanager::addPairingSlot(created.manifest, created.keys, QDateTime::currentMSecsSinceEpoch());
}

// Returns the first permanent slot of the kind. With none it returns a default slot instead of
// failing, so the caller must know that the manifest has one.
KeySlot slotOfKind(const VaultManifest &manifest, KeySlot::Kind kind)
{
    for (const KeySlot &slot : manifest.permanentSlots()) {
        if (slot.kind == kind)
            return slot;
    }
    return {};
}

QSet<QUuid> idsOf(const VaultManifest &manifest)
{
    // Takes in permanent and pairing slots alike. Being a set, it lets tests compare manifests
    // without depending on the order of their slots.
    QSet<QUuid> ids;
    for (const KeySlot &slot : manifest.keySlots)
        ids.insert(slot.id);
    return ids;
}

// Takes the folder and the recovery key as arguments; the prepended Python supplies the imports
// and open_vault. The failing asserts carry the offending value so that it shows in the test's
// error. On success it prints the root key as hex and the retired ids, which the test compares
// with its own.
const QString retiredCheck = velm::testing::vaultPython() + QStringLiteral(R"PY(
folder, recovery = sys.argv[1], sys.argv[2]
raw = open(folder + "/vault.json", "rb").read()
assert b"\\/" not in raw, "escaped slash"
m = json.loads(raw)
ids = [m["workspaceID"], m["generation"]] + [s["id"] for s in m["slots"]]
for text in ids:
    assert text == str(uuid.UUID(text)).upper(), text
root = open_vault(m, "recovery", recovery)
retired = open(folder + "/slots.retired", "rb").read()
expected = json.dumps(sorted(json.loads(retired)), separators=(",", ":")).encode()
assert retired == expected, (retired, expected)
print(json.dumps({"root": root.hex(), "retired": json.loads(retired)}))
)PY");

// The page-cache state of an open file (Linux's cachestat), in pages; nothing where the system
// can't tell.
struct CacheState {
    // The kernel fills this struct directly, so the order and the 64-bit width of the five fields
    // must stay as they are.
    quint64 cached = 0, dirty = 0, writeback = 0, evicted = 0, recentlyEvicted = 0;
};
std::optional<CacheState> cacheStateOf(int fd)
{
#ifdef __NR_cachestat
    const long number = __NR_cachestat;
#elif defined(__x86_64__) || defined(__aarch64__)
    // System headers older than the call lack its name; the number is the same on these two
    // architectures.
    const long number = 451;
#else
    return std::nullopt;
#endif
    struct {
        quint64 offset = 0, length = 0; // to the end of the file
    } range;
    CacheState state;
    // A kernel without the call fails here too, which the test using this turns into a skip rather
    // than a failure.
    if (::syscall(number, fd, &range, &state, 0) != 0)
        return std::nullopt;
    return state;
}

// The descriptors this process holds on files in the folder (a file still being written too).
QList<int> descriptorsIn(const QString &folder)
{
    QList<int> found;
    // The links under /proc/self/fd show resolved paths, so the folder must be made canonical
    // before comparing. The closing slash keeps "/tmp/a" from matching a file in "/tmp/ab".
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    // QDir::System also lists links whose target doesn't resolve, as for an open file that has no
    // name in the folder; QDir::Files alone would drop them.
    for (const QFileInfo &entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        if (entry.symLinkTarget().startsWith(prefix))
            found.append(entry.fileName().toInt());
    }
    return found;
}

} // namespace

// Functions ending in _data supply the rows for the test of the same name. Tests build their own
// store, so none depends on what another did to a manifest.
class ManifestStoreTest : public QObject {
    Q_OBJECT

private slots:
    void aManifestThatDoesntVerifyMakesNoStore_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("revision changed") << 0;
        QTest::newRow("another vault's keys") << 1;
    }
    void aManifestThatDoesntVerifyMakesNoStore()
    {
        QFETCH(int, damage);
        const auto &created = vaultWithSlots();
        VaultManifest manifest = created.manifest;
        VaultKeys keys = created.keys;
        // Row 0 changes a field after the manifest was authenticated; row 1 leaves the manifest
        // intact but brings another vault's keys. Either way the check must fail before a store
        // exists.
        if (damage == 0)
            manifest.slotsRevision += 1;
        else
            keys = slotlessVault().keys;
        QTemporaryDir folder;
        const CaughtError caught = catchError([&] { VaultManifestStore::inFolder(keys, manifest, folder.path()); });
        QCOMPARE(caught.type, QStringLiteral("VaultError"));
        QCOMPARE(caught.kind, int(VaultError::damaged));
        QCOMPARE(caught.text, QStringLiteral("the manifest doesn't verify"));
    }

    void replaceComparesAndSwaps_data()
    {
        QTest::addColumn<int>("expectation");
        QTest::addColumn<bool>("taken");
        QTest::newRow("no expected manifest") << 0 << true;
        QTest::newRow("expected is the current one") << 1 << true;
        QTest::newRow("expected is another") << 2 << false;
    }
    void replaceComparesAndSwaps()
    {
        QFETCH(int, expectation);
        QFETCH(bool, taken);
        const auto &created = vaultWithSlots();
        QTemporaryDir folder;
        const auto store = VaultManifestStore::inFolder(created.keys, created.manifest, folder.path());
        const VaultManifest next = keymanager::nextGeneration(created.manifest, created.keys);
        std::optional<VaultManifest> expected;
        if (expectation == 1)
            expected = created.manifest;
        else if (expectation == 2)
            expected = keymanager::nextGeneration(created.manifest, created.keys);
        QCOMPARE(store->replace(next, expected), taken);
        QCOMPARE(store->manifest(), taken ? next : created.manifest);
        // Making a store in a folder doesn't write the manifest it was given, so the file's
        // existence shows whether the replacement was written.
        QCOMPARE(QFileInfo::exists(folder.filePath(manifestFile)), taken);
        if (taken)
            QCOMPARE(readManifestIfPresent(folder.path()).value(), next);
        // A new generation drops no slot, so even an accepted replacement leaves nothing to
        // retire.
        QVERIFY(!QFileInfo::exists(folder.filePath(retiredFile)));
    }

    void aCandidateThatDoesntVerifyChangesNothing_data()
    {
        QTest::addColumn<bool>("merge");
        QTest::newRow("replace") << false;
        QTest::newRow("merge") << true;
    }
    void aCandidateThatDoesntVerifyChangesNothing()
    {
        QFETCH(bool, merge);
        const auto &created = vaultWithSlots();
        QTemporaryDir folder;
        const auto store = VaultManifestStore::inFolder(created.keys, created.manifest, folder.path());
        VaultManifest forged = keymanager::nextGeneration(created.manifest, created.keys);
        // Dropping a slot without authenticating the manifest again leaves the old check value
        // over a different list of slots.
        forged.keySlots.removeLast();
        // mergeSlots returns nothing and replace returns a bool; the cast to void gives both
        // branches of the conditional one type.
        const CaughtError caught = catchError([&] { merge ? store->mergeSlots(forged) : void(store->replace(forged)); });
        QCOMPARE(caught.kind, int(VaultError::damaged));
        QCOMPARE(caught.text, QStringLiteral("the new manifest doesn't verify"));
        QCOMPARE(store->manifest(), created.manifest);
        // An empty folder rules out both files, so the candidate was refused before the retired
        // ids of its missing slot could be recorded.
        QVERIFY(QDir(folder.path()).isEmpty());
    }

    void aStoreInMemoryNeverWritesAFile()
    {
        QTemporaryDir here;
        const QString before = QDir::currentPath();
        // An in-memory store has an empty folder path, and a file name joined to that would land
        // in the current directory. Moving into an empty folder makes such a stray write visible
        // at the end.
        QVERIFY(QDir::setCurrent(here.path()));
        const keymanager::Pairing paired = pairedVault();
        const auto &keys = vaultWithSlots().keys;
        const auto store = VaultManifestStore::inMemory(keys, paired.manifest);
        QVERIFY(store->folder().isEmpty());
        const auto [key, slotId] = store->addPairingSlot(QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(store->manifest().pairingSlots().size(), 2);
        store->removePairingSlot(paired.slotId);
        store->removePairingSlot(slotId);
        // Retired ids are kept in memory as well, so the set works without its file.
        QCOMPARE(store->retiredSlots(), (QSet<QUuid>{paired.slotId, slotId}));
        const VaultManifest withRecovery = keymanager::replaceRecoveryKey(store->manifest(), keys).manifest;
        store->mergeSlots(withRecovery);
        // No pairing slots are left by now, so the merged slots are exactly the offered ones. With
        // a pairing slot in the store the two sets could differ.
        QCOMPARE(idsOf(store->manifest()), idsOf(withRecovery));
        QVERIFY(store->replace(keymanager::nextGeneration(store->manifest(), keys)));
        QVERIFY(QDir::setCurrent(before));
        QVERIFY(QDir(here.path()).isEmpty());
    }

    // slots.retired reaches the disk before any vault.json without the slot: when the manifest's
    // write fails, the id is retired and the manifest stays as it was.
    void aRemovedPairingSlotIsRetiredBeforeTheManifestChanges()
    {
        const keymanager::Pairing paired = pairedVault();
        const auto &keys = vaultWithSlots().keys;
        QTemporaryDir folder;
        const auto store = VaultManifestStore::inFolder(keys, paired.manifest, folder.path());
        QVERIFY(QDir(folder.path()).mkdir(manifestFile)); // vault.json can't be replaced by a file
        const CaughtError caught = catchError([&] { store->removePairingSlot(paired.slotId); });
        QCOMPARE(caught.kind, int(VaultError::unavailable));
        QCOMPARE(caught.text, QStringLiteral("a vault file couldn't be written"));
        // The manifest in memory still has the slot, because it changes only once vault.json is
        // written. Memory and disk therefore don't drift apart on a failed write.
        QCOMPARE(store->manifest(), paired.manifest);
        QCOMPARE(readFile(folder.filePath(retiredFile)), (QByteArray("[\"") + uuidText(paired.slotId).toLatin1() + "\"]"));

        QVERIFY(QDir(folder.path()).rmdir(manifestFile));
        // With the obstacle gone the same call completes: an id that is already retired doesn't
        // stop its slot from being taken out of the manifest.
        store->removePairingSlot(paired.slotId);
        QVERIFY(store->manifest().pairingSlots().isEmpty());
        // One step in total, although removal was tried twice; the failed attempt used up no
        // revision.
        QCOMPARE(store->manifest().slotsRevision, paired.manifest.slotsRevision + 1);
        QCOMPARE(readManifestIfPresent(folder.path()).value(), store->manifest());

        // Offered back as a permanent recovery slot, the retired id doesn't return.
        KeySlot comeback = paired.manifest.pairingSlots().first();
        // Without an expiry the slot counts as permanent, the sort that a merge takes over from an
        // offer.
        comeback.expires.reset();
        // The offer is authenticated with the vault's own keys and carries a changed set of slots,
        // so it can't be turned away as forged. What stops the slot is its retired id.
        const VaultManifest offered = keymanager::withSlots(
            store->manifest(), {slotOfKind(store->manifest(), KeySlot::passphrase), comeback}, 40, keys);
        const VaultManifest before = store->manifest();
        store->mergeSlots(offered);
        // The whole manifest is unchanged, revision included, so the offer's higher number alone
        // isn't adopted.
        QCOMPARE(store->manifest(), before);
        // A store made later reads the same retired set.
        QCOMPARE(VaultManifestStore::inFolder(keys, before, folder.path())->retiredSlots(), QSet<QUuid>{paired.slotId});
    }

    void mergeSlotsTakesPermanentSlotsAndKeepsPairingSlots_data()
    {
        QTest::addColumn<int>("offer");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<int>("revisionStep"); // the expected revision minus the current one
        QTest::newRow("same ids under another revision") << 0 << false << 0;
        // An offer that is taken over as it stands keeps its own revision when that is higher,
        // here the current one plus 5.
        QTest::newRow("new recovery slot, offered revision higher") << 1 << true << 5;
        // The offered revision 1 is behind the current one, so the result moves one past the
        // current revision and doesn't go backwards.
        QTest::newRow("new recovery slot, offered revision lower") << 2 << true << 1;
        // The store adds its own pairing slot to the offer, so the result equals neither side and
        // gets a number above both: current + 5 from the offer, plus 1, makes 6.
        QTest::newRow("offered without the pairing slot") << 3 << true << 6;
    }
    void mergeSlotsTakesPermanentSlotsAndKeepsPairingSlots()
    {
        QFETCH(int, offer);
        QFETCH(bool, changes);
        QFETCH(int, revisionStep);
        const keymanager::Pairing paired = pairedVault();
        const auto &keys = vaultWithSlots().keys;
        const VaultManifest current = paired.manifest;
        const KeySlot passphrase = slotOfKind(current, KeySlot::passphrase);
        const KeySlot pairing = current.pairingSlots().first();
        // A fresh slot has an id the store hasn't seen, which is what makes the merge count as a
        // change.
        const KeySlot newRecovery = keymanager::recoverySlot(randomBytes(32), keys);
        VaultManifest offered;
        switch (offer) {
        case 0:
            offered = keymanager::withSlots(current, current.keySlots, current.slotsRevision + 9, keys);
            break;
        case 1:
            offered = keymanager::withSlots(current, {passphrase, newRecovery, pairing}, current.slotsRevision + 5, keys);
            break;
        case 2:
            offered = keymanager::withSlots(current, {passphrase, newRecovery, pairing}, 1, keys);
            break;
        default:
            offered = keymanager::withSlots(current, {passphrase, newRecovery}, current.slotsRevision + 5, keys);
            break;
        }
        QTemporaryDir folder;
        const auto store = VaultManifestStore::inFolder(keys, current, folder.path());
        store->mergeSlots(offered);
        const VaultManifest merged = store->manifest();
        // An offer with the same ids writes no file, even though its revision is 9 higher.
        QCOMPARE(QFileInfo::exists(folder.filePath(manifestFile)), changes);
        if (!changes) {
            QCOMPARE(merged, current);
            return;
        }
        QCOMPARE(idsOf(merged), (QSet<QUuid>{passphrase.id, newRecovery.id, pairing.id}));
        // Compares the complete slot, so its expiry must survive the merge as well as its id.
        QCOMPARE(merged.pairingSlots(), QList<KeySlot>{pairing});
        QCOMPARE(merged.slotsRevision, current.slotsRevision + quint32(revisionStep));
        // Merging slots stays within the same generation, but the manifest needs a new check value
        // over its new slots and revision, which the next line verifies.
        QCOMPARE(merged.generation, current.generation);
        QVERIFY(keys.verify(merged));
        // The recovery slot that lost its place is retired, so a later offer can't bring it back.
        // The pairing slot missing from the last offer is kept and must not appear here.
        QCOMPARE(store->retiredSlots(), QSet<QUuid>{slotOfKind(current, KeySlot::recovery).id});
    }

    void removingAnIdThatIsNoPairingSlotChangesNothing_data()
    {
        QTest::addColumn<bool>("passphraseSlot");
        QTest::newRow("a passphrase slot's id") << true;
        QTest::newRow("an unknown id") << false;
    }
    void removingAnIdThatIsNoPairingSlotChangesNothing()
    {
        QFETCH(bool, passphraseSlot);
        const keymanager::Pairing paired = pairedVault();
        QTemporaryDir folder;
        const auto store = VaultManifestStore::inFolder(vaultWithSlots().keys, paired.manifest, folder.path());
        // The passphrase slot does exist, so this row shows that removal looks among pairing slots
        // rather than at any matching id.
        store->removePairingSlot(passphraseSlot ? slotOfKind(paired.manifest, KeySlot::passphrase).id : randomUuid());
        QCOMPARE(store->manifest(), paired.manifest);
        // With no slots.retired either, the passphrase slot's id wasn't retired on the way to
        // finding nothing to remove.
        QVERIFY(QDir(folder.path()).isEmpty());
    }

    void addingAPairingSlotWritesIt()
    {
        const auto &created = vaultWithSlots();
        QTemporaryDir folder;
        const auto store = VaultManifestStore::inFolder(created.keys, created.manifest, folder.path());
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto [key, slotId] = store->addPairingSlot(now);
        const VaultManifest written = readManifestIfPresent(folder.path()).value();
        QCOMPARE(written, store->manifest());
        QCOMPARE(written.pairingSlots().size(), 1);
        QCOMPARE(written.pairingSlots().first().id, slotId);
        // The time goes in as milliseconds and the expiry is stored in whole seconds, ten minutes
        // later: 1700000000123 becomes 1700000000 + 600 = 1700000600.
        QCOMPARE(*written.pairingSlots().first().expires, quint64(now / 1000 + 600));
        // A pairing key opens the vault through the same function as a recovery key. Passing the
        // same time keeps the slot inside its ten minutes.
        QCOMPARE(keymanager::unlockWithRecoveryKey(written, key.view(), now).root, created.keys.root);
    }

    void changingThePassphraseRetiresTheOldSlot()
    {
        const auto &created = vaultWithSlots();
        QTemporaryDir folder;
        const auto store = VaultManifestStore::inFolder(created.keys, created.manifest, folder.path());
        store->changePassphrase(QStringLiteral("a new passphrase"));
        const VaultManifest written = readManifestIfPresent(folder.path()).value();
        QCOMPARE(written, store->manifest());
        // The new passphrase gets a slot with an id of its own, and the old id is retired, so
        // merging an older manifest can't restore the old passphrase.
        QCOMPARE(store->retiredSlots(), QSet<QUuid>{slotOfKind(created.manifest, KeySlot::passphrase).id});
        // The root key is the same as before: changing the passphrase rewraps it and doesn't
        // replace it.
        QCOMPARE(keymanager::unlockWithPassphrase(written, QStringLiteral("a new passphrase")).root, created.keys.root);
        QVERIFY(catchError([&] { keymanager::unlockWithPassphrase(written, fixturePassphrase()); }).thrown);
        const CaughtError empty = catchError([&] { store->changePassphrase(QString()); });
        QCOMPARE(empty.type, QStringLiteral("other")); // the passphrase error passes through
        // The empty passphrase is refused before anything changes, so the slot made a moment ago
        // stays in force.
        QCOMPARE(store->manifest(), written);
    }

    void readingRetiredSlots_data()
    {
        const QString valid = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("ids");
        // Empty content stands for no file at all, since the test skips writing it.
        QTest::newRow("no file") << QByteArray() << QStringList();
        // Entries are judged one by one: a string that is no id and a number are passed over, and
        // the valid id beside them still counts.
        QTest::newRow("junk beside one id")
            << (QByteArray("[\"not an id\", 17, \"") + valid.toLatin1() + "\"]") << QStringList{valid};
        QTest::newRow("lower case") << (QByteArray("[\"") + valid.toLower().toLatin1() + "\"]") << QStringList{valid};
        QTest::newRow("an object") << (QByteArray("{\"a\":\"") + valid.toLatin1() + "\"}") << QStringList();
        // QUuid itself would accept braces, so the reader has to check the written form and not
        // just whether the text parses.
        QTest::newRow("braces") << (QByteArray("[\"{") + valid.toLatin1() + "}\"]") << QStringList();
        // Still a valid JSON array, because spaces may stand before the bracket. At 1048616 bytes
        // it is over the limit, and the file is then ignored as a whole.
        QTest::newRow("past one MiB")
            << (QByteArray("[\"") + valid.toLatin1() + "\"" + QByteArray(0x100000, ' ') + "]") << QStringList();
    }
    void readingRetiredSlots()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, ids);
        QTemporaryDir folder;
        if (!content.isEmpty())
            writeFile(folder.filePath(retiredFile), content);
        const auto &created = vaultWithSlots();
        QSet<QUuid> expected;
        for (const QString &id : ids)
            expected.insert(QUuid::fromString(id));
        // Content that can't be used gives an empty set and no error, so a damaged file doesn't
        // keep the store from being made.
        QCOMPARE(VaultManifestStore::inFolder(created.keys, created.manifest, folder.path())->retiredSlots(), expected);
    }

    void readingTheManifest_data()
    {
        QTest::addColumn<int>("size"); // -1: no file, 0: the manifest as written, else padded with spaces
        QTest::addColumn<QString>("error");
        QTest::newRow("no file") << -1 << QString();
        QTest::newRow("the manifest") << 0 << QString();
        // The limit is inclusive: 65536 bytes are read, and one more is refused.
        QTest::newRow("65536 bytes") << 65536 << QString();
        QTest::newRow("65537 bytes") << 65537 << QStringLiteral("manifest too large");
    }
    void readingTheManifest()
    {
        QFETCH(int, size);
        QFETCH(QString, error);
        const auto &created = vaultWithSlots();
        QTemporaryDir folder;
        QByteArray bytes = created.manifest.toJson();
        // Spaces after the closing brace are valid JSON, so the padded manifest means the same and
        // the size alone decides.
        if (size > 0)
            bytes += QByteArray(size - bytes.size(), ' ');
        if (size >= 0)
            writeFile(folder.filePath(manifestFile), bytes);
        if (error.isEmpty()) {
            const auto read = readManifestIfPresent(folder.path());
            // A missing file is an empty result rather than an error, which lets callers tell a
            // folder without a manifest from a bad one.
            QCOMPARE(read.has_value(), size >= 0);
            if (read)
                QCOMPARE(*read, created.manifest);
            return;
        }
        const CaughtError caught = catchError([&] { readManifestIfPresent(folder.path()); });
        QCOMPARE(caught.type, QStringLiteral("CryptoError"));
        QCOMPARE(caught.text, error);
    }

    void aFailedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("error");
        QTest::newRow("folder under a file") << QStringLiteral("plain/vault.json") << QStringLiteral("the vault's folder can't be made");
        QTest::newRow("a folder in the way") << QStringLiteral("taken") << QStringLiteral("a vault file couldn't be written");
    }
    void aFailedWriteKeepsTheOldFile()
    {
        QFETCH(QString, target);
        QFETCH(QString, error);
        QTemporaryDir folder;
        writeFile(folder.filePath(QStringLiteral("plain")), "old");
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken")));
        const CaughtError caught = catchError([&] { writeVaultFile(folder.filePath(target), "new"); });
        QCOMPARE(caught.kind, int(VaultError::unavailable));
        QCOMPARE(caught.text, error);
        QCOMPARE(readFile(folder.filePath(QStringLiteral("plain"))), QByteArray("old"));
        // Listing hidden entries as well shows that neither failure left a temporary file behind.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("plain"), QStringLiteral("taken")}));
        // Missing parent folders are made on the way, here two levels of them.
        writeVaultFile(folder.filePath(QStringLiteral("deep/er/file")), "made");
        QCOMPARE(readFile(folder.filePath(QStringLiteral("deep/er/file"))), QByteArray("made"));
    }

    // Python's json and the second reader of vault.json check the files as another program
    // would: upper-case ids, no escaped slashes, a key check that verifies, and slots.retired in
    // Python's own compact sorted form.
    // A snapshot's worth of bytes written in pieces reaches the disk as it comes: a save's small
    // flush beside it then never waits behind all of it at the commit.
    void aFileWrittenInPiecesReachesTheDiskAsItComes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("snapshot-0000000000000002.vlv"));
        constexpr qint64 total = qint64(96) << 20;
        // Must be a multiple of the piece size, as the check below waits for an exact match: 80
        // MiB is reached after piece 320 of 384.
        constexpr qint64 lookedAt = qint64(80) << 20;
        const QByteArray piece(256 * 1024, 'x');
        std::optional<CacheState> seen;
        writeVaultFile(path, [&](const auto &write) {
            for (qint64 written = 0; written < total; written += piece.size()) {
                write(piece);
                if (written + piece.size() != lookedAt)
                    continue;
                // The file is still under construction, so it is found by its open descriptor and
                // not by its final name. Exactly one is expected, or the figures could belong to
                // another file.
                const QList<int> open = descriptorsIn(dir.path());
                QCOMPARE(open.size(), 1);
                seen = cacheStateOf(open.first());
            }
        });
        QCOMPARE(QFileInfo(path).size(), total);
        if (!seen)
            QSKIP("this system doesn't tell what of a file is written");
        // What the file holds in memory that the disk hasn't had yet or is still writing: a few
        // MiB at most, not the 80 written so far.
        const qint64 unwritten = qint64(seen->dirty + seen->writeback) * 4096;
        // The bound of 24 MiB is 6144 pages of 4096 bytes. Had the writer left flushing to the
        // end, up to 20480 pages could be waiting after 80 MiB.
        QVERIFY2(unwritten <= qint64(24) << 20, qPrintable(QStringLiteral("%1 MiB not yet written").arg(unwritten >> 20)));
    }

    void pythonReadsTheFiles()
    {
        const auto &created = vaultWithSlots();
        const auto &keys = created.keys;
        QTemporaryDir folder;
        const auto store = VaultManifestStore::inFolder(keys, created.manifest, folder.path());
        QList<QUuid> removed;
        // Three rounds leave three ids in slots.retired. They are random, so the order of removal
        // usually isn't the sorted order that the script demands.
        for (int i = 0; i < 3; ++i) {
            const auto [key, slotId] = store->addPairingSlot(QDateTime::currentMSecsSinceEpoch());
            store->removePairingSlot(slotId);
            removed.append(slotId);
        }
        const auto run = velm::testing::runPython(retiredCheck, {folder.path(), created.recoveryKey.toString()});
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonObject read = QJsonDocument::fromJson(run.output).object();
        // Python derives the root key from vault.json and the recovery key alone, so equality
        // shows that the format can be read without this program's code.
        QCOMPARE(read.value(QStringLiteral("root")).toString().toLatin1(), keys.root.view().toByteArray().toHex());
        QSet<QUuid> fromPython;
        for (const QJsonValue &id : read.value(QStringLiteral("retired")).toArray())
            fromPython.insert(QUuid::fromString(id.toString()));
        // Compared as sets, because the file lists the ids in sorted order and the test in order
        // of removal.
        QCOMPARE(fromPython, QSet<QUuid>(removed.cbegin(), removed.cend()));
    }
};

VELM_TEST_GUILESS_MAIN(ManifestStoreTest)

} // namespace tst_manifeststore

#include "tst_manifeststore.moc"
