#pragma once

// The contrast ratio of two colours as accessibility guidelines define it (1 to 21), from the
// program's own relative luminance, for tests that read what a window shows.

#include "platform/contrast.h"

#include <QColor>

namespace velm::testing {

inline double contrast(const QColor &a, const QColor &b)
{
    return velm::platform::contrastRatio(a, b);
}

} // namespace velm::testing
