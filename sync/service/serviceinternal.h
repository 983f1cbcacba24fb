#pragma once

#include "sync/service/progressrelay.h"
#include "sync/service/syncservice.h"
#include "sync/transport/storageprovider.h"

#include <QLoggingCategory>

// What the sync service's sources share among themselves.
namespace velm::storage {

Q_DECLARE_LOGGING_CATEGORY(storageLog)

// How long a browser sign-in waits for the user.
inline constexpr int signInWaitMs = 600000;

inline bool syncsAcross(sync::ProviderKind kind)
{
    return sync::providerCapabilities(kind) & sync::ProviderCapability::acrossDevices;
}

// Where a copy (the adoption or the move) stands, as its engine reports it.
struct CopyProgress {
    sync::MigrationPhase phase = sync::MigrationPhase::pulling;
    int itemsDone = 0;
    int itemsTotal = 0;
};
using CopyProgressRelay = ProgressRelay<CopyProgress>;

// Made on the window's thread: the engine's reports, handed to that thread into the service's
// record of the copy while that record is there. The job's own result closes it first.
inline std::shared_ptr<CopyProgressRelay> progressInto(SyncService *service,
                                                       std::optional<MigrationState> SyncService::*record)
{
    return CopyProgressRelay::make(service, [service, record](const CopyProgress &reported) {
        std::optional<MigrationState> &copy = service->*record;
        if (!copy)
            return;
        copy->phase = reported.phase;
        copy->itemsDone = reported.itemsDone;
        copy->itemsTotal = reported.itemsTotal;
        emit service->changed();
    });
}

// The migration engine's progress callback, feeding the relay.
inline std::function<void(sync::MigrationPhase, int, int)> copyReporter(const std::shared_ptr<CopyProgressRelay> &relay)
{
    return [relay](sync::MigrationPhase phase, int itemsDone, int itemsTotal) {
        relay->report(CopyProgress{phase, itemsDone, itemsTotal});
    };
}

} // namespace velm::storage
