/*
 * Adds an explicit answer for the action interface to Qt's stock accessible widget.
 */
#include "platform/accessiblewidget.h"

namespace velm::platform {

AccessibleActionWidget::AccessibleActionWidget(QWidget *widget, QAccessible::Role role, const QString &name)
    : QAccessibleWidget(widget, role, name)
{
}

AccessibleActionWidget::~AccessibleActionWidget() = default;

void *AccessibleActionWidget::interface_cast(QAccessible::InterfaceType type)
{
    // The cast comes before the conversion to void *, so the pointer addresses the action
    // interface's own subobject.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

} // namespace velm::platform
