/*
 * Makes, unlocks and changes a vault's manifest, whose key slots hold the root key wrapped under a
 * passphrase, a recovery key or a pairing key. Every unlock ends in requireVerified, which tests
 * the manifest's keyCheck with the keys made from the root key. The functions that change a
 * manifest verify it first, leave the caller's object as it was and return a newly signed one.
 * Where a new secret is added to an existing manifest, the result is unlocked with it once before
 * it is returned.
 */
#include "vault/crypto/keymanager.h"

#include <QDateTime>

#include <sodium.h>

#include <algorithm>
#include <cmath>

namespace velm::crypto::keymanager {

namespace {

void requireVerified(const VaultKeys &keys, const VaultManifest &manifest)
{
    if (!keys.verify(manifest))
        throw CryptoError::authenticationFailed();
}

VaultManifest signedWith(VaultManifest manifest, const VaultKeys &keys)
{
    // keyCheck is a MAC over checkedBytes, so signing comes after the last edit: changing any of
    // those bytes later would make verify fail.
    manifest.keyCheck = Key::mac(manifest.checkedBytes(), keys.manifest);
    return manifest;
}

// Empties a manifest's heap parts and zeroes its fields, so its storage holds nothing afterwards.
void clearManifest(VaultManifest &manifest)
{
    {
        // Moving into a local that dies at the closing brace releases the heap parts at once; the
        // assignments below then give the moved-from members a known empty state.
        const VaultManifest gone = std::move(manifest);
    }
    manifest.format = QString();
    manifest.keySlots = QList<KeySlot>();
    manifest.keyCheck = QByteArray();
    sodium_memzero(&manifest.version, sizeof manifest.version);
    sodium_memzero(&manifest.workspaceID, sizeof manifest.workspaceID);
    sodium_memzero(&manifest.epoch, sizeof manifest.epoch);
    sodium_memzero(&manifest.generation, sizeof manifest.generation);
    sodium_memzero(&manifest.slotsRevision, sizeof manifest.slotsRevision);
}

} // namespace

Created::Created(VaultManifest madeManifest, VaultKeys madeKeys, RecoveryKey madeRecoveryKey)
    : manifest(std::move(madeManifest)), keys(std::move(madeKeys)), recoveryKey(std::move(madeRecoveryKey))
{
}

Created::~Created()
{
    clearManifest(manifest);
}

Created create(const QString &passphrase, const QUuid &workspaceId, const Argon2Parameters &parameters)
{
    checkPassphrase(passphrase);
    const VaultKeys keys(Key::random(), workspaceId, 1);
    const RecoveryKey recovery(newKey());
    VaultManifest manifest = newManifest(workspaceId, 1);
    // Both slots are made from the same keys, so either secret unlocks the vault, and both have to
    // be in place before the manifest is signed.
    manifest.keySlots = {passphraseSlot(passphrase, keys, parameters), recoverySlot(recovery.view(), keys)};
    return Created(signedWith(std::move(manifest), keys), keys, recovery);
}

ManifestAndKeys createForRootKey(QByteArrayView rootKey, const QUuid &workspaceId)
{
    if (rootKey.size() != Key::size)
        throw CryptoError::malformed("root key");
    const VaultKeys keys(Key::fromBytes(rootKey), workspaceId, 1);
    VaultManifest manifest = signedWith(newManifest(workspaceId, 1), keys);
    manifest.check();
    return {std::move(manifest), keys};
}

VaultKeys unwrapRootKey(const KeySlot &slot, const Key &wrappingKey, const VaultManifest &manifest)
{
    // The slot's record, made with the vault's id and epoch, is the associated data, so a wrapped
    // key opens only beside the record it was sealed with.
    const QByteArray associated = slot.record(manifest.workspaceID, manifest.epoch);
    QByteArray root = aesGcmOpen(slot.wrappedKey, wrappingKey, slot.nonce, associated);
    if (root.size() != Key::size) {
        wipe(root);
        throw CryptoError::malformed("root key");
    }
    const Key rootKey = Key::fromBytes(root);
    wipe(root);
    VaultKeys keys(rootKey, manifest.workspaceID, manifest.epoch);
    // An opened slot isn't enough: the keys must also match keyCheck, which couldn't be tested
    // before the root key was known.
    requireVerified(keys, manifest);
    return keys;
}

VaultKeys unlockWithPassphrase(const VaultManifest &manifest, const QString &passphrase)
{
    manifest.check();
    QByteArray bytes = passphraseBytes(passphrase);
    if (bytes.isEmpty() || bytes.size() > longestPassphrase) {
        wipe(bytes);
        throw CryptoError::authenticationFailed();
    }
    // The manifest check allows at most two passphrase slots, so this derives at most twice.
    for (const KeySlot &slot : manifest.keySlots) {
        if (slot.kind != KeySlot::passphrase || !slot.argon2 || !slot.encoding)
            continue;
        try {
            const Key wrapping = argon2id(bytes, slot.salt, *slot.argon2);
            VaultKeys keys = unwrapRootKey(slot, wrapping, manifest);
            wipe(bytes);
            return keys;
        } catch (const CryptoError &) {
            // With two passphrase slots the first may belong to the other passphrase, so a failure
            // only moves on to the next. That holds for any CryptoError, one from the derivation
            // included; if no slot opens, the caller sees authenticationFailed.
            continue;
        } catch (...) {
            wipe(bytes);
            throw;
        }
    }
    wipe(bytes);
    throw CryptoError::authenticationFailed();
}

VaultKeys unlockWithRecoveryKey(const VaultManifest &manifest, QByteArrayView key, qint64 nowMs)
{
    manifest.check();
    for (const KeySlot &slot : manifest.keySlots) {
        // Tries every slot that isn't a passphrase slot, so lasting recovery keys and pairing keys
        // both come through here, the latter until their slot has expired at nowMs.
        if (slot.kind == KeySlot::passphrase || slot.isExpired(nowMs))
            continue;
        try {
            const Key wrapping = recoverySlotKey(key, slot.salt, manifest.workspaceID);
            return unwrapRootKey(slot, wrapping, manifest);
        } catch (const CryptoError &) {
            continue;
        }
    }
    throw CryptoError::authenticationFailed();
}

VaultKeys unlockWithDeviceKey(QByteArrayView rootKey, const VaultManifest &manifest)
{
    if (rootKey.size() != Key::size)
        throw CryptoError::malformed("device key");
    VaultKeys keys(Key::fromBytes(rootKey), manifest.workspaceID, manifest.epoch);
    // No slot is read, so a new passphrase or recovery key doesn't affect this way in. rekey does:
    // it draws a new root key, and the old one then fails here.
    requireVerified(keys, manifest);
    return keys;
}

Pairing addPairingSlot(const VaultManifest &manifest, const VaultKeys &keys, qint64 nowMs)
{
    requireVerified(keys, manifest);
    const Key pairingKey = newKey();
    // Whole seconds, rounded down: a nowMs of 5,999 counts as 5 before the lifetime is added. A
    // sum below zero, from a clock set far before 1970, is stored as 0.
    const qint64 expiry = qint64(std::floor(double(nowMs) / 1000.0)) + qint64(pairingLifetimeSeconds);
    const KeySlot slot = recoverySlot(pairingKey.view(), keys, quint64(expiry > 0 ? expiry : 0));
    VaultManifest changed = manifest;
    changed.keySlots.append(slot);
    changed.slotsRevision += 1;
    try {
        changed.check();
    } catch (const CryptoError &) {
        throw CryptoError::malformed("no room for a pairing key");
    }
    changed = signedWith(std::move(changed), keys);
    // Called for its throw alone: a slot that the new key doesn't open is never handed out. It has
    // to follow signedWith, because unlocking verifies keyCheck.
    const VaultKeys proof = unlockWithRecoveryKey(changed, pairingKey.view(), nowMs);
    return {std::move(changed), pairingKey, slot.id};
}

VaultManifest removePairingSlot(const QUuid &slotId, const VaultManifest &manifest, const VaultKeys &keys)
{
    requireVerified(keys, manifest);
    const bool present = std::any_of(manifest.keySlots.cbegin(), manifest.keySlots.cend(), [&](const KeySlot &slot) {
        // Only a slot with an expiry qualifies, so the id of a lasting recovery slot, or of one
        // already removed, gives the manifest back unchanged, revision included.
        return slot.id == slotId && slot.expires;
    });
    if (!present)
        return manifest;
    VaultManifest changed = manifest;
    changed.keySlots.removeIf([&](const KeySlot &slot) { return slot.id == slotId; });
    changed.slotsRevision += 1;
    changed.check();
    return signedWith(std::move(changed), keys);
}

VaultManifest changePassphrase(const VaultManifest &manifest, const VaultKeys &keys, const QString &passphrase,
                               const Argon2Parameters &parameters)
{
    requireVerified(keys, manifest);
    VaultManifest changed = manifest;
    // Every passphrase slot goes, so no earlier passphrase opens the new manifest. The root key
    // and epoch stay, so content already sealed still opens.
    changed.keySlots.removeIf([](const KeySlot &slot) { return slot.kind == KeySlot::passphrase; });
    changed.keySlots.append(passphraseSlot(passphrase, keys, parameters));
    changed.slotsRevision += 1;
    changed = signedWith(std::move(changed), keys);
    const VaultKeys proof = unlockWithPassphrase(changed, passphrase);
    return changed;
}

RecoveryChange replaceRecoveryKey(const VaultManifest &manifest, const VaultKeys &keys)
{
    requireVerified(keys, manifest);
    const RecoveryKey recovery(newKey());
    const KeySlot slot = recoverySlot(recovery.view(), keys);
    VaultManifest changed = manifest;
    // Pairing slots have an expiry and stay, as do passphrase slots; only lasting recovery slots
    // make way for the new one.
    changed.keySlots.removeIf([](const KeySlot &old) { return old.kind != KeySlot::passphrase && !old.expires; });
    changed.keySlots.append(slot);
    changed.slotsRevision += 1;
    changed = signedWith(std::move(changed), keys);
    const VaultKeys proof =
        unlockWithRecoveryKey(changed, recovery.view(), QDateTime::currentMSecsSinceEpoch());
    return {std::move(changed), recovery};
}

Created rekey(const VaultManifest &manifest, const VaultKeys &keys, const QString &passphrase,
              const Argon2Parameters &parameters)
{
    requireVerified(keys, manifest);
    // A new root key goes with the next epoch, 3 becoming 4 for example. Envelopes sealed before
    // carry the old epoch and don't open with these keys, so the old keys are needed until that
    // content has been sealed again.
    const VaultKeys newKeys(Key::random(), manifest.workspaceID, manifest.epoch + 1);
    const RecoveryKey recovery(newKey());
    VaultManifest changed;
    changed.format = manifest.format;
    changed.version = manifest.version;
    changed.workspaceID = manifest.workspaceID;
    changed.epoch = newKeys.epoch;
    changed.generation = randomUuid();
    changed.slotsRevision = 1;
    // Only these two slots exist afterwards: the old ones, pairing slots included, wrap the old
    // root key.
    changed.keySlots = {passphraseSlot(passphrase, newKeys, parameters), recoverySlot(recovery.view(), newKeys)};
    return Created(signedWith(std::move(changed), newKeys), newKeys, recovery);
}

VaultManifest adoptSlots(const VaultManifest &incoming, const VaultManifest &current, const VaultKeys &keys)
{
    incoming.check();
    requireVerified(keys, current);
    requireVerified(keys, incoming);
    VaultManifest changed = current;
    // Slots and revision are taken together, while current keeps its own generation. The two
    // revisions aren't compared here, so choosing the newer manifest is up to the caller.
    changed.keySlots = incoming.keySlots;
    changed.slotsRevision = incoming.slotsRevision;
    return signedWith(std::move(changed), keys);
}

VaultManifest withSlots(const VaultManifest &manifest, const QList<KeySlot> &newSlots, quint32 slotsRevision,
                        const VaultKeys &keys)
{
    requireVerified(keys, manifest);
    VaultManifest changed = manifest;
    changed.keySlots = newSlots;
    // Set as given, not counted up by one as in the functions that add or replace a slot.
    changed.slotsRevision = slotsRevision;
    changed.check();
    return signedWith(std::move(changed), keys);
}

VaultManifest withGeneration(const QUuid &generation, const VaultManifest &manifest, const VaultKeys &keys)
{
    requireVerified(keys, manifest);
    VaultManifest changed = manifest;
    changed.generation = generation;
    return signedWith(std::move(changed), keys);
}

VaultManifest nextGeneration(const VaultManifest &manifest, const VaultKeys &keys)
{
    return withGeneration(randomUuid(), manifest, keys);
}

VaultManifest withoutGeneration(const VaultManifest &manifest, const VaultKeys &keys)
{
    return withGeneration(QUuid(), manifest, keys);
}

} // namespace velm::crypto::keymanager
