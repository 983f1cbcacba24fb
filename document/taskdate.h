#pragma once

#include "document/localdate.h"

#include <QString>
#include <optional>

class QLocale;
class QTimeZone;

// The due, next-check or anchor value of the task model: a calendar day or an instant, each
// belonging to an IANA time zone. The fields are header-only so the payload records below this
// library can carry them; the members are the tasks library's.
namespace velm::tasks {

struct TaskDate {
    bool dateOnly = false;
    QString date;  // "yyyy-MM-dd" for a day, empty for an instant
    qint64 at = 0; // epoch milliseconds for an instant, 0 for a day
    QString zone;

    static TaskDate forDay(const LocalDate &day, const QString &zone);
    static TaskDate timed(qint64 at, const QString &zone);

    // The parsed day of a day; nothing for an instant or an unreadable date.
    std::optional<LocalDate> localDate() const;
    // A day as it stands (1970-01-01 when unreadable); an instant's day in the viewer's zone.
    LocalDate day(const QTimeZone &viewerZone) const;
    // Whether the date lies before the instant. A day is compared in its own zone and is never
    // before an instant of that same day.
    bool isBefore(qint64 instantMs) const;
    // An instant as it stands; a day's start in its own zone.
    qint64 instant() const;

    friend bool operator==(const TaskDate &, const TaskDate &) = default;
};

// The locale's long form of the day or of the instant in its own zone, then the zone id in
// parentheses.
QString dateText(const TaskDate &date, const QLocale &locale);

} // namespace velm::tasks
