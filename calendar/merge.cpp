#include "calendar/merge.h"

#include "document/zones.h"

#include <QHash>
#include <QSet>

namespace velm::calendar {

namespace {

constexpr int windowDaysBack = 30;
constexpr int windowDaysAhead = 91;

enum class State { upsert, removed, cancelled };

// Points into the pages: copying every listed event into the table and again into the result
// was most of the merge's time.
struct Entry {
    State state = State::upsert;
    const Event *event = nullptr;
    bool cancelledStatus = false;
};

} // namespace

TimeWindow syncWindow(qint64 now, const QTimeZone &zone)
{
    const tasks::LocalDate today = tasks::localDayAt(now, zone);
    return {tasks::localTimeToMs(tasks::addDays(today, -windowDaysBack), 0, 0, zone),
            tasks::localTimeToMs(tasks::addDays(today, windowDaysAhead), 0, 0, zone)};
}

EventChanges mergeEventPages(const std::vector<EventPage> &pages, const QString &connectionId,
                             const QString &calendarId)
{
    qsizetype listed = 0;
    for (const EventPage &page : pages)
        listed += qsizetype(page.events.size() + page.deletedIds.size() + page.cancelledOccurrenceIds.size());
    QHash<QString, Entry> entries;
    entries.reserve(listed);
    QList<QString> order;
    order.reserve(listed);
    const auto entryOf = [&](const QString &key) -> Entry & {
        auto it = entries.find(key);
        if (it == entries.end()) {
            order.append(key);
            it = entries.insert(key, Entry{});
        }
        return *it;
    };
    for (const EventPage &page : pages) {
        for (const Event &event : page.events) {
            Entry &entry = entryOf(event.key);
            entry.state = State::upsert;
            entry.event = &event;
            entry.cancelledStatus = false;
        }
        for (const QString &id : page.deletedIds) {
            Entry &entry = entryOf(eventKey(connectionId, calendarId, id));
            entry.state = State::removed;
            entry.event = nullptr;
        }
        for (const QString &id : page.cancelledOccurrenceIds) {
            const QString key = eventKey(connectionId, calendarId, id);
            const bool known = entries.contains(key);
            Entry &entry = entryOf(key);
            if (known && entry.state == State::upsert) {
                entry.cancelledStatus = true;
            } else {
                entry.state = State::cancelled;
                entry.event = nullptr;
            }
        }
    }
    EventChanges changes;
    for (const EventPage &page : pages) {
        for (const QString &id : page.deletedIds) {
            if (entries.value(eventKey(connectionId, calendarId, id)).state == State::removed)
                changes.removedSeries.append(id);
        }
    }
    changes.events.reserve(order.size());
    for (const QString &key : order) {
        const Entry &entry = entries[key];
        switch (entry.state) {
        case State::upsert:
            changes.events.append(*entry.event);
            if (entry.cancelledStatus)
                changes.events.last().status = EventStatus::cancelled;
            break;
        case State::removed:
            changes.removedKeys.append(key);
            break;
        case State::cancelled:
            changes.cancelledKeys.append(key);
            break;
        }
    }
    return changes;
}

EventChanges mergeWindowPages(const std::vector<EventPage> &pages, const TimeWindow &window,
                              const QList<Event> &stored, const QString &connectionId, const QString &calendarId,
                              const QTimeZone &zone)
{
    EventChanges changes = mergeEventPages(pages, connectionId, calendarId);
    QSet<QString> answered;
    answered.reserve(changes.events.size() + changes.removedKeys.size());
    for (const Event &event : changes.events)
        answered.insert(event.key);
    for (const QString &key : changes.removedKeys)
        answered.insert(key);
    for (const EventPage &page : pages) {
        for (const QString &id : page.untimedIds)
            answered.insert(eventKey(connectionId, calendarId, id));
        for (const QString &id : page.cancelledOccurrenceIds)
            answered.insert(eventKey(connectionId, calendarId, id));
    }
    for (const Event &event : stored) {
        if (event.removedAt || answered.contains(event.key))
            continue;
        if (event.time.overlaps(window.start, window.end, zone) && event.time.startMs(zone) >= window.start) {
            changes.removedKeys.append(event.key);
            answered.insert(event.key);
        }
    }
    return changes;
}

} // namespace velm::calendar
