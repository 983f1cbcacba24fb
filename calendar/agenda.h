#pragma once

#include "calendar/event.h"
#include "document/localdate.h"
#include "document/payload.h"

#include <QList>
#include <variant>

class QTimeZone;

// One day of the agenda as three ordered lists, and a month as six full weeks. Orders compare
// texts by their UTF-16 code units and end in a tie-break on the event key or task id, so every
// order is total.
namespace velm::calendar {

// One entry of the day's time line: a timed event or a task with a timed due.
using AgendaItem = std::variant<Event, payload::Task>;

struct DayItems {
    QList<Event> allDayEvents;
    QList<AgendaItem> timedItems;
    QList<payload::Task> dayTasks;
};

DayItems dayItems(const tasks::LocalDate &day, const QList<Event> &events,
                  const QList<payload::Task> &tasks, bool includeLocalEvents, bool includeTasks,
                  const QTimeZone &zone);

// "event:" and the event's key, or "task:" and the task's id.
QString itemKey(const AgendaItem &item);

// The first position whose event starts after the instant (an exact start does not count); the
// list's length when there is none.
qsizetype firstEventAfter(const QList<Event> &events, qint64 instant, const QTimeZone &zone);
// The same over a time line; tasks without a timed due are passed over.
qsizetype firstTimedItemAfter(const QList<AgendaItem> &items, qint64 instant,
                              const QTimeZone &zone);

struct MonthGrid {
    tasks::LocalDate month;   // the first day of the month shown
    qint32 firstDayOfWeek = 1; // 1 Monday … 7 Sunday
    QList<tasks::LocalDate> days; // 42 consecutive days

    // The grid of the month that many months away, with the same first day of the week.
    MonthGrid shifted(qint32 months) const;
    // The weekday numbers of the columns, left to right.
    QList<qint32> weekdays() const;

    friend bool operator==(const MonthGrid &, const MonthGrid &) = default;
};

// Six weeks from the last first-day-of-week on or before the 1st of the day's month.
MonthGrid monthGrid(const tasks::LocalDate &day, qint32 firstDayOfWeek);

} // namespace velm::calendar
