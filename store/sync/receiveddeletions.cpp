// An item deleted on another device: each kind is removed here only where that loses nothing this
// device still holds. Several kinds carry their deletion inside their payload instead.

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/values.h"

namespace velm::store {

bool Library::applyDeletion(const SyncItem &item)
{
    const QString &id = item.id;
    switch (item.kind) {
    case sync::Kind::stack:
        execute(m_connection, QStringLiteral("UPDATE notebooks SET stack_id = NULL WHERE stack_id = ?"),
                {id});
        execute(m_connection, QStringLiteral("DELETE FROM stacks WHERE id = ?"), {id});
        break;
    case sync::Kind::notebook:
        if (isOne(queryValue(m_connection,
                             QStringLiteral("SELECT NOT EXISTS (SELECT 1 FROM notes WHERE notebook_id = ?)"),
                             {id})))
            execute(m_connection, QStringLiteral("DELETE FROM notebooks WHERE id = ? AND is_default = 0"),
                    {id});
        break;
    case sync::Kind::tag: {
        QStringList notes;
        for (const auto &row :
             queryRows(m_connection, QStringLiteral("SELECT note_id FROM note_tags WHERE tag_id = ?"), {id}))
            notes.append(row.at(0).toString());
        execute(m_connection, QStringLiteral("DELETE FROM tags WHERE id = ?"), {id});
        for (const QString &noteId : notes)
            reindexNote(noteId);
        break;
    }
    case sync::Kind::signature: {
        const auto rows =
            queryRows(m_connection,
                      QStringLiteral("SELECT resource_id, deleted_at FROM signatures WHERE id = ?"), {id});
        if (rows.empty() || rows.front().at(1).isNull())
            break;
        const QVariant resourceId = rows.front().at(0);
        execute(m_connection, QStringLiteral("DELETE FROM signatures WHERE id = ?"), {id});
        execute(
            m_connection,
            QStringLiteral("UPDATE resources SET orphaned_at = ? WHERE id = ? AND orphaned_at IS NULL AND "
                           "NOT EXISTS (SELECT 1 FROM note_resources WHERE resource_id = ?) AND NOT EXISTS "
                           "(SELECT 1 FROM revision_resources WHERE resource_id = ?) AND NOT EXISTS (SELECT "
                           "1 FROM signatures WHERE resource_id = ?)"),
            {now(), resourceId, resourceId, resourceId, resourceId});
        break;
    }
    case sync::Kind::reminder:
        execute(m_connection, QStringLiteral("DELETE FROM reminders WHERE id = ?"), {id});
        break;
    case sync::Kind::note:
        if (!isOne(queryValue(m_connection,
                              QStringLiteral("SELECT deleted_at IS NOT NULL FROM notes WHERE id = ?"), {id})))
            break;
        execute(
            m_connection,
            QStringLiteral("UPDATE sync_conflicts SET resolved_at = ? WHERE kind = 'note' AND item_id = ? "
                           "AND resolved_at IS NULL"),
            {now(), id});
        // Deleting for good takes the note's trashed tasks with their reminders, deliveries and
        // history along.
        deleteNoteForever(id);
        break;
    case sync::Kind::resource:
        // An attachment leaves the synced set by becoming orphaned, as on the device that deleted
        // it; one that a note or signature here still uses stays and is written back as alive. The
        // file stays for any version in the history that shows it.
        execute(m_connection,
                QStringLiteral("UPDATE resources SET orphaned_at = ? WHERE id = ? AND orphaned_at IS NULL AND "
                               "NOT EXISTS (SELECT 1 FROM note_resources WHERE resource_id = ?) AND NOT EXISTS "
                               "(SELECT 1 FROM signatures WHERE resource_id = ?)"),
                {now(), id, id, id});
        break;
    default:
        // Series, tasks, local events and event links carry their deletion as a time in their
        // payload.
        break;
    }
    return true;
}

void Library::adoptRemoteDefaultNotebook(const QString &target)
{
    transaction([&] {
        const QVariant localDefault =
            queryValue(m_connection, QStringLiteral("SELECT id FROM notebooks WHERE is_default = 1 LIMIT 1"));
        if (!localDefault.isValid())
            return;
        if (!isOne(queryValue(
                m_connection,
                QStringLiteral(
                    "SELECT NOT EXISTS (SELECT 1 FROM notes WHERE notebook_id = ?) AND NOT EXISTS "
                    "(SELECT 1 FROM sync_items WHERE kind = 'notebook' AND item_id = ?) AND NOT "
                    "EXISTS (SELECT 1 FROM shortcuts WHERE entity_type = 'notebook' AND entity_id = ?)"),
                {localDefault, localDefault, localDefault})))
            return;
        const QVariant replacement = queryValue(
            m_connection,
            QStringLiteral(
                "SELECT n.id FROM notebooks n JOIN sync_items s ON s.kind = 'notebook' AND s.item_id = "
                "n.id AND s.target = ? WHERE n.id <> ? ORDER BY n.created_at, n.id LIMIT 1"),
            {target, localDefault});
        if (!replacement.isValid())
            return;
        // At most one notebook may be the default, so the old one goes first.
        execute(m_connection, QStringLiteral("DELETE FROM notebooks WHERE id = ?"), {localDefault});
        execute(m_connection, QStringLiteral("UPDATE notebooks SET is_default = 1 WHERE id = ?"),
                {replacement});
    });
}

} // namespace velm::store
