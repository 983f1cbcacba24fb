#pragma once

#include "paper/model/pagetiles.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <memory>

namespace velm::testing {

// Holds the drawings of the workers' pool: the pool gets one thread, and a task that waits
// on the gate stands first in its queue, so that drawings asked for queue behind it and run only
// when the test lets them. The event loop is not involved, so a drawing can be finished on its
// worker while the image it sends back has not been received yet.
class WorkerGate {
public:
    WorkerGate() : m_pool(velm::paper::drawingPool()), m_threads(m_pool->maxThreadCount())
    {
        m_pool->waitForDone();
        m_pool->setMaxThreadCount(1);
        close();
        waitHeld();
    }
    ~WorkerGate()
    {
        open();
        m_pool->waitForDone();
        m_pool->setMaxThreadCount(m_threads);
    }
    WorkerGate(const WorkerGate &) = delete;
    WorkerGate &operator=(const WorkerGate &) = delete;

    // Lets the drawings queued so far run, one after another, and waits until they are all done,
    // holding those queued afterwards.
    void runQueued()
    {
        const std::shared_ptr<Hold> was = m_hold;
        close();
        was->letGo.release();
        waitHeld();
    }
    // Lets every drawing run from now on.
    void open()
    {
        if (m_hold)
            m_hold->letGo.release();
        m_hold.reset();
    }

private:
    struct Hold {
        QSemaphore letGo;
        std::atomic<bool> holding{false};
    };
    void close()
    {
        auto hold = std::make_shared<Hold>();
        m_hold = hold;
        m_pool->start([hold] {
            hold->holding.store(true);
            hold->letGo.acquire();
        });
    }
    // The pool's one thread waits on the newest hold, so everything queued before it has run.
    void waitHeld()
    {
        while (!m_hold->holding.load())
            QThread::msleep(1);
    }

    QThreadPool *m_pool;
    int m_threads;
    std::shared_ptr<Hold> m_hold;
};

} // namespace velm::testing
