/*
 * Runs each job on a QThread of its own and posts the outcome to the owner as a queued call.
 * m_threads holds the threads until cleanUp or waitAll deletes them. It has no lock, so run,
 * waitAll and running belong on the owner's thread, where cleanUp is delivered too.
 */
#include "storage/backgroundwork.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace velm::storage {

BackgroundWork::BackgroundWork(QObject *owner) : m_owner(owner) {}

BackgroundWork::~BackgroundWork()
{
    waitAll();
}

void BackgroundWork::run(Work work, Failed failed)
{
    QThread *thread = QThread::create([owner = m_owner, work = std::move(work), failed = std::move(failed)]() mutable {
        Completion completion;
        std::exception_ptr error;
        try {
            if (!work)
                throw std::bad_function_call();
            completion = work();
        } catch (...) {
            // An exception that left the thread's function would end the program, so it is carried
            // to the owner instead.
            error = std::current_exception();
            completion = nullptr;
        }
        // Queued before the thread returns, so on the owner's thread the outcome always runs
        // before the clean-up of its thread.
        QMetaObject::invokeMethod(
            owner,
            [completion = std::move(completion), error, failed = failed] {
                if (!error) {
                    if (completion)
                        completion();
                } else if (failed) {
                    failed(error);
                }
            },
            Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("Velmora account"));
    const QPointer<QThread> guarded(thread);
    m_threads.append(guarded);
    // The owner is the context object, so the clean-up runs on its thread. The weak pointer is
    // tested before this is touched, because the event can arrive after the destructor.
    QObject::connect(thread, &QThread::finished, m_owner,
                     [this, alive = std::weak_ptr<int>(m_alive), guarded] {
                         if (!alive.expired())
                             cleanUp(guarded);
                     },
                     Qt::QueuedConnection);
    thread->start();
}

void BackgroundWork::cleanUp(const QPointer<QThread> &thread)
{
    QThread *const target = thread.data();
    m_threads.removeIf([target](const QPointer<QThread> &entry) { return entry.isNull() || entry.data() == target; });
    if (target)
        target->deleteLater();
}

void BackgroundWork::waitAll()
{
    for (const QPointer<QThread> &entry : std::as_const(m_threads)) {
        if (!entry)
            continue;
        // Destroying a QThread that still runs is fatal, so the wait comes first. After the
        // delete, a clean-up still queued finds its QPointer null and deletes nothing twice.
        entry->wait(QDeadlineTimer(QDeadlineTimer::Forever));
        delete entry.data();
    }
    m_threads.clear();
}

int BackgroundWork::running() const
{
    int count = 0;
    for (const QPointer<QThread> &entry : m_threads)
        count += !entry.isNull();
    return count;
}

} // namespace velm::storage
