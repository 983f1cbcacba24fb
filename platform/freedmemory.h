#pragma once

namespace velm::platform {

// Gives the system back the pages of memory that were freed but are still held by the allocator.
// After a burst of work on several threads (a library of hundreds of megabytes decrypted, sealed
// or checked in pieces) the allocator keeps what each thread freed for the next allocation there,
// and those pages stay the process's until it ends. Safe on any thread; it may take a few
// milliseconds per hundred megabytes handed back, so the window's thread leaves it to a worker.
void returnFreedMemory() noexcept;

} // namespace velm::platform
