// A pull that applies what it received in batches, with the items prepared ahead on other threads,
// stores exactly what the same pull stores one item at a time on the pass's thread: over seeded
// repositories (notebooks, nested tags, notes, attachments, deletions) pulled into a library with
// edits of its own, some made to the same items on both sides, the two libraries agree table by
// table, and the two passes report the same.

#include "store/core/library.h"
#include "store/core/logfolding.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "sync/engine/itemfiles.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/store/clockedlibrary.h"
#include "tests/sync/pass/memoryprovider.h"
#include "tests/testmain.h"

#include "document/ids.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace tst_batchedpull {

using namespace velm;

const char *const words[] = {"meeting", "budget", "café", "quarterly", "review", "draft", "plan", "Straße",
                             "customer", "report", "follow-up", "日本語", "notes", "library"};

QString sentence(QRandomGenerator &random, int count)
{
    QStringList picked;
    for (int i = 0; i < count; ++i)
        picked.append(QString::fromUtf8(words[random.bounded(int(std::size(words)))]));
    return picked.join(u' ');
}

QString body(QRandomGenerator &random)
{
    QStringList lines;
    const int count = 1 + random.bounded(6);
    for (int i = 0; i < count; ++i)
        lines.append(sentence(random, 2 + random.bounded(10)));
    return lines.join(u'\n');
}

// The library's clock: a fixed start that moves one second each time it is read, so that both
// copies of a library see the same times in the same order.
std::function<qint64()> steppingClock(qint64 start)
{
    auto now = std::make_shared<qint64>(start);
    return [now] { return *now += 1000; };
}

sync::SyncOptions passOptions(int mode)
{
    sync::SyncOptions options;
    options.target = QStringLiteral("primary");
    options.mode = mode;
    options.deviceName = QStringLiteral("device");
    auto clock = std::make_shared<qint64>(1767225600000);
    options.clock = [clock] { return *clock += 1000; };
    return options;
}

sync::SyncReport pass(store::Library &library, const QString &repository, int mode)
{
    sync::FolderStorageProvider folder(repository);
    return sync::SyncEngine(&library, &folder, passOptions(mode)).run();
}

// An attachment of random bytes; its SHA-256 text.
QString attachRandom(store::Library &library, QRandomGenerator &random, int i)
{
    QByteArray bytes(int(200 + random.bounded(3000)), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    return library.addResource(device, QStringLiteral("scan-%1.bin").arg(i), QString(), QString(), QString())
        .sha256;
}

void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(file);
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QVERIFY(QFile::copy(file, target));
    }
}

// Every table's rows, each written out whole and sorted, by table name. The search index's own
// tables are left out (how its segments are cut follows the commits); what it holds is compared
// through its virtual tables.
QMap<QString, QStringList> tableRows(const QString &path)
{
    const QSet<QString> freshIds{QStringLiteral("note_revisions"), QStringLiteral("sync_conflicts")};
    QMap<QString, QStringList> tables;
    const QString name = QStringLiteral("tst_batchedpull-") + QFileInfo(path).dir().dirName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            return tables;
        QStringList names;
        QSqlQuery list(db);
        list.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name"));
        while (list.next()) {
            const QString table = list.value(0).toString();
            const QString sql = list.value(1).toString();
            if (table.startsWith(QLatin1String("sqlite_")) && table != QLatin1String("sqlite_sequence"))
                continue;
            // The shadow tables of a virtual table are named after it.
            const bool shadow = std::any_of(names.cbegin(), names.cend(), [&](const QString &virtualTable) {
                return table.startsWith(virtualTable + u'_');
            });
            if (sql.contains(QLatin1String("VIRTUAL TABLE"), Qt::CaseInsensitive))
                names.append(table);
            else if (shadow)
                continue;
            tables.insert(table, {});
        }
        for (auto it = tables.begin(); it != tables.end(); ++it) {
            QSqlQuery rows(db);
            const bool isVirtual = names.contains(it.key());
            if (!rows.exec(QStringLiteral("SELECT %1* FROM \"%2\"")
                               .arg(isVirtual ? QStringLiteral("rowid, ") : QString(), it.key()))) {
                it.value().append(QStringLiteral("unreadable: ") + rows.lastError().text());
                continue;
            }
            while (rows.next()) {
                QStringList values;
                for (int c = 0; c < rows.record().count(); ++c) {
                    // Versions and conflicts the pull keeps are new rows with new ids, different in each
                    // copy.
                    if (freshIds.contains(it.key()) && rows.record().fieldName(c) == QLatin1String("id"))
                        continue;
                    const QVariant value = rows.value(c);
                    values.append(value.isNull() ? QStringLiteral("NULL") : value.toString());
                }
                it.value().append(values.join(QLatin1String(" | ")));
            }
            it.value().sort();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return tables;
}

class TestBatchedPull : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { sync::pullCaps() = sync::PullCaps(); }

    void aBatchedPullStoresWhatAOneByOnePullStores_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {11u, 207u, 4096u, 90001u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void aBatchedPullStoresWhatAOneByOnePullStores()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const QString secondPath = dir.filePath(QStringLiteral("second/library.sqlite3"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("second"))));

        const auto first = store::Library::open(dir.filePath(QStringLiteral("first.sqlite3")),
                                                steppingClock(1748779200000));
        QStringList notebooks{first->defaultNotebookId()};
        for (int i = 0; i < 3; ++i)
            notebooks.append(first->createNotebook(QStringLiteral("Book %1").arg(i), QString()).id);
        QStringList tags;
        for (int i = 0; i < 8; ++i) {
            // Some nested under an earlier one, so that a batch holds parents and children.
            const QString parent = i > 0 && random.bounded(2) ? tags.at(random.bounded(i)) : QString();
            tags.append(first->createTag(QStringLiteral("tag %1 %2").arg(i).arg(sentence(random, 1)), parent).id);
        }
        const auto attach = [&](store::Library &library, int i) { attachRandom(library, random, i); };
        for (int i = 0; i < 5; ++i)
            attach(*first, i);
        QStringList notes;
        const auto write = [&](store::Library &library, int count, QStringList &into) {
            for (int i = 0; i < count; ++i) {
                const QString id =
                    library.createNote(notebooks.at(random.bounded(int(notebooks.size()))),
                                       sentence(random, 3), testing::ClockedLibrary::prepared(body(random)))
                        .id;
                QStringList noteTags;
                for (int t = random.bounded(3); t > 0; --t)
                    noteTags.append(tags.at(random.bounded(int(tags.size()))));
                noteTags.removeDuplicates();
                if (!noteTags.isEmpty())
                    library.setNoteTags(id, noteTags);
                into.append(id);
            }
        };
        write(*first, 60, notes);
        pass(*first, repository, sync::SyncOptions::pullAndPush);

        {
            // The second library takes it all in, then changes some of it on its own.
            const auto second = store::Library::open(secondPath, steppingClock(1748782800000));
            pass(*second, repository, sync::SyncOptions::pullAndPush);
            for (int i = 0; i < 12; ++i) {
                const QString &id = notes.at(random.bounded(int(notes.size())));
                if (second->itemPayload(sync::Kind::note, id).payload.isUndefined())
                    continue;
                switch (random.bounded(4)) {
                case 0:
                    second->trashNote(id);
                    break;
                case 1:
                    second->trashNote(id);
                    second->deleteNoteForever(id);
                    break;
                default:
                    second->saveNote(id, sentence(random, 2), testing::ClockedLibrary::prepared(body(random)));
                }
            }
            second->renameTag(tags.at(random.bounded(int(tags.size()))), QStringLiteral("renamed here"));
            QStringList local;
            write(*second, 4, local);
        }

        // Meanwhile the first one changes the same kinds of things, some of them the same items.
        for (int i = 0; i < 25; ++i) {
            const QString &id = notes.at(random.bounded(int(notes.size())));
            if (first->itemPayload(sync::Kind::note, id).payload.isUndefined())
                continue;
            switch (random.bounded(5)) {
            case 0:
                first->trashNote(id);
                first->deleteNoteForever(id);
                break;
            case 1:
                first->trashNote(id);
                break;
            case 2:
                first->moveNote(id, notebooks.at(random.bounded(int(notebooks.size()))));
                break;
            default:
                first->saveNote(id, sentence(random, 2), testing::ClockedLibrary::prepared(body(random)));
            }
        }
        first->renameTag(tags.at(random.bounded(int(tags.size()))), QStringLiteral("renamed there"));
        first->deleteTag(tags.takeAt(random.bounded(int(tags.size()))));
        tags.append(first->createTag(QStringLiteral("late"), tags.at(0)).id);
        for (int i = 5; i < 9; ++i)
            attach(*first, i);
        write(*first, 50, notes);
        pass(*first, repository, sync::SyncOptions::pullAndPush);
        {
            // A note new to the second library that names a notebook no device has: the library
            // stores it in its default notebook, a form of its own that goes out again.
            const QString file = repository + u'/' + sync::itemPath(sync::Kind::note, notes.last());
            QFile item(file);
            QVERIFY(item.open(QIODevice::ReadOnly));
            std::optional<sync::ItemEnvelope> envelope =
                sync::readItem(item.readAll(), sync::Kind::note, notes.last());
            item.close();
            QVERIFY(envelope);
            QJsonObject payload = envelope->payload.toObject();
            payload.insert(QStringLiteral("notebookId"), ids::newId());
            envelope->payload = payload;
            QVERIFY(item.open(QIODevice::WriteOnly | QIODevice::Truncate));
            item.write(sync::writeItem(*envelope));
        }

        // The same library and the same repository, twice each.
        for (const char *copy : {"one", "batched"}) {
            copyTree(dir.filePath(QStringLiteral("second")), dir.filePath(QStringLiteral("second-%1").arg(copy)));
            copyTree(repository, dir.filePath(QStringLiteral("repository-%1").arg(copy)));
        }
        const auto pullCopy = [&](const char *copy) {
            const auto library = store::Library::open(
                dir.filePath(QStringLiteral("second-%1/library.sqlite3").arg(copy)), steppingClock(1748786400000));
            return pass(*library, dir.filePath(QStringLiteral("repository-%1").arg(copy)),
                        sync::SyncOptions::pullOnly);
        };

        sync::PullCaps oneByOne;
        oneByOne.batchItems = 1;
        oneByOne.preparers = 0;
        sync::pullCaps() = oneByOne;
        const sync::SyncReport alone = pullCopy("one");

        sync::PullCaps batched;
        batched.batchItems = 1 + random.bounded(40);
        batched.batchMs = 60000;
        batched.preparers = 3;
        batched.prepareAhead = 1 + random.bounded(8);
        sync::pullCaps() = batched;
        const sync::SyncReport together = pullCopy("batched");

        QVERIFY(alone.pulled > 50);
        QCOMPARE(together.pulled, alone.pulled);
        QCOMPARE(together.conflicts, alone.conflicts);
        QCOMPARE(together.merged, alone.merged);
        QCOMPARE(together.deferred, alone.deferred);
        QCOMPARE(together.blobsDownloaded, alone.blobsDownloaded);
        QCOMPARE(together.changedNotes, alone.changedNotes);

        const QMap<QString, QStringList> expected =
            tableRows(dir.filePath(QStringLiteral("second-one/library.sqlite3")));
        const QMap<QString, QStringList> actual =
            tableRows(dir.filePath(QStringLiteral("second-batched/library.sqlite3")));
        QVERIFY(expected.contains(QStringLiteral("notes")));
        QVERIFY(expected.contains(QStringLiteral("sync_items")));
        QCOMPARE(actual.keys(), expected.keys());
        QStringList differing;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QStringList &rows = actual[it.key()];
            for (qsizetype i = 0; i < std::max(rows.size(), it->size()); ++i) {
                if (rows.value(i, QStringLiteral("(none)")) != it->value(i, QStringLiteral("(none)"))) {
                    differing.append(it.key() + QStringLiteral(": ") + rows.value(i, QStringLiteral("(none)")) +
                                     QStringLiteral(" / ") + it->value(i, QStringLiteral("(none)")));
                    break;
                }
            }
        }
        QVERIFY2(differing.isEmpty(), qPrintable(differing.join(u'\n')));

        // The attachments came along too.
        const auto library =
            store::Library::open(dir.filePath(QStringLiteral("second-batched/library.sqlite3")));
        for (const QString &sha256 : library->fileHashes())
            QVERIFY2(library->hasFile(sha256), qPrintable(sha256));
    }

    // A connection that writes while a pull applies one long batch gets in before the batch is
    // done: the batch ends at the next item, and nobody's write waits out the pull.
    void aWaitingWriterEndsTheBatch()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QRandomGenerator random(5);
        {
            const auto first = store::Library::open(dir.filePath(QStringLiteral("first.sqlite3")));
            for (int i = 0; i < 600; ++i)
                first->createNote(first->defaultNotebookId(), sentence(random, 3),
                                  testing::ClockedLibrary::prepared(body(random)));
            pass(*first, repository, sync::SyncOptions::pullAndPush);
        }
        const QString secondPath = dir.filePath(QStringLiteral("second.sqlite3"));
        const auto second = store::Library::open(secondPath);
        const int before = second->libraryStats().notes;

        sync::PullCaps oneBatch;
        oneBatch.batchItems = 1'000'000;
        oneBatch.batchMs = 3'600'000;
        sync::pullCaps() = oneBatch;

        // Saves as the window makes them, each followed by what the library then holds.
        std::atomic<bool> pulling{true};
        QList<int> seen;
        QString failure;
        std::thread writer([&] {
            try {
                const auto window = store::Library::open(secondPath);
                for (int i = 0; pulling.load() || i == 0; ++i) {
                    window->createNotebook(QStringLiteral("Saved %1").arg(i), QString());
                    seen.append(window->libraryStats().notes - before);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }
        });
        const sync::SyncReport report = pass(*second, repository, sync::SyncOptions::pullOnly);
        pulling.store(false);
        writer.join();

        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(report.pulled, 601);
        const int notes = second->libraryStats().notes - before;
        QCOMPARE(notes, 600);
        const bool inBetween =
            std::any_of(seen.cbegin(), seen.cend(), [&](int count) { return count > 0 && count < notes; });
        QVERIFY2(inBetween, qPrintable(QStringLiteral("the saves saw %1 notes")
                                           .arg([&] {
                                               QStringList counts;
                                               for (int count : seen)
                                                   counts.append(QString::number(count));
                                               counts.removeDuplicates();
                                               return counts.join(u',');
                                           }())));
    }

    // A pass that ends at an attachment it can't read has read ahead the attachments of the items
    // after it: it stores none of them, and its report counts the attachments it stored, which are
    // those of the items it applied. The next pass brings the rest.
    void aPullEndedEarlyStoresAndCountsOnlyTheAttachmentsOfWhatItApplied()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        testing::MemoryProvider repository;
        QRandomGenerator random(31);
        QStringList files;
        {
            const auto first = store::Library::open(dir.filePath(QStringLiteral("first.sqlite3")));
            for (int i = 0; i < 6; ++i)
                files.append(attachRandom(*first, random, i));
            sync::SyncEngine(first.get(), &repository, passOptions(sync::SyncOptions::pullAndPush)).run();
        }
        // The attachment of the resource applied first: missing while the pull reads ahead, then
        // unreachable in its item's turn.
        QStringList resources;
        for (auto it = repository.files.cbegin(); it != repository.files.cend(); ++it)
            if (const auto item = sync::parseItemPath(it.key()); item && item->first == sync::Kind::resource)
                resources.append(item->second);
        QCOMPARE(resources.size(), 6);
        const auto firstResource = sync::readItem(
            repository.files.value(sync::itemPath(sync::Kind::resource, resources.front())).bytes,
            sync::Kind::resource, resources.front());
        QVERIFY(firstResource && firstResource->blobs.size() == 1);
        const QString missing = QStringLiteral("blobs/") + firstResource->blobs.front();
        const testing::MemoryProvider::File kept = repository.files.take(missing);
        int reads = 0;
        repository.before = [&](const QString &operation, const QString &path) {
            if (operation == QLatin1String("read") && path == missing && ++reads > 1)
                throw sync::StorageError(sync::StorageError::offline, QStringLiteral("offline"));
        };

        // A folder of its own: the library keeps its files beside it.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("second"))));
        const auto second = store::Library::open(dir.filePath(QStringLiteral("second/library.sqlite3")));
        sync::SyncEngine ended(second.get(), &repository, passOptions(sync::SyncOptions::pullAndPush));
        QVERIFY_THROWS_EXCEPTION(sync::StorageError, ended.run());
        const std::optional<sync::SyncReport> outcome = ended.takeOutcome();
        QVERIFY(outcome);
        QCOMPARE(reads, 2);
        int stored = 0;
        for (const QString &id : resources) {
            const store::SyncItem item = second->itemPayload(sync::Kind::resource, id);
            const QString sha256 =
                sync::readItem(repository.files.value(sync::itemPath(sync::Kind::resource, id)).bytes,
                               sync::Kind::resource, id)
                    ->blobs.front();
            // A file stored belongs to an item applied.
            QVERIFY2(!second->hasFile(sha256) || !item.payload.isUndefined(), qPrintable(id));
            stored += second->hasFile(sha256) ? 1 : 0;
        }
        QCOMPARE(outcome->blobsDownloaded, stored);

        repository.before = {};
        repository.files.insert(missing, kept);
        const sync::SyncReport next =
            sync::SyncEngine(second.get(), &repository, passOptions(sync::SyncOptions::pullAndPush)).run();
        QCOMPARE(next.blobsDownloaded, 6 - stored);
        for (const QString &sha256 : std::as_const(files))
            QVERIFY(second->hasFile(sha256));
    }

    // A batch whose notes' search rows can't be written fails as a failed commit does: the pass
    // ends with the failure, keeps nothing of the batch and stores no cursor; the next pass
    // applies it all, and every note is found by its words.
    void aBatchWhoseSearchRowsFailKeepsNothingAndTheNextPassAppliesIt()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QStringList notes;
        {
            const auto first = store::Library::open(dir.filePath(QStringLiteral("first.sqlite3")));
            for (int i = 0; i < 30; ++i)
                notes.append(
                    first
                        ->createNote(first->defaultNotebookId(), QStringLiteral("Note %1").arg(i),
                                     testing::ClockedLibrary::prepared(QStringLiteral("word%1x").arg(i)))
                        .id);
            pass(*first, repository, sync::SyncOptions::pullAndPush);
        }
        const auto second = store::Library::open(dir.filePath(QStringLiteral("second.sqlite3")));
        const auto found = [&](int i) {
            QStringList ids;
            for (const auto &row :
                 store::queryRows(second->database(),
                                  QStringLiteral("SELECT n.id FROM notes_fts f JOIN notes n ON "
                                                 "n.seq = f.rowid WHERE notes_fts MATCH ?"),
                                  {QStringLiteral("word%1x").arg(i)}))
                ids.append(row.at(0).toString());
            return ids;
        };
        sync::PullCaps small;
        small.batchItems = 8;
        sync::pullCaps() = small;

        store::execute(second->database(), QStringLiteral("ALTER TABLE notes_fts RENAME TO notes_fts_away"));
        QVERIFY_THROWS_EXCEPTION(store::StoreError, pass(*second, repository, sync::SyncOptions::pullOnly));
        QCOMPARE(second->libraryStats().notes, 0);
        for (const QString &id : std::as_const(notes))
            QVERIFY(!second->syncedItem(QStringLiteral("primary"), sync::Kind::note, id));
        QVERIFY(!second->syncMeta(QStringLiteral("primary.cursor")));

        store::execute(second->database(), QStringLiteral("ALTER TABLE notes_fts_away RENAME TO notes_fts"));
        QCOMPARE(pass(*second, repository, sync::SyncOptions::pullOnly).pulled, 31);
        QCOMPARE(second->libraryStats().notes, 30);
        for (int i = 0; i < notes.size(); ++i)
            QCOMPARE(found(i), QStringList{notes.at(i)});
    }

    void anItemWhoseLastWriteFailsLeavesNothingInItsBatch_data()
    {
        QTest::addColumn<QString>("refusal"); // a trigger that makes one write of the item fail
        // The writes after the note is stored: its record, then its merge base.
        QTest::newRow("its record") << QStringLiteral(
            "CREATE TEMP TRIGGER refuse BEFORE INSERT ON sync_items WHEN NEW.item_id = '%1' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        QTest::newRow("its merge base") << QStringLiteral(
            "CREATE TEMP TRIGGER refuse BEFORE INSERT ON sync_bases WHEN NEW.item_id = '%1' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // The library's own writes of the note (its row, tag link and search row) are done and
        // kept when the record fails after them: only the item's savepoint takes them back.
        QTest::newRow("its record, after its tag link") << QStringLiteral(
            "CREATE TEMP TRIGGER refuse BEFORE INSERT ON sync_items WHEN NEW.item_id = '%1' "
            "AND EXISTS (SELECT 1 FROM note_tags WHERE note_id = '%1') "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

    // One note of a batch of several fails at one of its writes: the batch commits its neighbours,
    // each recorded as exchanged, and nothing of the failed note (no row, tag link, search row,
    // record or base); the next pass applies it.
    void anItemWhoseLastWriteFailsLeavesNothingInItsBatch()
    {
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QStringList notes;
        {
            const auto first = store::Library::open(dir.filePath(QStringLiteral("first.sqlite3")));
            const QString tag = first->createTag(QStringLiteral("Work"), QString()).id;
            for (int i = 0; i < 12; ++i) {
                notes.append(first
                                 ->createNote(first->defaultNotebookId(), QStringLiteral("Note %1").arg(i),
                                              testing::ClockedLibrary::prepared(QStringLiteral("word%1x").arg(i)))
                                 .id);
                first->setNoteTags(notes.last(), {tag});
            }
            pass(*first, repository, sync::SyncOptions::pullAndPush);
        }
        const int failing = 5;
        const QString &victim = notes.at(failing);
        const auto second = store::Library::open(dir.filePath(QStringLiteral("second.sqlite3")));
        const auto count = [&](const QString &sql) {
            return store::queryValue(second->database(), sql, {victim}).toInt();
        };
        const auto found = [&](int i) {
            return store::queryValue(second->database(),
                                     QStringLiteral("SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?"),
                                     {QStringLiteral("word%1x").arg(i)})
                .toInt();
        };
        sync::PullCaps oneBatch;
        oneBatch.batchItems = 100;
        oneBatch.batchMs = 60000;
        oneBatch.preparers = 2;
        sync::pullCaps() = oneBatch;

        store::execute(second->database(), refusal.arg(victim));
        const sync::SyncReport failed = pass(*second, repository, sync::SyncOptions::pullOnly);
        QCOMPARE(failed.deferred, 1);
        // The notebook, the tag and the notes but one.
        QCOMPARE(failed.pulled, 2 + 12 - 1);
        QVERIFY(second->itemPayload(sync::Kind::note, victim).payload.isUndefined());
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM notes WHERE id = ?")), 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM note_tags WHERE note_id = ?")), 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM sync_items WHERE item_id = ?")), 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM sync_bases WHERE item_id = ?")), 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM sync_changes WHERE item_id = ?")), 0);
        QCOMPARE(found(failing), 0);
        for (int i = 0; i < notes.size(); ++i) {
            if (i == failing)
                continue;
            const QString &id = notes.at(i);
            const std::optional<store::SyncedItem> synced =
                second->syncedItem(QStringLiteral("primary"), sync::Kind::note, id);
            QVERIFY2(synced && synced->remoteRevision, qPrintable(id));
            QCOMPARE(synced->hash, sync::itemHash(second->itemPayload(sync::Kind::note, id).payload));
            QVERIFY(second->syncBase(QStringLiteral("primary"), sync::Kind::note, id));
            QCOMPARE(found(i), 1);
        }

        store::execute(second->database(), QStringLiteral("DROP TRIGGER temp.refuse"));
        const sync::SyncReport next = pass(*second, repository, sync::SyncOptions::pullOnly);
        QCOMPARE(next.pulled, 1);
        QCOMPARE(next.deferred, 0);
        QCOMPARE(second->libraryStats().notes, 12);
        const std::optional<store::SyncedItem> synced =
            second->syncedItem(QStringLiteral("primary"), sync::Kind::note, victim);
        QVERIFY(synced && synced->remoteRevision);
        QCOMPARE(synced->hash, sync::itemHash(second->itemPayload(sync::Kind::note, victim).payload));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM note_tags WHERE note_id = ?")), 1);
        QCOMPARE(found(failing), 1);
        QVERIFY(!second->syncMeta(QStringLiteral("primary.deferred")).value_or(QString()).contains(victim));
    }

    // The log a pull grew is cut back once the pull is over, while the library stays open.
    void aPullCutsTheLogBackWhenItEnds()
    {
        const qint64 usual = store::BulkWrites::keptLogBytes();
        // Room for the few pages the pull's last commits write after the cut.
        store::BulkWrites::keptLogBytes() = 256 * 1024;
        const auto restore = qScopeGuard([usual] { store::BulkWrites::keptLogBytes() = usual; });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QRandomGenerator random(17);
        {
            const auto first = store::Library::open(dir.filePath(QStringLiteral("first.sqlite3")));
            first->transaction([&] {
                for (int i = 0; i < 400; ++i)
                    first->createNote(first->defaultNotebookId(), sentence(random, 3),
                                      testing::ClockedLibrary::prepared(body(random) + u'\n' + body(random)));
            });
            pass(*first, repository, sync::SyncOptions::pullAndPush);
        }
        const QString secondPath = dir.filePath(QStringLiteral("second.sqlite3"));
        const auto second = store::Library::open(secondPath);
        sync::PullCaps small;
        small.batchItems = 50;
        sync::pullCaps() = small;
        QCOMPARE(pass(*second, repository, sync::SyncOptions::pullOnly).pulled, 401);
        QCOMPARE(second->libraryStats().notes, 400);
        const qint64 after = QFileInfo(secondPath + QStringLiteral("-wal")).size();
        qInfo("log after the pull: %lld bytes", after);
        QVERIFY2(after <= store::BulkWrites::keptLogBytes(), qPrintable(QString::number(after)));
    }

    // What the window saves after the pull stored an item, before the push reaches it, goes out
    // in the same pass: the push passes over only the items still as the pull recorded them.
    void anItemSavedAfterThePullStoredItGoesOutInTheSamePass()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QRandomGenerator random(23);
        QStringList notes;
        {
            const auto first = store::Library::open(dir.filePath(QStringLiteral("first.sqlite3")));
            for (int i = 0; i < 40; ++i)
                notes.append(first
                                 ->createNote(first->defaultNotebookId(), sentence(random, 3),
                                              testing::ClockedLibrary::prepared(body(random)))
                                 .id);
            pass(*first, repository, sync::SyncOptions::pullAndPush);
        }
        const auto second = store::Library::open(dir.filePath(QStringLiteral("second.sqlite3")));
        const QString &edited = notes.at(7);
        bool saved = false;
        sync::SyncOptions options = passOptions(sync::SyncOptions::pullAndPush);
        options.progress = [&](const sync::SyncProgress &progress) {
            if (progress.phase == 1 && !saved) {
                saved = true;
                second->saveNote(edited, QStringLiteral("Saved after the pull"),
                                 testing::ClockedLibrary::prepared(QStringLiteral("a line of its own")));
            }
        };
        sync::FolderStorageProvider folder(repository);
        const sync::SyncReport report = sync::SyncEngine(second.get(), &folder, options).run();
        QVERIFY(saved);
        QCOMPARE(report.pulled, 41);
        QCOMPARE(report.pushed, 1);
        QFile file(repository + u'/' + sync::itemPath(sync::Kind::note, edited));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto item = sync::readItem(file.readAll(), sync::Kind::note, edited);
        QVERIFY(item);
        QCOMPARE(item->payload.toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Saved after the pull"));
        QCOMPARE(sync::itemHash(item->payload),
                 sync::itemHash(second->itemPayload(sync::Kind::note, edited).payload));
    }
};

VELM_TEST_GUILESS_MAIN(TestBatchedPull)

#include "tst_batchedpull.moc"

} // namespace tst_batchedpull
