/*
 * Converts between epoch milliseconds and ISO 8601 text in UTC. isoUtc() splits an instant into a
 * day number and the time within that day, then works out the calendar date with integer
 * arithmetic. parseIsoUtc() sends text of the usual shape ending in Z to parseFixed(), which uses
 * the reverse calculation in daysFromCivil(), and leaves other text to QDateTime.
 */
#include "document/timecodec.h"

#include <QDateTime>

namespace velm::time {

namespace {

constexpr qint64 kMsPerDay = 86'400'000;

// C++ division rounds toward zero, which would put dates before year 0 in the wrong era: -1 / 400
// is 0, but the floor is -1.
constexpr qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int daysInMonth(int year, int month)
{
    constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (400-year eras starting on 1 March).
constexpr qint64 daysFromCivil(qint64 year, int month, int day)
{
    // Counting years from March puts the leap day at the end of the year, so it does not shift the
    // months before it.
    const qint64 y = month <= 2 ? year - 1 : year;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 mp = month > 2 ? month - 3 : month + 9;
    const qint64 doy = (153 * mp + 2) / 5 + day - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
    // 719468, so the result is 0.
    return era * 146'097 + doe - 719'468;
}

inline bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Appends value as at least width decimal digits, padded with "0".
void appendPadded(char16_t *&p, qint64 value, int width)
{
    char16_t digits[24];
    int n = 0;
    // Negating as an unsigned number also works for the lowest 64-bit value, whose positive form
    // does not fit in qint64.
    quint64 u = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    do {
        digits[n++] = char16_t(u'0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (value < 0)
        *p++ = u'-';
    for (int k = n; k < width; ++k)
        *p++ = u'0';
    while (n > 0)
        *p++ = digits[--n];
}

// Requires at least 20 units, the separators up to the minutes and the final Z to have been
// checked by the caller, since it reads fixed positions.
std::optional<qint64> parseFixed(const char16_t *s, qsizetype length)
{
    const auto digitsAt = [s](int from, int count, qint64 &value) {
        value = 0;
        for (int k = from; k < from + count; ++k) {
            if (!isDigit(s[k]))
                return false;
            value = value * 10 + (s[k] - u'0');
        }
        return true;
    };
    qint64 year, month, day, hour, minute, second;
    if (!digitsAt(0, 4, year) || !digitsAt(5, 2, month) || !digitsAt(8, 2, day) || !digitsAt(11, 2, hour) ||
        !digitsAt(14, 2, minute) || !digitsAt(17, 2, second))
        return std::nullopt;

    qint64 ms = 0;
    if (length > 20) {
        if (s[19] != u'.' || length < 22 || length > 30)
            return std::nullopt;
        // The 21 units are the 20 up to and including the point, plus the Z. The length limits
        // above allow 1 to 9 digits.
        const int n = int(length - 21);
        qint64 fraction = 0;
        if (!digitsAt(20, n, fraction))
            return std::nullopt;
        if (n <= 3) {
            // Fills up to three digits, so ".5" means 500 ms.
            for (int k = n; k < 3; ++k)
                fraction *= 10;
            ms = fraction;
        } else {
            qint64 scale = 1;
            for (int k = 3; k < n; ++k)
                scale *= 10;
            ms = (fraction + scale / 2) / scale; // half up: 9995 ten-thousandths become 1000 ms
        }
    }

    // The month is checked before daysInMonth() uses it as an array index, so this order must
    // stay.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(int(year), int(month)) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    const qint64 days = daysFromCivil(year, int(month), int(day));
    // A fraction rounded up to 1000 ms carries over by plain addition: 23:59:59.9995 becomes
    // midnight of the next day.
    return (((days * 24 + hour) * 60 + minute) * 60 + second) * 1000 + ms;
}

} // namespace

QString isoUtc(qint64 epochMs)
{
    // Days times kMsPerDay can pass the 64-bit range within a day of its ends, so the split
    // works from the truncated quotient and remainder instead.
    qint64 days = epochMs / kMsPerDay;
    qint64 ms = epochMs % kMsPerDay;
    // Moves a negative remainder into the day before: -1 ms becomes day -1 with 86399999 ms, the
    // last millisecond of 1969.
    if (ms < 0) {
        --days;
        ms += kMsPerDay;
    }

    // Undoes daysFromCivil(). For day 0, z is 719468, era 4, yoe 369, doy 306 and mp 10, which
    // gives 1 January; the year gains 1 because January and February belong to the March year
    // before.
    const qint64 z = days + 719'468;
    const qint64 era = floorDiv(z, 146'097);
    const qint64 doe = z - era * 146'097;
    const qint64 yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    const qint64 hour = ms / 3'600'000;
    const qint64 minute = ms / 60'000 - hour * 60;
    const qint64 second = ms / 1'000 - (ms / 60'000) * 60;
    const qint64 millisecond = ms % 1'000;

    // Years before 0 get a leading "-" and years after 9999 more digits: every instant of the 64-bit
    // range has a text, though callers stay in years 1 to 9999.
    char16_t buffer[48];
    char16_t *p = buffer;
    appendPadded(p, year, 4);
    *p++ = u'-';
    appendPadded(p, month, 2);
    *p++ = u'-';
    appendPadded(p, day, 2);
    *p++ = u'T';
    appendPadded(p, hour, 2);
    *p++ = u':';
    appendPadded(p, minute, 2);
    *p++ = u':';
    appendPadded(p, second, 2);
    *p++ = u'.';
    appendPadded(p, millisecond, 3);
    *p++ = u'Z';
    return QString::fromUtf16(buffer, p - buffer);
}

std::optional<qint64> parseIsoUtc(const QString &text)
{
    const char16_t *s = QStringView(text).utf16();
    const qsizetype length = text.size();
    // The length is tested first so that the fixed positions exist. Text of this shape gets its
    // final answer from parseFixed(), with no second try below.
    if (length >= 20 && s[length - 1] == u'Z' && s[4] == u'-' && s[7] == u'-' && s[10] == u'T' &&
        s[13] == u':' && s[16] == u':')
        return parseFixed(s, length);

    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text without a zone parses as local time and is refused, since its instant would depend on
    // the machine's settings.
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return parsed.toMSecsSinceEpoch();
}

} // namespace velm::time
