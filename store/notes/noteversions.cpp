// Versions of notes: the one writer, the editing check of the saves, thinning by age and count,
// and the history that the user sees (saving on request, listing, reading and restoring).

#include "store/notes/noteversions.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/statements.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/json.h"
#include "document/schema.h"
#include "document/timecodec.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <algorithm>

namespace velm::store {

// Keeps dated copies of a note's title and document in note_revisions. recordRevision inserts them
// and then has pruneRevisions thin the note's history; addRevision, recordEditingRevision and
// restoreRevision decide what is copied, with which reason and times. A version has two times:
// content_at, when its content was current, which orders and thins the history, and created_at,
// when the row was written. Times are compared as ISO text, so they must share one format.
// Deleting versions can leave resources unused, and markResourcesOrphaned stamps those.
const QString revisionColumns = QStringLiteral(
    "id, note_id, number, title, reason, content_at, created_at, word_count, document_schema_version");

namespace {

const QString noSuchVersion = QStringLiteral("No such version.");
const QString unreadableVersion = QStringLiteral("This version can't be read.");

// In milliseconds. A pause of 30 minutes since the last edit starts a new session; within a
// session, versions are kept at least 10 minutes apart.
constexpr qint64 sessionGapMs = 30 * 60 * 1000;
constexpr qint64 periodicGapMs = 10 * 60 * 1000;
// LL makes the product 64-bit. 90 days are 7,776,000,000 ms, well past the 2,147,483,647 that a
// 32-bit int holds.
constexpr qint64 recentSpanMs = 7LL * 24 * 60 * 60 * 1000;
constexpr qint64 oldSpanMs = 90LL * 24 * 60 * 60 * 1000;
// Counts all of a note's versions, protected ones included, though those are not deleted to meet
// it. A note with 600 manual versions keeps all 600.
constexpr qint64 versionCap = 500;

// Manual versions, and another device's version while its conflict is open, are never thinned.
const QString protectedClause = QStringLiteral(
    "reason != 'manual' AND NOT (reason = 'conflict' AND EXISTS (SELECT 1 FROM sync_conflicts WHERE kind = "
    "'note' AND item_id = note_revisions.note_id AND resolved_at IS NULL))");

// The indexes follow revisionColumns, which fill 0 to 8. revision() selects the document after
// them, at 9.
NoteRevision readRevision(const QList<QVariant> &row)
{
    NoteRevision revision;
    revision.id = row.at(0).toString();
    revision.noteId = row.at(1).toString();
    revision.number = row.at(2).toInt();
    revision.title = row.at(3).toString();
    revision.reason = row.at(4).toString();
    revision.contentAt = row.at(5).toString();
    revision.createdAt = row.at(6).toString();
    revision.wordCount = row.at(7).toInt();
    revision.documentSchemaVersion = row.at(8).toInt();
    return revision;
}

// Counts the steps from space to non-space, so runs of spaces add nothing: "one  two" gives 2 and
// "well-known" gives 1. Text written without spaces counts as one word.
qint32 countWords(const QString &text)
{
    qint32 words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

// Tells whether the document holds a block of kind node. Such a note isn't treated as empty even
// when its plain text is.
bool hasNodeBlock(const doc::Node &document)
{
    const blocks::BlockList list = blocks::fromDocument(document);
    return std::any_of(list.begin(), list.end(),
                       [](const blocks::Block &block) { return block.kind == blocks::BlockKind::node; });
}

} // namespace

// QT_TRANSLATE_NOOP just marks the texts for translation; the look-up happens on each call, so the
// static table doesn't fix the language. The context "Revisions" must be the same in both places.
// A reason missing from the table is shown as it is stored.
QString revisionReasonLabel(const QString &reason)
{
    static const QHash<QString, const char *> labels{
        {QStringLiteral("session"), QT_TRANSLATE_NOOP("Revisions", "Before an editing session")},
        {QStringLiteral("periodic"), QT_TRANSLATE_NOOP("Revisions", "While editing")},
        {QStringLiteral("large_paste"), QT_TRANSLATE_NOOP("Revisions", "Before a large paste")},
        {QStringLiteral("destructive_change"), QT_TRANSLATE_NOOP("Revisions", "Before a large deletion")},
        {QStringLiteral("manual"), QT_TRANSLATE_NOOP("Revisions", "Saved version")},
        {QStringLiteral("restore"), QT_TRANSLATE_NOOP("Revisions", "Restored version")},
        {QStringLiteral("before_restore"), QT_TRANSLATE_NOOP("Revisions", "Before a restore")},
        {QStringLiteral("import"), QT_TRANSLATE_NOOP("Revisions", "Imported")},
        {QStringLiteral("sync"), QT_TRANSLATE_NOOP("Revisions", "Before a change from another device")},
        {QStringLiteral("conflict"), QT_TRANSLATE_NOOP("Revisions", "Another device's version")},
    };
    const auto found = labels.constFind(reason);
    if (found == labels.constEnd())
        return reason;
    return QCoreApplication::translate("Revisions", found.value());
}

// Returns the version written or promoted, or nothing when no row was changed. It runs several
// statements and opens no transaction of its own; addRevision and restoreRevision call it inside
// theirs.
std::optional<NoteRevision> Library::recordRevision(const QString &noteId, const QString &title,
                                                    const QString &documentJson, qint32 schemaVersion,
                                                    const QString &reason, const QString &contentAt,
                                                    const QString &createdAt, bool skipEmpty)
{
    const auto newest =
        queryRows(m_connection,
                  QStringLiteral("SELECT document_json, title, id, reason FROM note_revisions WHERE "
                                 "note_id = ? ORDER BY number DESC LIMIT 1"),
                  {noteId});
    // Compares with the newest version by number, not with the whole history. Content that goes
    // from A to B and back to A therefore gives three versions, while A saved twice in a row gives
    // one. The title counts as content.
    if (!newest.empty() && newest.front().at(0).toString() == documentJson &&
        newest.front().at(1).toString() == title) {
        // The same content again: a manual save promotes the newest version instead of copying it.
        if (reason == u"manual" && newest.front().at(3).toString() != u"manual") {
            // The reason 'manual' is what protectedClause looks for, so from now on this version
            // is spared from thinning. Its number and times stay as they were.
            const QVariant id = newest.front().at(2);
            execute(m_connection, QStringLiteral("UPDATE note_revisions SET reason = 'manual' WHERE id = ?"),
                    {id});
            const auto rows = queryRows(m_connection,
                                        QStringLiteral("SELECT ") + revisionColumns +
                                            QStringLiteral(" FROM note_revisions WHERE id = ?"),
                                        {id});
            return readRevision(rows.front());
        }
        return std::nullopt;
    }

    // An unreadable document is still kept: it may be all that is left of the note's text.
    const std::optional<PreparedNote> prepared = documentFromJson(documentJson.toUtf8());
    // For an unreadable document this stays empty, so the version gets a word count of 0 and no
    // resource links.
    const QString plain = prepared ? prepared->bodyText : QString();
    // Asking for prepared here keeps an unreadable document from passing as an empty note, since
    // its plain text is empty as well.
    if (skipEmpty && prepared && title.isEmpty() && plain.trimmed().isEmpty() &&
        !hasNodeBlock(prepared->document))
        return std::nullopt;

    NoteRevision revision;
    revision.id = ids::newId();
    revision.noteId = noteId;
    // max is null for a note without versions and converts to 0, so numbering starts at 1. The
    // count of rows wouldn't do, as thinning leaves gaps: with 1, 2 and 5 left the next number is
    // 6, not 4.
    revision.number =
        queryValue(m_connection, QStringLiteral("SELECT max(number) FROM note_revisions WHERE note_id = ?"),
                   {noteId})
            .toInt() +
        1;
    revision.title = title;
    revision.reason = reason;
    revision.contentAt = contentAt;
    revision.createdAt = createdAt;
    revision.wordCount = countWords(plain);
    revision.documentSchemaVersion = schemaVersion;

    execute(
        m_connection,
        QStringLiteral("INSERT INTO note_revisions (id, note_id, number, title, document_schema_version, "
                       "document_json, reason, content_at, created_at, word_count) VALUES (?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?)"),
        {revision.id, noteId, revision.number, title, schemaVersion, documentJson, reason, contentAt,
         createdAt, revision.wordCount});
    // These links keep a resource in use after the note itself has dropped it;
    // markResourcesOrphaned checks them.
    if (prepared) {
        for (const QString &resourceId : prepared->resourceIds)
            execute(m_connection,
                    QStringLiteral(
                        "INSERT OR IGNORE INTO revision_resources (revision_id, resource_id) VALUES (?, ?)"),
                    {revision.id, resourceId});
    }

    // Comes after the insert, so the new version counts towards the cap. Ages are measured from
    // createdAt, or from the clock when that text doesn't parse.
    pruneRevisions(noteId, time::parseIsoUtc(createdAt).value_or(m_clock()));
    return revision;
}

// Copies the document as it is stored at the time of the call, so a save has to call this before
// it writes its own content. A missing note is passed over without an error.
void Library::recordEditingRevision(const QString &noteId, qint64 now)
{
    const auto rows = queryRows(
        m_connection,
        QStringLiteral(
            "SELECT d.updated_at, coalesce((SELECT max(created_at) FROM note_revisions WHERE note_id = "
            "n.id), n.created_at), n.title, n.document_schema_version, d.document_json FROM notes n JOIN "
            "note_documents d ON d.note_id = n.id WHERE n.id = ?"),
        {noteId});
    if (rows.empty())
        return;
    const QList<QVariant> &row = rows.front();
    const QString updatedAt = row.at(0).toString();
    const std::optional<qint64> lastEdit = time::parseIsoUtc(updatedAt);
    // For a note without versions this is the note's creation time, so a new note gets no periodic
    // version in its first 10 minutes.
    const std::optional<qint64> lastVersion = time::parseIsoUtc(row.at(1).toString());

    QString reason;
    // With the last edit at 12:00, a save at 12:30 starts a session and one at 12:29 goes on to
    // the periodic check. A last edit later than now, as after the clock was set back, also counts
    // as a new session. A time that doesn't parse goes to the periodic check.
    if (lastEdit && (now - *lastEdit >= sessionGapMs || *lastEdit > now)) {
        reason = QStringLiteral("session");
    } else {
        // With the last version at 12:00, a save at 12:09 adds nothing and one at 12:10 adds a
        // version. The test for a negative gap matters when that version lies in the future:
        // without it, no periodic version would be written until the clock caught up.
        if (lastVersion && now - *lastVersion >= 0 && now - *lastVersion < periodicGapMs)
            return;
        reason = QStringLiteral("periodic");
    }
    // The content is dated by its last edit and the row by now, so the history shows when the text
    // was current. If the edit time doesn't parse, now serves for both. The final true leaves out
    // empty notes.
    recordRevision(noteId, row.at(2).toString(), row.at(4).toString(), row.at(3).toInt(), reason,
                   lastEdit ? updatedAt : time::isoUtc(now), time::isoUtc(now), true);
}

// Picks versions in two steps, first by age and then by the cap, and deletes them together. Both
// steps use protectedClause, so protected versions are never picked.
void Library::pruneRevisions(const QString &noteId, qint64 reference)
{
    const QString recentCutoff = time::isoUtc(reference - recentSpanMs);
    const QString oldCutoff = time::isoUtc(reference - oldSpanMs);

    // Older than a week: the latest version of each day survives; older than 90 days, of each month.
    QStringList selected;
    // Ranks versions within a day, or within a month beyond the old cutoff: the first 10
    // characters of an ISO time are the day, the first 7 the month. Of three versions from one day
    // ten days ago, the latest has rank 1 and stays, and the other two are selected. Protected
    // rows aren't ranked at all, so a manual version doesn't take the day's place and both it and
    // the latest other one remain.
    for (const auto &row :
         queryRows(m_connection,
                   QStringLiteral(
                       "SELECT id FROM (SELECT id, row_number() OVER (PARTITION BY CASE WHEN content_at < "
                       "? THEN substr(content_at, 1, 7) ELSE substr(content_at, 1, 10) END ORDER BY "
                       "content_at DESC, number DESC) AS rank FROM note_revisions WHERE note_id = ? AND ") +
                       protectedClause + QStringLiteral(" AND content_at < ?) WHERE rank > 1"),
                   {oldCutoff, noteId, recentCutoff}))
        selected.append(row.at(0).toString());

    const qint64 total =
        queryValue(m_connection, QStringLiteral("SELECT count(*) FROM note_revisions WHERE note_id = ?"),
                   {noteId})
            .toLongLong();
    // Versions already selected are taken off first, so they don't count twice. With 520 versions
    // and 12 selected by age, 8 more must go.
    qint64 excess = total - selected.size() - versionCap;
    if (excess > 0) {
        const QSet<QString> already(selected.begin(), selected.end());
        // Goes from the oldest content on. When the unprotected versions run out first, the note
        // stays above the cap.
        for (const auto &row :
             queryRows(m_connection,
                       QStringLiteral("SELECT id FROM note_revisions WHERE note_id = ? AND ") +
                           protectedClause + QStringLiteral(" ORDER BY content_at, number"),
                       {noteId})) {
            if (excess <= 0)
                break;
            const QString id = row.at(0).toString();
            // Already subtracted from excess, so it must not lower it again.
            if (already.contains(id))
                continue;
            selected.append(id);
            --excess;
        }
    }
    if (selected.isEmpty())
        return;

    // The ids travel as one JSON array bound to a single ?, which json_each opens into rows. The
    // number of versions thus never meets the limit on bound values.
    const QString list = QString::fromUtf8(json::compact(QJsonArray::fromStringList(selected)));
    // Gathered before the delete, while the versions' links can still be read. The orphan check
    // runs after it, because it asks which links remain.
    QStringList files;
    for (const auto &row :
         queryRows(m_connection,
                   QStringLiteral("SELECT DISTINCT resource_id FROM revision_resources WHERE "
                                  "revision_id IN (SELECT value FROM json_each(?))"),
                   {list}))
        files.append(row.at(0).toString());
    execute(m_connection,
            QStringLiteral("DELETE FROM note_revisions WHERE id IN (SELECT value FROM json_each(?))"),
            {list});
    markResourcesOrphaned(files);
}

// Takes candidates, not proven orphans: a resource that a note or a remaining version still uses
// is left alone. One that is already stamped keeps its earlier time. This only sets the stamp and
// removes no resource.
void Library::markResourcesOrphaned(const QStringList &resourceIds)
{
    const QString stamp = now();
    for (const QString &resourceId : resourceIds)
        execute(m_connection,
                QStringLiteral(
                    "UPDATE resources SET orphaned_at = ? WHERE id = ? AND orphaned_at IS NULL AND NOT "
                    "EXISTS (SELECT 1 FROM note_resources WHERE resource_id = ?) AND NOT EXISTS (SELECT "
                    "1 FROM revision_resources WHERE resource_id = ?)"),
                {stamp, resourceId, resourceId, resourceId});
}

// With prepared it records the content the caller hands over, without it the stored document.
// Nothing is returned when the newest version already holds the same title and content and no
// promotion to manual applies.
std::optional<NoteRevision> Library::addRevision(const QString &noteId, const QString &reason,
                                                 const std::optional<QString> &title,
                                                 const std::optional<PreparedNote> &prepared,
                                                 std::optional<qint64> contentAt)
{
    // The note is read and its version written in one transaction, so no other write can fall
    // between the two.
    return transaction([&] {
        const auto rows =
            queryRows(m_connection,
                      QStringLiteral("SELECT n.title, n.document_schema_version, d.updated_at, "
                                     "d.document_json FROM notes n JOIN note_documents d ON d.note_id "
                                     "= n.id WHERE n.id = ?"),
                      {noteId});
        if (rows.empty())
            throw StoreError(StoreError::notFound, noSuchNote);
        const QList<QVariant> &row = rows.front();
        const qint64 nowMs = m_clock();
        const QString created = time::isoUtc(nowMs);

        QString json, content;
        qint32 schemaVersion = 0;
        if (prepared) {
            json = QString::fromUtf8(prepared->documentJson);
            schemaVersion = prepared->schemaVersion;
            // A content time in the future would sort the version above everything written later.
            content = time::isoUtc(std::min(nowMs, contentAt.value_or(nowMs)));
        } else {
            json = row.at(3).toString();
            schemaVersion = row.at(1).toInt();
            // The stored document is dated by its own last change. An empty time falls back to
            // now.
            content = row.at(2).toString();
            if (content.isEmpty())
                content = created;
        }
        // The title is chosen apart from the content, so prepared content without a title gets the
        // stored one. The final false keeps empty notes too, since this version was asked for.
        return recordRevision(noteId, title ? *title : row.at(0).toString(), json, schemaVersion, reason,
                              content, created, false);
    });
}

// The version is read and prepared before the transaction starts, so one that is missing,
// unreadable or from a newer schema throws before anything is written.
NoteSummary Library::restoreRevision(const QString &revisionId)
{
    const RevisionContent version = revision(revisionId);
    const PreparedNote prepared = prepareNote(version.document);
    const QString noteId = version.revision.noteId;

    return transaction([&] {
        const auto rows =
            queryRows(m_connection,
                      QStringLiteral("SELECT n.title, n.document_schema_version, d.updated_at, "
                                     "d.document_json, n.deleted_at IS NOT NULL FROM notes n JOIN "
                                     "note_documents d ON d.note_id = n.id WHERE n.id = ?"),
                      {noteId});
        if (rows.empty())
            throw StoreError(StoreError::notFound, noSuchNote);
        const QList<QVariant> &row = rows.front();
        // Column 4 is the deleted_at test from the SELECT, 1 for a note in the Trash.
        if (row.at(4).toBool())
            throw StoreError(StoreError::inTrash, QStringLiteral("Restore the note from the Trash first."));

        // One stamp serves both versions below. If their content times come out equal, revisions()
        // falls back to the number and still lists the restored one first.
        const QString stamp = now();
        const QString storedUpdatedAt = row.at(2).toString();
        // Keeps the present state before it is replaced, so a restore can itself be undone. When
        // the newest version already holds that state, no copy is added.
        recordRevision(noteId, row.at(0).toString(), row.at(3).toString(), row.at(1).toInt(),
                       QStringLiteral("before_restore"), storedUpdatedAt.isEmpty() ? stamp : storedUpdatedAt,
                       stamp, false);
        const NoteSummary summary = saveNoteContent(noteId, version.revision.title, prepared, false);
        // Written last, so it gets the highest number. Restoring version 2 of 4 adds 5 with the
        // state before and 6 with the content of 2. If version 4 already held the present state,
        // the restored one becomes 5.
        recordRevision(noteId, version.revision.title, QString::fromUtf8(prepared.documentJson),
                       prepared.schemaVersion, QStringLiteral("restore"), stamp, stamp, false);
        return summary;
    });
}

// Throws rather than returning a partial result: notFound, newerVersion and invalidContent let a
// caller tell the three cases apart.
RevisionContent Library::revision(const QString &revisionId) const
{
    const auto rows = queryRows(m_connection,
                                QStringLiteral("SELECT ") + revisionColumns +
                                    QStringLiteral(", document_json FROM note_revisions WHERE id = ?"),
                                {revisionId});
    if (rows.empty())
        throw StoreError(StoreError::notFound, noSuchVersion);
    RevisionContent content;
    content.revision = readRevision(rows.front());
    // Checked before the document is parsed, so a version of a newer schema gets its own message
    // instead of being called unreadable. Equal and older schema versions go on.
    if (content.revision.documentSchemaVersion > doc::kSchemaVersion)
        throw StoreError(StoreError::newerVersion,
                         QStringLiteral("This version was saved by a newer Velmora."));
    // Column 9 is the document, placed after the nine columns of revisionColumns.
    auto prepared = documentFromJson(rows.front().at(9).toString().toUtf8());
    if (!prepared)
        throw StoreError(StoreError::invalidContent, unreadableVersion);
    content.document = std::move(prepared->document);
    return content;
}

// Newest content first, not last written: a version recorded late with an older content time
// stands further down. The documents aren't read, so versions that revision() would refuse are
// listed as well. A note without versions gives an empty list.
std::vector<NoteRevision> Library::revisions(const QString &noteId) const
{
    std::vector<NoteRevision> list;
    for (const auto &row :
         queryRows(m_connection,
                   QStringLiteral("SELECT ") + revisionColumns +
                       QStringLiteral(" FROM note_revisions WHERE note_id = ? ORDER BY content_at "
                                      "DESC, number DESC"),
                   {noteId}))
        list.push_back(readRevision(row));
    return list;
}

} // namespace velm::store
