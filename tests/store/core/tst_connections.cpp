#include "clockedlibrary.h"
#include "taskdispatcher.h"

#include "document/ids.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"
#include "store/sync/syncitems.h"
#include "store/tasks/taskoperations.h"
#include "tasks/taskcommand.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include "libraryfixtures.h"
#include "tests/testmain.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace tst_connections {

using namespace velm;
using velm::testing::ClockedLibrary;

namespace {

const char childVariable[] = "VELMORA_CONNECTIONS_CHILD";
const QString time0 = QStringLiteral("2025-06-01T12:00:00.000Z");

QStringList column(const store::Library &library, const QString &sql)
{
    QStringList values;
    for (const auto &row : store::queryRows(library.database(), sql))
        values.append(row.at(0).toString());
    return values;
}

int number(const store::Library &library, const QString &sql)
{
    return store::queryValue(library.database(), sql).toInt();
}

// The library every test starts from: a note the editor keeps saving, one that other devices keep
// changing, and one that holds the tasks.
struct Notes {
    QString edited;
    QString received;
    QString tasks;
};

Notes makeLibrary(const QString &path)
{
    auto library = store::Library::open(path);
    Notes notes;
    notes.edited = library->createNote({}, QStringLiteral("Edit 0"), ClockedLibrary::prepared(QStringLiteral("edit 0"))).id;
    notes.received = library->createNote({}, QStringLiteral("Received"), ClockedLibrary::prepared(QStringLiteral("x"))).id;
    notes.tasks = library->createNote({}, QStringLiteral("Tasks"), ClockedLibrary::prepared(QStringLiteral("tasks"))).id;
    return notes;
}

Notes notesOf(const store::Library &library)
{
    Notes notes;
    for (const auto &row : store::queryRows(library.database(), QStringLiteral("SELECT id, title FROM notes"))) {
        const QString title = row.at(1).toString();
        if (title.startsWith(u"Edit"))
            notes.edited = row.at(0).toString();
        else if (title.startsWith(u"Received"))
            notes.received = row.at(0).toString();
        else if (title == u"Tasks")
            notes.tasks = row.at(0).toString();
    }
    return notes;
}

// What one connection does, round after round, each round one transaction that reads and then
// writes. Stops when keepGoing answers false; a StoreError goes to the caller.
using Work = std::function<void(store::Library &, const Notes &, int round)>;

// The note view's save: the title and document go together, against the outside version read.
void saveFromEditor(store::Library &library, const Notes &notes, int round)
{
    const int base = number(library, QStringLiteral("SELECT outside_version FROM notes WHERE id = '%1'")
                                         .arg(notes.edited));
    library.saveFromEditor(notes.edited, QStringLiteral("Edit %1").arg(round),
                           ClockedLibrary::prepared(QStringLiteral("edit %1").arg(round)), base);
}

// The sync engine's apply: a note and a tag as another device sent them, each against the hash of
// what it read.
void applyReceived(store::Library &library, const Notes &notes, int round)
{
    const QString title = QStringLiteral("Received %1").arg(round);
    store::SyncItem note{sync::Kind::note, notes.received,
                         ClockedLibrary::notePayload(notes.received, title,
                                                     ClockedLibrary::documentOf(title.toLower()), time0, time0),
                         {}};
    const QString hash = store::payloadHash(library.itemPayload(sync::Kind::note, notes.received));
    if (library.applyRemoteItemIfUnchanged(note, hash) != std::optional<bool>(true))
        throw std::runtime_error("a received note was not applied");
    const store::SyncItem tag{sync::Kind::tag, ids::newId(),
                              QJsonObject{{"name", QStringLiteral("Tag %1").arg(round)},
                                          {"createdAt", time0},
                                          {"updatedAt", time0}},
                              {}};
    if (!library.applyRemoteItem(tag))
        throw std::runtime_error("a received tag was not applied");
}

// The task center: a new task in the tasks note.
void runTaskCommand(store::Library &library, const Notes &notes, int round)
{
    static testing::DispatchCount count;
    static const store::TaskCommandDispatcher dispatcher = testing::countingDispatcher(count);
    store::executeTaskCommand(
        library,
        tasks::TaskCommand::create(payload::Task(notes.tasks, ids::newId(), QStringLiteral("Task %1").arg(round),
                                                 0, ids::newId())),
        {}, {}, dispatcher);
}

// Runs the works, one thread and one connection each, until each has done its rounds (or, with
// rounds below 0, for ever). Answers the failures, one line each.
QStringList runConcurrently(const QString &path, const QList<Work> &works, int rounds)
{
    QMutex mutex;
    QStringList failures;
    std::vector<std::unique_ptr<QThread>> threads;
    for (const Work &work : works) {
        threads.emplace_back(QThread::create([&, work] {
            try {
                auto library = store::Library::open(path);
                const Notes notes = notesOf(*library);
                for (int round = 1; rounds < 0 || round <= rounds; ++round) {
                    try {
                        work(*library, notes, round);
                    } catch (const std::exception &error) {
                        QMutexLocker locker(&mutex);
                        failures << QString::fromUtf8(error.what());
                    }
                    // Between transactions, as between a user's saves: the others get their turn.
                    QThread::msleep(50);
                    if (rounds < 0 && round == 1) {
                        QMutexLocker locker(&mutex);
                        std::fputs("writing\n", stdout);
                        std::fflush(stdout);
                    }
                }
            } catch (const std::exception &error) {
                QMutexLocker locker(&mutex);
                failures << QStringLiteral("open: ") + QString::fromUtf8(error.what());
            }
        }));
    }
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        thread->wait();
    return failures;
}

} // namespace

class ConnectionsTest : public QObject {
    Q_OBJECT

private slots:
    // Each connection reads before it writes, in one transaction, while the others write: none
    // is refused with "database is locked", since every transaction that may write takes the
    // write lock when it begins and so waits for the others instead of failing at once.
    void readThenWriteOnSeveralConnections()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        makeLibrary(path);
        constexpr int rounds = 40;
        const QStringList failures =
            runConcurrently(path, {saveFromEditor, applyReceived, runTaskCommand}, rounds);
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 failed, first: %2")
                                                    .arg(failures.size())
                                                    .arg(failures.value(0))));

        auto library = store::Library::open(path);
        const Notes notes = notesOf(*library);
        QCOMPARE(library->note(notes.edited).summary.title, QStringLiteral("Edit %1").arg(rounds));
        QCOMPARE(library->note(notes.received).summary.title, QStringLiteral("Received %1").arg(rounds));
        QCOMPARE(number(*library, QStringLiteral("SELECT count(*) FROM tags")), rounds);
        QCOMPARE(number(*library, QStringLiteral("SELECT count(*) FROM tasks")), rounds);
        QCOMPARE(column(*library, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    }

    // A process killed while two of its connections apply received items and save notes leaves a
    // library that opens sound: pages, foreign keys, the change queue, and every write whole.
    void killedWhileWriting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        makeLibrary(path);
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int lastTags = 0;
        for (int round = 0; round < 6; ++round) {
            QProcess child;
            velm::testing::startChildTest(child, childVariable, path);
            QVERIFY(child.waitForStarted());
            // Killed once it writes: its first round is done when it says so.
            QVERIFY(child.waitForReadyRead(60000));
            QTest::qWait(int(random.bounded(300, 1500)));
            QCOMPARE(child.state(), QProcess::Running); // it runs until killed
            child.kill(); // SIGKILL
            QVERIFY(child.waitForFinished());

            auto library = store::Library::open(path);
            QCOMPARE(column(*library, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
            QVERIFY(store::queryRows(library->database(), QStringLiteral("PRAGMA foreign_key_check")).empty());
            // Every note, document, tag and task stands on the change queue, once, at a position the
            // queue has handed out.
            for (const auto &[kind, table] : {std::pair{"note", "notes"}, std::pair{"tag", "tags"},
                                              std::pair{"task", "tasks"}}) {
                QCOMPARE(number(*library, QStringLiteral("SELECT count(*) FROM %1 WHERE id NOT IN (SELECT "
                                                         "item_id FROM sync_changes WHERE kind = '%2')")
                                              .arg(QLatin1String(table), QLatin1String(kind))),
                         0);
            }
            QCOMPARE(number(*library, QStringLiteral("SELECT count(*) - count(DISTINCT kind || ' ' || item_id) "
                                                     "FROM sync_changes")),
                     0);
            QVERIFY(number(*library, QStringLiteral("SELECT coalesce(max(seq), 0) FROM sync_changes")) <=
                    number(*library, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'sync_changes'")));
            // Each save and each apply is whole: a title never stands beside another round's document.
            for (const auto &row : store::queryRows(
                     library->database(),
                     QStringLiteral("SELECT n.title, d.document_json FROM notes n JOIN note_documents d ON "
                                    "d.note_id = n.id WHERE n.title LIKE 'Edit %' OR n.title LIKE 'Received %'"))) {
                const QString title = row.at(0).toString();
                QVERIFY2(row.at(1).toString().contains(u'"' + title.toLower() + u'"'), qPrintable(title));
            }
            QCOMPARE(number(*library, QStringLiteral("SELECT count(*) FROM notes")),
                     number(*library, QStringLiteral("SELECT count(*) FROM note_documents")));
            const int tags = number(*library, QStringLiteral("SELECT count(*) FROM tags"));
            QVERIFY(tags >= lastTags);
            lastTags = tags;
        }
        qInfo("%d received tags applied", lastTags);
        QVERIFY2(lastTags >= 6, "the child wrote too little to test anything");
    }
};

static int connectionsMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable)) {
        const QStringList failures =
            runConcurrently(qEnvironmentVariable(childVariable), {saveFromEditor, applyReceived}, -1);
        return failures.isEmpty() ? 0 : 1;
    }
    ConnectionsTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(connectionsMain)

#include "tst_connections.moc"

} // namespace tst_connections
