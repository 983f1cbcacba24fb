#pragma once

#include "vault/crypto/manifest.h"
#include "vault/crypto/recoverykey.h"

// Making, opening and changing a vault's keys. Every operation takes values and returns new ones;
// its inputs never change, so on any failure the caller keeps what it had. Operations on an
// existing vault first prove that the keys verify its manifest. Argon2id makes several of them
// slow: callers run them on worker threads.
namespace velm::crypto::keymanager {

// A new vault or a new root key. The recovery key exists only here; the manifest holds it wrapped.
// Destroying it leaves nothing of the keys or the manifest behind.
struct Created {
    VaultManifest manifest;
    VaultKeys keys;
    RecoveryKey recoveryKey;

    Created(VaultManifest manifest, VaultKeys keys, RecoveryKey recoveryKey);
    Created(const Created &) = default;
    Created &operator=(const Created &) = default;
    ~Created();
};

struct Pairing {
    VaultManifest manifest;
    Key pairingKey;
    QUuid slotId;
};

struct RecoveryChange {
    VaultManifest manifest;
    RecoveryKey recoveryKey;
};

struct ManifestAndKeys {
    VaultManifest manifest;
    VaultKeys keys;
};

// A pairing key opens for 600 s from its second of creation, and an hour after that as grace.
inline constexpr quint64 pairingLifetimeSeconds = 600;

Created create(const QString &passphrase, const QUuid &workspaceId, const Argon2Parameters &parameters);
// A vault without slots for a root key the caller already holds (device-bound keys).
ManifestAndKeys createForRootKey(QByteArrayView rootKey, const QUuid &workspaceId);

VaultKeys unlockWithPassphrase(const VaultManifest &manifest, const QString &passphrase);
// For recovery and pairing keys alike.
VaultKeys unlockWithRecoveryKey(const VaultManifest &manifest, QByteArrayView key, qint64 nowMs);
VaultKeys unlockWithDeviceKey(QByteArrayView rootKey, const VaultManifest &manifest);
VaultKeys unwrapRootKey(const KeySlot &slot, const Key &wrappingKey, const VaultManifest &manifest);

Pairing addPairingSlot(const VaultManifest &manifest, const VaultKeys &keys, qint64 nowMs);
VaultManifest removePairingSlot(const QUuid &slotId, const VaultManifest &manifest, const VaultKeys &keys);
VaultManifest changePassphrase(const VaultManifest &manifest, const VaultKeys &keys, const QString &passphrase,
                               const Argon2Parameters &parameters);
RecoveryChange replaceRecoveryKey(const VaultManifest &manifest, const VaultKeys &keys);
// A new root key under the next epoch; every old slot, pairing slots included, is dropped.
Created rekey(const VaultManifest &manifest, const VaultKeys &keys, const QString &passphrase,
              const Argon2Parameters &parameters);
// The current manifest with the incoming copy's slots and slots revision.
VaultManifest adoptSlots(const VaultManifest &incoming, const VaultManifest &current, const VaultKeys &keys);
VaultManifest withSlots(const VaultManifest &manifest, const QList<KeySlot> &newSlots, quint32 slotsRevision,
                        const VaultKeys &keys);
VaultManifest nextGeneration(const VaultManifest &manifest, const VaultKeys &keys);
VaultManifest withGeneration(const QUuid &generation, const VaultManifest &manifest, const VaultKeys &keys);
VaultManifest withoutGeneration(const VaultManifest &manifest, const VaultKeys &keys);

} // namespace velm::crypto::keymanager
