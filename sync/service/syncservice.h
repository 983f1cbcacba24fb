#pragma once

#include "store/sync/syncitems.h"
#include "sync/service/storagesettings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velm::store {
class Library;
}

namespace velm::sync {
class StorageProvider;
}

namespace velm::vault {
class VaultManifestStore;
}

namespace velm::storage {

class AccountClient;
class SyncHost;
class TokenVault;
class SettingsSyncLink;

// What the status controls show of the primary storage.
struct SyncStatus {
    enum class Kind : int {
        onThisPc = 0,
        readyToSync = 1,
        syncing = 2,
        synced = 3,
        changesWaiting = 4,
        offline = 5,
        signInAgain = 6,
        conflictsToReview = 7,
        syncProblem = 8,
        movingNotes = 9,
    };
    Kind kind = Kind::onThisPc;
    int count = 0;     // changes waiting, or conflicts
    qint64 time = 0;   // ms since the epoch of the last successful pass, when synced
    QString message;   // the problem, for syncProblem

    friend bool operator==(const SyncStatus &, const SyncStatus &) = default;
};

// Keeps the library in step with its storage. Syncing is not available yet: the service never has a
// storage, never starts a pass and never touches the library.
class SyncService : public QObject {
    Q_OBJECT
public:
    explicit SyncService(std::optional<QString> dataFolder, QObject *parent = nullptr);
    ~SyncService() override;

    // Reads a per-user setting (the providers' client ids); main gives it a reader of the settings.
    std::function<QString(const QString &)> settingValue = [](const QString &) { return QString(); };
    // Set in High-Risk Security Mode: storage-changing operations refuse while it is set.
    bool storageBusy = false;
    // Where the providers' tokens are kept: the desktop keyring, unless replaced (the screenshot runs
    // keep them in memory). With syncing not available nothing reads or writes it yet.
    std::shared_ptr<TokenVault> tokenVault;
    // Asked first for a place's provider once the service makes providers; it makes none yet, so this
    // is never called.
    std::function<std::shared_ptr<sync::StorageProvider>(const ProviderConfiguration &)> providerOverride;
    // With syncing not available no pass ever runs and the status stays "on this PC".
    SyncStatus status;
    bool syncing = false;

    std::optional<StorageSettings> storage() const;
    std::optional<QString> dataFolder() const { return folder; }

    // Starts serving the host's library. The service's own connection to it opens with its first
    // work, which runs from the event loop, never inside start.
    void start(SyncHost *host);
    void stop();
    bool isRunning() const { return host != nullptr; }

    // Notes a change made in this program, for the next pass; with syncing not available there is none.
    void libraryChanged();

    // The link that carries this device's synced settings: set and cleared by the preferences'
    // bridge, which owns it. A pass carries the settings when the link is due, hands the worker a
    // copy of its document's entries for "settings.json", and gives the merged entries back through
    // its applyPulled; with syncing not available no pass reads it.
    SettingsSyncLink *settingsLink = nullptr;
    // A synced preference changed: the next pass must carry the settings, as after a library change.
    void settingsChanged();

    // The open conflicts, as last read from the library (a saved edit can keep the other version
    // of a note as one even while nothing syncs). A source, when set, answers instead.
    std::function<QList<store::SyncConflict>()> conflictSource;
    QList<store::SyncConflict> conflicts() const;
    // Reads the open conflicts again after they changed elsewhere, then emits changed.
    void conflictsChanged();
    // Settling a conflict: the item keeps this device's content, or takes the version kept with the
    // conflict (the open note's edits are stored first). Both need the library of a started service.
    void useOtherVersion(const store::SyncConflict &conflict);
    void keepThisVersion(sync::Kind kind, const QString &itemId);

    void appActivated();
    void appDeactivated();

    // Asks for a pass now, for a change other devices should see soon; with syncing not
    // available there is none.
    void flushPending();
    // The open vault, while the library is encrypted: the providers are then to be reached through
    // the encrypting provider under its keys.
    std::shared_ptr<vault::VaultManifestStore> vault;

signals:
    void changed();

private:
    // A job's work runs on the service's own connection to the library and hands back what to do
    // next on this thread; a failure goes to failed instead.
    using Work = std::function<std::function<void()>(store::Library &)>;
    using Failed = std::function<void(std::exception_ptr)>;
    void post(const Work &work, const Failed &failed);
    void refreshCounts(const std::function<void()> &done);

    std::optional<QString> folder;
    SyncHost *host = nullptr;

    // Settling conflicts.
    QString libraryPath;
    std::unique_ptr<store::Library> jobLibrary;
    QList<store::SyncConflict> openConflicts;

public:
    // Until syncing is available: what the account reads of the service. The load state of the
    // stored storage settings: no file 0, loaded 1, unusable 2 (unreadable, damaged or newer).
    int storageLoadState() const;
    // The account client, for relayed storage tokens and the library setting.
    void setAccountClient(std::shared_ptr<AccountClient> client);
    // Clears any back-off and syncs; with syncing not available there is no pass.
    void retryNow();

private:
    std::shared_ptr<AccountClient> accountClient;
};

} // namespace velm::storage
