#pragma once

#include <QSqlDatabase>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace velm::store {

class Library;

// The log SQLite lets grow before a commit folds it: 1,000 pages of its default 4 KiB. A library
// of larger pages keeps to the same bytes, so that no fold on the window's thread grows with them.
constexpr qint64 logFoldBytes = 1000 * 4096;

// The page size of the connection's library; 4096 when it can't be read.
int pageSizeOf(const QSqlDatabase &db);

// Commits go to the library's write-ahead log, and SQLite folds the log back into the library
// file at the commit that takes it past about 4 MB (logFoldBytes): two flushes to disk inside that
// commit. A run of many transactions (an import) hands that folding to a thread of its own, on a
// connection of its own, so that no commit of the run waits on the disk: a window that runs its
// events between commits would otherwise stand still for the length of a fold.
//
// The log is folded while the writer goes on; it only starts again from its beginning when a
// write begins with everything in it folded. So once it has grown past a cap the writer waits
// (in slices, so that it can tell its caller meanwhile) for a fold of all it committed.
class LogFolding {
public:
    // Takes the folding over from the library's connection until destroyed. A library without a
    // log (a working copy) keeps its own ways: then the object does nothing.
    explicit LogFolding(Library &library);
    // Gives the folding back to the connection and stops the thread; what is left unfolded is
    // folded by a later commit as before.
    ~LogFolding();
    LogFolding(const LogFolding &) = delete;
    LogFolding &operator=(const LogFolding &) = delete;

    // Called after each commit of the run: the thread folds what it committed.
    void committed();
    // Whether the log has grown past its cap and the writer should wait for a fold before its
    // next transaction.
    bool overCap() const;
    // The same against a cap of the caller's, in bytes of log.
    bool overCap(qint64 bytes) const;
    // Waits at most ms (a negative time: as long as it takes) for a fold begun after the last
    // commit to end; true when one has, or when nothing is folded here.
    bool waitFolded(qint64 ms);

    // Bytes of log past which the writer waits; tests lower it.
    static qint64 &capBytes();

private:
    void work(const QString &path);
    void giveBack() noexcept;

    Library &m_library;
    bool m_active = false;
    int m_autocheckpoint = 1000; // the connection's setting, given back at the end
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    long long m_commits = 0;    // commits told so far
    long long m_foldedTo = 0;   // commits a finished fold began after
    bool m_folding = false;     // whether a fold is running
    int m_logFrames = 0;        // frames in the log at the last fold
    int m_pageSize = 4096;      // the bytes of a frame's page
    bool m_stopping = false;
    std::thread m_thread;
};

// A run of large transactions (a first pull) keeps each transaction's pages in the connection's
// cache until its commit, and folds the log into the library file less often. In the library's
// usual cache a batch of a thousand notes spills pages into the log before it commits and writes
// many of them again; and a page that many batches write reaches the library file once a fold,
// so a fold every 1,000 pages writes most of them again each time. The log grows meanwhile, to the
// size of a batch or more; SQLite never gives that room back on its own while the library is
// open, so the connection cuts the log back to keptLogBytes at the first commit that starts it
// again from its beginning, once the run's log is folded (foldLog). Gives every setting back when
// destroyed.
class BulkWrites {
public:
    explicit BulkWrites(Library &library);
    ~BulkWrites();
    BulkWrites(const BulkWrites &) = delete;
    BulkWrites &operator=(const BulkWrites &) = delete;

    // Folds what the log holds into the library file as far as no reader needs it, waiting for
    // nobody: the next commit then starts the log again and cuts it back.
    void foldLog();

    // The cache a connection takes meanwhile, in KiB, and the bytes of log after which it folds.
    static constexpr int cacheKiB = 65536;
    static constexpr qint64 foldBytes = 64 * 1024 * 1024;
    // The log's size once a run is over: about what the library's own folding lets it reach;
    // tests lower it.
    static qint64 &keptLogBytes();

private:
    Library &m_library;
    // The connection's settings, given back at the end.
    std::optional<int> m_cacheSize;
    std::optional<int> m_foldPages;
    std::optional<qint64> m_logLimit;
};

} // namespace velm::store
