#include "editor/companions/highlight/highlighter.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>

namespace velm::highlight {

namespace {

std::atomic<quint64> ticketCounter{1};

// Lives on the highlighting thread and owns the engine there.
class Worker : public QObject {
public:
    // Creation is tried once per process: a bundle that failed stays failed. made tells the
    // caller the engine has just come into being.
    Engine *engine(bool *made = nullptr)
    {
        if (made)
            *made = false;
        if (!tried) {
            tried = true;
            engineHeld = Engine::create();
            if (made)
                *made = engineHeld != nullptr;
        }
        return engineHeld.get();
    }

private:
    std::unique_ptr<Engine> engineHeld;
    bool tried = false;
};

} // namespace

Highlighter::Highlighter()
{
    thread = new QThread;
    thread->setObjectName(QStringLiteral("highlight.js"));
    worker = new Worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    qRegisterMetaType<Result>();
    watcher = std::thread([this] { watchJobs(); });
    thread->start(QThread::LowPriority);
}

Highlighter::~Highlighter()
{
    stopWatching();
    thread->quit();
    thread->wait();
    delete thread;
}

Highlighter *Highlighter::instance()
{
    static Highlighter *const service = [] {
        auto *made = new Highlighter;
        // The thread runs for the rest of the process, but must be done before the application
        // object and Qt's globals are torn down under it.
        qAddPostRoutine([] {
            Highlighter *highlighter = Highlighter::instance();
            highlighter->stopWatching();
            highlighter->thread->quit();
            highlighter->thread->wait();
        });
        return made;
    }();
    return service;
}

quint64 Highlighter::nextTicket()
{
    return ticketCounter.fetch_add(1);
}

void Highlighter::setJobLimit(std::chrono::milliseconds limit)
{
    const std::lock_guard lock(watch.mutex);
    watch.limit = limit;
}

// On the highlighting thread: the engine, and once it first exists, its language list handed to
// the service's thread, so that asking for languages never waits for the worker.
Engine *Highlighter::engineOnThread()
{
    bool made = false;
    Engine *engine = static_cast<Worker *>(worker)->engine(&made);
    if (made) {
        std::vector<LanguageInfo> list = engine->languages();
        QMetaObject::invokeMethod(
            this, [this, list = std::move(list)] { languageCache = list; }, Qt::QueuedConnection);
    }
    return engine;
}

void Highlighter::request(quint64 ticket, const QString &code, const QString &language)
{
    QMetaObject::invokeMethod(
        worker,
        [this, ticket, code, language] {
            if (takeCancelled(ticket))
                return;
            Result result;
            if (Engine *engine = engineOnThread()) {
                const QString id = language.isEmpty() ? QString() : engine->resolve(language);
                jobStarted(engine, ticket);
                std::optional<Result> done = engine->highlight(code, id);
                if (jobEnded(engine))
                    done.reset();
                if (done)
                    result = std::move(*done);
                else
                    result.language = id;
            }
            QMetaObject::invokeMethod(
                this, [this, ticket, code, result] { emit finished(ticket, code, result); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void Highlighter::jobStarted(Engine *engine, quint64 ticket)
{
    {
        const std::lock_guard lock(watch.mutex);
        watch.engine = engine;
        watch.job = ticket;
        watch.deadline = std::chrono::steady_clock::now() + watch.limit;
    }
    watch.changed.notify_all();
}

bool Highlighter::jobEnded(Engine *engine)
{
    bool interrupted = false;
    {
        const std::lock_guard lock(watch.mutex);
        // The watcher clears the engine when it stops a job.
        interrupted = watch.engine == nullptr;
        watch.engine = nullptr;
        watch.job = 0;
    }
    if (interrupted)
        engine->setInterrupted(false);
    watch.changed.notify_all();
    return interrupted;
}

void Highlighter::watchJobs()
{
    std::unique_lock lock(watch.mutex);
    while (!watch.stopping) {
        if (watch.job == 0) {
            watch.changed.wait(lock);
            continue;
        }
        const quint64 job = watch.job;
        if (watch.changed.wait_until(lock, watch.deadline, [&] { return watch.stopping || watch.job != job; }))
            continue;
        // Still the same job past its deadline.
        if (watch.engine) {
            watch.engine->setInterrupted(true);
            watch.engine = nullptr;
        }
        watch.changed.wait(lock, [&] { return watch.stopping || watch.job != job; });
    }
}

void Highlighter::stopWatching()
{
    {
        const std::lock_guard lock(watch.mutex);
        if (watch.stopping)
            return;
        watch.stopping = true;
        // A job still running is stopped so the thread can finish.
        if (watch.engine)
            watch.engine->setInterrupted(true);
    }
    watch.changed.notify_all();
    if (watcher.joinable())
        watcher.join();
}

bool Highlighter::takeCancelled(quint64 ticket)
{
    const std::lock_guard lock(cancelledMutex);
    return cancelled.erase(ticket) > 0;
}

void Highlighter::cancel(quint64 ticket)
{
    const std::lock_guard lock(cancelledMutex);
    if (cancelled.size() >= 4096)
        cancelled.clear();
    cancelled.insert(ticket);
}

size_t Highlighter::cancelledCount()
{
    const std::lock_guard lock(cancelledMutex);
    return cancelled.size();
}

void Highlighter::warmUp()
{
    if (warming)
        return;
    warming = true;
    QMetaObject::invokeMethod(
        worker,
        [this] {
            engineOnThread();
            QMetaObject::invokeMethod(this, [this] { warming = false; }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

std::vector<LanguageInfo> Highlighter::languages()
{
    if (languageCache.empty())
        warmUp();
    return languageCache;
}

} // namespace velm::highlight
