// Every change of a note: the note row, its document, its references, its search row and, for
// edits, the version check all move together in one transaction.

#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/notes/readablenote.h"
#include "store/core/keptstatements.h"
#include "store/core/statements.h"
#include "store/search/searchrows.h"
#include "store/core/values.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "document/timecodec.h"

#include <QSet>
#include <algorithm>

namespace velm::store {

namespace {

// Makes the note's tags exactly these, a change of the note when they differ; whether they did.
bool replaceNoteTags(const Library &library, const QString &noteId, const QStringList &tagIds)
{
    // Compared as sets, so order and duplicates in tagIds don't matter. From {a, b} to {b, c} the
    // row for a is deleted, the one for c inserted and b left untouched. The search row is not
    // written here: callers do that, setNoteTags only when the result is true.
    const QSqlDatabase &db = library.database();
    const QSet<QString> wanted(tagIds.begin(), tagIds.end());
    QSet<QString> current;
    for (const auto &row :
         queryRows(db, QStringLiteral("SELECT tag_id FROM note_tags WHERE note_id = ?"), {noteId}))
        current.insert(row.at(0).toString());
    if (wanted == current)
        return false;
    for (const QString &tagId : current) {
        if (!wanted.contains(tagId))
            execute(db, QStringLiteral("DELETE FROM note_tags WHERE note_id = ? AND tag_id = ?"),
                    {noteId, tagId});
    }
    for (const QString &tagId : wanted) {
        if (!current.contains(tagId))
            execute(db, QStringLiteral("INSERT INTO note_tags (note_id, tag_id) VALUES (?, ?)"),
                    {noteId, tagId});
    }
    // Goes up once however many tags were added or removed. updated_at is not touched, so tagging
    // leaves the note's modified time as it was.
    execute(db, QStringLiteral("UPDATE notes SET revision = revision + 1 WHERE id = ?"), {noteId});
    return true;
}

// The rows of a new note, shared by every way a note comes into the library. Its search row is left
// to the caller when it has more to store first.
void insertNote(Library &library, const QString &noteId, const QString &notebookId, const QString &title,
                const PreparedNote &prepared, const QString &createdAt, const QString &updatedAt,
                bool searchRow = true)
{
    // Opens no transaction of its own; the callers wrap it, so the note row, its document and its
    // references are stored together. A note starts live, unpinned and without a location, and
    // importReadNote fills those columns in afterwards.
    kept(library, QStringLiteral("INSERT INTO notes (id, notebook_id, title, snippet, document_schema_version, "
                                 "created_at, updated_at, deleted_at, is_pinned, cover_resource_id, body_kind, "
                                 "location) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 0, ?, ?, NULL)"))
        .execute({noteId, notebookId, title, prepared.snippet, prepared.schemaVersion, createdAt, updatedAt,
                  textOrNull(prepared.coverResourceId), prepared.bodyKind});
    kept(library, QStringLiteral("INSERT INTO note_documents (note_id, document_json, updated_at) VALUES (?, ?, ?)"))
        .execute({noteId, QString::fromUtf8(prepared.documentJson), updatedAt});
    library.updateNoteReferences(noteId, prepared);
    // An empty list is skipped here because a new note has no earlier task or calendar blocks to
    // compare with. saveNoteContent can't skip it.
    if (!prepared.tasks.isEmpty())
        library.syncTaskBlocks(noteId, prepared.tasks, updatedAt);
    if (!prepared.calendarLinkIds.isEmpty())
        library.syncCalendarBlocks(noteId, prepared.calendarLinkIds);
    library.markBlocksChecked(noteId);
    // Callers that pass false write the search row themselves once the rest of the note is stored.
    if (searchRow)
        reindexStoredNote(library, noteId, prepared);
}

} // namespace

NoteSummary Library::createNote(const QString &notebookId, const QString &title,
                                const std::optional<PreparedNote> &prepared)
{
    // Content handed in is checked before an id is made or a row written. Without any, the note
    // gets an empty document, which goes through prepareNote like other content.
    if (prepared)
        requireReadable(*prepared);
    const PreparedNote content = prepared ? *prepared : prepareNote(doc::emptyDocument());
    const QString stamp = now();
    const QString noteId = ids::newId();
    transaction([&] {
        // An empty notebookId means the default notebook, looked up inside the transaction that
        // uses it.
        insertNote(*this, noteId, notebookId.isEmpty() ? defaultNotebookId() : notebookId, title, content,
                   stamp, stamp);
    });
    return noteSummary(noteId);
}

// Keeps the id and both times exactly as given, for a note whose identity was settled elsewhere.
// With searchRow false the note has no search row until the caller writes one.
void Library::createNoteWithId(const QString &noteId, const QString &notebookId, const QString &title,
                               const PreparedNote &prepared, const QString &createdAt,
                               const QString &updatedAt, bool searchRow)
{
    transaction([&] { insertNote(*this, noteId, notebookId, title, prepared, createdAt, updatedAt, searchRow); });
}

namespace {

// The import of a note whose text is known to parse, then tagged with these tags when there are
// any; the id of the note made.
QString importReadNote(Library &library, const QString &notebookId, const QString &title,
                       const PreparedNote &prepared, qint64 createdAt, qint64 updatedAt, bool pinned,
                       const QJsonValue &location, const QString &noteId, std::optional<qint64> deletedAt,
                       const QStringList &tagIds = {})
{
    // Checks, rows, tags and search row share one transaction. An updatedAt earlier than createdAt
    // is raised to it: created at 2000 and updated at 1000 stores 2000 for both.
    return library.transaction([&] {
        const QString notebook = notebookId.isEmpty() ? library.defaultNotebookId() : notebookId;
        if (!library.rowExists(QStringLiteral("notebooks"), notebook))
            throw StoreError(StoreError::notFound, QStringLiteral("No such notebook."));
        // A note that is already there is refused, not overwritten. An empty noteId skips this
        // test and gets a fresh id below.
        if (!noteId.isEmpty() && library.rowExists(QStringLiteral("notes"), noteId))
            throw StoreError(StoreError::alreadyExists,
                             QStringLiteral("That note is already in the library."));
        const QString id = noteId.isEmpty() ? ids::newId() : noteId;

        // The search row is written once, after everything it holds (location, tags) is stored.
        insertNote(library, id, notebook, title, prepared, time::isoUtc(createdAt),
                   time::isoUtc(std::max(createdAt, updatedAt)), false);

        // These columns arrive with the note: they are not a change of it, so revision and
        // updated_at stay as the insert wrote them.
        const QSqlDatabase &db = library.database();
        // One update sets both columns, so the one that wasn't given is written with the value the
        // insert already stored: 0 for not pinned, NULL for no location. A location that isn't a
        // JSON object counts as none.
        if (pinned || location.isObject()) {
            execute(db, QStringLiteral("UPDATE notes SET is_pinned = ?, location = ? WHERE id = ?"),
                    {pinned ? 1 : 0,
                     location.isObject() ? QVariant(QString::fromUtf8(json::compact(location))) : QVariant(),
                     id});
        }
        // Tags are a change made after the import, as Library::setNoteTags makes it.
        if (!tagIds.isEmpty())
            replaceNoteTags(library, id, tagIds);
        reindexStoredNote(library, id, prepared);
        // Tests whether a time was given, not its value, so a time of 0 still puts the note in the
        // Trash. Like the columns above, it arrives with the note and leaves revision and
        // updated_at alone.
        if (deletedAt)
            execute(db, QStringLiteral("UPDATE notes SET deleted_at = ? WHERE id = ?"), {time::isoUtc(*deletedAt), id});
        return id;
    });
}

} // namespace

NoteSummary Library::importNote(const QString &notebookId, const QString &title, const PreparedNote &prepared,
                                qint64 createdAt, qint64 updatedAt, bool pinned, const QJsonValue &location,
                                const QString &noteId, std::optional<qint64> deletedAt)
{
    // importReadNote takes readable content for granted, so content that comes as a plain
    // PreparedNote is checked here first. The importReadableNote functions take a ReadableNote and
    // go straight on.
    requireReadable(prepared);
    return noteSummary(
        importReadNote(*this, notebookId, title, prepared, createdAt, updatedAt, pinned, location, noteId, deletedAt));
}

QString importReadableNote(Library &library, const QString &notebookId, const QString &title,
                               const ReadableNote &note, qint64 createdAt, qint64 updatedAt, bool pinned,
                               const QJsonValue &location, const QString &noteId, std::optional<qint64> deletedAt)
{
    return importReadNote(library, notebookId, title, note.prepared(), createdAt, updatedAt, pinned, location, noteId,
                          deletedAt);
}

// The shorter form for a live, unpinned note without a location, with tags instead. The two
// overloads part at the seventh argument: a bool for pinned there, the note's id here.
QString importReadableNote(Library &library, const QString &notebookId, const QString &title,
                           const ReadableNote &note, qint64 createdAt, qint64 updatedAt,
                           const QString &noteId, const QStringList &tagIds)
{
    return importReadNote(library, notebookId, title, note.prepared(), createdAt, updatedAt, false,
                          QJsonValue(QJsonValue::Null), noteId, std::nullopt, tagIds);
}

// An edit by the user: it goes through the editing check, and a title or content that is absent
// stays as stored.
NoteSummary Library::saveNote(const QString &noteId, const std::optional<QString> &title,
                              const std::optional<PreparedNote> &prepared)
{
    return saveNoteContent(noteId, title, prepared, true);
}

// Compares what is given with what is stored and writes only if something differs. editingCheck
// lets the earlier state be recorded as a revision first; keepModified marks housekeeping, which
// skips that record and leaves the modified times alone but still raises the note's revision.
NoteSummary Library::saveNoteContent(const QString &noteId, const std::optional<QString> &title,
                                     const std::optional<PreparedNote> &prepared, bool editingCheck,
                                     bool keepModified)
{
    return transaction([&] {
        // The join needs both rows, so a note without a document row is reported as not found.
        const auto rows =
            queryRows(m_connection,
                      QStringLiteral("SELECT n.title, n.body_kind, d.document_json FROM notes n "
                                     "JOIN note_documents d ON d.note_id = n.id WHERE n.id = ?"),
                      {noteId});
        if (rows.empty())
            throw StoreError(StoreError::notFound, noSuchNote);
        const QString storedTitle = rows.front().at(0).toString();
        const QString storedKind = rows.front().at(1).toString();

        // Works one way only: a Paper Note can't be saved as another kind, but a note of another
        // kind may become a Paper Note.
        if (prepared && storedKind == u"paper" && prepared->bodyKind != u"paper")
            throw StoreError(StoreError::invalidContent, QStringLiteral("A Paper Note keeps its pages."));

        // An absent title means no change, while an empty one is a real value and replaces a title
        // that isn't empty.
        const bool titleChanged = title && *title != storedTitle;
        const QString json = prepared ? QString::fromUtf8(prepared->documentJson) : QString();
        // The JSON is compared as text, so the same content written in another form counts as a
        // change.
        const bool documentChanged = prepared && json != rows.front().at(2).toString();
        // Saving what is already stored records no revision, moves no time and leaves the search
        // row alone.
        if (!titleChanged && !documentChanged)
            return noteSummary(noteId);
        // Only content that is about to be stored is checked, and before the first write.
        if (documentChanged)
            requireReadable(*prepared);

        // The clock is read once, so the editing check and the stamps written below agree on the
        // time.
        const qint64 nowMs = m_clock();
        // Has to come before the updates, while the rows still hold the content from before this
        // save.
        if (editingCheck && !keepModified)
            recordEditingRevision(noteId, nowMs);
        const QString stamp = time::isoUtc(nowMs);
        // Housekeeping keeps the modified times (a null stamp below), so the note list keeps its order.
        const QVariant modified = textOrNull(keepModified ? QString() : stamp);

        if (documentChanged) {
            execute(m_connection,
                    QStringLiteral(
                        "UPDATE note_documents SET document_json = ?, updated_at = coalesce(?, updated_at) "
                        "WHERE note_id = ?"),
                    {json, modified, noteId});
            updateNoteReferences(noteId, *prepared);
            // Called even with an empty list, since the stored text may have had tasks that the
            // new one lacks. The tasks get the real time even when keepModified holds the note's
            // own time still.
            syncTaskBlocks(noteId, prepared->tasks, stamp);
            syncCalendarBlocks(noteId, prepared->calendarLinkIds);
            markBlocksChecked(noteId);
            // These columns are derived from the document, so they are rewritten together with it.
            execute(m_connection,
                    QStringLiteral("UPDATE notes SET snippet = ?, document_schema_version = ?, "
                                   "cover_resource_id = ?, body_kind = ? WHERE id = ?"),
                    {prepared->snippet, prepared->schemaVersion, textOrNull(prepared->coverResourceId),
                     prepared->bodyKind, noteId});
        } else {
            // Only the title differs here, yet the document row's time moves along so that it
            // matches the note's.
            execute(m_connection,
                    QStringLiteral("UPDATE note_documents SET updated_at = coalesce(?, updated_at) WHERE note_id = ?"),
                    {modified, noteId});
        }
        // The revision rises for each stored change, housekeeping included. With a null stamp,
        // coalesce(NULL, updated_at) gives the old time back.
        execute(m_connection,
                QStringLiteral(
                    "UPDATE notes SET title = ?, updated_at = coalesce(?, updated_at), revision = revision + 1 "
                    "WHERE id = ?"),
                {titleChanged ? *title : storedTitle, modified, noteId});
        // Comes after the title and the document are stored, as the search row is rebuilt from the
        // stored note.
        reindexNote(noteId);
        return noteSummary(noteId);
    });
}

void Library::updateNoteReferences(const QString &noteId, const PreparedNote &prepared)
{
    // Remembered before the rows are deleted, to tell a newly used file from one the note had all
    // along. Going from {a, b} to {b, c}, only c has its orphan mark cleared. The dropped a gets
    // no mark at this point.
    QSet<QString> before;
    for (const auto &row :
         kept(*this, QStringLiteral("SELECT resource_id FROM note_resources WHERE note_id = ?")).rows({noteId}))
        before.insert(row.at(0).toString());

    kept(*this, QStringLiteral("DELETE FROM note_resources WHERE note_id = ?")).execute({noteId});
    // A file that appears several times in the note is stored once: OR IGNORE passes over the
    // repeats.
    for (const QString &resourceId : prepared.resourceIds) {
        kept(*this, QStringLiteral("INSERT OR IGNORE INTO note_resources (note_id, resource_id) VALUES (?, ?)"))
            .execute({noteId, resourceId});
        // A file that is used again is no longer orphaned.
        if (!before.contains(resourceId))
            kept(*this, QStringLiteral("UPDATE resources SET orphaned_at = NULL WHERE id = ? AND orphaned_at IS NOT NULL"))
                .execute({resourceId});
    }
    // Signatures are never to be found by the text read from their pictures.
    if (!prepared.signatureResourceIds.isEmpty())
        forgetFileTexts(prepared.signatureResourceIds);

    // Links are replaced as a whole too. The block id is stored as the anchor, so one note can
    // link to several blocks of another.
    kept(*this, QStringLiteral("DELETE FROM note_links WHERE source_id = ?")).execute({noteId});
    for (const NoteLinkRef &link : prepared.noteLinks)
        kept(*this, QStringLiteral("INSERT OR IGNORE INTO note_links (source_id, target_id, anchor_id) VALUES (?, ?, ?)"))
            .execute({noteId, link.noteId, link.blockId});
}

// The condition on deleted_at keeps the first trashing time and the revision when the note is
// already in the Trash. Note and tasks get the same stamp.
void Library::trashNote(const QString &noteId)
{
    transaction([&] {
        const QString stamp = now();
        execute(
            m_connection,
            QStringLiteral("UPDATE notes SET deleted_at = ?, updated_at = ?, revision = revision + 1 WHERE "
                           "id = ? AND deleted_at IS NULL"),
            {stamp, stamp, noteId});
        trashNoteTasks(noteId, stamp);
    });
}

// Mirrors trashNote: a live note's row is left unchanged. The note comes back in whatever notebook
// it now belongs to, which is the default one if its own was deleted meanwhile.
void Library::restoreNote(const QString &noteId)
{
    transaction([&] {
        const QString stamp = now();
        execute(m_connection,
                QStringLiteral("UPDATE notes SET deleted_at = NULL, updated_at = ?, revision = revision + 1 "
                               "WHERE id = ? AND deleted_at IS NOT NULL"),
                {stamp, noteId});
        restoreNoteTasks(noteId, stamp);
    });
}

void Library::deleteNoteForever(const QString &noteId)
{
    transaction([&] {
        const auto rows =
            queryRows(m_connection, QStringLiteral("SELECT deleted_at FROM notes WHERE id = ?"), {noteId});
        if (rows.empty())
            throw StoreError(StoreError::notFound, noSuchNote);
        // An empty deleted_at counts as live, just like NULL. A live note is refused, so it has to
        // pass through the Trash first.
        if (rows.front().at(0).isNull() || rows.front().at(0).toString().isEmpty())
            throw StoreError(StoreError::notInTrash,
                             QStringLiteral("Only a note in the Trash is deleted for good."));
        // The selection goes between the parentheses of IN (...), so a single "?" picks exactly
        // the one id bound to it.
        purgeNotes(QStringLiteral("?"), {noteId});
    });
}

// Here the selection is a subquery that needs no values. Returns the number of notes deleted.
int Library::emptyTrash()
{
    return transaction(
        [&] { return purgeNotes(QStringLiteral("SELECT id FROM notes WHERE deleted_at IS NOT NULL"), {}); });
}

// Deletes the selected notes with what hangs on them and returns their number. The selection is
// SQL text put into each statement, either a placeholder or a subquery on notes, and it is
// evaluated anew each time. Whatever depends on it must therefore run before the notes are
// deleted, after which the subquery finds nothing. Callers provide the transaction.
int Library::purgeNotes(const QString &selection, const QList<QVariant> &values)
{
    // Files used by the notes or by their earlier versions, listed while those rows can still be
    // reached. The selection stands twice in the statement, so its values are bound twice.
    QStringList files;
    for (const auto &row : queryRows(
             m_connection,
             withSelection("SELECT DISTINCT r.resource_id FROM note_resources r WHERE r.note_id IN (%1) "
                           "UNION SELECT DISTINCT rr.resource_id FROM revision_resources rr JOIN "
                           "note_revisions v ON v.id = rr.revision_id WHERE v.note_id IN (%1)",
                           selection),
             values + values))
        files.append(row.at(0).toString());

    // Search rows are keyed by the note's seq, which can only be looked up while the note row
    // exists.
    execute(m_connection,
            withSelection("DELETE FROM notes_fts WHERE rowid IN (SELECT seq FROM notes WHERE id IN (%1))",
                          selection),
            values);
    execute(
        m_connection,
        withSelection("DELETE FROM shortcuts WHERE entity_type = 'note' AND entity_id IN (%1)", selection),
        values);
    purgeNoteTasks(selection, values);
    const QStringList calendarLinks = calendarLinksOfNotes(selection, values);

    const int deleted =
        execute(m_connection, withSelection("DELETE FROM notes WHERE id IN (%1)", selection), values);

    // The links were collected before the delete and are updated after it, when the notes are no
    // longer there.
    for (const QString &linkId : calendarLinks)
        updateCalendarLinkNote(linkId, now());

    // Files stay in the file store; only those no note or version uses any more are marked.
    const QString stamp = now();
    // Runs after the delete, so uses by other notes and versions decide. A file shared with a
    // remaining note still has its row in note_resources and stays unmarked; one marked earlier
    // keeps its first time.
    for (const QString &resourceId : files)
        execute(m_connection,
                QStringLiteral(
                    "UPDATE resources SET orphaned_at = ? WHERE id = ? AND orphaned_at IS NULL AND NOT "
                    "EXISTS (SELECT 1 FROM note_resources WHERE resource_id = ?) AND NOT EXISTS "
                    "(SELECT 1 FROM revision_resources WHERE resource_id = ?)"),
                {stamp, resourceId, resourceId, resourceId});
    return deleted;
}

// Moving counts as a change of the note, so both updated_at and revision rise. An unknown note id
// changes nothing and raises no error.
void Library::moveNote(const QString &noteId, const QString &notebookId)
{
    execute(m_connection,
            QStringLiteral(
                "UPDATE notes SET notebook_id = ?, updated_at = ?, revision = revision + 1 WHERE id = ?"),
            {notebookId, now(), noteId});
}

void Library::setPinned(const QString &noteId, bool pinned)
{
    execute(m_connection,
            QStringLiteral(
                "UPDATE notes SET is_pinned = ?, updated_at = ?, revision = revision + 1 WHERE id = ?"),
            {pinned ? 1 : 0, now(), noteId});
}

void Library::setNoteTags(const QString &noteId, const QStringList &tagIds)
{
    transaction([&] {
        // When the tags are already the wanted ones, the search row is left as it is too.
        if (replaceNoteTags(*this, noteId, tagIds))
            reindexNote(noteId);
    });
}

void Library::tagNotes(const QString &tagId, const QStringList &noteIds)
{
    transaction([&] {
        if (!rowExists(QStringLiteral("tags"), tagId))
            throw StoreError(StoreError::notFound, QStringLiteral("No such tag."));
        for (const QString &noteId : noteIds) {
            if (!rowExists(QStringLiteral("notes"), noteId))
                throw StoreError(StoreError::notFound, noSuchNote);
            // OR IGNORE reports no changed row for a note that already has the tag, so that note
            // keeps its revision and its search row. Naming a note twice in noteIds is harmless
            // for the same reason.
            if (execute(m_connection,
                        QStringLiteral("INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)"),
                        {noteId, tagId}) > 0) {
                execute(m_connection, QStringLiteral("UPDATE notes SET revision = revision + 1 WHERE id = ?"),
                        {noteId});
                reindexNote(noteId);
            }
        }
    });
}

// The counterpart of tagNotes. Each note must exist, but the tag itself isn't looked up: with an
// unknown one no row is deleted and the notes stay as they are.
void Library::untagNote(const QString &tagId, const QStringList &noteIds)
{
    transaction([&] {
        for (const QString &noteId : noteIds) {
            if (!rowExists(QStringLiteral("notes"), noteId))
                throw StoreError(StoreError::notFound, noSuchNote);
            if (execute(m_connection,
                        QStringLiteral("DELETE FROM note_tags WHERE note_id = ? AND tag_id = ?"),
                        {noteId, tagId}) > 0) {
                execute(m_connection, QStringLiteral("UPDATE notes SET revision = revision + 1 WHERE id = ?"),
                        {noteId});
                reindexNote(noteId);
            }
        }
    });
}

} // namespace velm::store
