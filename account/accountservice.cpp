#include "account/accountservice.h"

namespace velm::app {

PreferencesSync::PreferencesSync(storage::SyncService *syncService, QObject *parent)
    : QObject(parent), service(syncService)
{}

AccountService::AccountService(QObject *parent) : QObject(parent) {}

std::unique_ptr<AccountService> AccountService::create(QSettings &, QObject *parent)
{
    return std::unique_ptr<AccountService>(new AccountService(parent));
}

void AccountService::connectServices(storage::SyncService *, store::Library *, PreferencesSync *) {}

void AccountService::askAtLaunch(bool)
{
    // Without an account there is nothing to sign in to, so there is never a gate to show.
    if (state == 0) {
        state = 2;
        emit changed();
    }
}

bool AccountService::handleCallback(const QString &)
{
    return false;
}

void AccountService::refreshIfStale() {}

std::optional<storage::AccountIdentity> AccountService::account() const
{
    return std::nullopt;
}

AccountGateDialog::AccountGateDialog(AccountService *, QWidget *parent) : QDialog(parent) {}

} // namespace velm::app
