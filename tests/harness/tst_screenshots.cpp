// The screenshot runner over a table of stand-in sequences: which run for a kind and in what order,
// what each receives, the sample storage it prepares, the failure count, and its bounded waits.
#include "apps/windows/appearance.h"
#include "harness/picturesteps.h"
#include "harness/screenshots.h"
#include "storage/credentials.h"
#include "store/core/library.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace tst_screenshots {

using namespace velm;
using app::ScreenshotSequences;

// A table whose every sequence writes one line to the log (its name and what it was handed) and
// returns its own failure count, so that sums show which ran.
struct Recorder {
    // One line per sequence called, in call order, so a wrong order shows as well as a wrong
    // choice.
    QStringList log;
    QString sampleNoteId;
    storage::SyncService *service = nullptr;
    app::LookHooks hooks;
    // Stays false unless a sequence that takes a LookFunction got a non-empty one.
    bool lookGiven = false;

    // The lambdas hold a pointer to this recorder, so it has to outlive the table and must not be
    // moved while the table is in use.
    ScreenshotSequences table()
    {
        ScreenshotSequences t;
        t.paper = [this](store::Library &, const QString &folder) { return note("paper " + folder, 1); };
        t.process = [this](store::Library &, const QString &folder) { return note("process " + folder, 2); };
        t.text = [this](store::Library &, const QString &db, const QString &folder, const app::LookFunction &look) {
            lookGiven = bool(look);
            return note("text " + db + " " + folder, 3);
        };
        t.vim = [this](store::Library &, const QString &folder) { return note("vim " + folder, 4); };
        t.clipboard = [this](store::Library &, const QString &db, const QString &folder,
                             const app::LookFunction &look) {
            lookGiven = bool(look);
            return note("clipboard " + db + " " + folder, 5);
        };
        t.account = [this](store::Library &, const QString &folder, const app::LookFunction &look) {
            lookGiven = bool(look);
            return note("account " + folder, 6);
        };
        t.signatures = [this](store::Library &, const QString &folder, const app::LookFunction &look) {
            lookGiven = bool(look);
            return note("signatures " + folder, 7);
        };
        // The kind is logged after the fixed word, so the kind "hrsm" gives "hrsm hrsm OUT": the
        // first names the sequence, the second is the argument it received.
        t.highRisk = [this](store::Library &, const QString &kind, const QString &folder,
                            const app::LookFunction &look) {
            lookGiven = bool(look);
            return note("hrsm " + kind + " " + folder, 8);
        };
        t.accessibility = [this](store::Library &, const QString &noteId, const QString &folder) {
            sampleNoteId = noteId;
            return note("accessibility " + folder, 9);
        };
        t.look = [this](store::Library &, const QString &db, const QString &noteId, storage::SyncService &sync,
                        const QString &folder, const app::LookHooks &given) {
            sampleNoteId = noteId;
            service = &sync;
            // Copied, because the test calls the hooks after runScreenshots has returned.
            hooks = given;
            return note("look " + db + " " + folder, 10);
        };
        // The brackets make an empty kind or a trailing space visible in the log, as in "main []
        // DB OUT" and "main [vim ] DB OUT".
        t.mainWindow = [this](store::Library &, const QString &db, const QString &kind, const QString &folder,
                              storage::SyncService &sync, const QString &noteId) {
            sampleNoteId = noteId;
            service = &sync;
            return note("main [" + kind + "] " + db + " " + folder, 20);
        };
        t.tables = [this](store::Library &, const QString &folder) { return note("tables " + folder, 100); };
        // Unlike the other sequences, this one receives no library, only the kind and the folder.
        t.vault = [this](const QString &kind, const QString &folder) { return note("vault " + kind + " " + folder, 200); };
        return t;
    }

    // Logs and passes the count through, so a lambda can do both in its return statement.
    int note(const QString &line, int failures)
    {
        log << line;
        return failures;
    }
};

// The slots share one temporary directory, but each data row works in its own data folder with a
// newly opened library, so files and notes from one row can't influence the next.
class TestScreenshots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString dataFolder;
    int runs = 0;
    std::unique_ptr<store::Library> library;

    // Follows dataFolder, so it is only meaningful once init has set that for the current row.
    QString databasePath() const { return QDir(dataFolder).filePath(QStringLiteral("velmora.sqlite3")); }
    QString storageFolder() const { return QDir(dataFolder).filePath(QStringLiteral("storage")); }

private slots:
    void initTestCase()
    {
        // Sends default-format settings into the temporary directory, so the run neither reads nor
        // changes the user's own. QSettings::setPath doesn't affect objects that already exist,
        // which is why this happens before the first test.
        QVERIFY(dir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    }

    // Qt Test calls this before each data row, not just once per test function.
    void init()
    {
        // The counter yields data1, data2 and so on. Reusing one name would let a storage.json
        // from an earlier row satisfy or spoil the checks of a later one.
        dataFolder = dir.filePath(QStringLiteral("data%1").arg(++runs));
        QVERIFY(QDir().mkpath(dataFolder));
        // Set before the library is opened, so that a lookup of the variable from then on finds
        // this row's folder.
        qputenv("VELMORA_DATA_DIR", dataFolder.toUtf8());
        library = store::Library::open(databasePath());
        QVERIFY(library);
    }

    // Qt Test also runs this after a failed row, so the library is let go before the next init
    // opens another and before the temporary directory is removed.
    void cleanup() { library.reset(); }

    // The rows pin down the parsing rule: the option may stand anywhere, is matched by exact
    // spelling, and needs two arguments after it. The first is the kind, which may be empty, and
    // the second the folder.
    void request_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("folder");
        QTest::newRow("kind and folder") << QStringList{"Velmora", "--self-test-screenshots", "paper", "/tmp/shots"}
                                         << true << "paper" << "/tmp/shots";
        // The option is at index 2, so the kind comes from index 3 and the folder from index 4;
        // "extra" at index 5 has no effect.
        QTest::newRow("later arguments ignored")
            << QStringList{"Velmora", "--background", "--self-test-screenshots", "main", "out", "extra"} << true
            << "main" << "out";
        QTest::newRow("empty kind") << QStringList{"Velmora", "--self-test-screenshots", "", "out"} << true << ""
                                    << "out";
        // With only one argument after the option there is no folder, so the result is no request
        // at all and not a half-filled one.
        QTest::newRow("kind alone starts normally")
            << QStringList{"Velmora", "--self-test-screenshots", "paper"} << false << "" << "";
        QTest::newRow("option alone") << QStringList{"Velmora", "--self-test-screenshots"} << false << "" << "";
        QTest::newRow("no option") << QStringList{"Velmora", "paper", "out"} << false << "" << "";
        QTest::newRow("other spelling") << QStringList{"Velmora", "--Self-Test-Screenshots", "paper", "out"} << false
                                        << "" << "";
    }

    void request()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, found);
        QFETCH(QString, kind);
        QFETCH(QString, folder);
        const std::optional<app::ScreenshotRequest> request = app::screenshotRequest(arguments);
        QCOMPARE(request.has_value(), found);
        // In the rows without a request the kind and folder columns are mere fillers and aren't
        // compared.
        if (request) {
            QCOMPARE(request->kind, kind);
            QCOMPARE(request->outputFolder, folder);
        }
    }

    // What runs for a kind, in order, with what it is handed, and the sum that comes back.
    void kinds_data()
    {
        QTest::addColumn<QString>("kind");
        // Uses the placeholders DB and OUT, as the real paths exist only once init has run for the
        // row.
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("sum");
        QTest::addColumn<bool>("samples");
        QTest::addColumn<bool>("storage");
        QTest::newRow("paper") << "paper" << QStringList{"paper OUT"} << 1 << false << false;
        QTest::newRow("process") << "process" << QStringList{"process OUT"} << 2 << false << false;
        QTest::newRow("text") << "text" << QStringList{"text DB OUT"} << 3 << false << false;
        QTest::newRow("vim") << "vim" << QStringList{"vim OUT"} << 4 << false << false;
        QTest::newRow("clipboard") << "clipboard" << QStringList{"clipboard DB OUT"} << 5 << false << false;
        QTest::newRow("account") << "account" << QStringList{"account OUT"} << 6 << false << false;
        QTest::newRow("signatures") << "signatures" << QStringList{"signatures OUT"} << 7 << false << false;
        QTest::newRow("hrsm") << "hrsm" << QStringList{"hrsm hrsm OUT"} << 8 << false << false;
        // The one kind here that gets the sample notes but no sample storage.
        QTest::newRow("accessibility") << "accessibility" << QStringList{"accessibility OUT"} << 9 << true << false;
        QTest::newRow("look") << "look" << QStringList{"look DB OUT"} << 10 << true << true;
        QTest::newRow("main") << "main" << QStringList{"main [main] DB OUT"} << 20 << true << true;
        // Two sequences run for this kind: the main series adds 20 and the tables add 100, hence
        // 120. The main series is told the kind "tables", not "main".
        QTest::newRow("tables after the main series")
            << "tables" << QStringList{"main [tables] DB OUT", "tables OUT"} << 120 << true << true;
        QTest::newRow("vault after the main series")
            << "vault" << QStringList{"main [vault] DB OUT", "vault vault OUT"} << 220 << true << true;
        // A kind that matches no special sequence falls through to the main series and is handed
        // on unchanged, so this row and the two below all expect 20.
        QTest::newRow("empty kind") << "" << QStringList{"main [] DB OUT"} << 20 << true << true;
        QTest::newRow("kinds are exact") << "Paper" << QStringList{"main [Paper] DB OUT"} << 20 << true << true;
        QTest::newRow("no trimming") << "vim " << QStringList{"main [vim ] DB OUT"} << 20 << true << true;
    }

    void kinds()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, log);
        QFETCH(int, sum);
        QFETCH(bool, samples);
        QFETCH(bool, storage);
        Recorder recorder;
        // Deliberately not created, so that the last check can show the runner leaves it alone.
        const QString out = QDir(dataFolder).filePath(QStringLiteral("shots"));
        int failures = 0;
        const int result = app::runScreenshots(recorder.table(), *library, databasePath(), kind, out, failures);
        // Puts this row's real paths in place of DB and OUT before the comparison.
        log.replaceInStrings(QStringLiteral("DB"), databasePath()).replaceInStrings(QStringLiteral("OUT"), out);
        QCOMPARE(recorder.log, log);
        // The total is reported twice, as the return value and through the reference; on a normal
        // return both must agree.
        QCOMPARE(result, sum);
        QCOMPARE(failures, sum);
        // Sample notes only for the kinds after the first eight, and the sample note's id with them.
        QCOMPARE(!library->tags().isEmpty(), samples);
        QCOMPARE(!recorder.sampleNoteId.isEmpty(), samples);
        // A non-empty id alone could belong to another note; the title ties it to the inspection
        // note.
        if (samples)
            QCOMPARE(library->note(recorder.sampleNoteId).summary.title, QStringLiteral("Harbour crane inspection"));
        QCOMPARE(QFileInfo::exists(QDir(storageFolder()).filePath(QStringLiteral("storage.json"))), storage);
        // The look kind isn't in this list because its sequence receives LookHooks and never sets
        // lookGiven.
        const bool takesLook = QStringList{"text", "clipboard", "account", "signatures", "hrsm"}.contains(kind);
        QCOMPARE(recorder.lookGiven, takesLook);
        // The output folder is the sequences' to fill; the runner makes none.
        QVERIFY(!QFileInfo::exists(out));
    }

    // The sample Dropbox storage: its file, a token vault in memory, and a plain folder as its provider.
    void sampleStorage()
    {
        Recorder recorder;
        auto table = recorder.table();
        std::shared_ptr<storage::TokenVault> vault;
        std::shared_ptr<sync::StorageProvider> provider;
        std::optional<QString> serviceFolder;
        // Starts as true so that the check below fails if the sequence was never called.
        bool running = true;
        // Looks at the service while the runner is still inside the call and keeps only shared
        // pointers and plain values, which stay valid after the run.
        table.mainWindow = [&](store::Library &, const QString &, const QString &, const QString &,
                               storage::SyncService &service, const QString &) {
            vault = service.tokenVault;
            // Left null if no override is set, and the QVERIFY on the cast folder then reports it.
            if (service.providerOverride)
                provider = service.providerOverride(app::sampleStorageConfiguration());
            serviceFolder = service.dataFolder();
            running = service.isRunning();
            return 0;
        };
        int failures = 0;
        // The replaced sequence returns 0, and for "main" no other sequence adds to the total.
        QCOMPARE(app::runScreenshots(table, *library, databasePath(), QStringLiteral("main"), dir.path(), failures), 0);
        QCOMPARE(serviceFolder, std::optional<QString>(storageFolder()));
        QVERIFY(!running);

        // Reads the settings back from disk through the regular loader, so the written file has to
        // be one the application accepts.
        const storage::StorageSettingsLoad load =
            storage::loadStorageSettings(storage::storageSettingsPath(storageFolder()));
        QCOMPARE(load.status, storage::StorageSettingsLoad::loaded);
        QCOMPARE(load.settings.configurationVersion, 1);
        QCOMPARE(load.settings.primary, app::sampleStorageConfiguration());
        QVERIFY(!load.settings.secondary);
        QCOMPARE(load.settings.primary.kind, sync::ProviderKind::dropbox);
        QCOMPARE(load.settings.primary.account->accountId, std::optional<QString>(QStringLiteral("dbid:shot")));
        QCOMPARE(load.settings.primary.storageRoot, std::optional<QString>(QString()));

        // The cast succeeds only for a vault of the in-memory class; a null pointer or another
        // kind of vault fails.
        QVERIFY(std::dynamic_pointer_cast<storage::MemoryVault>(vault));
        const auto folder = std::dynamic_pointer_cast<sync::FolderStorageProvider>(provider);
        QVERIFY(folder);
        QCOMPARE(QDir(folder->root()).absolutePath(), QDir(storageFolder()).filePath(QStringLiteral("dropbox")));
        // The folder provider reports itself as Dropbox, so code that branches on the kind behaves
        // as it would for Dropbox while files go to the local folder.
        QCOMPARE(folder->kind(), sync::ProviderKind::dropbox);
    }

    // The look kind's hooks: the palette, the style sheet with the flag given, and a wait that ends.
    void lookHooks()
    {
        Recorder recorder;
        int failures = 0;
        app::runScreenshots(recorder.table(), *library, databasePath(), QStringLiteral("look"), dir.path(), failures);
        // Checked before use, because calling an empty std::function throws.
        QVERIFY(recorder.hooks.applyLook && recorder.hooks.setPalette && recorder.hooks.waitForSync);
        // Changes the palette of the whole application, not of a single widget.
        recorder.hooks.setPalette(true);
        QCOMPARE(QApplication::palette().color(QPalette::Window), app::greenScreenPalette().color(QPalette::Window));
        recorder.hooks.setPalette(false);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QPalette().color(QPalette::Window));
        QWidget widget;
        recorder.hooks.applyLook(widget, true);
        // Copied out before the second applyLook replaces the sheet on the same widget.
        const QString green = widget.styleSheet();
        recorder.hooks.applyLook(widget, false);
        QVERIFY(!green.isEmpty());
        // Asks only for a difference, so the sheet without the flag may be empty or not.
        QVERIFY(widget.styleSheet() != green);
    }

    // Every picture saved into a folder that isn't there counts one failure.
    void missingOutputFolder_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<int>("failures");
        QTest::newRow("missing") << false << 3;
        QTest::newRow("there") << true << 0;
    }

    void missingOutputFolder()
    {
        QFETCH(bool, folderExists);
        QFETCH(int, failures);
        const QString out = QDir(dataFolder).filePath(QStringLiteral("pictures"));
        if (folderExists)
            QVERIFY(QDir().mkpath(out));
        Recorder recorder;
        auto table = recorder.table();
        // Saves three small pictures the way a real sequence would, counting one failure for each
        // savePicture that returns false. The names are built from the kind, as in
        // "main-list.png".
        table.mainWindow = [](store::Library &, const QString &, const QString &kind, const QString &folder,
                              storage::SyncService &, const QString &) {
            int failed = 0;
            QLabel label(QStringLiteral("Harbour"));
            // The label is never shown or laid out, so it is given a definite size to be drawn at.
            label.resize(120, 40);
            for (const char *name : {"-list", "-note", "-tags"})
                failed += app::savePicture(label, folder, kind + QLatin1String(name) + QStringLiteral(".png")) ? 0 : 1;
            return failed;
        };
        int count = 0;
        QCOMPARE(app::runScreenshots(table, *library, databasePath(), QStringLiteral("main"), out, count), failures);
        // Picks one of the three files to prove that a count of 0 goes with pictures on disk.
        QCOMPARE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("main-note.png"))), folderExists);
        // In the "missing" row the folder must still be absent afterwards: neither the runner nor
        // savePicture creates it.
        QCOMPARE(QFileInfo::exists(out), folderExists);
    }

    // An exception leaves the run unfinished with the count so far readable.
    void exceptionKeepsTheCount()
    {
        Recorder recorder;
        auto table = recorder.table();
        // The return type is spelled out because a lambda that only throws would be deduced as
        // void and wouldn't fit a sequence that returns int.
        table.tables = [](store::Library &, const QString &) -> int { throw std::runtime_error("broken table"); };
        int failures = 0;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, app::runScreenshots(table, *library, databasePath(),
                                                                         QStringLiteral("tables"), dir.path(),
                                                                         failures));
        // The main series ran first and its 20 was already added when the tables sequence threw.
        // No value is returned in this case, so the reference is the only way to read the count.
        QCOMPARE(failures, 20);
    }

    // A storage settings file that can't be written ends the run before the main series.
    void storageThatCantBeWritten()
    {
        // A plain file takes the place of the storage folder, so storage.json can't be created
        // beneath it.
        QFile blocker(storageFolder());
        // Opening for writing is what creates the file; its content doesn't matter.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Recorder recorder;
        int failures = 0;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, app::runScreenshots(recorder.table(), *library, databasePath(),
                                                                         QStringLiteral("main"), dir.path(),
                                                                         failures));
        // An empty log shows that the storage is prepared before any sequence is called.
        QVERIFY(recorder.log.isEmpty());
        QCOMPARE(failures, 0);
    }

    // idleAt is the number of the call that first answers "idle", with 0 meaning never; asked is
    // how many calls are expected. The last two rows both end at 400, so the returned number alone
    // doesn't tell success on the last try from giving up.
    void waitGivesUp_data()
    {
        QTest::addColumn<int>("idleAt");
        QTest::addColumn<int>("asked");
        QTest::newRow("idle at once") << 1 << 1;
        QTest::newRow("idle at the third") << 3 << 3;
        QTest::newRow("idle at the last") << 400 << 400;
        QTest::newRow("never idle") << 0 << 400;
    }

    void waitGivesUp()
    {
        QFETCH(int, idleAt);
        QFETCH(int, asked);
        int calls = 0;
        // The counter is raised before the comparison, so the first call is number 1 and an idleAt
        // of 0 is never reached.
        const int tries = app::waitUntilIdle([&] { return ++calls == idleAt; });
        QCOMPARE(calls, asked);
        QCOMPARE(tries, asked);
    }

    // A service that keeps syncing is waited for about four seconds at least, then left.
    void waitForSyncIdle()
    {
        // A bare service with no data folder; the test sets its state by hand and nothing changes
        // it during the waits.
        storage::SyncService service(std::nullopt);
        QElapsedTimer timer;
        timer.start();
        app::waitForSyncIdle(service);
        // The limit is generous for slow machines but stays well below the 4000 ms that a full
        // wait takes.
        QVERIFY(timer.elapsed() < 3000);

        // Only the flag says busy here, and the status is left as constructed. As it never clears,
        // the wait has to run to its limit.
        service.syncing = true;
        timer.restart();
        app::waitForSyncIdle(service);
        QVERIFY(timer.elapsed() >= 4000);

        // The flag is cleared so that the status alone must hold the wait. Together the two cases
        // show that either sign of syncing is enough to keep waiting.
        service.syncing = false;
        service.status.kind = storage::SyncStatus::Kind::syncing;
        timer.restart();
        app::waitForSyncIdle(service);
        QVERIFY(timer.elapsed() >= 4000);
    }
};

VELM_TEST_MAIN(TestScreenshots)

#include "tst_screenshots.moc"

} // namespace tst_screenshots
