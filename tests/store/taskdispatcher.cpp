/*
 * Builds a dispatcher that carries out task commands with plain SQL and counts its runs. For
 * create, trash and move it also puts the needed document edits into the context as block changes,
 * leaving the caller to apply them; other kinds only bump the revision and leave a notice. After
 * the switch, a task_activity row is written for each task id the command reports, under the
 * context's moment and operation id.
 */
#include "taskdispatcher.h"

#include "store/core/library.h"
#include "store/core/statements.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"

#include "document/ids.h"

namespace velm::testing {

namespace {

// Both times are the command's moment, so a creation time carried by the payload task isn't
// stored. Columns not named here keep the table's defaults.
void insertTask(store::Library &library, const payload::Task &task, const QString &moment)
{
    store::execute(
        library.database(),
        QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, created_at, updated_at) VALUES "
                       "(?, ?, ?, ?, ?, ?)"),
        {task.id, task.noteId, task.blockId, task.title, moment, moment});
}

// Turns an unknown id into a TaskError, which leaves the dispatcher before that task is changed or
// any activity is written.
payload::Task existing(store::Library &library, const QString &id)
{
    const std::optional<payload::Task> task = library.task(id);
    if (!task)
        throw tasks::TaskError(0);
    return *task;
}

} // namespace

store::TaskCommandDispatcher countingDispatcher(DispatchCount &count)
{
    // The counter is captured by reference, so it must outlive the returned dispatcher.
    return [&count](store::Library &library, const tasks::TaskCommand &command,
                    store::TaskCommandContext &context) {
        // Counted before the command is carried out, so a run that ends in a TaskError counts too.
        ++count.runs;
        using Kind = tasks::TaskCommand::Kind;
        const QSqlDatabase &db = library.database();
        switch (command.kind) {
        case Kind::create:
        case Kind::createMany:
            for (const payload::Task &task : command.tasks) {
                insertTask(library, task, context.momentText);
                context.changes.append(
                    store::TaskBlockChange::insertion(task.noteId, task.id, task.blockId, command.position));
                context.notesToReindex.insert(task.noteId);
            }
            break;
        case Kind::trash:
            for (const QString &id : command.ids) {
                const payload::Task task = existing(library, id);
                store::execute(
                    db, QStringLiteral("UPDATE tasks SET deleted_at = ?, deleted_with = 'user' WHERE id = ?"),
                    {context.momentText, id});
                context.changes.append(store::TaskBlockChange::removal(task.noteId, task.blockId));
            }
            break;
        case Kind::move: {
            // The task is read before the update, because the removal below needs its old note and
            // old block.
            const payload::Task task = existing(library, command.ids.value(0));
            // The moved task gets a new block id, so the removal from the old note and the
            // insertion into the new one can't be mistaken for each other.
            const QString blockId = ids::newId();
            store::execute(db, QStringLiteral("UPDATE tasks SET note_id = ?, block_id = ? WHERE id = ?"),
                           {command.noteId, blockId, task.id});
            context.changes.append(store::TaskBlockChange::removal(task.noteId, task.blockId));
            context.changes.append(
                store::TaskBlockChange::insertion(command.noteId, task.id, blockId, command.position));
            break;
        }
        default:
            for (const QString &id : command.ids) {
                // Called only for its check: an unknown id must throw, since an UPDATE that
                // matches no row would pass silently.
                existing(library, id);
                store::execute(
                    db,
                    QStringLiteral("UPDATE tasks SET revision = revision + 1, updated_at = ? WHERE id = ?"),
                    {context.momentText, id});
            }
            context.notices.append(QStringLiteral("Done: ") + command.kindName());
            break;
        }
        for (const QString &id : command.taskIds())
            store::execute(
                db,
                QStringLiteral("INSERT INTO task_activity (id, task_id, action, at, operation_id) VALUES "
                               "(?, ?, ?, ?, ?)"),
                {ids::newId(), id, command.kindName(), context.momentText, context.operationId});
    };
}

} // namespace velm::testing
