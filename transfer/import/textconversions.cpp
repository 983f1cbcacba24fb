/*
 * Converts a list of text files on worker threads and hands the results back in the order the
 * caller asks for them. Workers claim the next job under the mutex, convert it unlocked and put
 * the result in that job's slot; take empties the slot and moves the window of allowed jobs
 * forward. One condition variable serves both directions, so each change of state wakes all
 * waiters, which then test their own condition.
 */
#include "transfer/import/textconversions.h"

#include <algorithm>
#include <chrono>

namespace velm::app::transfer::detail {

TextConversions::TextConversions(std::vector<Job> jobs, QString notebookId, QHash<QString, QString> noteIds,
                                 QString root, int threads, int ahead)
    : m_jobs(std::move(jobs)), m_notebookId(std::move(notebookId)), m_noteIds(std::move(noteIds)),
      m_root(std::move(root)),
      m_ahead(std::max(ahead, 1)), m_results(m_jobs.size())
{
    // No more threads than files: a folder of three notes starts at most three.
    const qsizetype count = std::min<qsizetype>(std::max(threads, 0), qsizetype(m_jobs.size()));
    m_threads.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        m_threads.emplace_back([this] { work(); });
}

TextConversions::~TextConversions()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

TextConversions::Result TextConversions::convert(const Job &job) const
{
    Result result;
    try {
        result.text = convertText(job.path, job.kind, m_notebookId, m_noteIds, m_root);
    } catch (...) {
        // Thrown again on the writing thread, where the file's fallback is decided.
        result.error = std::current_exception();
    }
    return result;
}

void TextConversions::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // With m_ahead at 2 and nothing taken, jobs 0 and 1 may start; job 2 waits until take(0)
        // raises m_taken to 1.
        m_changed.wait(lock, [this] {
            return m_stopping || m_next >= qsizetype(m_jobs.size()) || m_next < m_taken + m_ahead;
        });
        if (m_stopping || m_next >= qsizetype(m_jobs.size()))
            return;
        const qsizetype job = m_next++;
        lock.unlock();
        Result result = convert(m_jobs.at(size_t(job)));
        lock.lock();
        m_results.at(size_t(job)) = std::move(result);
        m_changed.notify_all();
    }
}

bool TextConversions::waitFor(qsizetype job, qint64 ms)
{
    // Without workers nothing would ever fill a slot, so waiting would not end; take does the work
    // itself.
    if (m_threads.empty())
        return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto done = [&] { return m_results.at(size_t(job)).has_value(); };
    if (ms < 0) {
        m_changed.wait(lock, done);
        return true;
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

TextConversions::Result TextConversions::take(qsizetype job)
{
    if (m_threads.empty()) {
        m_taken = job + 1;
        return convert(m_jobs.at(size_t(job)));
    }
    Result result;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_results.at(size_t(job)).has_value(); });
        result = std::move(*m_results.at(size_t(job)));
        // Emptying the slot frees the text at once, but also means a second take of the same job
        // would wait for good.
        m_results.at(size_t(job)).reset();
        m_taken = std::max(m_taken, job + 1);
    }
    m_changed.notify_all();
    return result;
}

} // namespace velm::app::transfer::detail
