#include "store/core/library.h"

// The repair of calendar blocks comes with the calendar tables' operations. Until those exist
// there is nothing it could repair: no operation of this program writes those tables yet.

namespace velm::store {

void Library::repairCalendarBlocks() {}

} // namespace velm::store
