// The vault's actions on an open library as a user starts them: the Privacy & Security page's
// button clicked in a Settings window over the real main window (shown, its reminders and jobs
// started), every prompt answered as a user does (the passphrase typed, the new passphrase twice,
// the new recovery key's saving confirmed, the backup's folder chosen, the last message closed).
// /0 Turn Off Encryption, /1 New Keys After a Compromise, /2 Back Up Encrypted Library. The library
// is the one bench_unlockhandover unlocks: 100,000 notes with 20,000 tasks and 1,000 attachments
// (VELMORA_BENCH_NOTES and VELMORA_BENCH_ATTACHMENTS for other sizes), kept under VELMORA_BENCH_DIR.
//
// Counters, each the median over the runs: "stallMs", the largest gap between two ticks of a 1 ms
// timer on the window's thread from the click until the action is over; "peakMiB", the resident
// high-water mark, reset just before the click, and "startMiB" what was resident then; "libraryMiB", the open library's size, and
// "boundMiB", that plus 256 MiB; "actionMs" and "cpuMs", the action's wall and the process's CPU
// time; for Back Up, "writeWaitMs", the longest a write made every 50 ms on a connection of its own
// took while the backup was written, and "idleWriteWaitMs" the same for three seconds before the
// click, with the window alone; "load1", the machine's load.
//
//   VELMORA_BENCH_DIR=<kept folder> QT_QPA_PLATFORM=offscreen build/dev/bench/bench_securitypage
//
// VELMORA_BENCH_STEPS=1 tells each run's figures, and where the resident bytes are just before the
// click and after the action (bench::tellMemory).

#include "apps/windows/mainwindow.h"
#include "bench/encryptedlibrary.h"
#include "bench/heartbeat.h"
#include "bench/librarygenerator.h"
#include "bench/machineload.h"
#include "store/core/library.h"
#include "store/workingcopy/workingcopy.h"
#include "storage/devicekeys.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/migration.h"
#include "vault/opening.h"
#include "vault/session/lockscreen.h"
#include "vault/session/securitysettingspage.h"
#include "vault/session/vaultsession.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace velm;

namespace {

using velm::bench::median;
using velm::bench::processCpuMs;

const QString passphrase = QStringLiteral("marsupial lanterns drift slowly");
const QString newPassphrase = QStringLiteral("heron quilts under amber rain");

enum Action { turnOff = 0, newKeys = 1, backUp = 2 };

struct NoDeviceKeys : storage::DeviceKeyStore {
    bool store(const QByteArray &, const QUuid &, quint32) override { return false; }
    std::optional<QByteArray> read(const QUuid &, quint32, const QString &) override { return std::nullopt; }
    void remove(const QUuid &) override {}
    bool check(const QUuid &, quint32) override { return false; }
};

QPushButton *buttonNamed(QWidget *in, const QString &text)
{
    for (QPushButton *button : in->findChildren<QPushButton *>()) {
        if (button->isEnabled() && button->text().remove(QLatin1Char('&')) == text)
            return button;
    }
    return nullptr;
}

// Answers whatever the action asks, as a user does; progress windows are left alone. The texts of
// the messages closed are kept, so that a failure shows.
void answerPrompts(QStringList &messages)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal->property("velmoraProgress").toBool())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        messages << box->text();
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else if (!box->buttons().isEmpty())
            box->buttons().front()->click();
        return;
    }
    const QList<app::SecretField *> fields = modal->findChildren<app::SecretField *>();
    if (auto *saved = modal->findChild<QCheckBox *>(); saved && fields.isEmpty()) {
        saved->setChecked(true);
        if (auto *buttons = modal->findChild<QDialogButtonBox *>())
            buttons->button(QDialogButtonBox::Ok)->click();
        return;
    }
    if (fields.size() == 2) {
        for (app::SecretField *field : fields)
            field->setText(newPassphrase);
        if (auto *buttons = modal->findChild<QDialogButtonBox *>())
            buttons->button(QDialogButtonBox::Ok)->click();
        return;
    }
    if (fields.size() == 1) {
        fields.front()->setText(passphrase);
        for (const QString &text : {QStringLiteral("Turn Off Encryption"), QStringLiteral("Continue")}) {
            if (QPushButton *button = buttonNamed(modal, text)) {
                button->click();
                return;
            }
        }
    }
}

// The open library's size: what every action's memory is bounded by.
double librarySizeMiB(const QString &database)
{
    double size = 0;
    {
        QSqlDatabase db = store::addWorkingCopyDatabase(QStringLiteral("bench-size"));
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size")) &&
                query.next())
                size = query.value(0).toDouble() / (1024.0 * 1024.0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-size"));
    return size;
}

// A write every 50 ms on a connection of its own, as a save from another window would: the longest
// one took.
class Writer {
public:
    explicit Writer(const QString &database)
        : thread([this, database] {
              {
                  QSqlDatabase db = store::addWorkingCopyDatabase(QStringLiteral("bench-writer"));
                  db.setDatabaseName(database);
                  if (!db.open()) {
                      failed = true;
                      return;
                  }
                  int n = 0;
                  while (!stop) {
                      QElapsedTimer took;
                      took.start();
                      QSqlQuery query(db);
                      if (!query.exec(QStringLiteral("INSERT OR REPLACE INTO app_meta (key, value) VALUES "
                                                     "('bench.writer', '%1')")
                                          .arg(++n)))
                          failed = true;
                      const double ms = double(took.nsecsElapsed()) / 1e6;
                      longest = std::max(longest.load(), ms);
                      QThread::msleep(50);
                  }
              }
              QSqlDatabase::removeDatabase(QStringLiteral("bench-writer"));
          })
    {}
    double finish()
    {
        stop = true;
        thread.join();
        return failed ? -1 : longest.load();
    }

private:
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<double> longest{0};
    std::thread thread;
};

void BM_ActionThroughThePage(benchmark::State &state)
{
    const auto action = Action(state.range(0));
    const QString source = bench::keptEncryptedLibrary(passphrase);
    app::VaultSession::deviceKeysFactory() = [](quint64) { return std::make_unique<NoDeviceKeys>(); };
    std::vector<double> stalls, peaks, walls, cpus, waits, idleWaits, starts;
    double libraryMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<QTemporaryDir>(bench::benchFilePath(QStringLiteral("securitypage-run-XXXXXX")));
        bench::copyFolder(source, run->path());
        storage::saveStorageSettings(storage::storageSettingsPath(run->path()),
                                     storage::makeStorageSettings(storage::ProviderConfiguration{}));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, run->filePath(QStringLiteral("settings")));
        QTemporaryDir backups(bench::benchFilePath(QStringLiteral("securitypage-backups-XXXXXX")));

        vault::VaultPins pins(nullptr);
        app::VaultSession *session = app::VaultSession::begin(
            run->path(), vault::openVault(vault::unlockWithPassphrase(vault::vaultFolder(run->path()), passphrase), pins,
                                          false));
        session->quit = [](int) {};
        session->startAgain = [] {};
        const QString database = session->workingCopy()->name();
        std::unique_ptr<store::Library> library = store::Library::open(database);
        auto sync = std::make_unique<storage::SyncService>(std::optional<QString>(run->path()));
        auto main = std::make_unique<app::MainWindow>(*library, nullptr, app::MainWindow::FirstCounts::afterFirstPaint);
        session->watch(main.get(), sync.get());
        app::attachVault(*sync, session->manifestStore());
        main->setSyncService(sync.get(), database);
        sync->start(main.get());
        main->resize(1280, 800);
        main->show();
        main->startReminders();
        main->startJobs();
        // Its first seconds are the launch's, not the action's.
        bench::runEventsFor(3000);
        libraryMiB = librarySizeMiB(database);

        auto *settings = new QDialog(main.get());
        bool relaunched = false;
        app::SecuritySettingsPage::Options options;
        options.dataFolder = run->path();
        options.operations.relaunch = [&relaunched] { relaunched = true; };
        const QString chosen = backups.path();
        options.operations.chooseFolder = [chosen](QWidget *, const QString &) { return chosen; };
        auto *page = new app::SecuritySettingsPage(sync.get(), options, settings);
        settings->resize(760, 560);
        settings->show();
        bench::runEventsFor(200);
        const QString buttonText = action == turnOff   ? QStringLiteral("Turn Off Encryption\u2026")
                                   : action == newKeys ? QStringLiteral("New Keys After a Compromise\u2026")
                                                       : QStringLiteral("Back Up Encrypted Library\u2026");
        QPushButton *button = buttonNamed(page, buttonText);
        if (!button) {
            state.SkipWithError("the page has no such button");
            break;
        }
        QStringList messages;
        QTimer answers;
        QObject::connect(&answers, &QTimer::timeout, [&messages] { answerPrompts(messages); });
        answers.start(20);
        std::unique_ptr<Writer> writer;
        if (action == backUp) {
            // The same writes for as long with the window alone, as what they cost without a backup.
            writer = std::make_unique<Writer>(database);
            bench::runEventsFor(3000);
            idleWaits.push_back(writer->finish());
            writer = std::make_unique<Writer>(database);
        }
        bench::Heartbeat beat;
        QElapsedTimer took;
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_STEPS"))
            bench::tellMemory("before the click");
        bench::resetResidentPeak();
        starts.push_back(bench::residentMb());
        const double cpuBefore = processCpuMs();
        state.ResumeTiming();

        took.start();
        beat.start();
        button->click();
        beat.stop();
        const double wall = double(took.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        const double cpu = processCpuMs() - cpuBefore;
        const double peak = bench::residentPeakMb();
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_STEPS"))
            bench::tellMemory("after the action");
        answers.stop();
        if (writer)
            waits.push_back(writer->finish());
        const bool done = action == backUp ? !messages.filter(QStringLiteral("Your encrypted backup is in")).isEmpty()
                                           : relaunched;
        if (!done) {
            state.SkipWithError(qPrintable(QStringLiteral("the action didn't finish: ") + messages.join(QStringLiteral(" / "))));
            break;
        }
        stalls.push_back(beat.longest);
        peaks.push_back(peak);
        walls.push_back(wall);
        cpus.push_back(cpu);
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_STEPS"))
            fprintf(stderr,
                    "run: stall %.1f ms, peak %.0f MiB (from %.0f), %.0f ms, CPU %.0f ms, write wait %.1f ms (alone %.1f)\n",
                    beat.longest, peak, starts.back(), wall, cpu, waits.empty() ? 0.0 : waits.back(),
                    idleWaits.empty() ? 0.0 : idleWaits.back());
        delete settings;
        sync->stop();
        main.reset();
        sync.reset();
        library.reset();
        app::VaultSession::end();
        run.reset();
        state.ResumeTiming();
    }
    state.counters["stallMs"] = median(stalls);
    state.counters["peakMiB"] = median(peaks);
    state.counters["startMiB"] = median(starts);
    state.counters["libraryMiB"] = libraryMiB;
    state.counters["boundMiB"] = libraryMiB + 256;
    state.counters["actionMs"] = median(walls);
    state.counters["cpuMs"] = median(cpus);
    if (!waits.empty()) {
        state.counters["writeWaitMs"] = median(waits);
        state.counters["idleWriteWaitMs"] = median(idleWaits);
    }
    state.counters["load1"] = bench::load1();
}

} // namespace

BENCHMARK(BM_ActionThroughThePage)->Arg(turnOff)->Arg(newKeys)->Arg(backUp)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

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
