// Peak memory of the hostile text-join table: 1000 x 100 cells of text and formulas of 2,000
// characters that name the whole table over and over in TEXTJOIN and CONCAT, one of them reading
// the other. Joined in full that would be gigabytes; the 32,767-character cap has to hold while
// the text is built, so the recompute's peak stays under 64 MB.
//
// The peak is the process's resident high-water mark (VmHWM), reset through /proc/self/clear_refs
// just before each recompute; "peak_MB" is that mark, "grown_MB" what it rose above the resident
// size at the reset (the table and program already in memory).

#include "tables/formulas/recompute.h"
#include "tables/formulas/reference.h"

#include <QFile>
#include <benchmark/benchmark.h>

using namespace velm::formulas;

namespace {

constexpr int rows = 1000;
constexpr int columns = 100;

// The value of a "Name:   123 kB" line of /proc/self/status, in kB.
double statusKb(const char *name)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble();
    return -1;
}

bool resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// A formula of at most 2,000 characters: the function's head, then the whole table named as
// often as fits.
QString longJoin(const QString &head)
{
    const QString range = QStringLiteral("A1:CV1000");
    QString formula = head + range;
    while (formula.size() + 1 + range.size() + 1 <= 2000)
        formula += u',' + range;
    return formula + u')';
}

std::vector<std::vector<CellInput>> hostileTable()
{
    std::vector<std::vector<CellInput>> table(rows, std::vector<CellInput>(columns));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            table[size_t(r)][size_t(c)].text = QStringLiteral("word%1").arg((r * columns + c) % 997);
    // The formulas stand outside the ranges they read, in a row of their own past the table.
    table.push_back(std::vector<CellInput>(4));
    table.back()[0].formula = longJoin(QStringLiteral("=TEXTJOIN(\", \",FALSE,"));
    table.back()[1].formula = longJoin(QStringLiteral("=CONCAT("));
    table.back()[2].formula = QStringLiteral("=TEXTJOIN(\"-\",TRUE,A1001,B1001,A1:CV1000)");
    table.back()[3].formula = QStringLiteral("=CONCAT(A1001,B1001,C1001,A1001)");
    return table;
}

void BM_TextJoinPeak(benchmark::State &state)
{
    const auto table = hostileTable();
    const Conventions conventions{U'.', U','};
    double peak = 0;
    double grown = 0;
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("/proc/self/clear_refs cannot be written");
            return;
        }
        const double before = statusKb("VmRSS");
        const std::vector<CellResult> results = recompute(table, conventions);
        benchmark::DoNotOptimize(results.data());
        const double high = statusKb("VmHWM");
        peak = std::max(peak, high / 1024);
        grown = std::max(grown, (high - before) / 1024);
        // The cap must have held: every result is the too-long error or a text within the cap.
        for (const CellResult &result : results)
            if (result.text.size() > 32767 * 2)
                state.SkipWithError("a joined text ran past the cap");
    }
    state.counters["peak_MB"] = peak;
    state.counters["grown_MB"] = grown;
}
BENCHMARK(BM_TextJoinPeak)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
