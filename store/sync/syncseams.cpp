// What the note changes ask of the task, calendar and file-text tables. The tables' own
// operations (task commands, reminders, calendar links, text extraction) come with those tables;
// until then this file keeps the rows that the note changes themselves are responsible for and
// says plainly below what it leaves for them.

#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/json.h"
#include "document/text.h"

#include <QJsonArray>

#include <QSet>

namespace velm::store {

namespace {

QString withSelection(const char *sql, const QString &selection)
{
    return QString::fromLatin1(sql).replace(QStringLiteral("%1"), selection);
}

constexpr qsizetype fileTextLimit = 4000000;

} // namespace

void Library::syncCalendarBlocks(const QString &noteId, const QStringList &linkIds)
{
    QSet<QString> stored;
    for (const auto &row : queryRows(
             m_connection, QStringLiteral("SELECT link_id FROM calendar_blocks WHERE note_id = ?"), {noteId}))
        stored.insert(row.at(0).toString());
    const QSet<QString> listed(linkIds.begin(), linkIds.end());
    if (stored == listed)
        return;
    QStringList changed;
    for (const QString &linkId : stored) {
        if (!listed.contains(linkId)) {
            execute(m_connection,
                    QStringLiteral("DELETE FROM calendar_blocks WHERE note_id = ? AND link_id = ?"),
                    {noteId, linkId});
            changed.append(linkId);
        }
    }
    for (const QString &linkId : linkIds) {
        if (!stored.contains(linkId) && !changed.contains(linkId)) {
            execute(m_connection,
                    QStringLiteral("INSERT OR IGNORE INTO calendar_blocks (note_id, link_id) VALUES (?, ?)"),
                    {noteId, linkId});
            changed.append(linkId);
        }
    }
    for (const QString &linkId : changed)
        updateCalendarLinkNote(linkId, now());
}

void Library::purgeNoteTasks(const QString &selection, const QList<QVariant> &values)
{
    QStringList taskIds;
    for (const auto &row :
         queryRows(m_connection,
                   withSelection("SELECT id FROM tasks WHERE note_id IN (%1) AND deleted_at IS NOT NULL",
                                 selection),
                   values))
        taskIds.append(row.at(0).toString());
    if (taskIds.isEmpty())
        return;
    const QString tasks = QStringLiteral("SELECT value FROM json_each(?)");
    const QString list = QString::fromUtf8(json::compact(QJsonArray::fromStringList(taskIds)));
    execute(
        m_connection,
        withSelection("DELETE FROM reminder_deliveries WHERE reminder_id IN (SELECT id FROM reminders WHERE "
                      "task_id IN (%1))",
                      tasks),
        {list});
    execute(m_connection, withSelection("DELETE FROM reminders WHERE task_id IN (%1)", tasks), {list});
    execute(m_connection, withSelection("DELETE FROM task_activity WHERE task_id IN (%1)", tasks), {list});
    execute(m_connection, withSelection("DELETE FROM tasks WHERE id IN (%1)", tasks), {list});
}

QStringList Library::calendarLinksOfNotes(const QString &selection, const QList<QVariant> &values) const
{
    QStringList links;
    for (const auto &row : queryRows(
             m_connection,
             withSelection("SELECT DISTINCT link_id FROM calendar_blocks WHERE note_id IN (%1)", selection),
             values))
        links.append(row.at(0).toString());
    return links;
}

void Library::updateCalendarLinkNote(const QString &linkId, const QString &now)
{
    const auto notes = queryRows(
        m_connection, QStringLiteral("SELECT note_id FROM calendar_blocks WHERE link_id = ?"), {linkId});
    if (!notes.empty()) {
        execute(
            m_connection,
            QStringLiteral("UPDATE calendar_links SET deleted_at = NULL, note_id = CASE WHEN note_id IN "
                           "(SELECT note_id FROM calendar_blocks WHERE link_id = ?) THEN note_id ELSE ? END "
                           "WHERE id = ?"),
            {linkId, notes.front().at(0), linkId});
    } else {
        execute(
            m_connection,
            QStringLiteral("UPDATE calendar_links SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL"),
            {now, linkId});
    }
}

void Library::reindexNoteFiles(const QStringList &noteIds)
{
    QSet<QString> seen;
    for (const QString &noteId : noteIds) {
        if (seen.contains(noteId))
            continue;
        seen.insert(noteId);
        const QVariant seq =
            queryValue(m_connection, QStringLiteral("SELECT seq FROM notes WHERE id = ?"), {noteId});
        if (!seq.isValid())
            continue;
        QStringList texts;
        for (const auto &row : queryRows(
                 m_connection,
                 QStringLiteral("SELECT t.text FROM resource_text t JOIN (SELECT r.sha256 AS sha256, "
                                "min(r.created_at) AS first_at FROM note_resources nr JOIN resources r ON "
                                "r.id = nr.resource_id WHERE nr.note_id = ? GROUP BY r.sha256) f ON "
                                "f.sha256 = t.sha256 WHERE t.text != '' ORDER BY f.first_at, t.id"),
                 {noteId}))
            texts.append(row.at(0).toString());
        const QString text = velm::text::leftWhole(texts.join(u'\n'), fileTextLimit);
        execute(m_connection, QStringLiteral("DELETE FROM note_files_fts WHERE rowid = ?"), {seq});
        if (!text.isEmpty())
            execute(m_connection, QStringLiteral("INSERT INTO note_files_fts (rowid, text) VALUES (?, ?)"),
                    {seq, text});
    }
}

void Library::forgetFileTexts(const QStringList &resourceIds)
{
    for (const QString &resourceId : resourceIds) {
        const QVariant hash = queryValue(
            m_connection, QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {resourceId});
        if (hash.isValid() && !hash.isNull())
            forgetFileText(hash.toString());
    }
}

void Library::forgetFileText(const QString &sha256)
{
    execute(m_connection, QStringLiteral("DELETE FROM jobs WHERE kind = 'extract_text' AND subject = ?"),
            {sha256});
    if (execute(m_connection, QStringLiteral("DELETE FROM resource_text WHERE sha256 = ?"), {sha256}) == 0)
        return;
    QStringList notes;
    for (const auto &row :
         queryRows(m_connection,
                   QStringLiteral("SELECT DISTINCT nr.note_id FROM note_resources nr JOIN resources r ON "
                                  "r.id = nr.resource_id WHERE r.sha256 = ?"),
                   {sha256}))
        notes.append(row.at(0).toString());
    reindexNoteFiles(notes);
}

} // namespace velm::store
