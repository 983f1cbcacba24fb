#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <utility>

// How the program talks HTTP to calendar and storage services: one synchronous request at a time
// per call, shared between the threads that use it.
namespace velm::sync {

struct HttpRequest {
    HttpRequest() = default;
    HttpRequest(const QByteArray &method, const QUrl &url, int timeout)
        : method(method), url(url), timeout(timeout)
    {
    }

    // Drops every header of the name (ASCII case ignored) and appends the new one at the end.
    void setHeader(const QByteArray &name, const QByteArray &value);

    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeout = 30000; // ms of silence allowed
};

struct HttpResponse {
    // The first header of the name (ASCII case ignored); empty when there is none.
    QByteArray header(const QByteArray &name) const;
    // The first Retry-After header read as a number of seconds when it is one and not negative
    // (an HTTP date is not); the fallback otherwise.
    double retryAfter(double fallback) const;

    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// A request that got no HTTP answer. what() is fixed by the kind; the detail says more.
class TransportError : public std::runtime_error {
public:
    enum Kind : int { offline = 0, timedOut = 1, cancelled = 2, failed = 3 };
    explicit TransportError(int kind, const QString &detail = {});
    int kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }

private:
    int m_kind;
    QString m_detail;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Sends the request and waits for its answer, whatever its status; throws TransportError
    // when there is none.
    virtual HttpResponse send(const HttpRequest &request) = 0;
};

// The program's transport. This build has no network client of its own yet, so every request
// fails as offline; cancel still makes later requests fail as cancelled.
class NetworkTransport : public HttpTransport {
public:
    HttpResponse send(const HttpRequest &request) override;
    void cancel();
    void clearCancel();
    bool isCancelled() const;

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};

} // namespace velm::sync
