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

// The note's row from what the library stores now; text null: from its stored document, read back.
void writeStoredRow(Library &library, const QString &noteId, const DocumentText *text)
{
    if (text) {
        const auto rows = kept(library, QStringLiteral("SELECT n.seq, n.title, n.location FROM notes n JOIN "
                                                       "note_documents d ON d.note_id = n.id WHERE n.id = ?"))
                              .rows({noteId});
        if (rows.empty())
            return;
        const QList<QVariant> &row = rows.front();
        writeSearchRow(library, noteId, row.at(0), row.at(1).toString(), row.at(2).toString(), *text);
        return;
    }
    const auto rows =
        queryRows(library.database(),
                  QStringLiteral("SELECT n.seq, n.title, n.location, d.document_json FROM notes n JOIN "
                                 "note_documents d ON d.note_id = n.id WHERE n.id = ?"),
                  {noteId});
    if (rows.empty())
        return;
    const QList<QVariant> &row = rows.front();

    // A document that can't be read still leaves the note findable by its title, tags and tasks.
    DocumentText read;
    if (const auto prepared = documentFromJson(row.at(3).toString().toUtf8()))
        read = {prepared->headingsText, prepared->filesText, prepared->bodyText};
    writeSearchRow(library, noteId, row.at(0), row.at(1).toString(), row.at(2).toString(), read);
}

} // namespace

void Library::reindexNote(const QString &noteId)
{
    if (!holdSearchRow(noteId, nullptr))
        writeStoredRow(*this, noteId, nullptr);
}

void reindexStoredNote(Library &library, const QString &noteId, const PreparedNote &stored)
{
    const DocumentText text{stored.headingsText, stored.filesText, stored.bodyText};
    if (!library.holdSearchRow(noteId, &text))
        writeStoredRow(library, noteId, &text);
}

bool Library::holdSearchRow(const QString &noteId, const DocumentText *text)
{
    // Once a row is held, the note's later rows are held too, or the held one would be written
    // over them at the commit.
    const bool holding = m_batchedSearchRows > 0 || (m_heldSearchRows && !m_heldSearchRows->rows.isEmpty());
    if (!holding || m_depth == 0)
        return false;
    if (!m_heldSearchRows)
        m_heldSearchRows = std::make_unique<HeldSearchRows>();
    m_heldSearchRows->hold(noteId, text ? std::optional<DocumentText>(*text) : std::nullopt);
    return true;
}

void Library::writeHeldSearchRows()
{
    // Taken out first: whatever happens, none stays held for a later transaction.
    HeldSearchRows held = std::move(*m_heldSearchRows);
    m_heldSearchRows->clear();
    for (const QString &noteId : held.order) {
        const auto it = held.rows.constFind(noteId);
        if (it == held.rows.cend())
            continue; // written already, or given back by a rollback
        writeStoredRow(*this, noteId, it->has_value() ? &**it : nullptr);
        held.rows.erase(it);
    }
}

void HeldSearchRows::hold(const QString &noteId, std::optional<DocumentText> text)
{
    const auto it = rows.find(noteId);
    if (it == rows.end()) {
        undo.emplace_back(noteId, std::nullopt);
        order.push_back(noteId);
        rows.insert(noteId, std::move(text));
    } else {
        undo.emplace_back(noteId, std::move(*it));
        *it = std::move(text);
    }
}

void HeldSearchRows::rollBackTo(std::size_t mark) noexcept
{
    while (undo.size() > mark) {
        auto &[noteId, before] = undo.back();
        if (before)
            rows.insert(noteId, std::move(*before));
        else
            rows.remove(noteId);
        undo.pop_back();
    }
}

void HeldSearchRows::clear() noexcept
{
    rows.clear();
    order.clear();
    undo.clear();
}

BatchedSearchRows::BatchedSearchRows(Library &library) : m_library(library)
{
    ++m_library.m_batchedSearchRows;
}

BatchedSearchRows::~BatchedSearchRows()
{
    --m_library.m_batchedSearchRows;
}

} // namespace velm::store
