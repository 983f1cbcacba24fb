// The tokenizer must read a large page at 50 MB/s or more, and stay linear on hostile input:
// each BM_Hostile shape (first argument) is measured at 256 KiB, 1 MiB and 4 MiB, whose times
// must grow by four each step.

#include "importing/html/tokenizer.h"

#include <benchmark/benchmark.h>

namespace {

// A long article page: head with script and style, navigation, paragraphs full of inline
// markup, entities and links, tables, inline SVG icons and comments.
QString largePage(qsizetype targetBytes)
{
    const QString head = QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta "
                                        "charset=\"utf-8\"><title>Long read &mdash; archive</title>"
                                        "<script>var t = 0; for (var i = 0; i < 10; i++) { t += i; }</script>"
                                        "<style>body > p { margin: 0 }</style></head><body>\n"
                                        "<nav><ul><li><a href=\"/\">Home</a></li><li><a "
                                        "href=\"/a?x=1&amp;y=2\">Archive</a></li></ul></nav>\n");
    const QString section = QStringLiteral(
        "<section class=\"chapter\" id=\"c%1\"><h2>Chapter %1 &ndash; the long road</h2>\n"
        "<p class=\"lead\">It was the <em>best</em> of times, it was the <strong>worst</strong> of times; "
        "prices rose by 5&nbsp;% &amp; wages by 3&#8239;%. &ldquo;Nobody saw it coming,&rdquo; said "
        "<a href=\"https://example.com/people/anne?ref=c%1&amp;src=rss\" title=\"Anne&rsquo;s "
        "page\">Anne</a>.</p>\n"
        "<!-- editorial note: check the figures -->\n"
        "<p>Temperatures stayed between 12&deg;C and 18&deg;C, and the caf&eacute; on the corner sold "
        "cr&egrave;me br&ucirc;l&eacute;e for &euro;4.50 &mdash; a bargain.<br>New line &hellip; and more "
        "text to read, with <code>x &lt; y</code> and <span style=\"color:#c33\">coloured words</span>.</p>\n"
        "<table><tr><th>Year</th><th>Value</th></tr><tr><td>2023</td><td align=right>1,204</td></tr>"
        "<tr><td>2024</td><td align=right>1,377</td></tr></table>\n"
        "<p><svg class=icon viewBox=\"0 0 24 24\"><path d=\"M12 2l3 7h7l-5 4 2 7-7-4-7 4 2-7-5-4h7z\"/></svg>"
        " Rated 4.5 of 5 by 1,024 readers.</p></section>\n");
    QString page = head;
    for (int chapter = 1; page.size() < targetBytes; ++chapter)
        page += section.arg(chapter);
    page += QStringLiteral("</body></html>\n");
    return page;
}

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
    static const QString page = largePage(4 * 1024 * 1024);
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
