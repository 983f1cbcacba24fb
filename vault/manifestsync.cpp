// Bringing this device's key slots and the repository's "vault.json" together before each pass:
// publish what changed here, adopt what changed elsewhere, and merge when both changed since the
// slot ids last agreed with the target.

#include "vault/encryptingprovider.h"

#include "store/core/library.h"
#include "sync/transport/storageerror.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/repositorylayout.h"

#include <algorithm>

namespace velm::vault {

using crypto::KeySlot;
using crypto::VaultManifest;
using sync::WriteCondition;
using layout::manifestPath;

namespace {

// An attempt is used up when replaceManifest returns false, that is when the local manifest
// changed after this pass read it; the pass then starts again from the new one.
constexpr int manifestAttempts = 3;

// These names are both the keys of AgreedSlots and part of the text kept in the library, so
// renaming one would make records already stored unreadable for that kind.
const QString passphraseName = QStringLiteral("passphrase");
const QString recoveryName = QStringLiteral("recovery");
const QString pairingName = QStringLiteral("pairing");

// A set, so comparisons between two sides ignore the order in which slots are listed.
QSet<QUuid> slotIds(const QList<KeySlot> &chosen)
{
    QSet<QUuid> ids;
    for (const KeySlot &slot : chosen)
        ids.insert(slot.id);
    return ids;
}

QList<KeySlot> permanentOfKind(const VaultManifest &manifest, KeySlot::Kind kind)
{
    QList<KeySlot> found;
    for (const KeySlot &slot : manifest.permanentSlots()) {
        if (slot.kind == kind)
            found.append(slot);
    }
    return found;
}

QString idList(const QList<KeySlot> &chosen)
{
    QStringList texts;
    for (const KeySlot &slot : chosen)
        texts.append(crypto::uuidText(slot.id));
    std::sort(texts.begin(), texts.end());
    return texts.join(u',');
}

} // namespace

// Each target has its own record, because what was agreed with one repository says nothing about
// another.
QString slotsKey(const QString &target)
{
    return target + QStringLiteral(".slots");
}

// Stores the ids both sides hold now, as the base for the next three-way merge. With one
// passphrase slot A, one recovery slot B and no pairing slots the text is
// "passphrase=A;recovery=B;pairing=".
void recordSlots(store::Library &library, const QString &target, const VaultManifest &manifest)
{
    const QString value = passphraseName + u'=' + idList(permanentOfKind(manifest, KeySlot::passphrase)) + u';' +
                          recoveryName + u'=' + idList(permanentOfKind(manifest, KeySlot::recovery)) + u';' +
                          pairingName + u'=' + idList(manifest.pairingSlots());
    library.setSyncMeta(slotsKey(target), value);
}

// Reads back what recordSlots wrote. No record gives nullopt, meaning no agreement yet, which the
// merge treats differently from an agreement on an empty set. Names it doesn't know and ids that
// don't parse are skipped.
std::optional<AgreedSlots> readSlots(store::Library &library, const QString &target)
{
    const std::optional<QString> value = library.syncMeta(slotsKey(target));
    if (!value)
        return std::nullopt;
    AgreedSlots agreed;
    for (const QString &part : value->split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        const QString name = equals < 0 ? part : part.left(equals);
        if (name != passphraseName && name != recoveryName && name != pairingName)
            continue;
        // The entry is created before the ids are read, so a name with nothing after it still
        // stands for an empty set.
        QSet<QUuid> &ids = agreed[name];
        if (equals < 0)
            continue;
        for (const QString &text : part.mid(equals + 1).split(u',', Qt::SkipEmptyParts)) {
            if (const std::optional<QUuid> id = crypto::parseUuid(text))
                ids.insert(*id);
        }
    }
    return agreed;
}

// Returns the manifest without its retired or expired slots, or nullopt when none had to go, so
// callers can avoid a needless write. Without a given revision the manifest's own goes up by one,
// for example from 4 to 5.
std::optional<VaultManifest> EncryptingStorageProvider::pruneSlots(const VaultManifest &manifest, qint64 nowMs,
                                                                   std::optional<quint32> slotsRevision)
{
    const QSet<QUuid> retired = m_vault.retiredSlots();
    QList<KeySlot> kept;
    bool dropped = false;
    for (const KeySlot &slot : manifest.keySlots) {
        // Only slots with an expiry can be dropped here; one without stays even if its id is
        // retired.
        if (slot.expires && (retired.contains(slot.id) || slot.isExpired(nowMs)))
            dropped = true;
        else
            kept.append(slot);
    }
    if (!dropped)
        return std::nullopt;
    return crypto::keymanager::withSlots(manifest, kept, slotsRevision.value_or(manifest.slotsRevision + 1),
                                         m_vault.keys);
}

// A three-way merge with agreed as the base. With agreed {A, B}, ours {A, B, C} and theirs {A, D},
// B was removed there and goes, while C and D are new and stay, giving A, C and D before the
// limit. Without an agreement nothing counts as removed and the union is taken. A slot on both
// sides is taken from ours.
QList<KeySlot> EncryptingStorageProvider::mergePairingSlots(const VaultManifest &local, const VaultManifest &remote,
                                                            const std::optional<QSet<QUuid>> &agreed, qint64 nowMs)
{
    const QList<KeySlot> ours = local.pairingSlots();
    const QList<KeySlot> theirs = remote.pairingSlots();
    const QSet<QUuid> ourIds = slotIds(ours);
    const QSet<QUuid> theirIds = slotIds(theirs);
    const QSet<QUuid> retired = m_vault.retiredSlots();
    const auto agreedOn = [&](const QUuid &id) { return agreed && agreed->contains(id); };

    QList<KeySlot> candidates;
    for (const KeySlot &slot : ours) {
        // One we had agreed on that the other side lacks was removed there.
        if (theirIds.contains(slot.id) || !agreedOn(slot.id))
            candidates.append(slot);
    }
    for (const KeySlot &slot : theirs) {
        if (!ourIds.contains(slot.id) && !agreedOn(slot.id))
            candidates.append(slot);
    }
    // Filtered before the cut to two, so a retired or expired slot can't push out a usable one.
    candidates.removeIf([&](const KeySlot &slot) { return retired.contains(slot.id) || slot.isExpired(nowMs); });
    // The latest expiry comes first and so survives the cut; on a tie the stable sort keeps ours
    // ahead of theirs.
    std::stable_sort(candidates.begin(), candidates.end(), [](const KeySlot &a, const KeySlot &b) {
        return a.expires.value_or(0) > b.expires.value_or(0);
    });
    if (candidates.size() > 2)
        candidates.resize(2);
    return candidates;
}

// The write depends on the revision that was read, so a manifest another device wrote meanwhile
// isn't silently replaced. The agreement is recorded after the write: if the write throws, the old
// base remains for the next pass.
int EncryptingStorageProvider::publishManifest(store::Library &library, const QString &target,
                                               const sync::RemoteFile &remote, int result,
                                               const VaultManifest &recorded)
{
    m_inner->write(manifestPath, repositoryManifest().toJson(), WriteCondition{WriteCondition::ifRevision, remote.revision});
    recordSlots(library, target, recorded);
    return result;
}

int EncryptingStorageProvider::syncManifest(store::Library &library, const QString &target, bool mergeSlots,
                                            qint64 nowMs)
{
    const crypto::VaultKeys &keys = m_vault.keys;
    for (int attempt = 0; attempt < manifestAttempts; ++attempt) {
        VaultManifest local = m_vault.manifest();
        if (mergeSlots) {
            // Slots are pruned before the comparison, so a retired or expired one isn't published
            // again from here.
            if (const std::optional<VaultManifest> pruned = pruneSlots(local, nowMs, std::nullopt)) {
                if (!m_vault.replaceManifest(*pruned, local))
                    continue;
                // Later replacements name local as the expected manifest, so it has to follow what
                // the vault now holds.
                local = *pruned;
            }
        }

        const std::optional<sync::RemoteFile> remoteFile = m_inner->read(manifestPath);
        if (!remoteFile) {
            // createOnly covers another device creating the file between the read and this write.
            m_inner->write(manifestPath, repositoryManifest().toJson(), WriteCondition{WriteCondition::createOnly, {}});
            recordSlots(library, target, local);
            return ManifestSync::published;
        }

        std::optional<VaultManifest> parsed;
        try {
            parsed = VaultManifest::fromJson(remoteFile->bytes);
        } catch (const crypto::CryptoError &) {
        }
        // A manifest that couldn't be parsed is treated like one from a different workspace.
        // setReady(false) comes before the throw so that it takes effect although the function is
        // left.
        if (!parsed || parsed->workspaceID != keys.workspaceId) {
            setReady(false);
            throw EncryptedRepositoryError(EncryptedRepositoryError::anotherLibrary);
        }
        const VaultManifest &remote = *parsed;
        if (remote.epoch != keys.epoch) {
            setReady(false);
            throw EncryptedRepositoryError(EncryptedRepositoryError::otherKeys);
        }

        const bool verified = keys.verify(remote);
        const bool same = verified && local.slotsFingerprint() == remote.slotsFingerprint();
        if (same) {
            // The slots agree but the repository's number lags, say 5 against 6 here, so it is
            // written again. With an equal or higher number there nothing is written and only the
            // agreement is recorded.
            if (remote.slotsRevision < local.slotsRevision)
                return publishManifest(library, target, *remoteFile, ManifestSync::published, local);
            recordSlots(library, target, local);
            return ManifestSync::unchanged;
        }

        if (!verified || local.slotsRevision >= remote.slotsRevision) {
            // A copy this device can't verify is overwritten, and so is an older one; with equal
            // revisions only the primary target merges.
            if (!verified || remote.slotsRevision < local.slotsRevision || !mergeSlots)
                return publishManifest(library, target, *remoteFile, ManifestSync::published, local);

            const std::optional<AgreedSlots> agreed = readSlots(library, target);
            QList<KeySlot> chosen;
            bool anyLocal = false;
            bool anyRemote = false;
            for (const auto &[kind, name] : {std::pair{KeySlot::passphrase, passphraseName},
                                             std::pair{KeySlot::recovery, recoveryName}}) {
                const QList<KeySlot> ours = permanentOfKind(local, kind);
                const QList<KeySlot> theirs = permanentOfKind(remote, kind);
                const std::optional<QSet<QUuid>> wasAgreed =
                    agreed ? std::optional<QSet<QUuid>>(agreed->value(name)) : std::nullopt;
                // Without an agreement the local side counts as changed, so ours are kept. With
                // agreed {A}, ours {A} and theirs {B}, theirs are taken; with ours {C} and theirs
                // {B}, both changed and ours win. Each kind is decided alone, so a new passphrase
                // here and a new recovery slot there both survive.
                const bool localChanged = wasAgreed ? slotIds(ours) != *wasAgreed : true;
                const bool remoteUnchanged = wasAgreed ? slotIds(theirs) == *wasAgreed : slotIds(theirs) == slotIds(ours);
                chosen += localChanged ? ours : theirs;
                anyLocal = anyLocal || localChanged;
                anyRemote = anyRemote || !remoteUnchanged;
            }
            const std::optional<QSet<QUuid>> agreedPairing =
                agreed ? std::optional<QSet<QUuid>>(agreed->value(pairingName)) : std::nullopt;
            chosen += mergePairingSlots(local, remote, agreedPairing, nowMs);
            // The two revisions are equal at this point, so one more is above both: 4 and 4 give
            // 5, which other devices see as newer.
            const VaultManifest candidate = crypto::keymanager::withSlots(local, chosen, remote.slotsRevision + 1, keys);
            // The local manifest is replaced before anything is written to the repository, so a
            // refused replacement can start over with nothing published.
            if (!m_vault.replaceManifest(candidate, local))
                continue;
            // Only passphrase and recovery slots feed the two flags; when just the pairing slots
            // differ from the agreement, the result is published.
            const int result = anyRemote && anyLocal ? ManifestSync::merged
                               : anyRemote           ? ManifestSync::adoptedChanged
                                                     : ManifestSync::published;
            return publishManifest(library, target, *remoteFile, result, candidate);
        }

        // Verified and newer: the other device's chosen are taken, by the primary target only.
        if (!mergeSlots)
            return ManifestSync::unchanged;
        const VaultManifest adopted = crypto::keymanager::adoptSlots(remote, local, keys);
        // A pruned set is no longer what the repository holds under its revision, so it needs a
        // higher one: remote 7 becomes 8. If nothing was pruned, the adopted manifest is used as
        // it is and the repository isn't written.
        const std::optional<VaultManifest> pruned = pruneSlots(adopted, nowMs, remote.slotsRevision + 1);
        if (!m_vault.replaceManifest(pruned ? *pruned : adopted, local))
            continue;
        if (pruned) {
            m_inner->write(manifestPath, repositoryManifest().toJson(),
                           WriteCondition{WriteCondition::ifRevision, remoteFile->revision});
        }
        recordSlots(library, target, m_vault.manifest());
        // local is still the manifest from before the adoption, so this tells whether the
        // passphrase or recovery slots became different ones or only other parts of the manifest
        // moved.
        return slotIds(remote.permanentSlots()) == slotIds(local.permanentSlots()) ? ManifestSync::adopted
                                                                               : ManifestSync::adoptedChanged;
    }
    // Reached when the last attempt was refused as well; no agreement was recorded, so a later
    // call compares against the earlier one.
    return ManifestSync::unchanged;
}

} // namespace velm::vault
