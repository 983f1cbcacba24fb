/*
 * Tells the user in a modal box where the account's notes are kept and which provider to connect,
 * then calls showSettings however the box was closed.
 */
#include "apps/windows/mainwindow.h"

#include "storage/librarysetting.h"
#include "sync/service/storagesettings.h"

#include <QMessageBox>

namespace velm::app {

void MainWindow::showAccountLibraryHelp(const storage::LibraryLocation &library)
{
    const QString provider = storage::providerDisplayName(storage::libraryProviderKind(library.provider));
    // Both values go into one arg call, which fills the markers in a single pass, so a "%2" inside
    // the library's description stays as text.
    QMessageBox box(QMessageBox::Information, tr("Open Your Account's Library"),
                    tr("Your account's notes are in %1. In Settings › Storage & Sync, choose Change Storage… and "
                       "connect %2: this PC's notes are added to them, and nothing is deleted.")
                        .arg(library.describe(&storage::providerDisplayName), provider),
                    QMessageBox::Ok, this);
    // The location comes from the account and other devices: it is shown as it is written.
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("accountLibraryHelp"));
    box.exec();
    showSettings(true);
}

} // namespace velm::app
