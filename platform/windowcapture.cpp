/*
 * Marks a widget through a dynamic property; a null window is ignored when marking and reads as
 * not excluded.
 */
#include "platform/windowcapture.h"

#include <QWidget>

namespace velm::platform {

namespace {
constexpr char excludedProperty[] = "velmExcludedFromCapture";
}

void excludeFromCapture(QWidget *window)
{
    if (window)
        window->setProperty(excludedProperty, true);
}

bool isExcludedFromCapture(const QWidget *window)
{
    return window && window->property(excludedProperty).toBool();
}

} // namespace velm::platform
