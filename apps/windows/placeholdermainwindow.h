#pragma once

#include "sync/service/synchost.h"

#include <QMainWindow>
#include <QStringList>

namespace velm::store {
class Library;
}
namespace velm::storage {
class SyncService;
}

namespace velm::app {

class AccountService;
class SealingService;

// Stands in for the main window until the real one exists: an empty window with the surface start-up
// drives. It saves nothing because it shows nothing, and it hands no line anywhere.
class PlaceholderMainWindow : public QMainWindow, public storage::SyncHost {
    Q_OBJECT
public:
    explicit PlaceholderMainWindow(store::Library &library, QWidget *parent = nullptr);

    void setAccount(AccountService *account);
    void setSealing(SealingService *sealing);
    void setSyncService(storage::SyncService *service, const QString &databasePath);
    // Without a storage set-up dialog to offer, the window keeps the library where it is.
    bool runStorageSetup();
    bool saveForSessionEnd();

    void startReminders();
    void restoreAgenda();
    void startJobs();
    void startGlobalHotkey();
    void startClipInbox(const QString &dataFolder);
    void importFiles(const QStringList &paths);
    void handleUrl(const QString &line);

    QString libraryPath() const override;
    bool flushPendingEdits() override;
    void libraryChangedBySync(const sync::SyncSummary &summary) override;
    void itemChangedBySync(const store::SyncConflict &conflict) override;
    void inform(const QString &text) override;
    void warn(const QString &text) override;
    void showError(const QString &text) override;
    bool openSignInPage(const QUrl &url) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    store::Library &library;
    QString databasePath;
};

} // namespace velm::app
