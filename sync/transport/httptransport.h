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
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct HttpResponse {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// A request that never got an answer: no network, refused, cancelled.
class NetworkError : public std::runtime_error {
public:
    enum Kind { unavailable, cancelled };
    NetworkError(Kind kind, const std::string &text) : std::runtime_error(text), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Sends the request and waits for its answer; throws NetworkError when there is none.
    virtual HttpResponse send(const HttpRequest &request) = 0;
};

// The program's transport. This build has no network client of its own yet, so every request
// fails with a network error; cancel still makes later requests fail as cancelled.
class NetworkTransport : public HttpTransport {
public:
    HttpResponse send(const HttpRequest &request) override;
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};

} // namespace velm::sync
