#include "store/library.h"

// The repairs of task blocks, pending task operations and calendar blocks come with the task and
// calendar tables' operations. Until those exist there is nothing they could repair: no operation
// of this program writes those tables yet.

namespace velm::store {

void Library::repairTaskBlocks() {}

QSet<QString> Library::resumePendingOperations(const QSet<QString> &notesToLeaveAlone)
{
    Q_UNUSED(notesToLeaveAlone);
    return {};
}

void Library::repairCalendarBlocks() {}

} // namespace velm::store
