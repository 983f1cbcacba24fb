/*
 * Puts up an empty main window that start-up and sync code can call, with most calls ignored or
 * given a fixed answer. A few do real work: the database path handed to setSyncService is what
 * libraryPath later returns, and notices appear as message boxes. The window's geometry goes
 * through QSettings, read in the constructor and written in closeEvent under the same key.
 */
#include "apps/windows/placeholdermainwindow.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QSettings>

namespace velm::app {

PlaceholderMainWindow::PlaceholderMainWindow(store::Library &openLibrary, QWidget *parent)
    : QMainWindow(parent), library(openLibrary)
{
    setWindowTitle(QStringLiteral("Velmora"));
    resize(1100, 720);
    // With no stored geometry this gets an empty byte array and changes nothing, so the 1100 by
    // 720 size stands. It has to come after resize, which would otherwise overwrite the restored
    // size.
    restoreGeometry(QSettings().value(QStringLiteral("window/geometry")).toByteArray());
}

void PlaceholderMainWindow::setAccount(AccountService *) {}

void PlaceholderMainWindow::setSealing(SealingService *) {}

void PlaceholderMainWindow::setSyncService(storage::SyncService *, const QString &path)
{
    // Until this has run, libraryPath returns an empty string.
    databasePath = path;
}

bool PlaceholderMainWindow::runStorageSetup()
{
    return true;
}

bool PlaceholderMainWindow::saveForSessionEnd()
{
    return true;
}

void PlaceholderMainWindow::startReminders() {}

void PlaceholderMainWindow::restoreAgenda() {}

void PlaceholderMainWindow::startJobs() {}

void PlaceholderMainWindow::startGlobalHotkey() {}

void PlaceholderMainWindow::startClipInbox(const QString &) {}

void PlaceholderMainWindow::importFiles(const QStringList &) {}

void PlaceholderMainWindow::handleUrl(const QString &) {}

QString PlaceholderMainWindow::libraryPath() const
{
    return databasePath;
}

bool PlaceholderMainWindow::flushPendingEdits()
{
    return true;
}

void PlaceholderMainWindow::libraryChangedBySync(const sync::SyncSummary &) {}

void PlaceholderMainWindow::itemChangedBySync(const store::SyncConflict &) {}

void PlaceholderMainWindow::inform(const QString &text)
{
    auto *box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Velmora"), text, QMessageBox::Ok, this);
    // show returns at once, so the box outlives this call and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void PlaceholderMainWindow::warn(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velmora"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void PlaceholderMainWindow::showError(const QString &text)
{
    warn(text);
}

bool PlaceholderMainWindow::openSignInPage(const QUrl &)
{
    return false;
}

void PlaceholderMainWindow::closeEvent(QCloseEvent *event)
{
    QSettings().setValue(QStringLiteral("window/geometry"), saveGeometry());
    event->accept();
}

} // namespace velm::app
