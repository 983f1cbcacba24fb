/*
 * Turns one or two envelopes into the bytes of the keys file and back, and seals and opens the
 * payload inside each. On the way in, readKeysFile feeds parseKeysFile, which cuts the bytes into
 * fixed-size envelopes; deriveKek then makes a key from credential and binding, and open
 * authenticates and decrypts. On the way out, sealEnvelope or reseal fills an envelope and
 * writeKeysFile replaces the file through a temporary one. Functions that decrypt or derive wipe
 * their temporary byte buffers when they throw as well as when they return.
 */
#include "highrisk/keys/keysfile.h"

#include "highrisk/keys/credential.h"
#include "highrisk/keys/labels.h"
#include "highrisk/keys/securitymodeerror.h"
#include "platform/diskflush.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/crypto/p256.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <mutex>

namespace velm::hrsm {

namespace {

constexpr char keysMagic[] = "VLHK";
constexpr char envelopeMagic[] = "VLHE";
// Byte 4 of the keys file and byte 0 of the decrypted payload both carry this number, so raising
// it changes both formats. The envelope's own version is separate, the first byte of
// envelopeSuite.
constexpr quint8 formatVersion = 2;
// Format version, then the one suite: AES-256-GCM, Argon2id, P-256 agreement.
constexpr char envelopeSuite[] = {2, 1, 1, 2};
constexpr char tempPrefix[] = ".keys-";

std::mutex faultMutex;
std::function<bool(const QString &)> &writeFault()
{
    static std::function<bool(const QString &)> fault;
    return fault;
}

bool faultSays(const QString &folder)
{
    // The fault runs with the lock held, so it must not call setKeysFileWriteFault itself: one
    // thread can't take a std::mutex twice.
    std::lock_guard lock(faultMutex);
    return writeFault() && writeFault()(folder);
}

[[noreturn]] void writeFailed(const char *detail)
{
    throw SecurityModeError(SecurityModeError::verificationFailed, detail);
}

} // namespace

VaultPayload VaultPayload::withFreshTarget() const
{
    VaultPayload copy = *this;
    copy.target = crypto::randomBytes(envelopeIdSize);
    return copy;
}

QByteArray Envelope::header() const
{
    QByteArray out;
    out.reserve(envelopeHeaderSize);
    out.append(envelopeMagic, 4);
    out.append(envelopeSuite, 4);
    out.append(id);
    crypto::appendU32(out, quint32(argon2.memoryKiB));
    crypto::appendU32(out, argon2.iterations);
    out.append(char(argon2.parallelism));
    out.append(char(argon2.version));
    out.append(salt);
    return out;
}

QByteArray Envelope::encode() const
{
    QByteArray out = header();
    out.reserve(envelopeSize);
    out.append(nonce);
    out.append(ciphertext);
    return out;
}

// Sizes are exact: one envelope makes 6 + 145 = 151 bytes and two make 296, with nothing allowed
// after them. The version is compared before count and length, so a file of another version is
// reported as unsupported even when its layout differs.
QList<Envelope> parseKeysFile(QByteArrayView bytes)
{
    if (bytes.size() < 6 || bytes.first(4) != QByteArrayView(keysMagic, 4))
        throw crypto::CryptoError::malformed("keys file");
    if (quint8(bytes[4]) != formatVersion)
        throw crypto::CryptoError::unsupported("keys file version");
    const int count = quint8(bytes[5]);
    if (count == 0 || count > 2 || bytes.size() != 6 + envelopeSize * count)
        throw crypto::CryptoError::malformed("keys file size");
    QList<Envelope> envelopes;
    for (int i = 0; i < count; ++i)
        envelopes.append(parseEnvelope(bytes.sliced(6 + envelopeSize * i, envelopeSize)));
    return envelopes;
}

QByteArray encodeKeysFile(const QList<Envelope> &envelopes)
{
    QByteArray out;
    out.reserve(6 + envelopeSize * envelopes.size());
    out.append(keysMagic, 4);
    out.append(char(formatVersion));
    out.append(char(envelopes.size()));
    for (const Envelope &envelope : envelopes)
        out.append(envelope.encode());
    return out;
}

Envelope parseEnvelope(QByteArrayView bytes)
{
    if (bytes.size() < 8 || bytes.first(4) != QByteArrayView(envelopeMagic, 4))
        throw crypto::CryptoError::malformed("envelope magic");
    if (bytes.sliced(4, 4) != QByteArrayView(envelopeSuite, 4))
        throw crypto::CryptoError::unsupported("envelope version or algorithm");
    if (bytes.size() != envelopeSize)
        throw crypto::CryptoError::malformed("envelope size");
    crypto::ByteReader reader(bytes.sliced(8));
    Envelope envelope;
    envelope.id = reader.bytes(envelopeIdSize);
    envelope.argon2.memoryKiB = qint32(reader.u32());
    envelope.argon2.iterations = reader.u32();
    envelope.argon2.parallelism = reader.u8();
    envelope.argon2.version = reader.u8();
    // The parameters come from disk, so they are checked here, before a derivation spends memory
    // and time on them.
    envelope.argon2.check();
    envelope.salt = reader.bytes(16);
    envelope.nonce = reader.bytes(12);
    envelope.ciphertext = reader.bytes(vaultPayloadSize + 16);
    reader.finish();
    return envelope;
}

VaultPayload parseVaultPayload(QByteArrayView bytes)
{
    // The size test comes first because the fixed offsets rely on it: role at 1, the flag at 2,
    // target at 3 to 18, root key at 19 to 50, vault id at 51 to 66.
    if (bytes.size() != vaultPayloadSize || quint8(bytes[0]) != formatVersion
        || (quint8(bytes[1]) != privateNotes && quint8(bytes[1]) != otherNotes))
        throw crypto::CryptoError::malformed("vault payload");
    VaultPayload payload;
    payload.role = quint8(bytes[1]);
    payload.destroysOnSecond = quint8(bytes[2]);
    payload.target = bytes.sliced(3, 16).toByteArray();
    // Straight from the view: no second copy of the key bytes to wipe.
    payload.rootKey = crypto::Key::fromBytes(bytes.sliced(19, crypto::Key::size));
    payload.vaultId = bytes.sliced(51, 16).toByteArray();
    return payload;
}

QByteArray encodeVaultPayload(const VaultPayload &payload)
{
    QByteArray out;
    // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
    // root key in freed memory.
    out.reserve(vaultPayloadSize);
    out.append(char(formatVersion));
    out.append(char(payload.role));
    out.append(char(payload.destroysOnSecond));
    out.append(payload.target);
    out.append(payload.rootKey.view());
    out.append(payload.vaultId);
    // A target or vaultId of the wrong length shows in the total: an empty target gives 51 bytes
    // instead of 67.
    if (out.size() != vaultPayloadSize) {
        crypto::wipe(out);
        throw crypto::CryptoError::malformed("vault payload");
    }
    return out;
}

QByteArray credentialPoint(QByteArrayView stretched, QByteArrayView id)
{
    QByteArray message;
    message.reserve(stretched.size() + id.size());
    message.append(stretched);
    message.append(id);
    QByteArray point;
    try {
        point = crypto::p256::hashToCurve(message, labels::credentialPointTag);
    } catch (...) {
        crypto::wipe(message);
        throw;
    }
    crypto::wipe(message);
    return point;
}

// Stretches the credential with Argon2id, hashes the result to a point, has the binding agree on
// that point and mixes both secrets in kekFromSecrets. It reads id, salt and argon2, so those must
// be set before the call; nonce and ciphertext play no part.
crypto::Key Envelope::deriveKek(const Credential &credential, const BindingKey &binding,
                                const KeyDerivation &derivation) const
{
    const crypto::Key stretched = derivation.derive(credential.bytes(), salt, argon2);
    QByteArray point;
    QByteArray agreement;
    try {
        point = credentialPoint(stretched.view(), id);
        // Without the binding the work is the same and the envelope simply does not open.
        agreement = binding ? binding->agree(point) : crypto::randomBytes(32);
        crypto::Key kek = kekFromSecrets(stretched.view(), agreement);
        crypto::wipe(point);
        crypto::wipe(agreement);
        return kek;
    } catch (...) {
        crypto::wipe(point);
        crypto::wipe(agreement);
        throw;
    }
}

// HKDF takes stretched followed by agreement as its input, with the label and then the id as info,
// which ties the key to this envelope. Changing the order or any part gives another key, and
// envelopes already written no longer open.
crypto::Key Envelope::kekFromSecrets(QByteArrayView stretched, QByteArrayView agreement) const
{
    QByteArray ikm;
    ikm.reserve(stretched.size() + agreement.size());
    ikm.append(stretched);
    ikm.append(agreement);
    QByteArray info(labels::envelopeKek);
    info.append(id);
    QByteArray out;
    try {
        out = crypto::hkdfSha256(ikm, salt, info, crypto::Key::size);
        crypto::Key kek = crypto::Key::fromBytes(out);
        crypto::wipe(ikm);
        crypto::wipe(out);
        return kek;
    } catch (...) {
        crypto::wipe(ikm);
        crypto::wipe(out);
        throw;
    }
}

VaultPayload Envelope::open(const crypto::Key &kek) const
{
    // The header is rebuilt from the fields and authenticated with the ciphertext, so a changed
    // id, Argon2 parameter or salt makes this throw before parseVaultPayload sees anything.
    QByteArray plain = crypto::aesGcmOpen(ciphertext, kek, nonce, header());
    try {
        VaultPayload payload = parseVaultPayload(plain);
        crypto::wipe(plain);
        return payload;
    } catch (...) {
        crypto::wipe(plain);
        throw;
    }
}

namespace {

// The header fields must be final here, since they become the associated data. Nonce and
// ciphertext lie outside the header and are set only once sealing has succeeded.
void sealInto(Envelope &envelope, const VaultPayload &payload, const crypto::Key &kek)
{
    QByteArray plain = encodeVaultPayload(payload);
    try {
        crypto::SealedPair sealed = crypto::sealWithRandomNonce(plain, kek, envelope.header());
        envelope.nonce = std::move(sealed.nonce);
        envelope.ciphertext = std::move(sealed.ciphertext);
    } catch (...) {
        crypto::wipe(plain);
        throw;
    }
    crypto::wipe(plain);
}

} // namespace

// Because id, salt and parameters stay, the key deriveKek gave for this envelope remains the right
// one, and no second Argon2 run is needed.
Envelope Envelope::reseal(const VaultPayload &payload, const crypto::Key &kek) const
{
    Envelope copy = *this;
    sealInto(copy, payload, kek);
    return copy;
}

Envelope sealEnvelope(const VaultPayload &payload, const QByteArray &id, const Credential &credential,
                      const BindingKey &binding, const crypto::Argon2Parameters &argon2,
                      const KeyDerivation &derivation)
{
    Envelope envelope;
    envelope.id = id;
    envelope.argon2 = argon2;
    envelope.salt = crypto::randomBytes(16);
    const crypto::Key kek = envelope.deriveKek(credential, binding, derivation);
    sealInto(envelope, payload, kek);
    return envelope;
}

// The shared id gives the decoy the same bindingName, and the shared parameters give it the same
// Argon2 settings as the other envelope.
Envelope decoyEnvelope(const Envelope &other)
{
    Envelope decoy;
    decoy.id = other.id;
    decoy.argon2 = other.argon2;
    decoy.salt = crypto::randomBytes(16);
    decoy.nonce = crypto::randomBytes(12);
    decoy.ciphertext = crypto::randomBytes(other.ciphertext.size());
    return decoy;
}

QString bindingName(QByteArrayView id)
{
    return QStringLiteral("hrsm.") + QString::fromLatin1(id.toByteArray().toHex());
}

QString keysFilePath(const QString &folder)
{
    return folder + QStringLiteral("/keys");
}

QList<Envelope> readKeysFile(const QString &folder)
{
    QFile file(keysFilePath(folder));
    if (!file.exists())
        throw SecurityModeError(SecurityModeError::notProvisioned, {});
    if (!file.open(QIODevice::ReadOnly))
        throw SecurityModeError(SecurityModeError::notProvisioned, "unreadable");
    // An oversized file yields 297 bytes, which is neither 151 nor 296, and a failed read yields
    // none; parseKeysFile refuses both.
    QByteArray bytes = file.read(keysFileReadLimit);
    try {
        QList<Envelope> envelopes = parseKeysFile(bytes);
        crypto::wipe(bytes);
        return envelopes;
    } catch (...) {
        crypto::wipe(bytes);
        throw;
    }
}

void writeKeysFile(const QString &folder, const QList<Envelope> &envelopes)
{
    if (!QDir().mkpath(folder))
        writeFailed("folder");
    removeKeysTempFiles(folder);
    const QString temp = folder + u'/' + QLatin1String(tempPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QByteArray bytes = encodeKeysFile(envelopes);
    // Indexers on this desktop leave the user's data folders alone; nothing to mark here.
    const bool written = !faultSays(folder) && platform::writeNewFileDurably(temp, bytes);
    crypto::wipe(bytes);
    if (written && platform::replaceFileDurably(temp, keysFilePath(folder)))
        return;
    QFile::remove(temp);
    writeFailed("write");
}

// The names start with a dot, which Unix treats as hidden, so the listing needs QDir::Hidden. The
// finished file, "keys", lacks the prefix and is left alone.
void removeKeysTempFiles(const QString &folder)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        if (name.startsWith(QLatin1String(tempPrefix), Qt::CaseSensitive))
            QFile::remove(dir.filePath(name));
    }
}

void setKeysFileWriteFault(std::function<bool(const QString &folder)> fault)
{
    std::lock_guard lock(faultMutex);
    writeFault() = std::move(fault);
}

} // namespace velm::hrsm
