/*
 * Carries out the encryption actions of the settings page: turning it on or off, joining a vault
 * from another device, backing up, restoring, changing keys and pairing a phone. The actions that
 * rewrite the library share one path: ask and check, stop sync or the other writers, run the
 * operation, then relaunch the program if it took effect or start sync again if not. The
 * operations themselves come in through options.operations. An exception alone doesn't prove that
 * nothing happened, so several actions then ask pendingMigration whether the switch was already
 * made.
 */
#include "vault/session/securitysettingspage.h"

#include "sync/service/storagesettings.h"
#include "sync/service/synchost.h"
#include "store/workingcopy/workingcopy.h"
#include "sync/service/syncservice.h"
#include "vault/crypto/keymanager.h"
#include "vault/manifeststore.h"
#include "vault/session/background.h"
#include "vault/session/encryptionwizard.h"
#include "vault/session/pairdevicedialog.h"
#include "vault/session/progresswindow.h"
#include "vault/session/securitydialogs.h"
#include "vault/session/vaultsession.h"
#include "vault/vaultstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace velm::app {

namespace {


// The plain library's write lock that turning encryption on hands back: kept until the process
// ends, so that nothing is written to the plain library between its copy and the restart.
std::unique_ptr<store::LibraryFileLock> &heldLibraryLock()
{
    // Made at the first call and returned by reference, so callers store a lock by assigning to
    // the result; a new one destroys the one held before.
    static std::unique_ptr<store::LibraryFileLock> lock;
    return lock;
}

void warn(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

storage::SyncHost *syncHostOf(QWidget *page)
{
    // The sync host is looked for as the parent of the page's top-level window. A window without a
    // parent, or a parent that isn't a SyncHost, gives null, since dynamic_cast passes null
    // through; callers check for it.
    QWidget *window = page->window();
    QWidget *owner = window ? window->parentWidget() : nullptr;
    return dynamic_cast<storage::SyncHost *>(owner);
}

// A new passphrase typed twice; nothing when cancelled, empty or different.
std::optional<SecretText> askNewPassphrase(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("New Keys After a Compromise"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(richLabel(QObject::tr("Choose a new vault passphrase."), &dialog));
    auto *first = new SecretField(&dialog);
    auto *second = new SecretField(&dialog);
    first->setEchoMode(QLineEdit::Password);
    second->setEchoMode(QLineEdit::Password);
    first->setPlaceholderText(QObject::tr("New passphrase"));
    first->setAccessibleName(QObject::tr("New passphrase"));
    second->setPlaceholderText(QObject::tr("Type it again"));
    second->setAccessibleName(QObject::tr("Type it again"));
    layout->addWidget(first);
    layout->addWidget(second);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted || first->text().isEmpty() || first->text() != second->text())
        return std::nullopt;
    // SecretText copies the characters into a buffer of its own. A plain QString would share the
    // field's buffer, which the field wipes when the dialog is destroyed at the end of this
    // function, and the caller would get zeros.
    return SecretText(first->text());
}

// Shows the new recovery key before anything is switched to it; true only once the user says it
// is saved. Closing the window any other way keeps the old keys.
bool keepNewRecoveryKey(QWidget *parent, const crypto::RecoveryKey &key)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Your New Recovery Key"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(richLabel(QObject::tr("Your new recovery key. Save it now: the old passphrase and recovery key "
                                            "stop working once you continue."),
                                &dialog));
    const QString text = key.toString();
    // The Copy and Save buttons share this buffer; it goes before the window does.
    const auto wiped = qScopeGuard([&] { wipeBuffer(text); });
    layout->addWidget(new RecoveryKeyGrid(text.split(u'-'), &dialog));
    layout->addWidget(recoveryKeyActions(text, &dialog));
    auto *saved = new QCheckBox(QObject::tr("I've saved the new recovery key"), &dialog);
    layout->addWidget(saved);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    QObject::connect(saved, &QCheckBox::toggled, ok, &QPushButton::setEnabled);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return dialog.exec() == QDialog::Accepted && saved->isChecked();
}

} // namespace

void SecuritySettingsPage::stopSync()
{
    // Edits waiting in the window are flushed before the service stops, so that they are not left
    // behind when the caller goes on to work on the library.
    if (storage::SyncHost *host = syncHostOf(this))
        host->flushPendingEdits();
    if (sync)
        sync->stop();
}

void SecuritySettingsPage::suspendWriters()
{
    // When a suspend hook exists it does the whole job and stopSync() isn't called. The flag
    // remembers that this way was taken, so that resumeSync() calls the matching resume hook;
    // without a suspend hook only sync is stopped.
    const highrisk::SetupHooks hooks = options.writerHooks ? options.writerHooks() : highrisk::SetupHooks{};
    if (hooks.suspend) {
        hooks.suspend();
        writersSuspended = true;
        return;
    }
    stopSync();
}

void SecuritySettingsPage::resumeSync()
{
    // The flag is cleared before the hook runs, so one suspension is resumed once. After that sync
    // is started, if it isn't running and a host is there, and asked for a pass. Without a sync
    // service, resuming the writers is all there is to do.
    if (writersSuspended) {
        writersSuspended = false;
        const highrisk::SetupHooks hooks = options.writerHooks ? options.writerHooks() : highrisk::SetupHooks{};
        if (hooks.resume)
            hooks.resume();
    }
    if (!sync)
        return;
    // A stopped service runs no pass until it is started again with the window.
    if (!sync->isRunning()) {
        if (storage::SyncHost *host = syncHostOf(this))
            sync->start(host);
    }
    sync->syncNow(false);
}

void SecuritySettingsPage::relaunch()
{
    if (options.operations.relaunch)
        options.operations.relaunch();
}

void SecuritySettingsPage::turnOn()
{
    const QString folder = options.dataFolder;
    vault::SpaceCheck space;
    try {
        space = options.operations.checkSpace(folder);
    } catch (const std::exception &) {
        // Unmeasured: the summary then says there isn't room, and nothing starts.
    }
    EncryptionEstimate estimate;
    estimate.libraryBytes = space.libraryBytes;
    estimate.attachmentCount = qint32(space.attachmentCount);
    estimate.attachmentBytes = space.attachmentBytes;
    // The attachments' size and 1/64 more, twice the library's size and a fixed 16777216 bytes.
    // With 640000000 bytes of attachments and a library of 50000000 that is 640000000 + 10000000 +
    // 100000000 + 16777216 = 766777216. Exactly that much free space counts as enough.
    estimate.neededBytes = space.attachmentBytes + space.attachmentBytes / 64 + 2 * space.libraryBytes + 16777216;
    estimate.enoughSpace = space.freeBytes >= estimate.neededBytes;
    estimate.tooLarge = space.libraryBytes > 1610612736;

    // Writers stop before the wizard opens and, once it is accepted, stay stopped up to the
    // relaunch: a note written to the plain library after it was copied would be missing from the
    // encrypted one. If the wizard isn't accepted, resumeSync() undoes this.
    suspendWriters();
    // A std::function must be copyable and a unique_ptr isn't, so the lock sits behind a
    // shared_ptr: copies of apply all fill the same slot, which is read here after the wizard
    // closes.
    auto lock = std::make_shared<std::unique_ptr<store::LibraryFileLock>>();
    const auto enable = options.operations.enableEncryption;
    const auto pending = options.operations.pendingMigration;
    EncryptionWizard::Apply apply;
    if (enable) {
        apply = [folder, enable, pending, lock](const crypto::keymanager::Created &created) -> std::optional<QString> {
            try {
                *lock = enable(folder, created.manifest, created.keys);
                return std::nullopt;
            } catch (const std::exception &) {
                try {
                    // An exception can come after the switch was already prepared. If a migration
                    // is pending for the folder, the change stands and the relaunch must follow,
                    // so this counts as success; reporting failure would resume writing to the
                    // library being replaced.
                    if (pending && pending(folder))
                        return std::nullopt;
                } catch (const std::exception &) {
                }
                return QObject::tr("Encrypting stopped before it was done. Nothing was changed.");
            }
        };
    }
    EncryptionWizard wizard(estimate, apply, VaultSession::sharedDevice(), this);
    if (wizard.exec() == QDialog::Accepted) {
        // When apply succeeded only through the pending check, no lock came back and the slot is
        // empty.
        if (*lock)
            heldLibraryLock() = std::move(*lock);
        relaunch();
        return;
    }
    resumeSync();
}

void SecuritySettingsPage::join()
{
    const std::optional<crypto::VaultManifest> manifest = foreignManifest();
    if (!manifest)
        return;
    const std::optional<SecretText> secret = askVaultSecret(
        this, tr("Join Encrypted Notes"),
        tr("Enter the vault passphrase (or the recovery key) of the device that encrypted these notes. This PC's copy "
           "is encrypted with the same keys, then Velmora restarts; anything that differs comes back as a conflict, "
           "never lost."),
        tr("Join"));
    if (!secret)
        return;
    std::optional<crypto::VaultKeys> keys;
    try {
        // The work may refer to locals because runWithProgress() joins its thread before it
        // returns or rethrows.
        keys = runWithProgress<std::optional<crypto::VaultKeys>>(
            this, tr("Join Encrypted Notes"), tr("Checking the passphrase or recovery key\u2026"),
            [&] { return unlockWithSecret(*manifest, secret->text()); });
    } catch (const std::exception &) {
        keys.reset();
    }
    if (!keys) {
        warn(this, tr("Join Encrypted Notes"), tr("That isn't the vault passphrase or recovery key."));
        return;
    }
    // Nothing is stopped until the secret has opened the keys, so a cancel or a mistyped secret
    // leaves sync as it was.
    suspendWriters();
    bool tookEffect = false;
    try {
        const auto enable = options.operations.enableEncryption;
        const QString folder = options.dataFolder;
        // The returned lock goes straight to heldLibraryLock() and outlives this function. An
        // exception skips the assignment, so a failure leaves what was held there untouched.
        heldLibraryLock() = runWithProgress<std::unique_ptr<store::LibraryFileLock>>(
            this, tr("Join Encrypted Notes"), tr("Encrypting this PC's notes with the same keys\u2026"), [&] {
                const crypto::VaultManifest next = crypto::keymanager::nextGeneration(*manifest, *keys);
                return enable(folder, next, *keys);
            });
        tookEffect = true;
    } catch (const std::exception &) {
        try {
            // Decides between relaunching and resuming after an exception. If the question itself
            // fails, also because the operation is unset and calling it throws
            // std::bad_function_call, the change counts as not made.
            tookEffect = options.operations.pendingMigration(options.dataFolder);
        } catch (const std::exception &) {
            tookEffect = false;
        }
    }
    keys.reset();
    if (tookEffect) {
        relaunch();
        return;
    }
    warn(this, tr("Join Encrypted Notes"), tr("Encrypting stopped before it was done. Nothing was changed."));
    resumeSync();
}

void SecuritySettingsPage::backUp()
{
    VaultSession *session = VaultSession::instance();
    if (!session || !session->workingCopy() || !session->vaultStore())
        return;
    const QString folder = options.operations.chooseFolder(this, tr("Back Up Encrypted Library"));
    if (folder.isEmpty())
        return;
    // The name carries the local time to the minute, so two backups in one minute get the same
    // name. Half past two in the afternoon becomes 1430, without a colon, which Windows doesn't
    // allow in file names.
    const QString target =
        QDir(folder).filePath(QStringLiteral("Velmora Encrypted Backup %1")
                                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmm"))));
    // Two flushes in order: first the window's pending edits, on this thread, then the working
    // copy's, on the worker, just before the backup is written.
    if (storage::SyncHost *host = syncHostOf(this))
        host->flushPendingEdits();
    int attachments = 0;
    try {
        const std::shared_ptr<store::WorkingCopy> copy = session->workingCopy();
        const std::shared_ptr<vault::VaultStore> store = session->vaultStore();
        const auto write = options.operations.writeEncryptedBackup;
        attachments = runWithProgress<int>(this, tr("Back Up Encrypted Library"),
                                           tr("Writing the encrypted backup\u2026"), [&] {
                                               copy->flush();
                                               return write(*copy, *store, target);
                                           });
    } catch (const std::exception &) {
        // The writer removes only its own unfinished folder: an earlier backup under the same
        // name stays whole.
        warn(this, tr("Back Up Encrypted Library"), tr("The backup couldn't be written. Nothing was kept."));
        return;
    }
    QMessageBox::information(this, tr("Back Up Encrypted Library"),
                             tr("Your encrypted backup is in “%1”, with %2 attachments. It opens only with the vault "
                                "passphrase or the recovery key.")
                                 .arg(QDir::toNativeSeparators(target))
                                 .arg(attachments),
                             QMessageBox::Ok);
}

void SecuritySettingsPage::restoreBackup()
{
    const QString folder = options.operations.chooseFolder(this, tr("Restore Encrypted Backup"));
    if (folder.isEmpty())
        return;
    bool isBackup = false;
    try {
        // A folder that can't be examined is treated as no backup, and sync is still running when
        // the warning comes.
        isBackup = options.operations.isEncryptedBackup(folder);
    } catch (const std::exception &) {
        isBackup = false;
    }
    if (!isBackup) {
        warn(this, tr("Restore Encrypted Backup"), tr("That folder isn't an encrypted Velmora backup."));
        return;
    }
    stopSync();
    bool tookEffect = false;
    try {
        const auto restore = options.operations.restoreEncryptedBackup;
        const QString data = options.dataFolder;
        tookEffect = runWithProgress<bool>(this, tr("Restore Encrypted Backup"),
                                           tr("Restoring the encrypted backup\u2026"), [&] {
                                               // runWithProgress() needs a value to return, so true
                                               // stands for having reached the end without an
                                               // exception.
                                               restore(data, folder);
                                               return true;
                                           });
    } catch (const std::exception &) {
        try {
            tookEffect = options.operations.pendingMigration(options.dataFolder);
        } catch (const std::exception &) {
            tookEffect = false;
        }
    }
    if (tookEffect) {
        relaunch();
        return;
    }
    warn(this, tr("Restore Encrypted Backup"), tr("The backup couldn't be restored. Nothing was changed."));
    resumeSync();
}

namespace {

// After a failed change of the vault's files the program goes on with the vault open: its lock is
// taken again, or, when another process took it meanwhile, the session locks.
bool retakeVaultLock(VaultSession *session)
{
    // Zero means no waiting: either the lock can be had now or another process has it. A session
    // without a lock file has nothing to retake. On false the callers return at once, without a
    // message and without restarting sync, since the session has just been locked.
    const std::shared_ptr<platform::HeldLock> &lockFile = session->lockFile();
    if (!lockFile || lockFile->tryLock(0))
        return true;
    session->lock();
    return false;
}

// Taken first thing behind the progress window, on its worker: the pause waits for a write
// another thread has under way (a reminder pass's records, a job's results) to commit, and the
// window keeps painting meanwhile. A write the window's thread makes before the pause goes into
// the library that the work then reads; after it, every write is refused until writes resume.
void pauseWrites(store::WorkingCopy &copy)
{
    copy.setWritesPaused(true);
}

// Asks for the open vault's passphrase or recovery key and proves it; the keys it opens are
// dropped (and wiped) at once. False, after saying so when a secret was typed, when it opens
// nothing.
bool proveVaultSecret(QWidget *page, VaultSession &session, const QString &title, const QString &text,
                      const QString &okText)
{
    const std::optional<SecretText> secret = askVaultSecret(page, title, text, okText);
    if (!secret)
        return false;
    bool proven = false;
    try {
        const crypto::VaultManifest manifest = session.manifestStore()->manifest();
        proven = runWithProgress<bool>(page, title, QObject::tr("Checking the passphrase or recovery key\u2026"),
                                       [&] { return unlockWithSecret(manifest, secret->text()).has_value(); });
    } catch (const std::exception &) {
        proven = false;
    }
    if (!proven)
        warn(page, title, QObject::tr("That isn't the vault passphrase or recovery key."));
    return proven;
}

} // namespace

void SecuritySettingsPage::turnOff()
{
    VaultSession *session = VaultSession::instance();
    if (!session || !session->manifestStore() || !session->workingCopy() || !session->vaultStore())
        return;
    if (!proveVaultSecret(
            this, *session, tr("Turn Off Encryption"),
            tr("Your notes and attachments will be stored readable on this PC again: anyone who can read this PC's "
               "files, or a backup of them, can read your notes. The encrypted copy is removed once the readable one is "
               "checked. Enter your vault passphrase or recovery key."),
            tr("Turn Off Encryption")))
        return;
    stopSync();
    const std::shared_ptr<store::WorkingCopy> copy = session->workingCopy();
    bool tookEffect = false;
    try {
        const std::shared_ptr<vault::VaultStore> store = session->vaultStore();
        const auto disable = options.operations.disableEncryption;
        const QString data = options.dataFolder;
        const std::shared_ptr<platform::HeldLock> lockFile = session->lockFile();
        tookEffect = runWithProgress<bool>(this, tr("Turn Off Encryption"),
                                           tr("Decrypting your notes and attachments\u2026"), [&] {
                                               // The order matters: pausing waits for writes under
                                               // way, the flush then covers everything committed so
                                               // far, and only then is the vault's lock let go.
                                               // Flushing first would miss a write made between the
                                               // two steps.
                                               pauseWrites(*copy);
                                               copy->flush();
                                               if (lockFile)
                                                   lockFile->unlock();
                                               // When this succeeds, writes stay paused up to the
                                               // relaunch: a write made now would go to the vault
                                               // and be missing from the readable copy.
                                               disable(data, *copy, *store);
                                               return true;
                                           });
    } catch (const std::exception &) {
        // The pause is lifted after a failure, or else a vault that stays in use would go on
        // refusing every write.
        copy->setWritesPaused(false);
        try {
            tookEffect = options.operations.pendingMigration(options.dataFolder);
        } catch (const std::exception &) {
            tookEffect = false;
        }
    }
    if (tookEffect) {
        try {
            // Done only once the change stands, so a failed attempt keeps quick unlock. An error
            // here is ignored, as it must not stop the relaunch.
            session->setQuickUnlock(false);
        } catch (const std::exception &) {
        }
        relaunch();
        return;
    }
    if (!retakeVaultLock(session))
        return;
    warn(this, tr("Turn Off Encryption"), tr("Turning encryption off stopped before it was done. Nothing was changed."));
    resumeSync();
}

void SecuritySettingsPage::makeNewKeys()
{
    VaultSession *session = VaultSession::instance();
    if (!session || !session->manifestStore() || !session->workingCopy() || !session->vaultStore())
        return;
    if (!proveVaultSecret(
            this, *session, tr("New Keys After a Compromise"),
            tr("Everything is encrypted again under new keys, with a new passphrase and a new recovery key; the old "
               "ones stop opening this library. Copies made before (backups) still open with the old ones. Enter your "
               "current vault passphrase or recovery key."),
            tr("Continue")))
        return;
    const std::optional<SecretText> passphrase = askNewPassphrase(this);
    if (!passphrase)
        return;
    stopSync();
    const std::shared_ptr<store::WorkingCopy> copy = session->workingCopy();
    std::optional<crypto::RecoveryKey> recovery;
    try {
        const std::shared_ptr<vault::VaultStore> store = session->vaultStore();
        const auto replace = options.operations.replaceKeys;
        const QString data = options.dataFolder;
        const std::shared_ptr<platform::HeldLock> lockFile = session->lockFile();
        recovery = runWithProgress<crypto::RecoveryKey>(
            this, tr("New Keys After a Compromise"), tr("Encrypting everything again under new keys\u2026"), [&] {
                pauseWrites(*copy);
                copy->flush();
                if (lockFile)
                    lockFile->unlock();
                // The callback runs on the worker while the replacing is still in progress.
                // onWindowThread() passes the question to the window's thread, which can answer
                // because the progress window's event loop is running there, and the worker waits
                // for the result. False means the user didn't confirm having saved the key.
                return replace(data, *copy, *store, passphrase->text(), [this](const crypto::RecoveryKey &key) {
                    // The key is shown on the window's thread while the copy waits to be switched to.
                    bool kept = false;
                    onWindowThread(this, [&] { kept = keepNewRecoveryKey(this, key); });
                    return kept;
                });
            });
    } catch (const std::exception &) {
        copy->setWritesPaused(false);
        if (!retakeVaultLock(session))
            return;
        warn(this, tr("New Keys After a Compromise"),
             tr("Making new keys stopped before it was done. Nothing was changed."));
        resumeSync();
        return;
    }
    // The user has already been shown the key in the callback, so the returned one is dropped
    // unused.
    recovery.reset();
    try {
        session->setQuickUnlock(false);
    } catch (const std::exception &) {
    }
    relaunch();
}

void SecuritySettingsPage::pair()
{
    VaultSession *session = VaultSession::instance();
    if (!session || !sync || !sync->syncsAcrossDevices())
        return;
    QString provider;
    if (const std::optional<sync::ProviderKind> kind = sync->primaryKind())
        provider = storage::providerDisplayName(*kind);
    PairDeviceDialog::Hooks hooks;
    // The hooks keep guarded pointers, as the session may go while the dialog is open. Asking for
    // a new key then throws, which the dialog shows as a failed save; revoking does nothing, and
    // no expiry is given.
    QPointer<VaultSession> held(session);
    hooks.newKey = [held] {
        if (!held)
            throw std::runtime_error("no vault session");
        return held->newPairingKey(QDateTime::currentMSecsSinceEpoch());
    };
    hooks.revoke = [held] {
        if (held)
            held->removePairingKey(true);
    };
    hooks.expiresAt = [held]() -> std::optional<qint64> {
        return held ? held->pairingExpiry() : std::nullopt;
    };
    QPointer<storage::SyncService> service(sync);
    hooks.publish = [service, provider](std::function<void(const QString &)> report) {
        if (!service) {
            // The dialog waits for a report to clear its busy flag, so one is sent even without a
            // service; the empty text shows no error.
            report(QString());
            return;
        }
        service->syncNow(true, [service, provider, report] {
            using Kind = storage::SyncStatus::Kind;
            // The service is checked again because it may go while the pass runs; the outcome then
            // counts as a sync problem. The three kinds tested below mean the phone can't join
            // yet; any other status is reported as success with an empty text.
            const Kind kind = service ? service->status.kind : Kind::syncProblem;
            if (kind == Kind::offline || kind == Kind::signInAgain || kind == Kind::syncProblem)
                report(QObject::tr("Velmora couldn't reach %1; the phone can't join until it can.")
                           .arg(provider.isEmpty() ? QObject::tr("your cloud service") : provider));
            else
                report(QString());
        });
    };
    hooks.serviceName = provider;
    // The dialog lives on this stack, so its destructor has run by the time pair() returns, and
    // the revoke hook has been called for a key that was shown.
    PairDeviceDialog dialog(std::move(hooks), this);
    dialog.exec();
}

} // namespace velm::app
