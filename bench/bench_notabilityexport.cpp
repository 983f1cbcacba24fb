// The Notability export of a Paper Note at a package's caps: 1,000 letter pages holding 100,000
// strokes of 80 points (8,000,000 points), written as a whole .note package, against decoding the
// same strokes' points alone (InkStroke::points); and a note of 50,000,000 points, which the
// export refuses as soon as its running count passes the limit.
//
// Goals: the export within 3x of the decoding; its peak memory (the growth of resident memory
// while it runs, largest of the iterations) under 3x the package; the refusal no slower than the
// export. The refusal converts strokes until their curves pass 8,000,000 points, so it costs what
// an export of that many curve points costs.
//
//   cmake --preset dev && cmake --build --preset dev --target bench_notabilityexport
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_notabilityexport --benchmark_repetitions=5

#include "document/inkcodec.h"
#include "notability/curves.h"
#include "notability/export.h"

#include <QFile>
#include <QUuid>
#include <QtEndian>
#include <cmath>
#include <sys/resource.h>

#include "countinguuids.h"

#include <benchmark/benchmark.h>

namespace {

namespace notability = velm::notability;
namespace paper = velm::paper;

constexpr int kPages = 1000;
constexpr int kStrokesPerPage = 100;

// A stroke of handwriting: a gentle wave, so that thinning keeps a fraction of its points.
paper::InkStroke waveStroke(int index, int points, double x, double y)
{
    std::vector<velm::ink::InkSample> samples(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        samples[std::size_t(i)].x = x + i * 1.5;
        samples[std::size_t(i)].y = y + 3 * std::sin(i * 0.06 + index);
        samples[std::size_t(i)].pressure = 0.5 + 0.3 * std::sin(i * 0.05);
    }
    paper::InkStroke stroke;
    stroke.id = QStringLiteral("stroke-%1").arg(index);
    stroke.brush = index % 5 == 0 ? QStringLiteral("pencil") : QStringLiteral("fountain");
    stroke.color = QStringLiteral("#203040");
    stroke.width = 2;
    stroke.ch = QStringLiteral("p");
    stroke.n = points;
    stroke.pts = velm::ink::toBase64(*velm::ink::encodePoints(*velm::ink::pointsFromSamples(samples, stroke.ch)));
    return stroke;
}

// A zigzag of uneven teeth keeps every point (each gives three curve points), and its farthest
// point from a chord falls anywhere, as in real ink, so thinning it splits evenly.
paper::InkStroke zigzagStroke(int index, int points, double y)
{
    std::vector<velm::ink::InkSample> samples(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        samples[std::size_t(i)].x = 20 + (i % 1000) * 0.5;
        samples[std::size_t(i)].y = y + (i % 2 ? 1 : -1) * (2 + ((i * 37) % 11) * 0.2);
    }
    paper::InkStroke stroke;
    stroke.id = QStringLiteral("zigzag-%1").arg(index);
    stroke.brush = QStringLiteral("ballpoint");
    stroke.color = QStringLiteral("#000000");
    stroke.ch = QString();
    stroke.n = points;
    stroke.pts = velm::ink::toBase64(*velm::ink::encodePoints(*velm::ink::pointsFromSamples(samples, stroke.ch)));
    return stroke;
}

notability::ExportInput noteOf(int pointsPerStroke, bool zigzag)
{
    notability::ExportInput input;
    input.title = QStringLiteral("Benchmark");
    input.created = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    input.modified = input.created.addDays(1);
    input.paper.size = QStringLiteral("letter");
    for (int p = 0; p < kPages; ++p) {
        paper::PaperPage page;
        page.size = QSizeF(612, 792);
        for (int s = 0; s < kStrokesPerPage; ++s) {
            const int index = p * kStrokesPerPage + s;
            page.objects.emplace_back(zigzag ? zigzagStroke(index, pointsPerStroke, 20 + s * 7.5)
                                             : waveStroke(index, pointsPerStroke, 30 + (s % 4) * 130, 30 + (s / 4) * 29));
        }
        input.paper.pages.push_back(std::move(page));
    }
    return input;
}

const notability::ExportInput &atTheCaps()
{
    static const notability::ExportInput input = noteOf(80, false);
    return input;
}

// Resident memory in KiB: now, or the peak since the last resetPeak.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Minor page faults of the process so far: most of an export's cost past its instructions is the
// first touch of fresh pages.
qint64 minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// CPU time of the process so far in user code and in the kernel, in milliseconds: the kernel's
// share is mostly the zeroing of fresh pages, whose cost swings with the rest of the machine.
std::pair<double, double> cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

void BM_DecodePoints(benchmark::State &state)
{
    const notability::ExportInput &input = atTheCaps();
    qint64 points = 0;
    for (auto _ : state) {
        points = 0;
        for (const paper::PaperPage &page : input.paper.pages)
            for (const paper::PaperObject &object : page.objects) {
                const std::optional<paper::Points> decoded = std::get<paper::InkStroke>(object).points();
                points += qint64(decoded->channels.front().size());
                benchmark::DoNotOptimize(decoded->channels.data());
            }
    }
    state.counters["points"] = double(points);
}
BENCHMARK(BM_DecodePoints)->Unit(benchmark::kMillisecond);

void BM_ExportAtTheCaps(benchmark::State &state)
{
    const notability::ExportInput &input = atTheCaps();
    notability::ExportResult result;
    double peakRatio = 0;
    qint64 faults = 0;
    double userMs = 0;
    double kernelMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        result = {};
        const qint64 before = statusKiB("VmRSS:");
        resetPeak();
        const qint64 faultsBefore = minorFaults();
        const auto [userBefore, kernelBefore] = cpuMs();
        state.ResumeTiming();
        result = notability::writeNotePackage(input, countingUuids());
        state.PauseTiming();
        const auto [userAfter, kernelAfter] = cpuMs();
        userMs += userAfter - userBefore;
        kernelMs += kernelAfter - kernelBefore;
        faults += minorFaults() - faultsBefore;
        const double grown = double(statusKiB("VmHWM:") - before) * 1024;
        peakRatio = std::max(peakRatio, grown / double(result.bytes.size()));
        state.ResumeTiming();
    }
    state.counters["package_mb"] = double(result.bytes.size()) / (1 << 20);
    state.counters["curve_points"] = double(result.pointCount);
    state.counters["peak_per_package"] = peakRatio;
    state.counters["page_faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
    state.counters["user_ms"] = benchmark::Counter(userMs, benchmark::Counter::kAvgIterations);
    state.counters["kernel_ms"] = benchmark::Counter(kernelMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExportAtTheCaps)->Unit(benchmark::kMillisecond);

// The strokes' conversion alone (placing, thinning, the path and the factors), from points decoded
// beforehand: the largest share of the export, timed without decoding and writing.
void BM_ConvertTheStrokes(benchmark::State &state)
{
    const double scale = 593.3302612304688 / 612;
    std::vector<std::pair<const paper::InkStroke *, paper::Points>> strokes;
    for (const paper::PaperPage &page : atTheCaps().paper.pages)
        for (const paper::PaperObject &object : page.objects) {
            const paper::InkStroke &stroke = std::get<paper::InkStroke>(object);
            strokes.emplace_back(&stroke, *stroke.points());
        }
    notability::StrokeCurves curves;
    qint64 points = 0;
    for (auto _ : state) {
        points = 0;
        double offset = 0;
        for (const auto &[stroke, decoded] : strokes) {
            const notability::Curve *curve = curves.of(*stroke, decoded, scale, offset);
            points += qint64(curve->points.size());
            offset += 0.01;
        }
    }
    state.counters["curve_points"] = double(points);
}
BENCHMARK(BM_ConvertTheStrokes)->Unit(benchmark::kMillisecond);

void BM_Refuse50MillionPoints(benchmark::State &state)
{
    static const notability::ExportInput input = noteOf(500, true);
    for (auto _ : state) {
        try {
            notability::writeNotePackage(input, countingUuids());
            state.SkipWithError("a note of 50,000,000 points was exported");
        } catch (const notability::Failure &) {
        }
    }
}
BENCHMARK(BM_Refuse50MillionPoints)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
