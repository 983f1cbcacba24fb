#pragma once

#include "store/content/remoteimages.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

namespace velm::store {
class Library;
}

// Downloading the pictures that notes refer to by address. Downloading is not built yet: the
// fetcher allows no address and fetches nothing, and the runner's passes leave every queued
// request waiting in the library, so nothing is lost when downloading arrives.
namespace velm::storage {

enum class RemoteImageError : int {
    none = 0,
    refused = 1,
    notAnImage = 2,
    tooLarge = 3,
    tooManyRedirects = 4,
    failed = 5,
    transient = 6,
};

struct RemoteImageResult {
    int error = int(RemoteImageError::none);
    QByteArray bytes;
    int kind = 0;
    QUrl url;
    int httpStatus = 0;
};

struct RemoteImageFetcherOptions {
    qint64 maxBytes = 26'214'400;
    bool allowLoopbackHttp = false;
};

class RemoteImageFetcher : public QObject {
    Q_OBJECT
public:
    using Options = RemoteImageFetcherOptions;
    using Done = std::function<void(const RemoteImageResult &)>;

    explicit RemoteImageFetcher(Options options = {}, QObject *parent = nullptr);

    const Options &options() const { return settings; }
    // The address that would be fetched; nothing while no address may be fetched.
    std::optional<QUrl> allowedUrl(const QString &text) const;
    bool allowedAddress(const QByteArray &address) const;
    // Calls done at once with "refused".
    void fetch(const QUrl &url, Done done);

private:
    Options settings;
};

struct RemoteImageOutcome {
    enum Kind : int { stored = 0, failed = 1, retryLater = 2, dropped = 3 };
    int kind = stored;
    QString id;
    velm::store::RemoteImageRequest request;
};

class RemoteImageRunner : public QObject {
    Q_OBJECT
public:
    RemoteImageRunner(velm::store::Library &library, RemoteImageFetcher *fetcher,
                      std::function<qint64()> clock = {}, QObject *parent = nullptr);

    void start();
    void stop();
    void wake();
    void runOnce(const std::function<void(const std::vector<RemoteImageOutcome> &)> &done);
    bool isStarted() const { return started; }

signals:
    void outcomes(const std::vector<velm::storage::RemoteImageOutcome> &outcomes);

private:
    velm::store::Library *library;
    QPointer<RemoteImageFetcher> fetcher;
    std::function<qint64()> clock;
    bool started = false;
    bool running = false;
    bool pending = false;
};

} // namespace velm::storage

Q_DECLARE_METATYPE(velm::storage::RemoteImageOutcome)
