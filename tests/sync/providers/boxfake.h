#pragma once

// The Box stand-in (box_fake.py beside this file) as the tests drive it: started by the test,
// steered through its control requests, and a token source that hands out the token it accepts.

#include "sync/providers/boxprovider.h"
#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/transport/httpfake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <functional>
#include <optional>

namespace velm::testing {

// Hands out one fixed token; counts what it was asked.
class FixedTokens : public sync::AccessTokenSource {
public:
    explicit FixedTokens(const QString &token = QStringLiteral("box-token")) : m_token(token) {}
    QString token() override
    {
        ++asked;
        return m_token;
    }
    bool invalidate() override { return invalidated++ > 0; }

    int asked = 0;
    int invalidated = 0;

private:
    QString m_token;
};

struct StorageFailure {
    int kind = -1; // -1: nothing was thrown
    QString message;
    std::optional<QString> detail;
    double retryAfter = 0;
};

inline StorageFailure storageFailure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const sync::StorageError &error) {
        return {error.kind(), error.message(), error.detail(), error.retryAfter()};
    }
    return {};
}

class BoxFake : public PythonServer {
public:
    // script: the path of box_fake.py.
    QString start(const QString &script) { return launch({script}); }

    int port() const { return ports.value(QLatin1String("port")).toInt(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    sync::BoxStorageProvider::Endpoints endpoints() const
    {
        return {QUrl(base() + QStringLiteral("/2.0/")), QUrl(base() + QStringLiteral("/api/2.0/"))};
    }

    // Runs one control operation; the fake's answer, or an object with "failed" when there was none.
    QJsonObject control(const QString &operation, const QJsonObject &request = {})
    {
        sync::HttpRequest post(QByteArrayLiteral("POST"),
                               QUrl(base() + QStringLiteral("/_control/") + operation), 120000);
        post.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
        post.body = QJsonDocument(request).toJson(QJsonDocument::Compact);
        try {
            const sync::HttpResponse response = m_transport.send(post);
            if (response.status != 200)
                return {{QStringLiteral("failed"), QString::fromUtf8(response.body)}};
            return QJsonDocument::fromJson(response.body).object();
        } catch (const sync::TransportError &error) {
            return {{QStringLiteral("failed"), error.detail()}};
        }
    }

    // The requests the fake saw since the last call.
    QList<QJsonObject> requests()
    {
        QList<QJsonObject> taken;
        for (const QJsonValue &request : control(QStringLiteral("requests")).value("requests").toArray())
            taken.append(request.toObject());
        return taken;
    }

    // Files below the account's root: path -> {id, etag, size, sha1, text}.
    QJsonObject files() { return control(QStringLiteral("tree")).value("files").toObject(); }
    QStringList folders()
    {
        QStringList names;
        for (const QJsonValue &name : control(QStringLiteral("tree")).value("folders").toArray())
            names.append(name.toString());
        return names;
    }

    // Answers the next `times` requests of the method to a path matching the pattern with this.
    void fault(const QByteArray &method, const QString &pathPattern, int status, const QJsonValue &body = {},
               const QList<std::pair<QString, QString>> &headers = {}, int times = 1,
               const std::optional<QByteArray> &raw = std::nullopt)
    {
        QJsonArray headerList;
        for (const auto &[name, value] : headers)
            headerList.append(QJsonArray{name, value});
        QJsonObject request{{QStringLiteral("path"), pathPattern},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("headers"), headerList},
                            {QStringLiteral("times"), times}};
        if (!method.isEmpty())
            request.insert(QStringLiteral("method"), QString::fromLatin1(method));
        if (!body.isUndefined())
            request.insert(QStringLiteral("body"), body);
        if (raw)
            request.insert(QStringLiteral("raw"), QString::fromUtf8(*raw));
        control(QStringLiteral("fault"), request);
    }

    // As another device: a new file or a new version of the file at the path (below the root).
    QJsonObject put(const QString &path, const QByteArray &text)
    {
        return control(QStringLiteral("put"),
                       {{QStringLiteral("path"), path}, {QStringLiteral("text"), QString::fromUtf8(text)}});
    }

private:
    sync::NetworkTransport m_transport;
};

} // namespace velm::testing
