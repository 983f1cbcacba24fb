/*
 * Works out where the objects of a page lie and answers which of them a point, a lasso or a path
 * touches. Outlines are flat lists of x and y in turn, in page coordinates, and bounds, hit tests
 * and selection are built on them. Hit tests and the lasso discard by a cheap box before they look
 * at a stroke's real points, which come from the GeometryContext and may be unavailable; the box
 * then stands in for the line. Nothing here changes a page or keeps state between calls.
 */
#include "paper/model/outlines.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace velm::paper {

namespace {

// The pad is added before stroke.m is handed on, so it is measured in the stroke's own units, not
// the page's. A box without exactly four numbers counts as an empty one at the origin.
std::vector<double> strokeBoxOutline(const InkStroke &stroke, double pad)
{
    double x = 0, y = 0, w = 0, h = 0;
    if (stroke.box.size() == 4) {
        x = stroke.box[0];
        y = stroke.box[1];
        w = stroke.box[2];
        h = stroke.box[3];
    }
    return boxCorners(QRectF(x - pad, y - pad, w + 2 * pad, h + 2 * pad), stroke.m);
}

// Text boxes and pictures turn about their top-left corner, then move to (x, y).
std::vector<double> boxPolygon(double x, double y, double w, double h, const std::optional<Affine> &m)
{
    if (!m)
        return {x, y, x + w, y, x + w, y + h, x, y + h};
    std::vector<double> out;
    out.reserve(8);
    // Corners are taken relative to the top-left one, so that the matrix turns about it, and x and
    // y are added last. With x 10, y 20, w 4 and a quarter turn (a 0, b 1, c -1, d 0, e and f 0),
    // the corner (4, 0) lands on (10, 24).
    const double local[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (const auto &p : local) {
        out.push_back(x + m->a * p[0] + m->c * p[1] + m->e);
        out.push_back(y + m->b * p[0] + m->d * p[1] + m->f);
    }
    return out;
}

bool nearPolyline(double x, double y, const std::vector<double> &line, bool closed, double d)
{
    const size_t count = line.size() / 2;
    if (count == 0)
        return false;
    // A single point has no segment for the loop below, so it is measured as a segment of no
    // length. Distances stay squared throughout, which spares the square roots.
    if (count == 1)
        return segmentDistanceSquared(x, y, line[0], line[1], line[0], line[1]) <= d * d;
    for (size_t i = 0; i + 1 < count; ++i)
        if (segmentDistanceSquared(x, y, line[2 * i], line[2 * i + 1], line[2 * i + 2], line[2 * i + 3]) <= d * d)
            return true;
    // The loop covers the segments between neighbours; a closed line also has the one from its
    // last point back to the first.
    return closed && segmentDistanceSquared(x, y, line[2 * count - 2], line[2 * count - 1], line[0], line[1]) <= d * d;
}

// The shape's outline with points at 0, ¼, ½ and ¾ of every segment, for the lasso.
std::vector<double> densified(const ShapeOutline &outline)
{
    const auto &p = outline.points;
    const size_t count = p.size() / 2;
    // Without a segment there is nothing to divide. For an open outline with no points, count - 1
    // below would also wrap round to a huge number.
    if (count < 2)
        return std::vector<double>(p.begin(), p.begin() + qsizetype(2 * count));
    std::vector<double> out;
    const size_t segments = outline.closed ? count : count - 1;
    for (size_t s = 0; s < segments; ++s) {
        const size_t a = s, b = (s + 1) % count;
        for (int q = 0; q < 4; ++q) {
            const double u = q / 4.0;
            out.push_back(p[2 * a] + u * (p[2 * b] - p[2 * a]));
            out.push_back(p[2 * a + 1] + u * (p[2 * b + 1] - p[2 * a + 1]));
        }
    }
    // Each segment stops at its ¾ point, so the end of an open line is still missing. A line of
    // two points thus gives 4 + 1 = 5 points, and a closed triangle 3 * 4 = 12.
    if (!outline.closed) {
        out.push_back(p[2 * count - 2]);
        out.push_back(p[2 * count - 1]);
    }
    return out;
}

} // namespace

double textBoxHeight(const PaperTextBox &box, const GeometryContext &context)
{
    if (box.h)
        return *box.h;
    if (context.textHeight)
        return context.textHeight(box);
    // With neither a stored nor a measured height, each content entry counts as 24 high and an
    // empty box as one entry: three entries give 72, none gives 24.
    return 24.0 * double(std::max<size_t>(box.content.size(), 1));
}

ShapeOutline shapeOutline(const PaperShape &shape)
{
    ShapeOutline out;
    // An ellipse with any other number of points is not refused; it falls through and is treated
    // as a polygon of the points it has.
    if (shape.shape == QLatin1String("ellipse") && shape.points.size() == 4) {
        out.points = ellipsePolygon(shape.points, 8);
        out.closed = true;
        return out;
    }
    out.points.reserve(2 * shape.points.size());
    for (const auto &point : shape.points) {
        // A malformed point becomes (0, 0) instead of being left out, so the outline keeps one
        // point for each of the shape's.
        const bool whole = point.size() == 2;
        out.points.push_back(whole ? point[0] : 0);
        out.points.push_back(whole ? point[1] : 0);
    }
    // Two points enclose nothing, so a shape that is neither a line nor an arrow still needs a
    // third to be closed and, with a fill, hit inside.
    out.closed = shape.shape != QLatin1String("line") && shape.shape != QLatin1String("arrow") &&
                 shape.points.size() > 2;
    return out;
}

std::vector<double> objectOutline(const PaperObject &object, const GeometryContext &context)
{
    if (const auto *stroke = std::get_if<InkStroke>(&object))
        return strokeBoxOutline(*stroke, 0.8 * stroke->width);
    if (const auto *shape = std::get_if<PaperShape>(&object)) {
        const QRectF b = pointsBounds(shapeOutline(*shape).points).value_or(QRectF(0, 0, 0, 0));
        double c = shape->width * 0.5;
        // Arrow heads reach further out than half the line's width. A width of 3 gives 1.5 + 12 =
        // 13.5, while a width of 1 takes the lower limit and gives 0.5 + 8 = 8.5.
        if (shape->heads || shape->shape == QLatin1String("arrow"))
            c += std::max(4 * shape->width, 8.0);
        return boxCorners(QRectF(b.x() - c, b.y() - c, b.width() + 2 * c, b.height() + 2 * c), std::nullopt);
    }
    if (const auto *box = std::get_if<PaperTextBox>(&object))
        return boxPolygon(box->x, box->y, box->w, textBoxHeight(*box, context), box->m);
    // The other three types have returned by now; std::get would throw if the object held
    // something other than a picture.
    const auto &image = std::get<PaperImage>(object);
    return boxPolygon(image.x, image.y, image.w, image.h, image.m);
}

QRectF objectBounds(const PaperObject &object, const GeometryContext &context)
{
    // The upright box around the outline's corners, so a turned object gets bounds larger than
    // itself. An outline without bounds gives an empty rectangle at the origin.
    return pointsBounds(objectOutline(object, context)).value_or(QRectF(0, 0, 0, 0));
}

std::optional<QRectF> objectsBounds(const std::vector<PaperObject> &objects, const GeometryContext &context)
{
    // Stays empty for an empty list. Starting from a zero rectangle instead would pull the origin
    // into the result.
    std::optional<QRectF> out;
    for (const PaperObject &object : objects) {
        const QRectF r = objectBounds(object, context);
        out = out ? unite(*out, r) : r;
    }
    return out;
}

std::optional<std::vector<double>> strokePolyline(const InkStroke &stroke, const GeometryContext &context,
                                                  const std::optional<Points> &points)
{
    std::optional<Points> own;
    // A caller that already holds the points passes them in and spares the lookup. Nothing is
    // returned only when they had to be fetched and could not be.
    if (!points) {
        own = strokePoints(stroke, context);
        if (!own)
            return std::nullopt;
    }
    const Points &pts = points ? *points : *own;
    const ChannelViews v = channelViews(pts);
    std::vector<double> out;
    // Points without an x channel give an empty line, which hits nothing; callers must tell that
    // from the missing answer above, for which they fall back to the box.
    if (!v.x)
        return out;
    // Channels of unequal length are read up to the shorter one, so neither is overrun.
    const size_t n = std::min(v.x->size(), v.y->size());
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // Stored coordinates are twentieths of a unit, so 30 becomes 1.5. The division comes
        // before the matrix because its e and f are added in whole units.
        const double x = (*v.x)[i] / 20.0, y = (*v.y)[i] / 20.0;
        if (stroke.m) {
            out.push_back(stroke.m->a * x + stroke.m->c * y + stroke.m->e);
            out.push_back(stroke.m->b * x + stroke.m->d * y + stroke.m->f);
        } else {
            out.push_back(x);
            out.push_back(y);
        }
    }
    return out;
}

bool hitsObject(const PaperObject &object, double x, double y, double tolerance, const GeometryContext &context)
{
    if (const auto *stroke = std::get_if<InkStroke>(&object)) {
        // The padded box rules out most strokes before their points are needed.
        if (!pointInPolygon(x, y, strokeBoxOutline(*stroke, 0.8 * stroke->width + tolerance)))
            return false;
        const auto line = strokePolyline(*stroke, context);
        // A stroke whose points cannot be had is still hit anywhere in its padded box, so it can
        // be picked.
        if (!line)
            return true;
        // The line is already transformed, so the half width is scaled to match; the tolerance is
        // added unscaled, as it is given in page units.
        const double s = stroke->m ? stroke->m->scale() : 1.0;
        return nearPolyline(x, y, *line, false, stroke->width * 0.5 * s + tolerance);
    }
    if (const auto *shape = std::get_if<PaperShape>(&object)) {
        const ShapeOutline outline = shapeOutline(*shape);
        // The inside counts only when it is filled; an unfilled shape is hit along its line, like
        // an open one.
        if (outline.closed && shape->fill && pointInPolygon(x, y, outline.points))
            return true;
        return nearPolyline(x, y, outline.points, outline.closed, shape->width * 0.5 + tolerance);
    }
    const std::vector<double> outline = objectOutline(object, context);
    return pointInPolygon(x, y, outline) || nearPolyline(x, y, outline, true, tolerance);
}

const PaperObject *objectAt(const PaperPage &page, double x, double y, double tolerance,
                            const GeometryContext &context)
{
    // Later objects lie on top, so the search runs from the back and the first hit is the
    // uppermost. The pointer refers into page.objects and is valid only while that list stays
    // unchanged.
    for (auto it = page.objects.rbegin(); it != page.objects.rend(); ++it)
        if (hitsObject(*it, x, y, tolerance, context))
            return &*it;
    return nullptr;
}

QStringList withWholeGroups(const PaperPage &page, const QStringList &ids)
{
    const QSet<QString> wanted(ids.begin(), ids.end());
    // The groups have to be complete before the second pass, as a member may stand on the page
    // before the object that names its group as wanted.
    QSet<QString> groups;
    for (const PaperObject &object : page.objects)
        if (wanted.contains(object.id()))
            if (const auto group = object.group())
                groups.insert(*group);
    QStringList out;
    // Walking the page gives the ids in page order, drops those that are not on it and leaves
    // repeats in the request without effect.
    for (const PaperObject &object : page.objects) {
        const auto group = object.group();
        if (wanted.contains(object.id()) || (group && groups.contains(*group)))
            out.append(object.id());
    }
    return out;
}

QStringList lassoSelect(const PaperPage &page, const std::vector<double> &lasso, const GeometryContext &context)
{
    if (lasso.size() / 2 < 3)
        return {};
    const auto bounds = pointsBounds(lasso);
    if (!bounds)
        return {};
    const double lx = bounds->x(), ly = bounds->y(), lw = bounds->width(), lh = bounds->height();
    QStringList selected;
    for (const PaperObject &object : page.objects) {
        const QRectF o = objectBounds(object, context);
        // Skips objects whose bounds miss the lasso's by more than 1 on some side; the left side,
        // for instance, is lx - 1 and the right lx + lw + 1.
        if (!(lx - 1 + lw + 2 >= o.x() && lx - 1 <= o.x() + o.width() && o.y() <= ly - 1 + lh + 2 &&
              ly - 1 <= o.y() + o.height()))
            continue;
        std::vector<double> samples;
        bool allCorners = false;
        if (const auto *stroke = std::get_if<InkStroke>(&object)) {
            if (auto line = strokePolyline(*stroke, context)) {
                samples = std::move(*line);
            } else {
                // Without points, the four box corners and their centre stand in. Entries 0 and 4
                // are the x of opposite corners, so their mean is the centre. With five samples,
                // (20 + 4) / 5 = 4 must be inside.
                samples = strokeBoxOutline(*stroke, 0);
                samples.push_back((samples[0] + samples[4]) / 2);
                samples.push_back((samples[1] + samples[5]) / 2);
            }
        } else if (const auto *shape = std::get_if<PaperShape>(&object)) {
            samples = densified(shapeOutline(*shape));
        } else {
            samples = objectOutline(object, context);
            allCorners = true;
        }
        // The four fifths below are rounded up in whole numbers: 12 samples need (48 + 4) / 5 =
        // 10, so the loop gives up at the third one outside.
        const size_t total = samples.size() / 2;
        // Needed: every corner, or four fifths of the samples. Stop once the answer is sure.
        const size_t needed = allCorners ? total : (4 * total + 4) / 5;
        size_t inside = 0;
        for (size_t i = 0; i < total && inside < needed && inside + (total - i) >= needed; ++i) {
            const double x = samples[2 * i], y = samples[2 * i + 1];
            // The comparisons with the lasso's bounds come first, since pointInPolygon() has to
            // deal with the whole lasso.
            if (x >= lx && x <= lx + lw && y >= ly && y <= ly + lh && pointInPolygon(x, y, lasso))
                ++inside;
        }
        // An object without samples needs 0 and has 0 inside, so it would be chosen without the
        // first test.
        const bool chosen = total > 0 && inside >= needed;
        if (chosen)
            selected.append(object.id());
    }
    // One chosen member brings in its whole group, even members that lie outside the lasso.
    return withWholeGroups(page, selected);
}

bool polylinesWithin(const std::vector<double> &path, const std::vector<double> &polyline, bool closed,
                     double distance)
{
    const size_t np = path.size() / 2, nq = polyline.size() / 2;
    if (np == 0 || nq == 0)
        return false;
    const double d2 = distance * distance;
    const double pad = std::max(distance, 0.0);
    // A lone point is treated as one segment that starts and ends at it. The path is taken as
    // open, while a closed polyline has as many segments as points, the last running back to the
    // first.
    const size_t segP = np == 1 ? 1 : np - 1;
    const size_t segQ = nq == 1 ? 1 : (closed && nq > 1 ? nq : nq - 1);
    // Segment bounds first: a pair whose boxes lie further apart than the distance cannot meet.
    for (size_t i = 0; i < segP; ++i) {
        const size_t i1 = np == 1 ? 0 : i + 1;
        const double ax = path[2 * i], ay = path[2 * i + 1], bx = path[2 * i1], by = path[2 * i1 + 1];
        const double pminx = std::min(ax, bx) - pad, pmaxx = std::max(ax, bx) + pad;
        const double pminy = std::min(ay, by) - pad, pmaxy = std::max(ay, by) + pad;
        for (size_t j = 0; j < segQ; ++j) {
            const size_t j1 = nq == 1 ? 0 : (j + 1) % nq;
            const double cx = polyline[2 * j], cy = polyline[2 * j + 1];
            const double dx = polyline[2 * j1], dy = polyline[2 * j1 + 1];
            if (std::max(cx, dx) < pminx || std::min(cx, dx) > pmaxx || std::max(cy, dy) < pminy ||
                std::min(cy, dy) > pmaxy)
                continue;
            // Tested apart from the distances, because two long segments can cross in the middle
            // while all four ends are far from the other segment.
            if (segmentsIntersect(ax, ay, bx, by, cx, cy, dx, dy))
                return true;
            // Segments that do not cross are nearest at an end of one of them, so the four
            // distances from an end to the other segment are enough.
            const double least = std::min({segmentDistanceSquared(ax, ay, cx, cy, dx, dy),
                                           segmentDistanceSquared(bx, by, cx, cy, dx, dy),
                                           segmentDistanceSquared(cx, cy, ax, ay, bx, by),
                                           segmentDistanceSquared(dx, dy, ax, ay, bx, by)});
            if (least <= d2)
                return true;
        }
    }
    return false;
}

} // namespace velm::paper
