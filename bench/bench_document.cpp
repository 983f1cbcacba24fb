// Parsing and block conversion of large notes; both are one pass over the tree, so the time per
// node should stay flat as notes grow.
#include "document/blockconversion.h"
#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <benchmark/benchmark.h>

namespace {

QJsonObject text(const QString &t, bool bold)
{
    QJsonObject node{{"type", "text"}, {"text", t}};
    if (bold)
        node.insert("marks", QJsonArray{QJsonObject{{"type", "bold"}}});
    return node;
}

QJsonObject paragraph(int i)
{
    return QJsonObject{{"type", "paragraph"},
                       {"content", QJsonArray{text(QStringLiteral("Line %1 of the note, ").arg(i), false),
                                              text(QStringLiteral("some of it bold"), true)}}};
}

// A note of `sections` headings, each followed by paragraphs and a nested list.
QByteArray note(int sections)
{
    QJsonArray content;
    for (int s = 0; s < sections; ++s) {
        content.append(
            QJsonObject{{"type", "heading"},
                        {"attrs", QJsonObject{{"level", 2}}},
                        {"content", QJsonArray{text(QStringLiteral("Section %1").arg(s), false)}}});
        for (int p = 0; p < 4; ++p)
            content.append(paragraph(p));
        QJsonArray items;
        for (int i = 0; i < 3; ++i) {
            const QJsonObject inner{
                {"type", "bulletList"},
                {"content",
                 QJsonArray{QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph(i)}}}}}};
            items.append(QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph(i), inner}}});
        }
        content.append(QJsonObject{{"type", "bulletList"}, {"content", items}});
    }
    return velm::json::compact(QJsonObject{{"type", "doc"}, {"content", content}});
}

void BM_ParseBytes(benchmark::State &state)
{
    const QByteArray bytes = note(int(state.range(0)));
    for (auto _ : state) {
        auto result = velm::doc::parseBytes(bytes);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseBytes)->Arg(10)->Arg(100)->Arg(1000);

// What opening and saving a large note costs: read the stored text, then write it back.
void BM_ParseAndWriteOneMegabyte(benchmark::State &state)
{
    int sections = 1;
    while (note(sections).size() < 1'000'000)
        sections *= 2;
    int low = sections / 2;
    while (low + 1 < sections) { // the smallest note of at least 1 MB
        const int middle = (low + sections) / 2;
        (note(middle).size() < 1'000'000 ? low : sections) = middle;
    }
    const QByteArray bytes = note(sections);
    for (auto _ : state) {
        const auto result = velm::doc::parseBytes(bytes);
        benchmark::DoNotOptimize(velm::json::compact(result.document->toJson()));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ParseAndWriteOneMegabyte)->Unit(benchmark::kMillisecond);

// Writing the stored text of a large note, through its JSON object (the plain form) and straight
// from the node tree (what saving uses).
void BM_WriteOneNote(benchmark::State &state)
{
    const auto document = velm::doc::parseBytes(note(int(state.range(1)))).document;
    const bool direct = state.range(0) != 0;
    for (auto _ : state) {
        if (direct)
            benchmark::DoNotOptimize(velm::doc::compactText(*document));
        else
            benchmark::DoNotOptimize(velm::json::compact(document->toJson()));
    }
    state.SetLabel(direct ? "direct" : "through the object");
}
BENCHMARK(BM_WriteOneNote)->ArgsProduct({{0, 1}, {100, 1000}})->Unit(benchmark::kMillisecond);

void BM_BlocksRoundTrip(benchmark::State &state)
{
    const auto document = velm::doc::parseBytes(note(int(state.range(0)))).document;
    for (auto _ : state) {
        auto back = velm::blocks::toDocument(velm::blocks::fromDocument(*document));
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_BlocksRoundTrip)->Arg(10)->Arg(100)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
