/*
 * Checks how an encrypted vault folder is opened and what that leaves on disk, using real files in
 * temporary directories. The usual path is createVault, then an unlock with one secret, then
 * openVault, which yields a store, a working copy that SQL connections reach by name, and a pin
 * keeper. Writes made through such a connection become journal entries, which a later open applies
 * on top of the snapshot. An opened vault holds the folder's lock, so a test must drop its
 * OpenedVault before opening the same folder again. VaultPins remembers a sequence number per
 * vault, against which an open detects a rollback.
 */
#include "vaultfixture.h"
#include "workingcopyfixture.h"

#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "tests/testmain.h"
#include "vault/blobcipher.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/stream.h"
#include "vault/opening.h"
#include "vault/vaulterror.h"
#include "platform/heldfiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace tst_opening {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::store::testing::DriverConnection;

namespace {

// Lowercase hex SHA-256 of the content, the form in which the cipher takes an attachment's name.
QString shaOf(const QByteArray &bytes)
{
    return QString::fromLatin1(sha256(bytes).toHex());
}

// A slotless vault with a first snapshot of the small library, opened by its root key.
struct Folder {
    // Declared first and so destroyed last: the directory is there before the constructor body
    // writes the vault into it. A test that declares its OpenedVault after the Folder likewise
    // closes the vault before the files are removed.
    QTemporaryDir dir;
    keymanager::ManifestAndKeys vault = slotlessVault();
    QString path() const { return dir.filePath(QStringLiteral("vault")); }
    QByteArray root() const { return vault.keys.root.toByteArray(); }
    Folder() { createVault(path(), vault, libraryImage()); }
    // Unlocks afresh on each call, so one Folder can be opened several times in turn. With
    // newGeneration left false, a change of generation comes from openVault itself.
    OpenedVault open(VaultPins &pins, bool newGeneration = false)
    {
        return vault::openVault(unlockWithDeviceKey(path(), root()), pins, newGeneration);
    }
};

// The settings file lies inside the given directory, which must outlive the settings. The tests
// therefore declare the directory before the VaultPins that holds them.
std::shared_ptr<QSettings> settingsIn(const QTemporaryDir &dir)
{
    return std::make_shared<QSettings>(dir.filePath(QStringLiteral("pins.ini")), QSettings::IniFormat);
}

} // namespace

// Qt Test runs each private slot as a test, and the one ending in _data supplies rows to its
// namesake. The class has no fields, so no slot can lean on what an earlier one left behind.
class OpeningTest : public QObject {
    Q_OBJECT

private slots:
    // The stored name depends on the vault's keys as well as on the content hash. It must be
    // repeatable under the same keys, or a sealed file could not be found again, yet differ from
    // the plain hash, which would tell anyone who has the same content that the vault holds it.
    void storedNamesDifferBetweenVaults()
    {
        VaultBlobCipher one(slotlessVault().keys);
        VaultBlobCipher two(slotlessVault().keys);
        const QString sha = shaOf("same content");
        const QString name = one.storedName(sha);
        QCOMPARE(name.size(), 64);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(name).hasMatch());
        QCOMPARE(one.storedName(sha), name);
        QVERIFY(two.storedName(sha) != name);
        QVERIFY(name != sha);
    }

    // A sealed file is 172 bytes larger than its content, plus 17 for each chunk of 65536 bytes.
    // Empty content still takes one chunk, hence 172 + 17 = 189; 65537 bytes take two, hence 65537
    // + 172 + 34 = 65743. Exactly 1 GiB is 16384 chunks and still allowed; one byte more gives -1
    // instead of a size.
    void sealedSize_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0) << qint64(189);
        QTest::newRow("one chunk") << qint64(65536) << qint64(65725);
        QTest::newRow("two chunks") << qint64(65537) << qint64(65743);
        QTest::newRow("1 GiB") << qint64(0x40000000) << qint64(16384 * 17 + 0x40000000 + 172);
        QTest::newRow("one byte over") << qint64(0x40000001) << qint64(-1);
    }
    void sealedSize()
    {
        QFETCH(qint64, length);
        QFETCH(qint64, size);
        VaultBlobCipher cipher(slotlessVault().keys);
        QCOMPARE(cipher.sealedSize(length), size);
        // The predicted size is compared with really sealed bytes for the small rows. The limit on
        // length keeps the test from building a gigabyte in memory, and the check on size skips
        // the row that has no valid size.
        if (size >= 0 && length <= 65537)
            QCOMPARE(qint64(cipher.seal(shaOf(QByteArray(length, 'x')), QByteArray(length, 'x')).size()), size);
    }

    // A sealed file opens only as the attachment its name says.
    void openingChecksTheContent()
    {
        VaultBlobCipher cipher(slotlessVault().keys);
        const QString claimed = shaOf("what the name says");
        // Sealing does not compare the name with the bytes, so a mismatched file can be made here.
        // The error expected below is a VaultError, not a CryptoError: the envelope itself opens
        // under this name, and the mismatch shows when the content is hashed.
        const QByteArray sealed = cipher.seal(claimed, "something else");
        const CaughtError caught = catchError([&] { cipher.open(claimed, sealed); });
        QCOMPARE(caught.type, QStringLiteral("VaultError"));
        QCOMPARE(caught.kind, int(VaultError::damaged));
        QCOMPARE(caught.text, QStringLiteral("attachment"));

        const QString sha = shaOf("honest");
        QByteArray damaged = cipher.seal(sha, "honest");
        // One flipped bit near the end is enough for authentication to fail, which is reported as
        // a CryptoError before any content is returned.
        damaged[damaged.size() - 3] = char(damaged[damaged.size() - 3] ^ 1);
        QCOMPARE(catchError([&] { cipher.open(sha, damaged); }).type, QStringLiteral("CryptoError"));
        QCOMPARE(cipher.open(sha, cipher.seal(sha, "honest")), QByteArray("honest"));
    }

    // The presence of vault.json alone makes a folder count as encrypted, even when the file is
    // empty or cannot be parsed, so a broken vault is not mistaken for a plain folder. Reading the
    // manifest tells the two failures apart: no file is a VaultError, bad content a CryptoError.
    void manifestFiles()
    {
        QTemporaryDir dir;
        QVERIFY(!isEncrypted(dir.path()));
        const CaughtError missing = catchError([&] { readManifest(dir.path()); });
        QCOMPARE(missing.type, QStringLiteral("VaultError"));
        QCOMPARE(missing.kind, int(VaultError::damaged));
        QCOMPARE(missing.text, QStringLiteral("no vault"));
        writeFile(dir.filePath(QStringLiteral("vault.json")), QByteArray());
        QVERIFY(isEncrypted(dir.path()));
        writeFile(dir.filePath(QStringLiteral("vault.json")), "{not json");
        QVERIFY(isEncrypted(dir.path()));
        QCOMPARE(catchError([&] { readManifest(dir.path()); }).type, QStringLiteral("CryptoError"));
    }

    // The passphrase, the recovery key and the device key lead to the same root key. The wrong
    // ones must fail alike with AuthenticationFailed; the random keys are 32 bytes long, so they
    // are turned down for their value and not for their length.
    void unlockingTakesTheRightSecretOnly()
    {
        const auto &created = vaultWithSlots();
        QTemporaryDir dir;
        createVault(dir.path(), {created.manifest, created.keys}, libraryImage());
        QVERIFY(unlockWithPassphrase(dir.path(), fixturePassphrase())->manifestStore()->keys().root == created.keys.root);
        QVERIFY(unlockWithRecoveryKey(dir.path(), created.recoveryKey.view())->manifestStore()->keys().root == created.keys.root);
        QVERIFY(unlockWithDeviceKey(dir.path(), created.keys.root.toByteArray())->manifestStore()->keys().root == created.keys.root);
        for (const auto &wrong : std::vector<std::function<void()>>{
                 [&] { unlockWithPassphrase(dir.path(), QStringLiteral("not it")); },
                 [&] { unlockWithRecoveryKey(dir.path(), randomBytes(32)); },
                 [&] { unlockWithDeviceKey(dir.path(), randomBytes(32)); }}) {
            const CaughtError caught = catchError(wrong);
            QCOMPARE(caught.type, QStringLiteral("CryptoError"));
            QCOMPARE(caught.kind, int(CryptoError::AuthenticationFailed));
        }
    }

    // The refused second open must not disturb the first: its working copy still takes writes, and
    // the note is found again after a proper close and reopen.
    void aHeldLockKeepsASecondOpenOut()
    {
        Folder folder;
        VaultPins pins(nullptr);
        OpenedVault first = folder.open(pins);
        const CaughtError caught = catchError([&] { folder.open(pins); });
        QCOMPARE(caught.kind, int(VaultError::unavailable));
        QCOMPARE(caught.text, QStringLiteral("the encrypted library is open already"));
        DriverConnection connection(first.workingCopy->name());
        QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes (title) VALUES ('still mine')")), QString());
        // Assigning an empty value destroys the store and working copy and gives up the lock;
        // without it the next open would fail as the one above did.
        first = {};
        OpenedVault again = folder.open(pins);
        DriverConnection reread(again.workingCopy->name());
        QCOMPARE(reread.rows(QStringLiteral("SELECT count(*) FROM notes WHERE title = 'still mine'")), QStringList{QStringLiteral("1")});
    }

    // A missing entry breaks the chain: what follows it is set aside, and the snapshot written at
    // once starts a generation under which the set-aside entries can never be read again.
    void aJournalGapOpensUnderANewGeneration()
    {
        Folder folder;
        VaultPins pins(nullptr);
        {
            OpenedVault opened = folder.open(pins);
            DriverConnection connection(opened.workingCopy->name());
            for (int i = 0; i < 3; ++i)
                QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes (title) VALUES (?)"), {QStringLiteral("n%1").arg(i)}), QString());
        }
        // The inner scope has closed the vault by now, so the generation and the list of files are
        // final. Each of the three inserts was its own commit and left one entry.
        const QUuid before = readManifest(folder.path()).generation;
        const QStringList entries = journalFiles(folder.path());
        QCOMPARE(entries.size(), 3);
        // Removing the middle entry leaves n0 attached to the snapshot and cuts n2 off, although
        // the file of n2 is itself intact.
        QVERIFY(QFile::remove(QDir(folder.path()).filePath(QStringLiteral("journal/") + entries[1])));

        OpenedVault opened = folder.open(pins);
        QCOMPARE(opened.skippedEntries, 1u);
        // The entry set aside keeps its file name with the old generation in front, so entries
        // with equal numbers from different generations cannot collide in this folder.
        QCOMPARE(QDir(folder.path() + QStringLiteral("/damaged")).entryList(QDir::Files),
                 QStringList{uuidText(before) + QLatin1Char('-') + entries[2]});
        QVERIFY(journalFiles(folder.path()).isEmpty());
        const QUuid after = readManifest(folder.path()).generation;
        QVERIFY(after != before);
        QCOMPARE(opened.store->manifestStore()->manifest().generation, after);
        DriverConnection connection(opened.workingCopy->name());
        QCOMPARE(connection.rows(QStringLiteral("SELECT title FROM notes WHERE title LIKE 'n%' ORDER BY title")), QStringList{QStringLiteral("n0")});
        // The sequence number is padded with zeros to 16 decimal digits: number 5 would give
        // snapshot-0000000000000005.vlv.
        QVERIFY(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("snapshot-%1.vlv").arg(opened.store->sequence(), 16, 10, QLatin1Char('0')))));
    }

    void aRolledBackVaultOpensAndLowersThePin()
    {
        Folder folder;
        QTemporaryDir settingsDir;
        VaultPins pins(settingsIn(settingsDir));
        // A pin of 100 claims that this device has seen far more than the new vault contains,
        // which is how an older copy put back in place looks. The open succeeds and reports it
        // through rolledBack instead of throwing.
        pins.write(folder.vault.manifest, 100);
        OpenedVault opened = folder.open(pins);
        QVERIFY(opened.rolledBack);
        QCOMPARE(pins.read(folder.vault.manifest)->sequence, opened.store->sequence());
        QVERIFY(opened.store->sequence() < 100);
        opened = {};
        // Once lowered it is this device's view: the next open is not rolled back.
        QVERIFY(!folder.open(pins).rolledBack);
    }

    void aPinnedVaultWithoutSnapshotIsDamaged()
    {
        Folder folder;
        QTemporaryDir settingsDir;
        VaultPins pins(settingsIn(settingsDir));
        // The pin records that the vault had reached sequence 1, so a folder without any snapshot
        // cannot pass for one that was never filled.
        pins.write(folder.vault.manifest, 1);
        for (const QString &name : QDir(folder.path()).entryList({QStringLiteral("snapshot-*")}, QDir::Files))
            QVERIFY(QFile::remove(QDir(folder.path()).filePath(name)));
        const CaughtError caught = catchError([&] { folder.open(pins); });
        QCOMPARE(caught.kind, int(VaultError::damaged));
        QCOMPARE(caught.text, QStringLiteral("the snapshot is missing"));
        // The failed open let go of the lock.
        velm::platform::HeldLock lock(QDir(folder.path()).filePath(QStringLiteral("working-copy.lock")));
        // A timeout of 0 means no waiting, so the check fails at once if the lock is still held.
        QVERIFY(lock.tryLock(0));
    }

    // Commits pin at most once a second; snapshots and the keeper's flush pin at once.
    void pinsKeepUpWithoutRewritingAtEveryCommit()
    {
        QTemporaryDir settingsDir;
        VaultPins pins(settingsIn(settingsDir));
        const auto manifest = slotlessVault().manifest;
        PinKeeper keeper(pins);
        // Time moves only when the test changes this variable, which the keeper's clock reads by
        // reference. Number 1 is pinned at 5000, number 2 comes 400 ms later and is held back, and
        // the snapshot at 5500 pins 3 and restarts the second. So 4 at 6499 waits, while 5 at 6500
        // is pinned, and 4 is never pinned itself.
        qint64 now = 5000;
        keeper.clock = [&] { return now; };
        // Gives 0 while nothing is pinned for this manifest.
        const auto pinned = [&] { return pins.read(manifest) ? pins.read(manifest)->sequence : 0; };
        keeper.appended(manifest, 1, false);
        QCOMPARE(pinned(), 1u);
        now += 400;
        keeper.appended(manifest, 2, false);
        QCOMPARE(pinned(), 1u);
        now += 100;
        keeper.appended(manifest, 3, true);
        QCOMPARE(pinned(), 3u);
        now += 999;
        keeper.appended(manifest, 4, false);
        QCOMPARE(pinned(), 3u);
        now += 1;
        keeper.appended(manifest, 5, false);
        QCOMPARE(pinned(), 5u);
        now += 10;
        keeper.appended(manifest, 6, false);
        QCOMPARE(pinned(), 5u);
        keeper.flush();
        QCOMPARE(pinned(), 6u);
    }

    void openingPinsWhatItOpened()
    {
        Folder folder;
        QTemporaryDir settingsDir;
        VaultPins pins(settingsIn(settingsDir));
        OpenedVault opened = folder.open(pins);
        QCOMPARE(pins.read(folder.vault.manifest)->sequence, opened.store->sequence());
        DriverConnection connection(opened.workingCopy->name());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes (title) VALUES ('x')")), QString());
        // The three commits follow the opening so closely that their pins may still be held back.
        // Flushing first makes the comparison independent of the machine's speed.
        opened.pins->flush();
        QCOMPARE(pins.read(folder.vault.manifest)->sequence, opened.store->sequence());
    }

    // The library's own attachment store seals through the vault: the file under blobs is named by
    // the cipher, holds nothing readable and reads back whole.
    void attachmentsOfTheWorkingCopyAreSealed()
    {
        Folder folder;
        VaultPins pins(nullptr);
        QTemporaryDir emptyData;
        makePlainLibrary(emptyData.path(), QStringLiteral("unused"), 0, 0);
        // A real library image, so that the store opens it as its own.
        writeFile(folder.path() + QStringLiteral("/image"), store::snapshotOfFile(emptyData.filePath(QStringLiteral("velmora.sqlite3"))));
        QTemporaryDir other;
        const QString vaultPath = other.filePath(QStringLiteral("vault"));
        // The second vault reuses the manifest and keys of the first, so the same root key unlocks
        // it; only the snapshot image differs.
        createVault(vaultPath, folder.vault, readFile(folder.path() + QStringLiteral("/image")));
        OpenedVault opened = vault::openVault(unlockWithDeviceKey(vaultPath, folder.root()), pins, false);
        const QByteArray token = "the-token-7c1e";
        // 14 bytes repeated 5000 times make 70000, more than one chunk, so the sealed file should
        // measure 70000 + 172 + 34 = 70206 bytes.
        QByteArray bytes = token.repeated(5000);
        const QString sha = shaOf(bytes);
        {
            const auto library = store::Library::open(opened.workingCopy->name());
            QBuffer buffer(&bytes);
            QCOMPARE(library->addResource(buffer, QStringLiteral("a.bin"), QStringLiteral("a"), QString(), QString()).sha256, sha);
            QCOMPARE(library->resourceFiles()->read(sha).value(), bytes);
        }
        // A new cipher with the same keys derives the same name, so the test can find the file
        // without asking the library. Files are spread over subfolders named by the first two
        // characters of the stored name.
        const QString stored = VaultBlobCipher(folder.vault.keys).storedName(sha);
        const QByteArray sealed = readFile(vaultPath + QStringLiteral("/blobs/") + stored.left(2) + QLatin1Char('/') + stored);
        QCOMPARE(qint64(sealed.size()), VaultBlobCipher(folder.vault.keys).sealedSize(bytes.size()));
        QVERIFY(!sealed.contains(token));
        QVERIFY(!QFile::exists(vaultPath + QStringLiteral("/blobs/") + sha.left(2) + QLatin1Char('/') + sha));
    }
};

VELM_TEST_GUILESS_MAIN(OpeningTest)

} // namespace tst_opening

#include "tst_opening.moc"
