/*
 * Counts how many tasks each smart list holds and keeps the numbers usable while tasks and the
 * clock change. countAll() judges every task once, stores as bits which views hold it and works
 * out the last instant the result is good for. follow() then either adjusts the numbers for the
 * tasks changed since the counted table version or answers false, and the caller has to count
 * everything again.
 */
#include "tasks/center/taskcounts.h"

#include "document/zones.h"
#include "tasks/center/tasktable.h"
#include "tasks/taskquery.h"
#include "tasks/taskrecord.h"

#include <algorithm>
#include <limits>

namespace velm::app {

namespace {

constexpr qint64 never = std::numeric_limits<qint64>::max();

using tasks::LocalDate;
using tasks::addDays;
using tasks::localDayAt;
using tasks::localTimeToMs;
using tasks::parseLocalDate;

// The last instant of the viewer's day.
qint64 endOfDay(const LocalDate &day, const QTimeZone &zone)
{
    return localTimeToMs(addDays(day, 1), 0, 0, zone) - 1;
}

} // namespace

quint8 TaskCounts::viewsOf(const payload::Task &task, qint64 nowMs, const QTimeZone &zone)
{
    quint8 bits = 0;
    for (int view = 0; view < viewCount; ++view) {
        // The completed view gets no bit, so its total isn't raised by any task.
        if (tasks::View(view) == tasks::View::completed)
            continue;
        tasks::Query counting;
        counting.view = tasks::View(view);
        if (counting.matches(task, nowMs, zone))
            bits |= quint8(1u << view);
    }
    return bits;
}

qint64 TaskCounts::holdsFor(const payload::Task &task, qint64 nowMs)
{
    // Only an open task's due date moves it by the clock: into Overdue and out of Upcoming once the
    // date has passed. Whether the date falls after today moves only at midnight, which the counts'
    // own end of the day covers.
    if (task.deletedAt || !tasks::isOpenStatus(task.status) || !task.due)
        return never;
    const tasks::TaskDate &due = *task.due;
    // A timed task due at 5000 and counted at 4000 holds up to and including 5000; counted at 6000
    // it has passed and sets no limit. A date-only task due on 10 March holds through the last
    // millisecond of that day in the task's own zone.
    if (!due.dateOnly)
        return due.at >= nowMs ? due.at : never;
    const std::optional<LocalDate> date = parseLocalDate(due.date);
    if (!date)
        return never;
    const qint64 passed = localTimeToMs(addDays(*date, 1), 0, 0, tasks::timeZone(due.zone));
    return passed > nowMs ? passed - 1 : never;
}

void TaskCounts::add(const QString &id, quint8 bits, int sign)
{
    // A task in no view isn't stored; follow() later takes 0 for it, and the subtraction ends
    // here.
    if (bits == 0)
        return;
    for (int view = 0; view < viewCount; ++view)
        if (bits & (1u << view))
            totals[view] += sign;
    if (sign > 0)
        views.insert(id, bits);
}

TaskCounts TaskCounts::started(qsizetype size, quint64 version, qint64 nowMs, const QTimeZone &zone)
{
    TaskCounts counted;
    counted.made = true;
    counted.tableVersion = version;
    counted.zoneId = zone.id();
    counted.latest = nowMs;
    counted.holdsUntil = endOfDay(localDayAt(nowMs, zone), zone);
    counted.views.reserve(size);
    return counted;
}

void TaskCounts::countOne(const payload::Task &task, qint64 nowMs, const QTimeZone &zone)
{
    add(task.id, viewsOf(task, nowMs, zone), 1);
    holdsUntil = std::min(holdsUntil, holdsFor(task, nowMs));
}

TaskCounts TaskCounts::countAll(const QList<payload::Task> &tasks, quint64 version, qint64 nowMs,
                                const QTimeZone &zone)
{
    TaskCounts counted = started(tasks.size(), version, nowMs, zone);
    for (const payload::Task &task : tasks)
        counted.countOne(task, nowMs, zone);
    return counted;
}

TaskCounts TaskCounts::countAll(const tasks::SharedTasks &tasks, quint64 version, qint64 nowMs,
                                const QTimeZone &zone)
{
    TaskCounts counted = started(tasks.size(), version, nowMs, zone);
    for (const tasks::SharedTask &task : tasks)
        counted.countOne(*task, nowMs, zone);
    return counted;
}

bool TaskCounts::follow(const TaskTable &table, qint64 nowMs, const QTimeZone &zone)
{
    // Before the latest instant counted at (the clock set back), a due time may not have passed yet.
    if (!made || nowMs > holdsUntil || nowMs < latest || zone.id() != zoneId)
        return false;
    latest = nowMs;
    if (table.version() == tableVersion)
        return true;
    const std::optional<QSet<QString>> changed = table.changedSince(tableVersion);
    if (!changed)
        return false;
    for (const QString &id : *changed) {
        // The old views come out before the new go in: bits 5 (views 0 and 2) turning into 1
        // lowers view 2 by one and leaves view 0 unchanged. A task gone from the table is just
        // taken out.
        add(id, views.take(id), -1);
        if (const payload::Task *task = table.find(id)) {
            add(id, viewsOf(*task, nowMs, zone), 1);
            // The limit moves only earlier here, even when the task that set it is gone; that
            // costs at worst an early full count.
            holdsUntil = std::min(holdsUntil, holdsFor(*task, nowMs));
        }
    }
    tableVersion = table.version();
    return true;
}

} // namespace velm::app
