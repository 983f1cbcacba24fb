// One pass of the remote-image runner on the GUI thread, in a library of 100,000 notes with
// 10,000 queued picture requests of which 1,000 are due (half of those tried before and used by
// a note, half never tried); the rest wait for a later time or were given up. The pass reads the
// queue, looks at each due request in the library and starts the first four downloads, which never
// answer. Goal: under 16 ms, one frame.

#include "librarygenerator.h"

#include "jobs/remoteimages.h"
#include "store/content/remoteimages.h"
#include "store/core/library.h"
#include "store/core/statements.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace velm;

namespace {

constexpr int noteCount = 100000;
constexpr int requestCount = 10000;
constexpr int dueCount = 1000;
constexpr qint64 now = 1'800'000'000'000;

// Keeps every download waiting.
class SilentFetcher : public storage::RemoteImageFetcher {
public:
    std::optional<QUrl> allowedUrl(const QString &text) const override { return QUrl(text); }
    void fetch(const QUrl &, Done done) override { waiting.push_back(std::move(done)); }
    std::vector<Done> waiting;
};

bench::GeneratedLibrary &libraryWithQueue()
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(noteCount);
    static bool filled = false;
    if (filled)
        return generated;
    filled = true;
    store::Library &library = *generated.library;
    if (store::remoteImageRequests(library).size() >= size_t(requestCount))
        return generated;
    std::vector<store::RemoteImageRequest> requests;
    for (int i = 0; i < requestCount; ++i) {
        store::RemoteImageRequest request;
        request.id = QStringLiteral("00000000-0000-7000-9000-%1").arg(i, 12, 10, QLatin1Char('0'));
        request.source = QStringLiteral("https://images.example.org/p/%1.jpg").arg(i);
        request.noteId = generated.noteIds.at(i % generated.noteIds.size());
        request.createdAt = now - 86'400'000 + i;
        const bool due = i % (requestCount / dueCount) == 0;
        request.attempts = due ? (i / (requestCount / dueCount)) % 2 : 3;
        request.notBefore = due ? now - 1000 : now + 3'600'000;
        request.failed = !due && i % 3 == 0;
        requests.push_back(request);
    }
    library.transaction([&] {
        library.saveRemoteImageRequests(requests);
        for (const store::RemoteImageRequest &request : requests)
            if (request.attempts > 0)
                store::execute(library.database(),
                               QStringLiteral("INSERT OR IGNORE INTO note_resources (note_id, resource_id) VALUES (?, ?)"),
                               {*request.noteId, request.id});
    });
    return generated;
}

void runnerPass(benchmark::State &state)
{
    store::Library &library = *libraryWithQueue().library;
    for (auto _ : state) {
        state.PauseTiming();
        SilentFetcher fetcher;
        auto runner = std::make_unique<storage::RemoteImageRunner>(library, &fetcher, [] { return now; });
        state.ResumeTiming();
        runner->runOnce({});
        state.PauseTiming();
        if (fetcher.waiting.size() != 4)
            state.SkipWithError("the pass did not start four downloads");
        runner.reset();
        state.ResumeTiming();
    }
}

// The part of the pass that reads and parses the queue.
void readQueue(benchmark::State &state)
{
    store::Library &library = *libraryWithQueue().library;
    for (auto _ : state)
        benchmark::DoNotOptimize(store::remoteImageRequests(library));
}

} // namespace

BENCHMARK(runnerPass)->Unit(benchmark::kMillisecond);
BENCHMARK(readQueue)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}
