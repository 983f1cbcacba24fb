// Importing a 5 MB HTML page must take well under a second, and hostile pastes (deep nesting,
// unclosed elements, runs of list items and Word list paragraphs) must stay linear: each
// BM_Hostile shape (first argument) is measured at 256 KiB, 1 MiB and 4 MiB, whose times must
// grow by four each step.

#include "htmlpages.h"
#include "importing/html/importer.h"

#include <benchmark/benchmark.h>

namespace {

void importAll(const QString &html, benchmark::State &state)
{
    std::size_t blocks = 0;
    for (auto _ : state) {
        const velm::blocks::BlockList list = velm::html::importDocument(html, {}, {});
        blocks = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * html.toUtf8().size());
    state.counters["blocks"] = double(blocks);
}

void BM_LargePage(benchmark::State &state)
{
    static const QString page = largeHtmlPage(5 * 1024 * 1024);
    importAll(page, state);
}
BENCHMARK(BM_LargePage)->Unit(benchmark::kMillisecond);

QString hostile(int shape, qsizetype size)
{
    static const QStringList units = {
        QStringLiteral("<blockquote><ul><li>x"),
        QStringLiteral("<b><i><span style=\"color:red;font-weight:700\">x"),
        QStringLiteral("</div></span></li></ul>x"),
        QStringLiteral("<li>x</li>"),
        QStringLiteral("<p style='mso-list:l1 level9 lfo1'><span style='mso-list:Ignore'>1.</span>x</p>"),
        QStringLiteral("<pre><code class=\"language-js\">x\n"),
        QStringLiteral("a <b> b </b> c<br>"),
    };
    QString text;
    while (text.size() < size)
        text += units.at(shape);
    return text;
}

void BM_Hostile(benchmark::State &state)
{
    const QString text = hostile(int(state.range(0)), qsizetype(state.range(1)));
    importAll(text, state);
}
BENCHMARK(BM_Hostile)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {1 << 18, 1 << 20, 1 << 22}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
