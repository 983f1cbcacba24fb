// The reminder scheduler's scan over a large library: 20,000 tasks, 40,000 reminders and 90
// days of delivery rows. The scan should cost little more than building the two hash tables it
// looks tasks and delivery states up in, which the second benchmark measures alone.

#include "tasks/center/duealerts.h"
#include "tasks/reminderdelivery.h"

#include <QDateTime>
#include <QHash>
#include <QUuid>

#include <benchmark/benchmark.h>

namespace {

using velm::store::ReminderDelivery;
using velm::tasks::DeliveryState;

const qint64 now = QDateTime::fromString(QStringLiteral("2025-06-01T12:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
constexpr qint64 day = 86400000;
constexpr qint64 horizon = 14 * day;

struct Library {
    QList<velm::payload::Task> tasks;
    QList<velm::payload::Reminder> reminders;
    QList<ReminderDelivery> deliveries;
};

QString idOf(int n)
{
    return QUuid::createUuidV5(QUuid(), QString::number(n)).toString(QUuid::WithoutBraces);
}

// Two reminders per task spread 90 days back and 30 days ahead; every reminder fired in the past
// has its delivery row, newest first, as the store lists them.
const Library &library()
{
    static const Library made = [] {
        Library library;
        for (int i = 0; i < 20000; ++i) {
            velm::payload::Task task;
            task.id = idOf(i);
            task.title = QStringLiteral("Task %1").arg(i);
            task.status = i % 10 == 0 ? QStringLiteral("completed") : QStringLiteral("open");
            task.due = velm::tasks::TaskDate::timed(now - 90 * day + qint64(i) * 120 * day / 20000, QStringLiteral("UTC"));
            library.tasks.append(task);
            for (int j = 0; j < 2; ++j) {
                velm::payload::Reminder reminder =
                    velm::tasks::dueOffsetReminder(task.id, j == 0 ? -60 : -1440, idOf(100000 + 2 * i + j));
                library.reminders.append(reminder);
                const std::optional<qint64> fire = velm::tasks::fireTime(reminder, task);
                if (fire && *fire < now)
                    library.deliveries.append(ReminderDelivery{reminder.id, 1, *fire,
                                                               i % 3 ? DeliveryState::delivered : DeliveryState::scheduled});
            }
        }
        std::sort(library.deliveries.begin(), library.deliveries.end(),
                  [](const ReminderDelivery &a, const ReminderDelivery &b) { return a.fireAt > b.fireAt; });
        return library;
    }();
    return made;
}

QHash<QString, velm::payload::Task> tasksById()
{
    QHash<QString, velm::payload::Task> byId;
    byId.reserve(library().tasks.size());
    for (const velm::payload::Task &task : library().tasks)
        byId.insert(task.id, task);
    return byId;
}

void dueAlertsOverALargeLibrary(benchmark::State &state)
{
    // The scheduler builds the tasks table for every scan, so the scan is measured with it.
    for (auto _ : state) {
        const QHash<QString, velm::payload::Task> byId = tasksById();
        benchmark::DoNotOptimize(velm::tasks::dueAlerts(byId, library().reminders, library().deliveries, now, horizon));
    }
}
BENCHMARK(dueAlertsOverALargeLibrary)->Unit(benchmark::kMillisecond);

// The two tables alone: tasks by id, and delivery states by alert key.
void buildingTheTwoHashesAlone(benchmark::State &state)
{
    for (auto _ : state) {
        const QHash<QString, velm::payload::Task> byId = tasksById();
        QHash<QString, DeliveryState> states;
        states.reserve(library().deliveries.size());
        for (auto row = library().deliveries.crbegin(); row != library().deliveries.crend(); ++row)
            states.insert(row->reminderId + QLatin1Char('#') + QString::number(row->generation), row->state);
        benchmark::DoNotOptimize(byId);
        benchmark::DoNotOptimize(states);
    }
}
BENCHMARK(buildingTheTwoHashesAlone)->Unit(benchmark::kMillisecond);

} // namespace

// The library is made before the first benchmark, so that its making is not timed as the
// first scan.
int main(int argc, char **argv)
{
    library();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
