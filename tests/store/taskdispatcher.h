#pragma once

#include "store/tasks/taskoperations.h"

// A small stand-in for the task tables' command dispatcher: it writes the rows a command names
// with plain statements and asks for the block changes a real command would, so that the
// operations log around it can be tested on its own.
namespace velm::testing {

struct DispatchCount {
    int runs = 0;
};

store::TaskCommandDispatcher countingDispatcher(DispatchCount &count);

} // namespace velm::testing
