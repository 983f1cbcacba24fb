#pragma once

#include <QJsonValue>
#include <QRectF>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

// Transforms and plane geometry of paper objects. Flat point lists are x0, y0, x1, y1, …; a
// trailing odd value is ignored. Every function is pure, keeps no state and never throws; the
// results must be the same on every machine, so nothing here may be contracted or fast-math'd.
namespace velm::paper {

// The six-number transform (a, b, c, d, e, f): (x, y) maps to (a·x + c·y + e, b·x + d·y + f),
// the order of SVG's matrix() and of QTransform(m11 = a, m12 = b, m21 = c, m22 = d, dx = e, dy = f).
struct Affine {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double e = 0;
    double f = 0;

    // a–d rounded half up to six decimals and e, f to two, negative zeros made positive;
    // nothing when that is the identity, so the object then carries no "m".
    std::optional<Affine> normalized() const;
    // The transform that applies other first, then this one.
    Affine multiply(const Affine &other) const;
    // Nothing when the determinant is below 1e-12 in magnitude.
    std::optional<Affine> inverted() const;
    // The largest and the smallest stretch, larger first.
    std::pair<double, double> singularValues() const;
    // sqrt(|a·d − b·c|).
    double scale() const;

    friend bool operator==(const Affine &, const Affine &) = default;
};

// An array of exactly six JSON numbers; no range or invertibility check.
std::optional<Affine> readAffine(const QJsonValue &value);
// [a, b, c, d, e, f], unrounded.
QJsonValue writeAffine(const Affine &m);

// Bounds of the whole points; nothing for fewer than one point.
std::optional<QRectF> pointsBounds(const std::vector<double> &points);
// Top-left, top-right, bottom-right, bottom-left, each mapped through m when given.
std::vector<double> boxCorners(const QRectF &box, const std::optional<Affine> &m);
// The rectangle spanning both, neither skipped for being empty (unlike QRectF::united).
QRectF unite(const QRectF &r0, const QRectF &r1);

// The ellipse touching the middles of the sides of the four corners p0..p3 (p0 and p2
// opposite): a start point and four cubic segments, 13 points.
std::vector<double> ellipseBeziers(const std::vector<std::vector<double>> &corners);
// n samples per quarter of that ellipse, 4·n points, the first not repeated.
std::vector<double> ellipsePolygon(const std::vector<std::vector<double>> &corners, int n);

// Even-odd rule, strict comparisons.
bool pointInPolygon(double x, double y, const std::vector<double> &polygon);
// Positive when the points run clockwise on screen (y grows downwards).
double signedArea(const std::vector<double> &points);
// Squared distance from (px, py) to the segment A–B.
double segmentDistanceSquared(double px, double py, double ax, double ay, double bx, double by);
// Whether the segments A–B and C–D cross or touch.
bool segmentsIntersect(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                       double dy);
bool polylinesIntersect(const std::vector<double> &p, bool closedP, const std::vector<double> &q,
                        bool closedQ);

// Half up to two and three decimals. Inline: every point of every stroke outline is rounded.
inline double round2(double x)
{
    return std::floor(x * 100 + 0.5) / 100;
}
inline double round3(double x)
{
    return std::floor(x * 1000 + 0.5) / 1000;
}

} // namespace velm::paper
