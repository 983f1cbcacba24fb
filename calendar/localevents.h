#pragma once

#include "calendar/event.h"
#include "document/localdate.h"
#include "document/payloadevent.h"

#include <utility>

class QTimeZone;

// The user's own events are stored as local-event records; everything that shows, links or
// embeds events works on calendar events of the built-in calendar. These convert between the
// two and propose the time of a new event.
namespace velm::calendar {

Event fromLocalEvent(const payload::LocalEvent &local);
payload::LocalEvent toLocalEvent(const Event &event);

// An unreadable date of an all-day event reads as 1970-01-01.
EventTime localEventTime(const payload::LocalEvent &local);
void setLocalEventTime(payload::LocalEvent &local, const EventTime &time);

// Start and end of a new event on the day: today the next half hour of local time (now itself
// when it lies on one), another day 09:00; always one hour long.
std::pair<qint64, qint64> defaultNewEventTime(const tasks::LocalDate &day, qint64 now,
                                              const QTimeZone &zone);

} // namespace velm::calendar
