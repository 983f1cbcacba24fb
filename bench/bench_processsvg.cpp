// The Mermaid reader and the SVG writer on hostile and large input: a one-line fence of repeated
// slant nodes of 1 and 2 MB (the time should about double, not quadruple), and the SVG of the
// largest diagram a note may hold (100 steps, 8 ways each), which should take under 10 ms.
#include "process/mermaid.h"
#include "process/model.h"
#include "process/svg.h"

#include <benchmark/benchmark.h>

#include "largestdiagram.h"

namespace {

using velm::process::Diagram;

QString repeatedNodes(qsizetype bytes)
{
    QString line = QStringLiteral("flowchart LR\n");
    for (int i = 0; line.size() < bytes; ++i)
        line += QStringLiteral("n%1[/slanted label %1/] --> ").arg(i % 90);
    return line + QStringLiteral("last");
}

void BM_FromMermaid(benchmark::State &state)
{
    const QString text = repeatedNodes(state.range(0) << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::process::fromMermaid(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_FromMermaid)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

Diagram largest()
{
    return velm::process::normalized(velm::bench::largestDiagram());
}

void BM_SvgDrawing(benchmark::State &state)
{
    const Diagram diagram = largest();
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::process::svg::drawing(diagram));
}
BENCHMARK(BM_SvgDrawing)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
