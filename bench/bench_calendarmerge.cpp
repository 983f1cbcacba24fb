// Folding one full listing of a busy calendar: 200 pages of 250 events against 50,000 stored
// events, beside a QHash of the same keys (the merge should stay within 3x of it); and reading a
// 250-item Google events page beside the JSON parse of its body alone (within 2x).

#include "calendar/merge.h"
#include "calendar/providers/providerjson.h"
#include "document/json.h"
#include "document/timecodec.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimeZone>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

constexpr int pageCount = 200;
constexpr int pageSize = 250;
constexpr int storedCount = 50000;
constexpr qint64 hourMs = 3600000;
const qint64 windowStart = *time::parseIsoUtc(QStringLiteral("2026-02-01T00:00:00Z"));
// 121 days, so up to 2 June 2026. It reads windowStart and has to stay below it.
const calendar::TimeWindow window{windowStart, windowStart + 121 * 24 * hourMs};
const QString conn = QStringLiteral("c");
const QString cal = QStringLiteral("cal");

// Makes the same event for the same i, so a listed copy and a stored copy have equal keys. Both
// sides take the key from eventKey; one put together by hand here could stop matching.
calendar::Event eventAt(int i)
{
    calendar::Event event;
    event.connectionId = conn;
    event.calendarId = cal;
    event.providerEventId = QStringLiteral("event%1").arg(i);
    event.key = calendar::eventKey(conn, cal, event.providerEventId);
    event.title = QStringLiteral("Meeting %1").arg(i);
    // Multiplies before dividing, which fits easily in 64 bits. The step is 209,088 ms, about
    // three and a half minutes, so every i from 0 to 49,999 starts inside the window, though the
    // last events end after it.
    const qint64 start = window.start + qint64(i) * (window.end - window.start) / storedCount;
    event.time = calendar::EventTime::timed(start, start + hourMs);
    return event;
}

struct Listing {
    std::vector<calendar::EventPage> pages;
    QList<calendar::Event> stored;

    Listing()
    {
        // Half the stored events come back, the other half are gone.
        for (int p = 0; p < pageCount; ++p) {
            calendar::EventPage page;
            // With n as the position in the whole listing, the number is 2n % 50000 + 2n / 50000.
            // Page 0 holds events 0, 2, up to 498; n = 24999 gives 49998 and n = 25000, the start
            // of page 100, gives 1. No number comes twice, and the listing as a whole is not in
            // order of start.
            for (int i = 0; i < pageSize; ++i)
                page.events.push_back(eventAt(2 * (p * pageSize + i) % storedCount + (p * pageSize + i) * 2 / storedCount));
            pages.push_back(std::move(page));
        }
        for (int i = 0; i < storedCount; ++i)
            stored.append(eventAt(i));
    }
};

// Built once, before the loop of whichever benchmark asks first, and const, so the merge and the
// hash read the very same pages and stored events.
const Listing &listing()
{
    static const Listing l;
    return l;
}

void BM_MergeWindowPages(benchmark::State &state)
{
    const Listing &l = listing();
    for (auto _ : state) {
        // The connection and calendar passed here have to be the ones eventAt uses, since the keys
        // are made from them.
        const calendar::EventChanges changes =
            calendar::mergeWindowPages(l.pages, window, l.stored, conn, cal, QTimeZone::utc());
        benchmark::DoNotOptimize(changes.removedKeys.size());
    }
}
BENCHMARK(BM_MergeWindowPages)->Unit(benchmark::kMillisecond);

// The plain form: every listed key into a hash, every stored key looked up.
void BM_HashOfKeys(benchmark::State &state)
{
    const Listing &l = listing();
    for (auto _ : state) {
        // Made anew in each iteration, so growing and freeing the hash is part of the measured
        // time, as is copying each event into it. A key listed twice would keep the later event.
        QHash<QString, calendar::Event> listed;
        for (const calendar::EventPage &page : l.pages) {
            for (const calendar::Event &event : page.events)
                listed.insert(event.key, event);
        }
        QList<QString> gone;
        for (const calendar::Event &event : l.stored) {
            if (!listed.contains(event.key))
                gone.append(event.key);
        }
        benchmark::DoNotOptimize(gone.size());
    }
}
BENCHMARK(BM_HashOfKeys)->Unit(benchmark::kMillisecond);

// One page with the kinds of value a reader has to deal with: quotes inside the etag, which are
// escaped in the text, markup and entities in the description, nested objects and a list of
// attendees. Qt writes the keys of an object in sorted order, so an item begins with its attendees
// and not with its kind.
QByteArray googlePage()
{
    QJsonArray items;
    for (int i = 0; i < pageSize; ++i) {
        // One event an hour: the last of the 250 starts 249 hours in, on 11 February at 09:00 UTC,
        // well inside the window.
        const qint64 start = window.start + qint64(i) * hourMs;
        items.append(QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("calendar#event")},
            {QStringLiteral("etag"), QStringLiteral("\"34213456789%1\"").arg(i)},
            {QStringLiteral("id"), QStringLiteral("event%1").arg(i)},
            {QStringLiteral("status"), QStringLiteral("confirmed")},
            {QStringLiteral("summary"), QStringLiteral("Planning review %1").arg(i)},
            {QStringLiteral("description"), QStringLiteral("Agenda:<br/>Budget &amp; staffing<p>Bring the draft</p>")},
            {QStringLiteral("location"), QStringLiteral("Room 4.12")},
            {QStringLiteral("organizer"), QJsonObject{{QStringLiteral("email"), QStringLiteral("lena@example.com")}}},
            {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), time::isoUtc(start)},
                                                  {QStringLiteral("timeZone"), QStringLiteral("Europe/Berlin")}}},
            {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), time::isoUtc(start + hourMs)}}},
            {QStringLiteral("attendees"), QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("a@example.com")}},
                                                     QJsonObject{{QStringLiteral("email"), QStringLiteral("b@example.com")}}}},
            {QStringLiteral("hangoutLink"), QStringLiteral("https://meet.google.com/abc-defg-hij")}});
    }
    // The page token makes this a page with more to follow. The compact form leaves out
    // indentation, which would only add bytes to skip.
    return QJsonDocument(QJsonObject{{QStringLiteral("items"), items},
                                     {QStringLiteral("nextPageToken"), QStringLiteral("next")}})
        .toJson(QJsonDocument::Compact);
}

void BM_ParseGoogleEvents(benchmark::State &state)
{
    // Made before the loop, so that only the reading is timed. All three page benchmarks build
    // identical bytes, which makes their times comparable.
    const QByteArray body = googlePage();
    for (auto _ : state) {
        const calendar::EventPage page = calendar::parseGoogleEvents(body, conn, cal, window.start);
        benchmark::DoNotOptimize(page.events.size());
    }
}
BENCHMARK(BM_ParseGoogleEvents)->Unit(benchmark::kMicrosecond);

// The same page read through the JSON tree, the reading parseGoogleEvents falls back on.
void BM_ParseGoogleEventsFromTree(benchmark::State &state)
{
    const QByteArray body = googlePage();
    for (auto _ : state) {
        const calendar::EventPage page = calendar::parseGoogleEventsFromTree(body, conn, cal, window.start);
        benchmark::DoNotOptimize(page.events.size());
    }
}
BENCHMARK(BM_ParseGoogleEventsFromTree)->Unit(benchmark::kMicrosecond);

// The floor for both readings above: it stops at the parsed value and makes no events from it.
void BM_JsonParseOfThePage(benchmark::State &state)
{
    const QByteArray body = googlePage();
    for (auto _ : state) {
        const std::optional<QJsonValue> value = json::parse(body, 192);
        benchmark::DoNotOptimize(value.has_value());
    }
}
BENCHMARK(BM_JsonParseOfThePage)->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main without an application object. The data here is all in memory; a benchmark that
// opens a library would need a main of its own that makes one first.
BENCHMARK_MAIN();
