#include "platform/freedmemory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELM_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELM_SANITIZER_ALLOCATOR 1
#endif

#if defined(VELM_SANITIZER_ALLOCATOR)
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velm::platform {

void returnFreedMemory() noexcept
{
#if defined(VELM_SANITIZER_ALLOCATOR)
    // A checked build's allocator holds freed blocks back on purpose for a while; the same hand-back
    // there empties that hold as well.
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
    // Every arena, not only the main one, and the pages inside free blocks too, not just the top.
    malloc_trim(0);
#endif
}

} // namespace velm::platform
