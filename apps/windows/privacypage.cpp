#include "apps/windows/settingsdialog.h"

#include "store/core/library.h"
#include "sync/service/syncservice.h"
#include "vault/session/securitysettingspage.h"
#include "vault/session/vaultsession.h"

#include <QPointer>

namespace velm::app {

QWidget *makePrivacyPage(storage::SyncService *sync, store::Library *library, QWidget *parent)
{
    if (VaultSession *session = VaultSession::instance(); session && session->highRisk())
        return nullptr;
    SecuritySettingsPage::Options options;
    options.encryptionAvailable = true;
    options.helloAvailable = false;
    options.dataFolder = VaultSession::dataFolder();
    if (library) {
        options.noteCount = [library] {
            try {
                const store::SidebarCounts counts = library->sidebarCounts();
                return counts.live + counts.trash;
            } catch (const std::exception &) {
                return -1;
            }
        };
    }
    // Joining is offered once a pass found the storage's notes encrypted by another device.
    if (sync) {
        options.foreignVault = [service = QPointer<storage::SyncService>(sync)]() -> std::optional<QByteArray> {
            if (!service || !service->encryptedElsewhere)
                return std::nullopt;
            return service->encryptedElsewhere->toJson();
        };
    }
    // The Settings window is given the main window's hooks after its pages are made: read them
    // when an action runs.
    options.writerHooks = [page = QPointer<QWidget>(parent)]() -> highrisk::SetupHooks {
        if (page) {
            if (auto *dialog = qobject_cast<SettingsDialog *>(page->window()))
                return dialog->highRiskSetupHooks;
        }
        return {};
    };
    return new SecuritySettingsPage(sync, std::move(options), parent);
}

} // namespace velm::app
