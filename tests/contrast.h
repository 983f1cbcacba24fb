#pragma once

// The contrast ratio of two colours as accessibility guidelines define it (1 to 21), from the
// program's own relative luminance, for tests that read what a window shows.

#include "document/color.h"

#include <QColor>

#include <algorithm>

namespace velm::testing {

inline double contrast(const QColor &a, const QColor &b)
{
    const double la = velm::color::luminance(a.red(), a.green(), a.blue());
    const double lb = velm::color::luminance(b.red(), b.green(), b.blue());
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace velm::testing
