/*
 * Sets the caller's status and returns null on every call.
 */
#include "platform/keyprovider.h"

namespace velm::platform::keys {

std::shared_ptr<KeyProvider> openTpmProvider(quint32 &status)
{
    status = statusDeviceNotFound;
    return nullptr;
}

} // namespace velm::platform::keys
