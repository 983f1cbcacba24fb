// An editor's save against changes that reached its note from elsewhere (a sync pass, another
// window) while it was open. The note's outside_version counts those changes; outside_pending
// says one waits for the editor; outside_base holds what the editor's content is based on.

#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/json.h"
#include "sync/engine/merge.h"

#include <QJsonObject>

namespace velm::store {

namespace {

// Applies to the base, the stored document and the editor's document alike, so that one isn't
// refused for a depth the others may have.
constexpr int mergeDepthLimit = 192;

// The mark and the base go together: without a waiting change there is nothing to merge against.
void clearPending(const QSqlDatabase &db, const QString &noteId)
{
    execute(db, QStringLiteral("UPDATE notes SET outside_pending = 0, outside_base = NULL WHERE id = ?"),
            {noteId});
}

} // namespace

EditorSave Library::saveFromEditor(const QString &noteId, const std::optional<QString> &title,
                                   const std::optional<PreparedNote> &prepared, int outsideVersion,
                                   bool keepModified)
{
    // The versions are read and the note written in one transaction, so no other change can come
    // between the comparison and the save.
    return transaction([&]() -> EditorSave {
        const auto rows = queryRows(
            m_connection,
            QStringLiteral(
                "SELECT n.outside_version, n.outside_pending, n.title, d.document_json FROM notes n "
                "JOIN note_documents d ON d.note_id = n.id WHERE n.id = ?"),
            {noteId});
        if (rows.empty())
            throw StoreError(StoreError::notFound, QStringLiteral("No such note."));
        const int storedVersion = rows.front().at(0).toInt();
        const bool pending = rows.front().at(1).toInt() != 0;
        const QString storedTitle = rows.front().at(2).toString();
        const QString storedJson = rows.front().at(3).toString();

        EditorSave result;
        // With neither title nor document there is nothing to save; the waiting change is left as
        // it is.
        if (!title && !prepared) {
            result.summary = noteSummary(noteId);
            return result;
        }

        // Saves the editor's content over the stored note and counts the outside change as dealt
        // with.
        const auto makeCurrent = [&] {
            result.summary = saveNoteContent(noteId, title, prepared, true, keepModified);
            if (pending)
                clearPending(m_connection, noteId);
            result.outsideVersion = storedVersion;
        };

        // The editor has seen the latest change, or none waits for it. With stored version 6, a
        // save based on 6 goes straight through; one based on 5 goes on below if a change is
        // pending.
        if (storedVersion == outsideVersion || !pending) {
            makeCurrent();
            return result;
        }

        const bool titleChanged = title && *title != storedTitle;
        // This compares the JSON as text, so equal content written differently counts as a change.
        const bool documentChanged = prepared && QString::fromUtf8(prepared->documentJson) != storedJson;
        if (!titleChanged && !documentChanged) {
            if (prepared) {
                // The editor already shows what arrived.
                makeCurrent();
            } else {
                // Only a title came, which doesn't show that the editor has the received document,
                // so the change stays pending for a later save.
                result.summary = saveNoteContent(noteId, title, prepared, true);
            }
            return result;
        }

        // No result means that a merge wasn't possible, and the received version is then kept
        // beside the editor's.
        if (std::optional<EditorSave> merged =
                mergeWithOutsideBase(noteId, title, prepared, storedTitle, storedJson, storedVersion))
            return *merged;

        // This has to happen before makeCurrent, which overwrites the received content in the
        // note.
        keepReceivedAsConflict(noteId);
        makeCurrent();
        result.conflictKept = true;
        return result;
    });
}

// Merges three ways: the base the editor started from, the editor's content and the stored
// content. It gives nothing, and has written nothing, when a part is missing or can't be read or
// merged.
std::optional<EditorSave> Library::mergeWithOutsideBase(const QString &noteId,
                                                        const std::optional<QString> &title,
                                                        const std::optional<PreparedNote> &prepared,
                                                        const QString &storedTitle, const QString &storedJson,
                                                        int storedVersion)
{
    const QVariant baseText =
        queryValue(m_connection, QStringLiteral("SELECT outside_base FROM notes WHERE id = ?"), {noteId});
    if (!baseText.isValid() || baseText.isNull())
        return std::nullopt;
    const std::optional<QJsonValue> base = json::parse(baseText.toString().toUtf8(), mergeDepthLimit);
    if (!base || !base->isObject())
        return std::nullopt;
    const QJsonObject baseObject = base->toObject();
    const QJsonValue baseDocument = baseObject.value(QStringLiteral("document"));
    const QJsonValue baseTitle = baseObject.value(QStringLiteral("title"));
    if (baseDocument.isUndefined() || baseDocument.isNull() || !baseTitle.isString())
        return std::nullopt;

    const std::optional<QJsonValue> theirs = json::parse(storedJson.toUtf8(), mergeDepthLimit);
    if (!theirs)
        return std::nullopt;
    // An editor that sent no document counts as having left the base unchanged, so the merge sees
    // changes from the stored side only. The title is treated likewise.
    QJsonValue ours = baseDocument;
    if (prepared)
        ours = json::parse(prepared->documentJson, mergeDepthLimit).value_or(QJsonValue(QJsonValue::Null));
    const QString editorTitle = title.value_or(baseTitle.toString());

    std::optional<merge::Merged> merged = merge::mergeDocument(baseDocument, ours, *theirs);
    if (!merged)
        return std::nullopt;
    const std::optional<PreparedNote> mergedNote = prepareNoteJson(merged->value);
    // The editor's document was prepared by the caller already; a 5,000-paragraph note is not
    // prepared twice on the window's thread.
    const std::optional<PreparedNote> oursNote = prepared ? prepared : prepareNoteJson(ours);
    if (!mergedNote || !oursNote)
        return std::nullopt;

    int overlaps = merged->overlaps;
    QString mergedTitle = editorTitle;
    // The titles matter only if they differ and the stored one has left the base. With base "Plan"
    // and stored "Plan B", an editor still at "Plan" gets "Plan B", while "Plan C" stays and
    // counts as an overlap.
    if (editorTitle != storedTitle && storedTitle != baseTitle.toString()) {
        if (editorTitle == baseTitle.toString())
            mergedTitle = storedTitle;
        else
            ++overlaps;
    }

    // The received version is kept for what the merge set aside, unless the merged note holds
    // all of it.
    const bool keepReceived =
        overlaps > 0 && merge::addsToNote(itemPayloadOf(sync::Kind::note, noteId).payload,
                                          QJsonObject{{QStringLiteral("title"), mergedTitle},
                                                      {QStringLiteral("document"), merged->value}});
    // The received version must be set aside before the merged note is saved over it.
    if (keepReceived)
        keepReceivedAsConflict(noteId);
    EditorSave result;
    result.summary = saveNoteContent(noteId, mergedTitle, *mergedNote, true);
    // Later saves of this editor merge against what it saved now, not against the first base.
    QJsonObject newBase;
    // The base takes the editor's own title, not the merged one, because that is what the editor
    // still shows.
    newBase.insert(QStringLiteral("title"), editorTitle);
    newBase.insert(
        QStringLiteral("document"),
        prepared ? ours : json::parse(oursNote->documentJson, mergeDepthLimit).value_or(QJsonValue(QJsonValue::Null)));
    execute(m_connection, QStringLiteral("UPDATE notes SET outside_base = ? WHERE id = ?"),
            {QString::fromUtf8(json::compact(newBase)), noteId});
    result.conflictKept = keepReceived;
    // Once the editor has taken over the merged content, saving with this storedVersion takes the
    // direct way, which clears the pending mark.
    result.merged = EditorMerge{mergedTitle, mergedNote->document, oursNote->document, storedVersion};
    return result;
}

void Library::writeNoteDocument(const NoteDocumentWrite &write)
{
    // With a version the write goes through the checks above; without one it replaces the stored
    // document directly. Neither way passes a title.
    if (write.outsideVersion)
        saveFromEditor(write.noteId, std::nullopt, write.prepared, int(*write.outsideVersion));
    else
        saveNoteContent(write.noteId, std::nullopt, write.prepared, true);
}

} // namespace velm::store
