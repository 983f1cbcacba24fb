/*
 * Tests writing an encrypted backup, restoring it over another data folder and replacing a vault's
 * keys. Most tests start from a Library, which encrypts and opens a vault in a temporary folder
 * and records its content before anything else happens. That record is the yardstick: a restored
 * or re-keyed vault is opened again and its copyState is compared with it. A restore is finished
 * by recoverMigration, so that call comes between restoreEncryptedBackup and opening the result.
 * The file step hook outlives the call it was set for, so a test that sets it clears it after the
 * backup.
 */
#include "snapshotpython.h"
#include "vaultfixture.h"
#include "workingcopyfixture.h"

#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/backups.h"
#include "vault/fileops.h"
#include "vault/blobcipher.h"
#include "vault/crypto/keymanager.h"
#include "vault/migration.h"
#include "vault/opening.h"
#include "vault/vaulterror.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

namespace tst_backups {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;

namespace {

// Given to makePlainLibrary and later searched for in each file of a backup. It must stay unlikely
// to turn up by chance, or the search would prove nothing.
const QString token = QStringLiteral("bk9-unique-token-0e52");

// The fixture vault's library with three attachments, open; the backup goes beside the data folder.
struct Library {
    // Declared first so that it is destroyed last: members go in reverse order, so the opened
    // vault is closed before its folder is deleted, and before the pins it was opened with.
    QTemporaryDir dir;
    VaultPins pins{nullptr};
    OpenedVault opened;
    LibraryState state;
    QStringList shas;
    // The order matters: the plain library has to exist before it can be encrypted, and be
    // encrypted before it can be opened as a vault. The state is copied last, from the open
    // working copy, so it holds the content before any backup or later write.
    explicit Library(int attachments = 3)
    {
        shas = makePlainLibrary(data(), token, 3, attachments);
        encryptDataFolder(data(), vaultWithSlots().manifest, vaultWithSlots().keys);
        opened = openDataVault(data(), vaultWithSlots().keys, pins);
        state = copyState(*opened.workingCopy);
    }
    QString data() const { return dir.filePath(QStringLiteral("data")); }
    QString target() const { return dir.filePath(QStringLiteral("Backup 2026-01-31 09-05")); }
    // Sealed files are kept under their stored name, which the keys determine, in a folder named
    // by its first two characters: a stored name starting with 3f would be at blobs/3f/3f and the
    // rest.
    QString sealedFile(const QString &sha) const
    {
        const QString stored = VaultBlobCipher(vaultWithSlots().keys).storedName(sha);
        return vaultFolder(data()) + QStringLiteral("/blobs/") + stored.left(2) + QLatin1Char('/') + stored;
    }
    // Returns the number of attachments that reached the backup, which can be lower than the
    // number in the library: 2 of 3 when one sealed file is missing. A failure is thrown, not
    // returned.
    int backUp() { return writeEncryptedBackup(*opened.workingCopy, *opened.store, target()); }
};

// A plain library elsewhere, into which a backup is restored.
struct OtherDevice {
    QTemporaryDir dir;
    // The text and the counts differ from those of Library (2 and 1 against 3 and 3), so a
    // comparison after a restore can't succeed on what was here before.
    OtherDevice() { makePlainLibrary(dir.path(), QStringLiteral("other-device"), 2, 1); }
    QString data() const { return dir.path(); }
};

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot whose name ends in _data
// supplies the rows for the slot without that ending. The tests share no library, so their order
// doesn't matter.
class BackupsTest : public QObject {
    Q_OBJECT

private slots:
    void aBackupRestoresAsTheLibrary()
    {
        Library library;
        QCOMPARE(library.backUp(), 3);
        const QStringList files = filesBelow(library.target());
        // Six files are vault.json, the note, one snapshot and three sealed attachments. The
        // checks that follow account for each of them, so an extra file in the backup fails here.
        QCOMPARE(files.size(), 6);
        QVERIFY(files.contains(QStringLiteral("vault.json")));
        QVERIFY(files.contains(QStringLiteral("READ ME.txt")));
        QCOMPARE(files.filter(QRegularExpression(QStringLiteral("^snapshot-\\d{16}\\.vlv$"))).size(), 1);
        QCOMPARE(files.filter(QStringLiteral("blobs/")).size(), 3);
        QVERIFY(!QFile::exists(library.target() + QStringLiteral(".partial")));
        QCOMPARE(readFile(library.target() + QStringLiteral("/READ ME.txt")),
                 QByteArray("This folder is an encrypted Velmora backup. Everything in it is encrypted: it can be\r\n"
                            "opened only with the vault passphrase or the recovery key, in Velmora (Settings >\r\n"
                            "Privacy & Security > Restore Encrypted Backup...). It contains no passphrase or key.\r\n"));
        QVERIFY(isEncryptedBackup(library.target()));
        // The names are searched as relative paths below the target, so the sealed attachments in
        // their subfolders are covered too.
        for (const QString &file : files)
            QVERIFY(!readFile(library.target() + QLatin1Char('/') + file).contains(token.toUtf8()));

        QTemporaryDir scratch;
        // Reads the backup with the Python implementation and the recovery key, so an error shared
        // by the C++ writer and reader would still show. The decrypted image goes to a separate
        // scratch folder, which is deleted with the test.
        const auto run = velm::testing::runPython(snapshotTablesPython(), {library.target(), vaultWithSlots().recoveryKey.toString(), scratch.filePath(QStringLiteral("image"))});
        QVERIFY2(run.ok, qPrintable(run.error));
        QJsonObject tables;
        for (const auto &[table, digest] : library.state.tables)
            tables.insert(table, digest);
        QCOMPARE(QJsonDocument::fromJson(run.output).object(), tables);

        OtherDevice other;
        restoreEncryptedBackup(other.data(), library.target());
        QVERIFY(isRestored(vaultFolder(other.data())));
        // The restore leaves a migration record that already says committed, with the plain
        // library still to be removed. recoverMigration then finishes it as it would an
        // interrupted encryption, after which the plain library file and the resources folder are
        // gone.
        const QJsonObject record = QJsonDocument::fromJson(readFile(migrationFile(other.data()))).object();
        QCOMPARE(record.value(QStringLiteral("direction")).toString(), QStringLiteral("enable"));
        QCOMPARE(record.value(QStringLiteral("phase")).toString(), QStringLiteral("committed"));
        QCOMPARE(recoverMigration(other.data()), MigrationOutcome::encryptionFinished);
        QVERIFY(!QFile::exists(libraryFile(other.data())));
        QVERIFY(!QFile::exists(resourcesFolder(other.data())));
        QVERIFY(!QFile::exists(vaultFolder(other.data()) + QStringLiteral("/READ ME.txt")));

        // Read before the restored vault is first opened, because the generation has to be a
        // different one by the time the restored mark has been cleared. Reading it later would
        // compare the new value with itself.
        const QUuid before = readManifest(vaultFolder(other.data())).generation;
        VaultPins pins(nullptr);
        // The last argument tells openVault that the folder came from a backup. It is read from
        // the mark in the folder, so clearRestored must come after this call.
        OpenedVault restored = vault::openVault(unlockWithPassphrase(vaultFolder(other.data()), fixturePassphrase()), pins,
                                                isRestored(vaultFolder(other.data())));
        clearRestored(vaultFolder(other.data()));
        QVERIFY(!isRestored(vaultFolder(other.data())));
        QVERIFY(readManifest(vaultFolder(other.data())).generation != before);
        const LibraryState state = copyState(*restored.workingCopy);
        QCOMPARE(state.tables, library.state.tables);
        QCOMPARE(state.attachments, library.state.attachments);
        QCOMPARE(state.badAttachments, QStringList());
    }

    void anExistingFolderIsNeverWrittenInto_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("the target") << QString();
        QTest::newRow("its partial folder") << QStringLiteral(".partial");
    }
    void anExistingFolderIsNeverWrittenInto()
    {
        QFETCH(QString, suffix);
        Library library(1);
        QVERIFY(QDir().mkpath(library.target() + suffix));
        const CaughtError caught = catchError([&] { library.backUp(); });
        QCOMPARE(caught.kind, int(VaultError::unavailable));
        QCOMPARE(caught.text, QStringLiteral("exists"));
        QCOMPARE(filesBelow(library.target() + suffix), QStringList());
        // In the first row the test made the target itself, so it exists; in the second only the
        // partial folder was made, and the refused backup must not have created the target beside
        // it.
        QCOMPARE(QFile::exists(library.target()), suffix.isEmpty());
    }

    // The settings page names a backup by the minute: the second of a minute finds the first.
    void twoBackupsInOneMinute()
    {
        Library library(1);
        QCOMPARE(library.backUp(), 1);
        const QStringList first = filesBelow(library.target());
        QCOMPARE(catchError([&] { library.backUp(); }).text, QStringLiteral("exists"));
        // The second attempt has to be refused before it touches anything: the same files are
        // there, the folder still counts as a backup and no partial folder is left.
        QCOMPARE(filesBelow(library.target()), first);
        QVERIFY(isEncryptedBackup(library.target()));
        QVERIFY(!QFile::exists(library.target() + QStringLiteral(".partial")));
    }

    void withoutAttachmentsThereAreNoBlobs()
    {
        Library library(0);
        QCOMPARE(library.backUp(), 0);
        // The folder for attachments is absent altogether, not merely empty.
        QVERIFY(!QFile::exists(library.target() + QStringLiteral("/blobs")));
    }

    void aMissingSealedFileIsLeftOut()
    {
        Library library;
        // An attachment whose sealed file is gone doesn't fail the backup. It is skipped and not
        // counted, so the result is 2 for a library of 3.
        QVERIFY(QFile::remove(library.sealedFile(library.shas[2])));
        QCOMPARE(library.backUp(), 2);
        QCOMPARE(filesBelow(library.target()).filter(QStringLiteral("blobs/")).size(), 2);
    }

    // A snapshot that reaches the disk other than it was sealed fails the read-back, and nothing
    // of the attempt stays.
    void aBackupThatReadsBackOtherwiseIsRefused()
    {
        Library library(1);
        const QString partial = library.target() + QStringLiteral(".partial");
        // Once the snapshot is in place, as the note beside it is written: one byte changed.
        setFileStepHook([&](FileStep step, const QString &path) {
            // Steps for other files pass through untouched. The note's write is a usable moment
            // because the snapshot is already complete in the partial folder but hasn't been
            // compared yet.
            if (step != FileStep::write || QFileInfo(path).fileName() != QLatin1String("READ ME.txt"))
                return;
            const QStringList snapshots = QDir(partial).entryList({QStringLiteral("snapshot-*.vlv")}, QDir::Files);
            QCOMPARE(snapshots.size(), 1);
            QFile file(QDir(partial).filePath(snapshots.first()));
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The middle of the file lies within the sealed data, away from both ends: in a file
            // of 1000 bytes it is the byte at offset 500.
            QVERIFY(file.seek(file.size() / 2));
            const char byte = file.read(1).at(0);
            // Reading moved the position on by one, so it is set back to overwrite the same byte.
            // XOR with 1 flips the lowest bit, which gives a different value whatever the byte
            // was: 0x41 becomes 0x40.
            QVERIFY(file.seek(file.size() / 2));
            QCOMPARE(file.write(QByteArray(1, char(byte ^ 1))), qint64(1));
        });
        const CaughtError caught = catchError([&] { library.backUp(); });
        // Without this the second backup below would have its snapshot changed as well. That one
        // succeeds at the same target, which shows that the refused attempt left nothing in the
        // way.
        setFileStepHook({});
        QCOMPARE(caught.kind, int(VaultError::damaged));
        QCOMPARE(caught.text, QStringLiteral("the backup doesn't match"));
        QVERIFY(!QFile::exists(partial));
        QVERIFY(!QFile::exists(library.target()));
        QCOMPARE(library.backUp(), 1);
    }

    // Writes go on while a backup is made: a write that comes while its snapshot is sealed waits
    // for it, and the backup holds the library as it was at one moment, before or after the write.
    // A write made while the backup's image is held lands at once, well within the bound below
    // (a save from the window's thread never waits for the seal), and stays wholly out of the
    // backup: both of its statements are in the library and neither is in what the backup restores.
    void writesDuringABackupGoOnAndStayOut()
    {
        // The hook waits up to five times this, 5000 ms, before it lets the seal go on. A write
        // that is held up by the seal therefore ends in a failed time check and not in a deadlock.
        constexpr qint64 boundMs = 1000;
        Library library(1);
        std::atomic<bool> sealing{false};
        // Atomic because the writer thread sets it while the hook polls it. The failure text is a
        // plain string and is read only after the thread has been joined.
        std::atomic<bool> written{false};
        qint64 writeMs = -1;
        QString failure;
        std::thread writer;
        setFileStepHook([&](FileStep step, const QString &path) {
            // Acts once, on the first write of a snapshot in the partial folder. A second pass
            // would assign to a thread that is still joinable, which ends the program.
            if (step != FileStep::write || !path.contains(QLatin1String(".partial/snapshot-")) || sealing)
                return;
            sealing = true;
            QElapsedTimer waited;
            waited.start();
            writer = std::thread([&] {
                // The connection is made inside the thread because a Qt SQL connection may be used
                // only in the thread that created it.
                store::testing::DriverConnection connection(library.opened.workingCopy->name());
                if (!connection.db().transaction()) {
                    failure = connection.db().lastError().text();
                    return;
                }
                for (const QString &statement :
                     {QStringLiteral("INSERT INTO app_meta (key, value) VALUES ('during', 'backup')"),
                      QStringLiteral("UPDATE notes SET title = 'changed during the backup'")}) {
                    const QString error = connection.exec(statement);
                    if (!error.isEmpty())
                        failure = error;
                }
                if (!connection.db().commit())
                    failure = connection.db().lastError().text();
                // Set once the commit has returned, whether or not it worked, so that the hook
                // stops waiting. Errors are reported through the failure text instead.
                written = true;
            });
            // The seal goes no further until the write is in, or the bound has passed.
            while (!written && waited.elapsed() < 5 * boundMs)
                QThread::msleep(1);
            writeMs = waited.elapsed();
        });
        QCOMPARE(library.backUp(), 1);
        setFileStepHook({});
        // Joined before the failure text is read, and before the thread object goes out of scope,
        // which would end the program if it were still joinable.
        writer.join();
        QVERIFY(sealing);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(written);
        // The starting value of -1 means that the hook never got as far as measuring, so it has to
        // fail here as well.
        QVERIFY2(writeMs >= 0 && writeMs < boundMs, qPrintable(QString::number(writeMs)));

        const LibraryState now = copyState(*library.opened.workingCopy);
        // Shows that the write did reach the library. Without this, the match with the earlier
        // state at the end would also hold if nothing had been written.
        QVERIFY(now.tables != library.state.tables);
        OtherDevice other;
        restoreEncryptedBackup(other.data(), library.target());
        recoverMigration(other.data());
        VaultPins pins(nullptr);
        OpenedVault restored = vault::openVault(unlockWithPassphrase(vaultFolder(other.data()), fixturePassphrase()),
                                                pins, true);
        QCOMPARE(copyState(*restored.workingCopy).tables, library.state.tables);
    }

    void aPartialBackupIsNoBackup()
    {
        Library library(1);
        library.backUp();
        // The copy holds the same files as a finished backup and only the ending of its name
        // differs, so the refusal can rest on nothing but the name.
        const QString partial = library.dir.filePath(QStringLiteral("cut.partial"));
        QVERIFY(copyTree(library.target(), partial));
        QVERIFY(!isEncryptedBackup(partial));
        OtherDevice other;
        const CaughtError caught = catchError([&] { restoreEncryptedBackup(other.data(), partial); });
        QCOMPARE(caught.kind, int(VaultError::damaged));
        QCOMPARE(caught.text, QStringLiteral("not an encrypted backup"));
        QVERIFY(!QFile::exists(vaultNewFolder(other.data())));
    }

    void restoreRefusals()
    {
        Library library(1);
        library.backUp();
        OtherDevice other;
        QTemporaryDir withoutSnapshot;
        QVERIFY(QFile::copy(library.target() + QStringLiteral("/vault.json"), withoutSnapshot.filePath(QStringLiteral("vault.json"))));
        // One digit where a snapshot's name has sixteen, so the folder has a manifest but no file
        // that counts as a snapshot.
        writeFile(withoutSnapshot.filePath(QStringLiteral("snapshot-1.vlv")), "short number");
        CaughtError caught = catchError([&] { restoreEncryptedBackup(other.data(), withoutSnapshot.path()); });
        QCOMPARE(caught.text, QStringLiteral("not an encrypted backup"));
        QTemporaryDir empty;
        caught = catchError([&] { restoreEncryptedBackup(other.data(), empty.path()); });
        QCOMPARE(caught.kind, int(VaultError::damaged));
        QCOMPARE(caught.text, QStringLiteral("no vault"));
        // The backup itself is good this time; the refusal is about the destination, whose library
        // is encrypted. That is why the kind is unavailable and not damaged.
        caught = catchError([&] { restoreEncryptedBackup(library.data(), library.target()); });
        QCOMPARE(caught.kind, int(VaultError::unavailable));
        QCOMPARE(caught.text, QStringLiteral("the library is encrypted already"));
        // A refused restore must leave no migration record, since recoverMigration would act on
        // one later.
        QVERIFY(!QFile::exists(migrationFile(other.data())));
    }

    void restoreLeavesOutTheNoteAndTheLock()
    {
        Library library(1);
        library.backUp();
        writeFile(library.target() + QStringLiteral("/working-copy.lock"), "123");
        // Differs from the note's name in case alone. It has to come through the restore, which
        // shows that the note is left out by its exact name.
        writeFile(library.target() + QStringLiteral("/read me.txt"), "kept");
        OtherDevice other;
        restoreEncryptedBackup(other.data(), library.target());
        const QStringList restored = filesBelow(vaultFolder(other.data()));
        QVERIFY(!restored.contains(QStringLiteral("READ ME.txt")));
        QVERIFY(!restored.contains(QStringLiteral("working-copy.lock")));
        QVERIFY(restored.contains(QStringLiteral("read me.txt")));
        QVERIFY(restored.contains(QStringLiteral("restored")));
    }

    // A backup folder may come from anywhere: links, hidden and oversized files stay behind, and
    // an attachment whose content isn't what its name says never opens.
    void aHostileBackup()
    {
        Library library(2);
        library.backUp();
        QTemporaryDir outside;
        writeFile(outside.filePath(QStringLiteral("secret")), "outside");
        QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("folder"))));
        writeFile(outside.filePath(QStringLiteral("folder/inner")), "outside too");
        const QDir backup(library.target());
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret")), backup.filePath(QStringLiteral("link"))));
        // A link to a folder is a separate case from a link to a file: following it would bring in
        // linkedfolder/inner, which is the path looked for after the restore.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("folder")), backup.filePath(QStringLiteral("linkedfolder"))));
        writeFile(backup.filePath(QStringLiteral(".hidden")), "hidden");
        QFile huge(backup.filePath(QStringLiteral("huge")));
        // One byte over the limit, the smallest size that must be left behind. Resizing sets the
        // length without the test having to write that much data.
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(largestBackupFile + 1));
        huge.close();
        // The first attachment's name over the second's content, sealed for the first's id.
        VaultBlobCipher cipher(vaultWithSlots().keys);
        const QString stored = cipher.storedName(library.shas[0]);
        // The second attachment is unsealed under its own id and sealed again under the first's,
        // then put in the first's place. The envelope itself is therefore valid, and only
        // comparing the content with the id can tell that it is wrong.
        writeFile(backup.filePath(QStringLiteral("blobs/") + stored.left(2) + QLatin1Char('/') + stored),
                  cipher.seal(library.shas[0], library.opened.workingCopy->cipher()->open(library.shas[1], readFile(library.sealedFile(library.shas[1])))));

        OtherDevice other;
        restoreEncryptedBackup(other.data(), library.target());
        const QStringList restored = filesBelow(vaultFolder(other.data()));
        for (const char *name : {"link", "linkedfolder/inner", ".hidden", "huge"})
            QVERIFY2(!restored.contains(QString::fromLatin1(name)), name);
        QCOMPARE(recoverMigration(other.data()), MigrationOutcome::encryptionFinished);
        VaultPins pins(nullptr);
        OpenedVault opened = openDataVault(other.data(), vaultWithSlots().keys, pins);
        const LibraryState state = copyState(*opened.workingCopy);
        QCOMPARE(state.tables, library.state.tables);
        // Just the swapped attachment is reported. The restore still finishes, the tables match
        // and the second attachment opens, so one bad file doesn't cost the rest of the library.
        QCOMPARE(state.badAttachments, QStringList{library.shas[0]});
    }

    void newKeysAfterACompromise()
    {
        Library library;
        // A paired device's slot goes with the old keys.
        library.opened.store->manifestStore()->addPairingSlot(QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(library.backUp(), 3);
        const VaultManifest old = readManifest(vaultFolder(library.data()));
        releaseForChange(library.opened);
        // Empty until the callback runs, so the comparison with the returned key also fails if the
        // key was never shown.
        std::optional<QByteArray> shown;
        bool oldKeysOpenedMeanwhile = false;
        // The callback gets the new recovery key before the switch and decides whether it happens:
        // true goes on, while false or an exception leaves the old vault in place.
        const RecoveryKey recovery = replaceKeys(library.data(), *library.opened.workingCopy, *library.opened.store,
                                                 QStringLiteral("a new passphrase"), [&](const RecoveryKey &key) {
                                                     // Shown while the old keys still open the vault.
                                                     shown = key.toString().toUtf8();
                                                     oldKeysOpenedMeanwhile = !catchError([&] {
                                                         unlockWithPassphrase(vaultFolder(library.data()), fixturePassphrase());
                                                     }).thrown;
                                                     return true;
                                                 });
        QCOMPARE(shown, recovery.toString().toUtf8());
        QVERIFY(oldKeysOpenedMeanwhile);
        // Lets go of the old vault before its folders are examined and the renewed one is opened.
        library.opened = {};
        QVERIFY(!QFile::exists(vaultOldFolder(library.data())));
        QVERIFY(!QFile::exists(vaultNewFolder(library.data())));

        const QString folder = vaultFolder(library.data());
        const VaultManifest renewed = readManifest(folder);
        // The epoch goes up by exactly one, say from 1 to 2, while the generation is a new value
        // and the slots' revision is 1. Two slots remain, passphrase and then recovery, so the
        // pairing slot added above is gone.
        QCOMPARE(renewed.epoch, old.epoch + 1);
        QVERIFY(renewed.generation != old.generation);
        QCOMPARE(renewed.slotsRevision, 1u);
        QCOMPARE(renewed.keySlots.size(), 2);
        QCOMPARE(renewed.keySlots[0].kind == KeySlot::passphrase, true);
        QCOMPARE(renewed.keySlots[1].kind == KeySlot::recovery, true);
        QVERIFY(!renewed.keySlots[1].expires);
        // Both old ways in have to fail, the passphrase and the recovery key, and as a
        // CryptoError: the vault is found and read, but no slot opens.
        QCOMPARE(catchError([&] { unlockWithPassphrase(folder, fixturePassphrase()); }).type, QStringLiteral("CryptoError"));
        QCOMPARE(catchError([&] { unlockWithRecoveryKey(folder, vaultWithSlots().recoveryKey.view()); }).type, QStringLiteral("CryptoError"));
        VaultPins pins(nullptr);
        {
            OpenedVault opened = vault::openVault(unlockWithRecoveryKey(folder, recovery.view()), pins, false);
            const LibraryState state = copyState(*opened.workingCopy);
            QCOMPARE(state.tables, library.state.tables);
            QCOMPARE(state.attachments, library.state.attachments);
            QCOMPARE(state.badAttachments, QStringList());
            // No sealed file of the old keys is left.
            QCOMPARE(filesBelow(folder + QStringLiteral("/blobs")).filter(VaultBlobCipher(vaultWithSlots().keys).storedName(library.shas[0])), QStringList());
        }
        // The vault opened above was closed at the end of its block, so this unlock starts with
        // nothing else holding the folder.
        QVERIFY(unlockWithPassphrase(folder, QStringLiteral("a new passphrase")));
        // The backup made before still opens with the old passphrase.
        QVERIFY(unlockWithPassphrase(library.target(), fixturePassphrase()));
    }

    // Killed once the new key was kept but before the switch: the next launch finds the new copy
    // beside the vault, removes it and says so, and the old keys still open the same library.
    void newKeysKilledBeforeTheSwitch()
    {
        Library library;
        const VaultManifest old = readManifest(vaultFolder(library.data()));
        releaseForChange(library.opened);
        const QString left = library.dir.filePath(QStringLiteral("left by the kill"));
        // A real kill can't be staged inside the test, so the callback copies the new folder aside
        // and then declines the key. That makes replaceKeys fail and clean up after itself; the
        // error is of no interest here.
        catchError([&] {
            replaceKeys(library.data(), *library.opened.workingCopy, *library.opened.store, QStringLiteral("a new passphrase"),
                        [&](const RecoveryKey &) {
                            // What the folders are at the kill: the copy made and checked, the key kept.
                            copyTree(vaultNewFolder(library.data()), left);
                            return false;
                        });
        });
        library.opened = {};
        // Puts the saved copy back where replaceKeys had removed it, which recreates what a kill
        // at that moment leaves on the disk.
        QVERIFY(copyTree(left, vaultNewFolder(library.data())));

        QCOMPARE(int(recoverMigration(library.data())), int(MigrationOutcome::newKeysUndone));
        QVERIFY(!QFile::exists(vaultNewFolder(library.data())));
        // The second call finds nothing to do, so the undoing is reported once and not at each
        // launch.
        QCOMPARE(int(recoverMigration(library.data())), int(MigrationOutcome::none));
        const QString folder = vaultFolder(library.data());
        // The whole manifest is compared as JSON, so a change to any field written there, such as
        // the epoch or a slot, would show.
        QCOMPARE(readManifest(folder).toJson(), old.toJson());
        QCOMPARE(catchError([&] { unlockWithPassphrase(folder, QStringLiteral("a new passphrase")); }).type,
                 QStringLiteral("CryptoError"));
        VaultPins pins(nullptr);
        OpenedVault opened = vault::openVault(unlockWithPassphrase(folder, fixturePassphrase()), pins, false);
        QCOMPARE(copyState(*opened.workingCopy).tables, library.state.tables);
    }

    // A new recovery key that the user didn't keep (the window closed, or it failed) switches
    // nothing: the old keys open the same library and no copy is left.
    void newKeysNotKept_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("not confirmed") << false;
        QTest::newRow("the window failed") << true;
    }
    void newKeysNotKept()
    {
        QFETCH(bool, throws);
        Library library;
        const VaultManifest old = readManifest(vaultFolder(library.data()));
        releaseForChange(library.opened);
        const CaughtError error = catchError([&] {
            // The callback ends the attempt in one of two ways, by an exception or by returning
            // false, and both have to leave the same state behind.
            replaceKeys(library.data(), *library.opened.workingCopy, *library.opened.store, QStringLiteral("a new passphrase"),
                        [throws](const RecoveryKey &) -> bool {
                            if (throws)
                                throw std::runtime_error("the window went");
                            return false;
                        });
        });
        QVERIFY(error.thrown);
        // The text is checked only for a declined key, where the error comes from replaceKeys
        // itself. When the callback throws, it is enough that an error gets out.
        if (!throws)
            QCOMPARE(error.text, QStringLiteral("the new recovery key wasn't kept"));
        library.opened = {};
        QVERIFY(!QFile::exists(vaultNewFolder(library.data())));
        QVERIFY(!QFile::exists(vaultOldFolder(library.data())));
        const QString folder = vaultFolder(library.data());
        QCOMPARE(readManifest(folder).toJson(), old.toJson());
        QCOMPARE(catchError([&] { unlockWithPassphrase(folder, QStringLiteral("a new passphrase")); }).type,
                 QStringLiteral("CryptoError"));
        VaultPins pins(nullptr);
        // Opened with the old recovery key, where the test before this one used the old
        // passphrase.
        OpenedVault opened = vault::openVault(unlockWithRecoveryKey(folder, vaultWithSlots().recoveryKey.view()), pins, false);
        QCOMPARE(copyState(*opened.workingCopy).tables, library.state.tables);
    }
};

VELM_TEST_GUILESS_MAIN(BackupsTest)

} // namespace tst_backups

#include "tst_backups.moc"
