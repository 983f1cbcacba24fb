#pragma once

#include "vault/crypto/manifest.h"
#include "vault/crypto/vaultkeys.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The one way the running program reads and changes an unlocked vault's manifest. Every manifest
// it takes has verified under the vault's keys and is on disk before it is taken, and a key slot
// that ever left the manifest is remembered in slots.retired so that no older copy of the
// manifest (a synced one, a restored one) can bring it back.
namespace velm::vault {

class VaultManifestStore {
public:
    // Throws VaultError "the manifest doesn't verify". An empty folder keeps everything in memory.
    VaultManifestStore(const crypto::VaultKeys &keys, const crypto::VaultManifest &manifest, const QString &folder);
    VaultManifestStore(const VaultManifestStore &) = delete;
    VaultManifestStore &operator=(const VaultManifestStore &) = delete;

    static std::shared_ptr<VaultManifestStore> inFolder(const crypto::VaultKeys &keys,
                                                        const crypto::VaultManifest &manifest, const QString &folder);
    static std::shared_ptr<VaultManifestStore> inMemory(const crypto::VaultKeys &keys,
                                                        const crypto::VaultManifest &manifest);

    // Never changes, so it is read without the lock.
    const crypto::VaultKeys &keys() const { return vaultKeys; }
    const QString &folder() const { return vaultFolder; }
    crypto::VaultManifest manifest() const;
    QSet<QUuid> retiredSlots() const;

    // Takes next when the current manifest equals expected (or always without one); false when it
    // didn't. Throws VaultError when next doesn't verify or can't be written.
    bool replace(const crypto::VaultManifest &next, const std::optional<crypto::VaultManifest> &expected = std::nullopt);
    // Takes over next's passphrase and recovery slots unless any of them was retired; pairing
    // slots stay this device's.
    void mergeSlots(const crypto::VaultManifest &next);
    void changePassphrase(const QString &passphrase);
    // The new slot's key, which the caller wipes, and its id.
    std::pair<crypto::Key, QUuid> addPairingSlot(qint64 nowMs);
    void removePairingSlot(const QUuid &slotId);

private:
    void commitLocked(const crypto::VaultManifest &next);

    const crypto::VaultKeys vaultKeys;
    const QString vaultFolder;
    mutable std::mutex mutex;
    crypto::VaultManifest current;
    QSet<QUuid> retired;
};

// The manifest in <folder>/vault.json, or nothing when there is no such file. Throws VaultError
// "the manifest can't be read" or the manifest reader's CryptoError.
std::optional<crypto::VaultManifest> readManifestIfPresent(const QString &folder);

// Replaces the file whole or leaves it as it was: its folder is made first, then the bytes go
// through a save file that is committed. Throws VaultError kind 1, "the disk is full" when the
// file system said so (ENOSPC).
void writeVaultFile(const QString &path, const QByteArray &bytes);
// The same for a file too large to hold: produce hands its bytes, in order, to the writer it is given.
void writeVaultFile(const QString &path,
                    const std::function<void(const std::function<void(QByteArrayView piece)> &write)> &produce);

} // namespace velm::vault
