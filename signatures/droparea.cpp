#include "signatures/droparea.h"

#include "platform/fonts.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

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
    hover = false;
    update();
    if (dropHandler && dropHandler(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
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
}

} // namespace velm::app
