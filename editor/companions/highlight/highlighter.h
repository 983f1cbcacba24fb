#pragma once

#include "editor/companions/highlight/engine.h"

#include <QObject>
#include <mutex>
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
    // Every language of the bundle. Blocks until the highlighting thread answers while nothing
    // is cached; never call it on that thread.
    std::vector<LanguageInfo> languages();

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
};

} // namespace velm::highlight
