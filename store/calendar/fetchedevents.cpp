// Fetched events: each fetch of a calendar is stored whole or not at all, so a reader on another
// connection sees an agenda from before or after it, never half of it.

#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/core/statements.h"

#include "calendar/eventtime.h"
#include "calendar/instants.h"
#include "calendar/localevents.h"
#include "document/timecodec.h"
#include "document/zones.h"

#include <QTimeZone>
#include <algorithm>

namespace velm::store {

// calendartables.cpp: eventFromRow read off a statement run straight on SQLite.
std::optional<calendar::Event> eventFromRow(const NativeRows &row);

namespace {

constexpr qint64 dayMs = 86400000;

// Events longer than this, in days, are few; they are read through the length index whatever
// their start. Shorter ones are read by start, from this far before the range.
constexpr int shortEventDays = 8;

// The length of an event in days as the length indexes hold it; the text must stay the indexes'
// own word for word, or SQLite can't use them.
const QString spanDays = QStringLiteral(
    "coalesce(CASE all_day WHEN 1 THEN julianday(max(end_date, date(start_date, '+1 day'))) - julianday(start_date) "
    "ELSE julianday(max(end_at, start_at)) - julianday(start_at) END, 1e9)");

} // namespace

QList<calendar::Event> agendaCandidates(const QSqlDatabase &db, qint64 from, qint64 to, bool includeLocalEvents,
                                        AgendaQuery query)
{
    // The SQL bounds only narrow the candidates; the overlap test decides. A day of slack covers
    // any zone's offset, an end equal to the range's start stays a candidate (an event of no
    // length at midnight belongs to that day), and a provider's end before its start counts as
    // the start, the way every reader of event times takes it. A timed event covers at least
    // kShortestEventMs, so one that starts less than that before the range still meets it: the
    // lower bound on ends reaches back as far.
    const QString upper = time::isoUtc(calendar::plusMs(to, dayMs));
    const QString lower = time::isoUtc(calendar::plusMs(from, -calendar::kShortestEventMs));
    const QString lowerDate = tasks::addDays(tasks::localDayAt(from, QTimeZone::utc()), -1).toString();
    static const QString fetchedOverlap = QStringLiteral(
        " AND ((e.all_day = 0 AND max(e.end_at, e.start_at) >= ?) OR (e.all_day = 1 AND "
        "max(e.end_date, date(e.start_date, '+1 day')) > ?))");
    static const QString localOverlap = QStringLiteral(
        " AND ((all_day = 0 AND end_at >= ?) OR (all_day = 1 AND end_date > ?))");
    static const QString fetchedFrom = QStringLiteral(
        " JOIN calendars c ON c.connection_id = e.connection_id AND c.calendar_id = e.calendar_id WHERE "
        "c.selected = 1 AND ");

    QString fetchedSql;
    QString localSql;
    QList<QVariant> values;
    if (query == AgendaQuery::plain) {
        fetchedSql = QStringLiteral("SELECT ") + agendaEventColumns() + QStringLiteral(" FROM calendar_events e") +
                     fetchedFrom + QStringLiteral("e.sort_start < ?") + fetchedOverlap;
        localSql = QStringLiteral("SELECT ") + localEventColumns() +
                   QStringLiteral(" FROM local_events WHERE deleted_at IS NULL AND sort_start < ?") + localOverlap;
        values = {upper, lower, lowerDate};
    } else {
        // An event that still runs at the range's start and began before this began more than
        // shortEventDays ago (a minute's slack for rounding and for end texts of other forms).
        const QString near = time::isoUtc(calendar::plusMs(from, -(dayMs * (shortEventDays + 1) + 60000)));
        const QString longer = QString::number(shortEventDays);
        fetchedSql = QStringLiteral("SELECT ") + agendaEventColumns() +
                     QStringLiteral(" FROM calendar_events e INDEXED BY calendar_events_start") + fetchedFrom +
                     QStringLiteral("e.sort_start >= ? AND e.sort_start < ?") + fetchedOverlap +
                     QStringLiteral(" UNION ALL SELECT ") + agendaEventColumns() +
                     QStringLiteral(" FROM calendar_events e INDEXED BY calendar_events_span") + fetchedFrom +
                     spanDays +
                     QStringLiteral(" > ") + longer + QStringLiteral(" AND e.sort_start < ?") + fetchedOverlap;
        localSql = QStringLiteral("SELECT ") + localEventColumns() +
                   QStringLiteral(" FROM local_events INDEXED BY local_events_start WHERE deleted_at IS NULL AND "
                                  "sort_start >= ? AND sort_start < ?") +
                   localOverlap + QStringLiteral(" UNION ALL SELECT ") + localEventColumns() +
                   QStringLiteral(" FROM local_events INDEXED BY local_events_span WHERE deleted_at IS NULL AND ") +
                   spanDays + QStringLiteral(" > ") + longer + QStringLiteral(" AND sort_start < ?") + localOverlap;
        values = {near, upper, lower, lowerDate, near, lower, lowerDate};
    }
    QList<calendar::Event> candidates;
    // A month holds thousands of fetched events: read straight off SQLite, each value costs no
    // QVariant and no copy kept by Qt's driver. Where that can't be, QSqlQuery reads the same.
    NativeRows rows(db, fetchedSql, values);
    if (rows.usable()) {
        while (rows.next()) {
            if (std::optional<calendar::Event> event = eventFromRow(rows))
                candidates.append(std::move(*event));
        }
    } else {
        for (const auto &row : queryRows(db, fetchedSql, values)) {
            if (std::optional<calendar::Event> event = eventFromRow(row))
                candidates.append(std::move(*event));
        }
    }
    if (includeLocalEvents) {
        for (const auto &row : queryRows(db, localSql, values)) {
            if (std::optional<payload::LocalEvent> local = localEventFromRow(row))
                candidates.append(calendar::fromLocalEvent(*local));
        }
    }
    return candidates;
}

void Library::applyCalendarChanges(const calendar::EventChanges &changes, const QString &connectionId,
                                   const QString &calendarId, const std::optional<QString> &cursor, bool keepCursor,
                                   const std::optional<qint64> &windowEnd)
{
    const QString time = now();
    transaction([&] {
        // The calendar may have been removed meanwhile by a list replacement or a disconnect.
        if (queryValue(m_connection,
                       QStringLiteral("SELECT EXISTS (SELECT 1 FROM calendars WHERE connection_id = ? AND calendar_id = ?)"),
                       {connectionId, calendarId})
                .toLongLong() != 1)
            return;
        static const QString upsert = QStringLiteral(
            "INSERT INTO calendar_events (key, connection_id, calendar_id, provider_event_id, series_id, "
            "original_start, title, all_day, start_at, end_at, start_date, end_date, time_zone, status, location, "
            "conference_url, organizer, attendees, details, revision, fetched_at, removed_at, sort_start) VALUES (?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?) ON CONFLICT (key) DO UPDATE SET "
            "series_id = excluded.series_id, original_start = excluded.original_start, title = excluded.title, "
            "all_day = excluded.all_day, start_at = excluded.start_at, end_at = excluded.end_at, start_date = "
            "excluded.start_date, end_date = excluded.end_date, time_zone = excluded.time_zone, status = "
            "excluded.status, location = excluded.location, conference_url = excluded.conference_url, organizer = "
            "excluded.organizer, attendees = excluded.attendees, details = excluded.details, revision = "
            "excluded.revision, fetched_at = excluded.fetched_at, removed_at = NULL, sort_start = "
            "excluded.sort_start");
        RepeatedStatement upsertEvent(m_connection, upsert);
        for (const calendar::Event &event : changes.events) {
            const QList<QVariant> times = eventTimeColumns(event.time);
            QList<QVariant> values{event.key,
                                   connectionId,
                                   calendarId,
                                   event.providerEventId,
                                   boundText(event.seriesId),
                                   boundText(event.originalStart),
                                   event.title};
            values.append(times.mid(0, 6));
            values << calendar::eventStatusName(event.status) << boundText(event.location)
                   << boundText(event.conferenceUrl) << boundText(event.organizer)
                   << jsonTextArray(event.attendees) << boundText(event.details) << boundText(event.revision)
                   << time::isoUtc(event.fetchedAt) << times.at(6);
            upsertEvent.execute(values);
        }
        removeFetchedEvents(changes.removedKeys, time);
        for (const QString &key : changes.cancelledKeys)
            execute(m_connection,
                    QStringLiteral("UPDATE calendar_events SET status = 'cancelled', fetched_at = ? WHERE key = ?"),
                    {time, key});
        if (!keepCursor) {
            const QVariant cursorValue = boundText(cursor);
            execute(m_connection,
                    QStringLiteral("UPDATE calendars SET cursor = ?, cursor_window_end = CASE WHEN ? IS NULL THEN "
                                   "NULL ELSE coalesce(?, cursor_window_end) END WHERE connection_id = ? AND "
                                   "calendar_id = ?"),
                    {cursorValue, cursorValue, windowEnd ? QVariant(time::isoUtc(*windowEnd)) : QVariant(),
                     connectionId, calendarId});
        }
        if (!changes.removedSeries.isEmpty()) {
            QList<QString> keys;
            for (const auto &row :
                 queryRows(m_connection,
                           QStringLiteral("SELECT key FROM calendar_events WHERE connection_id = ? AND calendar_id = "
                                          "? AND removed_at IS NULL AND series_id IN (SELECT value FROM json_each(?))"),
                           {connectionId, calendarId, jsonTextArray(changes.removedSeries)}))
                keys.append(row.at(0).toString());
            removeFetchedEvents(keys, time);
        }
        execute(m_connection,
                QStringLiteral("UPDATE calendar_connections SET status = 'connected', last_success = ?, last_error = "
                               "NULL WHERE id = ?"),
                {time, connectionId});
    });
}

QList<calendar::Event> Library::calendarEvents(const QString &connectionId, const QString &calendarId) const
{
    QList<calendar::Event> events;
    const QString sql = QStringLiteral("SELECT ") + fetchedEventColumns() +
                        QStringLiteral(" FROM calendar_events WHERE connection_id = ? AND calendar_id = ?");
    const QList<QVariant> values{connectionId, calendarId};
    // A full refresh reads every stored event of the calendar, tens of thousands of rows: read
    // straight off SQLite as the agenda is, and moved into a list made large enough at once
    // (growing it moves every event read so far). The count is only a size hint.
    events.reserve(qsizetype(queryValue(m_connection,
                                        QStringLiteral("SELECT count(*) FROM calendar_events WHERE connection_id = ? "
                                                       "AND calendar_id = ?"),
                                        values)
                                 .toLongLong()));
    NativeRows rows(m_connection, sql, values);
    if (rows.usable()) {
        while (rows.next()) {
            if (std::optional<calendar::Event> event = eventFromRow(rows))
                events.append(std::move(*event));
        }
        return events;
    }
    for (const auto &row : queryRows(m_connection, sql, values)) {
        if (std::optional<calendar::Event> event = eventFromRow(row))
            events.append(std::move(*event));
    }
    return events;
}

std::optional<calendar::Event> Library::fetchedEvent(const QString &key) const
{
    const auto rows = queryRows(
        m_connection, QStringLiteral("SELECT ") + fetchedEventColumns() + QStringLiteral(" FROM calendar_events WHERE key = ?"),
        {key});
    if (rows.empty())
        return std::nullopt;
    return eventFromRow(rows.front());
}

std::optional<calendar::Event> Library::eventByKey(const QString &key) const
{
    if (!calendar::isLocalEventKey(key))
        return fetchedEvent(key);
    const std::optional<QString> id = calendar::localEventId(key);
    if (!id)
        return std::nullopt;
    const std::optional<payload::LocalEvent> local = localEvent(*id);
    if (!local)
        return std::nullopt;
    return calendar::fromLocalEvent(*local);
}

QList<calendar::Event> Library::agenda(qint64 from, qint64 to, const QTimeZone &zone, bool includeLocalEvents) const
{
    QList<calendar::Event> candidates = agendaCandidates(m_connection, from, to, includeLocalEvents, AgendaQuery::bounded);
    QList<std::pair<qint64, calendar::Event>> kept;
    for (calendar::Event &event : candidates) {
        if (event.time.overlaps(from, to, zone))
            kept.append({event.time.startMs(zone), std::move(event)});
    }
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second.key < b.second.key;
    });
    QList<calendar::Event> result;
    result.reserve(kept.size());
    for (auto &entry : kept)
        result.append(std::move(entry.second));
    return result;
}

QList<calendar::Event> Library::searchEvents(const QString &text, int limit) const
{
    const QString pattern = containsPattern(text);
    QList<calendar::Event> events;
    for (const auto &row : queryRows(
             m_connection,
             QStringLiteral(
                 "SELECT * FROM (SELECT 0 AS local, e.key AS id, e.sort_start AS sort_start FROM calendar_events e "
                 "JOIN calendars c ON c.connection_id = e.connection_id AND c.calendar_id = e.calendar_id WHERE "
                 "c.selected = 1 AND e.removed_at IS NULL AND (e.title LIKE ? ESCAPE '\\' OR e.location LIKE ? "
                 "ESCAPE '\\' OR e.attendees LIKE ? ESCAPE '\\') UNION ALL SELECT 1, id, sort_start FROM "
                 "local_events WHERE deleted_at IS NULL AND (title LIKE ? ESCAPE '\\' OR location LIKE ? ESCAPE "
                 "'\\')) ORDER BY abs(julianday(sort_start) - julianday('now')), id LIMIT ?"),
             {pattern, pattern, pattern, pattern, pattern, limit})) {
        const QString id = row.at(1).toString();
        std::optional<calendar::Event> event;
        if (row.at(0).toLongLong() == 1) {
            if (const std::optional<payload::LocalEvent> local = localEvent(id))
                event = calendar::fromLocalEvent(*local);
        } else {
            event = fetchedEvent(id);
        }
        if (event)
            events.append(*event);
    }
    return events;
}

} // namespace velm::store
