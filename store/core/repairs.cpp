// The repairs that every open runs. Every document write of this program keeps a note's task and
// calendar block rows in step within its own transaction and clears the note's marks in
// block_checks there too; what marks a note is a change from anywhere else: a document or block
// row written by another program, or a library brought up from an older version, whose migration
// marks every note once. So a repair reads only the marked notes, and nothing when none is marked.

#include "store/core/library.h"

#include "store/core/keptstatements.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"

namespace velm::store {

namespace {

// The notes whose stored document holds a node of the given type (its compact JSON text) but
// which have no rows at all in the given table: each repair's statement, which the marks narrow.
QString missingRowsStatement(const char *nodeType, const char *table)
{
    return QStringLiteral("SELECT note_id, document_json FROM note_documents WHERE document_json LIKE "
                          "'%\"type\":\"%1\"%' AND note_id NOT IN (SELECT note_id FROM %2)")
        .arg(QLatin1String(nodeType), QLatin1String(table));
}

} // namespace

void Library::repairMarkedBlocks(bool taskBlocks,
                                 const std::function<void(const QString &, const PreparedNote &)> &fill)
{
    const QString kind = taskBlocks ? QStringLiteral("task") : QStringLiteral("calendar");
    if (!queryValue(m_connection, QStringLiteral("SELECT 1 FROM block_checks WHERE blocks = ? LIMIT 1"), {kind})
             .isValid())
        return;
    transaction([&] {
        const auto rows = queryRows(
            m_connection,
            (taskBlocks ? missingRowsStatement("task", "task_blocks")
                        : missingRowsStatement("calendarEvent", "calendar_blocks")) +
                QStringLiteral(" AND note_id IN (SELECT note_id FROM block_checks WHERE blocks = ?)"),
            {kind});
        for (const auto &row : rows) {
            // A document that can't be read is skipped; the note keeps no rows until its next write.
            if (const std::optional<PreparedNote> prepared = documentFromJson(row.at(1).toString().toUtf8()))
                fill(row.at(0).toString(), *prepared);
        }
        execute(m_connection, QStringLiteral("DELETE FROM block_checks WHERE blocks = ?"), {kind});
    });
}

void Library::repairTaskBlocks()
{
    repairMarkedBlocks(true, [&](const QString &noteId, const PreparedNote &prepared) {
        for (const TaskBlockRef &task : prepared.tasks)
            execute(m_connection,
                    QStringLiteral("INSERT OR IGNORE INTO task_blocks (note_id, block_id, task_id, position) "
                                   "VALUES (?, ?, ?, ?)"),
                    {noteId, task.blockId, task.taskId, task.position});
    });
}

void Library::repairCalendarBlocks()
{
    repairMarkedBlocks(false, [&](const QString &noteId, const PreparedNote &prepared) {
        for (const QString &linkId : prepared.calendarLinkIds)
            execute(m_connection,
                    QStringLiteral("INSERT OR IGNORE INTO calendar_blocks (note_id, link_id) VALUES (?, ?)"),
                    {noteId, linkId});
    });
}

void Library::markBlocksChecked(const QString &noteId)
{
    kept(*this, QStringLiteral("DELETE FROM block_checks WHERE note_id = ?")).execute({noteId});
}

} // namespace velm::store
