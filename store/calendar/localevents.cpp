// The built-in calendar's events. Every change is a logged command: the log row binds the
// operation id to its event and command hash, so a command sent twice (a retried save, a redo
// after a crash) is applied once.

#include "store/core/library.h"
#include "store/core/statements.h"

#include "calendar/localevents.h"
#include "document/ids.h"

namespace velm::store {

namespace {

// The draft as it is stored: cleaned, checked, and turned into its column values from title to
// details (the seven time columns between).
QList<QVariant> draftColumns(const payload::LocalEvent &draft)
{
    // Cleaning comes before the check, so the check judges exactly the values that will be stored.
    const payload::LocalEvent event = payload::normalizeLocalEvent(draft);
    if (const std::optional<payload::LocalEventProblem> problem = payload::checkLocalEvent(event))
        throw CalendarError(CalendarError::invalidEvent, int(*problem));
    // Ten values in a fixed order: title, the seven times, location, details. The INSERT and the
    // UPDATE in runLocalEventCommand name their columns in this order, so a change here must be
    // made in both.
    QList<QVariant> values{event.title};
    values.append(eventTimeColumns(calendar::localEventTime(event)));
    values << boundText(event.location) << boundText(event.details);
    return values;
}

} // namespace

calendar::Event Library::createLocalEvent(const payload::LocalEvent &draft, const QString &id,
                                          const QString &operationId)
{
    LocalEventChange change;
    change.kind = LocalEventChange::create;
    // The explicit id wins, then the draft's own, then a new one. A caller that may send the same
    // create twice under one operation id must name the event: with a newly made id the second
    // call wouldn't match the logged event and would be refused as operationReused.
    change.eventId = !id.isEmpty() ? id : !draft.id.isEmpty() ? draft.id : ids::newId();
    change.draft = draft;
    return runLocalEventCommand(change, operationId);
}

calendar::Event Library::updateLocalEvent(const QString &eventId, const payload::LocalEvent &draft,
                                          std::optional<qint64> expectedRevision, const QString &operationId)
{
    LocalEventChange change;
    change.kind = LocalEventChange::update;
    change.eventId = eventId;
    change.draft = draft;
    // Left absent, the update goes through whatever the stored revision is, and the last writer
    // wins.
    change.expectedRevision = expectedRevision;
    return runLocalEventCommand(change, operationId);
}

// The row stays and only gets a deletion time, which is what lets restoreLocalEvent bring the
// event back.
calendar::Event Library::deleteLocalEvent(const QString &eventId, const QString &operationId)
{
    LocalEventChange change;
    change.kind = LocalEventChange::remove;
    change.eventId = eventId;
    return runLocalEventCommand(change, operationId);
}

calendar::Event Library::restoreLocalEvent(const QString &eventId, const QString &operationId)
{
    LocalEventChange change;
    change.kind = LocalEventChange::restore;
    change.eventId = eventId;
    return runLocalEventCommand(change, operationId);
}

// All four commands run through here: check the ids, look for the operation in the log, read the
// event, apply the change, read it again and log it. The change and its log row share one
// transaction, so a retry doesn't meet one without the other.
calendar::Event Library::runLocalEventCommand(const LocalEventChange &change, const QString &givenOperationId)
{
    // A command without an operation id gets a fresh one, so sending it again counts as a new
    // command.
    const QString operationId = givenOperationId.isEmpty() ? ids::newId() : givenOperationId;
    if (!ids::isUuid(operationId) || !ids::isLowercaseUuid(change.eventId))
        throw CalendarError(CalendarError::badId);
    return transaction([&]() -> calendar::Event {
        const QString hash = change.hash();
        const auto logged = queryRows(
            m_connection, QStringLiteral("SELECT entity_id, command_hash FROM operations WHERE id = ?"), {operationId});
        // A repeated command returns the event as it is now, not as that command left it. If
        // operation A took the event from revision 4 to 5 and B took it to 6, sending A again
        // changes nothing and returns revision 6. The same id with another event or another hash
        // is refused.
        if (!logged.empty()) {
            const std::optional<payload::LocalEvent> current = localEvent(change.eventId);
            if (logged.front().at(0).toString() == change.eventId && logged.front().at(1).toString() == hash &&
                current)
                return calendar::fromLocalEvent(*current);
            throw CalendarError(CalendarError::operationReused);
        }
        const QString moment = now();
        // localEvent doesn't filter on deleted_at, so before also holds a deleted event. Restore
        // depends on this.
        const std::optional<payload::LocalEvent> before = localEvent(change.eventId);
        switch (change.kind) {
        case LocalEventChange::create: {
            // Creating an id that already exists returns the stored event untouched, even a
            // deleted one. The draft isn't checked and no log row is written.
            if (before)
                return calendar::fromLocalEvent(*before);
            // One id, ten draft values and two times fill the thirteen placeholders; created_at
            // and updated_at start out equal.
            QList<QVariant> values{change.eventId};
            values.append(draftColumns(change.draft));
            values << moment << moment;
            execute(m_connection,
                    QStringLiteral("INSERT INTO local_events (id, title, all_day, start_at, end_at, start_date, "
                                   "end_date, time_zone, sort_start, location, details, created_at, updated_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    values);
            break;
        }
        case LocalEventChange::update: {
            if (!before)
                throw CalendarError(CalendarError::noSuchEvent);
            // An editor that opened revision 4 sends 4; if another change has made it 5 since, the
            // update stops here instead of overwriting that change.
            if (change.expectedRevision && *change.expectedRevision != before->revision)
                throw CalendarError(CalendarError::revisionChanged);
            QList<QVariant> values = draftColumns(change.draft);
            values << moment << change.eventId;
            // deleted_at isn't touched, so updating a deleted event changes its contents but
            // leaves it deleted.
            execute(m_connection,
                    QStringLiteral("UPDATE local_events SET title = ?, all_day = ?, start_at = ?, end_at = ?, "
                                   "start_date = ?, end_date = ?, time_zone = ?, sort_start = ?, location = ?, "
                                   "details = ?, updated_at = ?, revision = revision + 1 WHERE id = ?"),
                    values);
            break;
        }
        case LocalEventChange::remove:
            if (!before)
                throw CalendarError(CalendarError::noSuchEvent);
            // Deleting an event that is already deleted matches no row: its first deletion time
            // and its revision stay, yet the command is still logged and returns the event.
            execute(m_connection,
                    QStringLiteral("UPDATE local_events SET deleted_at = ?, updated_at = ?, revision = revision + 1 "
                                   "WHERE id = ? AND deleted_at IS NULL"),
                    {moment, moment, change.eventId});
            break;
        case LocalEventChange::restore:
            if (!before)
                throw CalendarError(CalendarError::noSuchEvent);
            // The mirror of remove: on a live event nothing changes and the revision doesn't grow.
            execute(m_connection,
                    QStringLiteral("UPDATE local_events SET deleted_at = NULL, updated_at = ?, revision = revision "
                                   "+ 1 WHERE id = ? AND deleted_at IS NOT NULL"),
                    {moment, change.eventId});
            break;
        }
        // Read again so that the log payload and the returned event carry the new revision and the
        // cleaned values, not the caller's draft.
        const std::optional<payload::LocalEvent> after = localEvent(change.eventId);
        // The expected_revision column gets the revision found before the change, whether or not
        // the caller named one; for a create it is NULL.
        execute(m_connection,
                QStringLiteral("INSERT INTO operations (id, entity, entity_id, command, expected_revision, payload, "
                               "state, created_at, applied_at, command_hash) VALUES (?, 'local_event', ?, ?, ?, ?, "
                               "'applied', ?, ?, ?)"),
                {operationId, change.eventId, change.commandName(), before ? QVariant(before->revision) : QVariant(),
                 QString::fromUtf8(localEventOperationPayload(change.commandName(), change.eventId, after)), moment,
                 moment, hash});
        if (!after)
            throw CalendarError(CalendarError::noSuchEvent);
        return calendar::fromLocalEvent(*after);
    });
}

// Finds deleted events too, so a caller that wants only live ones must filter them itself. Absent
// means either no such row or a row that makes no usable event.
std::optional<payload::LocalEvent> Library::localEvent(const QString &id) const
{
    const auto rows = queryRows(
        m_connection, QStringLiteral("SELECT ") + localEventColumns() + QStringLiteral(" FROM local_events WHERE id = ?"),
        {id});
    if (rows.empty())
        return std::nullopt;
    return localEventFromRow(rows.front());
}

} // namespace velm::store
