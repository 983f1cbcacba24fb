/*
 * Runs task commands through the library and compares the stored rows, activity history, block
 * edits, reminders and note documents with expected values. Most results are first turned into
 * short lines of text such as "t1 'Task t1' open A r1", so that a table row can state a whole
 * outcome. Data-driven tests come in pairs: the slot ending in _data fills the rows and its
 * namesake runs them. Ids are derived from short names by u(), and nameOf() turns them back. Time
 * is the fixture's clock, which the tests push forward by hand, so a value written by the command
 * under test can be told from one written during setup.
 */
#include "clockedlibrary.h"
#include "taskfixture.h"
#include "tasklibrarycase.h"

#include "tests/pythonoracle.h"

#include "document/blockconversion.h"
#include "document/timecodec.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/tasks/taskoperations.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

namespace tst_taskcommands {

using namespace velm;
using velm::tasks::TaskCommand;
using velm::tasks::TaskDate;

namespace {

using testing::absoluteReminder;
using testing::noteOf;
using testing::offsetReminder;
using testing::taskIn;

// The tests depend on a name giving the same id at each call, because commands, SQL parameters and
// expectations all build their ids separately through this function.
QString u(const QString &name)
{
    return testing::namedId(name);
}

// The next check set here is what describe() shows as "next". It survives a completion and is
// cleared by responseReceived, so rows built on this task can tell the two apart.
payload::Task waiting(const QString &name)
{
    payload::Task task = taskIn(name);
    task.status = QStringLiteral("waiting");
    task.waitingOn = QStringLiteral("Ann");
    task.nextCheck = TaskDate::timed(1748779200000, QStringLiteral("UTC")); // 2025-06-01T12:00Z
    return task;
}

// Due on a day with no time. Repeat tests need it because setRepeat refuses a task without a due
// date, and their rules are anchored on the same day, 2025-06-10.
payload::Task due(const QString &name)
{
    payload::Task task = taskIn(name);
    task.due = TaskDate::forDay({2025, 6, 10}, QStringLiteral("Europe/Berlin"));
    return task;
}

// The other fields stay unset, which an update reads as "leave alone"; the history of such an
// update therefore names only the title.
tasks::TaskPatch titlePatch(const QString &title)
{
    tasks::TaskPatch patch;
    patch.title = title;
    return patch;
}

// Only these names can be read back from an id. A task called anything else, such as t0 or a
// successor made by a repeat, shows up as "new".
QStringList taskNames()
{
    return {"t1", "t2", "t3", "f1"};
}

} // namespace

// Rows create t1 over and over, and a create with an id already in the table is refused, so a row
// relies on starting from a library without the tasks of earlier rows.
class TaskCommandsTest : public testing::TaskLibraryCase {
    Q_OBJECT

    // Names for the ids the tables use; an id without one reads "new".
    QString nameOf(const QString &id)
    {
        for (const QString note : {"A", "B", "C"}) {
            if (id == noteOf(note))
                return note;
        }
        // A task and its block in the document have different ids, the latter made from "blk-" and
        // the same name. Both read as the task's name, so a block edit and a document listing can
        // say simply "t1".
        for (const QString &name : taskNames()) {
            if (id == u(name) || id == u(QStringLiteral("blk-") + name))
                return name;
        }
        // The inbox id is not derived from a name, so it is looked up in the library's meta data.
        // The check for an empty id comes first so that a missing note can't be taken for an inbox
        // that has no id yet.
        if (!id.isEmpty() && id == library().meta(QStringLiteral("tasks_inbox_note_id")))
            return QStringLiteral("Inbox");
        // An empty id stays empty and is not called "new", which keeps "no id at all" apart from
        // "an id the tests did not choose".
        return id.isEmpty() ? QString() : QStringLiteral("new");
    }
    // One task row as the tables write it: name, title, status, note, Trash reason, revision, then
    // markers for a completion time, a next check, a series key.
    QString describe(const QString &name)
    {
        // The columns are read by position below, so the order in this SELECT and the indexes from
        // 0 (title) to 7 (occurrence_key) have to change together.
        const auto rows = store::queryRows(
            library().database(),
            QStringLiteral("SELECT title, status, note_id, deleted_with, revision, completed_at, "
                           "next_check_kind, occurrence_key FROM tasks WHERE id = ?"),
            {u(name)});
        // The line still begins with the name, as commands() takes the name from the first word of
        // an expected line; "t1 missing" is thus a normal expectation for a refused create.
        if (rows.empty())
            return name + QStringLiteral(" missing");
        const auto &row = rows.front();
        QString text =
            QStringLiteral("%1 '%2' %3 %4")
                .arg(name, row.at(0).toString(), row.at(1).toString(), nameOf(row.at(2).toString()));
        // A null reason means the task is live. Otherwise the reason is part of the line, for
        // example "trashed:user" after a trash and "trashed:converted" after convertToChecklist.
        if (!row.at(3).isNull())
            text += QStringLiteral(" trashed:") + row.at(3).toString();
        text += QStringLiteral(" r") + row.at(4).toString();
        // "done-now" means that the completion time equals the fixture's clock. As commands()
        // moves the clock between setup and command, a task completed during setup reads "done",
        // which shows that completing it again left the first time in place.
        if (!row.at(5).isNull())
            text += row.at(5).toString() == fixture->nowText() ? QStringLiteral(" done-now")
                                                               : QStringLiteral(" done");
        if (!row.at(6).isNull())
            text += QStringLiteral(" next");
        if (!row.at(7).isNull())
            text += QStringLiteral(" key:") + row.at(7).toString();
        return text;
    }
    // Reads only the rows of one operation, so activity from setup doesn't mix in. Call it before
    // the clock moves on, because the moment of a row is compared with the clock as it stands now.
    QStringList history(const QString &operationId)
    {
        QStringList lines;
        for (const auto &row :
             store::queryRows(library().database(),
                              QStringLiteral("SELECT task_id, action, fields, at FROM task_activity "
                                             "WHERE operation_id = ? ORDER BY at, id"),
                              {operationId})) {
            QString line = nameOf(row.at(0).toString()) + u' ' + row.at(1).toString();
            // The fields column holds a JSON array or null. An array with the two strings repeat
            // and skipped:3 gives "new created repeat,skipped:3", while null leaves just the name
            // and the action.
            if (!row.at(2).isNull()) {
                QStringList fields;
                for (const QJsonValue &field : QJsonDocument::fromJson(row.at(2).toString().toUtf8()).array())
                    fields.append(field.toString());
                line += u' ' + fields.join(u',');
            }
            // A row with another time gets a suffix that no expectation contains, so a wrong
            // moment fails the ordinary list comparison without an assertion of its own.
            if (row.at(3).toString() != fixture->nowText())
                line += QStringLiteral(" (not the command's moment)");
            lines.append(line);
        }
        return lines;
    }
    // Keeps the order in which the command returned the changes, so a move has to read as "remove
    // A t1" followed by "insert B t1".
    QStringList edits(const QList<store::TaskBlockChange> &changes)
    {
        QStringList lines;
        for (const store::TaskBlockChange &change : changes)
            lines.append(QStringLiteral("%1 %2 %3")
                             .arg(change.kind == store::TaskBlockChange::Kind::insert
                                      ? QStringLiteral("insert")
                                      : QStringLiteral("remove"),
                                  nameOf(change.noteId), nameOf(change.blockId)));
        return lines;
    }
    // Commands of a table run as the task center runs them: the edits go into the documents.
    store::TaskCommandResult run(const TaskCommand &command)
    {
        // A refused command throws here, before the pending edits are resumed, and the TaskError
        // reaches the caller. The result returned is the one from the command itself, so its
        // operation id can be passed to history().
        const auto result = library().runTaskCommand(command, {});
        library().resumePendingOperations();
        return result;
    }
    // Lists the blocks of a note in document order as stored in the database. It needs a note that
    // has a stored document, and sees a command's edits only after run() has carried them in.
    QStringList documentBlocks(const QString &note)
    {
        const auto prepared = store::documentFromJson(
            fixture
                ->value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"),
                        {noteOf(note)})
                .toString()
                .toUtf8());
        QStringList names;
        for (const blocks::Block &block : blocks::fromDocument(prepared->document)) {
            // Blocks that carry no task id are listed by their text, so an empty paragraph becomes
            // an empty string. That is why a note without tasks is expected as a list with one
            // empty entry.
            const QString id = store::taskBlockId(block);
            names.append(id.isEmpty() ? block.plainText() : nameOf(id));
        }
        return names;
    }
    QList<payload::Reminder> reminders(const QString &name) { return library().taskReminders(u(name)); }
    // If the task has no reminder with that name the caller gets a default-constructed one, so a
    // missing reminder is noticed only through the values that are then compared.
    payload::Reminder reminder(const QString &taskName, const QString &name)
    {
        for (const payload::Reminder &each : reminders(taskName)) {
            if (each.id == u(name))
                return each;
        }
        return {};
    }

private slots:
    void commands_data()
    {
        // The columns have to be added in the order in which the row helper below streams its
        // values, as QTest matches them by position and type.
        QTest::addColumn<QList<TaskCommand>>("setup");
        QTest::addColumn<bool>("trashNoteC");
        QTest::addColumn<TaskCommand>("command");
        // -1 stands for a command that goes through; other values are the code of the expected
        // TaskError. In the rows below, 0 is an unknown task, 1 a blank title, 2 an unknown zone,
        // 3 a bad block id, 4 a trashed note, 5 a trashed task, 6 an id already taken, 9 a repeat
        // that can't be set and 10 a bad reminder.
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("after");
        // This column and pendingEdits are compared only when the command succeeds; rows that
        // expect a refusal leave both empty.
        QTest::addColumn<QStringList>("historyRows");
        QTest::addColumn<QStringList>("pendingEdits");

        const TaskCommand createT1 = TaskCommand::create(taskIn("t1"));
        const TaskCommand createT2 = TaskCommand::create(taskIn("t2"));
        tasks::TaskPatch completing;
        completing.status = QStringLiteral("completed");
        tasks::TaskPatch completingAndTitle = completing;
        completingAndTitle.title = QStringLiteral("  Renamed \n");
        tasks::TaskPatch toWaiting;
        toWaiting.status = QStringLiteral("waiting");
        payload::Task upperBlock = taskIn("t1");
        upperBlock.blockId = upperBlock.blockId.toUpper();
        // Breaks two rules at once, a blank title and an unknown zone. The row expects code 1 and
        // not 2, which fixes the order of the checks: the title comes before the zone.
        payload::Task blankTitle = taskIn("t1");
        blankTitle.title = QStringLiteral(" \n ");
        blankTitle.due = TaskDate::forDay({2025, 1, 1}, QStringLiteral("Nowhere/Unknown"));
        payload::Task badZone = taskIn("t1");
        badZone.due = TaskDate::forDay({2025, 1, 1}, QStringLiteral("Nowhere/Unknown"));
        payload::Task completedTask = taskIn("t1");
        completedTask.status = QStringLiteral("completed");
        // Each of these values is one a create doesn't accept as given, yet none refuses the
        // command: the task is stored at revision 1.
        payload::Task selfFollowUp = taskIn("t1");
        selfFollowUp.followUpOf = u("t1");
        selfFollowUp.assignee = QStringLiteral("Me");
        selfFollowUp.priority = QStringLiteral("urgent");
        payload::Task inC = taskIn("t1", QStringLiteral("C"));
        const payload::Task followUp = taskIn("f1");
        const auto repeatDaily = tasks::RecurrenceRule::defaultFor(QStringLiteral("daily"), {2025, 6, 10});
        auto zeroInterval = repeatDaily;
        zeroInterval.interval = 0;

        // The flag for trashing note C comes last here and has a default because few rows need it,
        // but it is streamed second, to match its column.
        const auto row = [](const char *name, QList<TaskCommand> setup, TaskCommand command, int error,
                            QStringList after, QStringList history, QStringList pending,
                            bool trashC = false) {
            QTest::newRow(name) << setup << trashC << command << error << after << history << pending;
        };
        row("create", {}, createT1, -1, {"t1 'Task t1' open A r1"}, {"t1 created"}, {"insert A t1"});
        // The task passed in is already completed. The create stamps the completion time with its
        // own moment, hence "done-now" at revision 1, and the history holds only "created", with
        // no separate completion.
        row("create completed gets the moment", {}, TaskCommand::create(completedTask), -1,
            {"t1 'Task t1' completed A r1 done-now"}, {"t1 created"}, {"insert A t1"});
        row("create drops own follow-up, other assignee, unknown priority", {},
            TaskCommand::create(selfFollowUp), -1, {"t1 'Task t1' open A r1"}, {"t1 created"},
            {"insert A t1"});
        row("create with upper-case block id", {}, TaskCommand::create(upperBlock), 3, {"t1 missing"}, {},
            {});
        row("create with a title of blanks", {}, TaskCommand::create(blankTitle), 1, {"t1 missing"}, {}, {});
        row("create with unknown zone", {}, TaskCommand::create(badZone), 2, {"t1 missing"}, {}, {});
        // A task in the Trash still occupies its id. The refused create leaves the row as the
        // trash left it: still trashed, revision 2.
        row("create with a trashed task's id", {createT1, TaskCommand::trash({u("t1")})}, createT1, 6,
            {"t1 'Task t1' open A trashed:user r2"}, {}, {});
        row("create in a trashed note", {}, TaskCommand::create(inC), 4, {"t1 missing"}, {}, {}, true);
        row("createMany", {}, TaskCommand::createMany({taskIn("t1"), taskIn("t2")}), -1,
            {"t1 'Task t1' open A r1", "t2 'Task t2' open A r1"}, {"t1 created", "t2 created"},
            {"insert A t1", "insert A t2"});
        // t1 comes first in the list and is valid by itself, but t2 is taken. t1 must be missing
        // afterwards, so the list is stored whole or not at all.
        row("createMany fails whole", {createT2}, TaskCommand::createMany({taskIn("t1"), taskIn("t2")}), 6,
            {"t1 missing", "t2 'Task t2' open A r1"}, {}, {});
        row("update title", {createT1}, TaskCommand::update(u("t1"), titlePatch(QStringLiteral("Renamed"))),
            -1, {"t1 'Renamed' open A r2"}, {"t1 updated title"}, {});
        // An update can't complete a task: that status is dropped from the patch. Nothing is left
        // to change, so the command succeeds with revision 1 and an empty history.
        row("update status completed only", {createT1}, TaskCommand::update(u("t1"), completing), -1,
            {"t1 'Task t1' open A r1"}, {}, {});
        // With the status dropped the title still counts, and the blanks around it are trimmed: "
        // Renamed \n" is stored as "Renamed". Only "title" appears in the history.
        row("update status completed and title", {createT1}, TaskCommand::update(u("t1"), completingAndTitle),
            -1, {"t1 'Renamed' open A r2"}, {"t1 updated title"}, {});
        row("update open to waiting", {createT1}, TaskCommand::update(u("t1"), toWaiting), -1,
            {"t1 'Task t1' waiting A r2"}, {"t1 updated status"}, {});
        row("update a trashed task", {createT1, TaskCommand::trash({u("t1")})},
            TaskCommand::update(u("t1"), titlePatch(QStringLiteral("X"))), 5,
            {"t1 'Task t1' open A trashed:user r2"}, {}, {});
        row("update an unknown task", {}, TaskCommand::update(u("t1"), titlePatch(QStringLiteral("X"))), 0,
            {"t1 missing"}, {}, {});
        row("complete", {createT1}, TaskCommand::complete(u("t1")), -1,
            {"t1 'Task t1' completed A r2 done-now"}, {"t1 completed from:open"}, {});
        // The history keeps the status the task had before, here from:waiting, and the next check
        // stays in the row. The uncomplete row further down expects both to come back.
        row("complete a waiting task", {TaskCommand::create(waiting("t1"))}, TaskCommand::complete(u("t1")),
            -1, {"t1 'Task t1' completed A r2 done-now next"}, {"t1 completed from:waiting"}, {});
        // Completing twice is no error and writes nothing: the revision stays 2, and "done"
        // without "-now" shows that the first completion time was kept.
        row("complete a completed task", {createT1, TaskCommand::complete(u("t1"))},
            TaskCommand::complete(u("t1")), -1, {"t1 'Task t1' completed A r2 done"}, {}, {});
        row("reopen", {createT1, TaskCommand::complete(u("t1"))}, TaskCommand::reopen(u("t1")), -1,
            {"t1 'Task t1' open A r3"}, {"t1 reopened"}, {});
        row("reopen an open task", {createT1}, TaskCommand::reopen(u("t1")), -1, {"t1 'Task t1' open A r1"},
            {}, {});
        // t2 was trashed during setup and is passed over: its revision stays 2, and both the
        // history and the block edits mention t1 alone.
        row("trash skips a trashed one", {createT1, createT2, TaskCommand::trash({u("t2")})},
            TaskCommand::trash({u("t1"), u("t2")}), -1,
            {"t1 'Task t1' open A trashed:user r2", "t2 'Task t2' open A trashed:user r2"},
            {"t1 trashed user"}, {"remove A t1"});
        // Trashed tasks in the list are skipped, unknown ones are not: t3 refuses the whole
        // command and t1 stays live at revision 1.
        row("trash with an unknown id", {createT1}, TaskCommand::trash({u("t1"), u("t3")}), 0,
            {"t1 'Task t1' open A r1"}, {}, {});
        row("restore", {createT1, TaskCommand::trash({u("t1")})}, TaskCommand::restore({u("t1")}), -1,
            {"t1 'Task t1' open A r3"}, {"t1 restored"}, {"insert A t1"});
        // Note C goes to the Trash after the task did, so the task has no live note to return to.
        // It is restored into the inbox, and the block is inserted there.
        row("restore into the inbox", {TaskCommand::create(inC), TaskCommand::trash({u("t1")})},
            TaskCommand::restore({u("t1")}), -1, {"t1 'Task t1' open Inbox r3"}, {"t1 restored"},
            {"insert Inbox t1"}, true);
        row("restore a live task", {createT1}, TaskCommand::restore({u("t1")}), -1,
            {"t1 'Task t1' open A r1"}, {}, {});
        row("move", {createT1}, TaskCommand::move(u("t1"), noteOf("B")), -1, {"t1 'Task t1' open B r2"},
            {"t1 moved"}, {"remove A t1", "insert B t1"});
        row("move to its own note", {createT1}, TaskCommand::move(u("t1"), noteOf("A")), -1,
            {"t1 'Task t1' open A r1"}, {}, {});
        row("move to a trashed note", {createT1}, TaskCommand::move(u("t1"), noteOf("C")), 4,
            {"t1 'Task t1' open A r1"}, {}, {}, true);
        row("move a trashed task", {createT1, TaskCommand::trash({u("t1")})},
            TaskCommand::move(u("t1"), noteOf("B")), 5, {"t1 'Task t1' open A trashed:user r2"}, {}, {});
        // The task's row goes to the Trash under its own reason, but unlike a plain trash the
        // command returns no removal for the block.
        row("convertToChecklist", {createT1}, TaskCommand::convertToChecklist(u("t1")), -1,
            {"t1 'Task t1' open A trashed:converted r2"}, {"t1 convertedToChecklist"}, {});
        // Reminders don't count as a change to the task's row, so its revision stays 1 although
        // the history records the change. Snoozing behaves the same way.
        row("setReminders", {createT1},
            TaskCommand::setReminders(u("t1"), {absoluteReminder("r1", "t1", 1767225600000)}), -1,
            {"t1 'Task t1' open A r1"}, {"t1 remindersChanged"}, {});
        row("setReminders for another task", {createT1, createT2},
            TaskCommand::setReminders(u("t1"), {absoluteReminder("r1", "t2", 1767225600000)}), 10,
            {"t1 'Task t1' open A r1"}, {}, {});
        // The snooze runs until 1767229200000, which is 3600000 ms or one hour after the
        // reminder's own time, 1767225600000.
        row("snooze",
            {createT1, TaskCommand::setReminders(u("t1"), {absoluteReminder("r1", "t1", 1767225600000)})},
            TaskCommand::snooze(u("t1"), u("r1"), 1767229200000), -1, {"t1 'Task t1' open A r1"},
            {"t1 snoozed"}, {});
        // r1 exists but belongs to t2. Naming it together with t1 is refused with the same code as
        // a malformed reminder.
        row("snooze another task's reminder",
            {createT1, createT2,
             TaskCommand::setReminders(u("t2"), {absoluteReminder("r1", "t2", 1767225600000)})},
            TaskCommand::snooze(u("t1"), u("r1"), 1767229200000), 10, {"t1 'Task t1' open A r1"}, {}, {});
        // Setting a repeat turns the task into the first occurrence of a series: it gets key 0 and
        // its revision goes from 1 to 2.
        row("setRepeat", {TaskCommand::create(due("t1"))}, TaskCommand::setRepeat(u("t1"), repeatDaily), -1,
            {"t1 'Task t1' open A r2 key:0"}, {"t1 repeatSet"}, {});
        row("setRepeat without due date", {createT1}, TaskCommand::setRepeat(u("t1"), repeatDaily), 9,
            {"t1 'Task t1' open A r1"}, {}, {});
        row("setRepeat with interval 0", {TaskCommand::create(due("t1"))},
            TaskCommand::setRepeat(u("t1"), zeroInterval), 9, {"t1 'Task t1' open A r1"}, {}, {});
        // Both the series key and the revision stay as the setup left them, so "r2" here comes
        // from setting the repeat and not from turning it off.
        row("setRepeat off", {TaskCommand::create(due("t1")), TaskCommand::setRepeat(u("t1"), repeatDaily)},
            TaskCommand::setRepeat(u("t1"), std::nullopt), -1, {"t1 'Task t1' open A r2 key:0"},
            {"t1 repeatOff"}, {});
        // One operation writes to two tasks, and the order of the three history rows is part of
        // the expectation: the new task, then the link on the original, then its completion.
        row("createFollowUp completing the original", {createT1},
            TaskCommand::createFollowUp(followUp, u("t1"), {offsetReminder("r1", "f1", -30)}, true), -1,
            {"t1 'Task t1' completed A r2 done-now", "f1 'Task f1' open A r1"},
            {"f1 created followUp", "t1 followUpCreated", "t1 completed from:open"}, {"insert A f1"});
        // The flag asks for the original to be completed, but it already is. It keeps its old
        // completion time and revision, and no "completed" row is added.
        row("createFollowUp of a completed original", {createT1, TaskCommand::complete(u("t1"))},
            TaskCommand::createFollowUp(followUp, u("t1"), {}, true), -1,
            {"t1 'Task t1' completed A r2 done", "f1 'Task f1' open A r1"},
            {"f1 created followUp", "t1 followUpCreated"}, {"insert A f1"});
        // A trashed original is answered with 0, the code for an unknown task, and not with the 5
        // that update and move give for a trashed one.
        row("createFollowUp of a trashed original", {createT1, TaskCommand::trash({u("t1")})},
            TaskCommand::createFollowUp(followUp, u("t1"), {}, false), 0, {"f1 missing"}, {}, {});
        row("createFollowUp with a reminder of another task", {createT1},
            TaskCommand::createFollowUp(followUp, u("t1"), {offsetReminder("r1", "t1", -30)}, false), 10,
            {"f1 missing", "t1 'Task t1' open A r1"}, {}, {});
        // The task goes back to open and loses its next check, hence no "next" at the end of the
        // line.
        row("responseReceived", {TaskCommand::create(waiting("t1"))}, TaskCommand::responseReceived(u("t1")),
            -1, {"t1 'Task t1' open A r2"}, {"t1 responseReceived"}, {});
        row("responseReceived on an open task", {createT1}, TaskCommand::responseReceived(u("t1")), -1,
            {"t1 'Task t1' open A r1"}, {}, {});
        // This is where uncomplete differs from reopen: reopening ends in open, while this brings
        // back waiting. The history action is "reopened" for both.
        row("uncomplete restores waiting",
            {TaskCommand::create(waiting("t1")), TaskCommand::complete(u("t1"))},
            TaskCommand::uncomplete(u("t1")), -1, {"t1 'Task t1' waiting A r3 next"}, {"t1 reopened"}, {});
        row("uncomplete an open task", {createT1}, TaskCommand::uncomplete(u("t1")), -1,
            {"t1 'Task t1' open A r1"}, {}, {});
    }
    void commands()
    {
        QFETCH(QList<TaskCommand>, setup);
        QFETCH(bool, trashNoteC);
        QFETCH(TaskCommand, command);
        QFETCH(int, error);
        QFETCH(QStringList, after);
        QFETCH(QStringList, historyRows);
        QFETCH(QStringList, pendingEdits);
        // Setup goes through run(), so the blocks of these tasks are already in the documents when
        // the command under test is executed.
        for (const TaskCommand &step : setup)
            run(step);
        // Has to follow the setup, because some setups create a task in C, which would be refused
        // once the note is in the Trash.
        if (trashNoteC)
            library().trashNote(noteOf("C"));
        // One minute forward. Without this step, times written in setup would equal the command's
        // moment and "done" could not be told from "done-now".
        fixture->now += 60000;
        // Both counts are taken over the whole table (the condition is just 1) and after setup, so
        // a refused command has to leave them exactly equal.
        const int activityBefore = fixture->count(QStringLiteral("task_activity"), QStringLiteral("1"));
        const int operationsBefore = fixture->count(QStringLiteral("operations"), QStringLiteral("1"));
        // Zero is a real refusal code, so the test is for negative values and not for zero.
        if (error >= 0) {
            try {
                library().runTaskCommand(command, {});
                QFAIL("the command was not refused");
            } catch (const tasks::TaskError &refusal) {
                QCOMPARE(refusal.code(), error);
            }
            QCOMPARE(fixture->count(QStringLiteral("task_activity"), QStringLiteral("1")), activityBefore);
            QCOMPARE(fixture->count(QStringLiteral("operations"), QStringLiteral("1")), operationsBefore);
        } else {
            // Calls the library directly without resuming pending operations: the edits compared
            // are the ones the command hands back, not their effect on the documents.
            const auto result = library().runTaskCommand(command, {});
            QCOMPARE(history(result.operationId), historyRows);
            QCOMPARE(edits(result.blockChanges), pendingEdits);
        }
        QStringList described;
        // The first word of an expected line names the task to read: "t1 'Task t1' open A r1"
        // gives "t1". The lines therefore choose what is checked, after refusals as well as
        // successes.
        for (const QString &line : after)
            described.append(describe(line.section(u' ', 0, 0)));
        QCOMPARE(described, after);
    }

    // A create keeps a follow-up of a task in the Trash, and forgets one that no row has.
    void followUpOfCreatedTask()
    {
        run(TaskCommand::create(taskIn("t1")));
        run(TaskCommand::trash({u("t1")}));
        payload::Task kept = taskIn("t2");
        // createFollowUp refuses a trashed original, but a plain create that carries the link
        // keeps it, since the row of t1 still exists.
        kept.followUpOf = u("t1");
        payload::Task dropped = taskIn("t3");
        // No task has this id. The create isn't refused; the link is cleared, and the other task
        // in the same command is not affected.
        dropped.followUpOf = u("nobody");
        run(TaskCommand::createMany({kept, dropped}));
        QCOMPARE(library().task(u("t2"))->followUpOf, std::optional<QString>(u("t1")));
        QCOMPARE(library().task(u("t3"))->followUpOf, std::nullopt);
    }

    // Each command and the command the task center runs to undo it: the task, its reminders
    // (generations aside) and the note documents come back exactly.
    void undoRestores_data()
    {
        QTest::addColumn<TaskCommand>("command");
        QTest::addColumn<TaskCommand>("undo");
        // Sets many fields at once, including the status and the details document, so the undo has
        // to bring back the earlier value of each, also where that value was empty.
        tasks::TaskPatch everything;
        everything.title = QStringLiteral("Changed");
        everything.details = QJsonObject{
            {"type", "doc"},
            {"content", QJsonArray{QJsonObject{
                            {"type", "paragraph"},
                            {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Notes"}}}}}}}};
        everything.due = TaskDate::timed(1767225600000, QStringLiteral("America/New_York"));
        everything.flagged = true;
        everything.priority = QStringLiteral("high");
        everything.assignee = QStringLiteral("me");
        everything.status = QStringLiteral("waiting");
        everything.waitingOn = QStringLiteral("Bob");
        everything.nextCheck = TaskDate::forDay({2026, 2, 1}, QStringLiteral("UTC"));
        // The undo of an update depends on the task as it was before, which isn't known here. The
        // empty command only fills the column and is replaced in undoRestores().
        QTest::newRow("update every field") << TaskCommand::update(u("t1"), everything) << TaskCommand();
        QTest::newRow("complete") << TaskCommand::complete(u("t1")) << TaskCommand::uncomplete(u("t1"));
        QTest::newRow("trash") << TaskCommand::trash({u("t1")}) << TaskCommand::restore({u("t1")});
        // The way back names position 1, because t1 stood between t0 and t2. The note alone would
        // not say where among the blocks it belongs.
        QTest::newRow("move") << TaskCommand::move(u("t1"), noteOf("B"))
                              << TaskCommand::move(u("t1"), noteOf("A"), 1);
        // There is no special undo for reminders: the former list is set again. r1 was removed by
        // the command, so it is made anew and may come back with a higher generation.
        QTest::newRow("setReminders")
            << TaskCommand::setReminders(u("t1"), {offsetReminder("r2", "t1", 15)})
            << TaskCommand::setReminders(u("t1"), {offsetReminder("r1", "t1", -60)});
    }
    void undoRestores()
    {
        QFETCH(TaskCommand, command);
        QFETCH(TaskCommand, undo);
        payload::Task task = due("t1");
        task.priority = QStringLiteral("low");
        // t0 and t2 surround t1 in note A, so a block that returns to the wrong place changes the
        // list that is compared at the end.
        run(TaskCommand::create(taskIn("t0")));
        run(TaskCommand::create(task));
        run(TaskCommand::create(taskIn("t2")));
        run(TaskCommand::setReminders(u("t1"), {offsetReminder("r1", "t1", -60)}));
        const payload::Task before = *library().task(u("t1"));
        const QList<payload::Reminder> remindersBefore = reminders("t1");
        const QStringList documentBefore = documentBlocks("A");
        QCOMPARE(documentBefore.size(), 3);

        fixture->now += 60000;
        run(command);
        // The reverse patch is built from the snapshot taken before the command ran; the task read
        // afterwards would already hold the new values.
        if (command.kind == TaskCommand::Kind::update)
            undo = TaskCommand::update(u("t1"), command.patch.undoFor(before));
        fixture->now += 60000;
        run(undo);

        payload::Task restored = *library().task(u("t1"));
        // Undoing is itself a change, so the revision may grow but must not fall. It and the
        // update time are then copied from the snapshot, which lets one comparison cover the rest
        // of the task.
        QVERIFY(restored.revision >= before.revision);
        restored.revision = before.revision;
        restored.updatedAt = before.updatedAt;
        QCOMPARE(restored, before);
        QList<payload::Reminder> remindersAfter = reminders("t1");
        QCOMPARE(remindersAfter.size(), remindersBefore.size());
        // Generations may only grow too, since an undo can renew a reminder. They are checked and
        // then evened out, so that the comparison of the lists covers what is left.
        for (qsizetype i = 0; i < remindersAfter.size(); ++i) {
            QVERIFY(remindersAfter[i].generation >= remindersBefore[i].generation);
            remindersAfter[i].generation = remindersBefore[i].generation;
        }
        QCOMPARE(remindersAfter, remindersBefore);
        QCOMPARE(documentBlocks("A"), documentBefore);
        // Note B has to end with its one empty paragraph, showing that a move and its undo leave
        // no block behind there.
        QCOMPARE(documentBlocks("B"), QStringList{QString()});
    }

    void reminderGenerations_data()
    {
        QTest::addColumn<QList<payload::Reminder>>("list");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("after"); // name:generation:snoozed
        // r1 is tied to the due date and r2 to a fixed instant. The test moves the due date once
        // before it applies a list, so r1 enters at generation 2 and r2 at 1.
        const payload::Reminder r1 = offsetReminder("r1", "t1", -60);
        const payload::Reminder r2 = absoluteReminder("r2", "t1", 1767225600000);
        payload::Reminder r1Disabled = r1;
        r1Disabled.enabled = false;
        // A caller can't choose the generation: the 40 sent here is ignored and the stored 2
        // stays.
        payload::Reminder r1Carried = r1;
        r1Carried.generation = 40;
        // The limit for an offset is 366 days in minutes: 366 * 24 * 60 = 527040. That value is
        // accepted, also as a negative one, and 527041 is refused.
        payload::Reminder r3 = offsetReminder("r3", "t1", 527040);
        payload::Reminder r3TooFar = offsetReminder("r3", "t1", 527041);
        payload::Reminder upper = offsetReminder("r3", "t1", -527040);
        upper.id = upper.id.toUpper();
        payload::Reminder hour24 = r1;
        hour24.dateOnlyHour = 24;
        // These two fail for different reasons. The first names t2 as its task in a list for t1;
        // the second names t1, but its id already belongs to a reminder of t2.
        payload::Reminder foreign = absoluteReminder("r9", "t2", 1767225600000);
        payload::Reminder otherTasksId = absoluteReminder("r9", "t1", 1767225600000);
        QTest::newRow("same list again")
            << QList<payload::Reminder>{r1, r2} << -1 << QStringList{"r1:2", "r2:1"};
        QTest::newRow("carried generation ignored")
            << QList<payload::Reminder>{r1Carried, r2} << -1 << QStringList{"r1:2", "r2:1"};
        QTest::newRow("enabled flag changed")
            << QList<payload::Reminder>{r1Disabled, r2} << -1 << QStringList{"r1:3", "r2:1"};
        QTest::newRow("empty list") << QList<payload::Reminder>{} << -1 << QStringList{};
        // The list given here is only the first of two steps. reminderGenerations() finds this row
        // by its tag, applies the list and then puts its own second list and expectation in place.
        QTest::newRow("removed and made again") << QList<payload::Reminder>{r2} << -1 << QStringList{"r2:1"};
        QTest::newRow("366 days") << QList<payload::Reminder>{r1, r2, r3} << -1
                                  << QStringList{"r1:2", "r2:1", "r3:1"};
        QTest::newRow("upper-case id")
            << QList<payload::Reminder>{r1, r2, upper} << -1 << QStringList{"r1:2", "r2:1", "R3:1"};
        // The list also leaves out r2, yet r2 is expected afterwards: a refused list changes
        // nothing, neither additions nor removals.
        QTest::newRow("past 366 days")
            << QList<payload::Reminder>{r1, r3TooFar} << 10 << QStringList{"r1:2", "r2:1"};
        QTest::newRow("hour 24") << QList<payload::Reminder>{hour24} << 10 << QStringList{"r1:2", "r2:1"};
        QTest::newRow("another task's id")
            << QList<payload::Reminder>{foreign} << 10 << QStringList{"r1:2", "r2:1"};
        QTest::newRow("id of another task's reminder")
            << QList<payload::Reminder>{otherTasksId} << 10 << QStringList{"r1:2", "r2:1"};
    }
    // r1 starts at generation 2 (its due date moved once); r2 at 1.
    void reminderGenerations()
    {
        QFETCH(QList<payload::Reminder>, list);
        QFETCH(int, error);
        QFETCH(QStringList, after);
        run(TaskCommand::create(due("t1")));
        run(TaskCommand::create(taskIn("t2")));
        // Gives r9 an owner, which the rows on another task's reminder need in order to be
        // refused.
        run(TaskCommand::setReminders(u("t2"), {absoluteReminder("r9", "t2", 1767225600000)}));
        run(TaskCommand::setReminders(
            u("t1"), {offsetReminder("r1", "t1", -60), absoluteReminder("r2", "t1", 1767225600000)}));
        // Moving the due date from 10 to 11 June shifts the firing of r1, which goes from
        // generation 1 to 2. r2 has a fixed time and stays at 1.
        tasks::TaskPatch moveDue;
        moveDue.due = TaskDate::forDay({2025, 6, 11}, QStringLiteral("Europe/Berlin"));
        run(TaskCommand::update(u("t1"), moveDue));
        // r1's generations 1 and 2 were delivered; made again it starts above them.
        fixture->run(
            QStringLiteral("INSERT INTO reminder_deliveries (reminder_id, generation, channel, fire_at, "
                           "state, updated_at) VALUES (?, 1, 'local', ?, 'delivered', ?), (?, 2, "
                           "'local', ?, 'delivered', ?)"),
            {u("r1"), fixture->nowText(), fixture->nowText(), u("r1"), fixture->nowText(),
             fixture->nowText()});
        // The first list takes r1 out, the second brings it back under the same id. It must start
        // at 3, since deliveries for generations 1 and 2 are on record and a restart at 1 would
        // use their numbers again.
        if (QByteArray(QTest::currentDataTag()) == "removed and made again") {
            run(TaskCommand::setReminders(u("t1"), list));
            list = {offsetReminder("r1", "t1", -60), absoluteReminder("r2", "t1", 1767225600000)};
            after = QStringList{"r1:3", "r2:1"};
        }
        const int deliveries = fixture->count(QStringLiteral("reminder_deliveries"), QStringLiteral("1"));
        // A refusal is compared by its code. If nothing is thrown, the check inside the block
        // fails for any row that expected one, so neither case passes unnoticed.
        try {
            run(TaskCommand::setReminders(u("t1"), list));
            QCOMPARE(error, -1);
        } catch (const tasks::TaskError &refusal) {
            QCOMPARE(refusal.code(), error);
        }
        QStringList described;
        for (const payload::Reminder &reminder : reminders("t1")) {
            QString name = nameOf(reminder.id);
            // nameOf() knows no reminder names and answers "new", so the id is matched here. One
            // stored in upper case is shown as "R3", which proves that its spelling was kept.
            for (const QString candidate : {"r1", "r2", "r3"}) {
                if (reminder.id == u(candidate))
                    name = candidate;
                else if (reminder.id == u(candidate).toUpper())
                    name = candidate.toUpper();
            }
            described.append(QStringLiteral("%1:%2").arg(name).arg(reminder.generation));
        }
        // Both lists are sorted because the order in which the library returns the reminders is
        // not part of what is checked.
        described.sort();
        after.sort();
        QCOMPARE(described, after);
        // Delivery records must outlive the reminders they belong to, even when the list is
        // emptied. More rows than before are allowed, fewer are not.
        QVERIFY(fixture->count(QStringLiteral("reminder_deliveries"), QStringLiteral("1")) >= deliveries);
    }

    // Date changes renew the reminders whose firing they move, and only those.
    void rescheduling()
    {
        run(TaskCommand::create(waiting("t1")));
        tasks::TaskPatch addDue;
        addDue.due = TaskDate::forDay({2025, 6, 10}, QStringLiteral("UTC"));
        run(TaskCommand::update(u("t1"), addDue));
        // Bound to the next check and not to the due date, so it should ignore the due date
        // changes below and react only when the next check goes away.
        payload::Reminder nextCheck;
        nextCheck.id = u("r3");
        nextCheck.taskId = u("t1");
        nextCheck.kind = tasks::ReminderKind::nextCheck;
        run(TaskCommand::setReminders(u("t1"), {offsetReminder("r1", "t1", -60),
                                                absoluteReminder("r2", "t1", 1767225600000), nextCheck}));
        // A snooze moves the firing and so raises the generation by one: r1 and r2 go from 1 to 2.
        run(TaskCommand::snooze(u("t1"), u("r1"), 1767229200000));
        run(TaskCommand::snooze(u("t1"), u("r2"), 1767229200000));
        QCOMPARE(reminder("t1", "r1").generation, 2);
        tasks::TaskPatch dayLater;
        dayLater.due = TaskDate::forDay({2025, 6, 11}, QStringLiteral("UTC"));
        // r1 depends on the due date: it goes to 3 and its snooze is dropped, as it was meant for
        // the old date. r2 keeps its snooze and generation, and r3 stays at 1.
        run(TaskCommand::update(u("t1"), dayLater));
        QCOMPARE(reminder("t1", "r1").generation, 3);
        QCOMPARE(reminder("t1", "r1").snoozedUntil, std::nullopt);
        QCOMPARE(reminder("t1", "r2").generation, 2);
        QCOMPARE(reminder("t1", "r2").snoozedUntil, std::optional<qint64>(1767229200000));
        QCOMPARE(reminder("t1", "r3").generation, 1);
        // The response clears the next check, so r3 is renewed to 2, while r1 stays at 3 because
        // the due date is untouched.
        run(TaskCommand::responseReceived(u("t1")));
        QCOMPARE(reminder("t1", "r1").generation, 3);
        QCOMPARE(reminder("t1", "r3").generation, 2);
        tasks::TaskPatch noDue;
        // Assigning an empty optional sets the field to "no due date", which is different from not
        // setting it. Losing the date counts as a move for r1, which goes to 4.
        noDue.due = std::optional<TaskDate>();
        run(TaskCommand::update(u("t1"), noDue));
        QCOMPARE(reminder("t1", "r1").generation, 4);
    }

    // A daily series at 09:00 local time keeps 09:00 across the change of clocks; the expected
    // instants come from Python's zoneinfo.
    void seriesAcrossDaylightSaving_data()
    {
        // The start days lie shortly before a change of clocks, so it falls within the three
        // occurrences tested. In Berlin, 09:00 is 08:00 UTC on 29 March and 07:00 UTC on 30 March,
        // 23 hours apart; adding a fixed 24 hours would give 10:00 local time.
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("frequency");
        QTest::newRow("Berlin, spring forward") << "Europe/Berlin"
                                                << "2025-03-29"
                                                << "daily";
        QTest::newRow("New York, fall back") << "America/New_York"
                                             << "2025-11-01"
                                             << "daily";
        QTest::newRow("Sydney, April") << "Australia/Sydney"
                                       << "2025-04-05"
                                       << "daily";
        QTest::newRow("London, weekly") << "Europe/London"
                                        << "2025-03-25"
                                        << "weekly";
    }
    void seriesAcrossDaylightSaving()
    {
        QFETCH(QString, zone);
        QFETCH(QString, day);
        QFETCH(QString, frequency);
        const int step = frequency == QLatin1String("weekly") ? 7 : 1;
        // The script gets zone, day and step as its three arguments and prints three instants in
        // milliseconds, one per line. It combines the local date with 09:00 anew for each day, so
        // the offset valid on that day is used.
        const auto oracle = testing::runPython(
            QStringLiteral(
                "import sys, datetime, zoneinfo\n"
                "z = zoneinfo.ZoneInfo(sys.argv[1])\n"
                "d = datetime.date.fromisoformat(sys.argv[2])\n"
                "for k in range(3):\n"
                "    t = datetime.datetime.combine(d + datetime.timedelta(days=k * int(sys.argv[3])),\n"
                "                                  datetime.time(9, 0), tzinfo=z)\n"
                "    print(int(t.timestamp() * 1000))\n"),
            {zone, day, QString::number(step)});
        QVERIFY2(oracle.ok, qPrintable(oracle.error));
        QList<qint64> expected;
        // Trimming removes the final line break, which would otherwise add an empty entry that
        // reads as 0.
        for (const QByteArray &line : oracle.output.trimmed().split('\n'))
            expected.append(line.toLongLong());
        QCOMPARE(expected.size(), 3);

        payload::Task task = taskIn("t1");
        task.due = TaskDate::timed(expected[0], zone);
        run(TaskCommand::create(task));
        // The rule is anchored on the local calendar day, the same day on which the first due
        // instant falls in that zone.
        const QDate anchor = QDate::fromString(day, Qt::ISODate);
        run(TaskCommand::setRepeat(u("t1"), tasks::RecurrenceRule::defaultFor(
                                                frequency, {anchor.year(), anchor.month(), anchor.day()})));
        run(TaskCommand::setReminders(u("t1"), {offsetReminder("r1", "t1", -30)}));
        QString current = u("t1");
        for (int k = 1; k <= 2; ++k) {
            // Each occurrence is completed an hour after it fell due.
            fixture->now = expected[k - 1] + 3600000;
            const auto result = run(TaskCommand::complete(current));
            QCOMPARE(result.tasks.size(), 2);
            // The result holds the completed task and its successor. Which of them comes first is
            // not relied on, so the successor is found as the one with the other id.
            const payload::Task next =
                result.tasks.at(0).id == current ? result.tasks.at(1) : result.tasks.at(0);
            QCOMPARE(next.due, std::optional<TaskDate>(TaskDate::timed(expected[k], zone)));
            // The first task has key 0, so after k completions the successor carries k, and its
            // due instant is entry k of the expected list.
            QCOMPARE(next.occurrenceKey, std::optional<QString>(QString::number(k)));
            const auto copied = library().taskReminders(next.id);
            QCOMPARE(copied.size(), 1);
            // The successor gets its own copy of the reminder with the same offset, counted from
            // generation 1 again.
            QCOMPARE(copied.at(0).minutes, -30);
            QCOMPARE(copied.at(0).generation, 1);
            // In the first round the completed task reads "t1". In the second it is a generated
            // one and reads "new", like its successor.
            QCOMPARE(history(result.operationId),
                     (QStringList{nameOf(current) + QStringLiteral(" completed from:open"),
                                  "new created repeat"}));
            current = next.id;
        }
    }

    // Complete, uncomplete and complete again: one successor, withdrawn and brought back; once
    // the user changes it, it stays.
    void completionTakenBack()
    {
        payload::Task task = due("t1");
        // Starting from waiting lets the test see that taking the completion back returns to the
        // former status and not simply to open.
        task.status = QStringLiteral("waiting");
        run(TaskCommand::create(task));
        run(TaskCommand::setRepeat(
            u("t1"), tasks::RecurrenceRule::defaultFor(QStringLiteral("daily"), {2025, 6, 10})));
        fixture->setNow(QStringLiteral("2025-06-10T12:00:00.000Z"));
        const auto completed = run(TaskCommand::complete(u("t1")));
        QCOMPARE(completed.tasks.size(), 2);
        const QString successor =
            completed.tasks.at(0).id == u("t1") ? completed.tasks.at(1).id : completed.tasks.at(0).id;
        // The successor's block stands right after that of the task it came from.
        QCOMPARE(documentBlocks("A"), (QStringList{"t1", "new"}));

        fixture->now += 60000;
        const auto undone = run(TaskCommand::uncomplete(u("t1")));
        // Taking the completion back also withdraws the untouched successor: it goes to the Trash
        // and its block leaves the note.
        QCOMPARE(history(undone.operationId), (QStringList{"t1 reopened", "new undone"}));
        QCOMPARE(library().task(u("t1"))->status, QStringLiteral("waiting"));
        QVERIFY(library().task(successor)->deletedAt);
        QCOMPARE(documentBlocks("A"), QStringList{"t1"});

        fixture->now += 60000;
        const auto redone = run(TaskCommand::complete(u("t1")));
        QCOMPARE(history(redone.operationId), (QStringList{"t1 completed from:waiting", "new redone"}));
        // The second completion brings the same row back from the Trash. A count of 1 shows that
        // no second successor was generated beside it.
        QCOMPARE(fixture->count(QStringLiteral("tasks"), QStringLiteral("generated_from = ?"), {u("t1")}), 1);
        QVERIFY(!library().task(successor)->deletedAt);
        QCOMPARE(library().task(successor)->due,
                 std::optional<TaskDate>(TaskDate::forDay({2025, 6, 11}, QStringLiteral("Europe/Berlin"))));
        QCOMPARE(documentBlocks("A"), (QStringList{"t1", "new"}));

        fixture->now += 60000;
        // This edit is what makes the difference: the successor now holds the user's work, so the
        // next uncomplete leaves it live, records successorKept on t1 and returns a notice.
        run(TaskCommand::update(successor, titlePatch(QStringLiteral("Edited"))));
        const auto kept = run(TaskCommand::uncomplete(u("t1")));
        QCOMPARE(history(kept.operationId), (QStringList{"t1 reopened", "t1 successorKept"}));
        QCOMPARE(kept.notices,
                 QStringList{"The next occurrence was kept because it was changed after it was created."});
        QVERIFY(!library().task(successor)->deletedAt);
    }

    // Long overdue in schedule mode: the occurrences jumped over are counted.
    void skippedOccurrences()
    {
        run(TaskCommand::create(due("t1")));
        run(TaskCommand::setRepeat(
            u("t1"), tasks::RecurrenceRule::defaultFor(QStringLiteral("daily"), {2025, 6, 10})));
        // The task was due on 10 June and is completed on the 14th. The occurrences of 11, 12 and
        // 13 June are passed over, which makes three skipped; the next one is that of 14 June with
        // key 4, so the day of completion itself isn't skipped.
        fixture->setNow(QStringLiteral("2025-06-14T12:00:00.000Z"));
        const auto result = run(TaskCommand::complete(u("t1")));
        QCOMPARE(history(result.operationId),
                 (QStringList{"t1 completed from:open", "new created repeat,skipped:3"}));
        const payload::Task next = result.tasks.at(0).id == u("t1") ? result.tasks.at(1) : result.tasks.at(0);
        QCOMPARE(next.occurrenceKey, std::optional<QString>(QStringLiteral("4")));
    }
};

// The class uses Q_OBJECT and is defined in a .cpp, so the moc output has to be included after it,
// as done below; without that the test's meta-object code would be missing at link time.
VELM_TEST_GUILESS_MAIN(TaskCommandsTest)

#include "tst_taskcommands.moc"

} // namespace tst_taskcommands
