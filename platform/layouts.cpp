#include "platform/layouts.h"

#include <QLayout>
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

} // namespace velm::app
