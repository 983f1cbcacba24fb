#pragma once

#include "storage/settingentries.h"
#include "store/sync/syncitems.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/cloudkit.h"
#include "sync/service/providerfactory.h"
#include "sync/service/storagesettings.h"
#include "sync/transport/storageerror.h"
#include "vault/crypto/manifest.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QThread;
class QTimer;

namespace velm::sync {
class MigrationEngine;
struct MigrationSummary;
} // namespace velm::sync

namespace velm::store {
class Library;
}

namespace velm::sync {
class StorageProvider;
class HttpTransport;
struct MigrationSummary;
} // namespace velm::sync

namespace velm::vault {
class VaultManifestStore;
}

namespace velm::storage {

class AccountClient;
class SyncHost;
class TokenVault;
class SettingsSyncLink;
class SyncService;
class AccountTokenRelay;
struct SignInContext;
namespace icloud {
class CallbackWait;
}

// What the status controls show of the primary storage and of the redundant copy.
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

    // The short text of the status button and label.
    QString text() const;
    bool needsAttention() const;

    friend bool operator==(const SyncStatus &, const SyncStatus &) = default;
};

// A failed storage operation as the storage windows show it: the sentence and what caused it.
struct Failure {
    QString message;
    std::exception_ptr cause;

    // The cause when it is of that type; nothing for any other cause or none.
    std::optional<OAuthError> oauthError() const;
    std::optional<sync::StorageError> storageError() const;
};

// The kind's name as "storage.json" writes it, for log lines; "storage" for a value outside the
// kinds.
QString providerKindName(sync::ProviderKind kind);
// The sync meta key that marks a target's repository as encrypted.
QString sealedName(const QString &target);
// The sentence of a move, adoption or commit that failed; each ends saying nothing was switched.
QString moveFailureText(const std::exception_ptr &error);
// A library without encryption was moved to a place whose notes are encrypted: their descriptor
// reads to it as one a newer version wrote.
class EncryptedPlaceError : public std::runtime_error {
public:
    EncryptedPlaceError() : std::runtime_error("encryptedPlace") {}
};
// Runs the move's engine; a newer version's refusal from a place holding an encrypted repository,
// met by a library that doesn't encrypt its own, is thrown as EncryptedPlaceError.
sync::MigrationSummary runMove(sync::MigrationEngine &engine, sync::StorageProvider *destination);

// The changes not yet pushed to the primary storage and the open conflicts; each part is absent
// when it couldn't be read.
struct PendingCounts {
    std::optional<int> pendingChanges;
    std::optional<QList<store::SyncConflict>> conflicts;
};

// Read on the worker's connection; at most 10,000 waiting changes are counted.
PendingCounts countPending(store::Library &library);

// What one pass did, made on the worker and read on the GUI thread.
struct SyncOutcome {
    bool primaryAttempted = false;
    std::optional<sync::SyncReport> primarySummary;
    std::optional<sync::SyncReport> partialSummary;
    std::exception_ptr primaryError;
    std::optional<int> pendingChanges;
    std::optional<QList<store::SyncConflict>> conflicts;
    std::optional<SettingsMap> settingsExchange;
    bool settingsFailed = false;
    bool secondaryAttempted = false;
    std::exception_ptr secondaryError;
    // What reconciling an encrypted repository's key slots reported (2: the passphrase or
    // recovery key was replaced elsewhere, 4: both devices changed them at once).
    std::optional<qint32> vaultSecretsChange;
    // Items turned from readable into encrypted files, or -1 when no conversion ran, and the
    // readable files the conversion couldn't read.
    qint32 encryptedCount = -1;
    qint32 unreadableCount = 0;
    // The manifest of a repository found encrypted while this library is readable.
    std::optional<crypto::VaultManifest> repositoryManifest;
};

// The worker on the "Velmora sync" thread: it keeps the service's own connection to the library.
class SyncWorker : public QObject {
    Q_OBJECT
public:
    SyncWorker();
    ~SyncWorker() override;
    // The open library, opened on first use. Throws StorageError notConfigured "library" without a
    // path, and what the store throws when the file can't be opened (the next call tries again).
    store::Library &library();
    void closeLibrary();

    QString libraryPath;

private:
    std::unique_ptr<store::Library> m_library;
};

// Keeps the library in step with its storage. Storage work and library access run as jobs on the
// worker thread, one after another, each handing back what to do next on the GUI thread; passes
// come after local changes, on a periodic check, when the network returns and on request.
class SyncService : public QObject {
    Q_OBJECT
public:
    // Without a data folder (tests, the harness, High-Risk Security Mode) nothing is read from or
    // written to disk and the library stays on this PC.
    explicit SyncService(const std::optional<QString> &dataFolder, QObject *parent = nullptr);
    ~SyncService() override;

    // Collaborators and hooks.
    std::shared_ptr<TokenVault> tokenVault;
    std::shared_ptr<sync::HttpTransport> transport;
    // Asked first for a place's provider; an empty answer leaves the place to the factory.
    std::function<std::shared_ptr<sync::StorageProvider>(const ProviderConfiguration &)> providerOverride;
    // Reads a per-user setting (the providers' client ids); main gives it a reader of the settings.
    std::function<QString(const QString &)> settingValue = [](const QString &) { return QString(); };
    // The build's own client id, app key or API token of a kind.
    std::function<QString(sync::ProviderKind)> builtInKey = builtInProviderKey;
    // This PC's Box client secret, when one is kept.
    std::function<std::optional<QString>(sync::ProviderKind)> clientSecret = storedBoxClientSecret;
    // Box's token requests through the signed-in account, while no client secret is kept here.
    std::shared_ptr<AccountTokenRelay> tokenRelay;
    // CloudKit's web services, for the iCloud provider and the iCloud sign-in.
    sync::CloudKitEndpoint cloudKitEndpoint;
    // The iCloud web sign-in, given the API token; by default through the browser and Apple's
    // callback, which the context's wait receives.
    std::function<OAuthTokens(const QString &, const SignInContext &)> iCloudSignIn;
    // The running iCloud sign-in's wait for Apple's callback.
    std::shared_ptr<icloud::CallbackWait> callbackWait;
    // The periodic check waits the long interval while it returns true.
    std::function<bool()> preferSlowPolling = [] { return false; };
    // Milliseconds since the epoch; replaced by tests that move time by hand.
    std::function<qint64()> clock;

    QString deviceNoun = QStringLiteral("PC");
    QString otherDevice = QStringLiteral("another device");
    int debounceMs = 2000;

    // Set in High-Risk Security Mode: storage-changing operations refuse while it is set.
    bool storageBusy = false;

    // The link that carries this device's synced settings: set and cleared by the preferences'
    // bridge, which owns it. A pass carries the settings when the link is due, hands the worker a
    // copy of its document's entries for "settings.json", and gives the merged entries back through
    // its applyPulled.
    SettingsSyncLink *settingsLink = nullptr;

    // Status and counts, as the storage windows read them.
    SyncStatus status;
    bool syncing = false;
    std::optional<qint64> lastSynced;
    int pendingChanges = 0;
    std::optional<sync::SyncProgress> progress;
    std::optional<MigrationState> migration;
    std::optional<MigrationState> pendingCommit;
    std::optional<SyncStatus> redundantStatus;
    std::optional<qint64> lastRedundantSync;
    int arrivingChanges = 0;
    QString providerProblem;
    // The manifest of the primary repository, encrypted on another device while this library is
    // readable: the encryption settings offer joining it.
    std::optional<crypto::VaultManifest> encryptedElsewhere;

    // Scheduling.
    bool active = true;
    qint64 lastActivity = 0;
    std::optional<qint64> lastPassStart;
    std::optional<qint64> backoffUntil;
    std::optional<qint64> offlineUntil;
    int failureCount = 0;
    bool forceSettingsExchange = false;

    bool isSyncing() const { return syncing; }
    std::optional<StorageSettings> storage() const;
    const StorageSettingsLoad &storageLoad() const { return settings; }
    std::optional<sync::ProviderKind> primaryKind() const;
    bool syncsAcrossDevices() const;
    std::optional<QString> dataFolder() const { return folder; }
    std::shared_ptr<sync::StorageProvider> primaryProvider() const { return primary; }
    std::shared_ptr<sync::StorageProvider> secondaryProvider() const { return secondary; }

    // Begins syncing for the host's library; may follow stop.
    void start(SyncHost *host);
    // No further passes, providers dropped, host forgotten, requests in flight cancelled.
    void stop();
    bool isRunning() const { return host != nullptr; }

    // Passes.
    void syncNow(bool userRequested, const std::function<void()> &done = {});
    void flushPending(const std::function<void()> &done = {});
    void libraryChanged();
    // A synced preference changed: the next pass must carry the settings, as after a library change.
    void settingsChanged();
    void appActivated();
    void appDeactivated();
    // The account was signed in to: retries at once when the account sign-in problem is shown.
    void retryNow();
    // Every 5 s while started: starts an automatic pass once the interval since the last one passed.
    void periodicCheck();
    // 15 s while the user works with cloud storage, else 60 s.
    int pollInterval() const;
    void updateStatus();
    bool debouncing() const;
    bool periodicChecking() const;
    QString accountSignInText() const;
    QString failedPassText() const;

    // The open vault, while the library is encrypted.
    void setVaultKeys(std::shared_ptr<vault::VaultManifestStore> keys);
    std::shared_ptr<vault::VaultManifestStore> vaultKeys() const { return m_vaultKeys; }
    // The signed-in account's client (empty once signed out), for requests made through the account.
    void setAccountClient(std::shared_ptr<AccountClient> client);
    std::shared_ptr<AccountClient> accountClient() const { return m_accountClient; }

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

    // Providers and their clients.
    std::shared_ptr<sync::StorageProvider> makeProvider(const ProviderConfiguration &configuration);
    // makeProvider, wrapped for an encrypted library where the place syncs across devices.
    std::shared_ptr<sync::StorageProvider> makeSyncProvider(const ProviderConfiguration &configuration);
    std::optional<OAuthConfig> oauthConfig(sync::ProviderKind kind) const;
    std::optional<QString> clientId(sync::ProviderKind kind) const;
    // Whether this build can connect the kind at all.
    bool canUse(sync::ProviderKind kind) const;
    // For a kind this copy can't connect for want of a key or token: the sentence that says so and
    // what the user can do, and a short state for a list of providers. Empty for every other kind.
    QString missingKeyText(sync::ProviderKind kind) const;
    QString missingKeyState(sync::ProviderKind kind) const;
    // Makes the providers of the chosen places again, after a client id or app key changed.
    void installProviders();
    QString cloudKitApiToken() const;

    // Apple's callback URL as the window received it: true when the waiting iCloud sign-in took it.
    bool handleICloudCallback(const QString &url);

    // Connecting and signing in. The browser sign-in of Dropbox, OneDrive and Box; by default the
    // loopback sign-in, waiting at most ten minutes.
    std::function<OAuthTokens(const OAuthConfig &, const SignInContext &)> oauthSignIn;
    // While a sign-in runs: its kind, and 0 while the browser is open, 1 while the place is tested.
    std::optional<std::pair<sync::ProviderKind, int>> signInState;
    // The last sign-in page opened, while its sign-in runs.
    std::optional<QUrl> signInUrl;
    // The running sign-in's cancel flag.
    std::shared_ptr<std::atomic<bool>> signInCancel;
    // The copy made while a place is adopted.
    std::optional<MigrationState> adoption;

    // Signs in to a new place of the kind; connected gets it with a fresh credential id and the
    // account the place confirmed. Nothing is saved: the caller adopts, adds or moves to it.
    void connectProvider(sync::ProviderKind kind, std::function<void(const ProviderConfiguration &)> connected,
                         std::function<void(const Failure &)> failed);
    // The browser sign-in on a thread of its own, the tokens kept under the credential id, and the
    // place's own check (a probe file written and read back, the account named).
    void signInAndValidate(sync::ProviderKind kind, const OAuthConfig &config, const ProviderConfiguration &place,
                           const QString &credentialId, std::function<void(const sync::ProviderAccount &)> done,
                           std::function<void(const Failure &)> failed);
    // Whether the place already holds a library; every problem answers false.
    void holdsLibrary(const ProviderConfiguration &place, std::function<void(bool)> answer);
    void cancelSignIn();
    void endSignIn();
    // Opens the running sign-in's page again.
    void reopenSignInPage();
    // Removes the place's tokens unless the primary or the redundant copy uses them.
    void forgetUnusedCredentials(const ProviderConfiguration &place);

    // Choosing where the library lives. Each failed callback is called at most once.
    void adopt(const ProviderConfiguration &place, bool allowOtherLibrary, std::function<void()> done,
               std::function<void(const Failure &)> failed);
    // Throws what saving throws.
    void useLocalStorage();
    // Saves and applies the choice; throws what saving throws, and then nothing changed.
    void applySettings(const StorageSettings &chosen);
    void addRedundantStorage(sync::ProviderKind kind, std::function<void()> done,
                             std::function<void(const Failure &)> failed);
    // Throws what saving throws.
    void removeRedundantStorage();
    void reconnect(std::function<void()> done, std::function<void(const Failure &)> failed);
    void startOver(std::function<void()> done, std::function<void(const Failure &)> failed);

    // Moves the library to the target: a last pass with the old place, a copy, its proof, then
    // the switch. allowOtherLibrary adds the notes to a library the target already holds.
    void migrate(const ProviderConfiguration &target, bool allowOtherLibrary,
                 std::function<void(const sync::MigrationSummary &)> done, std::function<void(const Failure &)> failed);
    // Forgets a failed move.
    void dismissFailedMove();

signals:
    void changed();

private:
    friend class SyncServiceJobs;

    using Work = std::function<std::function<void()>(SyncWorker &)>;
    using Failed = std::function<void(std::exception_ptr)>;
    using DetachedWork = std::function<std::function<void()>()>;

    void post(Work work, Failed failed);
    void runNextJob();
    void jobFinished(const std::function<void()> &next, std::exception_ptr error, const Failed &failed);
    void detach(DetachedWork work, Failed failed);
    void startSync(QList<std::function<void()>> waiters);
    void handleOutcome(const std::shared_ptr<SyncOutcome> &outcome);
    void handlePrimaryFailure(const std::exception_ptr &error);
    SyncStatus secondaryStatus(const std::exception_ptr &error, qint64 time);
    QString primaryName(const QString &none) const;
    void endOfPass();
    void refreshCounts(const std::function<void()> &done);
    void takeCounts(const PendingCounts &counts);
    void watchReachability();
    qint64 now() const;
    // True, after failing with "Storage can't be changed right now.", while storage is busy.
    bool refuseWhileBusy(const std::function<void(const Failure &)> &failed);
    void finishSignIn(const std::shared_ptr<std::atomic<bool>> &flag);
    void finishCommit(const MigrationState &move, std::function<void()> done,
                      std::function<void(const Failure &)> failed);
    void failMove(StorageSettings base, MigrationState move, const ProviderConfiguration &target,
                  std::exception_ptr cause, const std::function<void(const Failure &)> &failed);
    void recordMigration(StorageSettings base, std::optional<MigrationState> move);
    void runPendingCommit();

    std::optional<QString> folder;
    std::optional<StorageSettingsLocation> settingsLocation;
    StorageSettingsLoad settings;
    SyncHost *host = nullptr;
    bool stopped = false;
    std::shared_ptr<sync::StorageProvider> primary;
    std::shared_ptr<sync::StorageProvider> secondary;
    std::shared_ptr<vault::VaultManifestStore> m_vaultKeys;
    std::shared_ptr<AccountClient> m_accountClient;
    QList<store::SyncConflict> openConflicts;

    QTimer *periodicTimer = nullptr;
    QTimer *debounceTimer = nullptr;
    QList<std::function<void()>> currentWaiters;
    QList<std::function<void()>> nextWaiters;
    bool passQueued = false;
    bool passQueuedByUser = false;

    QThread *thread = nullptr;
    SyncWorker *worker = nullptr;
    std::deque<std::pair<Work, Failed>> jobs;
    bool jobRunning = false;
    QList<QPointer<QThread>> detachedThreads;
    bool watchingReachability = false;
};

} // namespace velm::storage
