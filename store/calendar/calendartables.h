#pragma once

#include "calendar/event.h"
#include "document/payloadevent.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>

// The records and row readers of the calendar tables: connected accounts and their calendars,
// fetched events, the user's local events and the links that put events into notes.
namespace velm::store {

// The one failure of the calendar operations; the code says why, and the text says it in words that a
// message box can show after "Couldn't change the event: ".
class CalendarError : public std::runtime_error {
public:
    enum Code : int {
        invalidEvent = 0,     // number: the local-event check's problem code
        noSuchEvent = 1,
        revisionChanged = 2,
        operationReused = 3,
        badId = 4,
        noSuchLocalEvent = 5, // a 'local/velmora/' key that names no stored local event
    };

    explicit CalendarError(int code, std::optional<int> number = std::nullopt);

    int code() const { return m_code; }
    std::optional<int> number() const { return m_number; }

private:
    int m_code;
    std::optional<int> m_number;
};

// A link between note blocks and one event, as the store returns it.
struct CalendarLink {
    QString id;
    QString noteId;
    QString eventKey;
    qint64 createdAt = 0;
    std::optional<qint64> deletedAt;

    friend bool operator==(const CalendarLink &, const CalendarLink &) = default;
};

// One local-event command as the store applies it.
struct LocalEventChange {
    enum Kind : int { create = 0, update = 1, remove = 2, restore = 3 };

    Kind kind = create;
    QString eventId;
    payload::LocalEvent draft;          // create and update only
    std::optional<qint64> expectedRevision; // update only

    QString commandName() const;
    // Lowercase hex SHA-256 of the command's canonical JSON; binds an operation id for good.
    QString hash() const;
};

// The seven time columns shared by fetched and local events, in the order all_day, start_at,
// end_at, start_date, end_date, time_zone, sort_start; NULLs are invalid QVariants.
QList<QVariant> eventTimeColumns(const calendar::EventTime &time);

// The texts as one compact JSON array, for "SELECT value FROM json_each(?)".
QString jsonTextArray(const QList<QString> &texts);

// Column lists, built once per process. Every reader selects these columns in this order.
const QString &localEventColumns();
const QString &fetchedEventColumns();
const QString &calendarLinkColumns();
// The fetched-event columns, each prefixed "e.", for queries that join calendars.
const QString &agendaEventColumns();

// The events the agenda of [from, to) looks at before its overlap test decides: fetched events
// of shown calendars and, when asked, live local events. The plain form reads every event that
// starts before the range's end; the bounded one reads the events that start near the range
// through the start index and the few long ones through the length index. Both give the same
// events in no particular order.
enum class AgendaQuery { plain, bounded };
QList<calendar::Event> agendaCandidates(const QSqlDatabase &db, qint64 from, qint64 to, bool includeLocalEvents,
                                        AgendaQuery query);

// Row readers. A row that doesn't make a usable record is absent, never a failure.
std::optional<calendar::Connection> connectionFromRow(const QList<QVariant> &row);
std::optional<calendar::Event> eventFromRow(const QList<QVariant> &row);
std::optional<payload::LocalEvent> localEventFromRow(const QList<QVariant> &row);
CalendarLink calendarLinkFromRow(const QList<QVariant> &row);

// The operations-log payload of a local-event command: the event as it is after the command.
QByteArray localEventOperationPayload(const QString &commandName, const QString &eventId,
                                      const std::optional<payload::LocalEvent> &after);

// An optional text as a bound value: NULL when absent.
QVariant boundText(const std::optional<QString> &text);

// Escapes the text for LIKE ... ESCAPE '\' and wraps it in "%".
QString containsPattern(const QString &text);

} // namespace velm::store
