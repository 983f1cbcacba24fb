#pragma once

#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <utility>

// A calendar provider without a network: answers by URL from recorded pages and keeps every
// request it was sent, for the adapters' and the calendar sync's tests.
namespace velm::testing {

// The bytes of a recorded page in tests/calendar/pages.
QByteArray recordedPage(const QString &name);

sync::HttpResponse answer(int status, const QByteArray &body = {},
                          const QList<std::pair<QByteArray, QByteArray>> &headers = {});

class FakeProvider : public sync::HttpTransport {
public:
    // Requests whose fully encoded URL starts with the prefix get the answers in turn; the last
    // one repeats. A later route with the same prefix replaces the earlier one.
    void route(const QString &prefix, const QList<sync::HttpResponse> &answers);
    // Requests whose URL starts with the prefix fail without an answer.
    void fail(const QString &prefix, int transportKind);
    // Computes the answer instead; runs before the routes and may decline by returning status 0.
    std::function<sync::HttpResponse(const sync::HttpRequest &)> respond;
    // Runs before each request is answered (to cancel, sign out or race from inside a refresh).
    std::function<void(const sync::HttpRequest &)> beforeAnswer;

    sync::HttpResponse send(const sync::HttpRequest &request) override;

    QList<sync::HttpRequest> requests();
    QStringList urls();
    int count();
    void clear();

private:
    struct Route {
        QString prefix;
        QList<sync::HttpResponse> answers;
        int failKind = -1;
        int used = 0;
    };
    std::mutex m_mutex;
    QList<Route> m_routes;
    QList<sync::HttpRequest> m_requests;
};

// Hands out "token-1", "token-2", ...: each invalidate makes the next token a new one.
class CountingTokens : public sync::AccessTokenSource {
public:
    QString token() override;
    bool invalidate() override;

    int tokens = 0;
    int invalidations = 0;
    std::function<void()> failure; // throws instead of giving a token when set

private:
    bool m_invalid = true;
    int m_generation = 0;
};

// The value of the request's header, empty when it has none.
QByteArray headerOf(const sync::HttpRequest &request, const QByteArray &name);

} // namespace velm::testing
