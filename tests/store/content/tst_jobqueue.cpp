/*
 * Runs a Qt Test suite over the job queue that a library keeps in its jobs table. A typical test
 * fills a JobLibrary fixture with rows, calls the claim, complete, fail, release or recover
 * functions of the store, and reads the table back with SQL to see what they changed. Between
 * claim and report the job value returned by claimJob is the link, so tests can alter the table
 * under it and then report. The concurrency test puts two claiming threads and one storing thread
 * on the same library file. The executable also serves as its own child process: with an
 * environment variable set it claims one job and sleeps, so that a test can kill it midway.
 */
#include "jobfixture.h"

#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace tst_jobqueue {

using namespace velm;
using velm::testing::JobLibrary;

namespace {

// Its presence turns the executable into the child and its value is the path of the library to
// open. killedRunner sets it and jobqueueMain reads it.
const char childVariable[] = "VELMORA_JOBQUEUE_CHILD";
// Serves as created_at and as not_before. A job with this not_before can be claimed without moving
// the fixture's clock, while one due at 12:05 can't.
const QString noon = QStringLiteral("2025-06-01T12:00:00.000Z");

// Claims until the queue gives nothing or the limit is reached. The jobs are left running, which
// is why the next claim returns another one; the limit ends the loop even if claims kept
// succeeding.
QStringList claimedSubjects(store::Library &library, int limit)
{
    QStringList subjects;
    for (int i = 0; i < limit; ++i) {
        const auto job = store::claimJob(library, {});
        if (!job)
            break;
        subjects.append(job->kind + u' ' + job->subject.left(8));
    }
    return subjects;
}

// Builds the text claimedSubjects would give for this kind and file, so expected orders can be
// written with short file names instead of hashes.
QString label(const QString &kind, const QString &name)
{
    return kind + u' ' + JobLibrary::hashOf(name).left(8);
}

// The child claims one job from the library in the environment, says so and waits to be killed.
int runChild(const QString &path)
{
    auto library = store::Library::open(path);
    const auto job = store::claimJob(*library, {});
    std::printf("%s\n", job ? "claimed" : "nothing");
    // Output to a pipe is buffered, so without the flush the parent would not see the word while
    // this process sleeps.
    std::fflush(stdout);
    if (!job)
        return 1;
    // Keeps the process alive with the job still running and the library still open, long enough
    // for the parent to kill it.
    QThread::sleep(60);
    return 0;
}

} // namespace

// Qt Test pairs a slot with the slot of the same name plus _data and runs it once per row. The
// fixture is a local of the test slot, so rows share no library and may run in any order or alone.
class JobQueueTest : public QObject {
    Q_OBJECT

private slots:
    // Newest first; at one created_at a thumbnail before text, then the higher id.
    void claimOrder_data()
    {
        QTest::addColumn<QStringList>("jobs"); // kind, file, created_at; inserted in this order
        QTest::addColumn<QStringList>("expected");
        const QString t = QStringLiteral("thumbnail"), x = QStringLiteral("extract_text");
        QTest::newRow("newer first") << QStringList{x, "a", "2025-05-01T00:00:00.000Z", x, "b",
                                                    "2025-05-02T00:00:00.000Z"}
                                     << QStringList{label(x, "b"), label(x, "a")};
        QTest::newRow("thumbnail before text at one time")
            << QStringList{x, "a", "2025-05-01T00:00:00.000Z", t, "a", "2025-05-01T00:00:00.000Z"}
            << QStringList{label(t, "a"), label(x, "a")};
        QTest::newRow("higher id at one time and kind")
            << QStringList{x, "a", "2025-05-01T00:00:00.000Z", x, "b", "2025-05-01T00:00:00.000Z", x, "c",
                           "2025-05-01T00:00:00.000Z"}
            << QStringList{label(x, "c"), label(x, "b"), label(x, "a")};
        // The time is compared before the kind: the thumbnail of 1 May comes after the text job of
        // 3 May, though at equal times it would come first.
        QTest::newRow("time over kind")
            << QStringList{t, "a", "2025-05-01T00:00:00.000Z", x, "b", "2025-05-03T00:00:00.000Z"}
            << QStringList{label(x, "b"), label(t, "a")};
    }
    void claimOrder()
    {
        QFETCH(QStringList, jobs);
        QFETCH(QStringList, expected);
        JobLibrary f;
        // The list is flat, three entries to a job, so i steps from one kind to the next.
        for (qsizetype i = 0; i < jobs.size(); i += 3) {
            // Two jobs may name the same file, as in the thumbnail and text case, and then one
            // resource row serves both. The row has to exist, because a claim deletes jobs whose
            // file is gone.
            if (!f.value(QStringLiteral("SELECT 1 FROM resources WHERE sha256 = ?"), {JobLibrary::hashOf(jobs[i + 1])})
                     .isValid())
                f.resourceRow(jobs[i + 1], QStringLiteral("image"), QStringLiteral("p.png"), jobs[i + 2]);
            f.jobRow(jobs[i], JobLibrary::hashOf(jobs[i + 1]), jobs[i + 2]);
        }
        // The limit of 10 is above the longest expected list of three, so a job handed out twice
        // would lengthen the result and fail the comparison.
        QCOMPARE(claimedSubjects(*f.library, 10), expected);
        // Each claim counted its attempt and left the job running.
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM jobs WHERE state = 'running' AND attempts = 1")).toInt(),
                 int(expected.size()));
    }

    void emptyOrNotYetDue()
    {
        JobLibrary f;
        QVERIFY(!store::claimJob(*f.library, {}));
        QVERIFY(!store::nextJobDue(*f.library));
        f.resourceRow(QStringLiteral("a"), QStringLiteral("image"), QStringLiteral("a.png"), noon);
        const QString later = QStringLiteral("2025-06-01T12:05:00.000Z");
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("a"), noon, later);
        f.jobRow(QStringLiteral("extract_text"), JobLibrary::hashOf("a"), noon, QStringLiteral("2025-06-01T13:00:00.000Z"));
        // Snapshot of state and updated_at: a claim that finds nothing due must not write to the
        // waiting rows.
        const QString before = f.value(QStringLiteral("SELECT group_concat(updated_at || state) FROM jobs")).toString();
        QVERIFY(!store::claimJob(*f.library, {}));
        QCOMPARE(f.value(QStringLiteral("SELECT group_concat(updated_at || state) FROM jobs")).toString(), before);
        // The earliest not_before counts, here 12:05 of the thumbnail and not 13:00 of the text
        // job.
        QCOMPARE(store::nextJobDue(*f.library), time::parseIsoUtc(later));
        // The clock is set to exactly not_before, so this also fixes the bound as inclusive: a job
        // is due at that moment, not after it.
        f.setNow(later);
        const auto job = store::claimJob(*f.library, {});
        QVERIFY(job);
        QCOMPARE(job->kind, QStringLiteral("thumbnail"));
    }

    // Jobs that must not be handed out are deleted by the claim, which goes on to the next one.
    void claimDropsUnusable_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("shownAsSignature");
        QTest::addColumn<bool>("resourceGone");
        QTest::newRow("file gone") << QString() << false << true;
        QTest::newRow("file with a role") << QStringLiteral("signature") << false << false;
        QTest::newRow("image shown as a signature") << QString() << true << false;
    }
    void claimDropsUnusable()
    {
        QFETCH(QString, role);
        QFETCH(bool, shownAsSignature);
        QFETCH(bool, resourceGone);
        JobLibrary f;
        const QString older = QStringLiteral("2025-05-01T00:00:00.000Z");
        const QString newer = QStringLiteral("2025-05-02T00:00:00.000Z");
        f.resourceRow(QStringLiteral("other"), QStringLiteral("image"), QStringLiteral("o.png"), older);
        const QString other = JobLibrary::hashOf("other");
        const QString bad = JobLibrary::hashOf("bad");
        // With the file gone there is just a job whose subject matches no resource row.
        if (!resourceGone) {
            const QString id = f.resourceRow(QStringLiteral("bad"), QStringLiteral("image"), QStringLiteral("s.png"), newer, role);
            if (shownAsSignature) {
                // Here the resource row itself has no role. What marks the file is the image node
                // of a note that refers to it with the signature attribute set.
                const auto note = f.library->createNote(
                    f.library->defaultNotebookId(), QStringLiteral("Signed"),
                    store::documentFromJson(QJsonDocument(QJsonObject{
                        {"type", "doc"},
                        {"content", QJsonArray{QJsonObject{
                                        {"type", "image"},
                                        {"attrs", QJsonObject{{"resourceId", id}, {"signature", true}}}}}}})
                                                .toJson()));
                QVERIFY(!note.id.isEmpty());
                // Checks the setup: if the note did not make the file a signature, the claim below
                // would be tested against an ordinary image.
                QVERIFY(store::isSignatureFile(*f.library, bad));
            }
        }
        // Clears any jobs the setup may have queued, so the queue holds exactly the two rows added
        // next.
        f.run(QStringLiteral("DELETE FROM jobs"));
        f.jobRow(QStringLiteral("extract_text"), other, older);
        // The unusable job is the newer one, so the claim meets it first. Returning the older job
        // proves that a single call both deletes the bad row and carries on.
        f.jobRow(QStringLiteral("extract_text"), bad, newer);
        const auto job = store::claimJob(*f.library, {});
        QVERIFY(job);
        QCOMPARE(job->subject, other);
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM jobs WHERE subject = ?"), {bad}).toInt(), 0);
        if (!resourceGone) {
            // Its preview is still made.
            f.jobRow(QStringLiteral("thumbnail"), bad, newer);
            const auto thumbnail = store::claimJob(*f.library, {});
            QVERIFY(thumbnail);
            QCOMPARE(thumbnail->subject, bad);
            QCOMPARE(thumbnail->kind, QStringLiteral("thumbnail"));
        }
    }

    // Text is read from the first copy whose type can be read; a preview from the oldest.
    void claimChoosesTheRow()
    {
        JobLibrary f;
        // Both rows are made from the same name and so share one hash, which is the job's subject.
        // The older row has no type, the newer one is plain text, and the two kinds of job must
        // pick differently between them.
        f.resourceRow(QStringLiteral("bytes"), QStringLiteral("file"), QStringLiteral("blob.bin"),
                      QStringLiteral("2025-05-01T00:00:00.000Z"));
        f.resourceRow(QStringLiteral("bytes"), QStringLiteral("file"), QStringLiteral("notes.txt"),
                      QStringLiteral("2025-05-02T00:00:00.000Z"), QString(), QStringLiteral("public.plain-text"),
                      QStringLiteral("text/plain"));
        f.jobRow(QStringLiteral("extract_text"), JobLibrary::hashOf("bytes"), noon);
        const auto job = store::claimJob(*f.library, {});
        QVERIFY(job);
        QCOMPARE(job->fileName, QStringLiteral("notes.txt"));
        QCOMPARE(job->typeIdentifier, QStringLiteral("public.plain-text"));
        QCOMPARE(job->mimeType, QStringLiteral("text/plain"));
        QCOMPARE(job->fileKind, QStringLiteral("file"));
        // The count includes the claim just made, so a first run sees 1 and not 0.
        QCOMPARE(job->attempts, 1);
        // The text job is still running, so the thumbnail is the one job left to claim.
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("bytes"), noon);
        const auto preview = store::claimJob(*f.library, {});
        QVERIFY(preview);
        QCOMPARE(preview->fileName, QStringLiteral("blob.bin"));
        QCOMPARE(preview->typeIdentifier, QString(""));
    }

    void stopKeepsDeletions()
    {
        JobLibrary f;
        f.resourceRow(QStringLiteral("a"), QStringLiteral("image"), QStringLiteral("a.png"), noon);
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("a"), QStringLiteral("2025-05-01T00:00:00.000Z"));
        // This file has no resource row, and its job is newer, so a claim meets it before the
        // usable one.
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("gone"), QStringLiteral("2025-05-02T00:00:00.000Z"));
        // Asked to stop at once: nothing is claimed or deleted.
        QVERIFY(!store::claimJob(*f.library, [] { return true; }));
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM jobs WHERE state = 'queued'")).toInt(), 2);
        // Asked to stop after the gone file's job was met: its deletion stays.
        int calls = 0;
        // The first call returns false (1 > 1), so the claim goes on and deletes the job of the
        // missing file. The second returns true (2 > 1) and stops it before the usable job is
        // taken.
        QVERIFY(!store::claimJob(*f.library, [&] { return ++calls > 1; }));
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM jobs")).toInt(), 1);
        // The remaining job must still be queued: a stopped claim may not leave a job running that
        // no caller received.
        QCOMPARE(f.value(QStringLiteral("SELECT state FROM jobs")).toString(), QStringLiteral("queued"));
    }

    void failJobBacksOff_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("delay"); // -1: not_before unchanged
        // Delays are in milliseconds: one minute after the first failure, fifteen after the
        // second. The third failure is final even when a retry is asked for, and retry false makes
        // the first one final too.
        QTest::newRow("first attempt, retry") << 1 << true << "queued" << qint64(60000);
        QTest::newRow("second attempt, retry") << 2 << true << "queued" << qint64(900000);
        QTest::newRow("third attempt, retry") << 3 << true << "failed" << qint64(-1);
        QTest::newRow("first attempt, final") << 1 << false << "failed" << qint64(-1);
    }
    void failJobBacksOff()
    {
        QFETCH(int, attempts);
        QFETCH(bool, retry);
        QFETCH(QString, state);
        QFETCH(qint64, delay);
        JobLibrary f;
        f.resourceRow(QStringLiteral("a"), QStringLiteral("image"), QStringLiteral("a.png"), noon);
        // The claim adds one attempt, so the row starts one lower: for the third attempt it is
        // stored with 2 and claimed as 3.
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("a"), noon, noon, QStringLiteral("queued"),
                 attempts - 1);
        const auto job = store::claimJob(*f.library, {});
        QVERIFY(job);
        QCOMPARE(job->attempts, attempts);
        // Moves the clock off noon so the start of the delay can be told apart. The first retry is
        // due at 12:01:07.250, counted from the failure and not from the old not_before.
        f.setNow(QStringLiteral("2025-06-01T12:00:07.250Z"));
        // 500 characters, of which the first 200 are kept: 150 x and 50 é. A cut at 200 UTF-8
        // bytes would keep just 25 é, so the test tells characters from bytes.
        const QString error = QString(150, u'x') + QString(350, u'é');
        store::failJob(*f.library, *job, error, retry);
        QCOMPARE(f.value(QStringLiteral("SELECT state FROM jobs")).toString(), state);
        QCOMPARE(f.value(QStringLiteral("SELECT attempts FROM jobs")).toInt(), attempts);
        QCOMPARE(f.value(QStringLiteral("SELECT last_error FROM jobs")).toString(), error.left(200));
        QCOMPARE(f.value(QStringLiteral("SELECT updated_at FROM jobs")).toString(), f.nowText());
        const QString notBefore = f.value(QStringLiteral("SELECT not_before FROM jobs")).toString();
        // A job that failed for good keeps its old not_before; a requeued one gets the time of
        // failure plus the delay.
        QCOMPARE(notBefore, delay < 0 ? noon : time::isoUtc(f.now + delay));
        if (delay >= 0)
            QCOMPARE(store::nextJobDue(*f.library), std::optional<qint64>(f.now + delay));
    }

    // A report about a job that someone else settled meanwhile changes nothing.
    void runningJobKey_data()
    {
        QTest::addColumn<int>("settle"); // 0 released, 1 recovered, 2 requeued by another claim
        QTest::addColumn<int>("report"); // 0 complete, 1 fail, 2 release
        // Crosses the three ways of settling with the three reports, giving nine rows.
        for (int settle = 0; settle < 3; ++settle)
            for (int report = 0; report < 3; ++report)
                QTest::addRow("settled %d, reported %d", settle, report) << settle << report;
    }
    // The job value is held from the first claim while the table moves on beneath it. Complete,
    // fail and release must then find that it no longer matches a running row and leave the table
    // alone.
    void runningJobKey()
    {
        QFETCH(int, settle);
        QFETCH(int, report);
        JobLibrary f;
        f.resourceRow(QStringLiteral("a"), QStringLiteral("image"), QStringLiteral("a.png"), noon);
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("a"), noon);
        const auto job = store::claimJob(*f.library, {});
        QVERIFY(job);
        if (settle == 0) {
            store::releaseJob(*f.library, *job);
        } else if (settle == 1) {
            store::recoverInterruptedJobs(*f.library);
        } else {
            // Deleted and queued again: a new row under another id.
            f.jobRow(QStringLiteral("extract_text"), JobLibrary::hashOf("other"), noon, noon, QStringLiteral("done"));
            f.run(QStringLiteral("DELETE FROM jobs WHERE id = ?"), {job->id});
            // The done row added before the deletion holds a higher id. An id chosen as the
            // highest plus one therefore can't repeat the deleted one, which this test needs.
            QVERIFY(f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("a"), noon) != job->id);
            // Now a running row exists with the same kind, subject and attempts as the stale job.
            // Its id is what tells them apart, so a report matched on the other values would
            // wrongly settle it.
            QVERIFY(store::claimJob(*f.library, {}));
        }
        // A later clock makes a stray write visible, since updated_at would change even if the
        // other columns kept their values.
        f.setNow(QStringLiteral("2025-06-01T12:30:00.000Z"));
        // The coalesce matters: in SQL a null joined with || makes the whole text null, and
        // group_concat skips nulls, so a row without an error would drop out of the comparison.
        const QString before =
            f.value(QStringLiteral("SELECT group_concat(id || state || attempts || not_before || updated_at || "
                                   "coalesce(last_error, '-')) FROM jobs"))
                .toString();
        if (report == 0)
            store::completeJob(*f.library, *job);
        else if (report == 1)
            store::failJob(*f.library, *job, QStringLiteral("boom"), false);
        else
            store::releaseJob(*f.library, *job);
        QCOMPARE(f.value(QStringLiteral("SELECT group_concat(id || state || attempts || not_before || updated_at || "
                                        "coalesce(last_error, '-')) FROM jobs"))
                     .toString(),
                 before);
    }

    void completeAndRelease()
    {
        JobLibrary f;
        f.resourceRow(QStringLiteral("a"), QStringLiteral("image"), QStringLiteral("a.png"), noon);
        f.resourceRow(QStringLiteral("b"), QStringLiteral("image"), QStringLiteral("b.png"), noon);
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("a"), noon, noon, QStringLiteral("queued"));
        f.jobRow(QStringLiteral("extract_text"), JobLibrary::hashOf("b"), noon, noon, QStringLiteral("queued"));
        // Gives both jobs an old error, so the null seen after completion proves that completeJob
        // cleared it.
        f.run(QStringLiteral("UPDATE jobs SET last_error = 'old'"));
        const auto first = store::claimJob(*f.library, {});
        const auto second = store::claimJob(*f.library, {});
        QVERIFY(first && second);
        store::completeJob(*f.library, *first);
        QCOMPARE(f.jobState(first->kind, first->subject), QStringLiteral("done"));
        QVERIFY(f.value(QStringLiteral("SELECT last_error FROM jobs WHERE id = ?"), {first->id}).isNull());
        // Releasing hands the attempt back: the claim raised it from 0 to 1, and the row is queued
        // with 0 again, as if it had not been claimed.
        store::releaseJob(*f.library, *second);
        QCOMPARE(f.jobState(second->kind, second->subject), QStringLiteral("queued"));
        QCOMPARE(f.value(QStringLiteral("SELECT attempts FROM jobs WHERE id = ?"), {second->id}).toInt(), 0);
        // Due again at once.
        QCOMPARE(store::claimJob(*f.library, {})->id, second->id);
        // Releasing every running job never takes attempts below 0.
        f.run(QStringLiteral("UPDATE jobs SET attempts = 0"));
        // The second job is running with 0 attempts at this point, so taking one off without a
        // floor would give -1.
        store::releaseRunningJobs(*f.library);
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM jobs WHERE state = 'running'")).toInt(), 0);
        QCOMPARE(f.value(QStringLiteral("SELECT min(attempts) FROM jobs")).toInt(), 0);
    }

    void recoverInterrupted_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");
        // Recovery keeps the earlier error when it queues a job again, and replaces it with its
        // own text when the third attempt was the one interrupted.
        QTest::newRow("first") << 1 << "queued" << "earlier";
        QTest::newRow("second") << 2 << "queued" << "earlier";
        QTest::newRow("third") << 3 << "failed" << "interrupted";
    }
    void recoverInterrupted()
    {
        QFETCH(int, attempts);
        QFETCH(QString, state);
        QFETCH(QString, error);
        JobLibrary f;
        const QString notBefore = QStringLiteral("2025-05-01T00:00:00.000Z");
        // The rows are written as running directly, without a claim, to stand for what a stopped
        // process leaves behind. Recovery is thus tested at any attempt count in one step.
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("a"), noon, notBefore, QStringLiteral("running"),
                 attempts);
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("done"), noon, notBefore, QStringLiteral("done"), 1);
        f.run(QStringLiteral("UPDATE jobs SET last_error = 'earlier'"));
        store::recoverInterruptedJobs(*f.library);
        QCOMPARE(f.jobState(QStringLiteral("thumbnail"), JobLibrary::hashOf("a")), state);
        QCOMPARE(f.value(QStringLiteral("SELECT last_error FROM jobs WHERE subject = ?"), {JobLibrary::hashOf("a")})
                     .toString(),
                 error);
        // The interrupted attempt stays counted, unlike after a release, and not_before is
        // unchanged, so there is no delay as there is after failJob. A job that keeps killing its
        // runner therefore runs out of attempts.
        QCOMPARE(f.value(QStringLiteral("SELECT attempts || not_before FROM jobs WHERE subject = ?"),
                         {JobLibrary::hashOf("a")})
                     .toString(),
                 QString::number(attempts) + notBefore);
        QCOMPARE(f.jobState(QStringLiteral("thumbnail"), JobLibrary::hashOf("done")), QStringLiteral("done"));
    }

    void counts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<int>>("expected");
        // The numbers are queued, running, done and failed, in that order. A null kind counts both
        // kinds together: the 2 queued here are one thumbnail and one text job.
        QTest::newRow("all") << QString() << QList<int>{2, 1, 0, 2};
        QTest::newRow("thumbnail") << QStringLiteral("thumbnail") << QList<int>{1, 1, 0, 0};
        QTest::newRow("extract_text") << QStringLiteral("extract_text") << QList<int>{1, 0, 0, 2};
    }
    void counts()
    {
        QFETCH(QString, kind);
        QFETCH(QList<int>, expected);
        JobLibrary f;
        const QString t = QStringLiteral("thumbnail"), x = QStringLiteral("extract_text");
        f.jobRow(t, JobLibrary::hashOf("1"), noon);
        f.jobRow(t, JobLibrary::hashOf("2"), noon, noon, QStringLiteral("running"));
        f.jobRow(x, JobLibrary::hashOf("3"), noon);
        f.jobRow(x, JobLibrary::hashOf("4"), noon, noon, QStringLiteral("failed"));
        f.jobRow(x, JobLibrary::hashOf("5"), noon, noon, QStringLiteral("failed"));
        const store::JobCounts counts = store::jobCounts(*f.library, kind);
        QCOMPARE((QList<int>{counts.queued, counts.running, counts.done, counts.failed}), expected);
    }

    void wakeHandler()
    {
        std::atomic<int> wakes = 0;
        store::wakeJobRunner(); // none installed
        store::setJobWakeHandler([&] { ++wakes; });
        store::wakeJobRunner();
        QCOMPARE(wakes.load(), 1);
        // A handler may replace the handler: it runs outside the lock.
        store::setJobWakeHandler([&] {
            ++wakes;
            store::setJobWakeHandler({});
        });
        store::wakeJobRunner();
        // The handler removed itself during the wake before, so this wake finds none and the count
        // stays at 2.
        store::wakeJobRunner();
        QCOMPARE(wakes.load(), 2);
        // The handlers capture the local counter by reference, so none may stay installed once
        // this test returns.
        store::setJobWakeHandler({});
    }

    // The claim walks the claim index and the due time the queued index, never the whole table.
    void queryPlans_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("index");
        // The comparison kind = 'extract_text' gives 0 for a thumbnail and 1 for text, which puts
        // thumbnails first in ascending order. These texts stand on their own here, so a change to
        // the store's order or indexes has to be repeated in them.
        QTest::newRow("claim") << "SELECT id, kind, subject, attempts FROM jobs INDEXED BY jobs_claim WHERE state = "
                                  "'queued' AND not_before <= ? ORDER BY created_at DESC, kind = 'extract_text', id "
                                  "DESC LIMIT 1"
                               << "jobs_claim";
        QTest::newRow("next due") << "SELECT min(not_before) FROM jobs WHERE state = 'queued'" << "jobs_queued";
    }
    void queryPlans()
    {
        QFETCH(QString, sql);
        QFETCH(QString, index);
        JobLibrary f;
        for (int i = 0; i < 50; ++i)
            f.jobRow(i % 2 ? QStringLiteral("thumbnail") : QStringLiteral("extract_text"),
                     JobLibrary::hashOf(QString::number(i)), noon, noon, i % 3 ? QStringLiteral("done") : QStringLiteral("queued"));
        // Gives SQLite's planner statistics on a mixed table: of the 50 rows, 17 are queued (i
        // divisible by 3) and 33 are done.
        f.run(QStringLiteral("ANALYZE"));
        QStringList plan;
        // The last column of a plan row is its readable description. The time is bound just for
        // the statement that has a placeholder.
        for (const auto &row : store::queryRows(f.library->database(), QStringLiteral("EXPLAIN QUERY PLAN ") + sql,
                                                sql.contains(u'?') ? QList<QVariant>{noon} : QList<QVariant>{}))
            plan.append(row.last().toString());
        const QString text = plan.join(u'\n');
        QVERIFY2(text.contains(index), qPrintable(text));
        // SQLite reports a temporary B-tree when it has to sort. The index must deliver the rows
        // in order already, otherwise LIMIT 1 would still read all the due jobs on each claim.
        QVERIFY2(!text.contains(QLatin1String("TEMP B-TREE")), qPrintable(text));
    }

    // Two runners with a library each claim while the window's library stores files: every job is
    // claimed once, each runner meets the jobs in claim order, and none is lost.
    void concurrentClaims()
    {
        JobLibrary f;
        f.library.reset();
        f.library = store::Library::open(f.path()); // the system clock: the three write at once
        const int queuedBefore = 300;
        for (int i = 0; i < queuedBefore; ++i) {
            const QString name = QStringLiteral("old%1").arg(i);
            // Spaces the jobs one second apart, from 11:55:00 for the first to 11:59:59 for the
            // last. With no equal times, newest first is a single definite order.
            const QString created = time::isoUtc(*time::parseIsoUtc(noon) - (queuedBefore - i) * 1000);
            f.resourceRow(name, QStringLiteral("image"), QStringLiteral("old.png"), created);
            f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf(name), created);
        }
        std::atomic<bool> storing = true;
        QMutex mutex;
        QList<qint64> claimed;
        QStringList failures;
        // Body of both runners. Each opens its own library on the shared file and writes its old
        // jobs to its own list, which needs no lock because it is read after the thread has ended.
        const auto runner = [&](QList<QString> *oldOrder) {
            try {
                auto library = store::Library::open(f.path());
                for (;;) {
                    // Must be read before the claim. Were it read after an empty claim, the window
                    // could store its last file and finish in between, and the runner would leave
                    // with those jobs still queued.
                    const bool last = !storing.load();
                    const auto job = store::claimJob(*library, {});
                    if (!job) {
                        if (last)
                            break;
                        QThread::msleep(1);
                        continue;
                    }
                    store::completeJob(*library, *job);
                    // Guards claimed and failures, which the threads share. It is taken after the
                    // database work, so the runners don't hold each other up while claiming.
                    const QMutexLocker lock(&mutex);
                    claimed.append(job->id);
                    // The file name separates the jobs queued beforehand from those of the PDFs
                    // that arrive during the run.
                    if (job->fileName == QLatin1String("old.png"))
                        oldOrder->append(job->subject);
                }
            } catch (const std::exception &error) {
                // An exception must not leave a thread's function, so its text is collected here
                // and checked by the test after the threads have been waited for.
                const QMutexLocker lock(&mutex);
                failures.append(QString::fromUtf8(error.what()));
            } catch (...) {
                const QMutexLocker lock(&mutex);
                failures.append(QStringLiteral("unknown failure"));
            }
        };
        QList<QString> firstOld, secondOld;
        std::unique_ptr<QThread> first(QThread::create(runner, &firstOld));
        std::unique_ptr<QThread> second(QThread::create(runner, &secondOld));
        std::unique_ptr<QThread> window(QThread::create([&] {
            try {
                auto library = store::Library::open(f.path());
                for (int i = 0; i < 150; ++i) {
                    QBuffer buffer;
                    // The number goes into the bytes, so the PDFs differ in content and not just
                    // in name. Equal content would share a hash, and the job total below relies on
                    // 150 separate files.
                    buffer.setData(velm::testing::pdfBytes(QByteArray::number(i)));
                    library->addResource(buffer, QStringLiteral("new%1.pdf").arg(i), QString(), QString(), QString());
                }
            } catch (const std::exception &error) {
                const QMutexLocker lock(&mutex);
                failures.append(QString::fromUtf8(error.what()));
            }
            // Placed after the catch so that it is also reached when storing fails; the runners
            // end only once they have seen it.
            storing = false;
        }));
        first->start();
        second->start();
        window->start();
        // The window is waited for first because the runners can't finish before it has cleared
        // the flag.
        QVERIFY(window->wait(120000));
        QVERIFY(first->wait(120000));
        QVERIFY(second->wait(120000));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));

        // Each new PDF has a text and a preview job.
        const int total = f.value(QStringLiteral("SELECT count(*) FROM jobs")).toInt();
        // 300 old thumbnails plus two jobs for each of 150 PDFs make 600.
        QCOMPARE(total, queuedBefore + 2 * 150);
        QCOMPARE(int(claimed.size()), total);
        // The list being as long as the total shows that no job was lost; the set of ids being as
        // large shows that none was claimed twice.
        QCOMPARE(int(QSet<qint64>(claimed.begin(), claimed.end()).size()), total);
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM jobs WHERE state = 'done' AND attempts = 1")).toInt(),
                 total);
        // The old jobs are met newest first by each runner.
        for (const QList<QString> *order : {&firstOld, &secondOld}) {
            QStringList created;
            for (const QString &subject : *order)
                created.append(f.value(QStringLiteral("SELECT created_at FROM jobs WHERE subject = ?"), {subject})
                                   .toString());
            QStringList sorted = created;
            std::sort(sorted.begin(), sorted.end(), std::greater<>());
            QCOMPARE(created, sorted);
        }
        QCOMPARE(int(firstOld.size() + secondOld.size()), queuedBefore);
    }

    // A runner killed while its job runs leaves the job running; recovery queues it again until the
    // job has used its attempts, then fails it as interrupted.
    void killedRunner()
    {
        JobLibrary f;
        f.resourceRow(QStringLiteral("a"), QStringLiteral("image"), QStringLiteral("a.png"), noon);
        f.jobRow(QStringLiteral("thumbnail"), JobLibrary::hashOf("a"), noon);
        // Closes the fixture's library; from here the child and the test open the file by its path
        // in turn.
        f.library.reset();
        const QStringList expected{QStringLiteral("queued"), QStringLiteral("queued"), QStringLiteral("failed")};
        // One attempt is used per round: after the kills the job stands at 1 queued, 2 queued and
        // 3 failed. The next child can claim at once because recovery adds no delay.
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), f.path());
            child.setProcessEnvironment(environment);
            // Standard output stays readable for the handshake below, while errors of the child
            // show up in the test's own output.
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // Waiting for the child's word makes sure the claim has been made before the kill;
            // killing earlier could leave the job queued.
            QVERIFY(child.waitForReadyRead(60000));
            QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("claimed"));
            // The child must still be in its sleep, so that the kill is what ends it and not a
            // normal exit.
            QCOMPARE(child.state(), QProcess::Running);
            child.kill(); // SIGKILL
            QVERIFY(child.waitForFinished());

            auto library = store::Library::open(f.path());
            // Opening the library does not settle the job by itself: it is still running until
            // recovery is called.
            QCOMPARE(store::jobCounts(*library, {}).running, 1);
            store::recoverInterruptedJobs(*library);
            const auto rows = store::queryRows(library->database(),
                                               QStringLiteral("SELECT state, attempts, coalesce(last_error, '') FROM jobs"));
            QCOMPARE(int(rows.size()), 1);
            QCOMPARE(rows.front().at(0).toString(), expected.at(round));
            QCOMPARE(rows.front().at(1).toInt(), round + 1);
            QCOMPARE(rows.front().at(2).toString(),
                     round == 2 ? QStringLiteral("interrupted") : QString(""));
        }
        auto library = store::Library::open(f.path());
        // A job that failed for good stays in the table but is not handed out again.
        QVERIFY(!store::claimJob(*library, {}));
    }
};

// The application object comes first because the tests ask it for the path of this executable. In
// the child the test runner is skipped entirely, so its standard output carries nothing but the
// claim result.
static int jobqueueMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(qEnvironmentVariable(childVariable));
    JobQueueTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(jobqueueMain)

#include "tst_jobqueue.moc"

} // namespace tst_jobqueue
