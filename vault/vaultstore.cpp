/*
 * Keeps an encrypted library as numbered files: a snapshot and the journal entries after it, both
 * numbered from one counter, currentSequence. A save becomes a sealed entry that names the
 * envelope id before it; a snapshot takes over once its file is in place, and the older files are
 * then removed. Loading follows the same chain from the newest snapshot and sets the counters, so
 * it must come before any write to a folder that already has files. One mutex guards the
 * numbering, but isn't held while a begun snapshot is sealed.
 */
#include "vault/vaultstore.h"

#include "document/json.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/blobcipher.h"
#include "vault/fileops.h"
#include "vault/manifeststore.h"
#include "vault/vaulterror.h"

#include "platform/largepages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>
#include <thread>

namespace velm::vault {

namespace {

const QString journalFolder = QStringLiteral("journal");
const QString backupFolder = QStringLiteral("backups");
const QString damagedFolder = QStringLiteral("damaged");
const QString snapshotPrefix = QStringLiteral("snapshot-");
const QString pendingName = QStringLiteral("generation.pending");
const QString extension = QStringLiteral(".vlv");
const QString sealingSuffix = QStringLiteral(".sealing");
const QByteArray recordMagic = QByteArrayLiteral("VLJ2");
constexpr int numberDigits = 16;
constexpr qint64 largestPendingFile = 64;

// Zero padding gives names of one fixed length, which numberOf relies on: 42 becomes
// 0000000000000042.vlv.
QString numbered(quint64 number)
{
    return QStringLiteral("%1").arg(number, numberDigits, 10, QLatin1Char('0')) + extension;
}

// The number in a name that is exactly prefix, 16 decimal digits and ".vlv"; nothing otherwise.
std::optional<quint64> numberOf(const QString &name, const QString &prefix)
{
    if (name.size() != prefix.size() + numberDigits + extension.size() || !name.startsWith(prefix) ||
        !name.endsWith(extension))
        return std::nullopt;
    const QStringView digits = QStringView(name).mid(prefix.size(), numberDigits);
    // Only 0 to 9 pass, not the digits of other scripts. Sixteen of them stay below 10^16, so the
    // conversion can't overflow quint64.
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return digits.toULongLong();
}

// Hidden and system files are listed, or an entry with such an attribute would look missing and
// break the chain. A folder that doesn't exist gives an empty list.
QStringList plainFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System, QDir::Name);
}

// Ascending, which callers depend on: last() is the newest snapshot, and loading walks the journal
// in chain order. The journal's names are the number alone, hence its empty prefix.
QList<quint64> numbersIn(const QString &folder, const QString &prefix)
{
    QList<quint64> numbers;
    for (const QString &name : plainFiles(folder)) {
        if (const auto number = numberOf(name, prefix))
            numbers.append(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The number after the last hyphen of a set-aside or backup name, when it has the numbered form.
std::optional<quint64> numberAfterLastHyphen(const QString &name)
{
    const qsizetype hyphen = name.lastIndexOf(QLatin1Char('-'));
    if (hyphen < 0)
        return std::nullopt;
    return numberOf(name.mid(hyphen + 1), QString());
}

QString generationText(const crypto::VaultManifest &manifest)
{
    return crypto::uuidText(manifest.generation);
}

// The id an envelope is sealed and opened under, a MAC of kind, generation and unpadded number
// joined by colons. Sealing and opening must agree on all three: a file renamed to another number,
// or left from another generation, is looked for under a different id.
QByteArray objectId(const crypto::VaultKeys &keys, const char *kind, const QUuid &generation, quint64 number)
{
    return keys.nameMac(QString::fromLatin1(kind) + QLatin1Char(':') + crypto::uuidText(generation) +
                        QLatin1Char(':') + QString::number(number));
}

// Never more than a working copy could ever hold: a larger file is not one of ours.
std::optional<QByteArray> readBounded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    if (size > store::kWorkingCopySizeLimit)
        return std::nullopt;
    // Reading by the size found keeps a file that grows meanwhile within the cap; the envelope
    // then doesn't open. A snapshot's bytes go to large pages where the system has them: touching
    // that much fresh memory page by page costs more than reading and decrypting it.
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    platform::preferLargePages(bytes.data(), bytes.size());
    qint64 read = 0;
    while (read < size) {
        const qint64 got = file.read(bytes.data() + read, size - read);
        if (got <= 0)
            break;
        read += got;
    }
    bytes.truncate(qsizetype(read));
    return bytes;
}

crypto::envelope::Opened openSnapshotFile(const QString &path, const crypto::VaultKeys &keys,
                                          const QUuid &generation, quint64 number)
{
    auto bytes = readBounded(path);
    if (!bytes)
        throw VaultError(VaultError::damaged, QFileInfo(path).fileName());
    try {
        return crypto::envelope::open(std::move(*bytes), crypto::envelope::snapshot, objectId(keys, "snapshot", generation, number),
                                      keys);
    } catch (const crypto::CryptoError &) {
        throw VaultError(VaultError::damaged, QFileInfo(path).fileName());
    }
}

bool snapshotOpens(const QString &path, const crypto::VaultKeys &keys, const QUuid &generation, quint64 number)
{
    // Opened in pieces that are dropped as they come: a trial open never holds the library.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > store::kWorkingCopySizeLimit)
        return false;
    try {
        crypto::envelope::openTo(file, crypto::envelope::snapshot, objectId(keys, "snapshot", generation, number), keys,
                                 [](QByteArrayView) {});
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The reader keeps a reference to image, so the image must outlive it; the callers here use it
// within one call.
crypto::packing::ContentReader contentOf(const store::ImageReader &image)
{
    return {quint64(image.size), [&image](quint64 offset, char *into, qsizetype size) {
                return image.read(qint64(offset), into, size);
            }};
}

} // namespace

// Layout: 4 bytes of magic, 16 of predecessor (zeros for none), a 2-byte count, then for each
// value a 2-byte name length, the name in UTF-8 and an 8-byte number, and last the changeset. One
// value named "note" with a 10-byte changeset makes 22 + 14 + 10 = 46 bytes.
QByteArray journalRecord(const std::optional<QUuid> &predecessor, const store::ChangesetEntry &entry)
{
    std::vector<const store::SequenceValue *> sorted;
    sorted.reserve(entry.sequences.size());
    for (const store::SequenceValue &value : entry.sequences)
        sorted.push_back(&value);
    std::sort(sorted.begin(), sorted.end(), [](const auto *a, const auto *b) { return a->name < b->name; });
    // The count is stored in 16 bits; without this test 65536 values would be written as a count
    // of 0.
    if (sorted.size() > 0xFFFF)
        throw VaultError(VaultError::damaged, QStringLiteral("journal entry"));

    QByteArray record;
    record.reserve(22 + qsizetype(sorted.size()) * 32 + entry.changeset.size());
    record += recordMagic;
    record += predecessor ? crypto::uuidBytes(*predecessor) : QByteArray(16, '\0');
    crypto::appendU16(record, quint16(sorted.size()));
    for (const store::SequenceValue *value : sorted) {
        const QByteArray name = value->name.toUtf8();
        if (name.size() > 0xFFFF)
            throw VaultError(VaultError::damaged, QStringLiteral("journal entry"));
        crypto::appendU16(record, quint16(name.size()));
        record += name;
        crypto::appendU64(record, quint64(value->seq));
    }
    record += entry.changeset;
    return record;
}

JournalRecord readJournalRecord(const QByteArray &record)
{
    try {
        crypto::ByteReader reader(record);
        if (reader.bytes(4) != recordMagic)
            throw VaultError(VaultError::damaged, QStringLiteral("journal entry"));
        const QByteArray predecessor = reader.bytes(16);
        JournalRecord read;
        if (predecessor != QByteArray(16, '\0'))
            read.predecessor = crypto::uuidFromBytes(predecessor);
        const quint16 count = reader.u16();
        read.entry.sequences.reserve(count);
        for (quint16 i = 0; i < count; ++i) {
            const quint16 length = reader.u16();
            const QString name = QString::fromUtf8(reader.bytes(length));
            read.entry.sequences.push_back({name, qint64(reader.u64())});
        }
        // The changeset has no length of its own: whatever follows the values belongs to it, and
        // an entry that only marks a snapshot's place leaves it empty.
        read.entry.changeset = record.mid(reader.position());
        return read;
    } catch (const crypto::CryptoError &) {
        throw VaultError(VaultError::damaged, QStringLiteral("journal entry"));
    }
}

VaultStore::VaultStore(const QString &folder, std::shared_ptr<VaultManifestStore> manifests)
    : vaultFolder(folder), manifests(std::move(manifests))
{
}

// The counters move only after the entry is written, so a failed write leaves them as they were.
// While a snapshot is being sealed the entry is counted twice, for the snapshot in place and for
// the one to come, as either may end up being the newest.
void VaultStore::appendChangeset(const store::ChangesetEntry &entry)
{
    const auto guard = lockForWrite();
    const crypto::VaultManifest manifest = manifests->manifest();
    const quint64 n = writeJournalEntry(manifest, entry);
    bytesSinceSnapshot += entry.changeset.size();
    if (begunSnapshot) {
        entriesSinceBegun += 1;
        bytesSinceBegun += entry.changeset.size();
    }
    if (onAppended)
        onAppended(manifest, n, false);
}

// Writes the file before the numbering moves: if sealing or writing throws, currentSequence and
// lastEnvelopeId still describe the last entry written, and the next attempt takes the same
// number. The changeset's bytes are left to the caller to count.
quint64 VaultStore::writeJournalEntry(const crypto::VaultManifest &manifest, const store::ChangesetEntry &entry)
{
    const quint64 n = currentSequence + 1;
    const QUuid envelopeId = crypto::randomUuid();
    const crypto::VaultKeys &keys = manifests->keys();
    const QByteArray sealed = crypto::envelope::seal(journalRecord(lastEnvelopeId, entry), crypto::envelope::journalEntry,
                                                     objectId(keys, "journal", manifest.generation, n), keys, envelopeId);
    writeVaultFile(QDir(vaultFolder).filePath(journalFolder + QLatin1Char('/') + numbered(n)), sealed);
    currentSequence = n;
    lastEnvelopeId = envelopeId;
    entriesSinceSnapshot += 1;
    return n;
}

// The snapshot sealed beside the journal under a name that no listing takes for a snapshot, and
// renamed into place once whole.
class VaultStore::Pending : public store::PendingSnapshot {
public:
    Pending(VaultStore &store, quint64 number, const QUuid &generation, const QUuid &envelopeId)
        : store(store), number(number), generation(generation), envelopeId(envelopeId)
    {}
    // A pending snapshot that is dropped or failed must free its place, or beginSnapshot would go
    // on returning nullptr. This takes the store's lock, so it must not run while the same thread
    // holds it.
    ~Pending() override
    {
        if (!finished)
            store.abandonSnapshot(number);
    }
    // The long part, reading and sealing the image, runs without the store's lock, so entries can
    // be appended meanwhile; finishSnapshot takes the lock to put the file in place. On an
    // exception finished stays false, and the destructor gives up the place.
    void seal(const store::ImageReader &image) override
    {
        const QDir folder(store.vaultFolder);
        const QString sealing = folder.filePath(snapshotPrefix + numbered(number) + sealingSuffix);
        const crypto::VaultKeys &keys = store.manifests->keys();
        const QByteArray id = objectId(keys, "snapshot", generation, number);
        try {
            writeVaultFile(sealing, [&](const auto &write) {
                crypto::envelope::sealTo(contentOf(image), crypto::envelope::snapshot, id, keys, envelopeId, write);
            });
            store.finishSnapshot(number, generation, sealing);
        } catch (...) {
            removePath(sealing);
            throw;
        }
        finished = true;
    }

private:
    VaultStore &store;
    const quint64 number;
    const QUuid generation;
    const QUuid envelopeId;
    bool finished = false;
};

// With 41 as the last number, the place entry and the snapshot both get 42 and share an envelope
// id. Entry 43 names that id, so it follows entry 42 if the process ends before the snapshot is in
// place, and snapshot 42 if it ends after.
std::unique_ptr<store::PendingSnapshot> VaultStore::beginSnapshot(const std::vector<store::SequenceValue> &sequences)
{
    const auto guard = lockForWrite();
    if (newGeneration || begunSnapshot)
        return nullptr;
    const crypto::VaultManifest manifest = manifests->manifest();
    // Replay raises the counters from the last entry it applies, which this may be.
    const quint64 g = writeJournalEntry(manifest, store::ChangesetEntry{QByteArray(), sequences});
    // The snapshot's envelope id is the place entry's: the entries after it chain on from it under
    // the old snapshot and under the new one alike.
    const QUuid envelopeId = *lastEnvelopeId;
    begunSnapshot = g;
    entriesSinceBegun = 0;
    bytesSinceBegun = 0;
    if (onAppended)
        onAppended(manifest, g, false);
    return std::make_unique<Pending>(*this, g, manifest.generation, envelopeId);
}

// Renames first and removes afterwards, so an interruption leaves too many files and not too few:
// loading takes the newest snapshot and passes over entries up to its number.
void VaultStore::finishSnapshot(quint64 number, const QUuid &generation, const QString &sealedPath)
{
    const QDir folder(vaultFolder);
    const QString journal = folder.filePath(journalFolder);
    {
        std::lock_guard guard(mutex);
        // Three ways to come too late: a direct snapshot cleared begunSnapshot, one with this
        // number or a higher one is in place, or the generation changed and the id used for
        // sealing no longer fits. The file is then dropped without an error.
        if (begunSnapshot != number || snapshotSequence >= number || manifests->manifest().generation != generation) {
            // A snapshot written meanwhile holds everything this one would.
            if (begunSnapshot == number)
                begunSnapshot.reset();
            removePath(sealedPath);
            return;
        }
        if (!renamePath(sealedPath, folder.filePath(snapshotPrefix + numbered(number))))
            throw VaultError(VaultError::unavailable, QStringLiteral("a vault file couldn't be written"));
        snapshotSequence = number;
        // Only what was appended during sealing still lies after the snapshot: 500 entries before
        // it and 3 meanwhile leave a count of 3.
        entriesSinceSnapshot = entriesSinceBegun;
        bytesSinceSnapshot = bytesSinceBegun;
        begunSnapshot.reset();
        // Reports the highest number, not the snapshot's own: with snapshot 42 and entries up to
        // 45 it is 45, so the reported number doesn't go back.
        if (onAppended)
            onAppended(manifests->manifest(), currentSequence, true);
    }
    // What the snapshot covers goes with entries appended meanwhile, never after its own number;
    // removing a library's worth of files takes a while, which no save waits for.
    for (const quint64 older : numbersIn(vaultFolder, snapshotPrefix)) {
        if (older < number)
            removePath(folder.filePath(snapshotPrefix + numbered(older)));
    }
    // The entry that marked the snapshot's place is covered by it as well. Hundreds of removals in
    // the journal's folder beside a save's write there hold that write up on the disk: each goes
    // between two writes.
    for (const quint64 covered : numbersIn(journal, QString())) {
        if (covered <= number) {
            // A save that waits goes first: this loop would otherwise take the lock again and again.
            while (writersWaiting.load(std::memory_order_relaxed) > 0)
                std::this_thread::yield();
            std::lock_guard guard(mutex);
            removePath(QDir(journal).filePath(numbered(covered)));
        }
    }
}

// A caller is counted only until it has the lock. Relaxed order is enough, as the count is just a
// hint for the removal loop in finishSnapshot and the mutex does the real ordering.
std::unique_lock<std::mutex> VaultStore::lockForWrite()
{
    writersWaiting.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock guard(mutex);
    writersWaiting.fetch_sub(1, std::memory_order_relaxed);
    return guard;
}

// The number is compared so that a pending snapshot given up late can't clear one begun after it.
// The place entry stays in the journal, where it keeps the chain whole for the entries behind it.
void VaultStore::abandonSnapshot(quint64 number)
{
    std::lock_guard guard(mutex);
    if (begunSnapshot == number)
        begunSnapshot.reset();
}

void VaultStore::writeSnapshot(const QByteArray &image)
{
    writeSealedSnapshot([&](const QByteArray &id, const QUuid &envelopeId, const auto &write) {
        crypto::envelope::sealTo(image, crypto::envelope::snapshot, id, manifests->keys(), envelopeId, write);
    });
}

void VaultStore::writeSnapshotFrom(const store::ImageReader &image)
{
    writeSealedSnapshot([&](const QByteArray &id, const QUuid &envelopeId, const auto &write) {
        crypto::envelope::sealTo(contentOf(image), crypto::envelope::snapshot, id, manifests->keys(), envelopeId, write);
    });
}

// Holds the lock for the whole sealing, so saves wait until it is done, unlike with beginSnapshot.
// If writing the snapshot throws, the numbering is unchanged and no older file has been removed.
void VaultStore::writeSealedSnapshot(
    const std::function<void(const QByteArray &objectId, const QUuid &envelopeId,
                             const std::function<void(QByteArrayView)> &write)> &seal)
{
    const auto guard = lockForWrite();
    const QUuid envelopeId = crypto::randomUuid();
    const crypto::VaultKeys &keys = manifests->keys();
    crypto::VaultManifest manifest = manifests->manifest();
    const QDir folder(vaultFolder);
    if (newGeneration) {
        manifest = crypto::keymanager::nextGeneration(manifest, keys);
        // Names the generation the snapshot below is sealed under until vault.json does, so an
        // interruption in between leaves a snapshot that the next load can still adopt.
        writeVaultFile(folder.filePath(pendingName), generationText(manifest).toUtf8());
    }
    // No journal entry is written for this number: after snapshot 42 comes entry 43, which names
    // the snapshot's envelope id as its predecessor. Numbers go on rising across generations.
    const quint64 g = currentSequence + 1;
    // Sealed as it is written: the packed and the sealed form of a library are never held whole.
    const QByteArray id = objectId(keys, "snapshot", manifest.generation, g);
    writeVaultFile(folder.filePath(snapshotPrefix + numbered(g)), [&](const auto &write) { seal(id, envelopeId, write); });
    // The manifest changes only once a snapshot of the new generation exists. The other way round,
    // an interruption would leave a manifest whose generation fits no snapshot, and the pending
    // name, being that same generation, couldn't help loading.
    if (newGeneration) {
        manifests->replace(manifest);
        newGeneration = false;
        removePath(folder.filePath(pendingName));
    }
    for (const quint64 number : numbersIn(vaultFolder, snapshotPrefix)) {
        if (number < g)
            removePath(folder.filePath(snapshotPrefix + numbered(number)));
    }
    const QString journal = folder.filePath(journalFolder);
    for (const quint64 number : numbersIn(journal, QString())) {
        if (number < g)
            removePath(QDir(journal).filePath(numbered(number)));
    }
    currentSequence = snapshotSequence = g;
    lastEnvelopeId = envelopeId;
    entriesSinceSnapshot = 0;
    bytesSinceSnapshot = 0;
    // A snapshot still being sealed is superseded; its finishSnapshot finds the place cleared and
    // removes its own file.
    begunSnapshot.reset();
    if (onAppended)
        onAppended(manifests->manifest(), g, true);
}

// Either limit is enough, 500 entries or 0x2000000 bytes (32 MiB) of changesets. Loading sets both
// counts from the entries it returns, so a long journal asks for a snapshot right after opening.
bool VaultStore::wantsSnapshot()
{
    std::lock_guard guard(mutex);
    return entriesSinceSnapshot >= quint32(entriesPerSnapshot) || bytesSinceSnapshot >= bytesPerSnapshot;
}

// The backup is sealed under the id of a snapshot numbered currentSequence, so opening it takes
// the generation and number that its own name carries. The counter doesn't move: the backup is no
// part of the chain.
void VaultStore::writeSchemaBackup(const QByteArray &image, int userVersion)
{
    std::lock_guard guard(mutex);
    const quint64 u = currentSequence;
    const crypto::VaultKeys &keys = manifests->keys();
    const crypto::VaultManifest manifest = manifests->manifest();
    const QByteArray id = objectId(keys, "snapshot", manifest.generation, u);
    const QUuid envelopeId = crypto::randomUuid();
    const QDir backups(QDir(vaultFolder).filePath(backupFolder));
    const QString name = QStringLiteral("before-schema-v%1-").arg(userVersion) + generationText(manifest) +
                         QLatin1Char('-') + snapshotPrefix + numbered(u);
    writeVaultFile(backups.filePath(name), [&](const auto &write) {
        crypto::envelope::sealTo(image, crypto::envelope::snapshot, id, keys, envelopeId, write);
    });

    QList<std::pair<quint64, QString>> older;
    for (const QString &file : plainFiles(backups.path())) {
        if (file == name || !file.startsWith(QLatin1String("before-schema-")))
            continue;
        // The last section without its 4-character extension.
        const QStringView last = QStringView(file).mid(file.lastIndexOf(QLatin1Char('-')) + 1);
        // Text that isn't a number converts to 0 and so sorts last, among the first to be removed.
        older.append({last.first(std::max<qsizetype>(0, last.size() - 4)).toULongLong(), file});
    }
    std::sort(older.begin(), older.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    // Starts at 1 to keep the newest of the older backups beside the one just written: of 42, 30
    // and 12, the last two go.
    for (qsizetype i = 1; i < older.size(); ++i)
        removePath(backups.filePath(older[i].second));
}

void VaultStore::reportWriteState(const std::optional<QString> &problem)
{
    if (onWriteState)
        onWriteState(problem);
}

LoadedJournal VaultStore::load()
{
    return loadJournal(false);
}

LoadedJournal VaultStore::loadInPieces()
{
    return loadJournal(true);
}

// The order matters: settle an interrupted change of generation, clear away half-sealed files,
// open the newest snapshot, follow the journal from it, and only then set the counters, so a throw
// on the way leaves them as they were. Skipped entries are reported here, not moved.
LoadedJournal VaultStore::loadJournal(bool inPieces)
{
    std::lock_guard guard(mutex);
    const QDir folder(vaultFolder);
    const crypto::VaultKeys &keys = manifests->keys();
    const QList<quint64> snapshots = numbersIn(vaultFolder, snapshotPrefix);
    const std::optional<quint64> latest = snapshots.isEmpty() ? std::nullopt : std::optional(snapshots.last());

    QFile pending(folder.filePath(pendingName));
    if (pending.open(QIODevice::ReadOnly)) {
        const auto named = crypto::parseUuid(QString::fromUtf8(pending.read(largestPendingFile)));
        pending.close();
        removePath(pending.fileName());
        const crypto::VaultManifest manifest = manifests->manifest();
        if (named && *named != manifest.generation && latest) {
            const QString path = folder.filePath(snapshotPrefix + numbered(*latest));
            // Adopts the named generation only if the newest snapshot fails under the manifest's
            // and opens under the named one. If the process ended before the new snapshot was
            // written, the newest is still the old one, the first test opens it, and the manifest
            // stays.
            if (!snapshotOpens(path, keys, manifest.generation, *latest) && snapshotOpens(path, keys, *named, *latest))
                manifests->replace(crypto::keymanager::withGeneration(*named, manifest, keys));
        }
    }

    // A snapshot being sealed when the process ended never took its place; what it covers is still
    // in the journal.
    for (const QString &name : plainFiles(vaultFolder)) {
        if (name.startsWith(snapshotPrefix) && name.contains(extension + sealingSuffix))
            removePath(folder.filePath(name));
    }

    // Read again here because the adoption above may have replaced the manifest.
    const QUuid generation = manifests->manifest().generation;
    LoadedJournal loaded;
    std::optional<QUuid> lastId;
    if (latest && inPieces) {
        const QString path = folder.filePath(snapshotPrefix + numbered(*latest));
        // The file stays open, so the pieces come from the file the chain was read against.
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::ReadOnly) || file->size() > store::kWorkingCopySizeLimit)
            throw VaultError(VaultError::damaged, QFileInfo(path).fileName());
        const QByteArray header = file->read(crypto::envelope::smallestEnvelope);
        try {
            lastId = crypto::envelope::readHeader(header).envelopeId;
        } catch (const crypto::CryptoError &) {
            throw VaultError(VaultError::damaged, QFileInfo(path).fileName());
        }
        const QUuid expectedId = *lastId;
        const QByteArray id = objectId(keys, "snapshot", generation, *latest);
        // The pieces may be asked for after this call, even once the store is gone; sharing the
        // manifest store keeps the keys alive for them.
        const std::shared_ptr<VaultManifestStore> keeper = manifests;
        loaded.snapshotPieces = [file, id, keeper, expectedId](const auto &sink) {
            const QString name = QFileInfo(file->fileName()).fileName();
            try {
                if (!file->seek(0))
                    throw VaultError(VaultError::damaged, name);
                const crypto::envelope::Header opened =
                    crypto::envelope::openTo(*file, crypto::envelope::snapshot, id, keeper->keys(), sink);
                // The id the chain was checked against was read before it was proved.
                if (opened.envelopeId != expectedId)
                    throw VaultError(VaultError::damaged, name);
            } catch (const crypto::CryptoError &) {
                throw VaultError(VaultError::damaged, name);
            }
        };
    } else if (latest) {
        crypto::envelope::Opened opened =
            openSnapshotFile(folder.filePath(snapshotPrefix + numbered(*latest)), keys, generation, *latest);
        loaded.snapshot = std::move(opened.content);
        lastId = opened.envelopeId;
    }
    const quint64 base = latest.value_or(0);
    quint64 expected = base + 1;
    loaded.lastApplied = base;
    qint64 bytes = 0;
    quint64 highest = base;

    const QDir journal(folder.filePath(journalFolder));
    // With snapshot 40 and files 39, 41, 42 and 44, entry 39 is covered and ignored, 41 and 42 are
    // returned for replay, and 44 is skipped because 43 was expected. lastApplied is then 42 and
    // highest 44.
    for (const quint64 w : numbersIn(journal.path(), QString())) {
        highest = std::max(highest, w);
        if (w <= base)
            continue;
        if (loaded.skipped.isEmpty() && w == expected) {
            // An entry that doesn't open or doesn't read is a break in the chain like any other:
            // what came before it still opens the library, and it and everything after it is set aside.
            std::optional<JournalRecord> record;
            std::optional<QUuid> envelopeId;
            if (auto sealed = readBounded(journal.filePath(numbered(w)))) {
                try {
                    crypto::envelope::Opened opened = crypto::envelope::open(
                        std::move(*sealed), crypto::envelope::journalEntry, objectId(keys, "journal", generation, w), keys);
                    envelopeId = opened.envelopeId;
                    record = readJournalRecord(opened.content);
                } catch (const crypto::CryptoError &) {
                } catch (const VaultError &) {
                }
            }
            // The right number isn't enough: the entry must name the envelope before it, so one
            // written on top of a different predecessor ends the chain as well.
            if (record && record->predecessor == lastId) {
                bytes += record->entry.changeset.size();
                loaded.entries.push_back(std::move(record->entry));
                lastId = envelopeId;
                expected += 1;
                loaded.lastApplied = w;
                continue;
            }
        }
        loaded.skipped.append(w);
    }

    const QStringList damaged = plainFiles(folder.filePath(damagedFolder));
    // Entries build on a snapshot, so a folder with journal or damaged files but no snapshot has
    // lost it and mustn't open as an empty library. With none of the three, the result is empty
    // and nothing is thrown.
    if (!latest && (!loaded.entries.empty() || !loaded.skipped.isEmpty() || !damaged.isEmpty()))
        throw VaultError(VaultError::damaged, QStringLiteral("the snapshot is missing"));
    // Set-aside numbers count too, so a new entry can't reuse one and come under the same object
    // id within that generation.
    for (const QString &name : damaged) {
        if (const auto number = numberAfterLastHyphen(name))
            highest = std::max(highest, *number);
    }

    snapshotSequence = base;
    // Can lie above lastApplied. In the example above the next number is 45 while the chain
    // expects 43; a snapshot written as 45 closes the gap, since the next walk starts from it.
    currentSequence = highest;
    lastEnvelopeId = lastId;
    entriesSinceSnapshot = quint32(loaded.entries.size());
    bytesSinceSnapshot = bytes;
    return loaded;
}

bool VaultStore::newestSnapshotHolds(QByteArrayView image)
{
    return newestHolds([&](QIODevice &file, QByteArrayView id, const crypto::VaultKeys &keys) {
        return crypto::envelope::holds(file, crypto::envelope::snapshot, id, keys, image);
    });
}

bool VaultStore::newestSnapshotHolds(const store::ImageReader &image)
{
    return newestHolds([&](QIODevice &file, QByteArrayView id, const crypto::VaultKeys &keys) {
        return crypto::envelope::holds(file, crypto::envelope::snapshot, id, keys, contentOf(image));
    });
}

bool VaultStore::newestSnapshotHolds(quint64 length,
                                     const std::function<bool(quint64 offset, QByteArrayView chunk)> &matches)
{
    return newestHolds([&](QIODevice &file, QByteArrayView id, const crypto::VaultKeys &keys) {
        return crypto::envelope::holds(file, crypto::envelope::snapshot, id, keys, length, matches);
    });
}

// The comparison runs with the lock held, so a newer snapshot can't remove the file halfway
// through, and holds must not call back into the store. No snapshot, or one that can't be opened
// or is too large, gives false.
bool VaultStore::newestHolds(const std::function<bool(QIODevice &, QByteArrayView, const crypto::VaultKeys &)> &holds)
{
    std::lock_guard guard(mutex);
    const QList<quint64> snapshots = numbersIn(vaultFolder, snapshotPrefix);
    if (snapshots.isEmpty())
        return false;
    const quint64 newest = snapshots.last();
    QFile file(QDir(vaultFolder).filePath(snapshotPrefix + numbered(newest)));
    if (!file.open(QIODevice::ReadOnly) || file.size() > store::kWorkingCopySizeLimit)
        return false;
    const crypto::VaultKeys &keys = manifests->keys();
    return holds(file, objectId(keys, "snapshot", manifests->manifest().generation, newest), keys);
}

quint64 VaultStore::sequence() const
{
    std::lock_guard guard(mutex);
    return currentSequence;
}

// A failure isn't reported: a file that can't be moved stays in the journal. The generation goes
// in front so that equal numbers from different generations don't collide, and the number stays
// behind the last hyphen, where loading looks for it.
void VaultStore::moveToDamaged(const QList<quint64> &numbers, const QUuid &generation)
{
    if (numbers.isEmpty())
        return;
    std::lock_guard guard(mutex);
    const QDir folder(vaultFolder);
    if (!folder.mkpath(damagedFolder))
        return;
    for (const quint64 number : numbers) {
        renamePath(folder.filePath(journalFolder + QLatin1Char('/') + numbered(number)),
                      folder.filePath(damagedFolder + QLatin1Char('/') + crypto::uuidText(generation) +
                                      QLatin1Char('-') + numbered(number)));
    }
}

// Takes effect with the next directly written snapshot, which clears the flag once the manifest is
// replaced. Until then entries are still sealed under the present generation.
void VaultStore::setNewGeneration(bool wanted)
{
    std::lock_guard guard(mutex);
    newGeneration = wanted;
}

void VaultStore::setOnAppended(std::function<void(const crypto::VaultManifest &, quint64, bool)> callback)
{
    std::lock_guard guard(mutex);
    onAppended = std::move(callback);
}

void VaultStore::setOnWriteState(std::function<void(const std::optional<QString> &)> callback)
{
    std::lock_guard guard(mutex);
    onWriteState = std::move(callback);
}

namespace {

// Keyed by the workspace and not the generation, so the pin outlasts a change of generation.
QString pinKey(const crypto::VaultManifest &manifest)
{
    return QStringLiteral("vault.pin.") + crypto::uuidText(manifest.workspaceID);
}

} // namespace

std::optional<VaultPin> VaultPins::read(const crypto::VaultManifest &manifest) const
{
    if (!settings || !settings->contains(pinKey(manifest)))
        return std::nullopt;
    const auto parsed = json::parse(settings->value(pinKey(manifest)).toByteArray(), 8);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonObject pin = parsed->toObject();
    // A missing or non-numeric field reads as 0. The numbers are kept as doubles, which are exact
    // for a sequence up to 2^53.
    return VaultPin{quint32(pin.value(QLatin1String("epoch")).toDouble()),
                    quint64(pin.value(QLatin1String("sequence")).toDouble())};
}

// Overwrites whatever is there, even a newer pin; pinIfNewer is the one that compares.
void VaultPins::write(const crypto::VaultManifest &manifest, quint64 sequence)
{
    if (!settings)
        return;
    const QJsonObject pin{{QStringLiteral("epoch"), double(manifest.epoch)}, {QStringLiteral("sequence"), double(sequence)}};
    settings->setValue(pinKey(manifest), json::compact(pin));
    settings->sync();
}

// The epoch decides first, the sequence only within the same epoch. Against a pin of epoch 2 and
// sequence 40, (2, 41) and (3, 5) are written, while (2, 40) and (1, 99) change nothing. Without a
// readable pin the given state is written.
void VaultPins::pinIfNewer(const crypto::VaultManifest &manifest, quint64 sequence)
{
    if (const auto pin = read(manifest)) {
        if (manifest.epoch < pin->epoch || (manifest.epoch == pin->epoch && pin->sequence >= sequence))
            return;
    }
    write(manifest, sequence);
}

std::shared_ptr<VaultBlobCipher> VaultStore::blobCipher() const
{
    return std::make_shared<VaultBlobCipher>(manifests->keys());
}

} // namespace velm::vault
