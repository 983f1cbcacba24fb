/*
 * Places a page's objects on the strip by multiplying coordinates by scale and then adding offset
 * to y. For shapes, curvesOfShape filters the points, picks the outlines by shape name, turns each
 * into a chain of cubic segments and wraps it as a Curve. shapeInk repeats those choices by
 * arithmetic alone, so a change to the points or outlines of one must be made in the other. textOf
 * and imageOf stand apart: the first orders and joins the text boxes through nodeText, the second
 * splits a picture's matrix into size, position, turn and mirroring.
 */
#include "notability/shapes.h"

#include "document/text.h"
#include "notability/blanks.h"
#include "notability/curves.h"

#include <QPointF>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace velm::notability {

namespace {

// The control distance that makes four cubic arcs a circle.
constexpr double kKappa = 0.5522847498;
constexpr int kMaxTextClusters = 1'000'000;

using Path = std::vector<QPointF>;

// Each straight side as a cubic segment, so the curve reads as Bezier like every other.
Path straightPath(const Path &outline)
{
    // An outline of n points becomes 3(n - 1) + 1 points: (0,0), (3,0) gives (0,0), (1,0), (2,0),
    // (3,0).
    Path path;
    // Without this, size() - 1 would wrap round, being unsigned, and front() would have nothing to
    // return.
    if (outline.empty())
        return path;
    path.reserve(3 * (outline.size() - 1) + 1);
    path.push_back(outline.front());
    for (std::size_t i = 1; i < outline.size(); ++i) {
        const QPointF p = outline[i - 1];
        const QPointF q = outline[i];
        path.push_back(p + (q - p) / 3);
        path.push_back(p + 2 * (q - p) / 3);
        path.push_back(q);
    }
    return path;
}

// An open V at the tip, its arms reaching back along the line from `from`.
Path arrowhead(QPointF tip, QPointF from, double width, double scale)
{
    // Four line widths but at least 6 units, then scaled, as tip and from arrive already scaled.
    // Width 1 gives 6, width 2 gives 8.
    const double length = std::max(4 * width, 6.0) * scale;
    const QPointF along = tip - from;
    // The lower bound on the divisor matters when tip and from coincide: d is then zero and all
    // three points fall on the tip instead of becoming NaN.
    const QPointF d = along / std::max(std::hypot(along.x(), along.y()), 1e-9) * length;
    const QPointF base = tip - d;
    // Each arm ends 0.6 of the length to the side of the base. With tip (10,0), from (0,0) and
    // length 6, the base is (4,0) and the arms end at (4,3.6) and (4,-3.6).
    return {QPointF(base.x() - 0.6 * d.y(), base.y() + 0.6 * d.x()), tip,
            QPointF(base.x() + 0.6 * d.y(), base.y() - 0.6 * d.x())};
}

QPointF lerp(QPointF p, QPointF q)
{
    return p + (q - p) * 0.2;
}

// Four arcs round the box's corners P0..P3; an opaque one runs on over a fifth of its first arc
// so that the closing seam is drawn over once more.
Path ellipsePath(const Path &corners, bool opaque)
{
    // Center and half sides come from the corners themselves, so a turned or slanted box works as
    // well. Corners (0,0), (4,0), (4,2), (0,2) give center (2,1), and the path starts at (4,1),
    // the middle of the side P1P2.
    const QPointF c = (corners[0] + corners[2]) / 2;
    const QPointF u = (corners[1] - corners[0]) / 2;
    const QPointF v = (corners[3] - corners[0]) / 2;
    const auto e = [&](double a, double b) { return c + a * u + b * v; };
    const double k = kKappa;
    Path path{e(1, 0),  e(1, k),   e(k, 1),   e(0, 1),  e(-k, 1), e(-1, k), e(-1, 0),
              e(-1, -k), e(-k, -1), e(0, -1), e(k, -1), e(1, -k), e(1, 0)};
    if (opaque) {
        // De Casteljau's split of the first arc at 0.2. The path already ends on a, so three more
        // points complete the extra segment: 13 points become 16.
        const QPointF a = e(1, 0);
        const QPointF b = e(1, k);
        const QPointF cc = e(k, 1);
        const QPointF d = e(0, 1);
        const QPointF ab = lerp(a, b);
        const QPointF bc = lerp(b, cc);
        const QPointF abc = lerp(ab, bc);
        path.push_back(ab);
        path.push_back(abc);
        path.push_back(lerp(abc, lerp(bc, lerp(cc, d))));
    }
    return path;
}

// Spaces and tabs don't count, so trimming with this keeps a first line's indentation.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}


} // namespace

std::vector<Curve> curvesOfShape(const velm::paper::PaperShape &shape, double scale, double offset)
{
    Path points;
    // Entries that aren't a pair are dropped before the shape is judged, so the counts below refer
    // to usable points. With scale 2 and offset 100, (3,5) becomes (6,110).
    for (const std::vector<double> &entry : shape.points)
        if (entry.size() == 2)
            points.emplace_back(entry[0] * scale, entry[1] * scale + offset);
    if (points.size() < 2)
        return {};

    std::vector<Path> paths;
    const double opacity = shape.opacity.value_or(1.0);
    if (shape.shape == QLatin1String("line") || shape.shape == QLatin1String("arrow")) {
        paths.push_back(straightPath({points[0], points[1]}));
        // A stated value wins over the shape's name: a line can have heads, and an arrow whose
        // value is none of the three tested gets none. Only an arrow without a value defaults to
        // "end".
        const QString heads =
            shape.heads ? *shape.heads : (shape.shape == QLatin1String("arrow") ? QStringLiteral("end") : QString());
        const bool both = heads == QLatin1String("both");
        if (both || heads == QLatin1String("end"))
            paths.push_back(straightPath(arrowhead(points[1], points[0], shape.width, scale)));
        if (both || heads == QLatin1String("start"))
            paths.push_back(straightPath(arrowhead(points[0], points[1], shape.width, scale)));
    } else if (shape.shape == QLatin1String("ellipse") && points.size() == 4) {
        paths.push_back(ellipsePath(points, opacity >= 1));
    } else {
        // Also takes an ellipse without exactly four usable points and any other shape name.
        // Repeating the first point adds the closing side.
        Path closed = points;
        closed.push_back(points.front());
        paths.push_back(straightPath(closed));
    }

    const std::array<quint8, 3> rgb = rgbBytes(shape.color);
    std::vector<Curve> curves;
    curves.reserve(paths.size());
    for (const Path &path : paths) {
        Curve curve;
        curve.style = 3;
        curve.color = {rgb[0], rgb[1], rgb[2], alphaByte(opacity)};
        curve.width = shape.width * scale;
        curve.points.reserve(path.size());
        for (const QPointF &p : path)
            curve.points.emplace_back(p.x(), p.y());
        // Every path has 3n + 1 points, of which n + 1 lie on the curve: 4 give 2, 13 give 5.
        // Widths and forces need one value for each of those.
        const std::size_t onCurve = (path.size() - 1) / 3 + 1;
        curve.fractionalWidths = std::vector<double>(onCurve, 1.0);
        curve.forces = std::vector<double>(onCurve, 1.0);
        curves.push_back(std::move(curve));
    }
    return curves;
}

ShapeInk shapeInk(const velm::paper::PaperShape &shape)
{
    qint64 usable = 0;
    for (const std::vector<double> &entry : shape.points)
        usable += entry.size() == 2 ? 1 : 0;
    if (usable < 2)
        return {};
    if (shape.shape == QLatin1String("line") || shape.shape == QLatin1String("arrow")) {
        const QString heads =
            shape.heads ? *shape.heads : (shape.shape == QLatin1String("arrow") ? QStringLiteral("end") : QString());
        const bool both = heads == QLatin1String("both");
        // The line's one segment, and three points' two segments for each arrowhead.
        const qint64 arrowheads = (both || heads == QLatin1String("end") ? 1 : 0) +
                                  (both || heads == QLatin1String("start") ? 1 : 0);
        // An arrow with both heads gives 3 curves and 4 + 7 * 2 = 18 points.
        return {1 + arrowheads, 4 + 7 * arrowheads};
    }
    if (shape.shape == QLatin1String("ellipse") && usable == 4)
        return {1, shape.opacity.value_or(1.0) >= 1 ? 16 : 13};
    // The outline closed: one segment per point.
    return {1, 3 * usable + 1};
}

QString nodeText(const velm::doc::Node &node)
{
    if (node.type == QLatin1String("hardBreak"))
        return QStringLiteral("\n");
    // A node with text of its own ends the descent; its children, if it has some, aren't visited.
    if (node.text)
        return *node.text;
    QString text;
    for (const velm::doc::Node &child : node.content)
        text += nodeText(child);
    return text;
}

QString textOf(const velm::paper::Paper &paper)
{
    QStringList boxes;
    for (const velm::paper::PaperPage &page : paper.pages) {
        std::vector<const velm::paper::PaperTextBox *> onPage;
        for (const velm::paper::PaperObject &object : page.objects)
            if (const auto *box = std::get_if<velm::paper::PaperTextBox>(&object))
                onPage.push_back(box);
        // Stable, so boxes at the same position keep their order on the page.
        std::stable_sort(onPage.begin(), onPage.end(), [](const auto *a, const auto *b) {
            return a->y < b->y || (a->y == b->y && a->x < b->x);
        });
        for (const velm::paper::PaperTextBox *box : onPage) {
            QStringList paragraphs;
            for (const velm::doc::Node &node : box->content)
                paragraphs << nodeText(node);
            const QString text = trimmedBy(paragraphs.join(u'\n'), isLineBreak);
            // A box of nothing but line breaks is left out, so it adds no separator. Boxes "A\nB"
            // and "C" join to "A\nB\n\nC", and the cluster limit applies to that joined text,
            // separators included.
            if (!text.isEmpty())
                boxes << text;
        }
    }
    return leftGraphemes(boxes.join(QStringLiteral("\n\n")), kMaxTextClusters);
}

QString leftGraphemes(const QString &text, qint64 count)
{
    return velm::text::truncateGraphemes(text, count);
}

Image imageOf(const velm::paper::PaperImage &picture, double scale, double offset, qint32 index, qint32 number)
{
    const velm::paper::Affine m = picture.m.value_or(velm::paper::Affine{});
    // The lengths of the matrix's columns are the stretch along the picture's width and height.
    // Together with the first column's direction and the determinant's sign they are all that is
    // kept, so a skew isn't carried over.
    const double sx = std::hypot(m.a, m.b);
    const double sy = std::hypot(m.c, m.d);
    const bool mirrored = m.a * m.d - m.c * m.b < 0;
    // A mirrored picture is read back as mirrored first and then turned, so its turn is the one
    // left once the mirror is taken out of the first column.
    const double angle = mirrored ? std::atan2(-m.b, -m.a) : std::atan2(m.b, m.a);
    // The center is mapped because turning and mirroring about it leave it in place. The top left
    // corner further down is then that of the unturned picture, half its size away from the
    // center.
    const double cx = m.a * (picture.x + picture.w / 2) + m.c * (picture.y + picture.h / 2) + m.e;
    const double cy = m.b * (picture.x + picture.w / 2) + m.d * (picture.y + picture.h / 2) + m.f;

    Image image;
    image.path = QStringLiteral("Images/Image %1.png").arg(number);
    image.width = sx * picture.w * scale;
    image.height = sy * picture.h * scale;
    image.x = cx * scale - image.width / 2;
    image.y = cy * scale + offset - image.height / 2;
    const double degrees = angle * 180 / std::numbers::pi;
    // Rounding noise and -0 become a plain 0; other angles keep six decimals.
    image.rotation = std::fabs(degrees) < 1e-9 ? 0 : std::round(degrees * 1'000'000) / 1'000'000;
    image.flippedHorizontally = mirrored;
    // A top-to-bottom flip needs no flag of its own: it equals the horizontal mirror plus a half
    // turn, which the angle carries.
    image.flippedVertically = false;
    image.zIndex = index;
    return image;
}

} // namespace velm::notability
