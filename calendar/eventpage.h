#pragma once

#include "calendar/event.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What a provider listing answers, one page at a time, and the span of time it covers.
namespace velm::calendar {

// [start, end) in epoch milliseconds.
struct TimeWindow {
    qint64 start = 0;
    qint64 end = 0;

    friend bool operator==(const TimeWindow &, const TimeWindow &) = default;
};

struct EventPage {
    std::vector<Event> events;        // items with a usable time, normalised
    QStringList deletedIds;           // provider ids reported deleted
    QStringList untimedIds;           // provider ids of items without a usable start
    QStringList cancelledOccurrenceIds; // cancelled instances of a series that came without a time
    std::optional<QString> nextPage;  // Google: a page token; Graph: the next page's URL
    std::optional<QString> nextCursor; // last page only. Google: a sync token; Graph: a delta link
};

} // namespace velm::calendar
