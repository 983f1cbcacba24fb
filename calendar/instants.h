#pragma once

#include <QtGlobal>
#include <limits>

namespace velm::calendar {

// Saturating addition, so that instants at the ends of the 64-bit range never overflow.
inline qint64 plusMs(qint64 instant, qint64 ms)
{
    if (ms > 0 && instant > std::numeric_limits<qint64>::max() - ms)
        return std::numeric_limits<qint64>::max();
    if (ms < 0 && instant < std::numeric_limits<qint64>::min() - ms)
        return std::numeric_limits<qint64>::min();
    return instant + ms;
}

} // namespace velm::calendar
