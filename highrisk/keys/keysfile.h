#pragma once

#include "highrisk/keys/devicebinding.h"
#include "vault/crypto/primitives.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>

// The keys file of a High-Risk folder and the envelopes in it. Each envelope carries one root key
// sealed under a key-encryption key that needs both the credential (stretched with Argon2id) and
// this computer's device-bound key, agreed on a point the credential hashes to. Envelopes have one
// size and one form whatever they carry, and a decoy can't be told from a real one by its bytes.
// Every format failure is a CryptoError; the texts never quote the bytes.
namespace velm::hrsm {

class Credential;
class KeyDerivation;

enum EnvelopeRole : quint8 { privateNotes = 1, otherNotes = 2 };

inline constexpr qsizetype envelopeSize = 145;
inline constexpr qsizetype envelopeHeaderSize = 50;
inline constexpr qsizetype vaultPayloadSize = 67;
inline constexpr qsizetype envelopeIdSize = 16;
// One more than the largest keys file, so a longer file fails the size rule.
inline constexpr qsizetype keysFileReadLimit = 297;

struct VaultPayload {
    quint8 role = privateNotes;
    quint8 destroysOnSecond = 0;
    QByteArray target;
    crypto::Key rootKey;
    QByteArray vaultId;

    // A copy whose target is 16 new random bytes, which match no envelope.
    VaultPayload withFreshTarget() const;
};

struct Envelope {
    QByteArray id;
    crypto::Argon2Parameters argon2;
    QByteArray salt;
    QByteArray nonce;
    QByteArray ciphertext;

    // The first 50 bytes, the associated data of the envelope's AES-GCM, built from the fields.
    QByteArray header() const;
    QByteArray encode() const;

    crypto::Key deriveKek(const Credential &credential, const BindingKey &binding,
                          const KeyDerivation &derivation) const;
    crypto::Key kekFromSecrets(QByteArrayView stretched, QByteArrayView agreement) const;

    // CryptoError authenticationFailed for a wrong key or any changed byte.
    VaultPayload open(const crypto::Key &kek) const;
    // Same id, parameters and salt; a new nonce and ciphertext.
    Envelope reseal(const VaultPayload &payload, const crypto::Key &kek) const;
};

QList<Envelope> parseKeysFile(QByteArrayView bytes);
QByteArray encodeKeysFile(const QList<Envelope> &envelopes);
Envelope parseEnvelope(QByteArrayView bytes);
VaultPayload parseVaultPayload(QByteArrayView bytes);
QByteArray encodeVaultPayload(const VaultPayload &payload);

// The point a stretched credential and an envelope id hash to, which the device key agrees on.
QByteArray credentialPoint(QByteArrayView stretched, QByteArrayView id);

Envelope sealEnvelope(const VaultPayload &payload, const QByteArray &id, const Credential &credential,
                      const BindingKey &binding, const crypto::Argon2Parameters &argon2,
                      const KeyDerivation &derivation);
// The id and parameters of the other, random bytes for everything else: nothing opens it.
Envelope decoyEnvelope(const Envelope &other);

// "hrsm." and the id in lower-case hex.
QString bindingName(QByteArrayView id);

QString keysFilePath(const QString &folder);
// SecurityModeError notProvisioned without a file ("unreadable" when it can't be opened); parse
// errors pass on.
QList<Envelope> readKeysFile(const QString &folder);
// A new file beside the old one, flushed and moved over it, so a reader sees the whole old file or
// the whole new one; SecurityModeError verificationFailed "folder" or "write", the old file untouched.
void writeKeysFile(const QString &folder, const QList<Envelope> &envelopes);
// Leftovers of writes that never reached their move.
void removeKeysTempFiles(const QString &folder);

// Tests only: called before each keys-file write with the folder; true makes the write fail as a
// full disk would. Empty in normal use.
void setKeysFileWriteFault(std::function<bool(const QString &folder)> fault);

} // namespace velm::hrsm
