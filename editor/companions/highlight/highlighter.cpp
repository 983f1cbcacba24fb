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
    // Creation is tried once per process: a bundle that failed stays failed.
    Engine *engine()
    {
        if (!tried) {
            tried = true;
            made = Engine::create();
        }
        return made.get();
    }

private:
    std::unique_ptr<Engine> made;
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
    thread->start(QThread::LowPriority);
}

Highlighter::~Highlighter()
{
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
            QThread *thread = Highlighter::instance()->thread;
            thread->quit();
            thread->wait();
        });
        return made;
    }();
    return service;
}

quint64 Highlighter::nextTicket()
{
    return ticketCounter.fetch_add(1);
}

void Highlighter::request(quint64 ticket, const QString &code, const QString &language)
{
    auto *job = static_cast<Worker *>(worker);
    QMetaObject::invokeMethod(
        worker,
        [this, job, ticket, code, language] {
            if (takeCancelled(ticket))
                return;
            Result result;
            if (Engine *engine = job->engine()) {
                const QString id = language.isEmpty() ? QString() : engine->resolve(language);
                if (std::optional<Result> done = engine->highlight(code, id))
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

std::vector<LanguageInfo> Highlighter::languages()
{
    if (languageCache.empty()) {
        auto *job = static_cast<Worker *>(worker);
        std::vector<LanguageInfo> answer;
        QMetaObject::invokeMethod(
            worker,
            [job] {
                Engine *engine = job->engine();
                return engine ? engine->languages() : std::vector<LanguageInfo>();
            },
            Qt::BlockingQueuedConnection, &answer);
        languageCache = std::move(answer);
    }
    return languageCache;
}

} // namespace velm::highlight
