/*
 * Builds the keys and ids that name calendar records, converts enums to and from their texts, and
 * cleans incoming events and calendar names. normalizeEvent and the CalendarInfo constructor apply
 * the length limits below through payload::cleanText. Connection ids hash the provider's name and
 * event keys include the connection id, so a change to one of those texts changes the identifiers
 * derived from it.
 */
#include "calendar/event.h"

#include "calendar/meetinglink.h"
#include "document/hexcolor.h"
#include "document/ids.h"
#include "document/payload.h"

#include <QCryptographicHash>
#include <algorithm>

namespace velm::calendar {

namespace {

constexpr qint64 kNameLimit = 200;
constexpr qint64 kLocationLimit = 500;
constexpr qint64 kPersonLimit = 300;
constexpr qint64 kDetailsLimit = 2000;
constexpr qsizetype kMaxAttendees = 200;

std::optional<QString> cleanLine(const std::optional<QString> &text, qint64 limit)
{
    return payload::cleanText(text, limit, false);
}

} // namespace

// Inside the parentheses the names mean the parameters, not the members being set. When cleaning
// returns no name, "Calendar" takes its place; a missing colour stays empty.
CalendarInfo::CalendarInfo(const QString &connectionId, const QString &calendarId,
                           const QString &name, const std::optional<QString> &color, bool selected)
    : connectionId(connectionId), calendarId(calendarId),
      name(cleanLine(name, kNameLimit).value_or(QStringLiteral("Calendar"))),
      color(color ? editor::parseHexColor(*color) : std::nullopt), selected(selected)
{
}

QString eventKey(const QString &connectionId, const QString &calendarId,
                 const QString &providerEventId)
{
    return connectionId + u'/' + calendarId + u'/' + providerEventId;
}

bool isLocalEventKey(const QString &key)
{
    // Agrees with isLocalEvent only while the prefix equals the local connection id, a slash, the
    // local calendar id and a slash, so the three constants must change together.
    return key.startsWith(kLocalKeyPrefix);
}

std::optional<QString> localEventId(const QString &key)
{
    if (!isLocalEventKey(key))
        return std::nullopt;
    // Drops the 14 characters of "local/velmora/"; a further slash in the rest means it is no
    // UUID.
    const QString id = key.mid(kLocalKeyPrefix.size());
    if (!ids::isUuid(id))
        return std::nullopt;
    return id;
}

CalendarInfo localCalendarInfo()
{
    return CalendarInfo(kLocalConnectionId, kLocalCalendarId, kLocalCalendarName, kLocalCalendarColor, true);
}

bool isLocalEvent(const Event &event)
{
    return event.connectionId == kLocalConnectionId && event.calendarId == kLocalCalendarId;
}

// connectionId hashes this text, so a new spelling would give the same account a different id.
QString providerName(Provider provider)
{
    return provider == Provider::google ? QStringLiteral("google") : QStringLiteral("microsoft");
}

// An unknown text yields no provider, unlike the status and state parsers, which fall back to a
// value.
std::optional<Provider> parseProvider(const QString &text)
{
    if (text == QLatin1String("google"))
        return Provider::google;
    if (text == QLatin1String("microsoft"))
        return Provider::microsoft;
    return std::nullopt;
}

QString providerDisplayName(Provider provider)
{
    return provider == Provider::google ? QStringLiteral("Google Calendar")
                                        : QStringLiteral("Microsoft Outlook");
}

QString eventStatusName(EventStatus status)
{
    switch (status) {
    case EventStatus::tentative:
        return QStringLiteral("tentative");
    case EventStatus::cancelled:
        return QStringLiteral("cancelled");
    default:
        return QStringLiteral("confirmed");
    }
}

EventStatus parseEventStatus(const QString &text)
{
    if (text == QLatin1String("tentative"))
        return EventStatus::tentative;
    if (text == QLatin1String("cancelled"))
        return EventStatus::cancelled;
    return EventStatus::confirmed;
}

QString connectionStateName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::needsReconnect:
        return QStringLiteral("needsReconnect");
    case ConnectionState::failing:
        return QStringLiteral("failing");
    default:
        return QStringLiteral("connected");
    }
}

ConnectionState parseConnectionState(const QString &text)
{
    // "connected" needs its own test because the fallback here is failing, whereas the default of
    // connectionStateName is "connected".
    if (text == QLatin1String("connected"))
        return ConnectionState::connected;
    if (text == QLatin1String("needsReconnect"))
        return ConnectionState::needsReconnect;
    return ConnectionState::failing;
}

QString connectionId(Provider provider, const QString &account)
{
    // The address is lower-cased but not trimmed: the id must follow exactly what the provider
    // reported, and case is the one difference that mail addresses ignore.
    const QByteArray source = (providerName(provider) + u'\n' + account.toLower()).toUtf8();
    // Keeps 16 of the 32 hash bytes, the length of a UUID.
    QByteArray bytes =
        QCryptographicHash::hash(source, QCryptographicHash::Sha256).left(16);
    // The high half of byte 6 becomes 5 and the top two bits of byte 8 become binary 10: 0xA7
    // turns into 0x57 in the first case, 0xFF into 0xBF in the second.
    bytes[6] = char((quint8(bytes[6]) & 0x0F) | 0x50);
    bytes[8] = char((quint8(bytes[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4)
           + u'-' + hex.mid(20);
}

Event normalizeEvent(Event event)
{
    // Whatever key came in is replaced. The ids that form it are left uncleaned, as altering one
    // would name a different event.
    event.key = eventKey(event.connectionId, event.calendarId, event.providerEventId);
    event.title = cleanLine(event.title, kTitleLimit).value_or(QString());
    event.location = cleanLine(event.location, kLocationLimit);
    event.conferenceUrl = safeMeetingLink(event.conferenceUrl);
    event.organizer = cleanLine(event.organizer, kPersonLimit);
    QList<QString> attendees;
    // The cap counts entries before cleaning: of 250 attendees the first 200 are looked at, and if
    // 5 of those clean to nothing, 195 remain.
    const qsizetype considered = std::min(event.attendees.size(), kMaxAttendees);
    attendees.reserve(considered);
    for (qsizetype i = 0; i < considered; ++i) {
        if (auto attendee = cleanLine(event.attendees.at(i), kPersonLimit))
            attendees.append(std::move(*attendee));
    }
    event.attendees = std::move(attendees);
    event.details = payload::cleanText(event.details, kDetailsLimit, true);
    return event;
}

} // namespace velm::calendar
