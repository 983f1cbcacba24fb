/*
 * Drives each row of the jobs table through its states with single SQL updates. claimJob turns one
 * queued row into a running one and hands back a ClaimedJob, which the caller passes to
 * completeJob, failJob or releaseJob to report the end. Those three share one key that matches a
 * running row alone, so a late report changes nothing. The attempts column ties the functions
 * together: claiming raises it, releasing takes that back, and failing or recovering compares it
 * with kJobAttemptLimit.
 */
#include "store/content/jobs.h"

#include "store/content/filetexts.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/values.h"

#include "document/timecodec.h"
#include "filekinds/filekinds.h"

namespace velm::store {

namespace {

// Appended to every change a runner reports: a job settled meanwhile by someone else keeps its
// state.
const QString kRunningJobKey = QStringLiteral(" WHERE id = ? AND kind = ? AND subject = ? AND state = 'running'");

// The values follow the order of the placeholders in kRunningJobKey and must be appended after the
// values of the SET clause, since binding goes by position.
QList<QVariant> runningJobKey(const ClaimedJob &job)
{
    return {job.id, job.kind, job.subject};
}

} // namespace

std::optional<ClaimedJob> claimJob(Library &library, const std::function<bool()> &stop)
{
    const QString now = library.now();
    const QSqlDatabase &db = library.database();
    return library.immediateTransaction([&]() -> std::optional<ClaimedJob> {
        for (;;) {
            // Asked again on every round, so a long run of deletions below can be cut short.
            if (stop && stop())
                return std::nullopt;
            // At equal created_at the comparison kind = 'extract_text' sorts 0 before 1, so a
            // thumbnail goes ahead of a text job. A job waiting for a retry is skipped until its
            // not_before has come.
            const auto jobs = queryRows(
                db,
                QStringLiteral("SELECT id, kind, subject, attempts FROM jobs INDEXED BY jobs_claim WHERE state = "
                               "'queued' AND not_before <= ? ORDER BY created_at DESC, kind = 'extract_text', id "
                               "DESC LIMIT 1"),
                {now});
            if (jobs.empty())
                return std::nullopt;
            ClaimedJob job;
            job.id = jobs.front().at(0).toLongLong();
            job.kind = jobs.front().at(1).toString();
            job.subject = jobs.front().at(2).toString();
            // The row still holds the count from before this claim; the added 1 matches the UPDATE
            // below, so failJob judges by the same number that is stored.
            job.attempts = jobs.front().at(3).toInt() + 1;
            const auto files = fileRows(library, job.subject);
            // Only text jobs are dropped for signature files; their thumbnail jobs still run. The
            // deleted row can't be selected again, so the loop moves on to the next job.
            if (files.empty() || (job.kind == kExtractTextJob && isSignatureFile(library, job.subject))) {
                execute(db, QStringLiteral("DELETE FROM jobs WHERE id = ?"), {job.id});
                continue;
            }
            // The oldest row stands in when no copy can be classified, and always for thumbnails.
            // Copies of the same bytes may differ in name and type, so a text job looks for one
            // that tells how to read them.
            const FileRow *chosen = &files.front();
            if (job.kind == kExtractTextJob) {
                for (const FileRow &file : files) {
                    if (files::classify(file.kind, file.typeIdentifier, file.fileName, file.mimeType)) {
                        chosen = &file;
                        break;
                    }
                }
            }
            execute(db, QStringLiteral("UPDATE jobs SET state = 'running', attempts = attempts + 1, updated_at = ? "
                                       "WHERE id = ?"),
                    {now, job.id});
            job.fileKind = chosen->kind;
            job.typeIdentifier = chosen->typeIdentifier;
            job.fileName = chosen->fileName;
            job.mimeType = chosen->mimeType;
            return job;
        }
    });
}

void completeJob(Library &library, const ClaimedJob &job)
{
    execute(library.database(),
            QStringLiteral("UPDATE jobs SET state = 'done', last_error = NULL, updated_at = ?") + kRunningJobKey,
            QList<QVariant>{library.now()} + runningJobKey(job));
}

// With a limit of 3 and retry asked, the first failure waits 60 seconds, the second 15 minutes,
// and the third ends as failed. Without retry the first failure is final.
void failJob(Library &library, const ClaimedJob &job, const QString &error, bool retry)
{
    const QString now = library.now();
    const qint64 t = time::parseIsoUtc(now).value_or(0);
    // Cut to 200 UTF-16 units before either branch stores it.
    const QString kept = error.left(kJobErrorLength);
    if (retry && job.attempts < kJobAttemptLimit) {
        const qint64 delay = job.attempts <= 1 ? kFirstRetryDelayMs : kLaterRetryDelayMs;
        execute(library.database(),
                QStringLiteral("UPDATE jobs SET state = 'queued', not_before = ?, last_error = ?, updated_at = ?") +
                    kRunningJobKey,
                QList<QVariant>{time::isoUtc(t + delay), kept, now} + runningJobKey(job));
        return;
    }
    execute(library.database(),
            QStringLiteral("UPDATE jobs SET state = 'failed', last_error = ?, updated_at = ?") + kRunningJobKey,
            QList<QVariant>{kept, now} + runningJobKey(job));
}

// not_before stays as it was, already past when the job was claimed, so the job is due at once.
// The max keeps the count from going below zero.
void releaseJob(Library &library, const ClaimedJob &job)
{
    execute(library.database(),
            QStringLiteral("UPDATE jobs SET state = 'queued', attempts = max(attempts - 1, 0), updated_at = ?") +
                kRunningJobKey,
            QList<QVariant>{library.now()} + runningJobKey(job));
}

// Takes no ClaimedJob and touches every running row, including one that another runner may hold.
void releaseRunningJobs(Library &library)
{
    execute(library.database(),
            QStringLiteral("UPDATE jobs SET state = 'queued', attempts = max(attempts - 1, 0), updated_at = ? "
                           "WHERE state = 'running'"),
            {library.now()});
}

// Treats every running row as left over, so it must run before a runner claims anything. Unlike a
// release it keeps the attempt counted: a job interrupted on its second attempt is queued with 2,
// and one interrupted on its third becomes failed.
void recoverInterruptedJobs(Library &library)
{
    execute(library.database(),
            QStringLiteral("UPDATE jobs SET state = CASE WHEN attempts >= ? THEN 'failed' ELSE 'queued' END, "
                           "last_error = CASE WHEN attempts >= ? THEN 'interrupted' ELSE last_error END, "
                           "updated_at = ? WHERE state = 'running'"),
            {kJobAttemptLimit, kJobAttemptLimit, library.now()});
}

std::optional<qint64> nextJobDue(const Library &library)
{
    const QVariant due =
        queryValue(library.database(), QStringLiteral("SELECT min(not_before) FROM jobs WHERE state = 'queued'"));
    // min() over no rows still yields one row, holding NULL, so an empty queue shows up here as a
    // null value.
    if (!due.isValid() || due.isNull())
        return std::nullopt;
    return time::parseIsoUtc(due.toString());
}

JobCounts jobCounts(const Library &library, const QString &kind)
{
    JobCounts counts;
    // An empty kind makes the first condition true for every row. States without rows are missing
    // from the result and keep their zero.
    for (const auto &row : queryRows(library.database(),
                                     QStringLiteral("SELECT state, count(*) FROM jobs WHERE ? = '' OR kind = ? "
                                                    "GROUP BY state"),
                                     {kind, kind})) {
        const QString state = row.at(0).toString();
        const int count = row.at(1).toInt();
        if (state == QLatin1String("queued"))
            counts.queued = count;
        else if (state == QLatin1String("running"))
            counts.running = count;
        else if (state == QLatin1String("done"))
            counts.done = count;
        else
            counts.failed += count;
    }
    return counts;
}

QString signatureFileCondition(const QString &sha256Expression)
{
    // The pictures each document shows as a signature are kept as documents are written
    // (signature_images), so no document is read here: a file stored again and again (a site's
    // logo in every clip) would otherwise have every note holding it parsed on each check. Its
    // copies are walked in the index of their bytes alone, each looked up among the signature
    // pictures, which are few; the notes that hold a copy are read only for a copy found there.
    return QStringLiteral("(EXISTS (SELECT 1 FROM resources WHERE sha256 = %1 AND role IS NOT NULL) OR EXISTS "
                          "(SELECT 1 FROM resources r JOIN signature_images s ON s.resource_id = r.id JOIN "
                          "note_resources nr ON nr.note_id = s.note_id AND nr.resource_id = r.id WHERE r.sha256 = "
                          "%1))")
        .arg(sha256Expression);
}

// The condition contains the placeholder twice, so the same hash is bound twice.
bool isSignatureFile(const Library &library, const QString &sha256)
{
    return isOne(queryValue(library.database(), QStringLiteral("SELECT ") + signatureFileCondition(QStringLiteral("?")),
                            {sha256, sha256}));
}

} // namespace velm::store
