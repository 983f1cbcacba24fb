#pragma once

#include "calendar/event.h"
#include "calendar/eventpage.h"
#include "calendar/eventtime.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

// The Google Calendar and Microsoft Graph answers as calendars and event pages. A body without the
// expected list fails the whole page with SyncError rejected; single items that don't fit are
// skipped or sorted into the page's id lists.
namespace velm::calendar {

// The object elements with a string "id" of the body's list; throws SyncError rejected when the
// body is no JSON object with that list.
QJsonArray pageItems(const QByteArray &body, const QString &listKey);
// The first JSON string among the values (an empty one counts).
std::optional<QString> firstString(std::initializer_list<QJsonValue> values);
// An ISO-8601 date-time with "Z" or an offset (without one only when assumeUtc is set) as epoch
// ms. Hour 24 is the next midnight; fraction digits past the third are cut.
std::optional<qint64> parseDateTimeText(const std::optional<QString> &text, bool assumeUtc);
// Tags dropped, line breaks for br, p, div and li, six entities decoded.
QString htmlToPlainText(const QString &html);

std::pair<QList<CalendarInfo>, std::optional<QString>> parseGoogleCalendars(const QByteArray &body,
                                                                             const QString &connectionId);
EventPage parseGoogleEvents(const QByteArray &body, const QString &connectionId, const QString &calendarId,
                            qint64 fetchedAt);
// The same page read through velm::json::parse and the tree it builds. parseGoogleEvents walks
// the body once instead (JsonWalk) and comes here only for a body the walk leaves; both give
// the same page, which the tests hold them to.
// The walk alone: nothing when it leaves the body to the tree reader.
std::optional<EventPage> walkGoogleEvents(const QByteArray &body, const QString &connectionId,
                                          const QString &calendarId, qint64 fetchedAt);
EventPage parseGoogleEventsFromTree(const QByteArray &body, const QString &connectionId, const QString &calendarId,
                                    qint64 fetchedAt);
std::optional<EventTime> googleEventTime(const QJsonValue &start, const QJsonValue &end);

std::pair<QList<CalendarInfo>, std::optional<QString>> parseGraphCalendars(const QByteArray &body,
                                                                            const QString &connectionId);
EventPage parseGraphEvents(const QByteArray &body, const QString &connectionId, const QString &calendarId,
                           qint64 fetchedAt);
std::optional<EventTime> graphEventTime(const QJsonValue &item);

} // namespace velm::calendar
