/*
 * Recognizes a hand-drawn stroke as a clean geometric shape and builds the paper object that
 * replaces it. recognizeShape scales the points, drops repeats and resamples the stroke to 64
 * evenly spaced points, on which the tests for line and arrow run first. If neither fits and the
 * stroke ends near its start, the overshoot is cut, the loop is resampled as closed, and the
 * ellipse and polygon tests run. Each test gives a score where 0 is a perfect fit and 1 the worst
 * accepted, and the lowest score wins. shapeFromStroke then combines the result with the look of
 * the original stroke.
 */
#include "paper/model/shapes.h"

#include "paper/model/brushes.h"
#include "paper/model/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velm::paper {

namespace {

// Sines and cosines of the angles in their names, in degrees. With them the angle limits below are
// checked on vector components, without inverse trigonometry.
constexpr double sin4 = 0.0697564737441253;
constexpr double sin12 = 0.20791169081775934;
constexpr double cos25 = 0.9063077870366499;
constexpr double cos75 = 0.25881904510252074;
constexpr double cos10 = 0.984807753012208;
constexpr double infinity = std::numeric_limits<double>::infinity();

struct Polyline {
    std::vector<double> x;
    std::vector<double> y;
    size_t size() const { return x.size(); }
    void append(double px, double py)
    {
        x.push_back(px);
        y.push_back(py);
    }
};

// Mean, variances and covariance of a run of points; while pointMoments is still adding, the
// fields hold plain sums.
struct Moments {
    double mx = 0, my = 0, vx = 0, cxy = 0, vy = 0;
};

// l1 is the larger and l2 the smaller variance along the principal directions; (ux, uy) is the
// unit vector that belongs to l1.
struct Axis {
    double l1 = 0, l2 = 0, ux = 1, uy = 0;
};

// A point on the line, its unit direction, and the root mean square distance of the points from
// it, measured at right angles.
struct Line {
    double mx = 0, my = 0, ux = 1, uy = 0, rms = 0;
};

// Lower scores are better. Scores of different tests are compared directly, so each test divides
// its error by its own limit.
struct Candidate {
    double score = 0;
    ShapeKind kind = ShapeKind::line;
    std::vector<std::vector<double>> points;
    std::optional<QString> heads;
};

double distance(const Polyline &p, size_t i, size_t j)
{
    return std::hypot(p.x[j] - p.x[i], p.y[j] - p.y[i]);
}

// Evenly spaced points by arc length over n working points: point(i) gives point i and
// along(i) the length from point 0 to it. The plain resample and the one over lengths worked
// out once both come here, so they take the same steps on the same numbers.
template<typename PointAt, typename AlongAt>
Polyline resampleWith(size_t n, const PointAt &point, const AlongAt &along, int count, bool closed)
{
    // Needs at least two points: point(0) is read at once and along(1) at the first step between
    // the ends.
    const double total = n == 0 ? 0 : along(n - 1);
    Polyline out;
    out.x.reserve(size_t(count));
    out.y.reserve(size_t(count));
    const auto [x0, y0] = point(0);
    out.append(x0, y0);
    // A closed line has count gaps and leaves out the repeated start; an open one has count - 1
    // gaps and gets its exact last point below. For length 100 and count 5, closed gives 0, 20,
    // 40, 60, 80 and open gives 0, 25, 50, 75 and the end.
    const int last = closed ? count - 1 : count - 2;
    const double step = total / (closed ? count : count - 1);
    size_t i = 0;
    for (int j = 1; j <= last; ++j) {
        const double m = step * j;
        // The targets grow, so i never goes back and the input is passed once. Stopping at n - 2
        // keeps i + 1 valid even when rounding puts a target past the total.
        while (i + 2 < n && m > along(i + 1))
            ++i;
        const double span = along(i + 1) - along(i);
        // A segment of no length would divide by zero; its start is taken instead.
        const double t = span > 0 ? (m - along(i)) / span : 0;
        const auto [xa, ya] = point(i);
        const auto [xb, yb] = point(i + 1);
        out.append(xa + t * (xb - xa), ya + t * (yb - ya));
    }
    if (!closed) {
        const auto [xl, yl] = point(n - 1);
        out.append(xl, yl);
    }
    return out;
}

Polyline resample(const Polyline &input, int count, bool closed)
{
    Polyline p = input;
    if (closed && p.size() > 0)
        p.append(p.x[0], p.y[0]);
    std::vector<double> lengths(p.size(), 0);
    for (size_t i = 1; i < p.size(); ++i)
        lengths[i] = lengths[i - 1] + distance(p, i - 1, i);
    return resampleWith(
        p.size(), [&p](size_t i) { return std::make_pair(p.x[i], p.y[i]); },
        [&lengths](size_t i) { return lengths[i]; }, count, closed);
}

double polylineLength(const Polyline &p, bool closed)
{
    double total = 0;
    for (size_t i = 1; i < p.size(); ++i)
        total += distance(p, i - 1, i);
    if (closed && p.size() > 1)
        total += distance(p, p.size() - 1, 0);
    return total;
}

// Indices wrap, so a run may pass the end of a closed polyline.
Moments pointMoments(const Polyline &p, size_t a, size_t b)
{
    // b must not be below a. With 64 points, a = 60 and b = 67 take points 60 to 63 and then 0 to
    // 3.
    const size_t n = p.size();
    const size_t c = b - a + 1;
    Moments m;
    for (size_t k = a; k <= b; ++k) {
        m.mx += p.x[k % n];
        m.my += p.y[k % n];
    }
    m.mx /= double(c);
    m.my /= double(c);
    for (size_t k = a; k <= b; ++k) {
        const double dx = p.x[k % n] - m.mx;
        const double dy = p.y[k % n] - m.my;
        m.vx += dx * dx;
        m.cxy += dx * dy;
        m.vy += dy * dy;
    }
    m.vx /= double(c);
    m.cxy /= double(c);
    m.vy /= double(c);
    return m;
}

Axis principalAxis(const Moments &m)
{
    Axis axis;
    const double h = (m.vx + m.vy) / 2;
    // The eigenvalues of the 2×2 covariance matrix are h + e and h - e. For vx = 4, vy = 1, cxy =
    // 2, h and e are both 2.5, so l1 = 5 and l2 = 0: the points lie exactly on a line of direction
    // (4, 2).
    const double e = std::sqrt(((m.vx - m.vy) / 2) * ((m.vx - m.vy) / 2) + m.cxy * m.cxy);
    axis.l1 = h + e;
    // Rounding can push h - e just below zero, and fitLine takes the root of it.
    axis.l2 = std::max(h - e, 0.0);
    // Without covariance the direction formula can give a zero vector, so the coordinate axis with
    // the larger variance is taken.
    if (std::abs(m.cxy) > 1e-12) {
        double ux = axis.l1 - m.vy;
        double uy = m.cxy;
        const double length = std::hypot(ux, uy);
        ux /= length;
        uy /= length;
        // Of the two opposite unit vectors the one pointing right is kept, or the one with
        // positive y when vertical, so the result does not depend on the drawing direction.
        if (ux < 0 || (ux == 0 && uy < 0)) {
            ux = -ux;
            uy = -uy;
        }
        axis.ux = ux;
        axis.uy = uy;
    } else if (m.vx >= m.vy) {
        axis.ux = 1;
        axis.uy = 0;
    } else {
        axis.ux = 0;
        axis.uy = 1;
    }
    return axis;
}

// Fits by distance at right angles rather than by y over x, so steep and vertical strokes work as
// well as flat ones.
Line fitLine(const Polyline &p, size_t a, size_t b)
{
    const Moments m = pointMoments(p, a, b);
    const Axis axis = principalAxis(m);
    return {m.mx, m.my, axis.ux, axis.uy, std::sqrt(axis.l2)};
}

// Projects points i and j onto the fitted line and keeps their order. A line within 4 degrees of
// horizontal or vertical is straightened about its middle: ends (0, 0) and (100, 5) give a limit
// of about 6.98, above 5, so both get y = 2.5.
std::vector<std::vector<double>> lineEnds(const Polyline &p, const Line &line, size_t i, size_t j)
{
    const auto project = [&](size_t k) {
        const double along = (p.x[k] - line.mx) * line.ux + (p.y[k] - line.my) * line.uy;
        return std::make_pair(line.mx + along * line.ux, line.my + along * line.uy);
    };
    auto [xi, yi] = project(i);
    auto [xj, yj] = project(j);
    const double f = std::hypot(xj - xi, yj - yi) * sin4;
    if (f >= std::abs(yj - yi)) {
        yi = yj = (yi + yj) / 2;
    } else if (f >= std::abs(xj - xi)) {
        xi = xj = (xi + xj) / 2;
    }
    return {{round2(xi), round2(yi)}, {round2(xj), round2(yj)}};
}

// A straw is the chord from three points before k to three after, which gets short where the
// stroke bends. Indices wrap on a closed line; on an open one the first and last three points have
// no full chord and stay infinite.
std::vector<double> straws(const Polyline &p, bool closed)
{
    const int n = int(p.size());
    std::vector<double> s(size_t(n), infinity);
    for (int k = 0; k < n; ++k) {
        if (closed) {
            s[size_t(k)] = distance(p, size_t(((k + 3) % n + n) % n), size_t(((k - 3) % n + n) % n));
        } else if (k >= 3 && k <= n - 4) {
            s[size_t(k)] = distance(p, size_t(k + 3), size_t(k - 3));
        }
    }
    return s;
}

double median(const std::vector<double> &values)
{
    std::vector<double> finite;
    for (double v : values)
        if (std::isfinite(v))
            finite.push_back(v);
    // With 0 as the median, findCorners has a threshold of 0 and finds no corner.
    if (finite.empty())
        return 0;
    std::sort(finite.begin(), finite.end());
    const size_t c = finite.size();
    return c % 2 ? finite[c / 2] : (finite[c / 2 - 1] + finite[c / 2]) / 2;
}

struct Corners {
    std::vector<int> indices;
    std::vector<double> straws;
};

Corners findCorners(const Polyline &p, bool closed)
{
    Corners out;
    out.straws = straws(p, closed);
    const int n = int(p.size());
    const double m = median(out.straws);
    const auto at = [&](int k) {
        if (closed)
            return out.straws[size_t(((k % n) + n) % n)];
        return k < 0 || k >= n ? infinity : out.straws[size_t(k)];
    };
    for (int i = 0; i < n; ++i) {
        const double si = out.straws[size_t(i)];
        if (!(si < 0.95 * m))
            continue;
        // A corner is the shortest straw within three points on either side. The comparison is
        // strict backwards but not forwards, so of several equal straws in a row the first is
        // taken, once.
        bool corner = true;
        for (int k = 1; k <= 3 && corner; ++k)
            corner = at(i - k) > si && at(i + k) >= si;
        if (corner)
            out.indices.push_back(i);
    }
    return out;
}

std::vector<int> refineCorners(const Corners &corners, int n, const Polyline &p)
{
    std::vector<int> c = corners.indices;
    // Two corners less than a tenth of the loop apart count as one; the closest pair goes first
    // and loses the one with the longer straw. For 64 points that means a gap of 6 or less, also
    // across the start: from index 60 to index 2 the gap is 6.
    while (c.size() >= 2) {
        int best = -1;
        int bestGap = 0;
        for (size_t k = 0; k < c.size(); ++k) {
            const int gap = ((c[(k + 1) % c.size()] - c[k]) % n + n) % n;
            if (gap * 10 < n && (best < 0 || gap < bestGap)) {
                best = int(k);
                bestGap = gap;
            }
        }
        if (best < 0)
            break;
        const size_t first = size_t(best);
        const size_t second = (first + 1) % c.size();
        const double s1 = corners.straws[size_t(c[first])];
        const double s2 = corners.straws[size_t(c[second])];
        // The later one on equal straws: the second of the pair in the list's cycle.
        c.erase(c.begin() + std::ptrdiff_t(s1 > s2 ? first : second));
    }
    // Drops corners where the direction turns by less than 25 degrees, the straightest first. Each
    // removal changes the directions at its neighbours, so the angles are worked out anew every
    // round.
    while (c.size() >= 3) {
        int best = -1;
        double bestCos = -infinity;
        for (size_t k = 0; k < c.size(); ++k) {
            const size_t prev = size_t(c[(k + c.size() - 1) % c.size()]);
            const size_t cur = size_t(c[k]);
            const size_t next = size_t(c[(k + 1) % c.size()]);
            const double ax = p.x[next] - p.x[cur], ay = p.y[next] - p.y[cur];
            const double bx = p.x[cur] - p.x[prev], by = p.y[cur] - p.y[prev];
            const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
            if (la == 0 || lb == 0)
                continue;
            const double cosine = (ax * bx + ay * by) / (la * lb);
            if (cosine > bestCos) {
                bestCos = cosine;
                best = int(k);
            }
        }
        if (best < 0 || !(bestCos > cos25))
            break;
        c.erase(c.begin() + best);
    }
    return c;
}

// Where trimClosingTail cuts: segment(k) is the length from point k - 1 to point k.
template<typename SegmentAt>
size_t closingTailCut(const Polyline &p, double openLength, const SegmentAt &segment)
{
    const size_t n = p.size();
    // Walks back from the end over at most a tenth of the open length, looking for the point
    // nearest the start; a stroke 200 long is searched over its last 20. Cutting there removes the
    // part drawn past the start. On equal distances the later point stays.
    double e = distance(p, n - 1, 0);
    size_t cut = n - 1;
    double tail = 0;
    for (size_t k = n - 1; k >= 1; --k) {
        tail += segment(k);
        if (tail > 0.1 * openLength)
            break;
        const double d = distance(p, k - 1, 0);
        if (d < e) {
            cut = k - 1;
            e = d;
        }
    }
    return cut;
}

Polyline trimClosingTail(const Polyline &p, double openLength)
{
    const size_t cut = closingTailCut(p, openLength, [&p](size_t k) { return distance(p, k - 1, k); });
    Polyline out;
    for (size_t i = 0; i <= cut; ++i)
        out.append(p.x[i], p.y[i]);
    return out;
}

// A long stroke read once: each segment's length and the running length at every point, in
// the order the plain functions add them, so every length and resampling taken from here is
// the very number the plain passes give.
struct Traced {
    std::vector<double> segment; // segment[k]: point k - 1 to point k; segment[0] = 0
    std::vector<double> along;   // along[k]: point 0 to point k

    explicit Traced(const Polyline &p) : segment(p.size(), 0), along(p.size(), 0)
    {
        for (size_t i = 1; i < p.size(); ++i) {
            segment[i] = distance(p, i - 1, i);
            along[i] = along[i - 1] + segment[i];
        }
    }
};

// The open stroke resampled, as resample(p, count, false) gives it.
Polyline resampleOpen(const Polyline &p, const Traced &traced, int count)
{
    return resampleWith(
        p.size(), [&p](size_t i) { return std::make_pair(p.x[i], p.y[i]); },
        [&traced](size_t i) { return traced.along[i]; }, count, false);
}

// Points 0 … cut closed back to point 0 and resampled, as resample of the trimmed copy gives it;
// closing is the length from point cut back to point 0.
Polyline resampleClosedPrefix(const Polyline &p, const Traced &traced, size_t cut, double closing, int count)
{
    // Index n stands for point 0 once more, which closes the loop without copying the points.
    const size_t n = cut + 1;
    return resampleWith(
        n + 1, [&p, n](size_t i) { return i == n ? std::make_pair(p.x[0], p.y[0]) : std::make_pair(p.x[i], p.y[i]); },
        [&traced, n, closing](size_t i) { return i == n ? traced.along[n - 1] + closing : traced.along[i]; }, count,
        true);
}

// Tells whether a direction is within 12 degrees of horizontal or vertical. For (100, 15) the
// limit is about 21, so it is "h"; (100, 30) is neither.
std::optional<QString> axisOf(double dx, double dy)
{
    const double f = std::hypot(dx, dy) * sin12;
    if (f >= std::abs(dy))
        return QStringLiteral("h");
    if (f >= std::abs(dx))
        return QStringLiteral("v");
    return std::nullopt;
}

struct Rectangle {
    std::vector<std::pair<double, double>> corners;
    bool square = false;
};

// Expects four vertices in order around the outline and returns the fitted corners in such an
// order too.
Rectangle fitRectangle(const std::vector<std::pair<double, double>> &v)
{
    double s4 = 0, c4 = 0;
    for (size_t k = 0; k < 4; ++k) {
        const auto [ax, ay] = v[k];
        const auto [bx, by] = v[(k + 1) % 4];
        const double length = std::hypot(bx - ax, by - ay);
        if (length <= 0)
            continue;
        // Four times the angle is the same for all sides of a rectangle: 10 and 100 degrees become
        // 40 and 400, which is 40 again. So the four sides can be averaged as vectors, weighted by
        // length, using the double-angle formulas twice.
        const double cx = (bx - ax) / length, cy = (by - ay) / length;
        const double c2 = cx * cx - cy * cy, s2 = 2 * cx * cy;
        s4 += length * 2 * c2 * s2;
        c4 += length * (c2 * c2 - s2 * s2);
    }
    double ux = 1, uy = 0;
    const double norm = std::hypot(s4, c4);
    if (norm > 0) {
        double c = c4 / norm, s = s4 / norm;
        // Two half-angle steps lead back from four times the angle to the angle itself, 40 to 20
        // to 10 degrees. copysign keeps the side it leans to, so the result lies between -45 and
        // 45 degrees.
        for (int step = 0; step < 2; ++step) {
            const double nc = std::sqrt(std::max((1 + c) / 2, 0.0));
            const double ns = std::copysign(std::sqrt(std::max((1 - c) / 2, 0.0)), s);
            c = nc;
            s = ns;
        }
        ux = c;
        uy = s;
    }
    // A tilt of up to 4 degrees is taken as meant to be level.
    if (std::abs(uy) <= sin4) {
        ux = 1;
        uy = 0;
    }
    double mx = 0, my = 0;
    for (const auto &[x, y] : v) {
        mx += x / 4;
        my += y / 4;
    }
    const double nx = -uy, ny = ux;
    // w and h are half the side lengths, each the mean distance of the vertices from the centre
    // along one axis.
    double w = 0, h = 0;
    for (const auto &[x, y] : v) {
        w += std::abs((x - mx) * ux + (y - my) * uy) / 4;
        h += std::abs((x - mx) * nx + (y - my) * ny) / 4;
    }
    Rectangle r;
    // Half sides of 50 and 46 differ by 4, within a tenth of the larger, so both become 48.
    if (std::abs(w - h) <= 0.1 * std::max(w, h)) {
        r.square = true;
        w = h = (w + h) / 2;
    }
    r.corners = {{mx - w * ux - h * nx, my - w * uy - h * ny},
                 {mx + w * ux - h * nx, my + w * uy - h * ny},
                 {mx + w * ux + h * nx, my + w * uy + h * ny},
                 {mx - w * ux + h * nx, my - w * uy + h * ny}};
    return r;
}

// The score is the root mean square distance from the points to their nearest side, relative to
// the perimeter. A distance of 4 on a perimeter of 400 is 0.01, half of the 0.02 limit, so it
// scores 0.5.
std::pair<double, double> polygonError(const Polyline &points, const std::vector<std::pair<double, double>> &v)
{
    const size_t k = v.size();
    double perimeter = 0;
    for (size_t i = 0; i < k; ++i)
        perimeter += std::hypot(v[(i + 1) % k].first - v[i].first, v[(i + 1) % k].second - v[i].second);
    double sum = 0;
    for (size_t p = 0; p < points.size(); ++p) {
        double least = infinity;
        for (size_t i = 0; i < k; ++i)
            least = std::min(least, segmentDistanceSquared(points.x[p], points.y[p], v[i].first, v[i].second,
                                                           v[(i + 1) % k].first, v[(i + 1) % k].second));
        sum += least;
    }
    const double d = std::sqrt(sum / double(points.size()));
    return {d / perimeter / 0.02, perimeter};
}

std::vector<std::vector<double>> rounded(const std::vector<std::pair<double, double>> &v)
{
    std::vector<std::vector<double>> out;
    for (const auto &[x, y] : v)
        out.push_back({round2(x), round2(y)});
    return out;
}

double lengthBetween(const Polyline &p, size_t a, size_t b)
{
    double total = 0;
    for (size_t i = a + 1; i <= b; ++i)
        total += distance(p, i - 1, i);
    return total;
}

// Looks for an arrow drawn in one go: a shaft up to the first corner, then a head around that tip.
// q must be the open resampling to 64 points and k its length.
std::optional<Candidate> recognizeArrow(const Polyline &q, double k)
{
    const Corners corners = findCorners(q, false);
    if (corners.indices.empty())
        return std::nullopt;
    const size_t a = size_t(corners.indices.front());
    const double s = lengthBetween(q, 0, a);
    // The shaft must take 60 to 92 percent of the stroke, and below it may be at most 1.2 times as
    // long as its chord.
    if (s < 0.6 * k || s > 0.92 * k)
        return std::nullopt;
    const double g = distance(q, 0, a);
    if (!(g > 0) || s > 1.2 * g)
        return std::nullopt;
    const Line shaft = fitLine(q, 0, a);
    const double score = shaft.rms / s / 0.03;
    if (score > 1 || a + 1 >= 64)
        return std::nullopt;
    const double sx = (q.x[a] - q.x[0]) / g, sy = (q.y[a] - q.y[0]) / g;
    std::optional<size_t> first, second;
    double firstQ = 0, secondQ = 0;
    // Past the tip the stroke must stay near it and hardly run on beyond it. The sign of the cross
    // product tells the side of the shaft, and the farthest point on each side becomes a barb.
    for (size_t i = a + 1; i < q.size(); ++i) {
        const double vx = q.x[i] - q.x[a], vy = q.y[i] - q.y[a];
        if (std::hypot(vx, vy) > 0.45 * g || sx * vx + sy * vy > 0.05 * g)
            return std::nullopt;
        const double cross = sx * vy - sy * vx;
        if (cross > 0 && (!first || cross > firstQ)) {
            first = i;
            firstQ = cross;
        } else if (cross < 0 && (!second || cross < secondQ)) {
            second = i;
            secondQ = cross;
        }
    }
    if (!first || !second || std::abs(firstQ) < 0.06 * g || std::abs(secondQ) < 0.06 * g)
        return std::nullopt;
    for (const size_t barb : {*first, *second}) {
        const double bx = q.x[barb] - q.x[a], by = q.y[barb] - q.y[a];
        const double length = std::hypot(bx, by);
        if (length < 0.08 * g)
            return std::nullopt;
        // The angle between barb and shaft, seen from the tip, must be 10 to 75 degrees. For a
        // shaft from (0, 0) to (100, 0) and a barb at (80, 15), the barb vector is (-20, 15), 25
        // long, and the cosine is 0.8, about 37 degrees, which passes.
        const double cosine = -(sx * bx + sy * by) / length;
        if (cosine < cos75 || cosine > cos10)
            return std::nullopt;
    }
    // The ends run from the start of the stroke to the tip, which is why the head sits at the
    // "end".
    return Candidate{score, ShapeKind::arrow, lineEnds(q, shaft, 0, a), QStringLiteral("end")};
}

std::optional<Candidate> ellipseTest(const Polyline &r, double perimeter, double area)
{
    const Moments m = pointMoments(r, 0, r.size() - 1);
    const Axis axis = principalAxis(m);
    const double dx = axis.ux, dy = axis.uy;
    double su2 = 0, sv2 = 0, su4 = 0, sv4 = 0, su2v2 = 0;
    std::vector<std::pair<double, double>> uv;
    // u and v are coordinates along and across the principal axis, measured from the mean of the
    // points.
    for (size_t i = 0; i < r.size(); ++i) {
        const double u = (r.x[i] - m.mx) * dx + (r.y[i] - m.my) * dy;
        const double v = (r.y[i] - m.my) * dx - (r.x[i] - m.mx) * dy;
        uv.emplace_back(u, v);
        su2 += u * u;
        sv2 += v * v;
        su4 += u * u * u * u;
        sv4 += v * v * v * v;
        su2v2 += u * u * v * v;
    }
    // Solves for the A and B that bring A·u² + B·v² closest to 1 in the least squares sense. The
    // determinant is zero when the points do not settle both, as when all lie on one line.
    const double det = sv4 * su4 - su2v2 * su2v2;
    if (!(det > 0))
        return std::nullopt;
    const double A = (su2 * sv4 - sv2 * su2v2) / det;
    const double B = (sv2 * su4 - su2 * su2v2) / det;
    // Just two positive values describe an ellipse; otherwise the roots below would fail.
    if (!(A > 0) || !(B > 0))
        return std::nullopt;
    double err = 0;
    for (const auto &[u, v] : uv) {
        // How far the point lies off the ellipse as a share of its radius: 4 percent outside gives
        // 0.04. A root mean square of 0.08 scores 1.
        const double e = std::sqrt(A * u * u + B * v * v) - 1;
        err += e * e;
    }
    const double score = std::sqrt(err / double(uv.size())) / 0.08;
    if (score > 1)
        return std::nullopt;
    // The principal axis need not be the longer one after the fit; if the other is, the direction
    // is turned by 90 degrees.
    const double alongD = 1 / std::sqrt(A), acrossD = 1 / std::sqrt(B);
    double major = std::max(alongD, acrossD), minor = std::min(alongD, acrossD);
    double ux = alongD >= acrossD ? dx : -dy;
    double uy = alongD >= acrossD ? dy : dx;
    if (ux < 0 || (ux == 0 && uy < 0)) {
        ux = -ux;
        uy = -uy;
    }
    const double pi = std::numbers::pi;
    if (area < 0.8 * pi * major * minor || area > 1.25 * pi * major * minor)
        return std::nullopt;
    // Compares with Ramanujan's approximation of an ellipse's circumference. A stroke that goes
    // round twice is about twice as long and fails the 1.35 limit.
    if (perimeter > 1.35 * pi * (3 * (major + minor) - std::sqrt((3 * major + minor) * (major + 3 * minor))))
        return std::nullopt;
    ShapeKind kind = ShapeKind::ellipse;
    // Half axes of 50 and 46 differ by less than a tenth of the larger, so the shape becomes a
    // circle of radius 48 with no tilt.
    if (major * 0.1 >= major - minor) {
        kind = ShapeKind::circle;
        major = minor = (major + minor) / 2;
        ux = 1;
        uy = 0;
    }
    const double nx = -uy, ny = ux;
    // The shape is given by the four corners of the box around the ellipse, tilted with its axes.
    const std::vector<std::pair<double, double>> corners{
        {m.mx - major * ux - minor * nx, m.my - major * uy - minor * ny},
        {m.mx + major * ux - minor * nx, m.my + major * uy - minor * ny},
        {m.mx + major * ux + minor * nx, m.my + major * uy + minor * ny},
        {m.mx - major * ux + minor * nx, m.my - major * uy + minor * ny}};
    return Candidate{score, kind, rounded(corners), std::nullopt};
}

std::optional<Candidate> polygonTest(const Polyline &r, double perimeter, double area)
{
    const int n = int(r.size());
    const std::vector<int> c = refineCorners(findCorners(r, true), n, r);
    const size_t k = c.size();
    if (k < 3 || k > 8)
        return std::nullopt;
    std::vector<Line> sides;
    for (size_t i = 0; i < k; ++i) {
        // On sides longer than five steps the two corner points are left out, since a rounded
        // corner would pull the fitted line. The end index may pass n, which pointMoments wraps.
        const int gap = ((c[(i + 1) % k] - c[i]) % n + n) % n;
        const int j0 = gap > 5 ? 1 : 0;
        sides.push_back(fitLine(r, size_t(c[i] + j0), size_t(c[i] + gap - j0)));
    }
    std::vector<std::pair<double, double>> v;
    // Each vertex is where the fitted lines of its two sides meet, which sharpens rounded corners.
    // Sides less than about 3 degrees from parallel would meet far away or nowhere, so the drawn
    // corner is kept for them.
    for (size_t i = 0; i < k; ++i) {
        const Line &a = sides[(i + k - 1) % k];
        const Line &b = sides[i];
        const double cross = b.uy * a.ux - b.ux * a.uy;
        if (std::abs(cross) < 0.05) {
            v.emplace_back(r.x[size_t(c[i])], r.y[size_t(c[i])]);
            continue;
        }
        // a.m + t·a.u = b.m + s·b.u
        const double t = ((b.mx - a.mx) * b.uy - (b.my - a.my) * b.ux) / (a.ux * b.uy - a.uy * b.ux);
        v.emplace_back(a.mx + t * a.ux, a.my + t * a.uy);
    }
    ShapeKind kind = ShapeKind::polygon;
    if (k == 3) {
        kind = ShapeKind::triangle;
    } else if (k == 4) {
        // Comes before the right-angle test, because a square standing on its corner passes that
        // too. It is a diamond when one diagonal is near horizontal and the other near vertical.
        const auto d1 = axisOf(v[2].first - v[0].first, v[2].second - v[0].second);
        const auto d2 = axisOf(v[3].first - v[1].first, v[3].second - v[1].second);
        if (d1 && d2 && *d1 != *d2) {
            kind = ShapeKind::diamond;
        } else {
            bool right = true;
            // Each corner must be within 12 degrees of a right angle; a quadrilateral that fails
            // stays a polygon with its own vertices.
            for (size_t i = 0; i < 4 && right; ++i) {
                const auto &p = v[(i + 3) % 4];
                const auto &cur = v[i];
                const auto &next = v[(i + 1) % 4];
                const double ax = p.first - cur.first, ay = p.second - cur.second;
                const double bx = next.first - cur.first, by = next.second - cur.second;
                const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
                right = la > 0 && lb > 0 && std::abs((ax * bx + ay * by) / (la * lb)) <= sin12;
            }
            if (right) {
                const Rectangle fitted = fitRectangle(v);
                v = fitted.corners;
                kind = fitted.square ? ShapeKind::square : ShapeKind::rect;
            }
        }
    }
    // Rejects outlines that cross themselves. Neighbouring sides share a vertex and are skipped,
    // so for four sides just the pairs 0 and 2, 1 and 3 are checked.
    for (size_t i = 0; i < k; ++i) {
        for (size_t j = i + 1; j < k; ++j) {
            if (j == i + 1 || (i == 0 && j == k - 1))
                continue;
            const auto &a = v[i], &b = v[(i + 1) % k], &c2 = v[j], &d = v[(j + 1) % k];
            if (segmentsIntersect(a.first, a.second, b.first, b.second, c2.first, c2.second, d.first, d.second))
                return std::nullopt;
        }
    }
    const auto [score, polygonPerimeter] = polygonError(r, v);
    // Written as a negation so that a NaN, as from a perimeter of zero, is rejected too.
    if (!(score <= 1))
        return std::nullopt;
    std::vector<double> flat;
    for (const auto &[x, y] : v)
        flat.insert(flat.end(), {x, y});
    const double t = std::abs(signedArea(flat));
    // The drawn loop and the fitted polygon must enclose about the same area, which a small
    // distance to the sides alone does not ensure.
    if (area < 0.8 * t || area > 1.25 * t)
        return std::nullopt;
    if (perimeter > 1.35 * polygonPerimeter)
        return std::nullopt;
    return Candidate{score, kind, rounded(v), std::nullopt};
}

} // namespace

QString shapeKindName(ShapeKind kind)
{
    switch (kind) {
    case ShapeKind::line: return QStringLiteral("line");
    case ShapeKind::arrow: return QStringLiteral("arrow");
    case ShapeKind::rect: return QStringLiteral("rect");
    case ShapeKind::square: return QStringLiteral("square");
    case ShapeKind::circle: return QStringLiteral("circle");
    case ShapeKind::ellipse: return QStringLiteral("ellipse");
    case ShapeKind::triangle: return QStringLiteral("triangle");
    case ShapeKind::diamond: return QStringLiteral("diamond");
    case ShapeKind::polygon: return QStringLiteral("polygon");
    }
    return {};
}

std::optional<RecognizedShape> recognizeShape(const Points &points, bool onePass)
{
    const ChannelViews views = channelViews(points);
    if (!views.x || !views.y)
        return std::nullopt;
    Polyline p;
    const size_t count = std::min(views.x->size(), views.y->size());
    p.x.reserve(count);
    p.y.reserve(count);
    double minX = infinity, maxX = -infinity, minY = infinity, maxY = -infinity;
    for (size_t i = 0; i < count; ++i) {
        // Repeats are compared before scaling, on the raw values, so a pen held still adds no
        // segments of zero length.
        if (i > 0 && (*views.x)[i] == (*views.x)[i - 1] && (*views.y)[i] == (*views.y)[i - 1])
            continue;
        const double x = (*views.x)[i] / 20.0, y = (*views.y)[i] / 20.0;
        p.append(x, y);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    if (p.size() <= 3)
        return std::nullopt;
    // The larger side of the bounding box counts, so a long flat line passes. The limit applies
    // after scaling: 12 here is 240 in raw units.
    if (std::max(maxX - minX, maxY - minY) < 12)
        return std::nullopt;
    // Only the lengths, the closing-tail trim and the two resamplings pass over every drawn
    // point. onePass measures each segment once for all of them; the plain form measures again
    // in each, and stays as what the one pass must agree with.
    std::optional<Traced> traced;
    if (onePass)
        traced.emplace(p);
    const double w = traced ? traced->along.back() : polylineLength(p, false);
    const Polyline q = traced ? resampleOpen(p, *traced, 64) : resample(p, 64, false);
    const double k = polylineLength(q, false);

    std::vector<Candidate> candidates;
    const double c = distance(q, 0, 63);
    // The path may be at most a quarter longer than the straight way between its ends. A length of
    // 200 with a root mean square distance of 3 then scores 0.5.
    if (k > 0 && c > 0 && k <= 1.25 * c) {
        const Line line = fitLine(q, 0, 63);
        const double score = line.rms / k / 0.03;
        if (score <= 1)
            candidates.push_back({score, ShapeKind::line, lineEnds(q, line, 0, 63), std::nullopt});
    }
    if (auto arrow = recognizeArrow(q, k))
        candidates.push_back(std::move(*arrow));
    // Closed shapes are tried after line and arrow have both failed, and if the gap between the
    // ends is under 15 percent of the drawn length.
    if (candidates.empty() && distance(p, p.size() - 1, 0) < 0.15 * w) {
        double perimeter = 0;
        Polyline r;
        if (traced) {
            const size_t cut = closingTailCut(p, w, [&traced](size_t i) { return traced->segment[i]; });
            const double closing = distance(p, cut, 0);
            // With cut at 0 a single point is left, for which polylineLength gives 0 as well.
            perimeter = cut > 0 ? traced->along[cut] + closing : 0;
            r = resampleClosedPrefix(p, *traced, cut, closing, 64);
        } else {
            const Polyline t = trimClosingTail(p, w);
            perimeter = polylineLength(t, true);
            r = resample(t, 64, true);
        }
        std::vector<double> flat;
        for (size_t i = 0; i < r.size(); ++i)
            flat.insert(flat.end(), {r.x[i], r.y[i]});
        const double area = std::abs(signedArea(flat));
        if (auto ellipse = ellipseTest(r, perimeter, area))
            candidates.push_back(std::move(*ellipse));
        if (auto polygon = polygonTest(r, perimeter, area))
            candidates.push_back(std::move(*polygon));
    }
    if (candidates.empty())
        return std::nullopt;
    // The comparison is strict, so on equal scores the earlier candidate stays: line before arrow,
    // ellipse before polygon.
    const Candidate *best = &candidates.front();
    for (const Candidate &candidate : candidates)
        if (candidate.score < best->score)
            best = &candidate;
    // A score of 0 gives 1, 0.5 gives 0.9, and 1 gives 0.8, the lowest confidence let through.
    const double confidence = round3(1 - 0.2 * best->score);
    if (confidence < 0.8)
        return std::nullopt;
    return RecognizedShape{best->kind, best->points, best->heads, confidence};
}

PaperShape shapeFromStroke(const RecognizedShape &shape, const InkStroke &stroke, const QString &id)
{
    PaperShape out;
    out.id = id;
    // Square and circle are stored as "rect" and "ellipse"; their equal sides remain in the points
    // alone.
    out.shape = shape.kind == ShapeKind::square  ? QStringLiteral("rect")
                : shape.kind == ShapeKind::circle ? QStringLiteral("ellipse")
                                                  : shapeKindName(shape.kind);
    out.points = shape.points;
    out.color = stroke.color;
    out.width = stroke.width;
    out.opacity = stroke.opacity;
    out.heads = shape.heads;
    // The drawn stroke is kept inside the shape, without its id, so that the id given here is the
    // one that names the object.
    InkStroke source = stroke;
    source.id.reset();
    out.sourceInk = source;
    out.group = stroke.group;
    return out;
}

} // namespace velm::paper
