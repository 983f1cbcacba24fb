// A second device's first pull, killed with SIGKILL while it applies what it received (one item a
// batch, or batches of several while the items after them are prepared ahead on other threads and
// the log is folded on another):
// every item it had recorded as exchanged is in its library whole, no item is in the library
// without its record (none half applied), every note it kept is found by its words, the cursor is
// not yet stored, and the next pass brings exactly the rest.

#include "store/core/library.h"
#include "store/core/statements.h"
#include "sync/engine/itemfiles.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "tests/store/clockedlibrary.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace tst_firstpull {

using namespace velm;

constexpr int noteCount = 150;
constexpr int attachmentCount = 6;

// The hash of every item file in the repository, by kind name and id.
QHash<QString, QString> repositoryHashes(const QString &repository)
{
    QHash<QString, QString> hashes;
    QDirIterator it(repository + QStringLiteral("/items"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        const auto item = sync::parseItemPath(QDir(repository).relativeFilePath(file.fileName()));
        if (!item || !file.open(QIODevice::ReadOnly))
            continue;
        const auto envelope = sync::readItem(file.readAll(), item->first, item->second);
        if (envelope)
            hashes.insert(sync::kindName(item->first) + u'/' + item->second, sync::itemHash(envelope->payload));
    }
    return hashes;
}

// Items recorded as exchanged with the repository so far, read beside the pass on a connection of
// our own that only reads.
int recordedNotes(const QString &libraryPath)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst_firstpull"));
        db.setDatabaseName(libraryPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT count(*) FROM sync_items WHERE target = 'primary' AND kind = "
                                          "'note' AND remote_revision IS NOT NULL")) &&
                query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tst_firstpull"));
    return count;
}

// Every note is found by the words of its body ("body <n> ...", the n of its title "Note <n>"), and
// the index holds a row for no other note.
void everyNoteIsFound(store::Library &library)
{
    const auto notes =
        store::queryRows(library.database(), QStringLiteral("SELECT id, title FROM notes"), {});
    int numbered = 0;
    for (const auto &note : notes) {
        const QString title = note.at(1).toString();
        if (!title.startsWith(QLatin1String("Note ")))
            continue;
        ++numbered;
        const auto found = store::queryRows(
            library.database(),
            QStringLiteral(
                "SELECT n.id FROM notes_fts f JOIN notes n ON n.seq = f.rowid WHERE notes_fts MATCH ?"),
            {QStringLiteral("\"body %1\"").arg(title.mid(5))});
        QVERIFY2(found.size() == 1 && found.front().at(0) == note.at(0), qPrintable(title));
    }
    QVERIFY(numbered > 0);
    QCOMPARE(store::queryValue(library.database(), QStringLiteral("SELECT count(*) FROM notes_fts")).toInt(),
             int(notes.size()));
}

class TestFirstPull : public QObject {
    Q_OBJECT

private slots:
    void aKilledFirstPullLosesNothingAndTheNextPassCompletesIt_data()
    {
        QTest::addColumn<int>("batchItems");
        QTest::newRow("one item a batch") << 1;
        QTest::newRow("batches prepared ahead") << 16;
        // Attachments held for their items, the log folded on a thread beside the batches.
        QTest::newRow("long batches") << 64;
    }

    void aKilledFirstPullLosesNothingAndTheNextPassCompletesIt()
    {
        QFETCH(int, batchItems);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        {
            const auto first = store::Library::open(dir.filePath(QStringLiteral("first.sqlite3")));
            QRandomGenerator random(207);
            for (int i = 0; i < attachmentCount; ++i) {
                QByteArray bytes(int(1024 + random.bounded(4096)), Qt::Uninitialized);
                for (char &byte : bytes)
                    byte = char(random.bounded(256));
                QBuffer device(&bytes);
                device.open(QIODevice::ReadOnly);
                first->addResource(device, QStringLiteral("scan-%1.bin").arg(i), QString(), QString(), QString());
            }
            first->transaction([&] {
                for (int i = 0; i < noteCount; ++i)
                    first->createNote(QString(), QStringLiteral("Note %1").arg(i),
                                      testing::ClockedLibrary::prepared(
                                          QStringLiteral("body %1 with some words to index").arg(i)));
            });
            sync::FolderStorageProvider folder(repository);
            sync::SyncOptions options;
            options.target = QStringLiteral("primary");
            options.deviceName = QStringLiteral("first");
            sync::SyncEngine(first.get(), &folder, options).run();
        }
        const QHash<QString, QString> remote = repositoryHashes(repository);
        QVERIFY(remote.size() >= noteCount + attachmentCount);

        const QString second = dir.filePath(QStringLiteral("second.sqlite3"));
        store::Library::open(second).reset(); // made as a new user's library is, before its first pass
        const auto runPass = [&] {
            auto pass = std::make_unique<QProcess>();
            pass->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("VELMORA_SYNCPEER_PULL_BATCH"), QString::number(batchItems));
            pass->setProcessEnvironment(environment);
            pass->start(QStringLiteral(VELMORA_SYNCPEER), {QStringLiteral("pass"), QStringLiteral("folder"), repository,
                                                           second, QStringLiteral("second")});
            return pass;
        };

        // Killed as soon as the first batch of notes is committed, while the rest is applied.
        const std::unique_ptr<QProcess> killed = runPass();
        QVERIFY(killed->waitForStarted());
        QElapsedTimer waited;
        waited.start();
        int recordedAtKill = 0;
        while (killed->state() == QProcess::Running && waited.elapsed() < 120000) {
            recordedAtKill = recordedNotes(second);
            if (recordedAtKill > 0) {
                killed->kill();
                break;
            }
            QThread::msleep(1);
        }
        killed->waitForFinished(30000);
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);

        int applied = 0;
        {
            const auto library = store::Library::open(second);
            QVERIFY(!library->syncMeta(QStringLiteral("primary.cursor")));
            for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
                const QString kindName = it.key().section(u'/', 0, 0);
                const QString id = it.key().section(u'/', 1);
                const auto kind = sync::kindFromName(kindName);
                QVERIFY(kind);
                const QString local = sync::itemHash(library->itemPayload(*kind, id).payload);
                const std::optional<store::SyncedItem> synced =
                    library->syncedItem(QStringLiteral("primary"), *kind, id);
                const bool recorded = synced && synced->remoteRevision;
                if (recorded) {
                    // Acknowledged: there, whole, with its attachment.
                    QVERIFY2(local == it.value(), qPrintable(it.key()));
                    QCOMPARE(synced->hash, it.value());
                    ++applied;
                } else if (*kind != sync::Kind::notebook) {
                    // Not recorded: not there at all (the default notebook is the library's own
                    // before the pass and only adopted at its end).
                    QVERIFY2(local == QLatin1String("deleted"), qPrintable(it.key()));
                }
            }
            // The notes kept are found by their words: no note's search row is lost.
            everyNoteIsFound(*library);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%d items applied and recorded at the kill, %d notes", applied, recordedAtKill);
        QVERIFY(applied < remote.size());
        QVERIFY(applied >= recordedAtKill);

        const std::unique_ptr<QProcess> next = runPass();
        QVERIFY(next->waitForFinished(120000));
        QCOMPARE(next->exitStatus(), QProcess::NormalExit);
        QCOMPARE(next->exitCode(), 0);
        const QList<QByteArray> words = next->readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(words.size(), 10);
        QCOMPARE(words.at(1).toInt(), int(remote.size()) - applied);
        {
            const auto library = store::Library::open(second);
            for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
                const auto kind = sync::kindFromName(it.key().section(u'/', 0, 0));
                const QString id = it.key().section(u'/', 1);
                QVERIFY2(sync::itemHash(library->itemPayload(*kind, id).payload) == it.value(), qPrintable(it.key()));
                const store::SyncItem item = library->itemPayload(*kind, id);
                for (const QString &sha256 : item.files)
                    QVERIFY(library->hasFile(sha256));
            }
            QCOMPARE(library->syncMeta(QStringLiteral("primary.cursor")), std::optional<QString>(QStringLiteral("folder")));
            everyNoteIsFound(*library);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestFirstPull)

#include "tst_firstpull.moc"

} // namespace tst_firstpull
