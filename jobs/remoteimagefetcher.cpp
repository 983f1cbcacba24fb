/*
 * Downloads one picture per fetch call and hands the result to a callback. Each hop checks the
 * host, looks up its addresses itself, refuses the name if one of them is not allowed, and then
 * connects to a checked address rather than to the name. Redirects are followed by hand, so that a
 * new target passes through the same checks. A shared Job carries the state from hop through
 * resolved, send and replyFinished, and finish is the one place where the callback is run.
 */
#include "jobs/remoteimagefetcher.h"

#include "jobs/urlpolicy.h"
#include "jobs/webimages.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace velm::storage {

namespace {

// The first request and five redirects are allowed, six requests in all; a sixth redirect ends the
// job.
constexpr int maxRedirects = 5;
const QByteArray acceptedTypes = QByteArrayLiteral("image/png,image/jpeg,image/gif,image/webp,image/heic;q=0.9");

// Consulted only when no HTTP status arrived. OperationCanceledError belongs here because an
// aborted request ends with it.
bool isTransientNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

} // namespace

// The callbacks of a request share ownership of the job, which keeps it alive between them. The
// two flags record why a reply was aborted, since its error code alone wouldn't tell. A status of
// 0 means that none has arrived.
struct RemoteImageFetcher::Job {
    QUrl url;
    int redirects = 0;
    Done done;
    QByteArray body;
    bool tooLarge = false;
    bool timedOut = false;
    std::optional<QByteArray> location;
    int httpStatus = 0;
};

QByteArray hostHeader(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    QByteArray header;
    // An IPv6 address is written in brackets there, or the server reads its last group as a port.
    if (host.contains(QLatin1Char(':')))
        header = '[' + host.toLatin1() + ']';
    else
        header = QUrl::toAce(host);
    // toAce gives an empty result for a name it can't convert; the plain name is sent then.
    if (header.isEmpty())
        header = host.toLatin1();
    // A port of -1 means that the URL names none. A port of 8080 adds ":8080".
    if (url.port() != -1)
        header += ':' + QByteArray::number(url.port());
    return header;
}

RemoteImageFetcher::RemoteImageFetcher(Options options, QObject *parent)
    : QObject(parent), settings(std::move(options)), manager(new QNetworkAccessManager(this))
{
    // A proxy would make the connection in the program's place, and automatic redirects would skip
    // the checks in hop, so both are turned off. Replies are deleted in replyFinished instead of
    // by the manager.
    manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setAutoDeleteReplies(false);
}

RemoteImageFetcher::~RemoteImageFetcher()
{
    // Set first, because deleting the manager ends its replies, and their callbacks must find the
    // flag and return. Left to QObject's own destructor, the manager would go only after this
    // class's members were gone. Downloads still under way never call back.
    closing = true;
    delete manager;
}

std::optional<QUrl> RemoteImageFetcher::allowedUrl(const QString &text) const
{
    if (settings.allowLoopbackHttp) {
        const QUrl url(text, QUrl::TolerantMode);
        // Only this exact address in an http URL is let through here, not the name localhost;
        // everything else must pass normalizeRemoteUrl.
        if (url.scheme() == QLatin1String("http") && url.host(QUrl::FullyDecoded) == QLatin1String("127.0.0.1"))
            return url;
    }
    const std::optional<QString> normal = velm::webimages::normalizeRemoteUrl(text);
    if (!normal)
        return std::nullopt;
    return QUrl(*normal, QUrl::TolerantMode);
}

bool RemoteImageFetcher::allowedAddress(const QByteArray &address) const
{
    // The address is in raw bytes, four for IPv4. QByteArrayLiteral keeps the zero bytes, at which
    // a plain C string would end.
    if (settings.allowLoopbackHttp && address == QByteArrayLiteral("\x7f\x00\x00\x01"))
        return true;
    // The size is tested before the first byte is read, so an empty address can't be indexed.
    if (settings.loopbackIsPublicForTesting && address.size() == 4 && quint8(address.at(0)) == 127)
        return true;
    return velm::webimages::isPublicAddress(address);
}

// The callback can run before fetch returns, for example when the host is refused at once.
void RemoteImageFetcher::fetch(const QUrl &url, Done done)
{
    auto job = std::make_shared<Job>();
    job->url = url;
    job->done = std::move(done);
    hop(job);
}

void RemoteImageFetcher::hop(const std::shared_ptr<Job> &job)
{
    if (job->redirects > maxRedirects) {
        finish(job, RemoteImageError::tooManyRedirects);
        return;
    }
    const QString host = job->url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) {
        finish(job, RemoteImageError::refused);
        return;
    }
    // An address written in the URL needs no lookup. The loopback setting waives only the host
    // check; allowedAddress still decides.
    if (const std::optional<QByteArray> literal = velm::webimages::parseIpLiteral(host)) {
        if ((settings.allowLoopbackHttp || velm::webimages::isAllowedHost(host)) && allowedAddress(*literal))
            send(job, QHostAddress(host));
        else
            finish(job, RemoteImageError::refused);
        return;
    }
    if (!velm::webimages::isAllowedHost(host)) {
        finish(job, RemoteImageError::refused);
        return;
    }
    if (settings.lookupForTesting) {
        const QList<QHostAddress> addresses = settings.lookupForTesting(host);
        // The timer puts the answer off to the event loop, so a test sees the same order of events
        // as with a real lookup.
        QTimer::singleShot(0, this, [this, job, addresses] { resolved(job, addresses); });
        return;
    }
    QHostInfo::lookupHost(host, this, [this, job](const QHostInfo &info) {
        // A failed lookup is passed on as an empty list, which resolved reports as transient.
        resolved(job, info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

void RemoteImageFetcher::resolved(const std::shared_ptr<Job> &job, const QList<QHostAddress> &addresses)
{
    if (closing)
        return;
    if (addresses.isEmpty()) {
        finish(job, RemoteImageError::transient);
        return;
    }
    // One private address among public ones refuses the whole name: the server's own DNS could
    // otherwise steer a later connection inside the network.
    for (const QHostAddress &address : addresses) {
        if (!allowedAddress(velm::webimages::addressBytes(address))) {
            finish(job, RemoteImageError::refused);
            return;
        }
    }
    send(job, addresses.first());
}

void RemoteImageFetcher::send(const std::shared_ptr<Job> &job, const QHostAddress &address)
{
    // With the address as its host the URL needs no second lookup, which could give a different
    // answer from the one just checked.
    QUrl pinned = job->url;
    QHostAddress plain = address;
    // A scope such as %eth0 would otherwise become part of the host text.
    plain.setScopeId(QString());
    pinned.setHost(plain.toString());

    QNetworkRequest request(pinned);
    // The server still has to learn the real name, as one address may serve many sites. For https
    // the certificate is also checked against that name, not against the address.
    request.setRawHeader("Host", hostHeader(job->url));
    if (job->url.scheme() == QLatin1String("https"))
        request.setPeerVerifyName(job->url.host(QUrl::FullyDecoded));
    request.setRawHeader("Accept", acceptedTypes);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Velmora"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // This limit runs anew whenever data moves, while the watchdog below bounds the request as a
    // whole, so a server that sends a trickle is cut off too. Each redirect gets a new watchdog.
    request.setTransferTimeout(settings.idleTimeoutMs);

    // The job is reused after a redirect. An old 302 left in httpStatus would make readyRead
    // ignore the picture's bytes.
    job->body.clear();
    job->location.reset();
    job->httpStatus = 0;
    QNetworkReply *reply = manager->get(request);

    // Owned by the reply, so it goes away together with it.
    auto *watchdog = new QTimer(reply);
    watchdog->setSingleShot(true);
    QObject::connect(watchdog, &QTimer::timeout, reply, [job, reply] {
        if (reply->isFinished())
            return;
        job->timedOut = true;
        reply->abort();
    });
    watchdog->start(settings.requestTimeoutMs);

    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, job, reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        job->httpStatus = status;
        if (status >= 300 && status <= 399) {
            // Stored before the abort, which ends the reply and leads to replyFinished. The body
            // of a redirect isn't needed.
            job->location = reply->rawHeader("Location");
            reply->abort();
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length over the limit ends the download before its body is read; exactly
        // maxBytes is allowed.
        if (length.isValid() && length.toLongLong() > settings.maxBytes) {
            job->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QIODevice::readyRead, this, [this, job, reply] {
        if (job->tooLarge || job->timedOut || (job->httpStatus >= 300 && job->httpStatus <= 399))
            return;
        job->body += reply->readAll();
        // Counts what really arrived, for replies that declare no length or a wrong one.
        if (job->body.size() > settings.maxBytes) {
            job->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, job, reply] { replyFinished(job, reply); });
}

void RemoteImageFetcher::replyFinished(const std::shared_ptr<Job> &job, QNetworkReply *reply)
{
    // This runs inside the reply's own signal, so the reply can't be deleted on the spot.
    reply->deleteLater();
    if (closing)
        return;
    const bool redirect = job->httpStatus >= 300 && job->httpStatus <= 399;
    if (!job->tooLarge && !job->timedOut && !redirect && reply->isOpen())
        job->body += reply->readAll();
    if (job->httpStatus == 0)
        job->httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int status = job->httpStatus;

    // The size is judged before the status and error, because the abort it caused would otherwise
    // look like a network failure.
    if (job->tooLarge || job->body.size() > settings.maxBytes) {
        finish(job, RemoteImageError::tooLarge);
        return;
    }
    if (status >= 300 && status <= 399) {
        const QByteArray location = job->location ? *job->location : reply->rawHeader("Location");
        if (location.isEmpty()) {
            finish(job, RemoteImageError::failed);
            return;
        }
        // Resolved against the URL with the host name, not the pinned one: "/b.png" stays on the
        // same site and keeps its name for the next check.
        const QUrl target = job->url.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
        const std::optional<QUrl> allowed = allowedUrl(target.toString(QUrl::FullyEncoded));
        if (!allowed) {
            finish(job, RemoteImageError::refused);
            return;
        }
        job->url = *allowed;
        ++job->redirects;
        job->tooLarge = false;
        job->timedOut = false;
        hop(job);
        return;
    }
    if (job->timedOut) {
        finish(job, RemoteImageError::transient);
        return;
    }
    if (status == 0) {
        finish(job, isTransientNetworkError(reply->error()) ? RemoteImageError::transient : RemoteImageError::failed);
        return;
    }
    if (status < 200 || status > 299) {
        // 503 or 429 may pass with time and is transient, while 404 is final.
        const bool worthWaiting = status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
        finish(job, worthWaiting ? RemoteImageError::transient : RemoteImageError::failed);
        return;
    }
    // A picture cut short by the network is not kept: stored under the note's id it would stay
    // broken for good, while a later try may bring it whole.
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    // With 5000 bytes declared and 3000 received the result is transient.
    if (reply->error() != QNetworkReply::NoError ||
        (declared.isValid() && job->body.size() < declared.toLongLong())) {
        finish(job, RemoteImageError::transient);
        return;
    }
    // The kind comes from the bytes themselves; the server's Content-Type plays no part.
    const std::optional<velm::webimages::ImageKind> kind = velm::webimages::sniffImageKind(job->body);
    if (!kind) {
        finish(job, RemoteImageError::notAnImage);
        return;
    }
    QByteArray bytes = std::move(job->body);
    job->body.clear();
    finish(job, RemoteImageError::none, std::move(bytes), int(*kind));
}

void RemoteImageFetcher::finish(const std::shared_ptr<Job> &job, RemoteImageError error, QByteArray bytes, int kind)
{
    RemoteImageResult result;
    result.error = int(error);
    if (error == RemoteImageError::none) {
        result.bytes = std::move(bytes);
        result.kind = kind;
    }
    // The URL of the last hop, which after a redirect differs from the one given to fetch.
    result.url = job->url;
    result.httpStatus = job->httpStatus;
    // Taking the callback out of the job first means that it runs at most once, even if finish is
    // reached again.
    Done done = std::exchange(job->done, Done());
    job->body.clear();
    if (done)
        done(result);
}

} // namespace velm::storage
