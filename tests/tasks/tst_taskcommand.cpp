/*
 * Checks task commands, their patches and the task text helpers against values worked out by hand
 * or by Python. The command hash gets the strictest treatment: the same JSON value is built a
 * second time here, Python sorts, compacts and hashes it, and both digests must match. Patch tests
 * cover the JSON form and the round trip from a task to its changed state and back. The sample
 * builders give equal records on each call, so that commands built separately can be compared.
 * Tests with a data slot read their rows by column name.
 */
#include "document/ids.h"
#include "document/json.h"
#include "document/payload.h"
#include "pythonoracle.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"
#include "tasks/taskrecord.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTest>

namespace tst_taskcommand {

using namespace velm;
using tasks::TaskCommand;
using tasks::TaskPatch;

namespace {

// In June this zone is two hours ahead of UTC, so a time read in the wrong zone shows up in the
// text: 07:30 UTC is 09:30 here.
const QString berlin = QStringLiteral("Europe/Berlin");

// Turns an ISO date and time into milliseconds since the epoch. The text needs its trailing Z:
// without it Qt reads the time as local, and the expected values would change with the zone of the
// machine.
qint64 utcMs(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

// Builds the same task on each call. The fixed ID matters, because a task constructed without one
// gets a fresh UUID, and records that take their task ID from here would no longer be equal.
payload::Task sampleTask()
{
    // The arguments are note ID, block ID, title, creation time and, last, the task's own ID. The
    // creation time also becomes the update time.
    payload::Task task(QStringLiteral("0190f1a2-3b4c-7d5e-8f60-718293a4b5c6"),
                       QStringLiteral("0190f1a2-3b4c-7d5e-8f60-718293a4b5c7"),
                       QStringLiteral("Send the report"), utcMs("2024-06-01T08:00:00Z"),
                       QStringLiteral("0190f1a2-3b4c-7d5e-8f60-718293a4b5c8"));
    task.due = tasks::TaskDate::forDay(tasks::LocalDate{2024, 6, 7}, berlin);
    task.priority = QStringLiteral("high");
    task.assignee = QStringLiteral("me");
    task.details = QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}};
    return task;
}

// Gives two variants of one reminder that differ only in snoozedUntil, so that both the present
// and the absent optional go through the hash.
payload::Reminder sampleReminder(bool snoozed)
{
    payload::Reminder reminder;
    reminder.id = QStringLiteral("0190f1a2-3b4c-7d5e-8f60-718293a4b5c9");
    reminder.taskId = sampleTask().id;
    reminder.kind = tasks::ReminderKind::dueOffset;
    reminder.minutes = -30;
    // Not zero, so that a hash that left the generation out would differ from the expected one.
    reminder.generation = 4;
    if (snoozed)
        reminder.snoozedUntil = utcMs("2024-06-07T07:15:00Z");
    return reminder;
}

// The command's JSON put together here from the records' own writers, with every key spelled
// out, so that the hash is checked against an independent build of the same value.
QJsonObject expectedJson(const TaskCommand &c, const QString &kind)
{
    // Array order is part of the value: Python sorts the keys of objects but leaves arrays as they
    // are, so tasks and reminders must be appended in the command's order.
    QJsonArray taskArray;
    for (const payload::Task &task : c.tasks)
        taskArray.append(payload::writeTask(task));
    QJsonArray reminderArray;
    for (const payload::Reminder &reminder : c.reminders) {
        QJsonObject o = payload::writeReminder(reminder);
        // The two keys set here go on top of what writeReminder() returns. Assigning by key
        // replaces an entry that is already there, so neither can appear twice.
        if (reminder.snoozedUntil)
            o[QStringLiteral("snoozedUntil")] = QJsonValue(qint64(*reminder.snoozedUntil));
        o[QStringLiteral("generation")] = reminder.generation;
        reminderArray.append(o);
    }
    // The key order in this list is free, since Python sorts the keys before hashing. Absent
    // optionals must be written as null and not dropped, because a missing key gives another text.
    // Times go in as 64-bit integers: Python prints 5 and 5.0 differently, and that alone would
    // change the hash.
    return QJsonObject{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("tasks"), taskArray},
        {QStringLiteral("position"), c.position ? QJsonValue(*c.position) : QJsonValue()},
        {QStringLiteral("ids"), QJsonArray::fromStringList(c.ids)},
        {QStringLiteral("patch"), c.patch.toJson()},
        {QStringLiteral("noteId"), c.noteId},
        {QStringLiteral("reminders"), reminderArray},
        {QStringLiteral("reminderId"), c.reminderId},
        {QStringLiteral("until"), QJsonValue(qint64(c.until))},
        {QStringLiteral("rule"), c.rule ? QJsonValue(c.rule->toJson()) : QJsonValue()},
        {QStringLiteral("completeOriginal"), c.completeOriginal},
    };
}

// SHA-256 over Python's own sorted compact form of a JSON text.
const QByteArray hashProgram = R"(
import sys, json, hashlib
for line in sys.stdin:
    value = json.loads(line)
    text = json.dumps(value, sort_keys=True, separators=(',', ':'), ensure_ascii=False)
    print(hashlib.sha256(text.encode('utf-8')).hexdigest())
)";

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot without that ending. Column names and types are matched only at run time, so
// addColumn and QFETCH have to be changed together.
class TaskCommandTest : public QObject {
    Q_OBJECT

private slots:
    // Pins the hashed form to a literal text instead of one built by expectedJson(), so a key that
    // is renamed, added or dropped is noticed even if both builders were changed alike.
    void blankCommandHash()
    {
        const TaskCommand blank;
        // The literal below contains "complete", so the default kind is checked first; another
        // default would otherwise show up only as two unequal digests.
        QCOMPARE(blank.kind, TaskCommand::Kind::complete);
        // Already sorted and compact, so Python's round trip leaves it as it is. It shows how
        // empty values look: null for position and rule, {} for the patch, [] for lists, "" for
        // IDs and 0 for until.
        const QByteArray canonical =
            R"({"completeOriginal":false,"ids":[],"kind":"complete","noteId":"","patch":{},"position":null,)"
            R"("reminderId":"","reminders":[],"rule":null,"tasks":[],"until":0})";
        const QList<QByteArray> answers = testing::askPython(hashProgram, {canonical});
        // A failed QCOMPARE returns from the slot, so answers[0] is not reached when the list is
        // empty.
        QCOMPARE(answers.size(), 1);
        QCOMPARE(blank.commandHash().toLatin1(), answers[0]);
    }

    void hashesAgreeWithPython()
    {
        TaskPatch patch;
        // Assigning an empty optional marks the field as cleared, which the patch writes as
        // "due":null. A field that is never assigned stays out of the JSON altogether.
        patch.due = std::optional<tasks::TaskDate>();
        patch.flagged = false;
        patch.title = QStringLiteral("Call back");
        // Each command is paired with its kind as plain text, so the expected JSON doesn't depend
        // on kindName(). The rows include edge values on purpose: a null title with time 0,
        // position 0 next to commands with no position, and reminders with and without a snooze.
        const QList<std::pair<TaskCommand, QString>> commands = {
            {TaskCommand::create(sampleTask(), 3), QStringLiteral("create")},
            {TaskCommand::createMany({sampleTask(), payload::Task(QStringLiteral("n"), QStringLiteral("b"),
                                                                  QString(), 0, QStringLiteral("t"))}),
             QStringLiteral("createMany")},
            {TaskCommand::update(sampleTask().id, patch), QStringLiteral("update")},
            {TaskCommand::trash({QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("trash")},
            {TaskCommand::move(sampleTask().id, QStringLiteral("note"), 0), QStringLiteral("move")},
            {TaskCommand::setReminders(sampleTask().id, {sampleReminder(false), sampleReminder(true)}),
             QStringLiteral("setReminders")},
            {TaskCommand::snooze(sampleTask().id, sampleReminder(false).id, utcMs("2024-06-07T09:00:00Z")),
             QStringLiteral("snooze")},
            {TaskCommand::setRepeat(sampleTask().id, tasks::RecurrenceRule::weekly({1, 5}, 2)),
             QStringLiteral("setRepeat")},
            {TaskCommand::createFollowUp(sampleTask(), QStringLiteral("earlier"), {sampleReminder(true)},
                                         true, 2),
             QStringLiteral("createFollowUp")},
        };
        QList<QByteArray> questions;
        // Compact output is required here: the Python program takes each input line as one
        // complete JSON value, and indented JSON would be split over several lines.
        for (const auto &[command, kind] : commands)
            questions.append(QJsonDocument(expectedJson(command, kind)).toJson(QJsonDocument::Compact));
        const QList<QByteArray> answers = testing::askPython(hashProgram, questions);
        // The answers are matched to the commands by index, so the counts must agree before the
        // loop reads answers[i].
        QCOMPARE(answers.size(), commands.size());
        for (qsizetype i = 0; i < commands.size(); ++i) {
            const QString hash = commands[i].first.commandHash();
            // SHA-256 gives 32 bytes, which is 64 hex digits.
            QCOMPARE(hash.size(), 64);
            // The kind is printed on failure, since two unequal digests wouldn't tell which
            // command went wrong.
            QVERIFY2(hash.toLatin1() == answers[i], qPrintable(commands[i].second));
        }
    }

    // Any field changes the hash, also one the kind does not use.
    void everyFieldChangesTheHash_data()
    {
        QTest::addColumn<TaskCommand>("changed");
        // The base is an update with an empty patch, so fields such as until or noteId have no use
        // in it and must still count. Assigning base back to c drops the change made for the row
        // before.
        const TaskCommand base = TaskCommand::update(QStringLiteral("task"), TaskPatch{});
        TaskCommand c = base;
        c.until = 1;
        QTest::newRow("until") << c;
        c = base;
        // Zero must differ from no position at all: the hashed text has 0 in one case and null in
        // the other.
        c.position = 0;
        QTest::newRow("position") << c;
        c = base;
        c.noteId = QStringLiteral("n");
        QTest::newRow("note id") << c;
        c = base;
        c.completeOriginal = true;
        QTest::newRow("complete original") << c;
        c = base;
        // A default rule is still a rule, so it is written as its JSON and not as the null of the
        // base.
        c.rule = tasks::RecurrenceRule();
        QTest::newRow("rule") << c;
        c = base;
        c.reminderId = QStringLiteral("r");
        QTest::newRow("reminder id") << c;
        c = base;
        c.reminders = {sampleReminder(false)};
        QTest::newRow("reminders") << c;
        c.reminders.first().generation = 5;
        QTest::newRow("reminder generation") << c;
        c = base;
        // Clearing a field is a change of its own: the patch goes from {} to {"priority":null}.
        c.patch.priority = std::optional<QString>();
        QTest::newRow("patch clears priority") << c;
        c = base;
        c.kind = TaskCommand::Kind::reopen;
        QTest::newRow("kind") << c;
        c = base;
        c.ids = {QStringLiteral("other")};
        QTest::newRow("ids") << c;
    }
    void everyFieldChangesTheHash()
    {
        QFETCH(TaskCommand, changed);
        const TaskCommand base = TaskCommand::update(QStringLiteral("task"), TaskPatch{});
        // Building the same command twice must give the same hash. Without this check, a hash that
        // varied from call to call would pass the inequality below.
        QCOMPARE(TaskCommand::update(QStringLiteral("task"), TaskPatch{}).commandHash(), base.commandHash());
        QVERIFY(changed.commandHash() != base.commandHash());
    }

    void kinds_data()
    {
        QTest::addColumn<TaskCommand>("command");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QStringList>("taskIds");
        const payload::Task task = sampleTask();
        const QString id = QStringLiteral("t1");
        QTest::newRow("create") << TaskCommand::create(task) << "create" << false << QStringList{task.id};
        // The same task is given twice to show that taskIds() keeps duplicates and gives one entry
        // per task in the list.
        QTest::newRow("createMany") << TaskCommand::createMany({task, task}) << "createMany" << false
                                    << QStringList{task.id, task.id};
        QTest::newRow("update") << TaskCommand::update(id, TaskPatch{}) << "update" << true
                                << QStringList{id};
        QTest::newRow("complete") << TaskCommand::complete(id) << "complete" << true << QStringList{id};
        QTest::newRow("reopen") << TaskCommand::reopen(id) << "reopen" << true << QStringList{id};
        QTest::newRow("trash") << TaskCommand::trash({id, "t2"}) << "trash" << false << QStringList{id, "t2"};
        QTest::newRow("restore") << TaskCommand::restore({id}) << "restore" << false << QStringList{id};
        QTest::newRow("move") << TaskCommand::move(id, "n") << "move" << false << QStringList{id};
        QTest::newRow("convertToChecklist")
            << TaskCommand::convertToChecklist(id) << "convertToChecklist" << false << QStringList{id};
        QTest::newRow("setReminders")
            << TaskCommand::setReminders(id, {}) << "setReminders" << true << QStringList{id};
        QTest::newRow("snooze") << TaskCommand::snooze(id, "r", 5) << "snooze" << true << QStringList{id};
        QTest::newRow("setRepeat") << TaskCommand::setRepeat(id, std::nullopt) << "setRepeat" << true
                                   << QStringList{id};
        // The new task's ID comes first and the earlier task's ID second.
        QTest::newRow("createFollowUp") << TaskCommand::createFollowUp(task, id, {}, false)
                                        << "createFollowUp" << false << QStringList{task.id, id};
        // With the task removed, taskIds() still returns two entries, with an empty string in the
        // first place, so the earlier task's ID stays second.
        TaskCommand emptyFollowUp = TaskCommand::createFollowUp(task, id, {}, false);
        emptyFollowUp.tasks.clear();
        QTest::newRow("follow-up without its task")
            << emptyFollowUp << "createFollowUp" << false << QStringList{"", id};
        QTest::newRow("responseReceived")
            << TaskCommand::responseReceived(id) << "responseReceived" << true << QStringList{id};
        QTest::newRow("uncomplete") << TaskCommand::uncomplete(id) << "uncomplete" << true << QStringList{id};
        TaskCommand unknown;
        // The cast makes a kind that has no name. The accessors must cope with it: an empty name,
        // not in place, and no task IDs.
        unknown.kind = TaskCommand::Kind(15);
        QTest::newRow("unknown kind") << unknown << "" << false << QStringList{};
    }
    void kinds()
    {
        QFETCH(TaskCommand, command);
        QFETCH(QString, name);
        QFETCH(bool, inPlace);
        QFETCH(QStringList, taskIds);
        QCOMPARE(command.kindName(), name);
        QCOMPARE(command.editsInPlace(), inPlace);
        QCOMPARE(command.taskIds(), taskIds);
    }

    // Compares whole commands with ones filled field by field from a blank command, so a maker
    // that also set some other field would fail.
    void makersFillOnlyTheirFields()
    {
        const payload::Task task = sampleTask();
        TaskCommand expected;
        expected.kind = TaskCommand::Kind::createFollowUp;
        expected.tasks = {task};
        // The earlier task is held in ids, while the new one is held in tasks.
        expected.ids = {QStringLiteral("earlier")};
        expected.reminders = {sampleReminder(true)};
        expected.completeOriginal = true;
        expected.position = 2;
        QCOMPARE(
            TaskCommand::createFollowUp(task, QStringLiteral("earlier"), {sampleReminder(true)}, true, 2),
            expected);
        // Starts again from a blank command; otherwise the follow-up's task, reminders and
        // position would remain in the expected snooze.
        expected = TaskCommand();
        expected.kind = TaskCommand::Kind::snooze;
        expected.ids = {task.id};
        expected.reminderId = QStringLiteral("r");
        expected.until = 77;
        QCOMPARE(TaskCommand::snooze(task.id, QStringLiteral("r"), 77), expected);
    }

    // Codes 0 to 10 have their own texts. The rows for 11 and -1 lie just outside that range on
    // either side and expect the general text.
    void errors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "The task wasn't found.";
        QTest::newRow("1") << 1 << "A task needs a title.";
        QTest::newRow("2") << 2 << "That time zone isn't known.";
        QTest::newRow("3") << 3 << "That isn't a valid ID.";
        QTest::newRow("4") << 4 << "The note doesn't exist or is in the Trash.";
        QTest::newRow("5") << 5 << "The task is in the Trash.";
        QTest::newRow("6") << 6 << "Another task already has this ID.";
        QTest::newRow("7") << 7 << "The operation ID was used for another command.";
        QTest::newRow("8") << 8 << "That date is outside the years 1 to 9999.";
        QTest::newRow("9") << 9 << "Repeating needs a due date and a valid rule.";
        QTest::newRow("10") << 10 << "That reminder can't apply to this task.";
        QTest::newRow("11") << 11 << "Task error.";
        QTest::newRow("-1") << -1 << "Task error.";
    }
    void errors()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        try {
            // Thrown as TaskError but caught as std::runtime_error, which shows that a handler for
            // the base class gets the message. The cast back to a reference throws std::bad_cast
            // if the object were of another type.
            throw tasks::TaskError(code);
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), text);
            QCOMPARE(dynamic_cast<const tasks::TaskError &>(error).code(), code);
        }
    }

    void patchJson_data()
    {
        QTest::addColumn<TaskPatch>("patch");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("fields");
        TaskPatch patch;
        // The row stores a copy, so the fields set on the patch afterwards don't reach it.
        QTest::newRow("empty") << patch << QByteArray("{}") << QStringList{};
        patch.due = std::optional<tasks::TaskDate>();
        patch.flagged = false;
        QTest::newRow("clears due, unflags")
            << patch << QByteArray(R"({"due":null,"flagged":false})") << QStringList{"due", "flagged"};
        // The fields are assigned in an order that matches neither expected result. The JSON has
        // its keys in alphabetical order, from assignee to waitingOn, while fieldNames() has an
        // order of its own that starts with title.
        TaskPatch all;
        all.nextCheck = tasks::TaskDate::forDay(tasks::LocalDate{2024, 6, 3}, berlin);
        all.waitingOn = QStringLiteral("Ana");
        all.status = QStringLiteral("waiting");
        all.assignee = std::optional<QString>();
        all.priority = QStringLiteral("low");
        all.details = std::optional<QJsonObject>();
        all.title = QStringLiteral("Ask");
        QTest::newRow("several")
            << all
            << QByteArray(
                   R"({"assignee":null,"details":null,"nextCheck":{"date":"2024-06-03","zone":"Europe/Berlin"},)"
                   R"("priority":"low","status":"waiting","title":"Ask","waitingOn":"Ana"})")
            << QStringList{"title", "details", "priority", "assignee", "status", "waitingOn", "nextCheck"};
    }
    void patchJson()
    {
        QFETCH(TaskPatch, patch);
        QFETCH(QByteArray, json);
        QFETCH(QStringList, fields);
        QCOMPARE(json::compact(patch.toJson()), json);
        QCOMPARE(patch.fieldNames(), fields);
        // A patch counts as empty only when it names no field. One that just clears or unflags
        // something is not empty, as the second row shows.
        QCOMPARE(patch.isEmpty(), fields.isEmpty());
    }

    void patchUndoRestoresTheTask_data()
    {
        QTest::addColumn<TaskPatch>("patch");
        TaskPatch priority;
        priority.priority = QStringLiteral("high");
        QTest::newRow("priority on a task without one") << priority;
        TaskPatch clears;
        clears.due = std::optional<tasks::TaskDate>();
        clears.details = std::optional<QJsonObject>();
        clears.title = QStringLiteral("Renamed");
        clears.flagged = true;
        QTest::newRow("clears and sets") << clears;
        TaskPatch waiting;
        waiting.status = QStringLiteral("waiting");
        waiting.waitingOn = QStringLiteral("Ana");
        // Here 5 is an instant, five milliseconds after the epoch, not a day.
        waiting.nextCheck = tasks::TaskDate::timed(5, berlin);
        waiting.assignee = QStringLiteral("Ana");
        QTest::newRow("waiting") << waiting;
    }
    void patchUndoRestoresTheTask()
    {
        QFETCH(TaskPatch, patch);
        payload::Task task = sampleTask();
        // The sample has a priority, which is removed so that the first row sets one where none
        // was. Its undo then has to clear the field, not write an old value back.
        task.priority.reset();
        const payload::Task changed = patch.applyTo(task);
        // Makes sure the patch really changed something; the round trip below would prove nothing
        // for a patch without effect.
        QVERIFY(changed != task);
        // Applying a patch leaves the update time alone, so stamping it is up to the caller.
        QCOMPARE(changed.updatedAt, task.updatedAt);
        // The undo is built from the task before the change, because the old values are gone from
        // the changed one. For the last row it holds the assignee "me", which replaces "Ana"
        // again.
        const TaskPatch undo = patch.undoFor(task);
        QCOMPARE(undo.fieldNames(), patch.fieldNames());
        QCOMPARE(undo.applyTo(changed), task);
    }

    void undoOfANewPriorityClearsIt()
    {
        payload::Task task = sampleTask();
        task.priority.reset();
        TaskPatch patch;
        patch.priority = QStringLiteral("high");
        TaskPatch expected;
        expected.priority = std::optional<QString>();
        QCOMPARE(patch.undoFor(task), expected);
        // A cleared field equals only a cleared field.
        QVERIFY(expected != TaskPatch{});
        TaskPatch empty;
        // A null QString is still a value that sets the priority to empty text, so this patch must
        // not equal the one that clears the field.
        empty.priority = QString();
        QVERIFY(expected != empty);
    }

    void newTask()
    {
        const payload::Task made(QStringLiteral("note"), QStringLiteral("block"), QStringLiteral("Title"),
                                 1234);
        QVERIFY(ids::isLowercaseUuid(made.id));
        QCOMPARE(made.status, QStringLiteral("open"));
        QCOMPARE(made.createdAt, 1234);
        QCOMPARE(made.updatedAt, 1234);
        QCOMPARE(made.revision, 1);
        QCOMPARE(made.position, 0);
        payload::Task expected;
        // The generated ID can't be predicted, so it is copied over; the other fields are written
        // out by hand and not taken from the result.
        expected.id = made.id;
        expected.noteId = QStringLiteral("note");
        expected.blockId = QStringLiteral("block");
        expected.title = QStringLiteral("Title");
        expected.createdAt = expected.updatedAt = 1234;
        expected.status = QStringLiteral("open");
        expected.flagged = false;
        expected.revision = 1;
        expected.position = 0;
        QCOMPARE(made, expected);
        // Two tasks made without an ID must not share one. An ID that is passed in is used as it
        // stands, even when it isn't a UUID, as "given" shows.
        QVERIFY(payload::Task(QString(), QString(), QString(), 0).id != made.id);
        QCOMPARE(payload::Task(QString(), QString(), QString(), 0, QStringLiteral("given")).id,
                 QStringLiteral("given"));
    }

    void duplicateCopiesOnlyTheContent()
    {
        payload::Task task = sampleTask();
        // These fields get values that differ from a new task's defaults, so that one wrongly
        // carried over to the copy breaks the comparison.
        task.flagged = true;
        task.status = QStringLiteral("waiting");
        task.waitingOn = QStringLiteral("Ana");
        task.nextCheck = tasks::TaskDate::timed(9, berlin);
        task.seriesId = QStringLiteral("series");
        task.occurrenceKey = QStringLiteral("3");
        task.followUpOf = QStringLiteral("before");
        task.completedAt = 5;
        task.revision = 8;
        task.position = 4;
        const payload::Task copy = tasks::duplicateTask(task, QStringLiteral("new"), QStringLiteral("n2"),
                                                        QStringLiteral("b2"), 999);
        // Starts as a new task, so status, revision, position and both times have fresh values:
        // open, 1, 0 and 999. Only the fields assigned below come from the source; the waiting,
        // series and follow-up fields stay unset.
        payload::Task expected(QStringLiteral("n2"), QStringLiteral("b2"), task.title, 999,
                               QStringLiteral("new"));
        expected.details = task.details;
        expected.due = task.due;
        expected.flagged = true;
        expected.priority = task.priority;
        expected.assignee = task.assignee;
        QCOMPARE(copy, expected);
    }

    void taskLine_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<tasks::TaskDate>>("due");
        QTest::addColumn<QString>("line");
        QTest::newRow("untitled, due on a day")
            << QString() << std::optional(tasks::TaskDate::forDay(tasks::LocalDate{2024, 6, 1}, berlin))
            << QStringLiteral("Untitled task (due 2024-06-01)");
        QTest::newRow("no due") << QStringLiteral("Plan") << std::optional<tasks::TaskDate>()
                                << QStringLiteral("Plan");
        // 23:30 UTC is 08:30 on the next day in Tokyo, so both the date and the time move. The
        // line uses the zone stored in the due date and names it.
        QTest::newRow("instant in its own zone")
            << QStringLiteral("Call")
            << std::optional(
                   tasks::TaskDate::timed(utcMs("2024-06-01T23:30:00Z"), QStringLiteral("Asia/Tokyo")))
            << QStringLiteral("Call (due 2024-06-02 08:30 Asia/Tokyo)");
    }
    void taskLine()
    {
        QFETCH(QString, title);
        QFETCH(std::optional<tasks::TaskDate>, due);
        QFETCH(QString, line);
        payload::Task task(QStringLiteral("n"), QStringLiteral("b"), title, 0);
        task.due = due;
        QCOMPARE(tasks::taskLine(task), line);
    }

    void statusAndPriority()
    {
        QVERIFY(tasks::isOpenStatus(QStringLiteral("open")));
        QVERIFY(tasks::isOpenStatus(QStringLiteral("waiting")));
        QVERIFY(!tasks::isOpenStatus(QStringLiteral("completed")));
        // Statuses are compared with case, so "Open" doesn't count as open.
        QVERIFY(!tasks::isOpenStatus(QStringLiteral("Open")));
        payload::Task task = sampleTask();
        QVERIFY(!tasks::isCompleted(task));
        task.status = QStringLiteral("completed");
        QVERIFY(tasks::isCompleted(task));
        // No priority and an unknown one both rank -1, below low. The match depends on case here
        // too, so "High" is unknown.
        QCOMPARE(tasks::priorityRank(std::nullopt), -1);
        QCOMPARE(tasks::priorityRank(QStringLiteral("low")), 0);
        QCOMPARE(tasks::priorityRank(QStringLiteral("medium")), 1);
        QCOMPARE(tasks::priorityRank(QStringLiteral("high")), 2);
        QCOMPARE(tasks::priorityRank(QStringLiteral("High")), -1);
        QCOMPARE(tasks::priorityLabel(QStringLiteral("medium")), QStringLiteral("Medium"));
        // An unknown priority has no label of its own, and its text is returned unchanged.
        QCOMPARE(tasks::priorityLabel(QStringLiteral("urgent")), QStringLiteral("urgent"));
    }

    void relativeDueText_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<tasks::TaskDate>("due");
        QTest::addColumn<QString>("text");
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale uk(QLocale::English, QLocale::UnitedKingdom);
        const auto day = [](int y, int m, int d) {
            return tasks::TaskDate::forDay(tasks::LocalDate{y, m, d}, berlin);
        };
        // Now is Wednesday 2024-06-05, 12:00 in Berlin.
        QTest::newRow("today") << us << day(2024, 6, 5) << QStringLiteral("Today");
        QTest::newRow("tomorrow") << us << day(2024, 6, 6) << QStringLiteral("Tomorrow");
        QTest::newRow("yesterday") << us << day(2024, 6, 4) << QStringLiteral("Yesterday");
        QTest::newRow("two days ahead") << us << day(2024, 6, 7) << QStringLiteral("Friday");
        // Six days ahead is the last day shown by its weekday name. The seventh day would again be
        // a Wednesday, like today, so it gets a date instead.
        QTest::newRow("six days ahead") << us << day(2024, 6, 11) << QStringLiteral("Tuesday");
        QTest::newRow("a week ahead, month first") << us << day(2024, 6, 12) << QStringLiteral("Jun 12");
        QTest::newRow("a week ahead, day first") << uk << day(2024, 6, 12) << QStringLiteral("12 Jun");
        // Weekday names are used only for days ahead. Before yesterday the text is a date, though
        // this day is just two days away.
        QTest::newRow("two days ago") << us << day(2024, 6, 3) << QStringLiteral("Jun 3");
        // The expected text is asked from the locale, because the exact short form comes from Qt's
        // locale data. The year differs from the current one, so month and day alone wouldn't be
        // enough.
        QTest::newRow("another year")
            << us << day(2025, 1, 2) << us.toString(QDate(2025, 1, 2), QLocale::ShortFormat);
        // An instant's day and time are read in the viewer's zone.
        QTest::newRow("timed tomorrow")
            << uk << tasks::TaskDate::timed(utcMs("2024-06-06T07:30:00Z"), QStringLiteral("Asia/Tokyo"))
            << QStringLiteral("Tomorrow 09:30");
        // The C locale's short time has seconds; a due time is shown in hours and minutes.
        QTest::newRow("timed tomorrow, C locale")
            << QLocale::c() << tasks::TaskDate::timed(utcMs("2024-06-06T08:00:00Z"), berlin)
            << QStringLiteral("Tomorrow 10:00");
    }
    void relativeDueText()
    {
        QFETCH(QLocale, locale);
        QFETCH(tasks::TaskDate, due);
        QFETCH(QString, text);
        // Now is passed in, so the result doesn't depend on the clock. The zone given is the
        // viewer's: 07:30 UTC becomes 09:30 in Berlin, although the due date carries Tokyo, where
        // it would be 16:30.
        QCOMPARE(tasks::relativeDueText(due, utcMs("2024-06-05T10:00:00Z"), tasks::timeZone(berlin), locale),
                 text);
    }
};

// The class uses Q_OBJECT and is declared in a .cpp file, so its moc output has to be included
// after the class definition, as is done below.
VELM_TEST_GUILESS_MAIN(TaskCommandTest)

#include "tst_taskcommand.moc"

} // namespace tst_taskcommand
