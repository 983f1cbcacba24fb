#include "account/accountcallback.h"
#include "account/accountgate.h"
#include "account/accountservice.h"
#include "apps/windows/appearance.h"
#include "apps/windows/commandline.h"
#include "apps/windows/instance.h"
#include "apps/windows/mainwindow.h"
#include "apps/windows/settingsdialog.h"
#include "apps/windows/synclog.h"
#include "apps/windows/systemend.h"
#include "harness/screenshots.h"
#include "harness/selftest.h"
#include "highrisk/highrisk.h"
#include "notes/sessionend.h"
#include "platform/heldfiles.h"
#include "platform/leavingthreads.h"
#include "platform/processprivacy.h"
#include "platform/shellrequests.h"
#include "platform/termination.h"
#include "preferences/preferences.h"
#include "sealing/app/sealingservice.h"
#include "store/core/library.h"
#include "sync/service/syncservice.h"
#include "tasks/toasts.h"
#include "vault/session/vaultsession.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

using namespace velm;
using namespace velm::app;

namespace {

// How long the launch waits for the keyring to say whether this PC is signed in, before it goes on
// without the account's gate.
constexpr int signInWaitMs = 1000;

void criticalBox(const QString &text)
{
    VaultSession::endHandOver();
    QMessageBox::critical(nullptr, QStringLiteral("Velmora"), text, QMessageBox::Ok);
}

// Everything main makes for a run, released in the shutdown order by release().
struct Run {
    std::unique_ptr<store::Library> library;
    std::unique_ptr<storage::SyncService> sync;
    std::unique_ptr<PreferencesSync> bridge;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<SealingService> sealing;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SessionEnd> guard;

    void release()
    {
        if (sync)
            sync->stop();
        wipeSealedTemp();
        guard.reset();
        window.reset();
        sealing.reset();
        settings.reset();
        bridge.reset();
        sync.reset();
        library.reset();
    }
};

// Whether the library holds notes, for the account's question at launch; a library whose totals
// can't be read counts as one with notes, so that an existing library is never greeted as a new one.
bool libraryHasNotes(store::Library &library)
{
    try {
        const store::SidebarCounts counts = library.sidebarCounts();
        return counts.live + counts.trash > 0;
    } catch (const store::StoreError &) {
        return true;
    }
}

// The documentation screenshot mode over the opened library. A store error or a storage settings
// file that can't be written ends the run as one more failure, with its reason.
int screenshots(store::Library &library, const QString &databasePath, const QString &kind,
                const QString &outputFolder)
{
    int failures = 0;
    try {
        return runScreenshots(builtScreenshotSequences(), library, databasePath, kind, outputFolder, failures);
    } catch (const std::exception &error) {
        selfTestPrint(QStringLiteral("FAILED: ") + QString::fromUtf8(error.what()));
        return failures + 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Before a note, a key or a token is in memory: no other process of the user, the PDF helper
    // included, reads it through /proc, and a crash leaves no core file behind.
    velm::platform::keepProcessPrivate();
    // Before any of Qt's global objects.
    velm::platform::waitAtExitForLeavingThreads();
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orrindale"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0 (1212)"));
    QApplication application(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora"));

    toasts::setAppUserModelId();

    const QString folder = dataFolder();
    const bool dataDirSet = !qEnvironmentVariable("VELMORA_DATA_DIR").isEmpty();
    const std::optional<ScreenshotRequest> screenshotRun = screenshotRequest(QCoreApplication::arguments());
    // A screenshot run is for a throwaway data folder only: without one it leaves before anything is
    // made in the user's own.
    if (screenshotRun && !dataDirSet)
        return 2;
    // The self-test and screenshot runs keep every setting (window geometry, list style, the agenda
    // dock, preferences) in the throwaway data folder, never in the user's own.
    if ((!selfTestMode().isEmpty() || screenshotRun) && dataDirSet) {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QDir(folder).filePath(QStringLiteral("settings")));
    }
    if (!QDir().mkpath(folder)) {
        criticalBox(QObject::tr("Velmora can't make its folder:\n%1").arg(folder));
        return 1;
    }
    // The High-Risk environment keeps no log outside itself.
    if (!highrisk::isOn(folder))
        installFileLogger(folder);

    // A kernel lock on a file that stays: it goes with this process however the process ends, so
    // no file a killed run left behind keeps the next one out.
    platform::HeldLock lock(QDir(folder).filePath(QStringLiteral(".velmora.lock")));

    const QStringList arguments = QCoreApplication::arguments();
    const QString target = commandLineTarget(arguments);
    const QStringList files = sendToFiles(arguments);
    if (std::any_of(arguments.begin(), arguments.end(), holdsControlCharacters))
        qWarning("Velmora ignored an argument that holds a line break or another control character.");

    if (!lock.tryLock(lockWaitMs(arguments))) {
        if (!lock.heldElsewhere())
            qWarning("Velmora couldn't make or lock %s.", qPrintable(lock.path()));
        bool handedOver = true;
        for (const QString &line : handOverLines(files, target))
            handedOver = sendToRunningInstance(folder, line) && handedOver;
        if (!handedOver)
            QMessageBox::information(nullptr, QStringLiteral("Velmora"),
                                     QObject::tr("Velmora is already open."), QMessageBox::Ok);
        return 0;
    }

    // Asked by the system to end: close the windows as a user would, so unsaved work is handled. A request
    // made during start-up waits in the event queue until the window is up.
    platform::onTerminationRequest(&application, endOnSystemRequest);

    MainWindow *dispatchTarget = nullptr;
    AccountService *accountSlot = nullptr;
    QStringList startupQueue;
    InstanceRequests requests(
        [&](const QString &line) { routeInstanceLine(line, dispatchTarget, accountSlot, startupQueue); });
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString serverName = instanceServerName(folder);
    QLocalServer::removeServer(serverName);
    if (server->listen(serverName))
        acceptInstanceConnections(server.get(), requests);

    const std::optional<QString> database = VaultSession::openAtLaunch(folder);
    if (!database)
        return 0;
    VaultSession *vault = VaultSession::instance();
    const bool highRiskRun = vault && vault->highRisk();
    // Goes after everything the run made, the library over its working copy first.
    struct EndSession {
        ~EndSession() { VaultSession::end(); }
    } endSession;

    Run run;
    // From here to the main window shown, the lock screen that opened an encrypted library stays up
    // and paints between the long steps (handOverStep), instead of the screen holding nothing.
    try {
        run.library = store::Library::open(*database);
    } catch (const store::StoreError &error) {
        if (error.code() == store::StoreError::unsupportedSchema)
            criticalBox(QObject::tr("This library was made by a newer Velmora. Update Velmora to open it."));
        else
            criticalBox(
                QObject::tr("Velmora can't open its library:\n%1").arg(QString::fromUtf8(error.what())));
        return 1;
    }

    if (screenshotRun) {
        const int result = screenshots(*run.library, QDir(folder).filePath(QStringLiteral("velmora.sqlite3")),
                                       screenshotRun->kind, screenshotRun->outputFolder);
        run.library.reset();
        return result;
    }
    if (const QString mode = selfTestMode(); !mode.isEmpty()) {
        const int result = runSelfTest(mode, *run.library);
        run.library.reset();
        return result;
    }

    VaultSession::handOverStep();
    run.sync =
        std::make_unique<storage::SyncService>(highRiskRun ? std::nullopt : std::optional<QString>(folder));
    run.sync->storageBusy = highRiskRun;
    run.sync->settingValue = [](const QString &key) { return QSettings().value(key).toString(); };
    run.bridge = std::make_unique<PreferencesSync>(run.sync.get());
    run.settings = std::make_unique<QSettings>();
    wipeSealedTemp();

    // Declared after the lock and the server so that it goes before them.
    std::unique_ptr<AccountService> account;
    if (!highRiskRun) {
        // A copy built without an account service address (and not given one for a test run) has no
        // account service: it opens straight to the notes and never reaches out for one.
        account = AccountService::create(*run.settings, !storage::hasAccountService());
        accountSlot = account.get();
        run.sealing = std::make_unique<SealingService>(*account, SealingDevice::forApp());
        account->connectServices(run.sync.get(), run.library.get(), run.bridge.get());
        bool hasNotes = true;
        if (!run.sync->storage() && !vault)
            hasNotes = libraryHasNotes(*run.library);
        // The keyring answers at once unless it asks for its password; the window doesn't wait
        // for an unlock prompt to be answered.
        account->waitForSignIn(signInWaitMs);
        account->askAtLaunch(hasNotes);
        if (account->gateState() == AccountService::asking) {
            VaultSession::endHandOver();
            applyColorScheme();
            AccountGateDialog gate(account.get());
            gate.resize(900, 680);
            if (gate.exec() != QDialog::Accepted) {
                run.release();
                accountSlot = nullptr;
                return 0;
            }
        }
    }

    registerHighRiskSetup();
    applyColorScheme();
    VaultSession::handOverStep();
    try {
        run.window = std::make_unique<MainWindow>(*run.library, nullptr, MainWindow::FirstCounts::afterFirstPaint);
    } catch (const std::exception &error) {
        criticalBox(QObject::tr("Velmora can't read its library:\n%1").arg(QString::fromUtf8(error.what())));
        run.release();
        accountSlot = nullptr;
        return 1;
    }
    run.guard = std::make_unique<SessionEnd>();
    {
        MainWindow *window = run.window.get();
        run.guard->save = [window] { return window->saveForSessionEnd(); };
        run.guard->windowId = [window] { return window->winId(); };
        run.guard->sessionEnded = [window] {
            if (ReminderScheduler *scheduler = window->reminderScheduler())
                scheduler->recordSessionEnd();
        };
        QObject::connect(run.guard.get(), &SessionEnd::unsaved, window, [window] {
            if (window->isMinimized() || window->isHidden())
                window->showNormal();
            window->raise();
        });
    }
    registerRestart();
    VaultSession::handOverStep();
    run.window->setAccount(account.get());
    run.window->setSealing(run.sealing.get());
    if (vault) {
        VaultSession::lockAfterPreference() = [](int minutes) {
            Preferences::instance().setValue(Preferences::lockAfter, minutes);
        };
        vault->watch(run.window.get(), run.sync.get());
        vault->applyExportPolicy(run.library.get());
        attachVault(*run.sync, vault->manifestStore());
    }
    run.window->setSyncService(run.sync.get(), *database);
    run.sync->start(run.window.get());

    QObject::connect(&application, &QGuiApplication::applicationStateChanged, run.sync.get(),
                     [&run, &account](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             run.sync->appActivated();
                             if (account)
                                 account->refreshIfStale();
                         } else {
                             run.sync->appDeactivated();
                         }
                     });

    VaultSession::handOverStep();
    if (!run.sync->storage()) {
        VaultSession::endHandOver();
        if (run.window->runStorageSetup() == StorageSetup::declined) {
            run.release();
            return 0;
        }
    }

    applyLook(run.window.get());
    followAppearance(run.window.get());

    if (startsMinimised(arguments, target))
        run.window->showMinimized();
    else
        run.window->show();
    VaultSession::endHandOverWhenPainted(run.window.get());

    run.window->startReminders();
    run.window->restoreAgenda();
    run.window->startJobs();
    run.window->startGlobalHotkey();

    if (!highRiskRun && !files.isEmpty()) {
        MainWindow *window = run.window.get();
        QTimer::singleShot(0, window, [window, files] { window->importFiles(files); });
    }
    // Lines read during start-up but not carried out yet belong to the start-up queue as well.
    for (const QString &line : requests.takeWaiting())
        routeInstanceLine(line, nullptr, accountSlot, startupQueue);
    dispatchTarget = run.window.get();
    if (!highRiskRun) {
        run.window->startClipInbox(folder);
        if (!target.isEmpty())
            startupQueue.prepend(target);
    } else {
        startupQueue.clear();
    }
    requests.append(std::exchange(startupQueue, {}));

    const int result = QApplication::exec();

    dispatchTarget = nullptr;
    server->close();
    run.release();
    server.reset();
    accountSlot = nullptr;
    account.reset();
    return result;
}
