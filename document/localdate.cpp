/*
 * Checks, shifts, prints and parses calendar days, using the month lengths from the header; parsed
 * text ends in makeLocalDate, so both ways of making a day apply the same range check.
 */
#include "document/localdate.h"

#include "document/payload.h"

#include <algorithm>

namespace velm::tasks {

std::optional<LocalDate> makeLocalDate(qint32 year, qint32 month, qint32 day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(month, year))
        return std::nullopt;
    return LocalDate{year, month, day};
}

LocalDate LocalDate::addMonths(qint32 months, std::optional<qint32> dayOverride) const
{
    const qint64 total = qint64(year) * 12 + (month - 1) + months;
    // Floor division, since C++ division rounds toward zero: a total of -1 gives year -1 and month
    // 12, where plain division would give year 0 and month 0.
    const qint64 newYear = total >= 0 ? total / 12 : -((-total + 11) / 12);
    const qint64 newMonth = total - newYear * 12 + 1;
    const qint32 wanted = dayOverride.value_or(day);
    if (newYear < 1 || newYear > 9999 || wanted < 1)
        return *this;
    // 2024-01-31 moved by 1 has the total 24289, hence year 2024 and month 2, and day 31 is cut to
    // 29.
    return LocalDate{qint32(newYear), qint32(newMonth),
                     std::min(wanted, daysInMonth(qint32(newMonth), qint32(newYear)))};
}

QString LocalDate::toString() const
{
    return QStringLiteral("%1-%2-%3")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

std::optional<LocalDate> parseLocalDate(QStringView text)
{
    if (!payload::isIsoDate(text))
        return std::nullopt;
    // Neither length nor digits are checked here, so the isIsoDate test has to come first.
    const auto number = [&](qsizetype from, qsizetype length) {
        qint32 value = 0;
        for (qsizetype i = from; i < from + length; ++i)
            value = value * 10 + (text.at(i).unicode() - u'0');
        return value;
    };
    return makeLocalDate(number(0, 4), number(5, 2), number(8, 2));
}

} // namespace velm::tasks
