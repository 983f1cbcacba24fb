/*
 * Adds files to the library and looks them up by id. addResource refuses oversized files and taken
 * ids first, then describes the content, hands the bytes to the file store, writes the row and
 * queues jobs for it; addFile leads a file on disk into the same path. The row holds no path, only
 * the hash by which the file store finds the bytes.
 */
#include "store/core/library.h"
#include "store/notes/organizer.h"
#include "store/content/resourcefiles.h"
#include "store/core/statements.h"

#include "document/ids.h"

#include <QFile>
#include <QFileInfo>

namespace velm::store {

namespace {


// 0 stands for unknown dimensions and becomes NULL in the table; resource() reads NULL back as 0.
QVariant sizeOrNull(int pixels)
{
    return pixels > 0 ? QVariant(pixels) : QVariant();
}

} // namespace

Resource Library::addResource(QIODevice &device, const QString &fileName, const QString &fallbackName,
                              const QString &id, const QString &role)
{
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly))
        throw StoreError(StoreError::databaseFailure, device.errorString());
    // The declared size is checked before a single byte is copied.
    if (device.size() > kMaxStoredFileBytes)
        throw StoreError(StoreError::databaseFailure, fileTooLarge);
    // An id is a UUID in either case, and the same UUID in another case is still taken.
    if (!id.isEmpty() &&
        (!ids::isUuid(id) ||
         queryValue(m_connection, QStringLiteral("SELECT 1 FROM resources WHERE lower(id) = lower(?)"), {id})
             .isValid()))
        throw StoreError(StoreError::alreadyExists, QStringLiteral("That file is already in the library."));

    FileDescription description = describeFile(device);
    const bool ink = role == QLatin1String("ink");
    // Whatever describeFile made of the ink bytes is replaced by fixed values, so a chance match
    // with a known signature can't turn a chunk into a picture.
    if (ink) {
        description.mimeType = QStringLiteral("application/x-velmora-ink");
        description.kind = QStringLiteral("file");
        description.pixelWidth = 0;
        description.pixelHeight = 0;
    }

    QString error;
    // The file is stored before the row is written, so a failed store leaves no row without its
    // bytes.
    const auto stored = m_files->store(device, &error);
    if (!stored)
        throw StoreError(StoreError::databaseFailure, error);

    Resource resource;
    // An empty id asks for a new one; sealInkChunk passes its own, derived from the hash.
    resource.id = id.isEmpty() ? ids::newId() : id;
    resource.sha256 = stored->sha256;
    resource.byteSize = stored->size;
    resource.filename =
        ink ? QStringLiteral("ink.vlk") : defaultFileName(fileName, description, fallbackName);
    resource.mimeType = description.mimeType;
    resource.kind = description.kind;
    resource.pixelWidth = description.pixelWidth;
    resource.pixelHeight = description.pixelHeight;
    resource.role = role;
    resource.createdAt = now();

    execute(m_connection,
            QStringLiteral(
                "INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, pixel_width, "
                "pixel_height, page_count, created_at, role) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?)"),
            {resource.id, resource.sha256, resource.filename, resource.mimeType, resource.byteSize,
             resource.kind, sizeOrNull(resource.pixelWidth), sizeOrNull(resource.pixelHeight),
             resource.createdAt, role.isEmpty() ? QVariant() : QVariant(role)});
    // Comes after the insert, so the row exists when jobs are queued by its id.
    queueFileJobs(resource.id);
    return resource;
}

Resource Library::addFile(const QString &path)
{
    QFile file(path);
    // Any failure to open the path is reported as notFound, with the system's text as the detail.
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(StoreError::notFound, file.errorString());
    // With no id and no role given, a new id is made and the role is stored as NULL.
    return addResource(file, QFileInfo(path).fileName(), QString(), QString(), QString());
}

std::optional<Resource> Library::resource(const QString &id) const
{
    const auto rows =
        queryRows(m_connection,
                  QStringLiteral("SELECT id, sha256, filename, mime_type, byte_size, kind, pixel_width, "
                                 "pixel_height, role, created_at FROM resources WHERE id = ?"),
                  {id});
    if (rows.empty())
        return std::nullopt;
    const QList<QVariant> &row = rows.front();
    // The struct is filled by position, and its kind comes before byteSize while the query has
    // them the other way round, hence row[5] ahead of row[4]. A change to the column list must
    // keep these indexes in step.
    return Resource{row[0].toString(), row[1].toString(),   row[2].toString(), row[3].toString(),
                    row[5].toString(), row[4].toLongLong(), row[6].toInt(),    row[7].toInt(),
                    row[8].toString(), row[9].toString()};
}

} // namespace velm::store
