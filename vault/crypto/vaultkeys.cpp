/*
 * Derives a vault's working keys from its root key, and makes, records and reads the slots that
 * each hold one wrapped copy of that root key. A slot is built in a fixed order: its kind, id,
 * salt and cost are filled in, a wrapping key is derived from the passphrase or recovery key, and
 * wrapRootKey then seals the root key with the slot's record as associated data. The JSON form
 * carries the slot's part of that record, so changing a recorded field afterwards keeps the root
 * key from opening.
 */
#include "vault/crypto/vaultkeys.h"

#include "vault/crypto/jsonfields.h"
#include "vault/crypto/labels.h"

#include <QJsonObject>

#include <sodium.h>

#include <cstring>

namespace velm::crypto {

using namespace jsonfields;

namespace {

QByteArrayView labelView(const char *label)
{
    return QByteArrayView(label, qsizetype(std::strlen(label)));
}

} // namespace

// ---- VaultKeys

VaultKeys::VaultKeys(const Key &rootKey, const QUuid &id, quint32 rootEpoch)
    : workspaceId(id), epoch(rootEpoch), root(rootKey)
{
    // Keys already derived wipe themselves if a later derivation throws.
    const QByteArray salt = uuidBytes(id);
    // Root key and salt are the same for all three, so only the label keeps them apart. The salt
    // is the vault's id, so the same root key in another vault would give other keys.
    wrap = Key::derive(root, salt, labelView(labels::vaultWrapKey));
    names = Key::derive(root, salt, labelView(labels::vaultNamesKey));
    manifest = Key::derive(root, salt, labelView(labels::vaultManifestKey));
}

VaultKeys::~VaultKeys()
{
    // The Key members wipe themselves; these two are plain values and need it done here.
    sodium_memzero(&workspaceId, sizeof workspaceId);
    sodium_memzero(&epoch, sizeof epoch);
}

QByteArray VaultKeys::nameMac(const QString &text) const
{
    return Key::mac(text.toUtf8(), names);
}

// ---- KeySlot

QByteArray KeySlot::record(const QUuid &workspaceId, quint32 epoch) const
{
    // The record counts kinds from 1, unlike the enum, which starts at 0.
    const char kindCode = kind == passphrase ? 1 : 2;
    QByteArray out;
    out.reserve(63 + salt.size());
    out.append("VLVS", 4);
    // An expiry marks the record 2 instead of 1 and adds 8 bytes after the salt, so a slot without
    // one keeps the shorter form.
    out.append(char(expires ? 2 : 1));
    out.append(kindCode);
    out.append(uuidBytes(id));
    out.append(uuidBytes(workspaceId));
    appendU32(out, epoch);
    out.append(kindCode);
    // Missing cost fields are written as zeros rather than left out, so the fields in front of the
    // salt keep their positions and take 54 bytes in all.
    out.append(char(argon2 ? argon2->version : 0));
    appendU32(out, argon2 ? quint32(argon2->memoryKiB) : 0);
    appendU32(out, argon2 ? argon2->iterations : 0);
    out.append(char(argon2 ? argon2->parallelism : 0));
    out.append(char(encoding.value_or(0)));
    appendShortBytes(out, salt);
    if (expires)
        appendU64(out, *expires);
    return out;
}

bool KeySlot::isExpired(qint64 nowMs) const
{
    // An expiry of 1000 lasts through 4600000 ms; one millisecond later the slot is expired. A
    // slot without an expiry never is.
    return expires && double(nowMs) / 1000.0 > double(*expires) + 3600.0;
}

QJsonObject KeySlot::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("kind"), kind == passphrase ? QStringLiteral("passphrase") : QStringLiteral("recovery"));
    object.insert(QStringLiteral("id"), uuidText(id));
    if (argon2) {
        // memoryKiB is signed in memory but goes out as its unsigned value, which fromJson casts
        // back: -1 travels as 4294967295.
        object.insert(QStringLiteral("argon2"),
                      QJsonObject{{QStringLiteral("memoryKiB"), qint64(quint32(argon2->memoryKiB))},
                                  {QStringLiteral("iterations"), qint64(argon2->iterations)},
                                  {QStringLiteral("parallelism"), int(argon2->parallelism)},
                                  {QStringLiteral("version"), int(argon2->version)}});
    }
    if (encoding)
        object.insert(QStringLiteral("encoding"), int(*encoding));
    object.insert(QStringLiteral("salt"), QString::fromLatin1(salt.toBase64()));
    object.insert(QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64()));
    object.insert(QStringLiteral("wrappedKey"), QString::fromLatin1(wrappedKey.toBase64()));
    if (expires)
        object.insert(QStringLiteral("expires"), qint64(*expires));
    return object;
}

KeySlot KeySlot::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        unreadable();
    const QJsonObject object = value.toObject();
    KeySlot slot;
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    if (kind == QJsonValue(QStringLiteral("passphrase")))
        slot.kind = passphrase;
    else if (kind == QJsonValue(QStringLiteral("recovery")))
        slot.kind = recovery;
    else
        unreadable();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const auto parsedId = id.isString() ? parseUuid(id.toString()) : std::nullopt;
    if (!parsedId)
        unreadable();
    slot.id = *parsedId;
    const QJsonValue argon2 = object.value(QStringLiteral("argon2"));
    // An absent field leaves the optional empty, while one present in the wrong form makes the
    // whole slot unreadable.
    if (!isAbsent(argon2)) {
        if (!argon2.isObject())
            unreadable();
        const QJsonObject cost = argon2.toObject();
        Argon2Parameters parameters;
        parameters.memoryKiB = qint32(quint32(wholeNumber(cost.value(QStringLiteral("memoryKiB")), 4294967295.0)));
        parameters.iterations = quint32(wholeNumber(cost.value(QStringLiteral("iterations")), 4294967295.0));
        parameters.parallelism = quint8(wholeNumber(cost.value(QStringLiteral("parallelism")), 255));
        parameters.version = quint8(wholeNumber(cost.value(QStringLiteral("version")), 255));
        slot.argon2 = parameters;
    }
    const QJsonValue encoding = object.value(QStringLiteral("encoding"));
    if (!isAbsent(encoding)) {
        // 1 is the one encoding passphraseBytes produces, so a slot with another value is refused
        // here instead of failing later as a wrong passphrase.
        if (wholeNumber(encoding, 255) != 1)
            unreadable();
        slot.encoding = 1;
    }
    slot.salt = strictBase64(object.value(QStringLiteral("salt")));
    slot.nonce = strictBase64(object.value(QStringLiteral("nonce")));
    slot.wrappedKey = strictBase64(object.value(QStringLiteral("wrappedKey")));
    const QJsonValue expires = object.value(QStringLiteral("expires"));
    if (!isAbsent(expires))
        slot.expires = wholeNumber(expires, 9007199254740992.0);
    return slot;
}

// ---- Slot making

namespace keymanager {

PassphraseError::PassphraseError(Kind kind)
    : std::runtime_error(kind == empty ? "empty" : "tooLong"), errorKind(kind)
{
}

Key newKey()
{
    return Key::random();
}

QByteArray passphraseBytes(const QString &passphrase)
{
    // Gives the same bytes however the text was typed: an e followed by a combining acute accent
    // is 3 bytes of UTF-8, its composed form 2, and both come out as those 2.
    QString normalized = passphrase.normalized(QString::NormalizationForm_C);
    QByteArray bytes = normalized.toUtf8();
    // normalized may hand back the caller's own buffer; only a separate copy is zeroed.
    if (!normalized.isEmpty() && !normalized.isSharedWith(passphrase))
        sodium_memzero(normalized.data(), size_t(normalized.size()) * sizeof(QChar));
    return bytes;
}

void checkPassphrase(const QString &passphrase)
{
    QByteArray bytes = passphraseBytes(passphrase);
    const qsizetype size = bytes.size();
    wipe(bytes);
    if (size == 0)
        throw PassphraseError(PassphraseError::empty);
    if (size > longestPassphrase)
        throw PassphraseError(PassphraseError::tooLong);
}

KeySlot passphraseSlot(const QString &passphrase, const VaultKeys &keys, const Argon2Parameters &parameters)
{
    checkPassphrase(passphrase);
    KeySlot slot;
    slot.kind = KeySlot::passphrase;
    slot.id = randomUuid();
    slot.argon2 = parameters;
    slot.encoding = 1;
    slot.salt = randomBytes(16);
    QByteArray bytes = passphraseBytes(passphrase);
    std::optional<Key> wrapping;
    try {
        wrapping = argon2id(bytes, slot.salt, parameters);
    } catch (...) {
        wipe(bytes);
        throw;
    }
    wipe(bytes);
    return wrapRootKey(std::move(slot), *wrapping, keys);
}

Key recoverySlotKey(QByteArrayView recoveryKey, QByteArrayView salt, const QUuid &workspaceId)
{
    const Key input = Key::fromBytes(recoveryKey);
    // Label and vault id go into the derivation and the salt is new for each slot, so one recovery
    // key gives unrelated wrapping keys in different vaults and slots.
    QByteArray info(labels::vaultRecoverySlot);
    info.append(uuidBytes(workspaceId));
    return Key::derive(input, salt, info);
}

KeySlot recoverySlot(QByteArrayView recoveryKey, const VaultKeys &keys, std::optional<quint64> expires)
{
    KeySlot slot;
    slot.kind = KeySlot::recovery;
    slot.id = randomUuid();
    slot.salt = randomBytes(32);
    slot.expires = expires;
    const Key wrapping = recoverySlotKey(recoveryKey, slot.salt, keys.workspaceId);
    return wrapRootKey(std::move(slot), wrapping, keys);
}

KeySlot wrapRootKey(KeySlot slot, const Key &wrappingKey, const VaultKeys &keys)
{
    // Taken after every recorded field is set. The nonce and the wrapped key aren't part of the
    // record, so filling them in below doesn't disturb it.
    const QByteArray associated = slot.record(keys.workspaceId, keys.epoch);
    // The root key is sealed straight from the keys' own bytes, so no copy needs wiping.
    SealedPair sealed = sealWithRandomNonce(keys.root.view(), wrappingKey, associated);
    slot.nonce = std::move(sealed.nonce);
    slot.wrappedKey = std::move(sealed.ciphertext);
    return slot;
}

} // namespace keymanager

} // namespace velm::crypto
