#pragma once

#include <QtGlobal>

#include <sys/types.h>

// What stands in for a job object around a helper process: the child, between fork and exec, ties
// its life to the thread that started it, gives up gaining privileges, caps its address space,
// writes no core file and lets no inherited descriptor past exec. Any step that fails ends the child
// there, so a helper never runs without its limits.
namespace velm::platform {

// Call only in the child after fork (it makes async-signal-safe calls alone). parent is the
// process id of the starter, read before the fork; memoryLimit is the address-space cap in bytes.
void confineChild(pid_t parent, qint64 memoryLimit);

} // namespace velm::platform
