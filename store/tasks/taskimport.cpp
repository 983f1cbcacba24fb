// Tasks, reminders and series from archives and other programs. Nothing stored is overwritten,
// and each item goes in under a savepoint of its own so that one bad item spoils nothing else.

#include "store/tasks/taskcommands.h"

#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/ids.h"
#include "document/timecodec.h"

#include <QHash>

namespace velm::store {

// Savepoints nest inside the transaction the caller already holds, so a failed step takes back its
// own writes and leaves the items before it in place. The step's exception ends here, and the
// caller learns of it by the result alone.
bool inImportSavepoint(Library &library, const std::function<void()> &step)
{
    const QSqlDatabase &db = library.database();
    execute(db, QStringLiteral("SAVEPOINT import_item"));
    try {
        step();
    } catch (const std::exception &) {
        try {
            // ROLLBACK TO undoes the writes but leaves the savepoint open, so the RELEASE after it
            // is needed to take it off the stack.
            execute(db, QStringLiteral("ROLLBACK TO import_item"));
            execute(db, QStringLiteral("RELEASE import_item"));
        } catch (const StoreError &) {
        }
        return false;
    }
    execute(db, QStringLiteral("RELEASE import_item"));
    return true;
}

// Returns the number of tasks stored; series and reminders are not counted. One transaction spans
// the whole import, so an exception raised outside the savepoints undoes all of it.
int Library::importTasks(const QList<payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                         const QList<tasks::Series> &seriesList)
{
    return transaction([&] {
        const qint64 moment = m_clock();
        const QString stamp = time::isoUtc(moment);

        for (const tasks::Series &series : seriesList) {
            // A stored row that can't be read counts as absent and is replaced.
            if (this->series(series.id))
                continue;
            // The result is ignored: a series that fails is left out and the import goes on.
            inImportSavepoint(*this, [&] { upsertSeries(series, stamp); });
        }

        QHash<QString, QList<payload::Reminder>> remindersByTask;
        for (const payload::Reminder &reminder : reminders)
            remindersByTask[reminder.taskId].append(reminder);

        int count = 0;
        QStringList stored;
        QSet<QString> notes;
        for (const payload::Task &task : tasks) {
            if (!ids::isLowercaseUuid(task.id) || !ids::isLowercaseUuid(task.blockId))
                continue;
            // This also catches a repeated id within the import itself, since the first copy is
            // already stored by then.
            if (!tasksByIds({task.id}).isEmpty())
                continue;
            // Three outcomes: no value when the note doesn't exist, which skips the task, 0 for a
            // live note and 1 for a trashed one, which decides deleted_with below.
            const QVariant noteTrashed = queryValue(
                m_connection, QStringLiteral("SELECT deleted_at IS NOT NULL FROM notes WHERE id = ?"),
                {task.noteId});
            if (!noteTrashed.isValid())
                continue;
            payload::Task normalized;
            try {
                normalized = store::normalizeTask(task);
            } catch (const std::exception &) {
                continue;
            }
            // The task row, its trashed state and its activity entry stand or fall together.
            const bool inserted = inImportSavepoint(*this, [&] {
                insertTask(normalized);
                if (task.deletedAt)
                    execute(m_connection,
                            QStringLiteral("UPDATE tasks SET deleted_at = ?, deleted_with = ? WHERE id = ?"),
                            {time::isoUtc(*task.deletedAt),
                             noteTrashed.toInt() == 1 ? QStringLiteral("note") : QStringLiteral("block"),
                             task.id});
                recordTaskActivity(task.id, QStringLiteral("imported"), QString(), stamp);
            });
            if (!inserted)
                continue;
            ++count;
            stored.append(task.id);
            notes.insert(task.noteId);
            // Reached only for a stored task, so reminders of a skipped task are dropped with it.
            // A reminder that fails costs neither the task nor its place in the count.
            for (payload::Reminder reminder : remindersByTask.value(task.id)) {
                if (!ids::isUuid(reminder.id) ||
                    queryValue(m_connection,
                               QStringLiteral("SELECT EXISTS (SELECT 1 FROM reminders WHERE id = ?)"),
                               {reminder.id})
                            .toInt() == 1)
                    continue;
                reminder.generation = 1;
                reminder.snoozedUntil.reset();
                inImportSavepoint(*this, [&] { insertReminder(reminder, stamp); });
            }
        }
        // With no earlier keys given, each reminder of the stored tasks is checked, so those long
        // past are recorded as canceled.
        cancelPastDeliveries(stored, std::nullopt, moment);
        reindexNotes(notes);
        return count;
    });
}

} // namespace velm::store
