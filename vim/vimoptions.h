#pragma once

#include <cstdint>

namespace velm::vim {

// The Vim mode's settings, one byte each, compared as a whole to tell whether they changed.
struct VimOptions {
    // j and k move by laid-out lines; g j and g k then move by text lines.
    std::uint8_t displayLines = 1;
    // The register also goes through the buffer's clipboard; nothing in the program turns it on.
    std::uint8_t useClipboard = 0;
    std::uint8_t lineNumbers = 0;
    std::uint8_t relativeNumbers = 0;

    friend bool operator==(const VimOptions &, const VimOptions &) = default;
};

} // namespace velm::vim
