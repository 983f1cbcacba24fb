// Recomputing a full 1000 x 100 table, and reading single cells of it one by one as the
// screen reader does. Every tenth column holds a formula over the row's numbers and the cell
// above, so results depend on each other down the whole table.

#include "tables/formulas/recompute.h"

#include <benchmark/benchmark.h>

using namespace velm::formulas;

namespace {

constexpr int rows = 1000;
constexpr int columns = 100;

std::vector<std::vector<CellInput>> bigTable()
{
    std::vector<std::vector<CellInput>> table(rows, std::vector<CellInput>(columns));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            CellInput &cell = table[size_t(r)][size_t(c)];
            if (c % 10 == 9) {
                const QString above = r == 0 ? QStringLiteral("0") : cellName(r - 1, c);
                cell.formula =
                    QStringLiteral("=SUM(%1:%2)+%3").arg(cellName(r, c - 9), cellName(r, c - 1), above);
            } else {
                cell.text = QString::number((r * 37 + c * 11) % 1000 / 10.0);
            }
        }
    }
    return table;
}

const Conventions conventions{U'.', U','};

void BM_FullRecompute(benchmark::State &state)
{
    const auto table = bigTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(recompute(table, conventions));
}
BENCHMARK(BM_FullRecompute)->Unit(benchmark::kMillisecond);

// 10,000 reads of formula cells spread over the table, from one computation.
void BM_TenThousandSingleReads(benchmark::State &state)
{
    const auto table = bigTable();
    for (auto _ : state) {
        TableComputation computation(table, conventions);
        for (int k = 0; k < 10000; ++k) {
            const int r = (k * 7919) % rows;
            const int c = 9 + 10 * (k % 10);
            benchmark::DoNotOptimize(computation.result(r, c));
        }
    }
}
BENCHMARK(BM_TenThousandSingleReads)->Unit(benchmark::kMillisecond);

// One read of the top-right formula cell, which needs only its own row.
void BM_OneReadFromScratch(benchmark::State &state)
{
    const auto table = bigTable();
    for (auto _ : state) {
        TableComputation computation(table, conventions);
        benchmark::DoNotOptimize(computation.result(0, columns - 1));
    }
}
BENCHMARK(BM_OneReadFromScratch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
