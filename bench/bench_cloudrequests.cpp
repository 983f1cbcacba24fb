// What a repository of 100,000 item files costs in Dropbox and OneDrive requests, counted by the
// stand-ins the providers' tests use: the first pass (no cursor), an idle pass, and a pass after
// ten files changed on another device. The counters are requests; the times are mostly the
// stand-ins' own, Python servers on loopback.

#include "sync/providers/dropboxprovider.h"
#include "sync/providers/onedriveprovider.h"
#include "tests/sync/providers/dropboxfake.h"
#include "tests/sync/providers/onedrivefake.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Counts the requests that the Dropbox and OneDrive providers make against local fakes holding
// 100,000 files each. The benchmark argument goes through service(), which returns the fake, a
// provider maker and a way to change a file. Each pass reads the fake's request counts just before
// and just after a listing. main has to start and fill both fakes and set the two global pointers
// before the benchmarks run, because service() and its lambdas go through those pointers.
constexpr int itemCount = 100000;

velm::testing::DropboxFake *dropbox = nullptr;
velm::testing::OneDriveFake *oneDrive = nullptr;

struct Service {
    // Not owned: the fakes are locals of main, which outlive the benchmark runs.
    velm::testing::ControlledFake *fake;
    std::function<std::unique_ptr<velm::sync::StorageProvider>()> make;
    // A file at a repository path as another device writes it.
    std::function<void(const QString &path, int round)> change;
};

Service service(int which)
{
    using namespace velm;
    // Any argument other than 0 selects OneDrive.
    if (which == 0)
        return {dropbox,
                [] { return dropbox->provider(std::make_shared<testing::FixedTokens>("dropbox-token"), "Library", 134217728); },
                [](const QString &path, int round) {
                    // Dropbox paths start with a slash and the OneDrive ones below don't. The
                    // content is the round number, so a file written again in the next round
                    // really differs.
                    dropbox->put(QStringLiteral("/Library/") + path, QByteArray::number(round));
                }};
    return {oneDrive, [] { return oneDrive->provider(std::make_shared<testing::FixedTokens>("onedrive-token"), "Library"); },
            [](const QString &path, int round) {
                oneDrive->put(QStringLiteral("Library/") + path, QByteArray::number(round));
            }};
}

// Adds up the counts of all request kinds: 3 of one and 2 of another give 5, and an answer without
// counts gives 0. Callers make one call and drop its result, then take the next as the requests in
// between, which relies on the fake counting afresh after each reading.
int requestsSince(velm::testing::ControlledFake &fake)
{
    int total = 0;
    const QJsonObject counts = fake.control(QStringLiteral("counts")).value("counts").toObject();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        total += it.value().toInt();
    return total;
}

void firstPass(benchmark::State &state)
{
    const Service s = service(int(state.range(0)));
    int requests = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto provider = s.make();
        // Comes after the provider is made, so requests from setting it up stay out of the count.
        requestsSince(*s.fake);
        entries = provider->changes(std::nullopt).entries.size();
        requests = requestsSince(*s.fake);
    }
    state.counters["requests"] = requests;
    state.counters["entries"] = double(entries);
}

void idlePass(benchmark::State &state)
{
    const Service s = service(int(state.range(0)));
    const auto provider = s.make();
    // The full listing happens before the loop and supplies the cursor that the idle passes
    // continue from.
    QString cursor = provider->changes(std::nullopt).cursor;
    int requests = 0;
    for (auto _ : state) {
        requestsSince(*s.fake);
        cursor = provider->changes(cursor).cursor;
        requests = requestsSince(*s.fake);
    }
    // The number of the last iteration, not a sum over all ten.
    state.counters["requests"] = requests;
}

void afterTenChanges(benchmark::State &state)
{
    const Service s = service(int(state.range(0)));
    const auto provider = s.make();
    QString cursor = provider->changes(std::nullopt).cursor;
    int requests = 0;
    std::size_t entries = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        // Multiples of 977 spread the changes over the folder: 000000, 000977 and so on up to
        // 008793, all below itemCount.
        for (int k = 0; k < 10; ++k)
            s.change(QStringLiteral("items/note/%1.json").arg(k * 977, 6, 10, QChar(u'0')), round);
        // Called after the ten writes, so that nothing they add is counted as the provider's.
        requestsSince(*s.fake);
        state.ResumeTiming();
        const velm::sync::RemoteChanges changes = provider->changes(cursor);
        // Carried into the next round; with the old cursor, later rounds would list earlier
        // changes again.
        cursor = changes.cursor;
        entries = changes.entries.size();
        requests = requestsSince(*s.fake);
    }
    state.counters["requests"] = requests;
    state.counters["entries"] = double(entries);
}

} // namespace

// Argument 0: Dropbox; 1: OneDrive.
BENCHMARK(firstPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(idlePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(afterTenChanges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    velm::testing::DropboxFake dropboxFake;
    velm::testing::OneDriveFake oneDriveFake;
    for (const auto &[fake, script] : {std::pair<velm::testing::ControlledFake *, const char *>{
                                           &dropboxFake, VELMORA_SOURCE_DIR "/tests/sync/providers/dropbox_fake.py"},
                                       {&oneDriveFake, VELMORA_SOURCE_DIR "/tests/sync/providers/onedrive_fake.py"}}) {
        // An empty string means the fake has started; otherwise the text says why not, and the
        // program ends before anything is measured.
        const QString failed = fake->start(QString::fromUtf8(script));
        if (!failed.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failed));
            return 1;
        }
        // Each service's own page sizes: Dropbox lists up to 2,000 entries a page, Graph 200.
        fake->control(QStringLiteral("config"), {{"log_requests", false}});
    }
    // At 2,000 entries a page, 100,000 files fill 50 pages; at 200 a page they fill 500.
    dropboxFake.control(QStringLiteral("config"), {{"page_size", 2000}});
    dropboxFake.control(QStringLiteral("bulk"), {{"folder", "/Library/items/note"}, {"count", itemCount}});
    oneDriveFake.control(QStringLiteral("bulk"), {{"folder", "Library/items/note"}, {"count", itemCount}});
    dropbox = &dropboxFake;
    oneDrive = &oneDriveFake;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
