#pragma once

#include "account/accountidentity.h"

#include <QDialog>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace velm::store {
class Library;
}
namespace velm::storage {
class SyncService;
}

namespace velm::app {

// Bridges the preferences and the synced settings document. Settings sync is not built yet, so the
// bridge carries nothing.
class PreferencesSync : public QObject {
    Q_OBJECT
public:
    explicit PreferencesSync(storage::SyncService *service, QObject *parent = nullptr);

private:
    storage::SyncService *service;
};

// Velmora's account. The account is not available yet: nobody is ever signed in, the launch never asks
// for the account gate and sign-in callbacks are refused.
class AccountService : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<AccountService> create(QSettings &settings, QObject *parent = nullptr);

    void connectServices(storage::SyncService *sync, store::Library *library, PreferencesSync *bridge);
    void askAtLaunch(bool libraryHasNotes);
    // 0 undecided, 1 show the account gate, 2 no gate.
    int launchState() const { return state; }
    bool handleCallback(const QString &line);
    void refreshIfStale();
    // Who this PC is signed in as: nobody, while there is no account client.
    virtual std::optional<storage::AccountIdentity> account() const;

signals:
    void changed();

protected:
    explicit AccountService(QObject *parent);

private:
    int state = 0;
};

// The start-up gate that asks the user to sign in or go on offline.
class AccountGateDialog : public QDialog {
    Q_OBJECT
public:
    explicit AccountGateDialog(AccountService *service, QWidget *parent = nullptr);
};

} // namespace velm::app
