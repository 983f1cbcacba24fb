#include "store/core/library.h"
#include "store/core/workerconnection.h"

#include "document/timecodec.h"
#include "store/content/resourcefiles.h"
#include "store/core/busywaits.h"
#include "store/core/framewrites.h"
#include "store/core/keptstatements.h"
#include "store/core/logfolding.h"
#include "store/core/statements.h"
#include "store/search/searchrows.h"
#include "store/workingcopy/workingcopy.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <atomic>

#include <sqlite3.h>

// Resources compiled into a static library are only linked when something names their
// initialiser; it has to be called from the global namespace.
static void initStoreResources()
{
    Q_INIT_RESOURCE(store);
}

namespace velm::store {

namespace {

std::atomic<int> connectionCounter{0};

QString savepointName(int depth)
{
    return QStringLiteral("velm_level_%1").arg(depth);
}

constexpr int kBusyWaitMs = 5000;
constexpr int kNewLibraryPageSize = 16384;

// Runs one of the opening pragmas. Switching the journal to WAL takes the file's exclusive lock,
// and SQLite answers "database is locked" at once rather than calling the busy handler while
// another connection opens the same library; the pragma is tried again for as long as the busy
// timeout would have waited.
bool runOpeningPragma(const QSqlDatabase &db, const QString &pragma, QString *error)
{
    QDeadlineTimer deadline(kBusyWaitMs);
    for (;;) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (query.exec(pragma))
            return true;
        const int code = query.lastError().nativeErrorCode().toInt() & 0xff;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || deadline.hasExpired()) {
            if (error)
                *error = query.lastError().text() + QStringLiteral(" in: ") + pragma;
            return false;
        }
        QThread::msleep(5);
    }
}

} // namespace

QSqlDatabase openDatabase(const QString &path, const QString &connectionName, bool readOnly, QString *error)
{
    // Before the first connection: every one opened after it goes through it.
    installFrameWrites();
    const bool workingCopy = isWorkingCopyName(path);
    QSqlDatabase db;
    if (workingCopy) {
        db = addWorkingCopyDatabase(connectionName);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    }
    db.setDatabaseName(path);
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
    if (readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    db.setConnectOptions(options);
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return {};
    }
    if (!workingCopy) {
        const QVariant handle = db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
            if (sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData()))
                waitWhenBusy(connection, kBusyWaitMs);
        }
    }
    // Recursive triggers make a row that INSERT OR REPLACE removes fire its delete triggers, so
    // that its removal reaches the sync change queue; some SQLite builds leave them off.
    QStringList pragmas{QStringLiteral("PRAGMA foreign_keys = ON"),
                        QStringLiteral("PRAGMA recursive_triggers = ON"),
                        QStringLiteral("PRAGMA synchronous = NORMAL"),
                        // Long note lists and searches read the same pages again and again; SQLite's
                        // default of 2 MB sends most of them back to the file system each time. Every
                        // thread keeps a connection, and each fills its cache as far as it reads: on
                        // 100,000 notes 8 MB a connection reads as fast as 64 MB, whose caches took
                        // the program from 270 MB to 436 MB resident.
                        QStringLiteral("PRAGMA cache_size = -8192"),
                        // What a savepoint or a statement may have to undo is kept in memory: a
                        // library in WAL mode has no other journal, so SQLite's temporary file for
                        // it took a copy of every page an item's savepoints wrote, in two write
                        // calls each, once it passed 64 KB (a hundred calls an item in a pull).
                        QStringLiteral("PRAGMA temp_store = MEMORY")};
    if (!readOnly && !workingCopy) {
        // A note, its search rows and its sync base fill several 4 KiB pages, and SQLite writes
        // each page in two calls: into the log (its frame header with it, framewrites.h), then its
        // fold into the file. Pages of 16 KiB take a quarter of the calls for the same bytes. Only a file that holds
        // nothing yet takes the size; a library keeps the one it was made with.
        pragmas << QStringLiteral("PRAGMA page_size = %1").arg(kNewLibraryPageSize)
                << QStringLiteral("PRAGMA journal_mode = WAL");
    }
    for (const QString &pragma : pragmas) {
        if (!runOpeningPragma(db, pragma, error)) {
            db.close();
            return {};
        }
    }
    if (!readOnly && !workingCopy) {
        const int pageSize = pageSizeOf(db);
        const int foldPages = int(std::max<qint64>(1, logFoldBytes / pageSize));
        if (foldPages != 1000 &&
            !runOpeningPragma(db, QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(foldPages), error)) {
            db.close();
            return {};
        }
    }
    return db;
}

Library::Library() = default;

Library::~Library()
{
    // Kept statements go before the connection they were compiled on.
    forgetKeptStatements(m_connectionName);
    m_connection.close();
    m_connection = QSqlDatabase();
    if (!m_connectionName.isEmpty())
        QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<Library> Library::open(const QString &path, std::function<qint64()> clock)
{
    initStoreResources();
    std::unique_ptr<Library> library(new Library());
    library->m_clock = clock ? std::move(clock) : std::function<qint64()>(&QDateTime::currentMSecsSinceEpoch);
    library->m_connectionName = QStringLiteral("velm-library-%1").arg(connectionCounter.fetch_add(1) + 1);

    QString error;
    library->m_connection = openDatabase(path, library->m_connectionName, false, &error);
    if (!library->m_connection.isValid())
        throw StoreError(StoreError::databaseFailure, error);

    library->prepareSchema(path);
    library->ensureDefaultNotebook();

    if (const std::shared_ptr<WorkingCopy> copy = WorkingCopy::find(path)) {
        library->m_files = std::make_unique<ResourceFiles>(copy->resourceFolder(), copy->cipher());
    } else {
        library->m_files = std::make_unique<ResourceFiles>(
            QFileInfo(path).absoluteDir().filePath(QStringLiteral("resources")), nullptr);
    }

    library->repairTaskBlocks();
    library->resumePendingOperations();
    library->repairCalendarBlocks();
    return library;
}

QString Library::now() const
{
    return velm::time::isoUtc(m_clock());
}

bool Library::rowExists(const QString &table, const QString &id) const
{
    // The table is always one of the store's own, so the texts are few.
    return kept(*this, QStringLiteral("SELECT 1 FROM ") + table + QStringLiteral(" WHERE id = ?")).value({id}).isValid();
}

int Library::userVersion() const
{
    return queryValue(m_connection, QStringLiteral("PRAGMA user_version")).toInt();
}

Library::Level Library::beginLevel(bool immediate)
{
    Level level{m_depth, immediate, false, m_heldSearchRows ? m_heldSearchRows->undo.size() : 0};
    if (level.depth == 0) {
        if (immediate) {
            execute(m_connection, QStringLiteral("BEGIN IMMEDIATE"));
        } else {
            // Every transaction here may write, and most read first. A deferred one could not
            // take the write lock after another connection wrote past what it read, and SQLite
            // refuses that at once ("database is locked") instead of waiting out the busy
            // timeout; taking the lock as the transaction begins makes it wait its turn.
            QSqlQuery begin(m_connection);
            if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
                throw StoreError(StoreError::databaseFailure, begin.lastError().text());
        }
    } else {
        // One savepoint a note inside an import's batch: the kept statement saves compiling it.
        kept(*this, QStringLiteral("SAVEPOINT ") + savepointName(level.depth)).execute({});
    }
    ++m_depth;
    return level;
}

void Library::finishLevel(Level &level)
{
    // Inside the transaction still, and last: a failure here rolls all of it back.
    if (level.depth == 0 && m_heldSearchRows)
        writeHeldSearchRows();
    --m_depth;
    level.depthRestored = true;
    if (level.depth == 0) {
        if (level.immediate) {
            execute(m_connection, QStringLiteral("COMMIT"));
        } else if (!m_connection.commit()) {
            throw StoreError(StoreError::databaseFailure, m_connection.lastError().text());
        }
    } else {
        kept(*this, QStringLiteral("RELEASE SAVEPOINT ") + savepointName(level.depth)).execute({});
    }
}

void Library::abandonLevel(Level &level) noexcept
{
    if (!level.depthRestored) {
        --m_depth;
        level.depthRestored = true;
    }
    if (m_heldSearchRows) {
        if (level.depth == 0)
            m_heldSearchRows->clear();
        else
            m_heldSearchRows->rollBackTo(level.heldRows);
    }
    try {
        if (level.depth == 0) {
            if (level.immediate)
                execute(m_connection, QStringLiteral("ROLLBACK"));
            else
                m_connection.rollback();
        } else {
            // Undo exactly this level's writes; the outer levels decide about the rest.
            const QString name = savepointName(level.depth);
            execute(m_connection, QStringLiteral("ROLLBACK TO SAVEPOINT ") + name);
            execute(m_connection, QStringLiteral("RELEASE SAVEPOINT ") + name);
        }
    } catch (const StoreError &) {
        // The first failure is the one the caller needs to see.
    }
}

WorkerConnection::WorkerConnection(Library &library)
    : m_path(library.database().databaseName()),
      // Every library has its default notebook from its first open, under an id of its own.
      m_defaultNotebook(library.defaultNotebookId()),
      m_reachable(isWorkingCopyName(m_path) || QFileInfo(m_path).isFile()),
      m_clock([&library]() -> qint64 {
          return time::parseIsoUtc(library.now()).value_or(QDateTime::currentMSecsSinceEpoch());
      })
{
}

std::unique_ptr<Library> WorkerConnection::open() const
{
    // The file may have gone since: opening its path would make a new, empty library there.
    if (!m_reachable || (!isWorkingCopyName(m_path) && !QFileInfo(m_path).isFile()))
        return nullptr;
    try {
        std::unique_ptr<Library> own = Library::open(m_path, m_clock);
        if (own->defaultNotebookId() != m_defaultNotebook)
            return nullptr;
        return own;
    } catch (const std::exception &) {
        return nullptr;
    }
}

} // namespace velm::store
