#pragma once

#include "storage/librarysetting.h"
#include "sync/service/storagesettings.h"
#include "sync/transport/storageprovider.h"

#include <QDialog>
#include <QString>

#include <optional>

class QFrame;
class QProgressBar;
class QVBoxLayout;
class QWidget;

namespace velm::store {
class Library;
}

namespace velm::storage {
class SyncService;
}

namespace velm::app {

// The text of the button that chooses a kind of storage.
QString providerActionText(sync::ProviderKind kind);
// A glyph drawn 20 pixels square beside a heading, the row that opens the storage dialogs' result
// pages; a spacing below 0 keeps the style's.
QWidget *iconHeadingRow(char16_t glyph, const QString &text, const QColor &colour, QWidget *parent,
                        int headingSize = 17, int spacing = -1);

// The first-run choice of where the library lives: on this PC only, or with a storage provider
// that the dialog connects, checks and adopts through the sync service. It changes no storage
// itself; it is accepted once a choice was saved and rejected when the user closes it.
class StorageSetupDialog : public QDialog {
    Q_OBJECT
public:
    enum class Page : int { choose, localOnly, signIn, connected, copying, failed };

    StorageSetupDialog(storage::SyncService *service, store::Library *library, QWidget *parent = nullptr);
    ~StorageSetupDialog() override;

    // Where the signed-in account says the notes are, or none; a value equal to the one kept
    // changes nothing, another rebuilds the list of places when it shows.
    void setAccountLibrary(const std::optional<storage::LibraryLocation> &library);
    const std::optional<storage::LibraryLocation> &accountLibrary() const { return account; }

    Page page() const { return shown; }
    const std::optional<storage::ProviderConfiguration> &connectedPlace() const { return connected; }

    // The sentence of the connected page: what happens to this PC's notes.
    static QString connectedSummary(const QString &providerName, bool holdsLibrary, int notes);

private:
    void choose(sync::ProviderKind kind);
    void use();
    void useLocal();
    void showPage(Page page);
    void updateProgress();
    QWidget *accountLibraryCard(QWidget *parent);
    QWidget *providerCard(sync::ProviderKind kind, QWidget *parent);
    QFrame *panel(QWidget *parent);

    storage::SyncService *service;
    Page shown = Page::choose;
    int notes = 0;
    sync::ProviderKind chosen = sync::ProviderKind::local;
    std::optional<storage::ProviderConfiguration> connected;
    std::optional<storage::LibraryLocation> account;
    bool holds = false;
    bool useStarted = false;
    std::optional<QString> preferredRoot;
    QString failureText;
    bool retryHelps = true;
    QVBoxLayout *pageArea = nullptr;
    QWidget *pageWidget = nullptr;
    QProgressBar *progressBar = nullptr;
};

} // namespace velm::app
