#include "platform/layouts.h"

#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QWidget>

namespace velm::app {

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *nested = item->layout()) {
            clearLayout(nested);
        }
        delete item;
    }
}

namespace {

void growToHold(QWidget *window)
{
    QLayout *layout = window->layout();
    if (!layout)
        return;
    const bool sizedAlready = window->testAttribute(Qt::WA_Resized);
    const QSize room = window->screen() ? window->screen()->availableGeometry().size()
                                        : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const int width =
        qMin(qMax(sizedAlready ? window->width() : window->sizeHint().width(), window->minimumWidth()),
             room.width());
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : window->sizeHint().height();
    QSize wanted = QSize(width, height).boundedTo(room).expandedTo(window->minimumSize());
    if (sizedAlready)
        wanted = wanted.expandedTo(window->size());
    if (!sizedAlready || wanted != window->size())
        window->resize(wanted);
}

// Lives as the window's child. A layout request is the window's own layout being told its
// contents changed; the window is measured once that request has been handled.
class ContentsFollower : public QObject {
public:
    explicit ContentsFollower(QWidget *window) : QObject(window), window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Showing settles a request still pending without handing it on: the window is measured
        // then as well, before it is drawn.
        if (watched == window && event->type() == QEvent::Show)
            growToHold(window);
        else if (watched == window && event->type() == QEvent::LayoutRequest && !pending) {
            pending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    pending = false;
                    growToHold(window);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *window;
    bool pending = false;
};

} // namespace

void growWithContents(QWidget *window)
{
    growToHold(window);
    new ContentsFollower(window);
}

} // namespace velm::app
