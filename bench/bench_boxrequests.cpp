// What a repository of 100,000 item files costs in Box requests, counted by the Box stand-in the
// provider's tests use: the first pass (no cursor: the current stream position and a full listing),
// a full listing of "items", and an idle pass (one events request). The counters are requests;
// the times are mostly the stand-in's own, a Python server on loopback.

#include "sync/providers/boxprovider.h"
#include "sync/transport/httptransport.h"
#include "tests/sync/providers/boxfake.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

constexpr int itemCount = 100000;

velm::testing::BoxFake *fake = nullptr;

std::unique_ptr<velm::sync::BoxStorageProvider> makeProvider()
{
    return std::make_unique<velm::sync::BoxStorageProvider>(std::make_shared<velm::testing::FixedTokens>(),
                                                            std::make_shared<velm::sync::NetworkTransport>(),
                                                            QString(), 52428800, fake->endpoints());
}

int requestsSince()
{
    int total = 0;
    const QJsonObject counts = fake->control(QStringLiteral("counts")).value("counts").toObject();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        total += it.value().toInt();
    return total;
}

void firstPass(benchmark::State &state)
{
    int requests = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto provider = makeProvider();
        requestsSince();
        entries = provider->changes(std::nullopt).entries.size();
        requests = requestsSince();
    }
    state.counters["requests"] = requests;
    state.counters["entries"] = double(entries);
}

void fullListing(benchmark::State &state)
{
    int requests = 0;
    const auto provider = makeProvider();
    provider->list(QStringLiteral("items"));
    for (auto _ : state) {
        requestsSince();
        benchmark::DoNotOptimize(provider->list(QStringLiteral("items")));
        requests = requestsSince();
    }
    state.counters["requests"] = requests;
}

void idlePass(benchmark::State &state)
{
    int requests = 0;
    const auto provider = makeProvider();
    const QString cursor = provider->changes(std::nullopt).cursor;
    for (auto _ : state) {
        requestsSince();
        benchmark::DoNotOptimize(provider->changes(cursor));
        requests = requestsSince();
    }
    state.counters["requests"] = requests;
}

} // namespace

BENCHMARK(firstPass)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(fullListing)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(idlePass)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    velm::testing::BoxFake box;
    const QString failed = box.start(QStringLiteral(VELMORA_SOURCE_DIR "/tests/sync/providers/box_fake.py"));
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failed));
        return 1;
    }
    fake = &box;
    box.control(QStringLiteral("config"), {{"log_requests", false}});
    box.control(QStringLiteral("bulk"), {{"folder", "Velmora/items/note"}, {"count", itemCount}});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
