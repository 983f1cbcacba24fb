/*
 * Checks that tasks and the task blocks in note documents stay in step, whichever side changes
 * first. Saving a document can trash, restore or move tasks; a command changes the task at once
 * and leaves its document edit in the operations log until a save or a resume settles it. Further
 * tests cover notes going to the Trash, the inbox note, rebuilding the block mirror and importing
 * tasks. Results are mostly compared as short texts, so one line shows note, deletion reason,
 * revision and position together. The fixture's clock stands still unless a test moves it.
 */
#include "clockedlibrary.h"
#include "taskfixture.h"
#include "tasklibrarycase.h"

#include "document/timecodec.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/tasks/taskoperations.h"
#include "tasks/taskcommand.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QTest>
#include <QUuid>

namespace tst_taskblocks {

using namespace velm;
using velm::tasks::TaskCommand;
using velm::tasks::TaskDate;

namespace {

using testing::absoluteReminder;
using testing::noteOf;
using testing::taskIn;

// Ids are derived from the name, so the same short name gives the same id in set-up, SQL and
// expectations.
QString u(const QString &name)
{
    return testing::namedId(name);
}

// A note document: a paragraph, then the named tasks' blocks.
store::PreparedNote documentWith(const QStringList &taskNames)
{
    // The paragraph takes position 0, so the first named task stands at 1; the "@1" and "@2" in
    // the expectations come from this.
    QJsonArray content{QJsonObject{{"type", "paragraph"},
                                   {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Top"}}}}}};
    // Must build the block id as taskIn does, or the saved block would not belong to the task of
    // that name.
    for (const QString &name : taskNames)
        content.append(store::taskNode(u(name), u(QStringLiteral("blk-") + name)));
    return testing::ClockedLibrary::prepared(QJsonObject{{"type", "doc"}, {"content", content}});
}

} // namespace

// The inherited init() and cleanup() run around each data row as well, so every row starts with a
// new library and the notes A, B and C.
class TaskBlocksTest : public testing::TaskLibraryCase {
    Q_OBJECT

    QString nameOf(const QString &id)
    {
        for (const QString note : {"A", "B", "C"}) {
            if (id == noteOf(note))
                return note;
        }
        if (id == library().meta(QStringLiteral("tasks_inbox_note_id")))
            return QStringLiteral("Inbox");
        // An id that matches no known note is returned as it is, so it shows up in the failed
        // comparison.
        return id;
    }
    void save(const QString &note, const QStringList &taskNames)
    {
        library().saveNoteContent(noteOf(note), std::nullopt, documentWith(taskNames), false);
    }
    QString describe(const QString &name)
    {
        const auto rows = store::queryRows(
            library().database(),
            QStringLiteral("SELECT note_id, deleted_with, revision, note_position FROM tasks WHERE id = ?"),
            {u(name)});
        if (rows.empty())
            return name + QStringLiteral(" missing");
        const auto &row = rows.front();
        // For example "t1 A block r2 @1": task t1 in note A, trashed because its block went,
        // revision 2, position 1. The texts go into one arg() call, so a percent sign inside one
        // of them isn't taken for a placeholder.
        return QStringLiteral("%1 %2 %3 r%4 @%5")
            .arg(name, nameOf(row.at(0).toString()),
                 row.at(1).isNull() ? QStringLiteral("live") : row.at(1).toString(), row.at(2).toString(),
                 row.at(3).toString());
    }
    QStringList history(const QString &name)
    {
        QStringList lines;
        // An entry with fields reads "trashed block", one without just "created"; several fields
        // are joined by commas.
        for (const store::TaskActivity &entry : library().taskActivity(u(name)))
            lines.append(entry.fields.isEmpty() ? entry.action
                                                : entry.action + u' ' + entry.fields.join(u','));
        return lines;
    }

private slots:
    // Steps: "A=t1 t2" stores note A's document with those task blocks, "trash C" sends note C to
    // the Trash, "user-trash t1" trashes the task by command and lets its edit reach the document.
    void blocksOfSavedDocuments_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("historyRows");
        QTest::newRow("block deleted")
            << QStringList{"A=t2"} << "t1 A block r2 @1" << QStringList{"created", "trashed block"};
        QTest::newRow("block deleted and back") << QStringList{"A=t2", "A=t1 t2"} << "t1 A live r3 @1"
                                                << QStringList{"created", "trashed block", "restored block"};
        // Saving B alone changes nothing, as the copy row below shows. The move happens when A is
        // saved without the block: it is found in B, so the task changes note in one revision
        // instead of being trashed.
        QTest::newRow("cut to B, B saved first")
            << QStringList{"B=t1", "A=t2"} << "t1 B live r2 @1" << QStringList{"created", "moved block"};
        // In this order A's save finds the block nowhere and trashes the task, and B's save then
        // restores it there. The end is the same, but it takes two revisions and reads differently
        // in the history.
        QTest::newRow("cut to B, A saved first") << QStringList{"A=t2", "B=t1"} << "t1 B live r3 @1"
                                                 << QStringList{"created", "trashed block", "restored block"};
        // While A still holds the block, the task stays in A, however many other notes show it.
        QTest::newRow("copy pasted into B")
            << QStringList{"B=t1"} << "t1 A live r1 @1" << QStringList{"created"};
        // A block in a trashed note doesn't bring the task back: it stays trashed in A, at the
        // position it last had.
        QTest::newRow("pasted into a note in the Trash")
            << QStringList{"trash C", "A=t2", "C=t1"} << "t1 A block r2 @1"
            << QStringList{"created", "trashed block"};
        // A new position is stored without a new revision or a history entry, since the task
        // itself hasn't changed.
        QTest::newRow("reordered") << QStringList{"A=t2 t1"} << "t1 A live r1 @2" << QStringList{"created"};
        // Writing the block again overrules the user's trashing: revision 2 from the command, 3
        // from the restore.
        QTest::newRow("user-trashed block written again")
            << QStringList{"user-trash t1", "A=t1 t2"} << "t1 A live r3 @1"
            << QStringList{"created", "trashed user", "restored block"};
        // Both ways raise the revision, yet the history stays at "created", because it was the
        // note that moved and not the task.
        QTest::newRow("note to the Trash and back")
            << QStringList{"trash A", "restore A"} << "t1 A live r3 @1" << QStringList{"created"};
    }
    void blocksOfSavedDocuments()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, after);
        QFETCH(QStringList, historyRows);
        // The commands leave two insertions waiting in the log; the save that follows shows both
        // blocks, which settles them without a resume.
        library().runTaskCommand(TaskCommand::createMany({taskIn("t1"), taskIn("t2")}), {});
        save(QStringLiteral("A"), {"t1", "t2"});
        QCOMPARE(library().pendingOperations().size(), 0);
        for (const QString &step : steps) {
            // Moves the clock on by a second, so each step is stamped later than the one before.
            fixture->now += 1000;
            if (step.startsWith(QLatin1String("trash ")))
                library().trashNote(noteOf(step.mid(6)));
            else if (step.startsWith(QLatin1String("restore ")))
                library().restoreNote(noteOf(step.mid(8)));
            else if (step.startsWith(QLatin1String("user-trash "))) {
                library().runTaskCommand(TaskCommand::trash({u(step.mid(11))}), {});
                // The command only logs the removal of the block; resuming carries it into the
                // document, so that a later save really writes the block anew.
                library().resumePendingOperations();
            } else
                save(step.section(u'=', 0, 0), step.section(u'=', 1).split(u' ', Qt::SkipEmptyParts));
        }
        QCOMPARE(describe(QStringLiteral("t1")), after);
        QCOMPARE(history(QStringLiteral("t1")), historyRows);
        // The mirror always holds exactly the stored documents' blocks.
        for (const QString note : {"A", "B", "C"}) {
            const auto prepared = store::documentFromJson(
                fixture
                    ->value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"),
                            {noteOf(note)})
                    .toString()
                    .toUtf8());
            QSet<QString> listed;
            // The expected set is read from the stored JSON itself, so it doesn't depend on the
            // mirror table it is compared with.
            for (const store::TaskBlockRef &block : prepared->tasks)
                listed.insert(block.blockId);
            QCOMPARE(library().taskBlockIds(noteOf(note)), listed);
        }
    }

    // A command's new task isn't trashed by a save that doesn't show it yet; the save that shows
    // it settles the operation.
    void pendingInsertSurvivesSaves()
    {
        save(QStringLiteral("A"), {});
        const auto created = library().runTaskCommand(TaskCommand::create(taskIn("t1")), {});
        QCOMPARE(created.blockChanges.size(), 1);
        fixture->now += 1000;
        // The document still lacks the block, just as after a deletion; the waiting insertion is
        // what tells the two apart and keeps the task live.
        save(QStringLiteral("A"), {});
        // The position is still 0 because no saved document has shown the block yet; it becomes 1
        // with the save below.
        QCOMPARE(describe(QStringLiteral("t1")), QStringLiteral("t1 A live r1 @0"));
        QCOMPARE(library().pendingOperations().size(), 1);
        fixture->now += 1000;
        save(QStringLiteral("A"), {"t1"});
        QCOMPARE(library().pendingOperations().size(), 0);
        // The time of application is that of the save which showed the block, two seconds after
        // the command was run.
        QCOMPARE(fixture
                     ->value(QStringLiteral("SELECT state || ' ' || applied_at FROM operations WHERE id = ?"),
                             {created.operationId})
                     .toString(),
                 QStringLiteral("applied ") + fixture->nowText());
        QCOMPARE(describe(QStringLiteral("t1")), QStringLiteral("t1 A live r1 @1"));
    }

    // A note to the Trash and back keeps its tasks: exactly those that went with it come back,
    // and their reminders that fell due meanwhile are not delivered late.
    void noteToTheTrashAndBack()
    {
        library().runTaskCommand(TaskCommand::createMany({taskIn("t1"), taskIn("t2")}), {});
        library().resumePendingOperations();
        // Trashed by the user before the note goes, so t2 has its own reason and must not return
        // with the note.
        library().runTaskCommand(TaskCommand::trash({u("t2")}), {});
        library().resumePendingOperations();
        // r1 falls due while the note is in the Trash, r2 a day later and so after the restore.
        const qint64 inTwoHours = fixture->now + 2 * 3600000;
        library().runTaskCommand(
            TaskCommand::setReminders(u("t1"), {absoluteReminder("r1", "t1", inTwoHours),
                                                absoluteReminder("r2", "t1", inTwoHours + 86400000)}),
            {});
        const QString documentBefore =
            fixture
                ->value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"),
                        {noteOf("A")})
                .toString();

        fixture->now += 1000;
        library().trashNote(noteOf("A"));
        // Revision 2 comes from the note's trashing alone, as setting the reminders didn't raise
        // it; t2 keeps both its reason and its revision.
        QCOMPARE(describe(QStringLiteral("t1")), QStringLiteral("t1 A note r2 @0"));
        QCOMPARE(describe(QStringLiteral("t2")), QStringLiteral("t2 A user r2 @0"));
        // The one row left is t1's: the mirror follows the stored document, which a note keeps in
        // the Trash, and t2's block had already been taken out.
        QCOMPARE(fixture->count(QStringLiteral("task_blocks"), QStringLiteral("note_id = ?"), {noteOf("A")}),
                 1);

        // Three hours take the clock past r1 but leave r2 almost a day ahead.
        fixture->now += 3 * 3600000;
        library().restoreNote(noteOf("A"));
        QCOMPARE(describe(QStringLiteral("t1")), QStringLiteral("t1 A live r3 @0"));
        QCOMPARE(describe(QStringLiteral("t2")), QStringLiteral("t2 A user r2 @0"));
        QCOMPARE(library().taskReminders(u("t1")).size(), 2);
        QCOMPARE(fixture
                     ->value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"),
                             {noteOf("A")})
                     .toString(),
                 documentBefore);
        const QList<store::ReminderDelivery> deliveries = library().reminderDeliveries();
        // Only the overdue r1 gets a delivery, canceled and with its original time, so it counts
        // as handled and isn't shown late. r2 has none and can still fire.
        QCOMPARE(deliveries.size(), 1);
        QCOMPARE(deliveries.at(0).reminderId, u("r1"));
        QCOMPARE(deliveries.at(0).fireAt, inTwoHours);
        QCOMPARE(deliveries.at(0).state, tasks::DeliveryState::canceled);
        QCOMPARE(history(QStringLiteral("t1")), (QStringList{"created", "remindersChanged"}));

        // Deleted for good, the note's trashed task goes with its reminders and history; other
        // notes' tasks stay.
        library().runTaskCommand(TaskCommand::create(taskIn("t3", QStringLiteral("B"))), {});
        library().trashNote(noteOf("A"));
        library().deleteNoteForever(noteOf("A"));
        // The task left is t3 in note B. t2, which the user had trashed, goes with note A as well.
        QCOMPARE(fixture->count(QStringLiteral("tasks"), QStringLiteral("1")), 1);
        QCOMPARE(fixture->count(QStringLiteral("reminders"), QStringLiteral("1")), 0);
        QCOMPARE(fixture->count(QStringLiteral("reminder_deliveries"), QStringLiteral("1")), 0);
        QCOMPARE(fixture->count(QStringLiteral("task_activity"), QStringLiteral("task_id != ?"), {u("t3")}),
                 0);
    }

    void tasksInbox()
    {
        // The inbox note is made on the first request and its id kept in the library's meta table,
        // so the second request returns the same note.
        const QString first = library().tasksInboxNote();
        QCOMPARE(library().noteSummary(first).title, QStringLiteral("Tasks Inbox"));
        QCOMPARE(library().tasksInboxNote(), first);
        library().trashNote(first);
        // A remembered note that is in the Trash no longer serves: a new one is made and the
        // stored id replaced.
        const QString second = library().tasksInboxNote();
        QVERIFY(second != first);
        QCOMPARE(library().meta(QStringLiteral("tasks_inbox_note_id")), second);
        QVERIFY(!library().isLiveNote(first));
        QVERIFY(library().isLiveNote(second));
        QVERIFY(!library().isLiveNote(u("nowhere")));
    }

    // Missing rows are rebuilt from the stored documents, and nothing else is touched.
    void repairAtOpen()
    {
        library().runTaskCommand(TaskCommand::createMany({taskIn("t1"), taskIn("t2", QStringLiteral("B"))}),
                                 {});
        library().resumePendingOperations();
        // Two different disturbances: A loses its mirror rows, while B keeps its row with a
        // position that doesn't match the document.
        fixture->run(QStringLiteral("DELETE FROM task_blocks WHERE note_id = ?"), {noteOf("A")});
        fixture->run(QStringLiteral("UPDATE task_blocks SET position = 7 WHERE note_id = ?"), {noteOf("B")});
        const int activity = fixture->count(QStringLiteral("task_activity"), QStringLiteral("1"));
        const QString tasksBefore = describe(QStringLiteral("t1")) + describe(QStringLiteral("t2"));
        library().repairTaskBlocks();
        QCOMPARE(library().taskBlockIds(noteOf("A")), QSet<QString>{u("blk-t1")});
        // The 7 stays, which shows that the repair adds rows that aren't there and doesn't rewrite
        // one that is.
        QCOMPARE(
            fixture
                ->value(QStringLiteral("SELECT position FROM task_blocks WHERE note_id = ?"), {noteOf("B")})
                .toInt(),
            7);
        QCOMPARE(fixture->count(QStringLiteral("task_activity"), QStringLiteral("1")), activity);
        QCOMPARE(describe(QStringLiteral("t1")) + describe(QStringLiteral("t2")), tasksBefore);
    }

    // The library holds note A, note C in the Trash, a daily series S whose occurrence "1" is
    // task x, and task x's reminder rx.
    void importing_data()
    {
        QTest::addColumn<QList<payload::Task>>("tasksIn");
        QTest::addColumn<QList<payload::Reminder>>("remindersIn");
        QTest::addColumn<QList<tasks::Series>>("seriesIn");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QStringList>("after");

        // Asks for occurrence "1" of series S, which task x already has; "next" takes the free
        // occurrence "2".
        payload::Task clashing = taskIn("y");
        clashing.seriesId = u("S");
        clashing.occurrenceKey = QStringLiteral("1");
        payload::Task next = taskIn("z");
        next.seriesId = u("S");
        next.occurrenceKey = QStringLiteral("2");
        payload::Task upperBlock = taskIn("y");
        // A block id must be lower case for the task to be taken, while the reminder below keeps
        // its upper-case id and is stored under it.
        upperBlock.blockId = upperBlock.blockId.toUpper();
        payload::Reminder upperReminder = absoluteReminder("ry", "y", 1767225600000);
        upperReminder.id = upperReminder.id.toUpper();
        payload::Task deletedInTrashedNote = taskIn("y", QStringLiteral("C"));
        // The import works out the deletion reason from the note: "note" when the note is in the
        // Trash, "block" when it is live.
        deletedInTrashedNote.deletedAt = 1735700000000;
        payload::Task deletedInLiveNote = taskIn("z");
        deletedInLiveNote.deletedAt = 1735700000000;
        payload::Task liveInTrashedNote = taskIn("w", QStringLiteral("C"));
        payload::Reminder snoozed = absoluteReminder("ry", "y", 1767225600000);
        snoozed.snoozedUntil = 1767229200000;
        snoozed.generation = 7;
        const qint64 importMoment = 1748779200000; // the fixture's clock, 2025-06-01T12:00Z
        payload::Task noNote = taskIn("y", QStringLiteral("nowhere"));
        payload::Task noTitle = taskIn("z");
        noTitle.title = QStringLiteral("  ");
        tasks::Series second;
        second.id = u("S2");
        second.rule = tasks::RecurrenceRule::defaultFor(QStringLiteral("weekly"), {2025, 6, 2});
        second.anchor = TaskDate::forDay({2025, 6, 2}, QStringLiteral("UTC"));
        second.active = false;
        // Carries a weekly rule under the id of the daily series S, so an import that overwrote
        // existing series would be noticed in the row compared at the end.
        tasks::Series changedS = second;
        changedS.id = u("S");

        // y is refused for its occurrence, and its reminder ry goes with it; z and rz are stored,
        // so one bad task doesn't stop the rest.
        QTest::newRow("clashing occurrence key")
            << QList<payload::Task>{clashing, next}
            << QList<payload::Reminder>{absoluteReminder("ry", "y", 1767225600000),
                                        absoluteReminder("rz", "z", 1767225600000)}
            << QList<tasks::Series>{} << 1 << QStringList{"z A live r1 imported", "rz g1"};
        QTest::newRow("same task twice")
            << QList<payload::Task>{taskIn("y"), taskIn("y")} << QList<payload::Reminder>{}
            << QList<tasks::Series>{} << 1 << QStringList{"y A live r1 imported"};
        QTest::newRow("upper-case block id") << QList<payload::Task>{upperBlock} << QList<payload::Reminder>{}
                                             << QList<tasks::Series>{} << 0 << QStringList{};
        QTest::newRow("upper-case reminder id")
            << QList<payload::Task>{taskIn("y")} << QList<payload::Reminder>{upperReminder}
            << QList<tasks::Series>{} << 1 << QStringList{"y A live r1 imported", "RY g1"};
        QTest::newRow("deletion reasons")
            << QList<payload::Task>{deletedInTrashedNote, deletedInLiveNote, liveInTrashedNote}
            << QList<payload::Reminder>{} << QList<tasks::Series>{} << 3
            << QStringList{"y C note r1 imported", "z A block r1 imported", "w C live r1 imported"};
        // A snooze and a generation of 7 come in, but the row stored has no snooze and generation
        // 1.
        QTest::newRow("snooze and generation start afresh")
            << QList<payload::Task>{taskIn("y")} << QList<payload::Reminder>{snoozed}
            << QList<tasks::Series>{} << 1 << QStringList{"y A live r1 imported", "ry g1"};
        // Two hours late is canceled at once, while 30 seconds late gets no delivery row and so
        // can still be delivered.
        QTest::newRow("reminders already past")
            << QList<payload::Task>{taskIn("y")}
            << QList<payload::Reminder>{absoluteReminder("ry", "y", importMoment - 2 * 3600000),
                                        absoluteReminder("rz", "y", importMoment - 30000)}
            << QList<tasks::Series>{} << 1 << QStringList{"y A live r1 imported", "ry g1 canceled", "rz g1"};
        QTest::newRow("everything exists already")
            << QList<payload::Task>{taskIn("x")} << QList<payload::Reminder>{absoluteReminder("rx", "x", 0)}
            << QList<tasks::Series>{changedS} << 0 << QStringList{};
        // The result counts stored tasks only, so it is 0 here although the series was added,
        // inactive as it came.
        QTest::newRow("series only") << QList<payload::Task>{} << QList<payload::Reminder>{}
                                     << QList<tasks::Series>{second} << 0 << QStringList{"S2 inactive"};
        // A task needs a note that exists and a title that is more than blanks; either fault drops
        // it without failing the import.
        QTest::newRow("missing note and empty title")
            << QList<payload::Task>{noNote, noTitle} << QList<payload::Reminder>{} << QList<tasks::Series>{}
            << 0 << QStringList{};
    }
    void importing()
    {
        QFETCH(QList<payload::Task>, tasksIn);
        QFETCH(QList<payload::Reminder>, remindersIn);
        QFETCH(QList<tasks::Series>, seriesIn);
        QFETCH(int, stored);
        QFETCH(QStringList, after);
        // Has to happen before the import, since the expected reasons depend on note C being in
        // the Trash.
        library().trashNote(noteOf("C"));
        tasks::Series series;
        series.id = u("S");
        series.rule = tasks::RecurrenceRule::defaultFor(QStringLiteral("daily"), {2025, 6, 1});
        series.anchor = TaskDate::forDay({2025, 6, 1}, QStringLiteral("UTC"));
        payload::Task existing = taskIn("x");
        existing.seriesId = series.id;
        existing.occurrenceKey = QStringLiteral("1");
        // The result is 1 although a reminder and a series go in as well.
        QCOMPARE(library().importTasks({existing}, {absoluteReminder("rx", "x", 1767225600000)}, {series}),
                 1);
        // Rule, anchor and revision are joined into one text, so a change to any of them shows in
        // a single comparison.
        const QString seriesRow =
            fixture->value(QStringLiteral("SELECT rule || anchor_date || revision FROM task_series"))
                .toString();

        QCOMPARE(library().importTasks(tasksIn, remindersIn, seriesIn), stored);

        QStringList described;
        // Tasks first, then reminders, then the series: the expected lists are written in this
        // order.
        for (const QString name : {"y", "z", "w"}) {
            const auto rows = store::queryRows(
                library().database(),
                QStringLiteral("SELECT note_id, deleted_with, revision, created_at FROM tasks WHERE id = ?"),
                {u(name)});
            if (rows.empty())
                continue;
            const auto &row = rows.front();
            // An imported task keeps the creation time it came with, 2025-01-01 from taskIn, and
            // not the moment of the import.
            QCOMPARE(row.at(3).toString(), QStringLiteral("2025-01-01T00:00:00.000Z"));
            const QStringList actions = history(name);
            described.append(QStringLiteral("%1 %2 %3 r%4 %5")
                                 .arg(name, nameOf(row.at(0).toString()),
                                      row.at(1).isNull() ? QStringLiteral("live") : row.at(1).toString(),
                                      row.at(2).toString(), actions.join(u',')));
        }
        for (const QString name : {"ry", "rz"}) {
            // Both spellings are looked up; a line in capitals, such as "RY g1", means the row was
            // stored under the upper-case id.
            for (const QString &id : {u(name), u(name).toUpper()}) {
                const auto rows = store::queryRows(
                    library().database(),
                    QStringLiteral("SELECT generation, snoozed_until FROM reminders WHERE id = ?"), {id});
                if (rows.empty())
                    continue;
                QString line = (id == u(name) ? name : name.toUpper()) + QStringLiteral(" g") +
                               rows.front().at(0).toString();
                if (!rows.front().at(1).isNull())
                    line += QStringLiteral(" snoozed");
                const QVariant state = fixture->value(
                    QStringLiteral("SELECT state FROM reminder_deliveries WHERE reminder_id = ?"), {id});
                // A reminder without a delivery row adds nothing to the line, which tells "rz g1"
                // from "ry g1 canceled".
                if (state.isValid())
                    line += u' ' + state.toString();
                described.append(line);
            }
        }
        if (const auto imported = library().series(u("S2")))
            described.append(imported->active ? QStringLiteral("S2 active") : QStringLiteral("S2 inactive"));
        QCOMPARE(described, after);
        // What was there stays as it was.
        QCOMPARE(fixture
                     ->value(QStringLiteral(
                                 "SELECT rule || anchor_date || revision FROM task_series WHERE id = ?"),
                             {u("S")})
                     .toString(),
                 seriesRow);
        QCOMPARE(fixture->count(QStringLiteral("tasks"), QStringLiteral("id = ? AND occurrence_key = '1'"),
                                {u("x")}),
                 1);
        // The row that sends x and rx again must neither add a second reminder nor remove the
        // first.
        QCOMPARE(library().taskReminders(u("x")).size(), 1);
    }
};

VELM_TEST_GUILESS_MAIN(TaskBlocksTest)

#include "tst_taskblocks.moc"

} // namespace tst_taskblocks
