#pragma once

#include "sync/transport/httptransport.h"
#include "sync/transport/pageguard.h"
#include "sync/transport/storageerror.h"
#include "sync/transport/storageprovider.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A repository kept in the Dropbox app folder through Dropbox's HTTP API v2. Dropbox addresses
// files by path, so the provider keeps nothing between calls: its change cursor is Dropbox's own
// listing cursor.
namespace velm::sync {

// The "Dropbox-API-Arg" header: the argument as compact JSON in key order, every character
// outside printable ASCII written as "\uXXXX" (lower-case hex, two for a character outside the
// basic plane), so that the header holds only ASCII.
QByteArray dropboxApiArg(const QJsonObject &argument);

// The body's "error_summary" text; empty when there is none.
QString dropboxErrorSummary(const std::optional<QJsonValue> &body);

class DropboxStorageProvider : public StorageProvider, public RepositoryRemoval {
public:
    // Above this many bytes a file goes up through an upload session: one upload takes at most
    // 150 MB, and attachments reach 250 MB.
    static constexpr qint64 defaultSessionThreshold = 134217728; // 128 MiB
    static constexpr qint64 sessionChunkSize = 8388608;          // 8 MiB

    // api and content: Dropbox's two endpoints, each with the path "/2/".
    DropboxStorageProvider(std::shared_ptr<AccessTokenSource> tokens, std::shared_ptr<HttpTransport> transport,
                           const QString &root, const QUrl &api, const QUrl &content,
                           qint64 sessionThreshold = defaultSessionThreshold);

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
    bool revoke() override;

    // The Dropbox path of a repository path: "" for the app folder itself, else "/" and the
    // root and path joined. Throws corrupt "path" for a path (or root) that breaks the path rule.
    QString remotePath(const QString &path) const;
    // The repository path of a listed "path_display", or nothing when it lies outside the root or
    // breaks the path rule.
    std::optional<QString> relativePath(const QString &pathDisplay) const;

private:
    using Answer = std::pair<std::optional<QJsonValue>, HttpResponse>;

    struct Page {
        std::vector<RemoteEntry> entries;
        QStringList removed;
        QString cursor;
        bool more = false;
        QJsonArray listed; // the entries on the page, kept or not
    };

    Answer rpc(const QString &endpoint, const std::optional<QJsonObject> &body);
    // range: a Range header for a download, or empty.
    Answer content(const QString &endpoint, const QJsonObject &argument, const QByteArray &body, int timeout,
                   const QByteArray &range = {});
    void checkResponse(const HttpResponse &response) const;
    // A listing page as Dropbox documents it (an object with an "entries" array, a "cursor" text
    // and a boolean "has_more"); anything else, such as a sign-in page or an error object, throws
    // corrupt "Dropbox listing" rather than pass for an empty page.
    Page readPage(const std::optional<QJsonValue> &body, const HttpResponse &response) const;
    // Fetches the pages after `page` while it says more follow, handing each to `take`.
    template <typename Take> Page followPages(Page page, PageGuard &pages, Take take);
    Page listFolder(const QString &prefix);
    Page continueListing(const QString &cursor);
    RemoteChanges fullListing();
    QString uploadWhole(const QString &remote, const QByteArray &bytes, const QJsonObject &mode);
    QString uploadInSession(const QString &remote, const QByteArray &bytes, const QJsonObject &mode);
    QString revisionOfUpload(const Answer &answer);
    void deletePath(const QString &remote);

    std::shared_ptr<AccessTokenSource> m_tokens;
    std::shared_ptr<HttpTransport> m_transport;
    QString m_root;
    QUrl m_api;
    QUrl m_content;
    qint64 m_sessionThreshold;
};

} // namespace velm::sync
