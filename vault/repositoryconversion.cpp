// Getting a target's repository into this library's encrypted layout: an empty one set up, a
// readable one of this library pulled in and then its readable copies replaced, any other refused.
// The steps run over several passes and resume after a crash from the markers in the library's
// sync metadata.

#include "vault/encryptingprovider.h"

#include "document/json.h"
#include "document/timecodec.h"
#include "store/core/library.h"
#include "sync/engine/itemfiles.h"
#include "sync/pass/syncengine.h"
#include "sync/transport/storageerror.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/repositorylayout.h"

#include <QDateTime>
#include <QJsonObject>

#include <limits>

namespace velm::vault {

using sync::WriteCondition;
using namespace layout;

namespace {

constexpr int encryptedSchema = 1000000;
// What the pull of a readable repository accepts: the schema this program's documents have.
constexpr int pullSchema = 19;

QString sealedKey(const QString &target)
{
    return target + QStringLiteral(".sealed");
}

QString pullKey(const QString &target)
{
    return QStringLiteral("sealing.") + target + QStringLiteral(".pull");
}

QStringList lines(const std::optional<QString> &value)
{
    return value ? value->split(u'\n', Qt::SkipEmptyParts) : QStringList();
}

} // namespace

QByteArray encryptedDescriptor(qint64 nowMs)
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), QStringLiteral("velmora-sync"));
    object.insert(QStringLiteral("version"), 2);
    object.insert(QStringLiteral("libraryId"), QStringLiteral("encrypted"));
    object.insert(QStringLiteral("createdAt"), velm::time::isoUtc(nowMs));
    object.insert(QStringLiteral("documentSchema"), encryptedSchema);
    return velm::json::pretty(object);
}

bool isEncryptedDescriptor(const QByteArray &bytes)
{
    const std::optional<QJsonValue> json = velm::json::parse(bytes, jsonDepthLimit);
    if (!json || !json->isObject())
        return false;
    const QJsonObject object = json->toObject();
    const QJsonValue schema = object.value(QStringLiteral("documentSchema"));
    return object.value(QStringLiteral("libraryId")) == QJsonValue(QStringLiteral("encrypted")) &&
           schema.isDouble() && schema.toDouble() == encryptedSchema;
}

QByteArray readableNote()
{
    return QByteArrayLiteral("This Velmora library is encrypted now; this readable copy was removed.\n");
}

QString keepKey(const QString &target)
{
    return QStringLiteral("sealing.") + target + QStringLiteral(".keep");
}

std::optional<crypto::VaultManifest> readRemoteManifest(sync::StorageProvider &provider)
{
    const std::optional<sync::RemoteFile> file = provider.read(manifestPath);
    if (!file)
        return std::nullopt;
    return crypto::VaultManifest::fromJson(file->bytes);
}

RepositoryState EncryptingStorageProvider::classifyRemote()
{
    if (const std::optional<sync::RemoteFile> file = m_inner->read(manifestPath)) {
        crypto::VaultManifest remote;
        try {
            remote = crypto::VaultManifest::fromJson(file->bytes);
        } catch (const crypto::CryptoError &) {
            return RepositoryState::anotherLibrary;
        }
        if (remote.workspaceID != m_vault.keys.workspaceId)
            return RepositoryState::anotherLibrary;
        return remote.epoch == m_vault.keys.epoch ? RepositoryState::encrypted : RepositoryState::otherKeys;
    }
    return m_inner->read(descriptorPath) ? RepositoryState::readable : RepositoryState::empty;
}

void EncryptingStorageProvider::prepareRepository()
{
    switch (classifyRemote()) {
    case RepositoryState::empty:
        m_inner->write(manifestPath, repositoryManifest().toJson(), WriteCondition{WriteCondition::createOnly, {}});
        m_inner->write(descriptorPath, encryptedDescriptor(QDateTime::currentMSecsSinceEpoch()),
                       WriteCondition{WriteCondition::overwrite, {}});
        return;
    case RepositoryState::encrypted:
        return;
    case RepositoryState::otherKeys:
        throw EncryptedRepositoryError(EncryptedRepositoryError::otherKeys);
    case RepositoryState::anotherLibrary:
        throw EncryptedRepositoryError(EncryptedRepositoryError::anotherLibrary);
    case RepositoryState::readable:
        throw EncryptedRepositoryError(EncryptedRepositoryError::readable);
    }
}

EncryptingStorageProvider::ReconcileResult EncryptingStorageProvider::reconcile(store::Library *library,
                                                                                const QString &target,
                                                                                bool mergeSlots, qint64 nowMs)
{
    setLedger(library);
    {
        std::lock_guard guard(m_mutex);
        m_target = target;
    }
    ReconcileResult result;
    if (!isReady())
        result.conversionPending = prepareTarget(*library, target, mergeSlots);
    keepRepositoryId(*library, target);
    result.manifestResult = syncManifest(*library, target, mergeSlots, nowMs);
    return result;
}

bool EncryptingStorageProvider::prepareTarget(store::Library &library, const QString &target, bool primary)
{
    const RepositoryState state = classifyRemote();
    if (state == RepositoryState::otherKeys)
        throw EncryptedRepositoryError(EncryptedRepositoryError::otherKeys);
    if (state == RepositoryState::anotherLibrary)
        throw EncryptedRepositoryError(EncryptedRepositoryError::anotherLibrary);
    checkKeptRepositoryId(library, target, state == RepositoryState::empty);
    const bool sealed = library.syncMeta(sealedKey(target)).has_value();

    std::optional<QString> readableId;
    QString readableRevision;
    if (const std::optional<sync::RemoteFile> file = m_inner->read(descriptorPath)) {
        if (!isEncryptedDescriptor(file->bytes)) {
            if (const auto descriptor = sync::readDescriptor(file->bytes, std::numeric_limits<int>::max())) {
                readableId = descriptor->libraryId;
                readableRevision = file->revision;
            }
        }
    }

    if (readableId && library.syncMeta(target + QStringLiteral(".repository")) != readableId) {
        if (!(sealed && state == RepositoryState::encrypted))
            throw EncryptedRepositoryError(EncryptedRepositoryError::readable);
    } else if (state == RepositoryState::empty) {
        prepareRepository();
    }
    if (state == RepositoryState::readable)
        m_inner->write(manifestPath, repositoryManifest().toJson(), WriteCondition{WriteCondition::createOnly, {}});

    if (sealed) {
        if (m_inner->read(convertedPath)) {
            setReady(true);
            return false;
        }
        return true;
    }

    if (primary && (readableId || state == RepositoryState::encrypted))
        library.setSyncMeta(pullKey(target), QStringLiteral("1"));
    if (readableId) {
        m_inner->write(descriptorPath, encryptedDescriptor(QDateTime::currentMSecsSinceEpoch()),
                       WriteCondition{WriteCondition::ifRevision, readableRevision});
    }
    if (primary && library.syncMeta(pullKey(target))) {
        sync::SyncOptions options;
        options.target = target;
        options.mode = sync::SyncOptions::pullOnly;
        options.documentSchema = pullSchema;
        sync::SyncEngine(&library, m_inner.get(), options).run();
        library.setSyncMeta(keepKey(target),
                            lines(library.syncMeta(target + QStringLiteral(".deferred"))).join(u'\n'));
    }
    const std::optional<QString> keep = library.syncMeta(keepKey(target));
    library.forgetRemoteRevisions(target);
    library.setSyncMeta(keepKey(target), keep);
    library.setSyncMeta(sealedKey(target), QStringLiteral("1"));
    library.setSyncMeta(pullKey(target), std::nullopt);
    return true;
}

int EncryptingStorageProvider::convertReadable(store::Library *library, const QString &target)
{
    const QByteArray note = readableNote();
    if (const std::optional<sync::RemoteFile> descriptor = m_inner->read(descriptorPath)) {
        if (!isEncryptedDescriptor(descriptor->bytes)) {
            m_inner->write(descriptorPath, encryptedDescriptor(QDateTime::currentMSecsSinceEpoch()),
                           WriteCondition{WriteCondition::ifRevision, descriptor->revision});
        }
    }
    QSet<QString> keep;
    if (library) {
        for (const QString &path : lines(library->syncMeta(keepKey(target))))
            keep.insert(path);
    }
    const auto isNote = [&](const sync::RemoteEntry &entry) {
        // Only a file the note's size can be the note already.
        if (entry.size != note.size())
            return false;
        const std::optional<sync::RemoteFile> file = m_inner->read(entry.path);
        return file && file->bytes == note;
    };

    int count = 0;
    // Only kept files that are still readable were left as they are: a device that joins after
    // another one converted the repository can't take the note either, and keeps it.
    int leftReadable = 0;
    for (const QString &folder : {QStringLiteral("items"), QStringLiteral("blobs")}) {
        for (const sync::RemoteEntry &entry : m_inner->list(folder)) {
            if (keep.contains(entry.path)) {
                if (!isNote(entry))
                    ++leftReadable;
                continue;
            }
            if (isNote(entry))
                continue;
            m_inner->write(entry.path, note, WriteCondition{WriteCondition::ifRevision, entry.revision});
            ++count;
        }
    }
    {
        std::lock_guard guard(m_mutex);
        m_lastConversionCount = leftReadable;
    }
    if (const std::optional<sync::RemoteFile> settings = m_inner->read(settingsPath)) {
        if (settings->bytes != note) {
            m_inner->write(settingsPath, note, WriteCondition{WriteCondition::ifRevision, settings->revision});
            ++count;
        }
    }
    m_inner->write(convertedPath, QByteArray(), WriteCondition{WriteCondition::overwrite, {}});
    setReady(true);
    return count;
}

} // namespace velm::vault
