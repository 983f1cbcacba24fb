#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Downloading one picture a note names by web address, and nothing else: only addresses the
// policy allows, only to an address the fetcher resolved and checked itself (the connection is
// pinned to it while the server sees the requested name), redirects checked hop by hop, size and
// time limited, kept only when the bytes are a picture of a known kind.
namespace velm::storage {

enum class RemoteImageError : int {
    none = 0,
    // The address, a redirect target, the host or a resolved address is not allowed.
    refused = 1,
    // A 2xx answer whose bytes are not a picture of a known kind.
    notAnImage = 2,
    tooLarge = 3,
    tooManyRedirects = 4,
    // A failure that waiting will not cure.
    failed = 5,
    // A failure that waiting may cure.
    transient = 6,
};

struct RemoteImageResult {
    int error = int(RemoteImageError::none);
    // The picture, when error is none.
    QByteArray bytes;
    // Its velm::webimages::ImageKind, when error is none.
    int kind = 0;
    // The address last fetched, after redirects.
    QUrl url;
    // The last HTTP status, 0 when none was received.
    int httpStatus = 0;
};

struct RemoteImageFetcherOptions {
    qint64 maxBytes = 26'214'400;
    // A plain-http address whose host is exactly 127.0.0.1 is fetched as it is, and that address
    // passes the address check. For tests; the program leaves it off.
    bool allowLoopbackHttp = false;

    // For tests only; the program leaves these as they are.
    // Stands in for the system's name lookup: the addresses of a name, none for a failed lookup.
    std::function<QList<QHostAddress>(const QString &name)> lookupForTesting;
    // Lets every 127.0.0.0/8 address pass the address check, so that names resolved to loopback
    // test servers are fetched.
    bool loopbackIsPublicForTesting = false;
    // Abandon a transfer after this long without data, and any request after the second limit.
    int idleTimeoutMs = 20'000;
    int requestTimeoutMs = 60'000;
};

// The Host header for a request to url: the host in its ASCII form, and ":" and the port when
// the address names one.
QByteArray hostHeader(const QUrl &url);

class RemoteImageFetcher : public QObject {
    Q_OBJECT
public:
    using Options = RemoteImageFetcherOptions;
    using Done = std::function<void(const RemoteImageResult &)>;

    explicit RemoteImageFetcher(Options options = {}, QObject *parent = nullptr);
    ~RemoteImageFetcher() override;

    const Options &options() const { return settings; }
    // The form an address is fetched in; nothing when it may not be fetched.
    // Virtual, like fetch, so that the runner's tests can answer in its place.
    virtual std::optional<QUrl> allowedUrl(const QString &text) const;
    // Whether a connection to these address bytes (4 or 16) is allowed.
    bool allowedAddress(const QByteArray &address) const;
    // Calls done exactly once, on this thread: at once when the answer needs no network, else
    // from the event loop. Never after this fetcher is destroyed.
    virtual void fetch(const QUrl &url, Done done);

private:
    struct Job;
    void hop(const std::shared_ptr<Job> &job);
    void resolved(const std::shared_ptr<Job> &job, const QList<QHostAddress> &addresses);
    void send(const std::shared_ptr<Job> &job, const QHostAddress &address);
    void replyFinished(const std::shared_ptr<Job> &job, QNetworkReply *reply);
    void finish(const std::shared_ptr<Job> &job, RemoteImageError error, QByteArray bytes = {}, int kind = 0);

    Options settings;
    QNetworkAccessManager *manager;
    // Set while this fetcher is being destroyed: replies torn down then report nothing.
    bool closing = false;
};

} // namespace velm::storage
