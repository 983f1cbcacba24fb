/*
 * Checks the working copy, an in-memory SQLite database made from a snapshot and the changesets
 * after it, and what it hands to its journal. The usual path is to open a copy from a fixture
 * image, write through one or more connections, open a second copy from what the MemoryJournal
 * kept, and compare the two by their checkSnapshot fingerprints. The numbers of entries, snapshots
 * and reports tell which way a commit went. Further tests hold an image while other threads write,
 * feed in images that are damaged or come in pieces, and run a Library on top of a copy. The
 * journal's switches act on later commits, so tests set them between the open and the write they
 * mean.
 */
#include "memoryjournal.h"
#include "workingcopyfixture.h"

#include "store/core/library.h"
#include "store/content/resourcefiles.h"
#include "store/core/schema.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/workingcopy/workingcopy.h"
#include "tests/testmain.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlError>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <thread>

#include <sqlite3.h>

namespace tst_workingcopy {

using namespace velm::store;
using velm::store::testing::DriverConnection;
using velm::store::testing::MemoryJournal;
using velm::store::testing::TestCipher;

namespace {

// Notes with a trigger that logs every change into an AUTOINCREMENT table, like
// the library's change queue.
QStringList fixtureSchema()
{
    // The two notes go in after the triggers exist, so changes starts with two logged rows and its
    // AUTOINCREMENT counter at 2. Nothing fills search, which stays empty until a test writes to
    // it.
    return {
        QStringLiteral("CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL, body BLOB)"),
        QStringLiteral("CREATE TABLE changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, note_id TEXT, op TEXT)"),
        QStringLiteral("CREATE TABLE counter (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)"),
        QStringLiteral("CREATE VIRTUAL TABLE search USING fts5(title, body)"),
        QStringLiteral(
            "CREATE TRIGGER notes_ins AFTER INSERT ON notes BEGIN INSERT INTO changes (note_id, op) "
            "VALUES (new.id, 'insert'); END"),
        QStringLiteral(
            "CREATE TRIGGER notes_upd AFTER UPDATE ON notes BEGIN INSERT INTO changes (note_id, op) "
            "VALUES (new.id, 'update'); END"),
        QStringLiteral(
            "CREATE TRIGGER notes_del AFTER DELETE ON notes BEGIN INSERT INTO changes (note_id, op) "
            "VALUES (old.id, 'delete'); END"),
        QStringLiteral("INSERT INTO notes VALUES ('a', 'first', NULL), ('b', 'second', x'00ff')"),
        QStringLiteral("INSERT INTO counter VALUES (1, 0)"),
    };
}

// The extra statements run last, so they can alter the fixture's rows as well as add tables, and
// what they do to notes is logged by the triggers. Without extras the content is the same on each
// call, which is why tests call this again to get the starting snapshot for a replay.
QByteArray fixtureImage(const QStringList &extra = {})
{
    return velm::store::testing::imageFromSql(fixtureSchema() + extra);
}

struct Opened {
    std::shared_ptr<MemoryJournal> journal;
    std::shared_ptr<WorkingCopy> copy;
};

// The journal is a new one, so its entries and counters tell what this copy handed over, not what
// the contents brought along.
Opened openCopy(JournalContents contents)
{
    auto journal = std::make_shared<MemoryJournal>();
    auto copy =
        WorkingCopy::open(std::move(contents), journal, std::make_shared<TestCipher>(), QStringLiteral("/r"));
    return {journal, copy};
}

Opened openCopy(const QByteArray &image)
{
    return openCopy(JournalContents{image, {}, false});
}

// Gives the text of the exception that body throws, and a null string when it throws none.
// Comparing the result with QString() therefore asserts success.
QString errorOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Whether another thread could take the copy's lock right now.
bool lockIsFree(WorkingCopy &copy)
{
    bool free = false;
    // A separate thread, since the calling one may be the holder and would then learn nothing from
    // its own try_lock.
    std::thread probe([&] {
        if (copy.lock().try_lock()) {
            free = true;
            copy.lock().unlock();
        }
    });
    probe.join();
    return free;
}

// Runs each entry as one transaction (statements split at ";"), or each statement on its own.
void runTransactions(DriverConnection &connection, const QStringList &transactions, bool autocommit)
{
    // A failed check in this helper returns from the helper alone. The calling test goes on and is
    // still marked as failed.
    for (const QString &transaction : transactions) {
        if (!autocommit)
            QVERIFY2(connection.db().transaction(), qPrintable(connection.db().lastError().text()));
        // A plain split, so the texts passed in must have no semicolon inside a literal or a
        // trigger body.
        for (const QString &statement : transaction.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            QCOMPARE(connection.exec(statement.trimmed()), QString());
        if (!autocommit)
            QVERIFY2(connection.db().commit(), qPrintable(connection.db().lastError().text()));
    }
}

// Every byte a reader gives, read in pieces of the given size.
QByteArray readWhole(const ImageReader &reader, qsizetype piece = 4096)
{
    // The array starts uninitialised, and the loop writes each byte of it before it is returned. A
    // read that fails gives back a short marker, which differs from any image compared here.
    QByteArray bytes(qsizetype(reader.size), Qt::Uninitialized);
    for (qint64 at = 0; at < reader.size; at += piece) {
        // The last piece is cut to what is left: 10000 bytes in pieces of 4096 are read as 4096,
        // 4096 and 1808.
        const qsizetype size = qsizetype(qMin<qint64>(piece, reader.size - at));
        if (!reader.read(at, bytes.data() + at, size))
            return QByteArray("unread");
    }
    return bytes;
}

// Opens a copy from the image handed over in pieces of the given size.
Opened openInPieces(const QByteArray &image, qsizetype piece, std::vector<ChangesetEntry> entries = {})
{
    auto journal = std::make_shared<MemoryJournal>();
    // The lambda keeps its own reference to the image and hands the sink views into it, so the
    // bytes stay valid for as long as the pieces can be asked for.
    const SnapshotPieces pieces = [image, piece](const auto &sink) {
        for (qsizetype at = 0; at < image.size(); at += piece)
            sink(QByteArrayView(image).sliced(at, qMin(piece, image.size() - at)));
    };
    // The snapshot in the contents is left out because the pieces stand in for it. The entries are
    // still replayed on top.
    auto copy = WorkingCopy::open(pieces, JournalContents{std::nullopt, std::move(entries), false}, journal,
                                  std::make_shared<TestCipher>(), QStringLiteral("/r"));
    return {journal, copy};
}

} // namespace

class TestWorkingCopy : public QObject {
    Q_OBJECT

private slots:
    void replayGivesTheSameDatabase_data();
    void replayGivesTheSameDatabase();
    void commitHandsOverOneChangeset_data();
    void commitHandsOverOneChangeset();
    void rolledBackChangesNeverReachTheJournal();
    void snapshotWhenDue_data();
    void snapshotWhenDue();
    void schemaChangeWritesSnapshot();
    void counterNeverGoesBackwards_data();
    void counterNeverGoesBackwards();
    void journalThatDoesNotFitIsRefused_data();
    void journalThatDoesNotFitIsRefused();
    void openErrors_data();
    void openErrors();
    void schemaBackupBeforeMigration_data();
    void schemaBackupBeforeMigration();
    void failingJournalReportsAndLosesNothing_data();
    void failingJournalReportsAndLosesNothing();
    void failingFlushIsRethrownAndRetried();
    void refusedChangesetGoesAsASnapshotAtOnce();
    void problemWordsFollowTheError_data();
    void problemWordsFollowTheError();
    void pausedCopyRefusesWritesButReads();
    void lentImageIsReadWhereItLies();
    void readerGivesTheSnapshotsBytes();
    void heldImageStaysAsItWas_data();
    void heldImageStaysAsItWas();
    void heldImageKeepsOnlyWhatWritesReplace();
    void openFromPiecesGivesTheSameDatabase_data();
    void openFromPiecesGivesTheSameDatabase();
    void piecesThatFailOpenNothing();
    void readersAndWriterOnTwoThreads();
    void writersOnTwoThreadsAreSerialised();
    void sizeLimitReachesEveryConnection();
    void walImageOpens();
    void snapshotOfMissingFileFails();
    void sqliteProgramOpensSnapshot();
    void fingerprintsIgnorePhysicalOrder();
    void fingerprintsEqualTheLongWay_data();
    void fingerprintsEqualTheLongWay();
    void damagedImageFailsIntegrityCheck();
    void findSeesOnlyLiveCopies();
    void libraryOpensWorkingCopy();
    void libraryWritesReachJournal();
    void pausedLibraryRefusesWrites_data();
    void pausedLibraryRefusesWrites();
    void libraryOfUnregisteredCopyIsLocked();
};

void TestWorkingCopy::replayGivesTheSameDatabase_data()
{
    QTest::addColumn<QStringList>("transactions");
    QTest::addColumn<bool>("autocommit");

    QTest::newRow("inserts") << QStringList{"INSERT INTO notes VALUES ('c', 'third', x'01')",
                                            "INSERT INTO notes VALUES ('d', 'fourth', NULL)"}
                             << false;
    QTest::newRow("updates and deletes")
        << QStringList{"UPDATE notes SET title = 'changed' WHERE id = 'a'; DELETE FROM notes WHERE id = 'b'"}
        << false;
    // The two statements cancel out in notes, but the triggers log both. The transaction therefore
    // still changes rows in changes and gives the journal something to keep.
    QTest::newRow("row inserted and deleted in one transaction")
        << QStringList{"INSERT INTO notes VALUES ('e', 'gone', NULL); DELETE FROM notes WHERE id = 'e'"}
        << false;
    // Without a transaction around them the three statements are three commits, so the replay has
    // to apply several entries in their order.
    QTest::newRow("statements outside transactions")
        << QStringList{"INSERT INTO notes VALUES ('f', 'alone', NULL)",
                       "UPDATE notes SET body = x'aa' WHERE id = 'a'", "DELETE FROM notes WHERE id = 'f'"}
        << true;
    // An FTS5 table keeps its index in ordinary shadow tables. It is the rows of those that have
    // to come through the replay, including what the deletion of a row does to the index.
    QTest::newRow("full-text index")
        << QStringList{"INSERT INTO search (rowid, title, body) VALUES (1, 'alpha beta', 'gamma')",
                       "INSERT INTO search (rowid, title, body) VALUES (2, 'beta', 'delta'); "
                       "DELETE FROM search WHERE rowid = 1"}
        << false;
}

void TestWorkingCopy::replayGivesTheSameDatabase()
{
    QFETCH(QStringList, transactions);
    QFETCH(bool, autocommit);

    Opened live = openCopy(fixtureImage());
    {
        DriverConnection connection(live.copy->name());
        QVERIFY(connection.opened());
        runTransactions(connection, transactions, autocommit);
    }
    QVERIFY(!live.journal->entries().empty());
    // No snapshot may have been written on the way: the changes must be in the entries alone, as
    // the reopening below starts from the original image.
    QCOMPARE(live.journal->snapshotsWritten(), 0);
    const QByteArray liveImage = live.copy->snapshot();

    // The vault opens the library again from what the journal kept: the
    // original snapshot and the changesets.
    JournalContents contents{fixtureImage(), live.journal->entries(), false};
    Opened reopened = openCopy(contents);
    const QByteArray reopenedImage = reopened.copy->snapshot();
    // Compares the content table by table and not the bytes, because a replayed database may lay
    // out its pages differently.
    QCOMPARE(checkSnapshot(reopenedImage), checkSnapshot(liveImage));
    // A trigger that fired during the replay would add rows to changes that the changeset brings
    // anyway, and the fingerprints above would differ. The triggers must have been out of action
    // then and be back with the same SQL afterwards.
    const QString triggers =
        QStringLiteral("SELECT name || ':' || sql FROM sqlite_master WHERE type = 'trigger' "
                       "ORDER BY name");
    QCOMPARE(snapshotQuery(reopenedImage, triggers), snapshotQuery(liveImage, triggers));
    const QString search =
        QStringLiteral("SELECT rowid FROM search WHERE search MATCH 'beta OR gamma' ORDER BY rowid");
    QCOMPARE(snapshotQuery(reopenedImage, search), snapshotQuery(liveImage, search));
    // FTS5 takes this insert as a command: it gives no rows and fails when the index is corrupt,
    // so an empty list means the index is sound.
    QCOMPARE(
        snapshotQuery(reopenedImage, QStringLiteral("INSERT INTO search(search) VALUES ('integrity-check')")),
        QStringList());

    // The triggers work again after the replay.
    DriverConnection connection(reopened.copy->name());
    QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes VALUES ('z', 'after', NULL)")), QString());
    QCOMPARE(connection.rows(QStringLiteral("SELECT op FROM changes WHERE note_id = 'z'")),
             QStringList{"insert"});
}

void TestWorkingCopy::commitHandsOverOneChangeset_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<bool>("changes");

    QTest::newRow("several statements, one commit")
        << QStringList{"INSERT INTO notes VALUES ('c', 'x', NULL)",
                       "UPDATE notes SET title = 'y' WHERE id = 'a'", "DELETE FROM notes WHERE id = 'b'"}
        << true << true;
    // No row matches, so the trigger doesn't fire either and there is nothing to record. An empty
    // changeset isn't handed over.
    QTest::newRow("commit that changes no row")
        << QStringList{"UPDATE notes SET title = 'y' WHERE id = 'nothing'"} << true << false;
    QTest::newRow("rolled back") << QStringList{"INSERT INTO notes VALUES ('c', 'x', NULL)"} << false
                                 << false;
}

// Three statements, with the rows their triggers log, make one entry and not three. A commit
// without changes and a rollback make none, and in all cases the lock is free afterwards.
void TestWorkingCopy::commitHandsOverOneChangeset()
{
    QFETCH(QStringList, statements);
    QFETCH(bool, commit);
    QFETCH(bool, changes);

    Opened opened = openCopy(fixtureImage());
    DriverConnection connection(opened.copy->name());
    QVERIFY(connection.db().transaction());
    for (const QString &statement : statements)
        QCOMPARE(connection.exec(statement), QString());
    QVERIFY(commit ? connection.db().commit() : connection.db().rollback());

    QCOMPARE(opened.journal->entries().size(), size_t(changes ? 1 : 0));
    QCOMPARE(opened.journal->snapshotsWritten(), 0);
    QVERIFY(lockIsFree(*opened.copy));
    if (changes) {
        // The one changeset carries the whole transaction.
        Opened reopened = openCopy(JournalContents{fixtureImage(), opened.journal->entries(), false});
        QCOMPARE(checkSnapshot(reopened.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));
    }
}

void TestWorkingCopy::rolledBackChangesNeverReachTheJournal()
{
    // A connection rolls back a change to a row; another connection then changes
    // that row. The first connection's next commit must not carry the row again,
    // or the journal could no longer be replayed.
    Opened opened = openCopy(fixtureImage());
    DriverConnection first(opened.copy->name());
    DriverConnection second(opened.copy->name());

    QVERIFY(first.db().transaction());
    QCOMPARE(first.exec(QStringLiteral("UPDATE notes SET title = 'rolled back' WHERE id = 'a'")), QString());
    QCOMPARE(first.exec(QStringLiteral("DELETE FROM notes WHERE id = 'b'")), QString());
    QVERIFY(first.db().rollback());

    // After the rollback row a has the title 'first' again, and that is the old value this update
    // records. If the next commit of the first connection carried row a as well, its old value
    // would no longer match at replay, where the row already says 'second'.
    QCOMPARE(second.exec(QStringLiteral("UPDATE notes SET title = 'second' WHERE id = 'a'")), QString());
    QCOMPARE(second.exec(QStringLiteral("UPDATE notes SET body = x'02' WHERE id = 'b'")), QString());
    QVERIFY(first.db().transaction());
    QCOMPARE(first.exec(QStringLiteral("INSERT INTO notes VALUES ('c', 'third', NULL)")), QString());
    QVERIFY(first.db().commit());

    Opened reopened;
    // The replay happens during the open and throws when an entry doesn't fit. Catching it here
    // turns that into a readable failure.
    const QString error = errorOf([&] {
        reopened = openCopy(JournalContents{fixtureImage(), opened.journal->entries(), false});
    });
    QCOMPARE(error, QString());
    QCOMPARE(checkSnapshot(reopened.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));
}

void TestWorkingCopy::snapshotWhenDue_data()
{
    QTest::addColumn<bool>("journalAsks");
    QTest::addColumn<bool>("openedWithEntries");
    QTest::addColumn<bool>("snapshotWanted");
    QTest::addColumn<bool>("snapshot");

    // Each row below this one sets a single reason, so each is shown to be enough by itself.
    QTest::newRow("nothing due") << false << false << false << false;
    QTest::newRow("journal asks for one") << true << false << false << true;
    QTest::newRow("opened with changesets") << false << true << false << true;
    QTest::newRow("vault wants a fresh snapshot") << false << false << true << true;
}

// The insert at the centre is the same for every row; what differs is the state before it. With a
// reason present the commit writes a snapshot instead of a changeset, otherwise the changeset
// alone.
void TestWorkingCopy::snapshotWhenDue()
{
    QFETCH(bool, journalAsks);
    QFETCH(bool, openedWithEntries);
    QFETCH(bool, snapshotWanted);
    QFETCH(bool, snapshot);

    JournalContents contents{fixtureImage(), {}, snapshotWanted};
    if (openedWithEntries) {
        // The entries come from a real earlier copy of the same image, so they fit when the second
        // copy replays them.
        Opened earlier = openCopy(fixtureImage());
        DriverConnection connection(earlier.copy->name());
        QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes VALUES ('c', 'x', NULL)")), QString());
        contents.entries = earlier.journal->entries();
        QCOMPARE(contents.entries.size(), size_t(1));
    }
    Opened opened = openCopy(contents);
    // Set once the copy is open; the commit below is what must take notice of it.
    opened.journal->setWantsSnapshot(journalAsks);
    DriverConnection connection(opened.copy->name());
    QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes VALUES ('d', 'y', NULL)")), QString());

    QCOMPARE(opened.journal->snapshotsWritten(), snapshot ? 1 : 0);
    // The snapshot already contains the inserted row, so no entry may be kept beside it: replaying
    // one on top would insert the row twice.
    QCOMPARE(opened.journal->entries().size(), size_t(snapshot ? 0 : 1));
    if (snapshot) {
        QCOMPARE(checkSnapshot(*opened.journal->snapshot()), checkSnapshot(opened.copy->snapshot()));
        // Once written, the next commit is a changeset again.
        opened.journal->setWantsSnapshot(false);
        QCOMPARE(connection.exec(QStringLiteral("DELETE FROM notes WHERE id = 'd'")), QString());
        QCOMPARE(opened.journal->snapshotsWritten(), 1);
        QCOMPARE(opened.journal->entries().size(), size_t(1));
    }
}

// A changeset holds rows and can't express CREATE TABLE, so a commit that changes the schema
// writes a whole snapshot. The row inserted in the same transaction is in it.
void TestWorkingCopy::schemaChangeWritesSnapshot()
{
    Opened opened = openCopy(fixtureImage());
    DriverConnection connection(opened.copy->name());
    QVERIFY(connection.db().transaction());
    QCOMPARE(connection.exec(QStringLiteral("CREATE TABLE extra (id INTEGER PRIMARY KEY, v TEXT)")),
             QString());
    QCOMPARE(connection.exec(QStringLiteral("INSERT INTO extra (v) VALUES ('new')")), QString());
    QVERIFY(connection.db().commit());
    QCOMPARE(opened.journal->snapshotsWritten(), 1);
    QVERIFY(opened.journal->entries().empty());
    QCOMPARE(snapshotQuery(*opened.journal->snapshot(), QStringLiteral("SELECT v FROM extra")),
             QStringList{"new"});

    // The new table is followed from here on: a plain insert into it is an ordinary entry, with no
    // further snapshot.
    QCOMPARE(connection.exec(QStringLiteral("INSERT INTO extra (v) VALUES ('later')")), QString());
    QCOMPARE(opened.journal->snapshotsWritten(), 1);
    QCOMPARE(opened.journal->entries().size(), size_t(1));
}

void TestWorkingCopy::counterNeverGoesBackwards_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<qint64>("inSnapshot");
    QTest::addColumn<qint64>("inJournal");

    // The larger number must win whichever side it comes from: 5 against 90 gives 90 in both
    // directions. A counter that fell back to 5 would hand out numbers that were used before.
    QTest::newRow("journal ahead") << "changes" << qint64(5) << qint64(90);
    QTest::newRow("snapshot ahead") << "changes" << qint64(90) << qint64(5);
    // The table later has no rows, so sqlite_sequence has no line for it in the image. The counter
    // must be added, not just raised, and the 0 here stands for that absence.
    QTest::newRow("counter only in the journal") << "later" << qint64(0) << qint64(12);
}

// The fixture's own inserts leave the counter of changes at 2, so the image empties
// sqlite_sequence and writes the wanted value itself. The insert into plain is there to get one
// genuine entry to travel with the counters.
void TestWorkingCopy::counterNeverGoesBackwards()
{
    QFETCH(QString, table);
    QFETCH(qint64, inSnapshot);
    QFETCH(qint64, inJournal);

    // A changeset that touches no AUTOINCREMENT table, so only the counters
    // travelling beside it move sqlite_sequence.
    const QByteArray image =
        fixtureImage({QStringLiteral("CREATE TABLE later (id INTEGER PRIMARY KEY AUTOINCREMENT)"),
                      QStringLiteral("CREATE TABLE plain (id INTEGER PRIMARY KEY, v TEXT)"),
                      QStringLiteral("DELETE FROM sqlite_sequence"),
                      QStringLiteral("INSERT INTO sqlite_sequence VALUES ('changes', %1)").arg(inSnapshot)});
    Opened earlier = openCopy(image);
    {
        DriverConnection connection(earlier.copy->name());
        QCOMPARE(connection.exec(QStringLiteral("INSERT INTO plain VALUES (1, 'x')")), QString());
    }
    std::vector<ChangesetEntry> entries = earlier.journal->entries();
    QCOMPARE(entries.size(), size_t(1));
    // Replaces whatever counters the commit recorded with the one pair under test.
    entries.back().sequences = {{table, inJournal}};

    Opened opened = openCopy(JournalContents{image, entries, false});
    const QStringList seq =
        snapshotQuery(opened.copy->snapshot(),
                      QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = '%1'").arg(table));
    // For later the snapshot has no value, so the one from the journal is expected alone: max(0,
    // 12) is 12.
    const qint64 before = table == QLatin1String("changes") ? inSnapshot : 0;
    QCOMPARE(seq, QStringList{QString::number(std::max(before, inJournal))});
}

void TestWorkingCopy::journalThatDoesNotFitIsRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("snapshotDiffers");

    // Each row spoils the snapshot for one kind of operation: the old title doesn't match, the row
    // to delete is gone, or the key to insert is taken.
    QTest::newRow("updated row differs") << "UPDATE notes SET title = 'x' WHERE id = 'a'"
                                         << "UPDATE notes SET title = 'elsewhere' WHERE id = 'a'";
    QTest::newRow("deleted row missing") << "DELETE FROM notes WHERE id = 'b'"
                                         << "DELETE FROM notes WHERE id = 'b'";
    QTest::newRow("inserted row exists") << "INSERT INTO notes VALUES ('c', 'x', NULL)"
                                         << "INSERT INTO notes VALUES ('c', 'already', NULL)";
}

// The statement that alters the snapshot also fires a trigger. It logs a change under seq 3, the
// same number the recorded change used after the fixture's two, so the changes table clashes along
// with notes.
void TestWorkingCopy::journalThatDoesNotFitIsRefused()
{
    QFETCH(QString, change);
    QFETCH(QString, snapshotDiffers);

    Opened earlier = openCopy(fixtureImage());
    {
        DriverConnection connection(earlier.copy->name());
        QCOMPARE(connection.exec(change), QString());
    }
    QCOMPARE(earlier.journal->entries().size(), size_t(1));
    const QString error = errorOf([&] {
        openCopy(JournalContents{fixtureImage({snapshotDiffers}), earlier.journal->entries(), false});
    });
    // Some reason has to follow the prefix, so the length is checked too; its wording is left
    // open.
    const QString prefix = QStringLiteral("the journal doesn't fit its snapshot: ");
    QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
}

void TestWorkingCopy::openErrors_data()
{
    QTest::addColumn<bool>("hasSnapshot");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("error");

    // No snapshot at all and a snapshot that can't be read have different words, as they are
    // different problems for the caller.
    QTest::newRow("no snapshot") << false << QByteArray() << "the snapshot is missing";
    QTest::newRow("not a database") << true << QByteArray(4096, 'x') << "the snapshot isn't a database";
    // Shorter than the 100 bytes of a SQLite file header, while the row before it has the size of
    // a full page without being one.
    QTest::newRow("short text") << true << QByteArray("hello") << "the snapshot isn't a database";
}

void TestWorkingCopy::openErrors()
{
    QFETCH(bool, hasSnapshot);
    QFETCH(QByteArray, image);
    QFETCH(QString, error);

    JournalContents contents;
    if (hasSnapshot)
        contents.snapshot = image;
    QCOMPARE(errorOf([&] { openCopy(contents); }), error);
    // The helpers that work on image bytes must refuse the same bytes with the same words as
    // opening a copy does.
    if (hasSnapshot) {
        QCOMPARE(errorOf([&] { checkSnapshot(image); }), error);
        QCOMPARE(errorOf([&] { snapshotQuery(image, QStringLiteral("SELECT 1")); }), error);
    }
}

void TestWorkingCopy::schemaBackupBeforeMigration_data()
{
    QTest::addColumn<int>("userVersion");
    QTest::addColumn<bool>("backup");

    // A backup is made for a version above 0 and below the current one, so 20 and 23 get one. The
    // current version needs none, and neither does 0, where no schema has been set up yet.
    QTest::newRow("older library") << 23 << true;
    QTest::newRow("oldest migrated library") << 20 << true;
    QTest::newRow("current library") << velm::store::kSchemaVersion << false;
    QTest::newRow("no version yet") << 0 << false;
}

void TestWorkingCopy::schemaBackupBeforeMigration()
{
    QFETCH(int, userVersion);
    QFETCH(bool, backup);

    // Opening is enough: nothing is written or migrated here, and the backup is already with the
    // journal.
    Opened opened = openCopy(fixtureImage({QStringLiteral("PRAGMA user_version = %1").arg(userVersion)}));
    const auto backups = opened.journal->schemaBackups();
    QCOMPARE(backups.size(), size_t(backup ? 1 : 0));
    if (backup) {
        // The backup is a pair of the image and the version it was taken at. The image has the
        // same content as the copy, so it was taken before anything changed.
        QCOMPARE(backups.front().second, userVersion);
        QCOMPARE(checkSnapshot(backups.front().first), checkSnapshot(opened.copy->snapshot()));
    }
}

void TestWorkingCopy::failingJournalReportsAndLosesNothing_data()
{
    QTest::addColumn<bool>("snapshots");

    QTest::newRow("changesets fail") << false;
    QTest::newRow("snapshots fail") << true;
}

// Follows a failure from the first refused commit to full recovery: the commits stand in memory,
// the problem is reported when it starts and when it ends, and the journal ends up complete again.
void TestWorkingCopy::failingJournalReportsAndLosesNothing()
{
    QFETCH(bool, snapshots);

    Opened opened = openCopy(fixtureImage());
    // With true the journal asks for a snapshot at each commit, so what fails below is the writing
    // of a snapshot and not of a changeset.
    opened.journal->setWantsSnapshot(snapshots);
    DriverConnection connection(opened.copy->name());
    // Two connections, because both have failed commits behind them and each has to find its way
    // back.
    DriverConnection other(opened.copy->name());

    opened.journal->setFailing(true);
    // The commits stand in memory although the journal can't take them.
    runTransactions(connection, {QStringLiteral("INSERT INTO notes VALUES ('c', 'while failing', NULL)")},
                    false);
    // Run without a transaction, so that the commit of a single statement is seen to fail in the
    // same way.
    runTransactions(other, {QStringLiteral("UPDATE notes SET title = 'also failing' WHERE id = 'a'")}, true);
    runTransactions(connection, {QStringLiteral("DELETE FROM notes WHERE id = 'b'")}, false);
    QCOMPARE(connection.rows(QStringLiteral("SELECT id FROM notes ORDER BY id")), QStringList({"a", "c"}));

    // The write state says so, once.
    using Reports = std::vector<std::optional<QString>>;
    // Three commits failed, but there is one report: the journal is told when the state changes,
    // not at each failure.
    QCOMPARE(opened.journal->reports(), Reports{MemoryJournal::failureText()});

    opened.journal->setFailing(false);
    opened.journal->setWantsSnapshot(false);
    runTransactions(other, {QStringLiteral("INSERT INTO notes VALUES ('d', 'working again', NULL)")}, false);
    // The empty optional is the report that the problem is over.
    QCOMPARE(opened.journal->reports(), (Reports{MemoryJournal::failureText(), std::nullopt}));

    // The first write that works is a snapshot carrying everything made meanwhile.
    QCOMPARE(opened.journal->snapshotsWritten(), 1);
    QCOMPARE(checkSnapshot(*opened.journal->snapshot()), checkSnapshot(opened.copy->snapshot()));
    Opened reopened = openCopy(opened.journal->contents());
    QCOMPARE(checkSnapshot(reopened.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));

    // The other connection, whose changes had failed too, resynchronises with a
    // snapshot of its own once; after that changesets flow again.
    runTransactions(connection, {QStringLiteral("UPDATE notes SET title = 'next' WHERE id = 'c'")}, false);
    // Noted rather than compared with a number: what matters is that the two commits after it add
    // no further snapshot.
    const int afterResync = opened.journal->snapshotsWritten();
    runTransactions(connection, {QStringLiteral("UPDATE notes SET title = 'last' WHERE id = 'c'")}, false);
    runTransactions(other, {QStringLiteral("UPDATE notes SET title = 'last' WHERE id = 'd'")}, false);
    QCOMPARE(opened.journal->snapshotsWritten(), afterResync);
    // The two updates to 'last', one per connection. The update to 'next' isn't among them, as it
    // went into a snapshot.
    QCOMPARE(opened.journal->entries().size(), size_t(2));
    Opened final = openCopy(opened.journal->contents());
    QCOMPARE(checkSnapshot(final.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));
    QCOMPARE(opened.journal->reports().size(), size_t(2));
}

// A changeset the journal can't take is not left for the next commit: the same commit writes a
// snapshot, and nothing is reported while that works.
void TestWorkingCopy::refusedChangesetGoesAsASnapshotAtOnce()
{
    Opened opened = openCopy(fixtureImage());
    DriverConnection connection(opened.copy->name());
    // Unlike setFailing, this turns away changesets alone. A snapshot still gets through, which
    // leaves the same commit a way to record its change.
    opened.journal->setRefusingChangesets(true);
    runTransactions(connection, {QStringLiteral("INSERT INTO notes VALUES ('c', 'refused', NULL)")}, false);
    QCOMPARE(opened.journal->snapshotsWritten(), 1);
    QCOMPARE(opened.journal->reports(), std::vector<std::optional<QString>>{});
    Opened reopened = openCopy(opened.journal->contents());
    QCOMPARE(checkSnapshot(reopened.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));

    // Once the journal takes changesets again, they flow as before.
    opened.journal->setRefusingChangesets(false);
    runTransactions(connection, {QStringLiteral("UPDATE notes SET title = 'taken' WHERE id = 'c'")}, false);
    QCOMPARE(opened.journal->snapshotsWritten(), 1);
    QCOMPARE(opened.journal->entries().size(), size_t(1));
}

void TestWorkingCopy::problemWordsFollowTheError_data()
{
    QTest::addColumn<int>("sqliteCode");
    QTest::addColumn<QString>("journalText");
    QTest::addColumn<bool>("outOfMemory");
    QTest::addColumn<QString>("words");
    const QString disk = QString::fromLatin1(kDiskFullText);
    const QString notRecorded = QString::fromLatin1(kNotRecordedText);
    // SQLITE_FULL is the one code that earns the words about the disk. A failed write such as
    // SQLITE_IOERR_WRITE can have other causes and gets the general words.
    QTest::newRow("SQLITE_FULL") << SQLITE_FULL << QString() << false << disk;
    QTest::newRow("SQLITE_SCHEMA") << SQLITE_SCHEMA << QString() << false << notRecorded;
    QTest::newRow("SQLITE_IOERR_WRITE") << SQLITE_IOERR_WRITE << QString() << false << notRecorded;
    QTest::newRow("SQLITE_NOMEM") << SQLITE_NOMEM << QString() << false << notRecorded;
    QTest::newRow("no SQLite code") << 0 << QString() << false << notRecorded;
    QTest::newRow("the journal's own words") << 0 << QStringLiteral("a vault file couldn't be written") << false
                                             << QStringLiteral("a vault file couldn't be written");
    QTest::newRow("out of memory") << 0 << QString() << true << notRecorded;
}

// The write state is told the disk only where SQLite said so; otherwise the working copy's own
// words, and what the journal threw as it said it.
void TestWorkingCopy::problemWordsFollowTheError()
{
    // A WorkingCopyError chooses between two fixed texts by its SQLite code, and its own message
    // isn't shown. A bad_alloc gets the general text as well, while any other exception from the
    // journal passes through word for word.
    QFETCH(int, sqliteCode);
    QFETCH(QString, journalText);
    QFETCH(bool, outOfMemory);
    QFETCH(QString, words);
    if (outOfMemory)
        QCOMPARE(journalProblemText(std::bad_alloc()), words);
    else if (journalText.isEmpty())
        QCOMPARE(journalProblemText(WorkingCopyError(QStringLiteral("the changes couldn't be read"), sqliteCode)), words);
    else
        QCOMPARE(journalProblemText(std::runtime_error(journalText.toStdString())), words);
}

void TestWorkingCopy::failingFlushIsRethrownAndRetried()
{
    Opened opened = openCopy(fixtureImage());
    // Nothing is due on a fresh copy, so this flush must not write.
    opened.copy->flush();
    QCOMPARE(opened.journal->snapshotsWritten(), 0);

    opened.journal->setFailing(true);
    // Asking for a snapshot also tries to write it at once. A commit only reports such a failure,
    // because its change stands in memory; here the caller gets the exception as well as the
    // report.
    QCOMPARE(errorOf([&] { opened.copy->requestSnapshot(); }), MemoryJournal::failureText());
    QCOMPARE(opened.journal->reports().size(), size_t(1));

    // Still due: the next flush that works writes it and clears the report.
    opened.journal->setFailing(false);
    opened.copy->flush();
    QCOMPARE(opened.journal->snapshotsWritten(), 1);
    QCOMPARE(opened.journal->reports().back(), std::optional<QString>());
    // The successful write settled the request, so one more flush adds nothing.
    opened.copy->flush();
    QCOMPARE(opened.journal->snapshotsWritten(), 1);
}

void TestWorkingCopy::pausedCopyRefusesWritesButReads()
{
    Opened opened = openCopy(fixtureImage());
    DriverConnection connection(opened.copy->name());
    opened.copy->setWritesPaused(true);
    QVERIFY(opened.copy->writesPaused());

    // The transaction is refused as it begins, so it has the type TransactionError, and no
    // statement has run that would need undoing.
    QVERIFY(!connection.db().transaction());
    QCOMPARE(connection.db().lastError().text(), QStringLiteral("The library can't be changed right now."));
    QCOMPARE(connection.db().lastError().type(), QSqlError::TransactionError);
    QCOMPARE(connection.exec(QStringLiteral("DELETE FROM notes")),
             QStringLiteral("The library can't be changed right now."));
    // Reading goes on during the pause. The two notes also show that the refused delete took
    // nothing.
    QCOMPARE(connection.rows(QStringLiteral("SELECT count(*) FROM notes")), QStringList{"2"});
    QVERIFY(lockIsFree(*opened.copy));

    opened.copy->setWritesPaused(false);
    QCOMPARE(connection.exec(QStringLiteral("DELETE FROM notes")), QString());
    QCOMPARE(connection.rows(QStringLiteral("SELECT count(*) FROM notes")), QStringList{"0"});
}

// The image a copy lends holds the bytes its snapshot does, answers queries and its integrity
// check where it lies, and is left as it was by both; a write after it isn't in it.
void TestWorkingCopy::lentImageIsReadWhereItLies()
{
    Opened opened = openCopy(fixtureImage());
    const std::shared_ptr<SerializedImage> image = opened.copy->image();
    // This constructor makes a copy of the bytes. A mere view would change along with the image,
    // and the comparison after the queries would prove nothing.
    const QByteArray before(image->bytes().constData(), image->bytes().size());
    QCOMPARE(before, opened.copy->snapshot());
    DriverConnection connection(opened.copy->name());
    QCOMPARE(connection.exec(QStringLiteral("DELETE FROM notes")), QString());
    QCOMPARE(image->query(QStringLiteral("SELECT count(*) FROM notes")), QStringList{"2"});
    image->checkIntegrity();
    // Neither the query nor the integrity check may have written to the lent bytes, for example to
    // a header field.
    QCOMPARE(image->bytes(), before);
    QVERIFY(image->bytes() != opened.copy->snapshot());
    // A query that can't run has to throw, because an empty list would look like a result without
    // rows.
    QCOMPARE(errorOf([&] { image->query(QStringLiteral("SELECT nothing FROM nowhere")); }).isEmpty(), false);
}

// The bytes a copy's reader gives are the bytes its snapshot serializes, read where they lie: while
// writes are paused, or while an image is held, with the copy's lock free for writers.
void TestWorkingCopy::readerGivesTheSnapshotsBytes()
{
    Opened opened = openCopy(fixtureImage());
    DriverConnection connection(opened.copy->name());
    // A body of 200000 bytes runs over many pages, so the reads below cross page borders again and
    // again.
    QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes VALUES ('c', 'third', randomblob(200000))")), QString());
    // This reader looks at the bytes of the live database, where a write between two reads would
    // mix old and new. It is therefore refused unless writes are paused.
    QVERIFY(errorOf([&] { opened.copy->pausedReader(); }).contains(QLatin1String("not paused")));

    const QByteArray snapshot = opened.copy->snapshot();
    QVERIFY(snapshot.size() > 200000);
    opened.copy->withImage([&](const HeldImage &held) {
        const ImageReader &image = held.image;
        QCOMPARE(image.size, qint64(snapshot.size()));
        QVERIFY(readWhole(image) == snapshot);
        // A piece of 65539 bytes is no multiple of a page, so after the first piece the reads
        // start in the middle of one.
        QVERIFY(readWhole(image, 65536 + 3) == snapshot);
        QVERIFY(lockIsFree(*opened.copy));
        char byte = 0;
        // The two ends of the range: at offset size there is no byte left, and a negative offset
        // is refused. Both give false without throwing.
        QVERIFY(!image.read(image.size, &byte, 1));
        QVERIFY(!image.read(-1, &byte, 1));
    });
    QVERIFY(lockIsFree(*opened.copy));

    opened.copy->setWritesPaused(true);
    // Used up to the end of the pause and not after it, since the bytes it reads are free to
    // change from then on.
    const ImageReader paused = opened.copy->pausedReader();
    QVERIFY(readWhole(paused) == snapshot);
    opened.copy->checkIntegrity();
    opened.copy->setWritesPaused(false);
    QCOMPARE(connection.exec(QStringLiteral("DELETE FROM notes WHERE id = 'c'")), QString());
    // A new hold follows the delete just made. It also shows that snapshot() can be called from
    // inside a hold.
    opened.copy->withImage([&](const HeldImage &held) { QVERIFY(readWhole(held.image) == opened.copy->snapshot()); });
}

void TestWorkingCopy::heldImageStaysAsItWas_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("keptLimit");
    // A fixed seed gives the same list of statements on each run. The bodies still differ, because
    // randomblob takes its bytes from SQLite.
    QTest::newRow("changed rows") << quint32(11) << QStringLiteral("update") << kHeldImageKeptLimit;
    QTest::newRow("grown past its end") << quint32(12) << QStringLiteral("insert") << kHeldImageKeptLimit;
    QTest::newRow("shrunk by a vacuum") << quint32(13) << QStringLiteral("vacuum") << kHeldImageKeptLimit;
    QTest::newRow("every kind") << quint32(14) << QStringLiteral("mixed") << kHeldImageKeptLimit;
    // 256 KiB is little against writes of up to 100000 bytes each, so the writer soon reaches the
    // limit and has to wait.
    QTest::newRow("more than may be kept") << quint32(15) << QStringLiteral("mixed") << qint64(256 * 1024);
}

// Writes made while an image is held land at once, and the image still reads, queries and checks as
// the database did when it was taken, byte for byte; past what may be kept, writes wait for the hold
// instead of keeping more.
void TestWorkingCopy::heldImageStaysAsItWas()
{
    // A second thread writes while this one holds the image. With the usual limit the writes
    // finish during the hold; with the small one they must stop and finish after it. In both cases
    // the held image has to stay byte for byte what it was.
    QFETCH(quint32, seed);
    QFETCH(QString, kind);
    QFETCH(qint64, keptLimit);
    QStringList rows;
    for (int i = 0; i < 40; ++i)
        rows << QStringLiteral("INSERT INTO notes VALUES ('n%1', 'note %1', randomblob(60000))").arg(i);
    Opened opened = openCopy(fixtureImage(rows));
    const QByteArray before = opened.copy->snapshot();
    const QStringList countBefore = snapshotQuery(before, QStringLiteral("SELECT count(*) FROM notes"));
    // Forty bodies of 60000 bytes make 2,400,000, above the 2,097,152 asked for here.
    QVERIFY(before.size() > 2 * 1024 * 1024);

    QRandomGenerator random(seed);
    QStringList writes;
    for (int i = 0; i < 60; ++i) {
        const QString which = kind == QLatin1String("mixed")
                                  ? QStringList{QStringLiteral("update"), QStringLiteral("insert"),
                                                QStringLiteral("delete")}[random.bounded(3)]
                                  : kind;
        // The same row may be drawn again after its deletion. The statement then matches nothing,
        // which is no error, so the list needs no bookkeeping.
        const int row = random.bounded(40);
        if (which == QLatin1String("update"))
            writes << QStringLiteral("UPDATE notes SET body = randomblob(%1) WHERE id = 'n%2'")
                          .arg(1000 + random.bounded(60000))
                          .arg(row);
        else if (which == QLatin1String("insert"))
            writes << QStringLiteral("INSERT INTO notes VALUES ('w%1', 'written', randomblob(%2))")
                          .arg(i)
                          .arg(1000 + random.bounded(100000));
        else
            writes << QStringLiteral("DELETE FROM notes WHERE id = 'n%1'").arg(row);
    }
    // The deletes built above are replaced. The comparison is one of text, so 'n2' and 'n10' to
    // 'n39' are all greater than 'n1'. Of the forty rows n0 and n1 stay, about 120 KB of 2.4 MB,
    // and the size check at the end counts on that.
    if (kind == QLatin1String("vacuum"))
        // Freed pages left as they are, so that only the vacuum's truncation takes them away.
        writes = QStringList{QStringLiteral("PRAGMA secure_delete = OFF"), QStringLiteral("DELETE FROM notes WHERE id > 'n1'"),
                             QStringLiteral("VACUUM")};

    const bool mustWait = keptLimit < kHeldImageKeptLimit;
    // done is read while the writer runs and so is atomic. failure belongs to the writer until it
    // has been joined.
    std::atomic<bool> done{false};
    QString failure;
    // Declared outside the callback, because a writer that waits for the hold can only be joined
    // after withImage has returned.
    std::thread writer;
    const HeldImageUse use = opened.copy->withImage(
        [&](const HeldImage &held) {
            writer = std::thread([&] {
                DriverConnection connection(opened.copy->name());
                for (const QString &write : writes) {
                    // Keeps the first error and goes on, so that done is set in the end and the
                    // loop waiting for it can't hang.
                    const QString error = connection.exec(write);
                    if (!error.isEmpty() && failure.isEmpty())
                        failure = write + QStringLiteral(": ") + error;
                }
                done = true;
            });
            if (mustWait) {
                // Gives the writer time to run into the limit. Joining it here would deadlock, as
                // it waits for this callback to return.
                QThread::msleep(300);
                QVERIFY(!done);
            } else {
                // Read while the writes land, and again once they are all in.
                while (!done)
                    QVERIFY(readWhole(held.image, 512) == before);
                // Safe to wait for inside the hold: done is set, so the writer has no statement
                // left to run.
                writer.join();
                QVERIFY2(failure.isEmpty(), qPrintable(failure));
                QVERIFY(opened.copy->snapshot() != before);
            }
            QVERIFY(readWhole(held.image) == before);
            QVERIFY(readWhole(held.image, 1 << 20) == before);
            QCOMPARE(held.query(QStringLiteral("SELECT count(*) FROM notes")), countBefore);
            held.checkIntegrity();
        },
        keptLimit);
    // Still joinable in the case that had to wait, and also when a failed check left the callback
    // early. Without this join the thread's destructor would end the program.
    if (writer.joinable())
        writer.join();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(done);
    QVERIFY(use.mostKept <= keptLimit);
    // Writes waited exactly when the limit was the small one. A wait under the usual limit would
    // be as wrong as none under the small one.
    QCOMPARE(use.waitedWrites > 0, mustWait);
    if (!mustWait)
        QVERIFY(use.mostKept > 0);
    const QByteArray after = opened.copy->snapshot();
    QVERIFY(after != before);
    if (kind == QLatin1String("vacuum"))
        QVERIFY2(after.size() < before.size() / 4, qPrintable(QString::number(after.size())));
    // Writes that went around the held pages must have left the live database sound as well.
    checkSnapshotIntegrity(after);
    // Nothing held, nothing kept: the next write goes straight in.
    QVERIFY(lockIsFree(*opened.copy));
}

// Writes scattered over a large library keep the pages they replace, not the bytes around them, so
// that what an image may keep lasts for as many writes as it can.
void TestWorkingCopy::heldImageKeepsOnlyWhatWritesReplace()
{
    // Three thousand rows of 1000 random bytes each, so that a hundred updates of single rows land
    // on pages far apart.
    Opened opened = openCopy(fixtureImage({QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO notes SELECT 'r' || i, 'row', randomblob(1000) FROM n")}));
    const QByteArray before = opened.copy->snapshot();
    QVERIFY(before.size() > 3 * 1024 * 1024);
    constexpr int updates = 100;
    QRandomGenerator random(21);
    // The updates run on the thread that holds the image. A write that had to wait for the end of
    // the hold could never go on, so the test depends on the kept pages staying below the limit.
    const HeldImageUse use = opened.copy->withImage([&](const HeldImage &held) {
        DriverConnection connection(opened.copy->name());
        for (int i = 0; i < updates; ++i) {
            QCOMPARE(connection.exec(QStringLiteral("UPDATE notes SET title = 'changed' WHERE id = 'r%1'")
                                         .arg(1 + random.bounded(3000))),
                     QString());
        }
        QVERIFY(readWhole(held.image, 1 << 20) == before);
        // 4103 bytes at a time, so each read starts a little further into a page and joins kept
        // pages with untouched ones.
        QVERIFY(readWhole(held.image, 4096 + 7) == before);
    });
    // Something must have been kept, and the bound that follows allows 100 updates times three
    // pages of 4096 bytes, 1,228,800 bytes in all, against a database of more than 3 MiB. Keeping
    // larger stretches around each page would soon go over it.
    QVERIFY(use.mostKept > 0);
    // A commit replaces the database's first page, a note's leaf and the change queue's last leaf.
    QVERIFY2(use.mostKept <= qint64(updates) * 3 * 4096, qPrintable(QString::number(use.mostKept)));
    QCOMPARE(use.waitedWrites, 0);
}

void TestWorkingCopy::openFromPiecesGivesTheSameDatabase_data()
{
    QTest::addColumn<qsizetype>("piece");
    QTest::addColumn<bool>("replay");
    QTest::addColumn<bool>("wal");
    QTest::newRow("a byte at a time") << qsizetype(1) << false << false;
    QTest::newRow("pieces across pages, with replay") << qsizetype(1000) << true << false;
    // The piece is far larger than the image, so the whole image arrives in one call.
    QTest::newRow("whole, with replay") << qsizetype(1 << 30) << true << false;
    QTest::newRow("taken from a WAL library") << qsizetype(4096) << false << true;
}

// A snapshot handed over in pieces makes the copy the same bytes do: the same rows, triggers that
// work, journal entries replayed, and a WAL library's image opened as one with a rollback journal.
void TestWorkingCopy::openFromPiecesGivesTheSameDatabase()
{
    QFETCH(qsizetype, piece);
    QFETCH(bool, replay);
    QFETCH(bool, wal);
    QByteArray image = fixtureImage();
    // Taken from a real file, since WAL mode needs one. The snapshot is made before the close,
    // while the library is still in use.
    if (wal) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.db"));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        for (const QString &sql : fixtureSchema() + QStringList{QStringLiteral("PRAGMA journal_mode = WAL")})
            QCOMPARE(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        image = snapshotOfFile(path);
        sqlite3_close(db);
        // Byte 18 of a SQLite header is the file format's write version, 2 for WAL and 1 for a
        // rollback journal. The check makes sure that the image really tests the WAL case.
        QCOMPARE(int(image.at(18)), 2);
    }
    std::vector<ChangesetEntry> entries;
    if (replay) {
        // The entries are recorded on a copy of the very image that is opened again below, or they
        // wouldn't fit it.
        Opened live = openCopy(image);
        DriverConnection connection(live.copy->name());
        runTransactions(connection,
                        {"INSERT INTO notes VALUES ('c', 'third', x'01')",
                         "UPDATE notes SET title = 'changed' WHERE id = 'a'; DELETE FROM notes WHERE id = 'b'"},
                        false);
        entries = live.journal->entries();
        QCOMPARE(entries.size(), size_t(2));
    }
    // The same image and entries opened both ways, so the copy made from whole bytes is the
    // measure for the one made from pieces.
    Opened whole = openCopy(JournalContents{image, entries, false});
    Opened pieces = openInPieces(image, piece, entries);
    QCOMPARE(checkSnapshot(pieces.copy->snapshot()), checkSnapshot(whole.copy->snapshot()));
    QCOMPARE(pieces.copy->snapshot().size(), whole.copy->snapshot().size());

    DriverConnection connection(pieces.copy->name());
    QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes VALUES ('z', 'after', NULL)")), QString());
    QCOMPARE(connection.rows(QStringLiteral("SELECT op FROM changes WHERE note_id = 'z'")), QStringList{"insert"});
    // Replayed entries make the copy's first write a snapshot, as from bytes.
    QCOMPARE(pieces.journal->entries().size(), size_t(replay ? 0 : 1));
    QCOMPARE(pieces.journal->snapshotsWritten(), replay ? 1 : 0);
    // With entries replayed there is a snapshot, and it has tables. Without them there is none,
    // and the empty bytes put in its place must give no fingerprints rather than an error.
    QCOMPARE(checkSnapshot(pieces.journal->snapshot().value_or(QByteArray())).empty(), !replay);
}

// Pieces that stop with a failure, or that make no database, open nothing; the failure is the
// pieces' own.
void TestWorkingCopy::piecesThatFailOpenNothing()
{
    const QByteArray image = fixtureImage();
    // Half of the image has already been handed over when this throws, so the open has a partial
    // database to give up.
    const SnapshotPieces failing = [&](const auto &sink) {
        sink(QByteArrayView(image).first(image.size() / 2));
        throw std::runtime_error("the snapshot doesn't open");
    };
    // The exception of the pieces has to come out unchanged, not turned into a message about a
    // broken database.
    QCOMPARE(errorOf([&] {
                 WorkingCopy::open(failing, {}, std::make_shared<MemoryJournal>(), nullptr, QString());
             }),
             QStringLiteral("the snapshot doesn't open"));
    QCOMPARE(errorOf([&] { openInPieces(QByteArray(8192, 'x'), 1000); }), QStringLiteral("the snapshot isn't a database"));
    // Pieces that were never set count as no snapshot, with the same words as contents that have
    // none.
    QCOMPARE(errorOf([&] {
                 WorkingCopy::open(SnapshotPieces(), {}, std::make_shared<MemoryJournal>(), nullptr, QString());
             }),
             QStringLiteral("the snapshot is missing"));
}

// One thread commits 150 inserts while another counts rows. The reader must never see the count
// fall, and afterwards the journal must hold one entry per transaction that replays to the same
// content.
void TestWorkingCopy::readersAndWriterOnTwoThreads()
{
    Opened opened = openCopy(fixtureImage());
    const int writes = 150;
    std::atomic<bool> writing = true;
    // Each string is written by one thread and read here after the joins. Only the flag is shared
    // while both run.
    QString writerProblem;
    QString readerProblem;

    std::thread writer([&] {
        DriverConnection connection(opened.copy->name());
        for (int i = 0; i < writes && writerProblem.isEmpty(); ++i) {
            if (!connection.db().transaction()) {
                writerProblem = connection.db().lastError().text();
                break;
            }
            writerProblem = connection.exec(QStringLiteral("INSERT INTO notes VALUES (?, 'w', NULL)"),
                                            {QStringLiteral("w%1").arg(i)});
            if (!connection.db().commit())
                writerProblem = connection.db().lastError().text();
        }
        writing = false;
    });
    std::thread reader([&] {
        DriverConnection connection(opened.copy->name());
        qint64 last = -1;
        // Keep reading until the writer is done, and once more after it.
        for (bool more = true; more && readerProblem.isEmpty();) {
            // Read before the count is taken. The round that sees false therefore still counts,
            // and does so after the last commit.
            more = writing;
            const QStringList rows = connection.rows(QStringLiteral("SELECT count(*) FROM notes"));
            bool ok = false;
            const qint64 count = rows.value(0).toLongLong(&ok);
            // Rows are only added, so a smaller number than last time, or something that isn't a
            // number, means that the reader saw a state that never existed.
            if (!ok || count < last)
                readerProblem = rows.join(QLatin1Char(','));
            last = count;
        }
    });
    writer.join();
    reader.join();

    QVERIFY2(writerProblem.isEmpty(), qPrintable(writerProblem));
    QVERIFY2(readerProblem.isEmpty(), qPrintable(readerProblem));
    DriverConnection connection(opened.copy->name());
    // The 150 inserted notes and the two of the fixture, 152 in all.
    QCOMPARE(connection.rows(QStringLiteral("SELECT count(*) FROM notes")),
             QStringList{QString::number(writes + 2)});
    QCOMPARE(opened.journal->entries().size(), size_t(writes));
    Opened reopened = openCopy(JournalContents{fixtureImage(), opened.journal->entries(), false});
    QCOMPARE(checkSnapshot(reopened.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));
}

void TestWorkingCopy::writersOnTwoThreadsAreSerialised()
{
    // Read-modify-write in deferred transactions: without the copy's lock two
    // writers would lose increments or fail to upgrade their read locks.
    Opened opened = openCopy(fixtureImage());
    const int rounds = 60;
    // One slot per thread, so the two never write to the same string.
    QString problems[2];
    auto work = [&](int who) {
        DriverConnection connection(opened.copy->name());
        for (int i = 0; i < rounds && problems[who].isEmpty(); ++i) {
            if (!connection.db().transaction()) {
                problems[who] = connection.db().lastError().text();
                break;
            }
            const qint64 n =
                connection.rows(QStringLiteral("SELECT n FROM counter WHERE id = 1")).value(0).toLongLong();
            // Invites the other thread in between the read and the write, the moment at which an
            // increment would get lost if both could be inside a transaction.
            std::this_thread::yield();
            problems[who] = connection.exec(QStringLiteral("UPDATE counter SET n = ? WHERE id = 1"), {n + 1});
            if (!connection.db().commit())
                problems[who] = connection.db().lastError().text();
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();

    QVERIFY2(problems[0].isEmpty(), qPrintable(problems[0]));
    QVERIFY2(problems[1].isEmpty(), qPrintable(problems[1]));
    DriverConnection connection(opened.copy->name());
    // Two threads of 60 rounds make 120. One lost increment would leave less.
    QCOMPARE(connection.rows(QStringLiteral("SELECT n FROM counter")),
             QStringList{QString::number(2 * rounds)});
    Opened reopened = openCopy(JournalContents{fixtureImage(), opened.journal->entries(), false});
    QCOMPARE(checkSnapshot(reopened.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));
}

// The limit is set when a copy is opened, but SQLite is asked for it through a connection's own
// handle, to show that it holds there too.
void TestWorkingCopy::sizeLimitReachesEveryConnection()
{
    Opened opened = openCopy(fixtureImage());
    DriverConnection connection(opened.copy->name());
    // The driver wraps the raw pointer as void *, so it is cast back. It still belongs to the
    // connection and must not be closed here.
    auto *handle = static_cast<sqlite3 *>(connection.db().driver()->handle().value<void *>());
    QVERIFY(handle);
    sqlite3_int64 limit = -1; // a negative value asks without changing it
    // SQLite writes the limit in force back into the argument, replacing the -1.
    QCOMPARE(sqlite3_file_control(handle, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit), SQLITE_OK);
    QCOMPARE(qint64(limit), kWorkingCopySizeLimit);
}

void TestWorkingCopy::walImageOpens()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("library.db"));
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // WAL mode comes on before the last insert, so row w is in the WAL file and not yet in the
    // main one. A snapshot that read the main file alone would miss it.
    for (const QString &sql :
         fixtureSchema() + QStringList{QStringLiteral("PRAGMA journal_mode = WAL"),
                                       QStringLiteral("INSERT INTO notes VALUES ('w', 'wal', NULL)")})
        QCOMPARE(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);

    // Taken while the library is open, as when encryption is turned on.
    const QByteArray image = snapshotOfFile(path);
    sqlite3_close(db);
    // The header still says WAL, which SQLite can't use for a database held in memory. The open
    // below has to turn it into one with a rollback journal.
    QCOMPARE(int(image.at(18)), 2);

    Opened opened = openCopy(image);
    DriverConnection connection(opened.copy->name());
    // Row w has come along, and the insert after this shows that the copy can be written to as
    // well as read.
    QCOMPARE(connection.rows(QStringLiteral("SELECT id FROM notes ORDER BY id")),
             QStringList({"a", "b", "w"}));
    QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes VALUES ('x', 'more', NULL)")), QString());
    QCOMPARE(opened.journal->entries().size(), size_t(1));
}

// SQLite's plain open would create the missing file and give an empty library. The call has to
// fail instead.
void TestWorkingCopy::snapshotOfMissingFileFails()
{
    QTemporaryDir dir;
    QCOMPARE(errorOf([&] { snapshotOfFile(dir.filePath(QStringLiteral("absent.db"))); }),
             QStringLiteral("the library can't be read"));
}

// Lets a separate program judge the image, so the check doesn't rest on the code that made it. It
// is skipped where the program isn't installed.
void TestWorkingCopy::sqliteProgramOpensSnapshot()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (program.isEmpty())
        QSKIP("the sqlite3 command-line program is not installed");

    Opened opened = openCopy(fixtureImage());
    DriverConnection connection(opened.copy->name());
    runTransactions(connection, {QStringLiteral("INSERT INTO notes VALUES ('c', 'third', x'0102')")}, false);
    // The commit before this went out as a changeset. The request makes the journal hold a
    // complete image, which is what gets written to the file.
    opened.copy->requestSnapshot();
    QVERIFY(opened.journal->snapshot());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snapshot.db"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(*opened.journal->snapshot());
    // Closed first, so that all bytes are in the file before the other program opens it.
    file.close();

    // Joined into one column, so that the program's output lines can be compared with the rows
    // from the connection. ifnull keeps a NULL body apart from an empty one, whose hex is an empty
    // text.
    const QString query =
        QStringLiteral("SELECT id || '|' || title || '|' || ifnull(hex(body), 'NULL') FROM notes "
                       "ORDER BY id");
    QProcess sqlite;
    sqlite.start(program, {QStringLiteral("-batch"), QStringLiteral("-readonly"), path,
                           QStringLiteral("PRAGMA integrity_check;") + query + QLatin1Char(';')});
    QVERIFY(sqlite.waitForFinished(30000));
    QCOMPARE(sqlite.exitCode(), 0);
    const QStringList output =
        QString::fromUtf8(sqlite.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The integrity check prints the single line "ok" for a sound file, and the three notes follow
    // it.
    QCOMPARE(output, QStringList{"ok"} + connection.rows(query));
}

// checkSnapshot reads the rows as UTF-8 and sorts them by their UTF-16 order; the digests must be
// those of converting, sorting and joining the texts.
void TestWorkingCopy::fingerprintsEqualTheLongWay_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("numbers, blobs and quotes")
        << QStringList{"1, 'one', x'00ff'", "2, NULL, 2.5", "-3, 'it''s | a\nline', ''", "4, 1e300, x''"};
    // In UTF-8 order U+FF21 and U+E000 come before U+1F600 and U+10000; as UTF-16 after them.
    QStringList wide;
    // UTF-16 writes U+1F600 with the surrogates D83D and DE00. D83D is less than E000 and FF21, so
    // the order turns round although the code point is larger. The texts share the x so that this
    // later character decides.
    for (const char *text : {"x\uff21", "x\U0001f600", "x\ue000", "x\U00010000", "x\ud7ff", "\u00e9", "x\U0010ffff",
                             "x\ufffd", "x\U0001f600\uff21", "x\U0001f600\U0001f601", "x"})
        wide.append(QStringLiteral("NULL, '%1', NULL").arg(QString::fromUtf8(text)));
    QTest::newRow("characters past U+FFFF") << wide;
    QTest::newRow("U+FFFE and U+FFFF") << QStringList{QStringLiteral("1, '%1', NULL").arg(QString::fromUtf8("\uffff")),
                                                     QStringLiteral("2, '%1', NULL").arg(QString::fromUtf8("a\ufffe")),
                                                     "3, 'plain', NULL"};
    // Texts that begin alike, where the end of the shorter one decides the order.
    QTest::newRow("prefixes") << QStringList{"1, 'ab', NULL", "2, 'a', NULL", "3, '', NULL", "4, 'abc', NULL"};
    // Bytes that SQLite stores as text although they are no valid UTF-8, such as a lead byte
    // without its continuation or a sequence cut short. Conversion to QString replaces them, and
    // the quick way must arrive at the same replacements.
    QTest::newRow("not UTF-8") << QStringList{"1, CAST(x'c328' AS TEXT), NULL", "2, CAST(x'eda080' AS TEXT), NULL",
                                              "3, CAST(x'c0af' AS TEXT), NULL", "4, CAST(x'f4908080' AS TEXT), NULL",
                                              "5, CAST(x'61e282' AS TEXT), NULL", "6, 'plain', NULL"};
    // SQLite keeps what follows the zero byte. Code that stopped at it would take both rows for
    // 'a'.
    QTest::newRow("a NUL inside") << QStringList{"1, CAST(x'610062' AS TEXT), NULL", "2, 'a', NULL"};
    QTest::newRow("no rows") << QStringList{};
    // hex doubles the length, so these texts have 2,200,000 and 6,000,000 characters, next to one
    // of a few characters only.
    QTest::newRow("rows over many blocks")
        << QStringList{"NULL, hex(randomblob(1100000)), NULL", "NULL, 'short', hex(randomblob(3000000))",
                       "NULL, '\u00e9\U0001f600', NULL"};
}

// Compares two ways to the same digests: checkSnapshot, and checkSnapshotAsTexts, which serves as
// the measure.
void TestWorkingCopy::fingerprintsEqualTheLongWay()
{
    QFETCH(QStringList, rows);
    // For n = 1, 2, 3 the product modulo 20011 gives 7919, 15838 and 3746, so the texts aren't
    // stored in their sorted order. Padded to 300 digits, the 20000 rows make about 6 MB to sort.
    QStringList statements{QStringLiteral("CREATE TABLE t (k, a TEXT, b)"),
                           QStringLiteral("CREATE TABLE many (n INTEGER, s TEXT)"),
                           QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 20000) "
                                          "INSERT INTO many SELECT n, printf('%.300d', n * 7919 % 20011) FROM c")};
    for (const QString &row : rows)
        statements.append(QStringLiteral("INSERT INTO t VALUES (%1)").arg(row));
    const QByteArray image = velm::store::testing::imageFromSql(statements);
    const auto quick = checkSnapshot(image);
    QCOMPARE(quick.size(), size_t(2));
    // The tables come ordered by name, many before t, so the last digest is that of t. It begins
    // with the number of rows and a colon, also for no rows at all.
    QVERIFY(quick.back().second.startsWith(QString::number(rows.size()) + QLatin1Char(':')));
    QCOMPARE(quick, checkSnapshotAsTexts(image));
}

void TestWorkingCopy::fingerprintsIgnorePhysicalOrder()
{
    // Both names need quoting: one column has a double quote in it and one table a space. A
    // fingerprint that built its queries from bare names would fail here.
    const QStringList schema{
        QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, \"we\"\"ird\" TEXT, b BLOB)"),
        QStringLiteral("CREATE TABLE \"other table\" (x)")};
    const QByteArray forward = velm::store::testing::imageFromSql(
        schema + QStringList{"INSERT INTO t VALUES (1, 'one', x'01')", "INSERT INTO t VALUES (2, NULL, NULL)",
                             "INSERT INTO \"other table\" VALUES (3.5)",
                             "INSERT INTO \"other table\" VALUES ('z')"});
    const QByteArray backward = velm::store::testing::imageFromSql(
        schema +
        QStringList{"INSERT INTO \"other table\" VALUES ('z')", "INSERT INTO \"other table\" VALUES (3.5)",
                    "INSERT INTO t VALUES (2, NULL, NULL)", "INSERT INTO t VALUES (1, 'one', x'01')"});
    // Differs from forward in the blob of one row, so the digest of t must change and that of the
    // other table must not.
    const QByteArray changed = velm::store::testing::imageFromSql(
        schema + QStringList{"INSERT INTO t VALUES (1, 'one', x'02')", "INSERT INTO t VALUES (2, NULL, NULL)",
                             "INSERT INTO \"other table\" VALUES (3.5)",
                             "INSERT INTO \"other table\" VALUES ('z')"});
    // If the two images were the same bytes, equal fingerprints would prove nothing.
    QVERIFY(forward != backward);

    const auto fingerprints = checkSnapshot(forward);
    QCOMPARE(fingerprints.size(), size_t(2));
    // Created second but listed first, since the tables are ordered by name.
    QCOMPARE(fingerprints.front().first, QStringLiteral("other table"));
    QVERIFY(fingerprints.front().second.startsWith(QStringLiteral("2:")));
    QCOMPARE(checkSnapshot(backward), fingerprints);
    QCOMPARE(checkSnapshot(changed).front(), fingerprints.front());
    QVERIFY(checkSnapshot(changed).back() != fingerprints.back());
}

void TestWorkingCopy::damagedImageFailsIntegrityCheck()
{
    QStringList rows;
    for (int i = 0; i < 200; ++i)
        rows.append(
            QStringLiteral("INSERT INTO notes VALUES ('n%1', '%2', NULL)").arg(i).arg(QString(40, 'x')));
    QByteArray image = fixtureImage(rows);
    // At least four pages, so that there is something behind the first page to damage.
    QVERIFY(image.size() > 4 * 4096);
    // The image passes while it is whole, so the failure further down comes from the damage.
    QVERIFY(!checkSnapshot(image).empty());
    // Scribble over the b-tree pages after the schema page.
    for (qsizetype i = 4096 + 8; i < image.size(); i += 7)
        image[i] = char(0xA5);
    // The first page, with the header and the schema, was left alone. The image therefore still
    // opens as a database, and it is the integrity check that finds the damage.
    QCOMPARE(errorOf([&] { checkSnapshot(image); }), QStringLiteral("integrity check failed"));
}

void TestWorkingCopy::findSeesOnlyLiveCopies()
{
    // Has the right form but was never given to a copy: the name check looks at the text alone,
    // while find needs a living copy.
    const QString never = QStringLiteral("file:/velmora-workingcopy-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("?vfs=memdb");
    QVERIFY(isWorkingCopyName(never));
    // The form is matched with its case, and the path of an ordinary library isn't one.
    QVERIFY(!isWorkingCopyName(QStringLiteral("FILE:/velmora-workingcopy-x")));
    QVERIFY(!isWorkingCopyName(QStringLiteral("/data/library.db")));
    QVERIFY(!WorkingCopy::find(never));

    Opened opened = openCopy(fixtureImage());
    const QString name = opened.copy->name();
    QVERIFY(isWorkingCopyName(name));
    QCOMPARE(WorkingCopy::find(name), opened.copy);
    {
        // A connection keeps the copy alive after the vault lets go of it.
        DriverConnection connection(name);
        QVERIFY(connection.opened());
        // Drops the test's own reference. The open connection is now what keeps the copy alive, so
        // it must still be found and still answer.
        opened.copy.reset();
        QVERIFY(WorkingCopy::find(name));
        QCOMPARE(connection.rows(QStringLiteral("SELECT count(*) FROM notes")), QStringList{"2"});
    }
    // With the connection gone nothing holds the copy. It can no longer be found, so the lookup
    // doesn't own what it lists, and a late connection is told that the library is locked.
    QVERIFY(!WorkingCopy::find(name));
    DriverConnection late(name);
    QVERIFY(!late.opened());
    QCOMPARE(late.db().lastError().text(), QStringLiteral("The encrypted library is locked."));
}

void TestWorkingCopy::libraryOpensWorkingCopy()
{
    // A new encrypted library starts from the image of an empty database.
    Opened opened = openCopy(velm::store::testing::imageFromSql({}));
    auto library = Library::open(opened.copy->name(), [] { return qint64(1700000000000); });
    QCOMPARE(library->userVersion(), kSchemaVersion);
    // Opening an empty image sets up the schema, and exactly one default notebook with it.
    QVERIFY(
        queryValue(library->database(), QStringLiteral("SELECT count(*) FROM notebooks WHERE is_default = 1"))
            .toInt() == 1);

    // Attachments go to the copy's folder, sealed by its cipher.
    QVERIFY(library->resourceFiles());
    QCOMPARE(library->resourceFiles()->folder(), opened.copy->resourceFolder());
    // Compared as pointers: it has to be the very cipher of the copy, not another one like it.
    QCOMPARE(library->resourceFiles()->cipher().get(), opened.copy->cipher().get());

    // Creating the schema changed it, so the journal holds a snapshot; what the
    // journal holds opens as the same library.
    QVERIFY(opened.journal->snapshotsWritten() >= 1);
    Opened reopened = openCopy(opened.journal->contents());
    QCOMPARE(checkSnapshot(reopened.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));
}

void TestWorkingCopy::libraryWritesReachJournal()
{
    Opened opened = openCopy(velm::store::testing::imageFromSql({}));
    auto library = Library::open(opened.copy->name(), {});
    // Opening the library created its schema, which calls for a snapshot. The flush settles
    // anything still due, so that the counts taken next start from rest.
    opened.copy->flush();
    const size_t before = opened.journal->entries().size();
    const int snapshots = opened.journal->snapshotsWritten();

    // The inner transaction is only a level within the outer one. Its end commits nothing, and
    // both rows reach the journal as one entry when the outer one ends.
    library->transaction([&] {
        execute(library->database(), QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?)"),
                {QStringLiteral("k1"), QStringLiteral("v1")});
        library->transaction([&] {
            execute(library->database(), QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?)"),
                    {QStringLiteral("k2"), QStringLiteral("v2")});
        });
    });
    QCOMPARE(opened.journal->entries().size(), before + 1);
    QCOMPARE(opened.journal->snapshotsWritten(), snapshots);

    // Another thread's library sees the same database.
    QString seen;
    std::thread other([&] {
        // An exception that left the thread's function would end the program. Its text is kept
        // instead and shows up in the comparison below.
        try {
            auto second = Library::open(opened.copy->name(), {});
            // The inner query puts k1 before k2, so that the joined text comes out as v1,v2.
            seen = queryValue(second->database(),
                              QStringLiteral("SELECT group_concat(value) FROM (SELECT value FROM app_meta "
                                             "WHERE key IN ('k1', 'k2') ORDER BY key)"))
                       .toString();
        } catch (const std::exception &error) {
            seen = QString::fromUtf8(error.what());
        }
    });
    other.join();
    QCOMPARE(seen, QStringLiteral("v1,v2"));

    Opened reopened = openCopy(opened.journal->contents());
    QCOMPARE(checkSnapshot(reopened.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));
}

void TestWorkingCopy::pausedLibraryRefusesWrites_data()
{
    QTest::addColumn<bool>("inTransaction");

    QTest::newRow("transaction") << true;
    QTest::newRow("statement on its own") << false;
}

// A pause has to come through the Library's own error type, leave its transaction state level and
// change nothing, and the same write must work once the pause is over.
void TestWorkingCopy::pausedLibraryRefusesWrites()
{
    QFETCH(bool, inTransaction);

    Opened opened = openCopy(velm::store::testing::imageFromSql({}));
    auto library = Library::open(opened.copy->name(), {});
    opened.copy->setWritesPaused(true);

    const QString sql = QStringLiteral("INSERT INTO app_meta (key, value) VALUES ('k', 'v')");
    // Stays -1 when nothing is thrown, which fails the comparison below instead of passing
    // unnoticed.
    int code = -1;
    QString text;
    try {
        if (inTransaction)
            library->transaction([&] { execute(library->database(), sql); });
        else
            execute(library->database(), sql);
    } catch (const StoreError &error) {
        code = error.code();
        text = error.message();
    }
    QCOMPARE(code, StoreError::databaseFailure);
    const QString paused = QStringLiteral("The library can't be changed right now.");
    // In a transaction the refusal comes at its start, before the statement is reached, so the
    // message names no SQL. A statement on its own is named after "in:".
    QCOMPARE(text, inTransaction ? paused : paused + QStringLiteral(" in: ") + sql);
    // A refused start must not count as a level. With the depth left at 1, the next transaction
    // would take itself for a nested one.
    QCOMPARE(library->transactionDepth(), 0);
    QCOMPARE(queryValue(library->database(), QStringLiteral("SELECT count(*) FROM app_meta WHERE key = 'k'"))
                 .toInt(),
             0);

    opened.copy->setWritesPaused(false);
    library->transaction([&] { execute(library->database(), sql); });
    QCOMPARE(queryValue(library->database(), QStringLiteral("SELECT value FROM app_meta WHERE key = 'k'"))
                 .toString(),
             QStringLiteral("v"));
}

// The Library must pass on the driver's refusal as a StoreError with the plain words, and clean up
// after the failed open.
void TestWorkingCopy::libraryOfUnregisteredCopyIsLocked()
{
    // Compared again at the end: a connection added for the failed open must have been removed, or
    // the names would pile up with each attempt.
    const QStringList connectionsBefore = QSqlDatabase::connectionNames();
    const QString name = QStringLiteral("file:/velmora-workingcopy-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("?vfs=memdb");
    int code = -1;
    QString text;
    try {
        Library::open(name, {});
    } catch (const StoreError &error) {
        code = error.code();
        text = error.message();
    }
    QCOMPARE(code, StoreError::databaseFailure);
    QCOMPARE(text, QStringLiteral("The encrypted library is locked."));
    QCOMPARE(QSqlDatabase::connectionNames(), connectionsBefore);
}

VELM_TEST_GUILESS_MAIN(TestWorkingCopy)

#include "tst_workingcopy.moc"

} // namespace tst_workingcopy
