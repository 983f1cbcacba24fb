/*
 * Gives sync tests a device whose library syncs through an encrypting provider laid over shared
 * storage. A full sync reconciles the provider with the target, runs one engine pass and then
 * converts readable data if that is pending. The free functions do a pass over a given provider
 * and add a resource from bytes.
 */
#include "encryptedsync.h"

#include "store/notes/preparation.h"

#include <QBuffer>

namespace velm::vault::testing {

// The provider is built from manifests, so that member has to be declared before provider.
EncryptedDevice::EncryptedDevice(const QString &deviceName, const crypto::VaultKeys &keys,
                                 const crypto::VaultManifest &manifest, std::shared_ptr<sync::StorageProvider> inner)
    : name(deviceName),
      manifests(VaultManifestStore::inMemory(keys, manifest)),
      provider(std::make_shared<EncryptingStorageProvider>(std::move(inner), manifests))
{
}

sync::SyncReport EncryptedDevice::pass(const QString &target)
{
    sync::SyncOptions options;
    options.target = target;
    options.deviceName = name;
    // Read at each call, so a test that moves library.now also moves the engine's time.
    options.clock = [this] { return library.now; };
    options.beforeRecordingPushed = [this] { provider->recordCounters(); };
    sync::SyncEngine engine(&library.library(), provider.get(), options);
    const sync::SyncReport report = engine.run();
    // The next pass then reads the storage afresh and sees what other devices have written.
    provider->clearReadCache();
    return report;
}

sync::SyncReport EncryptedDevice::sync(const QString &target)
{
    const bool primary = target == QStringLiteral("primary");
    const auto reconciled = provider->reconcile(&library.library(), target, primary, library.now);
    const sync::SyncReport report = pass(target);
    // Conversion waits until the pass is over, and the returned report does not include it.
    if (reconciled.conversionPending)
        provider->convertReadable(&library.library(), target);
    return report;
}

QString EncryptedDevice::note(const QString &title, const QString &body)
{
    return library->createNote(QString(), title, velm::testing::ClockedLibrary::prepared(body)).id;
}

QString EncryptedDevice::noteText(const QString &id)
{
    return library->noteSummary(id).title + u'\n' + library->noteSummary(id).snippet;
}

sync::SyncReport passOver(store::Library &library, sync::StorageProvider &provider, const QString &target)
{
    sync::SyncOptions options;
    options.target = target;
    return sync::SyncEngine(&library, &provider, options).run();
}

store::Resource addResource(store::Library &library, const QByteArray &bytes)
{
    QBuffer buffer;
    // QBuffer ignores setData() once it is open, so the order matters.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return library.addResource(buffer, QStringLiteral("a.bin"), QString(), QString(), QString());
}

} // namespace velm::vault::testing
