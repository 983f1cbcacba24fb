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

} // namespace velm::platform
