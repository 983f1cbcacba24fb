#include "paper/model/brushes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velm::paper {

namespace {

// Sines and cosines of the multiples of 22.5°, written out so no libm can differ in them.
constexpr double kS1 = 0.3826834323650898;
constexpr double kS2 = 0.7071067811865476;
constexpr double kS3 = 0.9238795325112867;
constexpr std::array<double, 16> kCos{1, kS3, kS2, kS1, 0, -kS1, -kS2, -kS3,
                                      -1, -kS3, -kS2, -kS1, 0, kS1, kS2, kS3};
constexpr std::array<double, 16> kSin{0, kS1, kS2, kS3, 1, kS3, kS2, kS1,
                                      0, -kS1, -kS2, -kS3, -1, -kS3, -kS2, -kS1};

double length(double dx, double dy)
{
    return std::sqrt(dx * dx + dy * dy);
}

void addDotPolygon(PolygonList &polygons, double cx, double cy, double r)
{
    double *o = polygons.append(32);
    for (size_t k = 0; k < 16; ++k) {
        *o++ = round2(cx + r * kCos[k]);
        *o++ = round2(cy + r * kSin[k]);
    }
}

// The closed outline of one run of dense points; round or flat at each end. ux and uy are
// scratch space, kept between runs so a stroke that doubles back often does not allocate
// twice more per run.
void addRunOutline(PolygonList &polygons, const double *x, const double *y, const double *w, size_t count,
                   bool flatStart, bool flatEnd, std::vector<double> &ux, std::vector<double> &uy)
{
    if (count == 1) {
        addDotPolygon(polygons, x[0], y[0], w[0]);
        return;
    }
    const size_t e = count - 1;
    ux.resize(count);
    uy.resize(count);
    double px = 1, py = 0;
    for (size_t i = 0; i < e; ++i) {
        const double dx = x[i + 1] - x[i], dy = y[i + 1] - y[i];
        const double len = length(dx, dy);
        if (len > 1e-9) {
            px = dx / len;
            py = dy / len;
            break;
        }
    }
    for (size_t i = 0; i <= e; ++i) {
        const size_t next = std::min(i + 1, e), prev = i > 0 ? i - 1 : 0;
        const double dx = x[next] - x[prev], dy = y[next] - y[prev];
        const double len = length(dx, dy);
        if (len > 1e-9) {
            px = dx / len;
            py = dy / len;
        }
        ux[i] = px;
        uy[i] = py;
    }
    double *o = polygons.append(4 * count + (flatEnd ? 0 : 14) + (flatStart ? 0 : 14));
    auto add = [&o](double px, double py) {
        *o++ = round2(px);
        *o++ = round2(py);
    };
    // The left normal of (ux, uy) is (−uy, ux).
    for (size_t i = 0; i <= e; ++i)
        add(x[i] + w[i] * -uy[i], y[i] + w[i] * ux[i]);
    if (!flatEnd) {
        for (size_t k = 1; k <= 7; ++k)
            add(x[e] + w[e] * (kCos[k] * -uy[e] + kSin[k] * ux[e]), y[e] + w[e] * (kCos[k] * ux[e] + kSin[k] * uy[e]));
    }
    for (size_t i = count; i-- > 0;)
        add(x[i] - w[i] * -uy[i], y[i] - w[i] * ux[i]);
    if (!flatStart) {
        for (size_t k = 1; k <= 7; ++k)
            add(x[0] - w[0] * (kCos[k] * -uy[0] + kSin[k] * ux[0]), y[0] - w[0] * (kCos[k] * ux[0] + kSin[k] * uy[0]));
    }
}

// Takes the dense points one at a time and cuts them into runs where the path doubles back,
// turning each run into its polygon as soon as it closes. Only the open run is held: the dense
// points, up to eight for each kept point, never stand in memory all at once, nor do the cuts.
class RunCutter {
public:
    RunCutter(bool flatCaps, PolygonList &polygons) : m_flat(flatCaps), m_polygons(polygons) {}

    void add(double px, double py, double hw)
    {
        // The point before the last one added and the last one: whether the path turns back at
        // the last one decides on its own, before anything after this point is known.
        if (m_seen >= 2) {
            const double dot = (m_x1 - m_x0) * (px - m_x1) + (m_y1 - m_y0) * (py - m_y1);
            if (dot < 0) {
                close(false);
                m_x.push_back(m_x1);
                m_y.push_back(m_y1);
                m_w.push_back(m_w1);
            }
        }
        m_x.push_back(px);
        m_y.push_back(py);
        m_w.push_back(hw);
        m_x0 = m_x1;
        m_y0 = m_y1;
        m_x1 = px;
        m_y1 = py;
        m_w1 = hw;
        ++m_seen;
    }

    // The last run; at least one point must have been added.
    void finish() { close(true); }

private:
    void close(bool last)
    {
        addRunOutline(m_polygons, m_x.data(), m_y.data(), m_w.data(), m_x.size(), m_first && m_flat,
                      last && m_flat, m_ux, m_uy);
        m_first = false;
        m_x.clear();
        m_y.clear();
        m_w.clear();
    }

    const bool m_flat;
    PolygonList &m_polygons;
    std::vector<double> m_x, m_y, m_w, m_ux, m_uy;
    double m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0, m_w1 = 0;
    size_t m_seen = 0;
    bool m_first = true;
};

// Centripetal Catmull–Rom by the Barry–Goldman pyramid, one coordinate.
double pyramid(double p0, double p1, double p2, double p3, double t1, double t2, double t3, double tau)
{
    const double t0 = 0;
    const double a1 = ((t1 - tau) * p0 + (tau - t0) * p1) / (t1 - t0);
    const double a2 = ((t2 - tau) * p1 + (tau - t1) * p2) / (t2 - t1);
    const double a3 = ((t3 - tau) * p2 + (tau - t2) * p3) / (t3 - t2);
    const double b1 = ((t2 - tau) * a1 + (tau - t0) * a2) / (t2 - t0);
    const double b2 = ((t3 - tau) * a2 + (tau - t1) * a3) / (t3 - t1);
    return ((t2 - tau) * b1 + (tau - t1) * b2) / (t2 - t1);
}

} // namespace

const std::vector<Brush> &brushes()
{
    // A function-local static: made once, safely, by the first thread to get here.
    static const std::vector<Brush> table{
        {QStringLiteral("fountain"), 1.0, 1.1, 0.35, 1.5, 0, std::nullopt, 0, 0},
        {QStringLiteral("ballpoint"), 1.0, 0.2, 0, 1.5, 0, std::nullopt, 0, 0},
        {QStringLiteral("pencil"), 0.9, 0.3, 0, 1.5, 1.2, 0.45, 0, 0},
        {QStringLiteral("marker"), 1.0, 0, 0, 1.5, 0, std::nullopt, 0, 0},
        {QStringLiteral("highlighter"), 0.35, 0, 0, 1.5, 0, std::nullopt, 1, 1},
    };
    return table;
}

const Brush &brushNamed(const QString &name)
{
    const auto &table = brushes();
    for (const Brush &brush : table)
        if (brush.name == name)
            return brush;
    return table[1];
}

ChannelViews channelViews(const Points &points)
{
    ChannelViews v;
    const auto &c = points.channels;
    if (c.size() < 2)
        return v;
    v.x = &c[0];
    v.y = &c[1];
    size_t next = 2;
    if (points.layout.contains(QLatin1Char('t')) && c.size() >= 3) {
        v.t = &c[2];
        next = 3;
    }
    if (points.layout.contains(QLatin1Char('p')) && next < c.size()) {
        v.p = &c[next];
        ++next;
    }
    if (points.layout.contains(QLatin1Char('a')) && next + 1 < c.size()) {
        v.a1 = &c[next];
        v.a2 = &c[next + 1];
    }
    return v;
}

StrokeOutline strokeOutline(const Points &points, const QString &brushName, double width,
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

    StrokeOutline result;
    const double base = opacity.value_or(brush.opacity);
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

    std::vector<size_t> kept;
    kept.reserve(n);
    kept.push_back(0);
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
        if (tc && brush.speedThinning > 0 && k > 1) {
            const size_t j0 = j > 0 ? j - 1 : 0, j1 = std::min(j + 1, k - 1);
            const double distance = length(X[j1] - X[j0], Y[j1] - Y[j0]);
            const double dt = std::max(double((*tc)[kept[j1]]) - double((*tc)[kept[j0]]), 1.0);
            const double speed = distance / dt / brush.speedScale;
            f = f * (1 - std::min(speed, 1.0) * brush.speedThinning);
        }
        if (ac && brush.tiltWidth > 0)
            f = f * ((1 - (*ac)[kept[j]] / 255.0) * brush.tiltWidth + 1);
        W[j] = f * width * 0.5;
    }
    for (size_t j = 0; j < k; ++j) {
        H[j] = (k > 2 && j > 0 && j < k - 1) ? (2 * W[j] + W[j - 1] + W[j + 1]) / 4 : W[j];
        H[j] = std::max(H[j], 0.05);
    }
    if (k == 1) {
        addDotPolygon(result.polygons, X[0], Y[0], H[0]);
        return result;
    }

    // The size of the outline, told from the kept points: each dense point gives its two sides,
    // and each place the path doubles back gives that point once more and two round caps.
    // Reserved once, the numbers of a long stroke take one allocation of about their own size
    // instead of a chain of doublings, each copied and let go, which the allocator hands back
    // to the system and faults in again at the next call. A turn between dense points that the
    // kept points do not show only lets the list grow.
    size_t dense = 1, turns = 0;
    for (size_t s = 0; s + 1 < k; ++s) {
        dense += size_t(std::min(8.0, std::floor(length(X[s + 1] - X[s], Y[s + 1] - Y[s]) / 3) + 1));
        if (s > 0 && (X[s] - X[s - 1]) * (X[s + 1] - X[s]) + (Y[s] - Y[s - 1]) * (Y[s + 1] - Y[s]) < 0)
            ++turns;
    }
    result.polygons.reserve(4 * dense + 32 * (turns + 1), turns + 1);
    RunCutter runs(brush.flatCaps == 1, result.polygons);
    for (size_t s = 0; s + 1 < k; ++s) {
        const double x1 = X[s], y1 = Y[s], x2 = X[s + 1], y2 = Y[s + 1];
        const double x0 = s > 0 ? X[s - 1] : 2 * x1 - x2, y0 = s > 0 ? Y[s - 1] : 2 * y1 - y2;
        const double x3 = s + 2 < k ? X[s + 2] : 2 * x2 - x1, y3 = s + 2 < k ? Y[s + 2] : 2 * y2 - y1;
        const double d = length(x2 - x1, y2 - y1);
        const int steps = int(std::min(8.0, std::floor(d / 3) + 1));
        runs.add(x1, y1, H[s]);
        if (steps <= 1)
            continue;
        const double t1 = std::sqrt(length(x1 - x0, y1 - y0));
        const double t2 = t1 + std::sqrt(d);
        const double t3 = t2 + std::sqrt(length(x3 - x2, y3 - y2));
        const bool spline = 0 < t1 && t1 < t2 && t2 < t3;
        for (int l = 1; l < steps; ++l) {
            const double u = double(l) / steps;
            const double hw = H[s] + u * (H[s + 1] - H[s]);
            if (spline) {
                const double tau = t1 + u * (t2 - t1);
                runs.add(pyramid(x0, x1, x2, x3, t1, t2, t3, tau), pyramid(y0, y1, y2, y3, t1, t2, t3, tau), hw);
            } else {
                runs.add(x1 + u * (x2 - x1), y1 + u * (y2 - y1), hw);
            }
        }
    }
    runs.add(X[k - 1], Y[k - 1], H[k - 1]);
    runs.finish();
    return result;
}

std::optional<Points> strokePoints(const InkStroke &stroke, const GeometryContext &context)
{
    if (stroke.inkResource.isEmpty())
        return stroke.points();
    if (!context.chunkReader)
        return std::nullopt;
    const auto bytes = context.chunkReader(stroke.inkResource, stroke.inkEntry);
    if (!bytes)
        return std::nullopt;
    return velm::ink::decodePoints(*bytes, stroke.n, stroke.ch);
}

std::vector<double> sourcePositions(qsizetype count, const std::optional<StrokeSource> &src)
{
    std::vector<double> out;
    if (count <= 0)
        return out;
    out.reserve(size_t(count));
    if (!src) {
        for (qsizetype i = 0; i < count; ++i)
            out.push_back(double(i));
        return out;
    }
    const double from = src->from, to = src->to;
    if (std::isfinite(from) && std::isfinite(to) && to - from < double(count) + 2) {
        if (from != std::floor(from))
            out.push_back(from);
        for (double w = std::ceil(from); w <= std::floor(to); w += 1)
            out.push_back(w);
        if (to != std::floor(to))
            out.push_back(to);
        if (qsizetype(out.size()) == count)
            return out;
        out.clear();
    }
    if (count == 1)
        return {from};
    for (qsizetype i = 0; i < count; ++i)
        out.push_back(from + (to - from) * double(i) / double(count - 1));
    return out;
}

} // namespace velm::paper
