#pragma once

// The helper's own share of its confinement, set before it reads its first request. Code run
// through a flaw in a PDF reader gets only what the helper needs: reading files, memory, threads
// of its own and its standard handles. It can't write, create, rename or remove a file, open a
// socket or an io_uring, start a program, trace, signal or write into another process, or map
// memory executable.
namespace velm::pdf {

// Where the kernel has Landlock: from now on files may only be read, and no TCP port reached.
// False when the kernel has none or refused; the system-call filter holds either way.
bool restrictFileAccess();

// Landlock where there is one, then an allow-list seccomp filter under which every other call
// fails with EPERM. False when the filter could not be installed; the helper must not go on then.
bool installSyscallFilter();

} // namespace velm::pdf
