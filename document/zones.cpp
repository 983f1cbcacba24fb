#include "document/zones.h"

#include "document/payload.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>

namespace velm::tasks {

namespace {

constexpr qint64 msPerDay = 86'400'000;

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isUtc(const QTimeZone &zone)
{
    return !zone.isValid() || zone.id() == QByteArrayLiteral("UTC");
}

QTimeZone utcZone()
{
    QTimeZone zone(QByteArrayLiteral("UTC"));
    return zone.isValid() ? zone : QTimeZone(0);
}

} // namespace

QTimeZone timeZone(const QString &zoneId)
{
    // Building a zone reads the system's zone files, and nearly every shown or compared date
    // asks for one, so each id is built once per process.
    static QMutex mutex;
    static QHash<QString, QTimeZone> zones;
    const QMutexLocker lock(&mutex);
    const auto it = zones.constFind(zoneId);
    if (it != zones.constEnd())
        return *it;
    QTimeZone zone = payload::isKnownZone(zoneId) ? QTimeZone(zoneId.toUtf8()) : utcZone();
    if (!zone.isValid())
        zone = utcZone();
    zones.insert(zoneId, zone);
    return zone;
}

qint32 offsetSecondsAt(const QTimeZone &zone, qint64 instantMs)
{
    if (isUtc(zone))
        return 0;
    return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instantMs, Qt::UTC));
}

LocalDate localDayAt(qint64 instantMs, const QTimeZone &zone)
{
    const qint64 clamped = std::clamp(instantMs, firstInstantMs, lastInstantMs);
    const qint64 local = clamped + qint64(offsetSecondsAt(zone, clamped)) * 1000;
    return fromDayNumber(std::clamp(floorDiv(local, msPerDay), firstDayNumber, lastDayNumber));
}

qint64 localTimeToMs(const LocalDate &day, qint32 hour, qint32 minute, const QTimeZone &zone)
{
    const qint64 wall = ((dayNumber(day) * 24 + hour) * 60 + minute) * 60;
    const qint64 before = offsetSecondsAt(zone, wall * 1000 - msPerDay);
    const qint64 after = offsetSecondsAt(zone, wall * 1000 + msPerDay);
    std::optional<qint64> best;
    for (const qint64 offset : {before, after}) {
        const qint64 candidate = wall - offset;
        if (offsetSecondsAt(zone, candidate * 1000) == offset && (!best || candidate < *best))
            best = candidate;
    }
    return best.value_or(wall - before) * 1000;
}

qint32 secondsOfDay(qint64 instantMs, const QTimeZone &zone)
{
    // Whole seconds counted down, so that an instant before 1970 never shows the next second
    // (or the next day's midnight) of its wall clock.
    const qint64 seconds = floorDiv(instantMs, 1000) + offsetSecondsAt(zone, instantMs);
    return qint32((seconds % 86400 + 86400) % 86400);
}

QString systemZoneId()
{
    return payload::systemZone();
}

} // namespace velm::tasks
