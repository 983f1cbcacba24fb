// The calendar window's day list at 100,000 notes and 20,000 tasks: rebuilding a day whose tasks
// come from the library, beside the same rebuild of a window without a task center (the goal is
// within 2x of it); the store's reading of the day's tasks alone; and reading every task of the
// library for the same day, as the window did before.
//
// The generated library holds no calendar events, so its busiest day without tasks is the empty
// day's one line of text, and the first pair compares some twenty task rows with that line. The
// second pair ("BusyDay") lists the same ten events in both runs, two all day and eight timed, so
// that "without tasks" means the same day with its events but with the tasks left out. The events
// live in a small library of their own beside the generated one, which benchmarks only read; the
// tasks still come from the generated library, as the task center reads them.
//
// In the program the calendar window is a child of the main window, whose look (a style sheet)
// reaches every row; the "Styled" pair rebuilds the busy day under that look, as the program
// does, where the bare pairs measure a window without it.
//
// The window keeps the day list's widgets from one rebuild to the next and fills them again, so
// every iteration after the first refills the same day's rows, as the minute timer and most
// reloads do in the program; making the rows happens once, before the loop.

#include "apps/windows/appearance.h"
#include "bench/librarygenerator.h"
#include "bench/widgetbenchmarks.h"

#include "calendar/agenda.h"
#include "calendar/service/calendarservice.h"
#include "calendar/window/calendarwindow.h"
#include "document/payloadevent.h"
#include "document/timecodec.h"
#include "document/zones.h"
#include "store/tasks/daytasks.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tasks/center/taskcenter.h"

#include <QCoreApplication>
#include <QTemporaryDir>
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

// Ten local events on the day: two all day, eight timed between 08:00 and 18:30.
void addDayEvents(store::Library &library, const tasks::LocalDate &day)
{
    for (int i = 0; i < 2; ++i) {
        payload::LocalEvent draft;
        draft.title = QStringLiteral("All-day event %1").arg(i);
        draft.allDay = true;
        draft.startDate = day.toString();
        draft.endDate = tasks::addDays(day, 1 + i).toString();
        library.createLocalEvent(draft, QString(), QString());
    }
    for (int i = 0; i < 8; ++i) {
        payload::LocalEvent draft;
        draft.title = QStringLiteral("Meeting %1").arg(i);
        draft.startAt = tasks::localTimeToMs(day, 8 + i + i / 2, i % 2 ? 30 : 0, berlin);
        draft.endAt = draft.startAt + 45 * 60000;
        draft.timeZone = QStringLiteral("Europe/Berlin");
        if (i % 3 == 0)
            draft.location = QStringLiteral("Room %1").arg(i);
        library.createLocalEvent(draft, QString(), QString());
    }
}

void rebuildDay(benchmark::State &state, bool withTasks, bool withEvents = false, bool styled = false)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(libraryNotes);
    bench::addTasks(generated);
    store::Library &library = *generated.library;
    const qint64 now = busiestInstant(library);
    QTemporaryDir eventsFolder;
    std::unique_ptr<store::Library> eventsLibrary;
    if (withEvents) {
        eventsLibrary = store::Library::open(eventsFolder.filePath(QStringLiteral("events.sqlite3")),
                                             [now] { return now; });
        addDayEvents(*eventsLibrary, tasks::localDayAt(now, berlin));
    }
    app::CalendarService service(withEvents ? eventsLibrary.get() : &library, QString());
    service.setClock([now] { return now; });
    service.setTimeZone(berlin);
    app::TaskCenter center(&library);
    app::CalendarWindow window(&service, withTasks ? &center : nullptr);
    if (styled)
        app::look::applyStyleSheet(&window, false);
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

void BM_RebuildBusyDayWithTasks(benchmark::State &state)
{
    rebuildDay(state, true, true);
}
BENCHMARK(BM_RebuildBusyDayWithTasks)->Unit(benchmark::kMillisecond);

void BM_RebuildBusyDayWithoutTasks(benchmark::State &state)
{
    rebuildDay(state, false, true);
}
BENCHMARK(BM_RebuildBusyDayWithoutTasks)->Unit(benchmark::kMillisecond);

void BM_RebuildBusyDayStyledWithTasks(benchmark::State &state)
{
    rebuildDay(state, true, true, true);
}
BENCHMARK(BM_RebuildBusyDayStyledWithTasks)->Unit(benchmark::kMillisecond);

void BM_RebuildBusyDayStyledWithoutTasks(benchmark::State &state)
{
    rebuildDay(state, false, true, true);
}
BENCHMARK(BM_RebuildBusyDayStyledWithoutTasks)->Unit(benchmark::kMillisecond);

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
