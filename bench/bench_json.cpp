// The canonical writer sorts keys by its own order and still has to keep up with Qt's compact
// writer, which writes keys in storage order; keyLess decides almost every comparison.

#include "document/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {

// The seed is fixed, so each run of the program draws the same sequence. The generator is one
// shared object whose state moves on with each draw: adding, removing or reordering calls to
// words() changes all text generated after that point, and with it what the timings are measured
// on.
QRandomGenerator &rng()
{
    static QRandomGenerator generator(314159);
    return generator;
}

QString words(int count)
{
    // Accented words take more than one byte in UTF-8, and the quotation marks must be escaped, so
    // the writers meet more than plain ASCII.
    static const QStringList pool = {"the",     "note",   "library", "calendar",  "reminder", "sync",
                                     "écrire",  "Straße", "meeting", "quarterly", "review",   "draft",
                                     "owner's", "plan",   "ideas",   "2024",      "budget",   "\"quoted\""};
    QString text;
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            text += u' ';
        text += pool[rng().bounded(int(pool.size()))];
    }
    return text;
}

QJsonObject textNode(const QString &text, const QJsonArray &marks = {})
{
    QJsonObject node{{"type", "text"}, {"text", text}};
    // Unmarked text gets no "marks" key at all, rather than an empty array.
    if (!marks.isEmpty())
        node.insert("marks", marks);
    return node;
}

QJsonObject paragraph()
{
    // Five runs of 8, 3, 6, 2 and 10 words make 29 words a paragraph. The fourth run carries two
    // marks, the second of which nests an attrs object holding a null.
    QJsonArray content;
    content.append(textNode(words(8)));
    content.append(textNode(words(3), QJsonArray{QJsonObject{{"type", "bold"}}}));
    content.append(textNode(words(6)));
    content.append(
        textNode(words(2), QJsonArray{QJsonObject{{"type", "italic"}},
                                      QJsonObject{{"type", "link"},
                                                  {"attrs", QJsonObject{{"href", "https://example.com/a/b"},
                                                                        {"title", QJsonValue::Null}}}}}));
    content.append(textNode(words(10)));
    return QJsonObject{
        {"type", "paragraph"}, {"attrs", QJsonObject{{"textAlign", QJsonValue::Null}}}, {"content", content}};
}

QJsonObject heading(int level)
{
    return QJsonObject{{"type", "heading"},
                       {"attrs", QJsonObject{{"level", level},
                                             {"anchorId", "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"},
                                             {"collapsed", false},
                                             {"textAlign", QJsonValue::Null}}},
                       {"content", QJsonArray{textNode(words(4))}}};
}

QJsonObject list(bool ordered)
{
    QJsonArray items;
    for (int k = 0; k < 5; ++k)
        items.append(QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph()}}});
    QJsonObject node{{"type", ordered ? "orderedList" : "bulletList"}, {"content", items}};
    // Only ordered lists carry attrs; a bullet list is left with type and content.
    if (ordered)
        node.insert("attrs", QJsonObject{{"start", 1}, {"type", QJsonValue::Null}});
    return node;
}

QJsonObject table()
{
    QJsonArray rows;
    for (int r = 0; r < 4; ++r) {
        QJsonArray cells;
        for (int c = 0; c < 4; ++c) {
            // A default QJsonValue is null, not undefined, so "formula" stays in the object for
            // columns 0 to 2. Column 3 has the formula string in the header row too.
            cells.append(QJsonObject{
                {"type", r == 0 ? "tableHeader" : "tableCell"},
                {"attrs", QJsonObject{{"colspan", 1},
                                      {"rowspan", 1},
                                      {"colwidth", QJsonArray{120}},
                                      {"formula", c == 3 ? QJsonValue("=SUM(A2:C2)") : QJsonValue()}}},
                {"content", QJsonArray{QJsonObject{{"type", "paragraph"},
                                                   {"content", QJsonArray{textNode(words(2))}}}}}});
        }
        rows.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
    }
    return QJsonObject{{"type", "table"}, {"content", rows}};
}

// A note of about 50 KB of compact JSON: headings, paragraphs with marks, lists and tables.
QJsonObject noteDocument()
{
    QJsonArray blocks;
    int section = 0;
    // The size is measured before each section is added, so the result ends past 50,000 bytes by
    // at most one section. Section 0 gets a level 1 heading, a bullet list and a table; section 1
    // a level 2 heading, an ordered list and no table. Serialising everything again on each pass
    // is slow, but document() does it only once.
    while (QJsonDocument(QJsonObject{{"type", "doc"}, {"content", blocks}})
               .toJson(QJsonDocument::Compact)
               .size() < 50'000) {
        blocks.append(heading(1 + section % 3));
        blocks.append(paragraph());
        blocks.append(paragraph());
        blocks.append(list(section % 2 == 1));
        if (section % 2 == 0)
            blocks.append(table());
        ++section;
    }
    return QJsonObject{{"type", "doc"}, {"content", blocks}};
}

const QJsonObject &document()
{
    // Built on the first call and kept, so all benchmarks here work on the same note, whichever
    // run and in whatever order. Callers fetch it before their timed loop, which keeps the
    // building out of the figures.
    static const QJsonObject doc = noteDocument();
    return doc;
}

void canonicalCompact(benchmark::State &state)
{
    const QJsonValue doc(document());
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray text = velm::json::compact(doc);
        bytes += text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(canonicalCompact);

void qtCompact(benchmark::State &state)
{
    // Wrapped once outside the loop, so that only toJson and the release of its result are timed.
    const QJsonDocument doc(document());
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray text = doc.toJson(QJsonDocument::Compact);
        bytes += text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(qtCompact);

void keyLessTypicalKeys(benchmark::State &state)
{
    const QStringList keys = {"type",     "attrs",     "content",   "marks",    "text",    "level",
                              "anchorId", "collapsed", "href",      "colspan",  "rowspan", "colwidth",
                              "formula",  "textAlign", "taskId",    "blockId",  "item2",   "item10",
                              "Id",       "id",        "createdAt", "updatedAt"};
    qsizetype i = 0;
    for (auto _ : state) {
        const QString &a = keys[i % keys.size()];
        // With 22 keys, the step of 7 takes b through all of them before the pairs repeat, and b
        // never equals a: i = 0 compares "type" with "marks", i = 18 compares "Id" with "id",
        // which differ only in case.
        const QString &b = keys[(i * 7 + 3) % keys.size()];
        benchmark::DoNotOptimize(velm::json::keyLess(a, b));
        ++i;
    }
}
BENCHMARK(keyLessTypicalKeys);

void parseDocument(benchmark::State &state)
{
    // The input is the canonical writer's own output, made once before timing.
    const QByteArray text = velm::json::compact(document());
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::json::parse(text, 192));
    // The same text is parsed each time, so the total is its size times the iterations, widened to
    // 64 bits before multiplying.
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
}
BENCHMARK(parseDocument);

} // namespace

BENCHMARK_MAIN();
