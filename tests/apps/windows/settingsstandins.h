#pragma once

#include "account/accountservice.h"
#include "apps/windows/settingsdialog.h"

#include <QStringList>
#include <QTabWidget>

#include <QWidget>

// Stand-ins for the Settings window's pages that other folders provide, and an account service
// for the Account tab to be made from.
namespace velm::app::testbed {

inline QWidget *namedPage(const QString &name, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(name);
    return page;
}

class StandInAccount : public AccountService {
public:
    StandInAccount() : AccountService(nullptr) {}
};

// The window's tab names, in order.
inline QStringList settingsTabNames(const SettingsDialog &dialog)
{
    QStringList names;
    for (int i = 0; i < dialog.tabWidget()->count(); ++i)
        names.append(dialog.tabWidget()->tabText(i));
    return names;
}

} // namespace velm::app::testbed
