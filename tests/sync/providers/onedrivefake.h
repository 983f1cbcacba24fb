#pragma once

// The OneDrive stand-in (onedrive_fake.py beside this file) as the tests drive it.

#include "sync/providers/onedriveprovider.h"
#include "tests/sync/providers/controlledfake.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <memory>

namespace velm::testing {

class OneDriveFake : public ControlledFake {
public:
    QUrl graph() const { return QUrl(base() + QStringLiteral("/v1.0/")); }

    std::unique_ptr<sync::OneDriveStorageProvider>
    provider(std::shared_ptr<sync::AccessTokenSource> tokens, const QString &root,
             std::shared_ptr<sync::HttpTransport> transport = std::make_shared<sync::NetworkTransport>())
    {
        return std::make_unique<sync::OneDriveStorageProvider>(std::move(tokens), std::move(transport), root,
                                                               graph());
    }

    // Files below the application folder by path: {id, eTag, size, sha256, text}.
    QJsonObject files() { return control(QStringLiteral("tree")).value("files").toObject(); }
    QString itemId(const QString &path)
    {
        return control(QStringLiteral("id"), {{QStringLiteral("path"), path}}).value("id").toString();
    }

    // As another device: the file at the path below the application folder gets these bytes.
    QString put(const QString &path, const QByteArray &text)
    {
        return control(QStringLiteral("put"),
                       {{QStringLiteral("path"), path}, {QStringLiteral("text"), QString::fromUtf8(text)}})
            .value("eTag")
            .toString();
    }
};

} // namespace velm::testing
