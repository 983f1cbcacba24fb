#pragma once

#include "jobs/remoteimagefetcher.h"
#include "store/content/remoteimages.h"

#include <QHash>
#include <QNetworkInformation>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velm::store {
class Library;
}

// Working through the library's queue of pictures that notes refer to by address: downloading
// due requests four at a time, storing each picture under the id the note already uses, retrying
// passing failures with growing waits and giving up on the others, dropping requests no note needs
// any more. GUI thread only; it uses that thread's library connection.
namespace velm::storage {

struct RemoteImageOutcome {
    enum Kind : int { stored = 0, failed = 1, retryLater = 2, dropped = 3 };
    int kind = stored;
    QString id;
    // For failed: the request as saved, attempts counted and failed set; empty otherwise.
    velm::store::RemoteImageRequest request;
};

class RemoteImageRunner : public QObject {
    Q_OBJECT
public:
    using PassDone = std::function<void(const std::vector<RemoteImageOutcome> &)>;

    // The fetcher is not owned; once it is gone every address counts as refused. An empty clock
    // is the system clock.
    RemoteImageRunner(velm::store::Library &library, RemoteImageFetcher *fetcher,
                      std::function<qint64()> clock = {}, QObject *parent = nullptr);
    ~RemoteImageRunner() override;

    // Once: passes follow the due timer and the network coming back, and one starts now.
    void start();
    // No timer is set any more; downloads in flight finish and report as usual.
    void stop();
    // Runs a pass now, or one more right after the running one.
    void wake();
    // One pass over the queue; done receives its outcomes, after outcomes() was emitted.
    void runOnce(PassDone done);
    bool isStarted() const { return started; }
    // The network's reachability changed: coming online starts a pass.
    void reachabilityChanged(QNetworkInformation::Reachability reachability);
    // Milliseconds until the due timer fires; nothing while it is not running.
    std::optional<int> dueTimerInterval() const;

signals:
    void outcomes(const std::vector<velm::storage::RemoteImageOutcome> &outcomes);

private:
    struct Run;
    using DownloadDone = std::function<void(std::optional<RemoteImageOutcome>)>;
    qint64 now() const;
    void afterPass();
    void startDownloads(const std::shared_ptr<Run> &run);
    void endPass(const std::shared_ptr<Run> &run);
    void download(const velm::store::RemoteImageRequest &request, DownloadDone done);
    void store(velm::store::RemoteImageRequest request, const RemoteImageResult &result, const DownloadDone &done);
    void recordFailure(velm::store::RemoteImageRequest request, RemoteImageError kind, const DownloadDone &done);
    void rest(const QString &id);
    bool resting(const QString &id, qint64 at);

    velm::store::Library *library;
    QPointer<RemoteImageFetcher> fetcher;
    std::function<qint64()> clock;
    bool started = false;
    bool running = false;
    bool pending = false;
    QTimer dueTimer;
    QSet<QString> downloading;
    // Requests whose result could not be saved sit out passes until these times, so that a
    // library that keeps failing is not hammered.
    QHash<QString, qint64> restingUntil;
};

} // namespace velm::storage

Q_DECLARE_METATYPE(velm::storage::RemoteImageOutcome)
