/*
 * Holds a folder repository's reads behind a flag and builds a sync service on it inside a
 * temporary directory. The settings are written before the service is constructed over that
 * directory; its vault, clock and providers are replaced before start() runs it. Closing the gate
 * keeps a pass waiting in its reads until the gate opens again.
 */
#include "storagefixture.h"

#include "storage/credentials.h"
#include "sync/service/storagesettings.h"

#include <QDir>
#include <QTest>

namespace velm::testing {

HeldProvider::HeldProvider(const QString &path, sync::ProviderKind kind) : FolderStorageProvider(path, kind) {}

std::optional<sync::RemoteFile> HeldProvider::read(const QString &path)
{
    {
        std::unique_lock lock(mutex);
        // Returns at once while open; the predicate is checked again after each wake-up, so a
        // spurious one lets no read through.
        opened.wait(lock, [this] { return open; });
    }
    // The mutex is released by now, so setOpen() never waits for file access.
    return FolderStorageProvider::read(path);
}

void HeldProvider::setOpen(bool value)
{
    {
        std::lock_guard lock(mutex);
        open = value;
    }
    opened.notify_all();
}

StorageRig::StorageRig(std::optional<sync::ProviderKind> kind, const QString &accountLabel,
                       std::optional<sync::ProviderKind> secondaryKind)
{
    host.path = dir.filePath(QStringLiteral("velmora.sqlite3"));
    library = store::Library::open(host.path);
    const QString repository = dir.filePath(QStringLiteral("repository"));
    QDir().mkpath(repository);
    // Without a kind, secondaryKind has no effect either.
    if (kind) {
        storage::ProviderConfiguration primary;
        primary.kind = *kind;
        primary.credentialID = QStringLiteral("c.1");
        if (!accountLabel.isEmpty())
            primary.account = sync::ProviderAccount{accountLabel, QStringLiteral("id-1")};
        std::optional<storage::ProviderConfiguration> secondary;
        if (secondaryKind) {
            secondary = storage::ProviderConfiguration{};
            secondary->kind = *secondaryKind;
            secondary->storageRoot = QStringLiteral("copy");
        }
        storage::saveStorageSettings(storage::storageSettingsPath(dir.path()), storage::makeStorageSettings(primary, secondary));
    }
    service = std::make_unique<storage::SyncService>(dir.path());
    service->tokenVault = std::make_shared<storage::MemoryVault>();
    service->clock = [this] { return now; };
    provider = std::make_shared<HeldProvider>(repository, kind.value_or(sync::ProviderKind::folder));
    const QString copy = dir.filePath(QStringLiteral("copy"));
    QDir().mkpath(copy);
    service->providerOverride = [this, copy](const storage::ProviderConfiguration &configuration)
        -> std::shared_ptr<sync::StorageProvider> {
        // Matches the root given to the secondary above; its reads are not held. Other
        // configurations share the one held provider, whatever their kind.
        if (configuration.storageRoot == QStringLiteral("copy"))
            return std::make_shared<sync::FolderStorageProvider>(copy, configuration.kind);
        return provider;
    };
}

StorageRig::~StorageRig()
{
    // Must precede stop(): a read waiting at the closed gate can't return otherwise.
    provider->setOpen(true);
    service->stop();
}

void StorageRig::start()
{
    service->start(&host);
    settle();
}

bool StorageRig::settle()
{
    // Lets queued events run first, so that a pass about to begin isn't mistaken for none.
    QTest::qWait(20);
    return QTest::qWaitFor([this] { return !service->isSyncing(); }, 20000);
}

} // namespace velm::testing
