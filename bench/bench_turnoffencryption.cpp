// Turn Off Encryption as a user starts it, through the Encryption page's button with the vault's
// real operations, for a generated library of 100,000 notes with 2,000 attachments (fewer when
// VELMORA_BENCH_NOTES and VELMORA_BENCH_ATTACHMENTS say so), the session open as after an unlock:
// /0 with the page in a bare window, /1 with the page's Settings window over the real main window
// of the open library, shown, its reminders and jobs started, as the program has it.
// Beside wall and CPU time, "stallMs" is the longest gap between two ticks of a 1 ms timer on the
// window's thread while the action runs, the worst of the runs (its goal: under 50 ms),
// "offMs" the decrypting itself, "peakMB" the resident high-water mark, "load1" the machine's load.
//
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_turnoffencryption

#include "apps/windows/mainwindow.h"
#include "bench/heartbeat.h"
#include "bench/librarygenerator.h"
#include "bench/machineload.h"
#include "store/core/library.h"
#include "storage/devicekeys.h"
#include "sync/service/synchost.h"
#include "sync/service/syncservice.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/migration.h"
#include "vault/opening.h"
#include "vault/session/securitysettingspage.h"
#include "vault/session/vaultsession.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <stdexcept>

using namespace velm;

namespace {

const QString passphrase = QStringLiteral("marsupial lanterns drift slowly");

// Keeps no key: storing reports failure and reading yields nothing, so a session built with it has
// no device key to fall back on and the passphrase is the way in.
struct NoDeviceKeys : storage::DeviceKeyStore {
    bool store(const QByteArray &, const QUuid &, quint32) override { return false; }
    std::optional<QByteArray> read(const QUuid &, quint32, const QString &) override { return std::nullopt; }
    void remove(const QUuid &) override {}
    bool check(const QUuid &, quint32) override { return false; }
};

// Both a widget and a sync host, so in the /0 case one object can parent the settings dialog and
// be handed to the sync service. The host calls do nothing and return fixed answers.
class Window : public QWidget, public storage::SyncHost {
public:
    QString libraryPath() const override { return {}; }
    bool flushPendingEdits() override { return true; }
    void libraryChangedBySync(const sync::SyncReport &) override {}
    void itemChangedBySync(const store::SyncConflict &) override {}
    void inform(const QString &) override {}
    void warn(const QString &) override {}
    void showError(const QString &) override {}
    bool openSignInPage(const QUrl &) override { return false; }
};

// Built once and then only copied from. The member order matters: the path is made from dir, so
// dir has to be initialised first.
struct Fixture {
    QTemporaryDir dir;
    QString encrypted = dir.filePath(QStringLiteral("encrypted"));
    crypto::keymanager::Created vault = crypto::keymanager::create(passphrase, crypto::randomUuid(), {65536, 3, 1, 0x13});

    Fixture()
    {
        QDir().mkpath(encrypted);
        bench::GeneratorOptions options;
        options.notes = bench::sizeSetting("VELMORA_BENCH_NOTES", 100000);
        bench::GeneratedLibrary generated = bench::generateLibrary(vault::libraryFile(encrypted), options);
        // The fixed seed gives the same attachment sizes and bytes in each process, so results of
        // separate runs can be compared.
        QRandomGenerator random(11);
        const int attachments = bench::sizeSetting("VELMORA_BENCH_ATTACHMENTS", 2000);
        generated.library->transaction([&] {
            for (int i = 0; i < attachments; ++i) {
                // Sizes run from 1,024 to 205,823 bytes, about 101 KB on average, so 2,000
                // attachments add roughly 207 MB to the library.
                QByteArray bytes(1024 + qsizetype(random.bounded(200 * 1024)), Qt::Uninitialized);
                random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
                QBuffer buffer(&bytes);
                generated.library->addResource(buffer, QStringLiteral("a%1.bin").arg(i), QStringLiteral("a"), QString(),
                                               QString());
            }
        });
        // Lets go of the open library before encryption works on the folder that holds its file.
        generated.library.reset();
        vault::enableEncryption(encrypted, vault.manifest, vault.keys).reset();
        vault::recoverMigration(encrypted);
    }
};

// Answers the passphrase prompt as a user does; progress windows are left alone.
void answerPrompts()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A widget without the property reads as false here, so only windows that set it to true are
    // skipped.
    if (!modal || modal->property("velmoraProgress").toBool())
        return;
    // A prompt without a text field is still confirmed below; where there is one, it is filled
    // before the click that submits it.
    if (auto *field = modal->findChild<QLineEdit *>())
        field->setText(passphrase);
    for (QAbstractButton *button : modal->findChildren<QAbstractButton *>()) {
        if (button->text() == QStringLiteral("Turn Off Encryption")) {
            button->click();
            // Stops at once, since the click can close the prompt and leave the other buttons in
            // the list dangling.
            return;
        }
    }
}

void BM_TurnOffThroughThePage(benchmark::State &state)
{
    // Static, so the costly library is generated on the first call, outside the timed loop, and
    // reused by the second argument.
    static Fixture f;
    const bool inMainWindow = state.range(0) != 0;
    app::VaultSession::deviceKeysFactory() = [](quint64) { return std::make_unique<NoDeviceKeys>(); };
    double longestStall = 0;
    double offSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Turning encryption off changes the folder, so each iteration works on a fresh encrypted
        // copy.
        auto run = std::make_unique<QTemporaryDir>();
        bench::copyFolder(f.encrypted, run->path());
        vault::VaultPins pins(nullptr);
        app::VaultSession *session = app::VaultSession::begin(
            run->path(), vault::openVault(vault::unlockWithPassphrase(vault::vaultFolder(run->path()), passphrase), pins,
                                          false));
        // Empty hooks keep the session from ending or restarting the benchmark process.
        session->quit = [](int) {};
        session->startAgain = [] {};
        Window bare;
        // Declared before the window, which refers to it, so that the window is destroyed first
        // when the loop is left early.
        std::unique_ptr<store::Library> library;
        std::unique_ptr<app::MainWindow> main;
        storage::SyncService sync(std::nullopt);
        QWidget *host = &bare;
        if (inMainWindow) {
            library = store::Library::open(session->workingCopy()->name());
            main = std::make_unique<app::MainWindow>(*library, nullptr, app::MainWindow::FirstCounts::afterFirstPaint);
            session->watch(main.get(), &sync);
            app::attachVault(sync, session->manifestStore());
            main->setSyncService(&sync, session->workingCopy()->name());
            sync.start(main.get());
            main->resize(1280, 800);
            main->show();
            main->startReminders();
            main->startJobs();
            // Its first seconds are the launch's, not the action's.
            bench::runEventsFor(3000);
            host = main.get();
        } else {
            sync.setVaultKeys(session->manifestStore());
            sync.start(&bare);
        }
        auto *settings = new QDialog(host);
        bool relaunched = false;
        app::SecuritySettingsPage::Options options;
        options.dataFolder = run->path();
        // Stands in for the restart and doubles as the sign of success: the flag is checked once
        // turnOff() returns.
        options.operations.relaunch = [&relaunched] { relaunched = true; };
        auto *page = new app::SecuritySettingsPage(&sync, options, settings);
        QTimer answers;
        QObject::connect(&answers, &QTimer::timeout, &answerPrompts);
        // The timer fires only while events are processed, so it answers prompts from inside
        // turnOff(). A prompt may wait about 20 ms for the next tick, and that wait counts in the
        // measured time.
        answers.start(20);
        bench::Heartbeat beat;
        QElapsedTimer took;
        state.ResumeTiming();

        took.start();
        beat.start();
        page->turnOff();
        beat.stop();
        // The stall keeps the worst run, while the time is summed and averaged after the loop:
        // runs of 2.0, 2.2 and 2.4 s give an offMs of 2200.
        longestStall = std::max(longestStall, beat.longest);
        offSeconds += double(took.nsecsElapsed()) / 1e9;

        state.PauseTiming();
        answers.stop();
        if (!relaunched) {
            state.SkipWithError("encryption wasn't turned off");
            break;
        }
        // Teardown goes from user to used. The page holds the sync service, and the dialog is a
        // child of the host, so both go before the main window would delete them itself. The
        // window goes before its library, the library before the session whose working copy it
        // opened, and the sync service drops the session's keys before the session ends. The
        // folder goes last.
        delete page;
        delete settings;
        sync.stop();
        main.reset();
        library.reset();
        sync.setVaultKeys(nullptr);
        app::VaultSession::end();
        run.reset();
        state.ResumeTiming();
    }
    // The lower bound of 1 avoids dividing by zero when no iteration was counted.
    state.counters["offMs"] = offSeconds * 1000 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["stallMs"] = longestStall;
    state.counters["peakMB"] = bench::residentPeakMb();
    state.counters["load1"] = bench::load1();
}

} // namespace

// Three fixed iterations, because each needs a long untimed setup. CPU time covers all threads of
// the process, so work done off the window's thread is counted too.
BENCHMARK(BM_TurnOffThroughThePage)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin on construction; a value
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Sends standard paths to Qt's test locations, away from the user's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
