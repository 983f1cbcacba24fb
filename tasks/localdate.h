#pragma once

#include <QMetaType>
#include <optional>

// Plain calendar days of the proleptic Gregorian calendar. Kept header-only where the document
// layer needs it (recurrence-rule checks sit below this library).
namespace velm::tasks {

struct LocalDate {
    qint32 year = 1970;
    qint32 month = 1;
    qint32 day = 1;
    friend bool operator==(const LocalDate &, const LocalDate &) = default;
};

// Length of a month; February follows the Gregorian leap rule and every month number outside
// 1-12 counts as a 31-day month, so callers can pass unchecked values.
constexpr qint32 daysInMonth(qint32 month, qint32 year)
{
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    if (month == 4 || month == 6 || month == 9 || month == 11)
        return 30;
    return 31;
}

// A valid day of the years 1 to 9999, or nothing.
std::optional<LocalDate> makeLocalDate(qint32 year, qint32 month, qint32 day);

} // namespace velm::tasks

Q_DECLARE_METATYPE(velm::tasks::LocalDate)
