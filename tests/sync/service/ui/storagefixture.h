#pragma once

// A real sync service over a library of its own and a data folder whose "storage.json" names the
// place; the place's provider is a folder repository whose reads the test can hold, so a pass can
// be kept running while the test looks at the windows.

#include "store/core/library.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/synchost.h"
#include "sync/service/syncservice.h"

#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace velm::testing {

class HeldProvider : public sync::FolderStorageProvider {
public:
    HeldProvider(const QString &path, sync::ProviderKind kind);
    std::optional<sync::RemoteFile> read(const QString &path) override;
    // The pull's reads of many files are held the same way, one after another.
    std::vector<sync::ReadOutcome> readMany(const QStringList &paths) override
    {
        return StorageProvider::readMany(paths);
    }
    void setOpen(bool value);

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
};

class StorageHost : public storage::SyncHost {
public:
    QString libraryPath() const override { return path; }
    bool flushPendingEdits() override { return true; }
    void libraryChangedBySync(const sync::SyncReport &) override {}
    void itemChangedBySync(const store::SyncConflict &) override {}
    void inform(const QString &) override {}
    void warn(const QString &text) override { warnings.append(text); }
    void showError(const QString &text) override { warnings.append(text); }
    bool openSignInPage(const QUrl &) override { return false; }

    QString path;
    QStringList warnings;
};

struct StorageRig {
    // No kind: no "storage.json", the library stays on this PC.
    explicit StorageRig(std::optional<sync::ProviderKind> kind = sync::ProviderKind::dropbox,
                        const QString &accountLabel = {}, std::optional<sync::ProviderKind> secondaryKind = std::nullopt);
    ~StorageRig();

    // Starts the service and waits for its first pass, if any, to end.
    void start();
    // Waits until no pass runs and no job is queued.
    bool settle();

    QTemporaryDir dir;
    StorageHost host;
    std::unique_ptr<store::Library> library;
    std::shared_ptr<HeldProvider> provider;
    std::unique_ptr<storage::SyncService> service;
    qint64 now = 1'800'000'000'000;
};

} // namespace velm::testing
