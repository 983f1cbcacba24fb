// One pass of the reminder scheduler over a 100,000-note library with 20,000 tasks, each with a
// reminder in the next two weeks and a year of delivery log behind it. The pass runs on the GUI
// thread every minute and after every task change, so what it costs is a pause the user feels.
// The first pass settles the log (stale hand-overs canceled, new ones scheduled); the timed
// passes are the steady ones that follow, deciding the same things each time.

#include "bench/librarygenerator.h"

#include "store/core/library.h"
#include "store/core/statements.h"
#include "tasks/center/duealerts.h"
#include "tasks/center/taskcenter.h"
#include "tasks/reminders/reminderscheduler.h"

#include <QApplication>
#include <QMap>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

// A desktop that keeps whatever it is handed and never shows anything by itself.
class KeepingClient : public app::toasts::NotificationClient {
public:
    QMap<QString, app::toasts::Toast> waiting;
    int handed = 0;
    int withdrawn = 0;

    bool isAvailable() override { return true; }
    QSet<QString> scheduledKeys() override { return QSet<QString>(waiting.keyBegin(), waiting.keyEnd()); }
    QSet<QString> deliveredKeys() override { return {}; }
    bool schedule(const app::toasts::Toast &toast) override
    {
        waiting.insert(toast.key, toast);
        ++handed;
        return true;
    }
    void withdraw(const QStringList &keys) override
    {
        for (const QString &key : keys)
            withdrawn += int(waiting.remove(key));
    }
    void withdrawAll() override { waiting.clear(); }
};

// Titles shown, nothing shown by the program itself.
std::shared_ptr<KeepingClient> handOverTo(app::ReminderScheduler &scheduler)
{
    auto client = std::make_shared<KeepingClient>();
    scheduler.client = client;
    scheduler.showTitles = [] { return true; };
    scheduler.bootTime = [] { return qint64(0); };
    scheduler.fallbackNotice = [](const QString &, const QString &, const QString &, const QString &) {};
    return client;
}

void BM_ReminderPass(benchmark::State &state)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(int(state.range(0)));
    bench::addTasks(generated);
    app::TaskCenter center(generated.library.get());
    app::ReminderScheduler scheduler(&center);
    const std::shared_ptr<KeepingClient> client = handOverTo(scheduler);
    scheduler.recompute();
    const int firstHanded = client->handed;
    for (auto _ : state)
        scheduler.recompute();
    state.counters["waiting"] = double(client->waiting.size());
    state.counters["handedFirst"] = double(firstHanded);
    state.counters["handedLater"] = double(client->handed - firstHanded);
    state.counters["scheduledRows"] =
        store::queryValue(generated.library->database(),
                          QStringLiteral("SELECT count(*) FROM reminder_deliveries WHERE state = 'scheduled'"))
            .toDouble();
}

// The pass after one task edit, the one the 300 ms change timer brings: the title of a task whose
// reminder is handed over changes, so the pass hands that one toast over again. Made elsewhere (the
// sync worker, a second window), the edit comes with a rewrite of that reminder's delivery row, and
// this connection learns of both only through the library's change records.
void passAfterEdit(benchmark::State &state, bool elsewhere)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(int(state.range(0)));
    bench::addTasks(generated);
    store::Library &library = *generated.library;
    const std::unique_ptr<store::Library> other = elsewhere ? store::Library::open(generated.path) : nullptr;
    store::Library &editedOn = elsewhere ? *other : library;
    app::TaskCenter center(&library);
    app::ReminderScheduler scheduler(&center);
    const std::shared_ptr<KeepingClient> client = handOverTo(scheduler);
    scheduler.recompute();
    scheduler.recompute();
    const QList<QVariant> picked =
        store::queryRows(library.database(),
                         QStringLiteral("SELECT t.id, r.id FROM tasks t JOIN reminders r ON r.task_id = t.id WHERE "
                                        "t.deleted_at IS NULL AND t.status = 'open' ORDER BY r.absolute_at LIMIT 1"))
            .front();
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store::execute(editedOn.database(),
                       QStringLiteral("UPDATE tasks SET title = ?, revision = revision + 1 WHERE id = ?"),
                       {QStringLiteral("Edited %1").arg(++edit), picked.at(0)});
        if (elsewhere)
            store::execute(editedOn.database(),
                           QStringLiteral("UPDATE reminder_deliveries SET updated_at = ? WHERE reminder_id = ?"),
                           {QString::number(edit), picked.at(1)});
        state.ResumeTiming();
        scheduler.recompute();
    }
    state.counters["handed"] = double(client->handed);
}

void BM_ReminderPassAfterEdit(benchmark::State &state)
{
    passAfterEdit(state, false);
}

void BM_ReminderPassAfterOtherCommit(benchmark::State &state)
{
    passAfterEdit(state, true);
}

// What the first pass after a change reads and keys before it decides anything: the delivery
// log, the reminders that can still fire and their tasks. Nothing is written.
void BM_ReminderReadings(benchmark::State &state)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(int(state.range(0)));
    bench::addTasks(generated);
    const store::Library &library = *generated.library;
    qsizetype rows = 0;
    for (auto _ : state) {
        const tasks::DeliveryLog log(library.reminderDeliveries());
        const QList<payload::Task> tasks = app::tasksWithRemindersInForce(library);
        const QList<payload::Reminder> reminders = app::remindersInForce(library);
        rows = log.rows().size();
        benchmark::DoNotOptimize(tasks.size() + reminders.size() + log.keyCount());
    }
    state.counters["logRows"] = double(rows);
}

void BM_DeliveryLogKeying(benchmark::State &state)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(int(state.range(0)));
    bench::addTasks(generated);
    const QList<store::ReminderDelivery> rows = generated.library->reminderDeliveries();
    for (auto _ : state) {
        const tasks::DeliveryLog log(rows);
        benchmark::DoNotOptimize(log.keyCount());
    }
}

} // namespace

BENCHMARK(BM_ReminderReadings)->Arg(100000)->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliveryLogKeying)->Arg(100000)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReminderPass)->Arg(100000)->Iterations(5)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReminderPassAfterEdit)->Arg(100000)->Iterations(5)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReminderPassAfterOtherCommit)->Arg(100000)->Iterations(5)->Repetitions(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}
