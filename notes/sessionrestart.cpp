#include "notes/sessionend.h"
#include "platform/shellrequests.h"

namespace velm::app {

// Kept apart so that the rest of the note code needs no platform layer.
void registerRestart()
{
    constexpr unsigned restartNoCrash = 1;
    constexpr unsigned restartNoHang = 2;
    platform::registerApplicationRestart(QString(), restartNoCrash | restartNoHang);
}

} // namespace velm::app
