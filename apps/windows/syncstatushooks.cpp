// The sync status button in the sidebar's bottom row and what its details open.

#include "apps/windows/mainwindow.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/syncstatus.h"

#include <QBoxLayout>

namespace velm::app {

void MainWindow::placeSyncStatus()
{
    delete syncStatusButton;
    syncStatusButton = nullptr;
    if (!syncService || !sidebarFooter)
        return;
    syncStatusButton = new SyncStatusButton(syncService, sidebarFooter);
    sidebarFooter->layout()->addWidget(syncStatusButton);
    connect(syncStatusButton, &SyncStatusButton::reviewConflicts, this, &MainWindow::reviewConflicts);
    connect(syncStatusButton, &SyncStatusButton::openSettings, this, [this] { showSettings(true); });
}

} // namespace velm::app
