// The task commands: what each kind changes in the task tables, which history entries it leaves
// and which task blocks it asks of note documents. They run inside the operations log's
// transaction, so any refusal leaves nothing of the command behind.

#include "store/tasks/taskcommands.h"

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/tasks/taskoperations.h"
#include "store/tasks/taskrows.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/timecodec.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"
#include "tasks/taskrecord.h"

#include <QJsonArray>

namespace velm::store {

namespace {

using Kind = tasks::TaskCommand::Kind;


const QString completedStatus = QStringLiteral("completed");

// Absent text becomes a null QVariant, which is bound as SQL NULL rather than as an empty string.
QVariant textValue(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// Commands on a single task go by the first id and ignore the others.
QString firstId(const tasks::TaskCommand &command)
{
    return command.ids.isEmpty() ? QString() : command.ids.first();
}

// The reference points into the command's own list, so it is good only as long as the command
// lives.
const payload::Task &commandTask(const tasks::TaskCommand &command)
{
    if (command.tasks.isEmpty())
        throw StoreError(StoreError::invalidInput, QStringLiteral("The command carries no task."));
    return command.tasks.first();
}

// No date passes. The zone has to be known for a date-only value too; after that only the field
// the kind uses is checked, the date text or the instant.
void checkDate(const std::optional<tasks::TaskDate> &date)
{
    if (!date)
        return;
    if (!payload::isKnownZone(date->zone))
        throw tasks::TaskError(tasks::TaskError::unknownZone);
    if (date->dateOnly ? !payload::isIsoDate(date->date) : !time::isSupportedMs(date->at))
        throw tasks::TaskError(tasks::TaskError::outOfRange);
}

void record(Library &library, const QString &taskId, const QString &action, const TaskCommandContext &context,
            const QStringList &fields = {})
{
    library.recordTaskActivity(taskId, action, context.operationId, context.momentText, fields);
}

// Completes a task that isn't completed yet and lets its series go on.
void completeTask(Library &library, payload::Task task, TaskCommandContext &context)
{
    // Read before it is overwritten: completing a waiting task leaves "from:waiting" in its
    // history.
    const QString before = task.status;
    task.status = completedStatus;
    task.completedAt = context.moment;
    library.writeTask(task, context.momentText);
    record(library, task.id, QStringLiteral("completed"), context, {QStringLiteral("from:") + before});
    // Comes last, so the series goes on from a task that is already stored as completed.
    continueSeries(library, task, context);
}

// The command's position is used twice: in the task's row, where none becomes 0, and in the block
// insertion, where none means the end of the note.
void create(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    payload::Task task = prepareNewTask(library, commandTask(command), context.moment, command.position);
    // No task joins a series by being created.
    task.seriesId.reset();
    task.occurrenceKey.reset();
    // A follow-up link to the task itself or to a task that doesn't exist is dropped, and the task
    // is still created.
    if (task.followUpOf &&
        (*task.followUpOf == task.id || !library.rowExists(QStringLiteral("tasks"), *task.followUpOf)))
        task.followUpOf.reset();
    // Keeps completedAt in step with the status. A task created as completed keeps the time it
    // came with, or gets the command's moment; with any other status the time is cleared.
    if (task.status == completedStatus) {
        if (!task.completedAt)
            task.completedAt = context.moment;
    } else {
        task.completedAt.reset();
    }
    library.insertTask(task);
    record(library, task.id, QStringLiteral("created"), context);
    // syncTaskBlocks trashes a live task whose block its note doesn't hold, unless a pending
    // operation still has the insertion, so the new row and this change belong together.
    context.changes.append(TaskBlockChange::insertion(task.noteId, task.id, task.blockId, command.position));
    context.notesToReindex.insert(task.noteId);
}

void update(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    const payload::Task current = liveTask(library, firstId(command));
    // A copy, as the status may have to be taken out. A patch with a new title and the status
    // "waiting" on a completed task still changes the title and leaves the status alone.
    tasks::TaskPatch patch = command.patch;
    // An update moves a task only between open and waiting; completing, cancelling and reopening
    // are commands of their own.
    if (patch.status && !(tasks::isOpenStatus(*patch.status) && tasks::isOpenStatus(current.status)))
        patch.status.reset();
    // The whole patched task is checked, not just the patched fields, and a refusal here comes
    // before anything is written.
    const payload::Task updated = store::normalizeTask(patch.applyTo(current));
    // An edit that changes nothing after normalizing leaves no history entry, no new revision and
    // no new reminder generation.
    if (updated == current)
        return;
    library.writeTask(updated, context.momentText);
    rescheduleReminders(library, current, updated, context);
    record(library, updated.id, QStringLiteral("updated"), context, patch.fieldNames());
    if (patch.title)
        context.notesToReindex.insert(updated.noteId);
}

// Each id is read afresh, so one listed twice is skipped the second time, like a task already in
// the Trash. An unknown id throws, and the rollback takes back the ids handled before it.
void trash(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    for (const QString &id : command.ids) {
        const std::optional<payload::Task> task = library.task(id);
        if (!task)
            throw tasks::TaskError(tasks::TaskError::notFound);
        if (task->deletedAt)
            continue;
        library.trashTask(id, QStringLiteral("user"), context.momentText);
        record(library, id, QStringLiteral("trashed"), context, {QStringLiteral("user")});
        context.changes.append(TaskBlockChange::removal(task->noteId, task->blockId));
        context.notesToReindex.insert(task->noteId);
    }
}

// Brings a task back whatever reason it was trashed for. Ids of tasks that aren't in the Trash are
// skipped; an unknown id refuses the whole command.
void restore(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    for (const QString &id : command.ids) {
        const std::optional<payload::Task> task = library.task(id);
        if (!task)
            throw tasks::TaskError(tasks::TaskError::notFound);
        if (!task->deletedAt)
            continue;
        QString target = task->noteId;
        std::optional<qint32> position = task->position;
        // A task can't come back into a note that is gone or in the Trash, so it goes to the inbox
        // note, which is made if there is no live one. Its old position means nothing there, so
        // the block goes to the end.
        if (!library.isLiveNote(target)) {
            context.notesToReindex.insert(task->noteId);
            target = library.tasksInboxNote();
            position.reset();
        }
        // Clearing deleted_with along with deleted_at matters: restoreNoteTasks picks tasks by the
        // reason 'note' alone and would otherwise take this one for trashed.
        execute(library.database(),
                QStringLiteral("UPDATE tasks SET deleted_at = NULL, deleted_with = NULL, note_id = ?, "
                               "updated_at = ?, revision = revision + 1 WHERE id = ?"),
                {target, context.momentText, id});
        record(library, id, QStringLiteral("restored"), context);
        context.changes.append(TaskBlockChange::insertion(target, id, task->blockId, position));
        context.notesToReindex.insert(target);
    }
}

void move(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    const payload::Task task = liveTask(library, firstId(command));
    if (!library.isLiveNote(command.noteId))
        throw tasks::TaskError(tasks::TaskError::noLiveNote);
    // Moving within the same note does nothing, even when the command gives another position.
    if (command.noteId == task.noteId)
        return;
    execute(library.database(),
            QStringLiteral("UPDATE tasks SET note_id = ?, note_position = ?, updated_at = ?, revision = "
                           "revision + 1 WHERE id = ?"),
            {command.noteId, command.position.value_or(0), context.momentText, task.id});
    record(library, task.id, QStringLiteral("moved"), context);
    context.changes.append(TaskBlockChange::removal(task.noteId, task.blockId));
    // The old note may be saved while it still holds the block. The pending insertion into the
    // other note then keeps syncTaskBlocks from moving the task back.
    context.changes.append(
        TaskBlockChange::insertion(command.noteId, task.id, task.blockId, command.position));
    context.notesToReindex.insert(task.noteId);
    context.notesToReindex.insert(command.noteId);
}

void createFollowUp(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    const std::optional<payload::Task> original = library.task(firstId(command));
    // An original in the Trash is reported as not found here, where liveTask would tell the two
    // cases apart.
    if (!original || original->deletedAt)
        throw tasks::TaskError(tasks::TaskError::notFound);
    payload::Task followUp = prepareNewTask(library, commandTask(command), context.moment, command.position);
    // Whatever the carried task says, the follow-up is linked to this original, starts open and
    // belongs to no series.
    followUp.followUpOf = original->id;
    followUp.status = QStringLiteral("open");
    followUp.completedAt.reset();
    followUp.seriesId.reset();
    followUp.occurrenceKey.reset();
    library.insertTask(followUp);
    record(library, followUp.id, QStringLiteral("created"), context, {QStringLiteral("followUp")});
    // The reminders have to name the follow-up's own id as their task, or setReminders refuses
    // them and the whole command is undone.
    setReminders(library, followUp.id, command.reminders, context);
    context.changes.append(
        TaskBlockChange::insertion(followUp.noteId, followUp.id, followUp.blockId, command.position));
    context.notesToReindex.insert(followUp.noteId);
    record(library, original->id, QStringLiteral("followUpCreated"), context);
    // The original is still as it was read above, since only history was added for it in between.
    // One that is already completed isn't completed again, which would carry its series on twice.
    if (command.completeOriginal && original->status != completedStatus)
        completeTask(library, *original, context);
}

} // namespace

// The entry check of the commands on one task: it throws for an unknown id and, with a different
// error, for a task in the Trash, so callers go on with a task they may change.
payload::Task liveTask(const Library &library, const QString &taskId)
{
    std::optional<payload::Task> task = library.task(taskId);
    if (!task)
        throw tasks::TaskError(tasks::TaskError::notFound);
    if (task->deletedAt)
        throw tasks::TaskError(tasks::TaskError::inTrash);
    return std::move(*task);
}

// Checks and fills in a new task without storing it; the caller inserts it. Times, revision and
// Trash state are set here, so what the command carried for them has no effect.
payload::Task prepareNewTask(const Library &library, payload::Task task, qint64 moment,
                             std::optional<qint32> position)
{
    if (!ids::isLowercaseUuid(task.id) || !ids::isLowercaseUuid(task.blockId))
        throw tasks::TaskError(tasks::TaskError::invalidId);
    if (library.rowExists(QStringLiteral("tasks"), task.id))
        throw tasks::TaskError(tasks::TaskError::idTaken);
    if (!library.isLiveNote(task.noteId))
        throw tasks::TaskError(tasks::TaskError::noLiveNote);
    task = store::normalizeTask(std::move(task));
    task.createdAt = moment;
    task.updatedAt = moment;
    task.revision = 1;
    task.deletedAt.reset();
    // 0 stands in when no position was asked for; syncTaskBlocks puts in the block's real position
    // when the note's document is written.
    task.position = position.value_or(0);
    return task;
}

// Faults are handled in two ways. An empty title, a bad date or unreadable details refuse the
// task, while an unknown assignee or priority or a blank waitingOn is just cleared.
payload::Task normalizeTask(payload::Task task)
{
    task.title = payload::normalizeTitle(task.title);
    if (task.title.isEmpty())
        throw tasks::TaskError(tasks::TaskError::noTitle);
    checkDate(task.due);
    checkDate(task.nextCheck);
    if (task.details) {
        // A failed parse leaves details empty, which is why it is tested again right after.
        task.details = payload::parseDetails(*task.details);
        if (!task.details)
            throw StoreError(StoreError::invalidContent,
                             QStringLiteral("The task's description isn't a valid document."));
    }
    if (task.assignee && *task.assignee != QLatin1String("me"))
        task.assignee.reset();
    if (task.priority && *task.priority != QLatin1String("low") &&
        *task.priority != QLatin1String("medium") && *task.priority != QLatin1String("high"))
        task.priority.reset();
    if (task.waitingOn) {
        task.waitingOn = payload::normalizeTitle(*task.waitingOn);
        if (task.waitingOn->isEmpty())
            task.waitingOn.reset();
    }
    return task;
}

// No fields give SQL NULL rather than "[]"; a single field such as from:open is stored as
// ["from:open"].
QVariant fieldsJson(const QStringList &fields)
{
    if (fields.isEmpty())
        return {};
    return QString::fromUtf8(json::compact(QJsonArray::fromStringList(fields)));
}

// Carries out one command by changing rows directly and gathering in context the block edits and
// the notes to reindex. Commands that find nothing to do return quietly; refusals throw.
void applyTaskCommand(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    switch (command.kind) {
    case Kind::create:
        create(library, command, context);
        return;
    // Each task goes through create as a command of its own, sharing one context. If the third is
    // refused, the throw also undoes the first two.
    case Kind::createMany:
        for (const payload::Task &task : command.tasks)
            applyTaskCommand(library, tasks::TaskCommand::create(task, task.position), context);
        return;
    case Kind::update:
        update(library, command, context);
        return;
    case Kind::complete: {
        const payload::Task task = liveTask(library, firstId(command));
        // Completing twice does nothing the second time, so the completion time stays and the
        // series isn't continued again.
        if (task.status != completedStatus)
            completeTask(library, task, context);
        return;
    }
    case Kind::reopen: {
        payload::Task task = liveTask(library, firstId(command));
        // Open and waiting tasks are left as they are; completed and canceled ones become open.
        if (tasks::isOpenStatus(task.status))
            return;
        task.status = QStringLiteral("open");
        task.completedAt.reset();
        library.writeTask(task, context.momentText);
        record(library, task.id, QStringLiteral("reopened"), context);
        return;
    }
    case Kind::trash:
        trash(library, command, context);
        return;
    case Kind::restore:
        restore(library, command, context);
        return;
    case Kind::move:
        move(library, command, context);
        return;
    // Trashes the task under a reason of its own and, unlike the trash command, asks for no block
    // removal.
    case Kind::convertToChecklist: {
        const payload::Task task = liveTask(library, firstId(command));
        library.trashTask(task.id, QStringLiteral("converted"), context.momentText);
        record(library, task.id, QStringLiteral("convertedToChecklist"), context);
        context.notesToReindex.insert(task.noteId);
        return;
    }
    case Kind::setReminders: {
        const payload::Task task = liveTask(library, firstId(command));
        setReminders(library, task.id, command.reminders, context);
        record(library, task.id, QStringLiteral("remindersChanged"), context);
        return;
    }
    case Kind::snooze:
        snoozeReminder(library, command, context);
        return;
    case Kind::setRepeat:
        setRepeat(library, command, context);
        return;
    case Kind::createFollowUp:
        createFollowUp(library, command, context);
        return;
    // Only a waiting task reacts. The next check is cleared as the wait is over, so reminders
    // whose time hung on it are rescheduled; waitingOn keeps its text.
    case Kind::responseReceived: {
        const payload::Task before = liveTask(library, firstId(command));
        if (before.status != QLatin1String("waiting"))
            return;
        payload::Task after = before;
        after.status = QStringLiteral("open");
        after.nextCheck.reset();
        library.writeTask(after, context.momentText);
        rescheduleReminders(library, before, after, context);
        record(library, after.id, QStringLiteral("responseReceived"), context);
        return;
    }
    case Kind::uncomplete:
        uncompleteTask(library, command, context);
        return;
    }
    // The switch has no default, so a kind that none of the cases names ends up here.
    throw StoreError(StoreError::invalidInput, QStringLiteral("That task command isn't known."));
}

// The values are bound by position and must follow the column list. Each taskDateColumns call has
// to give four, kind, date, instant and zone, which makes 28 in all.
void Library::insertTask(const payload::Task &task, const QString &generatedFrom)
{
    QList<QVariant> values{task.id,           task.noteId, task.blockId, task.title, taskDetailsValue(task),
                           detailsText(task), task.status};
    values.append(taskDateColumns(task.due));
    values.append({task.flagged ? 1 : 0, textValue(task.waitingOn)});
    values.append(taskDateColumns(task.nextCheck));
    values.append({textValue(task.followUpOf), textValue(task.seriesId), textValue(task.occurrenceKey),
                   instantValue(task.completedAt), task.position, time::isoUtc(task.createdAt),
                   time::isoUtc(task.updatedAt), task.revision,
                   generatedFrom.isEmpty() ? QVariant() : QVariant(generatedFrom), textValue(task.priority),
                   textValue(task.assignee)});
    execute(
        m_connection,
        QStringLiteral(
            "INSERT INTO tasks (id, note_id, block_id, title, details_json, details_text, status, due_kind, "
            "due_date, due_at, due_zone, flagged, waiting_on, next_check_kind, next_check_date, "
            "next_check_at, next_check_zone, follow_up_of, series_id, occurrence_key, completed_at, "
            "note_position, created_at, updated_at, revision, generated_from, priority, assignee) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        values);
}

// The revision is raised in the database, not in the task passed in, which keeps its old number.
// The note, block, position, series and Trash columns aren't written here; they change through
// statements of their own.
void Library::writeTask(const payload::Task &task, const QString &moment)
{
    QList<QVariant> values{task.title, taskDetailsValue(task), detailsText(task), task.status};
    values.append(taskDateColumns(task.due));
    values.append({task.flagged ? 1 : 0, textValue(task.waitingOn)});
    values.append(taskDateColumns(task.nextCheck));
    values.append({instantValue(task.completedAt), moment, textValue(task.priority), textValue(task.assignee),
                   task.id});
    execute(m_connection,
            QStringLiteral(
                "UPDATE tasks SET title = ?, details_json = ?, details_text = ?, status = ?, due_kind = ?, "
                "due_date = ?, due_at = ?, due_zone = ?, flagged = ?, waiting_on = ?, next_check_kind = ?, "
                "next_check_date = ?, next_check_at = ?, next_check_zone = ?, completed_at = ?, updated_at = "
                "?, priority = ?, assignee = ?, revision = revision + 1 WHERE id = ?"),
            values);
}

// The deleted_at test keeps the first time and reason when a task is trashed again. The reason
// decides what comes back later: restoring a note restores the tasks trashed with 'note', not
// those the user trashed.
void Library::trashTask(const QString &taskId, const QString &reason, const QString &moment)
{
    execute(m_connection,
            QStringLiteral("UPDATE tasks SET deleted_at = ?, deleted_with = ?, updated_at = ?, revision = "
                           "revision + 1 WHERE id = ? AND deleted_at IS NULL"),
            {moment, reason, moment, taskId});
}

// Adds a new row on each call and changes none. An empty operationId is stored as NULL, as for the
// entries syncTaskBlocks makes outside any command.
void Library::recordTaskActivity(const QString &taskId, const QString &action, const QString &operationId,
                                 const QString &moment, const QStringList &fields)
{
    execute(m_connection,
            QStringLiteral("INSERT INTO task_activity (id, task_id, action, at, operation_id, fields) VALUES "
                           "(?, ?, ?, ?, ?, ?)"),
            {ids::newId(), taskId, action, moment, operationId.isEmpty() ? QVariant() : QVariant(operationId),
             fieldsJson(fields)});
}

} // namespace velm::store
