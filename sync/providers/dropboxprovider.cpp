/*
 * Turns the storage provider's calls into Dropbox HTTP requests and Dropbox's answers back into
 * files, revisions and listings. Requests leave through two doors: rpc() for calls with a JSON
 * body and content() for calls whose body is file data and whose argument travels in a header.
 * Both hand back the parsed JSON beside the raw response without judging the status, so a caller
 * looks at 409 first, where Dropbox puts its endpoint-specific errors, and then calls
 * checkResponse() for the rest. Paths go out through remotePath() and listed ones come back
 * through relativePath(), which keeps the repository inside its root.
 */
#include "sync/providers/dropboxprovider.h"

#include "document/json.h"
#include "sync/providers/cloudroot.h"
#include "sync/transport/jsonreaders.h"

#include <QJsonArray>
#include <algorithm>

namespace velm::sync {

namespace dropbox {

// Dropbox answers (and the metadata header of a download) go no deeper than this.
constexpr int jsonDepthLimit = 192;
constexpr int rpcTimeout = 60000;
constexpr int downloadTimeout = 120000;
constexpr int uploadTimeout = 300000;

// account() writes this file and reads it back. The leading dot matters: readPage() drops file
// entries whose last segment starts with one, so the probe doesn't show up as repository content.
const QString probePath = QStringLiteral(".velm-check");

std::optional<QJsonValue> parseBody(const QByteArray &body)
{
    return json::parse(body, jsonDepthLimit);
}

std::optional<QString> textMember(const QJsonValue &value, const QString &name)
{
    return storage::optionalStringFromJson(storage::jsonMember(value, name));
}

// Without a "/" lastIndexOf() gives -1, so mid(0) returns the whole text: "a/b.md" gives "b.md"
// and "b.md" stays as it is.
QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The revision is read only for ifRevision. Dropbox then accepts the upload only while the file
// still has that revision. A mode that is neither of the two named cases replaces whatever is
// there.
QJsonObject uploadMode(const WriteCondition &condition)
{
    switch (condition.mode) {
    case WriteCondition::createOnly:
        return {{QStringLiteral(".tag"), QStringLiteral("add")}};
    case WriteCondition::ifRevision:
        return {{QStringLiteral(".tag"), QStringLiteral("update")}, {QStringLiteral("update"), condition.revision}};
    default:
        return {{QStringLiteral(".tag"), QStringLiteral("overwrite")}};
    }
}

// With autorename off, a clash comes back as a 409 instead of being stored under a second name,
// and throwUploadRefusal() depends on that 409. strict_conflict makes Dropbox report a clash even
// where it would otherwise let one pass, such as an update of a file deleted meanwhile.
QJsonObject commitInfo(const QString &remote, const QJsonObject &mode)
{
    return {{QStringLiteral("autorename"), false},
            {QStringLiteral("mode"), mode},
            {QStringLiteral("mute"), true},
            {QStringLiteral("path"), remote},
            {QStringLiteral("strict_conflict"), true}};
}

// A 409 on an upload, or on the finish of an upload session.
[[noreturn]] void throwUploadRefusal(const QString &summary)
{
    // The summary is a path-like text with the reason inside it, so it is searched rather than
    // compared. Only this branch tells the caller that its write condition failed; the others are
    // failures of the upload itself.
    if (summary.contains(QLatin1String("conflict")))
        throw storage::conflictError(std::nullopt);
    if (summary.contains(QLatin1String("insufficient_space")))
        throw StorageError(StorageError::quotaExceeded);
    if (summary.contains(QLatin1String("no_write_permission")))
        throw StorageError(StorageError::permissionDenied);
    throw StorageError(StorageError::corrupt, summary);
}

} // namespace dropbox

QByteArray dropboxApiArg(const QJsonObject &argument)
{
    const QString text = QString::fromUtf8(json::compact(argument));
    QByteArray out;
    out.reserve(text.size() + 16);
    static const char hex[] = "0123456789abcdef";
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // 0x7F itself is escaped too, since DEL is ASCII but not printable.
        if (unit < 0x7F) {
            out.append(char(unit));
        } else {
            out.append("\\u", 2);
            out.append(hex[(unit >> 12) & 0xF]);
            out.append(hex[(unit >> 8) & 0xF]);
            out.append(hex[(unit >> 4) & 0xF]);
            out.append(hex[unit & 0xF]);
        }
    }
    return out;
}

// A missing body, a body without the member and an empty summary look the same here. Callers
// search the result for words such as "not_found", so with an empty text they fall through to
// their general error.
QString dropboxErrorSummary(const std::optional<QJsonValue> &body)
{
    return dropbox::textMember(body.value_or(QJsonValue()), QStringLiteral("error_summary")).value_or(QString());
}

// The root is only stripped of slashes here, not checked. A root that breaks the path rule
// therefore still constructs, and the error appears at the first call that goes through
// remotePath().
DropboxStorageProvider::DropboxStorageProvider(std::shared_ptr<AccessTokenSource> tokens,
                                               std::shared_ptr<HttpTransport> transport, const QString &root,
                                               const QUrl &api, const QUrl &content, qint64 sessionThreshold)
    : m_tokens(std::move(tokens)), m_transport(std::move(transport)), m_root(rootWithoutSlashes(root)), m_api(api),
      m_content(content), m_sessionThreshold(sessionThreshold)
{}

ProviderKind DropboxStorageProvider::kind() const
{
    return ProviderKind::dropbox;
}

// With root "Notes", "a/b.md" gives "/Notes/a/b.md" and "" gives "/Notes". With no root, "a/b.md"
// gives "/a/b.md".
QString DropboxStorageProvider::remotePath(const QString &path) const
{
    // A stored root is checked like a path: "../x" would leave the app folder's repository.
    if ((!m_root.isEmpty() && !isSafeRelativePath(m_root)) || (!path.isEmpty() && !isSafeRelativePath(path)))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    QString joined = m_root;
    if (!path.isEmpty())
        joined = joined.isEmpty() ? path : joined + u'/' + path;
    // Dropbox names the top folder by the empty text, not by "/", so the slash is added only when
    // something follows it.
    return joined.isEmpty() ? QString() : u'/' + joined;
}

// The reverse of remotePath() for listed paths. With root "Notes", "/notes/a.md" gives "a.md",
// because Dropbox paths ignore case and the displayed case may differ from the stored root. The
// slash at the end of the prefix keeps "/Notes2/a.md" out, and also the root folder's own entry
// "/Notes".
std::optional<QString> DropboxStorageProvider::relativePath(const QString &pathDisplay) const
{
    const QString prefix = m_root.isEmpty() ? QStringLiteral("/") : u'/' + m_root + u'/';
    if (!pathDisplay.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    QString rest = pathDisplay.mid(prefix.size());
    if (!isSafeRelativePath(rest))
        return std::nullopt;
    return rest;
}

// The body is serialised once, and the lambda builds a complete request from captured values, so
// each request it makes is the same. Without a body neither the Content-Type header nor any
// content is set, which is the form Dropbox expects for endpoints that take no argument.
DropboxStorageProvider::Answer DropboxStorageProvider::rpc(const QString &endpoint,
                                                           const std::optional<QJsonObject> &body)
{
    const QUrl url = resolveUrl(m_api, endpoint);
    const QByteArray text = body ? json::compact(*body) : QByteArray();
    HttpResponse response = sendAuthorized(*m_transport, *m_tokens, [&] {
        HttpRequest request(QByteArrayLiteral("POST"), url, dropbox::rpcTimeout);
        request.largestAnswer = largestJsonAnswer;
        if (body) {
            request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
            request.body = text;
        }
        return request;
    });
    // Parsed whatever the status, because callers need the error summary of a 409 as much as the
    // result of a success.
    std::optional<QJsonValue> parsed = dropbox::parseBody(response.body);
    return {std::move(parsed), std::move(response)};
}

// The endpoint name alone decides between upload and download: anything other than
// "files/download" is treated as an upload that answers in JSON. A new endpoint that returns file
// data has to be added to that test.
DropboxStorageProvider::Answer DropboxStorageProvider::content(const QString &endpoint,
                                                               const QJsonObject &argument,
                                                               const QByteArray &body, int timeout,
                                                               const QByteArray &range)
{
    const QUrl url = resolveUrl(m_content, endpoint);
    const QByteArray arg = dropboxApiArg(argument);
    const bool upload = endpoint != QLatin1String("files/download");
    HttpResponse response = sendAuthorized(*m_transport, *m_tokens, [&] {
        HttpRequest request(QByteArrayLiteral("POST"), url, timeout);
        if (upload) {
            request.largestAnswer = largestJsonAnswer;
            request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream"));
        } else {
            // A download's size is told in its answer's metadata header, ahead of the body; an
            // error is a JSON answer.
            request.largestOnHeaders = [](const HttpResponse &head) -> std::optional<qint64> {
                if (head.status < 200 || head.status > 299)
                    return largestJsonAnswer;
                const std::optional<QJsonValue> metadata =
                    dropbox::parseBody(head.header(QByteArrayLiteral("Dropbox-API-Result")));
                if (!metadata)
                    return std::nullopt;
                // The metadata describes the whole file, so for a ranged download this is an upper
                // limit, not the exact length of the body.
                return json::toInt64(storage::jsonMember(*metadata, QStringLiteral("size")));
            };
        }
        request.setHeader(QByteArrayLiteral("Dropbox-API-Arg"), arg);
        if (!range.isEmpty())
            request.setHeader(QByteArrayLiteral("Range"), range);
        request.body = body;
        return request;
    });
    // A download's body is the file, never read as JSON.
    std::optional<QJsonValue> parsed = upload || response.status == 409 ? dropbox::parseBody(response.body) : std::nullopt;
    return {std::move(parsed), std::move(response)};
}

// Returns only for a 2xx status. A 409 has no meaning of its own here and would end as corrupt
// "Dropbox 409", so callers that can tell its causes apart must handle it before this call.
void DropboxStorageProvider::checkResponse(const HttpResponse &response) const
{
    const int status = response.status;
    if (status >= 200 && status <= 299)
        return;
    if (status == 403)
        throw StorageError(StorageError::permissionDenied);
    if (status == 429)
        throw StorageError(StorageError::rateLimited, QString(), std::nullopt, response.retryAfter(60));
    // Has to stand before the 5xx range, which would otherwise report a full account as a service
    // that is temporarily unavailable.
    if (status == 507)
        throw StorageError(StorageError::quotaExceeded);
    if (status >= 500 && status <= 599)
        throw StorageError(StorageError::unavailable, QStringLiteral("Dropbox %1").arg(status));
    throw StorageError(StorageError::corrupt, QStringLiteral("Dropbox %1").arg(status));
}

// A malformed page fails as a whole, but a single entry that can't be used is just skipped: one
// without a display path, one outside the root, a file without a revision. Folders match neither
// tag and drop out as well.
DropboxStorageProvider::Page DropboxStorageProvider::readPage(const std::optional<QJsonValue> &body,
                                                              const HttpResponse &response) const
{
    const QJsonValue entries = optionalMember(body, QStringLiteral("entries"));
    const QJsonValue cursor = optionalMember(body, QStringLiteral("cursor"));
    const QJsonValue more = optionalMember(body, QStringLiteral("has_more"));
    // Only a page that says there is more and where it goes can be followed.
    if (!isJsonAnswer(response) || !entries.isArray() || !cursor.isString() || !more.isBool() ||
        (more.toBool() && cursor.toString().isEmpty()))
        throw StorageError(StorageError::corrupt, QStringLiteral("Dropbox listing"));
    Page page;
    for (const QJsonValue &entry : entries.toArray()) {
        const std::optional<QString> display = dropbox::textMember(entry, QStringLiteral("path_display"));
        if (!display)
            continue;
        const std::optional<QString> path = relativePath(*display);
        if (!path)
            continue;
        const std::optional<QString> tag = dropbox::textMember(entry, QStringLiteral(".tag"));
        if (tag == QLatin1String("file")) {
            const std::optional<QString> rev = dropbox::textMember(entry, QStringLiteral("rev"));
            // The probe file and other dot files are the provider's own, never the repository's.
            if (!rev || dropbox::lastSegment(*path).startsWith(u'.'))
                continue;
            // A missing or unreadable size becomes 0 and the entry is kept; only the path and the
            // revision are indispensable.
            page.entries.push_back(RemoteEntry{
                *path, *rev, json::toInt64(storage::jsonMember(entry, QStringLiteral("size"))).value_or(0)});
        } else if (tag == QLatin1String("deleted")) {
            page.removed.append(*path);
        }
    }
    page.cursor = cursor.toString();
    page.more = more.toBool();
    // Keeps the unfiltered entries for the page guard, since a page whose entries were all skipped
    // would look empty in the other two lists.
    page.listed = entries.toArray();
    return page;
}

// The first page is not handed to `take`, so the caller must use it before or take its entries
// out. `take` may move the entries away, because the loop afterwards reads only the cursor, the
// flag and the raw list. The last page is returned for its cursor, the point from which a later
// changes() call goes on.
template <typename Take>
DropboxStorageProvider::Page DropboxStorageProvider::followPages(Page page, PageGuard &pages, Take take)
{
    while (page.more) {
        pages.next(page.cursor, page.listed);
        page = continueListing(page.cursor);
        take(page);
    }
    pages.last(page.cursor);
    return page;
}

// A folder that doesn't exist yet counts as empty, not as an error. The empty Page has no cursor
// and no further pages, so fullListing() then returns an empty cursor and the next changes() call
// lists from the start again.
DropboxStorageProvider::Page DropboxStorageProvider::listFolder(const QString &prefix)
{
    const QJsonObject request{{QStringLiteral("include_deleted"), false},
                              {QStringLiteral("path"), remotePath(prefix)},
                              {QStringLiteral("recursive"), true}};
    const auto [body, response] = rpc(QStringLiteral("files/list_folder"), request);
    if (response.status == 409) {
        const QString summary = dropboxErrorSummary(body);
        if (summary.contains(QLatin1String("not_found")))
            return {};
        throw StorageError(StorageError::corrupt, summary);
    }
    checkResponse(response);
    return readPage(body, response);
}

DropboxStorageProvider::Page DropboxStorageProvider::continueListing(const QString &cursor)
{
    if (cursor.isEmpty())
        return {};
    const auto [body, response] =
        rpc(QStringLiteral("files/list_folder/continue"), QJsonObject{{QStringLiteral("cursor"), cursor}});
    // The summary must stay in the error's message: changes() searches it for "reset" to recognise
    // a cursor that Dropbox no longer accepts.
    if (response.status == 409)
        throw StorageError(StorageError::corrupt, dropboxErrorSummary(body));
    checkResponse(response);
    return readPage(body, response);
}

// Collects the first page and then the following ones. Deleted entries are ignored, and one
// failing page throws away the whole result, so a caller never gets a partial list.
std::vector<RemoteEntry> DropboxStorageProvider::list(const QString &prefix)
{
    Page page = listFolder(prefix);
    std::vector<RemoteEntry> entries = std::move(page.entries);
    PageGuard pages(QStringLiteral("Dropbox cursor"));
    followPages(std::move(page), pages, [&](Page &next) {
        entries.insert(entries.end(), std::make_move_iterator(next.entries.begin()),
                       std::make_move_iterator(next.entries.end()));
    });
    // Sorting waits until every page is in, as sorted pages joined together need not be sorted.
    // QString's order goes by code unit, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const RemoteEntry &a, const RemoteEntry &b) { return a.path < b.path; });
    return entries;
}

RemoteChanges DropboxStorageProvider::fullListing()
{
    RemoteChanges changes;
    Page page = listFolder(QString());
    changes.entries = std::move(page.entries);
    PageGuard pages(QStringLiteral("Dropbox cursor"));
    changes.cursor =
        followPages(std::move(page), pages, [&](Page &next) {
            changes.entries.insert(changes.entries.end(), std::make_move_iterator(next.entries.begin()),
                                   std::make_move_iterator(next.entries.end()));
        }).cursor;
    // Marks the entries as the complete content rather than a difference, which is why no removed
    // paths are collected here.
    changes.full = true;
    return changes;
}

RemoteChanges DropboxStorageProvider::changes(const std::optional<QString> &cursor)
{
    // An empty cursor is no cursor: handed back every pass, it would otherwise never pull again.
    if (!cursor || cursor->isEmpty())
        return fullListing();
    remotePath(QString()); // the cursor names the root's folder: a root that breaks the rule sends nothing
    RemoteChanges changes;
    try {
        const auto take = [&](Page &page) {
            changes.entries.insert(changes.entries.end(), std::make_move_iterator(page.entries.begin()),
                                   std::make_move_iterator(page.entries.end()));
            changes.removed += page.removed;
        };
        Page page = continueListing(*cursor);
        // followPages() passes on only the pages after this one, so the first must be taken by
        // hand or its changes would be lost.
        take(page);
        PageGuard pages(QStringLiteral("Dropbox cursor"));
        pages.start(*cursor);
        changes.cursor = followPages(std::move(page), pages, take).cursor;
    } catch (const StorageError &error) {
        // Only a cursor reset is answered with a fresh listing. Other corrupt errors, such as
        // "Dropbox listing", and failures like rate limiting go on to the caller. What earlier
        // pages had put into `changes` is dropped, since the full listing replaces it.
        if (error.kind() != StorageError::corrupt || !error.message().contains(QLatin1String("reset")))
            throw;
        return fullListing();
    }
    return changes;
}

// The body is the file itself, so the revision comes from the metadata header of the same answer.
// Bytes and revision thus belong together, which a separate metadata request couldn't promise.
std::optional<RemoteFile> DropboxStorageProvider::read(const QString &path)
{
    const QString remote = remotePath(path);
    const auto [body, response] = content(QStringLiteral("files/download"),
                                          QJsonObject{{QStringLiteral("path"), remote}}, QByteArray(),
                                          dropbox::downloadTimeout);
    if (response.status == 409) {
        const QString summary = dropboxErrorSummary(body);
        if (summary.contains(QLatin1String("not_found")))
            return std::nullopt;
        throw StorageError(StorageError::corrupt, summary);
    }
    checkResponse(response);
    const QByteArray result = response.header(QByteArrayLiteral("Dropbox-API-Result"));
    std::optional<QString> rev;
    if (!result.isEmpty()) {
        if (const std::optional<QJsonValue> metadata = dropbox::parseBody(result))
            rev = dropbox::textMember(*metadata, QStringLiteral("rev"));
    }
    // Content without its revision is refused even though the bytes arrived, because a later
    // ifRevision write would have nothing to compare with.
    if (!rev)
        throw StorageError(StorageError::corrupt, QStringLiteral("download metadata"));
    return RemoteFile{path, response.body, *rev};
}

// Works like read() with a Range header, but gives no revision and so doesn't ask for the
// metadata.
std::optional<QByteArray> DropboxStorageProvider::readHead(const QString &path, qint64 limit)
{
    const auto [body, response] =
        content(QStringLiteral("files/download"), QJsonObject{{QStringLiteral("path"), remotePath(path)}},
                QByteArray(), dropbox::downloadTimeout, headRange(limit));
    if (response.status == 409) {
        const QString summary = dropboxErrorSummary(body);
        if (summary.contains(QLatin1String("not_found")))
            return std::nullopt;
        throw StorageError(StorageError::corrupt, summary);
    }
    // An empty file has no first byte to send.
    if (response.status == 416)
        return QByteArray();
    // Accepts a 200 as well as a 206, so the body may be the whole file if the range was not
    // applied; hence the cut that follows.
    checkResponse(response);
    return cutToHead(response.body, limit);
}

// The common end of both upload paths. A 409 is sorted out first because it carries the write
// conflict, which checkResponse() would turn into a plain corrupt error.
QString DropboxStorageProvider::revisionOfUpload(const Answer &answer)
{
    const auto &[body, response] = answer;
    if (response.status == 409)
        dropbox::throwUploadRefusal(dropboxErrorSummary(body));
    checkResponse(response);
    const std::optional<QString> rev = dropbox::textMember(body.value_or(QJsonValue()), QStringLiteral("rev"));
    if (!rev || !isJsonAnswer(response))
        throw StorageError(StorageError::corrupt, QStringLiteral("upload result"));
    return *rev;
}

QString DropboxStorageProvider::uploadWhole(const QString &remote, const QByteArray &bytes, const QJsonObject &mode)
{
    return revisionOfUpload(content(QStringLiteral("files/upload"), dropbox::commitInfo(remote, mode), bytes, dropbox::uploadTimeout));
}

// Sends the file as start, any number of appends, and finish. For 128 MiB plus one byte, start
// carries 8 MiB, fifteen appends bring the offset to 128 MiB, and finish carries the last byte.
// The target path and the write condition go only with finish, so a failure before it leaves the
// existing file untouched.
QString DropboxStorageProvider::uploadInSession(const QString &remote, const QByteArray &bytes,
                                                const QJsonObject &mode)
{
    const qint64 total = bytes.size();
    // The threshold is set by the constructor's caller and may be below one chunk. The minimum
    // keeps first() within the data, and finish then sends an empty rest.
    qint64 offset = std::min(sessionChunkSize, total);
    const auto started = content(QStringLiteral("files/upload_session/start"),
                                 QJsonObject{{QStringLiteral("close"), false}}, bytes.first(offset), dropbox::uploadTimeout);
    // Start and append don't name the target file, so a 409 here can't be a write conflict and is
    // reported as corrupt. The same holds for the appends below.
    if (started.second.status == 409)
        throw StorageError(StorageError::corrupt, dropboxErrorSummary(started.first));
    checkResponse(started.second);
    const std::optional<QString> session =
        dropbox::textMember(started.first.value_or(QJsonValue()), QStringLiteral("session_id"));
    if (!session || session->isEmpty() || !isJsonAnswer(started.second))
        throw StorageError(StorageError::corrupt, QStringLiteral("upload session"));
    // The offset must equal the number of bytes already sent, or Dropbox refuses the chunk. A
    // double holds whole numbers exactly up to 2^53, far above any file size expected here.
    const auto cursorAt = [&](qint64 at) {
        return QJsonObject{{QStringLiteral("offset"), double(at)}, {QStringLiteral("session_id"), *session}};
    };
    // The last chunk travels with the commit, so at least one byte is left for it when there is one.
    while (total - offset > sessionChunkSize) {
        const auto appended =
            content(QStringLiteral("files/upload_session/append_v2"),
                    QJsonObject{{QStringLiteral("close"), false}, {QStringLiteral("cursor"), cursorAt(offset)}},
                    bytes.sliced(offset, sessionChunkSize), dropbox::uploadTimeout);
        if (appended.second.status == 409)
            throw StorageError(StorageError::corrupt, dropboxErrorSummary(appended.first));
        checkResponse(appended.second);
        // Advances only after the append has been accepted, so the next cursor counts just the
        // bytes Dropbox has taken.
        offset += sessionChunkSize;
    }
    return revisionOfUpload(content(
        QStringLiteral("files/upload_session/finish"),
        QJsonObject{{QStringLiteral("commit"), dropbox::commitInfo(remote, mode)}, {QStringLiteral("cursor"), cursorAt(offset)}},
        bytes.sliced(offset), dropbox::uploadTimeout));
}

// A file of exactly the threshold still goes up in one request; one byte more opens a session. The
// path is checked before either starts.
QString DropboxStorageProvider::write(const QString &path, const QByteArray &bytes, const WriteCondition &condition)
{
    const QString remote = remotePath(path);
    const QJsonObject mode = dropbox::uploadMode(condition);
    if (bytes.size() > m_sessionThreshold)
        return uploadInSession(remote, bytes, mode);
    return uploadWhole(remote, bytes, mode);
}

// Names the account and also proves that the repository folder can be written and read. The label
// falls back from the email to the display name to "Dropbox", so it is never empty.
ProviderAccount DropboxStorageProvider::account()
{
    remotePath(QString()); // a root that breaks the path rule is refused before anything is sent
    const auto [body, response] = rpc(QStringLiteral("users/get_current_account"), std::nullopt);
    checkResponse(response);
    const QJsonValue me = body.value_or(QJsonValue());
    QString label = dropbox::textMember(me, QStringLiteral("email")).value_or(QString());
    if (label.isEmpty())
        label = dropbox::textMember(storage::jsonMember(me, QStringLiteral("name")), QStringLiteral("display_name"))
                    .value_or(QString());
    if (label.isEmpty())
        label = QStringLiteral("Dropbox");
    // Overwrites without a condition, because the probe file is left in place and an earlier check
    // may already have created it.
    write(dropbox::probePath, QByteArrayLiteral("ok"), WriteCondition{WriteCondition::overwrite, QString()});
    const std::optional<RemoteFile> back = read(dropbox::probePath);
    if (!back || back->bytes != "ok")
        throw StorageError(StorageError::corrupt, QStringLiteral("probe"));
    return ProviderAccount{label, dropbox::textMember(me, QStringLiteral("account_id"))};
}

// Expects a path in Dropbox's form, as remotePath() or a listing gives it, not a repository path.
// Something already gone counts as deleted, so a removal that broke off halfway can be run again.
void DropboxStorageProvider::deletePath(const QString &remote)
{
    const auto [body, response] = rpc(QStringLiteral("files/delete_v2"), QJsonObject{{QStringLiteral("path"), remote}});
    if (response.status == 409) {
        const QString summary = dropboxErrorSummary(body);
        if (summary.contains(QLatin1String("not_found")))
            return;
        throw StorageError(StorageError::corrupt, summary);
    }
    checkResponse(response);
}

// With a root, one delete takes the folder and everything in it. Without one, the repository is
// the app folder itself, so its direct children are deleted one by one. The listing isn't
// recursive because deleting a folder takes its contents along.
void DropboxStorageProvider::removeRepository()
{
    const QString remote = remotePath(QString());
    if (!remote.isEmpty()) {
        deletePath(remote);
        return;
    }
    auto answer = rpc(QStringLiteral("files/list_folder"),
                      QJsonObject{{QStringLiteral("path"), QString()}, {QStringLiteral("recursive"), false}});
    PageGuard pages(QStringLiteral("Dropbox cursor"));
    for (;;) {
        const auto &[body, response] = answer;
        if (response.status == 409)
            throw StorageError(StorageError::corrupt, dropboxErrorSummary(body));
        checkResponse(response);
        // Taken for an empty folder, a page that isn't a listing would report the repository gone.
        const QJsonValue entries = optionalMember(body, QStringLiteral("entries"));
        const QJsonValue more = optionalMember(body, QStringLiteral("has_more"));
        const std::optional<QString> cursor =
            storage::optionalStringFromJson(optionalMember(body, QStringLiteral("cursor")));
        if (!isJsonAnswer(response) || !entries.isArray() || !more.isBool() || (more.toBool() && !cursor))
            throw StorageError(StorageError::corrupt, QStringLiteral("Dropbox listing"));
        // Reads the raw entries instead of using readPage(), which would leave out folders and dot
        // files; here those must go too, the probe file included.
        for (const QJsonValue &entry : entries.toArray()) {
            if (const std::optional<QString> lower = dropbox::textMember(entry, QStringLiteral("path_lower")))
                deletePath(*lower);
        }
        if (!more.toBool())
            return;
        pages.next(*cursor, entries.toArray());
        // `body` and `response` refer into `answer`, so this assignment replaces what they show.
        // The cursor and the entries are values of their own and stay valid up to here.
        answer = rpc(QStringLiteral("files/list_folder/continue"), QJsonObject{{QStringLiteral("cursor"), *cursor}});
    }
}

// Returns true or throws; it never returns false. Once it succeeds, Dropbox no longer accepts the
// token, so calls that still need it, such as removeRepository(), have to come first.
bool DropboxStorageProvider::revoke()
{
    const auto [body, response] = rpc(QStringLiteral("auth/token/revoke"), std::nullopt);
    checkResponse(response);
    return true;
}

} // namespace velm::sync
