/*
 * Converts stored local-event records to calendar events and back, and proposes the time of a new
 * event. Both directions leave the all-day or timed distinction to one pair of time helpers. A
 * round trip isn't exact: the title is cleaned on the way out and the creation time comes back as
 * 0.
 */
#include "calendar/localevents.h"

#include "document/payload.h"
#include "document/zones.h"

#include <QTimeZone>

namespace velm::calendar {

namespace {

constexpr qint64 kHalfHourMs = 30 * 60 * 1000;
constexpr qint64 kHourMs = 60 * 60 * 1000;

tasks::LocalDate dateOrEpoch(const QString &text)
{
    return tasks::parseLocalDate(text).value_or(tasks::LocalDate{});
}

// Rounded towards positive infinity, also for instants before 1970.
qint64 ceilToMultiple(qint64 value, qint64 step)
{
    // The % operator keeps the sign of the value, so the remainder is shifted into 0 to step - 1:
    // for -10 and step 30 it is 20, which gives 0.
    const qint64 rest = ((value % step) + step) % step;
    return rest == 0 ? value : value + (step - rest);
}

} // namespace

EventTime localEventTime(const payload::LocalEvent &local)
{
    if (!local.allDay)
        return EventTime::timed(local.startAt, local.endAt, local.timeZone);
    return EventTime::forDays(dateOrEpoch(local.startDate), dateOrEpoch(local.endDate));
}

void setLocalEventTime(payload::LocalEvent &local, const EventTime &time)
{
    local.allDay = time.allDay;
    if (time.allDay) {
        local.startDate = time.startDate.toString();
        local.endDate = time.endDate.toString();
        // The fields of the other kind are reset, so a record switched between all-day and timed
        // keeps no stale values.
        local.startAt = 0;
        local.endAt = 0;
        local.timeZone.reset();
    } else {
        local.startDate.clear();
        local.endDate.clear();
        local.startAt = time.startAt;
        local.endAt = time.endAt;
        local.timeZone = time.timeZone;
    }
}

Event fromLocalEvent(const payload::LocalEvent &local)
{
    Event event;
    event.connectionId = kLocalConnectionId;
    event.calendarId = kLocalCalendarId;
    event.providerEventId = local.id;
    event.key = eventKey(event.connectionId, event.calendarId, local.id);
    event.title = payload::cleanText(local.title, kTitleLimit, false).value_or(QString());
    event.time = localEventTime(local);
    event.location = local.location;
    event.details = local.details;
    event.revision = QString::number(local.revision);
    event.fetchedAt = local.updatedAt;
    event.removedAt = local.deletedAt;
    return event;
}

payload::LocalEvent toLocalEvent(const Event &event)
{
    payload::LocalEvent local;
    local.id = event.providerEventId;
    local.title = event.title;
    setLocalEventTime(local, event.time);
    local.location = event.location;
    local.details = event.details;
    // Text that isn't a 32-bit decimal number gives revision 0, an absent revision gives 1.
    if (event.revision) {
        bool ok = false;
        const qint32 revision = event.revision->toInt(&ok, 10);
        local.revision = ok ? revision : 0;
    } else {
        local.revision = 1;
    }
    local.createdAt = 0;
    local.updatedAt = event.fetchedAt;
    local.deletedAt = event.removedAt;
    return local;
}

std::pair<qint64, qint64> defaultNewEventTime(const tasks::LocalDate &day, qint64 now,
                                              const QTimeZone &zone)
{
    qint64 start = 0;
    if (tasks::localDayAt(now, zone) == day) {
        // The half hours of local time, which differ from UTC's in zones such as +05:45.
        const qint64 offset = qint64(tasks::offsetSecondsAt(zone, now)) * 1000;
        // At 10:10 in +05:45 (04:25 UTC) the local clock rounds to 10:30, stored as 04:45 UTC.
        // After 23:30 the result is midnight of the next day.
        start = ceilToMultiple(now + offset, kHalfHourMs) - offset;
    } else {
        start = tasks::localTimeToMs(day, 9, 0, zone);
    }
    return {start, start + kHourMs};
}

} // namespace velm::calendar
