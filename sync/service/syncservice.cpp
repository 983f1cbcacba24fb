#include "sync/service/syncservice.h"

#include "storage/settingsdocument.h"

#include "sync/service/synchost.h"

#include "storage/credentials.h"
#include "store/core/library.h"

#include <QLoggingCategory>
#include <QTimer>

#include <stdexcept>
#include <typeinfo>

namespace velm::storage {

namespace {

Q_LOGGING_CATEGORY(storageLog, "velm.storage")

// The open conflicts, or nothing when they can't be read (the last list read then stays).
std::optional<QList<store::SyncConflict>> readConflicts(store::Library &library)
{
    try {
        const std::vector<store::SyncConflict> open = library.conflicts();
        return QList<store::SyncConflict>(open.begin(), open.end());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

SyncService::SyncService(std::optional<QString> dataFolder, QObject *parent)
    : QObject(parent),
      tokenVault(std::make_shared<CredentialVault>(credentialTarget(QStringLiteral("com.velmora.storage")))),
      folder(std::move(dataFolder))
{}

SyncService::~SyncService()
{
    stop();
}

std::optional<StorageSettings> SyncService::storage() const
{
    return std::nullopt;
}

void SyncService::libraryChanged() {}

void SyncService::settingsChanged()
{
    if (settingsLink)
        settingsLink->force = true;
    libraryChanged();
}

void SyncService::start(SyncHost *syncHost)
{
    host = syncHost;
    const QString path = host ? host->libraryPath() : QString();
    if (path != libraryPath)
        jobLibrary.reset();
    libraryPath = path;
    // With no storage there is no pass to read the conflicts; they are read instead once the event
    // loop runs, so that the service's own connection to the library opens after the window shows
    // rather than on the start-up path.
    QTimer::singleShot(0, this, [this] {
        if (host)
            refreshCounts([this] { emit changed(); });
    });
}

void SyncService::stop()
{
    host = nullptr;
    jobLibrary.reset();
}

QList<store::SyncConflict> SyncService::conflicts() const
{
    return conflictSource ? conflictSource() : openConflicts;
}

// There is no sync thread yet: a job runs at once, on this thread, on the service's own connection
// to the library, which it keeps for the next one.
void SyncService::post(const Work &work, const Failed &failed)
{
    std::function<void()> next;
    try {
        if (!jobLibrary) {
            if (libraryPath.isEmpty())
                throw std::runtime_error("library");
            jobLibrary = store::Library::open(libraryPath);
        }
        next = work(*jobLibrary);
    } catch (...) {
        if (failed)
            failed(std::current_exception());
        return;
    }
    try {
        if (next)
            next();
    } catch (const std::exception &error) {
        qCWarning(storageLog, "STORAGE_CONTINUATION_FAILED %s", typeid(error).name());
    }
}

void SyncService::refreshCounts(const std::function<void()> &done)
{
    post(
        [this, done](store::Library &library) -> std::function<void()> {
            return [this, done, read = readConflicts(library)] {
                if (read)
                    openConflicts = *read;
                if (done)
                    done();
            };
        },
        [done](std::exception_ptr) {
            if (done)
                done();
        });
}

void SyncService::conflictsChanged()
{
    refreshCounts([this] { emit changed(); });
}

void SyncService::useOtherVersion(const store::SyncConflict &conflict)
{
    if (!host)
        return;
    host->flushPendingEdits();
    post(
        [this, conflict](store::Library &library) -> std::function<void()> {
            if (!library.useConflictVersion(conflict.id)) {
                return [this] {
                    if (host)
                        host->warn(tr("That version refers to something not on this %1 yet. Try again "
                                      "after the next sync.")
                                       .arg(tr("PC")));
                };
            }
            return [this, conflict, read = readConflicts(library)] {
                if (host)
                    host->itemChangedBySync(conflict);
                if (read)
                    openConflicts = *read;
                emit changed();
            };
        },
        [this](std::exception_ptr) {
            if (host)
                host->showError(tr("Couldn't use the other version"));
        });
}

void SyncService::keepThisVersion(sync::Kind kind, const QString &itemId)
{
    post(
        [this, kind, itemId](store::Library &library) -> std::function<void()> {
            library.resolveConflicts(kind, itemId);
            return [this, read = readConflicts(library)] {
                if (read)
                    openConflicts = *read;
                emit changed();
            };
        },
        {});
}

void SyncService::appActivated() {}

void SyncService::appDeactivated() {}

void SyncService::flushPending() {}

} // namespace velm::storage
