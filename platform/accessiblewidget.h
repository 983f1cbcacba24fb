#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

class QWidget;

namespace velm::platform {

// The base of the program's own widget interfaces that carry children and actions: the
// platform's widget behaviour (validity, texts, rectangle, state, relations) over the widget,
// answering for the action interface as well. Qt 6.4 has no such base of its own.
class AccessibleActionWidget : public QAccessibleWidget {
public:
    explicit AccessibleActionWidget(QWidget *widget, QAccessible::Role role = QAccessible::Client,
                                    const QString &name = QString());
    ~AccessibleActionWidget() override;

    void *interface_cast(QAccessible::InterfaceType type) override;
};

} // namespace velm::platform
