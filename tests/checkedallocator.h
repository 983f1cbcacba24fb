#pragma once

// Whether this build's allocator is AddressSanitizer's, which holds freed blocks back on purpose
// (so that a use after free is caught) and poisons them: memory handed back to the system stays
// the process's, and a freed secret that was never wiped is still there to be found.

namespace velm::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool checkedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool checkedAllocator = true;
#else
inline constexpr bool checkedAllocator = false;
#endif
#else
inline constexpr bool checkedAllocator = false;
#endif

} // namespace velm::testing
