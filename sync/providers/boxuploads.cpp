// Writing files to Box: by write condition, as a new file or a new version of the file id that a
// revision names, in one multipart request or through an upload session for large files.

#include "document/json.h"
#include "sync/providers/boxinternal.h"
#include "sync/providers/boxprovider.h"
#include "sync/transport/jsonreaders.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

namespace velm::sync {

using namespace box;

namespace {

// The answers to an upload that the write logic handles itself rather than as failures.
void checkUploadStatus(int status, const std::optional<QJsonValue> &body,
                       const std::optional<QString> &fileId)
{
    // Runs ahead of throwForStatus so that writeFile can catch these answers as BoxGone. A 404 for
    // an address with a file id means the file is missing; without one, the parent folder is.
    if (status == 404)
        throw BoxGone{fileId ? BoxGone::fileGone : BoxGone::folderGone, std::nullopt};
    if (status == 409) {
        // A 409 without a code counts as a name conflict too, while one with another code is left
        // to throwForStatus. When the answer names the file holding the name, its id travels along
        // and spares writeFile a folder listing.
        const QString code = errorCode(body);
        if (code.isEmpty() || code == QLatin1String("item_name_in_use"))
            throw BoxGone{BoxGone::nameInUse, conflictingId(body, QStringLiteral("file"))};
    }
}

// The multipart "filename" carries the name exactly as it is, quotes and line breaks included,
// so a name holding them could forge another part or header: such names are refused instead.
bool fitsMultipartFilename(const QString &name)
{
    for (const QChar c : name) {
        if (c == u'"' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

BoxStorageProvider::Item uploadedItem(const std::optional<QJsonValue> &body, const HttpResponse &response,
                                      qint64 sentBytes)
{
    // Id and etag are both required, because write() joins them into the revision it returns. A
    // missing size is replaced by the number of bytes sent.
    const QJsonArray entries = jsonArray(optionalMember(body, QStringLiteral("entries")));
    const QJsonValue first = entries.isEmpty() ? QJsonValue() : entries.first();
    const std::optional<QString> id = stringMember(first, QStringLiteral("id"));
    const std::optional<QString> etag = stringMember(first, QStringLiteral("etag"));
    if (!id || !etag || !isJsonAnswer(response))
        throw StorageError(StorageError::corrupt, QStringLiteral("upload result"));
    return {*id, *etag, int64Member(first, QStringLiteral("size")).value_or(sentBytes)};
}

QByteArray shaDigest(QByteArrayView bytes)
{
    return "sha=" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toBase64();
}

} // namespace

QString BoxStorageProvider::write(const QString &path, const QByteArray &bytes,
                                  const WriteCondition &condition)
{
    std::lock_guard lock(m_mutex);
    if (!isSafeRelativePath(path))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    // For "a/b/c.txt" the folder path is "a/b" and the name "c.txt". Without a slash the index is
    // -1, so the folder path stays empty and mid(0) takes the whole path as the name.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folderPath = slash < 0 ? QString() : path.left(slash);
    const QString name = path.mid(slash + 1);
    // Checked for large files too, although their name travels as JSON, so whether a name is
    // accepted doesn't depend on the size of the content.
    if (!fitsMultipartFilename(name))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    // The folder id is looked up inside the callable, so a repeated run resolves it again instead
    // of reusing an outdated id.
    return withFolderRetry([&] {
        const std::optional<QString> folderId = resolveFolder(folderPath, true);
        if (!folderId)
            throw StorageError(StorageError::corrupt, QStringLiteral("folder"));
        const Item item = writeFile(bytes, name, *folderId, folderPath, condition);
        m_folderFiles[*folderId].insert(name, item);
        // Id 123 with etag 5 becomes "123.5". writeFile takes this text apart again for
        // ifRevision, so both places must agree on the format.
        return item.id + u'.' + item.etag;
    });
}

// Turns the condition into calls of upload(): createOnly passes no file id, ifRevision passes the
// id and etag of the revision, and an unconditional write tries the cheapest guess first and then
// falls back step by step. A BoxGone of a kind not handled here, such as folderGone, passes on to
// the withFolderRetry call in write().
BoxStorageProvider::Item BoxStorageProvider::writeFile(const QByteArray &bytes, const QString &name,
                                                       const QString &folderId, const QString &folderPath,
                                                       const WriteCondition &condition)
{
    if (condition.mode == WriteCondition::createOnly) {
        try {
            return upload(bytes, name, folderId, std::nullopt, std::nullopt);
        } catch (const BoxGone &gone) {
            if (gone.kind == BoxGone::nameInUse)
                throw storage::conflictError(std::nullopt);
            throw;
        }
    }
    if (condition.mode == WriteCondition::ifRevision) {
        const qsizetype dot = condition.revision.lastIndexOf(u'.');
        if (dot < 0)
            throw storage::conflictError(std::nullopt);
        try {
            return upload(bytes, name, folderId, condition.revision.left(dot),
                          condition.revision.mid(dot + 1));
        } catch (const BoxGone &gone) {
            // The file behind the revision is gone, so the caller's view is outdated: this is a
            // conflict, not a reason to create the file anew.
            if (gone.kind == BoxGone::fileGone) {
                forgetFile(folderId, name);
                throw storage::conflictError(std::nullopt);
            }
            throw;
        }
    }

    // A cached id saves an attempt that would end in a name conflict. No etag is passed, so the
    // current version is replaced whatever it is. If the cached file has vanished, its entry is
    // dropped and the write goes on as for an unknown name.
    const auto folder = m_folderFiles.constFind(folderId);
    if (folder != m_folderFiles.cend() && folder->contains(name)) {
        const QString cachedId = folder->value(name).id;
        try {
            return upload(bytes, name, folderId, cachedId, std::nullopt);
        } catch (const BoxGone &gone) {
            if (gone.kind != BoxGone::fileGone)
                throw;
            forgetFile(folderId, name);
        }
    }
    try {
        return upload(bytes, name, folderId, std::nullopt, std::nullopt);
    } catch (const BoxGone &gone) {
        if (gone.kind != BoxGone::nameInUse)
            throw;
        if (gone.conflictId)
            return upload(bytes, name, folderId, *gone.conflictId, std::nullopt);
    }
    // The name is taken but the answer didn't say by which file, so a listing has to supply the
    // id. If no file of that name is listed either, there is nothing to add a version to.
    const FolderListing listing = listFolder(folderId, folderPath);
    const auto existing = listing.files.constFind(name);
    if (existing == listing.files.cend())
        throw storage::conflictError(std::nullopt);
    return upload(bytes, name, folderId, existing->id, std::nullopt);
}

BoxStorageProvider::Item BoxStorageProvider::upload(const QByteArray &bytes, const QString &name,
                                                    const QString &folderId,
                                                    const std::optional<QString> &fileId,
                                                    const std::optional<QString> &etag)
{
    if (bytes.size() > m_partThreshold)
        return uploadInParts(bytes, name, folderId, fileId, etag);

    const QUrl url =
        fileId ? uploadUrl(QStringLiteral("files/") + percentEncode(*fileId) + QStringLiteral("/content"))
               : uploadUrl(QStringLiteral("files/content"));
    QJsonObject attributes{{QStringLiteral("name"), name}};
    // A new version stays in the folder of its file, so the parent is sent for new files only.
    if (!fileId)
        attributes.insert(QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), folderId}});
    // A random boundary makes it practically impossible for the content to contain the delimiter
    // that ends a part.
    const QByteArray boundary =
        "Velmora-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();

    QByteArray body;
    body.reserve(bytes.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"attributes\"\r\n";
    body += "\r\n";
    body += json::compact(attributes) + "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + name.toUtf8() + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n";
    body += "\r\n";
    body += bytes;
    body += "\r\n";
    body += "--" + boundary + "--\r\n";

    // Each call builds a complete request and copies the body instead of moving it, so a second
    // attempt would carry the same content.
    const HttpResponse response = sendAuthorized(*m_transport, *m_tokens, [&] {
        HttpRequest request(QByteArrayLiteral("POST"), url, transferTimeout);
        request.largestAnswer = largestJsonAnswer;
        request.setHeader(QByteArrayLiteral("Content-Type"), "multipart/form-data; boundary=" + boundary);
        if (etag)
            request.setHeader(QByteArrayLiteral("If-Match"), etag->toUtf8());
        request.body = body;
        return request;
    });
    const std::optional<QJsonValue> answer = parseBody(response.body);
    checkUploadStatus(response.status, answer, fileId);
    throwForStatus(response, answer);
    return uploadedItem(answer, response, bytes.size());
}

// Opens a session, sends the parts one after another and then commits. A name conflict or missing
// target can show up at the opening, before any content is sent, or at the commit, so both answers
// go through checkUploadStatus. The etag is sent with the commit, not with the opening request.
BoxStorageProvider::Item BoxStorageProvider::uploadInParts(const QByteArray &bytes, const QString &name,
                                                           const QString &folderId,
                                                           const std::optional<QString> &fileId,
                                                           const std::optional<QString> &etag)
{
    const qint64 total = bytes.size();
    QJsonObject request{{QStringLiteral("file_size"), double(total)}};
    QUrl sessionUrl;
    if (fileId) {
        sessionUrl =
            uploadUrl(QStringLiteral("files/") + percentEncode(*fileId) + QStringLiteral("/upload_sessions"));
    } else {
        sessionUrl = uploadUrl(QStringLiteral("files/upload_sessions"));
        request.insert(QStringLiteral("folder_id"), folderId);
        request.insert(QStringLiteral("file_name"), name);
    }
    const auto [session, created] = post(sessionUrl, request, {});
    checkUploadStatus(created.status, session, fileId);
    throwForStatus(created, session);

    const QJsonValue sessionValue = session.value_or(QJsonValue());
    const qint64 partSize = int64Member(sessionValue, QStringLiteral("part_size")).value_or(0);
    const QJsonValue endpoints = storage::jsonMember(sessionValue, QStringLiteral("session_endpoints"));
    const std::optional<QString> partAddress = stringMember(endpoints, QStringLiteral("upload_part"));
    const std::optional<QString> commitAddress = stringMember(endpoints, QStringLiteral("commit"));
    // A missing part_size has become 0 by now and must be refused, since the loop below would
    // never advance with it.
    if (partSize <= 0 || !partAddress || !commitAddress)
        throw StorageError(StorageError::corrupt, QStringLiteral("upload session"));
    const QUrl partUrl = QUrl::fromEncoded(partAddress->toUtf8(), QUrl::TolerantMode);
    const QUrl commitUrl = QUrl::fromEncoded(commitAddress->toUtf8(), QUrl::TolerantMode);

    QJsonArray parts;
    for (qint64 offset = 0; offset < total;) {
        // The end is exclusive here but inclusive in Content-Range: 20 bytes in parts of 8 give
        // 0-7/20, 8-15/20 and 16-19/20.
        const qint64 end = std::min(total, offset + partSize);
        const QByteArrayView chunk(bytes.constData() + offset, end - offset);
        const QByteArray range = "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(end - 1) +
                                 '/' + QByteArray::number(total);
        const QByteArray digest = shaDigest(chunk);
        const HttpResponse response = sendAuthorized(*m_transport, *m_tokens, [&] {
            HttpRequest put(QByteArrayLiteral("PUT"), partUrl, transferTimeout);
            put.largestAnswer = largestJsonAnswer;
            put.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream"));
            put.setHeader(QByteArrayLiteral("Content-Range"), range);
            put.setHeader(QByteArrayLiteral("Digest"), digest);
            put.body = chunk.toByteArray();
            return put;
        });
        const std::optional<QJsonValue> answer = parseBody(response.body);
        // Skips checkUploadStatus on purpose: a 404 for a part concerns the session and must not
        // reach writeFile as a missing file or folder.
        throwForStatus(response, answer);
        const QJsonValue part = optionalMember(answer, QStringLiteral("part"));
        if (!storage::jsonPresent(part))
            throw StorageError(StorageError::corrupt, QStringLiteral("upload part"));
        // The description Box returns for each part is kept unchanged and in offset order, because
        // the commit lists the parts by it.
        parts.append(part);
        offset = end;
    }

    Headers headers{{QByteArrayLiteral("Digest"), shaDigest(bytes)}};
    if (etag)
        headers.append({QByteArrayLiteral("If-Match"), etag->toUtf8()});
    const QJsonObject commit{{QStringLiteral("parts"), parts}};
    for (int posts = 1;; ++posts) {
        const auto [answer, response] = post(commitUrl, commit, headers);
        checkUploadStatus(response.status, answer, fileId);
        // With 202 Box is still assembling the file, so there is no entry for uploadedItem to read
        // yet; the same commit is posted again after a pause. Thirty such answers end the upload
        // as unavailable.
        if (response.status != 202) {
            throwForStatus(response, answer);
            return uploadedItem(answer, response, total);
        }
        sleepBeforeRetry(response);
        if (posts >= 30)
            throw StorageError(StorageError::unavailable, QStringLiteral("Box upload commit"));
    }
}

} // namespace velm::sync
