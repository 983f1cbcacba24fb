/*
 * Answers range and day questions about two kinds of time behind one flag. All-day times hold
 * dates without a zone, which become instants only when a caller passes one; timed values hold
 * instants already. Short or reversed times stay as stored, and the queries stretch them to a
 * minimum length.
 */
#include "calendar/eventtime.h"

#include "calendar/instants.h"
#include "document/zones.h"

#include <QTimeZone>
#include <algorithm>

namespace velm::calendar {

EventTime EventTime::forDays(const tasks::LocalDate &startDate, const tasks::LocalDate &endDate)
{
    EventTime time;
    time.allDay = true;
    time.startDate = startDate;
    time.endDate = endDate;
    return time;
}

EventTime EventTime::timed(qint64 startAt, qint64 endAt, const std::optional<QString> &timeZone)
{
    EventTime time;
    time.startAt = startAt;
    time.endAt = endAt;
    time.timeZone = timeZone;
    return time;
}

qint64 EventTime::startMs(const QTimeZone &zone) const
{
    return allDay ? tasks::localTimeToMs(startDate, 0, 0, zone) : startAt;
}

bool EventTime::overlaps(qint64 from, qint64 to, const QTimeZone &zone) const
{
    if (allDay) {
        if (tasks::localTimeToMs(startDate, 0, 0, zone) >= to)
            return false;
        // An end on or before the start day counts as one day: 5 May to 5 May ends at local
        // midnight of 6 May.
        const tasks::LocalDate last = std::max(endDate, tasks::addDays(startDate, 1));
        return from < tasks::localTimeToMs(last, 0, 0, zone);
    }
    if (startAt >= to)
        return false;
    return from < std::max(endAt, plusMs(startAt, kShortestEventMs));
}

bool EventTime::spansDays(const QTimeZone &zone) const
{
    if (allDay)
        return false;
    const tasks::LocalDate startDay = tasks::localDayAt(startAt, zone);
    // The end is exclusive, so 22:00 to 00:00 is judged by 23:59:59 and stays on one day.
    const tasks::LocalDate endDay =
        endAt > startAt ? tasks::localDayAt(plusMs(endAt, -kShortestEventMs), zone) : startDay;
    return endDay > startDay;
}

bool operator==(const EventTime &a, const EventTime &b)
{
    if (a.allDay != b.allDay)
        return false;
    if (a.allDay)
        return a.startDate == b.startDate && a.endDate == b.endDate;
    return a.startAt == b.startAt && a.endAt == b.endAt && a.timeZone == b.timeZone;
}

} // namespace velm::calendar
