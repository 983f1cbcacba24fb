// Tables with generated columns in an encrypted library's working copy (the calendar links behind
// event cards): SQLite's session can't record them, so commits that change them must still reach
// the journal, at once, and survive a kill -9 right after the commit.

#include "clockedlibrary.h"
#include "memoryjournal.h"
#include "workingcopyfixture.h"

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/workingcopy/workingcopy.h"
#include "tests/testmain.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

// sqlite3.h declares the session functions only under SQLITE_ENABLE_SESSION, so the defines have
// to come before the include. They affect declarations alone; the SQLite that is linked must have
// been built with the session extension.
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

namespace tst_generatedcolumns {

using namespace velm::store;
using velm::store::testing::DriverConnection;
using velm::store::testing::MemoryJournal;
using velm::store::testing::TestCipher;

namespace {

// Its presence in the environment turns this executable into the child of the kill test; the value
// isn't looked at.
constexpr char childVariable[] = "VELMORA_GENERATED_COLUMNS_CHILD";
const QString noteId = QStringLiteral("0b9c6c1e-7d4e-4d7a-9a53-3f2a3e1d2c11");
const QString linkId = QStringLiteral("5f0e1c2d-3b4a-4c5d-8e6f-7a8b9c0d1e2f");

// A table made like the library's calendar links, with one column of each generated kind.
QStringList fixtureSchema()
{
    // event_key is worked out on reading: external_key 'google/e' gives 'google/e', while a NULL
    // external_key with local_event_id 'e1' gives 'local/velmora/e1'. stamp is kept in the row, so
    // created_at 't' stores 't!'. Statements can't write either column, which is why the inserts
    // into links name the others.
    return {
        QStringLiteral("CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE links (id TEXT PRIMARY KEY, note_id TEXT NOT NULL, external_key TEXT, "
                       "local_event_id TEXT, event_key TEXT GENERATED ALWAYS AS "
                       "(coalesce(external_key, 'local/velmora/' || local_event_id)) VIRTUAL, created_at TEXT NOT NULL, "
                       "deleted_at TEXT, stamp TEXT GENERATED ALWAYS AS (created_at || '!') STORED) STRICT"),
    };
}

struct Opened {
    std::shared_ptr<MemoryJournal> journal;
    std::shared_ptr<WorkingCopy> copy;
};

// The new journal isn't given the contents the copy starts from. It shows just what the copy
// writes afterwards, so a test that reopens from it may have to add the starting snapshot itself.
Opened openCopy(JournalContents contents)
{
    auto journal = std::make_shared<MemoryJournal>();
    auto copy = WorkingCopy::open(std::move(contents), journal, std::make_shared<TestCipher>(), QStringLiteral("/r"));
    return {journal, copy};
}

// A journal in files, as the vault keeps one: what it was told before a kill is there after it.
class FileJournal : public WorkingCopyJournal {
public:
    explicit FileJournal(QString folder) : folder_(std::move(folder)) {}

    void appendChangeset(const ChangesetEntry &entry) override
    {
        // Layout of an entry: the changeset, a qint32 count, then that many name and seq pairs.
        // contents() reads the same order back, so the two have to change together.
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << entry.changeset << qint32(entry.sequences.size());
        for (const SequenceValue &value : entry.sequences)
            out << value.name << value.seq;
        // The first entry is entry-000001. Counting the files gives the next free number because
        // entries are removed all at once, by writeSnapshot, after which numbering starts at 1
        // again. The six padded digits make sorting by name the same as the order of writing.
        const int n = int(QDir(folder_).entryList({QStringLiteral("entry-*")}).size()) + 1;
        write(QStringLiteral("entry-%1").arg(n, 6, 10, QChar(u'0')), bytes);
    }
    void writeSnapshot(const QByteArray &image) override
    {
        // The snapshot has to be in place before the entries go: a kill between the two steps then
        // can't lose the changes they hold. If write throws, the entries stay.
        write(QStringLiteral("snapshot"), image);
        for (const QString &name : QDir(folder_).entryList({QStringLiteral("entry-*")}))
            QFile::remove(QDir(folder_).filePath(name));
    }
    // The journal doesn't ask for snapshots, so one written during a commit is the copy's own
    // decision.
    bool wantsSnapshot() override { return false; }
    void writeSchemaBackup(const QByteArray &, int) override {}
    void reportWriteState(const std::optional<QString> &problem) override
    {
        // The file comes into being with the first report, even one that says "(recovered)". The
        // kill test relies on this: no file means nothing was reported.
        QFile file(QDir(folder_).filePath(QStringLiteral("reports")));
        if (file.open(QIODevice::Append))
            file.write(problem.value_or(QStringLiteral("(recovered)")).toUtf8() + '\n');
    }

    JournalContents contents() const
    {
        JournalContents contents;
        QFile snapshot(QDir(folder_).filePath(QStringLiteral("snapshot")));
        if (snapshot.open(QIODevice::ReadOnly))
            contents.snapshot = snapshot.readAll();
        // Sorted by name, which is the order of writing; changesets build on one another and have
        // to be replayed in that order. Without a snapshot file the snapshot stays unset.
        for (const QString &name : QDir(folder_).entryList({QStringLiteral("entry-*")}, QDir::Files, QDir::Name)) {
            QFile file(QDir(folder_).filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QDataStream in(file.readAll());
            ChangesetEntry entry;
            qint32 count = 0;
            in >> entry.changeset >> count;
            for (qint32 i = 0; i < count; ++i) {
                SequenceValue value;
                in >> value.name >> value.seq;
                entry.sequences.push_back(value);
            }
            contents.entries.push_back(entry);
        }
        return contents;
    }

private:
    void write(const QString &name, const QByteArray &bytes)
    {
        // QSaveFile writes to a temporary file and renames it on commit, so after a kill a name
        // holds the whole content or what it had before. A failed open, a short write and a failed
        // commit all throw, so appendChangeset and writeSnapshot don't return as if they had
        // stored something.
        QSaveFile file(QDir(folder_).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error("the test journal couldn't be written");
    }

    QString folder_;
};

// The child of the kill test: the library over the journal in the folder, one event card's link
// added as the editor adds it, "committed" once the call returned; then it waits to be killed.
int runChild(const QStringList &arguments)
{
    auto journal = std::make_shared<FileJournal>(arguments.value(0));
    auto copy = WorkingCopy::open(journal->contents(), journal, std::make_shared<TestCipher>(), QStringLiteral("/r"));
    {
        // The library closes at the end of this block, before "committed" is printed. The copy and
        // the journal stay open until the kill, so their destructors don't run and can't write
        // anything late.
        auto library = Library::open(copy->name(), {});
        library->addCalendarLink(QStringLiteral("google/primary/event-1"), noteId, linkId, std::nullopt);
    }
    std::printf("committed\n");
    // Output to a pipe is buffered; without the flush the parent would wait for a line that stays
    // in this process.
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

} // namespace

class TestGeneratedColumns : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A changeset that fails goes to the log; here nothing may fail.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    }

    // The session SQLite hands out for the copy's connections makes a changeset over a transaction
    // that also changed a generated-column table; left to SQLite alone it fails with SQLITE_SCHEMA.
    void aSessionStillMakesItsChangeset()
    {
        Opened opened = openCopy(JournalContents{testing::imageFromSql(fixtureSchema()), {}, false});
        sqlite3 *db = nullptr;
        // SQLITE_OPEN_URI lets the copy's name be read as a URI. This is a plain SQLite connection
        // beside the copy's own, so the test decides which session records on it.
        QCOMPARE(sqlite3_open_v2(opened.copy->name().toUtf8().constData(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr),
                 SQLITE_OK);
        // Started before the BEGIN below, since a session records only the changes made while it
        // is attached.
        sqlite3_session *session = WorkingCopy::startSession(db);
        QVERIFY(session);
        QCOMPARE(sqlite3_exec(db,
                              "BEGIN; INSERT INTO notes VALUES ('n', 'pasted'); INSERT INTO links (id, note_id, "
                              "external_key, created_at) VALUES ('l', 'n', 'google/e', 't'); COMMIT",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        int size = 0;
        void *data = nullptr;
        const int rc = sqlite3session_changeset(session, &size, &data);
        // Everything is released before the result is checked, because a failed QVERIFY2 returns
        // at once. The session has to end before its connection closes. sqlite3_errstr needs only
        // the code, so it still works afterwards.
        sqlite3_free(data);
        WorkingCopy::endSession(session);
        sqlite3_close_v2(db);
        QVERIFY2(rc == SQLITE_OK, sqlite3_errstr(rc));
        // The inserted notes row is enough to make this hold; it doesn't show whether links was
        // recorded.
        QVERIFY(size > 0);
    }

    // A session that records the links table anyway, as SQLite's own would: its changeset fails,
    // the log names SQLite's code and text, and the commit goes to the journal as a snapshot at once
    // without the user being told of a failure that was mended.
    void aRefusedChangesetIsLoggedWithSQLitesWordsAndWrittenAtOnce()
    {
        Opened opened = openCopy(JournalContents{testing::imageFromSql(fixtureSchema()), {}, false});
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(opened.copy->name().toUtf8().constData(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr),
                 SQLITE_OK);
        sqlite3_session *session = nullptr;
        QCOMPARE(sqlite3session_create(db, "main", &session), SQLITE_OK);
        // A null table name attaches all tables of the database, links among them, unlike the
        // session from startSession above.
        QCOMPARE(sqlite3session_attach(session, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "BEGIN; INSERT INTO notes VALUES ('n', 'pasted'); INSERT INTO links (id, note_id, "
                              "external_key, created_at) VALUES ('l', 'n', 'google/e', 't'); COMMIT",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        // Announced before recordChanges logs it: an ignored message takes precedence over
        // failOnWarning in init(), and one that doesn't arrive fails the test.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^a change went as a snapshot: the changes couldn't be "
                                                               "read \\(SQLite 17: database schema has changed\\)$")));
        {
            // recordChanges is called with the copy's lock held; the block gives it back before
            // the session and connection are closed.
            std::lock_guard guard(opened.copy->lock());
            opened.copy->recordChanges(db, session);
        }
        WorkingCopy::endSession(session);
        sqlite3_close_v2(db);
        QCOMPARE(opened.journal->snapshotsWritten(), 1);
        QCOMPARE(opened.journal->reports(), std::vector<std::optional<QString>>{});
        Opened reopened = openCopy(opened.journal->contents());
        QCOMPARE(reopened.copy->query(QStringLiteral("SELECT id FROM links")), QStringList{QStringLiteral("l")});
    }

    // Each commit that changes a link reaches the journal at once, and the journal opens to the
    // same database; commits that leave the links alone still go as changesets.
    void everyCommitReachesTheJournal_data()
    {
        QTest::addColumn<QStringList>("transactions");
        QTest::addColumn<bool>("snapshots");
        QTest::newRow("a pasted card") << QStringList{QStringLiteral(
            "INSERT INTO notes VALUES ('n', 'pasted');INSERT INTO links (id, note_id, external_key, created_at) "
            "VALUES ('l', 'n', 'google/e', 't')")}
                                       << true;
        // Each of the three transactions touches links, so the count of snapshots goes 0, 1, 2, 3
        // and no entries are left after any of them.
        QTest::newRow("a local event's card, then its text deleted")
            << QStringList{QStringLiteral("INSERT INTO notes VALUES ('n', 'pasted');INSERT INTO links (id, note_id, "
                                          "local_event_id, created_at) VALUES ('l', 'n', 'e1', 't')"),
                           QStringLiteral("UPDATE notes SET title = '' WHERE id = 'n';UPDATE links SET deleted_at = "
                                          "'d' WHERE id = 'l'"),
                           QStringLiteral("DELETE FROM links WHERE id = 'l'")}
            << true;
        // Here the entries grow from 0 to 1 to 2 and the count of snapshots stays 0.
        QTest::newRow("notes only") << QStringList{QStringLiteral("INSERT INTO notes VALUES ('n', 'plain')"),
                                                   QStringLiteral("UPDATE notes SET title = 'again' WHERE id = 'n'")}
                                    << false;
    }
    void everyCommitReachesTheJournal()
    {
        QFETCH(QStringList, transactions);
        QFETCH(bool, snapshots);
        const QByteArray image = testing::imageFromSql(fixtureSchema());
        Opened opened = openCopy(JournalContents{image, {}, false});
        DriverConnection connection(opened.copy->name());
        for (const QString &transaction : transactions) {
            const int before = opened.journal->snapshotsWritten();
            const size_t entries = opened.journal->entries().size();
            QVERIFY(connection.db().transaction());
            // A plain split, so the rows may not have a semicolon inside a text or at the end.
            // exec gives back an error text, empty on success.
            for (const QString &statement : transaction.split(u';'))
                QCOMPARE(connection.exec(statement), QString());
            QVERIFY2(connection.db().commit(), qPrintable(connection.db().lastError().text()));
            QCOMPARE(opened.journal->snapshotsWritten(), before + (snapshots ? 1 : 0));
            // A snapshot takes the place of the entries before it, so none may remain; otherwise
            // the commit adds exactly one.
            QCOMPARE(opened.journal->entries().size(), snapshots ? size_t(0) : entries + 1);
            JournalContents contents = opened.journal->contents();
            // As long as only changesets were written the journal has no snapshot, and they need
            // the image the copy was opened with as their base.
            if (!contents.snapshot)
                contents.snapshot = image;
            Opened reopened = openCopy(contents);
            QCOMPARE(checkSnapshot(reopened.copy->snapshot()), checkSnapshot(opened.copy->snapshot()));
        }
        QCOMPARE(opened.journal->reports(), std::vector<std::optional<QString>>{});
    }

    // The user's path through the library: an event card copied from one note with a checklist
    // around it, pasted into a new note, then the new note's whole text deleted. Each save reaches
    // the journal, which opens to the same library, and nothing is reported or logged.
    void pastedCardAndDeletedTextReachTheJournal()
    {
        Opened opened = openCopy(JournalContents{testing::imageFromSql({}), {}, false});
        auto library = Library::open(opened.copy->name(), {});
        const QString link = library->addCalendarLink(QStringLiteral("google/primary/event-1"), noteId, linkId,
                                                      std::nullopt)
                                 .id;
        const QJsonObject card{{QStringLiteral("type"), QStringLiteral("calendarEvent")},
                               {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("linkId"), link}}}};
        const auto paragraph = [](const QString &text) {
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                               {QStringLiteral("content"),
                                QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                       {QStringLiteral("text"), text}}}}};
        };
        const QJsonObject fragment{
            {QStringLiteral("type"), QStringLiteral("doc")},
            {QStringLiteral("content"),
             QJsonArray{paragraph(QStringLiteral("Agenda")), card, paragraph(QStringLiteral("Follow up"))}}};
        const QString source = library->createNote(QString(), QStringLiteral("Planning"),
                                                   velm::testing::ClockedLibrary::prepared(fragment))
                                   .id;
        const QString pasted = library->createNote(QString(), QStringLiteral("Untitled")).id;
        // A failed QVERIFY2 returns from this lambda alone: the test is marked as failed, but the
        // steps after it still run. The step name tells which save was the first to go wrong.
        const auto reachesTheJournal = [&](const char *step) {
            JournalContents contents = opened.journal->contents();
            Opened reopened = openCopy(contents);
            QVERIFY2(checkSnapshot(reopened.copy->snapshot()) == checkSnapshot(opened.copy->snapshot()), step);
        };
        reachesTheJournal("made");
        library->saveFromEditor(pasted, std::nullopt, velm::testing::ClockedLibrary::prepared(fragment), 0);
        reachesTheJournal("pasted");
        // Two blocks for one link: the source note and the pasted note each hold the card.
        QCOMPARE(opened.copy->query(QStringLiteral("SELECT count(*) FROM calendar_blocks WHERE link_id = '") + link +
                                    u'\''),
                 QStringList{QStringLiteral("2")});
        library->saveFromEditor(pasted, std::nullopt,
                                velm::testing::ClockedLibrary::prepared(velm::testing::ClockedLibrary::documentOf(QString())),
                                0);
        reachesTheJournal("deleted");
        library->saveFromEditor(source, std::nullopt,
                                velm::testing::ClockedLibrary::prepared(velm::testing::ClockedLibrary::documentOf(QString())),
                                0);
        reachesTheJournal("the card's first note emptied");
        QCOMPARE(opened.journal->reports(), std::vector<std::optional<QString>>{});
    }

    // An event card's link added through the library, and the process killed right after: the
    // journal in files opens with the link in it.
    void aKillRightAfterTheCommitLosesNothing()
    {
        QTemporaryDir folder;
        {
            // Prepares the folder as a vault with a finished library: a snapshot and no entries.
            // The memory journal used on the way is thrown away, so whatever the folder gains
            // later comes from the child.
            Opened made = openCopy(JournalContents{testing::imageFromSql({}), {}, false});
            Library::open(made.copy->name(), {});
            FileJournal(folder.path()).writeSnapshot(made.copy->snapshot());
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Added to a copy of this process's environment, so the child keeps the settings it needs
        // to start. It runs the same executable with the folder as its argument.
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {folder.path()});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        // The line may arrive in pieces. The loop also ends when 60 seconds pass without output or
        // the child exits, and the comparison below then fails instead of hanging.
        while (!output.contains('\n') && child.waitForReadyRead(60000))
            output += child.readAllStandardOutput();
        QCOMPARE(output, QByteArray("committed\n"));
        child.kill();
        QVERIFY(child.waitForFinished());
        // Shows that the child was still running when the kill came and didn't leave by itself.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("reports"))));
        auto journal = std::make_shared<FileJournal>(folder.path());
        auto copy = WorkingCopy::open(journal->contents(), journal, std::make_shared<TestCipher>(), QStringLiteral("/r"));
        // event_key is a generated column, so the expected key also shows that the row reopened
        // with its external key intact.
        QCOMPARE(copy->query(QStringLiteral("SELECT note_id || ' ' || event_key FROM calendar_links WHERE id = '") +
                             linkId + u'\''),
                 QStringList{noteId + QStringLiteral(" google/primary/event-1")});
    }
};

static int generatedColumnsMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before any test runs, so the child doesn't start a child of its own. mid(1) drops
    // the program name, which leaves the folder as runChild's argument 0.
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(app.arguments().mid(1));
    TestGeneratedColumns test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(generatedColumnsMain)

#include "tst_generatedcolumns.moc"

} // namespace tst_generatedcolumns
