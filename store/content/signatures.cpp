/*
 * Stores a user's saved signatures as rows that point at PNG resources, and builds the document
 * nodes that show them. Each change to those rows runs inside library.transaction. Deleting only
 * stamps deleted_at; the row goes for good in purgeDeletedSignatures, which also marks a picture
 * orphaned once nothing refers to it, and addSignature clears that mark if the picture is used
 * again. The two functions that return a ResourceNode store a file and describe it as JSON, but
 * leave placing the node in a note to the caller.
 */
#include "store/content/signatures.h"

#include "store/content/filetexts.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/ids.h"
#include "document/text.h"
#include "document/timecodec.h"

#include <QBuffer>
#include <QJsonValue>

namespace velm::store {

namespace {

// signatureFromRow reads these columns by number, so a change of order here needs the same change
// there. The text ends in a space so that a WHERE or ORDER BY can be appended directly.
const QString kColumns =
    QStringLiteral("SELECT id, name, resource_id, width, height, position, created_at, updated_at, deleted_at "
                   "FROM signatures ");

SavedSignature readBack(const Library &library, const QString &id)
{
    const auto found = findSignature(library, id);
    if (!found)
        throw SignatureError(SignatureError::notFound);
    return *found;
}

// Deleting and undeleting share this. Position is left alone, which is how an undeleted signature
// returns to its old place.
SavedSignature setDeleted(Library &library, const QString &id, bool deleted)
{
    return library.transaction([&] {
        const auto signature = findSignature(library, id);
        if (!signature)
            throw SignatureError(SignatureError::notFound);
        // Already in the wanted state: with deleted true and deletedAt set, false != true holds
        // and the row comes back unwritten. A second delete therefore keeps the first deletion
        // time, from which the purge counts.
        if (signature->deletedAt.isEmpty() != deleted)
            return *signature;
        const QString now = library.now();
        // An empty QVariant binds NULL, which is what the queries for live signatures test for; an
        // empty string would still count as deleted.
        execute(library.database(), QStringLiteral("UPDATE signatures SET deleted_at = ?, updated_at = ? WHERE id = ?"),
                {deleted ? QVariant(now) : QVariant(), now, id});
        return readBack(library, id);
    });
}

} // namespace

// Expects the column order of kColumns. A NULL deleted_at becomes an empty string, the mark of a
// live signature throughout this code.
SavedSignature signatureFromRow(const QVariantList &row)
{
    SavedSignature signature;
    signature.id = row.value(0).toString();
    signature.name = row.value(1).toString();
    signature.resourceId = row.value(2).toString();
    signature.width = row.value(3).toInt();
    signature.height = row.value(4).toInt();
    signature.position = row.value(5).toInt();
    signature.createdAt = row.value(6).toString();
    signature.updatedAt = row.value(7).toString();
    signature.deletedAt = row.value(8).isNull() ? QString() : row.value(8).toString();
    return signature;
}

// Finds deleted signatures too, so callers that care must look at deletedAt themselves.
std::optional<SavedSignature> findSignature(const Library &library, const QString &id)
{
    const auto rows = queryRows(library.database(), kColumns + QStringLiteral("WHERE id = ?"), {id});
    if (rows.empty())
        return std::nullopt;
    return signatureFromRow(rows.front());
}

std::vector<SavedSignature> signatures(const Library &library, bool includeDeleted)
{
    std::vector<SavedSignature> list;
    // Positions can tie: delete the last one at 2, add another, which also gets 2, then undelete
    // the first. created_at and id keep the order stable in that case.
    for (const auto &row :
         queryRows(library.database(), kColumns + (includeDeleted ? QString() : QStringLiteral("WHERE deleted_at IS NULL ")) +
                                           QStringLiteral("ORDER BY position, created_at, id")))
        list.push_back(signatureFromRow(row));
    return list;
}

// The buffer only borrows the bytes for the length of the call, giving addResource a device to
// read from. The data has to be set before the buffer is opened.
Resource addResourceBytes(Library &library, const QByteArray &bytes, const QString &fileName, const QString &role)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        throw StoreError(StoreError::databaseFailure, QStringLiteral("buffer"));
    return library.addResource(buffer, fileName, QString(), QString(), role);
}

SavedSignature addSignature(Library &library, const QByteArray &png, const QString &name, const QString &givenId)
{
    const QString id = givenId.isEmpty() ? ids::newId() : givenId;
    if (!ids::isUuid(id))
        throw SignatureError(SignatureError::notUuid);
    // Looked up before the picture is examined, so repeating a call with a known id succeeds
    // whatever bytes come with it. A deleted signature is returned as it is, still deleted.
    if (const auto existing = findSignature(library, id))
        return *existing;
    // Pictures come from cameras and drawing pads: only a PNG with a real size is kept.
    QBuffer buffer;
    buffer.setData(png);
    if (!buffer.open(QIODevice::ReadOnly))
        throw SignatureError(SignatureError::notPng);
    // Only the bytes are passed on, so the verdict cannot depend on a file name.
    const FileDescription description = describeFile(buffer);
    if (description.kind != QLatin1String("image") || description.mimeType != QLatin1String("image/png") ||
        description.pixelWidth <= 0 || description.pixelHeight <= 0)
        throw SignatureError(SignatureError::notPng);
    const QString trimmed = text::trimSpaces(name, true);

    return library.transaction([&] {
        // Looked up again because another connection may have added the same id since the check
        // outside the transaction.
        if (const auto existing = findSignature(library, id))
            return *existing;
        const QSqlDatabase &db = library.database();
        const Resource resource =
            addResourceBytes(library, png, kDefaultSignatureName + QStringLiteral(".png"), QStringLiteral("signature"));
        // One past the highest live position: 0, 1 and 4 give 5. With no live rows max() is NULL,
        // so coalesce gives -1 and the first signature gets 0.
        const int position =
            queryValue(db, QStringLiteral("SELECT coalesce(max(position), -1) + 1 FROM signatures WHERE deleted_at IS NULL"))
                .toInt();
        const QString now = library.now();
        execute(db,
                QStringLiteral("INSERT INTO signatures (id, name, resource_id, width, height, position, created_at, "
                               "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {id, trimmed.isEmpty() ? kDefaultSignatureName : trimmed, resource.id, description.pixelWidth,
                 description.pixelHeight, position, now, now});
        // Matters when the resource handed back was already stored: an orphan mark is lifted,
        // since the new row uses it, and a missing role is filled in while an existing one stays.
        // The last condition avoids writing a row that needs neither.
        execute(db,
                QStringLiteral("UPDATE resources SET orphaned_at = NULL, role = coalesce(role, 'signature') WHERE id = ? "
                               "AND (orphaned_at IS NOT NULL OR role IS NULL)"),
                {resource.id});
        library.forgetFileText(resource.sha256);
        return readBack(library, id);
    });
}

// A blank name is refused here, whereas addSignature replaces it with the default name.
SavedSignature renameSignature(Library &library, const QString &id, const QString &name)
{
    const QString trimmed = text::trimSpaces(name, true);
    if (trimmed.isEmpty())
        throw SignatureError(SignatureError::emptyName);
    return library.transaction([&] {
        if (!findSignature(library, id))
            throw SignatureError(SignatureError::notFound);
        execute(library.database(), QStringLiteral("UPDATE signatures SET name = ?, updated_at = ? WHERE id = ?"),
                {trimmed, library.now(), id});
        return readBack(library, id);
    });
}

SavedSignature deleteSignature(Library &library, const QString &id)
{
    return setDeleted(library, id, true);
}

SavedSignature undeleteSignature(Library &library, const QString &id)
{
    return setDeleted(library, id, false);
}

// Builds the full new order first, then numbers it from 0. With A, B, C at 0, 1, 2 and ids holding
// only B, the order is B, A, C: A and B are written and C keeps its row.
std::vector<SavedSignature> reorderSignatures(Library &library, const QStringList &ids)
{
    library.transaction([&] {
        const QSqlDatabase &db = library.database();
        QStringList current;
        QHash<QString, int> positions;
        for (const auto &row : queryRows(db, QStringLiteral("SELECT id, position FROM signatures WHERE deleted_at IS "
                                                            "NULL ORDER BY position, created_at, id"))) {
            current.append(row.at(0).toString());
            positions.insert(row.at(0).toString(), row.at(1).toInt());
        }
        QStringList order;
        // Ids that are unknown, deleted or repeated are skipped, so a list that is out of date
        // does no harm to the numbering.
        for (const QString &id : ids)
            if (positions.contains(id) && !order.contains(id))
                order.append(id);
        for (const QString &id : current)
            if (!order.contains(id))
                order.append(id);
        const QString now = library.now();
        for (int i = 0; i < order.size(); ++i) {
            // A row already in place keeps its updated_at. Gaps close as well: positions 0 and 3
            // become 0 and 1.
            if (positions.value(order.at(i)) == i)
                continue;
            execute(db, QStringLiteral("UPDATE signatures SET position = ?, updated_at = ? WHERE id = ?"),
                    {i, now, order.at(i)});
        }
    });
    return signatures(library, false);
}

int purgeDeletedSignatures(Library &library, qint64 before)
{
    return library.transaction([&] {
        const QSqlDatabase &db = library.database();
        // The times are compared as text, so isoUtc must write the same form as the stored
        // deleted_at. One deleted exactly at the given time stays.
        const auto rows = queryRows(db,
                                    QStringLiteral("SELECT id, resource_id FROM signatures WHERE deleted_at IS NOT NULL "
                                                   "AND deleted_at < ?"),
                                    {time::isoUtc(before)});
        const QString now = library.now();
        for (const auto &row : rows) {
            const QString resourceId = row.at(1).toString();
            execute(db, QStringLiteral("DELETE FROM signatures WHERE id = ?"), {row.at(0)});
            // Runs after the row is deleted, or the last NOT EXISTS would find the signature
            // itself and the picture would never be marked. If two purged signatures share a
            // picture, the first pass leaves it and the second marks it. An earlier orphan time is
            // kept.
            execute(db,
                    QStringLiteral("UPDATE resources SET orphaned_at = ? WHERE id = ? AND orphaned_at IS NULL AND NOT "
                                   "EXISTS (SELECT 1 FROM note_resources WHERE resource_id = ?) AND NOT EXISTS "
                                   "(SELECT 1 FROM revision_resources WHERE resource_id = ?) AND NOT EXISTS (SELECT 1 "
                                   "FROM signatures WHERE resource_id = ?)"),
                    {now, resourceId, resourceId, resourceId, resourceId});
        }
        return int(rows.size());
    });
}

// Goes from the row to its resource and from there to the bytes by hash. A gap at any of the three
// steps gives the same notFound. Deleted signatures still have their picture until purged.
QByteArray signatureImage(const Library &library, const QString &id)
{
    const auto signature = findSignature(library, id);
    if (!signature)
        throw SignatureError(SignatureError::notFound);
    const auto resource = library.resource(signature->resourceId);
    if (!resource)
        throw SignatureError(SignatureError::notFound);
    const auto bytes = library.fileBytes(resource->sha256);
    if (!bytes)
        throw SignatureError(SignatureError::notFound);
    return *bytes;
}

// Stores the picture again through addResourceBytes without the signature role, and the node
// refers to the resource that call returns. An unknown id throws before anything is stored.
ResourceNode signatureImageNode(Library &library, const QString &id, double displayWidth)
{
    const QByteArray png = signatureImage(library, id);
    const QString name = readBack(library, id).name;
    ResourceNode result;
    result.resource = addResourceBytes(library, png, name + QStringLiteral(".png"), QString());
    result.node = QJsonObject{{"type", "image"},
                              {"attrs", QJsonObject{{"resourceId", result.resource.id},
                                                    {"alt", QJsonValue::Null},
                                                    {"displayWidth", displayWidth},
                                                    {"alignment", QJsonValue::Null},
                                                    {"wrap", QJsonValue::Null},
                                                    {"signature", true}}}};
    return result;
}

// "Report .pdf" loses its last four characters and then the space left at the end, giving "Report
// (signed).pdf". Other endings stay: "scan.docx" becomes "scan.docx (signed).pdf".
QString signedCopyName(const QString &fileName)
{
    QString name = text::trimSpaces(fileName, true);
    if (name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        name.chop(4);
        name = text::trimSpaces(name, false);
    }
    return name.isEmpty() ? QStringLiteral("Signed.pdf") : name + QStringLiteral(" (signed).pdf");
}

// The source lends only its file name and is not changed. The node takes the file name from the
// stored resource, so the two agree.
ResourceNode addSignedCopy(Library &library, const QByteArray &signedPdf, const QString &sourceResourceId)
{
    const auto source = library.resource(sourceResourceId);
    if (!source)
        throw SignatureError(SignatureError::notFound);
    ResourceNode result;
    result.resource = addResourceBytes(library, signedPdf, signedCopyName(source->filename), QString());
    result.node = QJsonObject{{"type", "attachment"},
                              {"attrs", QJsonObject{{"resourceId", result.resource.id},
                                                    {"filename", result.resource.filename}}}};
    return result;
}

} // namespace velm::store
