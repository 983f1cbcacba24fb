#pragma once

#include <QList>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace velm::storage {

// Runs blocking jobs (account requests, as a rule) each on a new thread of its own and hands each
// job's result back to the owner's thread, which is the GUI thread. The work half runs on the new
// thread and returns a completion that carries its results by value; the completion, or the failure
// function with the work's exception, runs later on the owner's thread. Exactly one of the two runs,
// at most once, and never on the worker. Every thread is named "Velmora account".
//
// Owners keep one as a plain member, constructed with themselves, and must outlive it.
class BackgroundWork {
public:
    using Completion = std::function<void()>;
    using Work = std::function<Completion()>;
    using Failed = std::function<void(std::exception_ptr)>;

    explicit BackgroundWork(QObject *owner);
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork &) = delete;
    BackgroundWork &operator=(const BackgroundWork &) = delete;

    // Starts the job and returns at once. An empty work fails with std::bad_function_call; an empty
    // completion or an empty failed drops that outcome.
    void run(Work work, Failed failed);
    // Blocks until every thread started here has returned and deletes them. Outcomes already queued
    // on the owner stay queued.
    void waitAll();

    // Threads started and not yet cleaned up, for the owner's tests.
    int running() const;

private:
    void cleanUp(const QPointer<QThread> &thread);

    QObject *m_owner;
    // Lets a clean-up still queued on the owner tell that this object is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    QList<QPointer<QThread>> m_threads;
};

} // namespace velm::storage
