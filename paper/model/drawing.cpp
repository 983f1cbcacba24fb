/*
 * Paints pages of a Paper Note with QPainter: background and template lines first, then the
 * objects in list order, later ones over earlier ones. The page entry points all end in one
 * drawPageParts, which clips, tests each object's bounds and passes it to drawObject, where its
 * type picks the drawing method. Stroke outlines and the geometry context come from the ink cache,
 * pictures and formatted text from two callbacks; any of the three may be absent, and a plainer
 * result is then painted. The free functions turn shapes, polygons and colour texts into paths and
 * colours and keep no state between calls.
 */
#include "paper/model/drawing.h"

#include "paper/model/builders.h"
#include "paper/model/damage.h"
#include "paper/model/outlines.h"
#include "paper/model/papers.h"
#include "platform/fonts.h"

#include <QFont>
#include <QPen>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace velm::paper {

namespace {

// Template lines and placeholders that cannot show their own colour.
QColor placeholderGrey()
{
    return QColor::fromRgbF(0.5f, 0.55f, 0.62f, 0.35f);
}

QRectF grown(const QRectF &rect, double by)
{
    return rect.adjusted(-by, -by, by, by);
}

// QRectF::intersects misses rectangles of no width, and edges that only touch count here.
bool meets(const QRectF &a, const QRectF &b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

} // namespace

// With a null inkCache, strokes paint nothing and bounds are worked out with a default
// GeometryContext. An empty pictureLoader gives grey rectangles, an empty textDrawer plain text.
PaperRenderer::PaperRenderer(PaperInkCache *inkCache, std::function<QImage(const QString &)> pictureLoader,
                             std::function<bool(const PaperTextBox &, QPainter &, const QRectF &)> textDrawer)
    : pictureLoader(std::move(pictureLoader)), textDrawer(std::move(textDrawer)), inkCache(inkCache)
{
}

void PaperRenderer::drawPage(const PaperPage &page, QPainter &painter, const QRectF &area)
{
    drawPageParts(page, painter, area, true, 0);
}

// firstObject is a position in page.objects; one at or past the end paints nothing. The paper is
// left out, so what lies beneath must already be on the painter.
void PaperRenderer::drawObjectsFrom(const PaperPage &page, QPainter &painter, const QRectF &area, size_t firstObject)
{
    drawPageParts(page, painter, area, false, firstObject);
}

// Passing the object count as the first position leaves the object loop without a turn, so only
// the background and template are painted.
void PaperRenderer::drawPaper(const PaperPage &page, QPainter &painter, const QRectF &area)
{
    drawPageParts(page, painter, area, true, page.objects.size());
}

// The parts only choose which objects are painted; the paper still covers the whole area, and a
// chosen object is painted beyond its part too. A caller that wants other pixels kept has to set a
// clip on the painter first. An empty list paints no objects.
void PaperRenderer::drawPageParts(const PaperPage &page, QPainter &painter, const QRectF &area,
                                  const QList<QRectF> &parts)
{
    drawPageParts(page, painter, area, true, 0, &parts);
}

// One body for the whole page, for the objects from some position up and for some parts, so all
// paint under the same clip, hints and bounds test: objects painted over a picture of the page
// beneath them give the pixels a whole drawing gives.
void PaperRenderer::drawPageParts(const PaperPage &page, QPainter &painter, const QRectF &area,
                                  bool withPaper, size_t firstObject, const QList<QRectF> *parts)
{
    // In page units: on a 100 by 100 page, an area from (-10, -10) to (40, 40) leaves (0, 0) to
    // (40, 40). An area wholly off the page returns before the painter is touched.
    const QRectF clip = area.intersected(QRectF(0, 0, page.size.width(), page.size.height()));
    if (clip.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Intersecting keeps a clip the caller has already set; replacing it would let the paper paint
    // over pixels outside it.
    painter.setClipRect(clip, Qt::IntersectClip);
    if (withPaper) {
        const TemplateDrawing drawing = templateDrawing(page, clip);
        painter.fillRect(clip, parseColor(drawing.background).value_or(QColor(Qt::white)));
        drawTemplate(drawing, painter, clip);
    }
    // One unit of margin keeps objects whose bounds end just outside the clip.
    const QRectF test = grown(clip, 1);
    const GeometryContext context = inkCache ? inkCache->geometryContext() : GeometryContext{};
    for (size_t i = firstObject; i < page.objects.size(); ++i) {
        const PaperObject &object = page.objects[i];
        const QRectF bounds = objectRect(object, context);
        // A null parts means no restriction. The parts are tested without the margin, but edges
        // that only touch still count.
        if (meets(bounds, test) &&
            (!parts || std::any_of(parts->begin(), parts->end(),
                                   [&](const QRectF &part) { return meets(bounds, part); })))
            drawObject(object, page.id, painter);
    }
    painter.restore();
}

namespace {

// Below this many device pixels from one dot to the next the dots merge into a tint.
constexpr double kSmallestCell = 2;
// Texture sides to aim for and not to pass, in device pixels, and the most cells a texture repeats.
constexpr double kTextureSide = 48;
constexpr double kLargestTextureSide = 256;
constexpr int kMostCells = 32;

// How many cells one side of the texture holds: enough for a texture of some size, and among
// those the count whose width comes nearest to whole pixels, so the texture is hardly resampled
// and its texels stay on the pixels across a tile.
int cellsPerTexture(double cellPixels)
{
    // At 10 pixels a cell this gives 5 cells at least and 25 at most. At 300 pixels both become 1,
    // so a single large cell may pass kLargestTextureSide.
    const int least = std::clamp(int(std::ceil(kTextureSide / cellPixels)), 1, kMostCells);
    const int most = std::max(least, std::min(kMostCells, int(kLargestTextureSide / cellPixels)));
    int best = least;
    double bestError = 1;
    for (int n = least; n <= most; ++n) {
        const double width = n * cellPixels;
        const double error = std::abs(width - std::round(width)) / width;
        // Strictly less, so the smallest count wins a tie. At 10.25 pixels a cell the search
        // starts at 5 cells (51.25 pixels) and settles on 8, whose width is exactly 82.
        if (error < bestError) {
            best = n;
            bestError = error;
        }
    }
    return best;
}

} // namespace

// Draws a few cells of dots into one small texture and fills the region with it as a repeating
// brush, so the number of ellipses made does not grow with the area.
void drawDotLattice(const DotLattice &lattice, QPainter &painter, const QRectF &area)
{
    const QRectF region = lattice.cells().intersected(area);
    if (region.isEmpty())
        return;
    const QColor color = parseColor(lattice.color).value_or(placeholderGrey());
    const double s = lattice.spacing;
    const double r = lattice.radius;
    const QTransform device = painter.deviceTransform();
    // The lengths of the two mapped unit vectors, so a rotation does not change the scale; when
    // the axes differ, the smaller one decides whether dots merge.
    const double scale = std::min(std::hypot(device.m11(), device.m12()), std::hypot(device.m21(), device.m22()));
    const double cellPixels = s * scale;
    // Written as a negated comparison so that a NaN size also takes the tint and never reaches the
    // divisions in cellsPerTexture.
    if (!(cellPixels >= kSmallestCell)) {
        // The share of each cell the dots cover, which is what antialiased dots this small add up to.
        QColor tint = color;
        // With radius 0.5 and spacing 5 the share is 0.785 / 25, about 3 percent of the colour's
        // alpha. The cap at 1 covers dots larger than their cell.
        tint.setAlphaF(float(color.alphaF() * std::min(1.0, std::numbers::pi * r * r / (s * s))));
        painter.fillRect(region, tint);
        return;
    }
    const int n = cellsPerTexture(cellPixels);
    const int side = std::max(1, int(std::round(n * cellPixels)));
    // Page units per texture pixel. With spacing 5 at scale 2.05, 8 cells make 82 pixels and a
    // texel is 40 / 82, about 0.488 units. It is taken from the rounded side, so the period stays
    // exactly n * s.
    const double texel = n * s / side;
    // Anchor the texture where a device pixel starts, so that texels fall on pixels.
    QPointF origin = region.topLeft();
    // Only for moves and scalings; under a rotation texels cannot line up with device pixels.
    // Flooring may put the origin just before the region, which does no harm because the brush
    // repeats.
    if (device.isInvertible() && device.type() <= QTransform::TxScale) {
        const QPointF at = device.map(origin);
        origin = device.inverted().map(QPointF(std::floor(at.x()), std::floor(at.y())));
    }
    QImage texture(side, side, QImage::Format_ARGB32_Premultiplied);
    if (texture.isNull())
        return;
    // A new QImage holds undefined pixels, so it has to be cleared before the dots are drawn.
    texture.fill(Qt::transparent);
    {
        // The inner block ends this painter before the texture is made into a brush.
        QPainter cell(&texture);
        cell.setRenderHint(QPainter::Antialiasing);
        // From here the dots are placed in page units, and the side of the texture is one period
        // long.
        cell.scale(1 / texel, 1 / texel);
        const double period = n * s;
        // The first dot's place in the texture; dots near an edge are drawn again one period
        // over, so the part past the edge shows on the other side.
        const auto within = [s](double offset) {
            // fmod keeps the sign of the offset: -3 with spacing 5 gives -3, which becomes 2. The
            // result lies within one cell from the origin.
            const double m = std::fmod(offset, s);
            return m < 0 ? m + s : m;
        };
        const double fx = within(lattice.x0 - origin.x());
        const double fy = within(lattice.y0 - origin.y());
        QPainterPath dots;
        // One row and one column more on each side supply the dots whose centre is outside the
        // texture but whose edge reaches in.
        for (int row = -1; row <= n; ++row) {
            for (int column = -1; column <= n; ++column) {
                const QPointF centre(fx + column * s, fy + row * s);
                if (centre.x() + r > 0 && centre.x() - r < period && centre.y() + r > 0 && centre.y() - r < period)
                    dots.addEllipse(centre, r, r);
            }
        }
        cell.fillPath(dots, color);
    }
    QBrush brush(texture);
    // Puts texture pixel (0, 0) at the origin and makes each pixel one texel wide in page units.
    brush.setTransform(QTransform(texel, 0, 0, texel, origin.x(), origin.y()));
    painter.save();
    // A brush origin set by the caller would shift the texture away from its anchor.
    painter.setBrushOrigin(0, 0);
    painter.fillRect(region, brush);
    painter.restore();
}

void drawTemplate(const TemplateDrawing &drawing, QPainter &painter, const QRectF &area)
{
    const QRectF visible = grown(area, 2);
    painter.save();
    for (const LineSet &set : drawing.lines) {
        QColor color = parseColor(set.color).value_or(placeholderGrey());
        // Replaces the alpha rather than multiplying it, including that of the placeholder grey.
        if (set.opacity)
            color.setAlphaF(float(*set.opacity));
        QPainterPath rects;
        // Crossing lines overlap here. The winding rule keeps the crossings filled, where the
        // odd-even rule would leave holes, and a single fill keeps translucent crossings from
        // darkening twice.
        rects.setFillRule(Qt::WindingFill);
        QPainterPath lines;
        const double w = set.width;
        // Four numbers make a segment; an incomplete group at the end is ignored.
        for (std::size_t i = 0; i + 3 < set.segments.size(); i += 4) {
            const double x1 = set.segments[i], y1 = set.segments[i + 1], x2 = set.segments[i + 2],
                         y2 = set.segments[i + 3];
            const QRectF bounds = QRectF(QPointF(std::min(x1, x2), std::min(y1, y2)),
                                         QPointF(std::max(x1, x2), std::max(y1, y2)));
            if (!meets(grown(bounds, 1), visible))
                continue;
            // Level and upright lines become rectangles centred on the line: y = 10 from x = 0 to
            // 100 with width 1 fills (0, 9.5) to (100, 10.5).
            if (y1 == y2 && x1 != x2) {
                rects.addRect(QRectF(std::min(x1, x2), y1 - w / 2, std::abs(x2 - x1), w));
            } else if (x1 == x2 && y1 != y2) {
                rects.addRect(QRectF(x1 - w / 2, std::min(y1, y2), w, std::abs(y2 - y1)));
            } else {
                lines.moveTo(x1, y1);
                lines.lineTo(x2, y2);
            }
        }
        if (!lines.isEmpty()) {
            painter.strokePath(lines, QPen(QBrush(color), w, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
        }
        if (!rects.isEmpty())
            painter.fillPath(rects, color);
    }
    if (drawing.lattice) {
        // A lattice takes precedence; the listed dots are drawn only when there is none.
        drawDotLattice(*drawing.lattice, painter, visible);
    } else if (drawing.dots) {
        QPainterPath dots;
        const double r = drawing.dots->radius;
        for (std::size_t i = 0; i + 1 < drawing.dots->points.size(); i += 2) {
            const QPointF centre(drawing.dots->points[i], drawing.dots->points[i + 1]);
            // Tests the centre alone; the margin of 2 lets dots of radius up to 2 show the part
            // that reaches into the area.
            if (visible.contains(centre))
                dots.addEllipse(centre, r, r);
        }
        if (!dots.isEmpty())
            painter.fillPath(dots, parseColor(drawing.dots->color).value_or(placeholderGrey()));
    }
    painter.restore();
}

void PaperRenderer::drawObject(const PaperObject &object, const QString &pageId, QPainter &painter)
{
    if (const auto *stroke = std::get_if<InkStroke>(&object))
        drawStroke(*stroke, pageId, painter);
    else if (const auto *shape = std::get_if<PaperShape>(&object))
        drawShape(*shape, painter);
    else if (const auto *box = std::get_if<PaperTextBox>(&object))
        drawTextBox(*box, painter);
    else if (const auto *picture = std::get_if<PaperImage>(&object))
        drawPicture(*picture, painter);
}

void PaperRenderer::drawStroke(const InkStroke &stroke, const QString &pageId, QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Combined with the painter's current transform, so the outline and the placeholder box below
    // are both in the stroke's coordinates before m.
    if (stroke.m)
        painter.setTransform(toQTransform(*stroke.m), true);
    // Three outcomes: an outline is filled, a stroke the cache reports as unavailable gets a
    // dashed box, and otherwise nothing is painted.
    const auto outline = inkCache ? inkCache->outlinePath(stroke, pageId) : std::nullopt;
    if (outline) {
        // Multiplied, so opacity set by the caller still counts: 0.5 with an outline of 0.8 gives
        // 0.4.
        painter.setOpacity(painter.opacity() * outline->opacity);
        // Multiply mixes with what is already painted, so the result depends on the paper and
        // lower objects being there first.
        if (outline->blend == 1)
            painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        const QColor color = parseColor(stroke.color).value_or(QColor(Qt::black));
        painter.fillPath(outline->path, QBrush(color));
    } else if (inkCache && inkCache->isUnavailable(stroke) && stroke.box.size() == 4) {
        QPen pen(QBrush(placeholderGrey()), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        pen.setDashPattern({3, 3});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(stroke.box[0], stroke.box[1], stroke.box[2], stroke.box[3]));
    }
    painter.restore();
}

void PaperRenderer::drawShape(const PaperShape &shape, QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * shape.opacity.value_or(1.0));
    const QPainterPath path = shapePath(shape);
    // A line or an arrow encloses no area, so its fill is ignored. An unreadable fill is left out,
    // while an unreadable line colour falls back to black.
    if (shape.fill && shape.shape != u"line" && shape.shape != u"arrow") {
        if (const auto fill = parseColor(*shape.fill))
            painter.fillPath(path, *fill);
    }
    const QPen pen(QBrush(parseColor(shape.color).value_or(QColor(Qt::black))), shape.width, Qt::SolidLine,
                   Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(path, pen);
    const QPainterPath heads = arrowHeadsPath(shape);
    if (!heads.isEmpty())
        painter.strokePath(heads, pen);
    painter.restore();
}

void PaperRenderer::drawTextBox(const PaperTextBox &box, QPainter &painter)
{
    painter.save();
    // From here (0, 0) is the corner of the box and lengths are in its own units.
    painter.setTransform(objectTransform(PaperObject(box)), true);
    const GeometryContext context = inkCache ? inkCache->geometryContext() : GeometryContext{};
    const QRectF rect(0, 0, box.w, textBoxHeight(box, context));
    if (box.sticky)
        painter.fillRect(rect, stickyColor(*box.sticky));
    if (textDrawer) {
        // A second save, so that whatever textDrawer changes is undone before the plain text is
        // drawn when it returns false.
        painter.save();
        const bool drawn = textDrawer(box, painter, rect);
        painter.restore();
        if (drawn) {
            // Balances the outer save; this early return skips the restore at the end.
            painter.restore();
            return;
        }
    }
    const QString text = textBoxPlainText(box);
    if (!text.isEmpty()) {
        QFont font;
        font.setFamilies(velm::platform::withStandInFamilies({QStringLiteral("Segoe UI")}));
        font.setPixelSize(14);
        // Without hinting, letter shapes and widths are not fitted to the pixel grid, so they vary
        // less with zoom.
        font.setHintingPreference(QFont::PreferNoHinting);
        painter.setFont(font);
        painter.setPen(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1));
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WordWrap);
        // The text starts 4 units in from the left and top; a box narrower than 8 gives width 0
        // instead of a negative one.
        painter.drawText(QRectF(4, 4, std::max(box.w - 8, 0.0), rect.height() + 14), text, option);
    }
    painter.restore();
}

void PaperRenderer::drawPicture(const PaperImage &picture, QPainter &painter)
{
    painter.save();
    painter.setTransform(objectTransform(PaperObject(picture)), true);
    const QRectF rect(0, 0, picture.w, picture.h);
    const QImage image = pictureLoader ? pictureLoader(picture.resourceId) : QImage();
    // A missing loader and a picture that gives no image end the same way, in a grey rectangle of
    // the picture's size.
    if (image.isNull()) {
        painter.fillRect(rect, placeholderGrey());
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretches the image to w by h, whatever its own proportions.
        painter.drawImage(rect, image);
    }
    painter.restore();
}

// Entries without exactly two numbers are dropped and later ones move up, so callers must check
// the count before using positions.
QList<QPointF> shapePoints(const PaperShape &shape)
{
    QList<QPointF> points;
    for (const auto &point : shape.points) {
        if (point.size() == 2)
            points.append(QPointF(point[0], point[1]));
    }
    return points;
}

// Fewer than two usable points give an empty path. Lines and arrows use the first two; an ellipse
// without exactly four points is drawn as a polygon.
QPainterPath shapePath(const PaperShape &shape)
{
    const QList<QPointF> p = shapePoints(shape);
    QPainterPath path;
    if (p.size() < 2)
        return path;
    if (shape.shape == u"line" || shape.shape == u"arrow") {
        path.moveTo(p[0]);
        path.lineTo(p[1]);
    } else if (shape.shape == u"ellipse" && p.size() == 4) {
        // The unit circle mapped onto the quadrilateral: the ellipse inscribed in it.
        const QTransform onto((p[1].x() - p[0].x()) / 2, (p[1].y() - p[0].y()) / 2, (p[3].x() - p[0].x()) / 2,
                              (p[3].y() - p[0].y()) / 2, (p[0].x() + p[2].x()) / 2, (p[0].y() + p[2].y()) / 2);
        // For corners (0, 0), (4, 0), (4, 2), (0, 2) the transform scales by 2 and 1 and moves to
        // (2, 1). Slanted corners give a slanted ellipse.
        QPainterPath circle;
        circle.addEllipse(QRectF(-1, -1, 2, 2));
        path = onto.map(circle);
    } else {
        path.addPolygon(QPolygonF(p));
        path.closeSubpath();
    }
    // The rule an SVG reader fills with when none is named, so a polygon that crosses itself
    // looks the same on screen, in thumbnails and in the exported page.
    path.setFillRule(Qt::WindingFill);
    return path;
}

// Heads need exactly two points. An arrow without a heads value gets one at its end; other shapes
// get heads only when the value is set, and an unknown value gives none.
QPainterPath arrowHeadsPath(const PaperShape &shape)
{
    QPainterPath heads;
    const QList<QPointF> p = shapePoints(shape);
    if (p.size() != 2 || (shape.shape != u"arrow" && !shape.heads))
        return heads;
    const QString which = shape.heads.value_or(QStringLiteral("end"));
    std::vector<std::pair<QPointF, QPointF>> pairs;
    if (which == u"end" || which == u"both")
        pairs.emplace_back(p[0], p[1]);
    if (which == u"start" || which == u"both")
        pairs.emplace_back(p[1], p[0]);
    // Width 1 gives the minimum of 8 and width 3 gives 12; the distance between the points does
    // not limit it.
    const double length = std::max(4 * shape.width, 8.0);
    for (const auto &[from, tip] : pairs) {
        const QPointF d = tip - from;
        // Avoids dividing by zero when both points coincide; the head then shrinks to the tip.
        const double len = std::max(std::hypot(d.x(), d.y()), 1e-9);
        const QPointF unit = d / len;
        const QPointF base = tip - unit * length;
        const QPointF s = unit * length * 0.6;
        // The sides are s turned a quarter either way. From (0, 0) to (10, 0) at width 1 the base
        // is (2, 0), and the head runs (2, 4.8), (10, 0), (2, -4.8).
        heads.moveTo(base.x() - s.y(), base.y() + s.x());
        heads.lineTo(tip);
        heads.lineTo(base.x() + s.y(), base.y() - s.x());
    }
    return heads;
}

namespace {

// One body for both list types. Each polygon is a flat run of x, y pairs; those with fewer than
// three points are skipped, and an odd last number is ignored.
template <typename Polygons>
QPainterPath pathOfPolygons(const Polygons &polygons)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const auto &polygon : polygons) {
        if (polygon.size() < 6)
            continue;
        path.moveTo(polygon[0], polygon[1]);
        for (std::size_t i = 2; i + 1 < polygon.size(); i += 2)
            path.lineTo(polygon[i], polygon[i + 1]);
        path.closeSubpath();
    }
    return path;
}

} // namespace

QPainterPath polygonsPath(const std::vector<std::vector<double>> &polygons)
{
    return pathOfPolygons(polygons);
}

QPainterPath polygonsPath(const PolygonList &polygons)
{
    return pathOfPolygons(polygons);
}

// "#3366cc" gives 51, 102, 204, fully opaque. Short forms such as "#fff" and colour names give
// nothing, and each caller picks its own fallback.
std::optional<QColor> parseColor(const QString &text)
{
    if (text.size() != 7 || text.front() != QLatin1Char('#'))
        return std::nullopt;
    bool ok = false;
    const uint rgb = text.mid(1).toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF), 255);
}

QColor stickyColor(const QString &name)
{
    return parseColor(stickyColorHex(name)).value_or(QColor(Qt::white));
}

QColor tintColor(const QString &name)
{
    return parseColor(tintHex(name)).value_or(QColor(Qt::white));
}

} // namespace velm::paper
