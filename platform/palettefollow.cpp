/*
 * Runs a drawing function once, then again from an event filter on each palette change of the
 * widget. Text colouring takes the same path: its function reads the palette, works out a readable
 * colour and writes it back.
 */
#include "platform/palettefollow.h"

#include "platform/contrast.h"

#include <QEvent>
#include <QPalette>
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
        // A drawing that sets the palette re-enters here before it returns, so it must stop by
        // itself once nothing is left to change.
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

void followTextColour(QWidget *widget, const QColor &colour)
{
    // The colour is captured by value, so each run starts from the one asked for, not from the
    // last adjusted one.
    followPalette(widget, [widget, colour] {
        QPalette palette = widget->palette();
        const QColor shown = platform::readableOn(colour, palette);
        // Setting the palette is itself a palette change: once the colour is there, nothing more.
        if (palette.color(QPalette::Active, QPalette::WindowText) == shown &&
            palette.color(QPalette::Inactive, QPalette::WindowText) == shown &&
            palette.color(QPalette::Disabled, QPalette::WindowText) == shown)
            return;
        palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(shown));
        widget->setPalette(palette);
    });
}

} // namespace velm::app::look
