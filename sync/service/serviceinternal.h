#pragma once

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

} // namespace velm::storage
