// Connected calendar accounts and their calendars. A calendar that leaves its account's list takes
// its fetched events along, except those a note still shows: they stay, marked removed, so the
// note's card keeps its details.

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/tasks/taskvalues.h"

#include "document/timecodec.h"

#include <QSet>

namespace velm::store {

namespace {

// An absent time becomes an invalid QVariant, the form in which these tables bind NULL, so "never
// succeeded" stays distinct from any real time.
QVariant optionalTimeText(const std::optional<qint64> &time)
{
    return time ? QVariant(time::isoUtc(*time)) : QVariant();
}

} // namespace

// Accounts come in the order they were first saved, with the id breaking ties. Saving an account
// again doesn't move it, since created_at is written only on insert.
QList<calendar::Connection> Library::calendarConnections() const
{
    QList<calendar::Connection> connections;
    for (const auto &row :
         queryRows(m_connection, QStringLiteral("SELECT id, provider, account, status, last_success, last_error "
                                                "FROM calendar_connections ORDER BY created_at, id"))) {
        // A row that makes no usable connection is skipped, so the list can be shorter than the
        // table.
        if (std::optional<calendar::Connection> connection = connectionFromRow(row))
            connections.append(*connection);
    }
    return connections;
}

void Library::saveCalendarConnection(const calendar::Connection &connection)
{
    // On a known id only the account, status, last success and last error change. The provider and
    // created_at keep their first values, so the now() bound here counts only for a new row.
    execute(m_connection,
            QStringLiteral("INSERT INTO calendar_connections (id, provider, account, status, last_success, "
                           "last_error, created_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
                           "account = excluded.account, status = excluded.status, last_success = "
                           "excluded.last_success, last_error = excluded.last_error"),
            {connection.id, calendar::providerName(connection.provider), connection.account,
             calendar::connectionStateName(connection.state), optionalTimeText(connection.lastSuccess),
             boundText(connection.lastError), now()});
}

// A plain UPDATE, unlike saveCalendarConnection: if the account was removed in the meantime it
// matches no row, and a late status report can't bring the account back.
void Library::setCalendarConnectionStatus(const calendar::Connection &connection)
{
    execute(m_connection,
            QStringLiteral("UPDATE calendar_connections SET status = ?, last_success = ?, last_error = ? WHERE id = ?"),
            {calendar::connectionStateName(connection.state), optionalTimeText(connection.lastSuccess),
             boundText(connection.lastError), connection.id});
}

// With removeEvents every fetched event of the account is deleted, even one that a note shows;
// removeFetchedEvents and its check for notes aren't used here. Without it all of them stay as
// rows marked removed, and coalesce keeps the time of an event that was marked earlier.
void Library::removeCalendarConnection(const QString &connectionId, bool removeEvents)
{
    transaction([&] {
        execute(m_connection, QStringLiteral("DELETE FROM calendar_connections WHERE id = ?"), {connectionId});
        if (removeEvents)
            execute(m_connection, QStringLiteral("DELETE FROM calendar_events WHERE connection_id = ?"),
                    {connectionId});
        else
            execute(m_connection,
                    QStringLiteral("UPDATE calendar_events SET removed_at = coalesce(removed_at, ?) WHERE "
                                   "connection_id = ?"),
                    {now(), connectionId});
    });
}

// An empty connectionId means the calendars of every account, grouped by account and then sorted
// by name. NOCASE folds only ASCII letters, so names that differ in the case of an accented letter
// still sort apart.
QList<calendar::CalendarInfo> Library::calendars(const QString &connectionId) const
{
    const QString select = QStringLiteral("SELECT connection_id, calendar_id, name, color, selected FROM calendars ");
    const auto rows =
        connectionId.isEmpty()
            ? queryRows(m_connection, select + QStringLiteral("ORDER BY connection_id, name COLLATE NOCASE"))
            : queryRows(m_connection, select + QStringLiteral("WHERE connection_id = ? ORDER BY name COLLATE NOCASE"),
                        {connectionId});
    QList<calendar::CalendarInfo> result;
    for (const auto &row : rows) {
        // NULL means the calendar has no color of its own, and it stays absent here instead of
        // turning into an empty text.
        const std::optional<QString> color =
            row.at(3).isNull() ? std::nullopt : std::optional<QString>(row.at(3).toString());
        result.append(calendar::CalendarInfo(row.at(0).toString(), row.at(1).toString(), row.at(2).toString(),
                                             color, row.at(4).toLongLong() == 1));
    }
    return result;
}

// Makes the stored list equal to the given one. With A and B stored and B and C given, A goes
// along with its events, B gets its new name and color, and C is inserted. An empty list therefore
// removes every calendar of the account.
void Library::replaceCalendars(const QString &connectionId, const QList<calendar::CalendarInfo> &calendars)
{
    const QString time = now();
    transaction([&] {
        QSet<QString> listed;
        for (const calendar::CalendarInfo &info : calendars)
            listed.insert(info.calendarId);
        for (const auto &row : queryRows(
                 m_connection, QStringLiteral("SELECT calendar_id FROM calendars WHERE connection_id = ?"),
                 {connectionId})) {
            const QString calendarId = row.at(0).toString();
            if (listed.contains(calendarId))
                continue;
            // Once this row is gone, applyCalendarChanges finds no calendar and stores nothing, so
            // a fetch that finishes late can't bring the events back.
            execute(m_connection, QStringLiteral("DELETE FROM calendars WHERE connection_id = ? AND calendar_id = ?"),
                    {connectionId, calendarId});
            // Only events not yet marked removed are gathered. Those already marked were kept
            // earlier and are left as they are.
            QList<QString> keys;
            for (const auto &key : queryRows(m_connection,
                                             QStringLiteral("SELECT key FROM calendar_events WHERE connection_id = "
                                                            "? AND calendar_id = ? AND removed_at IS NULL"),
                                             {connectionId, calendarId}))
                keys.append(key.at(0).toString());
            removeFetchedEvents(keys, time);
        }
        // The update part leaves out selected, so the user's choice to show or hide a known
        // calendar survives a refresh; info.selected counts only for a new one. The sync cursor
        // isn't touched either, so the next fetch can go on from it.
        for (const calendar::CalendarInfo &info : calendars)
            execute(m_connection,
                    QStringLiteral("INSERT INTO calendars (connection_id, calendar_id, name, color, selected) VALUES "
                                   "(?, ?, ?, ?, ?) ON CONFLICT (connection_id, calendar_id) DO UPDATE SET name = "
                                   "excluded.name, color = excluded.color"),
                    {connectionId, info.calendarId, info.name, boundText(info.color), info.selected ? 1 : 0});
    });
}

// Only the flag changes and the events stay stored. The agenda and the search join on selected =
// 1, so hiding or showing a calendar takes effect on their next read without a fetch.
void Library::setCalendarSelected(const QString &connectionId, const QString &calendarId, bool selected)
{
    execute(m_connection,
            QStringLiteral("UPDATE calendars SET selected = ? WHERE connection_id = ? AND calendar_id = ?"),
            {selected ? 1 : 0, connectionId, calendarId});
}

// Absent both when the calendar isn't stored and when it has no cursor yet; the caller can't tell
// the two apart.
std::optional<QString> Library::calendarCursor(const QString &connectionId, const QString &calendarId) const
{
    const QVariant cursor =
        queryValue(m_connection, QStringLiteral("SELECT cursor FROM calendars WHERE connection_id = ? AND calendar_id = ?"),
                   {connectionId, calendarId});
    if (!cursor.isValid() || cursor.isNull())
        return std::nullopt;
    return cursor.toString();
}

// Belongs to the cursor: applyCalendarChanges clears it when it stores no cursor, and keeps the
// old value when a new cursor comes without a window end.
std::optional<qint64> Library::calendarCursorWindowEnd(const QString &connectionId, const QString &calendarId) const
{
    return optionalTime(queryValue(
        m_connection,
        QStringLiteral("SELECT cursor_window_end FROM calendars WHERE connection_id = ? AND calendar_id = ?"),
        {connectionId, calendarId}));
}

// Opens no transaction of its own; replaceCalendars and applyCalendarChanges call it inside
// theirs, so the removals land together with the rest of the change. The caller passes the time so
// that all rows of one change carry the same moment. A key that isn't stored matches nothing.
void Library::removeFetchedEvents(const QList<QString> &keys, const QString &time)
{
    for (const QString &key : keys) {
        // A link alone doesn't count as shown: the join needs at least one block that uses it.
        const bool shown = queryValue(m_connection,
                                      QStringLiteral("SELECT EXISTS (SELECT 1 FROM calendar_links l JOIN "
                                                     "calendar_blocks b ON b.link_id = l.id WHERE l.event_key = ?)"),
                                      {key})
                               .toLongLong() == 1;
        // The marked row keeps its details for the note. If a later fetch brings the same key
        // again, the upsert there sets removed_at back to NULL and the event is live again.
        if (shown)
            execute(m_connection,
                    QStringLiteral("UPDATE calendar_events SET removed_at = coalesce(removed_at, ?) WHERE key = ?"),
                    {time, key});
        else
            execute(m_connection, QStringLiteral("DELETE FROM calendar_events WHERE key = ?"), {key});
    }
}

} // namespace velm::store
