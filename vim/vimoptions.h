#pragma once

#include <cstdint>

namespace velm::vim {

// The Vim mode's display settings, one byte each.
struct VimOptions {
    std::uint8_t displayLines = 0;
    std::uint8_t second = 0;
    std::uint8_t lineNumbers = 0;
    std::uint8_t relativeNumbers = 0;

    friend bool operator==(const VimOptions &, const VimOptions &) = default;
};

} // namespace velm::vim
