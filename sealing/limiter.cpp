/*
 * Limits how often a sealed file's secret may be tried, with one failure record per file in the
 * secret store and an index that tells when each record may go. An attempt is counted before its
 * outcome is known, and a later call can clear the count. Waits are measured on a clock that
 * setting the date doesn't move, while wall-clock times decide the age of records. A counter's
 * mutex guards only calls through that one object; limiterMutex() is the lock shared by the
 * process. The index is spread over several parts because a stored value has a size limit, and
 * pruning repairs what an interrupted write left in it.
 */
#include "sealing/limiter.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace velm::seal {

namespace {

// Any count from 8 up selects the last step in pendingWait, so 9 stands for the full 3600 seconds.
constexpr int damagedSteppedFailures = 9;
const QString indexName = QStringLiteral("sealed.index");

QString recordName(const QString &key)
{
    return QStringLiteral("sealed.") + key;
}

// C++ division rounds towards zero, so a negative remainder needs one second less: -1500 gives -1
// with remainder -500, and the result is -2000. 1999 becomes 1000.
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

// Refuses non-numbers and values that don't fit into qint64, whose conversion would be undefined;
// a fraction is cut off.
std::optional<qint64> integerMember(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::abs(number) >= 9.2e18)
        return std::nullopt;
    return qint64(number);
}

// Lower-case hex with two digits a byte, which is the form that recordKeyOf insists on.
QString indexKeyOf(QByteArrayView fileId)
{
    return QString::fromLatin1(fileId.toByteArray().toHex());
}

} // namespace

qint64 SystemLimiterClock::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Linux makes a new random id at each boot, and it stays the same until the next. So it is read
// once per process, and a failure to read it is remembered as well.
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

// CLOCK_BOOTTIME also runs while the system is suspended, so time asleep counts towards a wait,
// and setting the wall clock doesn't shift it.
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
        // No monotonic time is set, so elapsed gives 0 and the whole wait is due. The next check
        // stores a starting point, and only from then on does the wait run down.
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

// Times are stored in whole seconds: a lastFailure of 1700 becomes 1000, but a latestSeen of 1700
// becomes 2000, so the latest time seen never moves back by rounding. Absent values are written as
// null, which readRecord takes as absent again.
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

// A record with a boot id needs the same id now. One without an id matches only while the system
// gives none either and the monotonic clock hasn't dropped below the stored value, as it would
// after a restart.
bool FailureCounter::sameBoot(const FailureRecord &record)
{
    const std::optional<QString> boot = clock->bootId();
    if (record.boot)
        return boot && *boot == *record.boot;
    return !boot && record.lastFailureMonotonic && clock->monotonic() >= *record.lastFailureMonotonic;
}

// When the time since the failure can't be known, it counts as 0, so doubt never shortens a wait.
double FailureCounter::elapsed(const FailureRecord &record)
{
    if (!record.lastFailureMonotonic || !sameBoot(record))
        return 0.0;
    return std::max(0.0, clock->monotonic() - *record.lastFailureMonotonic);
}

// Takes off one failure for each full waitSeconds gone by and moves both times forward by as much,
// so the remainder still counts. With a wait of 60, 3 failures and 150 seconds elapsed, 1 failure
// is left and the times move by 120, leaving 30 seconds towards the next. This works on a copy;
// nothing is stored here.
FailureRecord FailureCounter::decay(const FailureRecord &record)
{
    if (!record.lastFailure || record.failures <= 0 || policy.waitSeconds <= 0)
        return record;
    const double steps = std::floor(elapsed(record) / policy.waitSeconds);
    // The minimum is taken as a double, before the cast, so a very long elapsed time can't
    // overflow the int.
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

// Nothing means that an attempt is allowed now. The mutex must be held by the caller, since this
// and its helpers don't take it.
std::optional<double> FailureCounter::pendingWait(const FailureRecord &record)
{
    double wait = 0.0;
    if (policy.kind == FailurePolicy::stepped) {
        if (record.failures < 5 || !record.lastFailure)
            return std::nullopt;
        static constexpr double steps[] = {60, 300, 900, 3600};
        // Five failures select 60 seconds, six 300, seven 900, and eight or more 3600. With six
        // failures and 100 seconds gone, 200 remain.
        wait = steps[std::min(record.failures, 8) - 5] - elapsed(record);
    } else {
        const FailureRecord decayed = decay(record);
        if (decayed.failures < policy.freeAttempts)
            return std::nullopt;
        // The wait lasts only until the next failure decays. With 3 free attempts, a wait of 60, 3
        // failures and 20 seconds elapsed, it is 40 seconds.
        wait = policy.waitSeconds - (decayed.lastFailure ? elapsed(decayed) : 0.0);
    }
    if (wait <= 0)
        return std::nullopt;
    return wait;
}

// Either returns the wait and counts nothing, or counts the coming attempt as a failure and
// returns nothing. Because the count is stored first, killing the program during an attempt
// doesn't save the attempt from being counted.
std::optional<double> FailureCounter::check()
{
    std::lock_guard lock(mutex);
    FailureRecord record = readRecord();
    if (record.lastFailure && !sameBoot(record)) {
        // A reboot restarts the running wait from now instead of ending it.
        record.lastFailureMonotonic = clock->monotonic();
        record.boot = clock->bootId();
        // Stored at once, even if the attempt is refused; otherwise each call after a reboot would
        // start the wait afresh.
        writeRecord(record);
    }
    if (const std::optional<double> wait = pendingWait(record))
        return wait;
    // If the wall clock was set back, the latest time already seen is used instead.
    qint64 t = clock->now();
    if (record.latestSeen)
        t = std::max(t, *record.latestSeen);
    FailureRecord next = policy.kind == FailurePolicy::stepped ? record : decay(record);
    // A stepped wait restarts with each attempt. Under the other policy the old starting point
    // stays while failures remain, so that a new attempt doesn't postpone the decay already under
    // way.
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

// Clearing works for the stepped policy only; under the other one, failures go by decay alone. The
// latest time seen is moved forward in both cases, never back.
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

// Shows the wait without counting an attempt or writing anything. After a reboot it therefore
// reports the full wait until check has stored a new starting point.
std::optional<double> FailureCounter::pendingWaitNow()
{
    std::lock_guard lock(mutex);
    return pendingWait(readRecord());
}

SealedNoteLimiter::SealedNoteLimiter(std::shared_ptr<SecretStore> store, std::shared_ptr<LimiterClock> clock)
    : store(std::move(store)), clock(std::move(clock))
{}

// Counters can be made and dropped freely, as their state is in the store. Each has a mutex of its
// own, so two counters for one file aren't kept apart by it.
std::unique_ptr<FailureCounter> SealedNoteLimiter::counterFor(QByteArrayView fileId) const
{
    return std::make_unique<FailureCounter>(store, clock, recordName(indexKeyOf(fileId)), FailurePolicy{});
}

namespace {

// Has to stay below indexName: these constants are initialised in the order in which they are
// defined, and this one is built from the other.
const QString indexPartPrefix = indexName + u'.';

// The first part has no number: the names run "sealed.index", "sealed.index.2", "sealed.index.3".
QString indexPartName(int number)
{
    return number <= 1 ? indexName : indexPartPrefix + QString::number(number);
}

QByteArray indexJson(const QMap<QString, qint64> &entries)
{
    QJsonObject object;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A damaged part reads as empty. Its records aren't lost by that, since prune gives entries to
// records that have none, if the store can list names.
QMap<QString, qint64> indexEntries(const std::optional<QByteArray> &bytes)
{
    QMap<QString, qint64> entries;
    if (!bytes)
        return entries;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return entries;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (const std::optional<qint64> time = integerMember(it.value()))
            entries.insert(it.key(), *time);
    }
    return entries;
}

// The key of a record's name ("sealed." and lower-case hex digits), or nothing for any other name.
std::optional<QString> recordKeyOf(const QString &name)
{
    // The index parts share the "sealed." prefix, but "index" isn't made of hex digits, so they
    // are never taken for records.
    static const QString prefix = recordName(QString());
    if (!name.startsWith(prefix) || name.size() == prefix.size() || (name.size() - prefix.size()) % 2)
        return std::nullopt;
    const QString key = name.mid(prefix.size());
    for (const QChar c : key) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    }
    return key;
}

// The latest wall-clock time a record tells of, or nothing when it tells none.
std::optional<qint64> recordTime(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    std::optional<qint64> time = integerMember(object.value(u"latestSeen"));
    if (const std::optional<qint64> failure = integerMember(object.value(u"lastFailure")))
        time = time ? std::max(*time, *failure) : failure;
    return time;
}

} // namespace

QList<SealedNoteLimiter::IndexPart> SealedNoteLimiter::readIndex() const
{
    // Parts are found by listing and, for a store that cannot list, by counting up until one is
    // missing; a part made while another is missing takes the lowest free number.
    QList<IndexPart> parts;
    // The first part is put in even when nothing is stored under its name, so the returned list is
    // never empty.
    parts.append({indexName, indexEntries(store->read(indexName))});
    QStringList names;
    for (const QString &name : store->names(indexPartPrefix)) {
        bool ok = false;
        const int number = name.mid(indexPartPrefix.size()).toInt(&ok);
        // Rebuilding the name turns away spellings such as "02", which parse as a number but name
        // no part.
        if (ok && number >= 2 && name == indexPartName(number))
            names.append(name);
    }
    // Listed names are passed over here and read below. With 2 and 4 listed, the count stops at
    // the missing 3, and 4 is still found through the listing.
    for (int number = 2;; ++number) {
        const QString name = indexPartName(number);
        if (names.contains(name))
            continue;
        std::optional<QByteArray> bytes = store->read(name);
        if (!bytes)
            break;
        parts.append({name, indexEntries(bytes)});
    }
    for (const QString &name : names)
        parts.append({name, indexEntries(store->read(name))});
    return parts;
}

// An empty part is removed from the store, which is how gaps in the numbering come about.
void SealedNoteLimiter::writePart(const IndexPart &part)
{
    if (part.entries.isEmpty()) {
        store->remove(part.name);
        return;
    }
    store->write(part.name, indexJson(part.entries));
}

void SealedNoteLimiter::placeEntry(QList<IndexPart> &parts, const QString &key, qint64 time)
{
    // The entry stays in the part that holds it while it fits there, else it goes to the first part
    // with room, or to a new part: no entry is ever given up for another. It is written in its new
    // place before it leaves the old, so that a kill between the two leaves it twice, never nowhere.
    qsizetype holder = -1;
    for (qsizetype i = 0; i < parts.size() && holder < 0; ++i) {
        if (parts[i].entries.contains(key))
            holder = i;
    }
    // Measures the complete JSON with the entry in it, on a copy, since the limit applies to the
    // stored bytes.
    const auto fitsIn = [&](const IndexPart &part) {
        QMap<QString, qint64> entries = part.entries;
        entries.insert(key, time);
        return indexJson(entries).size() <= secretValueLimit;
    };
    qsizetype target = holder >= 0 && fitsIn(parts[holder]) ? holder : -1;
    for (qsizetype i = 0; i < parts.size() && target < 0; ++i) {
        if (fitsIn(parts[i]))
            target = i;
    }
    if (target < 0) {
        int number = 2;
        while (std::any_of(parts.cbegin(), parts.cend(),
                           [&](const IndexPart &part) { return part.name == indexPartName(number); }))
            ++number;
        parts.append({indexPartName(number), {}});
        target = parts.size() - 1;
    }
    parts[target].entries.insert(key, time);
    writePart(parts[target]);
    // Removes the key from all other parts, which also clears up a copy left by an earlier
    // interruption.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i != target && parts[i].entries.remove(key))
            writePart(parts[i]);
    }
}

// Changes the index only and leaves the file's failure record alone. It reads, changes and writes
// without taking a lock, so the caller has to keep it apart from other index changes, with
// limiterMutex().
void SealedNoteLimiter::track(QByteArrayView fileId, bool present)
{
    QList<IndexPart> parts = readIndex();
    const QString key = indexKeyOf(fileId);
    if (present) {
        placeEntry(parts, key, clock->now());
        return;
    }
    for (IndexPart &part : parts) {
        if (part.entries.remove(key))
            writePart(part);
    }
}

std::optional<double> SealedNoteLimiter::waitFor(QByteArrayView fileId) const
{
    return counterFor(fileId)->pendingWaitNow();
}

void SealedNoteLimiter::prune()
{
    // std::mutex can't be locked twice by one thread, so a caller that already holds
    // limiterMutex() must not call this.
    std::lock_guard lock(limiterMutex());
    QList<IndexPart> parts = readIndex();
    const qint64 now = clock->now();
    // A kill while an entry moved between parts leaves it twice; the later time is the one that holds.
    QMap<QString, qint64> latest;
    for (const IndexPart &part : parts) {
        for (auto it = part.entries.cbegin(); it != part.entries.cend(); ++it)
            latest[it.key()] = std::max(latest.value(it.key(), it.value()), it.value());
    }
    QSet<QString> indexed;
    for (IndexPart &part : parts) {
        bool erased = false;
        for (auto it = part.entries.begin(); it != part.entries.end();) {
            const qint64 time = latest.value(it.key());
            const bool decayed = now - time >= sealedRecordLifetimeMs;
            // The record goes before its entry. If this is interrupted in between, the entry is
            // still there for the next prune, whereas the other order would leave a record without
            // one.
            if (decayed && !indexed.contains(it.key()))
                store->remove(recordName(it.key()));
            // With the same key at 100 in one part and 200 in another, the 100 is dropped and the
            // 200 stays. If the times are equal, the first copy stays.
            if (decayed || it.value() < time || indexed.contains(it.key())) {
                it = part.entries.erase(it);
                erased = true;
            } else {
                indexed.insert(it.key());
                ++it;
            }
        }
        if (erased)
            writePart(part);
    }
    // A record with no entry was left by an attempt killed between its two writes. It goes once its
    // own times are a week old; a younger one is given an entry with its time, and one whose times
    // can't be read an entry of now, so that it goes when its week is over.
    for (const QString &name : store->names(recordName(QString()))) {
        // The listing returns the index parts as well, and this is where they drop out.
        const std::optional<QString> key = recordKeyOf(name);
        if (!key || indexed.contains(*key))
            continue;
        const std::optional<qint64> time = recordTime(store->read(name));
        if (time && now - *time >= sealedRecordLifetimeMs) {
            store->remove(name);
            continue;
        }
        // A time ahead of now, as after the clock was set back, is cut to now; otherwise the
        // record would outlive its term.
        placeEntry(parts, *key, time ? std::min(*time, now) : now);
        indexed.insert(*key);
    }
}

// Made on first use, which C++ guarantees to be safe between threads, and shared by all limiters
// of this process but not with other processes.
std::mutex &limiterMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace velm::seal
