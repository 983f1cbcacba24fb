#pragma once

#include "vault/crypto/primitives.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <optional>
#include <stdexcept>

namespace velm::crypto {

struct VaultManifest;

// The keys of one opened vault: its root key and the three keys derived from it. Every copy
// zeroes all of its bytes, the vault's id and epoch included, when it is destroyed.
class VaultKeys {
public:
    VaultKeys(const Key &root, const QUuid &workspaceId, quint32 epoch);
    VaultKeys(const VaultKeys &) = default;
    VaultKeys &operator=(const VaultKeys &) = default;
    ~VaultKeys();

    // HMAC-SHA-256 under the names key of the text's UTF-8 bytes.
    QByteArray nameMac(const QString &text) const;
    // True when the manifest is this vault's, of this epoch, and its key check verifies. Never throws.
    bool verify(const VaultManifest &manifest) const;

    QUuid workspaceId;
    quint32 epoch = 1;
    Key root;
    Key wrap;
    Key names;
    Key manifest;
};

// One wrapped copy of the root key. A pairing slot is a recovery slot with an expiry.
struct KeySlot {
    enum Kind : quint32 { passphrase = 0, recovery = 1 };

    Kind kind = passphrase;
    QUuid id;
    std::optional<Argon2Parameters> argon2;
    // 1: the passphrase is the UTF-8 of its NFC form.
    std::optional<quint8> encoding;
    QByteArray salt;
    QByteArray nonce;
    QByteArray wrappedKey;
    // Seconds since the Unix epoch.
    std::optional<quint64> expires;

    // The "VLVS" record bound to the wrapped key as associated data.
    QByteArray record(const QUuid &workspaceId, quint32 epoch) const;
    // A pairing slot still opens until an hour after its expiry.
    bool isExpired(qint64 nowMs) const;
    QJsonObject toJson() const;
    // Throws malformed "manifest unreadable" for anything that does not read as a slot.
    static KeySlot fromJson(const QJsonValue &value);

    bool operator==(const KeySlot &) const = default;
};

namespace keymanager {

class PassphraseError : public std::runtime_error {
public:
    enum Kind { empty = 0, tooLong = 1 };
    explicit PassphraseError(Kind kind);
    Kind kind() const { return errorKind; }

private:
    Kind errorKind;
};

// Longest passphrase, in UTF-8 bytes of its NFC form.
inline constexpr qsizetype longestPassphrase = 4096;

Key newKey();
void checkPassphrase(const QString &passphrase);
KeySlot passphraseSlot(const QString &passphrase, const VaultKeys &keys, const Argon2Parameters &parameters);
KeySlot recoverySlot(QByteArrayView recoveryKey, const VaultKeys &keys, std::optional<quint64> expires = std::nullopt);
Key recoverySlotKey(QByteArrayView recoveryKey, QByteArrayView salt, const QUuid &workspaceId);
KeySlot wrapRootKey(KeySlot slot, const Key &wrappingKey, const VaultKeys &keys);

// The UTF-8 bytes of the passphrase's NFC form; the caller wipes them.
QByteArray passphraseBytes(const QString &passphrase);

} // namespace keymanager

} // namespace velm::crypto
