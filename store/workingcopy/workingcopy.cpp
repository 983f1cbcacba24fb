// The session API is declared only with these on; the system library is built with both.
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1

#include "store/workingcopy/workingcopy.h"

#include "document/utf8sequence.h"
#include "store/core/schema.h"
#include "store/workingcopy/heldimages.h"

#include <QCryptographicHash>
#include <QHash>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

Q_LOGGING_CATEGORY(workingCopyLog, "velm.storage")

namespace velm::store {

WorkingCopyJournal::~WorkingCopyJournal() = default;

void WorkingCopyJournal::writeSnapshotFrom(const ImageReader &image)
{
    QByteArray whole(qsizetype(image.size), Qt::Uninitialized);
    if (!image.read(0, whole.data(), whole.size()))
        throw WorkingCopyError(QStringLiteral("serialize failed"));
    writeSnapshot(whole);
}

std::unique_ptr<PendingSnapshot> WorkingCopyJournal::beginSnapshot(const std::vector<SequenceValue> &)
{
    return nullptr;
}

PendingSnapshot::~PendingSnapshot() = default;
BlobCipher::~BlobCipher() = default;

WorkingCopyError::WorkingCopyError(const QString &message, int sqliteCode)
    : std::runtime_error(message.toStdString()), code_(sqliteCode)
{}

namespace {

constexpr int kBusyTimeoutMs = 30000;
const QString kNamePrefix = QStringLiteral("file:/velmora-workingcopy-");
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;

[[noreturn]] void fail(const QString &text, int sqliteCode = 0)
{
    throw WorkingCopyError(text, sqliteCode);
}

int codeOf(sqlite3 *db)
{
    return db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
}

QString message(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

void setSizeLimit(sqlite3 *db)
{
    sqlite3_int64 limit = kWorkingCopySizeLimit;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit);
}

QString quoted(const QString &identifier)
{
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Owns a connection that only this file uses.
class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    void close()
    {
        if (db) {
            sqlite3_close_v2(db);
            db = nullptr;
        }
    }
    sqlite3 *db = nullptr;
};

void execWhole(sqlite3 *db, const QString &sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString text = error ? QString::fromUtf8(error) : QStringLiteral("error");
        sqlite3_free(error);
        fail(QStringLiteral("SQL: ") + text, rc);
    }
}

class Statement {
public:
    Statement(sqlite3 *db, const QString &sql, QString stepName = QStringLiteral("query"))
        : db_(db), stepName_(std::move(stepName))
    {
        if (!db_)
            fail(QStringLiteral("prepare: ") + message(db_), SQLITE_NOMEM);
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &stmt_, nullptr) != SQLITE_OK)
            fail(QStringLiteral("prepare: ") + message(db_), codeOf(db_));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bind(int index, const QString &text)
    {
        sqlite3_bind_text16(stmt_, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }
    bool next()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(stepName_ + QStringLiteral(": ") + message(db_), rc);
    }
    QString text(int column) const
    {
        const auto *data = static_cast<const char16_t *>(sqlite3_column_text16(stmt_, column));
        return QString::fromUtf16(data, sqlite3_column_bytes16(stmt_, column) / 2);
    }
    qint64 integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    const unsigned char *utf8(int column) const { return sqlite3_column_text(stmt_, column); }
    // Call after utf8(), which may convert the value first.
    int utf8Size(int column) const { return sqlite3_column_bytes(stmt_, column); }

private:
    sqlite3 *db_;
    QString stepName_;
    sqlite3_stmt *stmt_ = nullptr;
};

QStringList queryColumn(sqlite3 *db, const QString &sql, const QString &value = QString())
{
    Statement statement(db, sql);
    if (!value.isNull())
        statement.bind(1, value);
    QStringList out;
    while (statement.next())
        out.append(statement.text(0));
    return out;
}

qint64 queryInteger(sqlite3 *db, const QString &sql)
{
    Statement statement(db, sql);
    return statement.next() ? statement.integer(0) : 0;
}

QByteArray serialize(sqlite3 *db)
{
    sqlite3_int64 size = 0;
    unsigned char *data = sqlite3_serialize(db, "main", &size, 0);
    if (!data)
        fail(QStringLiteral("serialize failed"), SQLITE_NOMEM);
    QByteArray image(reinterpret_cast<const char *>(data), qsizetype(size));
    sqlite3_free(data);
    return image;
}

// Loads an image into a private in-memory database.
void openImage(Connection &connection, const QByteArray &image)
{
    if (sqlite3_open_v2(":memory:", &connection.db, kOpenFlags, nullptr) != SQLITE_OK)
        fail(QStringLiteral("open: ") + message(connection.db));
    setSizeLimit(connection.db);
    const qint64 size = image.size();
    auto *buffer = static_cast<unsigned char *>(sqlite3_malloc64(sqlite3_uint64(std::max<qint64>(size, 1))));
    if (!buffer)
        fail(QStringLiteral("out of memory"));
    if (size > 0)
        std::memcpy(buffer, image.constData(), size_t(size));
    // A deserialized database can't run in write-ahead-log mode, and an image taken
    // from a WAL library says it is one in its format version bytes.
    if (size >= 100) {
        for (int offset : {18, 19}) {
            if (buffer[offset] == 2)
                buffer[offset] = 1;
        }
    }
    const int rc = sqlite3_deserialize(connection.db, "main", buffer, size, size,
                                       SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK)
        fail(QStringLiteral("the snapshot isn't a database"));
    // Deserializing takes any bytes; reading the schema is what tells a database apart.
    if (sqlite3_exec(connection.db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        fail(QStringLiteral("the snapshot isn't a database"));
    setSizeLimit(connection.db);
}

// The file SQLite keeps the connection's "main" database in; for a working copy, the memdb
// store that every connection to its name shares.
sqlite3_file *mainFile(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        fail(QStringLiteral("serialize failed"));
    return file;
}

// The bytes sqlite3_serialize would copy out (page_count pages of page_size), read from the file
// where they lie. Every write reaches the file at its commit, so with no write under way these
// are the committed database's bytes. Valid while the connection stays open.
ImageReader readerOf(sqlite3 *db)
{
    sqlite3_file *file = mainFile(db);
    const qint64 size = queryInteger(db, QStringLiteral("PRAGMA page_count")) *
                        queryInteger(db, QStringLiteral("PRAGMA page_size"));
    sqlite3_int64 fileSize = 0;
    if (file->pMethods->xFileSize(file, &fileSize) != SQLITE_OK || fileSize < size)
        fail(QStringLiteral("serialize failed"));
    ImageReader reader;
    reader.size = size;
    reader.read = [file, size](qint64 offset, char *into, qsizetype length) {
        if (offset < 0 || length < 0 || offset + length > size || length > std::numeric_limits<int>::max())
            return false;
        return length == 0 || file->pMethods->xRead(file, into, int(length), offset) == SQLITE_OK;
    };
    return reader;
}

// Writes a snapshot handed over in pieces straight into the connection's own, still empty
// database file: the image is never held anywhere else. Then checks that it is a database.
void loadPieces(sqlite3 *db, const SnapshotPieces &pieces)
{
    sqlite3_file *file = mainFile(db);
    qint64 written = 0;
    pieces([&](QByteArrayView piece) {
        for (qsizetype at = 0; at < piece.size();) {
            const int length = int(qMin<qsizetype>(piece.size() - at, 1 << 20));
            const int rc = file->pMethods->xWrite(file, piece.data() + at, length, written);
            if (rc != SQLITE_OK)
                fail((rc & 0xff) == SQLITE_FULL ? QStringLiteral("the snapshot is too large")
                                                : QStringLiteral("out of memory"),
                     rc);
            written += length;
            at += length;
        }
    });
    // A deserialized database can't run in write-ahead-log mode, and an image taken from a WAL
    // library says it is one in its format version bytes.
    if (written >= 100) {
        unsigned char formats[2] = {0, 0};
        if (file->pMethods->xRead(file, formats, 2, 18) != SQLITE_OK)
            fail(QStringLiteral("the snapshot isn't a database"));
        for (unsigned char &format : formats) {
            if (format == 2)
                format = 1;
        }
        if (file->pMethods->xWrite(file, formats, 2, 18) != SQLITE_OK)
            fail(QStringLiteral("the snapshot isn't a database"));
    }
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("the snapshot isn't a database"));
}

int abortOnConflict(void *, int, sqlite3_changeset_iter *)
{
    return SQLITE_CHANGESET_ABORT;
}

void replay(sqlite3 *db, const std::vector<ChangesetEntry> &entries)
{
    // The rows that triggers wrote at the time are in the changesets themselves,
    // so no trigger may fire while they are applied.
    const QStringList triggerSql = queryColumn(
        db, QStringLiteral(
                "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND sql IS NOT NULL ORDER BY rowid"));
    const QStringList triggerNames =
        queryColumn(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger'"));
    for (const QString &trigger : triggerNames)
        execWhole(db, QStringLiteral("DROP TRIGGER ") + quoted(trigger));
    for (const ChangesetEntry &entry : entries) {
        QByteArray changeset = entry.changeset;
        const int rc = sqlite3changeset_apply(db, int(changeset.size()), changeset.data(), nullptr,
                                              abortOnConflict, nullptr);
        if (rc != SQLITE_OK) {
            const QString text =
                sqlite3_errcode(db) == SQLITE_OK ? QString::fromUtf8(sqlite3_errstr(rc)) : message(db);
            fail(QStringLiteral("the journal doesn't fit its snapshot: ") + text);
        }
    }
    for (const QString &sql : triggerSql)
        execWhole(db, sql);

    // A counter never goes backwards.
    for (const SequenceValue &value : entries.back().sequences) {
        Statement update(db, QStringLiteral("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?"),
                         QStringLiteral("sequence"));
        update.bind(1, value.seq);
        update.bind(2, value.name);
        update.next();
        if (sqlite3_changes(db) == 0) {
            Statement insert(db, QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"),
                             QStringLiteral("sequence"));
            insert.bind(1, value.name);
            insert.bind(2, value.seq);
            insert.next();
        }
    }
}

std::vector<SequenceValue> readSequences(sqlite3 *db)
{
    std::vector<SequenceValue> out;
    if (queryInteger(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                                        "'sqlite_sequence'")) == 0)
        return out;
    Statement statement(db, QStringLiteral("SELECT name, seq FROM sqlite_sequence ORDER BY name"));
    while (statement.next())
        out.push_back({statement.text(0), statement.integer(1)});
    return out;
}

// What a session's table filter learns: which tables it may record, and whether the transaction
// changed one it may not.
struct SessionState {
    sqlite3 *connection = nullptr;
    QHash<QString, bool> recordable;
    bool unrecorded = false;
};

struct SessionStates {
    std::mutex mutex;
    std::unordered_map<sqlite3_session *, std::unique_ptr<SessionState>> states;
};

SessionStates &sessionStates()
{
    static SessionStates *instance = new SessionStates;
    return *instance;
}

// SQLite's sessions (3.40) count a table's columns without its generated ones but are handed every
// column on each change: the session fails, and no changeset at all can be made from it
// (SQLITE_SCHEMA). Such tables are left to snapshots.
bool hasGeneratedColumns(sqlite3 *db, const QString &table)
{
    try {
        Statement statement(db, QStringLiteral("SELECT count(*) FROM pragma_table_xinfo(?, 'main') WHERE hidden IN (2, 3)"));
        statement.bind(1, table);
        return !statement.next() || statement.integer(0) > 0;
    } catch (const WorkingCopyError &) {
        return true;
    }
}

int recordableTable(void *context, const char *table)
{
    auto *state = static_cast<SessionState *>(context);
    const QString name = QString::fromUtf8(table);
    auto known = state->recordable.constFind(name);
    if (known == state->recordable.constEnd())
        known = state->recordable.insert(name, !hasGeneratedColumns(state->connection, name));
    if (!known.value())
        state->unrecorded = true;
    return known.value() ? 1 : 0;
}

// Whether the session's transaction changed a table the session leaves out.
bool changedUnrecordedTable(sqlite3_session *session)
{
    SessionStates &all = sessionStates();
    std::lock_guard guard(all.mutex);
    const auto it = all.states.find(session);
    return it != all.states.end() && it->second->unrecorded;
}

void deleteSession(sqlite3_session *&session)
{
    WorkingCopy::endSession(session);
}

// The log of the ordinary mode (High-Risk mode keeps none) carries SQLite's own code and text.
void logFailure(const char *what, const std::exception &error)
{
    const auto *copyError = dynamic_cast<const WorkingCopyError *>(&error);
    if (copyError && copyError->sqliteCode() != 0)
        qCWarning(workingCopyLog, "%s: %s (SQLite %d: %s)", what, error.what(), copyError->sqliteCode(),
                  sqlite3_errstr(copyError->sqliteCode()));
    else
        qCWarning(workingCopyLog, "%s: %s", what, error.what());
}


int schemaVersion(sqlite3 *db)
{
    return int(queryInteger(db, QStringLiteral("PRAGMA schema_version")));
}

struct Registry {
    std::mutex mutex;
    QHash<QString, std::weak_ptr<WorkingCopy>> copies;
};

Registry &registry()
{
    // Never destroyed, so that a copy that outlives static destruction can still unregister.
    static Registry *instance = new Registry;
    return *instance;
}

} // namespace

QString journalProblemText(const std::exception &error)
{
    if (const auto *copyError = dynamic_cast<const WorkingCopyError *>(&error))
        return QString::fromLatin1((copyError->sqliteCode() & 0xff) == SQLITE_FULL ? kDiskFullText : kNotRecordedText);
    // The journal's failures carry texts of their own; the standard library's (out of memory) don't.
    if (!dynamic_cast<const std::runtime_error *>(&error))
        return QString::fromLatin1(kNotRecordedText);
    return QString::fromUtf8(error.what());
}

bool isWorkingCopyName(const QString &name)
{
    return name.startsWith(kNamePrefix, Qt::CaseSensitive);
}

std::shared_ptr<WorkingCopy> WorkingCopy::open(JournalContents contents,
                                               std::shared_ptr<WorkingCopyJournal> journal,
                                               std::shared_ptr<BlobCipher> cipher, QString resourceFolder)
{
    if (!contents.snapshot)
        fail(QStringLiteral("the snapshot is missing"));
    QByteArray image = std::move(*contents.snapshot);
    contents.snapshot.reset();
    const SnapshotPieces whole = [&image](const auto &sink) {
        sink(image);
        // Its bytes go as soon as the copy holds them.
        image = QByteArray();
    };
    return open(whole, std::move(contents), std::move(journal), std::move(cipher), std::move(resourceFolder));
}

std::shared_ptr<WorkingCopy> WorkingCopy::open(const SnapshotPieces &snapshot, JournalContents contents,
                                               std::shared_ptr<WorkingCopyJournal> journal,
                                               std::shared_ptr<BlobCipher> cipher, QString resourceFolder)
{
    if (!snapshot)
        fail(QStringLiteral("the snapshot is missing"));

    std::shared_ptr<WorkingCopy> copy(new WorkingCopy);
    copy->name_ = kNamePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() +
                  QStringLiteral("?vfs=") + QString::fromUtf8(heldimages::vfsName());
    copy->journal_ = std::move(journal);
    copy->cipher_ = std::move(cipher);
    copy->resourceFolder_ = std::move(resourceFolder);
    if (sqlite3_open_v2(copy->name_.toUtf8().constData(), &copy->database_, kOpenFlags, nullptr) != SQLITE_OK)
        fail(QStringLiteral("open: ") + message(copy->database_));
    setSizeLimit(copy->database_);

    // The image goes straight into the copy's own database, which no other connection knows yet:
    // the library is in memory once, not again in a private database it would be copied from.
    // Replay runs there too, before the copy is registered.
    loadPieces(copy->database_, snapshot);
    if (!contents.entries.empty())
        replay(copy->database_, contents.entries);

    sqlite3_busy_timeout(copy->database_, kBusyTimeoutMs);
    copy->schemaCookie_ = schemaVersion(copy->database_);
    const int userVersion = int(queryInteger(copy->database_, QStringLiteral("PRAGMA user_version")));
    copy->dirty_ = !contents.entries.empty() || contents.snapshotWanted;

    if (userVersion > 0 && userVersion < kSchemaVersion) {
        const QByteArray before = serialize(copy->database_);
        try {
            copy->journal_->writeSchemaBackup(before, userVersion);
        } catch (const WorkingCopyError &) {
            throw;
        } catch (const std::exception &error) {
            fail(QString::fromUtf8(error.what()));
        }
    }

    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    r.copies.insert(copy->name_, copy);
    return copy;
}

std::shared_ptr<WorkingCopy> WorkingCopy::find(const QString &name)
{
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    const auto it = r.copies.constFind(name);
    return it == r.copies.constEnd() ? nullptr : it->lock();
}

WorkingCopy::~WorkingCopy()
{
    {
        std::lock_guard guard(lock_);
        waitForSeal();
    }
    {
        Registry &r = registry();
        std::lock_guard guard(r.mutex);
        const auto it = r.copies.find(name_);
        if (it != r.copies.end() && it->expired())
            r.copies.erase(it);
    }
    if (database_)
        sqlite3_close_v2(database_);
}

void WorkingCopy::setWritesPaused(bool paused)
{
    std::lock_guard guard(lock_);
    // Whoever pauses writes is about to read or move the vault's files: no seal goes on beside it.
    if (paused)
        waitForSeal();
    paused_ = paused;
}

QByteArray WorkingCopy::snapshot()
{
    std::lock_guard guard(lock_);
    return serialize(database_);
}

ImageReader WorkingCopy::pausedReader()
{
    std::lock_guard guard(lock_);
    if (!paused_)
        fail(QStringLiteral("writes are not paused"));
    // Every write takes the lock and finds writes paused, so the bytes stay as they are.
    return readerOf(database_);
}

namespace {
void requireIntegrity(sqlite3 *db);
} // namespace

HeldImageUse WorkingCopy::withImage(const std::function<void(const HeldImage &image)> &use, qint64 keptLimit)
{
    std::shared_ptr<heldimages::Hold> held;
    {
        // Taken with no write under way, the bytes are the committed database's.
        std::lock_guard guard(lock_);
        const qint64 size = readerOf(database_).size;
        held = heldimages::hold(mainFile(database_), size, keptLimit);
        if (!held)
            fail(QStringLiteral("serialize failed"));
    }
    const auto releasing = qScopeGuard([&] { heldimages::release(held); });
    const QString reader = heldimages::readerName(*held);
    // A connection of its own over the held image, for one use.
    const auto overImage = [reader](const std::function<void(sqlite3 *)> &use) {
        Connection connection;
        if (sqlite3_open_v2(reader.toUtf8().constData(), &connection.db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
            fail(QStringLiteral("open: ") + message(connection.db));
        use(connection.db);
    };
    HeldImage image;
    image.image.size = held->size;
    image.image.read = [hold = held.get()](qint64 offset, char *into, qsizetype length) {
        return heldimages::read(*hold, offset, into, length);
    };
    image.query = [overImage](const QString &sql) {
        QStringList column;
        overImage([&](sqlite3 *db) { column = queryColumn(db, sql); });
        return column;
    };
    image.checkIntegrity = [overImage] { overImage([](sqlite3 *db) { requireIntegrity(db); }); };
    use(image);
    return {heldimages::keptBytes(*held), heldimages::waitedWrites(*held)};
}

QStringList WorkingCopy::query(const QString &sql)
{
    std::lock_guard guard(lock_);
    return queryColumn(database_, sql);
}

sqlite3_session *WorkingCopy::startSession(sqlite3 *connection)
{
    sqlite3_session *session = nullptr;
    if (sqlite3session_create(connection, "main", &session) != SQLITE_OK) {
        if (session)
            sqlite3session_delete(session);
        return nullptr;
    }
    auto state = std::make_unique<SessionState>();
    state->connection = connection;
    sqlite3session_table_filter(session, recordableTable, state.get());
    {
        SessionStates &all = sessionStates();
        std::lock_guard guard(all.mutex);
        all.states[session] = std::move(state);
    }
    if (sqlite3session_attach(session, nullptr) != SQLITE_OK) {
        endSession(session);
        return nullptr;
    }
    return session;
}

void WorkingCopy::endSession(sqlite3_session *&session)
{
    if (!session)
        return;
    sqlite3session_delete(session);
    SessionStates &all = sessionStates();
    std::lock_guard guard(all.mutex);
    all.states.erase(session);
    session = nullptr;
}

void WorkingCopy::waitForSeal()
{
    {
        std::unique_lock guard(sealMutex_);
        sealDone_.wait(guard, [this] { return !sealing_; });
    }
    if (sealer_.joinable())
        sealer_.join();
}

void WorkingCopy::beginSealLocked()
{
    waitForSeal();
    std::unique_ptr<PendingSnapshot> pending;
    try {
        pending = journal_->beginSnapshot(readSequences(database_));
    } catch (const std::exception &error) {
        // Every change is in the journal still; the next commit asks again.
        logFailure("the snapshot wasn't begun", error);
        return;
    }
    if (!pending) {
        writeSnapshotLocked();
        return;
    }
    // The lock is held and the commit is over: the bytes are the moment the snapshot was begun at.
    std::shared_ptr<heldimages::Hold> held;
    try {
        held = heldimages::hold(mainFile(database_), readerOf(database_).size, kHeldImageKeptLimit);
        if (!held)
            fail(QStringLiteral("serialize failed"));
        {
            std::lock_guard guard(sealMutex_);
            sealing_ = true;
        }
        sealer_ = std::thread([this, held, pending = std::move(pending)]() mutable {
            ImageReader image;
            image.size = held->size;
            image.read = [hold = held.get()](qint64 offset, char *into, qsizetype length) {
                return heldimages::read(*hold, offset, into, length);
            };
            try {
                pending->seal(image);
            } catch (const std::exception &error) {
                // Nothing is lost: the older snapshot and every changeset since it are still there.
                logFailure("the snapshot wasn't written", error);
            } catch (...) {
            }
            heldimages::release(held);
            pending.reset();
            {
                std::lock_guard guard(sealMutex_);
                sealing_ = false;
            }
            sealDone_.notify_all();
        });
    } catch (const std::exception &error) {
        heldimages::release(held);
        {
            std::lock_guard guard(sealMutex_);
            sealing_ = false;
        }
        logFailure("the snapshot wasn't begun", error);
    }
}

void WorkingCopy::writeSnapshotLocked()
{
    // A snapshot written now replaces whatever is being sealed; waiting keeps the two in order.
    waitForSeal();
    // Sealed from where the database keeps its bytes: the lock is held, so no write lands meanwhile.
    journal_->writeSnapshotFrom(readerOf(database_));
    schemaCookie_ = schemaVersion(database_);
    dirty_ = false;
}

void WorkingCopy::reportProblem(const std::exception &error) noexcept
{
    if (problemReported_)
        return;
    problemReported_ = true;
    try {
        logFailure("the working copy's changes weren't written", error);
    } catch (...) {
    }
    try {
        journal_->reportWriteState(journalProblemText(error));
    } catch (...) {
        // A journal that can't even take the report has nowhere else to say it.
    }
}

void WorkingCopy::reportRecovered() noexcept
{
    if (!problemReported_)
        return;
    problemReported_ = false;
    try {
        journal_->reportWriteState(std::nullopt);
    } catch (...) {
    }
}

bool WorkingCopy::recordChanges(sqlite3 *connection, sqlite3_session *&session) noexcept
{
    std::lock_guard guard(lock_);
    const auto resync = [&] {
        return std::find(resyncConnections_.begin(), resyncConnections_.end(), connection);
    };
    // Unless its changes come to nothing (a transaction its own statement rolled back).
    bool counted = true;
    try {
        bool snapshotDue = dirty_ || resync() != resyncConnections_.end() || !session ||
                           changedUnrecordedTable(session) || schemaVersion(database_) != schemaCookie_;
        counted = snapshotDue;
        if (!snapshotDue && !sqlite3session_isempty(session)) {
            try {
                int size = 0;
                void *data = nullptr;
                const int rc = sqlite3session_changeset(session, &size, &data);
                if (rc != SQLITE_OK) {
                    sqlite3_free(data);
                    fail(QStringLiteral("the changes couldn't be read"), rc);
                }
                const QByteArray changeset(static_cast<const char *>(data), size);
                sqlite3_free(data);
                counted = !changeset.isEmpty();
                if (counted)
                    journal_->appendChangeset({changeset, readSequences(connection)});
            } catch (const std::exception &error) {
                // A change that can't go as a changeset goes in a snapshot now, not at the next
                // commit: until one is written, a kill would lose it.
                logFailure("a change went as a snapshot", error);
                snapshotDue = true;
                counted = true;
            }
        }
        if (counted)
            ++commits_;
        if (snapshotDue) {
            writeSnapshotLocked();
            if (const auto it = resync(); it != resyncConnections_.end())
                resyncConnections_.erase(it);
        } else {
            // The change is in the journal already: a snapshot due now only consolidates it.
            bool sealing = false;
            {
                std::lock_guard sealGuard(sealMutex_);
                sealing = sealing_;
            }
            if (!sealing && journal_->wantsSnapshot())
                beginSealLocked();
        }
        deleteSession(session);
        session = startSession(connection);
        reportRecovered();
    } catch (const std::exception &error) {
        dirty_ = true;
        if (resync() == resyncConnections_.end())
            resyncConnections_.push_back(connection);
        // The next snapshot carries these changes; a session left over from them
        // would only repeat them.
        deleteSession(session);
        session = startSession(connection);
        reportProblem(error);
    }
    return counted;
}

void WorkingCopy::discardChanges(sqlite3 *connection, sqlite3_session *&session) noexcept
{
    std::lock_guard guard(lock_);
    deleteSession(session);
    session = startSession(connection);
}

void WorkingCopy::flush()
{
    // A seal under way is waited for with writers let be; the lock then keeps another from starting.
    {
        std::unique_lock sealGuard(sealMutex_);
        sealDone_.wait(sealGuard, [this] { return !sealing_; });
    }
    std::lock_guard guard(lock_);
    waitForSeal();
    try {
        if (!dirty_ && resyncConnections_.empty() && !journal_->wantsSnapshot())
            return;
        writeSnapshotLocked();
        reportRecovered();
    } catch (const std::exception &error) {
        dirty_ = true;
        reportProblem(error);
        throw;
    }
}

void WorkingCopy::requestSnapshot()
{
    {
        std::unique_lock sealGuard(sealMutex_);
        sealDone_.wait(sealGuard, [this] { return !sealing_; });
    }
    std::lock_guard guard(lock_);
    dirty_ = true;
    flush();
}

namespace {

using TableDigest = std::pair<QString, QString>;

QString digestText(qsizetype rows, const QByteArray &sha256)
{
    return QString::number(rows) + QLatin1Char(':') + QString::fromLatin1(sha256.toHex());
}

// Each row as one text: the quote() of every column, joined with "|".
QString rowSql(sqlite3 *db, const QString &table)
{
    const QStringList columns = queryColumn(db, QStringLiteral("SELECT name FROM pragma_table_info(?)"), table);
    if (columns.isEmpty())
        return QString();
    QStringList parts;
    for (const QString &column : columns)
        parts.append(QStringLiteral("quote(") + quoted(column) + QLatin1Char(')'));
    return QStringLiteral("SELECT ") + parts.join(QStringLiteral(" || '|' || ")) + QStringLiteral(" FROM ") +
           quoted(table);
}

// The rows as texts, sorted, joined with line feeds and hashed as UTF-8.
QString digestAsTexts(sqlite3 *db, const QString &sql)
{
    QStringList rows = queryColumn(db, sql);
    std::sort(rows.begin(), rows.end());
    return digestText(rows.size(), QCryptographicHash::hash(rows.join(QLatin1Char('\n')).toUtf8(),
                                                              QCryptographicHash::Sha256));
}

// Well-formed UTF-8 only: no overlong form, no surrogate, nothing past U+10FFFF, and neither U+FFFE
// nor U+FFFF. Text of that kind comes out of SQLite's conversion to UTF-16 and back unchanged, and
// only for it the byte order below holds.
bool isStrictUtf8(const unsigned char *text, qsizetype size)
{
    const unsigned char *p = text;
    const unsigned char *const end = text + size;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        char32_t point = 0;
        const int length = text::utf8Sequence(p, end, point);
        // SQLite reads U+FFFE and U+FFFF as U+FFFD when it converts.
        if (length == 0 || point == 0xFFFE || point == 0xFFFF)
            return false;
        p += length;
    }
    return true;
}

// Where a byte of well-formed UTF-8 sorts when the texts are compared as UTF-16 code units: the
// same as the byte, except that characters past U+FFFF (lead bytes F0 to F4, surrogate pairs in
// UTF-16) come before U+E000 to U+FFFF (lead bytes EE and EF). At the first byte where two such
// texts differ both bytes are lead bytes or both continuation bytes, so this decides the order.
int utf16Rank(unsigned char byte)
{
    if (byte >= 0xf0)
        return 0xee + (byte - 0xf0);
    if (byte >= 0xee)
        return 0xf5 + (byte - 0xee);
    return byte;
}

bool utf16Less(std::string_view a, std::string_view b)
{
    const size_t common = std::min(a.size(), b.size());
    const auto [at, bt] = std::mismatch(a.begin(), a.begin() + qsizetype(common), b.begin());
    if (at == a.begin() + qsizetype(common))
        return a.size() < b.size();
    return utf16Rank(static_cast<unsigned char>(*at)) < utf16Rank(static_cast<unsigned char>(*bt));
}

// The same digest as digestAsTexts, from SQLite's own UTF-8: the rows are kept once, in large
// blocks, instead of as UTF-16 strings joined into a copy and converted into another. Nothing when
// a row isn't strict UTF-8, which only the conversions decide.
std::optional<QString> digestAsUtf8(sqlite3 *db, const QString &sql)
{
    constexpr size_t blockSize = size_t(4) << 20;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<std::unique_ptr<char[]>> largeRows;
    size_t used = blockSize;
    std::vector<std::string_view> rows;
    Statement statement(db, sql);
    while (statement.next()) {
        const auto *text = statement.utf8(0);
        const auto size = size_t(statement.utf8Size(0));
        if (!isStrictUtf8(text, qsizetype(size)))
            return std::nullopt;
        char *into = nullptr;
        if (size > blockSize / 4) {
            largeRows.push_back(std::make_unique_for_overwrite<char[]>(size));
            into = largeRows.back().get();
        } else {
            if (blockSize - used < size) {
                blocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
                used = 0;
            }
            into = blocks.back().get() + used;
            used += size;
        }
        if (size > 0)
            std::memcpy(into, text, size);
        rows.emplace_back(into, size);
    }
    std::sort(rows.begin(), rows.end(), utf16Less);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray pending;
    pending.reserve(qsizetype(blockSize));
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            pending.append('\n');
        pending.append(rows[i].data(), qsizetype(rows[i].size()));
        if (pending.size() >= qsizetype(blockSize)) {
            hash.addData(pending);
            pending.clear();
        }
    }
    hash.addData(pending);
    return digestText(qsizetype(rows.size()), hash.result());
}

void requireIntegrity(sqlite3 *db)
{
    QStringList integrity;
    try {
        integrity = queryColumn(db, QStringLiteral("PRAGMA integrity_check"));
    } catch (const WorkingCopyError &) {
        integrity.clear();
    }
    if (integrity != QStringList{QStringLiteral("ok")})
        fail(QStringLiteral("integrity check failed"));
}

std::vector<TableDigest> fingerprint(const QByteArray &image, bool asTexts)
{
    Connection connection;
    openImage(connection, image);
    requireIntegrity(connection.db);

    std::vector<TableDigest> out;
    const QStringList tables = queryColumn(
        connection.db,
        QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
            "ORDER BY name"));
    for (const QString &table : tables) {
        const QString sql = rowSql(connection.db, table);
        if (sql.isEmpty())
            continue;
        std::optional<QString> digest;
        if (!asTexts)
            digest = digestAsUtf8(connection.db, sql);
        out.emplace_back(table, digest ? *digest : digestAsTexts(connection.db, sql));
    }
    return out;
}

} // namespace

std::vector<std::pair<QString, QString>> checkSnapshot(const QByteArray &image)
{
    return fingerprint(image, false);
}

std::vector<std::pair<QString, QString>> checkSnapshotAsTexts(const QByteArray &image)
{
    return fingerprint(image, true);
}

void checkSnapshotIntegrity(const QByteArray &image)
{
    Connection connection;
    openImage(connection, image);
    requireIntegrity(connection.db);
}

QStringList snapshotQuery(const QByteArray &image, const QString &sql)
{
    Connection connection;
    openImage(connection, image);
    return queryColumn(connection.db, sql);
}

QByteArray snapshotOfFile(const QString &path)
{
    Connection connection;
    if (sqlite3_open_v2(path.toUtf8().constData(), &connection.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
        fail(QStringLiteral("the library can't be read"));
    sqlite3_busy_timeout(connection.db, kBusyTimeoutMs);
    execWhole(connection.db, QStringLiteral("PRAGMA query_only = ON"));
    execWhole(connection.db, QStringLiteral("BEGIN"));
    // Reading the schema takes the read snapshot that the serialization sees.
    queryColumn(connection.db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    const QByteArray image = serialize(connection.db);
    execWhole(connection.db, QStringLiteral("COMMIT"));
    return image;
}

std::unique_ptr<LibraryFileLock> LibraryFileLock::take(const QString &path)
{
    std::unique_ptr<LibraryFileLock> lock(new LibraryFileLock);
    if (sqlite3_open_v2(path.toUtf8().constData(), &lock->database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        fail(QStringLiteral("the library can't be read"));
    sqlite3_busy_timeout(lock->database_, kBusyTimeoutMs);
    if (sqlite3_exec(lock->database_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const int code = sqlite3_errcode(lock->database_) & 0xff;
        fail(code == SQLITE_BUSY || code == SQLITE_LOCKED ? QStringLiteral("the library is being written")
                                                           : QStringLiteral("the library can't be read"));
    }
    return lock;
}

LibraryFileLock::~LibraryFileLock()
{
    if (database_) {
        sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(database_);
    }
}

std::unique_ptr<SerializedImage> LibraryFileLock::image()
{
    queryColumn(database_, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    sqlite3_int64 size = 0;
    unsigned char *data = sqlite3_serialize(database_, "main", &size, 0);
    if (!data)
        fail(QStringLiteral("serialize failed"));
    return std::make_unique<SerializedImage>(data, qint64(size));
}

SerializedImage::~SerializedImage()
{
    sqlite3_free(data_);
}

namespace {

// Opens an image where it lies, read-only, for one use. A deserialized database can't be in
// write-ahead-log mode: its format bytes say rollback journal for the time of the use, and what
// they said comes back after it.
void readInPlace(unsigned char *data, qint64 size, const std::function<void(sqlite3 *)> &use)
{
    unsigned char formats[2] = {0, 0};
    const bool patched = size >= 100;
    if (patched) {
        std::memcpy(formats, data + 18, 2);
        for (int offset : {18, 19}) {
            if (data[offset] == 2)
                data[offset] = 1;
        }
    }
    const auto restore = [&] {
        if (patched)
            std::memcpy(data + 18, formats, 2);
    };
    try {
        Connection connection;
        if (sqlite3_open_v2(":memory:", &connection.db, kOpenFlags, nullptr) != SQLITE_OK)
            fail(QStringLiteral("open: ") + message(connection.db));
        setSizeLimit(connection.db);
        // Read-only and not freed on close: SQLite reads the image where it lies.
        if (sqlite3_deserialize(connection.db, "main", data, size, size, SQLITE_DESERIALIZE_READONLY) !=
            SQLITE_OK)
            fail(QStringLiteral("the snapshot isn't a database"));
        use(connection.db);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

} // namespace

void SerializedImage::checkIntegrity()
{
    readInPlace(data_, size_, [](sqlite3 *db) { requireIntegrity(db); });
}

QStringList SerializedImage::query(const QString &sql)
{
    QStringList column;
    readInPlace(data_, size_, [&](sqlite3 *db) {
        // Reading the schema is what tells a database apart.
        if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(QStringLiteral("the snapshot isn't a database"));
        column = queryColumn(db, sql);
    });
    return column;
}

std::shared_ptr<SerializedImage> WorkingCopy::image()
{
    std::lock_guard guard(lock_);
    sqlite3_int64 size = 0;
    unsigned char *data = sqlite3_serialize(database_, "main", &size, 0);
    if (!data)
        fail(QStringLiteral("serialize failed"));
    return std::make_shared<SerializedImage>(data, qint64(size));
}

QByteArray LibraryFileLock::snapshot()
{
    // Reading the schema inside the transaction fixes what the serialization sees.
    queryColumn(database_, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    return serialize(database_);
}

void WorkingCopy::checkIntegrity()
{
    Connection connection;
    if (sqlite3_open_v2(name_.toUtf8().constData(), &connection.db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
        fail(QStringLiteral("open: ") + message(connection.db));
    sqlite3_busy_timeout(connection.db, kBusyTimeoutMs);
    requireIntegrity(connection.db);
}

} // namespace velm::store
