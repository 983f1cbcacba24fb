#pragma once

#include "sync/service/storagesettings.h"
#include "sync/transport/storageprovider.h"

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QWidget;

namespace velm::store {
class Library;
}

namespace velm::storage {
class SyncService;
}

namespace velm::app {

// Moves a library that lives somewhere already to another place: the new place is picked, signed
// in to, confirmed, and the move followed until the sync service reports it done or failed. The
// move itself is the service's; closing the dialog while it runs stops nothing.
class ChangeStorageDialog : public QDialog {
    Q_OBJECT
public:
    enum class Page : int { choose, signIn, confirm, moving, done, failed };

    ChangeStorageDialog(storage::SyncService *service, store::Library *library, QWidget *parent = nullptr);
    ~ChangeStorageDialog() override;

    Page page() const { return shown; }
    const std::optional<storage::ProviderConfiguration> &targetPlace() const { return target; }

    // The name of where the notes are now, or "the current storage" without a choice.
    QString currentStorageName() const;

private:
    void pick(sync::ProviderKind kind);
    void start();
    void showPage(Page page);
    void updateProgress();
    void fillChoose(QWidget *page);
    void fillConfirm(QWidget *page);

    storage::SyncService *service;
    store::Library *library;
    Page shown = Page::choose;
    std::optional<storage::ProviderConfiguration> target;
    bool holds = false;
    QString failureText;
    bool retryHelps = true;
    QString oldStorageName;
    QWidget *pageWidget = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *progressHeading = nullptr;
};

} // namespace velm::app
