/*
 * Turns calendar events into JSON records and back, and decides whether an event is acceptable.
 * Reading checks only the form: an unusable identity or time member refuses the whole record,
 * while an unusable location or details is dropped. The allDay flag selects dates or instants, and
 * reading, writing and checking all branch on it. The check cleans its own copy and returns just
 * the problem, so a caller wanting the cleaned texts must normalize the event itself.
 */
#include "document/payloadevent.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/payload.h"
#include "document/text.h"
#include "document/timecodec.h"

#include <algorithm>
#include <limits>

namespace velm::payload {

namespace {

constexpr qint64 noLimit = std::numeric_limits<qint64>::max();

// A missing member, null and a value of another type all give nothing, but an empty string counts
// as present. An empty title therefore passes reading and is caught by checkLocalEvent.
std::optional<QString> stringMember(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool longerThan(const std::optional<QString> &text, qint64 maxGraphemes)
{
    return text && text::graphemeCount(*text) > maxGraphemes;
}

} // namespace

std::optional<LocalEvent> readLocalEvent(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    LocalEvent event;
    // A missing or non-boolean allDay means a timed event, so startAt and endAt become required;
    // members of the other form are ignored.
    const QJsonValue allDay = o.value(QStringLiteral("allDay"));
    event.allDay = allDay.isBool() && allDay.toBool();
    if (event.allDay) {
        const auto start = stringMember(o, QStringLiteral("startDate"));
        const auto end = stringMember(o, QStringLiteral("endDate"));
        if (!start || !end || !isIsoDate(*start) || !isIsoDate(*end))
            return std::nullopt;
        event.startDate = *start;
        event.endDate = *end;
    } else {
        const auto start = optionalInstant(o, QStringLiteral("startAt"));
        const auto end = optionalInstant(o, QStringLiteral("endAt"));
        if (!start || !end)
            return std::nullopt;
        event.startAt = *start;
        event.endAt = *end;
        event.timeZone = stringMember(o, QStringLiteral("timeZone"));
    }
    const auto createdAt = optionalInstant(o, QStringLiteral("createdAt"));
    const auto updatedAt = optionalInstant(o, QStringLiteral("updatedAt"));
    const auto id = stringMember(o, QStringLiteral("id"));
    const auto title = stringMember(o, QStringLiteral("title"));
    if (!createdAt || !updatedAt || !id || !ids::isUuid(*id) || !title)
        return std::nullopt;
    event.createdAt = *createdAt;
    event.updatedAt = *updatedAt;
    event.id = *id;
    event.title = *title;
    event.location = stringMember(o, QStringLiteral("location"));
    event.details = stringMember(o, QStringLiteral("details"));
    // Clamping before the narrowing cast keeps a large number from wrapping: 3000000000 becomes
    // 2147483647. When no integer can be read, the default 1 stays.
    if (const auto revision = json::toInt64(o.value(QStringLiteral("revision"))))
        event.revision = qint32(std::clamp<qint64>(*revision, std::numeric_limits<qint32>::min(),
                                                   std::numeric_limits<qint32>::max()));
    event.deletedAt = optionalInstant(o, QStringLiteral("deletedAt"));
    return event;
}

QJsonObject writeLocalEvent(const LocalEvent &event)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), event.id);
    o.insert(QStringLiteral("title"), event.title);
    o.insert(QStringLiteral("revision"), event.revision);
    o.insert(QStringLiteral("createdAt"), time::isoUtc(event.createdAt));
    o.insert(QStringLiteral("updatedAt"), time::isoUtc(event.updatedAt));
    o.insert(QStringLiteral("allDay"), event.allDay);
    // Only the members of the event's own form are written, so a zone or instants left in an
    // all-day event don't survive a round trip.
    if (event.allDay) {
        o.insert(QStringLiteral("startDate"), event.startDate);
        o.insert(QStringLiteral("endDate"), event.endDate);
    } else {
        o.insert(QStringLiteral("startAt"), time::isoUtc(event.startAt));
        o.insert(QStringLiteral("endAt"), time::isoUtc(event.endAt));
        if (event.timeZone)
            o.insert(QStringLiteral("timeZone"), *event.timeZone);
    }
    if (event.location)
        o.insert(QStringLiteral("location"), *event.location);
    if (event.details)
        o.insert(QStringLiteral("details"), *event.details);
    if (event.deletedAt)
        o.insert(QStringLiteral("deletedAt"), time::isoUtc(*event.deletedAt));
    return o;
}

LocalEvent normalizeLocalEvent(const LocalEvent &input)
{
    LocalEvent event = input;
    // With no limit passed, an overlong text stays whole and checkLocalEvent can report it. A
    // title that cleans to nothing becomes empty, while location and details become absent.
    event.title = cleanText(event.title, noLimit, false).value_or(QString());
    event.location = cleanText(event.location, noLimit, false);
    event.details = cleanText(event.details, noLimit, true);
    if (!event.allDay && !event.timeZone)
        event.timeZone = systemZone();
    return event;
}

std::optional<LocalEventProblem> checkLocalEvent(const LocalEvent &input)
{
    // Lengths are counted in grapheme clusters after cleaning, so surrounding spaces don't use up
    // the limit; a title of exactly 500 passes.
    const LocalEvent event = normalizeLocalEvent(input);
    if (event.title.isEmpty())
        return LocalEventProblem::emptyTitle;
    if (text::graphemeCount(event.title) > 500)
        return LocalEventProblem::titleTooLong;
    if (longerThan(event.location, 1000))
        return LocalEventProblem::locationTooLong;
    if (longerThan(event.details, 20000))
        return LocalEventProblem::detailsTooLong;
    // endDate is exclusive: an event on 2024-03-05 alone ends on 2024-03-06, and equal dates are
    // refused. The zone isn't checked here.
    if (event.allDay) {
        if (!isIsoDate(event.startDate) || !isIsoDate(event.endDate))
            return LocalEventProblem::badTime;
        // For valid dates the text order is the calendar order.
        if (!(event.endDate > event.startDate))
            return LocalEventProblem::endNotAfterStart;
        return std::nullopt;
    }
    if (!time::isSupportedMs(event.startAt) || !time::isSupportedMs(event.endAt))
        return LocalEventProblem::badTime;
    // When the event named no zone, this tests the system's zone that normalizing filled in.
    if (!event.timeZone || !isKnownZone(*event.timeZone))
        return LocalEventProblem::badTimeZone;
    if (event.startAt >= event.endAt)
        return LocalEventProblem::endNotAfterStart;
    return std::nullopt;
}

bool isValidLocalEvent(const LocalEvent &event)
{
    return !checkLocalEvent(event).has_value();
}

} // namespace velm::payload
