/*
 * Keeps an unlocked vault's manifest and the ids of key slots that left it, in memory and, when a
 * folder is given, on disk. Changes are built from the current manifest under one mutex, or merged
 * into it, and all of them end in commitLocked, which writes first and updates memory afterwards.
 * Manifests handed in from outside are verified before the lock is taken. The file helpers at the
 * end replace a file through QSaveFile and turn failures into VaultError.
 */
#include "vault/manifeststore.h"

#include "document/json.h"
#include "platform/diskflush.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/fileops.h"
#include "store/workingcopy/workingcopy.h"
#include "vault/vaulterror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

namespace velm::vault {

namespace {

const QString manifestName = QStringLiteral("vault.json");
const QString retiredName = QStringLiteral("slots.retired");
constexpr qint64 largestRetiredFile = 0x100000;

// No folder (the in-memory store) or no file yet gives an empty set, and elements that don't parse
// as ids are skipped.
QSet<QUuid> readRetired(const QString &folder)
{
    QSet<QUuid> ids;
    if (folder.isEmpty())
        return ids;
    QFile file(QDir(folder).filePath(retiredName));
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    const auto parsed = json::parse(file.read(largestRetiredFile), 192);
    if (!parsed || !parsed->isArray())
        return ids;
    for (const QJsonValue &element : parsed->toArray()) {
        if (const auto id = crypto::parseUuid(element.toString()))
            ids.insert(*id);
    }
    return ids;
}

QByteArray retiredText(const QSet<QUuid> &ids)
{
    QStringList texts;
    for (const QUuid &id : ids)
        texts.append(crypto::uuidText(id));
    // A set has no fixed order; sorting makes the same ids give the same file text.
    std::sort(texts.begin(), texts.end());
    return json::compact(QJsonArray::fromStringList(texts));
}

void requireVerified(const crypto::VaultKeys &keys, const crypto::VaultManifest &manifest, const char *text)
{
    if (!keys.verify(manifest))
        throw VaultError(VaultError::damaged, QString::fromLatin1(text));
}

QSet<QUuid> idsOf(const QList<crypto::KeySlot> &list)
{
    QSet<QUuid> ids;
    for (const crypto::KeySlot &slot : list)
        ids.insert(slot.id);
    return ids;
}

} // namespace

VaultManifestStore::VaultManifestStore(const crypto::VaultKeys &keys, const crypto::VaultManifest &manifest,
                                       const QString &folder)
    : vaultKeys(keys), vaultFolder(folder), current(manifest)
{
    // Throws out of the constructor, so a store whose first manifest doesn't verify never comes
    // into being.
    requireVerified(vaultKeys, current, "the manifest doesn't verify");
    retired = readRetired(vaultFolder);
}

std::shared_ptr<VaultManifestStore> VaultManifestStore::inFolder(const crypto::VaultKeys &keys,
                                                                 const crypto::VaultManifest &manifest,
                                                                 const QString &folder)
{
    return std::make_shared<VaultManifestStore>(keys, manifest, folder);
}

std::shared_ptr<VaultManifestStore> VaultManifestStore::inMemory(const crypto::VaultKeys &keys,
                                                                 const crypto::VaultManifest &manifest)
{
    return std::make_shared<VaultManifestStore>(keys, manifest, QString());
}

crypto::VaultManifest VaultManifestStore::manifest() const
{
    std::lock_guard guard(mutex);
    return current;
}

QSet<QUuid> VaultManifestStore::retiredSlots() const
{
    std::lock_guard guard(mutex);
    return retired;
}

// The caller holds the mutex. A slot counts as removed by its id alone: going from {A, B} to {B,
// C} retires A. Memory follows each successful write, so when the manifest's write throws, current
// is still the old manifest while the removed ids already count as retired.
void VaultManifestStore::commitLocked(const crypto::VaultManifest &next)
{
    const QSet<QUuid> removed = idsOf(current.keySlots) - idsOf(next.keySlots);
    // The retired ids reach the disk before any manifest without them does, so a crash in
    // between can only leave an id retired too early, never a manifest that could take it back.
    if (!removed.isEmpty()) {
        const QSet<QUuid> nextRetired = retired | removed;
        if (!vaultFolder.isEmpty())
            writeVaultFile(QDir(vaultFolder).filePath(retiredName), retiredText(nextRetired));
        retired = nextRetired;
    }
    if (!vaultFolder.isEmpty())
        writeVaultFile(QDir(vaultFolder).filePath(manifestName), next.toJson());
    current = next;
}

// With expected this is a compare-and-swap: a caller reads the manifest, builds next without the
// lock, and gets false if another change landed in between, so it can start again from the newer
// one. Verification needs no lock because the keys are const.
bool VaultManifestStore::replace(const crypto::VaultManifest &next, const std::optional<crypto::VaultManifest> &expected)
{
    requireVerified(vaultKeys, next, "the new manifest doesn't verify");
    std::lock_guard guard(mutex);
    if (expected && !(current == *expected))
        return false;
    commitLocked(next);
    return true;
}

void VaultManifestStore::mergeSlots(const crypto::VaultManifest &next)
{
    requireVerified(vaultKeys, next, "the new manifest doesn't verify");
    std::lock_guard guard(mutex);
    const crypto::VaultManifest before = current;
    const QList<crypto::KeySlot> offeredPermanent = next.permanentSlots();
    const QList<crypto::KeySlot> currentPermanent = before.permanentSlots();
    QList<crypto::KeySlot> merged;
    // Each kind is decided as a whole. One retired id among the offered slots of a kind rejects
    // that kind and keeps the current ones; otherwise the offered slots replace them, and current
    // ones that aren't offered are dropped and so retired by commitLocked.
    for (const auto kind : {crypto::KeySlot::passphrase, crypto::KeySlot::recovery}) {
        QList<crypto::KeySlot> offered;
        for (const crypto::KeySlot &slot : offeredPermanent) {
            if (slot.kind == kind)
                offered.append(slot);
        }
        const bool takesRetired = std::any_of(offered.cbegin(), offered.cend(),
                                              [&](const crypto::KeySlot &slot) { return retired.contains(slot.id); });
        if (!takesRetired) {
            merged += offered;
            continue;
        }
        for (const crypto::KeySlot &slot : currentPermanent) {
            if (slot.kind == kind)
                merged.append(slot);
        }
    }
    merged += before.pairingSlots();

    const QSet<QUuid> mergedIds = idsOf(merged);
    // Only ids are compared, so an offer with the same ids changes nothing, not even the revision.
    if (mergedIds == idsOf(before.keySlots))
        return;
    quint32 revision = 0;
    // The revision has to rise with each change of slots. If the result holds exactly next's ids,
    // next's number is kept when it is higher: 7 over 5 gives 7, 5 over 5 gives 6. A mixture
    // matches neither side, so it goes above both: 7 and 5 give 8.
    if (mergedIds == idsOf(next.keySlots))
        revision = next.slotsRevision > before.slotsRevision ? next.slotsRevision : before.slotsRevision + 1;
    else
        revision = std::max(next.slotsRevision, before.slotsRevision) + 1;
    commitLocked(crypto::keymanager::withSlots(before, merged, revision, vaultKeys));
}

// Works on a copy and doesn't hold the mutex, which manifest() and mergeSlots each take for
// themselves. If the recovery slot is replaced during the derivation, the copy's old one is
// retired by then, so mergeSlots keeps the new recovery slot and still takes the new passphrase
// slot.
void VaultManifestStore::changePassphrase(const QString &passphrase)
{
    // The key derivation takes a while; a change that lands meanwhile is merged, not overwritten.
    const crypto::VaultManifest copy = manifest();
    const crypto::VaultManifest changed =
        crypto::keymanager::changePassphrase(copy, vaultKeys, passphrase, crypto::Argon2Parameters{65536, 3, 1, 0x13});
    mergeSlots(changed);
}

// The lock is held from reading current to committing, so no change can slip in between and no
// merge is needed. If the commit throws, the caller gets no key.
std::pair<crypto::Key, QUuid> VaultManifestStore::addPairingSlot(qint64 nowMs)
{
    std::lock_guard guard(mutex);
    crypto::keymanager::Pairing pairing = crypto::keymanager::addPairingSlot(current, vaultKeys, nowMs);
    commitLocked(pairing.manifest);
    return {pairing.pairingKey, pairing.slotId};
}

void VaultManifestStore::removePairingSlot(const QUuid &slotId)
{
    std::lock_guard guard(mutex);
    const crypto::VaultManifest next = crypto::keymanager::removePairingSlot(slotId, current, vaultKeys);
    // When the result equals the current manifest, nothing is written and nothing is retired.
    if (!(next == current))
        commitLocked(next);
}

std::optional<crypto::VaultManifest> readManifestIfPresent(const QString &folder)
{
    QFile file(QDir(folder).filePath(manifestName));
    // Tested before opening, so that a missing manifest gives an empty result while one that
    // exists but can't be opened throws.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw VaultError(VaultError::unavailable, QStringLiteral("the manifest can't be read"));
    // One byte past the reader's limit, so an oversized file is refused rather than cut.
    return crypto::VaultManifest::fromJson(file.read(crypto::largestManifest + 1));
}

namespace {

// errno is cleared before each call, so that what it holds after a failure is that call's.
[[noreturn]] void failedWrite(int error)
{
    throw VaultError(VaultError::unavailable, error == ENOSPC ? QString::fromLatin1(store::kDiskFullText)
                                                              : QStringLiteral("a vault file couldn't be written"));
}

} // namespace

void writeVaultFile(const QString &path, const QByteArray &bytes)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault's folder can't be made"));
    // QSaveFile writes to a temporary file and puts it in place at commit; when an exception
    // destroys it uncommitted, the old file stays.
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        failedWrite(errno);
    fileStep(FileStep::write, path);
    errno = 0;
    if (!file.commit())
        failedWrite(errno);
}

void writeVaultFile(const QString &path,
                    const std::function<void(const std::function<void(QByteArrayView piece)> &write)> &produce)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault's folder can't be made"));
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        failedWrite(errno);
    // A library's worth of bytes reaches the disk as it comes, not all at the commit's flush: a
    // save's small flush meanwhile would wait behind all of it.
    platform::SteadyWriteBack writeBack;
    qint64 written = 0;
    produce([&](QByteArrayView piece) {
        errno = 0;
        if (file.write(piece.data(), piece.size()) != piece.size())
            failedWrite(errno);
        written += piece.size();
        // The count is the running total, not the piece's size. Once write-back is due, the file
        // is flushed first so that the handle's file really holds the bytes reported as written.
        if (writeBack.due(written)) {
            errno = 0;
            if (!file.flush())
                failedWrite(errno);
            writeBack.written(file.handle(), written);
        }
    });
    // The hook runs after the last piece and before the commit, so a process stopped there still
    // leaves the earlier file in place.
    fileStep(FileStep::write, path);
    errno = 0;
    if (!file.commit())
        failedWrite(errno);
}

} // namespace velm::vault
