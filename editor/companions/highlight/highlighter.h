#pragma once

#include "editor/companions/highlight/engine.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

class QThread;

namespace velm::highlight {

// The process-wide service that highlights code on a thread of its own ("highlight.js"), which
// holds the highlight.js engine. Requests are numbered by tickets; a requester cancels the ones
// it no longer needs and filters the results by the tickets it issued.
class Highlighter : public QObject {
    Q_OBJECT

public:
    // The one service, made on first call and never deleted.
    static Highlighter *instance();
    // Tickets come from one process-wide counter starting at 1.
    static quint64 nextTicket();

    // Queues one job and returns at once; an empty language asks for detection.
    void request(quint64 ticket, const QString &code, const QString &language);
    // Any thread. A job found cancelled when its turn comes is dropped without a result.
    void cancel(quint64 ticket);
    // Every language of the bundle, read on the highlighting thread as soon as its engine
    // exists. Never waits: empty until the list has arrived (asking starts the engine).
    std::vector<LanguageInfo> languages();

    // A job running longer than this is stopped and reported without spans.
    static constexpr std::chrono::milliseconds defaultJobLimit{2000};
    void setJobLimit(std::chrono::milliseconds limit);

    // The cancelled set's size, which tests look at.
    size_t cancelledCount();

signals:
    // Once for every job not cancelled before it started; code is the code as requested.
    void finished(quint64 ticket, const QString &code, const velm::highlight::Result &result);

private:
    Highlighter();
    ~Highlighter() override;

    QThread *thread = nullptr;
    QObject *worker = nullptr;
    std::vector<LanguageInfo> languageCache;
    std::mutex cancelledMutex;
    std::unordered_set<quint64> cancelled;

    bool takeCancelled(quint64 ticket);
    void warmUp();

    // Watches the running job and interrupts its script once it runs past the limit.
    struct Watch {
        std::mutex mutex;
        std::condition_variable changed;
        Engine *engine = nullptr;
        quint64 job = 0;
        std::chrono::steady_clock::time_point deadline;
        std::chrono::milliseconds limit = defaultJobLimit;
        bool stopping = false;
    };
    Watch watch;
    std::thread watcher;
    bool warming = false;

    // On the highlighting thread around each job; jobEnded tells whether it was interrupted.
    void jobStarted(Engine *engine, quint64 ticket);
    bool jobEnded(Engine *engine);
    void watchJobs();
    void stopWatching();
    Engine *engineOnThread();
};

} // namespace velm::highlight
