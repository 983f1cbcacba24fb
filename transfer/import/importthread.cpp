#include "transfer/import/importthread.h"

#include "store/core/library.h"
#include "store/core/workerconnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSqlDatabase>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velm::app::transfer {

namespace {

struct Told {
    Report report;
    int done = 0;
    int known = 0;
};

// What the two threads share. The caller's side outlives the worker: it joins it before it returns.
struct Shared {
    std::mutex mutex;
    std::optional<Told> latest; // the last telling not yet answered
    bool posted = false;        // a call to answer it is on its way to the caller's thread
    bool opened = false;        // the worker's connection was opened
    std::optional<Report> report;
    std::exception_ptr error;
    std::atomic<bool> stop{false};
};

} // namespace

Report importOnThread(store::Library &library, const ImportRun &import, const ImportProgress &progress)
{
    // A connection of the worker's own, when one reaches this very library.
    const store::WorkerConnection connection(library);

    Shared shared;
    QEventLoop loop;
    // Queued calls from the worker land on this object, on the caller's thread. Any still queued
    // when it goes are dropped with it.
    QObject receiver;
    std::exception_ptr progressError;
    bool telling = false;

    // Answers the latest telling; one that arrives meanwhile (a modal progress window runs events
    // while it updates) is answered once the one before it has been.
    const auto answer = [&] {
        if (telling)
            return;
        telling = true;
        for (;;) {
            std::optional<Told> told;
            {
                const std::lock_guard<std::mutex> lock(shared.mutex);
                told.swap(shared.latest);
                shared.posted = false;
            }
            if (!told || !progress || shared.stop.load())
                break;
            try {
                if (!progress(told->report, told->done, told->known))
                    shared.stop.store(true);
            } catch (...) {
                // Nothing thrown here may reach the event loop: it is thrown again once the run has stopped.
                progressError = std::current_exception();
                shared.stop.store(true);
            }
        }
        telling = false;
    };
    const ImportProgress tellFromWorker = [&](const Report &report, int done, int known) {
        bool post = false;
        {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            shared.latest = Told{report, done, known};
            post = !shared.posted;
            shared.posted = true;
        }
        if (post)
            QMetaObject::invokeMethod(&receiver, answer, Qt::QueuedConnection);
        return !shared.stop.load();
    };

    std::thread worker([&] {
        {
            // Without one, the import is left to the caller's thread below.
            const std::unique_ptr<store::Library> own = connection.open();
            if (own) {
                shared.opened = true;
                try {
                    Report report = import(*own, tellFromWorker);
                    const std::lock_guard<std::mutex> lock(shared.mutex);
                    shared.report = std::move(report);
                } catch (...) {
                    shared.error = std::current_exception();
                }
            }
            // The connection belongs to this thread and closes on it.
        }
        QMetaObject::invokeMethod(&receiver, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::AllEvents);
    worker.join();

    if (progressError)
        std::rethrow_exception(progressError);
    if (shared.error)
        std::rethrow_exception(shared.error);
    if (shared.opened)
        return std::move(*shared.report);

    // No second connection: the caller's thread writes, running its events whenever it tells.
    return import(library, [&](const Report &report, int done, int known) {
        const bool goOn = !progress || progress(report, done, known);
        QCoreApplication::processEvents();
        return goOn;
    });
}

} // namespace velm::app::transfer
