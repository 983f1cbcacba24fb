/*
 * Shows the sync engine a readable repository while the storage behind it holds sealed files under
 * keyed names. A path goes through locate, which gives the stored path and the label whose MAC is
 * both the stored name and the object id bound into the sealed content. Item files also carry a
 * counter, and the ledger keeps the highest one seen per repository and file, so an older copy is
 * refused. Written counters wait in m_unrecorded until recordCounters stores them, which the
 * reading calls do first. m_mutex guards the shared maps and is released around storage and ledger
 * calls.
 */
#include "vault/encryptingprovider.h"

#include "document/ids.h"
#include "document/json.h"
#include "store/core/library.h"
#include "sync/engine/itemfiles.h"
#include "sync/engine/repository.h"
#include "sync/transport/storageerror.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/crypto/stream.h"
#include "vault/manifeststore.h"
#include "vault/repositorylayout.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>

// What the sync log says of this storage: the same category as the engine's own lines.
Q_LOGGING_CATEGORY(encryptedSyncLog, "velm.sync")

namespace velm::vault {

using sync::RemoteEntry;
using sync::RemoteFile;
using sync::StorageError;
using sync::WriteCondition;
using namespace layout;

namespace {

const QByteArray itemMagic = QByteArrayLiteral("VLI1");
constexpr int itemHeaderSize = 12;
// A UUID text is 36 bytes; a larger file is no repository id, whatever it holds.
constexpr qsizetype largestRepositoryIdFile = 64;
// Written counters recorded at once when nothing asked for them sooner; the engine records its
// pushed items in batches of the same size.
constexpr qsizetype unrecordedLimit = 64;


bool isLowerHex64(QStringView text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

StorageError encryptedFileDamaged()
{
    return StorageError(StorageError::corrupt, QString(), QStringLiteral("encrypted file"));
}

std::optional<QString> repositoryIdText(const QByteArray &bytes)
{
    if (bytes.size() > largestRepositoryIdFile)
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes);
    if (!crypto::parseUuid(text))
        return std::nullopt;
    return text;
}

} // namespace

EncryptedRepositoryError::EncryptedRepositoryError(int kind)
    : std::runtime_error([kind] {
          switch (kind) {
          case readable:
              return "readable";
          case anotherLibrary:
              return "anotherLibrary";
          case otherKeys:
              return "otherKeys";
          default:
              return "damagedFile";
          }
      }()),
      m_kind(kind)
{
}

std::optional<quint64> LibraryItemLedger::seen(const QString &key)
{
    const std::optional<QString> value = m_library->syncMeta(QStringLiteral("seen.") + key);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const quint64 counter = value->toULongLong(&ok, 10);
    // Text that isn't a number counts as never seen, the same as no entry.
    if (!ok)
        return std::nullopt;
    return counter;
}

void LibraryItemLedger::setSeen(const QString &key, quint64 counter)
{
    // The recorded counter only rises: setting 5 after 7 leaves 7.
    const std::optional<quint64> recorded = seen(key);
    if (recorded && *recorded >= counter)
        return;
    m_library->setSyncMeta(QStringLiteral("seen.") + key, QString::number(counter));
}

ItemPlaintext splitItemHeader(const QByteArray &plaintext)
{
    // Plaintext without the header counts as counter 0 and is passed on whole. Items written while
    // no ledger is set have this form.
    if (plaintext.size() < itemHeaderSize || !plaintext.startsWith(itemMagic))
        return {0, plaintext};
    crypto::ByteReader reader(QByteArrayView(plaintext).sliced(4, 8));
    return {reader.u64(), plaintext.mid(itemHeaderSize)};
}

QByteArray itemWithHeader(quint64 counter, const QByteArray &item)
{
    QByteArray plaintext;
    plaintext.reserve(itemHeaderSize + item.size());
    plaintext += itemMagic;
    plaintext += crypto::bigEndianU64(counter);
    plaintext += item;
    return plaintext;
}

// Each function holds the shared pointer, so the store lives as long as this provider's vault.
EncryptingStorageProvider::EncryptingStorageProvider(std::shared_ptr<sync::StorageProvider> inner,
                                                     std::shared_ptr<VaultManifestStore> store)
    : EncryptingStorageProvider(std::move(inner), Vault{store->keys(), [store] { return store->manifest(); },
                                                        [store](const crypto::VaultManifest &proposed,
                                                                const crypto::VaultManifest &expected) {
                                                            return store->replace(proposed, expected);
                                                        },
                                                        [store] { return store->retiredSlots(); }})
{
}

EncryptingStorageProvider::EncryptingStorageProvider(std::shared_ptr<sync::StorageProvider> inner, Vault vault)
    : m_inner(std::move(inner)), m_vault(std::move(vault))
{
    if (!m_vault.retiredSlots)
        m_vault.retiredSlots = [] { return QSet<QUuid>(); };
}

// Counters still waiting are dropped, as a killed process drops them: the library may be gone
// or belong to another thread by now. An engine that records them before its own records
// (beforeRecordingPushed) committed none of their files as exchanged, so its next pass reads
// those files again and records them.
EncryptingStorageProvider::~EncryptingStorageProvider() = default;

sync::ProviderKind EncryptingStorageProvider::kind() const
{
    return m_inner->kind();
}

sync::ProviderAccount EncryptingStorageProvider::account()
{
    return m_inner->account();
}

QString EncryptingStorageProvider::objectName(const QString &label) const
{
    return QString::fromLatin1(m_vault.keys.nameMac(label).toHex());
}

namespace {

int lowerHexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return -1;
}

// Lower-case hex digits into bytes; false for any other text. Lower case only: a name is this
// provider's only when it is the exact text it writes.
template <std::size_t size>
bool fromLowerHex(QStringView text, std::array<char, size> &out, std::size_t bytes = size)
{
    // A shorter text may fill just the front of out; on false, out can already hold part of the
    // digits.
    if (std::size_t(text.size()) != 2 * bytes)
        return false;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int high = lowerHexDigit(text[qsizetype(2 * i)]);
        const int low = lowerHexDigit(text[qsizetype(2 * i + 1)]);
        if (high < 0 || low < 0)
            return false;
        out[i] = char(high * 16 + low);
    }
    return true;
}

// The 16 bytes of a UUID text as the library writes ids (lower case, hyphens at 8, 13, 18, 23).
bool uuidBytes(QStringView id, std::array<char, 32> &out)
{
    if (id.size() != 36)
        return false;
    for (const qsizetype hyphen : {8, 13, 18, 23}) {
        if (id[hyphen] != u'-')
            return false;
    }
    // The five groups hold 32 digits, so 16 bytes; the longest, 12 digits, just fits the 6 bytes
    // of part. The other 16 bytes of out are left as they came.
    const std::array<std::pair<qsizetype, qsizetype>, 5> groups{{{0, 8}, {9, 4}, {14, 4}, {19, 4}, {24, 12}}};
    std::size_t at = 0;
    for (const auto &[from, length] : groups) {
        std::array<char, 6> part{};
        if (!fromLowerHex(id.sliced(from, length), part, std::size_t(length) / 2))
            return false;
        for (qsizetype i = 0; i < length / 2; ++i)
            out[at++] = part[std::size_t(i)];
    }
    return true;
}

} // namespace

// Computes the MAC behind a stored name and remembers it, since knownNames asks for every name the
// library has on each listing. A negative kind means a blob hash, any other value is an item kind.
EncryptingStorageProvider::NameMac EncryptingStorageProvider::nameMac(int kind, const QString &name)
{
    NameKey key;
    key.kind = kind;
    // A name that doesn't pack into bytes has no cache key and is computed each time; leaving it
    // out keeps two different texts from sharing a key.
    const bool keyed = kind < 0 ? fromLowerHex(QStringView(name), key.bytes) : uuidBytes(name, key.bytes);
    if (keyed) {
        std::lock_guard guard(m_mutex);
        const auto known = m_names.constFind(key);
        if (known != m_names.cend())
            return *known;
    }
    // Must match the labels in locate and identifyItem to the letter, or listed files would no
    // longer map to their paths.
    const QString label = kind < 0 ? QStringLiteral("blob:") + name
                                   : QStringLiteral("item:") + sync::kindName(sync::Kind(kind)) + u':' + name;
    NameMac mac;
    // Computed with the mutex free. Two threads may do the same work, but both insert the same
    // value.
    const QByteArray bytes = m_vault.keys.nameMac(label);
    std::copy_n(bytes.constData(), mac.bytes.size(), mac.bytes.begin());
    if (keyed) {
        std::lock_guard guard(m_mutex);
        m_names.insert(key, mac);
    }
    return mac;
}

// A MAC can't be turned back into a name, so the stored name is looked up among the MACs of names
// the library knows. Anything else gives nothing, including a name with upper-case digits.
std::optional<QString> EncryptingStorageProvider::KnownNames::logicalPath(QStringView storedPath) const
{
    const bool item = storedPath.startsWith(storedItems);
    if (!item && !storedPath.startsWith(storedBlobs))
        return std::nullopt;
    NameMac mac;
    if (!fromLowerHex(storedPath.sliced(item ? storedItems.size() : storedBlobs.size()), mac.bytes))
        return std::nullopt;
    const QHash<NameMac, qsizetype> &macs = item ? itemMacs : blobMacs;
    const auto known = macs.constFind(mac);
    if (known == macs.cend())
        return std::nullopt;
    if (!item)
        return QStringLiteral("blobs/") + hashes.at(*known);
    const store::SyncItemRef &ref = items[std::size_t(*known)];
    return sync::itemPath(ref.kind, ref.id);
}

// Maps a logical path to its stored path. The label chosen here feeds both objectName and the
// object id, and a set attachmentHash selects the stream format instead of the envelope. Paths
// outside the known kinds give nothing: read takes that as a missing file, write refuses it.
std::optional<EncryptingStorageProvider::Location> EncryptingStorageProvider::locate(const QString &path) const
{
    if (path == descriptorPath)
        return Location{storedDescriptor, QStringLiteral("descriptor"), std::nullopt};
    if (path == settingsPath)
        return Location{storedSettings, QStringLiteral("settings"), std::nullopt};
    if (const auto item = sync::parseItemPath(path)) {
        const QString label = QStringLiteral("item:") + sync::kindName(item->first) + u':' + item->second;
        return Location{storedItems + objectName(label), label, std::nullopt};
    }
    if (path.startsWith(QStringLiteral("blobs/"))) {
        const QString hash = path.mid(6);
        // An upper-case hash would give another label and so another stored name for the same
        // content.
        if (isLowerHex64(hash)) {
            const QString label = QStringLiteral("blob:") + hash;
            return Location{storedBlobs + objectName(label), label, hash};
        }
    }
    return std::nullopt;
}

QByteArray EncryptingStorageProvider::sealContent(const Location &location, const QByteArray &plaintext) const
{
    // The object id is the same MAC that names the file, so content moved under another stored
    // name doesn't open.
    const QByteArray objectId = m_vault.keys.nameMac(location.label);
    if (location.attachmentHash)
        return crypto::stream::sealBytes(plaintext, objectId, m_vault.keys);
    return crypto::envelope::seal(plaintext, crypto::envelope::repositoryItem, objectId, m_vault.keys,
                                  crypto::randomUuid());
}

QByteArray EncryptingStorageProvider::openContent(const Location &location, const QByteArray &sealed) const
{
    const QByteArray objectId = m_vault.keys.nameMac(location.label);
    if (location.attachmentHash)
        return crypto::stream::openBytes(sealed, objectId, m_vault.keys);
    return crypto::envelope::open(sealed, crypto::envelope::repositoryItem, objectId, m_vault.keys).content;
}

crypto::VaultManifest EncryptingStorageProvider::repositoryManifest() const
{
    return crypto::keymanager::withoutGeneration(m_vault.manifest(), m_vault.keys);
}

bool EncryptingStorageProvider::isReady() const
{
    std::lock_guard guard(m_mutex);
    return m_ready;
}

void EncryptingStorageProvider::setReady(bool ready)
{
    std::lock_guard guard(m_mutex);
    m_ready = ready;
}

int EncryptingStorageProvider::lastConversionCount() const
{
    std::lock_guard guard(m_mutex);
    return m_lastConversionCount;
}

void EncryptingStorageProvider::setLedger(store::Library *library)
{
    // Written counters belong to the ledger they were read from.
    recordCounters();
    // Declared before the guard, so the old ledger is destroyed after the mutex is released.
    std::unique_ptr<ItemLedger> old;
    std::lock_guard guard(m_mutex);
    if (library == m_library)
        return;
    m_library = library;
    old = std::move(m_ledger);
    if (library)
        m_ledger = std::make_unique<LibraryItemLedger>(library);
}

ItemLedger *EncryptingStorageProvider::ledger() const
{
    // The pointer holds until setLedger switches to another library and destroys the ledger behind
    // it.
    std::lock_guard guard(m_mutex);
    return m_ledger.get();
}

// The repository id in front keeps counters apart when one library syncs with several
// repositories. The first call may read and write storage, and throws when the repository isn't
// the expected one.
QString EncryptingStorageProvider::ledgerKey(const QString &storedPath)
{
    return repositoryId() + u'/' + storedPath;
}

QString repositoryIdKey(const QString &target)
{
    return target + QStringLiteral(".repositoryId");
}

namespace {

StorageError foreignRepository()
{
    return StorageError(StorageError::corrupt, QString(), QStringLiteral("repository"));
}

} // namespace

// Settles which repository this is, once, and caches the answer. A target this device synced
// before must still show its kept id; a target without one takes the id found there, or creates a
// new one when there is none. In each case the sealed binding must agree before the id is cached.
QString EncryptingStorageProvider::repositoryId()
{
    store::Library *library = nullptr;
    QString target;
    {
        std::lock_guard guard(m_mutex);
        if (m_repositoryId)
            return *m_repositoryId;
        library = m_library;
        target = m_target;
    }
    const std::optional<QString> kept =
        library && !target.isEmpty() ? library->syncMeta(repositoryIdKey(target)) : std::nullopt;
    // The id is read no further than a sound one reaches before its size is judged.
    bool idFileThere = false;
    const auto readId = [this, &idFileThere]() -> std::optional<QString> {
        const std::optional<QByteArray> head = m_inner->readHead(repositoryIdPath, largestRepositoryIdFile);
        // A file that is there but holds no id must not be taken for a missing one: with a kept
        // id, only a missing file is put back.
        idFileThere = head.has_value();
        return head ? repositoryIdText(*head) : std::nullopt;
    };
    std::optional<QString> id = readId();
    if (kept) {
        // This device synced the target under its kept id. With the file gone, it is put back (and
        // its seal with it, below), so that item files put back beside it are still judged against
        // what this device has seen; another id in its place, sealed or not, is refused and nothing
        // is written over it.
        if (!idFileThere) {
            // Not beside a seal of another id, which says the repository is another one.
            if (const std::optional<RemoteFile> binding = m_inner->read(repositoryBindingPath);
                binding && !seals(binding->bytes, *kept))
                throw foreignRepository();
            try {
                m_inner->write(repositoryIdPath, kept->toUtf8(),
                               WriteCondition{WriteCondition::createOnly, {}});
                id = kept;
                qCWarning(encryptedSyncLog, "SYNC_REPOSITORY_ID_RESTORED");
            } catch (const StorageError &error) {
                // A conflict means another writer created the file in between; its id is read and
                // held to the kept one below.
                if (error.kind() != StorageError::conflict)
                    throw;
                id = readId();
            }
        }
        if (id != kept)
            throw foreignRepository();
    } else if (!id) {
        // No usable id was found, so one is made. createOnly lets one device win when several
        // start together, and the others take the winner's id.
        const QString made = crypto::uuidText(crypto::randomUuid());
        try {
            m_inner->write(repositoryIdPath, made.toUtf8(), WriteCondition{WriteCondition::createOnly, {}});
            id = made;
        } catch (const StorageError &error) {
            if (error.kind() != StorageError::conflict)
                throw;
            id = readId();
            // Someone else's file that is no id can't name this repository's ledger either.
            if (!id)
                throw foreignRepository();
        }
    }
    // Throws before the id is cached, so a refused repository is judged again on the next call.
    checkRepositoryBinding(*id);
    std::lock_guard guard(m_mutex);
    m_repositoryId = id;
    return *id;
}

void EncryptingStorageProvider::checkKeptRepositoryId(store::Library &library, const QString &target, bool emptied)
{
    const std::optional<QString> kept = library.syncMeta(repositoryIdKey(target));
    if (!kept)
        return;
    // A storage emptied of every file holds no older copy to take back: it starts afresh, as a
    // new one would. One that kept its sealed files kept its id too.
    if (emptied && m_inner->list(QStringLiteral("e1")).empty()) {
        library.setSyncMeta(repositoryIdKey(target), std::nullopt);
        return;
    }
    // An id cached before this target was named is held to the kept one as well.
    if (repositoryId() != *kept)
        throw foreignRepository();
}

void EncryptingStorageProvider::keepRepositoryId(store::Library &library, const QString &target)
{
    // Taken now rather than at the first item read: a pass that meets only another device's
    // changed item files would otherwise take whatever id the repository shows by then. Kept only
    // once the repository's seal agrees, so a kill before this leaves the target as if this device
    // had never synced it: the next start takes the same id and keeps it then.
    const QString id = repositoryId();
    const std::optional<QString> kept = library.syncMeta(repositoryIdKey(target));
    if (!kept)
        library.setSyncMeta(repositoryIdKey(target), id);
    else if (*kept != id)
        throw foreignRepository();
}

void EncryptingStorageProvider::checkRepositoryBinding(const QString &id)
{
    // The binding is the id sealed under the vault's keys with a fixed label, so it shows that a
    // holder of these keys chose this id.
    const Location binding{repositoryBindingPath, QStringLiteral("repository"), std::nullopt};
    const QByteArray idBytes = id.toUtf8();
    std::optional<RemoteFile> file = m_inner->read(repositoryBindingPath);
    if (!file) {
        // A repository made before its id was sealed, or one this device is making now.
        try {
            m_inner->write(repositoryBindingPath, sealContent(binding, idBytes),
                           WriteCondition{WriteCondition::createOnly, {}});
            return;
        } catch (const StorageError &error) {
            if (error.kind() != StorageError::conflict)
                throw;
        }
        // Another device sealed first; its binding is judged like one that was there from the
        // start.
        file = m_inner->read(repositoryBindingPath);
    }
    // An id that the vault's keys didn't seal is another repository's, or one put in its place:
    // taking it would let older item files back in.
    if (!file || !seals(file->bytes, id))
        throw foreignRepository();
}

bool EncryptingStorageProvider::seals(const QByteArray &binding, const QString &id) const
{
    // A binding that doesn't open counts the same as one that holds another id.
    try {
        return openContent(Location{repositoryBindingPath, QStringLiteral("repository"), std::nullopt},
                           binding) == id.toUtf8();
    } catch (const crypto::CryptoError &) {
        return false;
    }
}

// The highest counter known for the file, whether already in the ledger or still waiting. With 6
// waiting over a recorded 5 the answer is 6; with neither it is nothing, which write takes as 0.
std::optional<quint64> EncryptingStorageProvider::seenCounter(ItemLedger &itemLedger, const QString &key)
{
    std::optional<quint64> unrecorded;
    {
        std::lock_guard guard(m_mutex);
        if (const auto it = m_unrecorded.constFind(key); it != m_unrecorded.cend())
            unrecorded = *it;
    }
    const std::optional<quint64> recorded = itemLedger.seen(key);
    if (!recorded || (unrecorded && *unrecorded > *recorded))
        return unrecorded;
    return recorded;
}

void EncryptingStorageProvider::recordCounters()
{
    QHash<QString, quint64> counters;
    store::Library *library = nullptr;
    ItemLedger *itemLedger = nullptr;
    {
        std::lock_guard guard(m_mutex);
        if (m_unrecorded.isEmpty())
            return;
        // Taken out under the mutex and stored without it, so a write on another thread can queue
        // new counters meanwhile.
        counters.swap(m_unrecorded);
        library = m_library;
        itemLedger = m_ledger.get();
    }
    if (!itemLedger)
        return;
    const auto record = [&] {
        for (auto it = counters.cbegin(); it != counters.cend(); ++it)
            itemLedger->setSeen(it.key(), it.value());
    };
    try {
        // The batch goes into one transaction. If it fails, every counter goes back to waiting
        // below, which does no harm to one already stored because setSeen doesn't lower it.
        if (library)
            library->transaction(record);
        else
            record();
    } catch (...) {
        // Kept for the next call; a counter written meanwhile for the same file is newer.
        std::lock_guard guard(m_mutex);
        for (auto it = counters.cbegin(); it != counters.cend(); ++it) {
            // The lookup gives 0 for a file with nothing newer waiting, so the maximum restores
            // the old value; with 9 waiting against a failed 8, the 9 stays.
            quint64 &kept = m_unrecorded[it.key()];
            kept = std::max(kept, it.value());
        }
        throw;
    }
}

// Strips the counter header and refuses a file older than one this device has seen. An equal
// counter passes, so the same file can be read again: with 7 recorded, 7 and 8 are taken and 6 is
// refused. Without a ledger nothing is compared.
std::optional<QByteArray> EncryptingStorageProvider::unwrapItem(const QString &storedPath, const QByteArray &plaintext)
{
    ItemPlaintext split = splitItemHeader(plaintext);
    ItemLedger *itemLedger = ledger();
    if (!itemLedger)
        return std::move(split.item);
    const QString key = ledgerKey(storedPath);
    // Compared with the ledger alone, so callers record waiting counters first; otherwise a file
    // older than this device's own last write could pass.
    const std::optional<quint64> seen = itemLedger->seen(key);
    if (seen && split.counter < *seen) {
        qCWarning(encryptedSyncLog, "SYNC_ITEM_OLDER_REFUSED counter %llu below %llu",
                  qulonglong(split.counter), qulonglong(*seen));
        return std::nullopt;
    }
    itemLedger->setSeen(key, split.counter);
    return std::move(split.item);
}

// Keeps a file already fetched and opened, so that the read which follows a listing doesn't fetch
// it again. The oldest go first when the byte limit would be passed.
void EncryptingStorageProvider::cacheRead(const RemoteFile &file)
{
    std::lock_guard guard(m_mutex);
    const qsizetype size = file.bytes.size();
    if (size > readCacheLimit)
        return;
    if (const auto old = m_readCache.constFind(file.path); old != m_readCache.cend()) {
        m_readCacheBytes -= old->file.bytes.size();
        // The old entry's place in m_readOrder stays behind; its sequence no longer matches, so
        // the eviction loop passes over it.
        m_readCache.erase(old);
    }
    while (m_readCacheBytes + size > readCacheLimit && !m_readOrder.empty()) {
        const auto [sequence, path] = m_readOrder.front();
        m_readOrder.pop_front();
        const auto cached = m_readCache.constFind(path);
        // Only the newest sequence of a path counts. If a path was cached as 3 and again as 7,
        // meeting 3 at the front just drops that order entry.
        if (cached != m_readCache.cend() && cached->sequence == sequence) {
            m_readCacheBytes -= cached->file.bytes.size();
            m_readCache.erase(cached);
        }
    }
    const quint64 sequence = ++m_readSequence;
    m_readCache.insert(file.path, CachedFile{file, sequence});
    m_readOrder.emplace_back(sequence, file.path);
    m_readCacheBytes += size;
}

void EncryptingStorageProvider::clearReadCache()
{
    {
        std::lock_guard guard(m_mutex);
        m_readCache.clear();
        m_readOrder.clear();
        m_readCacheBytes = 0;
    }
    try {
        recordCounters();
    } catch (const std::exception &) {
        // The pass has ended either way; the counters wait for the provider's next call.
    }
}

qsizetype EncryptingStorageProvider::readCacheBytes() const
{
    std::lock_guard guard(m_mutex);
    return m_readCacheBytes;
}

std::optional<RemoteFile> EncryptingStorageProvider::read(const QString &path)
{
    recordCounters();
    {
        std::lock_guard guard(m_mutex);
        // A cached file is handed out once and removed, so a second read goes to the storage. The
        // lookup comes before locate, since listEveryItem also caches readable files under paths
        // that locate would turn into sealed ones.
        const auto cached = m_readCache.constFind(path);
        if (cached != m_readCache.cend()) {
            RemoteFile file = cached->file;
            m_readCacheBytes -= file.bytes.size();
            m_readCache.erase(cached);
            if (m_readCache.isEmpty())
                m_readOrder.clear();
            return file;
        }
    }
    const std::optional<Location> location = locate(path);
    if (!location)
        return std::nullopt;
    const std::optional<RemoteFile> stored = m_inner->read(location->storedPath);
    if (!stored)
        return std::nullopt;
    QByteArray plaintext;
    try {
        plaintext = openContent(*location, stored->bytes);
    } catch (const crypto::CryptoError &) {
        // A damaged attachment is reported apart from other damaged files, as a different
        // exception type.
        if (location->attachmentHash)
            throw EncryptedRepositoryError(EncryptedRepositoryError::damagedFile);
        throw encryptedFileDamaged();
    }
    if (!location->storedPath.startsWith(storedItems))
        return RemoteFile{path, plaintext, stored->revision};
    std::optional<QByteArray> item = unwrapItem(location->storedPath, plaintext);
    // An item older than this device has seen looks like a missing file to the caller.
    if (!item)
        return std::nullopt;
    return RemoteFile{path, std::move(*item), stored->revision};
}

QString EncryptingStorageProvider::write(const QString &path, const QByteArray &bytes, const WriteCondition &condition)
{
    const std::optional<Location> location = locate(path);
    if (!location)
        throw StorageError(StorageError::permissionDenied);
    // Only items carry a counter. Everything else is sealed as given, and so are items while no
    // ledger is set, which then read back as counter 0.
    ItemLedger *itemLedger = location->storedPath.startsWith(storedItems) ? ledger() : nullptr;
    if (!itemLedger)
        return m_inner->write(location->storedPath, sealContent(*location, bytes), condition);

    const QString key = ledgerKey(location->storedPath);
    // One above the highest known, so the file outranks every version this device has seen: 1 for
    // a new file, 8 after 7.
    const quint64 counter = seenCounter(*itemLedger, key).value_or(0) + 1;
    const QByteArray sealed = sealContent(*location, itemWithHeader(counter, bytes));
    QString revision;
    try {
        revision = m_inner->write(location->storedPath, sealed, condition);
    } catch (const StorageError &error) {
        if (error.kind() != StorageError::conflict)
            throw;
        // The condition failed, which may mean that the storage holds an older copy which
        // unwrapItem hid from the engine. Looking at its counter tells that case from another
        // device's edit.
        const std::optional<RemoteFile> stored = m_inner->read(location->storedPath);
        if (!stored)
            throw;
        quint64 storedCounter = 0;
        try {
            storedCounter = splitItemHeader(openContent(*location, stored->bytes)).counter;
        } catch (const crypto::CryptoError &) {
            // Inside this handler a bare throw would pass on the CryptoError; the engine gets the
            // conflict instead.
            throw error;
        }
        const std::optional<quint64> seen = seenCounter(*itemLedger, key);
        // Only a file older than one this device has seen is written over: a newer one is another
        // device's edit, which the engine must merge.
        if (!seen || storedCounter >= *seen)
            throw;
        // Bound to the revision just judged, so a file that changed since then gives a new
        // conflict instead of being overwritten.
        revision = m_inner->write(location->storedPath, sealed, WriteCondition{WriteCondition::ifRevision, stored->revision});
    }
    bool full = false;
    {
        std::lock_guard guard(m_mutex);
        // Queued only after the storage took the file, so a failed write doesn't raise the
        // counter.
        quint64 &unrecorded = m_unrecorded[key];
        unrecorded = std::max(unrecorded, counter);
        full = m_unrecorded.size() >= unrecordedLimit;
    }
    // Outside the block above, because recordCounters takes the same mutex.
    if (full)
        recordCounters();
    return revision;
}

EncryptingStorageProvider::KnownNames EncryptingStorageProvider::knownNames(bool items, bool blobs)
{
    store::Library *library = nullptr;
    {
        std::lock_guard guard(m_mutex);
        library = m_library;
    }
    KnownNames names;
    // Without a library there are no names to match against.
    if (!library)
        return names;
    if (blobs) {
        names.hashes = library->fileHashes();
        names.blobMacs.reserve(names.hashes.size());
        for (qsizetype i = 0; i < names.hashes.size(); ++i) {
            const QString &hash = names.hashes.at(i);
            names.blobMacs.insert(nameMac(-1, hash), i);
        }
    }
    if (items) {
        names.items = library->allSyncItems();
        names.itemMacs.reserve(qsizetype(names.items.size()));
        for (std::size_t i = 0; i < names.items.size(); ++i) {
            const store::SyncItemRef &item = names.items[i];
            names.itemMacs.insert(nameMac(int(item.kind), item.id), qsizetype(i));
        }
    }
    return names;
}

std::vector<RemoteEntry> EncryptingStorageProvider::list(const QString &prefix)
{
    recordCounters();
    const bool blobs = prefix.isEmpty() || prefix.startsWith(QStringLiteral("blobs"));
    const bool items = prefix.isEmpty() || prefix.startsWith(QStringLiteral("items"));
    const KnownNames names = knownNames(items, blobs);
    // The stored tree has its own prefixes under e1. A prefix that is neither blobs nor items asks
    // for no names, and nothing is listed.
    const QString innerPrefix = prefix.startsWith(QStringLiteral("blobs"))   ? QStringLiteral("e1/blobs")
                                : prefix.startsWith(QStringLiteral("items")) ? QStringLiteral("e1/items")
                                                                             : QStringLiteral("e1");
    std::vector<RemoteEntry> entries;
    if (names.isEmpty())
        return entries;
    for (const RemoteEntry &entry : m_inner->list(innerPrefix)) {
        // Files the library doesn't know are left out here; listEveryItem and changes are the
        // calls that open unknown items to identify them.
        if (std::optional<QString> logical = names.logicalPath(entry.path))
            entries.push_back(RemoteEntry{std::move(*logical), entry.revision, entry.size});
    }
    return entries;
}

// Lists items whether or not the library knows them. A known one is matched by name without being
// read; an unknown one has to be fetched and opened to learn its kind and id.
std::vector<RemoteEntry> EncryptingStorageProvider::listEveryItem()
{
    recordCounters();
    const KnownNames names = knownNames(true, false);
    std::vector<RemoteEntry> entries;
    QSet<QString> sealed;
    for (const RemoteEntry &entry : m_inner->list(QStringLiteral("e1/items"))) {
        std::optional<RemoteEntry> found;
        if (std::optional<QString> logical = names.logicalPath(entry.path))
            found = RemoteEntry{std::move(*logical), entry.revision, entry.size};
        else if (entry.path.startsWith(storedItems))
            found = identifyItem(entry);
        if (found) {
            // Remembers which items exist sealed, so the readable copy of the same item is left
            // out below.
            sealed.insert(found->path);
            entries.push_back(std::move(*found));
        }
    }
    // A repository converted only in part still holds readable items of its own. They come first:
    // only the read cache holds what they say, and it lets its oldest files go first, while a
    // sealed file it let go is read again from the repository.
    const QByteArray note = readableNote();
    std::vector<RemoteEntry> readable;
    for (const RemoteEntry &entry : m_inner->list(QStringLiteral("items"))) {
        if (!sync::parseItemPath(entry.path) || sealed.contains(entry.path))
            continue;
        std::optional<RemoteFile> file = m_inner->read(entry.path);
        if (!file || file->bytes == note)
            continue;
        cacheRead(RemoteFile{entry.path, std::move(file->bytes), file->revision});
        readable.push_back(entry);
    }
    readable.insert(readable.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    return readable;
}

// Finds out what an unknown stored item is by opening it under the object id in its name, then
// reading kind and id from its JSON. Content that doesn't pass a step gives nothing and is
// skipped, apart from an unsupported format, which throws.
std::optional<RemoteEntry> EncryptingStorageProvider::identifyItem(const RemoteEntry &entry)
{
    const std::optional<QByteArray> objectId = crypto::fromHex(entry.path.mid(storedItems.size()));
    if (!objectId || objectId->size() != 32)
        return std::nullopt;
    const std::optional<RemoteFile> stored = m_inner->read(entry.path);
    if (!stored)
        return std::nullopt;
    QByteArray plaintext;
    try {
        plaintext = crypto::envelope::open(stored->bytes, crypto::envelope::repositoryItem, *objectId, m_vault.keys)
                        .content;
    } catch (const crypto::CryptoError &error) {
        // Skipping a format this code can't read would make the item look missing, so it is raised
        // as an error about a newer version.
        if (error.kind() == crypto::CryptoError::Unsupported)
            throw sync::SyncError(sync::SyncError::newerVersion);
        return std::nullopt;
    }
    const std::optional<QByteArray> item = unwrapItem(entry.path, plaintext);
    if (!item)
        return std::nullopt;
    const std::optional<QJsonValue> json = velm::json::parse(*item, jsonDepthLimit);
    if (!json || !json->isObject())
        return std::nullopt;
    const QJsonObject object = json->toObject();
    const QJsonValue kindValue = object.value(QStringLiteral("kind"));
    const QJsonValue idValue = object.value(QStringLiteral("id"));
    if (!kindValue.isString() || !idValue.isString())
        return std::nullopt;
    const std::optional<sync::Kind> kind = sync::kindFromName(kindValue.toString());
    const QString id = idValue.toString();
    if (!kind || !ids::isUuid(id))
        return std::nullopt;
    const QString label = QStringLiteral("item:") + sync::kindName(*kind) + u':' + id;
    // The kind and id inside must lead back to the very name the file is stored under, or the
    // content could claim another item's path.
    if (!crypto::equalConstantTime(m_vault.keys.nameMac(label), *objectId))
        return std::nullopt;
    const QString path = sync::itemPath(*kind, id);
    // The content is already opened, so the next read of this path takes it from memory.
    cacheRead(RemoteFile{path, *item, stored->revision});
    return RemoteEntry{path, entry.revision, entry.size};
}

sync::RemoteChanges EncryptingStorageProvider::changes(const std::optional<QString> &cursor)
{
    recordCounters();
    sync::RemoteChanges inner = m_inner->changesUnder(cursor, QStringLiteral("e1/items"));
    const KnownNames names = knownNames(true, false);
    const auto logicalPath = [&names](const QString &storedPath) -> std::optional<QString> {
        // The descriptor has a fixed stored name, so it is matched directly and needs no lookup
        // among the MACs.
        if (storedPath == storedDescriptor)
            return descriptorPath;
        return names.logicalPath(storedPath);
    };
    sync::RemoteChanges result;
    // The cursor belongs to the inner storage and passes through unchanged, ready to be handed
    // back on the next call.
    result.cursor = inner.cursor;
    result.full = inner.full;
    for (const RemoteEntry &entry : inner.entries) {
        if (std::optional<QString> logical = logicalPath(entry.path)) {
            result.entries.push_back(RemoteEntry{std::move(*logical), entry.revision, entry.size});
        } else if (entry.path.startsWith(storedItems)) {
            if (std::optional<RemoteEntry> identified = identifyItem(entry))
                result.entries.push_back(std::move(*identified));
        }
    }
    // A removed file can't be opened to identify it, so a stored name the library doesn't know is
    // dropped; the library holds no item under it to remove.
    for (const QString &removed : std::as_const(inner.removed)) {
        if (std::optional<QString> logical = logicalPath(removed))
            result.removed.append(std::move(*logical));
    }
    return result;
}

} // namespace velm::vault
