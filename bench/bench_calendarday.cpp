// The calendar window's day list at 100,000 notes and 20,000 tasks: rebuilding a day whose tasks
// come from the library, beside the same rebuild of a window without a task center (the goal is
// within 2x of it); the store's reading of the day's tasks alone; and reading every task of the
// library for the same day, as the window did before.

#include "bench/librarygenerator.h"
#include "bench/widgetbenchmarks.h"

#include "calendar/agenda.h"
#include "calendar/service/calendarservice.h"
#include "calendar/window/calendarwindow.h"
#include "document/timecodec.h"
#include "document/zones.h"
#include "store/tasks/daytasks.h"
#include "store/core/statements.h"
#include "tasks/center/taskcenter.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

constexpr int libraryNotes = 100000;
const QTimeZone berlin("Europe/Berlin");

// The middle of the tasks' due times: the busiest day the library has.
qint64 busiestInstant(store::Library &library)
{
    const QString middle = store::queryValue(library.database(),
                                             QStringLiteral("SELECT due_at FROM tasks WHERE due_at IS NOT NULL "
                                                            "ORDER BY due_at LIMIT 1 OFFSET (SELECT count(*) / 2 "
                                                            "FROM tasks WHERE due_at IS NOT NULL)"))
                               .toString();
    return time::parseIsoUtc(middle).value_or(0);
}

void rebuildDay(benchmark::State &state, bool withTasks)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(libraryNotes);
    bench::addTasks(generated);
    store::Library &library = *generated.library;
    const qint64 now = busiestInstant(library);
    app::CalendarService service(&library, QString());
    service.setClock([now] { return now; });
    service.setTimeZone(berlin);
    app::TaskCenter center(&library);
    app::CalendarWindow window(&service, withTasks ? &center : nullptr);
    window.resize(1000, 680);
    window.showDay(tasks::localDayAt(now, berlin));
    for (auto _ : state) {
        window.rebuildDay();
        // What the event loop does next (laying the rows out, deleting the old ones) belongs to the
        // rebuild; without it the posted events would pile up from one iteration to the next.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const QWidget *list = window.findChild<QWidget *>(QStringLiteral("dayList"));
    state.counters["rows"] = list ? double(list->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size()) : 0;
}

void BM_RebuildDayWithTasks(benchmark::State &state)
{
    rebuildDay(state, true);
}
BENCHMARK(BM_RebuildDayWithTasks)->Unit(benchmark::kMillisecond);

void BM_RebuildDayWithoutTasks(benchmark::State &state)
{
    rebuildDay(state, false);
}
BENCHMARK(BM_RebuildDayWithoutTasks)->Unit(benchmark::kMillisecond);

// The store's reading of the day's candidate tasks alone.
void BM_TasksDueAround(benchmark::State &state)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(libraryNotes);
    bench::addTasks(generated);
    store::Library &library = *generated.library;
    const tasks::LocalDate day = tasks::localDayAt(busiestInstant(library), berlin);
    const qint64 from = tasks::localTimeToMs(day, 0, 0, berlin) - 86400000;
    const qint64 to = tasks::localTimeToMs(tasks::addDays(day, 1), 0, 0, berlin) + 86400000;
    for (auto _ : state)
        benchmark::DoNotOptimize(store::tasksDueAround(library, day.toString(), from, to).size());
}
BENCHMARK(BM_TasksDueAround)->Unit(benchmark::kMillisecond);

// What the window did before: every task of the library read, then sorted onto the day.
void BM_DayItemsFromEveryTask(benchmark::State &state)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(libraryNotes);
    bench::addTasks(generated);
    store::Library &library = *generated.library;
    const qint64 now = busiestInstant(library);
    const tasks::LocalDate day = tasks::localDayAt(now, berlin);
    for (auto _ : state) {
        const calendar::DayItems items = calendar::dayItems(day, {}, library.tasks(), true, true, berlin);
        benchmark::DoNotOptimize(items.timedItems.size());
    }
}
BENCHMARK(BM_DayItemsFromEveryTask)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
