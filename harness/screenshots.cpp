/*
 * Turns a kind given on the command line into a run of the matching picture sequence. The
 * sequences sit in a table of functions that runScreenshots receives as an argument, so choosing a
 * kind stays apart from drawing its pictures. Some kinds work on the library as it was opened; the
 * others first get the sample notes and tasks, and most of these also a sample sync service that
 * uses a local folder as its provider. Failed pictures add up in one count owned by the caller.
 */
#include "harness/screenshots.h"

#include "apps/windows/appearance.h"
#include "harness/accountshots.h"
#include "harness/accessibilityreport.h"
#include "harness/clipboardshots.h"
#include "harness/encryptionshots.h"
#include "harness/highriskshots.h"
#include "harness/lookshots.h"
#include "harness/mainwindowshots.h"
#include "harness/processshots.h"
#include "harness/sampletasks.h"
#include "harness/samplelibrary.h"
#include "harness/schemesteps.h"
#include "harness/selftest.h"
#include "harness/papershots.h"
#include "harness/tableshots.h"
#include "harness/vimshots.h"
#include "harness/signatureshots.h"
#include "harness/textshots.h"
#include "storage/credentials.h"
#include "store/core/library.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPalette>
#include <QThread>
#include <QWidget>

#include <memory>

namespace velm::app {

// With {"velm", "--self-test-screenshots", "text", "out"} the option is at 1 and 1 + 2 is below
// the size 4, so the kind is "text" and the folder "out". Without "out" the size is 3, and the
// request is dropped.
std::optional<ScreenshotRequest> screenshotRequest(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--self-test-screenshots"));
    if (at < 0 || at + 2 >= arguments.size())
        return std::nullopt;
    return ScreenshotRequest{arguments.at(at + 1), arguments.at(at + 2)};
}

// Each field of the table must be set: runScreenshots calls the entries without testing them, and
// calling an empty std::function throws std::bad_function_call. A new kind needs a field, an entry
// here and a branch there.
ScreenshotSequences builtScreenshotSequences()
{
    ScreenshotSequences table;
    table.paper = paperScreenshots;
    table.process = processScreenshots;
    table.text = textScreenshots;
    table.vim = vimScreenshots;
    table.clipboard = clipboardScreenshots;
    table.account = [](store::Library &library, const QString &folder, const LookFunction &look) {
        return accountScreenshots(library, folder, look);
    };
    table.signatures = signatureScreenshots;
    table.highRisk = [](store::Library &library, const QString &kind, const QString &folder, const LookFunction &look) {
        return highRiskScreenshots(library, kind, folder, look);
    };
    table.accessibility = accessibilityReport;
    table.look = lookScreenshots;
    table.mainWindow = mainWindowScreenshots;
    table.tables = tableScreenshots;
    table.vault = [](const QString &kind, const QString &folder) { return encryptionScreenshots(kind, folder); };
    return table;
}

// The account comes from the same constant that sampleStorage gives to the folder provider, so
// settings and provider name one account.
storage::ProviderConfiguration sampleStorageConfiguration()
{
    storage::ProviderConfiguration configuration;
    configuration.kind = sync::ProviderKind::dropbox;
    configuration.account = sync::ProviderAccount{QString::fromUtf8(sampleStorageAccount), QStringLiteral("dbid:shot")};
    configuration.storageRoot = QString(QLatin1String(""));
    configuration.credentialID = QStringLiteral("dropbox.screenshot");
    configuration.appFolder = QStringLiteral("orrindale-velmora");
    return configuration;
}

// An idle that holds at once gives 1 without any sleep. One that never holds gives 400 after 400 x
// 10 ms = 4 s of sleep plus up to 400 x 20 ms = 8 s of events, longer if a single handler
// overruns. The sleep is needed because processEvents returns early when nothing is pending, and
// the loop would otherwise spin.
int waitUntilIdle(const std::function<bool()> &idle)
{
    int tries = 0;
    while (tries < 400) {
        ++tries;
        if (idle())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    // Handles events that were posted by the very work that has just finished, before the caller
    // looks at the result.
    QCoreApplication::processEvents();
    return tries;
}

void waitForSyncIdle(storage::SyncService &service)
{
    waitUntilIdle([&service] {
        return !service.syncing && service.status.kind != storage::SyncStatus::Kind::syncing;
    });
}

namespace {

LookFunction lookFunction()
{
    return [](QWidget &widget) { applyLook(&widget); };
}

// waitForSync holds a reference to the service, so the hooks must not be used after it is gone;
// runScreenshots keeps the service alive for the whole look sequence.
LookHooks lookHooks(storage::SyncService &service)
{
    LookHooks hooks;
    hooks.applyLook = [](QWidget &widget, bool greenScreen) { applyLook(&widget, greenScreen); };
    hooks.setPalette = [](bool greenScreen) {
        if (greenScreen)
            QApplication::setPalette(greenScreenPalette());
        else
            useSchemePalette();
    };
    hooks.waitForSync = [&service] { waitForSyncIdle(service); };
    return hooks;
}

// The sample Dropbox storage: its settings written to the data folder's "storage", a service over
// that folder whose tokens stay in memory and whose provider is a plain folder beside them.
std::unique_ptr<storage::SyncService> sampleStorage()
{
    const QString folder = QDir(qEnvironmentVariable("VELMORA_DATA_DIR")).filePath(QStringLiteral("storage"));
    // The settings are on disk before the service is constructed over the same folder, so it can
    // find them there from the start.
    storage::saveStorageSettings(storage::storageSettingsPath(folder),
                                 storage::makeStorageSettings(sampleStorageConfiguration()));
    auto service = std::make_unique<storage::SyncService>(folder);
    service->tokenVault = std::make_shared<storage::MemoryVault>();
    // Pictures never ask the desktop's keyring: no Box client secret is kept for the sample.
    service->clientSecret = [](sync::ProviderKind) { return std::optional<QString>(); };
    const QString providerFolder = QDir(folder).filePath(QStringLiteral("dropbox"));
    // The service keeps this function after sampleStorage has returned, which is why the folder
    // path is captured by value.
    service->providerOverride = [providerFolder](const storage::ProviderConfiguration &configuration) {
        return std::make_shared<sync::FolderStorageProvider>(providerFolder, configuration.kind,
                                                             QString::fromUtf8(sampleStorageAccount));
    };
    return service;
}

} // namespace

int runScreenshots(const ScreenshotSequences &sequences, store::Library &library, const QString &databasePath,
                   const QString &kind, const QString &outputFolder, int &failures)
{
    // The eight kinds from here to "hrsm" return before fillSampleLibrary, so their sequences get
    // the library without the samples. Each return adds to the caller's count and gives back the
    // sum: with failures at 2 and one failed picture, both become 3.
    if (kind == QLatin1String("paper"))
        return failures += sequences.paper(library, outputFolder);
    if (kind == QLatin1String("process"))
        return failures += sequences.process(library, outputFolder);
    if (kind == QLatin1String("text"))
        return failures += sequences.text(library, databasePath, outputFolder, lookFunction());
    if (kind == QLatin1String("vim"))
        return failures += sequences.vim(library, outputFolder);
    if (kind == QLatin1String("clipboard"))
        return failures += sequences.clipboard(library, databasePath, outputFolder, lookFunction());
    if (kind == QLatin1String("account"))
        return failures += sequences.account(library, outputFolder, lookFunction());
    if (kind == QLatin1String("signatures"))
        return failures += sequences.signatures(library, outputFolder, lookFunction());
    if (kind == QLatin1String("hrsm"))
        return failures += sequences.highRisk(library, kind, outputFolder, lookFunction());

    const QString sampleNoteId = fillSampleLibrary(library);
    addSampleTasks(library, sampleNoteId, QDateTime::currentMSecsSinceEpoch());
    if (kind == QLatin1String("accessibility"))
        return failures += sequences.accessibility(library, sampleNoteId, outputFolder);

    // Created only after the accessibility branch, since that report needs no storage. The service
    // lives until this function returns, past the last sequence that refers to it.
    const std::unique_ptr<storage::SyncService> service = sampleStorage();
    if (kind == QLatin1String("look"))
        return failures += sequences.look(library, databasePath, sampleNoteId, *service, outputFolder,
                                          lookHooks(*service));
    // Every kind not handled above ends up here, including one that no branch knows, and then
    // serves as the prefix of the pictures. "tables" and "vault" run a second sequence afterwards:
    // 1 failure here and 2 in the tables add 3 to the count.
    failures += sequences.mainWindow(library, databasePath, kind, outputFolder, *service, sampleNoteId);
    if (kind == QLatin1String("tables"))
        failures += sequences.tables(library, outputFolder);
    else if (kind == QLatin1String("vault"))
        failures += sequences.vault(kind, outputFolder);
    return failures;
}

} // namespace velm::app
