#pragma once

#include "sync/providers/cloudkit.h"
#include "sync/transport/storageprovider.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>

// A repository kept in the user's iCloud: every file is one "RepositoryFile" record of the zone
// "Velmora" in the private database, small files inside the record, larger ones as an asset.
// The provider keeps nothing between calls; its change cursor is the zone's sync token.
namespace velm::sync {

// Up to this many bytes a file travels inside its record.
inline constexpr qsizetype cloudKitInlineLimit = 524288;

// The record name of a zone path: its UTF-8 with every byte but letters, digits, "-", "." and "~"
// as "%XX"; "sha256-" and the path's SHA-256 when that is longer than 255 characters.
QString cloudKitRecordName(const QString &zonePath);
// The zone path a record name was made from; nothing for a "sha256-" name or one that doesn't
// decode.
std::optional<QString> pathFromRecordName(const QString &recordName);

// What the change feed tells of one record.
struct CloudKitRecordInfo {
    QString zonePath;
    QString revision;
    qint64 size = 0;
};
std::optional<CloudKitRecordInfo> cloudKitRecordInfo(const QJsonObject &record);

// A storage error that says the zone is missing.
bool isZoneNotFound(const StorageError &error);

class ICloudStorageProvider : public StorageProvider {
public:
    // Sends nothing.
    ICloudStorageProvider(std::shared_ptr<CloudKitSession> session, std::shared_ptr<HttpTransport> transport,
                          const QString &root, const CloudKitEndpoint &endpoint);

    const QString &root() const { return m_root; }

    ProviderKind kind() const override;
    ProviderAccount account() override;
    std::optional<RemoteFile> read(const QString &path) override;
    // A ranged download of the first bytes where the record holds an asset.
    std::optional<QByteArray> readHead(const QString &path, qint64 limit) override;
    QString write(const QString &path, const QByteArray &bytes, const WriteCondition &condition) override;
    std::vector<RemoteEntry> list(const QString &prefix) override;
    RemoteChanges changes(const std::optional<QString> &cursor) override;

    // Root, "/" and the path (the path alone without a root). Throws corrupt "path" for an
    // unsafe path.
    QString remotePath(const QString &path) const;
    // The repository path of a zone path; nothing outside the root.
    std::optional<QString> localPath(const QString &zonePath) const;

private:
    struct Feed {
        std::map<QString, CloudKitRecordInfo> changed;
        std::set<QString> deleted;
        QString token;
        bool full = false;
    };

    CloudKitResponse request(const QString &operation, const QJsonObject &body);
    // The first element of the named array of a 2xx answer, else the whole answer.
    static QJsonObject itemOf(const CloudKitResponse &response, const char *array);
    [[noreturn]] void fail(const QString &code, const QJsonObject &item, const CloudKitResponse &response);

    void ensureZone();
    // With a limit, an asset's first bytes only (a ranged download).
    QByteArray recordBytes(const QJsonObject &record, std::optional<qint64> headLimit = std::nullopt);
    std::optional<RemoteFile> readFile(const QString &path, std::optional<qint64> headLimit);
    QString writeRecord(const QString &recordName, const QString &zonePath, const QByteArray &bytes,
                        const WriteCondition &condition);
    QJsonObject uploadAsset(const QString &recordName, const QByteArray &bytes);
    QString userRecordName();
    Feed fetchChanges(const std::optional<QString> &token);
    std::optional<RemoteEntry> entryFor(const CloudKitRecordInfo &info) const;

    std::shared_ptr<CloudKitSession> m_session;
    std::shared_ptr<HttpTransport> m_transport;
    QString m_root;
    QUrl m_baseUrl;
    bool m_allowLoopbackHttp = false;
};

} // namespace velm::sync
