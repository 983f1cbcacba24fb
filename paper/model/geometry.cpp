/*
 * Maps points through transforms and answers plane questions about flat point lists: bounds,
 * containment, area, distance and crossing. The larger answers rest on smaller ones:
 * polylinesIntersect tries pairs of segments with segmentsIntersect, which reads the signs of
 * cross, and ellipsePolygon samples the curves of ellipseBeziers. Touching is decided by exact
 * comparison with zero, so even small changes to the arithmetic can change an answer.
 */
#include "paper/model/geometry.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace velm::paper {

namespace {

// Halves go towards positive infinity, not away from zero: with factor 100, 0.125 gives 0.13 and
// -0.125 gives -0.12.
double roundTo(double v, double factor)
{
    return std::floor(v * factor + 0.5) / factor + 0.0;
}

double cross(double ux, double uy, double wx, double wy)
{
    return ux * wy - uy * wx;
}

// Tells whether a point lies on segment A–B only once cross has put it on the line; alone it
// accepts the whole box around the segment.
bool withinBox(double px, double py, double ax, double ay, double bx, double by)
{
    return px >= std::min(ax, bx) && px <= std::max(ax, bx) && py >= std::min(ay, by) &&
           py <= std::max(ay, by);
}

// Signs are compared because the product of two tiny values could underflow to zero. A zero on
// either side gives false.
bool oppositeSigns(double p, double q)
{
    return (p > 0 && q < 0) || (p < 0 && q > 0);
}

struct Point {
    double x;
    double y;
};

// A missing or short corner reads as the origin, so ellipseBeziers can ask for four without
// checking the list.
Point corner(const std::vector<std::vector<double>> &corners, size_t i)
{
    if (i >= corners.size() || corners[i].size() < 2)
        return {0, 0};
    return {corners[i][0], corners[i][1]};
}

} // namespace

std::optional<Affine> Affine::normalized() const
{
    const Affine r{roundTo(a, 1000000), roundTo(b, 1000000), roundTo(c, 1000000),
                   roundTo(d, 1000000), roundTo(e, 100),     roundTo(f, 100)};
    // Compared after rounding, so a near identity counts too: a = 1.0000004 becomes 1 and e =
    // 0.004 becomes 0.
    if (r == Affine{})
        return std::nullopt;
    return r;
}

// If this adds 10 to x and o doubles it, x = 3 goes to 16; with the roles swapped it goes to 26.
Affine Affine::multiply(const Affine &o) const
{
    return {a * o.a + c * o.b,       b * o.a + d * o.b,       a * o.c + c * o.d,
            b * o.c + d * o.d,       a * o.e + c * o.f + e,   b * o.e + d * o.f + f};
}

std::optional<Affine> Affine::inverted() const
{
    const double det = a * d - b * c;
    if (std::abs(det) < 1e-12)
        return std::nullopt;
    Affine r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    // The old offset goes through the inverted linear part and is negated, so r.a to r.d must be
    // set first. Doubling and adding 10 inverts to halving and subtracting 5.
    r.e = -(e * r.a + f * r.c);
    r.f = -(e * r.b + f * r.d);
    return r;
}

// s is the sum of the squared stretches, det their product and r the difference of their squares.
// For a = 3, d = 2: s = 13, det = 6, r = 5, giving 3 and 2.
std::pair<double, double> Affine::singularValues() const
{
    const double s = a * a + b * b + c * c + d * d;
    const double det = std::abs(a * d - b * c);
    // Under a uniform scale the difference is zero and rounding may push it just below; the clamp
    // keeps sqrt from giving NaN.
    const double r = std::sqrt(std::max(0.0, s * s - 4 * det * det));
    return {std::sqrt((s + r) / 2), std::sqrt(std::max(0.0, (s - r) / 2))};
}

double Affine::scale() const
{
    return std::sqrt(std::abs(a * d - b * c));
}

std::optional<Affine> readAffine(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.size() != 6)
        return std::nullopt;
    for (const QJsonValue &v : array) {
        if (!v.isDouble())
            return std::nullopt;
    }
    return Affine{array.at(0).toDouble(), array.at(1).toDouble(), array.at(2).toDouble(),
                  array.at(3).toDouble(), array.at(4).toDouble(), array.at(5).toDouble()};
}

QJsonValue writeAffine(const Affine &m)
{
    return QJsonArray{m.a, m.b, m.c, m.d, m.e, m.f};
}

std::optional<QRectF> pointsBounds(const std::vector<double> &points)
{
    const size_t count = points.size() / 2;
    if (count == 0)
        return std::nullopt;
    double minX = points[0], maxX = points[0], minY = points[1], maxY = points[1];
    for (size_t i = 1; i < count; ++i) {
        minX = std::min(minX, points[2 * i]);
        maxX = std::max(maxX, points[2 * i]);
        minY = std::min(minY, points[2 * i + 1]);
        maxY = std::max(maxY, points[2 * i + 1]);
    }
    return QRectF(minX, minY, maxX - minX, maxY - minY);
}

std::vector<double> boxCorners(const QRectF &box, const std::optional<Affine> &m)
{
    const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
    std::vector<double> out{x, y, x + w, y, x + w, y + h, x, y + h};
    if (m) {
        for (size_t i = 0; i < out.size(); i += 2) {
            const double px = out[i], py = out[i + 1];
            out[i] = m->a * px + m->c * py + m->e;
            out[i + 1] = m->b * px + m->d * py + m->f;
        }
    }
    return out;
}

QRectF unite(const QRectF &r0, const QRectF &r1)
{
    const double x = r0.x() > r1.x() ? r1.x() : r0.x();
    const double y = r0.y() > r1.y() ? r1.y() : r0.y();
    const double right = std::max(r0.x() + r0.width(), r1.x() + r1.width());
    const double bottom = std::max(r0.y() + r0.height(), r1.y() + r1.height());
    return QRectF(x, y, right - x, bottom - y);
}

std::vector<double> ellipseBeziers(const std::vector<std::vector<double>> &corners)
{
    const Point p0 = corner(corners, 0), p1 = corner(corners, 1), p2 = corner(corners, 2),
                p3 = corner(corners, 3);
    // p2 serves only the centre; u and v, half the sides leaving p0, carry the rotation and skew
    // of the corners.
    const double cx = (p0.x + p2.x) / 2, cy = (p0.y + p2.y) / 2;
    const double ux = (p1.x - p0.x) / 2, uy = (p1.y - p0.y) / 2;
    const double vx = (p3.x - p0.x) / 2, vy = (p3.y - p0.y) / 2;
    const double k = 0.5522847498307936;
    // Each point is c + su·u + sv·v.
    const double s[13][2] = {{1, 0},  {1, k},  {k, 1},  {0, 1},   {-k, 1},  {-1, k}, {-1, 0},
                             {-1, -k}, {-k, -1}, {0, -1}, {k, -1}, {1, -k}, {1, 0}};
    std::vector<double> out(26);
    for (int i = 0; i < 13; ++i) {
        out[size_t(2 * i)] = cx + s[i][0] * ux + s[i][1] * vx;
        out[size_t(2 * i + 1)] = cy + s[i][0] * uy + s[i][1] * vy;
    }
    return out;
}

std::vector<double> ellipsePolygon(const std::vector<std::vector<double>> &corners, int n)
{
    std::vector<double> out;
    if (n <= 0)
        return out;
    out.reserve(size_t(8) * size_t(n));
    const std::vector<double> b = ellipseBeziers(corners);
    for (int segment = 0; segment < 4; ++segment) {
        // Steps by six doubles, three points, because each segment ends where the next starts; the
        // last one reads indices 18 to 25.
        const double *p = b.data() + 6 * segment; // P0, C1, C2, P1
        for (int i = 0; i < n; ++i) {
            // t stops short of 1, as a quarter's end is pushed as the start of the next.
            const double t = double(i) / n;
            const double u = 1 - t;
            const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            out.push_back(w0 * p[0] + w1 * p[2] + w2 * p[4] + w3 * p[6]);
            out.push_back(w0 * p[1] + w1 * p[3] + w2 * p[5] + w3 * p[7]);
        }
    }
    return out;
}

bool pointInPolygon(double x, double y, const std::vector<double> &polygon)
{
    const size_t count = polygon.size() / 2;
    if (count == 0)
        return false;
    bool inside = false;
    for (size_t i = 0, j = count - 1; i < count; j = i++) {
        const double xi = polygon[2 * i], yi = polygon[2 * i + 1];
        const double xj = polygon[2 * j], yj = polygon[2 * j + 1];
        // Counts edges to the right of the point. The first test skips level edges, so yj - yi is
        // never zero in the division, and a boundary passing through a vertex at height y counts
        // once. In a square from 0 to 4, (0, 2) is inside and (4, 2) outside.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

double signedArea(const std::vector<double> &points)
{
    const size_t count = points.size() / 2;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t next = (i + 1) % count;
        sum += points[2 * i] * points[2 * next + 1] - points[2 * next] * points[2 * i + 1];
    }
    return sum / 2;
}

double segmentDistanceSquared(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double length = dx * dx + dy * dy;
    double t = 0;
    // A zero-length segment keeps t = 0 and measures to A. From (5, 3) to the segment (0, 0)–(4,
    // 0), t is 1.25, clamped to 1, and the result is 1 + 9 = 10.
    if (length > 0)
        t = std::clamp(((px - ax) * dx + (py - ay) * dy) / length, 0.0, 1.0);
    const double qx = px - (ax + t * dx), qy = py - (ay + t * dy);
    return qx * qx + qy * qy;
}

bool segmentsIntersect(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                       double dy)
{
    const double d1 = cross(bx - ax, by - ay, cx - ax, cy - ay);
    const double d2 = cross(bx - ax, by - ay, dx - ax, dy - ay);
    const double d3 = cross(dx - cx, dy - cy, ax - cx, ay - cy);
    const double d4 = cross(dx - cx, dy - cy, bx - cx, by - cy);
    if (oppositeSigns(d1, d2) && oppositeSigns(d3, d4))
        return true;
    // A zero only puts a point on the endless line; the box check confines it to the segment. This
    // catches touching ends and overlaps along one line: (0, 0)–(4, 0) meets (2, 0)–(2, 3) through
    // d1 = 0.
    return (d1 == 0 && withinBox(cx, cy, ax, ay, bx, by)) || (d2 == 0 && withinBox(dx, dy, ax, ay, bx, by)) ||
           (d3 == 0 && withinBox(ax, ay, cx, cy, dx, dy)) || (d4 == 0 && withinBox(bx, by, cx, cy, dx, dy));
}

bool polylinesIntersect(const std::vector<double> &p, bool closedP, const std::vector<double> &q, bool closedQ)
{
    // Signed, so that an empty open list gives -1 segments instead of a huge count. A closed
    // single point gives one segment onto itself, an open one none.
    const qsizetype pointsP = qsizetype(p.size() / 2), pointsQ = qsizetype(q.size() / 2);
    const qsizetype segmentsP = closedP ? pointsP : pointsP - 1;
    const qsizetype segmentsQ = closedQ ? pointsQ : pointsQ - 1;
    if (segmentsP <= 0 || segmentsQ <= 0)
        return false;
    for (qsizetype i = 0; i < segmentsP; ++i) {
        const size_t a = size_t(i), b = size_t((i + 1) % pointsP);
        for (qsizetype j = 0; j < segmentsQ; ++j) {
            const size_t c = size_t(j), d = size_t((j + 1) % pointsQ);
            if (segmentsIntersect(p[2 * a], p[2 * a + 1], p[2 * b], p[2 * b + 1], q[2 * c], q[2 * c + 1],
                                  q[2 * d], q[2 * d + 1]))
                return true;
        }
    }
    return false;
}

} // namespace velm::paper
