// Wrong-PIN counting under an injected clock: the stepped and decaying waits, wall-clock jumps,
// reboots, damaged records, the index and its pruning, and an attempt that survives kill -9.

#include "sealing/limiter.h"
#include "storage/credentials.h"
#include "tests/keyringsession.h"
#include "tests/limiterclock.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <ctime>

namespace tst_limiter {

using namespace velm;

namespace {

// Set only for the processes that aKilledAttemptStaysCounted starts. limiterMain then runs a
// single attempt in place of the tests.
constexpr char childVariable[] = "VELMORA_LIMITER_CHILD";
constexpr qint64 day = 86'400'000;

using FakeClock = testing::FakeLimiterClock;

// Makes a 16-byte id from n, with the low byte last and the next one before it: 300 is 0x012c and
// ends in 01 2c. In hex, ids therefore sort in the order of n, which the tests comparing sorted
// key lists count on.
QByteArray fileId(int n)
{
    QByteArray id(16, '\0');
    id[15] = char(n);
    id[14] = char(n >> 8);
    id[0] = '\xab';
    return id;
}

// One attempt as the sealed-note reader makes it: listed in the index, then counted, under the
// limiter's lock before it is tried.
std::optional<double> attempt(seal::SealedNoteLimiter &limiter, QByteArrayView id)
{
    auto counter = limiter.counterFor(id);
    // Held across both steps, so no other attempt under this lock can come between the listing and
    // the count.
    std::lock_guard lock(seal::limiterMutex());
    limiter.track(id, true);
    // Empty means that the attempt was counted as a failure and the PIN may now be tried. A number
    // is the seconds left to wait, and then nothing was counted.
    return counter->check();
}

void rightPin(seal::SealedNoteLimiter &limiter, QByteArrayView id)
{
    auto counter = limiter.counterFor(id);
    std::lock_guard lock(seal::limiterMutex());
    // The record goes before its entry. A stop between the two leaves an entry without a record,
    // not a record that the index no longer lists.
    counter->forget();
    limiter.track(id, false);
}

// A missing or unreadable record gives an empty object, in which failures reads as 0. Tests that
// need to tell a missing record from an empty one read the store directly.
QJsonObject recordOf(seal::SecretStore &store, QByteArrayView id)
{
    const std::optional<QByteArray> bytes =
        store.read(QStringLiteral("sealed.") + QString::fromLatin1(id.toByteArray().toHex()));
    return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
}

// Every part of the index together.
QMap<QString, qint64> indexOf(seal::SecretStore &store)
{
    QMap<QString, qint64> index;
    for (const QString &part : store.names(QStringLiteral("sealed.index"))) {
        const std::optional<QByteArray> bytes = store.read(part);
        const QJsonObject object = bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
        // Should two parts list the same note, the later time wins. A part that is not a JSON
        // object adds nothing.
        for (auto it = object.begin(); it != object.end(); ++it)
            index.insert(it.key(), std::max(index.value(it.key()), it.value().toInteger()));
    }
    return index;
}

int runChild(const QStringList &arguments)
{
    // The first argument is the keyring prefix, the same one the parent reads with. The store has
    // to be the real one, because a count in memory would die with this process.
    auto store = std::make_shared<seal::CredentialSecretStore>(arguments.value(0));
    seal::SealedNoteLimiter limiter(store, std::make_shared<seal::SystemLimiterClock>());
    const std::optional<double> wait = attempt(limiter, fileId(7));
    std::printf(wait ? "wait\n" : "counted\n");
    // Output to a pipe is buffered, and a killed process never flushes it. Without this line the
    // parent would wait for a line that does not come.
    std::fflush(stdout);
    // The PIN would be tried now; the parent kills us first.
    for (;;)
        QThread::sleep(1);
}

} // namespace

class TestLimiter : public QObject {
    Q_OBJECT

    std::shared_ptr<seal::MemorySecretStore> store;
    // The limiter holds this same object, so moving it here moves the limiter's time.
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<seal::SealedNoteLimiter> limiter;
    testing::KeyringSession m_keyring;
    // The tests over the real keyring use their own prefix, and cleanup deletes only what lies
    // under it.
    QString m_prefix = QStringLiteral("test.limiter");

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
    }

    // Runs after every test, failed ones included, so a count left in the keyring cannot reach the
    // next test.
    void cleanup()
    {
        for (const QString &target : storage::listCredentials(m_prefix + u'/'))
            storage::deleteCredential(target);
    }

    // Runs before every test and every data row, so each starts with no records and a new clock.
    void init()
    {
        store = std::make_shared<seal::MemorySecretStore>();
        clock = std::make_shared<FakeClock>();
        limiter = std::make_unique<seal::SealedNoteLimiter>(store, clock);
    }

    void theSystemClock()
    {
        seal::SystemLimiterClock clock;
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString boot = QString::fromLatin1(file.readAll()).trimmed();
        // The length of a UUID in text form with its hyphens, once the line break is trimmed.
        QCOMPARE(boot.size(), 36);
        QCOMPARE(clock.bootId(), std::optional<QString>(boot));
        timespec since{};
        QCOMPARE(clock_gettime(CLOCK_BOOTTIME, &since), 0);
        const double first = clock.monotonic();
        // tv_sec drops the fraction, so the two readings can differ by almost a second with no
        // delay at all. The limit of two leaves room for that and for the time between the calls.
        QVERIFY(qAbs(first - double(since.tv_sec)) < 2.0);
        QVERIFY(clock.monotonic() >= first);
        QVERIFY(qAbs(clock.now() - QDateTime::currentMSecsSinceEpoch()) < 1000);
    }

    void steppedWaits()
    {
        const QByteArray id = fileId(1);
        // Five attempts go through without a wait, and the fifth failure starts the first one.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(attempt(*limiter, id), std::nullopt);
        QCOMPARE(limiter->waitFor(id), std::optional<double>(60.0));
        QCOMPARE(attempt(*limiter, id), std::optional<double>(60.0));
        clock->pass(59);
        QCOMPARE(attempt(*limiter, id), std::optional<double>(1.0));
        // The two refused attempts and the waitFor call left the count at 5. If refused tries
        // counted, asking again during a wait would make the wait longer.
        QCOMPARE(recordOf(*store, id).value(u"failures").toInt(), 5);
        clock->pass(1);
        QCOMPARE(attempt(*limiter, id), std::nullopt);
        // From here each counted failure takes the next step: the sixth waits 300 s, the seventh
        // 900 s, the eighth 3600 s. The ninth gets 3600 s again, which is the longest.
        QCOMPARE(attempt(*limiter, id), std::optional<double>(300.0));
        clock->pass(300);
        QCOMPARE(attempt(*limiter, id), std::nullopt);
        QCOMPARE(attempt(*limiter, id), std::optional<double>(900.0));
        clock->pass(900);
        QCOMPARE(attempt(*limiter, id), std::nullopt);
        QCOMPARE(attempt(*limiter, id), std::optional<double>(3600.0));
        clock->pass(3600);
        QCOMPARE(attempt(*limiter, id), std::nullopt);
        QCOMPARE(attempt(*limiter, id), std::optional<double>(3600.0));
        QCOMPARE(recordOf(*store, id).value(u"failures").toInt(), 9);
    }

    void aRightPinClearsTheRecordAndIndex()
    {
        const QByteArray id = fileId(2);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(attempt(*limiter, id), std::nullopt);
        QVERIFY(store->read(QStringLiteral("sealed.index")));
        rightPin(*limiter, id);
        QCOMPARE(store->read(QStringLiteral("sealed.") + QString::fromLatin1(id.toHex())), std::nullopt);
        // With its last entry gone the index is removed too, not left behind as an empty object.
        QCOMPARE(store->read(QStringLiteral("sealed.index")), std::nullopt);
        QCOMPARE(attempt(*limiter, id), std::nullopt);
        QCOMPARE(recordOf(*store, id).value(u"failures").toInt(), 1);
    }

    void theWallClockDoesNotShortenAWait_data()
    {
        QTest::addColumn<qint64>("jump");
        QTest::newRow("a day ahead") << day;
        QTest::newRow("a day back") << -day;
    }
    void theWallClockDoesNotShortenAWait()
    {
        QFETCH(qint64, jump);
        const QByteArray id = fileId(3);
        // The 4000 s between attempts exceed the longest wait of 3600 s, so all eight are counted.
        // The ninth, right after the loop, then starts a full 3600 s.
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(attempt(*limiter, id), std::nullopt);
            clock->pass(4000);
        }
        QCOMPARE(attempt(*limiter, id), std::nullopt);
        QCOMPARE(attempt(*limiter, id), std::optional<double>(3600.0));
        clock->pass(100);
        const qint64 seen = recordOf(*store, id).value(u"latestSeen").toInteger();
        // Only the wall clock jumps. 100 of the 3600 s have passed by the monotonic clock, so 3500
        // must remain in both directions, or setting the date ahead would buy more guesses.
        clock->wall += jump;
        QCOMPARE(attempt(*limiter, id), std::optional<double>(3500.0));
        clock->pass(3500);
        QCOMPARE(attempt(*limiter, id), std::nullopt);
        // The record's times never fall below the latest time it has seen.
        QVERIFY(recordOf(*store, id).value(u"latestSeen").toInteger() >= std::max(seen, clock->wall));
        // A stored failure time is cut down to whole seconds, so it may lie up to 999 ms below the
        // time it stands for.
        QVERIFY(recordOf(*store, id).value(u"lastFailure").toInteger() >= seen - 999);
    }

    void aRebootRestartsTheWait_data()
    {
        QTest::addColumn<bool>("bootIds");
        QTest::newRow("new boot id") << true;
        QTest::newRow("no boot ids, monotonic back") << false;
    }
    void aRebootRestartsTheWait()
    {
        QFETCH(bool, bootIds);
        // Without boot ids the only sign of a restart is a monotonic reading lower than the stored
        // one.
        if (!bootIds)
            clock->boot.reset();
        const QByteArray id = fileId(4);
        // The 1000 s between attempts outlast the waits after the fifth and sixth failures, 60 and
        // 300 s, so all six are counted.
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(attempt(*limiter, id), std::nullopt);
            clock->pass(1000);
        }
        QCOMPARE(attempt(*limiter, id), std::nullopt); // the 7th: 900 s from now
        clock->pass(600);
        QCOMPARE(attempt(*limiter, id), std::optional<double>(300.0));
        // The computer restarts: the monotonic clock starts again low.
        clock->mono = 30.0;
        if (bootIds)
            clock->boot = QStringLiteral("boot-2");
        // The minute that went by on the wall clock is not credited to the wait.
        clock->wall += 60'000;
        // 300 s were left before the restart, yet the full 900 start over. The old monotonic
        // reading no longer says how much has passed, and the longer wait is the answer that gives
        // no guess away.
        QCOMPARE(attempt(*limiter, id), std::optional<double>(900.0));
        clock->pass(899);
        QCOMPARE(attempt(*limiter, id), std::optional<double>(1.0));
        clock->pass(1);
        QCOMPARE(attempt(*limiter, id), std::nullopt);
    }

    // A record that cannot be read, or whose failures is no number, gets the longest wait, and a
    // readable one with 9 failures replaces it. A number that is no valid count, -3 or 2.5, reads
    // as no failures, so the next attempt is the first. A valid 4 with no time lets the fifth
    // guess through.
    void damagedRecordsWaitTheLongest_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<std::optional<double>>("wait");
        QTest::addColumn<int>("failuresAfter");
        QTest::newRow("not JSON") << QByteArray("\xff{garbage") << std::optional<double>(3600.0) << 9;
        QTest::newRow("array") << QByteArray("[1]") << std::optional<double>(3600.0) << 9;
        QTest::newRow("failures a string")
            << QByteArray(R"({"failures":"3"})") << std::optional<double>(3600.0) << 9;
        QTest::newRow("failures -3") << QByteArray(R"({"failures":-3,"lastFailure":1})")
                                     << std::optional<double>() << 1;
        QTest::newRow("failures 2.5") << QByteArray(R"({"failures":2.5})") << std::optional<double>() << 1;
        QTest::newRow("failures 4") << QByteArray(R"({"failures":4,"lastFailure":null})")
                                    << std::optional<double>() << 5;
    }
    void damagedRecordsWaitTheLongest()
    {
        QFETCH(QByteArray, stored);
        QFETCH(std::optional<double>, wait);
        QFETCH(int, failuresAfter);
        const QByteArray id = fileId(5);
        store->write(QStringLiteral("sealed.") + QString::fromLatin1(id.toHex()), stored);
        // Asked first, while the planted bytes are still in place. The attempt after it may
        // rewrite the record.
        QCOMPARE(limiter->waitFor(id), wait);
        QCOMPARE(attempt(*limiter, id), wait);
        QCOMPARE(recordOf(*store, id).value(u"failures").toInt(), failuresAfter);
    }

    void aDamagedIndexReadsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::newRow("not JSON") << QByteArray("{\"ab");
        QTest::newRow("an array") << QByteArray("[1,2]");
        QTest::newRow("text values") << QByteArray("{\"00\":\"x\"}");
    }
    void aDamagedIndexReadsAsEmpty()
    {
        QFETCH(QByteArray, index);
        store->write(QStringLiteral("sealed.index"), index);
        limiter->prune();
        // Pruning finds no entry it can use and leaves the bytes as they are. The next attempt is
        // what replaces them.
        QCOMPARE(store->read(QStringLiteral("sealed.index")), std::optional<QByteArray>(index));
        QCOMPARE(attempt(*limiter, fileId(9)), std::nullopt);
        const QJsonObject rewritten = QJsonDocument::fromJson(*store->read(QStringLiteral("sealed.index"))).object();
        // Nothing of the damaged index is carried over, not even the key whose value was text.
        QCOMPARE(rewritten.keys(), QStringList{QString::fromLatin1(fileId(9).toHex())});
        QCOMPARE(rewritten.value(rewritten.keys().first()).toInteger(), clock->wall);
    }

    // Asking for the wait must leave no trace, or just looking at a note would put it on record.
    void waitForWritesNothing()
    {
        QCOMPARE(limiter->waitFor(fileId(6)), std::nullopt);
        QCOMPARE(store->read(QStringLiteral("sealed.") + QString::fromLatin1(fileId(6).toHex())),
                 std::nullopt);
        QCOMPARE(store->read(QStringLiteral("sealed.index")), std::nullopt);
    }

    // The failure time and the monotonic reading are cut down to whole seconds, 12.75 to 12, while
    // latestSeen is rounded up, from ...001 to the next full second. Rounded down, it would fall
    // below a time already seen. The members stand in alphabetical order, as QJsonObject writes
    // them.
    void writtenTimesAreWholeSeconds()
    {
        seal::FailureRecord record;
        record.failures = 2;
        record.lastFailure = 1'700'000'000'999;
        record.latestSeen = 1'700'000'000'001;
        record.boot = QStringLiteral("b");
        record.lastFailureMonotonic = 12.75;
        QCOMPARE(
            seal::failureRecordJson(record),
            QByteArray(
                R"({"boot":"b","failures":2,"lastFailure":1700000000000,"lastFailureMonotonic":12,"latestSeen":1700000001000})"));
        // Unset members are written as null and not left out.
        QCOMPARE(
            seal::failureRecordJson(seal::FailureRecord{}),
            QByteArray(
                R"({"boot":null,"failures":0,"lastFailure":null,"lastFailureMonotonic":null,"latestSeen":null})"));
    }

    void pruneAtExactlySevenDays_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("dropped");
        // At exactly the lifetime the record is already gone, and one millisecond less keeps it.
        QTest::newRow("exactly 7 days") << seal::sealedRecordLifetimeMs << true;
        QTest::newRow("1 ms younger") << seal::sealedRecordLifetimeMs - 1 << false;
    }
    void pruneAtExactlySevenDays()
    {
        QFETCH(qint64, age);
        QFETCH(bool, dropped);
        const QByteArray id = fileId(8);
        QCOMPARE(attempt(*limiter, id), std::nullopt);
        // Only the wall clock moves, as the age of a record is judged by wall time.
        clock->wall += age;
        limiter->prune();
        const QString record = QStringLiteral("sealed.") + QString::fromLatin1(id.toHex());
        QCOMPARE(store->read(record).has_value(), !dropped);
        QCOMPARE(store->read(QStringLiteral("sealed.index")).has_value(), !dropped);
    }

    // After 30 failures this policy forgives one failure for each full 600 s window, where the
    // stepped one raises its waits. The 30 tries take 2 s each, so 60 s of the first window are
    // used and 540 remain.
    void decayingPolicy()
    {
        seal::FailureCounter counter(store, clock, QStringLiteral("highrisk.test"),
                                     {seal::FailurePolicy::decaying, 30, 600.0});
        for (int i = 0; i < 30; ++i) {
            QCOMPARE(counter.check(), std::nullopt);
            clock->pass(2);
        }
        // 60 s have passed since the window opened with the first failure.
        QCOMPARE(counter.check(), std::optional<double>(540.0));
        clock->pass(540);
        // One failure is forgiven: one more try, then the next window's wait.
        QCOMPARE(counter.check(), std::nullopt);
        QCOMPARE(counter.check(), std::optional<double>(600.0));
        // Two full windows forgive two failures, hence two more tries before the next wait of 600
        // s.
        clock->pass(1200);
        QCOMPARE(counter.check(), std::nullopt);
        QCOMPARE(counter.check(), std::nullopt);
        QCOMPARE(counter.check(), std::optional<double>(600.0));
        counter.markSeen(true); // the decaying policy keeps its count
        QCOMPARE(counter.check(), std::optional<double>(600.0));
    }

    void markSeenClearsSteppedCounts()
    {
        // The default policy is the stepped one, so after five failures the next check would wait
        // 60 s if markSeen did not clear the count.
        seal::FailureCounter counter(store, clock, QStringLiteral("x"), {});
        for (int i = 0; i < 5; ++i)
            QCOMPARE(counter.check(), std::nullopt);
        clock->wall -= day;
        counter.markSeen(true);
        QCOMPARE(counter.check(), std::nullopt);
        const QJsonObject record = QJsonDocument::fromJson(*store->read(QStringLiteral("x"))).object();
        // The cleared count starts over, so the check just made is the first failure.
        QCOMPARE(record.value(u"failures").toInt(), 1);
        // latestSeen never went back with the wall clock.
        QCOMPARE(record.value(u"latestSeen").toInteger(), clock->wall + day);
    }

    void secretStoreFailuresPassThrough()
    {
        // Stands for a store that cannot be reached. The error has to come through to the caller:
        // swallowed, it would look like a note with no failures, and guesses would go uncounted.
        class Failing : public seal::SecretStore {
        public:
            std::optional<QByteArray> read(const QString &) override { throw seal::SecretStoreError(1312); }
            void write(const QString &, const QByteArray &) override { throw seal::SecretStoreError(1312); }
            void remove(const QString &) override { throw seal::SecretStoreError(1312); }
        };
        seal::SealedNoteLimiter failing(std::make_shared<Failing>(), clock);
        // The error is thrown while attempt holds the mutex, and its lock guard releases the mutex
        // as the exception leaves.
        QVERIFY_THROWS_EXCEPTION(seal::SecretStoreError, attempt(failing, fileId(1)));
        QVERIFY_THROWS_EXCEPTION(seal::SecretStoreError, failing.prune());
        QVERIFY_THROWS_EXCEPTION(seal::SecretStoreError, failing.waitFor(fileId(1)));
        // The mutex was given back.
        QVERIFY(seal::limiterMutex().try_lock());
        // try_lock has taken the mutex, so it has to be given back for the tests that follow.
        seal::limiterMutex().unlock();
    }

    // Over the real keyring from here: 60 notes overflow one entry's 2,560 bytes, and a killed
    // process keeps its count.

    void sixtyNotesKeepTheirCounts()
    {
        // These locals hide the members of the same names, which keep their store in memory. This
        // store writes to the keyring under the test prefix.
        auto store = std::make_shared<seal::CredentialSecretStore>(m_prefix);
        auto clock = std::make_shared<FakeClock>();
        seal::SealedNoteLimiter limiter(store, clock);
        // Note 1 has its four free guesses used; then sixty other notes are tried once each.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(attempt(limiter, fileId(1)), std::nullopt);
        for (int n = 2; n <= 61; ++n) {
            QCOMPARE(attempt(limiter, fileId(n)), std::nullopt);
            clock->wall += 60'000;
        }
        const QMap<QString, qint64> index = indexOf(*store);
        QCOMPARE(index.size(), 61);
        // Adding sixty notes must not push out the record of the first one, or trying other notes
        // would be a way to reset a count.
        QCOMPARE(recordOf(*store, fileId(1)).value(u"failures").toInt(), 4);
        for (int n = 2; n <= 61; ++n)
            QCOMPARE(recordOf(*store, fileId(n)).value(u"failures").toInt(), 1);
        QStringList parts = store->names(QStringLiteral("sealed.index"));
        // The first part has no number and the second is called .2.
        QCOMPARE(parts, (QStringList{QStringLiteral("sealed.index"), QStringLiteral("sealed.index.2")}));
        for (const QString &part : parts)
            QVERIFY(store->read(part)->size() <= seal::secretValueLimit);
        // The fifth guess is still free and the sixth waits the full minute.
        QCOMPARE(attempt(limiter, fileId(1)), std::nullopt);
        QCOMPARE(attempt(limiter, fileId(1)), std::optional<double>(60.0));
        // A right PIN takes the note out of whichever part holds it.
        rightPin(limiter, fileId(61));
        QVERIFY(!indexOf(*store).contains(QString::fromLatin1(fileId(61).toHex())));
        QCOMPARE(recordOf(*store, fileId(61)), QJsonObject());
    }

    // Every record is found again through the index, whichever part lists it.
    void eightyNotesLeaveNoRecordsBehind()
    {
        auto store = std::make_shared<seal::CredentialSecretStore>(m_prefix);
        auto clock = std::make_shared<FakeClock>();
        seal::SealedNoteLimiter limiter(store, clock);
        for (int n = 100; n < 180; ++n) {
            QCOMPARE(attempt(limiter, fileId(n)), std::nullopt);
            clock->wall += 60'000;
        }
        const QMap<QString, qint64> index = indexOf(*store);
        QCOMPARE(index.size(), 80);
        // The prefix "sealed." matches the index parts and the records alike. A record without an
        // entry, an entry without a record or a third part would each make the two lists differ.
        QStringList indexed{QStringLiteral("sealed.index"), QStringLiteral("sealed.index.2")};
        for (const QString &key : index.keys())
            indexed << QStringLiteral("sealed.") + key;
        indexed.sort();
        QCOMPARE(store->names(QStringLiteral("sealed.")), indexed);
        // The last note was tried a minute ago and the first 80 minutes ago, so after eight days
        // all are past the lifetime of seven.
        clock->wall += 8 * day;
        limiter.prune();
        QCOMPARE(store->names(QStringLiteral("sealed.")), QStringList());
    }

    // A record a killed attempt left without an entry is found by its name: one a week old goes, a
    // younger one is listed with its own time, and a damaged one is listed from now.
    void pruneFindsRecordsWithoutEntries()
    {
        QCOMPARE(attempt(*limiter, fileId(1)), std::nullopt);
        const QString indexed = QString::fromLatin1(fileId(1).toHex());
        // Writes the record alone, without an index entry, unlike attempt, which does both.
        const auto plant = [&](int n, const QByteArray &bytes) {
            store->write(QStringLiteral("sealed.") + QString::fromLatin1(fileId(n).toHex()), bytes);
        };
        seal::FailureRecord old;
        old.failures = 3;
        old.lastFailure = old.latestSeen = clock->wall - 8 * day;
        plant(2, seal::failureRecordJson(old));
        // A copy of the old record with its three failures. Only the times differ, so its age
        // alone decides that it stays.
        seal::FailureRecord young = old;
        young.lastFailure = young.latestSeen = clock->wall - day;
        plant(3, seal::failureRecordJson(young));
        plant(4, "not json");
        limiter->prune();
        QCOMPARE(recordOf(*store, fileId(2)), QJsonObject());
        QCOMPARE(recordOf(*store, fileId(3)).value(u"failures").toInt(), 3);
        QMap<QString, qint64> index = indexOf(*store);
        QCOMPARE(index.keys(), (QStringList{indexed, QString::fromLatin1(fileId(3).toHex()),
                                            QString::fromLatin1(fileId(4).toHex())}));
        QCOMPARE(index.value(QString::fromLatin1(fileId(3).toHex())), clock->wall - day);
        QCOMPARE(index.value(QString::fromLatin1(fileId(4).toHex())), clock->wall);
        // Each then goes when its own week is over.
        clock->wall += 6 * day;
        // Note 3 was a day old when planted and is now exactly seven, so it goes. Note 4, listed
        // at the first prune, is six days old and stays.
        limiter->prune();
        QCOMPARE(recordOf(*store, fileId(3)), QJsonObject());
        QVERIFY(store->read(QStringLiteral("sealed.") + QString::fromLatin1(fileId(4).toHex())));
        // Notes 1 and 4 now reach seven days, and with them the index goes as well.
        clock->wall += day;
        limiter->prune();
        QCOMPARE(store->names(QStringLiteral("sealed.")), QStringList());
    }

    void aKilledAttemptStaysCounted()
    {
        // Each round is a new process that finds the count only in the keyring. The first five are
        // counted and the sixth is told to wait.
        for (int i = 1; i <= 6; ++i) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {m_prefix});
            QVERIFY(child.waitForStarted());
            QByteArray line;
            // Reads until the whole line is in, as it may arrive in pieces, and gives up after 20
            // s without output.
            while (!line.contains('\n') && child.waitForReadyRead(20000))
                line += child.readAllStandardOutput();
            // On Linux this is SIGKILL, so the child cannot save anything on its way out. The
            // count must be stored before it prints its line.
            child.kill();
            QVERIFY(child.waitForFinished());
            // Shows that the kill ended the child. One that had returned by itself would report a
            // normal exit.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QCOMPARE(line, QByteArray(i <= 5 ? "counted\n" : "wait\n"));
            auto store = std::make_shared<seal::CredentialSecretStore>(m_prefix);
            // The sixth attempt is refused and not counted, so the count stays at 5.
            QCOMPARE(recordOf(*store, fileId(7)).value(u"failures").toInt(), std::min(i, 5));
        }
        auto store = std::make_shared<seal::CredentialSecretStore>(m_prefix);
        seal::SealedNoteLimiter limiter(store, std::make_shared<seal::SystemLimiterClock>());
        const std::optional<double> wait = limiter.waitFor(fileId(7));
        // Real time has passed since the fifth child's failure, so less than 60 s may remain. The
        // lower limit allows about ten seconds for the sixth child.
        QVERIFY(wait && *wait > 50 && *wait <= 60);
    }
};

static int limiterMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before any test object exists, so a child makes its one attempt and never runs the
    // tests or starts children itself. mid(1) drops the program name and leaves the prefix as the
    // first argument.
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(app.arguments().mid(1));
    TestLimiter test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(limiterMain)

#include "tst_limiter.moc"

} // namespace tst_limiter
