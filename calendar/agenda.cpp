/*
 * Sorts a day's events and tasks into display lists, finds the next item after an instant, and
 * lays out month grids. dayItems separates all-day from timed input and merges timed events and
 * tasks through a temporary timeline, whose order firstTimedItemAfter can then search. Shifting a
 * grid rebuilds it through monthGrid. The functions keep no state between calls.
 */
#include "calendar/agenda.h"

#include "document/zones.h"
#include "tasks/taskrecord.h"

#include <QTimeZone>
#include <algorithm>

namespace velm::calendar {

namespace {

// Texts compare by UTF-16 code units, so "B" sorts before "a" and a prefix before longer texts.
int compareOrdinal(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseSensitive);
}

struct TimelineEntry {
    qint64 instant = 0;
    qint32 kindRank = 0; // an event before a task at the same instant
    QString title;
    QString key;
    AgendaItem item;
};

bool isLocalCalendar(const Event &event)
{
    return event.connectionId == kLocalConnectionId && event.calendarId == kLocalCalendarId;
}

// The remainder of a negative number is negative in C++, so 7 is added before the second
// remainder: -3 stays -3, then becomes 4.
qint32 positiveMod7(qint64 value)
{
    return qint32(((value % 7) + 7) % 7);
}

std::optional<qint64> itemStart(const AgendaItem &item, const QTimeZone &zone)
{
    if (const auto *event = std::get_if<Event>(&item))
        return event->time.startMs(zone);
    const auto &task = std::get<payload::Task>(item);
    if (task.due && !task.due->dateOnly)
        return task.due->at;
    return std::nullopt;
}

} // namespace

QString itemKey(const AgendaItem &item)
{
    if (const auto *event = std::get_if<Event>(&item))
        return QStringLiteral("event:") + event->key;
    return QStringLiteral("task:") + std::get<payload::Task>(item).id;
}

// Only tasks are compared with the day; events are taken as given, so the caller passes those that
// belong to it.
DayItems dayItems(const tasks::LocalDate &day, const QList<Event> &events,
                  const QList<payload::Task> &tasks, bool includeLocalEvents, bool includeTasks,
                  const QTimeZone &zone)
{
    DayItems result;
    std::vector<TimelineEntry> timeline;
    for (const Event &event : events) {
        if (!includeLocalEvents && isLocalCalendar(event))
            continue;
        if (event.time.allDay)
            result.allDayEvents.append(event);
        else
            timeline.push_back({event.time.startAt, 0, event.title, itemKey(event), event});
    }
    std::sort(result.allDayEvents.begin(), result.allDayEvents.end(),
              [](const Event &a, const Event &b) {
                  if (const int c = compareOrdinal(a.title, b.title))
                      return c < 0;
                  return compareOrdinal(a.key, b.key) < 0;
              });

    if (includeTasks) {
        for (const payload::Task &task : tasks) {
            // Completed tasks stay in. The check for a missing due must come before the reads of
            // task.due below.
            if (task.deletedAt || task.status == QLatin1String("canceled") || !task.due)
                continue;
            // A date-only due names the same day in every zone, while a timed one can move: 23:30
            // UTC is already the next day in a zone one hour ahead.
            if (task.due->dateOnly) {
                if (tasks::parseLocalDate(task.due->date) == day)
                    result.dayTasks.append(task);
            } else if (tasks::localDayAt(task.due->at, zone) == day) {
                timeline.push_back({task.due->at, 1, task.title, itemKey(task), task});
            }
        }
    }

    std::sort(timeline.begin(), timeline.end(), [](const TimelineEntry &a, const TimelineEntry &b) {
        if (a.instant != b.instant)
            return a.instant < b.instant;
        if (a.kindRank != b.kindRank)
            return a.kindRank < b.kindRank;
        if (const int c = compareOrdinal(a.title, b.title))
            return c < 0;
        return compareOrdinal(a.key, b.key) < 0;
    });
    for (TimelineEntry &entry : timeline)
        result.timedItems.append(std::move(entry.item));

    // Open tasks come before completed ones, then higher priority ranks before lower, then title
    // and id decide.
    std::sort(result.dayTasks.begin(), result.dayTasks.end(),
              [](const payload::Task &a, const payload::Task &b) {
                  const bool aDone = tasks::isCompleted(a);
                  if (aDone != tasks::isCompleted(b))
                      return !aDone;
                  const qint32 aRank = tasks::priorityRank(a.priority);
                  const qint32 bRank = tasks::priorityRank(b.priority);
                  if (aRank != bRank)
                      return aRank > bRank;
                  if (const int c = compareOrdinal(a.title, b.title))
                      return c < 0;
                  return compareOrdinal(a.id, b.id) < 0;
              });
    return result;
}

// Scans in list order and stops at the first match, so this is the next event in time only if the
// list is ordered by start.
qsizetype firstEventAfter(const QList<Event> &events, qint64 instant, const QTimeZone &zone)
{
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events.at(i).time.startMs(zone) > instant)
            return i;
    }
    return events.size();
}

qsizetype firstTimedItemAfter(const QList<AgendaItem> &items, qint64 instant,
                              const QTimeZone &zone)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const std::optional<qint64> start = itemStart(items.at(i), zone);
        if (start && *start > instant)
            return i;
    }
    return items.size();
}

MonthGrid monthGrid(const tasks::LocalDate &day, qint32 firstDayOfWeek)
{
    MonthGrid grid;
    grid.month = tasks::LocalDate{day.year, day.month, 1};
    grid.firstDayOfWeek = firstDayOfWeek;
    // A month that starts on Thursday (4) steps back 3 days when weeks begin on Monday (1), and 4
    // days when they begin on Sunday (7), as 4 - 7 = -3 becomes 4.
    const tasks::LocalDate first =
        tasks::addDays(grid.month, -positiveMod7(tasks::weekday(grid.month) - firstDayOfWeek));
    // At most 6 leading days plus 31 make 37, so 42 cells hold any month and the grid keeps its
    // height.
    grid.days.reserve(42);
    for (qint64 i = 0; i < 42; ++i)
        grid.days.append(tasks::addDays(first, i));
    return grid;
}

MonthGrid MonthGrid::shifted(qint32 months) const
{
    // In a grid made by monthGrid, month is the 1st, so stepping never meets a day that the target
    // month lacks.
    return monthGrid(month.addMonths(months), firstDayOfWeek);
}

QList<qint32> MonthGrid::weekdays() const
{
    QList<qint32> columns;
    // Weekdays are shifted to 0..6 for the remainder and back to 1..7: a first day of 7 yields 7,
    // 1, 2, 3, 4, 5, 6.
    for (qint64 i = 0; i < 7; ++i)
        columns.append(positiveMod7(qint64(firstDayOfWeek) - 1 + i) + 1);
    return columns;
}

} // namespace velm::calendar
