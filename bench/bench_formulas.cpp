// Evaluating compiled formulas over a table whose cell values are already known: the work of one
// formula cell when recompute reaches it. A 1000 x 100 table of numbers and words; each benchmark
// evaluates one kind of formula per iteration, so the time per iteration is the time per formula.

#include "tables/formulas/catalogue.h"
#include "tables/formulas/evaluator.h"

#include <benchmark/benchmark.h>

using namespace velm::formulas;

namespace {

constexpr int rows = 1000;
constexpr int columns = 100;

struct Table {
    TableLayout layout;
    std::vector<Value> values;
    Conventions conventions{U'.', U','};

    Table()
    {
        static const QStringList words = {QStringLiteral("west"), QStringLiteral("east"),
                                          QStringLiteral("north"), QStringLiteral("South"),
                                          QStringLiteral("wharf")};
        std::vector<std::vector<CellInput>> cells(rows, std::vector<CellInput>(columns));
        layout = layoutTable(cells);
        values.reserve(size_t(rows) * columns);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                if (c % 2 == 0)
                    values.push_back(Value::number((r * 37 + c * 11) % 1000 / 10.0));
                else
                    values.push_back(Value::text(words[(r + c) % words.size()]));
            }
        }
    }

    Evaluator evaluator() const
    {
        return Evaluator(conventions, layout,
                         [this](int placement) -> const Value & { return values[size_t(placement)]; });
    }
};

const Table &table()
{
    static const Table t;
    return t;
}

// One compiled formula per row, made from a template where %1 is the row number.
std::vector<Node> formulas(const QString &pattern)
{
    std::vector<Node> out;
    for (int r = 1; r <= rows; ++r)
        out.push_back(compile(pattern.arg(r)).node.value());
    return out;
}

// Evaluates the formulas in turn, one per iteration.
void evaluateEach(benchmark::State &state, const std::vector<Node> &compiled)
{
    const Evaluator evaluator = table().evaluator();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluator.evaluate(compiled[i]));
        i = (i + 1) % compiled.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void evaluateEach(benchmark::State &state, const QString &pattern)
{
    evaluateEach(state, formulas(pattern));
}

// A row of 100 cells, half of them numbers.
void BM_SumOfRow(benchmark::State &state)
{
    evaluateEach(state, QStringLiteral("=SUM(A%1:CV%1)"));
}
BENCHMARK(BM_SumOfRow);

// A whole column of 1000 cells.
void BM_SumOfColumn(benchmark::State &state)
{
    evaluateEach(state, QStringLiteral("=SUM(A:A)+%1"));
}
BENCHMARK(BM_SumOfColumn);

// Criteria with a wildcard over 1000 words, summing the number column beside them.
void BM_AverageIfColumn(benchmark::State &state)
{
    evaluateEach(state, QStringLiteral("=AVERAGEIF(B1:B1000,\"w*\",A1:A1000)+%1"));
}
BENCHMARK(BM_AverageIfColumn);

void BM_TextFormula(benchmark::State &state)
{
    evaluateEach(state, QStringLiteral("=UPPER(LEFT(B%1,3))&\"-\"&LEN(D%1)&TRIM(CONCAT(F%1:J%1))"));
}
BENCHMARK(BM_TextFormula);

// The three kinds mixed, as a table of formula cells would be.
void BM_MixedTable(benchmark::State &state)
{
    std::vector<Node> compiled;
    for (int r = 1; r <= rows; ++r) {
        compiled.push_back(compile(QStringLiteral("=SUM(A%1:CV%1)").arg(r)).node.value());
        compiled.push_back(compile(QStringLiteral("=AVERAGEIF(B1:B1000,\"w*\",A1:A1000)")).node.value());
        compiled.push_back(compile(QStringLiteral("=UPPER(LEFT(B%1,3))&LEN(D%1)").arg(r)).node.value());
    }
    evaluateEach(state, compiled);
}
BENCHMARK(BM_MixedTable);

void BM_Compile(benchmark::State &state)
{
    const QString text =
        QStringLiteral("=IF(SUM(A1:CV1)>10,AVERAGEIF(B1:B1000,\"w*\",A1:A1000),UPPER(LEFT(B1,3)))");
    for (auto _ : state)
        benchmark::DoNotOptimize(compile(text));
}
BENCHMARK(BM_Compile);

} // namespace

BENCHMARK_MAIN();
