/*
 * Folds the pages of a fetch into one table by event key, where later mentions override earlier
 * ones, then writes the outcome in the order keys were first seen. A full window listing runs the
 * same fold and afterwards removes stored events that no page mentioned. The table points into the
 * pages, so they must stay unchanged until the result is built.
 */
#include "calendar/merge.h"

#include "document/zones.h"

#include <QHash>
#include <QSet>
#include <type_traits>

namespace velm::calendar {

namespace {

constexpr int windowDaysBack = 30;
constexpr int windowDaysAhead = 91;

// The cancelled state is for occurrences with no listed event to show; one cancelled after being
// listed stays an upsert and is flagged instead.
enum class State { upsert, removed, cancelled };

// Points into the pages: copying every listed event into the table and again into the result
// was most of the merge's time.
template <typename EventPointer> struct Entry {
    State state = State::upsert;
    EventPointer event = nullptr;
    bool cancelledStatus = false;
};

// Both forms of each merge in one: Pages is a const or a mutable vector of pages, and only from
// a mutable one are the events moved.
template <typename Pages>
EventChanges mergePages(Pages &pages, const QString &connectionId, const QString &calendarId)
{
    using EventPointer = decltype(&pages.front().events.front());
    // Const pages yield pointers to const events, which turns moving off. The decltype above is
    // never evaluated, so an empty vector of pages is fine.
    constexpr bool take = !std::is_const_v<std::remove_pointer_t<EventPointer>>;
    qsizetype listed = 0;
    for (const EventPage &page : pages)
        listed += qsizetype(page.events.size() + page.deletedIds.size() + page.cancelledOccurrenceIds.size());
    QHash<QString, Entry<EventPointer>> entries;
    entries.reserve(listed);
    // QHash has no defined iteration order, so the order of first mention is kept here.
    QList<QString> order;
    order.reserve(listed);
    // The reference lasts only until the next insertion, which may rehash the table; each caller
    // finishes with it before asking for another.
    const auto entryOf = [&](const QString &key) -> Entry<EventPointer> & {
        auto it = entries.find(key);
        if (it == entries.end()) {
            order.append(key);
            it = entries.insert(key, Entry<EventPointer>{});
        }
        return *it;
    };
    for (auto &page : pages) {
        for (auto &event : page.events) {
            Entry<EventPointer> &entry = entryOf(event.key);
            entry.state = State::upsert;
            entry.event = &event;
            // An event listed again on a later page drops an earlier cancellation.
            entry.cancelledStatus = false;
        }
        // Deletions are applied after the page's events, so an id found in both ends up removed.
        for (const QString &id : page.deletedIds) {
            Entry<EventPointer> &entry = entryOf(eventKey(connectionId, calendarId, id));
            entry.state = State::removed;
            entry.event = nullptr;
        }
        for (const QString &id : page.cancelledOccurrenceIds) {
            const QString key = eventKey(connectionId, calendarId, id);
            // This must be read before entryOf, because a new entry starts as an upsert with a
            // null event and would pass for a listed one.
            const bool known = entries.contains(key);
            Entry<EventPointer> &entry = entryOf(key);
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
            // An id deleted on page 1 but listed again on page 2 is no longer in the removed state
            // and is left out.
            if (entries.value(eventKey(connectionId, calendarId, id)).state == State::removed)
                changes.removedSeries.append(id);
        }
    }
    changes.events.reserve(order.size());
    for (const QString &key : order) {
        const Entry<EventPointer> &entry = entries[key];
        switch (entry.state) {
        case State::upsert:
            // Each key occurs once in the order list, so no event is moved from twice.
            if constexpr (take)
                changes.events.append(std::move(*entry.event));
            else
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
    if constexpr (take) {
        for (auto &page : pages)
            page.events.clear();
    }
    return changes;
}

template <typename Pages>
EventChanges mergeWindow(Pages &pages, const TimeWindow &window, const QList<Event> &stored,
                         const QString &connectionId, const QString &calendarId, const QTimeZone &zone)
{
    EventChanges changes = mergePages(pages, connectionId, calendarId);
    QSet<QString> answered;
    answered.reserve(changes.events.size() + changes.removedKeys.size());
    // Listed keys are read from the result, since the moving form has already emptied the pages'
    // events.
    for (const Event &event : changes.events)
        answered.insert(event.key);
    for (const QString &key : changes.removedKeys)
        answered.insert(key);
    // An item without a usable time is still known to the provider, so its stored copy must not
    // count as gone.
    for (const EventPage &page : pages) {
        for (const QString &id : page.untimedIds)
            answered.insert(eventKey(connectionId, calendarId, id));
        for (const QString &id : page.cancelledOccurrenceIds)
            answered.insert(eventKey(connectionId, calendarId, id));
    }
    for (const Event &event : stored) {
        if (event.removedAt || answered.contains(event.key))
            continue;
        // An event that began before the window is kept even if unmentioned: with a window from 1
        // May, one running from 30 April to 2 May overlaps but starts too early to be removed.
        if (event.time.overlaps(window.start, window.end, zone) && event.time.startMs(zone) >= window.start) {
            changes.removedKeys.append(event.key);
            // Keeps a key that occurs twice in the stored list from being removed twice.
            answered.insert(event.key);
        }
    }
    return changes;
}

} // namespace

TimeWindow syncWindow(qint64 now, const QTimeZone &zone)
{
    const tasks::LocalDate today = tasks::localDayAt(now, zone);
    // Days are counted on the calendar before conversion, so a clock change in between leaves both
    // ends at local midnight.
    return {tasks::localTimeToMs(tasks::addDays(today, -windowDaysBack), 0, 0, zone),
            tasks::localTimeToMs(tasks::addDays(today, windowDaysAhead), 0, 0, zone)};
}

EventChanges mergeEventPages(const std::vector<EventPage> &pages, const QString &connectionId,
                             const QString &calendarId)
{
    return mergePages(pages, connectionId, calendarId);
}

EventChanges mergeEventPages(std::vector<EventPage> &&pages, const QString &connectionId, const QString &calendarId)
{
    // A named rvalue reference is an lvalue, so Pages is deduced as a mutable vector and the
    // moving form is chosen.
    return mergePages(pages, connectionId, calendarId);
}

EventChanges mergeWindowPages(const std::vector<EventPage> &pages, const TimeWindow &window,
                              const QList<Event> &stored, const QString &connectionId, const QString &calendarId,
                              const QTimeZone &zone)
{
    return mergeWindow(pages, window, stored, connectionId, calendarId, zone);
}

EventChanges mergeWindowPages(std::vector<EventPage> &&pages, const TimeWindow &window, const QList<Event> &stored,
                              const QString &connectionId, const QString &calendarId, const QTimeZone &zone)
{
    return mergeWindow(pages, window, stored, connectionId, calendarId, zone);
}

} // namespace velm::calendar
