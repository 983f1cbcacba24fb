// Which background jobs a stored file gets, and the maintenance that queues missing, failed and
// outdated work again and rebuilds the note search tables.

#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/content/searchrebuild.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/values.h"

#include "filekinds/filekinds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QThread>

#include <span>

namespace velm::store {

namespace {

bool getsThumbnail(const QString &kind)
{
    return kind == QLatin1String("image") || kind == QLatin1String("pdf");
}

std::optional<files::Extraction> extractionOf(const QString &kind, const QString &typeIdentifier,
                                              const QString &fileName, const QString &mimeType)
{
    return files::classify(kind, typeIdentifier, fileName, mimeType);
}

// The jobs a file of these kinds would get: an extraction job and a preview job, each once per
// file content, dated by the oldest resource row that qualifies (rows come oldest first).
struct JobCandidate {
    QString kind;
    QString subject;
    QString createdAt;
};

std::vector<JobCandidate> jobCandidates(const std::vector<FileRow> &rows)
{
    std::vector<JobCandidate> candidates;
    QSet<QString> handled;
    for (const FileRow &row : rows) {
        if (extractionOf(row.kind, row.typeIdentifier, row.fileName, row.mimeType)) {
            const QString key = kExtractTextJob + u'/' + row.sha256;
            if (!handled.contains(key)) {
                handled.insert(key);
                candidates.push_back({kExtractTextJob, row.sha256, row.createdAt});
            }
        }
        if (getsThumbnail(row.kind)) {
            const QString key = kThumbnailJob + u'/' + row.sha256;
            if (!handled.contains(key)) {
                handled.insert(key);
                candidates.push_back({kThumbnailJob, row.sha256, row.createdAt});
            }
        }
    }
    return candidates;
}

// Inserts the candidates' jobs with one statement; the caller holds the write lock. The statement
// itself decides: nothing for a job that exists in any state, a text job only while the bytes
// have no text and are no signature, and nothing for bytes no resource holds any more.
int insertJobs(Library &library, std::span<const JobCandidate> candidates, const QString &now)
{
    if (candidates.empty())
        return 0;
    QJsonArray list;
    for (const JobCandidate &candidate : candidates)
        list.append(QJsonArray{candidate.kind, candidate.subject, candidate.createdAt});
    const QString subject = QStringLiteral("c.value ->> 1");
    return execute(library.database(),
                   QStringLiteral("INSERT OR IGNORE INTO jobs (kind, subject, not_before, created_at, updated_at) "
                                  "SELECT c.value ->> 0, %1, ?, c.value ->> 2, ? FROM json_each(?) c WHERE NOT EXISTS "
                                  "(SELECT 1 FROM jobs WHERE kind = c.value ->> 0 AND subject = %1) AND EXISTS "
                                  "(SELECT 1 FROM resources WHERE sha256 = %1) AND (c.value ->> 0 = 'thumbnail' OR "
                                  "(NOT EXISTS (SELECT 1 FROM resource_text WHERE sha256 = %1) AND NOT %2)) ORDER BY "
                                  "c.key")
                       .arg(subject, signatureFileCondition(subject)),
                   {now, now, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
}

// Candidates a single statement takes: each is checked against the jobs, texts and notes using
// its file, so a batch is bounded to keep the lock short.
constexpr std::size_t kQueueBatch = 400;

// Queues every missing job. The files are read and sorted out before the lock is taken, and those
// that plainly have their jobs already are dropped there; what is left goes in batches, each its
// own transaction, in the files' order, so the claim order is the one a single insert would give.
// Files stored meanwhile queue their own jobs; the insert checks again whatever it adds.
int queueMissingInBatches(Library &library, const std::function<void(qint64)> &batchDone)
{
    const QSqlDatabase &db = library.database();
    std::vector<JobCandidate> candidates;
    {
        QSet<QString> queued;
        for (const auto &row : queryRows(db, QStringLiteral("SELECT kind, subject FROM jobs")))
            queued.insert(row.at(0).toString() + u'/' + row.at(1).toString());
        QSet<QString> withText;
        for (const auto &row : queryRows(db, QStringLiteral("SELECT sha256 FROM resource_text")))
            withText.insert(row.at(0).toString());
        for (JobCandidate &candidate : jobCandidates(allFileRows(library))) {
            if (queued.contains(candidate.kind + u'/' + candidate.subject))
                continue;
            if (candidate.kind == kExtractTextJob && withText.contains(candidate.subject))
                continue;
            candidates.push_back(std::move(candidate));
        }
    }
    int inserted = 0;
    for (std::size_t begin = 0; begin < candidates.size(); begin += kQueueBatch) {
        const std::span<const JobCandidate> batch(candidates.data() + begin,
                                                  std::min(kQueueBatch, candidates.size() - begin));
        QElapsedTimer held;
        held.start();
        const QString now = library.now();
        inserted += library.immediateTransaction([&] { return insertJobs(library, batch, now); });
        if (batchDone)
            batchDone(held.nsecsElapsed() / 1000);
    }
    return inserted;
}

const QStringList &searchTables()
{
    // File texts are indexed by resource_text's own triggers, in step with every write.
    static const QStringList tables{QStringLiteral("notes_fts")};
    return tables;
}

// Where a rebuild stands: the seq of the last note indexed, or the merging of the index.
const QString kSearchRebuildKey = QStringLiteral("search.rebuild");
const QString kSearchRebuildMerging = QStringLiteral("merging");
// A step stops taking notes after this much work, so another connection's save waits little.
constexpr qint64 kRebuildStepMs = 100;
// Between two steps, longer than the longest sleep of a waiting connection's busy handler.
constexpr unsigned long kRebuildPauseMs = 110;
// Pages of the index one merging step writes.
constexpr int kRebuildMergePages = 256;

const QString kRequeue = QStringLiteral("UPDATE jobs SET state = 'queued', attempts = 0, last_error = NULL, "
                                        "not_before = ?, updated_at = ? WHERE ");

// Finished previews checked a page at a time: the files are looked at with no lock held, and
// only the previews found missing are queued again, in a short transaction of their own that
// looks at those few once more (a preview may have been written back meanwhile).
constexpr int kPreviewCheckBatch = 500;

bool requeueLostPreviews(Library &library, const std::function<void(const QElapsedTimer &)> &batchDone)
{
    const QString folder = library.thumbnailsFolder();
    if (folder.isEmpty())
        return false;
    const QSqlDatabase &db = library.database();
    bool changed = false;
    QString after;
    for (;;) {
        const auto rows = queryRows(db,
                                    QStringLiteral("SELECT subject FROM jobs WHERE kind = 'thumbnail' AND state = "
                                                   "'done' AND subject > ? ORDER BY subject LIMIT ?"),
                                    {after, kPreviewCheckBatch});
        if (rows.empty())
            break;
        QStringList missing;
        for (const auto &row : rows) {
            const QString subject = row.at(0).toString();
            if (!hasThumbnail(folder, subject))
                missing.append(subject);
        }
        after = rows.back().at(0).toString();
        if (!missing.isEmpty()) {
            QElapsedTimer held;
            held.start();
            const QString now = library.now();
            changed |= library.immediateTransaction([&] {
                bool requeued = false;
                for (const QString &subject : missing) {
                    if (hasThumbnail(folder, subject))
                        continue;
                    requeued |= execute(db,
                                        kRequeue + QStringLiteral("kind = 'thumbnail' AND subject = ? AND state = 'done'"),
                                        {now, now, subject}) > 0;
                }
                return requeued;
            });
            batchDone(held);
        }
        if (rows.size() < std::size_t(kPreviewCheckBatch))
            break;
    }
    return changed;
}

} // namespace

void Library::queueFileJobs(const QString &resourceId)
{
    const std::optional<FileRow> row = fileRow(*this, resourceId);
    if (!row)
        return;
    // Bytes that already have text, from an earlier copy, need nothing more: the note finds them
    // through the file's own index at once.
    const bool changed = queueJobsForFile(*this, *row, now());
    if (changed)
        wakeJobRunner();
}

bool queueJobsForFile(Library &library, const FileRow &row, const QString &now)
{
    const QSqlDatabase &db = library.database();
    const auto extraction = extractionOf(row.kind, row.typeIdentifier, row.fileName, row.mimeType);
    QStringList kinds;
    if (extraction && !isSignatureFile(library, row.sha256))
        kinds.append(kExtractTextJob);
    if (getsThumbnail(row.kind))
        kinds.append(kThumbnailJob);
    bool changed = false;
    for (const QString &kind : kinds) {
        changed |= execute(db,
                           QStringLiteral("INSERT INTO jobs (kind, subject, not_before, created_at, updated_at) "
                                          "VALUES (?, ?, ?, ?, ?) ON CONFLICT (kind, subject) DO UPDATE SET state = "
                                          "'queued', attempts = 0, last_error = NULL, not_before = "
                                          "excluded.not_before, updated_at = excluded.updated_at WHERE jobs.state = "
                                          "'failed'"),
                           {kind, row.sha256, now, now, now}) > 0;
        if (kind != kExtractTextJob)
            continue;
        // An earlier copy of these bytes gave no text; this copy may be read another way.
        if (!isOne(queryValue(db,
                              QStringLiteral("SELECT EXISTS (SELECT 1 FROM jobs j JOIN resource_text t ON t.sha256 = "
                                             "j.subject WHERE j.kind = 'extract_text' AND j.subject = ? AND j.state "
                                             "= 'done' AND t.source = 'none')"),
                              {row.sha256})))
            continue;
        const auto typeKind = files::classifyByType(row.typeIdentifier, row.fileName, row.mimeType);
        bool alike = false;
        for (const auto &other : queryRows(db,
                                           QStringLiteral("SELECT kind, filename, mime_type, coalesce(type_identifier, "
                                                          "'') FROM resources WHERE sha256 = ? AND id != ?"),
                                           {row.sha256, row.id})) {
            const QString otherKind = other.at(0).toString();
            const QString otherName = other.at(1).toString();
            const QString otherMime = other.at(2).toString();
            const QString otherType = other.at(3).toString();
            if (otherKind == row.kind && extractionOf(otherKind, otherType, otherName, otherMime) == extraction &&
                files::classifyByType(otherType, otherName, otherMime) == typeKind) {
                alike = true;
                break;
            }
        }
        if (!alike)
            changed |= execute(db, kRequeue + QStringLiteral("kind = 'extract_text' AND subject = ?"),
                               {now, now, row.sha256}) > 0;
    }
    return changed;
}

bool requeuePreviewsOfLostFolder(Library &library)
{
    const QString folder = library.thumbnailsFolder();
    if (folder.isEmpty() || QFileInfo::exists(folder))
        return false;
    const bool requeued = requeueLostPreviews(library, [](const QElapsedTimer &) {});
    // Made now, so that a start before any preview is written doesn't queue them all once more.
    QDir().mkpath(folder);
    if (requeued)
        wakeJobRunner();
    return requeued;
}

int queueMissingJobs(Library &library)
{
    const int count = queueMissingInBatches(library, {});
    if (count > 0)
        wakeJobRunner();
    return count;
}

bool rebuildSearchPending(const Library &library)
{
    return !library.meta(kSearchRebuildKey).isNull();
}

bool rebuildSearchStep(Library &library, int noteLimit)
{
    const QSqlDatabase &db = library.database();
    return library.immediateTransaction([&] {
        const QString progress = library.meta(kSearchRebuildKey);
        if (progress.isNull()) {
            for (const QString &name : searchTables()) {
                const QVariant definition = queryValue(
                    db, QStringLiteral("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?"), {name});
                if (!definition.isValid() || definition.toString().isEmpty())
                    throw StoreError(StoreError::notFound, QStringLiteral("The search index's definition is missing."));
            }
            library.setMeta(kSearchRebuildKey, QStringLiteral("0"));
            return true;
        }

        if (progress.startsWith(kSearchRebuildMerging)) {
            // 'merge' with a negative page count is 'optimize' in slices; a slice that writes
            // (almost) nothing means the index is one segment again. Saves made meanwhile add
            // segments of their own, so the slices are also bounded by the index's size when the
            // merging began: a library saved to all the while still finishes.
            bool counted = false;
            qint64 slicesLeft = progress.mid(kSearchRebuildMerging.size()).trimmed().toLongLong(&counted);
            if (!counted) {
                qint64 pages = 0;
                for (const QString &name : searchTables())
                    pages += queryValue(db, QStringLiteral("SELECT count(*) FROM %1_data").arg(name)).toLongLong();
                slicesLeft = pages / kRebuildMergePages + 2;
            }
            bool merged = true;
            for (const QString &name : searchTables()) {
                const qint64 before = queryValue(db, QStringLiteral("SELECT total_changes()")).toLongLong();
                // The name is the store's own.
                execute(db, QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('merge', ?)").arg(name),
                        {-kRebuildMergePages});
                if (queryValue(db, QStringLiteral("SELECT total_changes()")).toLongLong() - before >= 2)
                    merged = false;
            }
            --slicesLeft;
            if (merged || slicesLeft <= 0) {
                library.setMeta(kSearchRebuildKey, QString());
                return false;
            }
            library.setMeta(kSearchRebuildKey, kSearchRebuildMerging + u' ' + QString::number(slicesLeft));
            return true;
        }

        bool numeric = false;
        const qint64 after = progress.toLongLong(&numeric);
        if (!numeric)
            throw StoreError(StoreError::databaseFailure, QStringLiteral("The search index rebuild lost its place."));
        QElapsedTimer worked;
        worked.start();
        QStringList ids;
        qint64 last = after;
        for (const auto &row : queryRows(db, QStringLiteral("SELECT seq, id FROM notes WHERE seq > ? ORDER BY seq LIMIT ?"),
                                         {after, std::max(1, noteLimit)})) {
            if (!ids.isEmpty() && worked.elapsed() >= kRebuildStepMs)
                break;
            last = row.at(0).toLongLong();
            ids.append(row.at(1).toString());
            library.reindexNote(ids.back());
        }
        if (ids.isEmpty()) {
            // No note lies past this point while the lock is held: whatever row is there is stale.
            for (const QString &name : searchTables())
                execute(db, QStringLiteral("DELETE FROM %1 WHERE rowid > ?").arg(name), {after});
            library.setMeta(kSearchRebuildKey, kSearchRebuildMerging);
            return true;
        }
        // Rows of notes gone from this stretch, left by a fault or by a table rebuilt elsewhere.
        for (const QString &name : searchTables())
            execute(db,
                    QStringLiteral("DELETE FROM %1 WHERE rowid > ? AND rowid <= ? AND rowid NOT IN (SELECT seq FROM "
                                   "notes WHERE seq > ? AND seq <= ?)")
                        .arg(name),
                    {after, last, after, last});
        library.setMeta(kSearchRebuildKey, QString::number(last));
        return true;
    });
}

int prepareBackgroundWork(Library &library, const BackgroundStepObserver &observer)
{
    const QSqlDatabase &db = library.database();
    const auto report = [&](const char *step, const QElapsedTimer &held) {
        if (observer)
            observer(step, held.nsecsElapsed() / 1000);
    };
    // A connection waiting for the lock only looks again every so often (SQLite's busy handler
    // sleeps up to 100 ms at a time): a step begun the moment the last one committed would keep
    // it waiting for the whole rebuild. The pause lets each waiting save in.
    for (;;) {
        QElapsedTimer held;
        held.start();
        const bool more = rebuildSearchStep(library);
        report("rebuild", held);
        if (!more)
            break;
        QThread::msleep(kRebuildPauseMs);
    }
    const int notes = queryValue(db, QStringLiteral("SELECT count(*) FROM notes")).toInt();

    QElapsedTimer cleanupHeld;
    cleanupHeld.start();
    const QString cleanupNow = library.now();
    bool requeued = library.immediateTransaction([&] {
        bool changed = false;
        execute(db, QStringLiteral("DELETE FROM resource_text WHERE sha256 NOT IN (SELECT sha256 FROM resources)"));
        execute(db, QStringLiteral("DELETE FROM jobs WHERE subject NOT IN (SELECT sha256 FROM resources)"));
        changed |= execute(db, kRequeue + QStringLiteral("state = 'failed'"), {cleanupNow, cleanupNow}) > 0;
        changed |= execute(db,
                           kRequeue + QStringLiteral("kind = 'extract_text' AND state = 'done' AND subject IN (SELECT "
                                                     "sha256 FROM resource_text WHERE version < ?)"),
                           {cleanupNow, cleanupNow, kTextExtractionVersion}) > 0;
        return changed;
    });
    report("cleanup", cleanupHeld);

    requeued |= requeueLostPreviews(library, [&](const QElapsedTimer &held) { report("previews", held); });

    const int inserted = queueMissingInBatches(library, [&](qint64 heldUs) {
        if (observer)
            observer("queue", heldUs);
    });
    if (inserted > 0)
        wakeJobRunner();
    if (requeued)
        wakeJobRunner();
    return notes;
}

} // namespace velm::store
