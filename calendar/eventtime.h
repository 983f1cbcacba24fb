#pragma once

#include "document/localdate.h"

#include <QString>
#include <optional>

class QTimeZone;

// When a calendar event happens. Values are plain and stored as given: a time whose end lies
// before its start is kept, and every reader treats it as lasting its start day (all day) or one
// second (timed).
namespace velm::calendar {

// A timed event shorter than this, or of zero or negative length, still covers this long, so a
// point-like event shows up somewhere.
inline constexpr qint64 kShortestEventMs = 1000;

struct EventTime {
    bool allDay = false;
    qint64 startAt = 0; // timed: epoch milliseconds
    qint64 endAt = 0;   // timed: epoch milliseconds, exclusive
    std::optional<QString> timeZone; // timed: the IANA zone the event was scheduled in
    tasks::LocalDate startDate;      // all day: the first day
    tasks::LocalDate endDate;        // all day: the day after the last day

    // An all-day time; the unused instants stay 0 and the zone absent.
    static EventTime forDays(const tasks::LocalDate &startDate, const tasks::LocalDate &endDate);
    // A timed time; the unused dates stay 1970-01-01.
    static EventTime timed(qint64 startAt, qint64 endAt,
                           const std::optional<QString> &timeZone = std::nullopt);

    // The start instant; an all-day time starts at local midnight of its first day in the zone.
    qint64 startMs(const QTimeZone &zone) const;
    // Whether the event meets the half-open range [from, to).
    bool overlaps(qint64 from, qint64 to, const QTimeZone &zone) const;
    // Whether a timed event ends on a later local day than it starts; an end exactly at
    // midnight belongs to the day before. Always false for all-day times.
    bool spansDays(const QTimeZone &zone) const;

    // All-day times compare their dates only; timed times their instants and zone.
    friend bool operator==(const EventTime &a, const EventTime &b);
};

} // namespace velm::calendar
