#include "store/library.h"

// The repairs of task blocks and calendar blocks come with the task and
// calendar tables' operations. Until those exist there is nothing they could repair: no operation
// of this program writes those tables yet.

namespace velm::store {

void Library::repairTaskBlocks() {}

void Library::repairCalendarBlocks() {}

} // namespace velm::store
