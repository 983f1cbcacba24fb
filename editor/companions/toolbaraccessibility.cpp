/*
 * Sets the translated name on the overflow button, which it finds by the object name Qt gives it;
 * a null tool bar is accepted and changes nothing.
 */
#include "editor/companions/toolbaraccessibility.h"

#include <QCoreApplication>
#include <QToolBar>
#include <QToolButton>

namespace velm::editor::accessibility {

void nameToolbarOverflow(QToolBar *toolBar)
{
    if (!toolBar)
        return;
    auto *button = toolBar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"),
                                                     Qt::FindDirectChildrenOnly);
    if (button)
        button->setAccessibleName(QCoreApplication::translate("velm::editor::accessibility", "More"));
}

} // namespace velm::editor::accessibility
