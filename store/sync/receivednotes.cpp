// A note received from another device (or merged from two versions) written over the local note,
// or made new. Nothing the user had is lost: changed content first becomes a 'sync' version, and
// the note is marked as changed from outside so that an editor holding it merges its own work.

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/values.h"
#include "store/core/keptstatements.h"
#include "store/search/searchrows.h"

#include "document/json.h"
#include "document/parse.h"
#include "document/payloadlocation.h"
#include "document/timecodec.h"

#include <QJsonArray>
#include <QSet>

namespace velm::store {

namespace {

constexpr int outsideBaseDepth = 192;

// What the editor's content is based on before the first change from outside.
QString outsideBase(const QString &title, const QString &documentJson)
{
    // The title is kept even if the stored document can't be parsed within the depth limit; the
    // document member is then an explicit null.
    QJsonObject base;
    base.insert(QStringLiteral("title"), title);
    base.insert(QStringLiteral("document"),
                json::parse(documentJson.toUtf8(), outsideBaseDepth).value_or(QJsonValue(QJsonValue::Null)));
    return QString::fromUtf8(json::compact(base));
}

} // namespace

// Gives nothing for a document that is missing, null, impossible to prepare or impossible to read
// back. It writes nothing, so it can run ahead of the write, with the result handed to applyItem.
std::optional<PreparedNote> Library::receivedDocument(const QJsonObject &payload)
{
    const QJsonValue document = payload.value(QStringLiteral("document"));
    if (document.isUndefined() || document.isNull())
        return std::nullopt;
    // The reading test below runs on the prepared bytes, the ones that get stored, and not on the
    // JSON as it was received.
    std::optional<PreparedNote> prepared = prepareNoteJson(document);
    // A tree the library's reader would refuse (nested too deep, say) could be stored but never
    // opened again.
    if (!prepared || !doc::parseBytes(prepared->documentJson).document)
        return std::nullopt;
    return prepared;
}

// Unlike applyItem, which throws for a document that can't be used, this returns false for it.
bool Library::applyNote(const QString &noteId, const QJsonObject &payload)
{
    const std::optional<PreparedNote> prepared = receivedDocument(payload);
    return prepared && writeReceivedNote(noteId, payload, *prepared);
}

// Expects a document that passed receivedDocument, and a transaction around it, as it opens none.
// The order matters: the old content is saved before it is replaced, the trash state is settled
// next, then tags and the note's own row, and the search row comes last because it draws on all of
// them.
bool Library::writeReceivedNote(const QString &noteId, const QJsonObject &payload,
                                const PreparedNote &prepared)
{
    const std::optional<QString> createdAt = optionalString(payload, QStringLiteral("createdAt"));
    const std::optional<QString> updatedAt = optionalString(payload, QStringLiteral("updatedAt"));
    // Both times must parse as well as exist, and this is checked before the first write, so false
    // leaves the note as it was.
    if (!createdAt || !updatedAt || !time::parseIsoUtc(*createdAt) || !time::parseIsoUtc(*updatedAt))
        return false;
    const QString title = optionalString(payload, QStringLiteral("title")).value_or(QString());
    // A notebook that is missing from the payload or unknown here does not hold the note back; it
    // goes to the default notebook.
    const std::optional<QString> notebookText = optionalString(payload, QStringLiteral("notebookId"));
    const QString notebookId = notebookText && rowExists(QStringLiteral("notebooks"), *notebookText)
                                   ? *notebookText
                                   : defaultNotebookId();
    const std::optional<QString> deletedAt = optionalString(payload, QStringLiteral("deletedAt"));

    // Asked before anything is written, since the row exists in either case afterwards and the
    // final update depends on the answer.
    const bool created = !rowExists(QStringLiteral("notes"), noteId);
    if (created) {
        // Its search row is written once, below, with its tags and place.
        createNoteWithId(noteId, notebookId, title, prepared, *createdAt, *updatedAt, false);
    } else {
        const auto rows = queryRows(
            m_connection,
            QStringLiteral("SELECT n.title, d.document_json, n.document_schema_version, n.updated_at "
                           "FROM notes n JOIN note_documents d ON d.note_id = n.id WHERE n.id = ?"),
            {noteId});
        if (!rows.empty()) {
            const QString localTitle = rows.front().at(0).toString();
            const QString localJson = rows.front().at(1).toString();
            // Equal title and document text mean no version and no mark for the editor, for
            // instance when only tags changed. Otherwise outside_version rises each time, but
            // outside_base is set only while nothing is pending. From version 4 with content A, a
            // first change gives version 5 and base A; a second one before the editor has caught
            // up gives version 6, still with base A.
            if (localJson != QString::fromUtf8(prepared.documentJson) || localTitle != title) {
                const QString stamp = now();
                const std::optional<qint64> contentAt = time::parseIsoUtc(rows.front().at(3).toString());
                // The version is dated by the note's own last change, falling back to the present
                // if that time can't be parsed. It must be recorded before replaceNoteContent
                // overwrites the text.
                recordRevision(noteId, localTitle, localJson, rows.front().at(2).toInt(),
                               QStringLiteral("sync"), contentAt ? time::isoUtc(*contentAt) : stamp, stamp,
                               false);
                // While a change waits for the editor, its base stays what the editor had.
                execute(
                    m_connection,
                    QStringLiteral("UPDATE notes SET outside_version = outside_version + 1, outside_base = "
                                   "CASE WHEN outside_pending = 0 THEN ? ELSE outside_base END, "
                                   "outside_pending = 1 WHERE id = ?"),
                    {outsideBase(localTitle, localJson), noteId});
                // The topics came from the content being replaced, so they go. Their search rows
                // are keyed by the note's seq, which is why the id is looked up in notes.
                execute(
                    m_connection,
                    QStringLiteral("DELETE FROM note_topics_fts WHERE rowid IN (SELECT seq FROM notes WHERE "
                                   "id = ?)"),
                    {noteId});
                execute(m_connection, QStringLiteral("DELETE FROM note_topics WHERE note_id = ?"), {noteId});
            }
        }
        // This stamps the note with the present time. The update near the end puts the received
        // updated_at back, and it runs for every note that was already here.
        replaceNoteContent(noteId, title, prepared);
        const bool inTrash =
            queryValue(m_connection, QStringLiteral("SELECT deleted_at IS NOT NULL FROM notes WHERE id = ?"),
                       {noteId})
                .toLongLong() == 1;
        // Only a change of state calls these; a note already on the right side is left alone. The
        // exact received deletion time is written by the later update.
        if (deletedAt && !inTrash)
            trashNote(noteId);
        else if (!deletedAt && inTrash)
            restoreNote(noteId);
    }

    // Tags without a row here and entries that are not strings are dropped. Being a set, it also
    // folds duplicates, so no pair is inserted twice.
    QSet<QString> received;
    for (const QJsonValue &tag : payload.value(QStringLiteral("tagIds")).toArray())
        if (tag.isString() && rowExists(QStringLiteral("tags"), tag.toString()))
            received.insert(tag.toString());
    QSet<QString> current;
    for (const auto &row : kept(*this, QStringLiteral("SELECT tag_id FROM note_tags WHERE note_id = ?")).rows({noteId}))
        current.insert(row.at(0).toString());
    // Only the differences are written: with b and c stored and a and b received, c is removed, a
    // is added and b is not touched.
    for (const QString &tagId : current)
        if (!received.contains(tagId))
            kept(*this, QStringLiteral("DELETE FROM note_tags WHERE note_id = ? AND tag_id = ?")).execute({noteId, tagId});
    for (const QString &tagId : received)
        if (!current.contains(tagId))
            kept(*this, QStringLiteral("INSERT INTO note_tags (note_id, tag_id) VALUES (?, ?)")).execute({noteId, tagId});

    // A place that is absent or can't be read gives an empty optional, which clears the place of
    // an existing note.
    const std::optional<payload::NoteLocation> location =
        payload::readLocation(payload.value(QStringLiteral("location")));
    // Only a JSON true pins the note; a 1 or the text "true" counts as unpinned.
    const bool pinned = payload.value(QStringLiteral("isPinned")) == QJsonValue(true);
    // A note made just now holds its notebook and times already, unpinned, in no Trash and at no
    // place: writing them again would only change the row to what it is.
    if (!created || pinned || deletedAt || location)
        kept(*this, QStringLiteral(
                        "UPDATE notes SET notebook_id = ?, is_pinned = ?, created_at = ?, updated_at = ?, "
                        "deleted_at = ?, location = ? WHERE id = ?"))
            .execute({notebookId, pinned ? 1 : 0, *createdAt, *updatedAt,
                      deletedAt ? QVariant(*deletedAt) : QVariant(),
                      location ? QVariant(payload::encodeLocation(*location)) : QVariant(), noteId});
    // The document stored is the prepared one: its texts need no second reading.
    reindexStoredNote(*this, noteId, prepared);
    return true;
}

// Overwrites the stored text without recording a version, so a caller that wants the old one kept
// must do that first. Throws if the note has no row or no document, and changes nothing if title
// and document are both the same.
void Library::replaceNoteContent(const QString &noteId, const QString &title, const PreparedNote &prepared)
{
    const auto rows =
        queryRows(m_connection,
                  QStringLiteral("SELECT n.title, d.document_json FROM notes n JOIN note_documents d "
                                 "ON d.note_id = n.id WHERE n.id = ?"),
                  {noteId});
    if (rows.empty())
        throw StoreError(StoreError::notFound, QStringLiteral("No such note."));
    const QString json = QString::fromUtf8(prepared.documentJson);
    const bool sameDocument = rows.front().at(1).toString() == json;
    if (sameDocument && rows.front().at(0).toString() == title)
        return;
    const QString stamp = now();
    // When only the title differs, the data derived from the document still holds, and just its
    // time is updated.
    if (sameDocument) {
        execute(m_connection, QStringLiteral("UPDATE note_documents SET updated_at = ? WHERE note_id = ?"),
                {stamp, noteId});
    } else {
        execute(
            m_connection,
            QStringLiteral("UPDATE note_documents SET document_json = ?, updated_at = ? WHERE note_id = ?"),
            {json, stamp, noteId});
        // References, task blocks, calendar links and the columns set below are all derived from
        // the document, so they change together with it. They share one stamp and one prepared
        // note, so none of them can describe another text.
        updateNoteReferences(noteId, prepared);
        syncTaskBlocks(noteId, prepared.tasks, stamp);
        syncCalendarBlocks(noteId, prepared.calendarLinkIds);
        markBlocksChecked(noteId);
        execute(m_connection,
                QStringLiteral(
                    "UPDATE notes SET snippet = ?, document_schema_version = ?, cover_resource_id = ?, "
                    "body_kind = ? WHERE id = ?"),
                {prepared.snippet, prepared.schemaVersion, textOrNull(prepared.coverResourceId),
                 prepared.bodyKind, noteId});
    }
    // Runs for a change of title, document or both, and raises the revision by one in each case.
    execute(
        m_connection,
        QStringLiteral("UPDATE notes SET title = ?, updated_at = ?, revision = revision + 1 WHERE id = ?"),
        {title, stamp, noteId});
}

} // namespace velm::store
