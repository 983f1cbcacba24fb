// The task lists and the reminder delivery log of a large library: 20,000 tasks over a
// 100,000-note library, a reminder each, and three delivery generations per reminder spread over
// the last 400 days, so that the 90-day window has old rows to leave out.

#include "bench/librarygenerator.h"

#include "document/ids.h"
#include "document/timecodec.h"
#include "store/core/statements.h"

#include <QCoreApplication>
#include <QDateTime>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

bench::GeneratedLibrary &libraryWithTasks(const benchmark::State &state)
{
    auto &generated = bench::cachedLibrary(int(state.range(0)));
    bench::addTasks(generated);
    return generated;
}

// One whole list as the tasks window and the reminder scheduler read it on every reload.
template <auto list> void wholeList(benchmark::State &state)
{
    auto &generated = libraryWithTasks(state);
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto items = (generated.library.get()->*list)();
        rows = items.size();
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["rows"] = double(rows);
}

void tasksByIds(benchmark::State &state)
{
    auto &generated = libraryWithTasks(state);
    QStringList ids;
    for (const auto &row :
         store::queryRows(generated.library->database(),
                          QStringLiteral("SELECT id FROM tasks ORDER BY id DESC LIMIT 100")))
        ids.append(row.at(0).toString());
    for (auto _ : state) {
        const auto tasks = generated.library->tasksByIds(ids);
        benchmark::DoNotOptimize(tasks.data());
    }
}

} // namespace

BENCHMARK(wholeList<&store::Library::tasks>)->Name("taskList")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(wholeList<&store::Library::orphanedTasks>)
    ->Name("orphanedTasks")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(wholeList<&store::Library::allReminders>)
    ->Name("allReminders")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(wholeList<&store::Library::reminderDeliveries>)
    ->Name("dueDeliveries")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(tasksByIds)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}
