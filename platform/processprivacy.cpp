#include "platform/processprivacy.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace velm::platform {

bool keepProcessPrivate()
{
    // Where crashes are handed to a collector that keeps even an undumpable process's core, the
    // collector still keeps none past a core limit of 0. Only the soft limit is lowered, so a
    // program started from here may raise it again.
    rlimit core{};
    bool kept = ::getrlimit(RLIMIT_CORE, &core) == 0;
    core.rlim_cur = 0;
    kept = kept && ::setrlimit(RLIMIT_CORE, &core) == 0;
    // Its own /proc entries stay open to the process itself (all but its memory file); a
    // leak-checking build's tracer makes the process dumpable for the moment it needs and then
    // restores this.
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && kept;
}

} // namespace velm::platform
