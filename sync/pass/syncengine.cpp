#include "sync/pass/syncengine.h"

#include "store/core/busywaits.h"
#include "store/core/library.h"
#include "store/core/logfolding.h"
#include "store/core/storeerror.h"
#include "store/search/searchrows.h"
#include "store/sync/syncedrecords.h"
#include "sync/engine/merge.h"
#include "sync/transport/storageerror.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/timecodec.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

namespace velm::sync {

namespace {

Q_LOGGING_CATEGORY(syncLog, "velm.sync")

// A page of the change queue read at once while pushing.
constexpr int queuePage = 500;
// Items a push records as exchanged in one transaction, and how long a record waits at most.
constexpr std::size_t pushedBatch = 64;
constexpr qint64 pushedBatchMs = 50;
// From this many items on, a push reads the target's synced states at once instead of one by one.
constexpr std::size_t bulkStates = 256;
// Each item is written at most three times in a pass when other devices keep writing it first.
constexpr int pushAttempts = 2;
// A decision starts again when the item changed under it; an item edited this often is left for
// the next pass rather than holding the pass.
constexpr int decisionRounds = 16;
// Item files read before their envelopes are parsed together on the preparing threads.
constexpr std::size_t readChunk = 256;
// Attachment bytes read ahead of their items and held until each item stores them.
constexpr qint64 fetchedAheadCap = qint64(64) * 1024 * 1024;
// Attachments read ahead at once, as the provider reads many.
constexpr std::size_t blobsPerRead = 32;

// Thrown inside a batch of received items by an item that has to reach outside the library
// before its decision (attachments to download, or the hook an edit may race): it is applied on
// its own, so that the batch never holds the library's write lock across that wait.
class OutsideBatch {};

// An attachment in the repository that can't be used (too large, unreadable): the item waits for
// a later pass instead of ending this one.
class UnusableAttachment : public std::runtime_error {
public:
    UnusableAttachment() : std::runtime_error("unusable attachment") {}
};

QString describe(const std::exception &error)
{
    if (const auto *storage = dynamic_cast<const StorageError *>(&error))
        return storage->describe();
    if (dynamic_cast<const SyncError *>(&error))
        return QString::fromLatin1(error.what());
    if (dynamic_cast<const store::StoreError *>(&error))
        return isEnvironmentFailure(error) ? QStringLiteral("sqlite environment") : QStringLiteral("store");
    return QString::fromLatin1(typeid(error).name());
}

QString stateKey(Kind kind, const QString &id)
{
    return kindName(kind) + u'/' + id;
}

// Where the hash of an item about to be written waits until the write is recorded. A write whose
// answer never came, or a pass ended right after it, leaves the repository holding this device's
// version unrecorded; the next pull knows that version by this hash as its own, instead of taking
// it for another device's edit and merging it in a second time.
QString writingKey(const QString &target, Kind kind, const QString &id)
{
    return target + QStringLiteral(".writing.") + stateKey(kind, id);
}

std::optional<std::pair<Kind, QString>> parseStateKey(const QString &key)
{
    const qsizetype slash = key.indexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    const std::optional<Kind> kind = kindFromName(QStringView(key).left(slash));
    if (!kind)
        return std::nullopt;
    return std::pair<Kind, QString>{*kind, key.mid(slash + 1)};
}

store::SyncItem storeItemOf(const ItemEnvelope &envelope)
{
    return store::SyncItem{envelope.kind, envelope.id, envelope.payload, envelope.blobs};
}

QString kindsText()
{
    QStringList names;
    for (const Kind kind : allKinds())
        names.append(kindName(kind));
    return names.join(u',');
}

PreparedItem prepareItem(const ItemEnvelope &envelope)
{
    PreparedItem prepared;
    if (envelope.kind != Kind::note || !envelope.payload.isObject()) {
        prepared.remoteHash = itemHash(envelope.payload);
        return prepared;
    }
    CompactPayload compact = compactPayload(envelope.payload);
    prepared.remoteHash = compact.hash;
    QJsonObject rest = envelope.payload.toObject();
    prepared.note = store::Library::receivedDocument(rest);
    prepared.noteMade = true;
    if (prepared.note) {
        const QJsonValue document = rest.take(QLatin1String("document"));
        prepared.remoteCompact = std::move(compact.json);
        prepared.restCompact = json::compact(rest);
        prepared.documentAsReceived =
            json::compact(store::storedDocumentValue(prepared.note->documentJson)) == json::compact(document);
    }
    return prepared;
}

// Runs work(i) for every i below count, on up to threads threads besides the caller's.
void forEachIndex(std::size_t count, int threads, const std::function<void(std::size_t)> &work)
{
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> helpers;
    try {
        for (int t = 0; t < threads && std::size_t(t + 1) < count; ++t)
            helpers.emplace_back(run);
    } catch (const std::system_error &) {
        // No more threads to be had: those there are do the work.
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
}

// The received items prepared ahead on worker threads while the pass's thread writes them, taken
// in order; at most `ahead` wait untaken. Without threads nothing is prepared ahead and the pass's
// thread makes each item's preparation itself, as it applies it.
class Preparations {
public:
    Preparations(const std::vector<SyncEngine::Fetched> &items, int threads, std::size_t ahead)
        : m_items(items), m_ahead(std::max<std::size_t>(ahead, 1)), m_results(items.size()),
          m_done(items.size(), 0)
    {
        try {
            for (int t = 0; t < threads && std::size_t(t) < items.size(); ++t)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Without all its threads the pass's thread prepares every item itself, as without any.
            stop();
        }
    }
    ~Preparations() { stop(); }
    Preparations(const Preparations &) = delete;
    Preparations &operator=(const Preparations &) = delete;

    // Item i's preparation, waiting for it; null when there are no threads or its preparation
    // failed, and the caller makes it. Asking for i lets go of every item before it: the threads
    // free them, which took the pass's thread a while for every note's document tree.
    const PreparedItem *at(std::size_t i)
    {
        if (m_threads.empty() || i >= m_items.size())
            return nullptr;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_taken = std::max(m_taken, i);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_done[i] != 0; });
        return m_results[i] ? &*m_results[i] : nullptr;
    }

private:
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] {
                return m_stopping || m_freed < m_taken ||
                       (m_next < m_items.size() && m_next < m_taken + m_ahead);
            });
            if (m_stopping)
                return;
            if (m_freed < m_taken) {
                std::vector<std::optional<PreparedItem>> taken;
                taken.reserve(m_taken - m_freed);
                for (; m_freed < m_taken; ++m_freed)
                    taken.push_back(std::exchange(m_results[m_freed], std::nullopt));
                lock.unlock();
                taken.clear();
                lock.lock();
                continue;
            }
            const std::size_t i = m_next++;
            lock.unlock();
            std::optional<PreparedItem> made;
            try {
                made = prepareItem(m_items[i].second);
            } catch (...) {
                // Made again on the pass's thread, where what it throws is handled in order.
            }
            lock.lock();
            m_results[i] = std::move(made);
            m_done[i] = 1;
            m_changed.notify_all();
        }
    }

    const std::vector<SyncEngine::Fetched> &m_items;
    const std::size_t m_ahead;
    std::vector<std::optional<PreparedItem>> m_results;
    std::vector<char> m_done;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0;  // the first item no thread has started
    std::size_t m_taken = 0; // the first item the pass's thread still wants
    std::size_t m_freed = 0; // the first item not yet let go of
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Whether the failure is a file that can't be used, which waits for a later pass.
bool isCorruptFile(const std::exception_ptr &failed)
{
    try {
        std::rethrow_exception(failed);
    } catch (const StorageError &error) {
        return error.kind() == StorageError::corrupt;
    } catch (...) {
        return false;
    }
}

std::optional<qint64> updatedAt(const QJsonValue &payload)
{
    const QJsonValue value = payload.toObject().value(QLatin1String("updatedAt"));
    if (!value.isString())
        return std::nullopt;
    return time::parseIsoUtc(value.toString());
}

} // namespace

PullCaps &pullCaps()
{
    static PullCaps caps;
    return caps;
}

SyncEngine::SyncEngine(store::Library *library, StorageProvider *provider, SyncOptions options)
    : m_library(library), m_provider(provider), m_options(std::move(options))
{
    m_deviceName = m_options.deviceName.value_or(QSysInfo::machineHostName());
    if (m_deviceName.isEmpty())
        m_deviceName = QStringLiteral("PC");
}

QString SyncEngine::metaKey(const char *suffix) const
{
    return m_options.target + QLatin1String(suffix);
}

qint64 SyncEngine::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
}

void SyncEngine::reportProgress(int phase, int done, int total) const
{
    if (m_options.progress)
        m_options.progress(SyncProgress{phase, done, total});
}

void SyncEngine::markSynced(Kind kind, const QString &id, const QString &hash,
                            const std::optional<QString> &revision,
                            const std::optional<store::SyncItem> &base)
{
    m_library->markSynced(m_options.target, kind, id, store::SyncedItem{hash, revision}, base);
}

// Recording the repository's revision while a local version still has to go out: both land
// together, or a pass ended between them would leave the item taken as exchanged for good.
void SyncEngine::markSyncedAndChanged(Kind kind, const QString &id, const QString &hash,
                                      const std::optional<QString> &revision,
                                      const std::optional<store::SyncItem> &base)
{
    m_library->transaction([&] {
        markSynced(kind, id, hash, revision, base);
        m_library->markChanged(kind, id);
    });
}

SyncReport SyncEngine::run()
{
    qCInfo(syncLog, "SYNC_STARTED %s", qPrintable(m_options.target));
    m_outcome.reset();
    m_recordedAt.clear();
    const auto released = qScopeGuard([this] {
        if (m_releasing.joinable())
            m_releasing.join();
    });
    SyncReport report;
    try {
        prepareRepository();
        if (m_options.mode != SyncOptions::pushOnly)
            pull(report);
        if (m_options.mode != SyncOptions::pullOnly)
            push(report);
    } catch (const std::exception &error) {
        qCWarning(syncLog, "SYNC_FAILED %s %s", qPrintable(m_options.target), qPrintable(describe(error)));
        m_outcome = report;
        throw;
    }
    qCInfo(syncLog, "SYNC_COMPLETED %s pulled %d pushed %d conflicts %d", qPrintable(m_options.target),
           report.pulled, report.pushed, report.conflicts);
    return report;
}

std::optional<SyncReport> SyncEngine::takeOutcome()
{
    return std::exchange(m_outcome, std::nullopt);
}

RepositoryDescriptor SyncEngine::parseRepositoryDescriptor(const QByteArray &bytes) const
{
    int reason = 0;
    const std::optional<RepositoryDescriptor> descriptor =
        readDescriptor(bytes, m_options.documentSchema, &reason);
    if (!descriptor) {
        if (reason == 1)
            throw SyncError(SyncError::newerVersion);
        throw StorageError(StorageError::corrupt, QStringLiteral("velm.json"));
    }
    return *descriptor;
}

RepositoryDescriptor SyncEngine::readRepositoryDescriptor()
{
    const std::optional<RemoteFile> file = m_provider->read(QStringLiteral("velm.json"));
    if (!file)
        throw StorageError(StorageError::corrupt, QStringLiteral("repository descriptor"));
    return parseRepositoryDescriptor(file->bytes);
}

void SyncEngine::prepareRepository()
{
    std::optional<QString> deviceId = m_library->syncMeta(QStringLiteral("device.id"));
    if (!deviceId) {
        deviceId = ids::newId();
        m_library->setSyncMeta(QStringLiteral("device.id"), deviceId);
    }
    m_deviceId = *deviceId;
    if (m_options.mode == SyncOptions::pullOnly)
        return;

    std::optional<QString> libraryId = m_library->syncMeta(QStringLiteral("library.id"));
    if (!libraryId) {
        libraryId = ids::newId();
        m_library->setSyncMeta(QStringLiteral("library.id"), libraryId);
    }

    RepositoryDescriptor descriptor;
    if (const std::optional<RemoteFile> file = m_provider->read(QStringLiteral("velm.json"))) {
        descriptor = parseRepositoryDescriptor(file->bytes);
    } else {
        const RepositoryDescriptor created{*libraryId, now(), m_options.documentSchema};
        try {
            m_provider->write(QStringLiteral("velm.json"), writeDescriptor(created),
                              WriteCondition{WriteCondition::createOnly, {}});
            descriptor = created;
        } catch (const StorageError &) {
            // Another device may have created it at the same moment.
            descriptor = readRepositoryDescriptor();
        }
    }

    if (descriptor.documentSchema < m_options.documentSchema &&
        (descriptor.libraryId == *libraryId || m_options.mode == SyncOptions::pullAndPush)) {
        descriptor.documentSchema = m_options.documentSchema;
        m_provider->write(QStringLiteral("velm.json"), writeDescriptor(descriptor),
                          WriteCondition{WriteCondition::overwrite, {}});
        descriptor = readRepositoryDescriptor();
    }

    const QString bound = metaKey(".repository");
    if (m_options.mode == SyncOptions::pullAndPush) {
        if (m_options.target == QLatin1String("primary"))
            m_library->setSyncMeta(QStringLiteral("library.id"), descriptor.libraryId);
        m_library->setSyncMeta(bound, descriptor.libraryId);
    } else if (descriptor.libraryId == *libraryId) {
        m_library->setSyncMeta(bound, descriptor.libraryId);
    } else if (m_library->syncMeta(bound) == descriptor.libraryId) {
        // This target held that repository before: it is ours to take over.
        m_provider->write(QStringLiteral("velm.json"),
                          writeDescriptor(RepositoryDescriptor{*libraryId, now(), m_options.documentSchema}),
                          WriteCondition{WriteCondition::overwrite, {}});
        m_library->setSyncMeta(bound, *libraryId);
    } else {
        throw SyncError(SyncError::anotherLibrary);
    }
}

void SyncEngine::pull(SyncReport &report)
{
    const QString kinds = kindsText();
    const bool sameKinds = m_library->syncMeta(metaKey(".kinds")) == kinds;
    const std::optional<QString> cursor = sameKinds ? m_library->syncMeta(metaKey(".cursor")) : std::nullopt;
    RemoteChanges changes = m_provider->changes(cursor);

    SyncedStates synced = m_library->syncedItems(m_options.target);
    const QStringList deferred =
        m_library->syncMeta(metaKey(".deferred")).value_or(QString()).split(u'\n', Qt::SkipEmptyParts);

    QSet<QString> listed;
    m_listedBlobBytes.clear();
    for (const RemoteEntry &entry : changes.entries) {
        listed.insert(entry.path);
        if (entry.path.startsWith(QLatin1String("blobs/")) && entry.size > 0)
            m_listedBlobBytes.insert(entry.path.mid(6), entry.size);
    }

    if (changes.full) {
        // The repository lost these files: the local items are written again.
        for (auto it = synced.begin(); it != synced.end(); ++it) {
            if (!it->remoteRevision)
                continue;
            const auto parsed = parseStateKey(it.key());
            if (!parsed)
                continue;
            const auto &[kind, id] = *parsed;
            if (listed.contains(itemPath(kind, id)))
                continue;
            markSyncedAndChanged(kind, id, it->hash, std::nullopt, std::nullopt);
            it->remoteRevision.reset();
        }
    }

    std::vector<RemoteEntry> entries = std::move(changes.entries);
    for (const QString &path : deferred) {
        if (!listed.contains(path))
            entries.push_back(RemoteEntry{path, QString(), 0});
    }

    struct Candidate {
        QString path;
        Kind kind;
        QString id;
        // The repository listed the file, as against a set-aside one read again.
        bool listed = false;
        qint64 listedSize = 0; // 0 when the listing doesn't tell
    };
    std::vector<Candidate> candidates;
    for (const RemoteEntry &entry : entries) {
        const auto parsed = parseItemPath(entry.path);
        if (!parsed)
            continue;
        const auto state = synced.constFind(stateKey(parsed->first, parsed->second));
        if (entry.revision.isEmpty() || state == synced.cend() || !state->remoteRevision ||
            *state->remoteRevision != entry.revision)
            candidates.push_back(Candidate{entry.path, parsed->first, parsed->second, !entry.revision.isEmpty(),
                                           entry.size});
    }
    // The listing of a large repository takes room of its own: what the candidates don't keep of
    // it goes before the reads begin.
    entries = {};
    listed = {};

    // Applied kind after kind as allKinds names them, in the listing's order within a kind; read,
    // parsed and applied a window at a time in that order, so that what a pull holds follows the
    // window and not the repository.
    std::vector<std::size_t> order;
    order.reserve(candidates.size());
    {
        std::array<std::vector<std::size_t>, 11> byKind;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            byKind[std::size_t(candidates[i].kind)].push_back(i);
        for (const Kind kind : allKinds())
            order.insert(order.end(), byKind[std::size_t(kind)].begin(), byKind[std::size_t(kind)].end());
    }

    QSet<QString> newDeferred;
    const int total = int(candidates.size());
    int handled = 0;
    // The files are read a chunk at a time, as the provider reads many, and their envelopes parsed
    // together on the preparing threads; what each read or parse ended with is then taken in
    // order, as if every file had been read and parsed alone.
    struct Read {
        std::optional<RemoteFile> file;
        std::exception_ptr failed;
        std::optional<ItemEnvelope> envelope;
    };
    std::vector<Read> chunk;
    // Reads the candidates at [from, end) of order into window.
    const auto readInto = [&](std::size_t from, std::size_t end, std::vector<Fetched> &window) {
        QStringList paths;
        paths.reserve(qsizetype(end - from));
        for (std::size_t i = from; i < end; ++i)
            paths.append(candidates[order[i]].path);
        std::vector<ReadOutcome> outcomes = m_provider->readMany(paths);
        chunk.clear();
        bool ended = false;
        for (ReadOutcome &outcome : outcomes) {
            if (chunk.size() == std::size_t(paths.size()))
                break;
            chunk.push_back(Read{std::move(outcome.file), outcome.failed, std::nullopt});
            // What follows a failure that ends the pass is never looked at.
            ended = outcome.failed && !isCorruptFile(outcome.failed);
            if (ended)
                break;
        }
        outcomes.clear();
        // Fewer outcomes than paths without a failure that ends the pass would pass over items for
        // good: the pass ends at the first one missing instead.
        if (!ended && chunk.size() < std::size_t(paths.size()))
            chunk.push_back(Read{std::nullopt,
                                 std::make_exception_ptr(StorageError(StorageError::unavailable)),
                                 std::nullopt});
        forEachIndex(chunk.size(), pullCaps().preparers, [&](std::size_t k) {
            Read &read = chunk[k];
            if (read.file) {
                const Candidate &candidate = candidates[order[from + k]];
                read.envelope = readItem(read.file->bytes, candidate.kind, candidate.id);
            }
        });
        for (std::size_t k = 0; k < chunk.size(); ++k) {
            const Candidate &candidate = candidates[order[from + k]];
            Read &read = chunk[k];
            const auto leaving = qScopeGuard([&] { reportProgress(0, ++handled, total); });
            try {
                if (read.failed)
                    std::rethrow_exception(read.failed);
                if (!read.file) {
                    if (candidate.listed)
                        writeBack(candidate.kind, candidate.id, synced);
                    continue;
                }
                if (!read.envelope)
                    throw StorageError(StorageError::corrupt, QStringLiteral("item"));
                if (read.envelope->documentSchema.value_or(0) > m_options.documentSchema)
                    throw SyncError(SyncError::newerVersion);
                window.push_back(
                    Fetched{RemoteEntry{candidate.path, read.file->revision, read.file->bytes.size()},
                            std::move(*read.envelope)});
                read.file.reset();
            } catch (const StorageError &error) {
                if (error.kind() != StorageError::corrupt)
                    throw;
                ++report.deferred;
                newDeferred.insert(candidate.path);
                qCWarning(syncLog, "SYNC_ITEM_UNREADABLE %s", qPrintable(kindName(candidate.kind)));
            }
        }
        chunk.clear();
    };

    m_postponedDeletions.clear();
    // Until the pull's last write: the log the batches grew is cut back by the first commit
    // after them.
    store::BulkWrites bulk(*m_library);
    // The log is folded into the library file on a thread of its own while the batches go on.
    std::optional<store::LogFolding> folding(std::in_place, *m_library);
    const PullCaps caps = pullCaps();
    const std::size_t windowItems = std::max<std::size_t>(caps.windowItems, 1);
    // Letting go of the received items of a window takes a while: another thread does it while
    // the pass goes on.
    const auto release = [this](std::vector<Fetched> &&items) {
        if (m_releasing.joinable())
            m_releasing.join();
        try {
            m_releasing = std::thread([held = std::move(items)] {});
        } catch (const std::system_error &) {
        }
    };
    // The tags are read and applied in one window, so that each can follow its parent.
    const auto tagAt = [&](std::size_t p) {
        return p < order.size() && candidates[order[p]].kind == Kind::tag;
    };
    const auto joinsTheTagsBefore = [&](std::size_t p) { return p > 0 && tagAt(p) && tagAt(p - 1); };
    std::vector<Fetched> retry;
    std::size_t next = 0;
    while (next < order.size()) {
        std::vector<Fetched> window;
        qint64 windowBytes = 0;
        while (next < order.size() && (joinsTheTagsBefore(next) ||
                                       (window.size() < windowItems && windowBytes < caps.windowBytes))) {
            // A read ends where the listing's sizes say the window would be full; a file whose size
            // it doesn't tell counts once read.
            std::size_t end = next + 1;
            qint64 listedBytes = candidates[order[next]].listedSize;
            const std::size_t last = std::min(order.size(), next + readChunk);
            while (end < last &&
                   (joinsTheTagsBefore(end) ||
                    (window.size() + (end - next) < windowItems &&
                     windowBytes + listedBytes + candidates[order[end]].listedSize <= caps.windowBytes))) {
                listedBytes += candidates[order[end]].listedSize;
                ++end;
            }
            const std::size_t before = window.size();
            readInto(next, end, window);
            for (std::size_t k = before; k < window.size(); ++k)
                windowBytes += window[k].first.size;
            next = end;
        }
        const auto isTag = [](const Fetched &item) { return item.second.kind == Kind::tag; };
        const auto tags = std::find_if(window.begin(), window.end(), isTag);
        if (tags != window.end()) {
            const auto tagsEnd = std::find_if_not(tags, window.end(), isTag);
            std::vector<Fetched> ordered(std::make_move_iterator(window.begin()),
                                         std::make_move_iterator(tags));
            for (Fetched &tag : parentsFirst(std::vector<Fetched>(tags, tagsEnd)))
                ordered.push_back(std::move(tag));
            ordered.insert(ordered.end(), std::make_move_iterator(tagsEnd),
                           std::make_move_iterator(window.end()));
            window = std::move(ordered);
        }
        applyBatched(window, synced, report, retry, *folding);
        release(std::move(window));
    }
    std::vector<Fetched> failed;
    applyBatched(retry, synced, report, failed, *folding);
    release(std::move(retry));
    folding.reset();
    bulk.foldLog();
    for (const Fetched &item : failed) {
        ++report.deferred;
        newDeferred.insert(item.first.path);
    }

    // Recorded as exchanged only here: a pass ended before would otherwise leave the kept item
    // marked as deleted and never written again.
    for (const auto &postponed : std::as_const(m_postponedDeletions)) {
        const auto &entry = postponed.first;
        const auto &deletion = postponed.second;
        m_library->transaction([&] {
            m_library->applyRemoteItem(storeItemOf(deletion));
            markSynced(deletion.kind, deletion.id, itemHash(deletion.payload), entry.revision, std::nullopt);
            if (m_library->itemPayload(deletion.kind, deletion.id).payload.isUndefined()) {
                ++report.pulled;
            } else if (deletion.kind != Kind::resource || m_library->isResourceUsed(deletion.id)) {
                m_library->markChanged(deletion.kind, deletion.id);
            }
        });
    }

    QStringList sortedDeferred = newDeferred.values();
    std::sort(sortedDeferred.begin(), sortedDeferred.end());
    m_library->setSyncMeta(metaKey(".deferred"), sortedDeferred.join(u'\n'));
    m_library->setSyncMeta(metaKey(".cursor"), changes.cursor);
    if (!sameKinds)
        m_library->setSyncMeta(metaKey(".kinds"), kinds);
    m_library->adoptRemoteDefaultNotebook(m_options.target);
}

void SyncEngine::writeBack(Kind kind, const QString &id, SyncedStates &synced)
{
    // The repository lists the file, yet it reads as absent: gone since the listing, or (in an
    // encrypted repository) put back to a copy older than one this device has read. Left so, a
    // device that joins later would take the older copy: this device's own goes up again instead,
    // as for a file the repository lost.
    const auto state = synced.find(stateKey(kind, id));
    if (state == synced.end() || !state->remoteRevision)
        return;
    qCWarning(syncLog, "SYNC_ITEM_WRITTEN_BACK %s", qPrintable(kindName(kind)));
    markSyncedAndChanged(kind, id, state->hash, std::nullopt, std::nullopt);
    state->remoteRevision.reset();
}

std::vector<SyncEngine::Fetched> SyncEngine::parentsFirst(const std::vector<Fetched> &items)
{
    if (items.empty() || items.front().second.kind != Kind::tag)
        return items;
    QHash<QString, std::size_t> index;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!index.contains(items[i].second.id))
            index.insert(items[i].second.id, i);
    }
    std::vector<Fetched> ordered;
    QSet<QString> visited;
    // Iterative, so that a long chain of parents can't exhaust the stack.
    for (const Fetched &item : items) {
        std::vector<QString> chain;
        QString id = item.second.id;
        while (index.contains(id) && !visited.contains(id)) {
            visited.insert(id);
            chain.push_back(id);
            const QJsonValue parent =
                items[index.value(id)].second.payload.toObject().value(QLatin1String("parentId"));
            if (!parent.isString())
                break;
            id = parent.toString();
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            ordered.push_back(items[index.value(*it)]);
    }
    return ordered;
}

void SyncEngine::applyBatched(const std::vector<Fetched> &items, const SyncedStates &synced,
                              SyncReport &report, std::vector<Fetched> &notApplied,
                              store::LogFolding &folding)
{
    if (items.empty())
        return;
    const PullCaps caps = pullCaps();
    Preparations preparations(items, caps.preparers, std::size_t(std::max(caps.prepareAhead, 1)));
    // Each batch writes its notes' search rows once, as it commits, in one index segment.
    store::BatchedSearchRows searchRows(*m_library);
    // What was read ahead for items that never stored it is let go.
    const auto forgetAhead = qScopeGuard([this] {
        m_fetchedAhead.clear();
        m_fetchedAheadBytes = 0;
    });
    const auto apply = [&](std::size_t i) {
        m_prepared = preparations.at(i);
        m_recordedItem.reset();
        const auto leaving = qScopeGuard([&] { m_prepared = nullptr; });
        const Fetched &item = items[i];
        if (!applyOne(item.second, item.first, synced, report))
            notApplied.push_back(item);
        else if (m_recordedItem)
            m_recordedInBatch.push_back(*std::exchange(m_recordedItem, std::nullopt));
    };
    std::size_t next = 0;
    std::size_t blobsChecked = 0;
    while (next < items.size()) {
        if (!m_options.beforeApplying) {
            const std::size_t until = std::min(items.size(), next + caps.batchItems);
            fetchBlobsAhead(items, std::max(next, blobsChecked), until, synced);
            blobsChecked = std::max(blobsChecked, until);
        }
        // The log starts again from its beginning only when a batch begins with all of it folded:
        // now and then the batch waits for the fold of the one before.
        if (folding.overCap(store::BulkWrites::foldBytes))
            folding.waitFolded(-1);
        std::exception_ptr ended;
        bool alone = false;
        const std::size_t first = next;
        QElapsedTimer worked;
        worked.start();
        const qint64 began = store::busyClockMs();
        // Another connection waiting to write (the window saving a note) ends the batch at the
        // next item, so long batches cost it no more than short ones would.
        const auto someoneWaits = [began] { return store::lastBusyLook() >= began; };
        m_recordedInBatch.clear();
        try {
            m_library->transaction([&] {
                m_inBatch = true;
                const auto leaving = qScopeGuard([&] { m_inBatch = false; });
                for (; next < items.size() &&
                       (next == first || (next - first < caps.batchItems && worked.elapsed() < caps.batchMs &&
                                          !someoneWaits()));
                     ++next) {
                    try {
                        apply(next);
                    } catch (const OutsideBatch &) {
                        alone = true;
                        break;
                    } catch (...) {
                        // What the batch applied before stays; this item's own writes are undone.
                        ended = std::current_exception();
                        break;
                    }
                }
            });
            folding.committed();
            for (auto &[key, seq] : m_recordedInBatch)
                m_recordedAt.insert(key, seq);
            m_recordedInBatch.clear();
        } catch (...) {
            // Committing failed: nothing of the batch is kept, and the next pass applies it all
            // again from the old cursor. The first failure is the one to tell.
            m_recordedInBatch.clear();
            if (!ended)
                throw;
        }
        if (ended)
            std::rethrow_exception(ended);
        // The waiting connection looks again every millisecond: a moment's pause lets it in
        // before the next batch takes the library again.
        if (someoneWaits())
            QThread::msleep(3);
        if (alone) {
            apply(next++);
            folding.committed();
        }
    }
}

void SyncEngine::fetchBlobsAhead(const std::vector<Fetched> &items, std::size_t first, std::size_t end,
                                 const SyncedStates &synced)
{
    // Read as the provider reads many, a few at a time. A read starts while what is held stays
    // under the cap, as far as the listing's sizes tell, so at most one attachment goes over it.
    QStringList round;
    QSet<QString> inRound;
    qint64 roundBytes = 0;
    // False once nothing more is to be read ahead.
    const auto readRound = [&] {
        if (round.isEmpty())
            return true;
        const QStringList paths = std::exchange(round, {});
        inRound.clear();
        roundBytes = 0;
        std::vector<ReadOutcome> outcomes;
        try {
            outcomes = m_provider->readMany(paths);
        } catch (...) {
            // As for a failed read: the items fetch them in their turn, where the failure counts.
            return false;
        }
        for (std::size_t k = 0; k < outcomes.size() && k < std::size_t(paths.size()); ++k) {
            const ReadOutcome &outcome = outcomes[k];
            // The item fetches it again in its turn, and what that throws is handled there.
            if (outcome.failed)
                return false;
            if (!outcome.file)
                continue;
            m_fetchedAheadBytes += outcome.file->bytes.size();
            m_fetchedAhead.insert(paths.at(qsizetype(k)).mid(6), outcome.file->bytes);
        }
        return true;
    };
    const auto full = [&] {
        return (!m_fetchedAhead.isEmpty() || !round.isEmpty()) &&
               m_fetchedAheadBytes + roundBytes >= fetchedAheadCap;
    };
    for (std::size_t i = first; i < end; ++i) {
        const ItemEnvelope &envelope = items[i].second;
        if (envelope.blobs.isEmpty() || !missingBlob(envelope.blobs))
            continue;
        // Only for an item whose decision stores it whatever happens before its turn: one the
        // library doesn't have, or has as it was last exchanged. Any other may keep ours and
        // never need the attachment.
        const auto state = synced.constFind(stateKey(envelope.kind, envelope.id));
        const store::SyncItem local = m_library->itemPayload(envelope.kind, envelope.id);
        const QString localHash = itemHash(local.payload);
        const QString remoteHash = itemHash(envelope.payload);
        if (localHash == remoteHash)
            continue;
        const bool known = state != synced.cend();
        if (known && state->hash == remoteHash && !state->remoteRevision)
            continue;
        if (!(known ? state->hash == localHash : local.payload.isUndefined()))
            continue;
        for (const QString &sha256 : envelope.blobs) {
            if (inRound.contains(sha256) || m_fetchedAhead.contains(sha256) || m_library->hasFile(sha256))
                continue;
            if (full()) {
                readRound();
                return;
            }
            round.append(QStringLiteral("blobs/") + sha256);
            inRound.insert(sha256);
            // One whose size the listing doesn't tell ends its read: it may be as large as any.
            const auto listed = m_listedBlobBytes.constFind(sha256);
            const bool sized = listed != m_listedBlobBytes.cend();
            if (sized)
                roundBytes += *listed;
            if ((!sized || round.size() >= qsizetype(blobsPerRead)) && !readRound())
                return;
        }
    }
    readRound();
}

template <typename Body> std::invoke_result_t<Body &> SyncEngine::withinItem(Body &&body)
{
    if (m_inBatch)
        return body();
    return m_library->transaction(body);
}

bool SyncEngine::applyOne(const ItemEnvelope &envelope, const RemoteEntry &entry, const SyncedStates &synced,
                          SyncReport &report)
{
    const auto state = synced.constFind(stateKey(envelope.kind, envelope.id));
    const std::optional<store::SyncedItem> known =
        state == synced.cend() ? std::nullopt : std::optional<store::SyncedItem>(*state);
    try {
        if (m_inBatch) {
            if (m_options.beforeApplying || missingBlob(envelope.blobs))
                throw OutsideBatch();
            // One savepoint: a failing item leaves nothing of itself in the batch.
            return m_library->transaction([&] { return applyRemote(envelope, entry.revision, known, report); });
        }
        return applyRemote(envelope, entry.revision, known, report);
    } catch (const OutsideBatch &) {
        throw;
    } catch (const StorageError &) {
        throw;
    } catch (const SyncError &) {
        throw;
    } catch (const std::exception &error) {
        if (isEnvironmentFailure(error))
            throw;
        qCWarning(syncLog, "SYNC_ITEM_DEFERRED %s %s", qPrintable(kindName(envelope.kind)),
                  qPrintable(describe(error)));
        return false;
    }
}

bool SyncEngine::applyRemote(const ItemEnvelope &envelope, const QString &remoteRevision,
                             std::optional<store::SyncedItem> synced, SyncReport &report)
{
    const Kind kind = envelope.kind;
    const QString &id = envelope.id;
    const store::SyncItem remote = storeItemOf(envelope);
    const PreparedItem *prepared = m_prepared;
    const QString remoteHash = prepared ? prepared->remoteHash : itemHash(envelope.payload);
    const bool remoteDeleted = envelope.payload.isUndefined();
    const std::optional<store::PreparedNote> *preparedNote =
        prepared && prepared->noteMade ? &prepared->note : nullptr;

    for (int round = 0; round < decisionRounds; ++round) {
        if (round > 0)
            synced = m_library->syncedItem(m_options.target, kind, id);
        const store::SyncItem local = m_library->itemPayload(kind, id);
        const QString localHash = itemHash(local.payload);
        const bool localExists = !local.payload.isUndefined();

        if (localHash == remoteHash) {
            markSynced(kind, id, localHash, remoteRevision, local);
            return true;
        }
        if (synced && synced->hash == remoteHash && !synced->remoteRevision) {
            // What the repository holds is what we wrote: our later change goes out next.
            markSyncedAndChanged(kind, id, synced->hash, remoteRevision, remote);
            return true;
        }

        const bool localUnchanged = (synced && synced->hash == localHash) || (!synced && !localExists);
        if (localExists && !localUnchanged) {
            const QString writing = writingKey(m_options.target, kind, id);
            if (m_library->syncMeta(writing) == remoteHash) {
                // Our own write whose record was lost: it is the base our later change goes
                // out from.
                m_library->transaction([&] {
                    markSyncedAndChanged(kind, id, remoteHash, remoteRevision, remote);
                    m_library->setSyncMeta(writing, std::nullopt);
                });
                return true;
            }
        }

        if (localUnchanged) {
            fetchBlobs(envelope.blobs, report);
            if (m_options.beforeApplying)
                m_options.beforeApplying(kind, id);
            bool postponed = false;
            // Stored and recorded together, so that a pass ended between them can't leave the
            // library's own form of the item taken as exchanged; inside a batch the item's own
            // savepoint does that.
            const std::optional<bool> applied = withinItem([&] {
                const std::optional<bool> done = m_library->applyRemoteItemIfUnchanged(remote, localHash, preparedNote);
                if (!done || !*done)
                    return done;
                if (remoteDeleted && !m_library->itemPayload(kind, id).payload.isUndefined())
                    postponed = true;
                else
                    recordApplied(kind, id, remote, remoteHash, remoteRevision, storedPayload(kind, id),
                                  true);
                return done;
            });
            if (!applied)
                continue;
            if (!*applied)
                return false;
            if (postponed) {
                // Other items still depend on it; tried again once the pull has applied them.
                m_postponedDeletions.emplace_back(RemoteEntry{itemPath(kind, id), remoteRevision, 0}, envelope);
                return true;
            }
            ++report.pulled;
            if (kind == Kind::note)
                report.changedNotes.insert(id);
            return true;
        }

        if (kind == Kind::note && synced && localExists && !remoteDeleted) {
            if (const std::optional<QJsonValue> base = m_library->syncBase(m_options.target, kind, id)) {
                if (const std::optional<merge::Merged> merged =
                        merge::mergeNote(*base, local.payload, envelope.payload)) {
                    try {
                        // The merged note and the record that it still has to go out land
                        // together.
                        const std::optional<bool> stored = m_library->transaction([&] {
                            const std::optional<bool> done = m_library->storeMergedNote(
                                store::SyncItem{kind, id, merged->value, {}}, localHash, remote,
                                merged->overlaps, envelope.deviceName);
                            if (done && *done)
                                markSyncedAndChanged(kind, id, remoteHash, remoteRevision, remote);
                            return done;
                        });
                        if (!stored)
                            continue;
                        if (*stored) {
                            ++report.merged;
                            if (merged->overlaps > 0)
                                ++report.conflicts;
                            report.changedNotes.insert(id);
                            qCInfo(syncLog, "NOTE_MERGED overlaps %d", merged->overlaps);
                            return true;
                        }
                    } catch (const store::MergeNotStored &) {
                        qCWarning(syncLog, "NOTE_MERGE_NOT_STORED");
                    }
                }
            }
        }

        ++report.conflicts;
        qCInfo(syncLog, "CONFLICT_DETECTED %s", qPrintable(kindName(kind)));
        // Ours is kept: the repository's revision is recorded together with a place in the queue,
        // so that our version goes out in a later push even when the change that made it was
        // already read from the queue by an earlier one.
        const QString keptHash = synced ? synced->hash : QStringLiteral("conflict");
        if (remoteDeleted) {
            markSyncedAndChanged(kind, id, keptHash, remoteRevision, std::nullopt);
            return true;
        }
        const auto keepLocal = [&] {
            m_library->transaction([&] {
                m_library->recordConflict(remote, envelope.deviceName);
                markSyncedAndChanged(kind, id, keptHash, remoteRevision, std::nullopt);
            });
            return true;
        };
        if (kind == Kind::note || !localExists)
            return keepLocal();
        const std::optional<qint64> localTime = updatedAt(local.payload);
        const std::optional<qint64> remoteTime = updatedAt(envelope.payload);
        if (localTime && remoteTime && *remoteTime < *localTime)
            return keepLocal();

        // The received item wins; ours is kept apart first, so that nothing is lost if the pass
        // ends before the received one is stored.
        fetchBlobs(envelope.blobs, report);
        m_library->recordConflict(local, m_deviceName);
        if (m_options.beforeApplying)
            m_options.beforeApplying(kind, id);
        const std::optional<bool> applied = m_library->transaction([&] {
            const std::optional<bool> done = m_library->applyRemoteItemIfUnchanged(remote, localHash, preparedNote);
            if (done && *done)
                recordApplied(kind, id, remote, remoteHash, remoteRevision,
                              compactPayload(m_library->itemPayload(kind, id).payload), false);
            return done;
        });
        if (!applied)
            continue; // edited meanwhile: decide again
        if (!*applied)
            markSyncedAndChanged(kind, id, keptHash, remoteRevision, std::nullopt);
        return true;
    }
    return false;
}

// The library may store a received item in its own form (a task's deletion cause follows the
// note's blocks here). Recorded as exchanged, that form would differ from the repository's for
// good without ever being pushed; recorded as the received item, it goes out in the push and every
// device ends up with the same item.
void SyncEngine::recordApplied(Kind kind, const QString &id, const store::SyncItem &remote,
                               const QString &remoteHash, const QString &remoteRevision,
                               const CompactPayload &compact, bool withBase)
{
    // The hash compared and the merge base both come from the one compact form.
    if (compact.hash == remoteHash) {
        store::markSyncedItems(*m_library, m_options.target,
                               {store::SyncedRecord{kind, id, store::SyncedItem{compact.hash, remoteRevision},
                                                    withBase && kind == Kind::note ? compact.json : QByteArray()}});
        if (m_inBatch)
            m_recordedItem.emplace(stateKey(kind, id), m_library->changeSeq(kind, id));
        return;
    }
    markSyncedAndChanged(kind, id, remoteHash, remoteRevision,
                         withBase ? std::optional<store::SyncItem>(remote) : std::nullopt);
}

CompactPayload SyncEngine::storedPayload(Kind kind, const QString &id) const
{
    const PreparedItem *prepared = m_prepared;
    if (kind == Kind::note && prepared && prepared->documentAsReceived &&
        !prepared->remoteCompact.isEmpty()) {
        // A note payload's compact form is that of its members, each written alone: when the
        // stored document is the prepared text, which reads as the received document, and the
        // other members are the received ones, the stored payload is the received one.
        const std::optional<QJsonObject> rest =
            m_library->notePayloadRestIfDocument(id, prepared->note->documentJson);
        if (rest && json::compact(*rest) == prepared->restCompact)
            return CompactPayload{prepared->remoteCompact, prepared->remoteHash};
    }
    return compactPayload(m_library->itemPayload(kind, id).payload);
}

bool SyncEngine::missingBlob(const QStringList &blobs) const
{
    return std::any_of(blobs.cbegin(), blobs.cend(), [&](const QString &sha256) {
        return !m_fetchedAhead.contains(sha256) && !m_library->hasFile(sha256);
    });
}

void SyncEngine::fetchBlobs(const QStringList &blobs, SyncReport &report)
{
    for (const QString &sha256 : blobs) {
        if (m_library->hasFile(sha256))
            continue;
        if (const auto ahead = m_fetchedAhead.constFind(sha256); ahead != m_fetchedAhead.cend()) {
            const QByteArray bytes = *ahead;
            m_fetchedAheadBytes -= bytes.size();
            m_fetchedAhead.erase(ahead);
            m_library->putFileBytes(bytes, sha256);
            ++report.blobsDownloaded;
            continue;
        }
        std::optional<RemoteFile> file;
        try {
            file = m_provider->read(QStringLiteral("blobs/") + sha256);
        } catch (const StorageError &error) {
            if (error.kind() == StorageError::corrupt)
                throw UnusableAttachment();
            throw;
        }
        if (!file)
            continue;
        m_library->putFileBytes(file->bytes, sha256);
        ++report.blobsDownloaded;
    }
}

void SyncEngine::push(SyncReport &report)
{
    std::vector<store::SyncItemRef> queued;
    std::optional<SyncedStates> states;
    qint64 mark = 0;
    bool ok = false;
    const qint64 pushed = m_library->syncMeta(metaKey(".pushed")).value_or(QString()).toLongLong(&ok);
    if (ok) {
        mark = pushed;
        for (;;) {
            store::SyncChanges page = m_library->changesSince(mark, queuePage);
            if (page.items.empty())
                break;
            mark = page.lastSeq;
            queued.insert(queued.end(), page.items.begin(), page.items.end());
        }
    } else {
        mark = m_library->lastChangeSeq();
        queued = m_library->allSyncItems();
        // The items as they stand miss what was exchanged and deleted here since: a pull before
        // this first whole push may have brought them. Their deletions go out too.
        QSet<QString> present;
        present.reserve(qsizetype(queued.size()));
        for (const store::SyncItemRef &item : queued)
            present.insert(stateKey(item.kind, item.id));
        states = m_library->syncedItems(m_options.target);
        for (auto it = states->cbegin(); it != states->cend(); ++it) {
            if (present.contains(it.key()))
                continue;
            if (const auto parsed = parseStateKey(it.key()))
                queued.push_back({parsed->first, parsed->second});
        }
    }

    QSet<QString> seen;
    std::vector<store::SyncItemRef> items;
    items.reserve(queued.size());
    for (const store::SyncItemRef &item : queued) {
        const QString key = stateKey(item.kind, item.id);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        items.push_back(item);
    }
    std::stable_sort(
        items.begin(), items.end(),
        [](const store::SyncItemRef &a, const store::SyncItemRef &b) { return int(a.kind) < int(b.kind); });
    // Each item is pushed once and only its own push changes its state, so a state read here
    // stays true until the item's turn.
    if (!states && items.size() >= bulkStates)
        states = m_library->syncedItems(m_options.target);

    // An item this pass's pull stored as received is still as recorded while its queue entry is
    // the one it had then: a change since would have given it a later one. Those are passed over
    // without reading them again.
    const auto asRecorded = [&](const store::SyncItemRef &item) {
        const auto recorded = m_recordedAt.constFind(stateKey(item.kind, item.id));
        return recorded != m_recordedAt.cend() && m_library->changeSeq(item.kind, item.id) <= *recorded;
    };

    BlobCache cache;
    const int total = int(items.size());
    try {
        for (int i = 0; i < total; ++i) {
            const store::SyncItemRef &item = items[std::size_t(i)];
            if (asRecorded(item)) {
                reportProgress(1, i + 1, total);
                continue;
            }
            std::optional<std::optional<store::SyncedItem>> known;
            if (states) {
                const auto state = states->constFind(stateKey(item.kind, item.id));
                known.emplace(state == states->cend() ? std::nullopt : std::optional<store::SyncedItem>(*state));
            }
            pushItem(item.kind, item.id, cache, report, pushAttempts, known);
            reportProgress(1, i + 1, total);
        }
        flushPushed();
    } catch (const std::exception &error) {
        // What was written is recorded unless the library itself failed; then the next pull finds
        // those files equal to the local items and records them.
        try {
            if (!isEnvironmentFailure(error))
                flushPushed();
        } catch (const std::exception &) {
        }
        m_pushed.clear();
        throw;
    }
    // The mark moves only once every record above is committed.
    m_library->setSyncMeta(metaKey(".pushed"), QString::number(mark));
}

void SyncEngine::recordPushed(store::SyncedRecord record)
{
    if (m_pushed.empty())
        m_pushedSince.start();
    m_pushed.push_back(std::move(record));
    if (m_pushed.size() >= pushedBatch || m_pushedSince.elapsed() >= pushedBatchMs)
        flushPushed();
}

void SyncEngine::flushPushed()
{
    if (m_pushed.empty())
        return;
    if (m_options.beforeRecordingPushed)
        m_options.beforeRecordingPushed();
    std::vector<store::SyncedRecord> batch = std::exchange(m_pushed, {});
    m_library->transaction([&] {
        store::markSyncedItems(*m_library, m_options.target, batch);
        for (const store::SyncedRecord &record : batch)
            m_library->setSyncMeta(writingKey(m_options.target, record.kind, record.itemId), std::nullopt);
    });
}

void SyncEngine::pushItem(Kind kind, const QString &id, BlobCache &cache, SyncReport &report,
                          int attemptsLeft, const std::optional<std::optional<store::SyncedItem>> &known)
{
    const store::SyncItem local = m_library->itemPayload(kind, id);
    const std::optional<store::SyncedItem> synced =
        known ? *known : m_library->syncedItem(m_options.target, kind, id);
    // Made compact and hashed once: the hash, the file and the merge base all come from it.
    const CompactPayload compact = compactPayload(local.payload);
    const QString &localHash = compact.hash;
    const bool localExists = !local.payload.isUndefined();
    if (synced && synced->hash == localHash && synced->remoteRevision)
        return;
    if (!localExists && !synced)
        return;

    if (!local.files.isEmpty()) {
        if (!cache) {
            cache.emplace();
            for (const RemoteEntry &entry : m_provider->list(QStringLiteral("blobs")))
                cache->insert(entry.path.section(u'/', -1));
        }
        for (const QString &sha256 : local.files) {
            if (cache->contains(sha256))
                continue;
            const std::optional<QByteArray> bytes = m_library->fileBytes(sha256);
            if (!bytes)
                continue;
            m_provider->write(QStringLiteral("blobs/") + sha256, *bytes,
                              WriteCondition{WriteCondition::overwrite, {}});
            cache->insert(sha256);
            ++report.blobsUploaded;
        }
    }

    const ItemEnvelope envelope = ItemEnvelope::make(
        kind, id, local.payload, local.files, m_deviceId, m_deviceName, now(),
        kind == Kind::note && localExists ? std::optional<int>(m_options.documentSchema) : std::nullopt);
    WriteCondition condition;
    if (m_options.mode == SyncOptions::pushOnly)
        condition.mode = WriteCondition::overwrite;
    else if (synced && synced->remoteRevision)
        condition = WriteCondition{WriteCondition::ifRevision, *synced->remoteRevision};
    else
        condition.mode = WriteCondition::createOnly;

    const QString path = itemPath(kind, id);
    m_library->setSyncMeta(writingKey(m_options.target, kind, id), localHash);
    try {
        const QString revision = m_provider->write(path, writeItem(envelope, compact), condition);
        recordPushed(store::SyncedRecord{kind, id, store::SyncedItem{localHash, revision},
                                         kind == Kind::note ? compact.json : QByteArray()});
        ++report.pushed;
        return;
    } catch (const StorageError &error) {
        if (error.kind() != StorageError::conflict || attemptsLeft <= 0)
            throw;
    }
    // What this item's resolution records comes after every earlier item's record.
    flushPushed();

    // Another device wrote first: take in what it wrote, then write again.
    std::optional<RemoteFile> file;
    try {
        file = m_provider->read(path);
    } catch (const StorageError &error) {
        if (error.kind() != StorageError::corrupt)
            throw;
        ++report.deferred;
        qCWarning(syncLog, "SYNC_ITEM_UNREADABLE %s", qPrintable(kindName(kind)));
        // Ours still has to go out: it stays in the queue for the next pass.
        m_library->markChanged(kind, id);
        return;
    }
    if (file) {
        const std::optional<ItemEnvelope> theirs = readItem(file->bytes, kind, id);
        if (theirs && theirs->documentSchema.value_or(0) > m_options.documentSchema)
            throw SyncError(SyncError::newerVersion);
        SyncedStates states;
        if (synced)
            states.insert(stateKey(kind, id), *synced);
        if (!theirs ||
            !applyOne(*theirs, RemoteEntry{path, file->revision, file->bytes.size()}, states, report)) {
            ++report.deferred;
            m_library->markChanged(kind, id);
            return;
        }
    } else {
        markSynced(kind, id, synced ? synced->hash : QString(), std::nullopt, std::nullopt);
    }
    pushItem(kind, id, cache, report, attemptsLeft - 1);
}

} // namespace velm::sync
