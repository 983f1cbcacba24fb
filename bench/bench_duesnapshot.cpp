// A save while an encrypted library writes its own snapshot: the kept library of 100,000 notes with
// 20,000 tasks and 1,000 attachments (VELMORA_BENCH_NOTES and VELMORA_BENCH_ATTACHMENTS for other
// sizes, kept under VELMORA_BENCH_DIR) is unlocked and opened into its working copy as launch does,
// 499 changes are journaled, and then the window's thread saves a note every 10 ms: the first of
// these saves makes the 500th change, which makes a snapshot due. The run lasts until that
// snapshot is in the vault's folder and one more second after it.
//
// Counters, each the median over the runs: "writeWaitMs", the longest one save took, and
// "idleWriteWaitMs" the longest of 200 saves made the same way just before, with no snapshot due; "stallMs",
// the largest gap between two ticks of a 1 ms timer on the window's thread over the same time;
// "sealMs", from the save that made the snapshot due until the snapshot was in place; "peakMiB",
// the resident high-water mark over the run, reset just before it, and "startMiB" what was resident
// then; "libraryMiB", the open library's size, and "boundMiB" that plus 256 MiB; "cpuMs", the
// process's CPU time over the run; "load1", the machine's load.
//
//   VELMORA_BENCH_DIR=<kept folder> build/dev/bench/bench_duesnapshot

#include "bench/encryptedlibrary.h"
#include "bench/heartbeat.h"
#include "bench/librarygenerator.h"
#include "bench/machineload.h"
#include "store/workingcopy/workingcopy.h"
#include "vault/migration.h"
#include "vault/opening.h"
#include "vault/vaultstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <vector>

using namespace velm;

namespace {

using velm::bench::median;
using velm::bench::processCpuMs;

const QString passphrase = QStringLiteral("marsupial lanterns drift slowly");

bool saveNote(QSqlDatabase &db, const QStringList &ids, int n)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE notes SET title = ? WHERE id = ?"));
    query.addBindValue(QStringLiteral("saved %1").arg(n));
    query.addBindValue(ids.at((n * 7919) % ids.size()));
    return query.exec();
}

void BM_SaveDuringDueSnapshot(benchmark::State &state)
{
    const QString source = bench::keptEncryptedLibrary(passphrase);
    std::vector<double> waits, idleWaits, stalls, seals, peaks, starts, cpus;
    double libraryMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<QTemporaryDir>(bench::benchFilePath(QStringLiteral("duesnapshot-run-XXXXXX")));
        bench::copyFolder(source, run->path());
        vault::VaultPins pins(nullptr);
        vault::OpenedVault opened =
            vault::openVault(vault::unlockWithPassphrase(vault::vaultFolder(run->path()), passphrase), pins, false);
        std::atomic<bool> sealed{false};
        opened.store->setOnAppended([&sealed](const crypto::VaultManifest &, quint64, bool snapshot) {
            if (snapshot)
                sealed = true;
        });
        double wait = 0;
        bool failed = false;
        {
            QSqlDatabase db = store::addWorkingCopyDatabase(QStringLiteral("bench-window"));
            db.setDatabaseName(opened.workingCopy->name());
            if (!db.open()) {
                state.SkipWithError("the working copy doesn't open");
                break;
            }
            QStringList ids;
            {
                QSqlQuery query(db);
                query.exec(QStringLiteral("SELECT id FROM notes ORDER BY id"));
                while (query.next())
                    ids.append(query.value(0).toString());
                QSqlQuery size(db);
                size.exec(QStringLiteral("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()"));
                if (size.next())
                    libraryMiB = size.value(0).toDouble() / 1048576.0;
            }
            // The same saves, for two seconds with no snapshot due: what a save costs beside nothing.
            constexpr int idleSaves = 200;
            int n = 0;
            for (; n < vault::VaultStore::entriesPerSnapshot - 1 - idleSaves; ++n)
                failed |= !saveNote(db, ids, n);
            double idleWait = 0;
            {
                QTimer idle;
                idle.setTimerType(Qt::PreciseTimer);
                idle.setInterval(10);
                QEventLoop idleLoop;
                QObject::connect(&idle, &QTimer::timeout, [&] {
                    QElapsedTimer took;
                    took.start();
                    failed |= !saveNote(db, ids, n++);
                    idleWait = std::max(idleWait, double(took.nsecsElapsed()) / 1e6);
                    if (n >= vault::VaultStore::entriesPerSnapshot - 1 || failed)
                        idleLoop.quit();
                });
                idle.start();
                idleLoop.exec();
            }
            idleWaits.push_back(idleWait);

            malloc_trim(0);
            bench::resetResidentPeak();
            starts.push_back(bench::residentMb());
            const double cpuBefore = processCpuMs();
            QElapsedTimer since;
            qint64 sealedAt = -1;
            qint64 longestAt = -1;
            bench::Heartbeat beat;
            QTimer saves;
            saves.setTimerType(Qt::PreciseTimer);
            saves.setInterval(10);
            QEventLoop loop;
            QObject::connect(&saves, &QTimer::timeout, [&] {
                QElapsedTimer took;
                took.start();
                failed |= !saveNote(db, ids, n++);
                const double ms = double(took.nsecsElapsed()) / 1e6;
                if (ms > wait) {
                    wait = ms;
                    longestAt = since.elapsed();
                }
                if (sealedAt < 0 && sealed)
                    sealedAt = since.elapsed();
                if ((sealedAt >= 0 && since.elapsed() > sealedAt + 1000) || failed)
                    loop.quit();
            });
            state.ResumeTiming();
            since.start();
            beat.start();
            saves.start();
            loop.exec();
            beat.stop();
            saves.stop();
            state.PauseTiming();
            cpus.push_back(processCpuMs() - cpuBefore);
            peaks.push_back(bench::residentPeakMb());
            stalls.push_back(beat.longest);
            waits.push_back(wait);
            seals.push_back(double(sealedAt));
            if (qEnvironmentVariableIsSet("VELMORA_BENCH_STEPS"))
                fprintf(stderr,
                        "run: save wait %.1f ms (ending %lld ms in; %.1f ms with no snapshot due), stall %.1f ms, "
                        "sealed after %lld ms, peak %.0f MiB (from %.0f)\n",
                        wait, (long long)longestAt, idleWaits.back(), beat.longest, (long long)sealedAt, peaks.back(), starts.back());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-window"));
        if (failed) {
            state.SkipWithError("a save failed");
            break;
        }
        opened = {};
        run.reset();
        state.ResumeTiming();
    }
    state.counters["writeWaitMs"] = median(waits);
    state.counters["idleWriteWaitMs"] = median(idleWaits);
    state.counters["stallMs"] = median(stalls);
    state.counters["sealMs"] = median(seals);
    state.counters["peakMiB"] = median(peaks);
    state.counters["startMiB"] = median(starts);
    state.counters["libraryMiB"] = libraryMiB;
    state.counters["boundMiB"] = libraryMiB + 256;
    state.counters["cpuMs"] = median(cpus);
    state.counters["load1"] = bench::load1();
}

} // namespace

BENCHMARK(BM_SaveDuringDueSnapshot)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
