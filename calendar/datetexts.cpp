/*
 * Turns days, instants and event times into text for the calendar. Day texts build on one another:
 * dayPattern picks the field order from the locale's long format, formatDay applies it and
 * dayLabel puts the weekday in front. The range functions handle all-day events first, then choose
 * between a one-day and a multi-day form. timeRangeText makes that choice itself from local days,
 * while the two shorter ones ask EventTime::spansDays.
 */
#include "calendar/datetexts.h"

#include "calendar/instants.h"
#include "document/payload.h"
#include "document/zones.h"
#include "platform/clocktime.h"

#include <QLocale>
#include <QTime>
#include <QTimeZone>
#include <algorithm>

namespace velm::calendar {

namespace {

// The spaced dash is used when the second end carries a day or weekday of its own, the tight one
// when only a clock time follows.
const QString kRangeDash = QStringLiteral(" \u2013 ");
const QString kTimeDash = QStringLiteral("\u2013");
const QString kAllDay = QStringLiteral("All day");

QString shortWeekday(const tasks::LocalDate &date, const QLocale &locale)
{
    return locale.dayName(tasks::weekday(date), QLocale::ShortFormat);
}

// The short weekday name of the instant's local day, a space and its clock time.
QString weekdayAndTime(qint64 instant, const QTimeZone &zone, const QLocale &locale)
{
    return shortWeekday(tasks::localDayAt(instant, zone), locale) + u' '
           + timeText(instant, zone, locale);
}

} // namespace

// Records where the first run of y, of M and of a day-of-month d begins, then compares the
// positions. "dddd, MMMM d, yyyy" gives month 6, day 11 and year 14, hence "MMM d, yyyy".
QString dayPattern(QStringView format)
{
    qsizetype yearAt = -1;
    qsizetype monthAt = -1;
    qsizetype dayAt = -1;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            const qsizetype close = format.indexOf(u'\'', i + 1);
            // An unclosed quote swallows the rest of the format; a doubled quote is skipped as an
            // empty quoted text.
            i = close < 0 ? format.size() : close + 1;
            continue;
        }
        qsizetype end = i + 1;
        while (end < format.size() && format[end] == c)
            ++end;
        const qsizetype run = end - i;
        if (c == u'y' && yearAt < 0)
            yearAt = i;
        else if (c == u'M' && monthAt < 0)
            monthAt = i;
        else if (c == u'd' && run <= 2 && dayAt < 0) // longer runs are weekday names
            dayAt = i;
        i = end;
    }
    // A position of -1 means the field is missing, so it must not count as the earliest one.
    if (yearAt >= 0 && (monthAt < 0 || yearAt < monthAt) && (dayAt < 0 || yearAt < dayAt))
        return QStringLiteral("yyyy MMM d");
    if (monthAt >= 0 && dayAt >= 0 && monthAt < dayAt)
        return QStringLiteral("MMM d, yyyy");
    return QStringLiteral("d MMM yyyy");
}

QString formatDay(const tasks::LocalDate &date, const QLocale &locale)
{
    return locale.toString(toQDate(date), dayPattern(locale.dateFormat(QLocale::LongFormat)));
}

QString dayLabel(const tasks::LocalDate &date, const QLocale &locale)
{
    return shortWeekday(date, locale) + u' ' + formatDay(date, locale);
}

QString timeText(qint64 instant, const QTimeZone &zone, const QLocale &locale)
{
    // QTime wants milliseconds: 13:05 is second 47100 of the day and becomes 47100000.
    const QTime time = QTime::fromMSecsSinceStartOfDay(tasks::secondsOfDay(instant, zone) * 1000);
    return platform::shortTime(time, locale);
}

QString timeRangeText(const EventTime &time, const QTimeZone &zone, const QLocale &locale)
{
    if (time.allDay) {
        // The end date is exclusive; an end on or before the start still shows the start day.
        const tasks::LocalDate last = std::max(tasks::addDays(time.endDate, -1), time.startDate);
        QString text = dayLabel(time.startDate, locale);
        if (last != time.startDate)
            text += kRangeDash + dayLabel(last, locale);
        return text + QStringLiteral(", all day");
    }
    const tasks::LocalDate startDay = tasks::localDayAt(time.startAt, zone);
    // An event that ends exactly at midnight belongs to the day before.
    const tasks::LocalDate endDay = tasks::localDayAt(plusMs(time.endAt, -1000), zone);
    const QString start = dayLabel(startDay, locale) + QStringLiteral(", ")
                          + timeText(time.startAt, zone, locale);
    // An event of no length at midnight has an endDay one day before startDay, so the test asks
    // for a later day, not just a different one.
    if (endDay > startDay)
        return start + kRangeDash + dayLabel(endDay, locale) + QStringLiteral(", ")
               + timeText(time.endAt, zone, locale);
    return start + kTimeDash + timeText(time.endAt, zone, locale);
}

QString stackedTimeText(const EventTime &time, const QTimeZone &zone, const QLocale &locale)
{
    if (time.allDay)
        return kAllDay;
    if (time.spansDays(zone))
        return weekdayAndTime(time.startAt, zone, locale) + u'\n'
               + weekdayAndTime(time.endAt, zone, locale);
    return timeText(time.startAt, zone, locale) + u'\n' + timeText(time.endAt, zone, locale);
}

QString shortTimeRangeText(const EventTime &time, const QTimeZone &zone, const QLocale &locale)
{
    if (time.allDay)
        return kAllDay;
    if (time.spansDays(zone))
        return weekdayAndTime(time.startAt, zone, locale) + kRangeDash
               + weekdayAndTime(time.endAt, zone, locale);
    return timeText(time.startAt, zone, locale) + kTimeDash + timeText(time.endAt, zone, locale);
}

QString emptyDayText(bool eventsShown, bool tasksShown, bool today)
{
    // The case with both shown has to come first, as either single test below would also accept
    // it.
    if (eventsShown && tasksShown)
        return today ? QStringLiteral("No events or tasks for today")
                     : QStringLiteral("No events or tasks on this day");
    if (eventsShown)
        return today ? QStringLiteral("No events for today") : QStringLiteral("No events on this day");
    if (tasksShown)
        return today ? QStringLiteral("No tasks due today") : QStringLiteral("No tasks due on this day");
    return QStringLiteral("Events and tasks are hidden");
}

std::optional<QString> otherZoneLabel(const EventTime &time, const QTimeZone &viewerZone)
{
    // The order matters: the zone is dereferenced only once it is known to be present, and looked
    // up only after isKnownZone accepts it.
    if (time.allDay || !time.timeZone || !payload::isKnownZone(*time.timeZone))
        return std::nullopt;
    const QTimeZone eventZone = tasks::timeZone(*time.timeZone);
    const bool sameOffset = tasks::offsetSecondsAt(eventZone, time.startAt)
                            == tasks::offsetSecondsAt(viewerZone, time.startAt);
    // Equal clocks are not enough to leave the label out: an event in Europe/Paris still shows its
    // zone to a viewer in Europe/Berlin, because the ids differ.
    if (sameOffset && eventZone.id() == viewerZone.id())
        return std::nullopt;
    return QString::fromUtf8(eventZone.id());
}

} // namespace velm::calendar
