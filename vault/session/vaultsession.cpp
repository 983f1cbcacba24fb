/*
 * Runs an encrypted library from the unlock at launch to the lock that ends it. openAtLaunch shows
 * a lock screen whose unlock runs on another thread and leaves its result in a slot under a mutex;
 * begin then turns that result into the one current session, and watch starts its timers and lock
 * notices. Input events, the idle timer and notices from the desktop lead to lock, which stops
 * sync, writes the last changes, clears temporary copies and starts the program afresh instead of
 * returning to a lock screen. Pairing keys, quick unlock, exports and failed writes are handled on
 * the session between these two points, and callbacks that can outlive it look up current again
 * before they use it.
 */
#include "vault/session/vaultsession.h"

#include "editor/core/clipboard/appclipboard.h"
#include "vault/session/securitydialogs.h"
#include "editor/core/spelling/spellchecker.h"
#include "highrisk/gate.h"
#include "highrisk/highrisk.h"
#include "highrisk/screens.h"
#include "notes/exportgate.h"
#include "notes/sessionend.h"
#include "platform/freedmemory.h"
#include "platform/systemsleep.h"
#include "storage/credentials.h"
#include "storage/devicekeys.h"
#include "storage/hello.h"
#include "store/core/library.h"
#include "store/workingcopy/workingcopy.h"
#include "sync/service/synchost.h"
#include "sync/service/syncservice.h"
#include "vault/backups.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/manifeststore.h"
#include "vault/migration.h"
#include "vault/session/lockscreen.h"
#include "vault/vaulterror.h"
#include "vault/vaultstore.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace velm::app {

namespace {

// Owned through begin and end, which are its only writers; null while no encrypted library is
// open. Callbacks queued to the event loop test it because the session may be gone when they run.
VaultSession *current = nullptr;

// Set at the start of either way of opening, before any unlock, so dataFolder answers for readable
// libraries and failed unlocks too.
QString &launchFolder()
{
    static QString folder;
    return folder;
}

// The lock screen's window, kept up from a successful unlock until the main window is shown.
std::unique_ptr<QDialog> &heldLockWindow()
{
    // A function's static, so it is made at first use and the order in which globals are
    // constructed doesn't matter.
    static std::unique_ptr<QDialog> window;
    return window;
}

const QString lockAfterKey = QStringLiteral("vault/lockAfterMinutes");
const QString quickUnlockKey = QStringLiteral("vault/quickUnlock");
const QString sharedDeviceKey = QStringLiteral("vault/sharedDevice");
// Followed by the workspace's id, so that pairing keys of different libraries on one PC don't
// overwrite each other's entry.
const QString pairingPrefix = QStringLiteral("vault/pairing.");
const QString preferenceKey = QStringLiteral("settings/lockAfter");
const QString keyService = QStringLiteral("com.velmora.vault");

// In minutes, which makes it one day: 24 × 60.
constexpr int largestLockAfter = 1440;

QString workspaceText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

void warningBox(const QString &text)
{
    QMessageBox::warning(nullptr, QStringLiteral("Velmora"), text, QMessageBox::Ok);
}

// Waits, still serving the event loop, until a lock screen's attempt that outlived its dialog
// has finished, so that the result slot is no longer written.
template <typename Screen>
void waitWhileBusy(const Screen *screen)
{
    // processEvents returns at once when nothing is waiting, so the short sleep keeps this loop
    // from using a whole processor while the key is being derived.
    while (screen->isBusy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    // One more round delivers what the finished attempt queued, such as the screen's unlocked
    // signal, before the caller looks at the outcome.
    QCoreApplication::processEvents();
}

// What the main window needs first that takes long to make, made on the unlock's own thread
// while the lock screen still says it is unlocking, not on the window's once it has closed: the
// spell checker reads its dictionary (a tenth of a second for a large one).
void prepareForWindow()
{
    editor::SpellChecker::instance();
}

} // namespace

QString unsavedChangesText(const QString &problem)
{
    return VaultSession::tr("Your latest changes can't be saved to the encrypted library right now (%1). They're "
                            "kept in Velmora and saved as soon as they can be.")
        .arg(problem);
}

// Turns an unlock's exception into a sentence for the lock screen. The types are tried from the
// specific ones down to a general text, so an unknown exception doesn't show its technical
// message. recoveryKey changes the words for a failed authentication alone: the cryptographic
// error is the same for both kinds of secret.
QString unlockErrorText(const std::exception &error, bool recoveryKey)
{
    if (const auto *crypto = dynamic_cast<const crypto::CryptoError *>(&error)) {
        if (crypto->kind() == crypto::CryptoError::AuthenticationFailed)
            return recoveryKey ? QObject::tr("That recovery key doesn't open these notes.")
                               : QObject::tr("That isn't the vault passphrase.");
        return QObject::tr("Velmora couldn't open the encrypted library.");
    }
    if (const auto *parse = dynamic_cast<const crypto::RecoveryKey::ParseError *>(&error)) {
        // A failed check means that the form was right but a character wasn't, which calls for
        // another look at the saved key. Other parse errors mean that the text has another form
        // altogether.
        if (parse->kind() == crypto::RecoveryKey::ParseError::checkMismatch)
            return QObject::tr("That recovery key has a typo. Check what you saved.");
        return QObject::tr("That isn't a recovery key: it has 14 groups of four letters and digits.");
    }
    if (const auto *vaultError = dynamic_cast<const vault::VaultError *>(&error)) {
        if (vaultError->kind() == vault::VaultError::unavailable)
            return QObject::tr("These notes are open in another Velmora, or their folder can't be written.");
        return QObject::tr("This encrypted library's files are damaged or incomplete. Nothing was opened.");
    }
    return QObject::tr("Velmora couldn't open the encrypted library.");
}

// The spell checker is made private before sync receives the keys; a null store undoes both, for a
// library that is readable.
void attachVault(storage::SyncService &sync, std::shared_ptr<vault::VaultManifestStore> store)
{
    editor::SpellChecker::instance().privateMode = store != nullptr;
    sync.setVaultKeys(std::move(store));
}

// Returns the name of the library to open, or nothing when the launch should stop. A readable
// library returns straight away with its file and makes no session; an encrypted one returns after
// the unlock, with current set.
std::optional<QString> VaultSession::openAtLaunch(const QString &dataFolder)
{
    launchFolder() = dataFolder;
    // Comes before any look at the files: a migration cut short may have left the folder between
    // two states, and the tests below for encryption have to see the settled one.
    const vault::MigrationOutcome recovered = vault::recoverMigration(dataFolder);

    if (highrisk::isOn(dataFolder)) {
        // Without a gate the launch goes on to the ordinary way below instead of stopping.
        if (std::unique_ptr<highrisk::Gate> gate = highrisk::Gate::open(dataFolder, highrisk::appEnvironment()))
            return openHighRisk(dataFolder, std::move(gate));
    }

    const QString vaultFolder = vault::vaultFolder(dataFolder);
    if (!vault::isEncrypted(vaultFolder))
        return vault::libraryFile(dataFolder);

    // Removes readable copies, such as opened attachments, that an earlier run left when it ended
    // without locking.
    clearTempFolder();

    crypto::VaultManifest manifest;
    try {
        // Read before the lock screen is shown, since no secret could open a library without its
        // manifest, and the user would be asked in vain.
        manifest = vault::readManifest(vaultFolder);
    } catch (const std::exception &) {
        QMessageBox::critical(nullptr, QStringLiteral("Velmora"),
                              tr("This encrypted library's manifest (vault.json) can't be read. Nothing was opened; "
                                 "put back a copy of it from a backup to open your notes."),
                              QMessageBox::Ok);
        return std::nullopt;
    }

    auto settings = std::make_shared<QSettings>();
    auto pins = std::make_shared<vault::VaultPins>(settings);
    // Slot and mutex are shared with the unlock function, which runs on another thread and can go
    // on after the dialog was closed. Shared ownership keeps both valid for as long as either side
    // needs them.
    auto slot = std::make_shared<std::optional<vault::OpenedVault>>();
    auto mutex = std::make_shared<std::mutex>();

    // An earlier lock window may still be held from a previous opening; it goes before a new one
    // is made.
    endHandOver();
    auto owned = std::make_unique<QDialog>();
    QDialog &dialog = *owned;
    dialog.setWindowTitle(QStringLiteral("Velmora"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // winId makes the native window now, on this thread. The unlock function carries just the
    // number, so it doesn't touch the widget from its own thread.
    const quint64 windowId = dialog.winId();

    bool offerHello = false;
    // Where the desktop can't confirm it's you, the lock screen offers no quick unlock at all.
    if (quickUnlock() && !sharedDevice() && storage::hello::available()) {
        // Asks whether a key is kept for this workspace and epoch. After new keys were made the
        // epoch no longer matches, and the screen doesn't offer a quick unlock that would fail.
        if (std::unique_ptr<storage::DeviceKeyStore> keys = deviceKeys(windowId))
            offerHello = keys->check(manifest.workspaceID, manifest.epoch);
    }
    const bool restored = vault::isRestored(vaultFolder);

    // Runs off the window's thread; an empty result means success and a text is shown as the
    // error. The captures are copies, with no reference to a local variable, because the attempt
    // can outlast the dialog.
    LockScreen::Unlock unlock = [vaultFolder, manifest, pins, slot, mutex, restored,
                                 windowId](const LockScreen::Secret &secret) -> std::optional<QString> {
        try {
            std::shared_ptr<vault::VaultStore> store;
            if (secret.kind == LockScreen::Secret::passphrase) {
                store = vault::unlockWithPassphrase(vaultFolder, secret.text);
            } else if (secret.kind == LockScreen::Secret::recoveryKey) {
                const crypto::RecoveryKey key = crypto::RecoveryKey::parse(secret.text);
                store = vault::unlockWithRecoveryKey(vaultFolder, key.view());
            } else {
                std::optional<QByteArray> root;
                if (std::unique_ptr<storage::DeviceKeyStore> keys = deviceKeys(windowId))
                    root = keys->read(manifest.workspaceID, manifest.epoch, tr("Unlock your Velmora notes"));
                if (!root)
                    return tr("This PC didn't confirm it's you. Use your passphrase instead.");
                // The root key is wiped on both ways out. Without the catch, a failed unlock would
                // leave its bytes in freed memory.
                try {
                    store = vault::unlockWithDeviceKey(vaultFolder, *root);
                } catch (...) {
                    crypto::wipe(*root);
                    throw;
                }
                crypto::wipe(*root);
            }
            // A restored backup is older than what the pins remember, so openVault is told about
            // it. The mark is cleared once the vault has opened and not before, so a failed
            // attempt can be repeated under the same terms.
            vault::OpenedVault opened = vault::openVault(store, *pins, restored);
            if (restored)
                vault::clearRestored(vaultFolder);
            prepareForWindow();
            // Held just for the assignment; the slow work is done by now, so the window's thread
            // doesn't wait on the mutex for long.
            std::lock_guard guard(*mutex);
            *slot = std::move(opened);
            return std::nullopt;
        } catch (const std::exception &error) {
            return unlockErrorText(error, secret.kind == LockScreen::Secret::recoveryKey);
        }
    };

    auto *screen = new LockScreen(std::move(unlock), offerHello, &dialog);
    if (recovered == vault::MigrationOutcome::newKeysUndone)
        screen->setNotice(tr("Making new keys didn't finish, so nothing was changed: your earlier passphrase and "
                             "recovery key still open your notes."));
    layout->addWidget(screen);
    dialog.resize(720, 520);
    dialog.setModal(true);
    // Not closed by the unlock: the window stays up, greyed, until the main window replaces it.
    bool accepted = false;
    // A loop of its own instead of exec: accepting a dialog would hide it, and the window has to
    // stay up after the unlock.
    QEventLoop loop;
    connect(screen, &LockScreen::unlocked, &loop, [&] {
        accepted = true;
        screen->setEnabled(false);
        loop.quit();
    });
    // Closing the window ends the loop as well, with accepted still false.
    connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    loop.exec(QEventLoop::DialogExec);
    waitWhileBusy(screen);

    // Moved out under the mutex and the slot then emptied, so that the copies of the pointer still
    // held by the unlock function don't keep the vault open.
    std::optional<vault::OpenedVault> opened;
    {
        std::lock_guard guard(*mutex);
        opened = std::move(*slot);
        slot->reset();
    }
    // All three are needed. A user may close the window just after the unlock succeeded, while
    // events were still served above; the vault in opened is then closed again as it goes out of
    // scope.
    if (!accepted || !dialog.isVisible() || !opened)
        return std::nullopt;
    if (opened->rolledBack)
        warningBox(tr("This encrypted library is older than the one this PC last opened: a backup was put back, or "
                      "someone replaced its files. Your notes are as they were then."));
    if (opened->skippedEntries > 0)
        warningBox(tr("Some of the latest changes couldn't be read from the encrypted library and were set aside. "
                      "The rest of your notes opened."));
    // begin comes before the window is stored, because it calls end, and that hides and deletes
    // whatever window is held.
    VaultSession *session = begin(dataFolder, std::move(*opened));
    heldLockWindow() = std::move(owned);
    return session->workingCopy()->name();
}

// Takes the same slot and mutex course as openAtLaunch, with the gate in place of the vault's
// unlock. The dialog is on the stack and closes on success, so no lock window is held until the
// main window appears.
std::optional<QString> VaultSession::openHighRisk(const QString &dataFolder, std::unique_ptr<highrisk::Gate> gate)
{
    launchFolder() = dataFolder;
    // Applied before the first window of this mode is made, so that the credential screen is
    // already covered by it.
    highriskprivacy::lockDown();
    clearJumpList();
    clearTempFolder();

    auto slot = std::make_shared<std::optional<highrisk::Unlocked>>();
    auto mutex = std::make_shared<std::mutex>();
    // Shared because the function below is stored in a std::function, which must be copyable, and
    // a unique pointer can't be copied.
    std::shared_ptr<highrisk::Gate> sharedGate(std::move(gate));
    const int form = sharedGate->credentialKind();

    QDialog dialog;
    dialog.setWindowTitle(appDisplayName());
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *screen = new CredentialScreen(
        form,
        [sharedGate, slot, mutex](const QString &credential) -> std::optional<QString> {
            // The gate answers with an unlocked vault or with a message to show. The message is
            // tested first, so std::get further down can't throw.
            std::variant<highrisk::Unlocked, QString> outcome = sharedGate->unlock(credential);
            if (QString *message = std::get_if<QString>(&outcome))
                return *message;
            prepareForWindow();
            std::lock_guard guard(*mutex);
            *slot = std::move(std::get<highrisk::Unlocked>(outcome));
            return std::nullopt;
        },
        &dialog);
    layout->addWidget(screen);
    connect(screen, &CredentialScreen::unlocked, &dialog, &QDialog::accept);
    dialog.resize(720, 520);
    dialog.setModal(true);
    const int result = dialog.exec();
    waitWhileBusy(screen);

    std::optional<highrisk::Unlocked> unlocked;
    {
        std::lock_guard guard(*mutex);
        unlocked = std::move(*slot);
        slot->reset();
    }
    if (result != QDialog::Accepted || !unlocked)
        return std::nullopt;
    // begin makes an ordinary session; the fields after it turn it into a high-risk one. They have
    // to be set before watch and applyExportPolicy, which both test highRiskMode.
    VaultSession *session = begin(dataFolder, std::move(unlocked->vault));
    // 0 stands for the user's own notes and 1 for the other library. Exports, the export policy
    // and turning the mode off all ask for 0.
    session->credential = unlocked->otherOpened ? 1 : 0;
    session->highRiskMode = true;
    session->secondDestroys = unlocked->destroysOnSecond;
    session->form = form;
    return session->workingCopy()->name();
}

// Replaces any session still open. The old one is ended first, so that its destructor doesn't run
// while current already points to the new one.
VaultSession *VaultSession::begin(const QString &dataFolder, vault::OpenedVault opened)
{
    end();
    current = new VaultSession(dataFolder, std::move(opened));
    // Looks up current at each export and captures no session, so the gate stays valid if the
    // session goes. Without a session there is nothing encrypted to ask about, and the export is
    // allowed.
    exportGate() = [](QWidget *parent) { return current ? current->confirmExport(parent) : true; };
    editor::SpellChecker::instance().privateMode = true;
    return current;
}

void VaultSession::handOverStep()
{
    if (heldLockWindow())
        // Painting and timers only: a request to end, or another copy's message, waits for the
        // main window as it does without a lock screen.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

// Called from several places, often with nothing held. The window is taken out of its holder
// before it is hidden, so a second call made meanwhile finds none; it is deleted at the end of the
// if.
void VaultSession::endHandOver()
{
    if (std::unique_ptr<QDialog> window = std::exchange(heldLockWindow(), nullptr))
        window->hide();
}

void VaultSession::handBackFreedMemory()
{
    // On a thread of its own: the window goes on painting while the pages are given back.
    static std::atomic<bool> running{false};
    // exchange tests and sets in one step, so of two calls at once just one starts a thread. The
    // other returns, as the running pass does the same work.
    if (running.exchange(true))
        return;
    try {
        std::thread([] {
            platform::returnFreedMemory();
            running = false;
        }).detach();
    } catch (const std::system_error &) {
        // The thread couldn't be started, so nothing would clear the flag; left set, it would turn
        // away every later call.
        running = false;
    }
}

// Keeps the lock window until the main window has something to show, so that no empty frame or
// bare desktop appears between the two.
void VaultSession::endHandOverWhenPainted(QWidget *window)
{
    if (!heldLockWindow())
        return;
    // A window that is hidden or minimized may not be painted for a long time, and the lock window
    // would stay up as long. It is let go at once.
    if (!window || !window->isVisible() || window->isMinimized()) {
        endHandOver();
        return;
    }
    struct FirstPaint : QObject {
        using QObject::QObject;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            // The filter sees the event before the window does and returns false, so the painting
            // goes on as usual. It removes itself by deleteLater because it is still running here.
            if (watched == parent() && event->type() == QEvent::Paint) {
                endHandOver();
                deleteLater();
            }
            return false;
        }
    };
    window->installEventFilter(new FirstPaint(window));
}

// Does nothing harmful when no session is open: deleting null is allowed, and begin relies on that
// for the first session.
void VaultSession::end()
{
    endHandOver();
    // current is null before the destructor runs, so a callback that arrives during it finds no
    // session instead of one half destroyed.
    delete std::exchange(current, nullptr);
    exportGate() = nullptr;
}

VaultSession *VaultSession::instance()
{
    return current;
}

QString VaultSession::dataFolder()
{
    return launchFolder();
}

// The outside world comes in through function members: clock, activity, restart, quitting and the
// final write. Tests can replace them and let time pass or a write fail without ending the
// program.
VaultSession::VaultSession(const QString &dataFolder, vault::OpenedVault vault)
    : folder(dataFolder), opened(std::move(vault))
{
    clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    startAgain = [] {
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("--relaunch")},
                                QDir::currentPath());
    };
    quit = [](int code) { QCoreApplication::exit(code); };
    // Holds its own share of the working copy, so the write doesn't depend on the order in which
    // members are destroyed.
    writeWorkingCopy = [copy = opened.workingCopy] {
        if (copy)
            copy->requestSnapshot();
    };
    turnOffRun = [this](const QString &credentialText, const std::function<void()> &prepare) {
        return highrisk::turnOff(credentialText, form, *library, opened, folder, prepare,
                                 highrisk::appEnvironment());
    };
    lastActivity = clock();
    // The intervals are set here, but both timers start in watch: before that no main window
    // exists to lock.
    lockTimer.setInterval(15000);
    pairingTimer.setInterval(30000);
    connect(&lockTimer, &QTimer::timeout, this, &VaultSession::checkIdle);
    connect(&pairingTimer, &QTimer::timeout, this, &VaultSession::checkPairing);
    if (opened.store) {
        // May be called from the thread that writes. It therefore captures no session and posts to
        // the application object; current is tested on the main thread, where sessions are made
        // and ended.
        opened.store->setOnWriteState([](const std::optional<QString> &problem) {
            QCoreApplication *application = QCoreApplication::instance();
            if (!application)
                return;
            QMetaObject::invokeMethod(
                application,
                [problem] {
                    if (current)
                        current->writeStateReported(problem);
                },
                Qt::QueuedConnection);
        });
    }
    unsavedTimer.setSingleShot(true);
    connect(&unsavedTimer, &QTimer::timeout, this, &VaultSession::retryUnsavedChanges);
}

// No problem means that a write has succeeded: the pending text and the retry are both dropped. A
// new problem replaces the earlier text, and the box shows the latest one.
void VaultSession::writeStateReported(const std::optional<QString> &problem)
{
    if (!problem) {
        unsavedProblem.reset();
        unsavedTimer.stop();
        return;
    }
    unsavedProblem = *problem;
    showUnsavedChanges();
}

void VaultSession::showUnsavedChanges()
{
    // Locking asks about its own final write; a box already open says it once.
    if (locked || unsavedShowing || !unsavedProblem)
        return;
    unsavedShowing = true;
    // exec runs a nested event loop, in which the session can be deleted. The guarded pointer
    // turns null then, and no member is touched afterwards.
    const QPointer<VaultSession> self(this);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora"), unsavedChangesText(*unsavedProblem),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
    if (!self)
        return;
    unsavedShowing = false;
    // The changes are only in memory until a write succeeds: they are written again after a while,
    // and the box comes back while that still fails.
    if (unsavedProblem && !locked)
        unsavedTimer.start(unsavedRetryMs);
}

// Ends in one of three ways: the flush succeeds and the problem is cleared, it fails and the box
// returns, or writing isn't possible just now and the timer is set again without troubling the
// user.
void VaultSession::retryUnsavedChanges()
{
    if (locked || !unsavedProblem)
        return;
    const std::shared_ptr<store::WorkingCopy> &copy = opened.workingCopy;
    if (!copy)
        return;
    // While the mode is being turned off or writes are paused, something else is working on the
    // files; a flush now would come in its way.
    if (turningOff || copy->writesPaused()) {
        unsavedTimer.start(unsavedRetryMs);
        return;
    }
    try {
        copy->flush();
        unsavedProblem.reset();
    } catch (const std::exception &error) {
        unsavedProblem = store::journalProblemText(error);
        showUnsavedChanges();
    }
}

// Removes both ways in from outside: the event filter on the application and the store's callback.
// The store is shared and may live on after the session.
VaultSession::~VaultSession()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
    if (opened.store)
        opened.store->setOnWriteState({});
}

std::shared_ptr<vault::VaultManifestStore> VaultSession::manifestStore() const
{
    return opened.store ? opened.store->manifestStore() : nullptr;
}

// A test's factory goes first. Otherwise the key lies in the system's credential store, and
// reading it calls the given verification, whose prompt belongs to the window with this id.
std::unique_ptr<storage::DeviceKeyStore> VaultSession::deviceKeys(quint64 windowId)
{
    if (const auto &factory = deviceKeysFactory())
        return factory(windowId);
    return std::make_unique<storage::CredentialDeviceKeyStore>(
        storage::credentialTarget(keyService),
        [windowId](const QString &prompt) { return storage::hello::verify(WId(windowId), prompt); });
}

std::function<std::unique_ptr<storage::DeviceKeyStore>(quint64)> &VaultSession::deviceKeysFactory()
{
    static std::function<std::unique_ptr<storage::DeviceKeyStore>(quint64)> factory;
    return factory;
}

std::function<void(int)> &VaultSession::lockAfterPreference()
{
    static std::function<void(int)> setter;
    return setter;
}

// Three sources in order: a shared PC's own entry, 1 by default; the preference, when set; and the
// older entry, 15 by default. They treat bad values differently: 2000 in the preference falls back
// to 15, while 2000 in the entry read last is cut to 1440.
int VaultSession::lockAfterMinutes()
{
    QSettings settings;
    if (sharedDevice())
        return settings.value(lockAfterKey, 1).toInt();
    if (settings.contains(preferenceKey)) {
        // Read as the preferences read it: a value out of range counts as the default.
        bool ok = false;
        const int minutes = settings.value(preferenceKey).toInt(&ok);
        return ok && minutes >= 0 && minutes <= largestLockAfter ? minutes : 15;
    }
    return std::clamp(settings.value(lockAfterKey, 15).toInt(), 0, largestLockAfter);
}

// Writes to the place lockAfterMinutes will read from, so the shared PC is tested first here too.
// The setter, where there is one, lets the preferences take the value in themselves, instead of
// finding their file changed behind them.
void VaultSession::setLockAfterMinutes(unsigned minutes)
{
    if (sharedDevice()) {
        QSettings().setValue(lockAfterKey, minutes);
        return;
    }
    if (const auto &setter = lockAfterPreference())
        setter(int(std::min(minutes, unsigned(largestLockAfter))));
    else
        QSettings().setValue(preferenceKey, std::min(minutes, unsigned(largestLockAfter)));
}

bool VaultSession::quickUnlock()
{
    return QSettings().value(quickUnlockKey, false).toBool();
}

bool VaultSession::sharedDevice()
{
    return QSettings().value(sharedDeviceKey, false).toBool();
}

// The setting is stored first, so that it holds even if removing the key fails. Turning it on also
// drops quick unlock and sets one minute; turning it off leaves quick unlock off until the user
// asks for it again.
void VaultSession::setSharedDevice(bool on)
{
    QSettings settings;
    settings.setValue(sharedDeviceKey, on);
    if (!on)
        return;
    settings.setValue(quickUnlockKey, false);
    if (current) {
        // The kept key is removed along with the setting, so that nothing on a shared PC can open
        // the notes without the passphrase. Removing needs no confirmation by the user, so no
        // window id is given.
        if (const auto manifests = current->manifestStore())
            deviceKeys(0)->remove(manifests->manifest().workspaceID);
    }
    settings.setValue(lockAfterKey, 1);
}

// Deletes the program's own folder inside the system's temporary folder and not that folder
// itself. A missing folder is no error.
void VaultSession::clearTempFolder()
{
    QDir(QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QStringLiteral("Velmora")))
        .removeRecursively();
}

// Called once the main window exists. Notice sources already set, as a test would do, are kept;
// otherwise the platform's own are used.
void VaultSession::watch(QWidget *window, storage::SyncService *sync)
{
    mainWindow = window;
    syncService = sync;
    if (!sessionLockNotices)
        sessionLockNotices = platform::sessionLock();
    if (!sleepNotices)
        sleepNotices = platform::systemSleep();
    if (highRiskMode) {
        lockWatch = new HighRiskLockWatch(this);
        lockWatch->sessionNotices = sessionLockNotices;
        lockWatch->sleepNotices = sleepNotices;
        connect(lockWatch, &HighRiskLockWatch::lockRequested, this, [this](const QString &) { lockFromNotice(); });
        lockWatch->watch(window);
    }
    // A pairing key left by an earlier run is withdrawn as the session starts. If that fails it is
    // marked as due, and the pairing timer started next tries again.
    removePairingKey(false);
    pairingTimer.start(30000);
    qApp->installEventFilter(this);
    // Queued: a notice only asks for the lock, which runs once its handler has returned.
    connect(sessionLockNotices.get(), &platform::SessionLock::locked, this, &VaultSession::lockFromNotice,
            Qt::QueuedConnection);
    connect(sleepNotices.get(), &platform::SystemSleep::sleeping, this, &VaultSession::lockFromNotice,
            Qt::QueuedConnection);
    lockTimer.start();
}

void VaultSession::lockFromNotice()
{
    if (!locked)
        lock();
}

// Installed on the whole application, so input in dialogs counts as well. Mouse movement isn't
// among the events: a nudged mouse doesn't keep the notes open. Events are noted and passed on,
// not taken.
bool VaultSession::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::TabletPress:
        noteActivity();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void VaultSession::noteActivity()
{
    lastActivity = clock();
}

// Runs every 15 seconds, so a lock can come that much later than its limit. With 5 minutes set,
// idle must exceed 300000 ms: a check at 299 s does nothing and the next, at about 314 s, locks.
void VaultSession::checkIdle()
{
    const int minutes = lockAfterMinutes();
    const qint64 idle = clock() - lastActivity;
    // What the window's background work (sync passes, jobs, reminders) freed stays the process's
    // beside the library held in memory unless it is handed back; while nobody types or clicks,
    // handing it back takes nothing from them.
    if (idle >= lockTimer.interval())
        handBackFreedMemory();
    if (minutes > 0) {
        if (idle > qint64(minutes) * 60000)
            lock();
        return;
    }
    // From here the setting is 0, which locks when the program isn't in use. While one of its
    // windows is active it isn't locked, however long nobody types.
    if (applicationActive())
        return;
    // An open dialog gets a minute instead of ten seconds, since the user may have gone to another
    // window to look something up for it.
    const qint64 limit = QApplication::activeModalWidget() ? 60000 : 10000;
    if (idle > limit)
        lock();
}

void VaultSession::hideWindows()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        widget->hide();
}

// Edits still in the editor are flushed into the library first, and sync is stopped after that, so
// it doesn't start a pass over a library that is about to be closed.
void VaultSession::stopSync()
{
    if (auto *host = dynamic_cast<storage::SyncHost *>(mainWindow.data()))
        host->flushPendingEdits();
    if (syncService)
        syncService->stop();
}

// Ends the program's use of the keys by ending the process: the steps below write and clean up,
// then a new process shows the lock screen. It doesn't come back to an open session.
void VaultSession::lock()
{
    if (locked)
        return;
    // Turning the mode off is rewriting the files, so the lock is noted and just the windows are
    // hidden. turnOffHighRisk sees lockRequested when it fails and locks then; when it succeeds it
    // restarts anyway.
    if (turningOff) {
        lockRequested = true;
        hideWindows();
        return;
    }
    // Set before anything that runs an event loop, such as the box below, so that a second notice
    // or the idle timer can't start the lock again.
    locked = true;
    removePairingKey(false);
    // The notes leave the screen before the slower steps, which may wait for sync or for the disk.
    hideWindows();
    stopSync();
    // Repeats until the write succeeds or the user gives the changes up. Closing the box counts as
    // giving up, because just the Try Again button goes round again.
    for (;;) {
        try {
            writeWorkingCopy();
            break;
        } catch (const std::exception &error) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora"),
                            tr("Your latest changes couldn't be saved to the encrypted library (%1).")
                                .arg(store::journalProblemText(error)));
            box.setTextFormat(Qt::PlainText);
            QPushButton *again = box.addButton(tr("Try Again"), QMessageBox::AcceptRole);
            box.addButton(tr("Lock Without Them"), QMessageBox::DestructiveRole);
            box.exec();
            if (box.clickedButton() != again)
                break;
        }
    }
    // Comes after the last write, so that the pins kept for the next launch match what the library
    // now holds.
    if (opened.pins)
        opened.pins->flush();
    clearTempFolder();
    editor::AppClipboard::clear();
    withdrawCopiedSecret();
    // When the desktop session is ending the program just quits: a new copy started now would hold
    // up the logout or be killed by it.
    if (sessionEnding())
        quit(0);
    else
        relaunch();
}

void VaultSession::relaunch()
{
    if (startAgain)
        startAgain();
    quit(0);
}

// Reports success also without a working copy, when there is nothing to write. The reason for a
// failure is dropped; callers learn just that the changes aren't on disk.
bool VaultSession::flush()
{
    try {
        if (opened.workingCopy)
            opened.workingCopy->flush();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Returns whether the wish was met. Asking for it on a shared PC takes the first branch, which
// removes the key, stores false and returns false, so the settings page can report it.
bool VaultSession::setQuickUnlock(bool on)
{
    const quint64 windowId = mainWindow ? quint64(mainWindow->winId()) : 0;
    std::unique_ptr<storage::DeviceKeyStore> store = deviceKeys(windowId);
    const std::shared_ptr<vault::VaultManifestStore> manifests = manifestStore();
    QSettings settings;
    if (!on || sharedDevice()) {
        if (manifests)
            store->remove(manifests->manifest().workspaceID);
        settings.setValue(quickUnlockKey, false);
        return !on;
    }
    if (!manifests)
        return false;
    const crypto::VaultManifest manifest = manifests->manifest();
    // A plain copy of the root key, needed by the key store's interface. It is wiped after the
    // call whether that returns or throws.
    QByteArray root = manifests->keys().root.toByteArray();
    bool stored = false;
    try {
        stored = store->store(root, manifest.workspaceID, manifest.epoch);
    } catch (...) {
        crypto::wipe(root);
        throw;
    }
    crypto::wipe(root);
    // Stores what really happened, not what was asked: a refused key leaves the setting off, and
    // the lock screen won't offer it.
    settings.setValue(quickUnlockKey, stored);
    return stored;
}

QString VaultSession::pairingSettingsKey() const
{
    const std::shared_ptr<vault::VaultManifestStore> manifests = manifestStore();
    return manifests ? pairingPrefix + workspaceText(manifests->manifest().workspaceID) : QString();
}

// The entry reads as a slot id, a space and the expiry in milliseconds. Another number of parts, a
// null id or an expiry that isn't a number count as no key. Only the slot's id is kept here, not
// the key.
std::optional<VaultSession::PairingKey> VaultSession::pairingKey() const
{
    const QString key = pairingSettingsKey();
    if (key.isEmpty())
        return std::nullopt;
    const QStringList parts = QSettings().value(key).toString().split(QLatin1Char(' '));
    if (parts.size() != 2)
        return std::nullopt;
    const QUuid id = QUuid::fromString(parts.at(0));
    bool ok = false;
    const qint64 expiresAt = parts.at(1).toLongLong(&ok, 10);
    if (id.isNull() || !ok)
        return std::nullopt;
    return PairingKey{id, expiresAt};
}

std::optional<qint64> VaultSession::pairingExpiry() const
{
    if (const std::optional<PairingKey> key = pairingKey())
        return key->expiresAt;
    return std::nullopt;
}

void VaultSession::writePairingKey(const PairingKey &key)
{
    QSettings().setValue(pairingSettingsKey(),
                         key.slotId.toString(QUuid::WithoutBraces) + QLatin1Char(' ') + QString::number(key.expiresAt));
}

// Leaves at most one pairing key in the manifest: the last one has to be gone before a new slot is
// added, and a failure there throws. The new key runs out 600000 ms, ten minutes, after now.
crypto::RecoveryKey VaultSession::newPairingKey(qint64 now)
{
    if (!removePairingKey(false))
        throw vault::VaultError(vault::VaultError::unavailable, QStringLiteral("the last pairing key couldn't be removed"));
    std::pair<crypto::Key, QUuid> slot = manifestStore()->addPairingSlot(now);
    // Written down right after the slot is made, because this entry is how later checks find the
    // slot to remove.
    writePairingKey(PairingKey{slot.second, now + 600000});
    return crypto::RecoveryKey(slot.first);
}

// True means that no pairing key is left, also when there was none. A key exists only with a
// manifest store, since pairingKey needs its workspace id, so the store isn't tested again.
// tellSync sends the removal out at once instead of with the next pass.
bool VaultSession::removePairingKey(bool tellSync)
{
    const std::optional<PairingKey> key = pairingKey();
    if (!key)
        return true;
    try {
        manifestStore()->removePairingSlot(key->slotId);
    } catch (const std::exception &) {
        // Due now at the latest, so the next pairing check tries again.
        writePairingKey(PairingKey{key->slotId, std::min(clock(), key->expiresAt)});
        return false;
    }
    QSettings().remove(pairingSettingsKey());
    if (tellSync && syncService)
        syncService->flushPending();
    return true;
}

// Compares with the session's clock, so a key whose time passed while the PC slept is removed at
// the first check after waking.
void VaultSession::checkPairing()
{
    const std::optional<PairingKey> key = pairingKey();
    if (key && clock() >= key->expiresAt)
        removePairingKey(true);
}

// In high-risk mode the user's own notes are asked about at every export, and refused while
// exports are off. Other sessions ask once, and a yes holds until the lock; a no isn't remembered,
// so the next export asks again.
bool VaultSession::confirmExport(QWidget *parent)
{
    if (highRiskMode && credential == 0) {
        if (exportsAllowed) {
            return QMessageBox::warning(parent, QStringLiteral("Velmora"),
                                        tr("This makes a readable copy outside Velmora, which anyone who has it "
                                           "can read. Make it?"),
                                        QMessageBox::Yes | QMessageBox::Cancel,
                                        QMessageBox::Cancel) == QMessageBox::Yes;
        }
        QMessageBox::information(parent, QStringLiteral("Velmora"),
                                 tr("Exports are off for these notes. To make one, turn on Allow Exports in "
                                    "Settings \u203a Privacy & Security."),
                                 QMessageBox::Ok);
        return false;
    }
    if (exportsConfirmed)
        return true;
    exportsConfirmed =
        QMessageBox::question(parent, QStringLiteral("Velmora"),
                              tr("Your notes are encrypted. This makes a readable copy outside Velmora, which isn't "
                                 "encrypted and stays after Velmora locks. Make readable copies until Velmora "
                                 "locks?"),
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
    return exportsConfirmed;
}

// Also hands the session its library, which turnOffHighRisk and setExportsAllowed need; before
// this call both do nothing or refuse.
void VaultSession::applyExportPolicy(store::Library *libraryToUse)
{
    library = libraryToUse;
    if (!highRiskMode || !library)
        return;
    // Starts from refused and changes to allowed just when the library could be read and says so;
    // an error while reading leaves exports off.
    exportsAllowed = false;
    if (credential == 0) {
        try {
            exportsAllowed = highrisk::exportsAllowed(*library);
        } catch (const std::exception &) {
            exportsAllowed = false;
        }
    }
    highriskprivacy::apply(credential == 1, exportsAllowed);
}

// The member follows after the library has taken the value, so a failed write keeps the old
// policy. It is applied again in either case, which brings the windows in line with what is in
// force.
void VaultSession::setExportsAllowed(bool allowed)
{
    if (!highRiskMode || credential != 0 || !library)
        return;
    try {
        highrisk::setExportsAllowed(*library, allowed);
        exportsAllowed = allowed;
    } catch (const std::exception &) {
    }
    highriskprivacy::apply(credential == 1, exportsAllowed);
}

// Refuses outside the mode, from the other library and before a library is set, without touching
// any file.
highrisk::Outcome VaultSession::turnOffHighRisk(const QString &credentialText)
{
    if (!highRiskMode || credential != 0 || !library)
        return {false, tr("High-Risk Security Mode can only be turned off from your own notes.")};
    // Set around the whole run: lock and the retry of unsaved changes both put themselves off
    // meanwhile, as the run may serve events while it works.
    turningOff = true;
    // stopSync is handed over instead of called first, so the run decides when to stop it, and a
    // refused credential need not interrupt syncing.
    const highrisk::Outcome outcome = turnOffRun(credentialText, [this] { stopSync(); });
    turningOff = false;
    if (outcome.success) {
        // Marks the session as finished without going through lock: the vault has been turned into
        // something else, and the final write of a lock must not reach it.
        locked = true;
        relaunch();
    } else if (lockRequested || !opened.lockFile) {
        // A turn-off that could not take the vault's lock back leaves it open to another
        // process: the session locks rather than go on writing beside it.
        QMetaObject::invokeMethod(this, &VaultSession::lock, Qt::QueuedConnection);
    }
    return outcome;
}

} // namespace velm::app
