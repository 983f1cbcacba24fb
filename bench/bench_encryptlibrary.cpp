// Turning encryption on and off for a generated library of 10,000 and of 100,000 notes, with one
// attachment for every ten notes (VELMORA_BENCH_NOTES and VELMORA_BENCH_ATTACHMENTS run one size
// alone): each against the least it could cost, reading the image and every attachment once and
// sealing (or opening) them; and the vault's other actions on the same library: an unlock (the
// vault opened into its working copy), New Keys and Back Up. The counter "peakMiB" is the resident
// memory's peak during the timed work (with the open library's working copy, for the actions on
// an open library), "startMiB" what was resident as the last run started, "libraryMiB" the
// library file's size and "boundMiB" that size plus 256 MiB, the most the peak may reach. For Back
// Up, "writeWaitMs" is the longest a write coming every millisecond on a connection of its own took.

#include "bench/librarygenerator.h"
#include "store/workingcopy/workingcopy.h"
#include "vault/backups.h"
#include "vault/blobcipher.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/migration.h"
#include "vault/opening.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <thread>
#include <memory>
#include <stdexcept>

#include <malloc.h>

using namespace velm;

namespace {

int setting(const char *name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

double statusMiB(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}
// The process's resident peak since the last reset, in MiB.
double peakMiB()
{
    return statusMiB("VmHWM:");
}
// What is resident as the timed work starts (the open library's working copy among it).
double startMiB = 0;

// Starts a new peak. Memory that an earlier run freed but the allocator still holds (a thread's
// arena keeps it) is given back first, or it would count.
void resetPeak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    startMiB = statusMiB("VmRSS:");
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

struct Fixture {
    QTemporaryDir dir;
    QString plain = dir.filePath(QStringLiteral("plain"));
    QString encrypted = dir.filePath(QStringLiteral("encrypted"));
    crypto::keymanager::ManifestAndKeys vault =
        crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
    double libraryMiB = 0;

    explicit Fixture(int notes)
    {
        QDir().mkpath(plain);
        bench::GeneratorOptions options;
        options.notes = notes;
        bench::GeneratedLibrary generated = bench::generateLibrary(vault::libraryFile(plain), options);
        // Attachments of 1 to 200 KiB, a few of them several MiB, as photos and PDFs come.
        QRandomGenerator random(7);
        const int attachments = setting("VELMORA_BENCH_ATTACHMENTS", notes / 10);
        generated.library->transaction([&] {
            for (int i = 0; i < attachments; ++i) {
                const qsizetype size = i % 100 == 0 ? 4 << 20 : 1024 + qsizetype(random.bounded(200 * 1024));
                QByteArray bytes(size, Qt::Uninitialized);
                random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
                QBuffer buffer(&bytes);
                generated.library->addResource(buffer, QStringLiteral("a%1.bin").arg(i), QStringLiteral("a"), QString(),
                                               QString());
            }
        });
        generated.library.reset();
        const QString library = vault::libraryFile(plain);
        libraryMiB = double(fileSize(library) + fileSize(library + QStringLiteral("-wal"))) / 1048576.0;
        bench::copyFolder(plain, encrypted);
        vault::enableEncryption(encrypted, vault.manifest, vault.keys).reset();
        vault::recoverMigration(encrypted);
    }
};

// One library per size, made when a benchmark first needs it and kept for the others.
Fixture &fixture(const benchmark::State &state)
{
    static std::map<int, std::unique_ptr<Fixture>> made;
    const int notes = setting("VELMORA_BENCH_NOTES", int(state.range(0)));
    std::unique_ptr<Fixture> &slot = made[notes];
    if (!slot)
        slot = std::make_unique<Fixture>(notes);
    return *slot;
}

void reportMemory(benchmark::State &state, const Fixture &f, double peak)
{
    state.counters["peakMiB"] = peak;
    state.counters["startMiB"] = startMiB;
    state.counters["libraryMiB"] = f.libraryMiB;
    state.counters["boundMiB"] = f.libraryMiB + 256;
}

void BM_EnableEncryption(benchmark::State &state)
{
    Fixture &f = fixture(state);
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Made and removed with the timer stopped.
        auto run = std::make_unique<QTemporaryDir>();
        bench::copyFolder(f.plain, run->path());
        resetPeak();
        state.ResumeTiming();
        vault::enableEncryption(run->path(), f.vault.manifest, f.vault.keys).reset();
        state.PauseTiming();
        peak = std::max(peak, peakMiB());
        run.reset();
        state.ResumeTiming();
    }
    reportMemory(state, f, peak);
}

// Reading the image and every attachment once, and sealing them.
void BM_ReadAndSeal(benchmark::State &state)
{
    Fixture &f = fixture(state);
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        state.ResumeTiming();
        const QByteArray image = store::snapshotOfFile(vault::libraryFile(f.plain));
        benchmark::DoNotOptimize(crypto::envelope::seal(image, crypto::envelope::snapshot, crypto::randomBytes(32),
                                                        f.vault.keys, crypto::randomUuid()));
        vault::VaultBlobCipher cipher(f.vault.keys);
        for (const vault::AttachmentFile &file : vault::attachmentFiles(vault::resourcesFolder(f.plain))) {
            QFile in(file.path);
            in.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(cipher.seal(file.sha256, in.readAll()));
        }
        state.PauseTiming();
        peak = std::max(peak, peakMiB());
        state.ResumeTiming();
    }
    reportMemory(state, f, peak);
}

void BM_DisableEncryption(benchmark::State &state)
{
    Fixture &f = fixture(state);
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<QTemporaryDir>();
        bench::copyFolder(f.encrypted, run->path());
        vault::VaultPins pins(nullptr);
        vault::OpenedVault opened = vault::openVault(
            vault::unlockWithDeviceKey(vault::vaultFolder(run->path()), f.vault.keys.root.toByteArray()), pins, false);
        opened.workingCopy->setWritesPaused(true);
        opened.lockFile.reset();
        resetPeak();
        state.ResumeTiming();
        vault::disableEncryption(run->path(), *opened.workingCopy, *opened.store);
        state.PauseTiming();
        peak = std::max(peak, peakMiB());
        opened = {};
        run.reset();
        state.ResumeTiming();
    }
    reportMemory(state, f, peak);
}

// The unlock's opening of the vault, from its files to the working copy (a device key stands in
// for the passphrase, whose Argon2id takes 64 MiB whatever the library).
void BM_Unlock(benchmark::State &state)
{
    Fixture &f = fixture(state);
    double peak = 0;
    QTemporaryDir run;
    bench::copyFolder(f.encrypted, run.path());
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        state.ResumeTiming();
        {
            vault::VaultPins pins(nullptr);
            vault::OpenedVault opened = vault::openVault(
                vault::unlockWithDeviceKey(vault::vaultFolder(run.path()), f.vault.keys.root.toByteArray()),
                pins, false);
            state.PauseTiming();
            peak = std::max(peak, peakMiB());
        }
        state.ResumeTiming();
    }
    reportMemory(state, f, peak);
}

// New Keys on the open library, as the page runs it: writes paused and the lock let go.
void BM_NewKeys(benchmark::State &state)
{
    Fixture &f = fixture(state);
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<QTemporaryDir>();
        bench::copyFolder(f.encrypted, run->path());
        vault::VaultPins pins(nullptr);
        vault::OpenedVault opened = vault::openVault(
            vault::unlockWithDeviceKey(vault::vaultFolder(run->path()), f.vault.keys.root.toByteArray()),
            pins, false);
        opened.workingCopy->setWritesPaused(true);
        opened.lockFile.reset();
        resetPeak();
        state.ResumeTiming();
        benchmark::DoNotOptimize(vault::replaceKeys(run->path(), *opened.workingCopy, *opened.store,
                                                    QStringLiteral("a new passphrase"),
                                                    [](const crypto::RecoveryKey &) { return true; }));
        state.PauseTiming();
        peak = std::max(peak, peakMiB());
        opened = {};
        run.reset();
        state.ResumeTiming();
    }
    reportMemory(state, f, peak);
}

// Back Up of the open library, which goes on taking writes meanwhile.
void BM_BackUp(benchmark::State &state)
{
    Fixture &f = fixture(state);
    double peak = 0;
    QTemporaryDir run;
    bench::copyFolder(f.encrypted, run.path());
    vault::VaultPins pins(nullptr);
    vault::OpenedVault opened = vault::openVault(
        vault::unlockWithDeviceKey(vault::vaultFolder(run.path()), f.vault.keys.root.toByteArray()), pins,
        false);
    double longestWait = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<QTemporaryDir>();
        resetPeak();
        // A write that comes every millisecond on a connection of its own: the longest one took.
        std::atomic<bool> backingUp{true};
        std::thread writer([&] {
            {
                QSqlDatabase db = store::addWorkingCopyDatabase(QStringLiteral("bench-writer"));
                db.setDatabaseName(opened.workingCopy->name());
                db.open();
                int n = 0;
                while (backingUp) {
                    QElapsedTimer waited;
                    waited.start();
                    QSqlQuery(db).exec(
                        QStringLiteral("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('bench.writer', '%1')").arg(++n));
                    longestWait = std::max(longestWait, double(waited.nsecsElapsed()) / 1e6);
                    QThread::msleep(1);
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("bench-writer"));
        });
        state.ResumeTiming();
        benchmark::DoNotOptimize(vault::writeEncryptedBackup(*opened.workingCopy, *opened.store,
                                                             target->filePath(QStringLiteral("backup"))));
        state.PauseTiming();
        backingUp = false;
        writer.join();
        peak = std::max(peak, peakMiB());
        target.reset();
        state.ResumeTiming();
    }
    reportMemory(state, f, peak);
    state.counters["writeWaitMs"] = longestWait;
}

// Taking the working copy's image and opening every sealed attachment once.
void BM_ReadAndOpen(benchmark::State &state)
{
    Fixture &f = fixture(state);
    vault::VaultPins pins(nullptr);
    QTemporaryDir run;
    bench::copyFolder(f.encrypted, run.path());
    vault::OpenedVault opened = vault::openVault(
        vault::unlockWithDeviceKey(vault::vaultFolder(run.path()), f.vault.keys.root.toByteArray()), pins, false);
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        state.ResumeTiming();
        const QByteArray image = opened.workingCopy->snapshot();
        vault::VaultBlobCipher cipher(f.vault.keys);
        for (const QString &sha : store::snapshotQuery(image, QStringLiteral("SELECT DISTINCT sha256 FROM resources"))) {
            const QString stored = cipher.storedName(sha);
            QFile in(vault::vaultFolder(run.path()) + QStringLiteral("/blobs/") + stored.left(2) + QLatin1Char('/') + stored);
            in.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(cipher.open(sha, in.readAll()));
        }
        state.PauseTiming();
        peak = std::max(peak, peakMiB());
        state.ResumeTiming();
    }
    reportMemory(state, f, peak);
}

BENCHMARK(BM_EnableEncryption)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(10000)->Arg(100000);
BENCHMARK(BM_ReadAndSeal)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(10000)->Arg(100000);
BENCHMARK(BM_DisableEncryption)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(10000)->Arg(100000);
BENCHMARK(BM_ReadAndOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(10000)->Arg(100000);
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(10000)->Arg(100000);
BENCHMARK(BM_NewKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(10000)->Arg(100000);
BENCHMARK(BM_BackUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(10000)->Arg(100000);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
