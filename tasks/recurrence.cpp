/*
 * Turns recurrence rules to and from JSON, puts them into words and works out the days on which a
 * repeating task falls due. A rule read from JSON is normalised first and checked with isValid()
 * last. A series joins a rule to an anchor, and numbers its occurrences from 0, the anchor's own
 * day. In schedule mode next() searches those numbered days for the first one not yet past; in the
 * other mode it counts straight from the completion, without consulting the numbered days.
 */
#include "tasks/recurrence.h"

#include "document/json.h"
#include "document/payload.h"
#include "document/zones.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace velm::tasks {

namespace {

using Frequency = RecurrenceRule::Frequency;
using Mode = RecurrenceRule::Mode;
using End = RecurrenceRule::End;

// toJson() indexes this by the value of Frequency and fromJson() casts the index back, so the
// order must be that of the enum.
constexpr std::array<const char *, 5> frequencyNames = {"daily", "weekdays", "weekly", "monthly", "yearly"};

QString recurrenceTr(const char *text)
{
    return QCoreApplication::translate("velm::tasks::RecurrenceRule", text);
}

bool isInYearRange(const LocalDate &date)
{
    return date.year >= 1 && date.year <= 9999;
}

// A whole JSON number cut to the 32-bit range; the normaliser has already bounded the fields
// except the count.
qint32 whole(const QJsonObject &object, const QString &name)
{
    // A missing or unreadable number becomes 0, as does a negative one. isValid() then rejects a 0
    // in the interval, in a count, or in a day or month that the frequency uses.
    const auto value = json::toInt64(object.value(name)).value_or(0);
    return qint32(std::clamp<qint64>(value, 0, std::numeric_limits<qint32>::max()));
}

} // namespace

// Takes the weekday, the day of the month or the month from the anchor, so the rule falls on the
// anchor's own day. "daily" and unknown names leave the frequency a new rule starts with.
RecurrenceRule RecurrenceRule::defaultFor(const QString &frequencyName, const LocalDate &anchorDay)
{
    RecurrenceRule rule;
    if (frequencyName == u"weekdays") {
        rule.frequency = Frequency::weekdays;
    } else if (frequencyName == u"weekly") {
        rule.frequency = Frequency::weekly;
        rule.days = {weekday(anchorDay)};
    } else if (frequencyName == u"monthly") {
        rule.frequency = Frequency::monthly;
        rule.day = anchorDay.day;
    } else if (frequencyName == u"yearly") {
        rule.frequency = Frequency::yearly;
        rule.month = anchorDay.month;
        rule.day = anchorDay.day;
    }
    return rule;
}

RecurrenceRule RecurrenceRule::weekly(const std::set<qint32> &days, qint32 interval)
{
    RecurrenceRule rule;
    rule.frequency = Frequency::weekly;
    rule.days = days;
    // Anything below 2 means every week, so 0 and -3 both become 1. The set of days is not checked
    // here; an empty one fails in isValid().
    rule.interval = interval < 2 ? 1 : interval;
    return rule;
}

bool RecurrenceRule::isValid() const
{
    if (interval < 1 || interval > 999)
        return false;
    switch (frequency) {
    case Frequency::weekly:
        // The set is sorted, so its first and last entries bound all the others.
        if (days.empty() || *days.begin() < 1 || *days.rbegin() > 7)
            return false;
        break;
    case Frequency::monthly:
        if (day < 1 || day > 31)
            return false;
        break;
    case Frequency::yearly:
        // Checked against a leap year so that a rule on February 29 is allowed.
        if (month < 1 || month > 12 || day < 1 || day > daysInMonth(month, 2000))
            return false;
        break;
    case Frequency::daily:
    case Frequency::weekdays:
        break;
    default:
        return false;
    }
    // A count must allow at least one occurrence, which is the anchor itself.
    return !(end == End::count && count < 1);
}

QJsonObject RecurrenceRule::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("interval"), interval);
    o.insert(QStringLiteral("mode"),
             mode == Mode::afterCompletion ? QStringLiteral("afterCompletion") : QStringLiteral("schedule"));
    // A value outside the table is written as an empty name instead of reading past the array.
    const auto index = qsizetype(frequency);
    o.insert(QStringLiteral("frequency"), index >= 0 && index < qsizetype(frequencyNames.size())
                                              ? QString::fromLatin1(frequencyNames[index])
                                              : QString());
    // Only the fields that the frequency uses are written; a day left over in a daily rule, for
    // example, does not reach the JSON.
    if (frequency == Frequency::weekly) {
        QJsonArray list;
        for (const qint32 d : days)
            list.append(d);
        o.insert(QStringLiteral("days"), list);
    } else if (frequency == Frequency::monthly) {
        o.insert(QStringLiteral("day"), day);
    } else if (frequency == Frequency::yearly) {
        o.insert(QStringLiteral("month"), month);
        o.insert(QStringLiteral("day"), day);
    }
    if (end == End::until)
        o.insert(QStringLiteral("until"), until.toString());
    else if (end == End::count)
        o.insert(QStringLiteral("count"), count);
    return o;
}

std::optional<RecurrenceRule> RecurrenceRule::fromJson(const QJsonValue &value)
{
    // The fields below are read from the normalised object, not from the value passed in.
    const auto normalised = payload::readRecurrenceRule(value);
    if (!normalised)
        return std::nullopt;
    const QJsonObject &o = *normalised;
    RecurrenceRule rule;
    const QString name = o.value(QStringLiteral("frequency")).toString();
    for (qsizetype i = 0; i < qsizetype(frequencyNames.size()); ++i) {
        if (name == QLatin1String(frequencyNames[i]))
            rule.frequency = Frequency(i);
    }
    if (rule.frequency == Frequency::weekly) {
        for (const QJsonValue &d : o.value(QStringLiteral("days")).toArray())
            rule.days.insert(qint32(json::toInt64(d).value_or(0)));
    }
    if (rule.frequency == Frequency::monthly || rule.frequency == Frequency::yearly)
        rule.day = whole(o, QStringLiteral("day"));
    if (rule.frequency == Frequency::yearly)
        rule.month = whole(o, QStringLiteral("month"));
    rule.interval = whole(o, QStringLiteral("interval"));
    if (o.value(QStringLiteral("mode")).toString() == u"afterCompletion")
        rule.mode = Mode::afterCompletion;
    // When both are present, "until" wins and the count is ignored.
    if (o.contains(QStringLiteral("until"))) {
        const auto until = parseLocalDate(o.value(QStringLiteral("until")).toString());
        if (!until)
            return std::nullopt;
        rule.end = End::until;
        rule.until = *until;
    } else if (o.contains(QStringLiteral("count"))) {
        rule.end = End::count;
        rule.count = whole(o, QStringLiteral("count"));
    }
    if (!rule.isValid())
        return std::nullopt;
    return rule;
}

QString RecurrenceRule::describe() const
{
    // The space after the number is part of this text, which is why the patterns below have none:
    // interval 3 gives "3 " and then "Every 3 days".
    const QString every = interval == 1 ? QString() : QString::number(interval) + QLatin1Char(' ');
    QString text;
    switch (frequency) {
    case Frequency::daily:
        text = interval == 1 ? recurrenceTr("Daily") : recurrenceTr("Every %1days").arg(every);
        break;
    case Frequency::weekdays:
        text = recurrenceTr("Every weekday");
        break;
    case Frequency::weekly: {
        QStringList names;
        for (const qint32 d : days)
            names.append(weekdayAbbreviation(d));
        text = (interval == 1 ? recurrenceTr("Weekly") : recurrenceTr("Every %1weeks").arg(every)) + recurrenceTr(" on ") +
               names.join(QStringLiteral(", "));
        break;
    }
    case Frequency::monthly:
        text = (interval == 1 ? recurrenceTr("Monthly") : recurrenceTr("Every %1months").arg(every)) + recurrenceTr(" on day %1").arg(day);
        // Not every month has these days, so the text says what happens in the shorter ones.
        if (day >= 29)
            text += recurrenceTr(" (or the month's last day)");
        break;
    case Frequency::yearly:
        text = (interval == 1 ? recurrenceTr("Yearly") : recurrenceTr("Every %1years").arg(every)) +
               recurrenceTr(" on %1 %2").arg(QLocale().standaloneMonthName(month, QLocale::LongFormat)).arg(day);
        if (month == 2 && day == 29)
            text += recurrenceTr(" (February 28 in other years)");
        break;
    }
    if (end == End::until)
        text += recurrenceTr(", until %1").arg(until.toString());
    else if (end == End::count)
        text += count == 1 ? recurrenceTr(", 1 time") : recurrenceTr(", %1 times").arg(count);
    if (mode == Mode::afterCompletion)
        text += recurrenceTr(", counted from completion");
    return text;
}

// Days run from 1 for Monday to 7 for Sunday; other numbers give an empty string.
QString weekdayAbbreviation(qint32 weekday)
{
    static constexpr std::array<const char *, 7> names = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (weekday < 1 || weekday > 7)
        return QString();
    return QString::fromLatin1(names[weekday - 1]);
}

// An inactive record still gives a series; it is next() that refuses to continue it. Only a rule
// that can't be read gives nothing.
std::optional<Series> Series::fromJson(const payload::Series &record)
{
    const auto rule = RecurrenceRule::fromJson(record.rule);
    if (!rule)
        return std::nullopt;
    return Series{record.id, *rule, record.anchor, record.active, 1};
}

// The day is taken in the anchor's own zone, since the same instant can fall on different days
// elsewhere.
LocalDate Series::anchorDay() const
{
    return anchor.day(timeZone(anchor.zone));
}

// Counts k from 0 over the pattern's days that are left in the anchor's week, then over whole
// patterns, interval weeks apart. With a Wednesday anchor, days 1, 3, 5 and interval 2, k = 0 and
// 1 are that Wednesday and Friday. For k = 2, j and w are 0 and the date is 14 days after the
// week's Monday, so the Monday two weeks on.
std::optional<LocalDate> Series::weeklyOccurrence(qint64 k) const
{
    static const std::vector<qint32> workWeek = {1, 2, 3, 4, 5};
    const bool weekdays = rule.frequency == Frequency::weekdays;
    const std::vector<qint32> pattern =
        weekdays ? workWeek : std::vector<qint32>(rule.days.begin(), rule.days.end());
    const qint64 interval = weekdays ? 1 : rule.interval;
    if (pattern.empty() || k < 0)
        return std::nullopt;
    const LocalDate start = anchorDay();
    const qint32 a = weekday(start);
    // The Monday of the anchor's week. The weeks are counted from it, not from the anchor, so that
    // all days of a pattern stay in one calendar week.
    const LocalDate weekStart = addDays(start, 1 - a);
    const auto firstOfRest = std::lower_bound(pattern.begin(), pattern.end(), a);
    const qint64 rest = pattern.end() - firstOfRest;
    if (k < rest)
        return addDays(weekStart, *(firstOfRest + k) - 1);
    const qint64 j = k - rest;
    const qint64 size = qint64(pattern.size());
    const qint64 w = j / size;
    // Limits the distance to a million weeks, about 19,000 years. That is past the year 9999 from
    // any supported start, so no valid day is lost, and the product below can't overflow.
    if (w + 1 > 1'000'000 / std::max<qint64>(interval, 1))
        return std::nullopt;
    const LocalDate date = addDays(weekStart, interval * (w + 1) * 7 + pattern[j % size] - 1);
    if (!isInYearRange(date))
        return std::nullopt;
    return date;
}

// The k-th day by the rule alone, without regard to its end. For monthly and yearly rules day 0
// lies in the anchor's month or year and may come before the anchor; occurrenceAt() sorts that
// out.
std::optional<LocalDate> Series::ruleOccurrence(qint64 k) const
{
    const LocalDate start = anchorDay();
    switch (rule.frequency) {
    case Frequency::daily: {
        const LocalDate date = addDays(start, k * rule.interval);
        return isInYearRange(date) ? std::optional(date) : std::nullopt;
    }
    case Frequency::weekdays:
    case Frequency::weekly:
        return weeklyOccurrence(k);
    case Frequency::monthly: {
        // Past the year 9999 the series ends, where moving the day would leave it unchanged.
        const qint64 months = k * rule.interval;
        // Months are counted from year 0 so that the division carries into the year: November 2024
        // plus 3 is (24288 + 10 + 3) / 12 = 2025.
        const qint64 year = (qint64(start.year) * 12 + start.month - 1 + months) / 12;
        if (year > 9999)
            return std::nullopt;
        return start.addMonths(qint32(months), rule.day);
    }
    case Frequency::yearly: {
        const qint64 year = start.year + k * rule.interval;
        if (year < 1 || year > 9999)
            return std::nullopt;
        // The day is cut to the month's length, so a rule on February 29 gives February 28 in 2025
        // and the 29th again in 2028.
        return makeLocalDate(qint32(year), rule.month,
                             std::min(rule.day, daysInMonth(rule.month, qint32(year))));
    }
    }
    return std::nullopt;
}

// The anchor is occurrence 0 even when the rule would not choose its day, and it counts towards
// the rule's count: with a count of 3, only n = 0, 1 and 2 exist.
std::optional<LocalDate> Series::occurrenceAt(qint64 n) const
{
    if (n < 0 || (rule.end == End::count && n >= rule.count))
        return std::nullopt;
    const LocalDate start = anchorDay();
    std::optional<LocalDate> date = start;
    if (n > 0) {
        const auto first = ruleOccurrence(0);
        if (!first)
            return std::nullopt;
        // If the rule's first day comes after the anchor, it is occurrence 1; otherwise it is
        // skipped as past or equal to the anchor. With an anchor on 2024-03-10, a yearly rule on
        // May 1 gives 2024-05-01 for n = 1, while one on February 1 gives 2025-02-01.
        date = ruleOccurrence(start < *first ? n - 1 : n);
    }
    // The last day is included: an occurrence on the until day itself still stands.
    if (date && rule.end == End::until && rule.until < *date)
        return std::nullopt;
    return date;
}

std::optional<LocalDate> Series::occurrence(qint32 n) const
{
    return occurrenceAt(n);
}

std::optional<std::pair<qint32, qint32>> Series::timeOfDay() const
{
    if (anchor.dateOnly)
        return std::nullopt;
    // Seconds within the minute are dropped: 52,230 seconds gives 14 and 30.
    const qint32 seconds = secondsOfDay(anchor.at, timeZone(anchor.zone));
    return std::pair{seconds / 3600, seconds % 3600 / 60};
}

// Each day gets the anchor's local hour and minute, converted to an instant for that day, instead
// of a fixed number of hours being added to the anchor.
TaskDate Series::dueOf(const LocalDate &occurrenceDay) const
{
    const auto time = timeOfDay();
    if (!time)
        return TaskDate::forDay(occurrenceDay, anchor.zone);
    return TaskDate::timed(localTimeToMs(occurrenceDay, time->first, time->second, timeZone(anchor.zone)),
                           anchor.zone);
}

// The first index after start whose due date is not before the instant. The search relies on due
// dates rising with the index: it doubles its step until a probe passes, then halves the gap. From
// start 0 with 6 as the answer, it probes 1, 2, 4 and 8, then 6 and 5, and returns 6.
std::optional<qint32> Series::firstIndexNotBefore(qint32 start, qint64 instantMs) const
{
    // Indices past the 32-bit range have no occurrence and so pass.
    const auto passes = [&](qint64 i) {
        const auto date = i <= std::numeric_limits<qint32>::max() ? occurrenceAt(i) : std::nullopt;
        return !date || !dueOf(*date).isBefore(instantMs);
    };
    qint64 low = start;
    qint64 step = 1;
    qint64 probe = start + step;
    while (!passes(probe)) {
        low = probe;
        // Bounds the search: when a probe 2^26 past the start still fails, it gives up.
        if (step >= (qint64(1) << 26))
            return std::nullopt;
        step *= 2;
        probe = qint64(start) + step;
    }
    // Here low is the start or an index that failed, and probe has passed; both stay true until
    // they are neighbours.
    while (probe - low > 1) {
        const qint64 mid = low + (probe - low) / 2;
        if (passes(mid))
            probe = mid;
        else
            low = mid;
    }
    // A probe also passes when the series has ended, so the index found must be shown to have an
    // occurrence.
    if (probe > std::numeric_limits<qint32>::max() || !occurrenceAt(probe))
        return std::nullopt;
    return qint32(probe);
}

// In schedule mode the result depends on nowMs and not on the completion; in the other mode it is
// the reverse. An inactive series or an invalid rule gives nothing.
std::optional<NextOccurrence> Series::next(qint32 finished, qint64 completedAtMs, qint64 nowMs) const
{
    if (!active || !rule.isValid())
        return std::nullopt;
    if (rule.mode == Mode::schedule) {
        const auto index = firstIndexNotBefore(finished, nowMs);
        if (!index)
            return std::nullopt;
        const auto date = occurrence(*index);
        if (!date)
            return std::nullopt;
        // The last value is the number of occurrences passed over: after finishing 4, a next index
        // of 7 gives 2, for 5 and 6.
        return NextOccurrence{*index, dueOf(*date), qint32(qint64(*index) - finished - 1)};
    }

    // The first test keeps finished + 1 within 32 bits. By the second, a count of 5 allows index 4
    // after finishing 3, but nothing after finishing 4.
    if (finished >= std::numeric_limits<qint32>::max() ||
        (rule.end == End::count && qint64(finished) + 1 >= rule.count))
        return std::nullopt;
    const QTimeZone zone = timeZone(anchor.zone);
    const LocalDate completed = localDayAt(completedAtMs, zone);
    LocalDate day = completed;
    switch (rule.frequency) {
    case Frequency::daily:
        day = addDays(completed, rule.interval);
        break;
    case Frequency::weekdays:
        day = addDays(completed, 1);
        // A completion on a Friday moves past Saturday (6) and Sunday (7) to Monday.
        while (weekday(day) >= 6)
            day = addDays(day, 1);
        break;
    case Frequency::weekly:
        // Counted from completion, the rule's chosen weekdays play no part, nor do its day and
        // month in the cases below; only the interval does.
        day = addDays(completed, qint64(7) * rule.interval);
        break;
    case Frequency::monthly:
        day = completed.addMonths(rule.interval);
        break;
    case Frequency::yearly:
        day = completed.addMonths(12 * rule.interval);
        break;
    }
    // A day past the supported years (or one that addMonths could not reach) ends the series
    // rather than giving a date no task may carry.
    if (!isInYearRange(day) || day == completed || (rule.end == End::until && rule.until < day))
        return std::nullopt;
    if (anchor.dateOnly)
        return NextOccurrence{finished + 1, TaskDate::forDay(day, anchor.zone), 0};
    // A timed task takes over the hour and minute of its completion, not those of the anchor.
    const qint32 seconds = secondsOfDay(completedAtMs, zone);
    return NextOccurrence{
        finished + 1,
        TaskDate::timed(localTimeToMs(day, seconds / 3600, seconds % 3600 / 60, zone), anchor.zone), 0};
}

} // namespace velm::tasks
