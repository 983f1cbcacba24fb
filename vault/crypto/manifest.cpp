/*
 * Builds, checks and reads back a vault's manifest in two forms: a compact binary encoding that
 * the key check is computed over, and the JSON text of vault.json. Reading runs from bytes to JSON
 * to fields and ends in check(), so a manifest from fromJson has passed the limits, but its key
 * check is proved only by VaultKeys::verify. The key check and the slots fingerprint take their
 * slot bytes from one helper, so they share one slot order.
 */
#include "vault/crypto/manifest.h"

#include "document/json.h"
#include "vault/crypto/jsonfields.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace velm::crypto {

using namespace jsonfields;

namespace {

// Slots in the order of their ids' text, which is the order of their 16 bytes.
QList<const KeySlot *> sortedSlots(const QList<KeySlot> &list)
{
    // The pointers lead into the caller's list, so the result must not outlive that list or a
    // change to it.
    QList<const KeySlot *> sorted;
    sorted.reserve(list.size());
    for (const KeySlot &slot : list)
        sorted.append(&slot);
    // A stable sort keeps the order fixed even for equal ids: check() refuses duplicates, but
    // checkedBytes() may run on a manifest that has not been through it.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const KeySlot *a, const KeySlot *b) { return uuidBytes(a->id) < uuidBytes(b->id); });
    return sorted;
}

void appendSlots(QByteArray &out, const VaultManifest &manifest)
{
    for (const KeySlot *slot : sortedSlots(manifest.keySlots)) {
        // Nonce and wrapped key follow the record without length fields; check() holds them to 12
        // and 48 bytes, so each record is followed by exactly 60 bytes.
        out.append(slot->record(manifest.workspaceID, manifest.epoch));
        out.append(slot->nonce);
        out.append(slot->wrappedKey);
    }
}

quint32 unsigned32(const QJsonValue &value)
{
    // The bound is the largest quint32, so a number within it survives the cast unchanged.
    return quint32(wholeNumber(value, 4294967295.0));
}

QUuid uuidOf(const QJsonValue &value)
{
    const auto id = value.isString() ? parseUuid(value.toString()) : std::nullopt;
    if (!id)
        unreadable();
    return *id;
}

} // namespace

// The manifest starts without slots. The placeholder has the 32 bytes that check() demands, but
// the real key check must be computed after the last change to any covered field.
VaultManifest newManifest(const QUuid &workspaceId, quint32 epoch)
{
    VaultManifest manifest;
    manifest.workspaceID = workspaceId;
    manifest.epoch = epoch;
    manifest.generation = randomUuid();
    manifest.slotsRevision = 1;
    manifest.keyCheck = QByteArray(32, '\0');
    return manifest;
}

// Without slots this gives 4 + 1 + 16 + 4 + 16 + 4 + 1 = 46 bytes. The key check is left out
// because it cannot cover itself, and the format text because check() allows just one value.
QByteArray VaultManifest::checkedBytes() const
{
    QByteArray out;
    out.append("VLVM", 4);
    out.append(char(version & 0xFF));
    out.append(uuidBytes(workspaceID));
    appendU32(out, epoch);
    out.append(uuidBytes(generation));
    appendU32(out, slotsRevision);
    out.append(char(keySlots.size() & 0xFF));
    appendSlots(out, *this);
    return out;
}

bool VaultKeys::verify(const VaultManifest &manifest) const
{
    if (manifest.workspaceID != workspaceId || manifest.epoch != epoch)
        return false;
    try {
        // Here this->manifest is the manifest key, while the plain name is the parameter being
        // verified.
        return equalConstantTime(Key::mac(manifest.checkedBytes(), this->manifest), manifest.keyCheck);
    } catch (const CryptoError &) {
        // A slot whose salt cannot be encoded, or libsodium gone: not this vault's manifest.
        return false;
    }
}

void VaultManifest::check() const
{
    if (format != QLatin1String("velmora-vault"))
        throw CryptoError::malformed("not a Velmora vault");
    // Runs before the slot rules, so another format version is reported as unsupported and not as
    // malformed slots.
    if (version != 1)
        throw CryptoError::unsupported("vault format " + std::to_string(version));
    int expiring = 0;
    int passphrases = 0;
    int recoveries = 0;
    // Pairing slots count in both recoveries and expiring, so the difference is the number of
    // permanent recovery slots: three non-passphrase slots with one expiring leave 3 - 1 = 2,
    // which is allowed. A passphrase slot with an expiry would upset this sum, but the last loop
    // refuses it.
    for (const KeySlot &slot : keySlots) {
        expiring += slot.expires ? 1 : 0;
        passphrases += slot.kind == KeySlot::passphrase ? 1 : 0;
        recoveries += slot.kind != KeySlot::passphrase ? 1 : 0;
    }
    if (keySlots.size() > mostSlots || passphrases > mostPassphraseSlots || recoveries - expiring > mostRecoverySlots
        || expiring > mostPairingSlots)
        throw CryptoError::malformed("key slots");
    QStringList ids;
    for (const KeySlot &slot : keySlots)
        ids.append(uuidText(slot.id));
    ids.sort();
    if (std::adjacent_find(ids.cbegin(), ids.cend()) != ids.cend())
        throw CryptoError::malformed("duplicate key slots");
    if (keyCheck.size() != 32)
        throw CryptoError::malformed("key check");
    for (const KeySlot &slot : keySlots) {
        if (slot.nonce.size() != 12 || slot.wrappedKey.size() != 48)
            throw CryptoError::malformed("key slot lengths");
        // A passphrase slot needs Argon2 parameters, encoding 1 and a 16-byte salt, and may not
        // expire. Any other slot has neither parameters nor encoding and a 32-byte salt; its
        // expiry is optional and marks it as a pairing slot.
        if (slot.kind == KeySlot::passphrase) {
            if (!slot.argon2 || slot.encoding != quint8(1) || slot.salt.size() != 16 || slot.expires)
                throw CryptoError::malformed("passphrase slot");
            slot.argon2->check();
        } else if (slot.argon2 || slot.encoding || slot.salt.size() != 32) {
            throw CryptoError::malformed("recovery slot");
        }
    }
}

QByteArray VaultManifest::toJson() const
{
    QJsonArray slotArray;
    for (const KeySlot &slot : keySlots)
        slotArray.append(slot.toJson());
    // The quint32 fields are widened to qint64 because an int could not hold their upper half.
    const QJsonObject object{
        {QStringLiteral("format"), format},
        {QStringLiteral("version"), version},
        {QStringLiteral("workspaceID"), uuidText(workspaceID)},
        {QStringLiteral("epoch"), qint64(epoch)},
        {QStringLiteral("generation"), uuidText(generation)},
        {QStringLiteral("slotsRevision"), qint64(slotsRevision)},
        {QStringLiteral("slots"), slotArray},
        {QStringLiteral("keyCheck"), QString::fromLatin1(keyCheck.toBase64())},
    };
    QByteArray text = json::pretty(object);
    text.replace("\\/", "/");
    return text;
}

VaultManifest VaultManifest::fromJson(const QByteArray &bytes)
{
    if (bytes.size() > largestManifest)
        throw CryptoError::malformed("manifest too large");
    const std::optional<QJsonValue> parsed = json::parse(bytes, 192);
    if (!parsed || !parsed->isObject())
        unreadable();
    const QJsonObject object = parsed->toObject();
    VaultManifest manifest;
    const QJsonValue format = object.value(QStringLiteral("format"));
    if (!format.isString())
        unreadable();
    manifest.format = format.toString();
    const QJsonValue version = object.value(QStringLiteral("version"));
    if (!version.isDouble())
        unreadable();
    const double versionNumber = version.toDouble();
    // These tests must precede the cast, since converting a double outside the range of qint32 is
    // undefined. A version of 1.5 is unreadable here, while 2 passes and is then refused by
    // check() as unsupported.
    if (!std::isfinite(versionNumber) || std::floor(versionNumber) != versionNumber
        || std::fabs(versionNumber) > 1000000000.0)
        unreadable();
    manifest.version = qint32(versionNumber);
    manifest.workspaceID = uuidOf(object.value(QStringLiteral("workspaceID")));
    manifest.generation = uuidOf(object.value(QStringLiteral("generation")));
    manifest.epoch = unsigned32(object.value(QStringLiteral("epoch")));
    manifest.slotsRevision = unsigned32(object.value(QStringLiteral("slotsRevision")));
    const QJsonValue slotArray = object.value(QStringLiteral("slots"));
    if (!slotArray.isArray())
        unreadable();
    for (const QJsonValue &slot : slotArray.toArray())
        manifest.keySlots.append(KeySlot::fromJson(slot));
    manifest.keyCheck = strictBase64(object.value(QStringLiteral("keyCheck")));
    manifest.check();
    return manifest;
}

// The expiry field alone decides; no clock is read, so a slot whose time has passed is still
// returned.
QList<KeySlot> VaultManifest::pairingSlots() const
{
    QList<KeySlot> found;
    for (const KeySlot &slot : keySlots) {
        if (slot.expires)
            found.append(slot);
    }
    return found;
}

QList<KeySlot> VaultManifest::permanentSlots() const
{
    QList<KeySlot> found;
    for (const KeySlot &slot : keySlots) {
        if (!slot.expires)
            found.append(slot);
    }
    return found;
}

QString VaultManifest::slotsFingerprint() const
{
    // The generation, slots revision and key check are not hashed, so changing only those leaves
    // the fingerprint as it was.
    QByteArray covered;
    appendSlots(covered, *this);
    return QString::fromLatin1(sha256(covered).toHex());
}

} // namespace velm::crypto

