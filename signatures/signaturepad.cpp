/*
 * Turns mouse and tablet input into strokes, paints them on the widget and renders them as a
 * transparent picture. Press, move and release events go through one begin, extend and end path,
 * which divides positions by the current pixels per unit, so stored points don't depend on the
 * widget's size. Painting and rendering share one stroke routine and one pressure-to-width rule,
 * so both give the same line shapes at different scales. A stroke joins the list at its first
 * point, while listeners hear of it only when it ends.
 */
#include "signatures/signaturepad.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTabletEvent>
#include <cmath>

namespace velm::app {

namespace {

constexpr double kPadUnits = 1000;
constexpr double kPixelsPerUnit = 1.6;
constexpr int kLargestWidth = 1600;

// Line width in pad units, linear in pressure: 0.05 gives 1.56, the mouse's 0.5 gives 3.0 and full
// pressure 4.6.
double widthAt(double pressure)
{
    return pressure * 3.2 + 1.4;
}

} // namespace

void drawStrokes(QPainter &painter, const QList<SignaturePad::Stroke> &strokes, const QColor &colour)
{
    painter.setRenderHint(QPainter::Antialiasing);
    for (const SignaturePad::Stroke &stroke : strokes) {
        // A single point has no segment to draw, so a tap or click would vanish without this; at
        // pressure 0.5 it becomes a disc of radius 1.5.
        if (stroke.size() == 1) {
            const SignaturePad::Point &dot = stroke.front();
            const double radius = widthAt(dot.pressure) / 2;
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(dot.x, dot.y), radius, radius);
            continue;
        }
        painter.setBrush(Qt::NoBrush);
        for (qsizetype i = 1; i < stroke.size(); ++i) {
            const SignaturePad::Point &a = stroke.at(i - 1);
            const SignaturePad::Point &b = stroke.at(i);
            // The pen is set anew for each segment because the width follows pressure: ends at 0.5
            // and 1.0 average 0.75, which is 3.8 units wide. Round caps hide the joins between
            // separately drawn segments of different widths.
            painter.setPen(QPen(colour, widthAt((a.pressure + b.pressure) / 2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
        }
    }
}

SignaturePad::SignaturePad(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(360, 160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TabletTracking, false);
    setCursor(Qt::CrossCursor);
    setAccessibleName(tr("Signing area"));
}

QSize SignaturePad::sizeHint() const
{
    return {560, 220};
}

double SignaturePad::unitScale() const
{
    return unitScaleFor(width());
}

double SignaturePad::unitScaleFor(double width)
{
    // The floor keeps the divisions in beginStroke and extendStroke away from zero on a pad
    // without width: 560 pixels give 0.56, 50 pixels give 0.1 instead of 0.05.
    return std::max(width / kPadUnits, 0.1);
}

void SignaturePad::setInkColor(int r, int g, int b)
{
    // The mask keeps each channel within 0 to 255, which QColor requires, so 256 wraps to 0. No
    // changed signal follows, since the strokes themselves stay the same.
    ink = QColor(r & 0xff, g & 0xff, b & 0xff);
    update();
}

void SignaturePad::undoStroke()
{
    if (drawn.isEmpty())
        return;
    drawn.removeLast();
    update();
    emit changed();
}

void SignaturePad::clear()
{
    drawn.clear();
    update();
    emit changed();
}

void SignaturePad::addStroke(const Stroke &stroke)
{
    if (stroke.isEmpty())
        return;
    drawn.append(stroke);
    update();
    emit changed();
}

void SignaturePad::beginStroke(QPointF position, double pressure)
{
    const double k = unitScale();
    drawing = true;
    // On a pad 560 pixels wide, x = 280 is stored as 280 / 0.56 = 500. The stroke is in the list
    // from here on, so a press without a move leaves a dot.
    drawn.append(Stroke{Point{position.x() / k, position.y() / k, pressure}});
    update();
}

void SignaturePad::extendStroke(QPointF position, double pressure)
{
    // clear() leaves the drawing flag set, so a move after it can find the list empty, and last()
    // needs an element.
    if (!drawing || drawn.isEmpty())
        return;
    const double k = unitScale();
    const Point point{position.x() / k, position.y() / k, pressure};
    const Point &last = drawn.last().last();
    // Measured from the last point kept, not from the last event, so slow movement adds up until
    // it passes the minimum and a point is stored.
    if (std::hypot(point.x - last.x, point.y - last.y) < minimumStep)
        return;
    drawn.last().append(point);
    update();
}

void SignaturePad::endStroke()
{
    drawing = false;
    emit changed();
}

void SignaturePad::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        beginStroke(event->position(), mousePressure);
}

void SignaturePad::mouseMoveEvent(QMouseEvent *event)
{
    // Move events carry no button of their own; the held ones are in buttons().
    if (event->buttons() & Qt::LeftButton)
        extendStroke(event->position(), mousePressure);
}

void SignaturePad::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && drawing)
        endStroke();
}

void SignaturePad::tabletEvent(QTabletEvent *event)
{
    // A contact reported with zero pressure still draws, at the thinnest width of 1.56 units.
    const double pressure = std::clamp(double(event->pressure()), 0.05, 1.0);
    switch (event->type()) {
    case QEvent::TabletPress:
        beginStroke(event->position(), pressure);
        break;
    case QEvent::TabletMove:
        if (event->buttons() & Qt::LeftButton)
            extendStroke(event->position(), pressure);
        break;
    case QEvent::TabletRelease:
        if (drawing)
            endStroke();
        break;
    default:
        break;
    }
    // Taken, so that Qt makes no mouse events of it as well.
    event->accept();
}

void SignaturePad::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    painter.setPen(QPen(QColor(200, 200, 200), 1));
    painter.setBrush(Qt::white);
    // Half a pixel of inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.setPen(QPen(QColor(176, 176, 176), 1));
    painter.drawLine(QPointF(0.1 * w, 0.72 * h), QPointF(0.9 * w, 0.72 * h));

    const QColor hint(144, 144, 144);
    QFont font = painter.font();
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(hint);
    painter.drawText(QRectF(0.1 * w - 24, 0.72 * h - 26, 20, 22), Qt::AlignCenter, QStringLiteral("×"));
    if (drawn.isEmpty()) {
        font.setPixelSize(13);
        painter.setFont(font);
        painter.drawText(QRectF(0.1 * w, 0.72 * h + 6, 0.8 * w, 22), Qt::AlignLeft | Qt::AlignTop, tr("Sign here"));
    }
    // Scaling comes after the frame, guide line and hint, which are laid out in widget pixels;
    // only the strokes are in pad units.
    const double k = unitScale();
    painter.scale(k, k);
    QColor colour = ink;
    colour.setAlpha(255);
    drawStrokes(painter, drawn, colour);
}

std::optional<ink::ExtractedSignature> SignaturePad::render() const
{
    if (drawn.isEmpty())
        return std::nullopt;
    // Each point adds a square of half its line width plus one unit, so thick ends aren't cut off.
    // A lone dot at pressure 0.5 gives 3 / 2 + 1 = 2.5, a box of 5 × 5 units: 8 × 8 pixels at 1.6,
    // and 12 × 12 with margins of 2.
    QRectF bounds;
    for (const Stroke &stroke : drawn)
        for (const Point &point : stroke) {
            const double half = widthAt(point.pressure) / 2 + 1;
            const QRectF square(point.x - half, point.y - half, 2 * half, 2 * half);
            bounds = bounds.isNull() ? square : bounds.united(square);
        }
    double scale = kPixelsPerUnit;
    if (bounds.width() * kPixelsPerUnit > kLargestWidth)
        scale = kLargestWidth / bounds.width();
    const int baseWidth = std::max(1, int(std::ceil(bounds.width() * scale)));
    const int baseHeight = std::max(1, int(std::ceil(bounds.height() * scale)));
    const int margin = std::max(2, std::max(baseWidth, baseHeight) * 3 / 100);
    int width = baseWidth + 2 * margin;
    if (width > kLargestWidth) {
        // The margins can push a picture past the limit, so the ink shrinks to leave room for
        // them. Ink 1000 units wide gives 1600 pixels, margins of 48 and a total of 1696; the
        // scale drops from 1.6 to 1.504, and 1504 + 96 is 1600. The height is worked out
        // afterwards because it depends on this final scale.
        scale *= double(kLargestWidth - 2 * margin) / baseWidth;
        width = kLargestWidth;
    }
    const int height = std::max(1, int(std::ceil(bounds.height() * scale))) + 2 * margin;

    QImage painted(width, height, QImage::Format_ARGB32_Premultiplied);
    if (painted.isNull())
        return std::nullopt;
    painted.fill(Qt::transparent);
    {
        QPainter painter(&painted);
        painter.translate(margin, margin);
        painter.scale(scale, scale);
        // Painter transforms act on a point in reverse order of these calls: the ink's corner
        // moves to the origin, then it is scaled, then shifted by the margin in pixels.
        painter.translate(-bounds.left(), -bounds.top());
        // Only the alpha of this painting is read below, so black stands for coverage.
        drawStrokes(painter, drawn, Qt::black);
    }
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(painted.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            // The full ink colour goes into every pixel, even transparent ones, and coverage goes
            // into alpha alone. The colour is not premultiplied, so soft edges keep the ink's hue.
            pixels[at++] = std::uint8_t(ink.red());
            pixels[at++] = std::uint8_t(ink.green());
            pixels[at++] = std::uint8_t(ink.blue());
            pixels[at++] = std::uint8_t(qAlpha(row[x]));
        }
    }
    std::optional<ink::RgbaImage> image = ink::RgbaImage::make(width, height, std::move(pixels));
    if (!image)
        return std::nullopt;
    ink::ExtractedSignature signature;
    signature.image = std::move(*image);
    signature.color = {std::uint8_t(ink.red()), std::uint8_t(ink.green()), std::uint8_t(ink.blue())};
    signature.sourceRect = {int(bounds.left()), int(bounds.top()), width, height};
    return signature;
}

} // namespace velm::app
