#pragma once

#include "store/core/environmentfailure.h"
#include "store/notes/preparation.h"
#include "store/sync/syncedrecords.h"
#include "store/sync/syncitems.h"
#include "sync/engine/itemfiles.h"
#include "sync/transport/storageprovider.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velm::store {
class Library;
class LogFolding;
}

// One sync pass between a library and one repository: bind to the repository's descriptor, pull
// and apply what other devices wrote, and push local changes with their attachments. Every step
// stores its result in the library at once, so a pass that fails or is killed loses nothing and
// the next pass carries on.
namespace velm::sync {

struct SyncProgress {
    int phase = 0; // 0 pulling, 1 pushing
    int done = 0;
    int total = 0;
};

struct SyncOptions {
    enum Mode : int {
        pullAndPush = 0,
        pushOnly = 1,
        pullOnly = 2,
    };
    // The name the library keeps this repository's state under ("primary", "secondary", ...).
    QString target;
    int mode = pullAndPush;
    // Written into pushed items; the machine's host name when absent.
    std::optional<QString> deviceName;
    int documentSchema = currentDocumentSchema;
    std::function<void(const SyncProgress &)> progress;
    // Epoch milliseconds for the times the engine writes; the system clock when empty.
    std::function<qint64()> clock;
    // Called just before a received item replaces the local one, on the pass's thread: the place
    // where an edit on another thread can race the pass.
    std::function<void(Kind, const QString &)> beforeApplying;
    // Called before pushed items are committed as exchanged, on the pass's thread: a provider that
    // keeps its own records of the files it wrote commits them here, ahead of the engine's.
    std::function<void()> beforeRecordingPushed;
};

// How a pull applies what it received. Tests lower them to reach them with small repositories, or
// to apply one item at a time on the pass's thread.
struct PullCaps {
    // Received items are applied this many at a time, or for this long, in one transaction:
    // committing a few items at a time rewrites the same pages of the notes, their indexes, the
    // search index and the sync records once per commit. An edit on another connection waits for
    // one item at most: a batch ends early when someone waits to write.
    std::size_t batchItems = 1000;
    qint64 batchMs = 500;
    // Received items are read from their files, hashed, and their documents prepared on this many
    // threads while the pass's thread writes them; none does it on the pass's thread, one by one.
    // At most prepareAhead prepared items wait to be written, which bounds the memory a large
    // pull takes.
    int preparers = 4;
    int prepareAhead = 256;
    // Received items are read, parsed and applied a window of at most this many items, or this
    // many bytes of item files, at a time: what a pull holds doesn't grow with the repository.
    // All the tags go in one window, so that each can follow its parent.
    std::size_t windowItems = 1000;
    qint64 windowBytes = qint64(4) * 1024 * 1024;
};
PullCaps &pullCaps();

// What a pull makes of a received item before writing it, on any thread: its item hash and, for a
// note, its document as the library prepares it (note empty when it isn't readable).
struct PreparedItem {
    QString remoteHash;
    bool noteMade = false;
    std::optional<store::PreparedNote> note;
    // For a note whose document was prepared: the received payload's compact JSON (remoteHash is
    // its hash), that of its members but "document", and whether the prepared document's text
    // reads as the received document. With them a note stored as received is known as such
    // without reading its document back and writing it out again.
    QByteArray remoteCompact;
    QByteArray restCompact;
    bool documentAsReceived = false;
};

struct SyncReport {
    int pulled = 0;
    int pushed = 0;
    int conflicts = 0;
    int merged = 0;
    int deferred = 0;
    int blobsUploaded = 0;
    int blobsDownloaded = 0;
    QSet<QString> changedNotes;
};

class SyncEngine {
public:
    using Fetched = std::pair<RemoteEntry, ItemEnvelope>;

    // Touches neither the library nor the repository. Both must outlive the engine.
    SyncEngine(store::Library *library, StorageProvider *provider, SyncOptions options);

    // One pass. Throws what ended it, after logging; the report gathered until then is kept for
    // takeOutcome().
    SyncReport run();
    // The report of the last failed pass, once.
    std::optional<SyncReport> takeOutcome();

    // Tags after their parent tags when both are in the batch; any other batch unchanged.
    static std::vector<Fetched> parentsFirst(const std::vector<Fetched> &items);

private:
    using SyncedStates = QHash<QString, store::SyncedItem>;
    using BlobCache = std::optional<QSet<QString>>;

    void prepareRepository();
    RepositoryDescriptor parseRepositoryDescriptor(const QByteArray &bytes) const;
    RepositoryDescriptor readRepositoryDescriptor();
    void pull(SyncReport &report);
    // Applies the items in order, in batches of one transaction each; those that must wait for a
    // later attempt go to notApplied. Whatever ends the pass keeps the batches committed before it.
    void applyBatched(const std::vector<Fetched> &items, const SyncedStates &synced, SyncReport &report,
                      std::vector<Fetched> &notApplied, store::LogFolding &folding);
    bool applyOne(const ItemEnvelope &envelope, const RemoteEntry &entry, const SyncedStates &synced,
                  SyncReport &report);
    // Reads ahead the attachments of the items in [first, end) that the pull is sure to store,
    // so that they go into a batch instead of each being applied alone. They are held until their
    // item stores them: a pass that ends before that stores and counts none of them.
    void fetchBlobsAhead(const std::vector<Fetched> &items, std::size_t first, std::size_t end,
                         const SyncedStates &synced);
    bool applyRemote(const ItemEnvelope &envelope, const QString &remoteRevision,
                     std::optional<store::SyncedItem> synced, SyncReport &report);
    // remoteHash: the item hash of remote's payload, which the caller has already; stored: the
    // payload the library holds now, made compact and hashed.
    void recordApplied(Kind kind, const QString &id, const store::SyncItem &remote, const QString &remoteHash,
                       const QString &remoteRevision, const CompactPayload &stored, bool withBase);
    // The compact payload of the item as the library holds it after applying remote; read from
    // the library only where what was prepared ahead can't tell.
    CompactPayload storedPayload(Kind kind, const QString &id) const;
    // Runs body in a transaction of its own, unless a batch's item already has one around it.
    template <typename Body> std::invoke_result_t<Body &> withinItem(Body &&body);
    bool missingBlob(const QStringList &blobs) const;
    void fetchBlobs(const QStringList &blobs, SyncReport &report);
    void push(SyncReport &report);
    // known is the item's synced state when the caller already read it; otherwise it is read here.
    void pushItem(Kind kind, const QString &id, BlobCache &cache, SyncReport &report, int attemptsLeft,
                  const std::optional<std::optional<store::SyncedItem>> &known = std::nullopt);
    // Items written by the push are recorded as exchanged in batches; flushPushed() commits the
    // batch. Until then a pass ended early has only written files that the next pull finds equal
    // to the local items and records.
    void recordPushed(store::SyncedRecord record);
    void flushPushed();

    void markSynced(Kind kind, const QString &id, const QString &hash, const std::optional<QString> &revision,
                    const std::optional<store::SyncItem> &base);
    void markSyncedAndChanged(Kind kind, const QString &id, const QString &hash,
                              const std::optional<QString> &revision, const std::optional<store::SyncItem> &base);
    // A listed item file that read as absent: this device's copy, if it synced one, is queued to
    // be written again.
    void writeBack(Kind kind, const QString &id, SyncedStates &synced);
    QString metaKey(const char *suffix) const;
    qint64 now() const;
    void reportProgress(int phase, int done, int total) const;

    store::Library *m_library;
    StorageProvider *m_provider;
    SyncOptions m_options;
    QString m_deviceName;
    QString m_deviceId;
    std::vector<Fetched> m_postponedDeletions;
    std::vector<store::SyncedRecord> m_pushed;
    QElapsedTimer m_pushedSince;
    std::optional<SyncReport> m_outcome;
    // Set while the pull applies a batch of received items in one transaction.
    bool m_inBatch = false;
    // What was made ahead of the item being applied, when anything was.
    const PreparedItem *m_prepared = nullptr;
    // Items the pull stored as received and recorded as exchanged inside a batch, by kind name
    // and id, with the position of their change queue entry right after: while an item's entry
    // is no later, it is as recorded and the push has nothing to write for it.
    QHash<QString, qint64> m_recordedAt;
    // Those of the batch being applied, and the one the item being applied recorded.
    std::vector<std::pair<QString, qint64>> m_recordedInBatch;
    std::optional<std::pair<QString, qint64>> m_recordedItem;
    // The thread that lets go of the pull's received items; joined before run() returns.
    std::thread m_releasing;
    // Attachment bytes read ahead, by SHA-256 text, and their sum.
    QHash<QString, QByteArray> m_fetchedAhead;
    qint64 m_fetchedAheadBytes = 0;
    // The sizes of the attachments the pull's listing shows, by SHA-256 text.
    QHash<QString, qint64> m_listedBlobBytes;
};

// A machine's failure ends the pass instead of deferring an item.
using store::isEnvironmentFailure;

} // namespace velm::sync
