#pragma once

// The Dropbox stand-in (dropbox_fake.py beside this file) as the tests drive it.

#include "sync/providers/dropboxprovider.h"
#include "tests/sync/providers/controlledfake.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <memory>

namespace velm::testing {

class DropboxFake : public ControlledFake {
public:
    QUrl api() const { return QUrl(base() + QStringLiteral("/api/2/")); }
    QUrl content() const { return QUrl(base() + QStringLiteral("/content/2/")); }

    std::unique_ptr<sync::DropboxStorageProvider>
    provider(std::shared_ptr<sync::AccessTokenSource> tokens, const QString &root, qint64 sessionThreshold,
             std::shared_ptr<sync::HttpTransport> transport = std::make_shared<sync::NetworkTransport>())
    {
        return std::make_unique<sync::DropboxStorageProvider>(std::move(tokens), std::move(transport), root,
                                                              api(), content(), sessionThreshold);
    }

    // Files by their Dropbox path as first written: {rev, size, sha256, text}.
    QJsonObject files() { return control(QStringLiteral("tree")).value("files").toObject(); }

    // Answers the next `times` requests to an endpoint matching the pattern with this.
    void fault(const QString &endpointPattern, int status, const QJsonValue &body = {},
               const QList<std::pair<QString, QString>> &headers = {}, int times = 1,
               const std::optional<QByteArray> &raw = std::nullopt)
    {
        addFault({{QStringLiteral("endpoint"), endpointPattern}}, status, body, headers, times, raw);
    }

    // As another device: the file at the Dropbox path ("/Notes/a.json") gets these bytes.
    QString put(const QString &path, const QByteArray &text)
    {
        return control(QStringLiteral("put"),
                       {{QStringLiteral("path"), path}, {QStringLiteral("text"), QString::fromUtf8(text)}})
            .value("rev")
            .toString();
    }
};

} // namespace velm::testing
