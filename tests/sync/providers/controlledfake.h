#pragma once

// A stand-in for a web service written in Python beside the tests (box_fake.py and the like) as
// the tests drive it: started by the test, steered through its control requests, and a token
// source that hands out the token it accepts.

#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"
#include "sync/transport/storageprovider.h"
#include "tests/sync/transport/httpfake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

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

// The paths of listed or changed entries, in their order.
inline QStringList pathsOf(const std::vector<sync::RemoteEntry> &entries)
{
    QStringList paths;
    for (const sync::RemoteEntry &entry : entries)
        paths.append(entry.path);
    return paths;
}

// A fake that prints {"ready": true, "port": N} and takes POST /_control/<operation>.
class ControlledFake : public PythonServer {
public:
    // script: the path of the fake's Python file.
    QString start(const QString &script) { return launch({script}); }

    int port() const { return ports.value(QLatin1String("port")).toInt(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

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

    // Answers the next `times` requests that the fields of `match` pick with this instead. A
    // "cut" member in `match` sends only that many bytes of the body before the connection drops.
    void addFault(QJsonObject match, int status, const QJsonValue &body,
                  const QList<std::pair<QString, QString>> &headers, int times, const std::optional<QByteArray> &raw)
    {
        QJsonArray headerList;
        for (const auto &[name, value] : headers)
            headerList.append(QJsonArray{name, value});
        match.insert(QStringLiteral("status"), status);
        match.insert(QStringLiteral("headers"), headerList);
        match.insert(QStringLiteral("times"), times);
        if (!body.isUndefined())
            match.insert(QStringLiteral("body"), body);
        if (raw)
            match.insert(QStringLiteral("raw"), QString::fromUtf8(*raw));
        control(QStringLiteral("fault"), match);
    }

    // Answers the next `times` requests of the method (any when empty) to a path matching the
    // pattern with this.
    void fault(const QByteArray &method, const QString &pathPattern, int status, const QJsonValue &body = {},
               const QList<std::pair<QString, QString>> &headers = {}, int times = 1,
               const std::optional<QByteArray> &raw = std::nullopt)
    {
        QJsonObject match{{QStringLiteral("path"), pathPattern}};
        if (!method.isEmpty())
            match.insert(QStringLiteral("method"), QString::fromLatin1(method));
        addFault(match, status, body, headers, times, raw);
    }

protected:
    sync::NetworkTransport m_transport;
};

} // namespace velm::testing
