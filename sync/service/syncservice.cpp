#include "sync/service/syncservice.h"

namespace velm::storage {

SyncService::SyncService(std::optional<QString> dataFolder, QObject *parent)
    : QObject(parent), folder(std::move(dataFolder))
{}

SyncService::~SyncService()
{
    stop();
}

std::optional<StorageSettings> SyncService::storage() const
{
    return std::nullopt;
}

void SyncService::libraryChanged() {}

void SyncService::start(SyncHost *syncHost)
{
    host = syncHost;
}

void SyncService::stop()
{
    host = nullptr;
}

QList<store::SyncConflict> SyncService::conflicts() const
{
    return conflictSource ? conflictSource() : QList<store::SyncConflict>();
}

void SyncService::useOtherVersion(const store::SyncConflict &) {}

void SyncService::keepThisVersion(sync::Kind, const QString &) {}

void SyncService::appActivated() {}

void SyncService::appDeactivated() {}

} // namespace velm::storage
