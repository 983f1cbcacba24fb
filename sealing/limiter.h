#pragma once

#include "sealing/secretstore.h"

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// Wrong-PIN attempts are counted before they are tried, in the secret store, so that neither a
// restart nor a killed process resets them; waits run on the monotonic clock of the current boot,
// so that setting the wall clock does not shorten them and a reboot starts them again in full.
namespace velm::seal {

class LimiterClock {
public:
    virtual ~LimiterClock() = default;
    // Wall clock, ms since the Unix epoch.
    virtual qint64 now() = 0;
    // This boot of the computer, or none.
    virtual std::optional<QString> bootId() = 0;
    // Seconds since the computer started, never going back within one boot.
    virtual double monotonic() = 0;
};

// The kernel's boot id, read once per process, and CLOCK_BOOTTIME, which keeps counting while the
// computer sleeps.
class SystemLimiterClock : public LimiterClock {
public:
    qint64 now() override;
    std::optional<QString> bootId() override;
    double monotonic() override;
};

struct FailurePolicy {
    enum Kind : int { stepped = 0, decaying = 1 };
    int kind = stepped;
    // Decaying only: counted failures allowed before waiting.
    int freeAttempts = 0;
    // Decaying only: the wait, and the time after which one failure is forgiven.
    double waitSeconds = 0.0;
};

struct FailureRecord {
    int failures = 0;
    std::optional<qint64> lastFailure;
    std::optional<qint64> latestSeen;
    std::optional<QString> boot;
    std::optional<double> lastFailureMonotonic;
};

// One named record of counted attempts with its waiting rule.
class FailureCounter {
public:
    FailureCounter(std::shared_ptr<SecretStore> store, std::shared_ptr<LimiterClock> clock, QString name,
                   FailurePolicy policy);
    FailureCounter(const FailureCounter &) = delete;
    FailureCounter &operator=(const FailureCounter &) = delete;

    // No value: the caller may try now, and the attempt has been counted. A value: the seconds to
    // wait (more than 0), and nothing was counted.
    std::optional<double> check();
    // Moves latestSeen up to now; for the stepped policy, when asked, clears the count.
    void markSeen(bool clearFailures);
    // Removes the record.
    void forget();

    // The wait the next attempt would meet, without counting; the caller holds no lock.
    std::optional<double> pendingWaitNow();

private:
    FailureRecord readRecord();
    void writeRecord(const FailureRecord &record);
    bool sameBoot(const FailureRecord &record);
    double elapsed(const FailureRecord &record);
    FailureRecord decay(const FailureRecord &record);
    std::optional<double> pendingWait(const FailureRecord &record);

    std::shared_ptr<SecretStore> store;
    std::shared_ptr<LimiterClock> clock;
    QString name;
    FailurePolicy policy;
    std::mutex mutex;
};

// The stored text of a record: times brought to whole seconds, absent values as null.
QByteArray failureRecordJson(const FailureRecord &record);

// A counter for each received sealed note, and the index of notes with counted attempts. The
// index is kept in parts of one store value each ("sealed.index", then "sealed.index.2" and on),
// so that it grows with the notes tried instead of pushing out the counts that hold off guessing.
class SealedNoteLimiter {
public:
    SealedNoteLimiter(std::shared_ptr<SecretStore> store, std::shared_ptr<LimiterClock> clock);

    std::unique_ptr<FailureCounter> counterFor(QByteArrayView fileId) const;
    // Sets the note's index entry to now, or removes it. The caller holds limiterMutex(), and
    // writes the entry before the note's record, so that a record is never left without one.
    void track(QByteArrayView fileId, bool present);
    // The wait the next attempt would meet; nothing is counted or written.
    std::optional<double> waitFor(QByteArrayView fileId) const;
    // Drops the records of notes left alone for a week, also those a killed attempt left without
    // an index entry; a younger record without one is given one.
    void prune();

private:
    struct IndexPart {
        QString name;
        QMap<QString, qint64> entries;
    };
    QList<IndexPart> readIndex() const;
    void writePart(const IndexPart &part);
    void placeEntry(QList<IndexPart> &parts, const QString &key, qint64 time);

    std::shared_ptr<SecretStore> store;
    std::shared_ptr<LimiterClock> clock;
};

// Serialises attempts on one note across threads; taken before any counter's own mutex.
std::mutex &limiterMutex();

inline constexpr qint64 sealedRecordLifetimeMs = 604'800'000;

} // namespace velm::seal
