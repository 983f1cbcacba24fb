// The full-text row of each note, rebuilt from what the library stores about it.

#include "store/search/searchrows.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/keptstatements.h"
#include "store/core/statements.h"

#include "document/json.h"

#include <QJsonObject>

namespace velm::store {

namespace {

struct DocumentText {
    QString headings, files, body;
};

void writeSearchRow(const Library &library, const QString &noteId, const QVariant &seq, const QString &title,
                    const QString &locationText, const DocumentText &document)
{
    QStringList tagLines;
    for (const auto &tag : kept(library, QStringLiteral("SELECT t.name FROM tags t JOIN note_tags nt ON nt.tag_id = "
                                                        "t.id WHERE nt.note_id = ?"))
                               .rows({noteId}))
        tagLines.append(tag.at(0).toString());

    // The place name rides in the tags column, which is what near: searches.
    if (!locationText.isEmpty()) {
        const auto location = velm::json::parse(locationText.toUtf8(), 192);
        if (location && location->isObject()) {
            const QJsonValue place = location->toObject().value(QLatin1StringView("place"));
            if (place.isString() && !place.toString().isEmpty())
                tagLines.append(place.toString());
        }
    }

    QStringList taskLines;
    for (const auto &task :
         kept(library, QStringLiteral("SELECT title FROM tasks WHERE note_id = ? AND deleted_at IS NULL"))
             .rows({noteId}))
        taskLines.append(task.at(0).toString());

    kept(library, QStringLiteral("DELETE FROM notes_fts WHERE rowid = ?")).execute({seq});
    kept(library, QStringLiteral("INSERT INTO notes_fts (rowid, title, headings, tags, files, body, tasks) VALUES "
                                 "(?, ?, ?, ?, ?, ?, ?)"))
        .execute({seq, title, document.headings, tagLines.join(u'\n'), document.files, document.body,
                  taskLines.join(u'\n')});
}

} // namespace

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

    // A document that can't be read still leaves the note findable by its title, tags and tasks.
    DocumentText text;
    if (const auto prepared = documentFromJson(row.at(3).toString().toUtf8()))
        text = {prepared->headingsText, prepared->filesText, prepared->bodyText};
    writeSearchRow(*this, noteId, row.at(0), row.at(1).toString(), row.at(2).toString(), text);
}

void reindexStoredNote(Library &library, const QString &noteId, const PreparedNote &stored)
{
    const auto rows = kept(library, QStringLiteral("SELECT n.seq, n.title, n.location FROM notes n JOIN "
                                                   "note_documents d ON d.note_id = n.id WHERE n.id = ?"))
                          .rows({noteId});
    if (rows.empty())
        return;
    const QList<QVariant> &row = rows.front();
    writeSearchRow(library, noteId, row.at(0), row.at(1).toString(), row.at(2).toString(),
                   {stored.headingsText, stored.filesText, stored.bodyText});
}

} // namespace velm::store
