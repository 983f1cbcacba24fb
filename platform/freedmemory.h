#pragma once

namespace velm::platform {

// Gives the system back the pages of memory that were freed but are still held by the allocator.
// After a burst of work on several threads (a library of hundreds of megabytes decrypted, sealed
// or checked in pieces) the allocator keeps what each thread freed for the next allocation there,
// and those pages stay the process's until it ends. Safe on any thread; it may take a few
// milliseconds per hundred megabytes handed back, so the window's thread leaves it to a worker.
void returnFreedMemory() noexcept;

// Keeps the allocator to a few arenas for the rest of the process. Each thread that allocates
// while others do gets an arena of its own by default, up to eight per core, and every arena keeps
// the partly used pages of what was freed in it: a process whose work runs on a dozen short-lived
// threads at a time then holds tens of megabytes more after each burst of it.
void keepFewAllocatorArenas() noexcept;

// Keeps every large block (4 MiB and over) mapped on its own for the rest of the process, so that
// it goes back to the system the moment it is freed. By default the allocator raises that limit
// each time it frees such a block, up to 32 MiB, and the large blocks after it come from its heaps:
// freed there, between small blocks that stay, their pages stay the process's. Each encrypted
// library opened and each long action in the process then starts from more than the one before.
void keepLargeBlocksApart() noexcept;

} // namespace velm::platform
