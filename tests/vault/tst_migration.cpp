/*
 * Turns plain libraries into encrypted vaults and back in temporary folders and checks what is on
 * disk at each stage. A change has two halves: enableEncryption or disableEncryption builds the
 * new copy and leaves a record, then recoverMigration, standing for the next launch, finishes or
 * rolls back. Tests call them in that order and look at the folder in between; others write the
 * leftovers by hand and run the recovery alone. Several results are judged by grep, sqlite3,
 * sha256sum or Python, which therefore have to be installed, so the vault code isn't its own
 * witness.
 */
#include "vaultfixture.h"
#include "workingcopyfixture.h"

#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "snapshotpython.h"
#include "vault/blobcipher.h"
#include "vault/fileops.h"
#include "vault/migration.h"
#include "vault/opening.h"
#include "vault/backups.h"
#include "vault/vaulterror.h"
#include "webclip/core/clipfolders.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace tst_migration {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;

namespace {

// Written into the plain library and searched for afterwards. It must not occur in anything else
// the tests put into a data folder, or the search would find that instead.
const QString token = QStringLiteral("zq7-unique-token-41d8");

const QString snapshotCheck = snapshotTablesPython();

// Gives the digests the shape of the Python script's JSON output, so both compare as whole
// objects, whatever order the tables came in.
QJsonObject tablesObject(const std::vector<std::pair<QString, QString>> &tables)
{
    QJsonObject object;
    for (const auto &[table, digest] : tables)
        object.insert(table, digest);
    return object;
}

// Files below the folder whose bytes hold the text, by grep.
QString grepFor(const QString &folder, const QString &text)
{
    QProcess grep;
    // The option -a makes grep read databases and sealed files as text, and -l prints file names
    // alone. Empty output stands for no match, so the encryption test first expects a hit in the
    // plain library, which also shows that grep runs.
    grep.start(QStringLiteral("grep"), {QStringLiteral("-r"), QStringLiteral("-l"), QStringLiteral("-a"), text, folder});
    grep.waitForFinished(60000);
    return QString::fromUtf8(grep.readAllStandardOutput());
}

// The three lists grow together: entry i of each belongs to the same report.
struct Progress {
    QList<double> fractions;
    QStringList texts;
    QStringList phases; // the record's phase at each report
    // The returned function captures this, so the Progress has to outlive the change it is passed
    // to. The folder is captured by value.
    MigrationProgress callback(const QString &dataFolder)
    {
        return [this, dataFolder](double fraction, const QString &text) {
            fractions.append(fraction);
            texts.append(text);
            // Read from disk at each report, so it shows what a launch would find if the program
            // stopped right there. Without a readable record the phase is an empty string.
            const QJsonObject record = QJsonDocument::fromJson(readFile(migrationFile(dataFolder))).object();
            phases.append(record.value(QStringLiteral("phase")).toString());
        };
    }
};

// A data folder whose plain library (with the token) has become the fixture vault's encrypted one.
struct EncryptedData {
    QTemporaryDir dir;
    QStringList shas;
    LibraryState before;
    // Runs both halves of the change, so the plain library is gone when the constructor returns;
    // its state has to be read before that. The lock from enableEncryption is dropped at once,
    // ahead of the recovery that removes the plain files.
    explicit EncryptedData(int attachments = 3)
    {
        shas = makePlainLibrary(dir.path(), token, 4, attachments);
        before = plainState(dir.path());
        const auto &created = vaultWithSlots();
        enableEncryption(dir.path(), created.manifest, created.keys).reset();
        recoverMigration(dir.path());
    }
    QString path() const { return dir.path(); }
    // Unlocks with the root key as the device key, so no passphrase is involved. It can be called
    // again once the earlier OpenedVault has been released.
    OpenedVault open(VaultPins &pins)
    {
        return vault::openVault(unlockWithDeviceKey(vaultFolder(path()), vaultWithSlots().keys.root.toByteArray()), pins,
                                false);
    }
};

} // namespace

class MigrationTest : public QObject {
    Q_OBJECT

private slots:
    void encryptingLeavesNothingReadable()
    {
        QTemporaryDir data;
        QTemporaryDir scratch;
        makePlainLibrary(data.path(), token);
        const LibraryState before = plainState(data.path());
        QCOMPARE(before.attachments.size(), 3);
        QVERIFY(!grepFor(data.path(), token).isEmpty());
        const auto &created = vaultWithSlots();
        Progress progress;
        // Holding the returned lock keeps other connections from writing to the plain file, which
        // is still in place but no longer the copy that counts.
        auto lock = enableEncryption(data.path(), created.manifest, created.keys, progress.callback(data.path()));
        QVERIFY(lock);
        // Until the relaunch the plain library stays where it was.
        QVERIFY(QFile::exists(libraryFile(data.path())));
        QCOMPARE(progress.fractions.first(), 0.02);
        QCOMPARE(progress.fractions.last(), 1.0);
        QVERIFY(std::is_sorted(progress.fractions.cbegin(), progress.fractions.cend()));
        QCOMPARE(progress.texts.last(), QStringLiteral("Done"));
        QCOMPARE(progress.phases.first(), QStringLiteral("working"));
        // The record says committed by the last report, so a stop after it is finished by the next
        // launch.
        QCOMPARE(progress.phases.last(), QStringLiteral("committed"));
        lock.reset();

        QCOMPARE(recoverMigration(data.path()), MigrationOutcome::encryptionFinished);
        QCOMPARE(grepFor(data.path(), token), QString());
        // Hidden entries are listed too: the record, the plain database with its side files and
        // the attachment folders must all be gone, not merely emptied.
        QCOMPARE(QDir(data.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{QStringLiteral("vault")});

        // A second reader, in Python, opens the vault with the recovery key and must find the same
        // table digests as the plain library had. Its image path lies in another folder, so it
        // doesn't add to the data folder.
        const auto run = velm::testing::runPython(snapshotCheck, {vaultFolder(data.path()), created.recoveryKey.toString(), scratch.filePath(QStringLiteral("image"))});
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(QJsonDocument::fromJson(run.output).object(), tablesObject(before.tables));

        VaultPins pins(nullptr);
        OpenedVault opened = vault::openVault(unlockWithPassphrase(vaultFolder(data.path()), fixturePassphrase()), pins, false);
        const LibraryState after = copyState(*opened.workingCopy);
        QCOMPARE(after.tables, before.tables);
        QCOMPARE(after.attachments, before.attachments);
        QCOMPARE(after.badAttachments, QStringList());
    }

    // The clipper's notebook list, beside a library that has notebooks and a clip waiting, is gone
    // once the library is a vault, whichever way it became one, and the lock screen's data folder
    // holds no notebook's name or id anywhere.
    void noNotebookNameIsLeftBeside_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("turned on") << QStringLiteral("enable");
        QTest::newRow("stopped before the list went") << QStringLiteral("stopped");
        QTest::newRow("a backup restored") << QStringLiteral("restore");
    }
    // Each way leads to a vault beside a notebook list and a waiting clip. The list must be gone
    // twice over: right after the change, and after a recovery that finds it there again. The
    // names and ids are then searched for in the whole folder.
    void noNotebookNameIsLeftBeside()
    {
        QFETCH(QString, way);
        QTemporaryDir data;
        makePlainLibrary(data.path(), token, 2, 1);
        QStringList secrets;
        {
            // The inner block closes the library before the change starts on its file.
            const auto library = store::Library::open(libraryFile(data.path()));
            for (const QString &name : {QStringLiteral("Kestrel Ledger 7k2"), QStringLiteral("Umber Quay Trips 3v")}) {
                const store::Notebook notebook = library->createNotebook(name, QString());
                secrets << notebook.name << notebook.id;
            }
            std::vector<app::ClipNotebook> entries;
            for (const store::Notebook &notebook : library->notebooks())
                entries.push_back({notebook.id, notebook.name, notebook.isDefault});
            app::writeClipNotebooks(std::move(entries), data.path());
        }
        QVERIFY(app::writeFileAtomically(app::clipInboxFolder(data.path()) + QStringLiteral("/waiting.json"), "{}"));
        // Kept so that the stopped row can put it back. The check below shows that names and ids
        // stand in it as plain UTF-8, so the later searches would find them if it stayed.
        const QByteArray list = readFile(app::clipNotebooksFile(data.path()));
        for (const QString &secret : secrets)
            QVERIFY(list.contains(secret.toUtf8()));

        const auto &created = vaultWithSlots();
        if (way == QStringLiteral("restore")) {
            // The backup comes from a separate vault, which is closed again before its backup is
            // restored over the plain library's folder.
            EncryptedData other(1);
            QTemporaryDir backups;
            const QString backup = backups.filePath(QStringLiteral("backup"));
            {
                VaultPins pins(nullptr);
                OpenedVault opened = other.open(pins);
                writeEncryptedBackup(*opened.workingCopy, *opened.store, backup);
            }
            restoreEncryptedBackup(data.path(), backup);
        } else {
            enableEncryption(data.path(), created.manifest, created.keys).reset();
        }
        // Gone before the program restarts into its lock screen.
        QVERIFY(!QFile::exists(app::clipNotebooksFile(data.path())));
        // Puts the folder into the state of a stop after the commit but before the list was
        // deleted. The recovery has to delete it as well, since the change itself won't run again.
        if (way == QStringLiteral("stopped"))
            QVERIFY(app::writeFileAtomically(app::clipNotebooksFile(data.path()), list));

        QCOMPARE(recoverMigration(data.path()), MigrationOutcome::encryptionFinished);
        QVERIFY(!QFile::exists(app::clipNotebooksFile(data.path())));
        // The waiting clip stays for the unlocked library to take.
        QVERIFY(QFile::exists(app::clipInboxFolder(data.path()) + QStringLiteral("/waiting.json")));
        for (const QString &secret : secrets)
            QCOMPARE(grepFor(data.path(), secret), QString());
    }

    void decryptingGivesTheLibraryBack()
    {
        EncryptedData data;
        VaultPins pins(nullptr);
        OpenedVault opened = data.open(pins);
        const LibraryState inVault = copyState(*opened.workingCopy);
        // Comes before disableEncryption in each test that decrypts: the opened vault is released
        // for the change but still serves as its source.
        releaseForChange(opened);
        Progress progress;
        disableEncryption(data.path(), *opened.workingCopy, *opened.store, progress.callback(data.path()));
        // The record turns to committed with the last report alone; a stop at any of the first
        // three finds it still working.
        QCOMPARE(progress.fractions, (QList<double>{0.05, 0.5, 0.9, 1.0}));
        QCOMPARE(progress.phases, (QStringList{QStringLiteral("working"), QStringLiteral("working"), QStringLiteral("working"), QStringLiteral("committed")}));
        // The vault is moved aside here, not deleted. Deleting it is left to the recovery, after
        // opened has let go of it.
        QVERIFY(QFile::exists(vaultDisabledFolder(data.path())));
        opened = {};
        QCOMPARE(recoverMigration(data.path()), MigrationOutcome::decryptionFinished);
        QVERIFY(!QFile::exists(vaultDisabledFolder(data.path())));

        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {libraryFile(data.path()), QStringLiteral("PRAGMA integrity_check")});
        QVERIFY(sqlite.waitForFinished(60000));
        QCOMPARE(sqlite.readAllStandardOutput().trimmed(), QByteArray("ok"));
        const LibraryState plain = plainState(data.path());
        QCOMPARE(plain.tables, inVault.tables);
        QCOMPARE(plain.tables, data.before.tables);
        QCOMPARE(plain.badAttachments, QStringList());

        const QStringList files = filesBelow(resourcesFolder(data.path()));
        QCOMPARE(files.size(), 3);
        QProcess sums;
        sums.setWorkingDirectory(resourcesFolder(data.path()));
        sums.start(QStringLiteral("sha256sum"), files);
        QVERIFY(sums.waitForFinished(60000));
        const QList<QByteArray> lines = sums.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        for (const QByteArray &line : lines) {
            // A sha256sum line is the digest, two spaces and the path, so splitting at single
            // spaces gives the digest first, an empty piece and the path last. The last part of
            // the path is the file's name, which has to be the digest of its content.
            const QList<QByteArray> parts = line.split(' ');
            QCOMPARE(parts.first(), parts.last().split('/').last());
        }
    }

    // Between the image and the relaunch the plain file takes no write: one that came would be
    // lost with it, so it fails where the writer can see it.
    void aLateWriteFailsVisibly()
    {
        QTemporaryDir data;
        makePlainLibrary(data.path(), token, 1, 0);
        const auto &created = vaultWithSlots();
        auto lock = enableEncryption(data.path(), created.manifest, created.keys);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("late"));
            db.setDatabaseName(libraryFile(data.path()));
            // Qt's SQLite driver waits five seconds for a lock by default; with 100 ms the refused
            // write returns soon.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
            QVERIFY(db.open());
            QSqlQuery read(db);
            // Reading still works under the lock, so what fails next is the write and not the
            // connection.
            QVERIFY(read.exec(QStringLiteral("SELECT count(*) FROM notes")));
            QSqlQuery write(db);
            QVERIFY(!write.exec(QStringLiteral("UPDATE notes SET title = 'late'")));
            QVERIFY(write.lastError().text().contains(QStringLiteral("locked")));
            // The same statement goes through once the lock is gone, which shows that the lock
            // alone had stopped it.
            lock.reset();
            QVERIFY(write.exec(QStringLiteral("UPDATE notes SET title = 'late'")));
            db.close();
        }
        // Runs after the inner block, because Qt wants the connection's database and query objects
        // gone before it is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("late"));
    }

    // Each case must fail with its own kind and text. The first and the third are turned down
    // because of what they were given; the second fails when the finished copy is to be moved into
    // place, so it also has to clean up.
    void refusals()
    {
        const auto &created = vaultWithSlots();
        {
            EncryptedData data(0);
            const CaughtError caught = catchError([&] { (void)enableEncryption(data.path(), created.manifest, created.keys); });
            QCOMPARE(caught.kind, int(VaultError::unavailable));
            QCOMPARE(caught.text, QStringLiteral("the library is encrypted already"));
        }
        {
            // A vault folder without its manifest passes the first check, but the rename never
            // replaces a folder.
            QTemporaryDir data;
            makePlainLibrary(data.path(), token, 1, 1);
            QVERIFY(QDir().mkpath(vaultFolder(data.path()) + QStringLiteral("/blobs")));
            const CaughtError caught = catchError([&] { (void)enableEncryption(data.path(), created.manifest, created.keys); });
            QCOMPARE(caught.kind, int(VaultError::unavailable));
            QCOMPARE(caught.text, QStringLiteral("the encrypted copy couldn't be put in place"));
            // After the failed rename neither the record nor the new copy may be left, and the
            // plain library keeps its attachments.
            QVERIFY(!pendingMigration(data.path()));
            QVERIFY(!QFile::exists(vaultNewFolder(data.path())));
            QVERIFY(!QFile::exists(migrationFile(data.path())));
            QCOMPARE(plainState(data.path()).badAttachments, QStringList());
        }
        {
            QTemporaryDir data;
            makePlainLibrary(data.path(), token, 1, 0);
            // The manifest comes from a different vault than the keys, so the check of one against
            // the other fails.
            const CaughtError caught = catchError([&] { (void)enableEncryption(data.path(), slotlessVault().manifest, created.keys); });
            QCOMPARE(caught.kind, int(VaultError::damaged));
            QCOMPARE(caught.text, QStringLiteral("the manifest doesn't verify"));
        }
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("file");
        QTest::addColumn<qint64>("wal");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("file at the limit") << qint64(0x60000000) << qint64(0) << false;
        QTest::newRow("file and log at the limit") << qint64(0x50000000) << qint64(0x10000000) << false;
        QTest::newRow("one byte over") << qint64(0x60000000) << qint64(1) << true;
    }
    // The limit is 0x60000000 bytes, 1.5 GiB, and covers the database and its write-ahead log
    // together: 0x50000000 + 0x10000000 just fits, one byte more doesn't. Files of zeros are no
    // SQLite database, so the change throws in each row, and the message tells whether the size or
    // the reading stopped it.
    void sizeLimit()
    {
        QFETCH(qint64, file);
        QFETCH(qint64, wal);
        QFETCH(bool, tooLarge);
        QTemporaryDir data;
        // Sparse files: only their sizes count here.
        QFile library(libraryFile(data.path()));
        QVERIFY(library.open(QIODevice::WriteOnly) && library.resize(file));
        library.close();
        if (wal > 0) {
            QFile log(libraryFile(data.path()) + QStringLiteral("-wal"));
            QVERIFY(log.open(QIODevice::WriteOnly) && log.resize(wal));
        }
        QCOMPARE(checkSpace(data.path()).libraryBytes, file + wal);
        const auto &created = vaultWithSlots();
        const CaughtError caught = catchError([&] { (void)enableEncryption(data.path(), created.manifest, created.keys); });
        QVERIFY(caught.thrown);
        QCOMPARE(caught.text == QStringLiteral("too large"), tooLarge);
        if (!tooLarge)
            QCOMPARE(caught.text, QStringLiteral("the library can't be read"));
    }

    void onlyContentAddressesAreAttachments()
    {
        QTemporaryDir dir;
        const QDir resources(resourcesFolder(dir.path()));
        const QString upper = QString(64, QLatin1Char('A')).replace(0, 2, QStringLiteral("ab"));
        const QString valid = QStringLiteral("ab") + QString(62, QLatin1Char('0'));
        // Each path breaks the pattern in some way: capitals in folder and name, a folder of three
        // letters, a short name, capitals after the prefix, a folder that isn't the name's first
        // two digits, and 65 digits instead of 64.
        for (const QString &path : {QStringLiteral("AB/") + valid.toUpper(), QStringLiteral("abc/") + valid,
                                    QStringLiteral("ab/short"), QStringLiteral("ab/") + upper,
                                    QStringLiteral("cd/") + valid, QStringLiteral("ab/") + valid + QStringLiteral("0")}) {
            QVERIFY(QDir().mkpath(QFileInfo(resources.filePath(path)).absolutePath()));
            writeFile(resources.filePath(path), "x");
        }
        QCOMPARE(attachmentFiles(resources.path()).size(), 0);
        // The loop has already made the folder ab, so the one valid file can be written straight
        // into it.
        writeFile(resources.filePath(QStringLiteral("ab/") + valid), "xy");
        const QList<AttachmentFile> found = attachmentFiles(resources.path());
        QCOMPARE(found.size(), 1);
        // The digest is taken from the name: the content xy doesn't hash to it, yet the file is
        // listed.
        QCOMPARE(found.first().sha256, valid);
        QCOMPARE(found.first().path, resources.filePath(QStringLiteral("ab/") + valid));
        writeFile(libraryFile(dir.path()), "12345");
        writeFile(libraryFile(dir.path()) + QStringLiteral("-shm"), "uncounted");
        const SpaceCheck space = checkSpace(dir.path());
        // The five bytes of the database count, the -shm file doesn't. Of the attachments only the
        // valid one is counted, with its two bytes.
        QCOMPARE(space.libraryBytes, 5);
        QCOMPARE(space.attachmentCount, 1);
        QCOMPARE(space.attachmentBytes, 2);
        QVERIFY(space.freeBytes > 0);
    }

    void aLibraryWithoutAttachments()
    {
        QTemporaryDir data;
        makePlainLibrary(data.path(), token, 2, 0);
        const auto &created = vaultWithSlots();
        Progress progress;
        enableEncryption(data.path(), created.manifest, created.keys, progress.callback(data.path())).reset();
        QCOMPARE(progress.fractions, (QList<double>{0.02, 0.88, 0.97, 1.0}));
        QCOMPARE(recoverMigration(data.path()), MigrationOutcome::encryptionFinished);
        VaultPins pins(nullptr);
        OpenedVault opened = vault::openVault(unlockWithDeviceKey(vaultFolder(data.path()), created.keys.root.toByteArray()), pins, false);
        releaseForChange(opened);
        disableEncryption(data.path(), *opened.workingCopy, *opened.store);
        // No recovery runs here: disableEncryption itself has put the library file in place. With
        // nothing to copy, no attachment folder is made, under either name.
        QVERIFY(!QFile::exists(resourcesNewFolder(data.path())));
        QVERIFY(!QFile::exists(resourcesFolder(data.path())));
        QVERIFY(QFile::exists(libraryFile(data.path())));
    }

    void aMissingSealedFileIsSkipped()
    {
        EncryptedData data;
        VaultBlobCipher cipher(vaultWithSlots().keys);
        const QString stored = cipher.storedName(data.shas[1]);
        // Sealed files lie in folders named by the first two characters of their stored name,
        // which the cipher derives from the plain digest.
        QVERIFY(QFile::remove(vaultFolder(data.path()) + QStringLiteral("/blobs/") + stored.left(2) + QLatin1Char('/') + stored));
        VaultPins pins(nullptr);
        OpenedVault opened = data.open(pins);
        releaseForChange(opened);
        disableEncryption(data.path(), *opened.workingCopy, *opened.store);
        opened = {};
        QCOMPARE(recoverMigration(data.path()), MigrationOutcome::decryptionFinished);
        // One lost attachment doesn't stop the decryption. The other two come back, and the
        // library still refers to the third, so it is reported as bad.
        QCOMPARE(plainState(data.path()).badAttachments, QStringList{data.shas[1]});
        QCOMPARE(filesBelow(resourcesFolder(data.path())).size(), 2);
    }

    // The copy is read back while the rest of it is written; a file that differs from what was
    // written still stops the change before anything is put in place.
    void aDamagedCopyIsCaught_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("damaged");
        QTest::newRow("encrypting, a sealed attachment") << QStringLiteral("enable") << QStringLiteral("blobs/");
        QTest::newRow("encrypting, the manifest the snapshot is read with")
            << QStringLiteral("enable") << QStringLiteral("vault.json");
        QTest::newRow("decrypting, the library file") << QStringLiteral("disable")
                                                      << QStringLiteral("velmora.sqlite3.new");
    }
    void aDamagedCopyIsCaught()
    {
        QFETCH(QString, operation);
        QFETCH(QString, damaged);
        // The hook is global and captures locals of this test. A failed QVERIFY returns at once,
        // so the destructor has to take the hook away or it would run in later tests.
        struct HookGuard {
            ~HookGuard() { setFileStepHook({}); }
        } guard;
        // Limits the damage to one file. Checked afterwards, it also shows that the hook met its
        // file, so the exception isn't due to something else.
        bool done = false;
        // Called just before the file is put in place (its bytes wait beside it) or, for the
        // manifest, as the snapshot after it is written, before anything reads either back.
        const auto damage = [&](FileStep step, const QString &path) {
            if (done || step != FileStep::write)
                return;
            if (damaged == QStringLiteral("vault.json") && path.contains(QStringLiteral("/vault.new/snapshot-"))) {
                writeFile(manifestFile(QFileInfo(path).absolutePath()), "{}");
                done = true;
            } else if (path.contains(damaged) && QFile::exists(path + QStringLiteral(".writing"))) {
                QByteArray bytes = readFile(path + QStringLiteral(".writing"));
                // In the plain library file the flip hits the token, turning its z (0x7a) into Z
                // (0x5a): the text changes but the page structure doesn't, so it takes a
                // comparison of content to notice. A sealed attachment doesn't show the token, so
                // its last byte is flipped instead.
                const qsizetype at = bytes.indexOf(token.toUtf8());
                const qsizetype flip = at >= 0 ? at : bytes.size() - 1;
                bytes[flip] = char(bytes[flip] ^ 0x20);
                writeFile(path + QStringLiteral(".writing"), bytes);
                done = true;
            }
        };
        const auto throws = [](const std::function<void()> &run) {
            try {
                run();
            } catch (const std::exception &) {
                return true;
            }
            return false;
        };
        if (operation == QStringLiteral("enable")) {
            QTemporaryDir data;
            makePlainLibrary(data.path(), token);
            const LibraryState before = plainState(data.path());
            const auto &created = vaultWithSlots();
            setFileStepHook(damage);
            QVERIFY(throws([&] { enableEncryption(data.path(), created.manifest, created.keys).reset(); }));
            QVERIFY(done);
            // Taken away before the checks, which read and open files themselves.
            setFileStepHook({});
            QVERIFY(!isEncrypted(vaultFolder(data.path())));
            QVERIFY(!pendingMigration(data.path()));
            QVERIFY(!QFile::exists(vaultNewFolder(data.path())));
            const LibraryState after = plainState(data.path());
            QCOMPARE(after.tables, before.tables);
            QCOMPARE(after.attachments, before.attachments);
        } else {
            // Made before the hook is set, so the damage can't hit the encryption that prepares
            // this vault.
            EncryptedData data;
            VaultPins pins(nullptr);
            OpenedVault opened = data.open(pins);
            releaseForChange(opened);
            setFileStepHook(damage);
            QVERIFY(throws([&] { disableEncryption(data.path(), *opened.workingCopy, *opened.store); }));
            QVERIFY(done);
            setFileStepHook({});
            opened = {};
            QVERIFY(!pendingMigration(data.path()));
            // The damaged library file never got its final name and no record is left, so the
            // recovery has nothing to do and the vault opens with its old content.
            QVERIFY(!QFile::exists(libraryFile(data.path())));
            QCOMPARE(recoverMigration(data.path()), MigrationOutcome::none);
            OpenedVault again = data.open(pins);
            QCOMPARE(copyState(*again.workingCopy).tables, data.before.tables);
        }
    }

    // The read-back check skips the digest of a byte-for-byte copy; every answer must be the one
    // that comparing both digests gives.
    void readBackMatchesAsTheDigestsDo_data()
    {
        QTest::addColumn<QByteArray>("readBack");
        QTest::addColumn<QString>("expected");
        const QByteArray image = libraryImage();
        QByteArray counter = image;
        // Bytes 24 to 27 of an SQLite header are the file change counter, which says nothing about
        // content, so this copy differs in its bytes and still has to match.
        counter[27] = char(counter[27] + 1);
        QByteArray row = image;
        const qsizetype title = row.indexOf("second");
        QVERIFY(title > 0);
        // Swapping one letter of a text keeps the database well formed: it passes the integrity
        // check and differs in its digest.
        row[title] = 'S';
        QByteArray torn = image;
        // Overwrites bytes 4096 to 8191, so the database is no longer well formed and no digest
        // can be made of it.
        torn.replace(4096, 4096, QByteArray(4096, char(0xab)));
        QTest::newRow("the same bytes") << image << QStringLiteral("match");
        QTest::newRow("another change counter") << counter << QStringLiteral("match");
        QTest::newRow("a changed row") << row << QStringLiteral("differs");
        QTest::newRow("a torn page") << torn << QStringLiteral("throws");
        QTest::newRow("cut short") << image.left(image.size() - 4096) << QStringLiteral("throws");
    }

    void readBackMatchesAsTheDigestsDo()
    {
        QFETCH(QByteArray, readBack);
        QFETCH(QString, expected);
        const QByteArray image = libraryImage();
        const auto fingerprint = store::checkSnapshot(image);
        // Folds a check into three words so that answers and failures compare alike. An exception
        // other than WorkingCopyError gets through and fails the test.
        const auto outcome = [](const std::function<bool()> &check) {
            try {
                return check() ? QStringLiteral("match") : QStringLiteral("differs");
            } catch (const store::WorkingCopyError &) {
                return QStringLiteral("throws");
            }
        };
        // The digest comparison is the reference; imageMatches and fileMatchesImage below must
        // give the same answer for each row.
        QCOMPARE(outcome([&] { return store::checkSnapshot(readBack) == fingerprint; }), expected);
        QCOMPARE(outcome([&] { return imageMatches(readBack, image); }), expected);
        // The integrity check alone, for a copy compared byte for byte, fails exactly where the
        // digests can't be made.
        QCOMPARE(outcome([&] {
                     store::checkSnapshotIntegrity(readBack);
                     return true;
                 }) == QStringLiteral("throws"),
                 expected == QStringLiteral("throws"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("velmora.sqlite3.new"));
        writeFile(file, readBack);
        QCOMPARE(outcome([&] { return fileMatchesImage(file, image); }), expected);
        // Lent where SQLite serialized it, the image fails the integrity check where the copied
        // one does, and its bytes are as they were after the check.
        {
            const QString locked = dir.filePath(QStringLiteral("locked.sqlite3"));
            writeFile(locked, readBack);
            // Declared outside the function below so that the image can still be looked at after a
            // failed check. Lock before image matters: locals are destroyed in reverse, so the
            // image goes before the lock it came from.
            std::unique_ptr<store::LibraryFileLock> lock;
            std::unique_ptr<store::SerializedImage> lent;
            QByteArray before;
            // A file SQLite can't even serialize fails as the check would.
            QCOMPARE(outcome([&] {
                         lock = store::LibraryFileLock::take(locked);
                         lent = lock->image();
                         // Built from pointer and length to get a copy of its own; sharing the
                         // lent memory would make the later comparison compare it with itself.
                         before = QByteArray(lent->bytes().constData(), lent->bytes().size());
                         lent->checkIntegrity();
                         return true;
                     }) == QStringLiteral("throws"),
                     expected == QStringLiteral("throws"));
            if (lent)
                QVERIFY(lent->bytes() == before);
        }
        // Longer than the image by a block of zeros: the same size check can't pass it.
        writeFile(file, readBack + QByteArray(4096, '\0'));
        // No fixed answer is expected for the padded file, just the one that the digests give.
        QCOMPARE(outcome([&] { return fileMatchesImage(file, image); }),
                 outcome([&] { return store::checkSnapshot(readFile(file)) == fingerprint; }));
    }

    void recoveryByRecord_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("vault");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("plainStays");
        QTest::newRow("enable, vault in place") << QStringLiteral("enable") << true << int(MigrationOutcome::encryptionFinished) << false;
        QTest::newRow("enable, no vault") << QStringLiteral("enable") << false << int(MigrationOutcome::rolledBack) << true;
        QTest::newRow("disable, vault gone") << QStringLiteral("disable") << false << int(MigrationOutcome::decryptionFinished) << true;
        // The readable copy of an attempt that never got the vault out of the way goes.
        QTest::newRow("disable, vault in place") << QStringLiteral("disable") << true << int(MigrationOutcome::rolledBack) << false;
        QTest::newRow("a number") << QStringLiteral("7") << false << int(MigrationOutcome::none) << true;
        QTest::newRow("not json") << QString() << false << int(MigrationOutcome::none) << true;
    }
    // Leftovers of both directions lie in the folder at once, and the record's direction with the
    // presence of vault/vault.json decides. Enable with a vault is finished and removes the plain
    // library, without one it is rolled back; disable is the reverse. The phase written is
    // verifying throughout, so it isn't what decides.
    void recoveryByRecord()
    {
        QFETCH(QString, direction);
        QFETCH(bool, vault);
        QFETCH(int, outcome);
        QFETCH(bool, plainStays);
        QTemporaryDir data;
        const QDir d(data.path());
        // Only the presence of these files is tested, so one byte each will do.
        for (const char *name : {"velmora.sqlite3", "velmora.sqlite3-wal", "velmora.sqlite3-shm", "velmora.sqlite3-journal",
                                 "velmora.sqlite3.backup-v20-1", "resources/ab/x", "thumbnails/t", "vault.new/vault.json",
                                 "velmora.sqlite3.new", "resources.new/ab/x", "vault.disabled/vault.json"}) {
            QVERIFY(QDir().mkpath(QFileInfo(d.filePath(QString::fromLatin1(name))).absolutePath()));
            writeFile(d.filePath(QString::fromLatin1(name)), "x");
        }
        if (vault) {
            QVERIFY(d.mkpath(QStringLiteral("vault")));
            writeFile(d.filePath(QStringLiteral("vault/vault.json")), "{}");
        }
        // Two records that can't be used: a direction that is a number, and text that isn't JSON.
        // Both are treated like no record, so neither side is deleted on their word.
        if (direction == QStringLiteral("7"))
            writeFile(migrationFile(data.path()), "{\"direction\":7,\"phase\":\"working\"}");
        else if (direction.isEmpty())
            writeFile(migrationFile(data.path()), "enable");
        else
            writeMigrationRecord(data.path(), direction, QStringLiteral("verifying"));

        QCOMPARE(int(recoverMigration(data.path())), outcome);
        QCOMPARE(QFile::exists(libraryFile(data.path())), plainStays);
        QCOMPARE(QFile::exists(resourcesFolder(data.path())), plainStays);
        QCOMPARE(QFile::exists(d.filePath(QStringLiteral("velmora.sqlite3-wal"))), plainStays);
        // The older backup of the plain database is readable too, so it goes when the encryption
        // is finished and stays in the other cases.
        QCOMPARE(QFile::exists(d.filePath(QStringLiteral("velmora.sqlite3.backup-v20-1"))), outcome != int(MigrationOutcome::encryptionFinished));
        QCOMPARE(QFile::exists(d.filePath(QStringLiteral("vault/vault.json"))), vault);
        if (outcome != int(MigrationOutcome::none)) {
            QVERIFY(!QFile::exists(migrationFile(data.path())));
            if (direction == QStringLiteral("enable"))
                QVERIFY(!QFile::exists(vaultNewFolder(data.path())));
            else
                QVERIFY(!QFile::exists(libraryNewFile(data.path())) || outcome == int(MigrationOutcome::decryptionFinished));
        } else {
            // Without a record only a disabled vault with no vault in place goes.
            QVERIFY(!QFile::exists(vaultDisabledFolder(data.path())));
            QVERIFY(QFile::exists(vaultNewFolder(data.path())));
        }
    }

    void pendingAfterAFailure_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("vault");
        QTest::addColumn<bool>("pending");
        QTest::newRow("no record") << QString() << false << false;
        QTest::newRow("enable, vault in place") << QStringLiteral("enable") << true << true;
        QTest::newRow("enable, no vault") << QStringLiteral("enable") << false << false;
        QTest::newRow("disable, vault gone") << QStringLiteral("disable") << false << true;
        QTest::newRow("disable, vault in place") << QStringLiteral("disable") << true << false;
    }
    // The call answers whether the next launch will finish the change, and when it won't, it also
    // clears up. Enable is pending once the vault is in place, disable once the vault is gone. In
    // the other rows the half-made copies and the record are deleted.
    void pendingAfterAFailure()
    {
        QFETCH(QString, direction);
        QFETCH(bool, vault);
        QFETCH(bool, pending);
        QTemporaryDir data;
        const QDir d(data.path());
        for (const char *name : {"vault.new/vault.json", "velmora.sqlite3.new", "resources.new/ab/x"}) {
            QVERIFY(QDir().mkpath(QFileInfo(d.filePath(QString::fromLatin1(name))).absolutePath()));
            writeFile(d.filePath(QString::fromLatin1(name)), "x");
        }
        // With the vault in place, a plain library and its attachment folder exist as well, as
        // when decrypting had moved them in before it failed.
        if (vault) {
            writeFile(d.filePath(QStringLiteral("velmora.sqlite3")), "moved in already");
            QVERIFY(d.mkpath(QStringLiteral("resources/ab")));
            QVERIFY(d.mkpath(QStringLiteral("vault")));
            writeFile(d.filePath(QStringLiteral("vault/vault.json")), "{}");
        }
        if (!direction.isEmpty())
            writeMigrationRecord(data.path(), direction, QStringLiteral("working"));
        QCOMPARE(pendingMigration(data.path()), pending);
        if (!pending) {
            QVERIFY(!QFile::exists(vaultNewFolder(data.path())));
            QVERIFY(!QFile::exists(libraryNewFile(data.path())));
            QVERIFY(!QFile::exists(resourcesNewFolder(data.path())));
            QVERIFY(!QFile::exists(migrationFile(data.path())));
            // The vault is still the library here, so the readable files already moved in have to
            // go again.
            if (direction == QStringLiteral("disable"))
                QVERIFY(!QFile::exists(libraryFile(data.path())) && !QFile::exists(resourcesFolder(data.path())));
        }
    }

    void leftoversOfNewKeys()
    {
        QTemporaryDir data;
        const QDir d(data.path());
        QVERIFY(d.mkpath(QStringLiteral("vault.old")));
        writeFile(d.filePath(QStringLiteral("vault.old/vault.json")), "old");
        // With vault.old alone the vault was moved away and nothing took its place, so it is moved
        // back under its own name. This counts as no migration.
        QCOMPARE(recoverMigration(data.path()), MigrationOutcome::none);
        QCOMPARE(readFile(d.filePath(QStringLiteral("vault/vault.json"))), QByteArray("old"));
        QVERIFY(!QFile::exists(vaultOldFolder(data.path())));

        // The vault is in place again from the first half, now with an old and a new copy beside
        // it. Both copies go and the vault's own manifest is untouched.
        QVERIFY(d.mkpath(QStringLiteral("vault.old")));
        QVERIFY(d.mkpath(QStringLiteral("vault.new/blobs")));
        writeFile(d.filePath(QStringLiteral("vault.new/vault.json")), "new");
        // The new copy was never switched to: the launch says the old keys still open the notes.
        QCOMPARE(recoverMigration(data.path()), MigrationOutcome::newKeysUndone);
        QVERIFY(!QFile::exists(vaultOldFolder(data.path())));
        QVERIFY(!QFile::exists(vaultNewFolder(data.path())));
        QCOMPARE(readFile(d.filePath(QStringLiteral("vault/vault.json"))), QByteArray("old"));
    }

    void theRecordHasThreeMembers()
    {
        QTemporaryDir data;
        writeMigrationRecord(data.path(), QStringLiteral("disable"), QStringLiteral("verifying"));
        const QByteArray bytes = readFile(migrationFile(data.path()));
        // The record is compact JSON without a space or line break.
        QVERIFY(!bytes.contains(' ') && !bytes.contains('\n'));
        const QJsonObject record = QJsonDocument::fromJson(bytes).object();
        // QJsonObject gives its keys sorted, so this list checks the exact set of members, not the
        // order in which they were written.
        QCOMPARE(record.keys(), (QStringList{QStringLiteral("direction"), QStringLiteral("phase"), QStringLiteral("startedAt")}));
        QCOMPARE(record.value(QStringLiteral("direction")).toString(), QStringLiteral("disable"));
        // The start time is in UTC with milliseconds, in the form 2000-01-02T03:04:05.678Z.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")).match(record.value(QStringLiteral("startedAt")).toString()).hasMatch());
        QCOMPARE(migrationDirection(data.path()), QStringLiteral("disable"));
    }
};

VELM_TEST_GUILESS_MAIN(MigrationTest)

} // namespace tst_migration

#include "tst_migration.moc"
