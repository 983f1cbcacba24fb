/*
 * Turns a stroke's points into closed polygons with one opacity and blend. plainStrokeOutline
 * drops repeated positions, works out a half-width for each kept point from pressure, speed and
 * tilt, smooths those, and fills a Dense list with samples along a curve through the points. It
 * then cuts the list where the path doubles back and has runOutline make one polygon per run. A
 * stroke with a single kept point skips all that and becomes a dotPolygon. Coordinates are rounded
 * only as they are written to a polygon, so rounding never feeds back into the curve.
 */
#include "plainoutline.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velm::testing {

using velm::paper::round2;
using velm::paper::brushNamed;
using velm::paper::channelViews;
using velm::paper::Brush;
using velm::paper::ChannelViews;

namespace {

// The sines of 22.5, 45 and 67.5 degrees, from which both tables below are built.
constexpr double kS1 = 0.3826834323650898;
constexpr double kS2 = 0.7071067811865476;
constexpr double kS3 = 0.9238795325112867;
// Entry k belongs to the angle k * 22.5 degrees, so k = 4 is a quarter turn and k = 8 a half turn.
constexpr std::array<double, 16> kCos{1, kS3, kS2, kS1, 0, -kS1, -kS2, -kS3,
                                      -1, -kS3, -kS2, -kS1, 0, kS1, kS2, kS3};
constexpr std::array<double, 16> kSin{0, kS1, kS2, kS3, 1, kS3, kS2, kS1,
                                      0, -kS1, -kS2, -kS3, -1, -kS3, -kS2, -kS1};

double length(double dx, double dy)
{
    return std::sqrt(dx * dx + dy * dy);
}

// Sixteen corners as alternating x and y, 32 numbers. With centre (10, 10) and radius 2 the first
// corner is (12, 10) and the fifth (10, 12).
std::vector<double> dotPolygon(double cx, double cy, double r)
{
    std::vector<double> out;
    out.reserve(32);
    for (size_t k = 0; k < 16; ++k) {
        out.push_back(round2(cx + r * kCos[k]));
        out.push_back(round2(cy + r * kSin[k]));
    }
    return out;
}

// Three arrays read by one index, so points go in through append, which keeps them equally long. w
// is half the stroke's width at the point.
struct Dense {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> w;

    void append(double px, double py, double hw)
    {
        x.push_back(px);
        y.push_back(py);
        w.push_back(hw);
    }
};

// The closed outline of the dense points r0..r1; round or flat at each end.
// ux and uy are scratch space, kept between runs so a stroke that doubles back often does not
// allocate twice more per run.
std::vector<double> runOutline(const Dense &d, size_t r0, size_t r1, bool flatStart, bool flatEnd,
                               std::vector<double> &ux, std::vector<double> &uy)
{
    if (r0 == r1)
        return dotPolygon(d.x[r0], d.y[r0], d.w[r0]);
    const size_t count = r1 - r0 + 1;
    ux.resize(count);
    uy.resize(count);
    // Start from the first step long enough to have a direction, so that points lying together at
    // the front of the run share it.
    double px = 1, py = 0;
    for (size_t i = r0; i < r1; ++i) {
        const double dx = d.x[i + 1] - d.x[i], dy = d.y[i + 1] - d.y[i];
        const double len = length(dx, dy);
        if (len > 1e-9) {
            px = dx / len;
            py = dy / len;
            break;
        }
    }
    // The direction at a point is that of the chord between its neighbours, clamped to the run so
    // that a cut's far side has no say. A chord too short to divide by keeps the direction of the
    // point before.
    for (size_t i = r0; i <= r1; ++i) {
        const size_t next = std::min(i + 1, r1), prev = i > r0 ? i - 1 : r0;
        const double dx = d.x[next] - d.x[prev], dy = d.y[next] - d.y[prev];
        const double len = length(dx, dy);
        if (len > 1e-9) {
            px = dx / len;
            py = dy / len;
        }
        ux[i - r0] = px;
        uy[i - r0] = py;
    }
    std::vector<double> out;
    // Two sides take four numbers per point, and two round caps of seven points take 28.
    out.reserve(4 * count + 28);
    auto add = [&out](double x, double y) {
        out.push_back(round2(x));
        out.push_back(round2(y));
    };
    // The left normal of (ux, uy) is (−uy, ux).
    for (size_t i = r0; i <= r1; ++i)
        add(d.x[i] + d.w[i] * -uy[i - r0], d.y[i] + d.w[i] * ux[i - r0]);
    // The cap turns from the left side through the tangent to the right side, with its tip at k =
    // 4. k = 0 and k = 8 would repeat the side points. A flat end adds nothing and the sides join
    // straight.
    if (!flatEnd) {
        const size_t e = r1 - r0;
        for (size_t k = 1; k <= 7; ++k)
            add(d.x[r1] + d.w[r1] * (kCos[k] * -uy[e] + kSin[k] * ux[e]),
                d.y[r1] + d.w[r1] * (kCos[k] * ux[e] + kSin[k] * uy[e]));
    }
    // Back along the right side. The index is tested before it is decremented, so r0 itself is
    // visited and the unsigned count stops properly at 0.
    for (size_t i = r1 + 1; i-- > r0;)
        add(d.x[i] - d.w[i] * -uy[i - r0], d.y[i] - d.w[i] * ux[i - r0]);
    // The same half turn with its signs reversed: from the right side, round behind the start, to
    // the left side where the polygon began.
    if (!flatStart) {
        for (size_t k = 1; k <= 7; ++k)
            add(d.x[r0] - d.w[r0] * (kCos[k] * -uy[0] + kSin[k] * ux[0]),
                d.y[r0] - d.w[r0] * (kCos[k] * ux[0] + kSin[k] * uy[0]));
    }
    return out;
}

// Centripetal Catmull–Rom by the Barry–Goldman pyramid, one coordinate.
double pyramid(double p0, double p1, double p2, double p3, double t1, double t2, double t3, double tau)
{
    // The knots must strictly rise from this zero, since each gap is a divisor. The result is p1
    // at tau = t1 and p2 at tau = t2.
    const double t0 = 0;
    const double a1 = ((t1 - tau) * p0 + (tau - t0) * p1) / (t1 - t0);
    const double a2 = ((t2 - tau) * p1 + (tau - t1) * p2) / (t2 - t1);
    const double a3 = ((t3 - tau) * p2 + (tau - t2) * p3) / (t3 - t2);
    const double b1 = ((t2 - tau) * a1 + (tau - t0) * a2) / (t2 - t0);
    const double b2 = ((t3 - tau) * a2 + (tau - t1) * a3) / (t3 - t1);
    return ((t2 - tau) * b1 + (tau - t1) * b2) / (t2 - t1);
}

} // namespace

velm::paper::StrokeOutline plainStrokeOutline(const velm::paper::Points &points, const QString &brushName, double width,
                                              const std::optional<double> &opacity)
{
    const Brush &brush = brushNamed(brushName);
    const ChannelViews v = channelViews(points);
    // Every channel should be as long as x; a shorter one is read as if the layout lacked it.
    size_t n = v.x ? std::min(v.x->size(), v.y->size()) : 0;
    auto usable = [n](const std::vector<qint32> *channel) { return channel && channel->size() >= n ? channel : nullptr; };
    const auto *tc = usable(v.t);
    const auto *pc = usable(v.p);
    const auto *ac = usable(v.a1);

    velm::paper::StrokeOutline result;
    const double base = opacity.value_or(brush.opacity);
    // The mean pressure covers all n samples, repeated positions too. With g = 0.4 and a mean of
    // 127.5 the stroke gets 0.5 * 0.6 + 0.4 = 0.7 of its base opacity; full pressure gives all of
    // it.
    if (brush.pressureOpacity && pc && n > 0) {
        double sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += (*pc)[i];
        const double g = *brush.pressureOpacity;
        result.opacity = round2(base * (sum / double(n) / 255 * (1 - g) + g));
    } else {
        result.opacity = round2(base);
    }
    result.blend = brush.blend;
    if (n == 0)
        return result;

    // Of neighbouring samples at one position only the first counts, with its own pressure, time
    // and tilt. A later return to the same place is kept.
    std::vector<size_t> kept{0};
    for (size_t i = 1; i < n; ++i) {
        const size_t last = kept.back();
        if ((*v.x)[i] != (*v.x)[last] || (*v.y)[i] != (*v.y)[last])
            kept.push_back(i);
    }
    const size_t k = kept.size();
    std::vector<double> X(k), Y(k), W(k), H(k);
    for (size_t j = 0; j < k; ++j) {
        X[j] = (*v.x)[kept[j]] / 20.0;
        Y[j] = (*v.y)[kept[j]] / 20.0;
    }
    for (size_t j = 0; j < k; ++j) {
        double f = 1;
        if (pc)
            f = ((*pc)[kept[j]] / 255.0 - 0.5) * brush.pressureWidth + 1;
        // Speed is taken over the neighbours on both sides, or one side at the ends. A time
        // difference below 1 counts as 1, so equal or falling times can't divide by zero or turn
        // the speed negative. At half of speedScale, a speedThinning of 0.4 leaves 0.8 of the
        // width.
        if (tc && brush.speedThinning > 0 && k > 1) {
            const size_t j0 = j > 0 ? j - 1 : 0, j1 = std::min(j + 1, k - 1);
            const double distance = length(X[j1] - X[j0], Y[j1] - Y[j0]);
            const double dt = std::max(double((*tc)[kept[j1]]) - double((*tc)[kept[j0]]), 1.0);
            const double speed = distance / dt / brush.speedScale;
            f = f * (1 - std::min(speed, 1.0) * brush.speedThinning);
        }
        // A reading of 255 leaves the width alone; 0 multiplies it by 1 + tiltWidth.
        if (ac && brush.tiltWidth > 0)
            f = f * ((1 - (*ac)[kept[j]] / 255.0) * brush.tiltWidth + 1);
        W[j] = f * width * 0.5;
    }
    // Inner points are weighted 1-2-1 and the ends keep their value: 1, 2, 1 gives 1.5 in the
    // middle. Reading W and writing H keeps smoothed values out of the next average.
    for (size_t j = 0; j < k; ++j) {
        H[j] = (k > 2 && j > 0 && j < k - 1) ? (2 * W[j] + W[j - 1] + W[j + 1]) / 4 : W[j];
        H[j] = std::max(H[j], 0.05);
    }
    if (k == 1) {
        result.polygons.push_back(dotPolygon(X[0], Y[0], H[0]));
        return result;
    }

    Dense dense;
    dense.x.reserve(2 * k);
    dense.y.reserve(2 * k);
    dense.w.reserve(2 * k);
    for (size_t s = 0; s + 1 < k; ++s) {
        const double x1 = X[s], y1 = Y[s], x2 = X[s + 1], y2 = Y[s + 1];
        // An end segment has no outer neighbour, so one is mirrored: with x1 = 10 and x2 = 14, x0
        // is 6.
        const double x0 = s > 0 ? X[s - 1] : 2 * x1 - x2, y0 = s > 0 ? Y[s - 1] : 2 * y1 - y2;
        const double x3 = s + 2 < k ? X[s + 2] : 2 * x2 - x1, y3 = s + 2 < k ? Y[s + 2] : 2 * y2 - y1;
        const double d = length(x2 - x1, y2 - y1);
        // One more step for each full 3 units, at most 8: a length of 7 gives 3 steps, and 21 or
        // more gives 8.
        const int steps = int(std::min(8.0, std::floor(d / 3) + 1));
        // Each segment adds its start and inner samples only. Its end is the next segment's start,
        // and the last point of all is added after the loop.
        dense.append(x1, y1, H[s]);
        if (steps <= 1)
            continue;
        const double t1 = std::sqrt(length(x1 - x0, y1 - y0));
        const double t2 = t1 + std::sqrt(d);
        const double t3 = t2 + std::sqrt(length(x3 - x2, y3 - y2));
        // pyramid divides by the gaps between knots, so without strictly rising knots the samples
        // go on the straight chord.
        const bool spline = 0 < t1 && t1 < t2 && t2 < t3;
        for (int l = 1; l < steps; ++l) {
            const double u = double(l) / steps;
            const double hw = H[s] + u * (H[s + 1] - H[s]);
            if (spline) {
                const double tau = t1 + u * (t2 - t1);
                dense.append(pyramid(x0, x1, x2, x3, t1, t2, t3, tau),
                             pyramid(y0, y1, y2, y3, t1, t2, t3, tau), hw);
            } else {
                dense.append(x1 + u * (x2 - x1), y1 + u * (y2 - y1), hw);
            }
        }
    }
    dense.append(X[k - 1], Y[k - 1], H[k - 1]);

    const size_t N = dense.x.size();
    std::vector<size_t> cuts{0};
    // A turn of more than 90 degrees cuts the run; an exact right angle has a dot product of 0 and
    // does not. The cut point ends one run and starts the next.
    for (size_t i = 1; N > 2 && i + 1 < N; ++i) {
        const double dot = (dense.x[i] - dense.x[i - 1]) * (dense.x[i + 1] - dense.x[i]) +
                           (dense.y[i] - dense.y[i - 1]) * (dense.y[i + 1] - dense.y[i]);
        if (dot < 0)
            cuts.push_back(i);
    }
    cuts.push_back(N - 1);
    const bool flat = brush.flatCaps == 1;
    std::vector<double> ux, uy;
    for (size_t r = 0; r + 1 < cuts.size(); ++r) {
        // Flat caps apply only to the stroke's own two ends. Ends made by a cut stay round, so
        // neighbouring polygons overlap at the turn.
        const bool first = r == 0, last = r + 2 == cuts.size();
        result.polygons.push_back(runOutline(dense, cuts[r], cuts[r + 1], first && flat, last && flat, ux, uy));
    }
    return result;
}

} // namespace velm::testing
