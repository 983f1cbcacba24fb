#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velm::storage {

// Hands a worker's progress reports to the receiver's thread, newest first and only: at most one
// call waits in the receiver's queue, and after each delivery the next waits out the interval. An
// engine reports every item (tens of thousands in a move), while the window only needs to see the
// count move; with this it sees a few dozen changes a second whatever the worker's pace. close(),
// on the receiver's thread once the work ended, hands over what is still waiting and ends the
// relay, so nothing of the work arrives after its own result.
template <typename Value>
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay<Value>> {
public:
    static constexpr int defaultIntervalMs = 50;

    static std::shared_ptr<ProgressRelay> make(QObject *receiver, std::function<void(const Value &)> apply,
                                               int intervalMs = defaultIntervalMs)
    {
        return std::shared_ptr<ProgressRelay>(new ProgressRelay(receiver, std::move(apply), intervalMs));
    }

    // Any thread.
    void report(const Value &value)
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_latest = value;
            ++m_generation;
        }
        if (m_scheduled.exchange(true))
            return;
        std::shared_ptr<ProgressRelay> self = this->shared_from_this();
        QMetaObject::invokeMethod(m_receiver, [self] { self->deliver(); }, Qt::QueuedConnection);
    }

    // The work's reporter, for an engine's callback.
    std::function<void(const Value &)> reporter()
    {
        std::shared_ptr<ProgressRelay> self = this->shared_from_this();
        return [self](const Value &value) { self->report(value); };
    }

    // The receiver's thread: hands over the newest report not yet applied when handOver is set,
    // and ignores every later one.
    void close(bool handOver = true)
    {
        if (m_closed)
            return;
        if (handOver)
            applyNewest();
        m_closed = true;
    }

    // How many reports were applied (for tests).
    int applied() const { return m_applied; }

private:
    ProgressRelay(QObject *receiver, std::function<void(const Value &)> apply, int intervalMs)
        : m_receiver(receiver), m_apply(std::move(apply)), m_intervalMs(intervalMs)
    {}

    void applyNewest()
    {
        Value value;
        quint64 generation = 0;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            value = m_latest;
            generation = m_generation;
        }
        if (generation == m_shown)
            return;
        m_shown = generation;
        ++m_applied;
        m_apply(value);
    }

    void deliver()
    {
        if (m_closed)
            return;
        applyNewest();
        std::shared_ptr<ProgressRelay> self = this->shared_from_this();
        QTimer::singleShot(m_intervalMs, m_receiver, [self] { self->rested(); });
    }

    // The interval after a delivery passed: a report that came meanwhile goes at once, else the
    // next report posts itself.
    void rested()
    {
        if (m_closed)
            return;
        m_scheduled.store(false);
        quint64 generation = 0;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            generation = m_generation;
        }
        if (generation != m_shown && !m_scheduled.exchange(true))
            deliver();
    }

    // Outlives the work that reports (the service waits for its worker), and a call queued to it
    // goes with it.
    QObject *m_receiver;
    std::function<void(const Value &)> m_apply;
    int m_intervalMs;

    std::mutex m_lock;
    Value m_latest{};
    quint64 m_generation = 0;
    std::atomic<bool> m_scheduled{false};

    // The receiver's thread only.
    quint64 m_shown = 0;
    bool m_closed = false;
    int m_applied = 0;
};

} // namespace velm::storage
