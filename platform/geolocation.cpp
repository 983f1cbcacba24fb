/*
 * Answers with a recent enough last known position, or else asks the source for one update and
 * waits in a local event loop. The update handler, the error handler and the guard timer share one
 * optional outcome: the first to fill it decides the result, and each later one leaves it as it
 * is.
 */
#include "platform/geolocation.h"

#include <QDateTime>
#include <QEventLoop>
#include <QGeoPositionInfoSource>
#include <QTimer>

#include <memory>
#include <optional>

namespace velm::platform {

namespace {

GeoFix fixOf(const QGeoPositionInfo &info)
{
    GeoFix fix;
    fix.latitude = info.coordinate().latitude();
    fix.longitude = info.coordinate().longitude();
    // An accuracy of 0 therefore means that the source gave none, not a perfect fix.
    fix.accuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                       ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                       : 0;
    fix.capturedAt = info.timestamp().toMSecsSinceEpoch();
    return fix;
}

} // namespace

std::variant<GeoFix, GeoFailure> requestPosition()
{
    // The source lives on this thread and is driven by a local event loop, so the caller's
    // thread needs no loop of its own.
    std::unique_ptr<QGeoPositionInfoSource> source(QGeoPositionInfoSource::createDefaultSource(nullptr));
    if (!source)
        return GeoFailure::unavailable;
    if (source->error() == QGeoPositionInfoSource::AccessError)
        return GeoFailure::denied;

    const QGeoPositionInfo last = source->lastKnownPosition();
    // With the limit of 120,000 ms, a fix 90 s old is returned at once, while one 121 s old leads
    // to a new request.
    if (last.isValid() &&
        last.timestamp().msecsTo(QDateTime::currentDateTimeUtc()) <= qint64(geoMaximumAgeMs))
        return fixOf(last);

    std::optional<std::variant<GeoFix, GeoFailure>> outcome;
    QEventLoop loop;
    QObject::connect(source.get(), &QGeoPositionInfoSource::positionUpdated, &loop,
                     [&](const QGeoPositionInfo &info) {
                         if (!info.isValid() || outcome)
                             return;
                         outcome = fixOf(info);
                         loop.quit();
                     });
    QObject::connect(source.get(), &QGeoPositionInfoSource::errorOccurred, &loop,
                     [&](QGeoPositionInfoSource::Error error) {
                         if (outcome)
                             return;
                         // Only a refusal counts as denied; every other error, the source's own
                         // time-out included, becomes notFound.
                         outcome = error == QGeoPositionInfoSource::AccessError ? GeoFailure::denied
                                                                                : GeoFailure::notFound;
                         loop.quit();
                     });
    // The source reports its own time-out as an error; this guard only ends a source that never answers.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        if (!outcome)
            outcome = GeoFailure::notFound;
        loop.quit();
    });
    source->requestUpdate(geoTimeoutMs);
    // A handler may already have run inside requestUpdate, where quit() has no effect because the
    // loop isn't running yet. Entering exec() then would wait for the guard with the answer
    // already there.
    if (!outcome) {
        // 10,000 + 2,000 = 12,000 ms, so the source's own time-out normally comes first.
        guard.start(geoTimeoutMs + 2000);
        loop.exec();
    }
    return outcome.value_or(GeoFailure::notFound);
}

} // namespace velm::platform
