#pragma once

#include "account/accountservice.h"
#include "apps/windows/settingsdialog.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTabWidget>

#include <QWidget>

#include <memory>
#include <optional>

// Stand-ins for the Settings window's pages that other folders provide, and an account service
// for the Account tab to be made from.
namespace velm::app::testbed {

inline QWidget *namedPage(const QString &name, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(name);
    return page;
}

// A signed-out account service that never reaches the network, its settings in a folder of its own.
class StandInAccount {
public:
    StandInAccount()
        : m_settings(m_folder.filePath(QStringLiteral("account.ini")), QSettings::IniFormat),
          m_service(AccountService::offline(m_settings, std::nullopt))
    {}
    AccountService *service() { return m_service.get(); }

private:
    QTemporaryDir m_folder;
    QSettings m_settings;
    std::unique_ptr<AccountService> m_service;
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
