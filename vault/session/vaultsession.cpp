#include "vault/session/vaultsession.h"

#include <QDir>

namespace velm::app {

std::optional<QString> VaultSession::openAtLaunch(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("velmora.sqlite3"));
}

VaultSession *VaultSession::instance()
{
    return nullptr;
}

bool VaultSession::flush()
{
    return false;
}

void VaultSession::watch(QWidget *, storage::SyncService *) {}

void VaultSession::applyExportPolicy(store::Library &) {}

void attachVaultToSync(storage::SyncService *, std::shared_ptr<vault::VaultManifestStore>) {}

} // namespace velm::app
