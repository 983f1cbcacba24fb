/*
 * Turns repository paths into Box ids and uses those ids to read files, list trees and probe the
 * account. A read runs from readFile through resolveFolder and findFile to a metadata request and
 * then download; a listing walks down through listTree. Requests go out through get or post, which
 * hand back the parsed body beside the raw answer, and throwForStatus turns refusals into storage
 * errors once the caller has dealt with the statuses that mean something special to it. The two id
 * caches are shared state guarded by m_mutex, which the public operations take and the private
 * helpers expect to be held. When a folder id turns out to be dead, BoxGone unwinds to
 * withFolderRetry, which clears both caches and runs the operation a second time.
 */
#include "sync/providers/boxprovider.h"

#include "document/json.h"
#include "sync/providers/boxinternal.h"
#include "sync/transport/jsonreaders.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

namespace velm::sync::box {

std::optional<QJsonValue> parseBody(const QByteArray &body)
{
    return json::parse(body, jsonDepthLimit);
}

QString errorCode(const std::optional<QJsonValue> &body)
{
    return stringMember(body.value_or(QJsonValue()), QStringLiteral("code")).value_or(QString());
}

// Callers for whom a status has its own meaning must test it first. A 404 that gets this far ends
// as corrupt, a 409 as a write conflict, and a 202 passes as success although a download answered
// that way has no content yet.
void throwForStatus(const HttpResponse &response, const std::optional<QJsonValue> &body)
{
    const int status = response.status;
    if (status >= 200 && status <= 299)
        return;
    if (status == 429)
        throw StorageError(StorageError::rateLimited, QString(), std::nullopt, response.retryAfter(60));
    // Box answers 403 both for a full account and for missing rights, so the body's code decides
    // which. Without a readable code it counts as missing rights.
    if (status == 403) {
        if (errorCode(body) == QLatin1String("storage_limit_exceeded"))
            throw StorageError(StorageError::quotaExceeded);
        throw StorageError(StorageError::permissionDenied);
    }
    if (status == 409 || status == 412)
        throw storage::conflictError(std::nullopt);
    if (status == 413 || status == 507)
        throw StorageError(StorageError::quotaExceeded);
    if (status >= 500 && status <= 599)
        throw StorageError(StorageError::unavailable, QStringLiteral("Box %1").arg(status));
    // Takes whatever is left, such as 400 or an unhandled 404, and puts the status and Box's code
    // into the error text.
    throw StorageError(StorageError::corrupt, QStringLiteral("Box %1 %2").arg(status).arg(errorCode(body)));
}

// The conflicts member may be an array or a single object, and both shapes are read. In an array
// the first item of the wanted type decides, so [file 7, folder 9] asked for "folder" gives 9.
// Nothing comes back when no item has that type, and the caller then has to find the id another
// way.
std::optional<QString> conflictingId(const std::optional<QJsonValue> &body, const QString &type)
{
    const QJsonValue conflicts = storage::jsonMember(optionalMember(body, QStringLiteral("context_info")),
                                                     QStringLiteral("conflicts"));
    const auto matching = [&](const QJsonValue &item) -> std::optional<QString> {
        if (stringMember(item, QStringLiteral("type")) != type)
            return std::nullopt;
        return stringMember(item, QStringLiteral("id"));
    };
    if (conflicts.isArray()) {
        for (const QJsonValue &item : conflicts.toArray()) {
            if (stringMember(item, QStringLiteral("type")) == type)
                return stringMember(item, QStringLiteral("id"));
        }
        return std::nullopt;
    }
    if (conflicts.isObject())
        return matching(conflicts);
    return std::nullopt;
}

std::optional<QString> nextMarker(const std::optional<QJsonValue> &body)
{
    const QJsonValue value = optionalMember(body, QStringLiteral("next_marker"));
    // Box ends a listing with no marker, null or an empty one; anything else would end it early.
    if (!storage::jsonPresent(value))
        return std::nullopt;
    // A marker such as the number 17 must not pass for the end, because listFolder would then
    // cache a partial listing as the whole folder.
    if (!value.isString())
        throw StorageError(StorageError::corrupt, QStringLiteral("Box listing"));
    if (value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QJsonArray pageEntries(const std::optional<QJsonValue> &body, const HttpResponse &response,
                       const QString &refusal)
{
    const QJsonValue entries = optionalMember(body, QStringLiteral("entries"));
    // An empty array passes, since a folder without items is a valid listing.
    if (!isJsonAnswer(response) || !entries.isArray())
        throw StorageError(StorageError::corrupt, refusal);
    return entries.toArray();
}

std::optional<QString> stringMember(const QJsonValue &value, const QString &name)
{
    return storage::optionalStringFromJson(storage::jsonMember(value, name));
}

std::optional<qint64> int64Member(const QJsonValue &value, const QString &name)
{
    return json::toInt64(storage::jsonMember(value, name));
}

} // namespace velm::sync::box

namespace velm::sync {

using namespace box;

namespace {

// Splits at the last slash: "a/b/c.txt" gives "a/b" and the name "c.txt". A path without a slash
// gives the empty folder path, which is the key of the repository folder itself in m_folderIds.
QString folderPathOf(const QString &path, QString *name)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (name)
        *name = slash < 0 ? path : path.mid(slash + 1);
    return slash < 0 ? QString() : path.left(slash);
}

// The reverse of folderPathOf. Leaving out the slash under the empty path keeps the cache keys
// that listFolder writes equal to the ones resolveFolder looks up: "notes", not "/notes".
QString joined(const QString &folderPath, const QString &name)
{
    return folderPath.isEmpty() ? name : folderPath + u'/' + name;
}

// Strips blanks, then outer slashes, then the blanks that stood inside those slashes: " / Notes /
// " becomes "Notes". Input made of nothing but blanks and slashes falls back to the default name.
QString trimmedFolderName(const QString &folder)
{
    QString name = folder.trimmed();
    while (name.startsWith(u'/'))
        name.remove(0, 1);
    while (name.endsWith(u'/'))
        name.chop(1);
    name = name.trimmed();
    return name.isEmpty() ? QString::fromLatin1(BoxStorageProvider::defaultFolderName) : name;
}

} // namespace

BoxStorageProvider::Endpoints BoxStorageProvider::boxEndpoints()
{
    return {QUrl(QStringLiteral("https://api.box.com/2.0/")),
            QUrl(QStringLiteral("https://upload.box.com/api/2.0/"))};
}

// Sends nothing to Box. The repository folder's id is looked up by the first operation that needs
// it, so a wrong name or a refused token shows up there and not here.
BoxStorageProvider::BoxStorageProvider(std::shared_ptr<AccessTokenSource> tokens,
                                       std::shared_ptr<HttpTransport> transport, const QString &folder,
                                       qint64 partThreshold, const Endpoints &endpoints)
    : m_tokens(std::move(tokens)), m_transport(std::move(transport)), m_folderName(trimmedFolderName(folder)),
      m_partThreshold(partThreshold), m_apiBase(endpoints.api), m_uploadBase(endpoints.upload)
{}

// Takes the lock because sleepBeforeRetry reads m_sleep while an operation holds it; a call from
// another thread therefore waits until the running operation ends. Setting an empty function
// brings back the thread's own sleep.
void BoxStorageProvider::setSleep(std::function<void(int)> sleep)
{
    std::lock_guard lock(m_mutex);
    m_sleep = std::move(sleep);
}

ProviderKind BoxStorageProvider::kind() const
{
    return ProviderKind::box;
}

QUrl BoxStorageProvider::apiUrl(const QString &path) const
{
    return resolveUrl(m_apiBase, path);
}

QUrl BoxStorageProvider::uploadUrl(const QString &path) const
{
    return resolveUrl(m_uploadBase, path);
}

QUrl BoxStorageProvider::itemsUrl(const QString &folderId, const std::optional<QString> &marker) const
{
    QUrl url = apiUrl(QStringLiteral("folders/") + percentEncode(folderId) + QStringLiteral("/items"));
    QUrlQuery query;
    // These are the members that listFolder and childFolder read from an entry; a new one read
    // there has to be requested here too.
    query.addQueryItem(QStringLiteral("fields"), QStringLiteral("type,id,name,etag,size"));
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("1000"));
    // Makes Box page by marker, which is what nextMarker follows. With 1000 items to a page, a
    // folder of 2500 takes three requests.
    query.addQueryItem(QStringLiteral("usemarker"), QStringLiteral("true"));
    // The marker is encoded beforehand because QUrlQuery leaves a plus sign as it is, and servers
    // commonly read that as a space. "a+b" goes out as "a%2Bb".
    if (marker)
        query.addQueryItem(QStringLiteral("marker"), QString::fromLatin1(QUrl::toPercentEncoding(*marker)));
    url.setQuery(query);
    return url;
}

BoxStorageProvider::Answer BoxStorageProvider::get(const QUrl &url, qint64 largestAnswer, const Headers &extraHeaders)
{
    // The request is built inside a callback, so sendAuthorized can make a new one whenever it has
    // to send.
    HttpResponse response = sendAuthorized(*m_transport, *m_tokens, [&] {
        HttpRequest request(QByteArrayLiteral("GET"), url, requestTimeout);
        request.largestAnswer = largestAnswer;
        for (const auto &[name, headerValue] : extraHeaders)
            request.setHeader(name, headerValue);
        return request;
    });
    // Has to come before the return, which moves the response and its body away. File contents
    // pass through here as well; download uses the parsed value just for the error code of a
    // refusal.
    std::optional<QJsonValue> body = parseBody(response.body);
    return {std::move(body), std::move(response)};
}

BoxStorageProvider::Answer BoxStorageProvider::post(const QUrl &url, const QJsonValue &value,
                                                    const Headers &extraHeaders)
{
    // Serialized once outside the callback, so a request that is built again carries the same
    // bytes.
    const QByteArray text = json::compact(value);
    HttpResponse response = sendAuthorized(*m_transport, *m_tokens, [&] {
        HttpRequest request(QByteArrayLiteral("POST"), url, requestTimeout);
        request.largestAnswer = largestJsonAnswer;
        request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
        for (const auto &[name, headerValue] : extraHeaders)
            request.setHeader(name, headerValue);
        request.body = text;
        return request;
    });
    std::optional<QJsonValue> body = parseBody(response.body);
    return {std::move(body), std::move(response)};
}

void BoxStorageProvider::sleepBeforeRetry(const HttpResponse &response)
{
    double seconds = response.retryAfter(1);
    // Written as a negated comparison so that NaN returns here too, before it can reach lround.
    if (!(seconds > 0))
        return;
    // Caps a single wait at ten seconds: 2.5 gives 2500 ms, while 30 gives 10000 ms. The caller
    // still holds the provider's lock during the wait.
    seconds = std::min(seconds, 10.0);
    const int milliseconds = int(std::lround(seconds * 1000));
    if (m_sleep)
        m_sleep(milliseconds);
    else
        QThread::msleep(ulong(milliseconds));
}

// Follows the markers to the last page and always asks Box, whatever the caches hold. Ids of
// subfolders enter m_folderIds as they are met, which lets listTree and resolveFolder go down a
// level without looking them up again. Ids of folders that have since vanished stay in the cache
// until a 404 on one of them makes withFolderRetry clear it.
BoxStorageProvider::FolderListing BoxStorageProvider::listFolder(const QString &folderId,
                                                                 const QString &folderPath)
{
    FolderListing listing;
    std::optional<QString> marker;
    PageGuard pages(QStringLiteral("Box marker"));
    for (;;) {
        const auto [body, response] = get(itemsUrl(folderId, marker));
        // Tested before throwForStatus, which would report the 404 as corrupt and so prevent the
        // second run with fresh ids.
        if (response.status == 404)
            throw BoxGone{BoxGone::folderGone, std::nullopt};
        throwForStatus(response, body);
        const QJsonArray entries = pageEntries(body, response, QStringLiteral("Box listing"));
        for (const QJsonValue &entry : entries) {
            const std::optional<QString> name = stringMember(entry, QStringLiteral("name"));
            const std::optional<QString> id = stringMember(entry, QStringLiteral("id"));
            // Without a name there is no cache key and without an id nothing to request, so such
            // an entry is passed over and the rest of the page still counts. Items that are
            // neither folder nor file are left out below in the same way.
            if (!name || !id)
                continue;
            const std::optional<QString> type = stringMember(entry, QStringLiteral("type"));
            if (type == QLatin1String("folder")) {
                m_folderIds.insert(joined(folderPath, *name), *id);
                listing.folders.append(*name);
            } else if (type == QLatin1String("file")) {
                listing.files.insert(
                    *name, Item{*id, stringMember(entry, QStringLiteral("etag")).value_or(QString()),
                                int64Member(entry, QStringLiteral("size")).value_or(0)});
            }
        }
        marker = nextMarker(body);
        if (!marker)
            break;
        pages.next(*marker, entries);
    }
    // Stored after the last page, so a listing that fails halfway leaves the earlier cached one in
    // place instead of a shortened one. It replaces that folder's previous files altogether.
    m_folderFiles.insert(folderId, listing.files);
    return listing;
}

// With create it posts first and searches afterwards. When two devices create the same folder at
// once, one gets a 201 and the other a 409 naming the existing folder, and both end up with the
// same id. If neither answer yields an id, the listing below is searched for it. The result is
// empty when no folder of that name turns up, for instance because a file holds the name.
std::optional<QString> BoxStorageProvider::childFolder(const QString &name, const QString &parentId,
                                                       bool create)
{
    if (create) {
        QJsonObject parent{{QStringLiteral("id"), parentId}};
        const auto [body, response] =
            post(apiUrl(QStringLiteral("folders")),
                 QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("parent"), parent}}, {});
        if (response.status == 201) {
            if (std::optional<QString> id = stringMember(body.value_or(QJsonValue()), QStringLiteral("id")))
                return id;
        }
        // Kept away from throwForStatus, which would turn an existing folder into a write
        // conflict. For a folder that is wanted anyway, already being there is a success.
        if (response.status == 409) {
            if (std::optional<QString> id = conflictingId(body, QStringLiteral("folder")))
                return id;
        } else if (response.status == 404) {
            throw BoxGone{BoxGone::folderGone, std::nullopt};
        } else {
            throwForStatus(response, body);
        }
    }
    // Names are compared in lower case, so a repository configured as "Velmora" finds a folder
    // called "velmora".
    const QString wanted = name.toLower();
    std::optional<QString> marker;
    PageGuard pages(QStringLiteral("Box marker"));
    for (;;) {
        const auto [body, response] = get(itemsUrl(parentId, marker));
        if (response.status == 404)
            throw BoxGone{BoxGone::folderGone, std::nullopt};
        throwForStatus(response, body);
        // Read as "no such folder", a page that isn't a listing would have a second one made.
        const QJsonArray entries = pageEntries(body, response, QStringLiteral("Box listing"));
        for (const QJsonValue &entry : entries) {
            if (stringMember(entry, QStringLiteral("type")) != QLatin1String("folder"))
                continue;
            const std::optional<QString> entryName = stringMember(entry, QStringLiteral("name"));
            if (entryName && entryName->toLower() == wanted)
                return stringMember(entry, QStringLiteral("id"));
        }
        marker = nextMarker(body);
        if (!marker)
            return std::nullopt;
        pages.next(*marker, entries);
    }
}

// Works from the path's end up to the nearest cached folder, then back down. For "a/b" with empty
// caches it finds the repository folder, lists it to learn "a", then lists "a" to learn "a/b".
// With create, missing folders are made on the way down. A folder that wasn't found is not
// remembered, so the next call asks Box again. Needs the lock held, and a BoxGone from below
// passes through to withFolderRetry.
std::optional<QString> BoxStorageProvider::resolveFolder(const QString &path, bool create)
{
    const auto cached = m_folderIds.constFind(path);
    if (cached != m_folderIds.cend())
        return *cached;
    if (path.isEmpty()) {
        // "0" is the id Box gives to the root folder of an account.
        std::optional<QString> id = childFolder(m_folderName, QStringLiteral("0"), create);
        if (id)
            m_folderIds.insert(QString(), *id);
        return id;
    }
    QString last;
    const QString parentPath = folderPathOf(path, &last);
    const std::optional<QString> parentId = resolveFolder(parentPath, create);
    if (!parentId)
        return std::nullopt;
    if (const auto found = m_folderIds.constFind(path); found != m_folderIds.cend())
        return *found;
    // A single listing caches the ids of all the subfolders it names, so later lookups of siblings
    // need no request.
    listFolder(*parentId, parentPath);
    if (const auto found = m_folderIds.constFind(path); found != m_folderIds.cend())
        return *found;
    if (!create)
        return std::nullopt;
    std::optional<QString> id = childFolder(last, *parentId, true);
    // Cached under the path that was asked for, even if Box spells the folder's name in another
    // case.
    if (id)
        m_folderIds.insert(path, *id);
    return id;
}

// A cached hit is returned without asking Box and may be out of date, so callers must cope with a
// 404 on its id. A miss lists the folder again, because another device may have added the file
// since; looking for a file that doesn't exist therefore costs a listing each time.
std::optional<BoxStorageProvider::Item>
BoxStorageProvider::findFile(const QString &name, const QString &folderId, const QString &folderPath)
{
    const auto folder = m_folderFiles.constFind(folderId);
    if (folder != m_folderFiles.cend()) {
        const auto file = folder->constFind(name);
        if (file != folder->cend())
            return *file;
    }
    const FolderListing listing = listFolder(folderId, folderPath);
    const auto file = listing.files.constFind(name);
    if (file == listing.files.cend())
        return std::nullopt;
    return *file;
}

// Drops the one name and keeps the rest of the folder's files, which is enough to make the next
// findFile for it list the folder anew.
void BoxStorageProvider::forgetFile(const QString &folderId, const QString &name)
{
    const auto folder = m_folderFiles.find(folderId);
    if (folder != m_folderFiles.end())
        folder->remove(name);
}

// Returns nothing when Box no longer has the file, and readFile then looks its id up again. Other
// refusals throw. A 202 means the content isn't ready yet: there are ten attempts with at most ten
// seconds after each, so the waits add up to no more than 100 seconds.
std::optional<QByteArray> BoxStorageProvider::download(const QString &fileId,
                                                       const std::optional<QString> &versionId, qint64 size,
                                                       const QByteArray &range)
{
    QUrl url = apiUrl(QStringLiteral("files/") + percentEncode(fileId) + QStringLiteral("/content"));
    if (versionId) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("version"),
                           QString::fromLatin1(QUrl::toPercentEncoding(*versionId)));
        url.setQuery(query);
    }
    Headers headers;
    if (!range.isEmpty())
        headers.append({QByteArrayLiteral("Range"), range});
    for (int attempt = 0; attempt < 10; ++attempt) {
        // The file is no larger than Box says it is; an error or a wait is a JSON answer.
        const auto [body, response] = get(url, std::max(size, largestJsonAnswer), headers);
        if (response.status == 404)
            return std::nullopt;
        // An empty file has no first byte to send.
        if (!range.isEmpty() && response.status == 416)
            return QByteArray();
        // Must precede throwForStatus, which lets any 2xx pass; the body of a 202 would otherwise
        // be returned as the file's content.
        if (response.status == 202) {
            sleepBeforeRetry(response);
            continue;
        }
        throwForStatus(response, body);
        // The limit given to get leaves room for JSON answers, so it can't catch a small file that
        // arrives too long. For a size of 10, an 11-byte body passes there and is refused here. A
        // negative size counts as zero.
        if (response.body.size() > std::max<qint64>(size, 0))
            throw StorageError(StorageError::corrupt, QStringLiteral("too large"));
        return response.body;
    }
    throw StorageError(StorageError::unavailable, QStringLiteral("Box download"));
}

std::optional<RemoteFile> BoxStorageProvider::read(const QString &path)
{
    return readFile(path, std::nullopt);
}

std::optional<QByteArray> BoxStorageProvider::readHead(const QString &path, qint64 limit)
{
    std::optional<RemoteFile> file = readFile(path, limit);
    if (!file)
        return std::nullopt;
    // The cut is needed even after a ranged request, because download accepts any 2xx and so also
    // an answer that holds the whole file.
    return cutToHead(std::move(file->bytes), limit);
}

// Asks for the metadata first and then downloads exactly the version it named, so the bytes and
// the etag belong together even if another device writes in between. If the metadata names no
// version, the current content is fetched.
std::optional<RemoteFile> BoxStorageProvider::readFile(const QString &path, std::optional<qint64> headLimit)
{
    // Held for the whole read, including any waits in download, so other operations on this
    // provider queue up behind it.
    std::lock_guard lock(m_mutex);
    if (!isSafeRelativePath(path))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    QString name;
    const QString folderPath = folderPathOf(path, &name);
    return withFolderRetry([&]() -> std::optional<RemoteFile> {
        // Inside the retried body on purpose: after withFolderRetry has cleared the caches, the
        // second run has to find a new folder id.
        const std::optional<QString> folderId = resolveFolder(folderPath, false);
        if (!folderId)
            return std::nullopt;
        // The second attempt serves a file that was deleted and uploaded again under the same
        // name. The 404 on the old id makes forgetFile drop it, and findFile then lists the folder
        // and picks up the new id. If that one is gone as well, the file counts as missing.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::optional<Item> cached = findFile(name, *folderId, folderPath);
            if (!cached)
                return std::nullopt;
            const auto [body, response] = get(apiUrl(QStringLiteral("files/") + percentEncode(cached->id) +
                                                     QStringLiteral("?fields=etag,size,file_version")));
            if (response.status == 404) {
                forgetFile(*folderId, name);
                continue;
            }
            throwForStatus(response, body);
            const QJsonValue info = body.value_or(QJsonValue());
            const QString etag = stringMember(info, QStringLiteral("etag")).value_or(cached->etag);
            const qint64 size = int64Member(info, QStringLiteral("size")).value_or(cached->size);
            const std::optional<QString> version =
                stringMember(storage::jsonMember(info, QStringLiteral("file_version")), QStringLiteral("id"));
            const std::optional<QByteArray> bytes =
                download(cached->id, version, size, headLimit ? headRange(*headLimit) : QByteArray());
            if (!bytes) {
                forgetFile(*folderId, name);
                continue;
            }
            // Keeps the fresh etag and size, so the cache is no older than the revision handed out
            // on the next line.
            m_folderFiles[*folderId].insert(name, Item{cached->id, etag, size});
            // The revision is id and etag joined by a dot, such as "12.3" for id 12 and etag 3.
            // listTree builds it the same way, so the two can be compared; change both together.
            return RemoteFile{path, *bytes, cached->id + u'.' + etag};
        }
        return std::nullopt;
    });
}

// Calls itself for each subfolder, whose id the listing just made has already cached, so a folder
// costs one listing. A prefix that doesn't exist gives an empty result and no error. Needs the
// lock held.
std::vector<RemoteEntry> BoxStorageProvider::listTree(const QString &prefix)
{
    std::vector<RemoteEntry> entries;
    const std::optional<QString> folderId = resolveFolder(prefix, false);
    if (!folderId)
        return entries;
    const FolderListing listing = listFolder(*folderId, prefix);
    for (auto file = listing.files.cbegin(); file != listing.files.cend(); ++file) {
        // Leaves out files whose name begins with a dot, such as the probe that account writes.
        // Folders with such names are still walked.
        if (file.key().startsWith(u'.'))
            continue;
        entries.push_back(RemoteEntry{joined(prefix, file.key()), file->id + u'.' + file->etag, file->size});
    }
    for (const QString &folder : listing.folders) {
        std::vector<RemoteEntry> below = listTree(joined(prefix, folder));
        entries.insert(entries.end(), std::make_move_iterator(below.begin()),
                       std::make_move_iterator(below.end()));
    }
    return entries;
}

std::vector<RemoteEntry> BoxStorageProvider::list(const QString &prefix)
{
    std::lock_guard lock(m_mutex);
    if (!prefix.isEmpty() && !isSafeRelativePath(prefix))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    // Each run collects into a vector of its own, so when a folder vanishes midway the second run
    // starts empty and nothing is listed twice.
    std::vector<RemoteEntry> entries = withFolderRetry([&] { return listTree(prefix); });
    // The files come out of a QHash, whose order is unspecified; sorting by path gives callers a
    // stable order.
    std::sort(entries.begin(), entries.end(),
              [](const RemoteEntry &a, const RemoteEntry &b) { return a.path < b.path; });
    return entries;
}

// Proves that the repository can be used, not just that the token is accepted, by writing a small
// file and reading it back. The account is asked for first, so a refused token fails before
// anything is written. The lock is recursive because read takes it again on the same thread.
ProviderAccount BoxStorageProvider::account()
{
    std::lock_guard lock(m_mutex);
    const auto [body, response] = get(apiUrl(QStringLiteral("users/me")));
    throwForStatus(response, body);
    const QJsonValue me = body.value_or(QJsonValue());
    // The label falls back from the login to the name and then to "Box", so it is never empty.
    QString label = stringMember(me, QStringLiteral("login")).value_or(QString());
    if (label.isEmpty())
        label = stringMember(me, QStringLiteral("name")).value_or(QString());
    if (label.isEmpty())
        label = QStringLiteral("Box");
    const QString probe = QStringLiteral(".velm-check");
    // Overwrites because the probe is not removed here and may still be there from an earlier
    // check.
    write(probe, QByteArrayLiteral("ok"), WriteCondition{WriteCondition::overwrite, QString()});
    const std::optional<RemoteFile> back = read(probe);
    if (!back || back->bytes != "ok")
        throw StorageError(StorageError::corrupt, QStringLiteral("probe"));
    return ProviderAccount{label, stringMember(me, QStringLiteral("id"))};
}

} // namespace velm::sync
