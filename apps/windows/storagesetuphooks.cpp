// The first-run storage setup as the main window runs it: at start-up when no storage is
// configured, and again after the storage settings made the sync service forget its choice.

#include "account/accountservice.h"
#include "apps/windows/mainwindow.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/storagesetupdialog.h"

#include <QCoreApplication>
#include <QTimer>

namespace velm::app {

namespace {

std::optional<storage::LibraryLocation> knownLibrary(const AccountService &account)
{
    const storage::AccountLibrary &library = account.accountLibrary();
    if (library.state != storage::AccountLibrary::present)
        return std::nullopt;
    return library.location;
}

} // namespace

void MainWindow::showAccountInSetup(StorageSetupDialog *dialog)
{
    if (!accountService || !dialog)
        return;
    dialog->setAccountLibrary(knownLibrary(*accountService));
}

StorageSetup MainWindow::runStorageSetup()
{
    if (!syncService)
        return StorageSetup::configured;
    setupRunning = true;
    StorageSetupDialog dialog(syncService, library, isVisible() ? this : nullptr);
    showAccountInSetup(&dialog);
    QMetaObject::Connection following;
    if (accountService) {
        following = connect(accountService, &AccountService::changed, &dialog,
                            [this, &dialog] { showAccountInSetup(&dialog); });
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    disconnect(following);
    setupRunning = false;
    return accepted && syncService && syncService->storage() ? StorageSetup::configured : StorageSetup::declined;
}

void MainWindow::followStorageChoice(storage::SyncService *previous)
{
    if (previous)
        disconnect(previous, &storage::SyncService::changed, this, &MainWindow::storageChoiceChanged);
    if (!quitAfterDeclinedSetup)
        quitAfterDeclinedSetup = [] { QCoreApplication::quit(); };
    if (syncService)
        connect(syncService, &storage::SyncService::changed, this, &MainWindow::storageChoiceChanged);
}

void MainWindow::storageChoiceChanged()
{
    if (!syncService || syncService->storage() || setupRunning || setupQueued)
        return;
    setupQueued = true;
    // Out of the service's own signal: the setup runs a modal loop of its own.
    QTimer::singleShot(0, this, [this] {
        setupQueued = false;
        if (!syncService || syncService->storage() || setupRunning)
            return;
        if (runStorageSetup() == StorageSetup::declined && quitAfterDeclinedSetup)
            quitAfterDeclinedSetup();
    });
}

} // namespace velm::app
