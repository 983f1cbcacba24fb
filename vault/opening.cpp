#include "vault/opening.h"

#include "vault/blobcipher.h"
#include "vault/crypto/keymanager.h"
#include "vault/manifeststore.h"
#include "vault/vaulterror.h"

#include "platform/freedmemory.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace velm::vault {

namespace {

const QString vaultManifestName = QStringLiteral("vault.json");
const QString workingCopyLockName = QStringLiteral("working-copy.lock");
const QString attachmentFolderName = QStringLiteral("blobs");
constexpr qint64 pinInterval = 1000;

std::shared_ptr<VaultStore> storeFor(const QString &folder, const crypto::VaultKeys &keys,
                                     const crypto::VaultManifest &manifest)
{
    return std::make_shared<VaultStore>(folder, VaultManifestStore::inFolder(keys, manifest, folder));
}

qint64 monotonicMs()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

bool isEncrypted(const QString &folder)
{
    return QFileInfo::exists(QDir(folder).filePath(vaultManifestName));
}

crypto::VaultManifest readManifest(const QString &folder)
{
    QFile file(QDir(folder).filePath(vaultManifestName));
    if (!file.open(QIODevice::ReadOnly))
        throw VaultError(VaultError::damaged, QStringLiteral("no vault"));
    return crypto::VaultManifest::fromJson(file.read(crypto::largestManifest + 1));
}

std::shared_ptr<VaultStore> unlockWithPassphrase(const QString &folder, const QString &passphrase)
{
    const crypto::VaultManifest manifest = readManifest(folder);
    return storeFor(folder, crypto::keymanager::unlockWithPassphrase(manifest, passphrase), manifest);
}

std::shared_ptr<VaultStore> unlockWithRecoveryKey(const QString &folder, QByteArrayView recoveryKey)
{
    const crypto::VaultManifest manifest = readManifest(folder);
    return storeFor(folder,
                    crypto::keymanager::unlockWithRecoveryKey(manifest, recoveryKey,
                                                              QDateTime::currentMSecsSinceEpoch()),
                    manifest);
}

std::shared_ptr<VaultStore> unlockWithDeviceKey(const QString &folder, QByteArrayView rootKey)
{
    const crypto::VaultManifest manifest = readManifest(folder);
    return storeFor(folder, crypto::keymanager::unlockWithDeviceKey(rootKey, manifest), manifest);
}

OpenedVault openVault(std::shared_ptr<VaultStore> store, VaultPins &pins, bool newGeneration)
{
    // The library is decrypted here, and later written, on a dozen threads at a time; with an
    // arena each they would keep far more of what they free beside the library in memory. What
    // the library's actions free of their large blocks goes back at once, not into the heaps.
    platform::keepFewAllocatorArenas();
    platform::keepLargeBlocksApart();
    const QDir folder(store->folder());
    auto lockFile = std::make_shared<platform::HeldLock>(folder.filePath(workingCopyLockName));
    if (!lockFile->tryLock(0))
        throw VaultError(VaultError::unavailable, QStringLiteral("the encrypted library is open already"));
    // Everything below runs with the lock held; an exception drops the partly built result and
    // with it the lock.

    const std::shared_ptr<VaultManifestStore> manifests = store->manifestStore();
    const crypto::VaultManifest manifest = manifests->manifest();
    // The snapshot is read as the working copy is built from it, so the library is in memory once.
    LoadedJournal loaded = store->loadInPieces();
    const std::optional<VaultPin> pin = pins.read(manifest);
    // A vault is never without a snapshot: turning encryption on writes one first.
    if (!loaded.snapshotPieces)
        throw VaultError(VaultError::damaged, QStringLiteral("the snapshot is missing"));
    const bool rolledBack =
        pin && (manifest.epoch < pin->epoch || (manifest.epoch == pin->epoch && loaded.lastApplied < pin->sequence));

    const bool startDirty = !loaded.skipped.isEmpty() || newGeneration;
    auto cipher = std::make_shared<VaultBlobCipher>(manifests->keys());
    std::shared_ptr<store::WorkingCopy> workingCopy;
    try {
        workingCopy = store::WorkingCopy::open(loaded.snapshotPieces, {std::nullopt, std::move(loaded.entries), startDirty},
                                               store, cipher, folder.filePath(attachmentFolderName));
    } catch (const store::WorkingCopyError &error) {
        // A snapshot or an entry that opened but doesn't make a database is damage like any other.
        throw VaultError(VaultError::damaged, QString::fromUtf8(error.what()));
    }
    // Only a snapshot that proved whole sets anything aside.
    store->moveToDamaged(loaded.skipped, manifest.generation);
    if (startDirty)
        store->setNewGeneration(true);
    workingCopy->flush();

    const quint64 sequence = store->sequence();
    if (rolledBack)
        pins.write(manifests->manifest(), sequence);
    pins.pinIfNewer(manifests->manifest(), sequence);

    auto keeper = std::make_shared<PinKeeper>(pins);
    store->setOnAppended([keeper](const crypto::VaultManifest &appended, quint64 number, bool snapshot) {
        keeper->appended(appended, number, snapshot);
    });

    OpenedVault opened;
    opened.store = std::move(store);
    opened.workingCopy = std::move(workingCopy);
    opened.lockFile = std::move(lockFile);
    opened.skippedEntries = quint32(loaded.skipped.size());
    opened.rolledBack = rolledBack;
    opened.pins = std::move(keeper);
    // The snapshot went through pieces decrypted on several threads; what they freed would
    // otherwise stay the process's beside the library for as long as it is open.
    platform::returnFreedMemory();
    return opened;
}

PinKeeper::PinKeeper(VaultPins pins) : clock(&monotonicMs), pins(std::move(pins)) {}

PinKeeper::~PinKeeper()
{
    flush();
}

void PinKeeper::appended(const crypto::VaultManifest &manifest, quint64 sequence, bool snapshot)
{
    std::lock_guard guard(mutex);
    const qint64 now = clock();
    if (!snapshot && lastWritten && now - *lastWritten < pinInterval) {
        held = std::pair(manifest, sequence);
        return;
    }
    held.reset();
    lastWritten = now;
    pins.pinIfNewer(manifest, sequence);
}

void PinKeeper::flush()
{
    std::lock_guard guard(mutex);
    if (!held)
        return;
    pins.pinIfNewer(held->first, held->second);
    held.reset();
}

} // namespace velm::vault
