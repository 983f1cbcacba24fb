/*
 * Lays out a process diagram once, in the constructor, and answers painting and hit tests from the
 * stored result. Texts are measured first, the layout engine places boxes and routes from those
 * sizes, and scale_ shrinks the drawing when the width asked for is too small. layout_ and labels_
 * stay in unscaled layout units, while the rectangles in steps_ and size_ are scaled, so code that
 * mixes them must convert. paint() works out the exposed part and tries the kept pixel bands.
 * Where these can't stand in for the shapes it paints the shapes themselves, with the same routine
 * that fills the bands.
 */
#include "process/ui/processdrawing.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <vector>

namespace velm::editor {

namespace lay = velm::process::layout;
using velm::process::Diagram;
using velm::process::Step;

namespace {

// Skips the first character and reads the rest as hex RRGGBB; text that isn't hex reads as 0. t
// moves each channel towards white, so a channel of 0.5 with t 0.18 becomes 0.5 + 0.5 * 0.18 =
// 0.59. The alpha is passed on unchanged.
QColor mixedColor(const QString &hex, double alpha, double t)
{
    const uint value = hex.mid(1).toUInt(nullptr, 16);
    auto channel = [&](int shift) {
        const double c = double((value >> shift) & 0xFF) / 255.0;
        return c + (1 - c) * t;
    };
    QColor color;
    color.setRgbF(float(channel(16)), float(channel(8)), float(channel(0)), float(alpha));
    return color;
}

bool isSeparator(QChar c)
{
    return c.isSpace() || c == QChar(0x2028) || c == QChar(0x2029);
}

// Fills lines, widths and tops in step, one entry per laid out line; paintText() reads all three
// with the same index.
ProcessDrawing::TextBlock layoutText(const QString &text, const QFont &font, double wrapWidth)
{
    ProcessDrawing::TextBlock block;
    block.font = font;
    QString shown = text;
    // QTextLayout breaks a line at U+2028 but not at '\n'. One character replaces one, so the
    // positions the lines report still fit the string.
    shown.replace(u'\n', QChar(0x2028));
    QTextLayout layout(shown, font);
    QTextOption option;
    // A word longer than the wrap width is broken inside, so it can't push the block wider than
    // the layout allowed for.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    double y = 0;
    double widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A wrap width of zero or less is raised to 1, which still leaves a usable line.
        line.setLineWidth(std::max(wrapWidth, 1.0));
        line.setPosition(QPointF(0, y));
        QString part = shown.mid(line.textStart(), line.textLength());
        // The range of a line takes in the space or separator it was broken at. That is cut off
        // here so that it isn't handed to drawText() as a character to draw.
        while (!part.isEmpty() && isSeparator(part.back()))
            part.chop(1);
        block.lines.append(part);
        block.widths.append(line.naturalTextWidth());
        block.tops.append(y);
        widest = std::max(widest, line.naturalTextWidth());
        y += line.height();
    }
    layout.endLayout();
    block.ascent = QFontMetricsF(font).ascent();
    // Rounded up so that a fraction never makes the block smaller than its text: a widest line of
    // 41.3 gives a width of 42.
    block.size = QSizeF(std::ceil(widest), std::ceil(y));
    return block;
}

void paintText(QPainter &painter, const ProcessDrawing::TextBlock &block, const QRectF &rect, const QColor &color)
{
    painter.setFont(block.font);
    painter.setPen(color);
    for (int i = 0; i < block.lines.size(); ++i) {
        const double x = rect.left() + (rect.width() - block.widths[i]) / 2;
        painter.drawText(QPointF(x, rect.top() + block.tops[i] + block.ascent), block.lines[i]);
    }
}

// Half an ellipse in the rectangle from angle start (0 = right, counter-clockwise in y-down
// terms handled by the caller) as two cubic quarter arcs.
void halfEllipse(QPainterPath &path, const QRectF &ellipse, bool upper, bool leftToRight)
{
    // How far the control points lie from the ends of each quarter arc, as a fraction of the
    // radius.
    constexpr double k = 0.5522847498;
    const double rx = ellipse.width() / 2;
    const double ry = ellipse.height() / 2;
    const QPointF c = ellipse.center();
    const double sy = upper ? -1 : 1;
    // The arc begins at the path's current position, which is not moved here. The caller must
    // already stand at mid height on the ellipse's left end for leftToRight, or on its right end
    // otherwise.
    const double sx = leftToRight ? 1 : -1;
    const QPointF middle(c.x(), c.y() + sy * ry);
    const QPointF end(c.x() + sx * rx, c.y());
    path.cubicTo(QPointF(c.x() - sx * rx, c.y() + sy * ry * k), QPointF(c.x() - sx * rx * k, c.y() + sy * ry), middle);
    path.cubicTo(QPointF(c.x() + sx * rx * k, c.y() + sy * ry), QPointF(c.x() + sx * rx, c.y() + sy * ry * k), end);
}

// The outline is filled and stroked. The details are only stroked, over the fill, and stay empty
// for shapes other than subprocess and database.
struct ShapePaths {
    QPainterPath outline;
    QPainterPath details;
};

QPainterPath roundedRect(const QRectF &r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// b is the step's box, u the layout unit and p the pen width. A stroke lies half on each side of
// its path, so the box is inset by p / 2: a pen of 3 moves each side in by 1.5, and the stroke's
// outer edge meets the box.
ShapePaths shapePath(const QString &shape, const QRectF &b, double u, double p)
{
    const QRectF r = b.adjusted(p / 2, p / 2, -p / 2, -p / 2);
    ShapePaths paths;
    const QString s = velm::process::effectiveShape(shape);
    if (s == QLatin1String("start") || s == QLatin1String("end")) {
        // Half the shorter side as radius gives fully round ends: a figure 100 by 40 gets 20, and
        // a square one becomes a circle.
        paths.outline = roundedRect(r, std::min(r.width() / 2, r.height() / 2));
    } else if (velm::process::isBranch(s)) {
        // A diamond through the middles of the four sides. The sign inside a gate is not part of
        // it; gateMarker() makes that separately.
        paths.outline.moveTo(r.center().x(), r.top());
        paths.outline.lineTo(r.right(), r.center().y());
        paths.outline.lineTo(r.center().x(), r.bottom());
        paths.outline.lineTo(r.left(), r.center().y());
        paths.outline.closeSubpath();
    } else if (s == QLatin1String("subprocess")) {
        // The radius is capped at half of each side, so the corners of a very small box can't run
        // into each other.
        paths.outline = roundedRect(r, std::min({lay::rounded(0.3 * u), r.height() / 2, r.width() / 2}));
        const double inset = lay::rounded(0.5 * u);
        paths.details.moveTo(r.left() + inset, r.top());
        paths.details.lineTo(r.left() + inset, r.bottom());
        paths.details.moveTo(r.right() - inset, r.top());
        paths.details.lineTo(r.right() - inset, r.bottom());
    } else if (s == QLatin1String("inputOutput")) {
        const double slant = lay::ioSlant(u);
        paths.outline.moveTo(r.left() + slant, r.top());
        paths.outline.lineTo(r.right(), r.top());
        paths.outline.lineTo(r.right() - slant, r.bottom());
        paths.outline.lineTo(r.left(), r.bottom());
        paths.outline.closeSubpath();
    } else if (s == QLatin1String("document")) {
        const double w = lay::documentWave(u);
        const double e = b.bottom() - w;
        // A cubic whose control points both lie h off the line between its ends bulges by 3/4 of
        // h, so 4w/3 gives a bulge of w: with w 6, h is 8. The first curve rises above e and the
        // second dips below it. The p / 2 taken off the second raises its lowest point to leave
        // room for the stroke.
        const double h = 4 * w / 3;
        const double cx = r.center().x();
        paths.outline.moveTo(r.left(), r.top());
        paths.outline.lineTo(r.right(), r.top());
        paths.outline.lineTo(r.right(), e);
        paths.outline.cubicTo(QPointF(r.right() - r.width() / 6, e - h), QPointF(r.right() - r.width() / 3, e - h),
                              QPointF(cx, e));
        paths.outline.cubicTo(QPointF(cx - r.width() / 6, e + h - p / 2), QPointF(r.left() + r.width() / 6, e + h - p / 2),
                              QPointF(r.left(), e));
        paths.outline.closeSubpath();
    } else if (s == QLatin1String("database")) {
        const double c = lay::databaseCap(u);
        const QRectF top(r.left(), r.top(), r.width(), c);
        const QRectF bottom(r.left(), r.bottom() - c, r.width(), c);
        // Runs from the left end of the lid over its upper half, down the right wall and back
        // along the lower half of the bottom ellipse; closing the path draws the left wall.
        paths.outline.moveTo(r.left(), r.top() + c / 2);
        halfEllipse(paths.outline, top, true, true);
        paths.outline.lineTo(r.right(), r.bottom() - c / 2);
        halfEllipse(paths.outline, bottom, false, false);
        paths.outline.closeSubpath();
        // The front rim of the lid, the lower half of the same top ellipse. Kept in the details
        // because the outline already closes above it.
        paths.details.moveTo(r.left(), r.top() + c / 2);
        halfEllipse(paths.details, top, false, true);
    } else if (s == QLatin1String("delay")) {
        const double k = std::min(r.width() / 2, r.height() / 2);
        paths.outline.moveTo(r.left(), r.top());
        paths.outline.lineTo(r.right() - k, r.top());
        // Qt counts angles counter-clockwise from the right, so 90 starts at the top and -180
        // sweeps clockwise to the bottom. At 100 by 40, k is 20 and the straight part ends 20
        // before the right edge.
        paths.outline.arcTo(QRectF(r.right() - 2 * k, r.top(), 2 * k, r.height()), 90, -180);
        paths.outline.lineTo(r.left(), r.bottom());
        paths.outline.closeSubpath();
    } else {
        // Every shape without a case above ends up here, as a box with slightly rounded corners.
        paths.outline = roundedRect(r, std::min({lay::rounded(0.5 * u), r.height() / 2, r.width() / 2}));
    }
    return paths;
}

// s is half the length of the plus's bars and the circle's radius. The cross goes only 0.8 s along
// each axis because its arms are diagonal, which makes them about 1.13 s long. Other shapes give
// an empty path, which strokes nothing.
QPainterPath gateMarker(const QString &shape, const QPointF &c, double s)
{
    QPainterPath path;
    const QString effective = velm::process::effectiveShape(shape);
    if (effective == QLatin1String("parallelGate")) {
        path.moveTo(c.x() - s, c.y());
        path.lineTo(c.x() + s, c.y());
        path.moveTo(c.x(), c.y() - s);
        path.lineTo(c.x(), c.y() + s);
    } else if (effective == QLatin1String("exclusiveGate")) {
        const double h = 0.8 * s;
        path.moveTo(c.x() - h, c.y() - h);
        path.lineTo(c.x() + h, c.y() + h);
        path.moveTo(c.x() + h, c.y() - h);
        path.lineTo(c.x() - h, c.y() + h);
    } else if (effective == QLatin1String("inclusiveGate")) {
        path.addEllipse(c, s, s);
    }
    return path;
}

QPen linePen(const QColor &color, double width, Qt::PenCapStyle cap = Qt::FlatCap)
{
    return QPen(QBrush(color), width, Qt::SolidLine, cap, Qt::RoundJoin);
}

// Takes the sign on each axis, so the result has length 1 only for a horizontal or vertical
// segment. A slanted one gives 1 or -1 on both axes, and two equal points give (0, 0).
QPointF direction(const QPointF &from, const QPointF &to)
{
    auto sign = [](double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; };
    return QPointF(sign(to.x() - from.x()), sign(to.y() - from.y()));
}

QColor connectorColor(bool dark)
{
    return QColor(dark ? "#8E939B" : "#9AA0A8");
}

QColor labelColor(bool dark)
{
    return QColor(dark ? "#AEAEB2" : "#6E6E73");
}

} // namespace

// An empty colour name counts as gray. The stroke is settled first because a filled step uses it
// as its fill as well; on dark it is lightened by 18 percent of the way to white.
StepColors stepColors(const Step &step, bool dark)
{
    const QString name = step.color.isEmpty() ? QStringLiteral("gray") : step.color;
    const QString stroke = velm::process::strokeColor(name);
    StepColors colors;
    colors.stroke = mixedColor(stroke, 1, dark ? 0.18 : 0);
    if (step.filled) {
        colors.fill = colors.stroke;
        colors.text = Qt::white;
    } else {
        // The dark fill is the unlightened colour at 22 percent opacity, so what lies behind the
        // step shows through and the painted result depends on the background.
        colors.fill = dark ? mixedColor(stroke, 0.22, 0) : QColor(velm::process::fillColor(name));
        colors.text = QColor(dark ? "#F2F2F7" : "#1D1D1F");
    }
    return colors;
}

void paintShapeIcon(QPainter &painter, const QString &shape, const QRectF &rect, const QString &color, bool filled,
                    bool dark)
{
    Step step;
    step.color = color;
    step.filled = filled;
    const StepColors colors = stepColors(step, dark);
    // On a filled shape the stroke colour equals the fill, so inner lines and markers take the
    // text colour to stay visible.
    const QColor ink = filled ? colors.text : colors.stroke;
    QRectF r = rect.adjusted(1, 1, -1, -1);
    if (velm::process::isBranch(shape)) {
        // A diamond is widened to 1.5 times its height where there is room: 14 high gives 21, but
        // only 14 in a square rectangle. It stays centred.
        const double width = std::min(1.5 * r.height(), r.width());
        r = QRectF(r.center().x() - width / 2, r.top(), width, r.height());
    }
    const bool end = velm::process::effectiveShape(shape) == QLatin1String("end");
    const double outline = end ? 2.25 : 1.25;
    // With no layout to take a unit from, one is derived from the height: 24 gives 10. The floor
    // of 5 keeps corners and insets from vanishing in tiny icons.
    const ShapePaths paths = shapePath(shape, r, std::max(r.height() / 2.4, 5.0), outline);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(paths.outline, colors.fill);
    painter.strokePath(paths.outline, linePen(colors.stroke, outline));
    if (!paths.details.isEmpty())
        painter.strokePath(paths.details, linePen(ink, 1));
    if (velm::process::isGate(shape)) {
        painter.strokePath(gateMarker(shape, r.center(), 0.2 * r.height()), QPen(QBrush(ink), 1.5, Qt::SolidLine,
                                                                                   Qt::RoundCap, Qt::RoundJoin));
    }
    painter.restore();
}

// Bands of the drawing as painted on one background at one pixel ratio, in the pixel format and
// at the fraction of a device pixel the target puts it at, each bandPixels device pixels tall, made
// as they are first exposed: a tall diagram scrolled into view costs the part that shows.
struct ProcessDrawing::Pictures {
    static constexpr int bandPixels = 256;
    // A window moved between screens, or a diagram selected and unselected, goes back and forth
    // between a few of these; more are dropped, the longest unused first.
    static constexpr int keptSets = 3;
    // The first four fields are the key, and the bands are valid only for exactly these values.
    // New sets are made by listing the values in this order, so the fields can't be reordered
    // alone.
    struct Set {
        double ratio = 1;
        QPointF phase;
        QImage::Format format = QImage::Format_Invalid;
        QRgb background = 0;
        // By band number from the picture's top. Bands that were not exposed have no entry, so
        // gaps cost nothing.
        std::map<int, QImage> bands;
    };
    // Guards sets, which the const methods paint() and keptPictures() reach.
    std::mutex mutex;
    // Most recently used first.
    std::list<Set> sets;
};

// measures is optional and carries texts measured for an earlier drawing into this one, so that
// building a diagram again needs to measure only what is new. Without it everything is measured
// here.
ProcessDrawing::ProcessDrawing(const Diagram &diagram, double width, double unit, bool dark,
                               const QFont &font, Measures *measures)
    : diagram_(diagram), unit_(unit), dark_(dark), pictures_(std::make_shared<Pictures>())
{
    QFont stepFont = font;
    // Pixel sizes are whole and must be above zero: a unit of 13.6 gives 13, and anything below 1
    // gives 1.
    stepFont.setPixelSize(std::max(1, int(std::trunc(unit))));
    QFont labelFont = font;
    labelFont.setPixelSize(std::max(1, int(std::trunc(lay::rounded(0.85 * unit)))));
    if (measures) {
        // Texts measured in other fonts or at another unit tell nothing about these.
        if (measures->unit_ != unit || measures->stepFont_ != stepFont || measures->labelFont_ != labelFont) {
            measures->advances_.clear();
            measures->labels_.clear();
            measures->texts_.clear();
            measures->layouts_ = {};
            measures->stepFont_ = stepFont;
            measures->labelFont_ = labelFont;
            measures->unit_ = unit;
        }
        // Counts afresh for each drawing. Labels and step texts taken from measures are counted,
        // single words are not.
        measures->reusedTexts_ = 0;
    }

    const QList<velm::process::Connection> connections = diagram.connections();
    QList<lay::Edge> edges;
    // One entry per connection, empty where there is no label, because the routes are matched to
    // it by index further down.
    QList<std::optional<TextBlock>> labelBlocks;
    // Ways often share their words ("Yes", "No"): each label text is measured once.
    QHash<QString, TextBlock> measuredLabels;
    for (const velm::process::Connection &connection : connections) {
        lay::Edge edge{connection.from, connection.to, std::nullopt};
        if (connection.label) {
            auto found = measuredLabels.constFind(*connection.label);
            if (found == measuredLabels.cend()) {
                // Looked up first among this drawing's own labels, then among those kept from
                // before, and only then laid out.
                const TextBlock *kept = measures ? measures->labels_.find(*connection.label) : nullptr;
                if (kept)
                    ++measures->reusedTexts_;
                found = measuredLabels.insert(*connection.label,
                                              kept ? *kept
                                                   : layoutText(*connection.label, labelFont, lay::labelWrapWidth(unit)));
                if (measures && !kept)
                    measures->labels_.current.insert(*connection.label, found.value());
            }
            const TextBlock &block = found.value();
            edge.labelSize = lay::labelBox(block.size);
            labelBlocks.append(block);
        } else {
            labelBlocks.append(std::nullopt);
        }
        edges.append(edge);
    }

    // The widest single word of each step is handed to the layout as the step's minimum width.
    // Words are rounded up one by one, so 30.2 and 41.7 give 42.
    const QFontMetricsF metrics(stepFont);
    QList<double> minimumWidths;
    QStringList shapes;
    // Steps share most of their words: each word is shaped once.
    QHash<QString, double> advances;
    for (const Step &step : diagram.steps) {
        double widest = 0;
        for (const QString &word : lay::words(step.text)) {
            auto found = advances.constFind(word);
            if (found == advances.cend()) {
                const double *kept = measures ? measures->advances_.find(word) : nullptr;
                found = advances.insert(word, kept ? *kept : std::ceil(metrics.horizontalAdvance(word)));
                if (measures && !kept)
                    measures->advances_.current.insert(word, *found);
            }
            widest = std::max(widest, *found);
        }
        minimumWidths.append(widest);
        shapes.append(step.shape);
    }

    // Measured once per step and wrap width: the second pass re-measures only steps whose
    // wrap width changed.
    QList<std::optional<std::pair<double, TextBlock>>> blocks(diagram.steps.size());
    // Keeps only the last wrap width per step. The reference points into blocks, so the next call
    // for the same step with another width overwrites what it refers to; calls for other steps
    // leave it alone.
    auto blockFor = [&](int i, double wrap) -> const TextBlock & {
        auto &cached = blocks[i];
        if (!cached || cached->first != wrap) {
            const QString &text = diagram.steps[i].text;
            // An empty text is measured as one space, which gives the block the height of a line.
            // The step is later marked as not shown, so the space is never painted.
            const QString shown = text.isEmpty() ? QStringLiteral(" ") : text;
            const TextBlock *kept = measures ? measures->texts_.find({shown, wrap}) : nullptr;
            if (kept) {
                ++measures->reusedTexts_;
                cached = std::make_pair(wrap, *kept);
            } else {
                cached = std::make_pair(wrap, layoutText(shown, stepFont, wrap));
                if (measures)
                    measures->texts_.current.insert({shown, wrap}, cached->second);
            }
        }
        return cached->second;
    };
    // The layout calls this for a step's size at the wrap width it is trying. It refers to locals
    // of this constructor, so it must not be called after the constructor ends.
    const lay::SizeFunction sizeOf = [&](int i, double wrap) {
        const TextBlock &block = blockFor(i, wrap);
        return lay::stepSize(diagram.steps[i].shape, block.size, unit, !diagram.steps[i].text.isEmpty(), wrap);
    };

    lay::Options options;
    options.direction = diagram.direction;
    options.maxWidth = width;
    options.unit = unit;
    layout_ = lay::compute(shapes, edges, options, minimumWidths, sizeOf, measures ? &measures->layouts_ : nullptr);

    // Only ever shrinks, and not below half: a layout 400 wide in 300 gets 0.75, but one 900 wide
    // gets 0.5 and stays 450 wide, more than was asked for. A width of zero or less sets no limit.
    if (width > 0 && width < layout_.width)
        scale_ = std::max(width / layout_.width, 0.5);

    for (int i = 0; i < layout_.boxes.size(); ++i) {
        const QRectF &box = layout_.boxes[i];
        Figure figure;
        // Scaled here because stepAt() compares it with points in the drawing. The text block
        // beside it keeps its unscaled size, as painting scales the painter instead.
        figure.rect = QRectF(box.x() * scale_, box.y() * scale_, box.width() * scale_, box.height() * scale_);
        // Asks for the wrap width the layout settled on, which may not be the last one it tried.
        figure.text = blockFor(i, layout_.wrapWidths[i]);
        figure.shown = !diagram.steps[i].text.isEmpty();
        steps_.append(figure);
    }
    for (int i = 0; i < layout_.routes.size(); ++i) {
        Figure figure;
        if (labelBlocks[i] && layout_.routes[i].label) {
            // Left in layout units, unlike the step rectangles, since it is only used for painting
            // under the scaled painter. A route without a label still appends a figure, so the
            // indexes keep matching.
            figure.rect = *layout_.routes[i].label;
            figure.text = *labelBlocks[i];
            figure.shown = true;
        }
        labels_.append(figure);
    }
    // Needed only up to here: the loop over the boxes has read the wrap widths, and the drawing
    // lives on without them.
    layout_.wrapWidths.clear();
    layout_.sizes.clear();
    if (measures) {
        measures->advances_.turn();
        measures->labels_.turn();
        measures->texts_.turn();
    }
    // Rounded up so that the last part of a pixel still belongs to the drawing: 300.75 becomes
    // 301.
    size_ = QSizeF(std::ceil(scale_ * layout_.width), std::ceil(scale_ * layout_.height));
}

namespace {

// The one colour every pixel of the region holds, when it is opaque: the background a picture
// painted on it must have for the picture to give the pixels painting the shapes there gives.
std::optional<QRgb> uniformBackground(const QImage &target, const QRegion &region)
{
    if (region.isEmpty())
        return std::nullopt;
    // Reads pixels as QRgb without checking, so the caller must have made sure that the format has
    // 32 bits and that the region lies inside the image.
    const QRgb first =
        reinterpret_cast<const QRgb *>(target.constScanLine(region.begin()->top()))[region.begin()->left()];
    // RGB32 has no alpha, so its top byte says nothing about opacity and isn't tested. In the
    // other formats a see-through first pixel rules pictures out.
    if (target.format() != QImage::Format_RGB32 && qAlpha(first) != 255)
        return std::nullopt;
    // Row by row against a row of that colour: a whole screen is looked at in a fraction of a
    // millisecond.
    const std::vector<QRgb> row(size_t(region.boundingRect().width()), first);
    for (const QRect &rect : region) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(target.constScanLine(y)) + rect.left();
            if (std::memcmp(line, row.data(), size_t(rect.width()) * sizeof(QRgb)) != 0)
                return std::nullopt;
        }
    }
    return first;
}

} // namespace

void ProcessDrawing::paint(QPainter &painter) const
{
    QRectF exposed(QPointF(0, 0), size_);
    if (painter.hasClipping())
        exposed &= painter.clipBoundingRect();
    const QTransform toDevice = painter.deviceTransform();
    bool invertible = false;
    const QTransform fromDevice = toDevice.inverted(&invertible);
    // A widget's paint event limits painting to the region it repaints through the system clip,
    // which the painter does not count as a clip of its own. The step editor's preview is the
    // whole diagram in a scroll area and paints itself whole after every keystroke, while only a
    // strip of it shows: only the pictures of that strip need to be made.
    const QPaintEngine *engine = painter.paintEngine();
    const QRegion system = engine ? engine->systemClip() : QRegion();
    // The system clip is in device pixels while exposed is in the drawing's coordinates, hence the
    // mapping back. An empty region means that no such clip is set.
    if (!system.isEmpty() && invertible)
        exposed &= fromDevice.mapRect(QRectF(system.boundingRect()));
    if (exposed.isEmpty())
        return;
    // False means that nothing has been painted yet, so the shapes can be painted in full. A
    // transform that can't be inverted goes straight to the shapes, because the pictures need the
    // inverse.
    if (!invertible || !paintPictures(painter, exposed, system))
        paintShapes(painter, exposed);
}

// Every return of false comes before the first drawImage(), so the caller never paints shapes over
// half a picture. True also covers the case that no pixel is visible.
bool ProcessDrawing::paintPictures(QPainter &painter, const QRectF &exposed, const QRegion &system) const
{
    // A picture stands in for the shapes only where it gives the very pixels they give: on a
    // raster image (a widget's backing store, a QImage) of a 32-bit format, where a drawing pixel
    // is a device pixel at the device's own ratio, painted over as it is, on a background of one
    // opaque colour. Everywhere else (print, PDF, SVG, a selection across part of the diagram)
    // the shapes are painted.
    const QPaintEngine *engine = painter.paintEngine();
    // The check for an image device is what makes the cast to QImage below valid.
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return false;
    const QImage &target = *static_cast<const QImage *>(engine->paintDevice());
    const QImage::Format format = target.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied &&
        format != QImage::Format_ARGB32)
        return false;
    const QPaintDevice *device = painter.device();
    const double ratio = device ? device->devicePixelRatioF() : 1.0;
    const QTransform toDevice = painter.deviceTransform();
    // Only moving is allowed beyond the device's own ratio. A rotation, or an extra zoom of 1.5,
    // would have the picture resampled, and its pixels would differ from painted shapes.
    if (toDevice.type() > QTransform::TxScale || !qFuzzyCompare(toDevice.m11(), ratio) ||
        !qFuzzyCompare(toDevice.m22(), ratio) || painter.opacity() != 1 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const QTransform fromDevice = toDevice.inverted();

    // The picture's pixel (0, 0) is the device pixel the drawing's corner falls in; what of a
    // device pixel lies before the corner is the phase, painted into the picture as well.
    const QPoint origin(int(std::floor(toDevice.dx())), int(std::floor(toDevice.dy())));
    // From 0 up to but not including 1 on both axes, also left of or above the device's corner,
    // because floor rounds down: an offset of -3.25 gives origin -4 and phase 0.75.
    const QPointF phase(toDevice.dx() - origin.x(), toDevice.dy() - origin.y());
    // The phase can cost one more pixel: 100 wide at ratio 2 with phase 0.5 needs 201.
    const int width = int(std::ceil(phase.x() + size_.width() * ratio));
    const int height = int(std::ceil(phase.y() + size_.height() * ratio));
    // The device pixels that painting can touch. Only these are tested for one colour, so other
    // content outside the clips doesn't rule the pictures out.
    QRegion covered = QRegion(toDevice.mapRect(exposed).toAlignedRect()) &
                      QRect(origin, QSize(width, height)) & target.rect();
    if (!system.isEmpty())
        covered &= system;
    if (painter.hasClipping())
        covered &= toDevice.map(painter.clipRegion());
    if (covered.isEmpty())
        return true;
    const std::optional<QRgb> background = uniformBackground(target, covered);
    if (!background)
        return false;

    // Held to the end, since the set and its bands are used by reference while drawing. std::mutex
    // can't be locked twice by one thread, so paintShapes(), called below, must not take it.
    std::lock_guard lock(pictures_->mutex);
    auto &sets = pictures_->sets;
    // The phase is compared exactly. Scrolling by whole device pixels leaves it alone and finds
    // the same set; a shift by part of a pixel needs another one.
    auto set = std::find_if(sets.begin(), sets.end(), [&](const Pictures::Set &s) {
        return s.ratio == ratio && s.phase == phase && s.format == format && s.background == *background;
    });
    if (set == sets.end()) {
        // Dropped before the new set goes in, so there are never more than keptSets. The last in
        // the list is the one longest unused.
        if (int(sets.size()) >= Pictures::keptSets)
            sets.pop_back();
        sets.push_front(Pictures::Set{ratio, phase, format, *background, {}});
    } else if (set != sets.begin()) {
        // Moves the set to the front without copying its images.
        sets.splice(sets.begin(), sets, set);
    }
    Pictures::Set &pictures = sets.front();

    const int band = Pictures::bandPixels;
    const QRect bounds = covered.boundingRect().translated(-origin);
    // bounds is in the picture's pixels and can't start above 0, as covered was cut to the
    // picture. Rows 200 to 600 need bands 0 to 2.
    for (int b = bounds.top() / band; b <= bounds.bottom() / band; ++b) {
        const int top = b * band;
        QImage &picture = pictures.bands[b];
        if (picture.isNull()) {
            // The last band is only as tall as what is left: a picture 600 high has bands of 256,
            // 256 and 88.
            picture = QImage(width, std::min(band, height - top), format);
            // Filled before painting because smooth edges and see-through fills blend with what
            // lies beneath them; the finished band is then opaque and replaces the target's
            // pixels.
            picture.fill(*background);
            QPainter onPicture(&picture);
            // The same device transform as the target's, moved by whole pixels: every shape
            // lands on the same fractions of a pixel.
            onPicture.setTransform(QTransform(ratio, 0, 0, ratio, phase.x(), phase.y() - top));
            // Paints the whole band and not just the part exposed now, because later calls take
            // other parts of it without painting again.
            paintShapes(onPicture,
                        fromDevice.mapRect(QRectF(origin.x(), origin.y() + top, width, picture.height())) &
                            QRectF(QPointF(0, 0), size_));
        }
        const QRect inBand = bounds & QRect(0, top, width, picture.height());
        if (inBand.isEmpty())
            continue;
        // The target is mapped back to the drawing's coordinates and the source is counted from
        // the band's own top, so row 300 of the picture is row 44 of band 1. Pixels map one to
        // one. bounds may take in pixels outside covered; the painter's clips leave those alone.
        painter.drawImage(fromDevice.mapRect(QRectF(inBand.translated(origin))), picture,
                          QRectF(inBand.translated(0, -top)));
    }
    return true;
}

int ProcessDrawing::keptPictures() const
{
    std::lock_guard lock(pictures_->mutex);
    int count = 0;
    for (const Pictures::Set &set : pictures_->sets)
        count += int(set.bands.size());
    return count;
}

void ProcessDrawing::paintShapes(QPainter &painter, const QRectF &exposed) const
{
    // Strokes, arrow heads and markers reach a little past the boxes and routes they belong to.
    constexpr double reach = 8;
    // exposed comes in the drawing's scaled units. Dividing by scale_ brings it to layout units,
    // in which the boxes, routes and labels below are tested.
    const QRectF inLayout =
        QRectF(exposed.topLeft() / scale_, exposed.size() / scale_).adjusted(-reach, -reach, reach, reach);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (scale_ != 1)
        painter.scale(scale_, scale_);
    // Connectors go first so that the boxes lie over them, and labels last so that nothing covers
    // them.
    for (const lay::Route &route : layout_.routes) {
        if (route.points.size() < 2)
            continue;
        const auto [left, right] =
            std::minmax_element(route.points.cbegin(), route.points.cend(),
                                [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
        const auto [top, bottom] =
            std::minmax_element(route.points.cbegin(), route.points.cend(),
                                [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
        // A straight route has bounds without width or height, and such a rectangle intersects
        // nothing in Qt. Growing it by 1 keeps the route from being skipped.
        if (QRectF(QPointF(left->x(), top->y()), QPointF(right->x(), bottom->y()))
                .adjusted(-1, -1, 1, 1)
                .intersects(inLayout))
            paintConnector(painter, route.points, dark_);
    }
    for (int i = 0; i < layout_.boxes.size(); ++i)
        if (layout_.boxes[i].intersects(inLayout))
            paintStep(painter, i);
    for (const Figure &label : labels_) {
        if (!label.shown)
            continue;
        const QRectF rect(label.rect.center() - QPointF(label.text.size.width() / 2, label.text.size.height() / 2),
                          label.text.size);
        if (rect.intersects(inLayout))
            paintText(painter, label.text, rect, labelColor(dark_));
    }
    painter.restore();
}

// Needs at least two points, which paintShapes() checks. The line stops 5 short of the tip, inside
// the head that is 6 long, so its blunt end doesn't show at the point. Straight down from 0 to 50,
// the line runs from 2 to 43 and the head from 42 to 48.
void ProcessDrawing::paintConnector(QPainter &painter, const QList<QPointF> &points, bool dark)
{
    const QPointF first = direction(points[0], points[1]);
    const QPointF last = direction(points[points.size() - 2], points.last());
    const QPointF tip = points.last() - 2 * last;
    QPainterPath line(points[0] + 2 * first);
    for (int i = 1; i + 1 < points.size(); ++i)
        line.lineTo(points[i]);
    line.lineTo(tip - 5 * last);
    const QColor color = connectorColor(dark);
    painter.strokePath(line, linePen(color, 1.5));
    // last turned by a quarter, to spread the two back corners of the head to either side.
    const QPointF across(-last.y(), last.x());
    QPainterPath head(tip);
    head.lineTo(tip - 6 * last + 3.6 * across);
    head.lineTo(tip - 6 * last - 3.6 * across);
    head.closeSubpath();
    painter.fillPath(head, color);
}

// In layout units: paintStep() uses it as it is, noteIconAt() scales it. On a subprocess it moves
// left by the inset of the inner bar and 2 more, so the arrow stays clear of that bar.
QRectF ProcessDrawing::noteIcon(int index) const
{
    const QRectF &b = layout_.boxes[index];
    const double s = lay::rounded(0.55 * unit_);
    const bool subprocess = velm::process::effectiveShape(diagram_.steps[index].shape) == QLatin1String("subprocess");
    const double d = subprocess ? lay::rounded(0.5 * unit_) + 2 : 0;
    return QRectF(b.right() - 4 - s - d, b.top() + 4, s, s);
}

void ProcessDrawing::paintStep(QPainter &painter, int index) const
{
    const Step &step = diagram_.steps[index];
    const QRectF &b = layout_.boxes[index];
    const QString shape = velm::process::effectiveShape(step.shape);
    const StepColors colors = stepColors(step, dark_);
    const double outline = shape == QLatin1String("end") ? 3 : 1.5;
    const ShapePaths paths = shapePath(shape, b, unit_, outline);
    painter.fillPath(paths.outline, colors.fill);
    painter.strokePath(paths.outline, linePen(colors.stroke, outline));
    const QColor ink = step.filled ? colors.text : colors.stroke;
    if (!paths.details.isEmpty())
        painter.strokePath(paths.details, linePen(ink, 1.5));

    // The part of the box the text is centred in: above the wave of a document, below the lid of a
    // database, and left of the round end of a delay.
    QRectF area = b;
    if (shape == QLatin1String("document")) {
        area.setHeight(area.height() - lay::documentWave(unit_));
    } else if (shape == QLatin1String("database")) {
        const double cap = lay::databaseCap(unit_);
        area = QRectF(area.left(), area.top() + cap, area.width(), area.height() - cap);
    } else if (shape == QLatin1String("delay")) {
        area.setWidth(area.width() - lay::rounded(0.3 * unit_));
    }
    const Figure &figure = steps_[index];
    const QSizeF textSize = figure.text.size;
    QRectF textRect(area.center() - QPointF(textSize.width() / 2, textSize.height() / 2), textSize);

    if (velm::process::isGate(shape)) {
        const QPen marker(QBrush(ink), figure.shown ? 1.75 : 2.25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        if (figure.shown) {
            // Marker and text are centred together as one stack, with a slot of height g for the
            // marker. With g 12 and a text 20 high, the stack starts 16 above the centre and the
            // text 4 above it.
            const double g = lay::rounded(1.2 * unit_);
            const double top = area.center().y() - (textSize.height() + g) / 2;
            painter.strokePath(gateMarker(shape, QPointF(area.center().x(), top + g / 2), lay::rounded(0.35 * unit_)),
                               marker);
            textRect.moveTop(top + g);
        } else {
            painter.strokePath(gateMarker(shape, area.center(), lay::rounded(0.45 * unit_)), marker);
        }
    }

    if (step.note) {
        const QRectF icon = noteIcon(index);
        const double s = icon.width();
        // A diagonal shaft from the bottom left to the top right, then the two strokes of the head
        // meeting in that corner.
        QPainterPath path(icon.bottomLeft());
        path.lineTo(icon.topRight());
        path.moveTo(icon.left() + 0.35 * s, icon.top());
        path.lineTo(icon.topRight());
        path.lineTo(icon.right(), icon.top() + 0.65 * s);
        painter.strokePath(path, QPen(QBrush(ink), 1.25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }

    if (figure.shown)
        paintText(painter, figure.text, textRect, colors.text);
}

// Takes a point in the drawing's scaled coordinates and returns the step's index. Each box is
// grown by 4 on all sides; where two grown boxes overlap, the earlier step wins.
std::optional<int> ProcessDrawing::stepAt(const QPointF &point) const
{
    for (int i = 0; i < steps_.size(); ++i) {
        if (steps_[i].rect.adjusted(-4, -4, 4, 4).contains(point))
            return i;
    }
    return std::nullopt;
}

std::optional<int> ProcessDrawing::noteIconAt(const QPointF &point, double margin) const
{
    for (int i = 0; i < layout_.boxes.size() && i < diagram_.steps.size(); ++i) {
        if (!diagram_.steps[i].note)
            continue;
        const QRectF icon = noteIcon(i);
        const QRectF scaled(icon.x() * scale_, icon.y() * scale_, icon.width() * scale_, icon.height() * scale_);
        // The margin is added after scaling, so the extra area around the icon stays the same size
        // however far the drawing is shrunk.
        if (scaled.adjusted(-margin, -margin, margin, margin).contains(point))
            return i;
    }
    return std::nullopt;
}

// Hands on no measures, so each call measures and lays out the node's texts anew; keep the
// returned drawing for as long as node, width, unit, colours and font stay the same.
std::shared_ptr<const ProcessDrawing> drawProcessNode(const QJsonObject &node, double width, double unit, bool dark,
                                                      const QFont &font)
{
    return std::make_shared<const ProcessDrawing>(Diagram::fromNode(node), width, unit, dark, font);
}

} // namespace velm::editor
