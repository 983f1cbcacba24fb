/*
 * Runs queued jobs on a worker thread with its own library connection, making searchable text or a
 * thumbnail for a stored file. The thread's function, serve(), opens the library, recovers earlier
 * work, then alternates between posted tasks and jobs, sleeping when no job could be claimed.
 * Service and thread meet in Shared, which both own, so the thread can outlast the service. Wakes
 * and tasks go in under its mutex; signals and progress come back as calls queued on the owner's
 * thread.
 */
#include "jobs/runner/jobservice.h"

#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace velm::jobs {

namespace {

const QLoggingCategory &jobsLog()
{
    static const QLoggingCategory category("velm.jobs");
    return category;
}

constexpr qint64 emptyQueueWaitMs = 600000;
constexpr qint64 shortestWaitMs = 1000;
constexpr qint64 shortenedWaitMs = 1500;
constexpr qint64 settlingMs = 250;
constexpr int shortenedRoundsAfterWake = 2;
constexpr qint64 reopenWaitMs = 60000;
constexpr int stopWaitMs = 2000;

const QString textJob = QStringLiteral("extract_text");

// Records a job's failure or release. The store failing here too leaves the job running in the
// table, where the next start recovers it; the thread goes on either way.
void record(const store::ClaimedJob &job, const std::function<void()> &write)
{
    try {
        write();
    } catch (const std::exception &error) {
        qCWarning(jobsLog).noquote() << "Job" << job.id << "couldn't be recorded:" << error.what();
    }
}

} // namespace

// The mutex guards wakeRequested, owner and tasks. stopRequested is atomic instead, since it is
// polled during jobs without the mutex. The path and the factory are set in the constructor,
// before a thread exists.
struct JobService::Shared {
    QString libraryPath;
    PerformerFactory makePerformer;
    std::mutex mutex;
    std::condition_variable wake;
    bool wakeRequested = false;
    std::atomic<bool> stopRequested{false};
    QObject *owner = nullptr;
    std::vector<std::function<void(store::Library &, Shared &)>> tasks;

    // Posts a call to the owner's thread while the owner is there to take it.
    void post(const std::function<void(JobService *)> &call)
    {
        // Held over both the check and the posting: stop() clears owner under the same mutex, so
        // the service can't be destroyed between them. The caller must not hold the mutex already.
        std::lock_guard lock(mutex);
        auto *service = static_cast<JobService *>(owner);
        if (!service)
            return;
        QMetaObject::invokeMethod(service, [service, call] { call(service); }, Qt::QueuedConnection);
    }
};

// Claims one job, runs it and records how it ended. ran is true once a job was claimed, even when
// it then fails, so callers go on to the next; it is false both for an empty queue and for a
// failed claim.
RunOutcome runNextJob(store::Library &library, JobPerformer &performer, const StopPredicate &stop)
{
    RunOutcome outcome;
    std::optional<store::ClaimedJob> claimed;
    try {
        claimed = store::claimJob(library, stop);
    } catch (const std::exception &error) {
        qCWarning(jobsLog).noquote() << "Claiming a job failed:" << error.what();
        return outcome;
    }
    if (!claimed)
        return outcome;
    const store::ClaimedJob &job = *claimed;
    outcome.ran = true;
    outcome.kind = job.kind;
    outcome.subject = job.subject;
    QElapsedTimer clock;
    clock.start();
    const auto stopped = [&] { return stop && stop(); };
    try {
        const QString path = library.resourceFiles() ? library.resourceFiles()->pathOf(job.subject) : QString();
        if (job.kind == textJob) {
            ExtractedText result;
            try {
                result = performer.extractText(path, job, stop);
            } catch (const JobFailure &failure) {
                // A file that can't be read still finishes its job, with method "none" and no
                // text, instead of failing it. The other kinds go on to the outer handler.
                if (failure.kind != 0)
                    throw;
                result = ExtractedText();
            }
            if (stopped())
                throw JobFailure(4, QStringLiteral("stopped"));
            store::finishTextJob(library, job, store::ExtractedText{result.method, result.text}, {}, stop);
            outcome.textFound = !result.text.isEmpty();
            qCInfo(jobsLog).noquote() << "Job" << job.id << "(text," << job.fileKind << "):" << result.method << ","
                                      << result.text.size() << "characters," << clock.elapsed() << "ms";
        } else {
            const QImage image = performer.makeThumbnail(path, job);
            if (stopped())
                throw JobFailure(4, QStringLiteral("stopped"));
            const QString folder = library.thumbnailsFolder();
            // A null image or an empty folder path still completes the job, only without a
            // thumbnail. The picture is saved before completeJob(), so a failed write leaves the
            // job to be retried instead of finished with no file.
            if (!image.isNull() && !folder.isEmpty()) {
                QString error;
                if (!store::saveThumbnail(folder, image, job.subject, &error))
                    throw JobFailure(3, QStringLiteral("thumbnail-write"));
                outcome.thumbnailMade = true;
            }
            store::completeJob(library, job);
            qCInfo(jobsLog).noquote() << "Job" << job.id << "(thumbnail):" << clock.elapsed() << "ms";
        }
        return outcome;
    } catch (const JobFailure &failure) {
        if (failure.kind == 4) {
            record(job, [&] { store::releaseJob(library, job); });
        } else {
            // Among job failures only kind 3 asks for a retry; another standard exception, handled
            // below, asks for one too.
            record(job, [&] { store::failJob(library, job, failure.text, failure.kind == 3); });
            qCWarning(jobsLog).noquote() << "Job" << job.id << "(" << job.kind << ") failed:" << failure.text;
        }
    } catch (const std::exception &error) {
        record(job, [&] { store::failJob(library, job, QStringLiteral("store"), true); });
        qCWarning(jobsLog).noquote() << "Job" << job.id << "couldn't be finished:" << error.what();
    }
    // thumbnailMade may already be true if completeJob() threw. Both flags are cleared so that no
    // signal goes out for a job that wasn't recorded as finished.
    outcome.textFound = false;
    outcome.thumbnailMade = false;
    return outcome;
}

int drainJobs(store::Library &library, JobPerformer &performer, int maxCount)
{
    int ran = 0;
    while (ran < maxCount && runNextJob(library, performer, {}).ran)
        ++ran;
    return ran;
}

// With nothing due the wait is 600,000 ms. A job due in 5,000 ms gives 5,000; one due in 200 ms or
// overdue gives 1,000, so a due job that can't be claimed doesn't keep the thread spinning. While
// shortenedRounds is above zero, each call uses up one and caps the wait: 5,000 becomes 1,500.
qint64 idleWaitMs(std::optional<qint64> nextDue, qint64 now, int *shortenedRounds)
{
    qint64 wait = emptyQueueWaitMs;
    if (nextDue) {
        qint64 until = 0;
        // Far-off and long-past times alike stay within the bounds, without overflowing.
        if (__builtin_sub_overflow(*nextDue, now, &until))
            until = *nextDue > now ? emptyQueueWaitMs + 1 : 0;
        wait = until > emptyQueueWaitMs ? emptyQueueWaitMs : std::max(until, shortestWaitMs);
    }
    if (shortenedRounds && *shortenedRounds > 0) {
        --*shortenedRounds;
        wait = std::min(wait, shortenedWaitMs);
    }
    return wait;
}

JobService::JobService(const QString &libraryPath, PerformerFactory makePerformer, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->libraryPath = libraryPath;
    m_shared->makePerformer = std::move(makePerformer);
}

JobService::~JobService()
{
    stop();
}

bool JobService::isRunning() const
{
    return m_thread != nullptr;
}

void JobService::start()
{
    if (m_thread)
        return;
    m_shared->stopRequested.exchange(false);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->owner = this;
    }
    // The handler holds only a weak pointer, so it doesn't keep Shared alive and does nothing once
    // that is gone. wakeRequested stays set until the thread sees it, so a wake during a job isn't
    // lost.
    const std::weak_ptr<Shared> weak = m_shared;
    store::setJobWakeHandler([weak] {
        if (const std::shared_ptr<Shared> shared = weak.lock()) {
            {
                std::lock_guard lock(shared->mutex);
                shared->wakeRequested = true;
            }
            shared->wake.notify_all();
        }
    });
    const std::shared_ptr<Shared> shared = m_shared;
    m_thread = QThread::create([shared] { serve(shared); });
    m_thread->setObjectName(QStringLiteral("Velmora jobs"));
    m_thread->start(QThread::LowPriority);
}

// Waits at most two seconds for the thread. If it is still busy, library, when given, is used to
// release the jobs left running, and the thread goes on with its own hold on Shared.
void JobService::stop(store::Library *library)
{
    if (!m_thread)
        return;
    store::setJobWakeHandler({});
    // Set before the mutex is taken below and the thread notified. A waiting thread tests the flag
    // with the mutex held, so it either sees it set or is already asleep when notify_all() comes;
    // without the lock in between, the notice could be missed.
    m_shared->stopRequested.exchange(true);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
        m_shared->tasks.clear();
    }
    m_shared->wake.notify_all();
    if (m_thread->wait(stopWaitMs)) {
        delete m_thread;
    } else {
        if (library) {
            try {
                store::releaseRunningJobs(*library);
            } catch (const std::exception &) {
            }
        }
        qCInfo(jobsLog) << "The job runner was left to end with the app";
        // The thread object goes when its thread ends; the program may end first.
        QThread *left = m_thread;
        // The thread may end between the timed-out wait and this connection, and finished would
        // then go unheard; the isFinished() check covers that. If both apply, a second
        // deleteLater() does no harm.
        QObject::connect(left, &QThread::finished, left, &QObject::deleteLater);
        if (left->isFinished())
            left->deleteLater();
    }
    m_thread = nullptr;
}

// The thread runs this between jobs, on its own library. progress gets the count, or -1 after an
// exception, and isn't called if stop() clears the task first. The task takes Shared as an
// argument, because capturing the shared pointer would make Shared own itself while the task
// waits.
void JobService::reindex(std::function<void(int)> progress)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->tasks.push_back([progress](store::Library &library, Shared &shared) {
            int count = -1;
            try {
                count = store::prepareBackgroundWork(library);
            } catch (const std::exception &error) {
                qCWarning(jobsLog).noquote() << "Reindexing failed:" << error.what();
            }
            shared.post([progress, count](JobService *) {
                if (progress)
                    progress(count);
            });
        });
    }
    m_shared->wake.notify_all();
}

void JobService::serve(const std::shared_ptr<Shared> &shared)
{
    // An exception out of a thread's function ends the program, so none leaves this one.
    try {
        Shared &state = *shared;
        const auto stopping = [&state] { return state.stopRequested.load(); };
        std::unique_ptr<store::Library> library;
        while (!library) {
            if (stopping())
                return;
            try {
                library = store::Library::open(state.libraryPath);
            } catch (const std::exception &error) {
                qCWarning(jobsLog).noquote() << "The job runner can't open the library:" << error.what();
                std::unique_lock lock(state.mutex);
                state.wake.wait_for(lock, std::chrono::milliseconds(reopenWaitMs), stopping);
            }
        }
        std::unique_ptr<JobPerformer> performer = state.makePerformer ? state.makePerformer() : nullptr;
        if (!performer)
            performer = std::make_unique<LocalPerformer>();
        // One try covers all the steps: when one throws, those after it are skipped, and the
        // thread still goes on to serve the queue.
        try {
            store::recoverInterruptedJobs(*library);
            store::queueMissingJobs(*library);
            store::requeuePreviewsOfLostFolder(*library);
            // Texts whose indexing a kill or a stop cut short, and those an upgrade left to cut.
            store::indexFileTexts(*library, {}, stopping);
        } catch (const std::exception &error) {
            qCWarning(jobsLog).noquote() << "Recovering jobs failed:" << error.what();
        }

        int rounds = 0;
        while (!stopping()) {
            std::vector<std::function<void(store::Library &, Shared &)>> tasks;
            {
                std::lock_guard lock(state.mutex);
                // Tasks are taken out under the mutex but run without it, because a task that
                // posts locks the same mutex and would deadlock.
                tasks.swap(state.tasks);
            }
            for (const auto &task : tasks)
                task(*library, state);

            const RunOutcome outcome = runNextJob(*library, *performer, stopping);
            if (outcome.ran) {
                const QString subject = outcome.subject;
                if (outcome.textFound)
                    state.post([subject](JobService *service) { emit service->textFound(subject); });
                if (outcome.thumbnailMade)
                    state.post([subject](JobService *service) { emit service->thumbnailMade(subject); });
                continue;
            }

            // Pieces of texts that another connection replaced or removed.
            try {
                store::indexFileTexts(*library, {}, stopping);
            } catch (const std::exception &error) {
                qCWarning(jobsLog).noquote() << "Indexing file texts failed:" << error.what();
            }

            std::optional<qint64> due;
            try {
                due = store::nextJobDue(*library);
            } catch (const std::exception &) {
                due.reset();
            }
            const qint64 waitMs = idleWaitMs(due, QDateTime::currentMSecsSinceEpoch(), &rounds);
            std::unique_lock lock(state.mutex);
            state.wake.wait_for(lock, std::chrono::milliseconds(waitMs),
                                [&] { return state.wakeRequested || stopping() || !state.tasks.empty(); });
            if (state.wakeRequested) {
                // Cleared before the settling wait, so a wake during those 250 ms is kept for
                // another round. Only a stop cuts that wait short, and the next two idle waits are
                // then at most 1,500 ms.
                state.wakeRequested = false;
                // A burst of files settles before the queue is read again.
                state.wake.wait_for(lock, std::chrono::milliseconds(settlingMs), stopping);
                rounds = shortenedRoundsAfterWake;
            }
        }
        performer.reset();
        library.reset();
    } catch (const std::exception &error) {
        qCWarning(jobsLog).noquote() << "The job runner stopped:" << error.what();
    } catch (...) {
        qCWarning(jobsLog) << "The job runner stopped";
    }
}

} // namespace velm::jobs
