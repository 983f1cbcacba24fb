#pragma once

#include "jobs/runner/jobperformer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace velm::store {
class Library;
}

// The library's background jobs (a stored file's text, its preview) run one at a time on the
// low-priority thread "Velmora jobs", with a library connection of its own. The store wakes the
// thread when it queues jobs; between jobs it sleeps until the next one is due.
namespace velm::jobs {

struct RunOutcome {
    bool ran = false;
    QString kind;
    QString subject;
    bool textFound = false;
    bool thumbnailMade = false;
};

// Claims the next due job, runs it through the performer and records the result; nothing leaves
// it but the outcome.
RunOutcome runNextJob(store::Library &library, JobPerformer &performer, const StopPredicate &stop);
// Runs due jobs one after another on the calling thread until none is due or maxCount have run;
// answers how many ran.
int drainJobs(store::Library &library, JobPerformer &performer, int maxCount);

// How long the idle thread sleeps, in ms: until the next due job (nextDue, epoch ms; nothing for
// an empty queue), at least 1 s and at most 10 minutes; while shortenedRounds is above 0 (the
// rounds after a wake-up) at most 1.5 s, and the round is used up.
qint64 idleWaitMs(std::optional<qint64> nextDue, qint64 now, int *shortenedRounds);

class JobService : public QObject {
    Q_OBJECT
public:
    using PerformerFactory = std::function<std::unique_ptr<JobPerformer>()>;

    // An empty factory means the local performer with the helper beside the program and Tesseract.
    JobService(const QString &libraryPath, PerformerFactory makePerformer, QObject *parent = nullptr);
    ~JobService() override;

    // Starts the thread unless it runs; it may start again after stop.
    void start();
    // Asks the thread to end and waits up to 2 s. A thread that doesn't end is left to end with
    // the program; its running jobs go back to the queue through the given library.
    void stop(store::Library *library = nullptr);
    bool isRunning() const;
    // Rebuilds the search index and requeues the library's jobs on the job thread, then calls
    // progress on this object's thread with the number of notes indexed, or -1 when it failed.
    // Queued while the service is stopped, it runs after the next start.
    void reindex(std::function<void(int)> progress);

signals:
    void textFound(const QString &sha256);
    void thumbnailMade(const QString &sha256);

private:
    struct Shared;
    static void serve(const std::shared_ptr<Shared> &shared);

    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
};

} // namespace velm::jobs
