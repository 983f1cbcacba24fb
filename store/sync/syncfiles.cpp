// The library's files as the sync engine moves them between devices: read by hash, stored after
// their bytes are checked against the hash they came under, listed and counted. Hashes from
// elsewhere name files on disk, so nothing but a content address ever reaches a path.

#include "store/core/library.h"
#include "store/content/resourcefiles.h"
#include "store/core/statements.h"

#include <QBuffer>

namespace velm::store {

namespace {

const QString wrongBytes = QStringLiteral("The file's bytes aren't what their hash says.");

bool isTrue(const QVariant &value)
{
    return value.isValid() && value.toLongLong() == 1;
}

} // namespace

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> Library::fileBytes(const QString &sha256) const
{
    if (!m_files->exists(sha256))
        return std::nullopt;
    std::optional<QByteArray> bytes = m_files->read(sha256);
    if (!bytes)
        throw StoreError(StoreError::databaseFailure, QStringLiteral("The file's bytes can't be read."));
    return bytes;
}

bool Library::hasFile(const QString &sha256) const
{
    return m_files->exists(sha256);
}

void Library::putFileBytes(const QByteArray &bytes, const QString &sha256)
{
    // Hashed once, while being stored: bytes of another hash are stored under no name.
    if (!isContentAddress(sha256))
        throw StoreError(StoreError::invalidContent, wrongBytes);
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QString error;
    const std::optional<StoredContent> stored = m_files->storeAs(device, sha256, &error);
    if (!stored)
        throw StoreError(StoreError::databaseFailure, error);
    if (stored->sha256 != sha256)
        throw StoreError(StoreError::invalidContent, wrongBytes);
}

QStringList Library::fileHashes() const
{
    QStringList hashes;
    for (const auto &row : queryRows(m_connection, QStringLiteral("SELECT DISTINCT sha256 FROM resources")))
        hashes.append(row.at(0).toString());
    return hashes;
}

bool Library::isResourceUsed(const QString &resourceId) const
{
    return isTrue(
        queryValue(m_connection,
                   QStringLiteral("SELECT EXISTS (SELECT 1 FROM note_resources WHERE resource_id = ?) "
                                  "OR EXISTS (SELECT 1 FROM signatures WHERE resource_id = ?)"),
                   {resourceId, resourceId}));
}

bool Library::isResourceInNotes(const QString &resourceId) const
{
    return isTrue(queryValue(
        m_connection, QStringLiteral("SELECT EXISTS (SELECT 1 FROM note_resources WHERE resource_id = ?)"),
        {resourceId}));
}

bool Library::fileMissing(const SyncItem &item) const
{
    if (item.kind != sync::Kind::resource || !item.payload.isObject())
        return false;
    const std::optional<QString> sha256 = optionalString(item.payload.toObject(), QStringLiteral("sha256"));
    // A name that is no content address can't be fetched either; the item's own check refuses it.
    if (!sha256 || !isContentAddress(*sha256))
        return false;
    return !m_files->exists(*sha256);
}

LibraryStats Library::libraryStats() const
{
    LibraryStats stats;
    stats.notes = queryValue(m_connection, QStringLiteral("SELECT count(*) FROM notes")).toInt();
    stats.notebooks = queryValue(m_connection, QStringLiteral("SELECT count(*) FROM notebooks")).toInt();
    const auto rows = queryRows(
        m_connection,
        QStringLiteral(
            "SELECT count(*), coalesce(sum(byte_size), 0) FROM resources WHERE orphaned_at IS NULL"));
    if (!rows.empty()) {
        stats.files = rows.front().at(0).toInt();
        stats.fileBytes = rows.front().at(1).toLongLong();
    }
    return stats;
}

} // namespace velm::store
