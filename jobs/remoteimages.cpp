#include "jobs/remoteimages.h"

namespace velm::storage {

RemoteImageRunner::RemoteImageRunner(velm::store::Library &library, RemoteImageFetcher *fetcher,
                                     std::function<qint64()> clock, QObject *parent)
    : QObject(parent), library(&library), fetcher(fetcher), clock(std::move(clock))
{}

void RemoteImageRunner::start()
{
    if (started)
        return;
    started = true;
    wake();
}

void RemoteImageRunner::stop()
{
    started = false;
}

void RemoteImageRunner::wake()
{
    if (running) {
        pending = true;
        return;
    }
    running = true;
    pending = false;
    runOnce([this](const std::vector<RemoteImageOutcome> &results) {
        running = false;
        if (!results.empty())
            emit outcomes(results);
        if (pending && started)
            wake();
    });
}

void RemoteImageRunner::runOnce(const std::function<void(const std::vector<RemoteImageOutcome> &)> &done)
{
    // Nothing is downloaded: queued requests stay in the library for when downloading exists.
    done({});
}

} // namespace velm::storage
