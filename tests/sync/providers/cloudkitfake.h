#pragma once

// The CloudKit stand-in (cloudkit_fake.py beside this file) as the tests drive it.

#include "sync/providers/icloudprovider.h"
#include "tests/sync/providers/controlledfake.h"

#include <QJsonObject>
#include <QUrl>
#include <memory>

namespace velm::testing {

class CloudKitFake : public ControlledFake {
public:
    static QString apiToken() { return QString(64, u'a'); }

    sync::CloudKitEndpoint endpoint() const
    {
        return {QUrl(base() + QStringLiteral("/database/1/")), true};
    }

    // A session holding the fake's current web-auth token.
    std::shared_ptr<sync::MemoryCloudKitSession> session()
    {
        return std::make_shared<sync::MemoryCloudKitSession>(apiToken(), webToken());
    }

    std::unique_ptr<sync::ICloudStorageProvider>
    provider(std::shared_ptr<sync::CloudKitSession> session, const QString &root,
             std::shared_ptr<sync::HttpTransport> transport = std::make_shared<sync::NetworkTransport>())
    {
        return std::make_unique<sync::ICloudStorageProvider>(std::move(session), std::move(transport), root,
                                                             endpoint());
    }

    QJsonObject state() { return control(QStringLiteral("state")); }
    QString webToken() { return state().value("webToken").toString(); }

    // The record as the fake keeps it: {"found", "record" (as a lookup answers), "stored" (its fields)}.
    QJsonObject record(const QString &recordName)
    {
        return control(QStringLiteral("record"), {{QStringLiteral("recordName"), recordName}});
    }
    // As another device: a record with these fields (the zone is made when missing).
    void putRecord(const QString &recordName, const QJsonObject &fields,
                   const QString &recordType = QStringLiteral("RepositoryFile"))
    {
        control(QStringLiteral("record"), {{QStringLiteral("recordName"), recordName},
                                           {QStringLiteral("fields"), fields},
                                           {QStringLiteral("recordType"), recordType}});
    }
    void deleteRecord(const QString &recordName)
    {
        control(QStringLiteral("delete"), {{QStringLiteral("recordName"), recordName}});
    }

    // Answers the next `times` requests of an operation matching the pattern ("records/modify",
    // or a pattern of the path for the asset addresses, such as "/upload/.*") with this.
    void faultOn(const QString &operationPattern, int status, const QJsonValue &body = {},
                 const QList<std::pair<QString, QString>> &headers = {}, int times = 1,
                 const std::optional<QByteArray> &raw = std::nullopt)
    {
        addFault({{QStringLiteral("path"), operationPattern}}, status, body, headers, times, raw);
    }
};

} // namespace velm::testing
