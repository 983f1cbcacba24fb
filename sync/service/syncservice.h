#pragma once

#include "store/syncitems.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velm::storage {

class SyncHost;

// Where the library is stored, as "storage.json" records it. Syncing is not built yet, so no storage
// is ever configured and this record carries only its version.
struct StorageSettings {
    int configurationVersion = 1;
};

// Keeps the library in step with its storage. Syncing is not available yet: the service never has a
// storage, never starts a pass and never touches the library.
class SyncService : public QObject {
    Q_OBJECT
public:
    explicit SyncService(std::optional<QString> dataFolder, QObject *parent = nullptr);
    ~SyncService() override;

    // Reads a per-user setting (the providers' client ids); main gives it a reader of the settings.
    std::function<QString(const QString &)> settingValue = [](const QString &) { return QString(); };
    // Set in High-Risk Security Mode: storage-changing operations refuse while it is set.
    bool storageBusy = false;

    std::optional<StorageSettings> storage() const;
    std::optional<QString> dataFolder() const { return folder; }

    void start(SyncHost *host);
    void stop();
    bool isRunning() const { return host != nullptr; }

    // Notes a change made in this program, for the next pass; with syncing not available there is none.
    void libraryChanged();

    // The open conflicts. Syncing is not available, so there are none unless a source is set.
    std::function<QList<store::SyncConflict>()> conflictSource;
    QList<store::SyncConflict> conflicts() const;
    // Settling a conflict; with syncing not available there is nothing to settle and nothing changes.
    void useOtherVersion(const store::SyncConflict &conflict);
    void keepThisVersion(sync::Kind kind, const QString &itemId);

    void appActivated();
    void appDeactivated();

signals:
    void changed();

private:
    std::optional<QString> folder;
    SyncHost *host = nullptr;
};

} // namespace velm::storage
