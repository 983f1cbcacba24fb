// Task, reminder and series records received from another device, written over the local rows
// while the library's own rules hold: one task per occurrence of a series, deleted tasks that say
// why, and reminder generations that move on only when a reminder's firing changes.

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/tasks/taskrows.h"

#include "document/json.h"
#include "document/timecodec.h"

#include <algorithm>

namespace velm::store {

namespace {

// A missing value becomes an invalid QVariant, which is bound as SQL NULL, so a field the sender
// left out clears the local column instead of keeping its old value.
QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// Compares only what decides when a reminder fires; ids, the owning task and the generation are
// left out on purpose. The caller raises the generation when this returns false, so a new field
// that affects firing has to be compared here too.
bool sameSchedule(const payload::Reminder &a, const payload::Reminder &b)
{
    if (a.kind != b.kind || a.enabled != b.enabled || a.snoozedUntil != b.snoozedUntil ||
        a.dateOnlyHour != b.dateOnlyHour || a.dateOnlyMinute != b.dateOnlyMinute)
        return false;
    // The kinds are known to be equal by now, so testing one side is enough. Each time field
    // counts only for its own kind: two absolute reminders with the same instant match even if
    // their minutes read 10 and 30.
    if (a.kind == tasks::ReminderKind::absolute && a.at != b.at)
        return false;
    if (a.kind == tasks::ReminderKind::dueOffset && a.minutes != b.minutes)
        return false;
    return true;
}

} // namespace

// Settles who holds the occurrence, then updates or inserts the row, then writes the times and the
// deletion for both paths in one last statement. It opens no transaction itself, so a statement
// that throws midway leaves the earlier ones in place unless the caller holds one. The task is
// taken by value because its occurrence key may be dropped on the way.
void Library::applyReceivedTask(payload::Task task, std::optional<QString> deletedWith)
{
    // A task with a series but no key claims no occurrence and skips this. The query leaves out
    // the task's own row, so receiving the same task again doesn't make it compete with itself.
    if (task.seriesId && task.occurrenceKey) {
        const QVariant found = queryValue(
            m_connection,
            QStringLiteral("SELECT id FROM tasks WHERE series_id = ? AND occurrence_key = ? AND id <> ?"),
            {*task.seriesId, *task.occurrenceKey, task.id});
        // The loser gives up only its occurrence key and stays in the series. With "a1" stored and
        // "b2" received, "b2" is not smaller, so the received task is written without its key;
        // with the two swapped, the stored "b2" loses its key and its revision goes up. This has
        // to come before the writes below, or both rows would hold the key for a time.
        if (found.isValid()) {
            // Of two tasks that claim one occurrence, the smaller id keeps it on every device.
            if (task.id < found.toString())
                execute(m_connection,
                        QStringLiteral("UPDATE tasks SET occurrence_key = NULL, updated_at = ?, revision = "
                                       "revision + 1 WHERE id = ?"),
                        {now(), found});
            else
                task.occurrenceKey.reset();
        }
    }

    const QString createdAt = time::isoUtc(task.createdAt);
    const QString updatedAt = time::isoUtc(task.updatedAt);
    // An existing row keeps its own note_position and generated_from, since neither update names
    // them; a received position is used only for a new row.
    if (rowExists(QStringLiteral("tasks"), task.id)) {
        // The links to the note, block, series and earlier task are written apart from the
        // contents. This statement leaves the revision alone, so the two updates together raise it
        // by one.
        execute(
            m_connection,
            QStringLiteral("UPDATE tasks SET note_id = ?, block_id = ?, series_id = ?, occurrence_key = ?, "
                           "follow_up_of = ? WHERE id = ?"),
            {task.noteId, task.blockId, optionalText(task.seriesId), optionalText(task.occurrenceKey),
             optionalText(task.followUpOf), task.id});
        // The values are bound by position and must follow the column order of the statement
        // below. Each taskDateColumns call fills four columns (kind, date, instant, zone), which
        // gives 4 + 4 + 2 + 4 + 5 = 19 values, the last one being the id for the WHERE clause.
        QList<QVariant> values{task.title, taskDetailsValue(task), detailsText(task), task.status};
        values += taskDateColumns(task.due);
        values += {task.flagged ? 1 : 0, optionalText(task.waitingOn)};
        values += taskDateColumns(task.nextCheck);
        values += {instantValue(task.completedAt), updatedAt, optionalText(task.priority),
                   optionalText(task.assignee), task.id};
        execute(
            m_connection,
            QStringLiteral("UPDATE tasks SET title = ?, details_json = ?, details_text = ?, status = ?, "
                           "due_kind = ?, due_date = ?, due_at = ?, due_zone = ?, flagged = ?, waiting_on = "
                           "?, next_check_kind = ?, next_check_date = ?, next_check_at = ?, next_check_zone "
                           "= ?, completed_at = ?, updated_at = ?, priority = ?, assignee = ?, revision = "
                           "revision + 1 WHERE id = ?"),
            values);
    } else {
        // The same positional rule holds here: 7 + 4 + 2 + 4 + 11 = 28 values for 28 columns. A
        // new row starts at the sender's revision, while an existing one counts on from its local
        // revision.
        QList<QVariant> values{
            task.id,           task.noteId, task.blockId, task.title, taskDetailsValue(task),
            detailsText(task), task.status};
        values += taskDateColumns(task.due);
        values += {task.flagged ? 1 : 0, optionalText(task.waitingOn)};
        values += taskDateColumns(task.nextCheck);
        // The empty QVariant in this list stands in the generated_from position, so a received
        // task is stored with no such link.
        values += {optionalText(task.followUpOf),
                   optionalText(task.seriesId),
                   optionalText(task.occurrenceKey),
                   instantValue(task.completedAt),
                   task.position,
                   createdAt,
                   updatedAt,
                   task.revision,
                   QVariant(),
                   optionalText(task.priority),
                   optionalText(task.assignee)};
        execute(
            m_connection,
            QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, details_json, details_text, "
                           "status, due_kind, due_date, due_at, due_zone, flagged, waiting_on, "
                           "next_check_kind, next_check_date, next_check_at, next_check_zone, follow_up_of, "
                           "series_id, occurrence_key, completed_at, note_position, created_at, updated_at, "
                           "revision, generated_from, priority, assignee) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            values);
    }

    // Only the reasons that mean something here are taken over; "block" and "converted" were
    // about the sender's own documents.
    if (deletedWith && *deletedWith != u"note" && *deletedWith != u"user")
        deletedWith.reset();
    // Bound twice below: once as the new deleted_at and once as the test that decides whether a
    // reason may be stored at all.
    const QVariant deletedAt = instantValue(task.deletedAt);
    // Both paths need this step, as neither statement above writes deleted_at. A deleted task that
    // arrives with "block" has had that reason dropped, so it keeps the local deleted_with, or
    // gets 'user' if there is none. A task that arrives undeleted has both columns cleared, which
    // brings back one that was deleted here.
    execute(
        m_connection,
        QStringLiteral("UPDATE tasks SET created_at = ?, updated_at = ?, deleted_at = ?, deleted_with = CASE "
                       "WHEN ? IS NULL THEN NULL ELSE coalesce(?, deleted_with, 'user') END WHERE id = ?"),
        {createdAt, updatedAt, deletedAt, deletedAt, optionalText(deletedWith), task.id});
    // Comes last, when the task's text and its deletion are both final.
    reindexNote(task.noteId);
}

// The sender's generation is used only when the reminder is new here; afterwards the local count
// goes on by itself. An existing row also keeps its task_id and created_at, and updated_at is the
// local time of writing.
void Library::applyReceivedReminder(payload::Reminder reminder)
{
    // A time of day the table can't hold would fail the write on every pass; the nearest one it
    // can hold keeps the reminder.
    reminder.dateOnlyHour = std::clamp(reminder.dateOnlyHour, 0, 23);
    // Both clamps must come before the comparison with the local row. Otherwise a received 24:75,
    // stored as 23:59, would look like a new schedule each time it arrived and raise the
    // generation again.
    reminder.dateOnlyMinute = std::clamp(reminder.dateOnlyMinute, 0, 59);
    const QString stamp = now();
    std::optional<payload::Reminder> local;
    const auto rows = queryRows(m_connection,
                                QStringLiteral("SELECT ") + reminderColumns +
                                    QStringLiteral(" FROM reminders WHERE id = ?"),
                                {reminder.id});
    if (!rows.empty())
        local = readReminderRow(rows.front());

    // Supplies kind, absolute_at and offset_minutes in that order, so both statements below list
    // these three columns side by side.
    const QList<QVariant> kindColumns = reminderKindColumns(reminder);
    if (local) {
        // With a local generation of 4, a date-only hour changed from 9 to 10 gives 5, while an
        // identical schedule stays at 4, whatever generation the sender has.
        const qint32 generation = local->generation + (sameSchedule(*local, reminder) ? 0 : 1);
        execute(m_connection,
                QStringLiteral(
                    "UPDATE reminders SET kind = ?, absolute_at = ?, offset_minutes = ?, date_only_hour "
                    "= ?, date_only_minute = ?, snoozed_until = ?, generation = ?, enabled = ?, "
                    "updated_at = ? WHERE id = ?"),
                kindColumns + QList<QVariant>{reminder.dateOnlyHour, reminder.dateOnlyMinute,
                                              instantValue(reminder.snoozedUntil), generation,
                                              reminder.enabled ? 1 : 0, stamp, reminder.id});
    } else {
        execute(m_connection,
                QStringLiteral("INSERT INTO reminders (id, task_id, kind, absolute_at, offset_minutes, "
                               "date_only_hour, date_only_minute, snoozed_until, generation, enabled, "
                               "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                QList<QVariant>{reminder.id, reminder.taskId} + kindColumns +
                    QList<QVariant>{reminder.dateOnlyHour, reminder.dateOnlyMinute,
                                    instantValue(reminder.snoozedUntil), reminder.generation,
                                    reminder.enabled ? 1 : 0, stamp, stamp});
    }
}

// A single upsert: a new series starts at revision 1, and each later arrival adds one to the local
// revision, even if nothing differs. created_at is missing from the conflict branch, so the first
// one stays.
void Library::applyReceivedSeries(payload::Series series)
{
    const QString stamp = now();
    // Picks which of anchor_date and anchor_at is filled; the other is bound as NULL. The conflict
    // branch overwrites both, so a series that moves from a date to an instant doesn't keep its
    // old date.
    const bool onDay = series.anchor.dateOnly;
    execute(m_connection,
            QStringLiteral(
                "INSERT INTO task_series (id, rule, anchor_kind, anchor_date, anchor_at, anchor_zone, "
                "active, created_at, updated_at, revision) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1) ON "
                "CONFLICT (id) DO UPDATE SET rule = excluded.rule, anchor_kind = excluded.anchor_kind, "
                "anchor_date = excluded.anchor_date, anchor_at = excluded.anchor_at, anchor_zone = "
                "excluded.anchor_zone, active = excluded.active, updated_at = excluded.updated_at, "
                "revision = task_series.revision + 1"),
            {series.id, QString::fromUtf8(json::compact(series.rule)),
             onDay ? QStringLiteral("date") : QStringLiteral("instant"),
             onDay ? QVariant(series.anchor.date) : QVariant(),
             onDay ? QVariant() : QVariant(time::isoUtc(series.anchor.at)), series.anchor.zone,
             series.active ? 1 : 0, stamp, stamp});
}

} // namespace velm::store
