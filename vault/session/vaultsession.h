#pragma once

#include "highrisk/gate.h"
#include "vault/crypto/recoverykey.h"
#include "vault/opening.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velm::store {
class Library;
class WorkingCopy;
}
namespace velm::storage {
class DeviceKeyStore;
class SyncService;
}
namespace velm::vault {
class VaultManifestStore;
class VaultStore;
}
namespace velm::platform {
class SessionLock;
class SystemSleep;
}

namespace velm::app {

class HighRiskLockWatch;

// The running program's hold on an encrypted library, from the unlock at launch to the lock that
// ends the process: there is no unlocking inside a running process, a lock restarts the program
// into the lock screen. At most one exists (instance()), none for a plain library. GUI thread only.
class VaultSession : public QObject {
    Q_OBJECT
public:
    // A pairing key slot waiting for another device, as kept in "vault/pairing.<workspace id>".
    struct PairingKey {
        QUuid slotId;
        qint64 expiresAt = 0;
    };

    // The database to open: the working copy's name, or the plain library file. Nothing when the
    // user closed the lock screen or the vault can't be used; the program then ends with code 0.
    static std::optional<QString> openAtLaunch(const QString &dataFolder);
    // The High-Risk library behind the gate's credential screen; nothing when cancelled.
    static std::optional<QString> openHighRisk(const QString &dataFolder, std::unique_ptr<highrisk::Gate> gate);
    // Makes the session of an opened vault the process-wide one (openAtLaunch does, after the
    // unlock and its warnings).
    static VaultSession *begin(const QString &dataFolder, vault::OpenedVault opened);
    // Ends the process-wide session without locking; for tests and the end of main.
    static void end();
    // After a successful openAtLaunch the lock screen stays up, greyed, until the main window is
    // shown: between the long steps of making it, the start-up lets it paint through
    // handOverStep, and closes it with endHandOver once the main window is shown. Without a lock
    // screen kept up (a plain library) both do nothing.
    static void handOverStep();
    static void endHandOver();
    // Ends the hand-over as the main window, just shown, paints for the first time, so that the
    // screen never holds neither; at once when it is not on screen (minimised).
    static void endHandOverWhenPainted(QWidget *window);
    // Gives the memory that the unlock and the window's start freed back to the system, on a
    // thread of its own; a call while one is under way does nothing.
    static void handBackFreedMemory();

    static VaultSession *instance();
    static QString dataFolder();

    // The keys kept for quick unlock, confirmed with the user on the given window. Replaceable
    // where tests stand in for the keyring.
    static std::unique_ptr<storage::DeviceKeyStore> deviceKeys(quint64 windowId);
    static std::function<std::unique_ptr<storage::DeviceKeyStore>(quint64)> &deviceKeysFactory();

    static int lockAfterMinutes();
    static void setLockAfterMinutes(unsigned minutes);
    // How the synced preference "lockAfter" is changed; main gives the preferences' setter.
    static std::function<void(int)> &lockAfterPreference();
    static bool quickUnlock();
    static bool sharedDevice();
    static void setSharedDevice(bool on);
    static void clearTempFolder();

    ~VaultSession() override;

    void watch(QWidget *mainWindow, storage::SyncService *sync);
    void applyExportPolicy(store::Library *library);
    void lock();
    bool flush();
    bool setQuickUnlock(bool on);
    crypto::RecoveryKey newPairingKey(qint64 now);
    bool removePairingKey(bool tellSync);
    std::optional<PairingKey> pairingKey() const;
    std::optional<qint64> pairingExpiry() const;
    void setExportsAllowed(bool allowed);
    highrisk::Outcome turnOffHighRisk(const QString &credential);
    bool confirmExport(QWidget *parent);
    // Starts this program again with "--relaunch" and ends the event loop with code 0.
    void relaunch();

    // Run by the timers; public so that a test with its own clock can step them.
    void checkIdle();
    // Input from the user just now.
    void noteActivity();
    void checkPairing();

    bool highRisk() const { return highRiskMode; }
    bool isLocked() const { return locked; }
    int credentialKind() const { return credential; }
    bool gateFlag() const { return secondDestroys; }
    int credentialForm() const { return form; }
    bool exportsAreAllowed() const { return exportsAllowed; }
    const std::shared_ptr<vault::VaultStore> &vaultStore() const { return opened.store; }
    const std::shared_ptr<store::WorkingCopy> &workingCopy() const { return opened.workingCopy; }
    std::shared_ptr<vault::VaultManifestStore> manifestStore() const;
    // The vault folder's lock, let go before the vault's files are replaced and taken again when
    // the replacement failed.
    const std::shared_ptr<platform::HeldLock> &lockFile() const { return opened.lockFile; }

    // What the session reads of and does to the world, replaceable by tests: the time (ms since
    // 1970), whether this program is the active one, the start of the new process, the end of the
    // event loop, the final write.
    std::function<qint64()> clock;
    std::function<bool()> applicationActive;
    std::function<void()> startAgain;
    std::function<void(int)> quit;
    std::function<void()> writeWorkingCopy;
    // How long after the box about unsaved changes closes they are written again (ms).
    int unsavedRetryMs = 60000;
    // High-Risk turn-off with the session's inputs; the mode's own by default.
    std::function<highrisk::Outcome(const QString &credential, const std::function<void()> &prepare)> turnOffRun;
    // Where session locks and sleep are heard; watch() takes the desktop's unless set before.
    std::shared_ptr<platform::SessionLock> sessionLockNotices;
    std::shared_ptr<platform::SystemSleep> sleepNotices;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    VaultSession(const QString &dataFolder, vault::OpenedVault opened);
    void hideWindows();
    void stopSync();
    void lockFromNotice();
    QString pairingSettingsKey() const;
    void writePairingKey(const PairingKey &key);
    // The working copy's write state, on the GUI thread: a problem is shown, and shown again while
    // the changes still can't be written; nothing means they were written.
    void writeStateReported(const std::optional<QString> &problem);
    void showUnsavedChanges();
    void retryUnsavedChanges();

    QString folder;
    vault::OpenedVault opened;
    QPointer<QWidget> mainWindow;
    storage::SyncService *syncService = nullptr;
    qint64 lastActivity = 0;
    QTimer lockTimer;
    QTimer pairingTimer;
    bool locked = false;
    bool exportsConfirmed = false;
    int credential = 0;
    bool highRiskMode = false;
    bool secondDestroys = false;
    int form = 1;
    bool exportsAllowed = false;
    bool turningOff = false;
    bool lockRequested = false;
    store::Library *library = nullptr;
    HighRiskLockWatch *lockWatch = nullptr;
    std::optional<QString> unsavedProblem;
    bool unsavedShowing = false;
    QTimer unsavedTimer;
};

// The sentence the lock screen shows for a failed unlock.
QString unlockErrorText(const std::exception &error, bool recoveryKey);

// The sentence shown when the working copy's changes can't be written, naming what failed (the
// text the vault store's write state is given).
QString unsavedChangesText(const QString &problem);

// Hands the open vault (or none) to the sync service, and keeps the spell checker from learning
// words while one is attached.
void attachVault(storage::SyncService &sync, std::shared_ptr<vault::VaultManifestStore> store);

} // namespace velm::app
