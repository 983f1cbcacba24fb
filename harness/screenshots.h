#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace velm::store {
class Library;
}

namespace velm::storage {
class SyncService;
struct ProviderConfiguration;
}

// The documentation screenshot mode: "--self-test-screenshots KIND FOLDER" fills the opened
// throwaway library with samples, runs one kind of picture sequence into the folder and ends the
// program with the number of pictures that failed.
namespace velm::app {

struct ScreenshotRequest {
    QString kind;
    QString outputFolder;
};

// The kind and folder after the first "--self-test-screenshots"; nothing when fewer than two
// arguments follow it (the program then starts as usual). Later arguments are ignored.
std::optional<ScreenshotRequest> screenshotRequest(const QStringList &arguments);

// Gives a widget the window style sheet of the appearance in the preferences.
using LookFunction = std::function<void(QWidget &)>;

// What the look pictures may change: the style sheet with or without the green-screen look, the
// application palette, and a wait for the sample storage to settle.
struct LookHooks {
    std::function<void(QWidget &, bool greenScreen)> applyLook;
    std::function<void(bool greenScreen)> setPalette;
    std::function<void()> waitForSync;
};

// One sequence per kind of picture; each returns how many of its pictures failed.
struct ScreenshotSequences {
    std::function<int(store::Library &, const QString &folder)> paper;
    std::function<int(store::Library &, const QString &folder)> process;
    std::function<int(store::Library &, const QString &databasePath, const QString &folder, const LookFunction &)>
        text;
    std::function<int(store::Library &, const QString &folder)> vim;
    std::function<int(store::Library &, const QString &databasePath, const QString &folder, const LookFunction &)>
        clipboard;
    std::function<int(store::Library &, const QString &folder, const LookFunction &)> account;
    std::function<int(store::Library &, const QString &folder, const LookFunction &)> signatures;
    std::function<int(store::Library &, const QString &kind, const QString &folder, const LookFunction &)> highRisk;
    std::function<int(store::Library &, const QString &sampleNoteId, const QString &folder)> accessibility;
    std::function<int(store::Library &, const QString &databasePath, const QString &sampleNoteId,
                      storage::SyncService &, const QString &folder, const LookHooks &)>
        look;
    // The main-window series, with the kind as the pictures' prefix.
    std::function<int(store::Library &, const QString &databasePath, const QString &kind, const QString &folder,
                      storage::SyncService &, const QString &sampleNoteId)>
        mainWindow;
    std::function<int(store::Library &, const QString &folder)> tables;
    std::function<int(const QString &kind, const QString &folder)> vault;
};

// The sequences of this build.
ScreenshotSequences builtScreenshotSequences();

// The account of the sample storage, and the sample Dropbox place itself.
inline constexpr char sampleStorageAccount[] = "maren.holt@example.com";
storage::ProviderConfiguration sampleStorageConfiguration();

// Runs the kind's sequence over the library; failures is the running count, which stays readable
// when an exception leaves the run unfinished. Returns the count.
int runScreenshots(const ScreenshotSequences &sequences, store::Library &library, const QString &databasePath,
                   const QString &kind, const QString &outputFolder, int &failures);

// Asks idle up to 400 times, letting events run for up to 20 ms and sleeping 10 ms between asks,
// then lets events run once more. Returns how many times it asked.
int waitUntilIdle(const std::function<bool()> &idle);
// Waits, as above, until the service runs no pass and isn't syncing; gives up after 400 tries.
void waitForSyncIdle(storage::SyncService &service);

} // namespace velm::app
