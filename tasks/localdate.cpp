/*
 * Builds a date only from a day that exists: 2023-02-29 gives nothing, 2024-02-29 a date.
 */
#include "tasks/localdate.h"

namespace velm::tasks {

std::optional<LocalDate> makeLocalDate(qint32 year, qint32 month, qint32 day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(month, year))
        return std::nullopt;
    return LocalDate{year, month, day};
}

} // namespace velm::tasks
