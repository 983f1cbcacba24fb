#pragma once

#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/manifest.h"

#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The working copy's journal for an encrypted library. Every committed transaction becomes the
// next sealed journal entry, chained to the envelope before it; a snapshot replaces them all. At
// open, the newest snapshot and the unbroken chain after it come back for replay; whatever
// doesn't continue the chain is set aside and never replayed.
namespace velm::vault {

class VaultBlobCipher;
class VaultManifestStore;

struct LoadedJournal {
    std::optional<QByteArray> snapshot;
    // From loadInPieces, in place of snapshot: the newest snapshot read, decrypted and unpacked as
    // it is handed on; it throws VaultError kind 0 with the file's name when the snapshot doesn't
    // open whole.
    store::SnapshotPieces snapshotPieces;
    std::vector<store::ChangesetEntry> entries; // replay order
    // Journal numbers that don't continue the chain, ascending; opening moves them to damaged.
    QList<quint64> skipped;
    quint64 lastApplied = 0;
};

class VaultStore : public store::WorkingCopyJournal {
public:
    static constexpr int entriesPerSnapshot = 500;
    static constexpr qint64 bytesPerSnapshot = 0x2000000;

    VaultStore(const QString &folder, std::shared_ptr<VaultManifestStore> manifests);

    void appendChangeset(const store::ChangesetEntry &entry) override;
    void writeSnapshot(const QByteArray &image) override;
    void writeSnapshotFrom(const store::ImageReader &image) override;
    bool wantsSnapshot() override;
    // Records the snapshot's place in the journal now: an entry without changes whose envelope id
    // is the snapshot's own, so that the entries appended while it is sealed continue the chain
    // both of the older snapshot and of this one. Nothing while a new generation is wanted (its
    // entries are sealed under it, so they can't be written before it) or another is begun. The
    // pending snapshot refers to the store and must not outlive it.
    std::unique_ptr<store::PendingSnapshot> beginSnapshot(const std::vector<store::SequenceValue> &sequences) override;
    void writeSchemaBackup(const QByteArray &image, int userVersion) override;
    void reportWriteState(const std::optional<QString> &problem) override;

    // Reads the vault folder back and sets the numbering from it. Throws VaultError.
    LoadedJournal load();
    // The same, but the snapshot is only read when its pieces are asked for: it is never held
    // whole. The snapshot's envelope id, which the chain starts from, is proved when it is read.
    LoadedJournal loadInPieces();
    // Whether the newest snapshot opens under the manifest's generation and holds exactly the
    // image; read in pieces, so it costs no second copy of the library.
    bool newestSnapshotHolds(QByteArrayView image);
    bool newestSnapshotHolds(const store::ImageReader &image);
    // The same for an image known by its length and a test of each of its chunks (see
    // crypto::envelope::holds).
    bool newestSnapshotHolds(quint64 length, const std::function<bool(quint64 offset, QByteArrayView chunk)> &matches);
    quint64 sequence() const;
    void moveToDamaged(const QList<quint64> &numbers, const QUuid &generation);
    void setNewGeneration(bool wanted);

    // Called after every entry and snapshot written (the flag says which), with the store's lock
    // held: it must not call back into the store.
    void setOnAppended(std::function<void(const crypto::VaultManifest &, quint64, bool snapshot)> callback);
    void setOnWriteState(std::function<void(const std::optional<QString> &)> callback);

    const QString &folder() const { return vaultFolder; }
    const std::shared_ptr<VaultManifestStore> &manifestStore() const { return manifests; }
    // The attachment cipher under this vault's keys.
    std::shared_ptr<VaultBlobCipher> blobCipher() const;

private:
    class Pending;
    // Puts the sealed snapshot of number in place unless a newer snapshot came first, and drops
    // what it covers.
    void finishSnapshot(quint64 number, const QUuid &generation, const QString &sealedPath);
    void abandonSnapshot(quint64 number);
    // Seals entry as the journal's next entry and writes it, the writers' lock held; its number.
    quint64 writeJournalEntry(const crypto::VaultManifest &manifest, const store::ChangesetEntry &entry);
    // The store's lock for a write of an entry or a snapshot, counted in writersWaiting while it
    // is waited for.
    std::unique_lock<std::mutex> lockForWrite();
    LoadedJournal loadJournal(bool inPieces);
    // seal hands the snapshot's sealed bytes for the object id to the writer it is given.
    void writeSealedSnapshot(
        const std::function<void(const QByteArray &objectId, const QUuid &envelopeId,
                                 const std::function<void(QByteArrayView)> &write)> &seal);
    // holds(file, objectId, keys) reads the newest snapshot's file.
    bool newestHolds(const std::function<bool(QIODevice &, QByteArrayView, const crypto::VaultKeys &)> &holds);

    std::function<void(const crypto::VaultManifest &, quint64, bool)> onAppended;
    std::function<void(const std::optional<QString> &)> onWriteState;
    const QString vaultFolder;
    const std::shared_ptr<VaultManifestStore> manifests;
    mutable std::mutex mutex;
    std::atomic<int> writersWaiting = 0;
    quint64 currentSequence = 0;
    quint64 snapshotSequence = 0;
    std::optional<QUuid> lastEnvelopeId;
    bool newGeneration = false;
    quint32 entriesSinceSnapshot = 0;
    qint64 bytesSinceSnapshot = 0;
    // The snapshot begun and being sealed, and the entries appended since it was begun.
    std::optional<quint64> begunSnapshot;
    quint32 entriesSinceBegun = 0;
    qint64 bytesSinceBegun = 0;
};

// The VLJ2 record of one journal entry: predecessor, sequence values sorted by name, changeset.
QByteArray journalRecord(const std::optional<QUuid> &predecessor, const store::ChangesetEntry &entry);
struct JournalRecord {
    std::optional<QUuid> predecessor;
    store::ChangesetEntry entry;
};
// Throws VaultError "journal entry" for a wrong magic or a record cut short.
JournalRecord readJournalRecord(const QByteArray &record);

// The newest (epoch, sequence) this device has seen of each vault, so that opening notices a
// vault folder put back to an older state. Without settings there are no pins at all.
struct VaultPin {
    quint32 epoch = 0;
    quint64 sequence = 0;
};

class VaultPins {
public:
    explicit VaultPins(std::shared_ptr<QSettings> settings) : settings(std::move(settings)) {}

    std::optional<VaultPin> read(const crypto::VaultManifest &manifest) const;
    void write(const crypto::VaultManifest &manifest, quint64 sequence);
    void pinIfNewer(const crypto::VaultManifest &manifest, quint64 sequence);

private:
    std::shared_ptr<QSettings> settings;
};

} // namespace velm::vault
