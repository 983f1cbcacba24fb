// A full refresh of one calendar of 200 pages of 250 events into a copy of the 100,000-note
// library, through the Google adapter over a transport that answers from memory, against storing
// the same changes with applyCalendarChanges alone. Every round changes every title, so both
// write all 50,000 rows.

#include "calendar/merge.h"
#include "calendar/providers/adapters.h"
#include "calendar/providers/providerjson.h"
#include "calendar/service/calendarsync.h"
#include "document/timecodec.h"
#include "sync/transport/storageerror.h"
#include "librarygenerator.h"
#include "store/core/library.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <array>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

// Builds two full sets of Google event pages in memory and times how the library takes them in.
// The first benchmark runs the whole path: CalendarSync asks the adapter, the adapter asks
// MemoryTransport page by page, and the result lands in the library. The second does the parsing
// and merging while the clock is paused and times the store call by itself. Both work on the one
// library copy held by scratch(), so each starts from the rows that earlier rounds left there.
// main closes that copy before it returns.
constexpr int pageCount = 200;
constexpr int pageSize = 250;
constexpr int eventCount = pageCount * pageSize;
constexpr qint64 hourMs = 3600000;
// The literal has to parse, as the optional is dereferenced unchecked. The library, the sync, the
// adapter, the parser and the window all take their time from this constant, so the generated
// events and the refreshed window agree whatever day the benchmark runs.
const qint64 now = *time::parseIsoUtc(QStringLiteral("2026-03-02T12:00:00Z"));
const QString connectionId = QStringLiteral("bench-connection");
const QString calendarId = QStringLiteral("primary");
const QString base = QStringLiteral("https://calendar.example/v3");

QByteArray page(int p, int round)
{
    const calendar::TimeWindow window = calendar::syncWindow(now, QTimeZone::utc());
    QJsonArray items;
    for (int i = 0; i < pageSize; ++i) {
        // Numbers run on across pages: event 7 of page 3 is 3 * 250 + 7 = 757. The ids are
        // therefore unique within a set and the same in both sets, while the etag and the title
        // also carry the round.
        const int n = p * pageSize + i;
        // Spreads the starts evenly and keeps the last event's end inside the window, hence the
        // hour taken off. For a window of 100 days the step is (8,640,000,000 - 3,600,000) /
        // 50,000 = 172,728 ms. Multiplying before dividing keeps the rounding below 1 ms for each
        // event instead of letting it add up.
        const qint64 start = window.start + qint64(n) * (window.end - window.start - hourMs) / eventCount;
        items.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("event%1").arg(n)},
            {QStringLiteral("etag"), QStringLiteral("\"%1-%2\"").arg(n).arg(round)},
            {QStringLiteral("status"), QStringLiteral("confirmed")},
            {QStringLiteral("summary"), QStringLiteral("Planning review %1, round %2").arg(n).arg(round)},
            {QStringLiteral("description"), QStringLiteral("Agenda:<br/>Budget &amp; staffing<p>Bring the draft</p>")},
            {QStringLiteral("location"), QStringLiteral("Room 4.12")},
            {QStringLiteral("organizer"), QJsonObject{{QStringLiteral("email"), QStringLiteral("lena@example.com")}}},
            {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), time::isoUtc(start)}}},
            {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), time::isoUtc(start + hourMs)}}},
            {QStringLiteral("attendees"), QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("a@example.com")}},
                                                     QJsonObject{{QStringLiteral("email"), QStringLiteral("b@example.com")}}}}});
    }
    QJsonObject root{{QStringLiteral("items"), items}};
    // No sync token on the last page: every round is a full listing of the window.
    if (p + 1 < pageCount)
        root.insert(QStringLiteral("nextPageToken"), QStringLiteral("p%1").arg(p + 1));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Both rounds' pages, made once: the refresh is measured, not the making of its answers.
const std::vector<QByteArray> &pages(int round)
{
    // Filled at the first call and kept until exit, so the references handed out stay valid.
    static const std::array<std::vector<QByteArray>, 2> made = [] {
        std::array<std::vector<QByteArray>, 2> out;
        for (int r = 0; r < 2; ++r) {
            for (int p = 0; p < pageCount; ++p)
                out[size_t(r)].push_back(page(p, r));
        }
        return out;
    }();
    // The parity picks the set: rounds 1, 2 and 3 read sets 1, 0 and 1, so consecutive rounds
    // differ in every etag and title.
    return made[size_t(round % 2)];
}

class MemoryTransport : public sync::HttpTransport {
public:
    // Set between refreshes; a change in the middle of a listing would mix pages of both sets.
    int round = 0;
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        const QString token = QUrlQuery(request.url).queryItemValue(QStringLiteral("pageToken"));
        // A request without a token gets page 0, and "p199" loses its letter and gives the last
        // page. An index past the last page makes at() throw.
        const int p = token.isEmpty() ? 0 : token.mid(1).toInt();
        sync::HttpResponse response;
        response.status = 200;
        response.body = pages(round).at(size_t(p));
        return response;
    }
};

// MemoryTransport reads nothing but the URL's page token, so the value returned here has no effect
// on the answers.
class FixedToken : public sync::AccessTokenSource {
public:
    QString token() override { return QStringLiteral("token"); }
    bool invalidate() override { return false; }
};

// A copy of the cached 100,000-note library with the connection and its calendar, made once.
struct Scratch {
    // Declared before the library so that it is destroyed after it: the folder is deleted once the
    // database in it is no longer held.
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;

    Scratch()
    {
        const QString source = bench::cachedLibrary(100000).path;
        bench::releaseCachedLibraries();
        const QString path = dir.filePath(QStringLiteral("library.sqlite3"));
        if (!QFile::copy(source, path))
            qFatal("Couldn't copy the benchmark library");
        // The fixed clock keeps the library's idea of the present in step with the generated
        // events.
        library = store::Library::open(path, [] { return now; });
        calendar::Connection connection;
        connection.id = connectionId;
        connection.account = QStringLiteral("ana@example.com");
        library->saveCalendarConnection(connection);
        library->replaceCalendars(connectionId, {calendar::CalendarInfo(connectionId, calendarId,
                                                                         QStringLiteral("Work"), std::nullopt)});
    }
};

Scratch &scratch()
{
    static Scratch s;
    return s;
}

void BM_RefreshCalendar(benchmark::State &state)
{
    Scratch &s = scratch();
    // The sync and the adapter share this object, so setting its round below changes what the next
    // refresh receives.
    auto transport = std::make_shared<MemoryTransport>();
    calendar::CalendarSync sync(s.library.get());
    sync.transport = transport;
    sync.clock = [] { return now; };
    sync.zone = QTimeZone::utc();
    calendar::GoogleAdapter adapter(connectionId, std::make_shared<FixedToken>(), transport, [] { return now; }, base);
    // Made here, before the timing starts: the first round would otherwise make them inside it.
    pages(0);
    int round = 0;
    for (auto _ : state) {
        transport->round = ++round;
        sync.refreshCalendar(calendarId, connectionId, adapter, [] { return true; });
    }
    state.counters["events"] = double(s.library->calendarEvents(connectionId, calendarId).size());
}
BENCHMARK(BM_RefreshCalendar)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same changes, parsed and merged beforehand, stored alone.
void BM_ApplyCalendarChangesAlone(benchmark::State &state)
{
    Scratch &s = scratch();
    const calendar::TimeWindow window = calendar::syncWindow(now, QTimeZone::utc());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        std::vector<calendar::EventPage> parsed;
        for (const QByteArray &body : pages(round))
            parsed.push_back(calendar::parseGoogleEvents(body, connectionId, calendarId, now));
        // The merge compares against what the library holds at that moment, so it has to be redone
        // for each round and can't be prepared before the loop.
        const calendar::EventChanges changes =
            calendar::mergeWindowPages(parsed, window, s.library->calendarEvents(connectionId, calendarId),
                                       connectionId, calendarId, QTimeZone::utc());
        state.ResumeTiming();
        s.library->applyCalendarChanges(changes, connectionId, calendarId, std::nullopt, false, window.end);
    }
}
BENCHMARK(BM_ApplyCalendarChangesAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The static Scratch outlives main, so its library is closed here, while the application
    // object still exists.
    scratch().library.reset();
    bench::releaseCachedLibraries();
    return 0;
}
