/*
 * Converts calendar data between SQLite rows, C++ values and JSON. The column lists and the row
 * readers form pairs: a query selects a list, and its reader picks the values out by position, so
 * a list and its reader must change together. Fetched events go through one template, eventFrom,
 * whichever kind of row they arrive in. The rest prepares values for the other direction: time
 * columns, bound parameters, search patterns, and the hash and payload that describe a change to a
 * local event.
 */
#include "store/calendar/calendartables.h"

#include "store/core/nativerows.h"
#include "store/tasks/taskvalues.h"
#include "store/core/values.h"

#include "document/json.h"
#include "document/localdate.h"
#include "document/timecodec.h"
#include "document/zones.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>
#include <string>

namespace velm::store {

namespace {

// Attendees come from other people's invitations: their JSON is read with a bounded depth.
constexpr int attendeesDepthLimit = 192;


// An absent text becomes an explicit JSON null, so its key still appears in the object.
QJsonValue orNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Puts prefix before each name: "key, title" with "e." gives "e.key, e.title". The names must be
// separated by exactly a comma and one space, or two of them would be taken as one.
QString columnList(const char *columns, const char *prefix)
{
    QStringList names;
    for (const QString &name : QString::fromLatin1(columns).split(QStringLiteral(", ")))
        names.append(QLatin1String(prefix) + name);
    return names.join(QStringLiteral(", "));
}

// eventFrom reads these by index, from key at 0 through all_day at 7 and attendees at 17 to
// removed_at at 21. Inserting a name in the middle shifts every index after it.
constexpr const char *fetchedColumnNames =
    "key, connection_id, calendar_id, provider_event_id, series_id, original_start, title, all_day, "
    "start_at, end_at, start_date, end_date, time_zone, status, location, conference_url, organizer, "
    "attendees, details, revision, fetched_at, removed_at";

// These become the exception's what() text. They are clauses without a capital or full stop, to be
// placed inside a longer sentence, and a code without its own case gets the general one.
std::string calendarFailureText(int code)
{
    switch (code) {
    case CalendarError::invalidEvent:
        return "its details aren't valid";
    case CalendarError::noSuchEvent:
        return "it no longer exists";
    case CalendarError::revisionChanged:
        return "it was changed elsewhere since";
    case CalendarError::operationReused:
        return "the same change was already made to another event";
    case CalendarError::badId:
        return "an id has the wrong form";
    case CalendarError::noSuchLocalEvent:
        return "no such event is stored";
    default:
        return "the calendar refused the change";
    }
}

} // namespace

CalendarError::CalendarError(int code, std::optional<int> number)
    : std::runtime_error(calendarFailureText(code)), m_code(code), m_number(number)
{
}

// The name is part of what hash() digests, so renaming a command changes the hash of the same
// change.
QString LocalEventChange::commandName() const
{
    switch (kind) {
    case create:
        return QStringLiteral("createLocalEvent");
    case update:
        return QStringLiteral("updateLocalEvent");
    case remove:
        return QStringLiteral("deleteLocalEvent");
    case restore:
        return QStringLiteral("restoreLocalEvent");
    }
    return QString();
}

// Fingerprint of a change: the same command, event, draft and expected revision give the same
// hash, and a difference in one of them gives another.
QString LocalEventChange::hash() const
{
    QJsonObject object{{QStringLiteral("command"), commandName()}, {QStringLiteral("id"), eventId}};
    // Only create and update carry a draft. For remove and restore whatever draft holds is left
    // out, so it can't alter the hash.
    if (kind == create || kind == update)
        object.insert(QStringLiteral("draft"), payload::writeLocalEvent(draft));
    // Without an expected revision the key is absent, so "none" and revision 0 hash differently. A
    // double holds whole numbers exactly up to 2^53.
    if (expectedRevision)
        object.insert(QStringLiteral("expectedRevision"), double(*expectedRevision));
    return QString::fromLatin1(
        QCryptographicHash::hash(json::compact(object), QCryptographicHash::Sha256).toHex());
}

// Gives seven values in fixed order: all_day, start_at, end_at, start_date, end_date, time_zone
// and a start to sort by. The columns of the kind that doesn't apply are null.
QList<QVariant> eventTimeColumns(const calendar::EventTime &time)
{
    if (time.allDay) {
        // An all-day event has no instant of its own, so it sorts by midnight UTC of its first
        // day. That puts it on the same scale as timed events, whose sort value is simply
        // start_at.
        const qint64 sortStart = tasks::localTimeToMs(time.startDate, 0, 0, QTimeZone::utc());
        return {1, QVariant(), QVariant(), time.startDate.toString(), time.endDate.toString(), QVariant(),
                time::isoUtc(sortStart)};
    }
    const QString start = time::isoUtc(time.startAt);
    return {0,         start, time::isoUtc(time.endAt), QVariant(), QVariant(),
            time.timeZone ? QVariant(*time.timeZone) : QVariant(), start};
}

// Packs a list into one text parameter for json_each(?). An empty list becomes "[]", which matches
// no row.
QString jsonTextArray(const QList<QString> &texts)
{
    return QString::fromUtf8(json::compact(QJsonArray::fromStringList(texts)));
}

const QString &localEventColumns()
{
    static const QString columns = QStringLiteral(
        "id, title, all_day, start_at, end_at, start_date, end_date, time_zone, location, details, revision, "
        "updated_at, deleted_at, created_at");
    return columns;
}

const QString &fetchedEventColumns()
{
    static const QString columns = columnList(fetchedColumnNames, "");
    return columns;
}

// In the order calendarLinkFromRow reads them. Queries select event_key, while the inserts fill
// external_key or local_event_id.
const QString &calendarLinkColumns()
{
    static const QString columns = QStringLiteral("id, note_id, event_key, created_at, deleted_at");
    return columns;
}

// The agenda joins calendars, so its event columns carry the table's alias.
const QString &agendaEventColumns()
{
    static const QString columns = columnList(fetchedColumnNames, "e.");
    return columns;
}

// Expects id, provider, account, state, last success and last error, in that order. A provider
// name that parseProvider doesn't know drops the whole connection, so callers must handle an empty
// result.
std::optional<calendar::Connection> connectionFromRow(const QList<QVariant> &row)
{
    const std::optional<calendar::Provider> provider = calendar::parseProvider(row.value(1).toString());
    if (!provider)
        return std::nullopt;
    calendar::Connection connection;
    connection.id = row.value(0).toString();
    connection.provider = *provider;
    connection.account = row.value(2).toString();
    connection.state = calendar::parseConnectionState(row.value(3).toString());
    connection.lastSuccess = optionalTime(row.value(4));
    connection.lastError = optionalTextColumn(row.value(5));
    return connection;
}

namespace {

// One reading of an event row serves both kinds of row: values from QSqlQuery and values read
// straight off SQLite, which the agenda uses for its thousands of rows.
bool has(const QList<QVariant> &row, int column)
{
    return present(row.value(column));
}

QString textOf(const QList<QVariant> &row, int column)
{
    return row.value(column).toString();
}

qint64 integerOf(const QList<QVariant> &row, int column)
{
    return row.value(column).toLongLong();
}

// has, textOf and integerOf are all that the templates below ask of a row, so another kind of row
// needs just these three.
bool has(const NativeRows &row, int column)
{
    return !row.isNull(column);
}

QString textOf(const NativeRows &row, int column)
{
    return row.text(column);
}

qint64 integerOf(const NativeRows &row, int column)
{
    return row.integer(column);
}

template <typename Row> std::optional<QString> optionalText(const Row &row, int column)
{
    if (!has(row, column))
        return std::nullopt;
    return textOf(row, column);
}

// Empty for a null column and also for text that isn't a valid time, so callers can't tell the two
// apart.
template <typename Row> std::optional<qint64> optionalInstant(const Row &row, int column)
{
    if (!has(row, column))
        return std::nullopt;
    return time::parseIsoUtc(textOf(row, column));
}

// Builds an event from the columns of fetchedColumnNames. Only unusable times make it fail,
// because an event can't be placed without them; the other columns fall back to empty values.
template <typename Row> std::optional<calendar::Event> eventFrom(const Row &row)
{
    calendar::Event event;
    // Only a stored 1 means all day. A null or another number is read as a timed event, which then
    // needs both instants.
    if (has(row, 7) && integerOf(row, 7) == 1) {
        const std::optional<tasks::LocalDate> start = tasks::parseLocalDate(textOf(row, 10));
        const std::optional<tasks::LocalDate> end = tasks::parseLocalDate(textOf(row, 11));
        if (!has(row, 10) || !has(row, 11) || !start || !end)
            return std::nullopt;
        event.time = calendar::EventTime::forDays(*start, *end);
    } else {
        const std::optional<qint64> start = optionalInstant(row, 8);
        const std::optional<qint64> end = optionalInstant(row, 9);
        if (!start || !end)
            return std::nullopt;
        // The zone is optional: without one the event still has its two instants.
        event.time = calendar::EventTime::timed(*start, *end, optionalText(row, 12));
    }
    event.key = textOf(row, 0);
    event.connectionId = textOf(row, 1);
    event.calendarId = textOf(row, 2);
    event.providerEventId = textOf(row, 3);
    event.seriesId = optionalText(row, 4);
    event.originalStart = optionalText(row, 5);
    event.title = textOf(row, 6);
    event.status = calendar::parseEventStatus(textOf(row, 13));
    event.location = optionalText(row, 14);
    event.conferenceUrl = optionalText(row, 15);
    event.organizer = optionalText(row, 16);
    // Unreadable attendees cost only the list, not the event. Entries that aren't strings are
    // skipped, so ["a", 5, "b"] gives a and b.
    if (has(row, 17)) {
        const std::optional<QJsonValue> attendees = json::parse(textOf(row, 17).toUtf8(), attendeesDepthLimit);
        if (attendees && attendees->isArray()) {
            for (const QJsonValue &attendee : attendees->toArray()) {
                if (attendee.isString())
                    event.attendees.append(attendee.toString());
            }
        }
    }
    event.details = optionalText(row, 18);
    event.revision = optionalText(row, 19);
    // A missing or unreadable fetch time becomes 0, while removedAt stays empty, since having a
    // value there is what marks the event as removed.
    event.fetchedAt = optionalInstant(row, 20).value_or(0);
    event.removedAt = optionalInstant(row, 21);
    return event;
}

} // namespace

std::optional<calendar::Event> eventFromRow(const QList<QVariant> &row)
{
    return eventFrom(row);
}

std::optional<calendar::Event> eventFromRow(const NativeRows &row)
{
    return eventFrom(row);
}

std::optional<payload::LocalEvent> localEventFromRow(const QList<QVariant> &row)
{
    return readLocalEventRow(row);
}

CalendarLink calendarLinkFromRow(const QList<QVariant> &row)
{
    CalendarLink link;
    link.id = row.value(0).toString();
    link.noteId = row.value(1).toString();
    link.eventKey = row.value(2).toString();
    link.createdAt = timeOrZero(row.value(3));
    link.deletedAt = optionalTime(row.value(4));
    return link;
}

// Describes a change by its command, the event's id and, when after is given, the event's state
// once the change is made. Without after the object has just the first two keys.
QByteArray localEventOperationPayload(const QString &commandName, const QString &eventId,
                                      const std::optional<payload::LocalEvent> &after)
{
    QJsonObject object{{QStringLiteral("command"), commandName}, {QStringLiteral("eventId"), eventId}};
    if (after) {
        object.insert(QStringLiteral("title"), after->title);
        object.insert(QStringLiteral("allDay"), after->allDay);
        // Only the fields of the event's own kind are written: dates for an all-day event,
        // instants and zone for a timed one. A reader has to look at allDay first.
        if (after->allDay) {
            object.insert(QStringLiteral("startDate"), after->startDate);
            object.insert(QStringLiteral("endDate"), after->endDate);
        } else {
            object.insert(QStringLiteral("startAt"), time::isoUtc(after->startAt));
            object.insert(QStringLiteral("endAt"), time::isoUtc(after->endAt));
            object.insert(QStringLiteral("timeZone"), orNull(after->timeZone));
        }
        object.insert(QStringLiteral("location"), orNull(after->location));
        object.insert(QStringLiteral("details"), orNull(after->details));
        object.insert(QStringLiteral("revision"), after->revision);
        // Records only whether the event is deleted; the time of deletion is not part of the
        // payload.
        object.insert(QStringLiteral("deleted"), after->deletedAt.has_value());
    }
    return json::compact(object);
}

// An invalid QVariant is bound as SQL NULL, which keeps an absent text apart from an empty one.
QVariant boundText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// Builds a LIKE pattern that finds text anywhere, with its own wildcards taken literally: 50%
// becomes %50\%%. SQLite has no escape character by default, so the query must add ESCAPE '\'. An
// empty text gives %%, which matches every value that isn't null.
QString containsPattern(const QString &text)
{
    QString escaped = text;
    // Backslashes must be doubled first. Done later, this would also double the ones added for %
    // and _, and those would act as wildcards again.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace velm::store
