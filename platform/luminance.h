#pragma once

// Relative luminance as the accessibility guidelines define it, on plain numbers, so that layers
// without colours of their own (the document's colour texts) share it.

#include <cmath>

namespace velm::platform {

// WCAG 2 relative luminance of sRGB channels (0 to 255), 0 to 1.
inline double relativeLuminance(int red, int green, int blue)
{
    const auto linear = [](int c) {
        const double s = c / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

} // namespace velm::platform
