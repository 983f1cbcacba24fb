// Repeating tasks: a series row holds the rule and its anchor, each occurrence is a task keyed
// by its index. Completing an occurrence makes the next one (or brings back the one an earlier
// undo withdrew); taking a completion back withdraws the next one unless the user changed it.

#include "store/tasks/taskcommands.h"

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/tasks/taskrows.h"
#include "store/core/values.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/timecodec.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"
#include "tasks/taskrecord.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>

namespace velm::store {

namespace {


// The command's task, in the Trash included: missing is error 0, trashed error 5.
payload::Task namedTask(const Library &library, const tasks::TaskCommand &command)
{
    return liveTask(library, command.ids.isEmpty() ? QString() : command.ids.first());
}

// Occurrence keys are stored as text, and only plain decimal ones count as an index. The pattern
// comes first because toInt alone would also take "+3" or " 3". A number too large for 32 bits,
// such as "99999999999", matches the pattern but fails in toInt and gives nothing.
std::optional<qint32> occurrenceIndex(const std::optional<QString> &key)
{
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]+$"));
    if (!key || !decimal.match(*key).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint32 index = key->toInt(&ok, 10);
    return ok ? std::optional<qint32>(index) : std::nullopt;
}

// The query doesn't look at deleted_at, so a task in the Trash still holds its index. That is why
// bringBack passes its own task's id as the exception.
bool occurrenceTaken(const Library &library, const QString &seriesId, qint32 index, const QString &exceptId)
{
    return queryValue(
               library.database(),
               QStringLiteral("SELECT EXISTS (SELECT 1 FROM tasks WHERE series_id = ? AND occurrence_key = ? "
                              "AND id != ?)"),
               {seriesId, QString::number(index), exceptId})
               .toInt() == 1;
}

void insertOccurrence(Library &library, const payload::Task &completed, const tasks::NextOccurrence &next,
                      TaskCommandContext &context)
{
    if (occurrenceTaken(library, *completed.seriesId, next.index, QString()))
        return;
    payload::Task task;
    task.id = ids::newId();
    // Chosen here so that the task row and the block insertion queued below name the same block.
    task.blockId = ids::newId();
    task.noteId = completed.noteId;
    task.title = completed.title;
    task.status = QStringLiteral("open");
    task.createdAt = context.moment;
    task.updatedAt = context.moment;
    task.revision = 1;
    // Title, details, flag, priority and assignee carry over. What the finished task was waiting
    // on, its next check and its follow-up link are left unset, since they belonged to that one
    // round.
    task.details = completed.details;
    task.flagged = completed.flagged;
    task.priority = completed.priority;
    task.assignee = completed.assignee;
    task.due = next.due;
    task.seriesId = completed.seriesId;
    task.occurrenceKey = QString::number(next.index);
    // One place below the finished task: position 4 gives 5.
    task.position = completed.position + 1;
    library.insertTask(task, completed.id);
    QStringList fields{QStringLiteral("repeat")};
    // With two occurrences passed over, the history entry's fields are "repeat" and "skipped:2";
    // with none, just "repeat".
    if (next.skipped >= 1)
        fields.append(QStringLiteral("skipped:%1").arg(next.skipped));
    library.recordTaskActivity(task.id, QStringLiteral("created"), context.operationId, context.momentText,
                               fields);
    // Reminders tied to the due date travel with the occurrence; fixed instants and next checks
    // belonged to the finished one.
    for (payload::Reminder reminder : library.taskReminders(completed.id)) {
        if (reminder.kind != tasks::ReminderKind::dueOffset)
            continue;
        // The copy is a reminder of its own. Deliveries are logged by reminder id and generation,
        // so a new id at generation 1 starts without the finished task's deliveries, and its
        // snooze is dropped as well.
        reminder.id = ids::newId();
        reminder.taskId = task.id;
        reminder.generation = 1;
        reminder.snoozedUntil.reset();
        library.insertReminder(reminder, context.momentText);
    }
    // The note's document isn't touched here; the new block is only queued in the context for the
    // code that runs the command.
    context.changes.append(TaskBlockChange::insertion(task.noteId, task.id, task.blockId, task.position));
    context.furtherTaskIds.append(task.id);
}

// Revives the withdrawn task instead of making a new one, so it keeps its id and block id. Its due
// date and index come from the new calculation, as the task may be completed at another time than
// before.
void bringBack(Library &library, const payload::Task &undone, const tasks::NextOccurrence &next,
               TaskCommandContext &context)
{
    if (occurrenceTaken(library, *undone.seriesId, next.index, undone.id))
        return;
    const bool ownNote = library.isLiveNote(undone.noteId);
    // If the task's note is no longer live, the task goes to the inbox note. Its old position
    // means nothing there, so the insertion below is queued without one.
    const QString target = ownNote ? undone.noteId : library.tasksInboxNote();
    payload::Task task = undone;
    task.due = next.due;
    library.writeTask(task, context.momentText);
    execute(library.database(),
            QStringLiteral(
                "UPDATE tasks SET deleted_at = NULL, deleted_with = NULL, note_id = ?, occurrence_key = "
                "?, updated_at = ? WHERE id = ?"),
            {target, QString::number(next.index), context.momentText, task.id});
    // Needs both states, the withdrawn task and the one with the new due date, which is why undone
    // is copied and not changed.
    rescheduleReminders(library, undone, task, context);
    // This entry ends the "undone" state that continueSeries looks for. taskUnchanged ignores it,
    // so a further undo can withdraw the same task again.
    library.recordTaskActivity(task.id, QStringLiteral("redone"), context.operationId, context.momentText);
    context.changes.append(TaskBlockChange::insertion(
        target, task.id, task.blockId, ownNote ? std::optional<qint32>(task.position) : std::nullopt));
    context.furtherTaskIds.append(task.id);
}

} // namespace

// Without a rule the repeat is switched off; with one the task starts a new series. An existing
// series is never given another rule here, so earlier occurrences keep the series they were made
// under.
void setRepeat(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    const payload::Task task = namedTask(library, command);
    std::optional<tasks::Series> current;
    if (task.seriesId)
        current = library.series(*task.seriesId);

    if (!command.rule) {
        // Switching off only marks the series inactive, and the task keeps its series id;
        // continueSeries stops at an inactive series. If no series is active, nothing is written
        // or recorded.
        if (current && current->active) {
            current->active = false;
            library.upsertSeries(*current, context.momentText);
            library.recordTaskActivity(task.id, QStringLiteral("repeatOff"), context.operationId,
                                       context.momentText);
        }
        return;
    }
    // Tested before the first write of this function. The due date is required because it becomes
    // the anchor of the series.
    if (!command.rule->isValid() || !task.due || !tasks::isOpenStatus(task.status))
        throw tasks::TaskError(tasks::TaskError::cannotRepeat);
    if (current && current->active) {
        current->active = false;
        library.upsertSeries(*current, context.momentText);
    }
    tasks::Series series;
    series.id = ids::newId();
    series.rule = *command.rule;
    series.anchor = *task.due;
    series.active = true;
    library.upsertSeries(series, context.momentText);
    const QSqlDatabase &db = library.database();
    // The task's own due date is the anchor, so the task is occurrence 0 of the new series.
    execute(db,
            QStringLiteral("UPDATE tasks SET series_id = ?, occurrence_key = '0', updated_at = ?, revision = "
                           "revision + 1 WHERE id = ?"),
            {series.id, context.momentText, task.id});
    library.recordTaskActivity(task.id, QStringLiteral("repeatSet"), context.operationId, context.momentText);

    // The task may already have a next occurrence, for example one kept when its completion was
    // taken back. Open ones move to the new series as occurrence 1; finished ones stay in the old
    // series as history.
    for (const payload::Task &successor :
         library.queryTasks(QStringLiteral("WHERE generated_from = ? AND deleted_at IS NULL"), {task.id})) {
        if (!tasks::isOpenStatus(successor.status))
            continue;
        // The date moves only if the user hasn't changed the task and the rule runs by schedule.
        // Otherwise the successor joins the series with the due date it has.
        if (library.taskUnchanged(successor.id) &&
            series.rule.mode == tasks::RecurrenceRule::Mode::schedule) {
            if (const std::optional<tasks::LocalDate> day = series.occurrence(1)) {
                payload::Task moved = successor;
                moved.due = series.dueOf(*day);
                library.writeTask(moved, context.momentText);
                rescheduleReminders(library, successor, moved, context);
            }
        }
        execute(db,
                QStringLiteral(
                    "UPDATE tasks SET series_id = ?, occurrence_key = '1', updated_at = ? WHERE id = ?"),
                {series.id, context.momentText, successor.id});
        context.furtherTaskIds.append(successor.id);
    }
}

// Does nothing for a task outside a series, a key that isn't an index, an inactive series or a
// rule that gives no further occurrence. Otherwise it first looks for a successor made earlier and
// makes a new one only as the last resort.
void continueSeries(Library &library, const payload::Task &completed, TaskCommandContext &context)
{
    const std::optional<qint32> finished = occurrenceIndex(completed.occurrenceKey);
    if (!completed.seriesId || !finished)
        return;
    const std::optional<tasks::Series> series = library.series(*completed.seriesId);
    if (!series || !series->active)
        return;
    const std::optional<tasks::NextOccurrence> next = series->next(*finished, context.moment, context.moment);
    if (!next)
        return;
    // Includes successors in the Trash, since a withdrawn one is found there.
    const QList<payload::Task> successors = library.queryTasks(
        QStringLiteral("WHERE generated_from = ? ORDER BY created_at, id"), {completed.id});
    // One live successor is enough to stop: after complete, undo with the successor kept, and
    // complete again, the kept task serves as the next occurrence.
    for (const payload::Task &successor : successors) {
        if (!successor.deletedAt)
            return;
    }
    for (const payload::Task &successor : successors) {
        // "undone" as the last action marks a task withdrawn by uncompleteTask, as opposed to one
        // trashed in another way, which stays there. The series must match too, because setRepeat
        // may have given the completed task a new one since.
        if (successor.seriesId == completed.seriesId &&
            lastTaskAction(library, successor.id) == QLatin1String("undone")) {
            bringBack(library, successor, *next, context);
            return;
        }
    }
    insertOccurrence(library, completed, *next, context);
}

void uncompleteTask(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    payload::Task task = namedTask(library, command);
    if (task.status != QLatin1String("completed"))
        return;
    // Brings back the status recorded at completion, so a task that was waiting returns to waiting
    // and not to open.
    task.status = statusBeforeCompletion(library, task.id).value_or(QStringLiteral("open"));
    task.completedAt.reset();
    library.writeTask(task, context.momentText);
    library.recordTaskActivity(task.id, QStringLiteral("reopened"), context.operationId, context.momentText);
    for (const payload::Task &successor :
         library.queryTasks(QStringLiteral("WHERE generated_from = ? AND deleted_at IS NULL"), {task.id})) {
        // Only an untouched, open successor is withdrawn. It goes to the Trash with the "undone"
        // entry, and completing the task again can then bring it back through continueSeries.
        if (library.taskUnchanged(successor.id) && successor.status == QLatin1String("open")) {
            library.trashTask(successor.id, QStringLiteral("user"), context.momentText);
            library.recordTaskActivity(successor.id, QStringLiteral("undone"), context.operationId,
                                       context.momentText);
            context.changes.append(TaskBlockChange::removal(successor.noteId, successor.blockId));
            context.notesToReindex.insert(successor.noteId);
            context.furtherTaskIds.append(successor.id);
        } else {
            // Recorded on the reopened task, not on the successor, so it doesn't add to the
            // successor's own history.
            library.recordTaskActivity(task.id, QStringLiteral("successorKept"), context.operationId,
                                       context.momentText);
            context.notices.append(QCoreApplication::translate(
                "TaskCommands", "The next occurrence was kept because it was changed after it was created."));
        }
    }
}

// Reads the field list of the latest completion entry. An element "from:waiting" gives "waiting"
// once the five characters of the prefix are cut off. Elements without the prefix, or naming a
// status that isn't open, are passed over; if none is left, the caller falls back to open.
std::optional<QString> statusBeforeCompletion(const Library &library, const QString &taskId)
{
    const QVariant fields =
        queryValue(library.database(),
                   QStringLiteral("SELECT fields FROM task_activity WHERE task_id = ? AND action = "
                                  "'completed' ORDER BY at DESC, id DESC LIMIT 1"),
                   {taskId});
    if (!fields.isValid() || fields.isNull())
        return std::nullopt;
    const std::optional<QJsonValue> json = json::parse(fields.toString().toUtf8(), jsonDepthLimit);
    if (!json || !json->isArray())
        return std::nullopt;
    for (const QJsonValue &element : json->toArray()) {
        const QString text = element.toString();
        if (!text.startsWith(QLatin1String("from:")))
            continue;
        const QString status = text.mid(5);
        if (tasks::isOpenStatus(status))
            return status;
    }
    return std::nullopt;
}

// Entries of the same moment are ordered by id. A task without history gives an empty string,
// which matches no action.
QString lastTaskAction(const Library &library, const QString &taskId)
{
    return queryValue(
               library.database(),
               QStringLiteral("SELECT action FROM task_activity WHERE task_id = ? ORDER BY at DESC, id DESC "
                              "LIMIT 1"),
               {taskId})
        .toString();
}

// Judged by the history, not by comparing fields: the three listed actions are ones the series
// code records itself, and any other entry counts as a change. A task without entries counts as
// unchanged.
bool Library::taskUnchanged(const QString &taskId) const
{
    return queryValue(m_connection,
                      QStringLiteral("SELECT count(*) FROM task_activity WHERE task_id = ? AND action NOT IN "
                                     "('created', 'undone', 'redone')"),
                      {taskId})
               .toInt() == 0;
}

// A new row starts at revision 1, whatever the record says; an existing one goes up by one from
// its stored value, say 3 to 4. The update leaves created_at alone, so the moment counts as
// creation time on the first write only. The anchor column of the other kind is set to NULL.
void Library::upsertSeries(const tasks::Series &series, const QString &moment)
{
    execute(
        m_connection,
        QStringLiteral(
            "INSERT INTO task_series (id, rule, anchor_kind, anchor_date, anchor_at, anchor_zone, active, "
            "created_at, updated_at, revision) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1) ON CONFLICT (id) DO "
            "UPDATE SET rule = excluded.rule, anchor_kind = excluded.anchor_kind, anchor_date = "
            "excluded.anchor_date, anchor_at = excluded.anchor_at, anchor_zone = excluded.anchor_zone, "
            "active = excluded.active, updated_at = excluded.updated_at, revision = task_series.revision + "
            "1"),
        {series.id, QString::fromUtf8(json::compact(series.rule.toJson())),
         series.anchor.dateOnly ? QStringLiteral("date") : QStringLiteral("instant"),
         series.anchor.dateOnly ? QVariant(series.anchor.date) : QVariant(),
         series.anchor.dateOnly ? QVariant() : QVariant(time::isoUtc(series.anchor.at)), series.anchor.zone,
         series.active ? 1 : 0, moment, moment});
}

} // namespace velm::store
