/*
 * Tests how the library reads tasks, reminders, series, activity and deliveries back from SQLite,
 * and how it records delivery states and the changes to them. Qt Test runs init() before every
 * test function and every data row, so each case starts from a fresh library with the same seeded
 * rows, which cleanup() then destroys. The helpers write rows with plain SQL instead of the
 * library's own calls, so a test can store values that the readers have to drop or replace by a
 * default. Each test then reads through the library and compares ids, order and parsed values, and
 * the delivery tests also check against a plain SQL query and the change record.
 */
#include "clockedlibrary.h"

#include "document/timecodec.h"
#include "store/core/library.h"
#include "store/tasks/deliverychanges.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTest>

namespace tst_taskqueries {

using namespace velm;
using velm::tasks::DeliveryState;

namespace {

// Shared by nearly all seeded rows, so creation times tie and the readers' second sort key, the
// id, becomes visible. It also marks a delivery row that recordReminderDeliveries() left alone,
// because the fixture's clock gives a different text.
const QString stamp = QStringLiteral("2025-05-01T08:00:00.000Z");

// A fire time that many days before SQLite's own clock.
QString daysAgo(int days)
{
    // The cast comes before the multiplication because 25 days are already 2,160,000,000 ms, more
    // than a 32-bit int holds. A negative count gives a time in the future, which the random
    // delivery mix uses.
    return time::isoUtc(QDateTime::currentMSecsSinceEpoch() - qint64(days) * 86400000);
}

} // namespace

// One library with a live and a trashed note, open, completed and deleted tasks, tasks whose block
// is gone, several series (some unreadable), reminders, history and deliveries.
class TaskQueriesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::ClockedLibrary> fixture;
    // Ids of the two notes, set anew by init(); tasks refer to them as their note_id.
    QString live;
    QString trashed;

    // Inserts a task with the six columns used by every row, plus optional ones. extraColumns is a
    // comma-separated list and extraValues must hold one value for each name in the same order;
    // the values may only be given together with column names.
    void insertTask(const QString &id, const QString &noteId, const QString &blockId,
                    const QString &extraColumns = {}, const QVariantList &extraValues = {})
    {
        QString columns = QStringLiteral("id, note_id, block_id, title, created_at, updated_at");
        QString marks = QStringLiteral("?, ?, ?, ?, ?, ?");
        if (!extraColumns.isEmpty()) {
            columns += QStringLiteral(", ") + extraColumns;
            // One mark is added for each value, not for each column name, so a list that doesn't
            // match the names makes a statement SQLite refuses.
            for (qsizetype i = 0; i < extraValues.size(); ++i)
                marks += QStringLiteral(", ?");
        }
        QVariantList values{id, noteId, blockId, QStringLiteral("Task ") + id, stamp, stamp};
        values.append(extraValues);
        // Only column names and marks are put into the SQL text; the values themselves are bound,
        // so JSON and empty strings need no quoting.
        fixture->run(QStringLiteral("INSERT INTO tasks (%1) VALUES (%2)").arg(columns, marks), values);
    }
    // Adds the row that says a note's block holds a task. The block id is given separately from
    // the task's own block_id, so that a test can make the two disagree.
    void insertBlock(const QString &noteId, const QString &blockId, const QString &taskId)
    {
        fixture->run(
            QStringLiteral(
                "INSERT INTO task_blocks (note_id, block_id, task_id, position) VALUES (?, ?, ?, 0)"),
            {noteId, blockId, taskId});
    }
    // An empty QVariant for at or minutes is stored as NULL: absolute reminders pass a time,
    // due_offset ones pass minutes and next_check ones neither. createdAt fills both time columns
    // and decides the order in which reminders are read back.
    void insertReminder(const QString &id, const QString &taskId, const QString &kind, const QVariant &at,
                        const QVariant &minutes, const QString &createdAt, int generation = 1)
    {
        fixture->run(QStringLiteral(
                         "INSERT INTO reminders (id, task_id, kind, absolute_at, offset_minutes, generation, "
                         "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                     {id, taskId, kind, at, minutes, generation, createdAt, createdAt});
    }
    // Writes a delivery row directly, past the rules recordReminderDeliveries() applies to state
    // changes. No reminder row has to exist for it, and the channel is left to the column's
    // default.
    void insertDelivery(const QString &reminderId, int generation, const QString &fireAt,
                        const QString &state)
    {
        fixture->run(
            QStringLiteral("INSERT INTO reminder_deliveries (reminder_id, generation, fire_at, state, "
                           "updated_at) VALUES (?, ?, ?, ?, ?)"),
            {reminderId, generation, fireAt, state, stamp});
    }
    // Keeps the order of the tasks, so comparing the result checks the sorting as well as the
    // selection.
    QStringList idsOf(const QList<payload::Task> &tasks)
    {
        QStringList ids;
        for (const auto &task : tasks)
            ids.append(task.id);
        return ids;
    }

private slots:
    // The notes come first because the tasks need their ids. The second note is trashed before its
    // task is inserted, so the deletion columns of d-in-trash hold exactly what is written here.
    void init()
    {
        fixture = std::make_unique<testing::ClockedLibrary>();
        store::Library &library = fixture->library();
        const QString notebook = library.defaultNotebookId();
        live = library.createNote(notebook, QStringLiteral("Live")).id;
        trashed = library.createNote(notebook, QStringLiteral("Trashed")).id;
        library.trashNote(trashed);

        // Inserted ahead of a-done on purpose: a reader that returned rows in insertion order
        // would fail the id order the tests expect.
        insertTask(QStringLiteral("b-open"), live, QStringLiteral("blk-open"));
        insertBlock(live, QStringLiteral("blk-open"), QStringLiteral("b-open"));
        insertTask(QStringLiteral("a-done"), live, QStringLiteral("blk-done"),
                   QStringLiteral("status, completed_at"), {QStringLiteral("completed"), stamp});
        insertBlock(live, QStringLiteral("blk-done"), QStringLiteral("a-done"));
        // Has no task block either, but as a deleted task it must stay out of the orphans.
        insertTask(QStringLiteral("c-deleted"), live, QStringLiteral("blk-deleted"),
                   QStringLiteral("deleted_at, deleted_with"), {stamp, QStringLiteral("user")});
        insertTask(QStringLiteral("d-in-trash"), trashed, QStringLiteral("blk-trash"),
                   QStringLiteral("deleted_at, deleted_with"), {stamp, QStringLiteral("note")});
        // The plain orphan: not deleted, no task block, and no operation that mentions it.
        insertTask(QStringLiteral("e-orphan"), live, QStringLiteral("blk-gone"));
        // In the same state as e-orphan, except that the pending operation inserted below names
        // this task and its block blk-pending.
        insertTask(QStringLiteral("f-coming-back"), live, QStringLiteral("blk-pending"));
        // A task block that names another block id than the task's own does not hold the task.
        insertTask(QStringLiteral("g-moved-block"), live, QStringLiteral("blk-own"));
        insertBlock(live, QStringLiteral("blk-other"), QStringLiteral("g-moved-block"));
        // While this operation is pending, f-coming-back doesn't count as orphaned.
        // orphanedTasks() later sets its state to applied to see the task appear.
        fixture->run(
            QStringLiteral(
                "INSERT INTO operations (id, entity, entity_id, command, payload, state, created_at) "
                "VALUES ('op', 'task', 'f-coming-back', 'move', ?, 'pending', ?)"),
            {QStringLiteral(R"({"changes":[{"blockId":"blk-pending","kind":"remove","noteId":"x"}],)"
                            R"("taskIds":["f-coming-back"]})"),
             stamp});

        const QString weekly =
            QStringLiteral(R"({"frequency":"weekly","interval":1,"mode":"schedule","days":[1]})");
        // s2 goes in before s1, so only sorting can put s1 first. Two rows can't be read: s3 has
        // an unknown frequency, and s4 a valid rule but an anchor on 30 February. The bound values
        // follow the marks row by row: three for s2, four for s1 (its anchor_at is one of them),
        // two for s3 and three for s4.
        fixture->run(
            QStringLiteral(
                "INSERT INTO task_series (id, rule, anchor_kind, anchor_date, anchor_at, anchor_zone, "
                "created_at, updated_at, revision) VALUES "
                "('s2', ?, 'date', '2025-05-05', NULL, 'Europe/Berlin', ?, ?, 3), "
                "('s1', ?, 'instant', NULL, ?, 'UTC', ?, ?, 1), "
                "('s3', '{\"frequency\":\"sometimes\"}', 'date', '2025-05-05', NULL, 'UTC', ?, ?, 1), "
                "('s4', ?, 'date', '2025-02-30', NULL, 'UTC', ?, ?, 1)"),
            {weekly, stamp, stamp, weekly, stamp, stamp, stamp, stamp, stamp, weekly, stamp, stamp});
    }
    void cleanup() { fixture.reset(); }

    void tasksByIds_data()
    {
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("repeated and out of order")
            << QStringList{"b-open", "a-done", "b-open"} << QStringList{"a-done", "b-open"};
        QTest::newRow("empty") << QStringList{} << QStringList{};
        QTest::newRow("unknown ids left out") << QStringList{"zzz", "c-deleted"} << QStringList{"c-deleted"};
        QTest::newRow("deleted and trashed alike")
            << QStringList{"d-in-trash", "c-deleted"} << QStringList{"c-deleted", "d-in-trash"};
    }
    // The answer follows id order and not the order asked, and names a task once however often it
    // was asked for. Unknown ids are passed over without an error, while deleted tasks are
    // returned like others.
    void tasksByIds()
    {
        QFETCH(QStringList, asked);
        QFETCH(QStringList, found);
        QCOMPARE(idsOf(fixture->library().tasksByIds(asked)), found);
    }

    // tasks() filters nothing: deleted, trashed and orphaned tasks are all in the list. Callers
    // that want only open tasks have to look at the fields themselves.
    void everyTaskInIdOrder()
    {
        QCOMPARE(idsOf(fixture->library().tasks()),
                 (QStringList{"a-done", "b-open", "c-deleted", "d-in-trash", "e-orphan", "f-coming-back",
                              "g-moved-block"}));
        const auto trashedTask = fixture->library().task(QStringLiteral("d-in-trash"));
        QVERIFY(trashedTask);
        // Compared without unwrapping, so a task that lost its deletion time fails here instead of
        // being read through an empty optional.
        QCOMPARE(trashedTask->deletedAt, time::parseIsoUtc(stamp));
        QCOMPARE(trashedTask->noteId, trashed);
        const auto done = fixture->library().task(QStringLiteral("a-done"));
        QCOMPARE(done->status, QStringLiteral("completed"));
        QCOMPARE(done->completedAt, time::parseIsoUtc(stamp));
        QVERIFY(!fixture->library().task(QStringLiteral("missing")));
    }

    // Three live tasks lack a block row under their own block id: e-orphan and f-coming-back have
    // none at all, and g-moved-block has only blk-other where its own id is blk-own.
    void orphanedTasks()
    {
        // Deleted tasks never count; a block a pending operation is about to put back doesn't.
        QCOMPARE(idsOf(fixture->library().orphanedTasks()), (QStringList{"e-orphan", "g-moved-block"}));
        // Once the operation is no longer pending it protects nothing, so f-coming-back joins the
        // list at its place in id order.
        fixture->run(QStringLiteral("UPDATE operations SET state = 'applied'"));
        QCOMPARE(idsOf(fixture->library().orphanedTasks()),
                 (QStringList{"e-orphan", "f-coming-back", "g-moved-block"}));
    }

    // Each row gives extra task columns and a label. taskRows() picks its checks by that label, so
    // a new label needs a branch there; without one only the title and update time would be
    // tested.
    void taskRows_data()
    {
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("check");
        // Kind and zone are fine here; the impossible date alone makes the whole due value
        // unreadable.
        QTest::newRow("day that doesn't exist")
            << QStringLiteral("due_kind, due_date, due_zone") << QVariantList{"date", "2025-02-30", "UTC"}
            << QStringLiteral("no due");
        QTest::newRow("day") << QStringLiteral("due_kind, due_date, due_zone")
                             << QVariantList{"date", "2025-02-28", "Europe/Paris"}
                             << QStringLiteral("due day");
        QTest::newRow("instant") << QStringLiteral("due_kind, due_at, due_zone")
                                 << QVariantList{"instant", "2025-02-28T10:00:00.000Z", "UTC"}
                                 << QStringLiteral("due instant");
        // Valid JSON, but its top-level type is paragraph and not doc, so it must not be handed
        // out as details.
        QTest::newRow("details not a document")
            << QStringLiteral("details_json") << QVariantList{R"({"type":"paragraph"})"}
            << QStringLiteral("no details");
        QTest::newRow("details document")
            << QStringLiteral("details_json")
            << QVariantList{R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]})"}
            << QStringLiteral("details");
        // The columns given here aren't what the row name speaks of: insertTask() always writes
        // created_at itself, so taskRows() changes it afterwards.
        QTest::newRow("creation time without Z")
            << QStringLiteral("waiting_on, flagged") << QVariantList{"", 1}
            << QStringLiteral("waiting and flagged");
        QTest::newRow("priority") << QStringLiteral("priority, assignee") << QVariantList{"low", "Ann"}
                                  << QStringLiteral("low priority");
        QTest::newRow("next check") << QStringLiteral("next_check_kind, next_check_date, next_check_zone")
                                    << QVariantList{"date", "2025-03-01", "UTC"}
                                    << QStringLiteral("next check");
    }
    void taskRows()
    {
        QFETCH(QString, columns);
        QFETCH(QVariantList, values);
        QFETCH(QString, check);
        // The task goes into the live note without a task block, which task() doesn't ask for.
        insertTask(QStringLiteral("row"), live, QStringLiteral("blk-row"), columns, values);
        if (check == QLatin1String("waiting and flagged"))
            fixture->run(
                QStringLiteral("UPDATE tasks SET created_at = '2025-05-01T08:00:00.000' WHERE id = 'row'"));
        const auto task = fixture->library().task(QStringLiteral("row"));
        QVERIFY(task);
        QCOMPARE(task->title, QStringLiteral("Task row"));
        // Checked for every row: an unreadable value in one column must not disturb the others or
        // hide the task.
        QCOMPARE(task->updatedAt, *time::parseIsoUtc(stamp));
        if (check == QLatin1String("no due")) {
            QVERIFY(!task->due);
        } else if (check == QLatin1String("due day")) {
            QVERIFY(task->due && task->due->dateOnly);
            QCOMPARE(task->due->date, QStringLiteral("2025-02-28"));
            QCOMPARE(task->due->zone, QStringLiteral("Europe/Paris"));
            // A date-only due carries its day as text and leaves the instant at 0, so code must
            // look at dateOnly before it uses at.
            QCOMPARE(task->due->at, 0);
        } else if (check == QLatin1String("due instant")) {
            QVERIFY(task->due && !task->due->dateOnly);
            QCOMPARE(task->due->at, *time::parseIsoUtc(QStringLiteral("2025-02-28T10:00:00.000Z")));
        } else if (check == QLatin1String("no details")) {
            QVERIFY(!task->details);
        } else if (check == QLatin1String("details")) {
            QVERIFY(task->details);
            QCOMPARE(task->details->value("type").toString(), QStringLiteral("doc"));
        } else if (check == QLatin1String("waiting and flagged")) {
            // Without the closing Z the time isn't accepted as UTC. The task is still returned,
            // with 0 as its creation time.
            QCOMPARE(task->createdAt, 0);
            QCOMPARE(task->waitingOn, QString(""));
            QVERIFY(task->flagged);
        } else if (check == QLatin1String("low priority")) {
            QCOMPARE(task->priority, QStringLiteral("low"));
            QCOMPARE(task->assignee, QStringLiteral("Ann"));
        } else if (check == QLatin1String("next check")) {
            QVERIFY(task->nextCheck && task->nextCheck->dateOnly);
            QCOMPARE(task->nextCheck->date, QStringLiteral("2025-03-01"));
            // The next check has its own kind, date and zone columns, and filling them must not
            // produce a due value.
            QVERIFY(!task->due);
        }
    }

    void unknownStatusAndPriorityReadAsDefaults()
    {
        // Rows written by an older or newer program may hold names this one doesn't know.
        fixture->run(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
        // The CHECK constraints are switched off only around this insert, since they would
        // otherwise refuse the names archived and urgent.
        insertTask(QStringLiteral("odd"), live, QStringLiteral("blk-odd"),
                   QStringLiteral("status, priority, due_kind, due_date"),
                   {QStringLiteral("archived"), QStringLiteral("urgent"), QStringLiteral("date"),
                    QStringLiteral("2025-01-01")});
        // Switched back on at once, so that later writes on this connection are checked again.
        fixture->run(QStringLiteral("PRAGMA ignore_check_constraints = OFF"));
        const auto task = fixture->library().task(QStringLiteral("odd"));
        // An unknown status becomes open while an unknown priority becomes none, so the task stays
        // visible in either case.
        QCOMPARE(task->status, QStringLiteral("open"));
        QVERIFY(!task->priority);
        QVERIFY(!task->due); // no zone
    }

    // Reminders are ordered by creation time, then id. r-0 is from April and comes first; r-a and
    // r-b share the May stamp and fall back to id order, although r-b was inserted earlier. r-bad
    // is left out because an absolute reminder needs a readable time.
    void reminders()
    {
        const QString at = QStringLiteral("2025-06-02T09:00:00.000Z");
        insertReminder(QStringLiteral("r-b"), QStringLiteral("b-open"), QStringLiteral("absolute"), at, {},
                       stamp);
        insertReminder(QStringLiteral("r-a"), QStringLiteral("b-open"), QStringLiteral("due_offset"), {}, -15,
                       stamp);
        insertReminder(QStringLiteral("r-0"), QStringLiteral("b-open"), QStringLiteral("next_check"), {}, {},
                       QStringLiteral("2025-04-01T00:00:00.000Z"));
        insertReminder(QStringLiteral("r-bad"), QStringLiteral("b-open"), QStringLiteral("absolute"),
                       QStringLiteral("not a time"), {}, stamp);
        // Belongs to another task and is the oldest of all, so it must be missing from the first
        // list and lead the second.
        insertReminder(QStringLiteral("r-other"), QStringLiteral("a-done"), QStringLiteral("absolute"), at,
                       {}, QStringLiteral("2025-01-01T00:00:00.000Z"), 4);
        const auto mine = fixture->library().taskReminders(QStringLiteral("b-open"));
        QStringList ids;
        for (const auto &reminder : mine)
            ids.append(reminder.id);
        QCOMPARE(ids, (QStringList{"r-0", "r-a", "r-b"}));
        QCOMPARE(mine[0].kind, tasks::ReminderKind::nextCheck);
        // A next_check reminder stores neither a time nor minutes, and both NULLs read as 0. The
        // kind has to be checked first, because 0 alone doesn't tell an unset value from a real
        // one.
        QCOMPARE(mine[0].at, 0);
        QCOMPARE(mine[0].minutes, 0);
        QCOMPARE(mine[1].kind, tasks::ReminderKind::dueOffset);
        // The sign of the offset must survive the reading.
        QCOMPARE(mine[1].minutes, -15);
        QCOMPARE(mine[2].at, *time::parseIsoUtc(at));
        // insertReminder() sets neither the hour nor the enabled flag, so these two checks pin the
        // defaults.
        QCOMPARE(mine[2].dateOnlyHour, 9);
        QVERIFY(mine[2].enabled);
        const auto all = fixture->library().allReminders();
        // Five reminders were inserted; the unreadable r-bad is missing here as well.
        QCOMPARE(all.size(), 4);
        QCOMPARE(all.first().id, QStringLiteral("r-other"));
        QCOMPARE(all.first().generation, 4);
    }

    // Of the four seeded series only s1 and s2 can be read, and they come in id order. An instant
    // anchor fills at, while a date anchor fills the day and keeps its zone.
    void series()
    {
        const auto all = fixture->library().allSeries();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].id, QStringLiteral("s1"));
        QVERIFY(!all[0].anchor.dateOnly);
        QCOMPARE(all[0].anchor.at, *time::parseIsoUtc(stamp));
        QCOMPARE(all[1].id, QStringLiteral("s2"));
        QCOMPARE(all[1].anchor.date, QStringLiteral("2025-05-05"));
        QCOMPARE(all[1].anchor.zone, QStringLiteral("Europe/Berlin"));
        QCOMPARE(all[1].revision, 3);
        QVERIFY(all[1].active);
        // Writing the rule as JSON, reading that and writing it again must give the same JSON, so
        // nothing in the rule is lost on the way.
        QCOMPARE(all[1].rule.toJson(), tasks::RecurrenceRule::fromJson(all[1].rule.toJson())->toJson());
        // Reading one series applies the same tests as the list: a row with a bad rule or anchor
        // looks the same to the caller as an id that doesn't exist.
        QVERIFY(fixture->library().series(QStringLiteral("s2")));
        QVERIFY(!fixture->library().series(QStringLiteral("s3"))); // not a rule
        QVERIFY(!fixture->library().series(QStringLiteral("s4"))); // no such day
        QVERIFY(!fixture->library().series(QStringLiteral("none")));
    }

    // The first two columns are QVariant so that a row can bind a real NULL, which differs from an
    // empty string in the database.
    void activity_data()
    {
        QTest::addColumn<QVariant>("fields");
        QTest::addColumn<QVariant>("operationId");
        QTest::addColumn<QStringList>("expectedFields");
        QTest::newRow("null fields and operation") << QVariant() << QVariant() << QStringList{};
        QTest::newRow("object instead of array")
            << QVariant(R"({"a":"b"})") << QVariant("op") << QStringList{};
        // The number and the null are skipped one by one; they neither void the whole list nor
        // change the order of the strings around them.
        QTest::newRow("strings kept, others passed over")
            << QVariant(R"(["title",3,"due",null])") << QVariant("op") << QStringList{"title", "due"};
    }
    void activity()
    {
        QFETCH(QVariant, fields);
        QFETCH(QVariant, operationId);
        QFETCH(QStringList, expectedFields);
        // Entry 2 is written before entry 1 at the same time, so the expected order can only come
        // from the id. Entry 3 belongs to a-done and has a time that can't be parsed.
        fixture->run(
            QStringLiteral("INSERT INTO task_activity (id, task_id, action, at, operation_id, fields) VALUES "
                           "('2', 'b-open', 'updated', ?, ?, ?), ('1', 'b-open', 'created', ?, NULL, NULL), "
                           "('3', 'a-done', 'created', ?, NULL, NULL)"),
            {stamp, operationId, fields, stamp, QStringLiteral("garbage")});
        const auto entries = fixture->library().taskActivity(QStringLiteral("b-open"));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].id, QStringLiteral("1")); // same time: id order
        QCOMPARE(entries[1].action, QStringLiteral("updated"));
        QCOMPARE(entries[1].at, *time::parseIsoUtc(stamp));
        // A NULL operation id reads as an empty string.
        QCOMPARE(entries[1].operationId, operationId.isNull() ? QString() : operationId.toString());
        QCOMPARE(entries[1].fields, expectedFields);
        // An unreadable time doesn't remove a history entry, as it does an absolute reminder; the
        // entry stays with time 0.
        QCOMPARE(fixture->library().taskActivity(QStringLiteral("a-done")).first().at, 0);
    }

    // A delivery is read if it is scheduled, fired within 90 days, or is of its reminder's current
    // generation. So r1#2 stays at 200 days by its generation and r2 at 100 days by its state,
    // while r1#1 at 300 days has neither. r4 and r5 would qualify, but their time and state can't
    // be read, so they are left out.
    void deliveryWindow()
    {
        const QString at = QStringLiteral("2025-06-02T09:00:00.000Z");
        insertReminder(QStringLiteral("r1"), QStringLiteral("b-open"), QStringLiteral("absolute"), at, {},
                       stamp, 2);
        insertDelivery(QStringLiteral("r1"), 2, daysAgo(200),
                       QStringLiteral("delivered")); // current generation
        insertDelivery(QStringLiteral("r1"), 1, daysAgo(300), QStringLiteral("canceled"));  // too old
        insertDelivery(QStringLiteral("r2"), 1, daysAgo(100), QStringLiteral("scheduled")); // still scheduled
        insertDelivery(QStringLiteral("r3"), 1, daysAgo(10), QStringLiteral("missed"));
        insertDelivery(QStringLiteral("r4"), 1, QStringLiteral("not a time"), QStringLiteral("scheduled"));
        fixture->run(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
        insertDelivery(QStringLiteral("r5"), 1, daysAgo(1), QStringLiteral("lost"));
        fixture->run(QStringLiteral("PRAGMA ignore_check_constraints = OFF"));

        // Reads the deliveries anew on each call, so the same check can run before and after the
        // reminder changes.
        auto keys = [&] {
            QStringList list;
            for (const auto &delivery : fixture->library().reminderDeliveries())
                list.append(delivery.reminderId + QLatin1Char('#') + QString::number(delivery.generation) +
                            QLatin1Char(' ') + tasks::deliveryStateName(delivery.state));
            return list;
        };
        // Newest first: 10, 100 and 200 days ago.
        QCOMPARE(keys(), (QStringList{"r3#1 missed", "r2#1 scheduled", "r1#2 delivered"}));
        const auto first = fixture->library().reminderDeliveries().first();
        // The expected time is taken from the stored row, since a second daysAgo(10) could differ
        // by some milliseconds.
        QCOMPARE(first.fireAt, *time::parseIsoUtc(fixture
                                                      ->value("SELECT fire_at FROM reminder_deliveries WHERE "
                                                              "reminder_id = 'r3'")
                                                      .toString()));
        // With the reminder at generation 3, r1#2 is no longer current, and at 200 days old
        // nothing else keeps it in the result.
        fixture->run(QStringLiteral("UPDATE reminders SET generation = 3 WHERE id = 'r1'"));
        QCOMPARE(keys(), (QStringList{"r3#1 missed", "r2#1 scheduled"}));
        // All six rows are still stored: the window limits what is read and deletes nothing.
        QCOMPARE(fixture->count(QStringLiteral("reminder_deliveries"), QStringLiteral("1")), 6);
    }

    // Read through its indexes, the delivery query answers exactly what its single condition
    // ("scheduled, or fired within 90 days, or the reminder's current generation") selects, over
    // every mix of age, state and generation, with and without a reminder row.
    void deliveriesMatchThePlainCondition()
    {
        // The fixed seed gives the same mix of ages and states in each run, so a failure can be
        // repeated.
        QRandomGenerator random(54);
        const QStringList states{"scheduled", "delivered", "missed", "canceled"};
        for (int r = 0; r < 12; ++r)
            insertReminder(QStringLiteral("r%1").arg(r), QStringLiteral("b-open"), QStringLiteral("absolute"),
                           daysAgo(1), {}, stamp, 1 + r % 4);
        // Writes 14 times 4, or 56 rows. r12 and r13 have no reminder row, so no generation of
        // theirs is current. Ages run from 30 days ahead to 399 days back, on both sides of the
        // 90-day limit.
        for (int r = 0; r < 14; ++r) {
            for (int generation = 1; generation <= 4; ++generation)
                insertDelivery(QStringLiteral("r%1").arg(r), generation, daysAgo(int(random.bounded(-30, 400))),
                               states.at(int(random.bounded(4))));
        }
        // The 57th row is a second channel for r1#2. Reminder r1 has generation 1 + 1 % 4 = 2, so
        // this row is current and must be read in spite of its 300 days.
        fixture->run(QStringLiteral("INSERT INTO reminder_deliveries (reminder_id, generation, channel, fire_at, "
                                    "state, updated_at) VALUES ('r1', 2, 'other', ?, 'delivered', ?)"),
                     {daysAgo(300), stamp});

        QStringList expected;
        // States the condition in one piece, as the reference for the real query. The strftime
        // format yields the same fixed-width text as the stored times, so comparing strings
        // compares moments.
        for (const auto &row : store::queryRows(
                 fixture->library().database(),
                 QStringLiteral("SELECT reminder_id, generation, fire_at, state FROM reminder_deliveries d WHERE "
                                "state = 'scheduled' OR fire_at >= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', "
                                "'-90 days') OR EXISTS (SELECT 1 FROM reminders r WHERE r.id = d.reminder_id "
                                "AND r.generation = d.generation) ORDER BY fire_at DESC")))
            expected << row.at(2).toString() + u' ' + row.at(0).toString() + u'#' + row.at(1).toString() + u' ' +
                            row.at(3).toString();
        // Each delivery becomes a line of the same form as the expected ones, with the time first
        // so that sorting the lines sorts by time.
        QStringList read;
        for (const auto &delivery : fixture->library().reminderDeliveries())
            read << time::isoUtc(delivery.fireAt) + u' ' + delivery.reminderId + u'#' +
                        QString::number(delivery.generation) + u' ' + tasks::deliveryStateName(delivery.state);
        // Both bounds guard the test itself: a mix that selected nearly nothing, or every row,
        // would prove little about the condition.
        QVERIFY(expected.size() > 10);
        QVERIFY(expected.size() < 57); // some rows are left out
        // Newest first; rows fired at the same moment may come in any order.
        QStringList sortedRead = read;
        // Whole lines are sorted, but only their first 24 characters, the length of the time text,
        // are compared below. Rows of equal time may therefore be swapped without a failure.
        std::sort(sortedRead.begin(), sortedRead.end(), std::greater<QString>());
        QCOMPARE(read.size(), sortedRead.size());
        for (qsizetype i = 0; i < read.size(); ++i)
            QCOMPARE(read.at(i).left(24), sortedRead.at(i).left(24));
        // Compares the contents regardless of order. This has to follow the order check, because
        // sorting read destroys the order it came in.
        std::sort(expected.begin(), expected.end());
        std::sort(read.begin(), read.end());
        QCOMPARE(read, expected);

        // Read for some reminders only, the rows are those of the whole log, in its order.
        const QStringList some{"r1", "r5", "r13", "nobody"};
        // The wanted ids include r13, which has deliveries but no reminder, and nobody, which has
        // neither. Filtering the full log by them gives the rows the narrower read must return.
        QList<store::ReminderDelivery> whole;
        for (const auto &delivery : fixture->library().reminderDeliveries())
            if (some.contains(delivery.reminderId))
                whole.append(delivery);
        const QList<store::ReminderDelivery> part = store::reminderDeliveriesOf(fixture->library(), some);
        QVERIFY(part.size() > 3);
        QCOMPARE(part.size(), whole.size());
        for (qsizetype i = 0; i < part.size(); ++i) {
            // Rows fired at the same moment (the two channels of r1#2) may come in either order.
            QCOMPARE(part.at(i).fireAt, whole.at(i).fireAt);
            QVERIFY(whole.contains(part.at(i)));
        }
        // An empty list of reminders means no rows, not the whole log.
        QVERIFY(store::reminderDeliveriesOf(fixture->library(), {}).isEmpty());
    }

    // Every write or removal of a delivery row moves its reminder past every other in the change
    // record; a write the log refuses (a delivered row back to scheduled) moves nothing.
    void deliveryChangesNameTheReminders()
    {
        store::Library &library = fixture->library();
        // Asks for the reminders changed after a given position up to the latest one, with room
        // for ten names, more than this test ever uses.
        const auto since = [&](qint64 after) {
            return store::deliveryChangesSince(library, after, store::lastDeliveryChange(library), 10);
        };
        const qint64 start = store::lastDeliveryChange(library);
        // A log that was never written to stands at 0, and reading from there covers every change.
        QCOMPARE(start, 0);
        const qint64 at = *time::parseIsoUtc(daysAgo(1));
        // r1 is written first and again last, so it appears once, at its latest place behind r2.
        library.recordReminderDeliveries({{QStringLiteral("r1"), 1, at, tasks::DeliveryState::delivered},
                                          {QStringLiteral("r2"), 1, at, tasks::DeliveryState::scheduled},
                                          {QStringLiteral("r1"), 2, at, tasks::DeliveryState::scheduled}});
        QCOMPARE(since(start), (QStringList{"r2", "r1"}));

        const qint64 written = store::lastDeliveryChange(library);
        library.recordReminderDeliveries({{QStringLiteral("r1"), 1, at, tasks::DeliveryState::scheduled}});
        // A refused write must not advance the position, or readers would fetch rows in which
        // nothing changed.
        QCOMPARE(store::lastDeliveryChange(library), written);
        QCOMPARE(since(written), QStringList{});

        library.recordReminderDeliveries({{QStringLiteral("r2"), 1, at, tasks::DeliveryState::canceled}});
        QCOMPARE(since(written), QStringList{"r2"});
        // Seen from the start, the new write moved r2 behind r1, the reverse of the order before.
        QCOMPARE(since(start), (QStringList{"r1", "r2"}));

        const qint64 canceled = store::lastDeliveryChange(library);
        // Plain SQL is recorded too, so the record doesn't depend on recordReminderDeliveries().
        // Two rows of r1 go at once and still give a single name.
        fixture->run(QStringLiteral("DELETE FROM reminder_deliveries WHERE reminder_id = 'r1'"));
        QCOMPARE(since(canceled), QStringList{"r1"});
        // Moving a row to another reminder changes the deliveries of both, so the old id and the
        // new one are each named.
        fixture->run(QStringLiteral("UPDATE reminder_deliveries SET reminder_id = 'r3' WHERE reminder_id = 'r2'"));
        QCOMPARE(since(canceled), (QStringList{"r1", "r2", "r3"}));

        // More than the reader takes at once: nothing, so that it reads the whole log instead.
        QCOMPARE(store::deliveryChangesSince(library, start, store::lastDeliveryChange(library), 2), std::nullopt);
        // The limit counts reminders and not single writes: there were more than three writes, yet
        // a limit of 3 is enough for three names. With 2 the answer is nullopt and not a shortened
        // list, which a caller could take for complete.
        QCOMPARE(store::deliveryChangesSince(library, start, store::lastDeliveryChange(library), 3),
                 (QStringList{"r1", "r2", "r3"}));
    }

    // Rows with scheduled or canceled stored may still take another state. A delivered or missed
    // row keeps its state against a different one. The last column tells whether the write also
    // replaces the fire time and update time.
    void recordDeliveries_data()
    {
        QTest::addColumn<QString>("stored"); // empty: no row yet
        QTest::addColumn<DeliveryState>("written");
        QTest::addColumn<DeliveryState>("result");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("new row") << QString() << DeliveryState::scheduled << DeliveryState::scheduled << true;
        QTest::newRow("scheduled to delivered")
            << "scheduled" << DeliveryState::delivered << DeliveryState::delivered << true;
        // Canceled isn't final, so a later outcome may replace it.
        QTest::newRow("canceled to missed")
            << "canceled" << DeliveryState::missed << DeliveryState::missed << true;
        QTest::newRow("scheduled to canceled")
            << "scheduled" << DeliveryState::canceled << DeliveryState::canceled << true;
        QTest::newRow("delivered stays delivered")
            << "delivered" << DeliveryState::scheduled << DeliveryState::delivered << false;
        QTest::newRow("delivered not canceled")
            << "delivered" << DeliveryState::canceled << DeliveryState::delivered << false;
        QTest::newRow("delivered not missed")
            << "delivered" << DeliveryState::missed << DeliveryState::delivered << false;
        QTest::newRow("missed not delivered")
            << "missed" << DeliveryState::delivered << DeliveryState::missed << false;
        // Writing the same state again is accepted and renews the times; only a change away from
        // delivered is refused.
        QTest::newRow("delivered again refreshes")
            << "delivered" << DeliveryState::delivered << DeliveryState::delivered << true;
    }
    // Writes a batch of two: r, which may already have a row, and other, which never has one.
    void recordDeliveries()
    {
        QFETCH(QString, stored);
        QFETCH(DeliveryState, written);
        QFETCH(DeliveryState, result);
        QFETCH(bool, rewritten);
        const QString oldFire = QStringLiteral("2025-05-30T10:00:00.000Z");
        if (!stored.isEmpty())
            insertDelivery(QStringLiteral("r"), 1, oldFire, stored);
        const qint64 newFire = *time::parseIsoUtc(QStringLiteral("2025-06-01T11:00:00.000Z"));
        // A refused state isn't an error: the second delivery must be stored even when the first
        // one leaves its row as it was.
        fixture->library().recordReminderDeliveries(
            {{QStringLiteral("r"), 1, newFire, written}, {QStringLiteral("other"), 2, newFire, written}});
        // Reads one column of the row under test straight from the table, without the library's
        // reader between.
        const auto row = [&](const QString &column) {
            return fixture->value(
                QStringLiteral("SELECT ") + column +
                QStringLiteral(" FROM reminder_deliveries WHERE reminder_id = 'r' AND generation = 1"));
        };
        QCOMPARE(row(QStringLiteral("state")).toString(), tasks::deliveryStateName(result));
        // State and times change together or not at all. A refused write keeps the old fire time
        // and the old stamp, an accepted one takes the new fire time and the fixture's clock.
        QCOMPARE(row(QStringLiteral("fire_at")).toString(), rewritten ? time::isoUtc(newFire) : oldFire);
        QCOMPARE(row(QStringLiteral("updated_at")).toString(), rewritten ? fixture->nowText() : stamp);
        // Holds for both origins of the row: the helper relies on the column's default, and the
        // library stores its deliveries under the same channel.
        QCOMPARE(row(QStringLiteral("channel")).toString(), QStringLiteral("local"));
        QCOMPARE(fixture->value("SELECT updated_at FROM reminder_deliveries WHERE reminder_id = 'other'")
                     .toString(),
                 fixture->nowText());
    }

    // An empty batch is allowed and must return without an exception and without a row.
    void recordingNothingWritesNothing()
    {
        fixture->library().recordReminderDeliveries({});
        QCOMPARE(fixture->count(QStringLiteral("reminder_deliveries"), QStringLiteral("1")), 0);
    }

    // RAISE(ABORT) undoes only the statement that failed and leaves earlier inserts in place. The
    // row for good therefore disappears only if the batch is one transaction that is rolled back
    // on the error.
    void aFailedBatchLeavesNoRow()
    {
        // The second row is refused: the first must not stay behind.
        fixture->run(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON reminder_deliveries WHEN "
                                    "NEW.reminder_id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        const qint64 fire = fixture->now;
        // The caller must also learn of the failure, as a StoreError, instead of getting back a
        // batch that was silently dropped.
        QVERIFY_THROWS_EXCEPTION(store::StoreError,
                                 fixture->library().recordReminderDeliveries(
                                     {{QStringLiteral("good"), 1, fire, DeliveryState::scheduled},
                                      {QStringLiteral("bad"), 1, fire, DeliveryState::scheduled}}));
        QCOMPARE(fixture->count(QStringLiteral("reminder_deliveries"), QStringLiteral("1")), 0);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing when linking. It stands inside the
// namespace so that the class name resolves.
VELM_TEST_GUILESS_MAIN(TaskQueriesTest)

#include "tst_taskqueries.moc"

} // namespace tst_taskqueries
