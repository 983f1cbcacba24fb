/*
 * Puts width and height through one lambda that rounds and clamps.
 */
#include "process/ui/scaledsize.h"

#include <cmath>
#include <limits>

namespace velm::app::look {

QSize scaledSize(const QSize &size, double factor)
{
    const auto scale = [factor](int side) {
        const double value = std::round(side * factor);
        // Written as a negation so that NaN lands here too; converting NaN to int is undefined.
        if (!(value >= double(std::numeric_limits<int>::min())))
            return std::numeric_limits<int>::min();
        if (value >= double(std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::max();
        return int(value);
    };
    return QSize(scale(size.width()), scale(size.height()));
}

} // namespace velm::app::look
