// What a first push reads of a library: the whole change queue in pages of 500 (or, without a
// push mark, the listing of every synced item) and then every item's payload and hash.

#include "bench/librarygenerator.h"

#include "store/core/library.h"

#include <QCoreApplication>
#include <QSet>
#include <benchmark/benchmark.h>

#include <algorithm>

using namespace velm;

namespace {

// Times reading a large library's change queue alone, then the whole read with payloads and
// hashes, starting from either the queue or the listing. Both full variants run through
// readPayloads, which gathers refs, passes them through pushOrder and loads and hashes the items
// one by one. The benchmarks ask for the same cached library, which main releases at the end.
constexpr int pageSize = 500;

// Stops only at an empty page, so a queue of 1,000 changes served in full pages takes three calls:
// 500, 500 and none. Repeated items are kept here; pushOrder drops them.
std::vector<store::SyncItemRef> queuedItems(store::Library &library)
{
    std::vector<store::SyncItemRef> items;
    qint64 position = 0;
    for (;;) {
        store::SyncChanges page = library.changesSince(position, pageSize);
        if (page.items.empty())
            break;
        items.insert(items.end(), page.items.begin(), page.items.end());
        // Without this step the same page would be read again and the loop would not end.
        position = page.lastSeq;
    }
    return items;
}

// De-duplicated by kind name and id and sorted, as the push takes them.
std::vector<store::SyncItemRef> pushOrder(std::vector<store::SyncItemRef> items)
{
    std::vector<std::pair<QString, store::SyncItemRef>> keyed;
    keyed.reserve(items.size());
    QSet<QString> seen;
    for (store::SyncItemRef &item : items) {
        QString key = sync::kindName(item.kind) + u'/' + item.id;
        if (!seen.contains(key)) {
            seen.insert(key);
            // The first ref with a key wins. The set took its own copy of the key above, so moving
            // it here is harmless to later lookups.
            keyed.emplace_back(std::move(key), std::move(item));
        }
    }
    // Keys are unique by now, so the unstable sort still gives one order. They compare as text: an
    // id "10" comes before "9".
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<store::SyncItemRef> ordered;
    ordered.reserve(keyed.size());
    for (auto &entry : keyed)
        ordered.push_back(std::move(entry.second));
    return ordered;
}

void readPayloads(benchmark::State &state, bool fromQueue)
{
    // Fetched before the timed loop, so generating the library is not measured.
    auto &generated = bench::cachedLibrary(int(state.range(0)));
    store::Library &library = *generated.library;
    qint64 items = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        std::vector<store::SyncItemRef> refs;
        if (fromQueue) {
            refs = queuedItems(library);
        } else {
            benchmark::DoNotOptimize(library.lastChangeSeq());
            refs = library.allSyncItems();
        }
        for (const store::SyncItemRef &ref : pushOrder(std::move(refs))) {
            const store::SyncItem item = library.itemPayload(ref.kind, ref.id);
            const QString hash = store::payloadHash(item);
            // Summing the lengths gives each hash a use, and DoNotOptimize below keeps the sum
            // alive.
            bytes += hash.size();
            ++items;
        }
    }
    benchmark::DoNotOptimize(bytes);
    // The total spans all iterations, so it is divided back to one pass.
    state.counters["items"] = benchmark::Counter(double(items) / double(state.iterations()));
    state.counters["items/s"] = benchmark::Counter(double(items), benchmark::Counter::kIsRate);
}

void firstPushFromQueue(benchmark::State &state)
{
    readPayloads(state, true);
}

void firstPushFromListing(benchmark::State &state)
{
    readPayloads(state, false);
}

void queueOnly(benchmark::State &state)
{
    auto &generated = bench::cachedLibrary(int(state.range(0)));
    qint64 items = 0;
    for (auto _ : state)
        items += qint64(queuedItems(*generated.library).size());
    // Counts queue entries before de-duplication, unlike the rate in readPayloads.
    state.counters["items/s"] = benchmark::Counter(double(items), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(queueOnly)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(firstPushFromQueue)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(firstPushFromListing)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs while the application object still exists.
    bench::releaseCachedLibraries();
    return 0;
}
