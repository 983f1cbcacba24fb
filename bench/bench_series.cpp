// A repeating task left alone for decades: the next occurrence after the first is found by
// probing indices at doubling distances and bisecting, never by walking every missed day.

#include "tasks/recurrence.h"
#include "document/zones.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

namespace {

using velm::tasks::LocalDate;
using velm::tasks::RecurrenceRule;
using velm::tasks::Series;
using velm::tasks::TaskDate;

const qint64 now =
    QDateTime::fromString(QStringLiteral("2024-06-05T12:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

Series dailySeries(const TaskDate &anchor)
{
    return Series{QStringLiteral("series"), RecurrenceRule(), anchor, true, 1};
}

void nextDailyDayAnchor30YearsBack(benchmark::State &state)
{
    const Series series =
        dailySeries(TaskDate::forDay(LocalDate{1994, 6, 5}, QStringLiteral("Europe/Berlin")));
    for (auto _ : state)
        benchmark::DoNotOptimize(series.next(0, now, now));
}
BENCHMARK(nextDailyDayAnchor30YearsBack);

void nextDailyTimedAnchor30YearsBack(benchmark::State &state)
{
    const qint64 anchor =
        QDateTime::fromString(QStringLiteral("1994-06-05T07:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
    const Series series = dailySeries(TaskDate::timed(anchor, QStringLiteral("Europe/Berlin")));
    for (auto _ : state)
        benchmark::DoNotOptimize(series.next(0, now, now));
}
BENCHMARK(nextDailyTimedAnchor30YearsBack);

// The plain walk over every missed day that the probing search replaces, for comparison.
void walkDailyDayAnchor30YearsBack(benchmark::State &state)
{
    const Series series =
        dailySeries(TaskDate::forDay(LocalDate{1994, 6, 5}, QStringLiteral("Europe/Berlin")));
    for (auto _ : state) {
        qint32 i = 1;
        while (series.dueOf(*series.occurrence(i)).isBefore(now))
            ++i;
        benchmark::DoNotOptimize(i);
    }
}
BENCHMARK(walkDailyDayAnchor30YearsBack);

} // namespace

BENCHMARK_MAIN();
