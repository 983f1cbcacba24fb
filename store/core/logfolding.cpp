#include "store/core/logfolding.h"

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/workingcopy/workingcopy.h"

#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <exception>

namespace velm::store {

namespace {

std::atomic<int> foldingCounter{0};

} // namespace

int pageSizeOf(const QSqlDatabase &db)
{
    try {
        const int size = queryValue(db, QStringLiteral("PRAGMA page_size")).toInt();
        return size > 0 ? size : 4096;
    } catch (const std::exception &) {
        return 4096;
    }
}

qint64 &LogFolding::capBytes()
{
    // The log file keeps the size it grew to while the library is open.
    static qint64 cap = 16 * 1024 * 1024;
    return cap;
}

LogFolding::LogFolding(Library &library) : m_library(library)
{
    const QSqlDatabase &db = library.database();
    const QString path = db.databaseName();
    // Whatever fails here leaves the connection folding as it always did: slower, never wrong.
    try {
        if (isWorkingCopyName(path) ||
            queryValue(db, QStringLiteral("PRAGMA journal_mode")).toString().compare(QLatin1String("wal"),
                                                                                     Qt::CaseInsensitive) != 0)
            return;
        m_autocheckpoint = queryValue(db, QStringLiteral("PRAGMA wal_autocheckpoint")).toInt();
        m_pageSize = pageSizeOf(db);
        execute(db, QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    } catch (const std::exception &) {
        return;
    }
    try {
        m_thread = std::thread([this, path] { work(path); });
        m_active = true;
    } catch (const std::exception &) {
        giveBack();
    }
}

void LogFolding::giveBack() noexcept
{
    try {
        execute(m_library.database(), QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(m_autocheckpoint));
    } catch (const std::exception &) {
        // The connection can't run a statement any more: nothing of it is left to fold for.
    }
}

LogFolding::~LogFolding()
{
    if (!m_active)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
    giveBack();
}

void LogFolding::committed()
{
    if (!m_active)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_commits;
    }
    m_changed.notify_all();
}

bool LogFolding::overCap() const
{
    return overCap(capBytes());
}

bool LogFolding::overCap(qint64 bytes) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_active && qint64(m_logFrames) * m_pageSize > bytes;
}

bool LogFolding::waitFolded(qint64 ms)
{
    if (!m_active)
        return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto folded = [this] { return m_stopping || m_foldedTo >= m_commits; };
    if (ms < 0) {
        m_changed.wait(lock, folded);
        return true;
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), folded);
}

void LogFolding::work(const QString &path)
{
    const QString name = QStringLiteral("velm-log-folding-%1").arg(foldingCounter.fetch_add(1) + 1);
    {
        QString error;
        QSqlDatabase db = openDatabase(path, name, false, &error);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!db.isValid()) {
            // Nobody folds then; the writer never waits for it, and the connection folds again
            // once the run ends.
            m_stopping = true;
            m_changed.notify_all();
        }
        while (!m_stopping) {
            m_changed.wait(lock, [this] { return m_stopping || m_foldedTo < m_commits; });
            if (m_stopping)
                break;
            const long long target = m_commits;
            lock.unlock();
            int frames = -1;
            {
                // Passive: a reader or the writer is never made to wait, and the writer's next
                // commit is never blocked by the fold.
                QSqlQuery fold(db);
                if (fold.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) && fold.next())
                    frames = fold.value(1).toInt();
            }
            lock.lock();
            m_foldedTo = target;
            if (frames >= 0)
                m_logFrames = frames;
            m_changed.notify_all();
        }
        lock.unlock();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace velm::store

namespace velm::store {

qint64 &BulkWrites::keptLogBytes()
{
    static qint64 bytes = 4 * 1024 * 1024;
    return bytes;
}

BulkWrites::BulkWrites(Library &library) : m_library(library)
{
    const QSqlDatabase &db = library.database();
    // Whatever fails here leaves the connection as it was: slower, never wrong.
    try {
        const int cache = queryValue(db, QStringLiteral("PRAGMA cache_size")).toInt();
        // A negative size is in KiB, a positive one in pages.
        if (cache >= 0 || -cache < cacheKiB) {
            execute(db, QStringLiteral("PRAGMA cache_size = -%1").arg(cacheKiB));
            m_cacheSize = cache;
        }
        // Zero: someone else (an import's folding thread) folds the log.
        const int fold = queryValue(db, QStringLiteral("PRAGMA wal_autocheckpoint")).toInt();
        const int foldPages = int(foldBytes / pageSizeOf(db));
        if (fold > 0 && fold < foldPages) {
            execute(db, QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(foldPages));
            m_foldPages = fold;
        }
    } catch (const std::exception &) {
    }
}

void BulkWrites::foldLog()
{
    const QSqlDatabase &db = m_library.database();
    try {
        // Only now: cut back while the run goes on, the log would only grow again, a page at a
        // time. Negative: no limit.
        const qint64 limit = queryValue(db, QStringLiteral("PRAGMA journal_size_limit")).toLongLong();
        if (!m_logLimit && (limit < 0 || limit > keptLogBytes())) {
            execute(db, QStringLiteral("PRAGMA journal_size_limit = %1").arg(keptLogBytes()));
            m_logLimit = limit;
        }
        // Passive: it folds what no reader still needs and waits for nobody.
        QSqlQuery fold(db);
        fold.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    } catch (const std::exception &) {
        // Left unfolded, the log keeps its size until a later fold: never wrong.
    }
}

BulkWrites::~BulkWrites()
{
    try {
        if (m_cacheSize)
            execute(m_library.database(), QStringLiteral("PRAGMA cache_size = %1").arg(*m_cacheSize));
        if (m_foldPages)
            execute(m_library.database(), QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(*m_foldPages));
        if (m_logLimit)
            execute(m_library.database(), QStringLiteral("PRAGMA journal_size_limit = %1").arg(*m_logLimit));
    } catch (const std::exception &) {
        // The connection can't run a statement any more: its settings go with it.
    }
}

} // namespace velm::store
