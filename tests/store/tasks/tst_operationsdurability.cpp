/*
 * Checks that the operations log survives a process being killed at any moment. The same program
 * plays both parts: with the environment variable set, it runs commands on the library at that
 * path until it is killed; without it, it runs the test, which starts such a child twelve times on
 * one library file. After each kill the test opens the library, which completes pending
 * operations, and compares tasks, log, block mirror and document with each other. State builds up
 * over the rounds, so later kills hit a library that has already been recovered.
 */
#include "taskdispatcher.h"

#include "document/ids.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/tasks/taskoperations.h"
#include "tasks/taskcommand.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include "libraryfixtures.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_operationsdurability {

using namespace velm;

namespace {

// Its presence selects the child's part in main, and its value is the library's path.
const char childVariable[] = "VELMORA_OPERATIONS_CHILD";

// Sorting lets two queries be compared without regard to row order, while duplicates still count:
// a task logged twice would make the lists differ.
QStringList column(const store::Library &library, const QString &sql)
{
    QStringList values;
    for (const auto &row : store::queryRows(library.database(), sql))
        values.append(row.at(0).toString());
    values.sort();
    return values;
}

// Runs task commands against the library until it is killed: new tasks whose blocks wait in the
// log, trashed tasks, replays of the last command and now and then a resume.
int runCommandsForever(const QString &path)
{
    auto library = store::Library::open(path);
    testing::DispatchCount count;
    const auto dispatcher = testing::countingDispatcher(count);
    // The parent created exactly one note, so the first id is the one the tasks go into.
    const QString noteId = column(*library, QStringLiteral("SELECT id FROM notes")).value(0);
    QString lastId;
    tasks::TaskCommand last;
    for (int round = 0;; ++round) {
        tasks::TaskCommand command;
        const QStringList live =
            column(*library, QStringLiteral("SELECT id FROM tasks WHERE deleted_at IS NULL"));
        // Rounds 3, 7, 11 and so on trash the live task with the lowest id; the others create one.
        // Four rounds thus add three tasks and trash one, so there is soon something to trash.
        if (round % 4 == 3 && !live.isEmpty()) {
            command = tasks::TaskCommand::trash({live.first()});
        } else {
            command = tasks::TaskCommand::create(
                payload::Task(noteId, ids::newId(), QStringLiteral("Task %1").arg(round), 0, ids::newId()));
        }
        lastId = store::executeTaskCommand(*library, command, {}, {}, dispatcher).operationId;
        last = command;
        // Repeats the command under the operation id the first run returned. It must not be
        // carried out or logged again, or the parent's comparisons of tasks with log entries would
        // fail.
        store::executeTaskCommand(*library, last, lastId, {}, dispatcher);
        // Resuming only in rounds 2, 5, 8 and so on leaves block changes waiting in the log
        // between them, so a kill can hit both waiting and half-applied work.
        if (round % 3 == 2)
            library->resumePendingOperations();
        // One mark a round, so the parent kills after real work however loaded the machine is.
        std::fputc('.', stdout);
        // Output to a pipe is buffered, so without the flush the parent would wait for marks that
        // are still in the child.
        std::fflush(stdout);
    }
}

} // namespace

class OperationsDurabilityTest : public QObject {
    Q_OBJECT

private slots:
    void killedAtRandomPoints()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        {
            // The inner scope closes the parent's library before the first child opens the same
            // file.
            auto library = store::Library::open(path);
            library->createNote(library->defaultNotebookId(), QStringLiteral("Tasks"));
        }
        // The seed is printed so that a failing run's choice of rounds and delays can be repeated.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        qsizetype lastCount = 0;
        for (int round = 0; round < 12; ++round) {
            QProcess child;
            velm::testing::startChildTest(child, childVariable, path);
            QVERIFY(child.waitForStarted());
            // A few rounds first, then a moment inside the next one.
            const int rounds = int(random.bounded(2, 10));
            QByteArray marks;
            // Also ends when the child stops by itself; the state check further down then reports
            // it instead of this loop waiting forever.
            while (marks.size() < rounds && child.state() == QProcess::Running) {
                child.waitForReadyRead(1000);
                marks += child.readAllStandardOutput();
            }
            // Up to 299 ms more, so the kill falls at an arbitrary point of a round and not right
            // after a mark.
            QTest::qWait(int(random.bounded(0, 300)));
            QCOMPARE(child.state(), QProcess::Running); // it runs until killed
            // A kill gives the child no chance to close the library or finish a transaction.
            child.kill();
            QVERIFY(child.waitForFinished());

            // Opening finishes what the log says was started.
            auto library = store::Library::open(path);
            QCOMPARE(column(*library, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
            QVERIFY(library->pendingOperations().isEmpty());
            // A task exists exactly when its creation is logged, and is trashed exactly when that is.
            QCOMPARE(column(*library, QStringLiteral("SELECT id FROM tasks")),
                     column(*library,
                            QStringLiteral("SELECT entity_id FROM operations WHERE command = 'create'")));
            QCOMPARE(
                column(*library, QStringLiteral("SELECT id FROM tasks WHERE deleted_at IS NOT NULL")),
                column(*library, QStringLiteral("SELECT entity_id FROM operations WHERE command = 'trash'")));
            // Each live task's block stands in the document and no trashed task's does.
            QCOMPARE(column(*library, QStringLiteral("SELECT block_id FROM task_blocks")),
                     column(*library, QStringLiteral("SELECT block_id FROM tasks WHERE deleted_at IS NULL")));
            const QString document =
                column(*library, QStringLiteral("SELECT document_json FROM note_documents")).value(0);
            for (const QString &blockId :
                 column(*library, QStringLiteral("SELECT block_id FROM tasks WHERE deleted_at IS NOT NULL")))
                QVERIFY(!document.contains(blockId));
            const qsizetype count = column(*library, QStringLiteral("SELECT id FROM operations")).size();
            // The log may only grow from one kill to the next; a smaller count would mean that
            // commands already recorded were lost.
            QVERIFY(count >= lastCount);
            lastCount = count;
        }
        qInfo("%lld commands logged", qint64(lastCount));
        QVERIFY2(lastCount > 12, "the child ran too few commands to test anything");
    }
};

static int operationsdurabilityMain(int argc, char **argv)
{
    // Decided before QTest is reached, so a child doesn't run the test itself and start children
    // of its own.
    if (qEnvironmentVariableIsSet(childVariable)) {
        QCoreApplication app(argc, argv);
        return runCommandsForever(qEnvironmentVariable(childVariable));
    }
    QCoreApplication app(argc, argv);
    OperationsDurabilityTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(operationsdurabilityMain)

#include "tst_operationsdurability.moc"

} // namespace tst_operationsdurability
