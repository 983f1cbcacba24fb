#pragma once

// The helper's own share of its confinement, set before it reads its first request: a seccomp
// filter under which it cannot open sockets or an io_uring, start programs or trace processes.
namespace velm::pdf {

// False when the filter could not be installed; the helper must not go on then.
bool installSyscallFilter();

} // namespace velm::pdf
