/*
 * Queues remote images as requests in the library and turns their outcomes into signals for the
 * editor. fetchRemoteImages() saves a batch and wakes the runner; applyOutcomes() then reports
 * which images arrived and which were given up. The map of failed requests is shared state: it is
 * filled once from the library, grows with failed outcomes, and shrinks when failures are
 * forgotten.
 */
#include "notes/resourcelibrary.h"

#include "jobs/remoteimages.h"
#include "store/core/library.h"

#include <QDateTime>
#include <QMetaObject>

namespace velm::app {

storage::RemoteImageFetcherOptions &ResourceLibrary::remoteImageOptions()
{
    // One object serves the whole process, so a change made through the reference is seen by every
    // later caller.
    static storage::RemoteImageFetcherOptions options;
    return options;
}

void ResourceLibrary::loadRemoteImageState()
{
    if (remoteStateLoaded)
        return;
    // Set before the read, so a StoreError isn't retried on later calls.
    remoteStateLoaded = true;
    try {
        for (const store::RemoteImageRequest &request : store::remoteImageRequests(*library))
            if (request.failed)
                failed.insert(request.id, request);
    } catch (const store::StoreError &) {
    }
}

void ResourceLibrary::startRemoteImages()
{
    loadRemoteImageState();
    runner->start();
}

bool ResourceLibrary::allowsRemoteImage(const QString &url)
{
    return fetcher->allowedUrl(url).has_value();
}

void ResourceLibrary::fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &images,
                                        const QString &noteId)
{
    if (images.isEmpty())
        return;
    loadRemoteImageState();
    // One clock reading for the batch: images queued together share the same times.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<store::RemoteImageRequest> requests;
    requests.reserve(size_t(images.size()));
    for (const auto &[id, image] : images) {
        store::RemoteImageRequest request;
        request.id = id;
        request.source = image.source;
        request.alt = image.alt;
        if (!noteId.isEmpty())
            request.noteId = noteId;
        request.notBefore = now;
        request.createdAt = now;
        requests.push_back(std::move(request));
    }
    try {
        library->saveRemoteImageRequests(requests);
    } catch (const store::StoreError &) {
        // Nothing was queued: every image is given up, after this call has returned, so the
        // editor turns them into links instead of waiting for pictures that never come.
        std::vector<storage::RemoteImageOutcome> outcomes;
        for (store::RemoteImageRequest &request : requests) {
            request.failed = true;
            outcomes.push_back({storage::RemoteImageOutcome::failed, request.id, request});
        }
        // Captured by copy because the local vector is gone when the queued call runs. If the
        // events object is destroyed first, Qt drops the call.
        QMetaObject::invokeMethod(
            resourceEvents.get(), [this, outcomes] { applyOutcomes(outcomes); }, Qt::QueuedConnection);
        return;
    }
    if (runner->isStarted())
        runner->wake();
}

QHash<QString, velm::html::PastedImage> ResourceLibrary::failedRemoteImages()
{
    loadRemoteImageState();
    QHash<QString, velm::html::PastedImage> images;
    for (auto it = failed.cbegin(); it != failed.cend(); ++it)
        images.insert(it.key(), it->pastedImage());
    return images;
}

void ResourceLibrary::forgetFailedRemoteImages(const QSet<QString> &ids)
{
    for (const QString &id : ids) {
        // The map entry goes even when the library refuses the removal, and one error doesn't stop
        // the remaining ids.
        failed.remove(id);
        try {
            library->removeRemoteImageRequest(id);
        } catch (const store::StoreError &) {
        }
    }
}

void ResourceLibrary::applyOutcomes(const std::vector<storage::RemoteImageOutcome> &outcomes)
{
    QStringList arrived;
    QHash<QString, velm::html::PastedImage> givenUp;
    for (const storage::RemoteImageOutcome &outcome : outcomes) {
        if (outcome.kind == storage::RemoteImageOutcome::stored) {
            // Dropped before the signal, so a listener that asks again doesn't get the old cache
            // entry.
            cache.remove(outcome.id);
            arrived.append(outcome.id);
        } else if (outcome.kind == storage::RemoteImageOutcome::failed) {
            failed.insert(outcome.id, outcome.request);
            givenUp.insert(outcome.id, outcome.request.pastedImage());
        }
    }
    // Signals go out after the loop, at most one of each kind per batch, when the cache and the
    // failed map are up to date.
    if (!arrived.isEmpty())
        emit resourceEvents->arrived(arrived);
    if (!givenUp.isEmpty())
        emit resourceEvents->remoteImagesFailed(givenUp);
}

} // namespace velm::app
