#pragma once

#include "vault/crypto/vaultkeys.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace velm::crypto {

// The public description of a vault, stored as vault.json. Its key check, an HMAC under the
// manifest key over the "VLVM" encoding of everything else, proves it was written by someone
// holding the root key.
struct VaultManifest {
    QString format = QStringLiteral("velmora-vault");
    qint32 version = 1;
    QUuid workspaceID;
    quint32 epoch = 1;
    QUuid generation;
    quint32 slotsRevision = 1;
    // "slots" in vault.json; Qt keeps the word "slots" for itself.
    QList<KeySlot> keySlots;
    QByteArray keyCheck;

    // The "VLVM" encoding the key check covers: slots sorted by id, so their order doesn't matter.
    QByteArray checkedBytes() const;
    // Form and limits: format, version, slot counts and ids, lengths, each slot's fields.
    void check() const;
    // The bytes of vault.json.
    QByteArray toJson() const;
    // Reads and checks vault.json (without verifying the key check). Throws CryptoError.
    static VaultManifest fromJson(const QByteArray &bytes);

    QList<KeySlot> pairingSlots() const;
    QList<KeySlot> permanentSlots() const;
    // Lower-case hex SHA-256 over the slots in key-check order.
    QString slotsFingerprint() const;

    bool operator==(const VaultManifest &) const = default;
};

// Limits on the slots of one manifest.
inline constexpr int mostSlots = 6;
inline constexpr int mostPassphraseSlots = 2;
inline constexpr int mostRecoverySlots = 2;
inline constexpr int mostPairingSlots = 2;
// vault.json also arrives from synced repositories; anything larger is refused unread.
inline constexpr qsizetype largestManifest = 65536;

// Default values with this id and epoch, a random generation and a placeholder key check.
VaultManifest newManifest(const QUuid &workspaceId, quint32 epoch);

} // namespace velm::crypto
