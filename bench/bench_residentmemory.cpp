// Resident memory of the program over a large library: the main window fills its note list,
// runs a search and refills the sidebar while every connection the program keeps is open, for a
// range of page-cache sizes per connection. Each size runs best in a process of its own
// (--benchmark_filter=BM_RefillsWithPageCache/16/), since memory handed back by a closed
// connection mostly stays with the process.

#include "bench/librarygenerator.h"

#include "apps/windows/mainwindow.h"
#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/core/statements.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sqlite3.h>

using namespace velm;

namespace {

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

constexpr int kNotes = 100000;
// Besides the main window's, the program keeps a connection on each of its workers: sync, jobs
// and calendar.
constexpr int kWorkerConnections = 3;

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double cacheUsedMiB(const store::Library &library)
{
    sqlite3 *handle = store::sqliteHandle(library.database());
    int current = 0, highest = 0;
    if (!handle || sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != SQLITE_OK)
        return -1;
    return current / 1048576.0;
}

void setPageCache(const store::Library &library, int mebibytes)
{
    store::queryRows(library.database(), QStringLiteral("PRAGMA cache_size = -%1").arg(mebibytes * 1024));
}

// The workers' connections: each opened on its own thread, where it reads the sidebar counts once
// (the sync and job workers read every note's row in their first pass as well) and stays open
// until the measurement is done.
class Workers {
public:
    Workers(const QString &path, int mebibytes)
    {
        for (int i = 0; i < kWorkerConnections; ++i) {
            m_threads.emplace_back([this, path, mebibytes] {
                auto library = store::Library::open(path);
                setPageCache(*library, mebibytes);
                benchmark::DoNotOptimize(library->sidebarCounts());
                std::unique_lock<std::mutex> hold(m_lock);
                m_cacheMiB += cacheUsedMiB(*library);
                ++m_ready;
                m_changed.notify_all();
                m_changed.wait(hold, [this] { return m_done; });
            });
        }
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_ready == kWorkerConnections; });
    }
    ~Workers()
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }
    double cacheMiB() const { return m_cacheMiB; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    int m_ready = 0;
    bool m_done = false;
    double m_cacheMiB = 0;
};

void BM_RefillsWithPageCache(benchmark::State &state)
{
    const int mebibytes = int(state.range(0));
    bench::GeneratedLibrary &generated = bench::cachedLibrary(kNotes);
    store::Library &library = *generated.library;
    setPageCache(library, mebibytes);
    const Workers workers(generated.path, mebibytes);
    app::MainWindow window(library);
    const QStringList texts{QStringLiteral("meeting"), QStringLiteral("budget"), QStringLiteral("server")};
    int i = 0;
    for (auto _ : state) {
        window.setSearchText({});
        window.setFilter(store::Scope{});
        window.reloadNoteList();
        window.setSearchText(texts.at(i++ % texts.size()));
        window.reloadSidebar();
    }
    state.counters["resident_MiB"] = residentMiB();
    state.counters["main_cache_MiB"] = cacheUsedMiB(library);
    state.counters["worker_cache_MiB"] = workers.cacheMiB();
}

// The store's share of the same refills, where the page cache does its work.
void BM_StoreRefillsWithPageCache(benchmark::State &state)
{
    const int mebibytes = int(state.range(0));
    bench::GeneratedLibrary &generated = bench::cachedLibrary(kNotes);
    store::Library &library = *generated.library;
    setPageCache(library, mebibytes);
    const QStringList texts{QStringLiteral("meeting"), QStringLiteral("budget"), QStringLiteral("server")};
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(library.notes(store::Scope{}, {}, store::NoteSort::updated, false));
        benchmark::DoNotOptimize(library.search(texts.at(i++ % texts.size()), store::Scope{}, 500));
        benchmark::DoNotOptimize(library.sidebarCounts());
    }
    state.counters["main_cache_MiB"] = cacheUsedMiB(library);
}

// Page-cache sizes per connection, in MiB.
void cacheSizes(benchmark::internal::Benchmark *run)
{
    for (const int mebibytes : {2, 8, 16, 32, 64})
        run->Arg(mebibytes);
    run->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StoreRefillsWithPageCache)->Apply(cacheSizes)->Iterations(10);
BENCHMARK(BM_RefillsWithPageCache)->Apply(cacheSizes)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       scratch().filePath(QStringLiteral("settings")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bench::releaseCachedLibraries();
    benchmark::Shutdown();
    return 0;
}
