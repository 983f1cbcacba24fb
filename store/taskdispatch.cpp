#include "store/taskoperations.h"

#include "store/storeerror.h"

namespace velm::store {

// The task tables' own changes for each command kind come with the task commands. Until then a
// command is refused as a whole, so that nothing is logged as done that didn't happen.
void applyTaskCommand(Library &, const tasks::TaskCommand &, TaskCommandContext &)
{
    throw StoreError(StoreError::invalidInput, QStringLiteral("Task commands aren't available yet."));
}

} // namespace velm::store
