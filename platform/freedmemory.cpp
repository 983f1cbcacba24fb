#include "platform/freedmemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velm::platform {

void returnFreedMemory() noexcept
{
#if defined(__GLIBC__)
    // Every arena, not only the main one, and the pages inside free blocks too, not just the top.
    // A checked build's allocator is not glibc's: it keeps freed blocks back on purpose (the
    // secret-memory tests look for missed wipes in them), and this leaves it alone.
    malloc_trim(0);
#endif
}

void keepFewAllocatorArenas() noexcept
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 8);
#endif
}

void keepLargeBlocksApart() noexcept
{
#if defined(__GLIBC__)
    // Blocks of a chunk's size (1 MiB) stay below the limit, in the heaps, where the threads that
    // pack and unpack reuse them without mapping each anew. Fixing the limit also fixes how much
    // free memory a heap's end keeps before the allocator gives it back: 1 MiB, where the raised
    // limit had let it keep up to 64 MiB.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

} // namespace velm::platform
