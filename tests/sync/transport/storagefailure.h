#pragma once

#include "sync/transport/storageerror.h"

#include <functional>

namespace velm::testing {

// The kind of the StorageError the call throws; -1 when it throws none.
inline int storageErrorKind(const std::function<void()> &call)
{
    try {
        call();
    } catch (const sync::StorageError &error) {
        return error.kind();
    }
    return -1;
}

} // namespace velm::testing
