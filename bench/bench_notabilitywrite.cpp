// The Notability export's ink at its caps: 100,000 curves holding 8,000,000 points written as the
// ink object's arrays (curvesMembers) and archived, against a bare loop that fills the same
// arrays and concatenates them; and the thinning of a 50,000-point zigzag that keeps every point.
//
// Goals: curvesMembers plus archive within 3x of the bare loop; the zigzag under 20 ms.
//
//   cmake --preset dev && cmake --build --preset dev --target bench_notabilitywrite
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_notabilitywrite --benchmark_repetitions=5

#include "notability/curves.h"
#include "notability/plist/archivebuilder.h"
#include "notability/session.h"
#include "notability/sessionwriter.h"

#include <QUuid>
#include <QtEndian>
#include <cmath>
#include <numbers>

#include "countinguuids.h"

#include <benchmark/benchmark.h>

namespace {

namespace notability = velm::notability;
namespace plist = velm::plist;

constexpr int kCurves = 100'000;
constexpr int kPointsPerCurve = 80;

const std::vector<notability::Curve> &curves()
{
    static const std::vector<notability::Curve> made = [] {
        std::vector<notability::Curve> result(kCurves);
        for (int c = 0; c < kCurves; ++c) {
            notability::Curve &curve = result[std::size_t(c)];
            curve.width = 1 + c % 7;
            curve.color = {quint8(c), quint8(c >> 8), 30, 255};
            curve.points.reserve(kPointsPerCurve);
            for (int i = 0; i < kPointsPerCurve; ++i)
                curve.points.emplace_back(10 + (i * 7 + c) % 500, 20 + (c / 5000) * 841.89 + (i * 3) % 700);
            curve.fractionalWidths = std::vector<double>(kPointsPerCurve, 0.75);
            curve.forces = std::vector<double>(kPointsPerCurve, 0.5);
        }
        return result;
    }();
    return made;
}

void BM_CurvesArchive(benchmark::State &state)
{
    const std::vector<notability::Curve> &all = curves();
    qint64 bytes = 0;
    for (auto _ : state) {
        const std::function<QUuid()> ids = countingUuids();
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, ids};
        const plist::Element ink = builder.object(QStringLiteral("InkedSpatialHash"), std::nullopt,
                                                  [&] { return notability::curvesMembers(writer, all); });
        const QByteArray archive = plist::archive(builder, {{QStringLiteral("ink"), ink}});
        bytes = archive.size();
        benchmark::DoNotOptimize(archive.constData());
    }
    state.counters["archive_mb"] = double(bytes) / (1 << 20);
}
BENCHMARK(BM_CurvesArchive)->Unit(benchmark::kMillisecond);

template <typename T>
void appendLittleEndian(QByteArray &out, const std::vector<T> &values)
{
    const qsizetype at = out.size();
    out.resize(at + qsizetype(values.size() * sizeof(T)));
    if (!values.empty())
        qToLittleEndian<T>(values.data(), qsizetype(values.size()), out.data() + at);
}

// The same arrays filled in one plain loop and joined into one buffer: the floor of the work.
void BM_BareArrays(benchmark::State &state)
{
    const std::vector<notability::Curve> &all = curves();
    qint64 bytes = 0;
    for (auto _ : state) {
        std::function<QUuid()> ids = countingUuids();
        std::vector<float> points;
        std::vector<qint32> counts;
        std::vector<float> widths;
        std::vector<float> fractional;
        std::vector<float> forces;
        QByteArray colors;
        QByteArray styles;
        QByteArray uuids;
        for (const notability::Curve &curve : all) {
            for (const auto &[x, y] : curve.points) {
                points.push_back(float(x));
                points.push_back(float(y));
            }
            counts.push_back(qint32(curve.points.size()));
            widths.push_back(float(curve.width));
            for (const quint8 byte : curve.color)
                colors.append(char(byte));
            styles.append(char(curve.style));
            uuids.append(ids().toRfc4122());
            for (const double v : *curve.fractionalWidths)
                fractional.push_back(float(v));
            for (const double v : *curve.forces)
                forces.push_back(float(v));
        }
        const std::vector<float> altitudes(fractional.size(), float(std::numbers::pi / 2));
        std::vector<float> azimuths;
        for (std::size_t i = 0; i < fractional.size(); ++i)
            azimuths.insert(azimuths.end(), {1.0f, 0.0f});
        QByteArray out(qsizetype(all.size() * 8), '\0');
        appendLittleEndian(out, altitudes);
        appendLittleEndian(out, points);
        out.append(uuids);
        out.append(colors);
        appendLittleEndian(out, fractional);
        appendLittleEndian(out, counts);
        appendLittleEndian(out, forces);
        appendLittleEndian(out, azimuths);
        appendLittleEndian(out, widths);
        out.append(styles);
        bytes = out.size();
        benchmark::DoNotOptimize(out.constData());
    }
    state.counters["archive_mb"] = double(bytes) / (1 << 20);
}
BENCHMARK(BM_BareArrays)->Unit(benchmark::kMillisecond);

// Every point of the zigzag is kept; the first farthest point of each span lies next to its start.
void BM_SimplifyZigzag(benchmark::State &state)
{
    const int n = 50'000;
    std::vector<double> xs(n);
    std::vector<double> ys(n);
    for (int i = 0; i < n; ++i) {
        xs[std::size_t(i)] = i;
        ys[std::size_t(i)] = i % 2;
    }
    std::size_t kept = 0;
    for (auto _ : state) {
        kept = notability::simplify(xs, ys, 0.1).size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = double(kept);
}
BENCHMARK(BM_SimplifyZigzag)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
