/*
 * Marks a widget as secondary for both style sheet rules and palette painting.
 */
#include "platform/secondarytext.h"

#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace velm::app::look {

void markSecondary(QWidget *widget)
{
    widget->setProperty("secondary", true);
    widget->setForegroundRole(QPalette::PlaceholderText);
    // A polished widget doesn't pick up rules on a changed property by itself.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

} // namespace velm::app::look
