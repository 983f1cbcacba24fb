// The calendar tables of a busy account: 100,000 fetched events over three years in 10
// calendars and 5,000 local events. The agenda of a week and of a month is measured beside the
// plain candidate SELECT it replaces (it should stay within twice that and under 20 ms), event
// search for a common word (under 100 ms), and storing one fetch of 2,500 events in one call.

#include "document/ids.h"
#include "document/timecodec.h"
#include "document/zones.h"
#include "store/calendar/calendartables.h"
#include "store/core/library.h"
#include "store/core/statements.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

constexpr int eventCount = 100000;
constexpr int calendarCount = 10;
constexpr int localCount = 5000;
constexpr qint64 dayMs = 86400000;
// The file's constants are initialised from top to bottom, so middle, which is computed from this
// value, has to stay below it.
const qint64 firstDay = *time::parseIsoUtc(QStringLiteral("2023-01-01T00:00:00Z"));
const QString account = QStringLiteral("acct");

// Builds event i the same way every time, so the same i gives the same key, calendar and start;
// only the round number at the end of the title differs. Event 21 in round 0 is "Standup 0" in
// cal1, since 21 % 10 is 1 and 21 is a multiple of 7.
calendar::Event eventAt(int i, int round)
{
    calendar::Event event;
    event.calendarId = QStringLiteral("cal%1").arg(i % calendarCount);
    event.providerEventId = QStringLiteral("e%1").arg(i);
    event.key = QStringLiteral("google/") + event.calendarId + QLatin1Char('/') + event.providerEventId;
    event.title = (i % 7 == 0 ? QStringLiteral("Standup ") : QStringLiteral("Meeting ")) + QString::number(round);
    // The bracket is worked out first: 1095 days over 100,000 events is 946,080 ms, so an event
    // starts about every 15 min 46 s, some 91 a day. The last one still starts inside the three
    // years.
    const qint64 start = firstDay + qint64(i) * (3 * 365 * dayMs / eventCount);
    // A multiple of 20 is also a multiple of 10, so all 5,000 all-day events fall in cal0, where
    // they are every second event. Their end is the day after the start, both taken in UTC; the
    // other events last one hour.
    if (i % 20 == 0)
        event.time = calendar::EventTime::forDays(tasks::localDayAt(start, QTimeZone::utc()),
                                                  tasks::addDays(tasks::localDayAt(start, QTimeZone::utc()), 1));
    else
        event.time = calendar::EventTime::timed(start, start + 3600000, QStringLiteral("Europe/Berlin"));
    event.attendees = {QStringLiteral("ann@example.com"), QStringLiteral("bob@example.com")};
    event.fetchedAt = firstDay;
    return event;
}

// Fills the library in the order account, calendars, events, then the local events.
struct CalendarLibrary {
    // Declared before the library so that it is destroyed after it: the database closes while its
    // folder still exists.
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;

    CalendarLibrary()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
        library->saveCalendarConnection({account, calendar::Provider::google, QStringLiteral("a@example.com"),
                                         calendar::ConnectionState::connected, std::nullopt, std::nullopt});
        QList<calendar::CalendarInfo> calendars;
        for (int c = 0; c < calendarCount; ++c)
            calendars.append(calendar::CalendarInfo(account, QStringLiteral("cal%1").arg(c), QStringLiteral("C%1").arg(c), std::nullopt));
        library->replaceCalendars(account, calendars);
        for (int c = 0; c < calendarCount; ++c) {
            calendar::EventChanges changes;
            // Starting at c and stepping by 10 picks just the events that eventAt puts in this
            // calendar: for c = 3 these are 3, 13, 23 and so on, 10,000 in one call. The two loops
            // have to agree on calendarCount.
            for (int i = c; i < eventCount; i += calendarCount)
                changes.events.append(eventAt(i, 0));
            library->applyCalendarChanges(changes, account, QStringLiteral("cal%1").arg(c), std::nullopt, false, std::nullopt);
        }
        // One transaction around the 5,000 creations, so that the setup does not commit for each
        // event.
        library->transaction([&] {
            for (int i = 0; i < localCount; ++i) {
                payload::LocalEvent local;
                local.title = QStringLiteral("Own event %1").arg(i);
                // A local event starts every 18,921,600 ms, about 5 h 15 min, and lasts half an
                // hour, so a week holds about 32 of them beside some 640 fetched ones.
                local.startAt = firstDay + qint64(i) * (3 * 365 * dayMs / localCount);
                local.endAt = local.startAt + 1800000;
                local.timeZone = QStringLiteral("UTC");
                library->createLocalEvent(local, QString(), QString());
            }
        });
    }
};

// Made on the first call, which each benchmark makes before its loop, so the filling is never
// timed. All benchmarks work on this one library, and applyFetch writes to it.
CalendarLibrary &shared()
{
    static CalendarLibrary library;
    return library;
}

// Day 540 of 1095, 24 June 2024: nearly half of the events start before it, which a query bounded
// only by the start has to pass over.
const qint64 middle = firstDay + 540 * dayMs;

void agenda(benchmark::State &state)
{
    store::Library &library = *shared().library;
    const QTimeZone zone = tasks::timeZone(QStringLiteral("Europe/Berlin"));
    for (auto _ : state)
        benchmark::DoNotOptimize(library.agenda(middle, middle + state.range(0) * dayMs, zone, true));
}

// What the agenda used to read: the plain candidate SELECTs (every event that starts before the
// range's end) with every row read, and nothing more.
void bareCandidates(benchmark::State &state)
{
    store::Library &library = *shared().library;
    const qint64 to = middle + state.range(0) * dayMs;
    // Given to both queries below in the order of their question marks. For a week from 24 June
    // these are 2 July, 24 June and the date 23 June: one day wider at the end for all events, and
    // one day wider at the start for all-day ones. An all-day end is exclusive, so an event on 23
    // June, ending on the 24th, is still read.
    const QList<QVariant> bounds{time::isoUtc(to + dayMs), time::isoUtc(middle),
                                 tasks::addDays(tasks::localDayAt(middle, QTimeZone::utc()), -1).toString()};
    for (auto _ : state) {
        benchmark::DoNotOptimize(store::queryRows(
            library.database(),
            QStringLiteral("SELECT ") + store::agendaEventColumns() +
                QStringLiteral(" FROM calendar_events e JOIN calendars c ON c.connection_id = e.connection_id AND "
                               "c.calendar_id = e.calendar_id WHERE c.selected = 1 AND e.sort_start < ? AND "
                               "((e.all_day = 0 AND max(e.end_at, e.start_at) >= ?) OR (e.all_day = 1 AND "
                               "max(e.end_date, date(e.start_date, '+1 day')) > ?))"),
            bounds));
        benchmark::DoNotOptimize(store::queryRows(
            library.database(),
            QStringLiteral("SELECT ") + store::localEventColumns() +
                QStringLiteral(" FROM local_events WHERE deleted_at IS NULL AND sort_start < ? AND ((all_day = 0 AND "
                               "end_at >= ?) OR (all_day = 1 AND end_date > ?))"),
            bounds));
    }
}

// The agenda's own candidate reads, through the start and length indexes, rows made into events.
void boundedCandidates(benchmark::State &state)
{
    store::Library &library = *shared().library;
    for (auto _ : state)
        benchmark::DoNotOptimize(store::agendaCandidates(library.database(), middle, middle + state.range(0) * dayMs,
                                                         true, store::AgendaQuery::bounded));
}

// Every seventh fetched event, 14,286 of them, has the word in its title; no local event has it.
void searchCommonWord(benchmark::State &state)
{
    store::Library &library = *shared().library;
    for (auto _ : state)
        benchmark::DoNotOptimize(library.searchEvents(QStringLiteral("standup"), 50));
}

void applyFetch(benchmark::State &state)
{
    store::Library &library = *shared().library;
    // Starts at 1 because the library was filled with round 0, so the first fetch already brings
    // changed titles.
    int round = 1;
    for (auto _ : state) {
        calendar::EventChanges changes;
        // Events 0, 10, up to 24990: 2,500 events, all of cal0, as the call below names that
        // calendar. Making them is part of the measured time. They lie in the first 274 days, well
        // before the weeks the agenda benchmarks read.
        for (int i = 0; i < 2500 * calendarCount; i += calendarCount)
            changes.events.append(eventAt(i, round));
        ++round;
        library.applyCalendarChanges(changes, account, QStringLiteral("cal0"), QStringLiteral("cursor"), false,
                                     std::nullopt);
    }
}

} // namespace

BENCHMARK(agenda)->Arg(7)->Arg(31)->Unit(benchmark::kMillisecond);
BENCHMARK(bareCandidates)->Arg(7)->Arg(31)->Unit(benchmark::kMillisecond);
BENCHMARK(boundedCandidates)->Arg(7)->Arg(31)->Unit(benchmark::kMillisecond);
BENCHMARK(searchCommonWord)->Unit(benchmark::kMillisecond);
// Registered last, and so run last by default, since it rewrites titles that the search reads.
BENCHMARK(applyFetch)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Has to exist before the first benchmark opens the shared library, as Qt's SQL drivers need
    // an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
