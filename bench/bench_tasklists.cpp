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

constexpr int taskCount = 20000;

void addTasks(bench::GeneratedLibrary &generated)
{
    store::Library &library = *generated.library;
    if (store::queryValue(library.database(), QStringLiteral("SELECT count(*) FROM tasks")).toInt() >=
        taskCount)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString stamp = time::isoUtc(now);
    library.transaction([&] {
        for (int i = 0; i < taskCount; ++i) {
            const QString taskId = ids::newId();
            const QString blockId = ids::newId();
            const QString noteId = generated.noteIds.at((i * 5) % generated.noteIds.size());
            const bool deleted = i % 10 == 9;
            store::execute(
                library.database(),
                QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, status, due_kind, due_at, "
                               "due_zone, deleted_at, deleted_with, created_at, updated_at) VALUES (?, ?, "
                               "?, ?, ?, 'instant', ?, 'Europe/Berlin', ?, ?, ?, ?)"),
                {taskId, noteId, blockId, QStringLiteral("Task %1").arg(i),
                 i % 4 == 0 ? QStringLiteral("completed") : QStringLiteral("open"),
                 time::isoUtc(now + qint64(i - taskCount / 2) * 3600000),
                 deleted ? QVariant(stamp) : QVariant(), deleted ? QVariant("user") : QVariant(), stamp,
                 stamp});
            if (i % 20 != 0) // one in twenty has lost its block
                store::execute(
                    library.database(),
                    QStringLiteral("INSERT OR IGNORE INTO task_blocks (note_id, block_id, task_id, "
                                   "position) VALUES (?, ?, ?, 0)"),
                    {noteId, blockId, taskId});
            const QString reminderId = ids::newId();
            store::execute(
                library.database(),
                QStringLiteral("INSERT INTO reminders (id, task_id, kind, absolute_at, generation, "
                               "created_at, updated_at) VALUES (?, ?, 'absolute', ?, 3, ?, ?)"),
                {reminderId, taskId, time::isoUtc(now + qint64(i) * 60000), stamp, stamp});
            for (int generation = 1; generation <= 3; ++generation)
                store::execute(
                    library.database(),
                    QStringLiteral("INSERT INTO reminder_deliveries (reminder_id, generation, fire_at, "
                                   "state, updated_at) VALUES (?, ?, ?, ?, ?)"),
                    {reminderId, generation,
                     time::isoUtc(now - qint64((i * 7 + generation * 131) % 400) * 86400000),
                     generation == 3 ? QStringLiteral("scheduled") : QStringLiteral("delivered"), stamp});
        }
    });
}

bench::GeneratedLibrary &libraryWithTasks(const benchmark::State &state)
{
    auto &generated = bench::cachedLibrary(int(state.range(0)));
    addTasks(generated);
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
