/*
 * Plays the server side of HTTP in memory: send() takes a request on whichever thread the client
 * uses and returns a response or throws. The request becomes a key such as "GET api/me", is
 * counted, waits if it matches holdKey, fails if offline is set, is offered to the test's route,
 * and otherwise goes to answer(). Settings written by PUT come back on the next GET with a version
 * one higher. One mutex guards the counters, the route and the settings, and it is free while a
 * request waits or a route runs.
 */
#pragma once

// The account service as the account client's transport sees it, answered in the test's own
// process: the token exchange and renewal, the profile, the settings with their versions, sign-out
// and deletion, the probe. A test can take the network away, answer a request its own way, or hold
// one request on its worker thread until the test lets it go.

#include "account/client/nativeaccountclient.h"
#include "sync/transport/httptransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace velm::testing {

class ScriptedAccount : public sync::HttpTransport {
public:
    using Route = std::function<std::optional<sync::HttpResponse>(const QString &key, const sync::HttpRequest &)>;

    static QUrl base() { return QUrl(QStringLiteral("https://account.test/velmora/")); }

    // "GET api/me", "POST native/token", ...
    static QString keyOf(const sync::HttpRequest &request)
    {
        QString path = request.url.path();
        // The prefix is cut by length: "/velmora/api/me" loses nine characters and leaves
        // "api/me". The query isn't part of the path, so requests that differ only there share a
        // key.
        path.remove(0, base().path().size());
        return QString::fromLatin1(request.method) + u' ' + path;
    }

    static sync::HttpResponse json(int status, const QJsonObject &object)
    {
        sync::HttpResponse response;
        response.status = status;
        response.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        return response;
    }

    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        const QString key = keyOf(request);
        {
            std::lock_guard lock(m_mutex);
            // Counted before the hold and the offline check, so hits() includes requests that are
            // still waiting or that fail.
            ++m_hits[key];
        }
        if (key == holdKey) {
            // The key stays set afterwards, so a later matching request waits too and needs a
            // letGo permit of its own.
            entered.release();
            letGo.acquire();
        }
        // Read after the hold, so a test can still decide the outcome of a request it is holding.
        if (offline)
            throw sync::TransportError(sync::TransportError::offline, QStringLiteral("test"));
        Route custom;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock but called outside it: the mutex isn't recursive, and a route
            // may itself call hits() or setSettings().
            custom = route;
        }
        if (custom)
            if (std::optional<sync::HttpResponse> answer = custom(key, request))
                return *answer;
        return answer(key, request);
    }

    int hits(const QString &key) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_hits.find(key);
        return found == m_hits.end() ? 0 : found->second;
    }

    void setRoute(Route value)
    {
        std::lock_guard lock(m_mutex);
        route = std::move(value);
    }

    void setSettings(const QJsonObject &settings)
    {
        std::lock_guard lock(m_mutex);
        // The version stays as it is, so settings put here before the first PUT are served as
        // version 1.
        m_settings = settings;
    }

    QJsonObject identity{{QStringLiteral("id"), QStringLiteral("acct-1")},
                         {QStringLiteral("displayName"), QStringLiteral("Ada Lovelace")},
                         {QStringLiteral("email"), QStringLiteral("ada@example.com")}};
    std::atomic<bool> offline = false;
    // The request to hold: its thread waits on letGo after releasing entered.
    QString holdKey;
    QSemaphore entered;
    QSemaphore letGo;

private:
    sync::HttpResponse answer(const QString &key, const sync::HttpRequest &request)
    {
        if (key == QLatin1String("GET native/authorize"))
            return json(400, {{QStringLiteral("error"), QStringLiteral("invalid_request")}});
        if (key == QLatin1String("POST native/token")) {
            // Shared by all instances in the process, so a new server continues the numbering
            // instead of starting again at access-1.
            static std::atomic<int> minted = 0;
            const int n = ++minted;
            return json(200, {{QStringLiteral("access_token"), QStringLiteral("access-%1").arg(n)},
                              {QStringLiteral("refresh_token"), QStringLiteral("refresh-%1").arg(n)},
                              {QStringLiteral("expires_in"), 3600},
                              {QStringLiteral("account"), identity}});
        }
        if (key == QLatin1String("GET api/me"))
            return json(200, identity);
        if (key == QLatin1String("GET api/settings")) {
            std::lock_guard lock(m_mutex);
            return json(200, {{QStringLiteral("version"), double(m_version)}, {QStringLiteral("settings"), m_settings}});
        }
        if (key == QLatin1String("PUT api/settings")) {
            const QJsonObject sent = QJsonDocument::fromJson(request.body).object();
            std::lock_guard lock(m_mutex);
            // The sent object replaces the old one whole, whatever version the client last saw.
            // From the initial version 1, the first PUT answers 2.
            m_settings = sent.value(QStringLiteral("settings")).toObject();
            ++m_version;
            return json(200, {{QStringLiteral("version"), double(m_version)}});
        }
        // Unlisted keys succeed with an empty object, so sign-out and deletion need no branch
        // here.
        return json(200, {});
    }

    mutable std::mutex m_mutex;
    std::map<QString, int> m_hits;
    Route route;
    QJsonObject m_settings;
    qint64 m_version = 1;
};

} // namespace velm::testing
