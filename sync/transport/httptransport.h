#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// How the program talks HTTP to calendar and storage services: one synchronous request at a time
// per call, shared between the threads that use it.
namespace velm::sync {

struct HttpResponse;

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
    // ms the whole exchange may take besides the time its bytes, sent and received, take at
    // slowestRate: a large body that keeps moving goes through, a drip ends about here, timed
    // out. 0 or less: as long as the time-out, which callers already fit to what they fetch.
    qint64 deadline = 0;
    // The most bytes the answer's body may hold, counted as they arrive and again as they
    // unpack; past it the exchange fails "too large" as soon as that shows. 0 or less, or more
    // than largestBody: largestBody.
    qint64 largestAnswer = 0;
    // For a service that tells a body's size in its answer's headers: given the status and
    // headers, before the body, the most bytes that body may hold; nothing leaves largestAnswer
    // as it is, and it is never raised.
    std::function<std::optional<qint64>(const HttpResponse &)> largestOnHeaders;
};

// The slowest rate a body is waited out at, in bytes a second.
inline constexpr qint64 slowestRate = 32 * 1024;
// Bodies are read whole into memory; nothing the program asks for comes near this.
inline constexpr qint64 largestBody = qint64(512) * 1024 * 1024;
// No JSON answer of a storage service (a listing page, an error, a record, a token) comes near
// this. The largest pages they give: 2,000 Dropbox entries of a few hundred bytes (under 1 MB),
// 1,000 Box items with the five fields asked for or 500 events with their items (1 to 2 MB), Graph
// delta pages of a few hundred items of 1 to 2 KB, CloudKit feed pages whose records carry only
// their path and size; one CloudKit record holds at most 512 KiB inline, 700 KB as base64.
inline constexpr qint64 largestJsonAnswer = qint64(8) * 1024 * 1024;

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
    explicit TransportError(int kind, const QString &detail = {},
                            QList<std::pair<QByteArray, QByteArray>> headers = {});
    int kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    // The headers of an answer that broke off after them; empty when none came. A service may
    // have moved its session on in them (CloudKit's web-auth token) whatever became of the body.
    const QList<std::pair<QByteArray, QByteArray>> &headers() const { return m_headers; }

private:
    int m_kind;
    QString m_detail;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Sends the request and waits for its answer, whatever its status; throws TransportError
    // when there is none.
    virtual HttpResponse send(const HttpRequest &request) = 0;
};

// The program's transport over Qt Network. Each thread sends through its own network access
// manager (so a worker's requests reuse their connections), with no cookies and no cache, the
// system proxy for every host but loopback, and redirects followed here under the rules below
// rather than by Qt. send waits in a local event loop, so the calling thread needs an event
// dispatcher; it is meant for worker threads, never the GUI thread.
class NetworkTransport : public HttpTransport {
public:
    // Follows up to ten redirects: never from https to anything else, "Authorization" dropped when
    // the origin changes, 303 (and 301/302 of anything but GET and HEAD) turned into a bodiless GET.
    // A body beyond the request's largest answer is cut off as failed "too large" (corrupt to
    // storage), packed or unpacked, holding no more than that; an exchange past its deadline
    // fails as timed out with the detail "deadline".
    HttpResponse send(const HttpRequest &request) override;
    // From any thread: requests in flight on any thread stop within 100 ms, and every later send
    // fails at once as cancelled until clearCancel.
    void cancel();
    void clearCancel();
    bool isCancelled() const;

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};

// The base's fully encoded form, a "/" unless it ends in one, then the path's UTF-8 as it is. The
// path is not encoded here: callers encode the segments that may hold reserved characters. The
// result may be invalid; the caller checks.
QUrl resolveUrl(const QUrl &base, const QString &path);

// Every UTF-8 byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX" in upper case.
QString percentEncode(const QString &text);

} // namespace velm::sync
