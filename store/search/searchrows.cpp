// The full-text row of each note, rebuilt from what the library stores about it.

#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/statements.h"

#include "document/json.h"

#include <QJsonObject>

namespace velm::store {

void Library::reindexNote(const QString &noteId)
{
    const auto rows =
        queryRows(m_connection,
                  QStringLiteral("SELECT n.seq, n.title, n.location, d.document_json FROM notes n JOIN "
                                 "note_documents d ON d.note_id = n.id WHERE n.id = ?"),
                  {noteId});
    if (rows.empty())
        return;
    const QList<QVariant> &row = rows.front();
    const QVariant seq = row.at(0);

    // A document that can't be read still leaves the note findable by its title, tags and tasks.
    QString headings, files, body;
    if (const auto prepared = documentFromJson(row.at(3).toString().toUtf8())) {
        headings = prepared->headingsText;
        files = prepared->filesText;
        body = prepared->bodyText;
    }

    QStringList tagLines;
    for (const auto &tag :
         queryRows(m_connection,
                   QStringLiteral("SELECT t.name FROM tags t JOIN note_tags nt ON nt.tag_id = t.id "
                                  "WHERE nt.note_id = ?"),
                   {noteId}))
        tagLines.append(tag.at(0).toString());

    // The place name rides in the tags column, which is what near: searches.
    const QString locationText = row.at(2).toString();
    if (!locationText.isEmpty()) {
        const auto location = velm::json::parse(locationText.toUtf8(), 192);
        if (location && location->isObject()) {
            const QJsonValue place = location->toObject().value(QLatin1StringView("place"));
            if (place.isString() && !place.toString().isEmpty())
                tagLines.append(place.toString());
        }
    }

    QStringList taskLines;
    for (const auto &task : queryRows(
             m_connection, QStringLiteral("SELECT title FROM tasks WHERE note_id = ? AND deleted_at IS NULL"),
             {noteId}))
        taskLines.append(task.at(0).toString());

    execute(m_connection, QStringLiteral("DELETE FROM notes_fts WHERE rowid = ?"), {seq});
    execute(m_connection,
            QStringLiteral(
                "INSERT INTO notes_fts (rowid, title, headings, tags, files, body, tasks) VALUES (?, ?, ?, "
                "?, ?, ?, ?)"),
            {seq, row.at(1).toString(), headings, tagLines.join(u'\n'), files, body, taskLines.join(u'\n')});
}

} // namespace velm::store
