// Links that put events into notes. A note's calendar-event block names a link, not the event, so
// the link can follow its block into another note; its owner and deleted mark are settled by
// every document write, in the write's own transaction.

#include "store/core/library.h"
#include "store/core/statements.h"

#include "calendar/meetingnotes.h"
#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/timecodec.h"

#include <QLocale>
#include <QSet>
#include <QTimeZone>
#include <algorithm>

namespace velm::store {

// Splits an event key into the values for external_key and local_event_id, in that order. One of
// the two is null in each result: a local key fills the second, any other key fills the first
// unchanged.
std::pair<QVariant, QVariant> Library::linkTarget(const QString &eventKey) const
{
    if (!calendar::isLocalEventKey(eventKey))
        return {eventKey, QVariant()};
    // A local key must hold a readable id and name a row in local_events, otherwise no link can be
    // made. External keys skip this check.
    const std::optional<QString> id = calendar::localEventId(eventKey);
    if (!id || !rowExists(QStringLiteral("local_events"), *id))
        throw CalendarError(CalendarError::noSuchLocalEvent);
    return {QVariant(), *id};
}

// Adds a link under an id chosen by the caller, which makes the call repeatable: a second call
// with the same linkId returns the stored link and ignores the other arguments, including write.
CalendarLink Library::addCalendarLink(const QString &eventKey, const QString &noteId, const QString &linkId,
                                      const std::optional<NoteDocumentWrite> &write)
{
    if (!ids::isLowercaseUuid(linkId))
        throw CalendarError(CalendarError::badId);
    return transaction([&]() -> CalendarLink {
        const QString time = now();
        const auto stored = queryRows(
            m_connection, QStringLiteral("SELECT ") + calendarLinkColumns() + QStringLiteral(" FROM calendar_links WHERE id = ?"),
            {linkId});
        if (!stored.empty())
            return calendarLinkFromRow(stored.front());
        const auto [externalKey, localEventId] = linkTarget(eventKey);
        execute(m_connection,
                QStringLiteral("INSERT INTO calendar_links (id, note_id, external_key, local_event_id, created_at) "
                               "VALUES (?, ?, ?, ?, ?)"),
                {linkId, noteId, externalKey, localEventId, time});
        // The link's row goes in before the document, because settling the document's links
        // updates rows of calendar_links and an update of a row not yet there would change
        // nothing.
        if (write)
            writeNoteDocument(*write);
        CalendarLink link;
        link.id = linkId;
        link.noteId = noteId;
        link.eventKey = eventKey;
        link.createdAt = time::parseIsoUtc(time).value_or(0);
        return link;
    });
}

// Ids without a row are left out and repeated ids give one link. The order is not that of linkIds,
// so callers match results by id. Links marked deleted are included, with deletedAt set.
QList<CalendarLink> Library::calendarLinks(const QStringList &linkIds) const
{
    QList<CalendarLink> links;
    if (linkIds.isEmpty())
        return links;
    // The ids travel as one JSON array in a single parameter, so the statement's text is the same
    // for any number of them.
    for (const auto &row : queryRows(m_connection,
                                     QStringLiteral("SELECT ") + calendarLinkColumns() +
                                         QStringLiteral(" FROM calendar_links WHERE id IN (SELECT value FROM json_each(?))"),
                                     {jsonTextArray(linkIds)}))
        links.append(calendarLinkFromRow(row));
    return links;
}

// An event shown in no live note has no entry in the result, rather than a count of 0.
QHash<QString, int> Library::linkedNoteCounts(const QStringList &eventKeys) const
{
    QHash<QString, int> counts;
    if (eventKeys.isEmpty())
        return counts;
    // Notes are counted, not links. If link A is shown in notes 1 and 2 and link B, for the same
    // event, in note 1, the join gives three rows but the count is 2.
    for (const auto &row : queryRows(
             m_connection,
             QStringLiteral("SELECT l.event_key, count(DISTINCT b.note_id) FROM calendar_links l JOIN calendar_blocks b "
                            "ON b.link_id = l.id JOIN notes n ON n.id = b.note_id WHERE n.deleted_at IS NULL AND "
                            "l.event_key IN (SELECT value FROM json_each(?)) GROUP BY l.event_key"),
             {jsonTextArray(eventKeys)}))
        counts.insert(row.at(0).toString(), row.at(1).toInt());
    return counts;
}

// Notes come latest update first, with the id deciding ties. The IN subquery lists a note once
// even when it shows the event through two links.
QStringList Library::notesForEvent(const QString &eventKey) const
{
    QStringList notes;
    for (const auto &row : queryRows(
             m_connection,
             QStringLiteral("SELECT n.id FROM notes n WHERE n.deleted_at IS NULL AND n.id IN (SELECT b.note_id FROM "
                            "calendar_blocks b JOIN calendar_links l ON l.id = b.link_id WHERE l.event_key = ?) "
                            "ORDER BY n.updated_at DESC, n.id"),
             {eventKey}))
        notes.append(row.at(0).toString());
    return notes;
}

// Creates a note already holding a block for the event. creationKey is stored with the link, so
// repeating the call with the same key finds that link and returns its note instead of making
// another.
NoteSummary Library::createMeetingNote(const calendar::Event &event, const QString &notebookId,
                                       const QString &creationKey, const QTimeZone &zone, const QLocale &locale)
{
    return transaction([&]() -> NoteSummary {
        const QVariant earlier = queryValue(
            m_connection, QStringLiteral("SELECT note_id FROM calendar_links WHERE creation_key = ?"), {creationKey});
        if (earlier.isValid())
            return noteSummary(earlier.toString());
        // The id comes first because the document's block names the link, while the link's row
        // needs the id of the note created from that document.
        const QString linkId = ids::newId();
        const PreparedNote prepared =
            prepareNote(blocks::toDocument(calendar::meetingNoteDocument(linkId)));
        // A missing local event throws here, before a note is created for it.
        const auto [externalKey, localEventId] = linkTarget(event.key);
        const NoteSummary note =
            createNote(notebookId, calendar::meetingNoteTitle(event, zone, locale), prepared);
        execute(m_connection,
                QStringLiteral("INSERT INTO calendar_links (id, note_id, external_key, local_event_id, created_at, "
                               "creation_key) VALUES (?, ?, ?, ?, ?, ?)"),
                {linkId, note.id, externalKey, localEventId, now(), creationKey});
        // Runs after the insert, since settling the link updates the row just added.
        syncCalendarBlocks(note.id, {linkId});
        return noteSummary(note.id);
    });
}

// Makes the note's rows in calendar_blocks match linkIds, which must be the note's whole list: a
// link left out is removed, and an empty list removes them all. With A and B stored and B and C
// listed, A is deleted, C is inserted, and only A and C are settled again.
void Library::syncCalendarBlocks(const QString &noteId, const QStringList &linkIds)
{
    QSet<QString> stored;
    for (const auto &row : queryRows(
             m_connection, QStringLiteral("SELECT link_id FROM calendar_blocks WHERE note_id = ?"), {noteId}))
        stored.insert(row.at(0).toString());
    const QSet<QString> listed(linkIds.begin(), linkIds.end());
    if (stored == listed)
        return;
    // One time for the whole call, so links dropped together get the same deleted mark.
    const QString time = now();
    QStringList changed;
    for (const QString &linkId : stored) {
        if (!listed.contains(linkId)) {
            execute(m_connection, QStringLiteral("DELETE FROM calendar_blocks WHERE note_id = ? AND link_id = ?"),
                    {noteId, linkId});
            changed.append(linkId);
        }
    }
    for (const QString &linkId : listed) {
        if (!stored.contains(linkId)) {
            execute(m_connection,
                    QStringLiteral("INSERT OR IGNORE INTO calendar_blocks (note_id, link_id) VALUES (?, ?)"),
                    {noteId, linkId});
            changed.append(linkId);
        }
    }
    // One order for every writer, so two connections settling the same links never cross.
    std::sort(changed.begin(), changed.end());
    // Owners are settled only after all the block rows have changed, because
    // updateCalendarLinkNote works from what calendar_blocks holds at that moment.
    for (const QString &linkId : changed)
        updateCalendarLinkNote(linkId, time);
}

// selection is SQL that yields note ids and becomes part of the statement's text; values fill the
// placeholders inside it, in order. A link shown by several of the notes is returned once.
QStringList Library::calendarLinksOfNotes(const QString &selection, const QList<QVariant> &values) const
{
    QStringList links;
    for (const auto &row : queryRows(
             m_connection,
             QStringLiteral("SELECT DISTINCT link_id FROM calendar_blocks WHERE note_id IN (%1)").arg(selection),
             values))
        links.append(row.at(0).toString());
    return links;
}

// Derives a link's owner and deleted mark from the blocks that show it now. With blocks in n1 and
// n5, an owner n5 stays, but an owner n3 gives way to n1.
void Library::updateCalendarLinkNote(const QString &linkId, const QString &time)
{
    QStringList notes;
    for (const auto &row : queryRows(
             m_connection, QStringLiteral("SELECT note_id FROM calendar_blocks WHERE link_id = ?"), {linkId}))
        notes.append(row.at(0).toString());
    if (!notes.isEmpty()) {
        // The owner stays while it still shows the link; otherwise the smallest note id takes it,
        // so every device settles on the same owner.
        const QString smallest = *std::min_element(notes.begin(), notes.end());
        // Clearing deleted_at brings a link back when its block reappears, as when a block is cut
        // from one note and later pasted into another. The parameters follow the placeholders: the
        // subquery's link, the fallback owner, the row to update.
        execute(m_connection,
                QStringLiteral("UPDATE calendar_links SET deleted_at = NULL, note_id = CASE WHEN note_id IN "
                               "(SELECT note_id FROM calendar_blocks WHERE link_id = ?) THEN note_id ELSE ? END "
                               "WHERE id = ?"),
                {linkId, smallest, linkId});
    } else {
        // The last owner stays in note_id, and the IS NULL condition keeps the time of the first
        // deletion when the link is settled again.
        execute(m_connection,
                QStringLiteral("UPDATE calendar_links SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL"),
                {time, linkId});
    }
}

} // namespace velm::store
