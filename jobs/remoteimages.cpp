/*
 * Works through the library's queue of picture requests and writes each result back. wake() starts
 * a pass, and afterPass() then runs another or sets the timer for the next due time. A pass reads
 * the queue, settles at once what needs no download, and keeps its state in a shared Run that the
 * download callbacks hold. Each download ends in a stored picture, a recorded failure, or a rest
 * kept only in memory after a store error, and its report frees a place for the next.
 */
#include "jobs/remoteimages.h"

#include "jobs/webimages.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"

#include <QBuffer>
#include <QDateTime>
#include <algorithm>

namespace velm::storage {

namespace {

constexpr int maxParallelDownloads = 4;
constexpr int maxTransientAttempts = 8;
constexpr qint64 minTimerMs = 1000;
constexpr qint64 maxTimerMs = 86'400'000;
// How long a request whose result could not be saved sits out, and how long the timer waits when
// the next due time cannot be read.
constexpr qint64 storeTroubleMs = 60'000;

} // namespace

// State of one pass. Requests before next have been started and finished of them have reported, so
// next - finished is the number in flight. The pass is over when finished reaches due.size().
struct RemoteImageRunner::Run {
    std::vector<RemoteImageOutcome> outcomes;
    std::vector<store::RemoteImageRequest> due;
    size_t next = 0;
    size_t finished = 0;
    bool ended = false;
    PassDone done;
};

RemoteImageRunner::RemoteImageRunner(store::Library &library, RemoteImageFetcher *fetcher,
                                     std::function<qint64()> clock, QObject *parent)
    : QObject(parent), library(&library), fetcher(fetcher), clock(std::move(clock))
{
    dueTimer.setSingleShot(true);
    connect(&dueTimer, &QTimer::timeout, this, &RemoteImageRunner::wake);
}

RemoteImageRunner::~RemoteImageRunner() = default;

qint64 RemoteImageRunner::now() const
{
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

void RemoteImageRunner::start()
{
    if (started)
        return;
    started = true;
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        if (QNetworkInformation *information = QNetworkInformation::instance())
            connect(information, &QNetworkInformation::reachabilityChanged, this,
                    &RemoteImageRunner::reachabilityChanged);
    }
    wake();
}

void RemoteImageRunner::stop()
{
    started = false;
    dueTimer.stop();
}

void RemoteImageRunner::reachabilityChanged(QNetworkInformation::Reachability reachability)
{
    if (reachability == QNetworkInformation::Reachability::Online)
        wake();
}

std::optional<int> RemoteImageRunner::dueTimerInterval() const
{
    if (!dueTimer.isActive())
        return std::nullopt;
    return dueTimer.interval();
}

void RemoteImageRunner::wake()
{
    if (running) {
        pending = true;
        return;
    }
    // Set before runOnce(), because a pass with nothing to download calls afterPass() before
    // runOnce() returns; set afterwards, running would stay true and later wakes would only set
    // pending.
    running = true;
    pending = false;
    runOnce([this](const std::vector<RemoteImageOutcome> &) { afterPass(); });
}

void RemoteImageRunner::afterPass()
{
    running = false;
    if (pending) {
        running = true;
        pending = false;
        runOnce([this](const std::vector<RemoteImageOutcome> &) { afterPass(); });
        return;
    }
    if (!started)
        return;
    dueTimer.stop();
    std::optional<qint64> next;
    try {
        next = store::nextRemoteImageDue(*library);
    } catch (const std::exception &) {
        dueTimer.start(int(storeTroubleMs));
        return;
    }
    if (!next)
        return;
    const qint64 at = now();
    qint64 wait = *next - at;
    // Whatever is due already was either started by the pass that just ended or is sitting out
    // after a store failure: wake when the first of those may go again.
    if (wait <= 0 && !restingUntil.isEmpty())
        wait = *std::min_element(restingUntil.cbegin(), restingUntil.cend()) - at;
    // A time 200 ms away becomes 1000 ms, so an overdue request can't make the timer spin. One
    // three days away becomes 86,400,000 ms, which fits an int; the pass after that sets the timer
    // again.
    dueTimer.start(int(std::clamp(wait, minTimerMs, maxTimerMs)));
}

// True while the request sits out. An entry is erased when it is looked up at or after its time:
// one set at 10,000 holds until 70,000, and a pass at exactly 70,000 takes the request.
bool RemoteImageRunner::resting(const QString &id, qint64 at)
{
    const auto found = restingUntil.find(id);
    if (found == restingUntil.end())
        return false;
    if (*found > at)
        return true;
    restingUntil.erase(found);
    return false;
}

void RemoteImageRunner::rest(const QString &id)
{
    restingUntil.insert(id, now() + storeTroubleMs);
}

void RemoteImageRunner::runOnce(PassDone done)
{
    auto run = std::make_shared<Run>();
    run->done = std::move(done);
    const qint64 at = now();
    std::vector<store::RemoteImageRequest> queue;
    try {
        queue = store::remoteImageRequests(*library);
    } catch (const std::exception &) {
        queue.clear();
    }
    for (const store::RemoteImageRequest &request : queue) {
        if (request.failed || request.notBefore > at || downloading.contains(request.id) || resting(request.id, at))
            continue;
        try {
            // The stored picture is looked for first, so a request left behind after its picture
            // was saved is cleared without a second download. A request never tried is downloaded
            // without asking the notes; after that, one whose picture is in no note is dropped.
            if (library->resource(request.id)) {
                library->removeRemoteImageRequest(request.id);
                run->outcomes.push_back({RemoteImageOutcome::stored, request.id, {}});
            } else if (request.attempts <= 0 || library->isResourceInNotes(request.id)) {
                run->due.push_back(request);
                downloading.insert(request.id);
            } else {
                library->removeRemoteImageRequest(request.id);
                run->outcomes.push_back({RemoteImageOutcome::dropped, request.id, {}});
            }
        } catch (const std::exception &) {
            // Left as it is for a later pass.
        }
    }
    if (run->due.empty()) {
        endPass(run);
        return;
    }
    startDownloads(run);
}

// Fills the free places of this pass. With six due, four start; when one reports, next is 4 and
// finished is 1, so three are in flight and the fifth starts. A refused address reports inside
// download(), so this method can re-enter itself: next moves on before the call, and ended is
// checked on each turn.
void RemoteImageRunner::startDownloads(const std::shared_ptr<Run> &run)
{
    while (!run->ended && run->next < run->due.size() &&
           run->next - run->finished < size_t(maxParallelDownloads)) {
        const store::RemoteImageRequest request = run->due[run->next++];
        download(request, [this, run, id = request.id](std::optional<RemoteImageOutcome> outcome) {
            downloading.remove(id);
            if (outcome)
                run->outcomes.push_back(std::move(*outcome));
            ++run->finished;
            if (run->finished == run->due.size())
                endPass(run);
            else
                startDownloads(run);
        });
    }
}

void RemoteImageRunner::endPass(const std::shared_ptr<Run> &run)
{
    if (run->ended)
        return;
    run->ended = true;
    if (!run->outcomes.empty())
        emit outcomes(run->outcomes);
    PassDone done = std::exchange(run->done, PassDone());
    if (done)
        done(run->outcomes);
}

// Counts the attempt on a copy. The library gets the new count only when a failure is saved; after
// a success the request is removed.
void RemoteImageRunner::download(const store::RemoteImageRequest &request, DownloadDone done)
{
    store::RemoteImageRequest counted = request;
    ++counted.attempts;
    const std::optional<QUrl> url = fetcher ? fetcher->allowedUrl(counted.source) : std::nullopt;
    if (!url) {
        recordFailure(std::move(counted), RemoteImageError::refused, done);
        return;
    }
    // The fetcher isn't owned and may answer after this runner is gone. The check on self also
    // protects done, whose callback uses the runner.
    QPointer<RemoteImageRunner> self(this);
    fetcher->fetch(*url, [self, counted, done](const RemoteImageResult &result) {
        if (!self)
            return;
        if (result.error != int(RemoteImageError::none))
            self->recordFailure(counted, RemoteImageError(result.error), done);
        else
            self->store(counted, result, done);
    });
}

void RemoteImageRunner::store(store::RemoteImageRequest request, const RemoteImageResult &result,
                              const DownloadDone &done)
{
    QByteArray bytes = result.bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly) || store::describeFile(buffer).kind != QLatin1String("image")) {
        recordFailure(std::move(request), RemoteImageError::notAnImage, done);
        return;
    }
    buffer.seek(0);
    const QString name = webimages::imageFileName(result.url.toString(), webimages::ImageKind(result.kind));
    try {
        try {
            // A StoreError is final unless the picture is already there. Other standard exceptions
            // reach the outer catch and make the request rest, as does one thrown by resource()
            // inside the handler.
            library->addResource(buffer, name, QStringLiteral("Picture"), request.id, QString());
        } catch (const store::StoreError &error) {
            // Another road may have stored the picture under this id first.
            if (error.code() != store::StoreError::alreadyExists || !library->resource(request.id)) {
                recordFailure(std::move(request), RemoteImageError::failed, done);
                return;
            }
        }
        // If the picture is saved but this removal throws, the request rests, and a later pass
        // finds the picture and reports it stored.
        library->removeRemoteImageRequest(request.id);
    } catch (const std::exception &) {
        rest(request.id);
        done(std::nullopt);
        return;
    }
    done(RemoteImageOutcome{RemoteImageOutcome::stored, request.id, {}});
}

void RemoteImageRunner::recordFailure(store::RemoteImageRequest request, RemoteImageError kind,
                                      const DownloadDone &done)
{
    RemoteImageOutcome outcome;
    outcome.id = request.id;
    // attempts already includes this one, so transient failures 1 to 7 are retried and the eighth
    // is final. The wait counts from the end of the attempt, not from its start.
    if (kind == RemoteImageError::transient && request.attempts < maxTransientAttempts) {
        request.notBefore = now() + qint64(webimages::retryDelaySeconds(request.attempts)) * 1000;
        outcome.kind = RemoteImageOutcome::retryLater;
    } else {
        request.failed = true;
        outcome.kind = RemoteImageOutcome::failed;
        outcome.request = request;
    }
    try {
        library->saveRemoteImageRequests({request});
    } catch (const std::exception &) {
        // Neither retried nor given up: the request stays as it was, and sits out a while.
        rest(request.id);
        done(std::nullopt);
        return;
    }
    done(outcome);
}

} // namespace velm::storage
