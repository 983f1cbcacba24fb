#pragma once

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

// The engine's reports, handed to the window's thread into the service's record of the copy (the
// adoption or the move) while that record is there.
inline std::function<void(sync::MigrationPhase, int, int)> progressInto(SyncService *service,
                                                                      std::optional<MigrationState> SyncService::*record)
{
    return [service, record](sync::MigrationPhase phase, int itemsDone, int itemsTotal) {
        QMetaObject::invokeMethod(
            service,
            [service, record, phase, itemsDone, itemsTotal] {
                std::optional<MigrationState> &copy = service->*record;
                if (!copy)
                    return;
                copy->phase = phase;
                copy->itemsDone = itemsDone;
                copy->itemsTotal = itemsTotal;
                emit service->changed();
            },
            Qt::QueuedConnection);
    };
}

} // namespace velm::storage
