#pragma once

#include <QString>
#include <functional>
#include <optional>

// The durable queue of background work on stored files: text extraction and previews. The job
// runner opens a Library of its own on the same file, claims one due job at a time, runs it
// outside the store and reports how it ended. A job names its file by SHA-256, so one job serves
// every resource row holding the same bytes.
namespace velm::store {

class Library;

inline const QString kExtractTextJob = QStringLiteral("extract_text");
inline const QString kThumbnailJob = QStringLiteral("thumbnail");

// A job that crashed or failed this many times is not tried again.
inline constexpr int kJobAttemptLimit = 3;
inline constexpr qint64 kFirstRetryDelayMs = 60'000;
inline constexpr qint64 kLaterRetryDelayMs = 900'000;
inline constexpr int kJobErrorLength = 200;

struct ClaimedJob {
    qint64 id = 0;
    QString kind;
    QString subject; // the file's SHA-256
    int attempts = 0; // counted with this claim
    // The resource row chosen for the job: for text, the first whose name and type can be read.
    QString fileKind; // "image", "pdf" or "file"
    QString typeIdentifier; // empty when none
    QString fileName;
    QString mimeType;
    friend bool operator==(const ClaimedJob &, const ClaimedJob &) = default;
};

struct JobCounts {
    int queued = 0;
    int running = 0;
    int done = 0;
    int failed = 0;
    friend bool operator==(const JobCounts &, const JobCounts &) = default;
};

// The next due job, newest first, marked running with its attempt counted; nothing when none is
// due or stop (which may be empty) asks to stop. Jobs whose file is gone, and text jobs of
// signature files, are deleted on the way. Takes the write lock before its first read, so two
// runners never get the same job.
std::optional<ClaimedJob> claimJob(Library &library, const std::function<bool()> &stop);

// These change the job only while it is still the same running job: one that was released,
// recovered, re-queued or deleted meanwhile is left alone without an error.
void completeJob(Library &library, const ClaimedJob &job);
// Queued again later when retry is asked and attempts remain, else failed for good.
void failJob(Library &library, const ClaimedJob &job, const QString &error, bool retry);
// Back in the queue, due at once, its attempt not counted: the runner was stopped.
void releaseJob(Library &library, const ClaimedJob &job);
void releaseRunningJobs(Library &library);

// After a crash: jobs left running are queued again, or failed as "interrupted" once they have
// used their attempts, so a file that crashes the runner stops being tried.
void recoverInterruptedJobs(Library &library);

// Epoch milliseconds of the earliest queued job; nothing for an empty queue.
std::optional<qint64> nextJobDue(const Library &library);
// Counts of one kind of job, or of both when kind is empty.
JobCounts jobCounts(const Library &library, const QString &kind);

// A file kept for something other than an attachment (a saved signature), or shown as a signature
// in a note: its text is never extracted nor searched.
bool isSignatureFile(const Library &library, const QString &sha256);
// The SQL condition behind isSignatureFile, for the SHA-256 that the given expression (the
// store's own text: a placeholder or a column) yields; it uses the expression twice.
QString signatureFileCondition(const QString &sha256Expression);

} // namespace velm::store
