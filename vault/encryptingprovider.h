#pragma once

#include "store/sync/syncitems.h"
#include "sync/transport/storageprovider.h"
#include "vault/crypto/manifest.h"
#include "vault/crypto/vaultkeys.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velm::store {
class Library;
}

// The storage of an encrypted library. The sync engine keeps its ordinary paths ("velm.json",
// "settings.json", item paths, "blobs/<sha256>"); the repository under them sees only sealed
// files below "e1/" whose names are MACs under the vault's names key. Item files carry a counter
// that this device remembers per repository, so a file put back to an older copy reads as absent
// instead of taking back an edit.
namespace velm::vault {

class VaultManifestStore;

class EncryptedRepositoryError : public std::runtime_error {
public:
    enum Kind : int {
        readable = 0,
        anotherLibrary = 1,
        otherKeys = 2,
        damagedFile = 3,
    };
    explicit EncryptedRepositoryError(int kind);
    int kind() const { return m_kind; }

private:
    int m_kind;
};

// The highest item counter this device has read or written, per item file of a repository.
class ItemLedger {
public:
    virtual ~ItemLedger() = default;
    virtual std::optional<quint64> seen(const QString &key) = 0;
    // Never lowers a recorded counter.
    virtual void setSeen(const QString &key, quint64 counter) = 0;
};

// Kept in the library's sync metadata under "seen." + key.
class LibraryItemLedger : public ItemLedger {
public:
    explicit LibraryItemLedger(store::Library *library) : m_library(library) {}
    std::optional<quint64> seen(const QString &key) override;
    void setSeen(const QString &key, quint64 counter) override;

private:
    store::Library *m_library;
};

struct ItemPlaintext {
    quint64 counter = 0;
    QByteArray item;
};
// "VLI1", an 8-byte big-endian counter, then the item; anything else is counter 0 and all item.
ItemPlaintext splitItemHeader(const QByteArray &plaintext);
QByteArray itemWithHeader(quint64 counter, const QByteArray &item);

// What the repository holds at its top, seen with this vault's keys.
enum class RepositoryState : int {
    empty = 0,
    encrypted = 1,
    otherKeys = 2,
    anotherLibrary = 3,
    readable = 4,
};

// What syncManifest did with the repository's "vault.json".
enum ManifestSync : int {
    unchanged = 0,
    published = 1,
    adoptedChanged = 2,
    adopted = 3,
    merged = 4,
};

// The "velm.json" an encrypted repository shows to readers of the readable layout: a newer
// version and schema than any of them accepts, so they stop instead of writing readable files.
QByteArray encryptedDescriptor(qint64 nowMs);
bool isEncryptedDescriptor(const QByteArray &bytes);
// What every readable file of a converted repository is replaced with.
QByteArray readableNote();
QString keepKey(const QString &target);
QString slotsKey(const QString &target);
// The repository id this device first synced a target under: a storage that later shows another id
// is another repository, or one whose id was put back, and is refused.
QString repositoryIdKey(const QString &target);

// The slot ids last agreed with a target: "passphrase", "recovery" and "pairing".
using AgreedSlots = QHash<QString, QSet<QUuid>>;
void recordSlots(store::Library &library, const QString &target, const crypto::VaultManifest &manifest);
std::optional<AgreedSlots> readSlots(store::Library &library, const QString &target);

// "vault.json" read straight from the provider; nothing when absent. Throws CryptoError.
std::optional<crypto::VaultManifest> readRemoteManifest(sync::StorageProvider &provider);

class EncryptingStorageProvider : public sync::StorageProvider {
public:
    struct Vault {
        crypto::VaultKeys keys;
        std::function<crypto::VaultManifest()> manifest;
        // Takes the proposed manifest only while the current one equals the expected one.
        std::function<bool(const crypto::VaultManifest &proposed, const crypto::VaultManifest &expected)>
            replaceManifest;
        std::function<QSet<QUuid>()> retiredSlots;
    };

    struct Location {
        QString storedPath;
        QString label;
        std::optional<QString> attachmentHash;
    };

    struct ReconcileResult {
        bool conversionPending = false;
        int manifestResult = ManifestSync::unchanged;
    };

    // Files that changes() opened to learn their names wait here for the engine's read; past this
    // many bytes the oldest are dropped and downloaded again when read.
    static constexpr qsizetype readCacheLimit = 64 * 1024 * 1024;

    EncryptingStorageProvider(std::shared_ptr<sync::StorageProvider> inner, std::shared_ptr<VaultManifestStore> store);
    EncryptingStorageProvider(std::shared_ptr<sync::StorageProvider> inner, Vault vault);
    ~EncryptingStorageProvider() override;

    sync::ProviderKind kind() const override;
    sync::ProviderAccount account() override;
    std::optional<sync::RemoteFile> read(const QString &path) override;
    QString write(const QString &path, const QByteArray &bytes, const sync::WriteCondition &condition) override;
    std::vector<sync::RemoteEntry> list(const QString &prefix) override;
    // Unlike list, also the sealed items this library doesn't know (opened to learn their names)
    // and readable items the conversion hasn't replaced yet; what they hold waits in the read
    // cache for the reads that follow.
    std::vector<sync::RemoteEntry> listEveryItem() override;
    sync::RemoteChanges changes(const std::optional<QString> &cursor) override;

    // The library whose items and attachments name the repository's files and whose sync
    // metadata keeps the item ledger; null forgets it.
    void setLedger(store::Library *library);
    // Throws StorageError corrupt "repository" when the id isn't the one the repository sealed, or
    // not the one this device keeps for the target it last reconciled.
    QString repositoryId();

    std::optional<Location> locate(const QString &path) const;
    QByteArray sealContent(const Location &location, const QByteArray &plaintext) const;
    // Throws CryptoError when the bytes don't open as that location's file.
    QByteArray openContent(const Location &location, const QByteArray &sealed) const;
    // Whether the repository's sealed copy of its id opens to that id.
    bool seals(const QByteArray &binding, const QString &id) const;
    // The current manifest without this device's generation, as every repository holds it.
    crypto::VaultManifest repositoryManifest() const;
    const Vault &vault() const { return m_vault; }
    sync::StorageProvider &inner() const { return *m_inner; }
    bool isReady() const;
    void setReady(bool ready);
    int lastConversionCount() const;
    // The sync worker calls it when a pass ends: a file left unread would otherwise stay. It
    // records the written counters too; when the library fails they wait for the next call.
    void clearReadCache();
    // The counters of item files written since the last call, recorded in the ledger in one
    // transaction of the library. The sync engine calls it before it commits pushed items as
    // exchanged, so a write it trusts always has its counter recorded; every other call of the
    // provider and every 64 written files record them as well.
    void recordCounters();
    qsizetype readCacheBytes() const;

    // Before every pass of an encrypted target: the repository prepared or converted as far as
    // the markers say, then its key slots brought together with this device's.
    ReconcileResult reconcile(store::Library *library, const QString &target, bool mergeSlots, qint64 nowMs);
    // After a pass that reconcile said needs it: the readable files replaced by the note.
    int convertReadable(store::Library *library, const QString &target);
    // An empty repository made encrypted; throws EncryptedRepositoryError for any but this
    // library's encrypted one.
    void prepareRepository();
    RepositoryState classifyRemote();

    int syncManifest(store::Library &library, const QString &target, bool mergeSlots, qint64 nowMs);
    std::optional<crypto::VaultManifest> pruneSlots(const crypto::VaultManifest &manifest, qint64 nowMs,
                                                    std::optional<quint32> slotsRevision);
    QList<crypto::KeySlot> mergePairingSlots(const crypto::VaultManifest &local, const crypto::VaultManifest &remote,
                                             const std::optional<QSet<QUuid>> &agreed, qint64 nowMs);

private:
    struct CachedFile {
        sync::RemoteFile file;
        quint64 sequence = 0;
    };

    // A MAC under the names key, as the 64 hex digits of a stored name spell it.
    struct NameMac {
        std::array<char, 32> bytes{};
        friend bool operator==(const NameMac &, const NameMac &) = default;
        friend size_t qHash(const NameMac &mac, size_t seed = 0) noexcept
        {
            return qHashBits(mac.bytes.data(), mac.bytes.size(), seed);
        }
    };
    // An item (its kind and the 16 bytes of its id) or an attachment (kind -1 and its 32-byte
    // hash): fixed bytes, so that a name map of a large library holds no string per entry.
    struct NameKey {
        int kind = 0;
        std::array<char, 32> bytes{};
        friend bool operator==(const NameKey &, const NameKey &) = default;
        friend size_t qHash(const NameKey &key, size_t seed = 0) noexcept
        {
            return qHashBits(key.bytes.data(), key.bytes.size(), qHash(key.kind, seed));
        }
    };
    // The library's items and attachments by the MACs of their stored names, for one list or
    // changes call.
    struct KnownNames {
        std::vector<store::SyncItemRef> items;
        QStringList hashes;
        QHash<NameMac, qsizetype> itemMacs;
        QHash<NameMac, qsizetype> blobMacs;
        bool isEmpty() const { return itemMacs.isEmpty() && blobMacs.isEmpty(); }
        std::optional<QString> logicalPath(QStringView storedPath) const;
    };

    QString objectName(const QString &label) const;
    // Throws StorageError corrupt "repository" unless the sealed copy of the id says the same;
    // seals one when there is none.
    void checkRepositoryBinding(const QString &id);
    // Before a target's pass: an id this device keeps for the target must be the repository's,
    // checked before anything is written to it. An emptied repository (neither "vault.json" nor
    // "velm.json") with nothing under "e1/" forgets the kept id instead.
    void checkKeptRepositoryId(store::Library &library, const QString &target, bool emptied);
    // After preparing: the repository's id taken and kept for the target, or held to the kept one
    // when this provider took it before the target was named.
    void keepRepositoryId(store::Library &library, const QString &target);
    // The MAC of an item's (kind, id) or an attachment's (-1, hash) label.
    NameMac nameMac(int kind, const QString &name);
    KnownNames knownNames(bool items, bool blobs);
    std::optional<QByteArray> unwrapItem(const QString &storedPath, const QByteArray &plaintext);
    std::optional<sync::RemoteEntry> identifyItem(const sync::RemoteEntry &entry);
    void cacheRead(const sync::RemoteFile &file);
    ItemLedger *ledger() const;
    QString ledgerKey(const QString &storedPath);
    // The ledger's counter, or a higher one written and not yet recorded.
    std::optional<quint64> seenCounter(ItemLedger &itemLedger, const QString &key);
    bool prepareTarget(store::Library &library, const QString &target, bool primary);
    int publishManifest(store::Library &library, const QString &target, const sync::RemoteFile &remote, int result,
                        const crypto::VaultManifest &recorded);

    std::shared_ptr<sync::StorageProvider> m_inner;
    Vault m_vault;

    mutable std::mutex m_mutex;
    store::Library *m_library = nullptr;
    std::unique_ptr<ItemLedger> m_ledger;
    // Counters of written item files that wait for recordCounters: a push records them in a
    // transaction per batch instead of one per file.
    QHash<QString, quint64> m_unrecorded;
    QHash<QString, CachedFile> m_readCache;
    std::deque<std::pair<quint64, QString>> m_readOrder;
    qsizetype m_readCacheBytes = 0;
    quint64 m_readSequence = 0;
    // The names key never changes, so a name is computed once.
    QHash<NameKey, NameMac> m_names;
    bool m_ready = false;
    int m_lastConversionCount = 0;
    std::optional<QString> m_repositoryId;
    // The target that reconcile last named; the id is kept under it.
    QString m_target;
};

} // namespace velm::vault
