#pragma once

#include "calendar/eventtime.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QByteArray>
#include <optional>

// The records every calendar part shares: events, connected accounts and their calendars, with
// the keys that name them and the clean-up that fetched events pass before they are stored or
// shown. Everything here is a plain value or a pure function.
namespace velm::calendar {

// The most characters an event's title keeps.
inline constexpr qint64 kTitleLimit = 500;

enum class Provider : qint32 { google = 0, microsoft = 1 };
enum class EventStatus : qint32 { confirmed = 0, tentative = 1, cancelled = 2 };
enum class ConnectionState : qint32 { connected = 0, needsReconnect = 1, failing = 2 };

struct Event {
    QString key;
    QString connectionId;
    QString calendarId;
    QString providerEventId; // a local event's own id for the built-in calendar
    std::optional<QString> seriesId;
    std::optional<QString> originalStart;
    QString title;
    EventTime time;
    EventStatus status = EventStatus::confirmed;
    std::optional<QString> location;
    std::optional<QString> conferenceUrl;
    std::optional<QString> organizer;
    QList<QString> attendees;
    std::optional<QString> details;
    std::optional<QString> revision;
    qint64 fetchedAt = 0;
    std::optional<qint64> removedAt;

    friend bool operator==(const Event &, const Event &) = default;
};

// What one fetch of one calendar changed: events to store, keys gone from the provider, series
// whose instances all go, and keys whose stored event is now cancelled.
struct EventChanges {
    QList<Event> events;
    QList<QString> removedKeys;
    QList<QString> removedSeries;
    QList<QString> cancelledKeys;
};

struct Connection {
    QString id;
    Provider provider = Provider::google;
    QString account;
    ConnectionState state = ConnectionState::connected;
    std::optional<qint64> lastSuccess;
    std::optional<QString> lastError;

    friend bool operator==(const Connection &, const Connection &) = default;
};

// One calendar of a connection. The constructor cleans what a provider sent: the name is never
// empty, and a colour is kept only as "#RRGGBB" in upper case.
struct CalendarInfo {
    CalendarInfo() = default;
    CalendarInfo(const QString &connectionId, const QString &calendarId, const QString &name,
                 const std::optional<QString> &color, bool selected = true);

    QString connectionId;
    QString calendarId;
    QString name = QStringLiteral("Calendar");
    std::optional<QString> color;
    bool selected = true;

    friend bool operator==(const CalendarInfo &, const CalendarInfo &) = default;
};

// The built-in calendar of events made in the program itself.
inline const QString kLocalConnectionId = QStringLiteral("local");
inline const QString kLocalCalendarId = QStringLiteral("velmora");
inline const QString kLocalKeyPrefix = QStringLiteral("local/velmora/");
inline const QString kLocalCalendarName = QStringLiteral("Velmora calendar");
inline const QString kLocalCalendarColor = QStringLiteral("#2E9E5B");
inline const QString kTaskColor = QStringLiteral("#8A56D8");

// Preferences (booleans, true by default) and per-user settings the calendar reads.
inline const QString kEventsPreference = QStringLiteral("calendar.events");
inline const QString kTasksPreference = QStringLiteral("calendar.tasks");
inline const QString kGoogleClientIdSetting = QStringLiteral("calendar/googleClientID");
inline const QString kMicrosoftClientIdSetting = QStringLiteral("calendar/microsoftClientID");

// The providers' addresses and the read-only access the program asks for.
inline const QString kGoogleCalendarBase = QStringLiteral("https://www.googleapis.com/calendar/v3");
inline const QString kGraphBase = QStringLiteral("https://graph.microsoft.com/v1.0");
inline const QStringList kGoogleReadScopes{QStringLiteral("https://www.googleapis.com/auth/calendar.calendarlist.readonly"),
                                           QStringLiteral("https://www.googleapis.com/auth/calendar.events.readonly")};
inline const QString kMicrosoftScopes = QStringLiteral(
    "offline_access https://graph.microsoft.com/Calendars.Read https://graph.microsoft.com/User.Read");
inline const QByteArray kGraphPreferHeader = QByteArrayLiteral("outlook.timezone=\"UTC\", odata.maxpagesize=100");

// Whether the event belongs to the built-in calendar: connection "local" and calendar "velmora",
// both exact. Keys this program builds agree with isLocalEventKey.
bool isLocalEvent(const Event &event);

// Connection id, calendar id and provider event id joined by "/", none of them escaped.
QString eventKey(const QString &connectionId, const QString &calendarId,
                 const QString &providerEventId);
// Whether the key starts with "local/velmora/" (case-sensitive).
bool isLocalEventKey(const QString &key);
// The local event id of a local key, when it is a UUID (either case), unchanged.
std::optional<QString> localEventId(const QString &key);
CalendarInfo localCalendarInfo();

QString providerName(Provider provider);
std::optional<Provider> parseProvider(const QString &text);
// "Google Calendar" or "Microsoft Outlook".
QString providerDisplayName(Provider provider);
QString eventStatusName(EventStatus status);
// Exact texts only; anything else reads as confirmed.
EventStatus parseEventStatus(const QString &text);
QString connectionStateName(ConnectionState state);
// Exact texts only; anything else reads as failing.
ConnectionState parseConnectionState(const QString &text);

// A stable id of the provider and the lower-cased account address, shaped like a version-5
// UUID, so that signing in to an account again finds its connection.
QString connectionId(Provider provider, const QString &account);

// A fetched event with its key recomputed, its texts cleaned and cut to their limits, at most
// 200 attendees, and its meeting link kept only when it is a safe https link.
Event normalizeEvent(Event event);

} // namespace velm::calendar

Q_DECLARE_METATYPE(velm::calendar::Event)
