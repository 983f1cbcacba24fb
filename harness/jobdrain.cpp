/*
 * Runs a library's due jobs to the end, on the calling thread or on a worker that is joined at
 * once. Either way the library is opened inside drainJobsAt, so the object lives and dies on the
 * thread that uses it.
 */
#include "harness/jobdrain.h"

#include "jobs/runner/jobperformer.h"
#include "jobs/runner/jobservice.h"
#include "store/core/library.h"

#include <QtGlobal>

#include <exception>
#include <limits>
#include <memory>
#include <thread>

namespace velm::app {

void drainJobsAt(const QString &databasePath, const char *who)
{
    // A thread's body: whatever goes wrong must end here, or std::terminate ends the program.
    try {
        const std::unique_ptr<store::Library> library = store::Library::open(databasePath);
        jobs::LocalPerformer performer;
        jobs::drainJobs(*library, performer, std::numeric_limits<int>::max());
    } catch (const std::exception &error) {
        qWarning("%s: the jobs couldn't run: %s", who, error.what());
    } catch (...) {
        qWarning("%s: the jobs couldn't run: an unknown error", who);
    }
}

void drainJobsOnThread(const QString &databasePath, const char *who)
{
    // std::thread copies the path but only the pointer of who; the join before the return keeps
    // that text alive for the worker.
    std::thread worker(drainJobsAt, databasePath, who);
    worker.join();
}

} // namespace velm::app
