#pragma once

#include "calendar/event.h"
#include "calendar/eventpage.h"

#include <QList>
#include <QTimeZone>
#include <vector>

// How the pages of one fetch of one calendar become the one change set the library applies.
namespace velm::calendar {

// From local midnight 30 days before the instant's day to local midnight 91 days after it.
TimeWindow syncWindow(qint64 now, const QTimeZone &zone);

// The pages of an incremental fetch: a later page overrides an earlier one key by key.
EventChanges mergeEventPages(const std::vector<EventPage> &pages, const QString &connectionId,
                             const QString &calendarId);

// The pages of a full listing of the window: what mergeEventPages gives, plus the removal of
// stored events that start in the window and that the provider no longer mentions.
EventChanges mergeWindowPages(const std::vector<EventPage> &pages, const TimeWindow &window,
                              const QList<Event> &stored, const QString &connectionId, const QString &calendarId,
                              const QTimeZone &zone);

// The same two, moving the listed events out of the pages instead of copying them: a refresh has
// no further use for its pages, and a full listing holds tens of thousands of events. The pages
// keep their id lists; their events are left empty.
EventChanges mergeEventPages(std::vector<EventPage> &&pages, const QString &connectionId, const QString &calendarId);
EventChanges mergeWindowPages(std::vector<EventPage> &&pages, const TimeWindow &window, const QList<Event> &stored,
                              const QString &connectionId, const QString &calendarId, const QTimeZone &zone);

} // namespace velm::calendar
