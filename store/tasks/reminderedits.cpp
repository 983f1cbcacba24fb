// Reminder edits: every change of when a reminder fires gives it a new generation, and a
// reminder never comes back under a generation that was already delivered, so an alert key is
// never reused.

#include "store/tasks/taskcommands.h"

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/tasks/taskrows.h"

#include "document/ids.h"
#include "document/timecodec.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"

#include <QHash>
#include <QSet>

namespace velm::store {

namespace {

// Applies to both signs and is itself allowed: -527040 and 527040 pass, 527041 is refused.
constexpr qint32 offsetLimit = 527040; // 366 days in minutes

// The date-only time is checked whatever the kind, while at and minutes are checked only for the
// kind that uses them.
bool acceptable(const payload::Reminder &reminder, const QString &taskId)
{
    if (reminder.taskId != taskId || !ids::isUuid(reminder.id))
        return false;
    if (reminder.dateOnlyHour < 0 || reminder.dateOnlyHour > 23 || reminder.dateOnlyMinute < 0 ||
        reminder.dateOnlyMinute > 59)
        return false;
    if (reminder.snoozedUntil && !time::isSupportedMs(*reminder.snoozedUntil))
        return false;
    if (reminder.kind == tasks::ReminderKind::absolute && !time::isSupportedMs(reminder.at))
        return false;
    if (reminder.kind == tasks::ReminderKind::dueOffset &&
        (reminder.minutes < -offsetLimit || reminder.minutes > offsetLimit))
        return false;
    return true;
}

// The same firing: kind, the kind's own value, date-only time, enabled flag and snooze.
bool firesAlike(const payload::Reminder &a, const payload::Reminder &b)
{
    // The value of the other kind is left out, so an offset reminder whose at differs still counts
    // as unchanged and keeps its generation.
    if (a.kind != b.kind)
        return false;
    if (a.kind == tasks::ReminderKind::absolute && a.at != b.at)
        return false;
    if (a.kind == tasks::ReminderKind::dueOffset && a.minutes != b.minutes)
        return false;
    return a.dateOnlyHour == b.dateOnlyHour && a.dateOnlyMinute == b.dateOnlyMinute &&
           a.enabled == b.enabled && a.snoozedUntil == b.snoozedUntil;
}

} // namespace

// Takes the list as the task's whole new set: stored reminders missing from it are deleted, the
// others kept, rewritten or inserted. A generation set by the caller is ignored and worked out
// here. A refusal can come after some rows have changed, so this has to run in a transaction that
// the throw rolls back.
void setReminders(Library &library, const QString &taskId, QList<payload::Reminder> reminders,
                  TaskCommandContext &context)
{
    const QSqlDatabase &db = library.database();
    QHash<QString, payload::Reminder> stored;
    for (const payload::Reminder &reminder : library.taskReminders(taskId))
        stored.insert(reminder.id, reminder);
    QSet<QString> listed;
    for (const payload::Reminder &reminder : reminders)
        listed.insert(reminder.id);
    // Their delivery rows stay: a reminder made again later must start above them.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!listed.contains(it.key()))
            execute(db, QStringLiteral("DELETE FROM reminders WHERE id = ?"), {it.key()});
    }
    for (payload::Reminder &reminder : reminders) {
        if (!acceptable(reminder, taskId))
            throw tasks::TaskError(tasks::TaskError::refusedReminder);
        const auto found = stored.constFind(reminder.id);
        // A stored reminder at generation 3 stays at 3 without a write if it fires alike, and is
        // written as 4 if it doesn't.
        if (found != stored.cend()) {
            if (firesAlike(*found, reminder)) {
                reminder.generation = found->generation;
                continue;
            }
            reminder.generation = found->generation + 1;
            library.writeReminder(reminder, context.momentText);
            continue;
        }
        // The id isn't among this task's stored reminders, so a row found here belongs to another
        // task or was inserted earlier in this loop from a list that names the id twice.
        if (queryValue(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM reminders WHERE id = ?)"),
                       {reminder.id})
                .toInt() == 1)
            throw tasks::TaskError(tasks::TaskError::refusedReminder);
        // With delivery rows up to generation 5 the reminder starts at 6; with none, max gives
        // NULL, which reads as 0, and it starts at 1.
        reminder.generation =
            1 + queryValue(
                    db,
                    QStringLiteral("SELECT max(generation) FROM reminder_deliveries WHERE reminder_id = ?"),
                    {reminder.id})
                    .toInt();
        library.insertReminder(reminder, context.momentText);
    }
}

// Takes the task as it was and as it is now. A reminder whose scheduled time comes out the same
// for both keeps its generation and its snooze.
void rescheduleReminders(Library &library, const payload::Task &before, const payload::Task &after,
                         TaskCommandContext &context)
{
    if (before.due == after.due && before.nextCheck == after.nextCheck)
        return;
    for (payload::Reminder reminder : library.taskReminders(after.id)) {
        if (tasks::scheduledTime(reminder, before) == tasks::scheduledTime(reminder, after))
            continue;
        ++reminder.generation;
        // The snooze put off a firing that no longer applies, so it goes with it.
        reminder.snoozedUntil.reset();
        library.writeReminder(reminder, context.momentText);
    }
}

void snoozeReminder(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context)
{
    const payload::Task task = liveTask(library, command.ids.isEmpty() ? QString() : command.ids.first());
    if (!time::isSupportedMs(command.until))
        throw tasks::TaskError(tasks::TaskError::refusedReminder);
    // Only this task's reminders are searched, so the id of another task's reminder ends in the
    // refusal after the loop.
    for (payload::Reminder reminder : library.taskReminders(task.id)) {
        if (reminder.id != command.reminderId)
            continue;
        reminder.snoozedUntil = command.until;
        // The snoozed firing is a new one: generation 2 becomes 3, apart from any delivery row of
        // generation 2.
        ++reminder.generation;
        library.writeReminder(reminder, context.momentText);
        library.recordTaskActivity(task.id, QStringLiteral("snoozed"), context.operationId,
                                   context.momentText);
        return;
    }
    throw tasks::TaskError(tasks::TaskError::refusedReminder);
}

// Values are bound by position, so reminderKindColumns has to give exactly three: kind,
// absolute_at and offset_minutes.
void Library::insertReminder(const payload::Reminder &reminder, const QString &moment)
{
    QList<QVariant> values{reminder.id, reminder.taskId};
    values.append(reminderKindColumns(reminder));
    values.append({reminder.dateOnlyHour, reminder.dateOnlyMinute, instantValue(reminder.snoozedUntil),
                   reminder.generation, reminder.enabled ? 1 : 0, moment, moment});
    execute(m_connection,
            QStringLiteral(
                "INSERT INTO reminders (id, task_id, kind, absolute_at, offset_minutes, date_only_hour, "
                "date_only_minute, snoozed_until, generation, enabled, created_at, updated_at) VALUES "
                "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            values);
}

// Stores the generation as given; raising it is up to the caller. The task and created_at stay as
// inserted.
void Library::writeReminder(const payload::Reminder &reminder, const QString &moment)
{
    QList<QVariant> values = reminderKindColumns(reminder);
    values.append({reminder.dateOnlyHour, reminder.dateOnlyMinute, instantValue(reminder.snoozedUntil),
                   reminder.generation, reminder.enabled ? 1 : 0, moment, reminder.id});
    execute(m_connection,
            QStringLiteral(
                "UPDATE reminders SET kind = ?, absolute_at = ?, offset_minutes = ?, date_only_hour = ?, "
                "date_only_minute = ?, snoozed_until = ?, generation = ?, enabled = ?, updated_at = ? "
                "WHERE id = ?"),
            values);
}

} // namespace velm::store
