#pragma once

#include "transfer/import/importparts.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velm::app::transfer::detail {

// The Markdown and text files of one folder, read and converted ahead on worker threads while the
// caller's thread writes what they made. Results are taken in the files' order, so the notes come
// in as they would one by one; at most `ahead` wait untaken, so a large folder never sits in
// memory whole. Without threads, take converts on the caller's thread: the one-by-one form.
class TextConversions {
public:
    struct Job {
        QString path;
        FileKind kind = FileKind::text;
    };
    // What convertText made of the file, or what it threw.
    struct Result {
        std::optional<ConvertedText> text;
        std::exception_ptr error;
    };

    TextConversions(std::vector<Job> jobs, QString notebookId, QHash<QString, QString> noteIds, QString root,
                    int threads, int ahead);
    // Stops the workers after the files they are converting; what is left is dropped.
    ~TextConversions();
    TextConversions(const TextConversions &) = delete;
    TextConversions &operator=(const TextConversions &) = delete;

    // Whether the result of the given job is there, waiting at most ms for it (a negative time
    // waits as long as it takes).
    bool waitFor(qsizetype job, qint64 ms);
    // The result of the given job, waiting for it. Jobs are taken once each, in order.
    Result take(qsizetype job);

private:
    Result convert(const Job &job) const;
    void work();

    const std::vector<Job> m_jobs;
    const QString m_notebookId;
    const QHash<QString, QString> m_noteIds;
    const QString m_root;
    const qsizetype m_ahead;
    std::vector<std::optional<Result>> m_results;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qsizetype m_next = 0;  // the first job no worker has started
    qsizetype m_taken = 0; // the first job the caller hasn't taken
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace velm::app::transfer::detail
