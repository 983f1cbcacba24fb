// The paper gate and the ink codecs on the largest inputs a note may hold.
//
// Goals: parsing a paper of 10,000 strokes (two pages of 5,000, 200 "tp" points each) within
// twice the time of reading the same bytes as JSON; decoding and encoding at least 100 M channel
// values a second on a 50,000-point "tpa" stroke; strict base64 within twice Qt's own decoder.
// The chunk reader's time on 100,000 entries is reported as it is.

#include "document/inkcodec.h"
#include "document/json.h"
#include "document/parse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK_MAIN();
