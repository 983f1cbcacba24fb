// High-Risk Security Mode in the Settings window: the set-up the Labs tab opens, and the security
// page of a library opened in the mode.

#include "apps/windows/settingsdialog.h"
#include "highrisk/environment.h"
#include "highrisk/keys/devicecheck.h"
#include "highrisk/lockwatch.h"
#include "highrisk/securitypage.h"
#include "highrisk/setupdialog.h"
#include "sync/service/syncservice.h"
#include "vault/session/vaultsession.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTabWidget>

namespace velm::app {

// Hooks for the security page, tied to the open session. Without a session, or outside the mode,
// they come back as default-made, with none of the functions set.
highrisk::PageHooks highRiskPageHooks(VaultSession *session)
{
    highrisk::PageHooks hooks;
    if (!session || !session->highRisk())
        return hooks;
    const int opened = session->credentialKind();
    hooks.openedSet = opened;
    // True only for a library opened with credential kind 0 while the gate flag is set; kind 1
    // gives false whatever the flag says.
    hooks.secondDestroys = opened == 0 && session->gateFlag();
    hooks.credentialKind = session->credentialForm();
    // The hooks can outlive the session. The guarded pointer turns null when the session is
    // destroyed, so each function checks it first: exports then count as not allowed, and locking
    // does nothing.
    const QPointer<VaultSession> held(session);
    hooks.exportsAllowed = [held] { return held && held->exportsAreAllowed(); };
    hooks.setExportsAllowed = [held](bool allowed) {
        if (held)
            held->setExportsAllowed(allowed);
    };
    hooks.lockNow = [held] {
        if (held)
            held->lock();
    };
    hooks.turnOff = [held](const QString &credential) {
        // The page needs an outcome even when the session is gone, so it gets a failure with a
        // message to show.
        if (!held)
            return highrisk::Outcome{false, QCoreApplication::translate("velm::app::SettingsDialog",
                                                                        "Velmora has locked. Nothing was changed.")};
        return held->turnOffHighRisk(credential);
    };
    return hooks;
}

void SettingsDialog::addPrivacyPage(const highrisk::PageHooks &hooks)
{
    // The doubled ampersand shows as one; a single one would mark a shortcut key.
    tabs->addTab(new HighRiskSecurityPage(hooks, tabs), tr("Privacy && Security"));
}

// Returns a reference to the one stored function, so a caller can replace or empty it; the set-up
// tests it before calling.
std::function<void()> &highRiskRestart()
{
    static std::function<void()> restart = [] {
        // "--relaunch" gives the new process the long lock wait of lockWaitMs(), since this one is
        // still running when it starts.
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("--relaunch")},
                                QDir::currentPath());
        QCoreApplication::exit(0);
    };
    return restart;
}

void registerHighRiskSetup()
{
    SettingsPageMakers &makers = settingsPageMakers();
    makers.highRiskNotice = highrisk::previewNotice();
    makers.highRiskSetup = [](QWidget *parent, store::Library *library, storage::SyncService *sync,
                              const highrisk::SetupHooks &hooks) {
        if (!library)
            return;
        const QString dataFolder = VaultSession::dataFolder();
        const bool syncing = sync && sync->syncsAcrossDevices();
        // Checked before the dialog opens, so a blocked set-up ends with its reason and asks for
        // no input. The folder and sync state found here are the ones setUp() gets later.
        if (const std::optional<QString> blocker = highrisk::setupBlocker(dataFolder, syncing)) {
            QMessageBox::information(parent, SettingsDialog::tr("High-Risk Security Mode"), *blocker);
            return;
        }
        HighRiskSetupDialog dialog(
            [library, dataFolder, syncing, hooks](const highrisk::SetupRequest &request) {
                // Runs while the dialog is open and uses the library through a plain pointer, so
                // the library must stay alive until exec() returns.
                return highrisk::setUp(request, *library, dataFolder, syncing, hooks, highrisk::appEnvironment());
            },
            [] { return hrsm::devicecheck::runOnThisPC(100).lines.join(QLatin1Char('\n')); }, parent);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // Comes before the restart, which ends this process. A cancelled dialog reaches neither
        // step.
        clearJumpList();
        if (highRiskRestart())
            highRiskRestart()();
    };
}

} // namespace velm::app
