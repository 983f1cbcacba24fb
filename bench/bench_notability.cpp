// The Notability import at its caps: a Session.plist of 100,000 curves holding 8,000,000 points
// and 2,000 pictures (written by tests/notability/make_note.py), and the two hostile lists the
// readers bound: offsets repeated to name one dictionary of 4,000,000 members 4,000,000 times,
// and 4,000,000 media elements naming one dictionary of 4,000,000 keys.
//
// Goals: decodeSession within 2x of plist::read plus one pass over the points; sessionToPaper/0
// within 2x of pointsFromSamples and encodePoints of the same samples; each hostile list ends
// within 1 s. The peak resident memory of the process is reported as peak_rss_mb.
//
//   cmake --preset dev && cmake --build --preset dev --target bench_notability
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_notability --benchmark_repetitions=5

#include "notability/import.h"
#include "notability/package.h"
#include "notability/plist/plist.h"
#include "notability/session.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace {

namespace notability = velm::notability;

const notability::SessionLimits kLimits{100'000, 8'000'000, 2'000, 1'000'000};

// Minor page faults of the process so far: the first touch of each fresh page.
qint64 minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

struct Note {
    QByteArray session;
};

const Note &note()
{
    static const Note made = [] {
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("scan.png"));
        QImage(4000, 3000, QImage::Format_RGB32).save(png);
        const QString path = dir.filePath(QStringLiteral("bench.note"));
        QProcess::execute(QStringLiteral("python3"),
                          {QStringLiteral(VELMORA_SOURCE_DIR "/tests/notability/make_note.py"),
                           QStringLiteral("bench-note"), path, png});
        const notability::ZipPackage package = notability::ZipPackage::open(path, {10'000, 268'435'456, 16'777'216, 262'144'000});
        return Note{*package.read(QStringLiteral("Session.plist"), 268'435'456)};
    }();
    return made;
}

QByteArray be(quint64 value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xFF);
    return bytes;
}

QByteArray trailer(int offsetWidth, int refWidth, quint64 count, quint64 top, quint64 table)
{
    return QByteArray(6, '\0') + char(offsetWidth) + char(refWidth) + be(count, 8) + be(top, 8) + be(table, 8);
}

void BM_PlistRead(benchmark::State &state)
{
    const QByteArray &bytes = note().session;
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::plist::read(bytes, notability::plistLimits()));
    state.counters["peak_rss_mb"] = peakMegabytes();
}

// The floor of decodeSession: the list read, and every point taken from its float array once.
void BM_PlistReadAndOnePass(benchmark::State &state)
{
    const QByteArray &bytes = note().session;
    for (auto _ : state) {
        const velm::plist::Document document = velm::plist::read(bytes, notability::plistLimits());
        const velm::plist::Object *points = nullptr;
        for (const velm::plist::Object &object : document.objects)
            if (object.type == velm::plist::Object::Type::Data && object.data.size() == 8 * 8'000'000)
                points = &object;
        std::vector<std::pair<double, double>> pairs;
        pairs.reserve(8'000'000);
        for (qsizetype i = 0; i < 8'000'000; ++i)
            pairs.emplace_back(qFromLittleEndian<float>(points->data.constData() + 8 * i),
                               qFromLittleEndian<float>(points->data.constData() + 8 * i + 4));
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["peak_rss_mb"] = peakMegabytes();
}

void BM_DecodeSession(benchmark::State &state)
{
    const QByteArray &bytes = note().session;
    for (auto _ : state)
        benchmark::DoNotOptimize(notability::decodeSession(bytes, kLimits));
    state.counters["peak_rss_mb"] = peakMegabytes();
}

const notability::Session &session()
{
    static const notability::Session decoded = notability::decodeSession(note().session, kLimits);
    return decoded;
}

// Every curve's samples as the import hands them to the point codec; made for each benchmark and
// let go after it, so that they do not weigh on the peak memory of the ones that follow.
std::vector<std::vector<velm::ink::InkSample>> codecSamples()
{
    std::vector<std::vector<velm::ink::InkSample>> made;
    for (const notability::Curve &curve : session().curves) {
        std::vector<velm::ink::InkSample> samples;
        for (const notability::Sample &s : notability::curveSamples(curve)) {
            velm::ink::InkSample point;
            point.x = s.x;
            point.y = s.y;
            point.pressure = 0.5;
            samples.push_back(point);
        }
        made.push_back(std::move(samples));
    }
    return made;
}

// The floor of sessionToPaper: every curve's samples stored and encoded by the point codec.
void BM_PointCodecOfTheSamples(benchmark::State &state)
{
    const auto curves = codecSamples();
    const qint64 faults = minorFaults();
    for (auto _ : state) {
        for (const auto &samples : curves) {
            const std::optional<velm::paper::Points> points = velm::ink::pointsFromSamples(samples, QString());
            benchmark::DoNotOptimize(velm::ink::encodePoints(*points));
        }
    }
    state.counters["page_faults"] =
        benchmark::Counter(double(minorFaults() - faults), benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_mb"] = peakMegabytes();
}

// The floor with each encoding kept to the end of the pass, as an import keeps its strokes, in
// the form keep gives it: how much of sessionToPaper is the first writes to the memory its result
// holds.
template<typename Keep>
void pointCodecKept(benchmark::State &state, Keep keep)
{
    const auto curves = codecSamples();
    const qint64 faults = minorFaults();
    for (auto _ : state) {
        std::vector<decltype(keep(QByteArray()))> kept;
        kept.reserve(curves.size());
        for (const auto &samples : curves) {
            const std::optional<velm::paper::Points> points = velm::ink::pointsFromSamples(samples, QString());
            kept.push_back(keep(*velm::ink::encodePoints(*points)));
        }
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["page_faults"] =
        benchmark::Counter(double(minorFaults() - faults), benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_mb"] = peakMegabytes();
}

// Kept as the codec gives it.
void BM_PointCodecOfTheSamplesKept(benchmark::State &state)
{
    pointCodecKept(state, [](QByteArray encoded) { return encoded; });
}

// Kept as UTF-16 base64 text, the form strokes held their points in before they held its bytes:
// what the text alone cost an import in fresh memory.
void BM_PointCodecOfTheSamplesKeptAsText(benchmark::State &state)
{
    pointCodecKept(state, [](const QByteArray &encoded) { return velm::ink::toBase64(encoded); });
}

// Kept as a stroke now holds its points, base64 in bytes: the text an import keeps, without the
// page objects around it.
void BM_PointCodecOfTheSamplesKeptAsBase64Bytes(benchmark::State &state)
{
    pointCodecKept(state, [](const QByteArray &encoded) { return encoded.toBase64(); });
}

// The flattening of every curve into samples alone, each curve's samples let go before the next:
// the part of sessionToPaper before the point codec.
void BM_CurveSamples(benchmark::State &state)
{
    const notability::Session &decoded = session();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const notability::Curve &curve : decoded.curves)
            total += notability::curveSamples(curve).size();
        benchmark::DoNotOptimize(total);
    }
}

// The import as a user runs it: its strokes built by as many threads as the points are worth
// (the argument 0), or by that many. Timed by the clock and by the CPU of all threads.
void BM_SessionToPaper(benchmark::State &state)
{
    const notability::Session &decoded = session();
    const qint64 faults = minorFaults();
    // Later iterations reuse what the threads' heaps kept of the one before; a user's import is
    // the first.
    qint64 firstFaults = -1;
    for (auto _ : state) {
        int id = 0;
        benchmark::DoNotOptimize(notability::sessionToPaper(
            decoded, {}, [&id] { return QString::number(++id); }, int(state.range(0))));
        if (firstFaults < 0)
            firstFaults = minorFaults() - faults;
    }
    state.counters["page_faults"] =
        benchmark::Counter(double(minorFaults() - faults), benchmark::Counter::kAvgIterations);
    state.counters["first_page_faults"] = double(firstFaults);
    state.counters["peak_rss_mb"] = peakMegabytes();
}

// The plain form sessionToPaper replaced, built stroke by stroke and moved to its page.
void BM_SessionToPaperPlainly(benchmark::State &state)
{
    const notability::Session &decoded = session();
    const qint64 faults = minorFaults();
    for (auto _ : state) {
        int id = 0;
        benchmark::DoNotOptimize(
            notability::sessionToPaperPlainly(decoded, {}, [&id] { return QString::number(++id); }));
    }
    state.counters["page_faults"] =
        benchmark::Counter(double(minorFaults() - faults), benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_mb"] = peakMegabytes();
}

// 4,000,000 offsets all naming one dictionary of 4,000,000 members: refused by the member total.
void BM_RepeatedOffsets(benchmark::State &state)
{
    constexpr quint64 members = 4'000'000;
    constexpr quint64 copies = 4'000'000;
    QByteArray list("bplist00");
    list += "\xdf\x13" + be(members, 8);
    QByteArray refs(qsizetype(members) * 2 * 3, '\0');
    for (qsizetype i = 0; i < qsizetype(members) * 2; ++i)
        refs[i * 3 + 2] = 1;
    list += refs;
    const quint64 table = quint64(list.size());
    for (quint64 i = 0; i < copies; ++i)
        list += be(8, 4);
    list += trailer(4, 3, copies, 0, table);
    for (auto _ : state) {
        try {
            velm::plist::read(list, notability::plistLimits());
        } catch (const velm::plist::Failure &) {
        }
    }
    state.counters["bytes_mb"] = list.size() / 1e6;
    state.counters["peak_rss_mb"] = peakMegabytes();
}

// 4,000,000 media elements naming one object of 4,000,000 members that is not a picture: every
// element asks that object for its class.
void BM_SharedMediaObject(benchmark::State &state)
{
    constexpr quint64 n = 4'000'000;
    // 0 top {"$objects": 1, "$top": 2}; 1 $objects []; 2 {"$0": 3}; 3 root {"richText": 4};
    // 4 {"mediaObjects": 5}; 5 [6 x n]; 6 {"k" x (n - 1): 7, "$class": 8}; 7 the integer 0;
    // 8 {"$classname": 9}; 9 "VideoMediaObject"; 10.. the key strings.
    std::vector<QByteArray> objects(17);
    objects[0] = QByteArray("\xd2\x0a\x0b\x01\x02", 5);
    objects[1] = QByteArray("\xa0", 1);
    objects[2] = QByteArray("\xd1\x0c\x03", 3);
    objects[3] = QByteArray("\xd1\x0d\x04", 3);
    objects[4] = QByteArray("\xd1\x0e\x05", 3);
    objects[5] = "\xaf\x13" + be(n, 8) + QByteArray(qsizetype(n), '\x06');
    // n members in all: n - 1 keys "k" and "$class".
    objects[6] = "\xdf\x13" + be(n, 8) + QByteArray(qsizetype(n - 1), '\x0f') + '\x10' +
                 QByteArray(qsizetype(n - 1), '\x07') + '\x08';
    objects[7] = QByteArray("\x10\x00", 2);
    objects[8] = QByteArray("\xd1\x11\x09", 3);
    objects[9] = "\x5f\x10\x10" + QByteArray("VideoMediaObject");
    objects[10] = "\x58$objects";
    objects[11] = "\x54$top";
    objects[12] = "\x52$0";
    objects[13] = "\x58richText";
    objects[14] = "\x5cmediaObjects";
    objects[15] = "\x51k";
    objects[16] = "\x56$class";
    objects.push_back("\x5a$classname");
    QByteArray list("bplist00");
    std::vector<quint64> offsets;
    for (const QByteArray &object : objects) {
        offsets.push_back(quint64(list.size()));
        list += object;
    }
    const quint64 table = quint64(list.size());
    for (const quint64 offset : offsets)
        list += be(offset, 4);
    list += trailer(4, 1, offsets.size(), 0, table);
    for (auto _ : state) {
        const notability::Session decoded = notability::decodeSession(list, kLimits);
        if (decoded.skippedMediaObjects != qint32(n))
            state.SkipWithError("the media objects were not all looked at");
    }
    state.counters["bytes_mb"] = list.size() / 1e6;
    state.counters["peak_rss_mb"] = peakMegabytes();
}

BENCHMARK(BM_PlistRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlistReadAndOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCodecOfTheSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCodecOfTheSamplesKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCodecOfTheSamplesKeptAsText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCodecOfTheSamplesKeptAsBase64Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurveSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionToPaper)->Arg(0)->Arg(1)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionToPaperPlainly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedOffsets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedMediaObject)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
