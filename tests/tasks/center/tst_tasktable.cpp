// The task table the windows share: filled at once or in steps, and brought up to date from the
// change log while this connection and a second one write, always equal to a fresh reading.
#include "tasks/center/tasktable.h"

#include "document/ids.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace velm;
using tasks::TaskCommand;

namespace tst_tasktable {

QList<payload::Task> copied(const tasks::SharedTasks &records)
{
    QList<payload::Task> tasks;
    for (const tasks::SharedTask &record : records)
        tasks.append(*record);
    return tasks;
}

QStringList idsOf(const QList<payload::Task> &tasks)
{
    QStringList ids;
    for (const payload::Task &task : tasks)
        ids.append(task.id);
    return ids;
}

// A command the task's state refuses (completing a completed task) changes nothing.
void attempt(const std::function<void()> &command)
{
    try {
        command();
    } catch (const tasks::TaskError &) {
    }
}

} // namespace tst_tasktable

class TestTaskTable : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int opened = 0;
    QString path;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<store::Library> other;
    QString note;

    QString addTask(store::Library &into, const QString &title, const QString &id = QString())
    {
        payload::Task task(note, ids::newId(), title, QDateTime::currentMSecsSinceEpoch(), id);
        into.runTaskCommand(TaskCommand::create(task), QString());
        return task.id;
    }

    void rename(store::Library &in, const QString &id, const QString &title)
    {
        tasks::TaskPatch patch;
        patch.title = title;
        in.runTaskCommand(TaskCommand::update(id, patch), QString());
    }

    // The table holds what a fresh reading of the library gives, in the same order.
    void expectCurrent(const app::TaskTable &table)
    {
        const QList<payload::Task> stored = library->tasks();
        QCOMPARE(tst_tasktable::idsOf(tst_tasktable::copied(table.tasks())), tst_tasktable::idsOf(stored));
        QVERIFY(tst_tasktable::copied(table.tasks()) == stored);
        for (const payload::Task &task : stored) {
            QVERIFY(table.find(task.id));
            QCOMPARE(*table.find(task.id), task);
        }
    }

private slots:
    void init()
    {
        path = dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened));
        library = store::Library::open(path);
        other = store::Library::open(path);
        note = library->createNote(QString(), QStringLiteral("Plans")).id;
    }

    void cleanup()
    {
        other.reset();
        library.reset();
    }

    void readsOnlyWhatChanged()
    {
        const QString first = addTask(*library, QStringLiteral("First"));
        const QString second = addTask(*library, QStringLiteral("Second"));
        app::TaskTable table;
        QVERIFY(!table.update(*library)); // everything read
        expectCurrent(table);
        QCOMPARE(table.update(*library), std::optional<QSet<QString>>(QSet<QString>()));

        rename(*library, first, QStringLiteral("First, renamed"));
        QCOMPARE(table.update(*library), std::optional<QSet<QString>>(QSet<QString>{first}));
        expectCurrent(table);

        // The second connection's commits are seen as well.
        const QString third = addTask(*other, QStringLiteral("Third"));
        other->runTaskCommand(TaskCommand::complete(second), QString());
        QCOMPARE(table.update(*library), std::optional<QSet<QString>>(QSet<QString>{second, third}));
        expectCurrent(table);
        QCOMPARE(table.find(second)->status, QStringLiteral("completed"));
        QCOMPARE(table.find(third)->title, QStringLiteral("Third"));
    }

    // Two readers share a table: each learns what changed since it last looked, whichever of them
    // brought the table up to date.
    void everyReaderSeesTheChanges()
    {
        const QString first = addTask(*library, QStringLiteral("First"));
        const QString second = addTask(*library, QStringLiteral("Second"));
        app::TaskTable table;
        table.update(*library);
        const quint64 countSaw = table.version();
        const quint64 windowSaw = table.version();
        rename(*other, first, QStringLiteral("One"));
        table.update(*library); // the count's turn
        QCOMPARE(table.changedSince(countSaw), std::optional<QSet<QString>>(QSet<QString>{first}));
        const quint64 countSawNext = table.version();
        rename(*library, second, QStringLiteral("Two"));
        table.update(*library); // the count's turn again
        QCOMPARE(table.changedSince(countSawNext), std::optional<QSet<QString>>(QSet<QString>{second}));
        table.update(*library); // the window's turn: nothing new read, yet both changes are its news
        QCOMPARE(table.changedSince(windowSaw), std::optional<QSet<QString>>(QSet<QString>{first, second}));
        // A full reading tells a reader from before it nothing but that everything may have changed.
        table.forget();
        table.update(*library);
        QCOMPARE(table.changedSince(windowSaw), std::optional<QSet<QString>>());
        QCOMPARE(table.changedSince(table.version()), std::optional<QSet<QString>>(QSet<QString>()));
    }

    void purgedTasksLeave()
    {
        const QString kept = addTask(*library, QStringLiteral("Kept"));
        const QString oldNote = library->createNote(QString(), QStringLiteral("Old")).id;
        payload::Task task(oldNote, ids::newId(), QStringLiteral("Goes"),
                           QDateTime::currentMSecsSinceEpoch());
        library->runTaskCommand(TaskCommand::create(task), QString());
        app::TaskTable table;
        table.update(*library);
        QVERIFY(table.find(task.id));
        library->trashNote(oldNote);
        table.update(*library);
        library->emptyTrash();
        table.update(*library);
        expectCurrent(table);
        QVERIFY(!table.find(task.id));
        QVERIFY(table.find(kept));
    }

    // A second connection writes between the steps of a fill: what it wrote is in the table once
    // the fill ends.
    void fillInStepsWhileAnotherConnectionWrites()
    {
        QStringList ids;
        for (int i = 0; i < 25; ++i)
            ids.append(addTask(*library, QStringLiteral("Task %1").arg(i)));
        std::sort(ids.begin(), ids.end());
        app::TaskTable table;
        int steps = 0;
        bool done = false;
        while (!done) {
            done = table.fillStep(*library, 4);
            ++steps;
            QVERIFY(steps < 20);
            if (done)
                break;
            QVERIFY(!table.isFilled());
            switch (steps) {
            case 1:
                // Behind the fill's place and ahead of it.
                rename(*other, ids.first(), QStringLiteral("Renamed behind"));
                rename(*other, ids.last(), QStringLiteral("Renamed ahead"));
                break;
            case 2:
                addTask(*other, QStringLiteral("Added meanwhile"));
                break;
            case 3:
                other->runTaskCommand(TaskCommand::trash({ids.at(1)}), QString());
                break;
            default:
                break;
            }
        }
        QVERIFY(steps >= 7);
        QVERIFY(table.isFilled());
        expectCurrent(table);
        QCOMPARE(table.find(ids.first())->title, QStringLiteral("Renamed behind"));
        QVERIFY(table.find(ids.at(1))->deletedAt.has_value());
        QCOMPARE(table.tasks().size(), 26);
    }

    // Seeded runs of edits by either connection, the table brought up to date after some of them:
    // nothing lost, nothing invented, nothing doubled.
    // Tasks made here sort after every other; a task from elsewhere (synced, imported) may sort
    // anywhere among them.
    void followsEditsOfBothConnections_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("fromElsewhere");
        for (const quint32 seed : {3u, 17u, 2024u}) {
            QTest::newRow(qPrintable(QString::number(seed))) << seed << false;
            QTest::addRow("%u, ids from elsewhere", seed) << seed << true;
        }
    }

    void followsEditsOfBothConnections()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, fromElsewhere);
        QRandomGenerator random(seed);
        // A valid id whose first part, and so its place among the others, is drawn at random.
        const auto addedId = [&] {
            return fromElsewhere ? QString::asprintf("%08x", random.generate()) + ids::newId().mid(8) : QString();
        };
        QStringList ids;
        for (int i = 0; i < 6; ++i)
            ids.append(addTask(*library, QStringLiteral("Start %1").arg(i), addedId()));
        app::TaskTable table;
        table.update(*library);
        for (int round = 0; round < 60; ++round) {
            store::Library &writer = random.bounded(2) == 0 ? *library : *other;
            const QString id = ids.at(random.bounded(int(ids.size())));
            switch (random.bounded(5)) {
            case 0:
                ids.append(addTask(writer, QStringLiteral("Added %1").arg(round), addedId()));
                break;
            case 1:
                tst_tasktable::attempt([&] { rename(writer, id, QStringLiteral("Round %1").arg(round)); });
                break;
            case 2:
                tst_tasktable::attempt([&] { writer.runTaskCommand(TaskCommand::complete(id), QString()); });
                break;
            case 3:
                tst_tasktable::attempt([&] { writer.runTaskCommand(TaskCommand::reopen(id), QString()); });
                break;
            case 4:
                tst_tasktable::attempt([&] { writer.runTaskCommand(TaskCommand::trash({id}), QString()); });
                break;
            }
            if (random.bounded(3) == 0) {
                table.update(*library);
                expectCurrent(table);
            }
        }
        table.update(*library);
        expectCurrent(table);
        // Doing it again changes nothing.
        QCOMPARE(table.update(*library), std::optional<QSet<QString>>(QSet<QString>()));
        expectCurrent(table);
    }
};

VELM_TEST_MAIN(TestTaskTable)
#include "tst_tasktable.moc"
