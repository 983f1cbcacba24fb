#include "sealing/limiter.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <ctime>

namespace velm::seal {

namespace {

constexpr int damagedSteppedFailures = 9;
const QString indexName = QStringLiteral("sealed.index");

QString recordName(const QString &key)
{
    return QStringLiteral("sealed.") + key;
}

qint64 floorSecondMs(qint64 ms)
{
    qint64 seconds = ms / 1000;
    if (ms % 1000 < 0)
        --seconds;
    return seconds * 1000;
}

qint64 ceilSecondMs(qint64 ms)
{
    const qint64 floor = floorSecondMs(ms);
    return floor == ms ? ms : floor + 1000;
}

std::optional<qint64> integerMember(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::abs(number) >= 9.2e18)
        return std::nullopt;
    return qint64(number);
}

QString indexKeyOf(QByteArrayView fileId)
{
    return QString::fromLatin1(fileId.toByteArray().toHex());
}

} // namespace

qint64 SystemLimiterClock::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::optional<QString> SystemLimiterClock::bootId()
{
    static const std::optional<QString> id = []() -> std::optional<QString> {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QString text = QString::fromLatin1(file.read(128)).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return text;
    }();
    return id;
}

double SystemLimiterClock::monotonic()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

FailureCounter::FailureCounter(std::shared_ptr<SecretStore> store, std::shared_ptr<LimiterClock> clock,
                               QString name, FailurePolicy policy)
    : store(std::move(store)), clock(std::move(clock)), name(std::move(name)), policy(policy)
{}

FailureRecord FailureCounter::readRecord()
{
    FailureRecord record;
    const std::optional<QByteArray> bytes = store->read(name);
    if (!bytes)
        return record;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    const QJsonObject object = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !object.value(u"failures").isDouble()) {
        // A damaged record is read as the longest wait, never as a fresh start.
        record.failures =
            policy.kind == FailurePolicy::stepped ? damagedSteppedFailures : policy.freeAttempts;
        record.lastFailure = record.latestSeen = clock->now();
        return record;
    }
    const double failures = object.value(u"failures").toDouble();
    if (failures > 0 && failures == std::floor(failures) && failures < 2147483647.0)
        record.failures = int(failures);
    record.lastFailure = integerMember(object.value(u"lastFailure"));
    record.latestSeen = integerMember(object.value(u"latestSeen"));
    if (object.value(u"boot").isString())
        record.boot = object.value(u"boot").toString();
    if (object.value(u"lastFailureMonotonic").isDouble())
        record.lastFailureMonotonic = object.value(u"lastFailureMonotonic").toDouble();
    return record;
}

QByteArray failureRecordJson(const FailureRecord &record)
{
    QJsonObject object;
    object.insert(u"failures", record.failures);
    object.insert(u"lastFailure",
                  record.lastFailure ? QJsonValue(floorSecondMs(*record.lastFailure)) : QJsonValue());
    object.insert(u"latestSeen",
                  record.latestSeen ? QJsonValue(ceilSecondMs(*record.latestSeen)) : QJsonValue());
    object.insert(u"boot", record.boot ? QJsonValue(*record.boot) : QJsonValue());
    object.insert(u"lastFailureMonotonic", record.lastFailureMonotonic
                                               ? QJsonValue(std::floor(*record.lastFailureMonotonic))
                                               : QJsonValue());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void FailureCounter::writeRecord(const FailureRecord &record)
{
    store->write(name, failureRecordJson(record));
}

bool FailureCounter::sameBoot(const FailureRecord &record)
{
    const std::optional<QString> boot = clock->bootId();
    if (record.boot)
        return boot && *boot == *record.boot;
    return !boot && record.lastFailureMonotonic && clock->monotonic() >= *record.lastFailureMonotonic;
}

double FailureCounter::elapsed(const FailureRecord &record)
{
    if (!record.lastFailureMonotonic || !sameBoot(record))
        return 0.0;
    return std::max(0.0, clock->monotonic() - *record.lastFailureMonotonic);
}

FailureRecord FailureCounter::decay(const FailureRecord &record)
{
    if (!record.lastFailure || record.failures <= 0 || policy.waitSeconds <= 0)
        return record;
    const double steps = std::floor(elapsed(record) / policy.waitSeconds);
    const int n = int(std::min(steps, double(record.failures)));
    if (n <= 0)
        return record;
    FailureRecord out = record;
    out.failures -= n;
    *out.lastFailure += qint64(n * policy.waitSeconds * 1000.0);
    if (out.lastFailureMonotonic)
        *out.lastFailureMonotonic += n * policy.waitSeconds;
    return out;
}

std::optional<double> FailureCounter::pendingWait(const FailureRecord &record)
{
    double wait = 0.0;
    if (policy.kind == FailurePolicy::stepped) {
        if (record.failures < 5 || !record.lastFailure)
            return std::nullopt;
        static constexpr double steps[] = {60, 300, 900, 3600};
        wait = steps[std::min(record.failures, 8) - 5] - elapsed(record);
    } else {
        const FailureRecord decayed = decay(record);
        if (decayed.failures < policy.freeAttempts)
            return std::nullopt;
        wait = policy.waitSeconds - (decayed.lastFailure ? elapsed(decayed) : 0.0);
    }
    if (wait <= 0)
        return std::nullopt;
    return wait;
}

std::optional<double> FailureCounter::check()
{
    std::lock_guard lock(mutex);
    FailureRecord record = readRecord();
    if (record.lastFailure && !sameBoot(record)) {
        // A reboot restarts the running wait from now instead of ending it.
        record.lastFailureMonotonic = clock->monotonic();
        record.boot = clock->bootId();
        writeRecord(record);
    }
    if (const std::optional<double> wait = pendingWait(record))
        return wait;
    qint64 t = clock->now();
    if (record.latestSeen)
        t = std::max(t, *record.latestSeen);
    FailureRecord next = policy.kind == FailurePolicy::stepped ? record : decay(record);
    if (policy.kind == FailurePolicy::stepped || next.failures == 0 || !next.lastFailure) {
        next.lastFailure = t;
        next.lastFailureMonotonic = clock->monotonic();
    }
    next.failures += 1;
    next.latestSeen = t;
    next.boot = clock->bootId();
    writeRecord(next);
    return std::nullopt;
}

void FailureCounter::markSeen(bool clearFailures)
{
    std::lock_guard lock(mutex);
    FailureRecord record = readRecord();
    if (clearFailures && policy.kind == FailurePolicy::stepped) {
        record.failures = 0;
        record.lastFailure.reset();
        record.lastFailureMonotonic.reset();
    }
    qint64 t = clock->now();
    if (record.latestSeen)
        t = std::max(t, *record.latestSeen);
    record.latestSeen = t;
    writeRecord(record);
}

void FailureCounter::forget()
{
    std::lock_guard lock(mutex);
    store->remove(name);
}

std::optional<double> FailureCounter::pendingWaitNow()
{
    std::lock_guard lock(mutex);
    return pendingWait(readRecord());
}

SealedNoteLimiter::SealedNoteLimiter(std::shared_ptr<SecretStore> store, std::shared_ptr<LimiterClock> clock)
    : store(std::move(store)), clock(std::move(clock))
{}

std::unique_ptr<FailureCounter> SealedNoteLimiter::counterFor(QByteArrayView fileId) const
{
    return std::make_unique<FailureCounter>(store, clock, recordName(indexKeyOf(fileId)), FailurePolicy{});
}

QMap<QString, qint64> SealedNoteLimiter::readIndex() const
{
    QMap<QString, qint64> index;
    const std::optional<QByteArray> bytes = store->read(indexName);
    if (!bytes)
        return index;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return index;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (const std::optional<qint64> time = integerMember(it.value()))
            index.insert(it.key(), *time);
    }
    return index;
}

namespace {

QByteArray indexJson(const QMap<QString, qint64> &index)
{
    QJsonObject object;
    for (auto it = index.cbegin(); it != index.cend(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

void SealedNoteLimiter::writeIndex(const QMap<QString, qint64> &index)
{
    if (index.isEmpty()) {
        store->remove(indexName);
        return;
    }
    store->write(indexName, indexJson(index));
}

void SealedNoteLimiter::track(QByteArrayView fileId, bool present)
{
    QMap<QString, qint64> index = readIndex();
    const QString key = indexKeyOf(fileId);
    const qint64 now = clock->now();
    if (!present) {
        index.remove(key);
        writeIndex(index);
        return;
    }
    index.insert(key, now);
    if (indexJson(index).size() > secretValueLimit) {
        // A full index must not stop PIN entry for every note: notes left alone for a week go with
        // their records, as prune would drop them; then the oldest entries go. A record always
        // leaves with its entry, since nothing else would ever find it again; notes that are
        // waiting out a lock go last, so the waits that hold off guessing are the ones kept.
        for (auto it = index.begin(); it != index.end();) {
            if (it.key() != key && now - it.value() >= sealedRecordLifetimeMs) {
                store->remove(recordName(it.key()));
                it = index.erase(it);
            } else {
                ++it;
            }
        }
        QMap<QString, bool> waiting;
        const auto isWaiting = [this, &waiting](const QString &entry) {
            auto known = waiting.find(entry);
            if (known == waiting.end())
                known = waiting.insert(entry, FailureCounter(store, clock, recordName(entry), FailurePolicy{})
                                                  .pendingWaitNow()
                                                  .has_value());
            return known.value();
        };
        while (index.size() > 1 && indexJson(index).size() > secretValueLimit) {
            auto oldest = index.end();
            bool oldestWaits = true;
            for (auto it = index.begin(); it != index.end(); ++it) {
                if (it.key() == key)
                    continue;
                const bool waits = isWaiting(it.key());
                if (oldest == index.end() || (oldestWaits && !waits) ||
                    (waits == oldestWaits && it.value() < oldest.value())) {
                    oldest = it;
                    oldestWaits = waits;
                }
            }
            store->remove(recordName(oldest.key()));
            index.erase(oldest);
        }
    }
    writeIndex(index);
}

std::optional<double> SealedNoteLimiter::waitFor(QByteArrayView fileId) const
{
    return counterFor(fileId)->pendingWaitNow();
}

void SealedNoteLimiter::prune()
{
    std::lock_guard lock(limiterMutex());
    QMap<QString, qint64> index = readIndex();
    const qint64 now = clock->now();
    bool erased = false;
    for (auto it = index.begin(); it != index.end();) {
        if (now - it.value() >= sealedRecordLifetimeMs) {
            store->remove(recordName(it.key()));
            it = index.erase(it);
            erased = true;
        } else {
            ++it;
        }
    }
    if (erased)
        writeIndex(index);
}

std::mutex &limiterMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace velm::seal
