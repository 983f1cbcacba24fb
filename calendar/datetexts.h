#pragma once

#include "calendar/eventtime.h"
#include "document/localdate.h"

#include <QString>
#include <QStringView>
#include <optional>

class QLocale;
class QTimeZone;

// How the calendar tells the user when something happens. Dates follow the locale's order but
// always carry an abbreviated month and the full year; weekday names and clock times are the
// locale's short forms. The fixed phrases ("All day", the empty-day texts) stay English.
namespace velm::calendar {

// "yyyy MMM d", "MMM d, yyyy" or "d MMM yyyy", after the order of the year, month and day in a
// long date format; quoted text and weekday names ("ddd", "dddd") do not count.
QString dayPattern(QStringView longDateFormat);
// The day written with the pattern of the locale's long date format.
QString formatDay(const tasks::LocalDate &date, const QLocale &locale);
// The short weekday name, a space and the formatted day.
QString dayLabel(const tasks::LocalDate &date, const QLocale &locale);
// The clock time of the instant in the zone.
QString timeText(qint64 instant, const QTimeZone &zone, const QLocale &locale);

// The whole range with its days, on one line.
QString timeRangeText(const EventTime &time, const QTimeZone &zone, const QLocale &locale);
// Start and end on two lines; weekdays only when the event spans days.
QString stackedTimeText(const EventTime &time, const QTimeZone &zone, const QLocale &locale);
// Start and end on one line without dates; weekdays only when the event spans days.
QString shortTimeRangeText(const EventTime &time, const QTimeZone &zone, const QLocale &locale);

QString emptyDayText(bool eventsShown, bool tasksShown, bool today);

// The event's own zone id, when the event was scheduled in a known zone other than the viewer's.
std::optional<QString> otherZoneLabel(const EventTime &time, const QTimeZone &viewerZone);

} // namespace velm::calendar
