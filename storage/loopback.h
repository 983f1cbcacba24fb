#pragma once

#include "storage/oauth.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <memory>

class QTcpSocket;

// The small HTTP listener on 127.0.0.1 that the provider's redirect comes back to during a
// browser sign-in. It belongs to the thread that made it and works only while that thread runs
// its events. Everything that reaches it is hostile until checked: only loopback peers are
// served, a request line is read up to 16,384 bytes, at most 32 connections are open (each is
// closed 3 s after it was accepted, whether it is silent or trickles its request in), and at most
// 20 targets wait to be examined.
namespace velm::storage::oauth {

class LoopbackServer {
public:
    static constexpr qsizetype requestLimit = 16384;
    static constexpr int queueLimit = 20;
    static constexpr int connectionLimit = 32;
    // A browser sends its request line at once; a connection still open after this long only
    // holds one of the slots the real callback needs.
    static constexpr int requestDeadlineMs = 3000;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // On 127.0.0.1 only; port 0 lets the system choose.
    bool listen(quint16 port);
    quint16 port() const;
    // Turns a request's target into the page that answers it.
    void setPage(std::function<QByteArray(const QString &target)> page);
    // The oldest queued callback target, or nothing.
    std::optional<QString> takeTarget();
    bool hasTarget() const { return !m_queue.isEmpty(); }

private:
    void acceptConnections();
    void answerRequest(QTcpSocket *socket);

    std::unique_ptr<QTcpServer> m_server;
    std::function<QByteArray(const QString &)> m_page;
    QList<QString> m_queue;
    int m_open = 0;
};

// The browser sign-in: listens on the loopback address, opens the provider's authorization page
// with PKCE when configured, waits for the redirect (in slices of 50 ms of this thread's events,
// noticing cancel between them) and exchanges the code for tokens. Throws OAuthError, the
// transport's TransportError or the relay's StorageError.
OAuthTokens signIn(const OAuthConfig &config, sync::HttpTransport &transport,
                   const std::function<void(const QUrl &)> &openBrowser, int timeoutMs,
                   const std::atomic<bool> *cancel);

QUrl authorizeUrl(const OAuthConfig &config, const QString &redirectUri, const QString &state,
                  const QString &challenge);
OAuthTokens exchangeCode(const QString &code, const QString &verifier, const QString &redirectUri,
                         const OAuthConfig &config, sync::HttpTransport &transport, qint64 nowMs);
// The code of a callback target with the expected state; stateMismatch, denied (its detail the
// provider's error code, cut to 64 characters), adminConsentRequired or badResponse otherwise.
QString callbackCode(const QString &target, const QString &expectedState);
QByteArray loopbackPage(const QString &title, const QString &text, const QString &mark);

} // namespace velm::storage::oauth
