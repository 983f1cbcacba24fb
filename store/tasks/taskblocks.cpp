// Tasks follow their blocks: every write of a note document brings the note's task_blocks rows
// and its tasks in step with the document (a block cut here and pasted there moves its task, a
// block gone trashes it, a block back restores it), and tasks follow their note into the Trash
// and back.
//
// Every save runs this, so the common case (a note without task blocks and nothing pending for
// it) costs a few indexed lookups: the operations log is read only when a task's block is missing
// or the log holds edits of this very note.

#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/timecodec.h"

#include <QCoreApplication>

namespace velm::store {

namespace {

const QStringList blockField{QStringLiteral("block")};

// The pending operations, read once and only when a step needs them; kept in step with the
// rewrites this sync makes.
class PendingLog {
public:
    explicit PendingLog(Library &library) : m_library(library) {}

    QList<PendingOperation> &operations()
    {
        if (!m_operations)
            m_operations = m_library.pendingOperations();
        return *m_operations;
    }

    // Drops the edits the test accepts from every operation and rewrites those that lost one.
    void drop(const std::function<bool(const TaskBlockChange &)> &drops)
    {
        for (PendingOperation &operation : operations()) {
            const qsizetype before = operation.changes.size();
            operation.changes.removeIf(drops);
            if (operation.changes.size() != before)
                m_library.setOperationEdits(operation.id, operation.changes);
        }
        operations().removeIf([](const PendingOperation &operation) { return operation.changes.isEmpty(); });
    }

    bool holdsInsert(const QString &blockId, const std::function<bool(const QString &noteId)> &intoNote)
    {
        for (const PendingOperation &operation : operations()) {
            for (const TaskBlockChange &change : operation.changes) {
                if (change.kind == TaskBlockChange::Kind::insert && change.blockId == blockId &&
                    intoNote(change.noteId))
                    return true;
            }
        }
        return false;
    }

private:
    Library &m_library;
    std::optional<QList<PendingOperation>> m_operations;
};

} // namespace

void Library::syncTaskBlocks(const QString &noteId, const QList<TaskBlockRef> &tasks, const QString &now)
{
    const QSet<QString> stored = taskBlockIds(noteId);
    QSet<QString> written;
    for (const TaskBlockRef &task : tasks)
        written.insert(task.blockId);
    if (!stored.isEmpty() || !tasks.isEmpty()) {
        execute(m_connection, QStringLiteral("DELETE FROM task_blocks WHERE note_id = ?"), {noteId});
        for (const TaskBlockRef &task : tasks)
            execute(m_connection,
                    QStringLiteral("INSERT OR IGNORE INTO task_blocks (note_id, block_id, task_id, position) "
                                   "VALUES (?, ?, ?, ?)"),
                    {noteId, task.blockId, task.taskId, task.position});
    }

    PendingLog log(*this);
    QSet<QString> reindex;
    // A block cut from one note and pasted into another takes its task along.
    const auto moveTask = [&](const QString &taskId, const QString &toNote, qint32 position,
                              const QString &fromNote) {
        execute(m_connection,
                QStringLiteral("UPDATE tasks SET note_id = ?, note_position = ?, updated_at = ?, revision = "
                               "revision + 1 WHERE id = ?"),
                {toNote, position, now, taskId});
        recordTaskActivity(taskId, QStringLiteral("moved"), QString(), now, blockField);
        reindex.insert(toNote);
        reindex.insert(fromNote);
    };

    // Live tasks of this note whose block the document no longer holds.
    for (const auto &row :
         queryRows(m_connection,
                   QStringLiteral("SELECT id, block_id FROM tasks WHERE note_id = ? AND deleted_at IS NULL"),
                   {noteId})) {
        const QString taskId = row.at(0).toString();
        const QString blockId = row.at(1).toString();
        if (written.contains(blockId))
            continue;
        // A command put the block here and the document doesn't show it yet.
        if (log.holdsInsert(blockId, [&](const QString &target) { return target == noteId; }))
            continue;
        const auto elsewhere = queryRows(
            m_connection,
            QStringLiteral(
                "SELECT b.note_id, b.position FROM task_blocks b JOIN notes n ON n.id = b.note_id WHERE "
                "b.block_id = ? AND b.task_id = ? AND b.note_id != ? AND n.deleted_at IS NULL LIMIT 1"),
            {blockId, taskId, noteId});
        if (!elsewhere.empty()) {
            const QString otherNote = elsewhere.front().at(0).toString();
            moveTask(taskId, otherNote, elsewhere.front().at(1).toInt(), noteId);
        } else {
            trashTask(taskId, QStringLiteral("block"), now);
            recordTaskActivity(taskId, QStringLiteral("trashed"), QString(), now, blockField);
            reindex.insert(noteId);
        }
    }

    std::optional<bool> live;
    const auto noteIsLive = [&] {
        if (!live)
            live = isLiveNote(noteId);
        return *live;
    };
    for (const TaskBlockRef &block : tasks) {
        const auto rows = queryRows(
            m_connection,
            QStringLiteral(
                "SELECT note_id, block_id, deleted_at IS NOT NULL, note_position FROM tasks WHERE id = ?"),
            {block.taskId});
        if (rows.empty() || rows.front().at(1).toString() != block.blockId)
            continue;
        const QString taskNote = rows.front().at(0).toString();
        if (rows.front().at(2).toInt() == 1) {
            if (!noteIsLive())
                continue;
            // The block is back (undo in the editor, a paste): its pending removal is void.
            const TaskBlockChange removal = TaskBlockChange::removal(noteId, block.blockId);
            log.drop([&](const TaskBlockChange &change) { return change == removal; });
            execute(m_connection,
                    QStringLiteral("UPDATE tasks SET deleted_at = NULL, deleted_with = NULL, note_id = ?, "
                                   "note_position = ?, updated_at = ?, revision = revision + 1 WHERE id = ?"),
                    {noteId, block.position, now, block.taskId});
            recordTaskActivity(block.taskId, QStringLiteral("restored"), QString(), now, blockField);
            reindex.insert(noteId);
            reindex.insert(taskNote);
        } else if (taskNote == noteId) {
            if (rows.front().at(3).toInt() != block.position)
                execute(m_connection, QStringLiteral("UPDATE tasks SET note_position = ? WHERE id = ?"),
                        {block.position, block.taskId});
        } else {
            const bool stillThere =
                queryValue(
                    m_connection,
                    QStringLiteral(
                        "SELECT EXISTS (SELECT 1 FROM task_blocks WHERE note_id = ? AND block_id = ?)"),
                    {taskNote, block.blockId})
                    .toInt() == 1;
            if (stillThere || !noteIsLive() ||
                log.holdsInsert(block.blockId, [&](const QString &target) { return target != noteId; }))
                continue;
            moveTask(block.taskId, noteId, block.position, taskNote);
        }
    }

    // The edits of this note that the document now shows are done. The log is read only when it
    // holds an edit of this note at all.
    const bool editsHere =
        queryValue(
            m_connection,
            QStringLiteral("SELECT EXISTS (SELECT 1 FROM operations o, json_each(o.payload, '$.changes') c "
                           "WHERE o.state = 'pending' AND json_extract(c.value, '$.noteId') = ?)"),
            {noteId})
            .toInt() == 1;
    if (editsHere)
        log.drop([&](const TaskBlockChange &change) {
            return change.noteId == noteId && change.isSettledBy(written);
        });

    // The note's own search row is left to the write that called.
    reindex.remove(noteId);
    reindexNotes(reindex);
}

void Library::trashNoteTasks(const QString &noteId, const QString &now)
{
    execute(
        m_connection,
        QStringLiteral("UPDATE tasks SET deleted_at = ?, deleted_with = 'note', updated_at = ?, revision = "
                       "revision + 1 WHERE note_id = ? AND deleted_at IS NULL"),
        {now, now, noteId});
    reindexNote(noteId);
}

void Library::restoreNoteTasks(const QString &noteId, const QString &now)
{
    QStringList restored;
    for (const auto &row : queryRows(
             m_connection, QStringLiteral("SELECT id FROM tasks WHERE note_id = ? AND deleted_with = 'note'"),
             {noteId}))
        restored.append(row.at(0).toString());
    execute(
        m_connection,
        QStringLiteral("UPDATE tasks SET deleted_at = NULL, deleted_with = NULL, updated_at = ?, revision = "
                       "revision + 1 WHERE note_id = ? AND deleted_with = 'note'"),
        {now, noteId});
    // Reminders that fell due while the note was in the Trash aren't delivered late.
    cancelPastDeliveries(restored, std::nullopt, time::parseIsoUtc(now).value_or(m_clock()));
    reindexNote(noteId);
}

bool Library::isLiveNote(const QString &noteId) const
{
    const QVariant live = queryValue(
        m_connection, QStringLiteral("SELECT deleted_at IS NULL FROM notes WHERE id = ?"), {noteId});
    return live.isValid() && live.toInt() == 1;
}

QString Library::tasksInboxNote(bool *made)
{
    if (made)
        *made = false;
    return transaction([&]() -> QString {
        const QString key = QStringLiteral("tasks_inbox_note_id");
        const QString stored =
            queryValue(m_connection, QStringLiteral("SELECT value FROM app_meta WHERE key = ?"), {key})
                .toString();
        if (!stored.isEmpty() && isLiveNote(stored))
            return stored;
        const QString noteId =
            createNote(QString(), QCoreApplication::translate("TaskCommands", "Tasks Inbox")).id;
        execute(
            m_connection,
            QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET "
                           "value = excluded.value"),
            {key, noteId});
        if (made)
            *made = true;
        return noteId;
    });
}

} // namespace velm::store
