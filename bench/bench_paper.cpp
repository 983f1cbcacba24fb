// The paper gate and the ink codecs on the largest inputs a note may hold.
//
// Goals: parsing a paper of 10,000 strokes (two pages of 5,000, 200 "tp" points each) within
// twice the time of reading the same bytes as JSON; decoding and encoding at least 100 M channel
// values a second on a 50,000-point "tpa" stroke; strict base64 within twice Qt's own decoder.
// The chunk reader's time on 100,000 entries is reported as it is.
//
// Where ink lies, on a page of 5,000 strokes of 200 points (the object limit spread over two
// pages): objectAt at a random point under 1 ms; lassoSelect with a 100-point lasso around half
// the page under 100 ms; strokeOutline of a 50,000-point fountain stroke within 11 times the
// time of a 5,000-point one; damageBetween of two 1,000-page papers that differ in one stroke,
// reported against the same change on a one-page paper.
//
// Editing at the caps (1,000 pages, 100,000 strokes whose points lie in chunks): one draw, from
// the call to the last subscriber, under 16 ms and reported against the same draw on a one-page
// paper; toNode with velm::json::compact (what every save writes); replay of 1,000 entries.

#include "document/inkcodec.h"
#include "document/json.h"
#include "document/parse.h"
#include "paper/model/brushes.h"
#include "paper/model/damage.h"
#include "paper/model/document.h"
#include "paper/model/outlines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>

namespace {

QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A pen-like walk: small steps in x and y, time rising, pressure drifting.
velm::paper::Points walk(int n, const QString &layout, quint32 seed)
{
    QRandomGenerator random(seed);
    const int k = velm::ink::channelCount(layout);
    velm::paper::Points points{layout, std::vector<std::vector<qint32>>(size_t(k), std::vector<qint32>(size_t(n)))};
    std::vector<qint32> value(size_t(k), 0);
    value[0] = 4000;
    value[1] = 6000;
    for (int i = 0; i < n; ++i) {
        value[0] += qint32(random.bounded(-40, 41));
        value[1] += qint32(random.bounded(-40, 41));
        for (int c = 2; c < k; ++c)
            value[size_t(c)] = c == 2 && layout.contains(QLatin1Char('t')) ? value[size_t(c)] + qint32(random.bounded(5, 12))
                                                                         : qint32(random.bounded(100, 200));
        for (int c = 0; c < k; ++c)
            points.channels[size_t(c)][size_t(i)] = value[size_t(c)];
    }
    return points;
}

QByteArray paperOfStrokes()
{
    int id = 10;
    QJsonArray pages;
    for (int p = 0; p < 2; ++p) {
        QJsonArray objects;
        for (int s = 0; s < 5000; ++s) {
            const auto bytes = velm::ink::encodePoints(walk(200, QStringLiteral("tp"), quint32(id)));
            objects.append(QJsonObject{
                {"type", "inkStroke"},
                {"attrs", QJsonObject{{"id", uuid(++id)},
                                      {"brush", "pen"},
                                      {"color", "#1A2B3C"},
                                      {"width", 2},
                                      {"box", QJsonArray{100, 200, 50, 60}},
                                      {"n", 200},
                                      {"ch", "tp"},
                                      {"pts", velm::ink::toBase64(*bytes)}}}});
        }
        pages.append(QJsonObject{{"type", "paperPage"},
                                 {"attrs", QJsonObject{{"id", uuid(++id)}, {"w", 612}, {"h", 792}}},
                                 {"content", objects}});
    }
    const QJsonObject paper{{"type", "paper"}, {"attrs", QJsonObject{{"id", uuid(1)}}}, {"content", pages}};
    return QJsonDocument(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paper}}}).toJson(QJsonDocument::Compact);
}

const QByteArray &paperBytes()
{
    static const QByteArray bytes = paperOfStrokes();
    return bytes;
}

void BM_ParsePaperDocument(benchmark::State &state)
{
    const QByteArray &bytes = paperBytes();
    for (auto _ : state) {
        auto result = velm::doc::parseBytes(bytes);
        if (!result.document)
            state.SkipWithError(qPrintable(result.error));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ParsePaperDocument)->Unit(benchmark::kMillisecond);

void BM_ReadPaperJson(benchmark::State &state)
{
    const QByteArray &bytes = paperBytes();
    for (auto _ : state) {
        auto value = velm::json::parse(bytes, 192);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ReadPaperJson)->Unit(benchmark::kMillisecond);

const velm::paper::Points &longStroke()
{
    static const velm::paper::Points points = walk(50000, QStringLiteral("tpa"), 7);
    return points;
}

void BM_DecodePoints(benchmark::State &state)
{
    const QByteArray bytes = *velm::ink::encodePoints(longStroke());
    for (auto _ : state) {
        auto points = velm::ink::decodePoints(bytes, 50000, QStringLiteral("tpa"));
        benchmark::DoNotOptimize(points);
    }
    state.counters["values/s"] = benchmark::Counter(double(state.iterations()) * 50000 * 6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodePoints);

void BM_EncodePoints(benchmark::State &state)
{
    for (auto _ : state) {
        auto bytes = velm::ink::encodePoints(longStroke());
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["values/s"] = benchmark::Counter(double(state.iterations()) * 50000 * 6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodePoints);

void BM_PointsValid(benchmark::State &state)
{
    const QByteArray bytes = *velm::ink::encodePoints(longStroke());
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::ink::pointsValid(bytes, 50000, QStringLiteral("tpa"), 2000000));
    state.counters["values/s"] = benchmark::Counter(double(state.iterations()) * 50000 * 6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PointsValid);

const QByteArray &base64Bytes()
{
    static const QByteArray text = velm::ink::encodePoints(longStroke())->toBase64();
    return text;
}

void BM_DecodeBase64(benchmark::State &state)
{
    const QString text = QString::fromLatin1(base64Bytes());
    for (auto _ : state) {
        auto bytes = velm::ink::decodeBase64(text);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
}
BENCHMARK(BM_DecodeBase64);

// Qt's decoder over the Latin-1 bytes it needs; the strict decoder reads the text as it stands.
void BM_QtFromBase64(benchmark::State &state)
{
    const QByteArray &text = base64Bytes();
    for (auto _ : state) {
        auto bytes = QByteArray::fromBase64(text);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
}
BENCHMARK(BM_QtFromBase64);

void BM_ReadChunk(benchmark::State &state)
{
    std::vector<QByteArray> entries;
    entries.reserve(100000);
    const QByteArray stroke = *velm::ink::encodePoints(walk(20, QStringLiteral("t"), 3));
    for (int i = 0; i < 100000; ++i)
        entries.push_back(stroke);
    const QByteArray chunk = *velm::ink::writeChunk(entries);
    for (auto _ : state) {
        auto read = velm::ink::readChunk(chunk);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * chunk.size());
}
BENCHMARK(BM_ReadChunk)->Unit(benchmark::kMillisecond);

// A page of 5,000 handwriting strokes spread over a letter page, each a 200-point walk placed
// at a random spot, with the box its points span.
const velm::paper::PaperPage &strokePage()
{
    static const velm::paper::PaperPage page = [] {
        velm::paper::PaperPage p;
        p.id = uuid(2);
        p.size = QSizeF(612, 792);
        QRandomGenerator random(89);
        for (int s = 0; s < 5000; ++s) {
            velm::paper::Points points = walk(200, QStringLiteral("tp"), quint32(1000 + s));
            const qint32 dx = qint32(random.bounded(0, 11000)) - 4000, dy = qint32(random.bounded(0, 14800)) - 6000;
            for (auto &x : points.channels[0])
                x += dx;
            for (auto &y : points.channels[1])
                y += dy;
            const auto [minX, maxX] = std::minmax_element(points.channels[0].begin(), points.channels[0].end());
            const auto [minY, maxY] = std::minmax_element(points.channels[1].begin(), points.channels[1].end());
            velm::paper::InkStroke stroke;
            stroke.id = uuid(100 + s);
            stroke.brush = QStringLiteral("ballpoint");
            stroke.color = QStringLiteral("#1A2B3C");
            stroke.width = 2;
            stroke.box = {*minX / 20.0, *minY / 20.0, (*maxX - *minX) / 20.0, (*maxY - *minY) / 20.0};
            stroke.n = 200;
            stroke.ch = QStringLiteral("tp");
            stroke.pts = velm::ink::toBase64(*velm::ink::encodePoints(points));
            p.objects.push_back(stroke);
        }
        return p;
    }();
    return page;
}

void BM_ObjectAt(benchmark::State &state)
{
    const auto &page = strokePage();
    QRandomGenerator random(7);
    const velm::paper::GeometryContext context;
    for (auto _ : state) {
        const double x = random.bounded(612.0), y = random.bounded(792.0);
        benchmark::DoNotOptimize(velm::paper::objectAt(page, x, y, 2, context));
    }
}
BENCHMARK(BM_ObjectAt)->Unit(benchmark::kMicrosecond);

void BM_LassoSelect(benchmark::State &state)
{
    const auto &page = strokePage();
    // An ellipse of 100 points around the upper half of the page.
    std::vector<double> lasso;
    for (int i = 0; i < 100; ++i) {
        const double angle = 2 * M_PI * i / 100;
        lasso.push_back(306 + 330 * std::cos(angle));
        lasso.push_back(198 + 230 * std::sin(angle));
    }
    const velm::paper::GeometryContext context;
    qsizetype selected = 0;
    for (auto _ : state)
        selected = velm::paper::lassoSelect(page, lasso, context).size();
    state.counters["selected"] = double(selected);
}
BENCHMARK(BM_LassoSelect)->Unit(benchmark::kMillisecond);

void BM_StrokeOutline(benchmark::State &state)
{
    const velm::paper::Points points = walk(int(state.range(0)), QStringLiteral("tpa"), 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::paper::strokeOutline(points, QStringLiteral("fountain"), 2.5, std::nullopt));
}
BENCHMARK(BM_StrokeOutline)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The same on a smooth looping stroke, as a hand writes, which seldom doubles back.
void BM_StrokeOutlineSmooth(benchmark::State &state)
{
    const int n = int(state.range(0));
    velm::paper::Points points{QStringLiteral("tp"), std::vector<std::vector<qint32>>(4, std::vector<qint32>(size_t(n)))};
    for (int i = 0; i < n; ++i) {
        const double a = i * 0.05;
        points.channels[0][size_t(i)] = qint32(std::lround((100 + i * 0.02 + 8 * std::cos(a)) * 20));
        points.channels[1][size_t(i)] = qint32(std::lround((300 + 12 * std::sin(a)) * 20));
        points.channels[2][size_t(i)] = i * 8;
        points.channels[3][size_t(i)] = 128 + (i % 50);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::paper::strokeOutline(points, QStringLiteral("fountain"), 2.5, std::nullopt));
}
BENCHMARK(BM_StrokeOutlineSmooth)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Papers of the given number of pages of 10 strokes each, and a copy with one stroke moved.
std::pair<velm::paper::Paper, velm::paper::Paper> papersOneStrokeApart(int pages)
{
    velm::paper::Paper before;
    before.id = uuid(1);
    const auto &source = strokePage();
    for (int p = 0; p < pages; ++p) {
        velm::paper::PaperPage page;
        page.id = uuid(20000 + p);
        page.objects.assign(source.objects.begin() + 10 * (p % 400), source.objects.begin() + 10 * (p % 400) + 10);
        before.pages.push_back(page);
    }
    velm::paper::Paper after = before;
    auto &stroke = std::get<velm::paper::InkStroke>(after.pages[size_t(pages / 2)].objects[3]);
    stroke.m = velm::paper::Affine{1, 0, 0, 1, 5, 5};
    return {before, after};
}

void BM_DamageBetween(benchmark::State &state)
{
    const auto [before, after] = papersOneStrokeApart(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::paper::damageBetween(before, after));
}
BENCHMARK(BM_DamageBetween)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A paper document of the given pages of 100 strokes each, the points in chunk entries.
velm::doc::Node chunkedDocument(int pages)
{
    velm::paper::Paper paper;
    paper.id = uuid(1);
    int id = 300000;
    for (int p = 0; p < pages; ++p) {
        velm::paper::PaperPage page;
        page.id = uuid(++id);
        page.size = QSizeF(612, 792);
        for (int s = 0; s < 100; ++s) {
            velm::paper::InkStroke stroke;
            stroke.id = uuid(++id);
            stroke.brush = QStringLiteral("pen");
            stroke.color = QStringLiteral("#1A2B3C");
            stroke.width = 2;
            stroke.box = {double(s), 10, 50, 60};
            stroke.n = 200;
            stroke.ch = QStringLiteral("tp");
            stroke.inkResource = QStringLiteral("chunk%1").arg(p);
            stroke.inkEntry = s;
            page.objects.push_back(stroke);
        }
        paper.pages.push_back(page);
    }
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(velm::paper::writePaper(paper));
    return document;
}

velm::paper::InkStroke drawnStroke()
{
    velm::paper::InkStroke stroke;
    stroke.id = uuid(999999);
    stroke.brush = QStringLiteral("pen");
    stroke.color = QStringLiteral("#1A2B3C");
    stroke.width = 2;
    stroke.box = {100, 200, 50, 60};
    stroke.n = 200;
    stroke.ch = QStringLiteral("tp");
    stroke.pts = velm::ink::toBase64(*velm::ink::encodePoints(walk(200, QStringLiteral("tp"), 11)));
    return stroke;
}

void BM_DrawAtCaps(benchmark::State &state)
{
    velm::paper::PaperDocument document(chunkedDocument(int(state.range(0))));
    int changes = 0;
    document.subscribe([&changes](const velm::paper::PaperDocument::Change &) { ++changes; });
    const velm::paper::InkStroke stroke = drawnStroke();
    const QString page = document.paper().pages[document.paper().pages.size() / 2].id;
    for (auto _ : state) {
        document.draw(stroke, page);
        state.PauseTiming();
        document.undo();
        state.ResumeTiming();
    }
    state.counters["changes"] = double(changes);
}
BENCHMARK(BM_DrawAtCaps)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SaveAtCaps(benchmark::State &state)
{
    const velm::paper::PaperDocument document(chunkedDocument(1000));
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray bytes = velm::json::compact(document.toNode().toJson());
        size = bytes.size();
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_SaveAtCaps)->Unit(benchmark::kMillisecond);

void BM_Replay1000(benchmark::State &state)
{
    std::vector<velm::paper::ops::Op> ops;
    {
        velm::paper::PaperDocument source(chunkedDocument(10));
        source.subscribe([&ops](const velm::paper::PaperDocument::Change &change) {
            ops.insert(ops.end(), change.ops.begin(), change.ops.end());
        });
        velm::paper::InkStroke stroke = drawnStroke();
        for (int i = 0; i < 1000; ++i) {
            stroke.id = uuid(500000 + i);
            source.draw(stroke, source.paper().pages[size_t(i % 10)].id);
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        velm::paper::PaperDocument document(chunkedDocument(10));
        state.ResumeTiming();
        benchmark::DoNotOptimize(document.replay(ops));
    }
}
BENCHMARK(BM_Replay1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
