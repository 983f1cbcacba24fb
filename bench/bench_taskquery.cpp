// The smart lists over 20,000 tasks: the plain run, the same with a two-word search text (which
// should cost at most three times the plain run), and the title sort (under 100 ms).

#include "document/taskdate.h"
#include "tasks/taskquery.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include <benchmark/benchmark.h>

namespace {

// The clock is fixed, so due dates and query results do not shift with the day the benchmark runs.
const qint64 now = QDateTime::fromString(QStringLiteral("2025-06-01T12:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
constexpr qint64 day = 86400000;

const QList<velm::payload::Task> &library()
{
    // Built once, on the first call; later calls inside the timed loops only return the reference.
    static const QList<velm::payload::Task> made = [] {
        const QStringList words = {"Call", "Review", "budget", "Send", "report", "Plan", "trip", "Fix",
                                   "heating", "Book", "dentist", "Écrire", "à", "Müller"};
        QList<velm::payload::Task> tasks;
        for (int i = 0; i < 20000; ++i) {
            velm::payload::Task task;
            // A version 5 UUID is derived from its name, so task i has the same id in every run.
            task.id = QUuid::createUuidV5(QUuid(), QString::number(i)).toString(QUuid::WithoutBraces);
            task.noteId = QStringLiteral("note %1").arg(i % 500);
            // For i = 15 the words are 15 % 14 = 1 and 15 / 7 = 2, giving "Review budget 15",
            // which the two-word search looks for; i = 95 gives "Écrire Müller 95" for the
            // accented one.
            task.title = words.at(i % words.size()) + QLatin1Char(' ') + words.at((i / 7) % words.size()) +
                         QStringLiteral(" %1").arg(i % 250);
            task.status = i % 10 == 0 ? QStringLiteral("completed") : QStringLiteral("open");
            // Every fourth task has no due date. The others spread evenly from 30 days before now
            // to just under 30 days after it, 259,200 ms per step of i.
            if (i % 4 != 0)
                task.due = velm::tasks::TaskDate::timed(now - 30 * day + qint64(i) * 60 * day / 20000,
                                                        QStringLiteral("Europe/Berlin"));
            task.updatedAt = now - i;
            tasks.append(task);
        }
        return tasks;
    }();
    return made;
}

void runQuery(benchmark::State &state, const velm::tasks::Query &query)
{
    const QTimeZone zone("Europe/Berlin");
    for (auto _ : state)
        benchmark::DoNotOptimize(query.run(library(), now, zone));
}

velm::tasks::Query allOpen()
{
    velm::tasks::Query query;
    query.view = velm::tasks::View::allOpen;
    // Set for all four benchmarks, as one task in ten is completed.
    query.filters.includeCompleted = true;
    return query;
}

void plainRun(benchmark::State &state)
{
    runQuery(state, allOpen());
}
BENCHMARK(plainRun)->Unit(benchmark::kMillisecond);

void twoWordSearch(benchmark::State &state)
{
    velm::tasks::Query query = allOpen();
    query.text = QStringLiteral("review budget");
    // The query is built before the loop in runQuery, so only its run is timed.
    runQuery(state, query);
}
BENCHMARK(twoWordSearch)->Unit(benchmark::kMillisecond);

// Non-ASCII text takes the folding path for every title.
void twoWordSearchWithAccents(benchmark::State &state)
{
    velm::tasks::Query query = allOpen();
    query.text = QStringLiteral("écrire muller");
    runQuery(state, query);
}
BENCHMARK(twoWordSearchWithAccents)->Unit(benchmark::kMillisecond);

void titleSort(benchmark::State &state)
{
    velm::tasks::Query query = allOpen();
    query.sort = velm::tasks::SortKey::title;
    // The locale is named here, so it does not depend on the machine's settings.
    query.locale = QLocale(QLocale::German, QLocale::Germany);
    runQuery(state, query);
}
BENCHMARK(titleSort)->Unit(benchmark::kMillisecond);

} // namespace

// The tasks are made before the first benchmark, so that their making is not timed.
int main(int argc, char **argv)
{
    library();
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the flags it knows; anything left over, such as a mistyped one, ends
    // the program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
