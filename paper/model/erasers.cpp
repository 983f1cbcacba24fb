/*
 * Finds what an eraser path touches on a page and works out what is left of it, without changing
 * the page it is given. Three entry points share one geometry: strokes hit anywhere, strokes cut
 * into remaining pieces, and objects that are not strokes. The cutting one asks keptRanges for the
 * surviving stretches, which it gathers from capsuleRange segment by segment, and then turns each
 * stretch into a new stroke. The functions at the end move ink points between strokes and a shared
 * chunk; listing the payloads and numbering the strokes rely on the same visiting order.
 */
#include "paper/model/erasers.h"

#include "document/inkcodec.h"
#include "paper/model/geometry.h"
#include "paper/model/outlines.h"
#include "sync/engine/strokecut.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velm::paper {

namespace {

std::vector<double> flat(const std::vector<QPointF> &path)
{
    std::vector<double> out;
    out.reserve(path.size() * 2);
    for (const QPointF &p : path) {
        out.push_back(p.x());
        out.push_back(p.y());
    }
    // A one-point path is one segment of no length.
    if (path.size() == 1) {
        out.push_back(path[0].x());
        out.push_back(path[0].y());
    }
    return out;
}

// The inside test is needed because a path lying wholly within a large outline may be farther than
// r from its edge, where the distance test alone finds nothing.
bool touchesOutline(const std::vector<QPointF> &path, const std::vector<double> &outline, double r)
{
    for (const QPointF &p : path)
        if (pointInPolygon(p.x(), p.y(), outline))
            return true;
    return polylinesWithin(flat(path), outline, true, r);
}

double dot(QPointF a, QPointF b)
{
    return a.x() * b.x() + a.y() * b.y();
}

// The two bounds in order, or nothing; an unbounded range when the denominator is zero and
// the value lies within.
std::optional<std::pair<double, double>> slab(double lowNumerator, double highNumerator, double denominator,
                                              bool insideWhenFlat)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (denominator != 0) {
        const double a = lowNumerator / denominator;
        const double b = highNumerator / denominator;
        // A negative denominator swaps the bounds, hence min and max. With numerators -12 and -2
        // over -4 the quotients are 3 and 0.5, and the result is 0.5 to 3.
        return std::make_pair(std::min(a, b), std::max(a, b));
    }
    if (insideWhenFlat)
        return std::make_pair(-inf, inf);
    return std::nullopt;
}

// Length along the polyline between two fractional positions, where 1.5 is halfway from point 1 to
// point 2. It needs at least two points and u no greater than v.
double arcLength(const std::vector<QPointF> &p, double u, double v)
{
    const int n = int(p.size());
    const auto pos = [&](double q) {
        // The last point has no segment after it, so position n - 1 is read as the end of segment
        // n - 2.
        const int j = std::min(int(std::floor(q)), n - 2);
        return p[size_t(j)] + (q - j) * (p[size_t(j) + 1] - p[size_t(j)]);
    };
    const auto length = [](QPointF d) { return std::hypot(d.x(), d.y()); };
    // first and last are the points strictly between u and v. From 0.5 to 2.5 they are 1 and 2,
    // giving two part segments and one whole one; from 1.2 to 1.7 they are 2 and 1, so both ends
    // share a segment.
    const int first = int(std::floor(u)) + 1;
    const int last = int(std::ceil(v)) - 1;
    if (first > last)
        return length(pos(v) - pos(u));
    double total = length(p[size_t(first)] - pos(u));
    for (int k = first + 1; k <= last; ++k)
        total += length(p[size_t(k)] - p[size_t(k) - 1]);
    return total + length(pos(v) - p[size_t(last)]);
}

// Builds the stroke for one kept stretch, given in positions of this stroke's own points. Nothing
// comes back when there are no points, the stretch rounds to nothing, or encoding or cutting
// fails.
std::optional<InkStroke> makeFragment(const InkStroke &stroke, const Points &points, double from, double to)
{
    const ChannelViews views = channelViews(points);
    const qsizetype c = views.x ? qsizetype(views.x->size()) : 0;
    if (c == 0)
        return std::nullopt;
    const std::vector<double> positions = sourcePositions(c, stroke.src);
    // Converts a position among this stroke's points to one in its source by interpolating between
    // the neighbouring points' source positions. The last point is returned directly, as it has no
    // neighbour to interpolate towards.
    const auto map = [&](double q) {
        const qsizetype j = qsizetype(std::floor(q));
        if (j < c - 1)
            return positions[size_t(j)] + (q - double(j)) * (positions[size_t(j) + 1] - positions[size_t(j)]);
        return positions[size_t(c - 1)];
    };
    const double f = round3(map(from));
    const double t = round3(map(to));
    if (f >= t)
        return std::nullopt;
    QJsonObject attrs = writeStrokeAttrs(stroke);
    // strokePiece gets only the attributes, so points held in an ink resource are first written
    // into them inline, replacing the reference.
    if (!stroke.inkResource.isEmpty()) {
        const auto bytes = velm::ink::encodePoints(points);
        if (!bytes)
            return std::nullopt;
        attrs.remove(QStringLiteral("ink"));
        attrs.insert(QStringLiteral("pts"), velm::ink::toBase64(*bytes));
    }
    // A piece of a piece refers to the first source stroke and not to its immediate parent, which
    // matches the positions mapped above.
    const QString sourceId = stroke.src ? stroke.src->strokeId : stroke.id.value_or(QString());
    const auto fragment = velm::merge::strokePiece(attrs, sourceId, f, t);
    if (!fragment)
        return std::nullopt;
    return readStroke(*fragment);
}

// Strokes and the source strokes of shapes, in page order, as the chunk moves list them.
template<typename Page, typename Visit>
void forEachListedStroke(Page &page, Visit visit)
{
    for (auto &object : page.objects) {
        if (auto *stroke = std::get_if<InkStroke>(&object))
            visit(*stroke);
        else if (auto *shape = std::get_if<PaperShape>(&object); shape && shape->sourceInk)
            visit(*shape->sourceInk);
    }
}

QRectF pathBounds(const std::vector<QPointF> &path)
{
    // QRectF::united skips rectangles without size, so the corners are gathered by hand.
    double left = path.front().x(), right = left, top = path.front().y(), bottom = top;
    for (const QPointF &p : path) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Whether the stroke's box on the page, grown by the margin, meets the path's bounds. A stroke
// without a readable box is always looked at.
bool mayTouch(const InkStroke &stroke, const QRectF &bounds, double margin)
{
    if (stroke.box.size() != 4)
        return true;
    QRectF box(stroke.box[0], stroke.box[1], stroke.box[2], stroke.box[3]);
    if (stroke.m)
        box = toQTransform(*stroke.m).mapRect(box);
    box.adjust(-margin, -margin, margin, margin);
    // The comparisons are written out because QRectF::intersects is false for a rectangle without
    // size, and a one-point path has such bounds. Touching edges count as meeting.
    return box.left() <= bounds.right() && bounds.left() <= box.right() && box.top() <= bounds.bottom() &&
           bounds.top() <= box.bottom();
}

} // namespace

// The part of the segment p0 + t * d, with t from 0 to 1, that lies within r of the segment a to
// b. That region is two discs joined by a rectangle; it is convex, so the smallest entry and
// largest exit over the three give one unbroken range.
std::optional<std::pair<double, double>> capsuleRange(QPointF p0, QPointF d, QPointF a, QPointF b, double r)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const QPointF c : {a, b}) {
        // Being within r of c means F * t² + G * t + E <= 0. For p0 (0, 0), d (10, 0), c (5, 0)
        // and r 1, these are 100, -100 and 24, the discriminant is 400, and t runs from 0.4 to
        // 0.6.
        const double F = dot(d, d);
        const double G = 2 * dot(d, p0 - c);
        const double E = dot(p0 - c, p0 - c) - r * r;
        if (F != 0) {
            const double disc = G * G - 4 * F * E;
            if (disc < 0)
                continue;
            lo = std::min(lo, (-G - std::sqrt(disc)) / (2 * F));
            hi = std::max(hi, (std::sqrt(disc) - G) / (2 * F));
        } else if (E <= 0) {
            lo = std::min(lo, 0.0);
            hi = std::max(hi, 1.0);
        }
    }
    const double ab = std::hypot(b.x() - a.x(), b.y() - a.y());
    // The rectangle between the discs: along bounds t by the distance travelled from a towards b,
    // across by the distance to either side of that line. Both must hold at once, so their ranges
    // are intersected. When a equals b the disc is already the whole region.
    if (ab > 0) {
        const QPointF u = (b - a) / ab;
        const double s0 = dot(u, p0 - a);
        const double w = dot(u, d);
        const auto along = slab(-s0, ab - s0, w, 0 <= s0 && s0 <= ab);
        const double q0 = u.x() * (p0.y() - a.y()) - u.y() * (p0.x() - a.x());
        const double q1 = u.x() * d.y() - u.y() * d.x();
        const auto across = slab(-r - q0, r - q0, q1, -r <= q0 && q0 <= r);
        if (along && across) {
            const double g = std::max(along->first, across->first);
            const double h = std::min(along->second, across->second);
            if (g <= h) {
                lo = std::min(lo, g);
                hi = std::max(hi, h);
            }
        }
    }
    // If nothing was hit, lo is still above hi. A hit on the endless line but outside t 0 to 1 is
    // dropped too, and the rest is clamped to the segment.
    if (lo <= hi && lo <= 1 && hi >= 0)
        return std::make_pair(std::max(lo, 0.0), std::min(hi, 1.0));
    return std::nullopt;
}

// The stretches of a stroke that survive the eraser, as positions counted in points. No value
// means the stroke is untouched or cannot be worked on; an empty list means nothing of it remains.
// Callers must keep the two apart.
std::optional<std::vector<std::pair<double, double>>> keptRanges(const Points &points, const std::optional<Affine> &m,
                                                                 const std::vector<QPointF> &path, double radius)
{
    const ChannelViews views = channelViews(points);
    if (!views.x || views.x->empty() || !views.y || path.empty())
        return std::nullopt;
    const size_t n = views.x->size();
    std::vector<QPointF> local = path;
    double r = radius;
    // The path is brought into the stroke's own coordinates instead of moving every stroke point
    // to the page, so the radius is scaled down as well. A transform without an inverse leaves the
    // stroke alone.
    if (m) {
        const auto inverse = m->inverted();
        if (!inverse)
            return std::nullopt;
        for (QPointF &p : local)
            p = QPointF(inverse->a * p.x() + inverse->c * p.y() + inverse->e,
                        inverse->b * p.x() + inverse->d * p.y() + inverse->f);
        r /= m->singularValues().first;
    }
    std::vector<QPointF> stroke(n);
    for (size_t i = 0; i < n; ++i)
        stroke[i] = QPointF((*views.x)[i] / 20.0, (*views.y)[i] / 20.0);
    std::vector<std::pair<QPointF, QPointF>> segments;
    // A single tap becomes a segment of no length, which capsuleRange treats as a disc.
    if (local.size() == 1)
        segments.emplace_back(local[0], local[0]);
    for (size_t k = 0; k + 1 < local.size(); ++k)
        segments.emplace_back(local[k], local[k + 1]);

    // A lone point has no segment to cut, so it is either erased whole or left as it was.
    if (n == 1) {
        for (const auto &[a, b] : segments)
            if (capsuleRange(stroke[0], QPointF(0, 0), a, b, r))
                return std::vector<std::pair<double, double>>{};
        return std::nullopt;
    }
    std::vector<std::pair<double, double>> erased;
    for (size_t i = 0; i + 1 < n; ++i) {
        const QPointF d = stroke[i + 1] - stroke[i];
        for (const auto &[a, b] : segments)
            if (const auto range = capsuleRange(stroke[i], d, a, b, r))
                erased.emplace_back(double(i) + range->first, double(i) + range->second);
    }
    if (erased.empty())
        return std::nullopt;
    // Sorting by start lets one pass merge overlaps: covered is the farthest erased position so
    // far. On a three-point stroke, erased ranges 0.25 to 0.5 and 0.4 to 1.2 leave 0 to 0.25 and
    // 1.2 to 2.
    std::sort(erased.begin(), erased.end());
    const double scale = m ? m->scale() : 1.0;
    std::vector<std::pair<double, double>> kept;
    const auto offer = [&](double u, double v) {
        // Rounds inwards to thousandths, so a kept stretch doesn't reach back into the erased
        // part. Remnants shorter than 0.5 at the stroke's scale are dropped.
        const double from = std::ceil(u * 1000) / 1000;
        const double to = std::floor(v * 1000) / 1000;
        if (from < to && arcLength(stroke, from, to) * scale >= 0.5)
            kept.emplace_back(from, to);
    };
    double covered = 0;
    for (const auto &[s, t] : erased) {
        if (covered < s)
            offer(covered, s);
        covered = std::max(covered, t);
    }
    if (covered < double(n - 1))
        offer(covered, double(n - 1));
    return kept;
}

// Ids of the strokes the path touches anywhere, in page order, for removal as a whole. A stroke
// without an id adds an empty string.
QStringList eraseStrokes(const PaperPage &page, const std::vector<QPointF> &path, double radius,
                         const GeometryContext &context, bool boxTestFirst)
{
    QStringList ids;
    if (path.empty())
        return ids;
    const std::vector<double> line = flat(path);
    const QRectF bounds = pathBounds(path);
    for (const PaperObject &object : page.objects) {
        const auto *stroke = std::get_if<InkStroke>(&object);
        if (!stroke)
            continue;
        const double scale = stroke->m ? stroke->m->scale() : 1.0;
        // Half the width (scaled) around the line, or the box widened by 0.8 of the width when
        // the points cannot be read, whichever is wider.
        const double margin = radius + stroke->width * std::max(0.5 * scale, 0.8 * std::max(scale, 1.0)) + 0.01;
        if (boxTestFirst && !mayTouch(*stroke, bounds, margin))
            continue;
        bool touched = false;
        // The centre line is tested at half the scaled width plus the radius, so the inked edge
        // counts. Without a readable line the object's outline stands in, and the radius alone is
        // the reach.
        if (const auto polyline = strokePolyline(*stroke, context))
            touched = polylinesWithin(line, *polyline, false, stroke->width * 0.5 * scale + radius);
        else
            touched = touchesOutline(path, objectOutline(object, context), radius);
        if (touched)
            ids.append(stroke->id.value_or(QString()));
    }
    return ids;
}

// One record for each stroke that is cut, with the pieces that replace it; a record without
// fragments means the stroke vanishes. Untouched strokes get no record.
std::vector<StrokeErasure> erasePartial(const PaperPage &page, const std::vector<QPointF> &path, double radius,
                                        const GeometryContext &context, bool boxTestFirst)
{
    std::vector<StrokeErasure> records;
    if (path.empty())
        return records;
    const QRectF bounds = pathBounds(path);
    for (const PaperObject &object : page.objects) {
        const auto *stroke = std::get_if<InkStroke>(&object);
        if (!stroke)
            continue;
        // The precise eraser measures from the centre line, which lies within the box.
        if (boxTestFirst && !mayTouch(*stroke, bounds, radius + 0.01))
            continue;
        const auto points = strokePoints(*stroke, context);
        if (!points)
            continue;
        const auto ranges = keptRanges(*points, stroke->m, path, radius);
        if (!ranges)
            continue;
        StrokeErasure record{stroke->id.value_or(QString()), {}};
        bool whole = true;
        for (const auto &[from, to] : *ranges) {
            auto fragment = makeFragment(*stroke, *points, from, to);
            // One failed piece drops the whole record, so the stroke stays as it was instead of
            // losing that part.
            if (!fragment) {
                whole = false;
                break;
            }
            record.fragments.push_back(std::move(*fragment));
        }
        if (whole)
            records.push_back(std::move(record));
    }
    return records;
}

// The counterpart of eraseStrokes for everything except strokes, which are skipped here.
QStringList eraseObjects(const PaperPage &page, const std::vector<QPointF> &path, double radius,
                         const GeometryContext &context)
{
    QStringList ids;
    if (path.empty())
        return ids;
    const std::vector<double> line = flat(path);
    for (const PaperObject &object : page.objects) {
        if (std::holds_alternative<InkStroke>(object))
            continue;
        bool touched = false;
        if (const auto *shape = std::get_if<PaperShape>(&object)) {
            const ShapeOutline outline = shapeOutline(*shape);
            // Only a closed shape with a fill is hit from its inside; an unfilled one has to be
            // touched near its line.
            if (outline.closed && shape->fill) {
                for (const QPointF &p : path)
                    touched = touched || pointInPolygon(p.x(), p.y(), outline.points);
            }
            touched = touched || polylinesWithin(line, outline.points, outline.closed, shape->width * 0.5 + radius);
        } else {
            touched = touchesOutline(path, objectOutline(object, context), radius);
        }
        if (touched)
            ids.append(object.id());
    }
    return ids;
}

// The decoded points of the strokes that hold them inline, in visiting order. A single undecodable
// stroke voids the whole result, since leaving it out would shift the entries after it.
std::optional<std::vector<QByteArray>> inlineInkPayloads(const PaperPage &page)
{
    std::vector<QByteArray> payloads;
    bool failed = false;
    forEachListedStroke(page, [&](const InkStroke &stroke) {
        if (failed || !stroke.inkResource.isEmpty())
            return;
        if (auto bytes = velm::ink::decodeBase64(stroke.pts.bytes()))
            payloads.push_back(std::move(*bytes));
        else
            failed = true;
    });
    if (failed)
        return std::nullopt;
    return payloads;
}

// Entry numbers count only strokes that were inline, matching inlineInkPayloads called on the same
// page. With A inline, B already in a resource and C inline, A gets 0, B is unchanged and C gets
// 1.
PaperPage withInkChunk(const PaperPage &page, const QString &chunkId)
{
    PaperPage out = page;
    qint64 entry = 0;
    forEachListedStroke(out, [&](InkStroke &stroke) {
        if (!stroke.inkResource.isEmpty())
            return;
        stroke.pts.clear();
        stroke.inkResource = chunkId;
        stroke.inkEntry = entry++;
    });
    return out;
}

// Reverses withInkChunk for one stroke; the payload has to be the entry that stroke refers to. A
// stroke that is already inline is returned as it is and the payload ignored.
InkStroke withInlinePoints(const InkStroke &stroke, const QByteArray &payload)
{
    if (stroke.inkResource.isEmpty())
        return stroke;
    InkStroke out = stroke;
    out.pts = InlinePoints(payload.toBase64());
    out.inkResource.clear();
    out.inkEntry = 0;
    return out;
}

} // namespace velm::paper
