#pragma once

#include <QString>
#include <functional>

namespace velm::store {

// pending: extraction queued or running; ready: text found; none: no text, or no extraction
// queued; failed: the extraction failed.
enum class FileTextState : int { pending = 0, ready = 1, none = 2, failed = 3 };

struct FileText {
    FileTextState state = FileTextState::none;
    // "none" unless text was found.
    QString source = QStringLiteral("none");
    QString text;
};

// The thumbnail file of the content with that SHA-256 under the folder: the folder, the first two
// characters, the name. Empty when the folder is empty or the name is not 64 lowercase hex digits.
QString shardedPath(const QString &folder, const QString &name);

// The process-wide hook that wakes the job thread; the job service sets it. Safe from any thread;
// the handler runs outside the lock.
void setJobWakeHandler(std::function<void()> handler);
void wakeJobRunner();

} // namespace velm::store
