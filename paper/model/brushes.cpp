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

// The closed outline of one run of dense points; round or flat at each end. ux and uy are
// scratch space, kept between runs so a stroke that doubles back often does not allocate
// twice more per run.
std::vector<double> runOutline(const double *x, const double *y, const double *w, size_t count, bool flatStart,
                               bool flatEnd, std::vector<double> &ux, std::vector<double> &uy)
{
    if (count == 1)
        return dotPolygon(x[0], y[0], w[0]);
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
    std::vector<double> out(4 * count + (flatEnd ? 0 : 14) + (flatStart ? 0 : 14));
    double *o = out.data();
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
    return out;
}

// Takes the dense points one at a time and cuts them into runs where the path doubles back,
// turning each run into its polygon as soon as it closes. Only the open run is held, so a
// long stroke's outline needs no arrays the length of the stroke besides its polygons.
class RunCutter {
public:
    RunCutter(bool flatCaps, std::vector<std::vector<double>> &polygons) : m_flat(flatCaps), m_polygons(polygons) {}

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
        m_polygons.push_back(runOutline(m_x.data(), m_y.data(), m_w.data(), m_x.size(), m_first && m_flat,
                                        last && m_flat, m_ux, m_uy));
        m_first = false;
        m_x.clear();
        m_y.clear();
        m_w.clear();
    }

    const bool m_flat;
    std::vector<std::vector<double>> &m_polygons;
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

// The stroke's points with repeated positions dropped, read on demand with their half-widths
// and smoothed half-widths. Every value depends only on its neighbours, so a window of the
// last few kept points is all that is held, however long the stroke.
class KeptPoints {
public:
    KeptPoints(const std::vector<qint32> *x, const std::vector<qint32> *y, const std::vector<qint32> *t,
               const std::vector<qint32> *p, const std::vector<qint32> *a1, size_t n, const Brush &brush,
               double width)
        : m_x(x->data()), m_y(y->data()), m_t(t ? t->data() : nullptr), m_p(p ? p->data() : nullptr),
          m_a(a1 ? a1->data() : nullptr), m_n(n), m_brush(brush), m_width(width)
    {
    }

    // Whether the stroke has a j-th kept point; reads up to it. j never goes back more than
    // the window holds.
    bool exists(size_t j)
    {
        while (m_read <= j && m_next < m_n)
            readOne();
        return j < m_read;
    }

    double x(size_t j) const { return m_slots[j & kMask].x; }
    double y(size_t j) const { return m_slots[j & kMask].y; }

    // The smoothed half-width of the j-th kept point, which must exist.
    double h(size_t j)
    {
        while (m_smoothed <= j)
            smoothOne();
        return m_slots[j & kMask].h;
    }

private:
    static constexpr size_t kMask = 7;

    struct Slot {
        double x = 0, y = 0, w = 0, h = 0;
        size_t index = 0;
    };

    void readOne()
    {
        // The first point is always kept; after it, a point that repeats the last kept position
        // is skipped.
        while (m_next < m_n) {
            const size_t i = m_next++;
            if (m_read > 0 && m_x[i] == m_lastX && m_y[i] == m_lastY)
                continue;
            m_lastX = m_x[i];
            m_lastY = m_y[i];
            Slot &slot = m_slots[m_read & kMask];
            slot.x = m_lastX / 20.0;
            slot.y = m_lastY / 20.0;
            slot.index = i;
            ++m_read;
            return;
        }
    }

    void widthOne()
    {
        const size_t j = m_widths;
        const bool hasNext = exists(j + 1);
        Slot &slot = m_slots[j & kMask];
        double f = 1;
        if (m_p)
            f = (m_p[slot.index] / 255.0 - 0.5) * m_brush.pressureWidth + 1;
        // k > 1: a point after this one, or one before it.
        if (m_t && m_brush.speedThinning > 0 && (hasNext || j > 0)) {
            const Slot &s0 = m_slots[(j > 0 ? j - 1 : 0) & kMask];
            const Slot &s1 = m_slots[(hasNext ? j + 1 : j) & kMask];
            const double distance = length(s1.x - s0.x, s1.y - s0.y);
            const double dt = std::max(double(m_t[s1.index]) - double(m_t[s0.index]), 1.0);
            const double speed = distance / dt / m_brush.speedScale;
            f = f * (1 - std::min(speed, 1.0) * m_brush.speedThinning);
        }
        if (m_a && m_brush.tiltWidth > 0)
            f = f * ((1 - m_a[slot.index] / 255.0) * m_brush.tiltWidth + 1);
        slot.w = f * m_width * 0.5;
        ++m_widths;
    }

    void smoothOne()
    {
        const size_t j = m_smoothed;
        // The width of the point after this one, when there is one.
        const bool interior = j > 0 && exists(j + 1);
        while (m_widths <= (interior ? j + 1 : j))
            widthOne();
        Slot &slot = m_slots[j & kMask];
        const double h = interior ? (2 * slot.w + m_slots[(j - 1) & kMask].w + m_slots[(j + 1) & kMask].w) / 4 : slot.w;
        slot.h = std::max(h, 0.05);
        ++m_smoothed;
    }

    const qint32 *m_x;
    const qint32 *m_y;
    const qint32 *m_t;
    const qint32 *m_p;
    const qint32 *m_a;
    const size_t m_n;
    const Brush &m_brush;
    const double m_width;
    std::array<Slot, kMask + 1> m_slots{};
    size_t m_next = 0;
    size_t m_read = 0;
    size_t m_widths = 0;
    size_t m_smoothed = 0;
    qint32 m_lastX = 0;
    qint32 m_lastY = 0;
};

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

    KeptPoints kept(v.x, v.y, tc, pc, ac, n, brush, width);
    if (!kept.exists(1)) {
        result.polygons.push_back(dotPolygon(kept.x(0), kept.y(0), kept.h(0)));
        return result;
    }

    RunCutter runs(brush.flatCaps == 1, result.polygons);
    size_t s = 0;
    for (; kept.exists(s + 1); ++s) {
        const double x1 = kept.x(s), y1 = kept.y(s), x2 = kept.x(s + 1), y2 = kept.y(s + 1);
        const double x0 = s > 0 ? kept.x(s - 1) : 2 * x1 - x2, y0 = s > 0 ? kept.y(s - 1) : 2 * y1 - y2;
        const bool after = kept.exists(s + 2);
        const double x3 = after ? kept.x(s + 2) : 2 * x2 - x1, y3 = after ? kept.y(s + 2) : 2 * y2 - y1;
        const double h1 = kept.h(s), h2 = kept.h(s + 1);
        const double d = length(x2 - x1, y2 - y1);
        const int steps = int(std::min(8.0, std::floor(d / 3) + 1));
        runs.add(x1, y1, h1);
        if (steps <= 1)
            continue;
        const double t1 = std::sqrt(length(x1 - x0, y1 - y0));
        const double t2 = t1 + std::sqrt(d);
        const double t3 = t2 + std::sqrt(length(x3 - x2, y3 - y2));
        const bool spline = 0 < t1 && t1 < t2 && t2 < t3;
        for (int l = 1; l < steps; ++l) {
            const double u = double(l) / steps;
            const double hw = h1 + u * (h2 - h1);
            if (spline) {
                const double tau = t1 + u * (t2 - t1);
                runs.add(pyramid(x0, x1, x2, x3, t1, t2, t3, tau), pyramid(y0, y1, y2, y3, t1, t2, t3, tau), hw);
            } else {
                runs.add(x1 + u * (x2 - x1), y1 + u * (y2 - y1), hw);
            }
        }
    }
    runs.add(kept.x(s), kept.y(s), kept.h(s));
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
