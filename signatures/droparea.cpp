/*
 * Accepts drops of files or pictures as well as freehand strokes, and passes both on through
 * callbacks without interpreting them. Mouse and tablet events share one path: a press sets
 * drawing and empties the stroke, extendStroke adds points and endStroke hands the result over.
 * Points are divided by the pad's scale for the current width when stored and multiplied by it
 * when painted.
 */
#include "signatures/droparea.h"

#include "platform/fonts.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTabletEvent>

#include <algorithm>
#include <cmath>

namespace velm::app {

DropArea::DropArea(QWidget *parent) : QFrame(parent)
{
    setAcceptDrops(true);
    setMinimumHeight(180);
    setAccessibleName(tr("Drop area for a photo of your signature"));
}

void DropArea::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data || (!data->hasUrls() && !data->hasImage())) {
        event->ignore();
        return;
    }
    hover = true;
    update();
    event->acceptProposedAction();
}

void DropArea::dragLeaveEvent(QDragLeaveEvent *)
{
    hover = false;
    update();
}

void DropArea::dropEvent(QDropEvent *event)
{
    // Cleared here too, because Qt sends no leave event after a drop.
    hover = false;
    update();
    if (dropHandler && dropHandler(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropArea::extendStroke(QPointF position, double pressure)
{
    // The width alone sets the scale, for both axes, so a change in height does not alter the
    // units.
    const double k = SignaturePad::unitScaleFor(width());
    const SignaturePad::Point point{position.x() / k, position.y() / k, pressure};
    // The distance is taken from the last point kept, not the last event, so slow movement still
    // adds up to a step. The first point is always kept.
    if (!stroke.isEmpty() &&
        std::hypot(point.x - stroke.last().x, point.y - stroke.last().y) < SignaturePad::minimumStep)
        return;
    stroke.append(point);
    update();
}

void DropArea::endStroke()
{
    drawing = false;
    // The member is emptied before the handler runs, so a repaint or a new stroke begun during the
    // call does not meet the old points.
    const SignaturePad::Stroke done = std::exchange(stroke, {});
    update();
    if (strokeHandler && !done.isEmpty())
        strokeHandler(done);
}

void DropArea::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !strokeHandler) {
        QFrame::mousePressEvent(event);
        return;
    }
    drawing = true;
    stroke.clear();
    extendStroke(event->position(), SignaturePad::mousePressure);
}

void DropArea::mouseMoveEvent(QMouseEvent *event)
{
    if (drawing && (event->buttons() & Qt::LeftButton))
        extendStroke(event->position(), SignaturePad::mousePressure);
}

void DropArea::mouseReleaseEvent(QMouseEvent *event)
{
    if (drawing && event->button() == Qt::LeftButton)
        endStroke();
}

void DropArea::tabletEvent(QTabletEvent *event)
{
    // Qt turns an ignored tablet event into a mouse event, which then takes the ordinary mouse
    // path.
    if (!strokeHandler) {
        event->ignore();
        return;
    }
    // A device that reports 0 gives 0.05, so no point is stored without pressure.
    const double pressure = std::clamp(double(event->pressure()), 0.05, 1.0);
    if (event->type() == QEvent::TabletPress) {
        drawing = true;
        stroke.clear();
        extendStroke(event->position(), pressure);
    } else if (event->type() == QEvent::TabletMove && drawing && (event->buttons() & Qt::LeftButton)) {
        extendStroke(event->position(), pressure);
    } else if (event->type() == QEvent::TabletRelease && drawing) {
        endStroke();
    }
    // Taken, so that Qt makes no mouse events of it as well.
    event->accept();
}

void DropArea::paintEvent(QPaintEvent *)
{
    // The frame's own border is not drawn: the dashed outline stands in for it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = platform::accentColor(palette());
    QPen pen(hover ? accent : palette().color(QPalette::PlaceholderText), 1.5);
    pen.setDashPattern({5, 4});
    painter.setPen(pen);
    QColor fill = accent;
    fill.setAlphaF(hover ? 0.08 : 0.0);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    if (!stroke.isEmpty()) {
        const double k = SignaturePad::unitScaleFor(width());
        // Scaling comes after the outline is drawn, or the dashes and the corner radius would grow
        // with it.
        painter.scale(k, k);
        drawStrokes(painter, {stroke}, palette().color(QPalette::WindowText));
    }
}

} // namespace velm::app
