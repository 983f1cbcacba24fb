#pragma once

#include <QDate>
#include <QMetaType>
#include <QString>
#include <optional>

// Plain calendar days of the proleptic Gregorian calendar. The day arithmetic is header-only
// where the document layer needs it (recurrence-rule checks sit below this library); the
// members and the text forms live in the tasks library.
namespace velm::tasks {

struct LocalDate {
    qint32 year = 1970;
    qint32 month = 1;
    qint32 day = 1;

    // Moved by whole months; the day (or dayOverride) is clamped to the new month's length.
    // Unchanged when the new year leaves 1 to 9999 or the chosen day is below 1.
    LocalDate addMonths(qint32 months, std::optional<qint32> dayOverride = std::nullopt) const;
    // "yyyy-MM-dd" with the year zero-padded to four digits.
    QString toString() const;

    friend bool operator==(const LocalDate &, const LocalDate &) = default;
    friend constexpr auto operator<=>(const LocalDate &a, const LocalDate &b)
    {
        if (a.year != b.year)
            return a.year <=> b.year;
        if (a.month != b.month)
            return a.month <=> b.month;
        return a.day <=> b.day;
    }
};

// First and last supported day numbers and instants (years 1 to 9999).
inline constexpr qint64 firstDayNumber = -719162;
inline constexpr qint64 lastDayNumber = 2932896;
inline constexpr qint64 firstInstantMs = -62135596800000LL;
inline constexpr qint64 lastInstantMs = 253402300799000LL;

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

// Days since 1970-01-01, counted in 400-year eras from 0000-03-01 so that leap days end each
// counted year.
constexpr qint64 dayNumber(const LocalDate &date)
{
    const qint64 y = date.month <= 2 ? qint64(date.year) - 1 : qint64(date.year);
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 m = date.month;
    const qint64 doy = (m > 2 ? (153 * (m - 3) + 2) / 5 : (153 * (m + 9) + 2) / 5) + date.day - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of dayNumber. No range check: far day numbers give years outside 1 to 9999.
constexpr LocalDate fromDayNumber(qint64 n)
{
    const qint64 z = n + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return LocalDate{qint32(year), qint32(month), qint32(day)};
}

constexpr LocalDate addDays(const LocalDate &date, qint64 days)
{
    return fromDayNumber(dayNumber(date) + days);
}

// 1 (Monday) to 7 (Sunday); 1970-01-01 was a Thursday.
constexpr qint32 weekday(const LocalDate &date)
{
    const qint64 rest = ((dayNumber(date) % 7) + 7) % 7;
    return qint32((rest + 3) % 7 + 1);
}

// A valid day of the years 1 to 9999, or nothing.
std::optional<LocalDate> makeLocalDate(qint32 year, qint32 month, qint32 day);

// A "yyyy-MM-dd" text of an existing day of the years 1 to 9999, or nothing.
std::optional<LocalDate> parseLocalDate(QStringView text);

// The day as a QDate, and a QDate's day, for the widgets that show and pick days.
inline QDate toQDate(const LocalDate &day)
{
    return QDate(day.year, day.month, day.day);
}

inline LocalDate fromQDate(const QDate &date)
{
    return LocalDate{date.year(), date.month(), date.day()};
}

} // namespace velm::tasks

Q_DECLARE_METATYPE(velm::tasks::LocalDate)
