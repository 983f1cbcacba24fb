// The job service: the idle wait as a pure function, one job's run with each kind of failure,
// and the thread itself (woken by the store, started once, stopped mid-job, reindexing, carrying
// on past a store that fails while recording).
#include "jobs/runner/jobservice.h"
#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <limits>
#include <mutex>

namespace tst_jobservice {

using velm::jobs::ExtractedText;
using velm::jobs::JobFailure;
using velm::jobs::JobService;
using velm::store::Library;

namespace {

// Behaves by the file's name: "fail<k>" throws that kind, "slow" reads pages until stopped,
// "breakstore" takes the jobs table away (as a failing store would) before it fails; anything
// else gives the file's name as its text.
class FakePerformer : public velm::jobs::JobPerformer {
public:
    // Shared by the test's thread and the performers the service makes, and held by shared_ptr so
    // that it outlives whichever goes first. The mutex guards calls, the two flags are atomic, and
    // libraryPath is set in init() before a thread starts.
    struct State {
        std::mutex mutex;
        QStringList calls;
        QString libraryPath;
        // True only while extractText is inside the slow loop. Tests poll it to know that the
        // thread is in the middle of a job before they call stop().
        std::atomic<bool> inSlowJob{false};
        // While false, "slow" is read at once.
        std::atomic<bool> slowHolds{true};
    };
    explicit FakePerformer(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    // Ignores the path and decides by the job's file name alone, so the bytes a test adds matter
    // only for their hash.
    ExtractedText extractText(const QString &, const velm::store::ClaimedJob &job,
                              const velm::jobs::StopPredicate &stop) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->calls.append(job.fileName);
        }
        // The digits after "fail" are the failure kind: "fail3.txt" has the base name "fail3",
        // mid(4) gives "3", and the job throws kind 3 with the message "failure 3".
        const QString name = QFileInfo(job.fileName).completeBaseName();
        if (name.startsWith(QLatin1String("fail")))
            throw JobFailure(name.mid(4).toInt(), QStringLiteral("failure %1").arg(name.mid(4)));
        if (name == QLatin1String("slow")) {
            m_state->inSlowJob = true;
            // 6000 pages of 10 ms hold the job for at least a minute, far longer than a test
            // waits, yet the loop still ends by itself. Clearing slowHolds leaves it early and
            // goes on to return a text.
            for (int page = 0; page < 6000 && m_state->slowHolds; ++page) {
                // The predicate can be empty, so it is tested before it is called.
                if (stop && stop()) {
                    // Cleared here as well because the throw skips the line after the loop, and
                    // stopMidJob checks the flag as soon as stop() returns.
                    m_state->inSlowJob = false;
                    throw JobFailure(4, QStringLiteral("stopped"));
                }
                QThread::msleep(10);
            }
            m_state->inSlowJob = false;
        }
        if (name == QLatin1String("breakstore")) {
            // A second connection to the same file, so the table disappears under the connection
            // that is running this job. Kind 3 would normally be written back to the jobs table as
            // a retry, and with the table renamed that write fails.
            auto other = Library::open(m_state->libraryPath);
            velm::store::execute(other->database(), QStringLiteral("ALTER TABLE jobs RENAME TO jobs_gone"));
            throw JobFailure(3, QStringLiteral("pdf-worker"));
        }
        ExtractedText result;
        result.method = QStringLiteral("text");
        // The name comes back in the text, so a test can tell which file was read: "found.txt"
        // gives "text of found".
        result.text = QStringLiteral("text of ") + name;
        return result;
    }

    QImage makeThumbnail(const QString &, const velm::store::ClaimedJob &) override
    {
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    }

private:
    std::shared_ptr<State> m_state;
};

// A small picture, as a user attaches one.
QByteArray greenPng()
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

QString hashOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Collects the jobs' log while it lives.
struct LogCapture {
    // Static because a Qt message handler is a plain function pointer: the lambda below can't
    // capture an object. Captures therefore share one list, and each new one empties it.
    static inline QStringList messages;
    static inline std::mutex mutex;
    QtMessageHandler previous;
    LogCapture()
    {
        std::lock_guard lock(mutex);
        messages.clear();
        // The handler runs on whichever thread logs, hence the lock. While a capture lives,
        // messages of other categories are dropped and not passed on to the previous handler.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (QLatin1String(context.category) == QLatin1String("velm.jobs")) {
                std::lock_guard lock(mutex);
                messages.append(message);
            }
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    // Looks for a message that begins with the text, while contains() accepts it anywhere in a
    // message. Both lock, since the job thread may be appending at that moment.
    static bool has(const QString &start)
    {
        std::lock_guard lock(mutex);
        return std::any_of(messages.cbegin(), messages.cend(), [&](const QString &m) { return m.startsWith(start); });
    }
    static bool contains(const QString &part)
    {
        std::lock_guard lock(mutex);
        return std::any_of(messages.cbegin(), messages.cend(), [&](const QString &m) { return m.contains(part); });
    }
};

} // namespace

// Each test function, and each data row, gets its own folder, library and performer state from
// init(). The library member is the test's own connection; a JobService is given only the path, so
// the two meet in the database file.
class TestJobService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after dir so that it is destroyed before it: the database closes before its folder
    // is removed.
    std::unique_ptr<Library> library;
    std::shared_ptr<FakePerformer::State> state;

    QString libraryPath() const { return dir->filePath(QStringLiteral("velmora.sqlite3")); }

    // Adds a file with these bytes; the store queues its jobs.
    QString addFile(const QString &name, const QByteArray &bytes)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        library->addResource(buffer, name, QStringLiteral("file"), QString(), QString());
        return hashOf(bytes);
    }

    QVariant value(const QString &sql, const QList<QVariant> &values = {})
    {
        return velm::store::queryValue(library->database(), sql, values);
    }

    // The job's row as one string, "state attempts error". A job without an error keeps the blank
    // after the count, so a clean first run reads "done 1 " and a job put back uncounted reads
    // "queued 0 ".
    QString jobState(const QString &sha256, const QString &kind = QStringLiteral("extract_text"))
    {
        // In SQL, joining NULL to a string gives NULL, so without coalesce a job with no error
        // would read as an empty string.
        return value(QStringLiteral("SELECT state || ' ' || attempts || ' ' || coalesce(last_error, '') FROM jobs WHERE "
                                    "subject = ? AND kind = ?"),
                     {sha256, kind})
            .toString();
    }

    std::unique_ptr<JobService> service()
    {
        // The factory captures a copy of the shared_ptr and not the test object, so each performer
        // it makes reports into this test's state, also after a stop and a new start.
        auto shared = state;
        return std::make_unique<JobService>(libraryPath(), [shared] {
            return std::make_unique<FakePerformer>(shared);
        });
    }

    // Counts this process's threads by name through Linux's /proc, where each thread has a folder
    // whose comm file holds its name. The kernel keeps 15 characters of a name, and "Velmora jobs"
    // has 12.
    static int threadsNamed(const QString &name)
    {
        int count = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            // A thread can end between the listing and this open; its file then fails to open and
            // it isn't counted.
            if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll().trimmed()) == name)
                ++count;
        }
        return count;
    }

private slots:
    void init()
    {
        // The folder comes first, because libraryPath() reads dir.
        dir = std::make_unique<QTemporaryDir>();
        library = Library::open(libraryPath());
        state = std::make_shared<FakePerformer::State>();
        state->libraryPath = libraryPath();
    }

    void cleanup()
    {
        // The wake handler is set through a free function and not on a library, so it is cleared
        // here to keep one test's handler from being called in the next. The library then closes
        // before its folder goes.
        velm::store::setJobWakeHandler({});
        library.reset();
        dir.reset();
    }

    void idleWait_data()
    {
        const qint64 most = std::numeric_limits<qint64>::max();
        const qint64 least = std::numeric_limits<qint64>::min();
        QTest::addColumn<std::optional<qint64>>("due");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<QList<qint64>>("waits"); // three rounds in a row
        const qint64 now = 1750000000000;
        // With nothing due the thread sleeps for the longest wait, ten minutes.
        QTest::newRow("empty queue") << std::optional<qint64>() << now << 0 << QList<qint64>{600000, 600000, 600000};
        // A wait is at least one second, so 300 ms becomes 1000, and the overdue row's minus 90
        // seconds becomes 1000 too.
        QTest::newRow("due in 300 ms") << std::optional<qint64>(now + 300) << now << 0 << QList<qint64>{1000, 1000, 1000};
        QTest::newRow("due in 5 s") << std::optional<qint64>(now + 5000) << now << 0 << QList<qint64>{5000, 5000, 5000};
        // Twenty minutes is cut to the ten-minute limit.
        QTest::newRow("due in 20 min") << std::optional<qint64>(now + 1200000) << now << 0
                                       << QList<qint64>{600000, 600000, 600000};
        QTest::newRow("overdue") << std::optional<qint64>(now - 90000) << now << 0 << QList<qint64>{1000, 1000, 1000};
        // Two rounds are left after a wake: each waits only 1500 ms and uses one up, then the
        // third returns to ten minutes. In the next row the job due in 300 ms is nearer than 1500
        // ms, so its one-second wait wins.
        QTest::newRow("after a wake: empty") << std::optional<qint64>() << now << 2 << QList<qint64>{1500, 1500, 600000};
        QTest::newRow("after a wake: due in 300 ms") << std::optional<qint64>(now + 300) << now << 2
                                                     << QList<qint64>{1000, 1000, 1000};
        // The gap between these two values doesn't fit in a qint64. A difference that wrapped
        // round would be -1 and give 1000 in place of 600000.
        QTest::newRow("farthest future") << std::optional<qint64>(most) << least << 0 << QList<qint64>{600000, 600000, 600000};
        QTest::newRow("farthest past") << std::optional<qint64>(least) << most << 0 << QList<qint64>{1000, 1000, 1000};
    }

    void idleWait()
    {
        QFETCH(std::optional<qint64>, due);
        QFETCH(qint64, now);
        QFETCH(int, rounds);
        QFETCH(QList<qint64>, waits);
        QList<qint64> got;
        for (int i = 0; i < 3; ++i)
            got.append(velm::jobs::idleWaitMs(due, now, &rounds));
        QCOMPARE(got, waits);
        // The same counter goes through the three calls, so a row that begins with 2 must have
        // used up both, and a row that begins with 0 must not fall below it.
        QCOMPARE(rounds, 0);
    }

    // One run of each outcome: what the store records and what is reported.
    void oneRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("textFound");
        // The text column is "source:text", so the first "text" is the performer's method and the
        // rest is what it read.
        QTest::newRow("text found") << "found.txt" << "done 1 " << "text:text of found" << true;
        // Kind 0 counts as a finished job: a row with source "none" and no text is stored. The
        // failures below store no row, which the query gives back as an empty string.
        QTest::newRow("unreadable: no text") << "fail0.txt" << "done 1 " << "none:" << false;
        QTest::newRow("missing: failed at once") << "fail1.txt" << "failed 1 failure 1" << "" << false;
        QTest::newRow("no OCR language: failed at once") << "fail2.txt" << "failed 1 failure 2" << "" << false;
        // Kind 3 goes back in the queue with its attempt counted, while kind 4, a stop, goes back
        // with the count still at 0.
        QTest::newRow("passing failure: retried") << "fail3.txt" << "queued 1 failure 3" << "" << false;
        QTest::newRow("stopped: attempt not counted") << "fail4.txt" << "queued 0 " << "" << false;
    }

    void oneRun()
    {
        QFETCH(QString, name);
        QFETCH(QString, recorded);
        QFETCH(QString, text);
        QFETCH(bool, textFound);
        const QString sha = addFile(name, name.toUtf8() + " bytes");
        FakePerformer performer(state);
        // Runs on the test's own thread and connection, with no JobService, so the outcome can be
        // checked as soon as the call returns.
        const velm::jobs::RunOutcome outcome = velm::jobs::runNextJob(*library, performer, {});
        QVERIFY(outcome.ran);
        QCOMPARE(outcome.kind, QStringLiteral("extract_text"));
        QCOMPARE(outcome.subject, sha);
        QCOMPARE(outcome.textFound, textFound);
        QCOMPARE(jobState(sha), recorded);
        QCOMPARE(value(QStringLiteral("SELECT source || ':' || text FROM resource_text WHERE sha256 = ?"), {sha})
                     .toString(),
                 text);
    }

    void retriedThenFailed()
    {
        const QString sha = addFile(QStringLiteral("fail3.txt"), "bytes");
        FakePerformer performer(state);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // A retry is held back until its not_before time. Moving that into the past makes the
            // job due now, so the test needn't wait between attempts.
            velm::store::execute(library->database(), QStringLiteral("UPDATE jobs SET not_before = '2000-01-01T00:00:00.000Z'"));
            QVERIFY(velm::jobs::runNextJob(*library, performer, {}).ran);
        }
        // The first two failures put the job back; the third makes it final, and the next call
        // finds nothing to run.
        QCOMPARE(jobState(sha), QStringLiteral("failed 3 failure 3"));
        QVERIFY(!velm::jobs::runNextJob(*library, performer, {}).ran);
    }

    void thumbnailsAreWritten()
    {
        const QString sha = addFile(QStringLiteral("picture.png"), greenPng());
        FakePerformer performer(state);
        // A picture has two jobs, its text and its thumbnail, so the drain ends at 2, short of its
        // limit of 10.
        QCOMPARE(velm::jobs::drainJobs(*library, performer, 10), 2);
        QVERIFY(velm::store::hasThumbnail(library->thumbnailsFolder(), sha));
        QCOMPARE(jobState(sha, QStringLiteral("thumbnail")), QStringLiteral("done 1 "));
    }

    // Turning encryption off leaves the library without its thumbnails folder while its previews
    // are marked done: the runner's start makes them again, with no step of the user's.
    void previewsOfALostFolderComeBack()
    {
        const QString sha = addFile(QStringLiteral("picture.png"), greenPng());
        FakePerformer performer(state);
        QCOMPARE(velm::jobs::drainJobs(*library, performer, 10), 2);
        const QString folder = library->thumbnailsFolder();
        QVERIFY(velm::store::hasThumbnail(folder, sha));
        // Only the folder goes; the thumbnail job's row still says done, so nothing in the queue
        // asks for the preview.
        QVERIFY(QDir(folder).removeRecursively());

        auto jobs = service();
        // The spy is connected before start(), so a preview made at once isn't missed.
        QSignalSpy made(jobs.get(), &JobService::thumbnailMade);
        jobs->start();
        QVERIFY(made.wait(10000));
        QCOMPARE(made.first().first().toString(), sha);
        QVERIFY(velm::store::hasThumbnail(folder, sha));
        // The count is 1 and not 2: the job made again starts its attempts afresh.
        QCOMPARE(jobState(sha, QStringLiteral("thumbnail")), QStringLiteral("done 1 "));
        jobs->stop();

        // A folder that is there, with a preview missing, is left for the rebuild: a start makes
        // nothing again.
        QVERIFY(QFile::remove(velm::store::shardedPath(folder, sha)));
        auto again = service();
        QSignalSpy remade(again.get(), &JobService::thumbnailMade);
        again->start();
        // wait() gives false when no signal comes, so this passes only after the full 1.5 seconds.
        QVERIFY(!remade.wait(1500));
        again->stop();
        QCOMPARE(jobState(sha, QStringLiteral("thumbnail")), QStringLiteral("done 1 "));
    }

    void drainStopsAtTheCount()
    {
        // The bytes differ from file to file, since files are known by their hash. The five text
        // jobs are then taken as 3, 2 and 0.
        for (int i = 0; i < 5; ++i)
            addFile(QStringLiteral("file%1.txt").arg(i), QByteArray::number(i));
        FakePerformer performer(state);
        QCOMPARE(velm::jobs::drainJobs(*library, performer, 3), 3);
        QCOMPARE(velm::jobs::drainJobs(*library, performer, 10), 2);
        QCOMPARE(velm::jobs::drainJobs(*library, performer, 10), 0);
    }

    // A file arriving wakes the sleeping thread, which runs its job within a second and reports
    // the text on the GUI thread.
    void aWakeRunsAJob()
    {
        auto jobs = service();
        QSignalSpy found(jobs.get(), &JobService::textFound);
        jobs->start();
        QTest::qWait(300); // the thread has opened the library and sleeps
        QElapsedTimer clock;
        clock.start();
        const QString sha = addFile(QStringLiteral("arrived.txt"), "arrived");
        QVERIFY(found.wait(5000));
        // With an empty queue the thread's sleep can last ten minutes, so a text within a second
        // shows that the wake ended it.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(found.first().first().toString(), sha);
        QCOMPARE(QThread::currentThread(), qApp->thread());
    }

    void startTwiceRunsOneThread()
    {
        // No job thread may be left over from an earlier test, or the counts below would be wrong.
        QCOMPARE(threadsNamed(QStringLiteral("Velmora jobs")), 0);
        auto jobs = service();
        jobs->stop(); // without start: nothing
        jobs->start();
        jobs->start();
        QTRY_COMPARE(threadsNamed(QStringLiteral("Velmora jobs")), 1);
        // The first check can pass before a second thread has had time to appear, so the count is
        // taken again after a pause.
        QTest::qWait(200);
        QCOMPARE(threadsNamed(QStringLiteral("Velmora jobs")), 1);
        jobs->stop();
        QTRY_COMPARE(threadsNamed(QStringLiteral("Velmora jobs")), 0);
        QVERIFY(!jobs->isRunning());
        jobs->start();
        QTRY_COMPARE(threadsNamed(QStringLiteral("Velmora jobs")), 1);
    }

    void stopMidJob()
    {
        const QString sha = addFile(QStringLiteral("slow.pdf"), "slow");
        auto jobs = service();
        jobs->start();
        QTRY_VERIFY(state->inSlowJob.load());
        QElapsedTimer clock;
        clock.start();
        jobs->stop(library.get());
        // The slow file would take at least a minute, so returning within two seconds means the
        // job was interrupted and not waited out.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // stop() returns only after the performer has left its loop.
        QVERIFY(!state->inSlowJob.load());
        QCOMPARE(jobState(sha), QStringLiteral("queued 0 "));
    }

    void reindexRunsOnTheThread()
    {
        const QJsonObject paragraph{{"type", "paragraph"},
                                    {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "zebra"}}}}};
        // The library's only note, which is why each reindex below answers 1.
        library->createNote({}, QStringLiteral("One"),
                            *velm::store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paragraph}}}));
        auto jobs = service();
        QList<int> counts;
        // Queued while stopped: it waits for the start.
        jobs->reindex([&](int count) { counts.append(count); });
        QTest::qWait(300);
        QVERIFY(counts.isEmpty());
        jobs->start();
        QTRY_COMPARE(counts, QList<int>{1});
        // While the thread sleeps, the task wakes it at once.
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        jobs->reindex([&](int count) { counts.append(count); });
        QTRY_COMPARE(counts.size(), 2);
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(counts.last(), 1);
    }

    // A reindex asked for while a long job runs and dropped by the stop: its answer never comes,
    // not even after the next start, since whoever asked may be gone with the library it named.
    void stopDropsQueuedTasks()
    {
        const QString slow = addFile(QStringLiteral("slow.pdf"), "slow");
        auto jobs = service();
        QSignalSpy found(jobs.get(), &JobService::textFound);
        jobs->start();
        QTRY_VERIFY(state->inSlowJob.load());
        QList<int> counts;
        // The slow job occupies the thread, so this task is still waiting in the queue when stop()
        // comes.
        jobs->reindex([&](int count) { counts.append(count); });
        jobs->stop(library.get());
        QCOMPARE(jobState(slow), QStringLiteral("queued 0 "));
        // Set between the stop and the start: the slow job, back in the queue, is now read at once
        // and doesn't block the thread again.
        state->slowHolds = false;
        jobs->start();
        const QString after = addFile(QStringLiteral("after.txt"), "after");
        // Waits for both files in whichever order they are run; the first argument of each signal
        // is the file's hash.
        const auto foundBoth = [&] {
            QStringList shas;
            for (const QList<QVariant> &signal : found)
                shas.append(signal.first().toString());
            return shas.contains(slow) && shas.contains(after);
        };
        QTRY_VERIFY(foundBoth());
        // Both jobs are through by now; the pause gives a wrongly kept task time to answer before
        // the list is checked.
        QTest::qWait(300);
        QVERIFY(counts.isEmpty());
        // A reindex asked for now is answered: the thread itself is well.
        jobs->reindex([&](int count) { counts.append(count); });
        QTRY_COMPARE(counts.size(), 1);
    }

    void failedReindexSaysSo()
    {
        auto jobs = service();
        jobs->start();
        // Lets the thread open its library while the index table is still there, so that the
        // reindex is what fails and not the start.
        QTest::qWait(200);
        velm::store::execute(library->database(), QStringLiteral("ALTER TABLE notes_fts RENAME TO notes_fts_gone"));
        LogCapture log;
        QList<int> counts;
        jobs->reindex([&](int count) { counts.append(count); });
        // A failed reindex still answers, with -1 in place of a count, so the caller isn't left
        // waiting.
        QTRY_COMPARE(counts, QList<int>{-1});
        QVERIFY(LogCapture::has(QStringLiteral("Reindexing failed:")));
    }

    // The store failing while a failure is recorded is logged; the thread goes on with the next
    // round and runs the next file once the store is back.
    void aFailingRecordLeavesTheThreadRunning()
    {
        // Declared before the service and so destroyed after it: the capture is still in place
        // while the service goes away.
        LogCapture log;
        auto jobs = service();
        QSignalSpy found(jobs.get(), &JobService::textFound);
        addFile(QStringLiteral("breakstore.txt"), "break");
        jobs->start();
        QTRY_VERIFY(LogCapture::has(QStringLiteral("Job ")) && LogCapture::contains(QStringLiteral("couldn't be recorded:")));
        // The table has to be back before the next file is added, because adding a file queues its
        // job in it.
        velm::store::execute(library->database(), QStringLiteral("ALTER TABLE jobs_gone RENAME TO jobs"));
        const QString sha = addFile(QStringLiteral("after.txt"), "after");
        QVERIFY(found.wait(5000));
        QCOMPARE(found.last().first().toString(), sha);
        QVERIFY(jobs->isRunning());
    }
};

VELM_TEST_MAIN(TestJobService)

} // namespace tst_jobservice

#include "tst_jobservice.moc"
