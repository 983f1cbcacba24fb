// Moving a library between storages: from this PC only to a new folder and to the iCloud
// stand-in, to a storage that holds another library (refused, or joined when asked), from a
// storage to this PC only, copies that lost an item, an item's content or an attachment, an item
// deleted while the copy is checked, and a move killed with SIGKILL halfway through its copy that
// a second run finishes and proves, with the phases in order.

#include "sync/migration/migrationengine.h"

#include "store/core/library.h"
#include "sync/engine/itemfiles.h"
#include "sync/engine/repository.h"
#include "sync/providers/folderprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/store/clockedlibrary.h"
#include "tests/sync/providers/cloudkitfake.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTest>

namespace tst_migrationengine {

using namespace velm::sync;
using velm::testing::ClockedLibrary;

namespace {

// A folder whose operations a test may bend: writes it swallows or alters, paths hidden from
// the change feed.
class BentFolder : public StorageProvider {
public:
    // A hook left unset tests false, so its operation goes straight to the real folder. hidden
    // bends only changes(), so a path hidden there still shows up through list() and read().
    explicit BentFolder(const QString &root) : folder(root) {}

    ProviderKind kind() const override { return ProviderKind::folder; }
    ProviderAccount account() override { return folder.account(); }
    std::optional<RemoteFile> read(const QString &path) override { return folder.read(path); }
    // A swallowed write still returns a revision, so the caller has no sign that nothing was
    // stored; only a later look at the storage can tell. An altered write is stored under the
    // caller's own condition, and the caller gets the revision of the altered bytes.
    QString write(const QString &path, const QByteArray &bytes, const WriteCondition &condition) override
    {
        if (swallow && swallow(path))
            return QStringLiteral("swallowed");
        return folder.write(path, alter ? alter(path, bytes) : bytes, condition);
    }
    std::vector<RemoteEntry> list(const QString &prefix) override { return folder.list(prefix); }
    RemoteChanges changes(const std::optional<QString> &cursor) override
    {
        RemoteChanges changes = folder.changes(cursor);
        if (hidden) {
            // The cursor is passed on untouched, so a caller that continues from it is not told of
            // the hidden entry later either.
            std::erase_if(changes.entries, [&](const RemoteEntry &entry) { return hidden(entry.path); });
        }
        return changes;
    }

    // Public so that a test can fill or spoil the storage directly, past the hooks.
    FolderStorageProvider folder;
    std::function<bool(const QString &)> swallow;
    std::function<QByteArray(const QString &, const QByteArray &)> alter;
    std::function<bool(const QString &)> hidden;
};

// One progress report as the engine gave it; done and total count within that report's phase.
struct Phase {
    MigrationPhase phase;
    int done;
    int total;
};

// Returns the ids in the order of creation, so a test can pick a note by index and derive its
// file's path from the id.
QStringList notesOf(ClockedLibrary &library, int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(library->createNote(QString(), QStringLiteral("Note %1").arg(i),
                                       ClockedLibrary::prepared(QStringLiteral("body %1").arg(i)))
                       .id);
    return ids;
}

// Returns the SHA-256 text, which is also the attachment's file name under "blobs/" in a storage.
QString attachmentOf(ClockedLibrary &library, const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return library->addResource(buffer, QStringLiteral("a.bin"), QString(), QString(), QString()).sha256;
}

// The iterator promises no order, so the sort is what lets two listings be compared as lists. Only
// paths are returned: a file whose content changed in place looks the same here.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The phases arrive in order: the sync passes relay their own pull and push reports as pulling
// and copying, but once the check of the copy begins, only its reports follow, counting up to
// the end.
bool inOrder(const std::vector<Phase> &phases)
{
    std::size_t first = 0;
    while (first < phases.size() && phases[first].phase != MigrationPhase::verifying)
        ++first;
    // No verifying report at all fails the check. An empty list ends here too, so back() below is
    // never called on one.
    if (first == phases.size())
        return false;
    for (std::size_t i = first + 1; i < phases.size(); ++i) {
        // The count may stand still but not fall, and no other phase may return. Verifying 0/5,
        // 3/5, 5/5 passes; 3/5 followed by 2/5, or by a copying report, fails.
        if (phases[i].phase != MigrationPhase::verifying || phases[i].done < phases[i - 1].done)
            return false;
    }
    return phases.back().done == phases.back().total;
}

} // namespace

// QtTest runs the private slots in the order they are declared and calls a slot once for each row
// of the slot with the same name plus "_data". Q_OBJECT in a .cpp file needs the .moc include at
// the end.
class MigrationEngineTest : public QObject {
    Q_OBJECT

    std::vector<Phase> phases;

    // Clears the reports of the run before, so call it once for each engine whose phases are
    // checked. An engine given {} leaves the list as it was. It stands outside the slots, so
    // QtTest does not take it for a test.
    MigrationEngine::Progress recorder()
    {
        phases.clear();
        return [this](MigrationPhase phase, int done, int total) { phases.push_back({phase, done, total}); };
    }

private slots:
    void fromThisPcToANewFolder()
    {
        ClockedLibrary library;
        notesOf(library, 5);
        const QString hash = attachmentOf(library, "picture bytes");
        QTemporaryDir dir;
        FolderStorageProvider destination(dir.path());
        // The null pointer is the source and means this PC only; toThisPcOnly passes null as the
        // destination instead. The id "m1" gives the target "migration-m1", which prefixes the
        // keys of the stored state.
        MigrationEngine engine(&library.library(), nullptr, &destination, QStringLiteral("m1"), false, recorder(),
                               QStringLiteral("Desk"));
        QCOMPARE(engine.target(), QStringLiteral("migration-m1"));
        const MigrationSummary summary = engine.run();
        // Compared with allSyncItems rather than with 5, because notebooks and attachments are
        // items as well as notes.
        QCOMPARE(summary.items, int(library->allSyncItems().size()));
        QCOMPARE(summary.verifiedItems, summary.items);
        QCOMPARE(summary.attachments, 1);
        QVERIFY(destination.read(QStringLiteral("blobs/") + hash));
        // No source: no pull of it; the copy's own passes report as copying.
        QVERIFY(!phases.empty());
        QCOMPARE(int(phases.front().phase), int(MigrationPhase::copying));
        QVERIFY(inOrder(phases));
        QCOMPARE(int(phases.back().phase), int(MigrationPhase::verifying));
        QCOMPARE(phases.back().done, phases.back().total);
        // The copy's state is kept under the migration's own target, and "primary" is left alone.
        QVERIFY(library->syncMeta(QStringLiteral("migration-m1.repository")));
        QVERIFY(!library->syncMeta(QStringLiteral("primary.repository")));
    }

    void fromThisPcToICloud()
    {
        velm::testing::CloudKitFake fake;
        const QString failed = fake.start(QStringLiteral(VELMORA_CLOUDKIT_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        ClockedLibrary library;
        notesOf(library, 4);
        attachmentOf(library, QByteArray(600000, 'p'));
        // The engine gets a plain pointer, so the provider is held here until the run is over.
        const auto destination = fake.provider(fake.session(), QStringLiteral("Library"));
        MigrationEngine engine(&library.library(), nullptr, destination.get(), QStringLiteral("m2"), false, {},
                               std::nullopt);
        const MigrationSummary summary = engine.run();
        QCOMPARE(summary.verifiedItems, summary.items);
        QCOMPARE(summary.items, int(library->allSyncItems().size()));
        QCOMPARE(summary.attachments, 1);
    }

    void anotherLibrary()
    {
        ClockedLibrary other;
        const QStringList theirs = notesOf(other, 2);
        QTemporaryDir dir;
        FolderStorageProvider destination(dir.path());
        MigrationEngine(&other.library(), nullptr, &destination, QStringLiteral("o"), false, {}, std::nullopt).run();
        // Taken after the other library has moved in and before the refused run, which must add
        // and remove no file.
        const QStringList before = filesUnder(dir.path());

        ClockedLibrary library;
        notesOf(library, 3);
        MigrationEngine refused(&library.library(), nullptr, &destination, QStringLiteral("m"), false, {}, std::nullopt);
        try {
            refused.run();
            QFAIL("no error");
        } catch (const MigrationError &error) {
            QCOMPARE(error.kind(), int(MigrationError::anotherLibrary));
            QCOMPARE(QByteArray(error.what()), QByteArray("anotherLibrary"));
            // A refusal concerns the whole storage, so it carries neither a detail nor a count;
            // verification failures fill in both.
            QCOMPARE(error.detail(), QString());
            QCOMPARE(error.count(), 0);
        }
        QCOMPARE(filesUnder(dir.path()), before);

        // Same library, same id and same folder as the refused run, with only the join flag
        // changed: the refusal must leave nothing behind that stops a later join.
        MigrationEngine joined(&library.library(), nullptr, &destination, QStringLiteral("m"), true, {}, std::nullopt);
        const MigrationSummary summary = joined.run();
        QCOMPARE(summary.verifiedItems, summary.items);
        // Their notes are looked up in this library, so joining has to bring the other library's
        // items here as well as copy ours out.
        for (const QString &id : theirs)
            QCOMPARE(library->noteSummary(id).title, other->noteSummary(id).title);
    }

    void unreadableDestination_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<QString>("failure");
        // This descriptor is valid JSON and the next one is not, so the two rows fail at different
        // stages and with different exception types.
        QTest::newRow("newer") << QByteArray("{\"format\":\"velmora-sync\",\"version\":1,\"libraryId\":\"x\",\"documentSchema\":99}")
                               << "newerVersion";
        QTest::newRow("garbage") << QByteArray("not json") << "corrupt";
    }
    void unreadableDestination()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(QString, failure);
        ClockedLibrary library;
        notesOf(library, 1);
        QTemporaryDir dir;
        FolderStorageProvider destination(dir.path());
        // Written before the engine exists, so the run meets a folder that holds a descriptor and
        // no items.
        destination.write(QStringLiteral("velm.json"), descriptor, {});
        MigrationEngine engine(&library.library(), nullptr, &destination, QStringLiteral("m"), false, {}, std::nullopt);
        try {
            engine.run();
            QFAIL("no error");
        } catch (const SyncError &error) {
            // Each handler first checks that its row expected this type: a SyncError on the
            // "garbage" row stops here, as a StorageError on "newer" stops in the other handler.
            QCOMPARE(failure, QStringLiteral("newerVersion"));
            QCOMPARE(error.kind(), int(SyncError::newerVersion));
        } catch (const StorageError &error) {
            QCOMPARE(failure, QStringLiteral("corrupt"));
            QCOMPARE(error.kind(), int(StorageError::corrupt));
            QCOMPARE(error.message(), QStringLiteral("velm.json"));
        }
        // The run must give up before it writes anything: the descriptor is still the only file.
        QCOMPARE(filesUnder(dir.path()), QStringList{"velm.json"});
    }

    void toThisPcOnly()
    {
        ClockedLibrary device;
        const QStringList ids = notesOf(device, 3);
        attachmentOf(device, "kept bytes");
        QTemporaryDir dir;
        BentFolder source(dir.path());
        // Fills the storage from another library, so that the library under test starts without
        // these notes and has to pull them.
        MigrationEngine(&device.library(), nullptr, &source.folder, QStringLiteral("first"), false, {}, std::nullopt).run();

        // This PC reads the storage and may leave it: every item is here.
        ClockedLibrary library;
        MigrationEngine leaving(&library.library(), &source, nullptr, QStringLiteral("m"), false, recorder(), std::nullopt);
        const MigrationSummary summary = leaving.run();
        // The expected count comes from the library that filled the storage, so an item the pull
        // missed can't lower both sides at once.
        QCOMPARE(summary.items, int(device->allSyncItems().size()));
        QCOMPARE(summary.verifiedItems, summary.items);
        QCOMPARE(summary.attachments, 1);
        QCOMPARE(int(phases.front().phase), int(MigrationPhase::pulling));
        QCOMPARE(int(phases.back().phase), int(MigrationPhase::verifying));
        QVERIFY(inOrder(phases));

        // An item the pass never brought here is not on this PC.
        ClockedLibrary partial;
        const QString hiddenPath = itemPath(Kind::note, ids.at(1));
        // Set only after the complete run above, so it affects the second library alone. The
        // note's file stays in the storage, where list() and read() still show it.
        source.hidden = [&](const QString &path) { return path == hiddenPath; };
        MigrationEngine lacking(&partial.library(), &source, nullptr, QStringLiteral("m"), false, {}, std::nullopt);
        try {
            lacking.run();
            QFAIL("no error");
        } catch (const MigrationError &error) {
            QCOMPARE(error.kind(), int(MigrationError::verificationFailed));
            QCOMPARE(error.detail(), QStringLiteral("items not on this PC"));
            QCOMPARE(error.count(), 1);
        }
    }

    // An item file this version can't read, of an item this PC doesn't have, is left behind by
    // leaving the storage as surely as a readable one: the proof counts it.
    void anUnreadableItemIsNotOnThisPc_data()
    {
        QTest::addColumn<bool>("here");
        QTest::newRow("not here") << false;
        QTest::newRow("here") << true;
    }
    void anUnreadableItemIsNotOnThisPc()
    {
        QFETCH(bool, here);
        ClockedLibrary device;
        const QStringList ids = notesOf(device, 2);
        QTemporaryDir dir;
        BentFolder source(dir.path());
        MigrationEngine(&device.library(), nullptr, &source.folder, QStringLiteral("first"), false, {}, std::nullopt).run();
        // Written by a newer version: no format this one reads.
        source.folder.write(itemPath(Kind::note, ids.at(0)), "{\"format\":\"velmora-item-2\"}",
                            {WriteCondition::overwrite, {}});
        ClockedLibrary library;
        if (here) {
            // The device that wrote the note still has it, so leaving loses nothing and the proof
            // passes although the storage's file can't be read.
            const MigrationSummary summary =
                MigrationEngine(&device.library(), &source, nullptr, QStringLiteral("m"), false, {}, std::nullopt).run();
            QCOMPARE(summary.verifiedItems, summary.items);
            return;
        }
        try {
            // This library is new and has neither note. The readable one can be pulled, the
            // unreadable one can't, so one item is missing here.
            MigrationEngine(&library.library(), &source, nullptr, QStringLiteral("m"), false, {}, std::nullopt).run();
            QFAIL("no error");
        } catch (const MigrationError &error) {
            QCOMPARE(error.detail(), QStringLiteral("items not on this PC"));
            QCOMPARE(error.count(), 1);
        }
    }

    void brokenCopies_data()
    {
        QTest::addColumn<bool>("dropItem");
        QTest::addColumn<bool>("alterItem");
        QTest::addColumn<bool>("dropAttachment");
        QTest::addColumn<QString>("detail");
        // The rows pin down which fault is named when several are present: missing items come
        // before differing ones, and those before missing attachments. The second row also loses
        // an attachment and the third has all three faults, yet each reports one detail.
        QTest::newRow("lost attachment") << false << false << true << "attachments missing";
        QTest::newRow("differing item") << false << true << true << "items differing";
        QTest::newRow("missing first") << true << true << true << "items missing";
    }
    void brokenCopies()
    {
        QFETCH(bool, dropItem);
        QFETCH(bool, alterItem);
        QFETCH(bool, dropAttachment);
        QFETCH(QString, detail);
        ClockedLibrary library;
        const QStringList ids = notesOf(library, 3);
        attachmentOf(library, "first");
        const QString lost = attachmentOf(library, "second");
        QTemporaryDir dir;
        BentFolder destination(dir.path());
        // Two different notes, so that a row can lose one and alter the other. With a single note
        // the swallowed write would return before the alteration ran.
        const QString dropped = itemPath(Kind::note, ids.at(0));
        const QString altered = itemPath(Kind::note, ids.at(1));
        destination.swallow = [&](const QString &path) {
            return (dropItem && path == dropped) || (dropAttachment && path == QStringLiteral("blobs/") + lost);
        };
        destination.alter = [&](const QString &path, const QByteArray &bytes) {
            if (!alterItem || path != altered)
                return bytes;
            // The item is parsed and written back with another title, so the file stays readable
            // and differs only in content. Damaged bytes would test an unreadable file instead.
            // Every write of this path is altered, so a repeated write doesn't repair it.
            ItemEnvelope envelope = *readItem(bytes, Kind::note, ids.at(1));
            QJsonObject payload = envelope.payload.toObject();
            payload.insert(QStringLiteral("title"), QStringLiteral("Changed on the way"));
            envelope.payload = payload;
            return writeItem(envelope);
        };
        MigrationEngine engine(&library.library(), nullptr, &destination, QStringLiteral("m"), false, recorder(),
                               std::nullopt);
        try {
            engine.run();
            QFAIL("no error");
        } catch (const MigrationError &error) {
            QCOMPARE(error.kind(), int(MigrationError::verificationFailed));
            QCOMPARE(QByteArray(error.what()), QByteArray("verificationFailed"));
            QCOMPARE(error.detail(), detail);
            // The count covers only the fault named in the detail: the row with three faults still
            // gives 1, for its one missing item.
            QCOMPARE(error.count(), 1);
        }
        // Every item was checked before the verdict.
        QCOMPARE(phases.back().done, phases.back().total);
    }

    void itemDeletedWhileChecked()
    {
        ClockedLibrary library;
        const QStringList ids = notesOf(library, 4);
        QTemporaryDir dir;
        FolderStorageProvider destination(dir.path());
        // Counted before the run, while the note that is about to go is still there.
        const int all = int(library->allSyncItems().size());
        bool deleted = false;
        MigrationEngine engine(&library.library(), nullptr, &destination, QStringLiteral("m"), false,
                               [&](MigrationPhase phase, int, int) {
                                   // The first verifying report triggers the deletion, when
                                   // copying is over and the check has yet to finish. The flag is
                                   // set before the calls, so later reports don't delete the note
                                   // again.
                                   if (phase == MigrationPhase::verifying && !deleted) {
                                       deleted = true;
                                       library->trashNote(ids.at(2));
                                       library->deleteNoteForever(ids.at(2));
                                   }
                               },
                               std::nullopt);
        const MigrationSummary summary = engine.run();
        QVERIFY(deleted);
        // The deleted note leaves both counts instead of failing the check as an item that is
        // missing or differs.
        QCOMPARE(summary.items, all - 1);
        QCOMPARE(summary.verifiedItems, all - 1);
    }

    // A move killed with SIGKILL while it copies leaves the library and the new storage usable:
    // a second run copies the rest and proves every item.
    void killedDuringTheCopy()
    {
        QTemporaryDir dir;
        const QString libraryPath = dir.filePath(QStringLiteral("library.sqlite3"));
        const QString destinationPath = dir.filePath(QStringLiteral("new"));
        QVERIFY(QDir().mkpath(destinationPath));
        {
            // The block closes this library before the child process opens the same database file.
            const auto library = velm::store::Library::open(libraryPath);
            for (int i = 0; i < 600; ++i)
                library->createNote(QString(), QStringLiteral("Note %1").arg(i),
                                    ClockedLibrary::prepared(QStringLiteral("body %1\nsecond line").arg(i)));
        }
        QProcess child;
        // The last argument is the migration's id, "k". The second run below uses the same id and
        // so the same target, which is how it finds the state the killed run kept.
        child.start(QStringLiteral(VELMORA_SYNCPEER),
                    {QStringLiteral("migrate"), libraryPath, QStringLiteral("-"), destinationPath, QStringLiteral("k")});
        QVERIFY(child.waitForStarted());
        QByteArray seen;
        bool killed = false;
        // Also ends when the child exits by itself, which leaves killed false and fails the check
        // after the loop with the tail of the output. The wait of up to 100 ms keeps the loop from
        // spinning.
        while (child.state() == QProcess::Running && !killed) {
            child.waitForReadyRead(100);
            // A read may stop in the middle of a line, so the output is kept and split afresh each
            // time.
            seen += child.readAllStandardOutput();
            for (const QByteArray &line : seen.split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                // Asking for three words guards against a half-read line: the second number is
                // complete once a space follows it. "1 99 601" is passed over, "1 100 601" kills,
                // and "1 100" waits for the rest.
                if (words.size() == 3 && words.at(0) == "1" && words.at(1).toInt() >= 100) {
                    child.kill();
                    killed = true;
                    break;
                }
            }
        }
        QVERIFY2(killed, seen.right(400).constData());
        // The child has to be gone before its database is opened again and its files are counted,
        // or both could still change.
        QVERIFY(child.waitForFinished(30000));
        const auto library = velm::store::Library::open(libraryPath);
        const int all = int(library->allSyncItems().size());
        const int copied = int(filesUnder(destinationPath + QStringLiteral("/items")).size());
        // Proves that the kill landed within the copy: with no item file, or with all of them, the
        // second run would not be finishing a broken move.
        QVERIFY2(copied > 0 && copied < all, qPrintable(QString::number(copied)));

        FolderStorageProvider destination(destinationPath);
        MigrationEngine again(library.get(), nullptr, &destination, QStringLiteral("k"), false, recorder(), std::nullopt);
        const MigrationSummary summary = again.run();
        QCOMPARE(summary.items, all);
        QCOMPARE(summary.verifiedItems, all);
        QVERIFY(inOrder(phases));
        QCOMPARE(int(phases.front().phase), int(MigrationPhase::copying));
        // The first report already has the whole library as its total, not just the items the
        // killed run left over.
        QCOMPARE(phases.front().total, all);
        QCOMPARE(phases.back().total, all);
        // One file for each item: the second run neither skipped an item nor left an extra file
        // from the broken copy.
        QCOMPARE(int(filesUnder(destinationPath + QStringLiteral("/items")).size()), all);
    }
};

VELM_TEST_GUILESS_MAIN(MigrationEngineTest)

#include "tst_migrationengine.moc"

} // namespace tst_migrationengine
