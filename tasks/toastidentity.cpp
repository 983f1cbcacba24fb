#include "platform/shellrequests.h"
#include "tasks/toasts.h"

namespace velm::app::toasts {

// Kept apart from the URL helpers so that code which only parses reminder URLs needs no platform layer.
void setAppUserModelId()
{
    platform::setAppUserModelId(QString::fromLatin1(appUserModelId));
}

} // namespace velm::app::toasts
