// The tokenizer must read a large page at 50 MB/s or more, and stay linear on hostile input:
// each BM_Hostile shape (first argument) is measured at 256 KiB, 1 MiB and 4 MiB, whose times
// must grow by four each step.

#include "htmlpages.h"
#include "importing/html/tokenizer.h"

#include <benchmark/benchmark.h>

namespace {

void tokenizeAll(const QString &html, benchmark::State &state)
{
    qsizetype tokens = 0;
    for (auto _ : state) {
        velm::html::Tokenizer tokenizer;
        tokenizer.setInput(html);
        while (std::optional<velm::html::Token> token = tokenizer.next()) {
            benchmark::DoNotOptimize(token);
            ++tokens;
        }
    }
    state.SetBytesProcessed(qint64(state.iterations()) * html.toUtf8().size());
    state.counters["tokens"] = double(tokens) / double(state.iterations());
}

void BM_LargePage(benchmark::State &state)
{
    static const QString page = largeHtmlPage(4 * 1024 * 1024);
    tokenizeAll(page, state);
}
BENCHMARK(BM_LargePage)->Unit(benchmark::kMillisecond);

// Shapes that would be quadratic in a tokenizer that rescans: unclosed tags and values, long
// runs of references, unterminated comments and skipped elements, deep svg nesting.
QString hostile(int shape, qsizetype size)
{
    static const QStringList units = {
        QStringLiteral("<a"),      QStringLiteral("&para"),       QStringLiteral("<!--"),
        QStringLiteral("<svg>"),   QStringLiteral("</scrip"),     QStringLiteral("<a b=\"&notin"),
        QStringLiteral("&#x0000"), QStringLiteral("<a b c d e "), QStringLiteral("< "),
    };
    const QString prefix = shape == 4 ? QStringLiteral("<script>") : QString();
    QString text = prefix;
    while (text.size() < size)
        text += units.at(shape);
    return text;
}

void BM_Hostile(benchmark::State &state)
{
    const QString text = hostile(int(state.range(0)), qsizetype(state.range(1)));
    tokenizeAll(text, state);
}
BENCHMARK(BM_Hostile)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {1 << 18, 1 << 20, 1 << 22}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
