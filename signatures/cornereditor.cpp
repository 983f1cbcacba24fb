/*
 * Fits a picture into the widget and lets four points on it be moved by mouse or keyboard. The
 * points are kept in picture pixels, and imageRect, toWidget and toImage work out the mapping from
 * the current widget size on each call, so a resize needs no bookkeeping. Drags and arrow keys
 * both end in setCorner, which clamps the point, repaints and emits quadChanged. A press chooses
 * the corner and the offset that later moves reuse until the release.
 */
#include "signatures/cornereditor.h"

#include "platform/fonts.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace velm::app {

namespace {

// Leaves room for the focus ring of a corner on the picture's edge: radius 14 plus half its 3
// pixel pen is 15.5.
constexpr double kInset = 16;
// A press this far (in widget pixels) from every corner takes none of them.
constexpr double kGrabDistance = 22;
// Key steps are fractions of the picture's longer side: on a 4000 pixel wide photo an arrow key
// moves 8 pixels, with Shift 80.
constexpr double kStep = 0.002;
constexpr double kShiftStep = 0.02;

} // namespace

CornerEditor::CornerEditor(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(360, 220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("Photo of your signature with its four corners"));
    setAccessibleDescription(tr("Tab moves between the corners; the arrow keys move one (Shift: farther)."));
}

QSize CornerEditor::sizeHint() const
{
    return {560, 340};
}

void CornerEditor::setPicture(const QImage &picture, const Corners &corners)
{
    image = picture;
    quad = corners;
    current = 0;
    update();
}

void CornerEditor::setQuad(const Corners &corners)
{
    quad = corners;
    update();
    emit quadChanged();
}

void CornerEditor::setCorner(int index, QPointF point)
{
    if (index < 0 || index > 3)
        return;
    // The upper bounds are the full width and height, not one less, so a corner can lie on the
    // outer edge. Without a picture both are 0 and the corner lands on the origin.
    point.setX(std::clamp(point.x(), 0.0, double(image.width())));
    point.setY(std::clamp(point.y(), 0.0, double(image.height())));
    quad[std::size_t(index)] = point;
    update();
    emit quadChanged();
}

QRectF CornerEditor::imageRect() const
{
    if (image.isNull())
        return {};
    const QRectF inner = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    // In a 560 by 340 widget the inner area is 528 by 308, so a 1000 by 500 picture is drawn 528
    // by 264 with its top left at 16, 38.
    QRectF fitted(QPointF(), QSizeF(image.size()).scaled(inner.size(), Qt::KeepAspectRatio));
    fitted.moveCenter(inner.center());
    return fitted;
}

QPointF CornerEditor::toWidget(QPointF point) const
{
    const QRectF area = imageRect();
    const double scale = image.width() == 0 ? 1 : area.width() / image.width();
    return {area.left() + scale * point.x(), area.top() + scale * point.y()};
}

QPointF CornerEditor::toImage(QPointF point) const
{
    const QRectF area = imageRect();
    // Dividing by the scale needs one more guard than toWidget: a widget too narrow for the insets
    // could give a width of 0.
    const double scale = image.width() == 0 || area.width() == 0 ? 1 : area.width() / image.width();
    return {(point.x() - area.left()) / scale, (point.y() - area.top()) / scale};
}

void CornerEditor::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || image.isNull())
        return;
    const QPointF at = event->position();
    int nearest = -1;
    double nearestDistance = kGrabDistance;
    for (int i = 0; i < 4; ++i) {
        const QPointF corner = toWidget(quad[std::size_t(i)]);
        const double distance = std::hypot(at.x() - corner.x(), at.y() - corner.y());
        // Strictly nearer, so when two corners are equally far from the press the lower index
        // wins.
        if (distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    if (nearest < 0)
        return;
    dragged = nearest;
    current = nearest;
    // Kept in picture pixels so that the corner does not jump to the pointer: a press 5 pixels
    // right of it stores -5, which each move adds again.
    grabOffset = quad[std::size_t(nearest)] - toImage(at);
    setFocus(Qt::OtherFocusReason);
    update();
}

void CornerEditor::mouseMoveEvent(QMouseEvent *event)
{
    if (dragged >= 0)
        setCorner(dragged, toImage(event->position()) + grabOffset);
}

void CornerEditor::mouseReleaseEvent(QMouseEvent *)
{
    dragged = -1;
}

void CornerEditor::keyPressEvent(QKeyEvent *event)
{
    const double step = (event->modifiers() & Qt::ShiftModifier) ? kShiftStep : kStep;
    QPointF direction;
    switch (event->key()) {
    case Qt::Key_Left:
        direction = {-step, 0};
        break;
    case Qt::Key_Right:
        direction = {step, 0};
        break;
    case Qt::Key_Up:
        direction = {0, -step};
        break;
    case Qt::Key_Down:
        direction = {0, step};
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    const double side = std::max(image.width(), image.height());
    setCorner(current, quad[std::size_t(current)] + direction * side);
}

bool CornerEditor::focusNextPrevChild(bool next)
{
    // Past the last corner in either direction the base class moves the focus on. The current
    // corner is left as it was, so focus coming back finds the same one.
    if ((next && current < 3) || (!next && current > 0)) {
        current += next ? 1 : -1;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void CornerEditor::paintEvent(QPaintEvent *)
{
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = imageRect();
    painter.drawImage(area, image);

    QPolygonF outline;
    for (const QPointF &corner : quad)
        outline << toWidget(corner);
    // Everything outside the corners is dimmed.
    QPainterPath shade;
    // The picture's rectangle covers the inside of the corners once and the outline covers it a
    // second time, so the odd-even rule leaves that part clear.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(area);
    shade.addPolygon(outline);
    shade.closeSubpath();
    painter.fillPath(shade, QColor(0, 0, 0, 115));

    const QColor accent = platform::accentColor(palette());
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accent, 2));
    painter.drawPolygon(outline);

    QColor ring = accent;
    ring.setAlphaF(0.5);
    for (int i = 0; i < 4; ++i) {
        const QPointF centre = outline.at(i);
        if (hasFocus() && i == current) {
            painter.setPen(QPen(ring, 3));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(centre, 14, 14);
        }
        painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
        painter.setBrush(Qt::white);
        painter.drawEllipse(centre, 9.5, 9.5);
        painter.setPen(QPen(accent, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, 7.5, 7.5);
    }
}

} // namespace velm::app
