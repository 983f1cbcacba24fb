#pragma once

#include "sync/transport/httptransport.h"
#include "sync/transport/pageguard.h"
#include "sync/transport/storageerror.h"
#include "sync/transport/storageprovider.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A repository kept in OneDrive's application folder through the Microsoft Graph drive API.
// Files are addressed by path below the application folder; the change feed names items by id,
// so what the provider learns of folder ids travels in its cursor, never in the provider.
namespace velm::sync {

class OneDriveStorageProvider : public StorageProvider, public RepositoryRemoval {
public:
    static constexpr qint64 simpleUploadLimit = 4194304; // larger files take an upload session
    static constexpr qint64 chunkSize = 10485760;

    // base: the Graph endpoint, such as "https://graph.microsoft.com/v1.0/".
    OneDriveStorageProvider(std::shared_ptr<AccessTokenSource> tokens, std::shared_ptr<HttpTransport> transport,
                            const QString &root, const QUrl &base);

    const QString &root() const { return m_root; }

    ProviderKind kind() const override;
    ProviderAccount account() override;
    std::optional<RemoteFile> read(const QString &path) override;
    // A ranged download of the first bytes.
    std::optional<QByteArray> readHead(const QString &path, qint64 limit) override;
    QString write(const QString &path, const QByteArray &bytes, const WriteCondition &condition) override;
    std::vector<RemoteEntry> list(const QString &prefix) override;
    RemoteChanges changes(const std::optional<QString> &cursor) override;

    void removeRepository() override;

    // The URL of a repository path below the root folder, followed by the suffix. Throws corrupt
    // "path" for a path or root that breaks the path rule.
    QUrl itemUrl(const QString &path, const QString &suffix) const;
    // Whether a link from an answer may carry the token: https on the base URL's host and port
    // (plain http only when the base itself is a loopback http address).
    bool isTrustedLink(const QUrl &url) const;

private:
    using Answer = std::pair<std::optional<QJsonValue>, HttpResponse>;
    using FolderCache = QHash<QString, QString>; // drive item id -> repository path

    struct RootFolder {
        QString id;
        QString path; // its full drive path
    };

    struct DeltaCursor {
        QString link;
        FolderCache folders;
    };

    Answer get(const QUrl &url);
    // read(), or with a limit only the file's first bytes as readHead asks for them.
    std::optional<RemoteFile> readFile(const QString &path, std::optional<qint64> headLimit);
    void deleteItem(const QUrl &url);
    HttpResponse sendUnauthenticated(const HttpRequest &request);
    QString uploadInChunks(const QString &path, const QByteArray &bytes, const WriteCondition &condition);
    void listUnder(const QString &path, std::vector<RemoteEntry> &entries);
    QUrl nextLink(const std::optional<QJsonValue> &body, const char *refusal) const;
    // The next page's link, or an empty URL after the last page; a link met before in the walk,
    // or a walk past its page limit, throws the guard's corrupt error.
    QUrl nextPage(const std::optional<QJsonValue> &body, PageGuard &pages) const;
    HttpResponse sendConditional(const QByteArray &method, const QUrl &url, const QByteArray &type,
                                 const QByteArray &body, const WriteCondition &condition);

    RemoteChanges changesFrom(const std::optional<QString> &cursor, bool restarted);
    RemoteChanges fullListing();
    std::optional<DeltaCursor> readCursor(const std::optional<QString> &cursor) const;
    static QString writeCursor(const QString &link, const FolderCache &folders);
    RootFolder rootFolder();
    std::optional<QString> parentPath(const QJsonValue &item, FolderCache &folders, const RootFolder &root);

    std::shared_ptr<AccessTokenSource> m_tokens;
    std::shared_ptr<HttpTransport> m_transport;
    QString m_root;
    QUrl m_base;
};

namespace onedrive {

// Answers go no deeper than this.
inline constexpr int jsonDepthLimit = 192;
inline constexpr int requestTimeout = 120000;
inline constexpr int transferTimeout = 300000;

std::optional<QJsonValue> parseBody(const QByteArray &body);
// Passes 2xx; throws the storage error for any other status.
void checkResponse(const HttpResponse &response);
// The "value" array of a page of children or of the delta. Graph answers JSON objects only, so
// a page that isn't one, or has no such array, throws corrupt with the refusal.
QJsonArray pageValues(const std::optional<QJsonValue> &body, const HttpResponse &response,
                      const char *refusal);
// "OneDrive <status>", then the service's error code cut to its letters, digits, marks and "_"
// (48 at most).
QString describeFailure(const HttpResponse &response);
// A URL from an answer: a string that parses as an http or https URL; nothing otherwise.
std::optional<QUrl> urlFromJson(const QJsonValue &value);
// The text member, or nothing when it is absent or no text.
std::optional<QString> stringMember(const QJsonValue &value, const QString &name);
// Present and not null, whatever its value.
bool hasMember(const QJsonValue &value, const QString &name);
// A drive path against a base drive path: "" when equal, the percent-decoded rest below it, or
// nothing for a path outside it.
std::optional<QString> relativeDrivePath(const QString &drivePath, const QString &base);

} // namespace onedrive

} // namespace velm::sync
