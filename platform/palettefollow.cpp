#include "platform/palettefollow.h"

#include <QEvent>
#include <QWidget>

namespace velm::app::look {

namespace {

// Lives as the widget's child, so it goes with it.
class PaletteFollower : public QObject {
public:
    PaletteFollower(QWidget *widget, std::function<void()> drawing) : QObject(widget), draw(std::move(drawing))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::PaletteChange && draw)
            draw();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> draw;
};

} // namespace

void followPalette(QWidget *widget, std::function<void()> draw)
{
    if (!widget || !draw)
        return;
    draw();
    new PaletteFollower(widget, std::move(draw));
}

} // namespace velm::app::look
