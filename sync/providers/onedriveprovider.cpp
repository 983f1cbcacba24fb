/*
 * Stores a repository's files in OneDrive's app folder through Microsoft Graph. Calls build an
 * address with itemUrl, send it with the token, and let checkResponse turn a bad status into a
 * StorageError; a status with a meaning of its own, such as 404, has to be tested before that.
 * File downloads and upload chunks use pre-authorised addresses taken from JSON answers, without
 * the token. Listings follow next links page by page, and only links that isTrustedLink accepts
 * are followed. A file's eTag is its revision: reads and listings hand it out, and a conditional
 * write sends it back.
 */
#include "sync/providers/onedriveprovider.h"

#include "document/json.h"
#include "sync/providers/cloudroot.h"
#include "sync/transport/jsonreaders.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

namespace velm::sync::onedrive {

std::optional<QJsonValue> parseBody(const QByteArray &body)
{
    return json::parse(body, jsonDepthLimit);
}

std::optional<QString> stringMember(const QJsonValue &value, const QString &name)
{
    return storage::optionalStringFromJson(storage::jsonMember(value, name));
}

bool hasMember(const QJsonValue &value, const QString &name)
{
    return storage::jsonPresent(storage::jsonMember(value, name));
}

// Builds the error text from the status and the service's error code, such as "OneDrive 400
// invalidRequest". The code comes from outside, so only letters, digits, marks and "_" are kept,
// at most 48 of them; a body without a code leaves just the status.
QString describeFailure(const HttpResponse &response)
{
    const QString code = stringMember(optionalMember(parseBody(response.body), QStringLiteral("error")),
                                      QStringLiteral("code"))
                             .value_or(QString());
    QString kept;
    int count = 0;
    // Walking code points instead of UTF-16 units keeps a surrogate pair whole and counts it once.
    for (const char32_t c : code.toUcs4()) {
        if (count == 48)
            break;
        if (c == U'_' || QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
            kept += QString::fromUcs4(&c, 1);
            ++count;
        }
    }
    QString text = QStringLiteral("OneDrive %1").arg(response.status);
    if (!kept.isEmpty())
        text += u' ' + kept;
    return text;
}

// Returns for 2xx and throws otherwise. 400, 404 and 410 have no case of their own and end as
// corrupt, so a caller for whom they mean "not there" or "start again" must look at the status
// first.
void checkResponse(const HttpResponse &response)
{
    const int status = response.status;
    if (status >= 200 && status <= 299)
        return;
    // 503 has to come before the 5xx range, or it would become unavailable and lose its waiting
    // time.
    if (status == 429 || status == 503)
        throw StorageError(StorageError::rateLimited, QString(), std::nullopt, response.retryAfter(60));
    if (status == 403)
        throw StorageError(StorageError::permissionDenied);
    if (status == 507)
        throw StorageError(StorageError::quotaExceeded);
    if (status == 409 || status == 412)
        throw storage::conflictError(std::nullopt);
    if (status >= 500 && status <= 599)
        throw StorageError(StorageError::unavailable, describeFailure(response));
    throw StorageError(StorageError::corrupt, describeFailure(response));
}

// An empty array is a valid page. A missing or different "value" is an error, so that a strange
// answer isn't taken for an empty folder.
QJsonArray pageValues(const std::optional<QJsonValue> &body, const HttpResponse &response,
                      const char *refusal)
{
    const QJsonValue values = optionalMember(body, QStringLiteral("value"));
    if (!isJsonAnswer(response) || !values.isArray())
        throw StorageError(StorageError::corrupt, QLatin1String(refusal));
    return values.toArray();
}

// Checks only for a web address with a host. Whether a link may receive the token is for
// isTrustedLink to say.
std::optional<QUrl> urlFromJson(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::TolerantMode);
    // Only web addresses: a "file:" link in an answer would read this PC's files.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Strips the base from a drive path and decodes the rest. With the base "/drive/root:/Apps/Velm",
// "/drive/root:/Apps/Velm/a%20b" gives "a b", the base itself gives an empty string, and
// "/drive/root:/Apps/Velm2" gives nothing, since a slash must follow the base.
std::optional<QString> relativeDrivePath(const QString &drivePath, const QString &base)
{
    if (drivePath == base)
        return QString();
    if (!drivePath.startsWith(base) || drivePath.size() <= base.size() || drivePath.at(base.size()) != u'/')
        return std::nullopt;
    return QUrl::fromPercentEncoding(drivePath.mid(base.size() + 1).toUtf8());
}

} // namespace velm::sync::onedrive

namespace velm::sync {

namespace onedrive {

const QString probePath = QStringLiteral(".velm-check");

// Runs one step of the account check; a corrupt or unavailable failure names the step.
template <typename Step> auto inStep(const char *label, Step step) -> decltype(step())
{
    try {
        return step();
    } catch (const StorageError &error) {
        // Other kinds, such as permissionDenied, pass on unchanged. A probe that reads back
        // wrongly becomes "probe, reading".
        if (error.kind() != StorageError::corrupt && error.kind() != StorageError::unavailable)
            throw;
        throw StorageError(error.kind(), error.message() + QStringLiteral(", ") + QLatin1String(label),
                           error.detail(), error.retryAfter());
    }
}

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace onedrive

OneDriveStorageProvider::OneDriveStorageProvider(std::shared_ptr<AccessTokenSource> tokens,
                                                 std::shared_ptr<HttpTransport> transport, const QString &root,
                                                 const QUrl &base)
    : m_tokens(std::move(tokens)), m_transport(std::move(transport)), m_root(rootWithoutSlashes(root)), m_base(base)
{}

ProviderKind OneDriveStorageProvider::kind() const
{
    return ProviderKind::oneDrive;
}

// Addresses an item by its path below the app folder. Root "notes", path "a/b.md" and suffix
// "/content" give "me/drive/special/approot:/notes/a/b.md:/content". With root and path empty the
// colons fall away, and "/children" gives "me/drive/special/approot/children".
QUrl OneDriveStorageProvider::itemUrl(const QString &path, const QString &suffix) const
{
    // A stored root is held to the path rule too: "." and ".." in it would reach past the folder.
    if ((!m_root.isEmpty() && !isSafeRelativePath(m_root)) || (!path.isEmpty() && !isSafeRelativePath(path)))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    QStringList segments;
    for (const QString &part : {m_root, path}) {
        for (const QString &segment : part.split(u'/', Qt::SkipEmptyParts))
            segments.append(percentEncode(segment));
    }
    QString text = QStringLiteral("me/drive/special/approot");
    if (!segments.isEmpty())
        text += QStringLiteral(":/") + segments.join(u'/') + u':';
    text += suffix;
    const QUrl url = resolveUrl(m_base, text);
    if (!url.isValid())
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    return url;
}

// Decides whether a link from an answer may be fetched with the token: it must have the host, port
// and scheme of the base URL and carry no user info. Plain http passes only when the base itself
// is http on a loopback host.
bool OneDriveStorageProvider::isTrustedLink(const QUrl &url) const
{
    // 443 fills in for a port that isn't written, so an https link with ":443" matches a base
    // without one.
    if (!url.isValid() || url.host().compare(m_base.host(), Qt::CaseInsensitive) != 0 ||
        url.port(443) != m_base.port(443) || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return m_base.scheme() == QLatin1String("https");
    return url.scheme() == QLatin1String("http") && m_base.scheme() == QLatin1String("http") &&
           onedrive::isLoopback(m_base.host());
}

// Moves a paging loop on by one page. An invalid QUrl tells the loop that this was the last one;
// the guard hears only of pages that follow.
QUrl OneDriveStorageProvider::nextPage(const std::optional<QJsonValue> &body, PageGuard &pages) const
{
    const QUrl next = nextLink(body, "OneDrive link");
    if (next.isValid())
        pages.next(next.toString(QUrl::FullyEncoded), jsonArray(optionalMember(body, QStringLiteral("value"))));
    return next;
}

QUrl OneDriveStorageProvider::nextLink(const std::optional<QJsonValue> &body, const char *refusal) const
{
    const QJsonValue value = optionalMember(body, QStringLiteral("@odata.nextLink"));
    if (!storage::jsonPresent(value))
        return {};
    // A next page that can't be reached leaves the listing unfinished, never complete.
    const std::optional<QUrl> link = onedrive::urlFromJson(value);
    if (!link || !isTrustedLink(*link))
        throw StorageError(StorageError::corrupt, QLatin1String(refusal));
    return *link;
}

// Sends a GET with the token and parses the body whatever the status. It throws nothing for a bad
// status itself, so each caller has to judge the response before relying on the body.
OneDriveStorageProvider::Answer OneDriveStorageProvider::get(const QUrl &url)
{
    HttpResponse response = sendAuthorized(*m_transport, *m_tokens, [&] {
        HttpRequest request(QByteArrayLiteral("GET"), url, onedrive::requestTimeout);
        request.largestAnswer = largestJsonAnswer;
        return request;
    });
    std::optional<QJsonValue> body = onedrive::parseBody(response.body);
    return {std::move(body), std::move(response)};
}

void OneDriveStorageProvider::deleteItem(const QUrl &url)
{
    const HttpResponse response = sendAuthorized(
        *m_transport, *m_tokens, [&] { return HttpRequest(QByteArrayLiteral("DELETE"), url, onedrive::requestTimeout); });
    // An item already gone is as good as deleted, so a removal that was cut short can be repeated.
    if (response.status == 404)
        return;
    onedrive::checkResponse(response);
}

HttpResponse OneDriveStorageProvider::sendUnauthenticated(const HttpRequest &request)
{
    try {
        return m_transport->send(request);
    } catch (const TransportError &error) {
        throw storageErrorFromTransport(error);
    }
}

// Checks the account by using it: reads the profile and the app folder, then writes a small file
// and reads it back, so a missing right shows here and not at the first sync. The probe file stays
// in place; its leading dot keeps it out of the listed entries.
ProviderAccount OneDriveStorageProvider::account()
{
    itemUrl(QString(), QString()); // a root that breaks the path rule is refused before anything is sent
    const QJsonValue me = onedrive::inStep("account", [&] {
        const auto [body, response] = get(resolveUrl(m_base, QStringLiteral("me")));
        onedrive::checkResponse(response);
        return body.value_or(QJsonValue());
    });
    QString label = onedrive::stringMember(me, QStringLiteral("mail")).value_or(QString());
    if (label.isEmpty())
        label = onedrive::stringMember(me, QStringLiteral("userPrincipalName")).value_or(QString());
    if (label.isEmpty())
        label = QStringLiteral("OneDrive");
    onedrive::inStep("app folder", [&] {
        const auto [body, response] = get(itemUrl(QString(), QString()));
        onedrive::checkResponse(response);
    });
    onedrive::inStep("writing", [&] { write(onedrive::probePath, QByteArrayLiteral("ok"), {WriteCondition::overwrite, QString()}); });
    onedrive::inStep("reading", [&] {
        const std::optional<RemoteFile> back = read(onedrive::probePath);
        if (!back || back->bytes != "ok")
            throw StorageError(StorageError::corrupt, QStringLiteral("probe"));
    });
    return ProviderAccount{label, onedrive::stringMember(me, QStringLiteral("id"))};
}

std::optional<RemoteFile> OneDriveStorageProvider::read(const QString &path)
{
    return readFile(path, std::nullopt);
}

std::optional<QByteArray> OneDriveStorageProvider::readHead(const QString &path, qint64 limit)
{
    std::optional<RemoteFile> file = readFile(path, limit);
    if (!file)
        return std::nullopt;
    // A server may ignore Range and send the whole file, so the bytes are cut here as well.
    return cutToHead(std::move(file->bytes), limit);
}

// Reads in two requests: the item's metadata for its eTag and download address, then the content
// from that address. A 404 from either means the file isn't there. With headLimit only the first
// bytes are asked for.
std::optional<RemoteFile> OneDriveStorageProvider::readFile(const QString &path,
                                                            std::optional<qint64> headLimit)
{
    const auto [body, response] = get(itemUrl(path, QString()));
    if (response.status == 404)
        return std::nullopt;
    onedrive::checkResponse(response);
    const QJsonValue item = body.value_or(QJsonValue());
    const std::optional<QString> etag = onedrive::stringMember(item, QStringLiteral("eTag"));
    const std::optional<QUrl> download =
        onedrive::urlFromJson(storage::jsonMember(item, QStringLiteral("@microsoft.graph.downloadUrl")));
    if (!etag || !download)
        throw StorageError(StorageError::corrupt, QStringLiteral("item metadata"));
    // The download address is pre-authorised and may lie on another host: it never gets the token.
    HttpRequest fetch(QByteArrayLiteral("GET"), *download, onedrive::transferTimeout);
    // No larger than the item says, when it says; an error is a JSON answer.
    const std::optional<qint64> size = json::toInt64(storage::jsonMember(item, QStringLiteral("size")));
    // The floor of largestJsonAnswer leaves room for an error answer when the file is small.
    // Content longer than the stated size can therefore still arrive, and the size check further
    // down refuses it.
    if (size)
        fetch.largestAnswer = std::max(*size, largestJsonAnswer);
    if (headLimit)
        fetch.setHeader(QByteArrayLiteral("Range"), headRange(*headLimit));
    const HttpResponse bytes = sendUnauthenticated(fetch);
    if (bytes.status == 404)
        return std::nullopt;
    // An empty file has no first byte to send.
    if (headLimit && bytes.status == 416)
        return RemoteFile{path, QByteArray(), *etag};
    onedrive::checkResponse(bytes);
    if (size && bytes.body.size() > *size)
        throw StorageError(StorageError::corrupt, QStringLiteral("too large"));
    return RemoteFile{path, bytes.body, *etag};
}

// Only ifRevision becomes a header here. createOnly has to be expressed by the caller, in the
// address or in the body.
HttpResponse OneDriveStorageProvider::sendConditional(const QByteArray &method, const QUrl &url, const QByteArray &type,
                                                      const QByteArray &body, const WriteCondition &condition)
{
    const QByteArray expected = condition.revision.toUtf8();
    return sendAuthorized(*m_transport, *m_tokens, [&] {
        HttpRequest request(method, url, onedrive::requestTimeout);
        request.largestAnswer = largestJsonAnswer;
        request.setHeader(QByteArrayLiteral("Content-Type"), type);
        if (condition.mode == WriteCondition::ifRevision)
            request.setHeader(QByteArrayLiteral("If-Match"), expected);
        request.body = body;
        return request;
    });
}

// Returns the new eTag, which is the revision for the next conditional write. A file of exactly
// simpleUploadLimit bytes still goes in one request.
QString OneDriveStorageProvider::write(const QString &path, const QByteArray &bytes, const WriteCondition &condition)
{
    if (bytes.size() > simpleUploadLimit)
        return uploadInChunks(path, bytes, condition);
    QString suffix = QStringLiteral("/content");
    if (condition.mode == WriteCondition::createOnly)
        suffix += QStringLiteral("?@microsoft.graph.conflictBehavior=fail");
    const QUrl url = itemUrl(path, suffix);
    const HttpResponse response =
        sendConditional(QByteArrayLiteral("PUT"), url, QByteArrayLiteral("application/octet-stream"), bytes, condition);
    // The file whose revision was expected is gone, which is a conflict; checkResponse would call
    // it corrupt.
    if (response.status == 404 && condition.mode == WriteCondition::ifRevision)
        throw storage::conflictError(std::nullopt);
    onedrive::checkResponse(response);
    const std::optional<QString> etag = onedrive::stringMember(onedrive::parseBody(response.body).value_or(QJsonValue()),
                                                     QStringLiteral("eTag"));
    // Without an eTag the caller would have no revision to go on with, so even a 2xx answer counts
    // as a failure.
    if (!etag || !isJsonAnswer(response))
        throw StorageError(StorageError::corrupt, QStringLiteral("upload"));
    return *etag;
}

// Opens an upload session, then sends the bytes in order, one chunk at a time. The condition goes
// with the session request only. A chunk that fails ends the upload with an exception; nothing is
// resumed.
QString OneDriveStorageProvider::uploadInChunks(const QString &path, const QByteArray &bytes,
                                                const WriteCondition &condition)
{
    const QUrl url = itemUrl(path, QStringLiteral("/createUploadSession"));
    const QJsonObject item{{QStringLiteral("@microsoft.graph.conflictBehavior"),
                            condition.mode == WriteCondition::createOnly ? QStringLiteral("fail")
                                                                         : QStringLiteral("replace")}};
    const QByteArray requestBody = json::compact(QJsonObject{{QStringLiteral("item"), item}});
    const HttpResponse session =
        sendConditional(QByteArrayLiteral("POST"), url, QByteArrayLiteral("application/json"), requestBody, condition);
    onedrive::checkResponse(session);
    const std::optional<QUrl> uploadUrl =
        onedrive::urlFromJson(optionalMember(onedrive::parseBody(session.body), QStringLiteral("uploadUrl")));
    if (!uploadUrl)
        throw StorageError(StorageError::corrupt, QStringLiteral("upload session"));
    const qint64 total = bytes.size();
    for (qint64 offset = 0; offset < total; offset += chunkSize) {
        const qint64 length = std::min(chunkSize, total - offset);
        // The session address is pre-authorised: chunks never carry the token.
        HttpRequest chunk(QByteArrayLiteral("PUT"), *uploadUrl, onedrive::transferTimeout);
        chunk.largestAnswer = largestJsonAnswer;
        // The end of the range is inclusive and the last chunk may be shorter: with chunks of 10
        // bytes, 25 bytes would go as "bytes 0-9/25", "bytes 10-19/25" and "bytes 20-24/25".
        chunk.setHeader(QByteArrayLiteral("Content-Range"),
                        QStringLiteral("bytes %1-%2/%3").arg(offset).arg(offset + length - 1).arg(total).toLatin1());
        chunk.body = bytes.sliced(offset, length);
        const HttpResponse answer = sendUnauthenticated(chunk);
        onedrive::checkResponse(answer);
        // Only the answer to the last chunk has to hold the finished item; earlier ones just have
        // to be 2xx.
        if (offset + length == total) {
            const std::optional<QString> etag =
                onedrive::stringMember(onedrive::parseBody(answer.body).value_or(QJsonValue()), QStringLiteral("eTag"));
            if (!etag || !isJsonAnswer(answer))
                throw StorageError(StorageError::corrupt, QStringLiteral("upload"));
            return *etag;
        }
    }
    // Reached only when there are no bytes, since the last chunk returns or throws.
    throw StorageError(StorageError::corrupt, QStringLiteral("upload"));
}

// Adds the files below a folder, entering subfolders as they come, so the order is the service's
// until list sorts it. A folder that doesn't exist adds nothing.
void OneDriveStorageProvider::listUnder(const QString &path, std::vector<RemoteEntry> &entries)
{
    QUrl url = itemUrl(path, QStringLiteral("/children"));
    PageGuard pages(QStringLiteral("OneDrive link"));
    pages.start(url.toString(QUrl::FullyEncoded));
    while (url.isValid()) {
        const auto [body, response] = get(url);
        if (response.status == 404)
            return;
        onedrive::checkResponse(response);
        for (const QJsonValue &child : onedrive::pageValues(body, response, "OneDrive listing")) {
            const std::optional<QString> name = onedrive::stringMember(child, QStringLiteral("name"));
            if (!name)
                continue;
            const QString childPath = path.isEmpty() ? *name : path + u'/' + *name;
            // A name with "/" would stand for another path; a path past the rule can't be in the
            // repository, which also bounds how deep a listing goes.
            if (name->contains(u'/') || !isSafeRelativePath(childPath))
                continue;
            // The dot test below is for files only; a folder is entered on the path rule alone.
            if (onedrive::hasMember(child, QStringLiteral("folder"))) {
                listUnder(childPath, entries);
                continue;
            }
            const std::optional<QString> etag = onedrive::stringMember(child, QStringLiteral("eTag"));
            if (etag && !name->startsWith(u'.'))
                entries.push_back(RemoteEntry{
                    childPath, *etag, json::toInt64(storage::jsonMember(child, QStringLiteral("size"))).value_or(0)});
        }
        url = nextPage(body, pages);
    }
}

std::vector<RemoteEntry> OneDriveStorageProvider::list(const QString &prefix)
{
    std::vector<RemoteEntry> entries;
    listUnder(prefix, entries);
    std::sort(entries.begin(), entries.end(),
              [](const RemoteEntry &a, const RemoteEntry &b) { return a.path < b.path; });
    return entries;
}

// Deletes the children one by one, then the folder itself. Children are addressed by id, which
// also reaches items whose names itemUrl would refuse. A repository folder that isn't there counts
// as removed.
void OneDriveStorageProvider::removeRepository()
{
    QUrl url = itemUrl(QString(), QStringLiteral("/children"));
    PageGuard pages(QStringLiteral("OneDrive link"));
    pages.start(url.toString(QUrl::FullyEncoded));
    while (url.isValid()) {
        const auto [body, response] = get(url);
        if (response.status == 404)
            return;
        onedrive::checkResponse(response);
        // A page that isn't a listing would leave the repository in place and report it gone.
        for (const QJsonValue &child : onedrive::pageValues(body, response, "OneDrive listing")) {
            if (const std::optional<QString> id = onedrive::stringMember(child, QStringLiteral("id")))
                deleteItem(resolveUrl(m_base, QStringLiteral("me/drive/items/") + percentEncode(*id)));
        }
        url = nextPage(body, pages);
    }
    // Without a root the repository is the app folder itself, and this last deletion is left out.
    if (!m_root.isEmpty())
        deleteItem(itemUrl(QString(), QString()));
}

} // namespace velm::sync
