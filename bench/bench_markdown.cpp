// A 4 MB Markdown file must read in well under a second, and the known pathological inputs
// (thousands of "*", "[", ">" and backticks) must stay linear: BM_Pathological measures each
// shape (first argument) at 64 KiB, 256 KiB and 1 MiB, whose times must grow by four each step.

#include "importing/markdown/reader.h"

#include <benchmark/benchmark.h>

namespace {

velm::blocks::ToDocumentOptions countingIds()
{
    auto next = std::make_shared<int>(0);
    return {[next] { return QStringLiteral("id-%1").arg(++*next); }};
}

QString largeFile(qsizetype targetSize)
{
    const QString section = QStringLiteral(
        "## Section %1\n\n"
        "Some **bold** text, some *italic* words, a `code span`, a [link](https://example.com/%1) and\n"
        "a bare www.example.org address; escaped \\*stars\\* and &amp; entities &copy; 2024.\n\n"
        "- first item with ~~struck~~ text\n"
        "- second item\n"
        "  - nested item with _emphasis_\n"
        "- [x] a finished task\n\n"
        "> [!NOTE]\n> A callout with **bold** words.\n\n"
        "1. one\n2. two\n\n"
        "| Name | Value |\n|------|------:|\n| a | 1 |\n| b | 2 |\n\n"
        "```cpp\nint main() { return 0; }\n```\n\n");
    QString text;
    for (int i = 1; text.size() < targetSize; ++i)
        text += section.arg(i);
    return text;
}

void BM_LargeFile(benchmark::State &state)
{
    static const QString text = largeFile(4 * 1000 * 1000);
    for (auto _ : state) {
        const velm::blocks::BlockList blocks = velm::markdown::importText(text, 5, countingIds());
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_LargeFile)->Unit(benchmark::kMillisecond);

// The whole import of the same file: read, tidied and built into a document.
void BM_LargeFileToDocument(benchmark::State &state)
{
    static const QString text = largeFile(4 * 1000 * 1000);
    for (auto _ : state) {
        const velm::blocks::ToDocumentOptions ids = countingIds();
        const velm::doc::Node document = velm::blocks::toDocument(
            velm::blocks::normalize(velm::markdown::importText(text, 5, ids), {}, {}, ids), ids);
        benchmark::DoNotOptimize(document.content.data());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_LargeFileToDocument)->Unit(benchmark::kMillisecond);

QString pathological(int shape, qsizetype size)
{
    static const QStringList units = {
        QStringLiteral("*a"), QStringLiteral("**a*"), QStringLiteral("["),   QStringLiteral("[a]("),
        QStringLiteral(">"),  QStringLiteral("`"),    QStringLiteral("``a"), QStringLiteral("_a*"),
        QStringLiteral("- "), QStringLiteral("&#"),   QStringLiteral("<"),   QStringLiteral("![["),
        // A link title that never closes, and bare links in one stretch too long to be taken.
        QStringLiteral("[a](b ("), QStringLiteral("http://x."),
    };
    QString text;
    while (text.size() < size)
        text += units.at(shape);
    if (shape == 8) // a deep list: one marker more each line
        text.replace(QStringLiteral("- "), QStringLiteral("- \n  "));
    return text;
}

void BM_Pathological(benchmark::State &state)
{
    const QString text = pathological(int(state.range(0)), qsizetype(state.range(1)));
    for (auto _ : state) {
        const velm::blocks::BlockList blocks = velm::markdown::importText(text, 5, countingIds());
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(BM_Pathological)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 13, 1), {1 << 16, 1 << 18, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
