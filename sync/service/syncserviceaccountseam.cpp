#include "storage/accountclient.h"
#include "sync/service/syncservice.h"

namespace velm::storage {

int SyncService::storageLoadState() const
{
    if (!folder)
        return StorageSettingsLoad::missing;
    return loadStorageSettings(storageSettingsPath(*folder)).status;
}

void SyncService::setAccountClient(std::shared_ptr<AccountClient> client)
{
    accountClient = std::move(client);
}

void SyncService::retryNow()
{
    flushPending();
}

} // namespace velm::storage
