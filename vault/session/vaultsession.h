#pragma once

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace velm::store {
class Library;
}
namespace velm::storage {
class SyncService;
}
namespace velm::vault {
class VaultManifestStore;
}

namespace velm::app {

// The session of an encrypted library. Encryption is not built yet: no vault is ever found, so start-up
// opens the plain library and no session exists.
class VaultSession {
public:
    // The database to open, or nothing when the user cancelled an unlock.
    static std::optional<QString> openAtLaunch(const QString &dataFolder);
    // The process-wide session; null when the library is not encrypted.
    static VaultSession *instance();

    bool highRisk() const { return highRiskMode; }
    std::shared_ptr<vault::VaultManifestStore> manifestStore() const { return manifests; }

    bool flush();
    void watch(QWidget *mainWindow, storage::SyncService *sync);
    void applyExportPolicy(store::Library &library);

private:
    bool highRiskMode = false;
    std::shared_ptr<vault::VaultManifestStore> manifests;
};

void attachVaultToSync(storage::SyncService *sync, std::shared_ptr<vault::VaultManifestStore> store);

} // namespace velm::app
