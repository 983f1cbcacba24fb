// An encrypted library unlocked at launch as the program does it: the lock screen of
// VaultSession::openAtLaunch, its passphrase typed and Unlock clicked, then the library opened over
// the working copy, the sync service made, the main window made, handed the vault and shown, and
// its reminders and jobs started, as main does. The library is the generated one of 100,000 notes
// with its 20,000 tasks and 1,000 attachments (VELMORA_BENCH_NOTES and VELMORA_BENCH_ATTACHMENTS
// for other sizes), encrypted under a passphrase with the Argon2id every vault uses.
//
// Counters, each the median over the runs: "longestStallMs", the largest gap between two ticks of a
// 1 ms timer on the window's thread from the click to three seconds after the window is shown
// ("longestStallCpuMs" on the thread's CPU clock, from the unlock's end); "afterUnlockStallMs", the
// largest gap over the first five seconds from the unlock's end, the hand-over and what the window
// does as it starts ("afterUnlockStallCpuMs" on the CPU clock); "handOverStallMs", the largest gap from the
// moment the unlock's work is over (the vault open in its working copy) until the window is shown
// ("handOverStallCpuMs" on the thread's CPU clock, which the machine's load moves less);
// "firstHandOverStallMs", the first run's, which also makes what a process makes once (as every
// start of the program does); "unlockMs", the click to the window shown; "windowThreadCpuMs", that thread's CPU time for it;
// "peakMB", the resident high-water mark of the run; "load1", the machine's load.
//
//   VELMORA_BENCH_DIR=<kept folder> QT_QPA_PLATFORM=offscreen build/dev/bench/bench_unlockhandover
//
// VELMORA_BENCH_STEPS=1 tells each run's figures and where the idle window's resident bytes are
// (bench::tellMemory), VELMORA_BENCH_GAPS=1 every long gap (heartbeat.h).

#include "apps/windows/mainwindow.h"
#include "bench/encryptedlibrary.h"
#include "bench/heartbeat.h"
#include "bench/librarygenerator.h"
#include "bench/machineload.h"
#include "store/core/library.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/migration.h"
#include "vault/opening.h"
#include "vault/session/lockscreen.h"
#include "vault/session/vaultsession.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velm;

namespace {

using velm::bench::median;

const QString passphrase = QStringLiteral("marsupial lanterns drift slowly");

// Types the passphrase into the lock screen once it is up and clicks Unlock, starting the clock.
// When the attempt has opened the vault, the longest stall so far goes to unlocking, and the
// hand-over's is measured from there.
void unlockWhenShown(bench::Heartbeat &beat, QElapsedTimer &clicked, double &cpuAtClick, double &duringUnlock,
                     QElapsedTimer &sinceUnlock)
{
    QWidget *modal = QApplication::activeModalWidget();
    auto *screen = modal ? modal->findChild<app::LockScreen *>() : nullptr;
    if (!screen || !screen->isVisible()) {
        QTimer::singleShot(10, [&] { unlockWhenShown(beat, clicked, cpuAtClick, duringUnlock, sinceUnlock); });
        return;
    }
    QObject::connect(screen, &app::LockScreen::unlocked, screen, [&] {
        beat.beat();
        sinceUnlock.start();
        duringUnlock = beat.longest;
        beat.longest = 0;
        beat.longestCpu = 0;
    });
    for (QLineEdit *field : screen->findChildren<QLineEdit *>()) {
        if (field->isVisible())
            field->setText(passphrase);
    }
    for (QPushButton *button : screen->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Unlock")) {
            beat.start();
            clicked.start();
            cpuAtClick = bench::threadCpuMs();
            button->click();
            return;
        }
    }
}

void BM_UnlockToWindow(benchmark::State &state)
{
    const QString source = bench::keptEncryptedLibrary(passphrase);
    std::vector<double> stalls, stallsCpu, handOvers, handOversCpu, afterUnlocks, afterUnlocksCpu, unlocks, cpu, peaks;
    for (auto _ : state) {
        QTemporaryDir run(bench::benchFilePath(QStringLiteral("unlockhandover-run-XXXXXX")));
        bench::copyFolder(source, run.path());
        // Kept on this PC, as a library that went through the first start's storage setup.
        storage::saveStorageSettings(storage::storageSettingsPath(run.path()),
                                     storage::makeStorageSettings(storage::ProviderConfiguration{}));
        // Every run starts as a first unlock on this PC: no pins, no settings of an earlier one.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, run.filePath(QStringLiteral("settings")));
        bench::resetResidentPeak();

        bench::Heartbeat beat;
        QElapsedTimer clicked;
        double cpuAtClick = 0;
        double duringUnlock = 0;
        QElapsedTimer sinceUnlock;
        QTimer::singleShot(0, [&] { unlockWhenShown(beat, clicked, cpuAtClick, duringUnlock, sinceUnlock); });
        const std::optional<QString> database = app::VaultSession::openAtLaunch(run.path());
        app::VaultSession *session = app::VaultSession::instance();
        if (!database || !session) {
            state.SkipWithError("the vault didn't open");
            break;
        }
        session->quit = [](int) {};
        session->startAgain = [] {};

        // The steps of main, with the lock screen painting between them as there.
        QElapsedTimer step;
        step.start();
        const auto stepDone = [&step](const char *what) {
            if (qEnvironmentVariableIsSet("VELMORA_BENCH_STEPS"))
                fprintf(stderr, "  %s: %.1f ms\n", what, double(step.nsecsElapsed()) / 1e6);
            app::VaultSession::handOverStep();
            step.restart();
        };
        std::unique_ptr<store::Library> library = store::Library::open(*database);
        stepDone("library opened");
        auto sync = std::make_unique<storage::SyncService>(std::optional<QString>(run.path()));
        stepDone("sync service made");
        auto window = std::make_unique<app::MainWindow>(*library, nullptr, app::MainWindow::FirstCounts::afterFirstPaint);
        stepDone("main window made");
        session->watch(window.get(), sync.get());
        session->applyExportPolicy(library.get());
        app::attachVault(*sync, session->manifestStore());
        window->setSyncService(sync.get(), *database);
        sync->start(window.get());
        stepDone("vault handed to the window");
        window->resize(1280, 800);
        window->show();
        app::VaultSession::endHandOverWhenPainted(window.get());
        window->startReminders();
        window->startJobs();
        const double shownMs = double(clicked.nsecsElapsed()) / 1e6;
        const double cpuMs = bench::threadCpuMs() - cpuAtClick;
        beat.beat();
        const double handOver = beat.longest;
        const double handOverCpu = beat.longestCpu;
        // The first five seconds from the unlock's end, then on to three seconds after the window
        // was shown where that is later.
        const double sinceUnlockMs = double(sinceUnlock.nsecsElapsed()) / 1e6;
        bench::runEventsFor(std::max(0, 5000 - int(sinceUnlockMs)));
        beat.beat();
        const double afterUnlock = beat.longest;
        const double afterUnlockCpu = beat.longestCpu;
        bench::runEventsFor(std::max(0, 3000 - int(double(sinceUnlock.nsecsElapsed()) / 1e6 - sinceUnlockMs)));
        beat.stop();
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_STEPS"))
            bench::tellMemory("window idle");
        beat.longest = std::max({beat.longest, duringUnlock, handOver});

        state.PauseTiming();
        stalls.push_back(beat.longest);
        stallsCpu.push_back(beat.longestCpu);
        handOvers.push_back(handOver);
        handOversCpu.push_back(handOverCpu);
        afterUnlocks.push_back(afterUnlock);
        afterUnlocksCpu.push_back(afterUnlockCpu);
        unlocks.push_back(shownMs);
        cpu.push_back(cpuMs);
        peaks.push_back(bench::residentPeakMb());
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_STEPS"))
            fprintf(stderr,
                    "run: longest %.1f ms (unlocking %.1f, hand-over %.1f, on its CPU clock %.1f, 5 s after the "
                    "unlock %.1f, on its CPU clock %.1f), shown after %.0f ms\n",
                    beat.longest, duringUnlock, handOver, handOverCpu, afterUnlock, afterUnlockCpu, shownMs);
        sync->stop();
        window.reset();
        sync.reset();
        library.reset();
        app::VaultSession::end();
        state.ResumeTiming();
    }
    state.counters["longestStallMs"] = median(stalls);
    state.counters["longestStallCpuMs"] = median(stallsCpu);
    state.counters["afterUnlockStallMs"] = median(afterUnlocks);
    state.counters["afterUnlockStallCpuMs"] = median(afterUnlocksCpu);
    state.counters["handOverStallMs"] = median(handOvers);
    state.counters["firstHandOverStallMs"] = handOvers.empty() ? 0 : handOvers.front();
    state.counters["handOverStallCpuMs"] = median(handOversCpu);
    state.counters["firstHandOverStallCpuMs"] = handOversCpu.empty() ? 0 : handOversCpu.front();
    state.counters["unlockMs"] = median(unlocks);
    state.counters["windowThreadCpuMs"] = median(cpu);
    state.counters["peakMB"] = median(peaks);
    state.counters["load1"] = bench::load1();
}

BENCHMARK(BM_UnlockToWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orrindale"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
