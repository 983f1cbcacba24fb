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

#include <algorithm>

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
    if (!ok)
        return std::nullopt;
    return counter;
}

void LibraryItemLedger::setSeen(const QString &key, quint64 counter)
{
    const std::optional<quint64> recorded = seen(key);
    if (recorded && *recorded >= counter)
        return;
    m_library->setSyncMeta(QStringLiteral("seen.") + key, QString::number(counter));
}

ItemPlaintext splitItemHeader(const QByteArray &plaintext)
{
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

QString EncryptingStorageProvider::storedName(const QString &folder, const QString &label)
{
    {
        std::lock_guard guard(m_mutex);
        const auto known = m_names.constFind(label);
        if (known != m_names.cend())
            return folder + *known;
    }
    const QString name = objectName(label);
    std::lock_guard guard(m_mutex);
    m_names.insert(label, name);
    return folder + name;
}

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
        if (isLowerHex64(hash)) {
            const QString label = QStringLiteral("blob:") + hash;
            return Location{storedBlobs + objectName(label), label, hash};
        }
    }
    return std::nullopt;
}

QByteArray EncryptingStorageProvider::sealContent(const Location &location, const QByteArray &plaintext) const
{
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
    std::lock_guard guard(m_mutex);
    return m_ledger.get();
}

QString EncryptingStorageProvider::ledgerKey(const QString &storedPath)
{
    return repositoryId() + u'/' + storedPath;
}

QString EncryptingStorageProvider::repositoryId()
{
    {
        std::lock_guard guard(m_mutex);
        if (m_repositoryId)
            return *m_repositoryId;
    }
    std::optional<QString> id;
    if (const auto file = m_inner->read(repositoryIdPath))
        id = repositoryIdText(file->bytes);
    if (!id) {
        const QString made = crypto::uuidText(crypto::randomUuid());
        try {
            m_inner->write(repositoryIdPath, made.toUtf8(), WriteCondition{WriteCondition::createOnly, {}});
            id = made;
        } catch (const StorageError &error) {
            if (error.kind() != StorageError::conflict)
                throw;
            const auto file = m_inner->read(repositoryIdPath);
            if (file)
                id = repositoryIdText(file->bytes);
            // Someone else's file that is no id can't name this repository's ledger either.
            if (!id)
                throw StorageError(StorageError::corrupt, QString(), QStringLiteral("repository"));
        }
    }
    std::lock_guard guard(m_mutex);
    m_repositoryId = id;
    return *id;
}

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
        if (library)
            library->transaction(record);
        else
            record();
    } catch (...) {
        // Kept for the next call; a counter written meanwhile for the same file is newer.
        std::lock_guard guard(m_mutex);
        for (auto it = counters.cbegin(); it != counters.cend(); ++it) {
            quint64 &kept = m_unrecorded[it.key()];
            kept = std::max(kept, it.value());
        }
        throw;
    }
}

std::optional<QByteArray> EncryptingStorageProvider::unwrapItem(const QString &storedPath, const QByteArray &plaintext)
{
    ItemPlaintext split = splitItemHeader(plaintext);
    ItemLedger *itemLedger = ledger();
    if (!itemLedger)
        return std::move(split.item);
    const QString key = ledgerKey(storedPath);
    const std::optional<quint64> seen = itemLedger->seen(key);
    if (seen && split.counter < *seen)
        return std::nullopt;
    itemLedger->setSeen(key, split.counter);
    return std::move(split.item);
}

void EncryptingStorageProvider::cacheRead(const RemoteFile &file)
{
    std::lock_guard guard(m_mutex);
    const qsizetype size = file.bytes.size();
    if (size > readCacheLimit)
        return;
    if (const auto old = m_readCache.constFind(file.path); old != m_readCache.cend()) {
        m_readCacheBytes -= old->file.bytes.size();
        m_readCache.erase(old);
    }
    while (m_readCacheBytes + size > readCacheLimit && !m_readOrder.empty()) {
        const auto [sequence, path] = m_readOrder.front();
        m_readOrder.pop_front();
        const auto cached = m_readCache.constFind(path);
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
        if (location->attachmentHash)
            throw EncryptedRepositoryError(EncryptedRepositoryError::damagedFile);
        throw encryptedFileDamaged();
    }
    if (!location->storedPath.startsWith(storedItems))
        return RemoteFile{path, plaintext, stored->revision};
    std::optional<QByteArray> item = unwrapItem(location->storedPath, plaintext);
    if (!item)
        return std::nullopt;
    return RemoteFile{path, std::move(*item), stored->revision};
}

QString EncryptingStorageProvider::write(const QString &path, const QByteArray &bytes, const WriteCondition &condition)
{
    const std::optional<Location> location = locate(path);
    if (!location)
        throw StorageError(StorageError::permissionDenied);
    ItemLedger *itemLedger = location->storedPath.startsWith(storedItems) ? ledger() : nullptr;
    if (!itemLedger)
        return m_inner->write(location->storedPath, sealContent(*location, bytes), condition);

    const QString key = ledgerKey(location->storedPath);
    const quint64 counter = seenCounter(*itemLedger, key).value_or(0) + 1;
    const QByteArray sealed = sealContent(*location, itemWithHeader(counter, bytes));
    QString revision;
    try {
        revision = m_inner->write(location->storedPath, sealed, condition);
    } catch (const StorageError &error) {
        if (error.kind() != StorageError::conflict)
            throw;
        const std::optional<RemoteFile> stored = m_inner->read(location->storedPath);
        if (!stored)
            throw;
        quint64 storedCounter = 0;
        try {
            storedCounter = splitItemHeader(openContent(*location, stored->bytes)).counter;
        } catch (const crypto::CryptoError &) {
            throw error;
        }
        const std::optional<quint64> seen = seenCounter(*itemLedger, key);
        // Only a file older than one this device has seen is written over: a newer one is another
        // device's edit, which the engine must merge.
        if (!seen || storedCounter >= *seen)
            throw;
        revision = m_inner->write(location->storedPath, sealed, WriteCondition{WriteCondition::ifRevision, stored->revision});
    }
    bool full = false;
    {
        std::lock_guard guard(m_mutex);
        quint64 &unrecorded = m_unrecorded[key];
        unrecorded = std::max(unrecorded, counter);
        full = m_unrecorded.size() >= unrecordedLimit;
    }
    if (full)
        recordCounters();
    return revision;
}

QHash<QString, QString> EncryptingStorageProvider::knownNames(bool items, bool blobs)
{
    store::Library *library = nullptr;
    {
        std::lock_guard guard(m_mutex);
        library = m_library;
    }
    QHash<QString, QString> names;
    if (!library)
        return names;
    if (blobs) {
        for (const QString &hash : library->fileHashes())
            names.insert(storedName(storedBlobs, QStringLiteral("blob:") + hash), QStringLiteral("blobs/") + hash);
    }
    if (items) {
        for (const store::SyncItemRef &item : library->allSyncItems()) {
            const QString label = QStringLiteral("item:") + sync::kindName(item.kind) + u':' + item.id;
            names.insert(storedName(storedItems, label), sync::itemPath(item.kind, item.id));
        }
    }
    return names;
}

std::vector<RemoteEntry> EncryptingStorageProvider::list(const QString &prefix)
{
    recordCounters();
    const bool blobs = prefix.isEmpty() || prefix.startsWith(QStringLiteral("blobs"));
    const bool items = prefix.isEmpty() || prefix.startsWith(QStringLiteral("items"));
    const QHash<QString, QString> names = knownNames(items, blobs);
    const QString innerPrefix = prefix.startsWith(QStringLiteral("blobs"))   ? QStringLiteral("e1/blobs")
                                : prefix.startsWith(QStringLiteral("items")) ? QStringLiteral("e1/items")
                                                                             : QStringLiteral("e1");
    std::vector<RemoteEntry> entries;
    if (names.isEmpty())
        return entries;
    for (const RemoteEntry &entry : m_inner->list(innerPrefix)) {
        const auto known = names.constFind(entry.path);
        if (known != names.cend())
            entries.push_back(RemoteEntry{*known, entry.revision, entry.size});
    }
    return entries;
}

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
    if (!crypto::equalConstantTime(m_vault.keys.nameMac(label), *objectId))
        return std::nullopt;
    const QString path = sync::itemPath(*kind, id);
    cacheRead(RemoteFile{path, *item, stored->revision});
    return RemoteEntry{path, entry.revision, entry.size};
}

sync::RemoteChanges EncryptingStorageProvider::changes(const std::optional<QString> &cursor)
{
    recordCounters();
    sync::RemoteChanges inner = m_inner->changesUnder(cursor, QStringLiteral("e1/items"));
    QHash<QString, QString> names = knownNames(true, false);
    names.insert(storedDescriptor, descriptorPath);
    sync::RemoteChanges result;
    result.cursor = inner.cursor;
    result.full = inner.full;
    for (const RemoteEntry &entry : inner.entries) {
        const auto known = names.constFind(entry.path);
        if (known != names.cend()) {
            result.entries.push_back(RemoteEntry{*known, entry.revision, entry.size});
        } else if (entry.path.startsWith(storedItems)) {
            if (std::optional<RemoteEntry> identified = identifyItem(entry))
                result.entries.push_back(std::move(*identified));
        }
    }
    for (const QString &removed : std::as_const(inner.removed)) {
        const auto known = names.constFind(removed);
        if (known != names.cend())
            result.removed.append(*known);
    }
    return result;
}

} // namespace velm::vault
