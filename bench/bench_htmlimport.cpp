// Importing a 5 MB HTML page must take well under a second, and hostile pastes (deep nesting,
// unclosed elements, runs of list items and Word list paragraphs) must stay linear: each
// BM_Hostile shape (first argument) is measured at 256 KiB, 1 MiB and 4 MiB, whose times must
// grow by four each step.
//
// A pasted 1,000 x 100 table (BM_PasteTable) must take at most twice as long as the same cell
// texts pasted as paragraphs (BM_PasteCellParagraphs); BM_TablePage reads a 16 MB page of tables.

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

// A table of rows x columns short cell texts, or the same texts as one paragraph each.
QString cellGrid(int rows, int columns, bool asTable)
{
    QString html = asTable ? QStringLiteral("<table>") : QString();
    for (int r = 0; r < rows; ++r) {
        if (asTable)
            html += QStringLiteral("<tr>");
        for (int c = 0; c < columns; ++c)
            html += (asTable ? QStringLiteral("<td>%1</td>") : QStringLiteral("<p>%1</p>")).arg(r * columns + c);
        if (asTable)
            html += QStringLiteral("</tr>");
    }
    return asTable ? html + QStringLiteral("</table>") : html;
}

void pasteAll(const QString &html, benchmark::State &state)
{
    std::size_t blocks = 0;
    for (auto _ : state) {
        const velm::blocks::BlockList list = velm::html::importFragment(html, {});
        blocks = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["blocks"] = double(blocks);
}

void BM_PasteTable(benchmark::State &state)
{
    static const QString html = cellGrid(1000, 100, true);
    pasteAll(html, state);
}
BENCHMARK(BM_PasteTable)->Unit(benchmark::kMillisecond);

// Today's fragment limit is 50,000 blocks, so the 100,000 paragraphs go through the file entry.
void BM_PasteCellParagraphs(benchmark::State &state)
{
    static const QString html = cellGrid(1000, 100, false);
    importAll(html, state);
}
BENCHMARK(BM_PasteCellParagraphs)->Unit(benchmark::kMillisecond);

void BM_TablePage(benchmark::State &state)
{
    static const QString page = [] {
        const QString table = cellGrid(200, 10, true);
        QString html = QStringLiteral("<html><body>");
        while (html.size() < 16 * 1024 * 1024 - table.size() - 100)
            html += QStringLiteral("<h2>Table</h2>") + table;
        return html + QStringLiteral("</body></html>");
    }();
    importAll(page, state);
}
BENCHMARK(BM_TablePage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
