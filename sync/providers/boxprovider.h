#pragma once

#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"
#include "sync/transport/storageprovider.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// A repository kept in one folder of a Box account, reached through the Box 2.0 API. Box
// addresses folders and files by ids, so the provider keeps what it learnt of both: folder paths
// to folder ids, and per folder the files of its last listing. Other devices change Box behind
// these caches, so every answer that says an id is gone flushes or corrects them and the request
// is made once more.
namespace velm::sync {

class BoxStorageProvider : public StorageProvider, public RepositoryRemoval {
public:
    struct Item {
        QString id;
        QString etag; // empty when a listing gave none
        qint64 size = 0;
    };

    struct Endpoints {
        QUrl api;    // ".../2.0/"
        QUrl upload; // ".../api/2.0/"
    };

    struct FolderListing {
        QHash<QString, Item> files;
        QStringList folders; // in the order Box listed them
    };

    // The folder that a repository takes when its configuration names none.
    static constexpr const char *defaultFolderName = "Velmora";
    // Box's own addresses; the sync service passes them.
    static Endpoints boxEndpoints();

    BoxStorageProvider(std::shared_ptr<AccessTokenSource> tokens, std::shared_ptr<HttpTransport> transport,
                       const QString &folder, qint64 partThreshold, const Endpoints &endpoints);

    const QString &folderName() const { return m_folderName; }

    // How the provider waits before asking Box again (a download or a commit not ready yet);
    // milliseconds. The thread sleeps unless something else is set.
    void setSleep(std::function<void(int milliseconds)> sleep);

    ProviderKind kind() const override;
    ProviderAccount account() override;
    std::optional<RemoteFile> read(const QString &path) override;
    // A ranged download of the first bytes.
    std::optional<QByteArray> readHead(const QString &path, qint64 limit) override;
    QString write(const QString &path, const QByteArray &bytes, const WriteCondition &condition) override;
    std::vector<RemoteEntry> list(const QString &prefix) override;
    RemoteChanges changesUnder(const std::optional<QString> &cursor, const QString &prefix) override;
    RemoteChanges changes(const std::optional<QString> &cursor) override;

    void removeRepository() override;

private:
    using Answer = std::pair<std::optional<QJsonValue>, HttpResponse>;
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    enum class Placement { found, outside, unplaced };

    // largestAnswer: of the body, a JSON answer's unless the caller knows the file's size.
    Answer get(const QUrl &url, qint64 largestAnswer = largestJsonAnswer, const Headers &extraHeaders = {});
    Answer post(const QUrl &url, const QJsonValue &value, const Headers &extraHeaders);
    QUrl apiUrl(const QString &path) const;
    QUrl uploadUrl(const QString &path) const;
    QUrl itemsUrl(const QString &folderId, const std::optional<QString> &marker) const;
    QUrl eventsUrl(const QString &position) const;
    void sleepBeforeRetry(const HttpResponse &response);

    std::optional<QString> resolveFolder(const QString &path, bool create);
    std::optional<QString> childFolder(const QString &name, const QString &parentId, bool create);
    FolderListing listFolder(const QString &folderId, const QString &folderPath);
    std::optional<Item> findFile(const QString &name, const QString &folderId, const QString &folderPath);
    // range: a Range header, or empty for the whole file.
    std::optional<QByteArray> download(const QString &fileId, const std::optional<QString> &versionId, qint64 size,
                                       const QByteArray &range = {});
    // read(), or with a limit only the file's first bytes as readHead asks for them.
    std::optional<RemoteFile> readFile(const QString &path, std::optional<qint64> headLimit);
    std::vector<RemoteEntry> listTree(const QString &prefix);
    template <typename Body> auto withFolderRetry(Body body) -> decltype(body());

    Item writeFile(const QByteArray &bytes, const QString &name, const QString &folderId,
                   const QString &folderPath, const WriteCondition &condition);
    Item upload(const QByteArray &bytes, const QString &name, const QString &folderId,
                const std::optional<QString> &fileId, const std::optional<QString> &etag);
    Item uploadInParts(const QByteArray &bytes, const QString &name, const QString &folderId,
                       const std::optional<QString> &fileId, const std::optional<QString> &etag);

    std::optional<RemoteChanges> changesFromEvents(const QString &position, const QString &prefix);
    std::pair<Placement, QString> repositoryPath(const QJsonValue &source, const QString &name,
                                                 const QString &repositoryFolderId) const;
    QString streamPositionNow();

    void forgetFile(const QString &folderId, const QString &name);

    std::shared_ptr<AccessTokenSource> m_tokens;
    std::shared_ptr<HttpTransport> m_transport;
    QString m_folderName;
    qint64 m_partThreshold;
    QUrl m_apiBase;
    QUrl m_uploadBase;
    std::recursive_mutex m_mutex;
    QHash<QString, QString> m_folderIds;                // folder path ("" for the repository) -> id
    QHash<QString, QHash<QString, Item>> m_folderFiles; // folder id -> name -> file
    std::function<void(int)> m_sleep;
};

} // namespace velm::sync
