// The session API is declared only with these on; the system library is built with both.
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1

#include "store/workingcopy/sqlitedriver.h"

#include "store/core/busywaits.h"
#include "store/workingcopy/workingcopy.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <algorithm>

#include <sqlite3.h>

namespace velm::store {

namespace {

constexpr int kDefaultBusyTimeoutMs = 30000;
// Given through plainError for a refused statement and a refused transaction alike, so it carries
// no SQLite code by which a caller could tell it apart.
const QString kPausedText = QStringLiteral("The library can't be changed right now.");

QSqlError plainError(const QString &driverText, QSqlError::ErrorType type)
{
    return QSqlError(driverText, QString(), type);
}

// Whether a statement opens a transaction of its own ("BEGIN ..." or "SAVEPOINT ...").
bool startsTransaction(const QString &sql)
{
    // Nine characters are enough for the longer word: " begin immediate" becomes "BEGIN IMM",
    // "savepoint a" becomes "SAVEPOINT".
    const QString head = sql.trimmed().left(9).toUpper();
    return head.startsWith(QLatin1String("BEGIN")) || head.startsWith(QLatin1String("SAVEPOINT"));
}

} // namespace

// One prepared statement and a copy of its current row. exec() already takes the first step, so
// that errors show there and not at the first fetch, and later rows are stepped one by one,
// forward only. Each path that ends a run resets the statement and then calls releaseLock(), which
// is where a finished write reaches the working copy.
class SqliteResult : public QSqlResult {
public:
    explicit SqliteResult(const SqliteDriver *driver) : QSqlResult(driver) {}
    ~SqliteResult() override
    {
        if (statement_) {
            // The reset comes before the release: a write left half-read in autocommit mode ends
            // here, and its changes can be handed over only after that.
            sqlite3_reset(statement_);
            releaseLock();
        }
        sqlite3_finalize(statement_);
    }

protected:
    bool prepare(const QString &sql) override;
    bool exec() override;
    bool reset(const QString &sql) override { return prepare(sql) && exec(); }
    QVariant data(int i) override { return i >= 0 && i < row_.size() ? row_.at(i) : QVariant(); }
    bool isNull(int i) override
    {
        if (i < 0 || i >= row_.size())
            return true;
        const QVariant &value = row_.at(i);
        // A QVariant in Qt 6 doesn't count as null for holding a null QString, so that case is
        // asked for separately.
        return value.isNull() || (value.metaType().id() == QMetaType::QString && value.toString().isNull());
    }
    // Rows already passed are gone. At row 3, fetch(3) succeeds without a step, fetch(4) steps
    // once, and fetch(2) or fetch(5) fails.
    bool fetch(int i) override
    {
        if (i == at())
            return at() >= 0;
        if (i == at() + 1)
            return fetchNext();
        return false;
    }
    bool fetchFirst() override
    {
        if (at() == QSql::BeforeFirstRow)
            return fetchNext();
        return at() == 0;
    }
    bool fetchNext() override;
    bool fetchLast() override { return false; }
    bool fetchPrevious() override { return false; }
    // The count isn't known before the last row has been stepped, and -1 is Qt's way of saying so.
    int size() override { return -1; }
    int numRowsAffected() override { return rowsAffected_; }
    QSqlRecord record() const override;
    QVariant lastInsertId() const override;
    // Ends the run early but keeps the prepared statement, so exec() can run it again. Without the
    // reset a half-read SELECT would keep its read open on the connection.
    void detachFromResultSet() override
    {
        if (statement_) {
            sqlite3_reset(statement_);
            releaseLock();
        }
    }
    QVariant handle() const override { return QVariant::fromValue(static_cast<void *>(statement_)); }

private:
    // The driver is const to its results, but taking and giving back the lock changes its hold
    // count. Null once the driver is gone, which the callers here check or have ruled out.
    SqliteDriver *owner() const
    {
        return const_cast<SqliteDriver *>(static_cast<const SqliteDriver *>(driver()));
    }
    sqlite3 *connection() const
    {
        const SqliteDriver *d = owner();
        return d ? d->connection_ : nullptr;
    }
    // Called after statements that took no hold themselves too: a "COMMIT" run as text takes none,
    // yet it ends the transaction for which the "BEGIN" before it took one. The driver decides
    // whether anything is due.
    void releaseLock()
    {
        holdsLock_ = false;
        if (SqliteDriver *d = owner())
            d->releaseWriteLock();
    }
    void finalizeStatement()
    {
        sqlite3_reset(statement_);
        releaseLock();
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
    void setSqliteError(const QString &driverText, QSqlError::ErrorType type)
    {
        const SqliteDriver *d = owner();
        setLastError(d ? d->sqliteError(driverText, type)
                       : QSqlError(driverText, QStringLiteral("out of memory"), type));
    }
    bool bindParameter(int index, const QVariant &value);
    void readRow();

    sqlite3_stmt *statement_ = nullptr;
    QList<QVariant> row_;
    // Set when exec() has read a row that fetchNext() hasn't delivered yet.
    bool pendingRow_ = false;
    bool holdsLock_ = false;
    bool startsTransaction_ = false;
    // Stays -1 until a run first reaches its end.
    int rowsAffected_ = -1;
};

bool SqliteResult::prepare(const QString &sql)
{
    // A result can be prepared again and again; the old statement must end, and its lock go back,
    // before its pointer is overwritten.
    if (statement_)
        finalizeStatement();
    setActive(false);
    setAt(QSql::BeforeFirstRow);
    sqlite3 *db = connection();
    if (!db) {
        setLastError(plainError(QStringLiteral("No database"), QSqlError::ConnectionError));
        return false;
    }
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &statement_, &tail) != SQLITE_OK) {
        setSqliteError(QStringLiteral("Unable to execute statement"), QSqlError::StatementError);
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        return false;
    }
    // One query runs one statement; scripts are split before they get here.
    if (tail && !QByteArray(tail).trimmed().isEmpty()) {
        setLastError(plainError(QStringLiteral("Unable to execute multiple statements at a time"),
                                QSqlError::StatementError));
        finalizeStatement();
        return false;
    }
    // Kept from the text, because SQLite calls a plain BEGIN or SAVEPOINT read-only and exec()
    // couldn't tell from the statement that writes may follow.
    startsTransaction_ = startsTransaction(sql);
    return true;
}

bool SqliteResult::exec()
{
    // Also reached after a successful prepare() of empty text or a lone comment, for which SQLite
    // gives no statement.
    if (!statement_) {
        setLastError(plainError(QStringLiteral("No statement"), QSqlError::StatementError));
        return false;
    }
    sqlite3 *db = connection();
    if (!db) {
        setLastError(plainError(QStringLiteral("No database"), QSqlError::ConnectionError));
        return false;
    }
    // SQLite refuses new bindings while a statement is under way, so the reset has to precede
    // them. It leaves the old values bound, hence the clearing below.
    sqlite3_reset(statement_);
    releaseLock();
    sqlite3_clear_bindings(statement_);
    row_.clear();
    pendingRow_ = false;
    setAt(QSql::BeforeFirstRow);

    const QList<QVariant> &values = boundValues();
    // Checked because SQLite would take a parameter without a value as NULL: "VALUES (?, ?)" with
    // one bound value fails here instead of storing a NULL.
    if (values.size() != sqlite3_bind_parameter_count(statement_)) {
        setLastError(plainError(QStringLiteral("Parameter count mismatch"), QSqlError::StatementError));
        return false;
    }
    // Qt counts the values from 0, SQLite its parameters from 1.
    for (int i = 0; i < values.size(); ++i) {
        if (!bindParameter(i + 1, values.at(i))) {
            setSqliteError(QStringLiteral("Unable to bind parameters"), QSqlError::StatementError);
            return false;
        }
    }

    // An INSERT on its own takes the lock here and gives it back once it is done. The same INSERT
    // inside a transaction finds autocommit off and takes none, since the BEGIN holds the lock
    // already. A plain SELECT takes none either way.
    const bool writes =
        startsTransaction_ || (!sqlite3_stmt_readonly(statement_) && sqlite3_get_autocommit(db));
    // Taken before the first step, so a refused write has changed nothing.
    if (writes && !owner()->acquireWriteLock()) {
        setLastError(plainError(kPausedText, QSqlError::StatementError));
        return false;
    }
    holdsLock_ = writes;

    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        readRow();
        pendingRow_ = true;
        setSelect(true);
        setActive(true);
        return true;
    }
    if (rc == SQLITE_DONE) {
        rowsAffected_ = sqlite3_changes(db);
        // Judged by columns, not rows: a SELECT that finds nothing is still a query with a result,
        // while an INSERT without RETURNING isn't.
        setSelect(sqlite3_column_count(statement_) > 0);
        setActive(true);
        sqlite3_reset(statement_);
        releaseLock();
        return true;
    }
    // The error is fetched first, because handing over changes in releaseLock() can run other
    // calls on the connection and replace its message.
    setSqliteError(QStringLiteral("Unable to fetch row"), QSqlError::StatementError);
    sqlite3_reset(statement_);
    releaseLock();
    return false;
}

// False when SQLite refuses the value, for instance one over its length limit; exec() then stops
// before any step.
bool SqliteResult::bindParameter(int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(statement_, index);
    } else {
        switch (value.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::LongLong:
            rc = sqlite3_bind_int64(statement_, index, value.toLongLong());
            break;
        case QMetaType::ULongLong:
            // Above the signed range the bit pattern is kept, read as signed.
            rc = sqlite3_bind_int64(statement_, index, static_cast<qint64>(value.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(statement_, index, value.toDouble());
            break;
        // A null array becomes NULL, while an empty one that isn't null becomes a blob of length
        // zero. SQLite copies the bytes at once, as the local array is gone before the step.
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = bytes.isNull() ? sqlite3_bind_null(statement_, index)
                                : sqlite3_bind_blob64(statement_, index, bytes.constData(),
                                                      sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        // Everything else, dates included, is stored as the text QVariant makes of it. The length
        // is in bytes, two for each UTF-16 unit: "abc" is bound with 6.
        default: {
            const QString text = value.toString();
            rc = text.isNull() ? sqlite3_bind_null(statement_, index)
                               : sqlite3_bind_text16(statement_, index, text.utf16(), int(text.size() * 2),
                                                     SQLITE_TRANSIENT);
            break;
        }
        }
    }
    return rc == SQLITE_OK;
}

// Copies the whole row, since SQLite's pointers to text and blobs hold only until the next step or
// reset, and data() may be asked after that.
void SqliteResult::readRow()
{
    const int columns = sqlite3_column_count(statement_);
    row_.resize(columns);
    for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement_, c)) {
        case SQLITE_INTEGER:
            row_[c] = QVariant(qint64(sqlite3_column_int64(statement_, c)));
            break;
        case SQLITE_FLOAT:
            row_[c] = QVariant(sqlite3_column_double(statement_, c));
            break;
        case SQLITE_BLOB: {
            const auto *data = static_cast<const char *>(sqlite3_column_blob(statement_, c));
            row_[c] = QVariant(QByteArray(data, sqlite3_column_bytes(statement_, c)));
            break;
        }
        case SQLITE_NULL:
            // A null of type QString: isNull() reports it, and reading it as text gives an empty
            // string.
            row_[c] = QVariant(QMetaType::fromType<QString>());
            break;
        default: {
            // The text is asked for before its size, because this call may convert the value to
            // UTF-16 and so settle how many bytes there are. 6 bytes make 3 units.
            const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(statement_, c));
            row_[c] = QVariant(QString::fromUtf16(text, sqlite3_column_bytes16(statement_, c) / 2));
            break;
        }
        }
    }
}

bool SqliteResult::fetchNext()
{
    if (!statement_)
        return false;
    // The first row was stepped by exec(); stepping again here would skip it.
    if (pendingRow_) {
        pendingRow_ = false;
    } else {
        // Without this stop, another step would start the reset statement over from its first row.
        if (at() == QSql::AfterLastRow)
            return false;
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) {
            readRow();
        } else {
            if (rc != SQLITE_DONE)
                setSqliteError(QStringLiteral("Unable to fetch row"), QSqlError::StatementError);
            if (sqlite3 *db = connection())
                rowsAffected_ = sqlite3_changes(db);
            // The end of the rows is also the end of a write with RETURNING, so its lock goes back
            // here and not in exec().
            sqlite3_reset(statement_);
            releaseLock();
            setAt(QSql::AfterLastRow);
            return false;
        }
    }
    // From before the first row (-1) to 0, then up by one.
    setAt(at() < 0 ? 0 : at() + 1);
    return true;
}

// Fields carry names but no types, as a SQLite column may hold a different type in each row.
QSqlRecord SqliteResult::record() const
{
    QSqlRecord out;
    if (!statement_)
        return out;
    const int columns = sqlite3_column_count(statement_);
    for (int c = 0; c < columns; ++c)
        out.append(QSqlField(QString::fromUtf8(sqlite3_column_name(statement_, c))));
    return out;
}

// SQLite keeps this per connection, not per statement: an insert through another result of the
// same connection changes the answer.
QVariant SqliteResult::lastInsertId() const
{
    sqlite3 *db = connection();
    return db ? QVariant(qint64(sqlite3_last_insert_rowid(db))) : QVariant();
}

SqliteDriver::SqliteDriver() = default;

SqliteDriver::~SqliteDriver()
{
    if (connection_)
        close();
}

bool SqliteDriver::open(const QString &db, const QString &, const QString &, const QString &, int,
                        const QString &connectOptions)
{
    if (isOpen())
        close();

    bool readOnly = false;
    int busyTimeout = kDefaultBusyTimeoutMs;
    const QString timeoutOption = QStringLiteral("QSQLITE_BUSY_TIMEOUT=");
    // Other options are passed over without an error. "QSQLITE_BUSY_TIMEOUT=5000" gives 5000, and
    // text that isn't a number gives 0.
    for (const QString &raw : connectOptions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString option = raw.trimmed();
        if (option == QLatin1String("QSQLITE_OPEN_READONLY"))
            readOnly = true;
        else if (option.startsWith(timeoutOption))
            busyTimeout = option.mid(timeoutOption.size()).toInt(nullptr, 10);
    }

    // The shared pointer keeps the copy alive for as long as this connection is open.
    workingCopy_ = WorkingCopy::find(db);
    // Asked before SQLite sees the name: opened with the create flag, an unknown name could become
    // a new, empty database instead of an error.
    if (isWorkingCopyName(db) && !workingCopy_) {
        setLastError(
            plainError(QStringLiteral("The encrypted library is locked."), QSqlError::ConnectionError));
        setOpenError(true);
        return false;
    }

    const int flags = SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX |
                      (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(db.toUtf8().constData(), &connection_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. The message is read from
        // it first, and it still has to be closed.
        setLastError(sqliteError(QStringLiteral("Error opening database"), QSqlError::ConnectionError));
        sqlite3_close(connection_);
        connection_ = nullptr;
        workingCopy_.reset();
        setOpenError(true);
        return false;
    }
    if (workingCopy_)
        busyTimeout = std::max(busyTimeout, kDefaultBusyTimeoutMs);
    busyTimeoutMs_ = busyTimeout;
    waitWhenBusy(connection_, busyTimeout);
    sqlite3_extended_result_codes(connection_, 1);
    // Recording begins before the first statement can run. Should no session start, session_ stays
    // null and recordChanges() writes a snapshot where it would have appended a changeset.
    if (workingCopy_ && !readOnly)
        session_ = WorkingCopy::startSession(connection_);
    commitsAtOpen_ = workingCopy_ ? workingCopy_->commitCount() : 0;
    ownCommits_ = 0;
    setOpen(true);
    setOpenError(false);
    return true;
}

void SqliteDriver::close()
{
    // A session has to be deleted before its connection closes.
    WorkingCopy::endSession(session_);
    // A transaction left open still holds the copy's lock, and other writers would wait for it
    // without end.
    giveBackLock();
    if (connection_) {
        // Statements of live results keep the connection until they are finalized.
        sqlite3_close_v2(connection_);
        connection_ = nullptr;
    }
    // After giveBackLock(), which unlocks through this pointer. If it was the last one, the copy
    // goes with it.
    workingCopy_.reset();
    setOpen(false);
    setOpenError(false);
}

// Named placeholders aren't claimed, so Qt turns ":name" into "?" before prepare() sees the text,
// and the bound values line up with SQLite's parameters by position.
bool SqliteDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case BLOB:
    case Unicode:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LastInsertId:
        return true;
    default:
        return false;
    }
}

QSqlResult *SqliteDriver::createResult() const
{
    return new SqliteResult(this);
}

bool SqliteDriver::beginTransaction()
{
    if (!isOpen() || !connection_)
        return false;
    // The copy's lock comes before SQLite's own write lock, the same order as in exec().
    if (!acquireWriteLock()) {
        setLastError(plainError(kPausedText, QSqlError::TransactionError));
        return false;
    }
    // Transactions begun here may write after reading; the write lock comes first, so that they
    // wait for another connection's writes rather than fail when upgrading.
    if (sqlite3_exec(connection_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        setLastError(sqliteError(QStringLiteral("Unable to begin transaction"), QSqlError::TransactionError));
        giveBackLock();
        return false;
    }
    return true;
}

bool SqliteDriver::commitTransaction()
{
    if (!isOpen() || !connection_)
        return false;
    if (sqlite3_exec(connection_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The transaction is still open and keeps the lock until the caller rolls back.
        setLastError(
            sqliteError(QStringLiteral("Unable to commit transaction"), QSqlError::TransactionError));
        return false;
    }
    if (workingCopy_) {
        // Done while the lock is still held, so no other writer's commit can reach the journal
        // ahead of this one. Trouble in writing the journal doesn't surface here: the copy reports
        // it, and the commit stands.
        if (workingCopy_->recordChanges(connection_, session_))
            ++ownCommits_;
        giveBackLock();
    }
    return true;
}

bool SqliteDriver::rollbackTransaction()
{
    if (!isOpen() || !connection_)
        return false;
    const bool rolledBack = sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!rolledBack)
        setLastError(
            sqliteError(QStringLiteral("Unable to rollback transaction"), QSqlError::TransactionError));
    // Asks for the state, not for the success of ROLLBACK: after some errors SQLite has rolled
    // back by itself, ROLLBACK then fails, and the recorded changes must still be dropped. A fresh
    // session keeps them out of the next changeset.
    if (workingCopy_ && sqlite3_get_autocommit(connection_))
        workingCopy_->discardChanges(connection_, session_);
    giveBackLock();
    return rolledBack;
}

// Inner quotes are doubled: a"b becomes "a""b". A name already in quotes is quoted once more.
QString SqliteDriver::escapeIdentifier(const QString &identifier, IdentifierType) const
{
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// The variant holds a void pointer, so it must be read as one; asking it for a sqlite3 pointer
// finds nothing.
QVariant SqliteDriver::handle() const
{
    return QVariant::fromValue(static_cast<void *>(connection_));
}

// False means writes are paused and no hold was kept. Each success adds a hold that giveBackLock()
// later returns; without a working copy there is nothing to count.
bool SqliteDriver::acquireWriteLock()
{
    if (!workingCopy_)
        return true;
    workingCopy_->lock().lock();
    ++lockHolds_;
    // Asked under the lock, since setWritesPaused() changes the answer under it: a writer that
    // gets past here finishes before a pause can begin.
    if (workingCopy_->writesPaused()) {
        --lockHolds_;
        workingCopy_->lock().unlock();
        return false;
    }
    return true;
}

// Does nothing while a transaction is open. After "BEGIN", "SAVEPOINT a" and "RELEASE a" two holds
// remain; "COMMIT" turns autocommit back on, the changes go over once, and both holds go back.
// Results that outlive close() find no connection and stop here.
void SqliteDriver::releaseWriteLock()
{
    if (workingCopy_ && connection_ && lockHolds_ > 0 && sqlite3_get_autocommit(connection_)) {
        // False when the transaction changed nothing; the copy doesn't count it then, and neither
        // does this connection.
        if (workingCopy_->recordChanges(connection_, session_))
            ++ownCommits_;
        giveBackLock();
    }
}

void SqliteDriver::giveBackLock()
{
    if (!workingCopy_) {
        lockHolds_ = 0;
        return;
    }
    for (; lockHolds_ > 0; --lockHolds_)
        workingCopy_->lock().unlock();
}

// Must come before further calls on the connection, which would replace the message. The code is
// the extended one: a broken UNIQUE rule gives 2067, not the general 19.
QSqlError SqliteDriver::sqliteError(const QString &driverText, QSqlError::ErrorType type) const
{
    if (!connection_)
        return QSqlError(driverText, QStringLiteral("out of memory"), type);
    return QSqlError(driverText, QString::fromUtf8(sqlite3_errmsg(connection_)), type,
                     QString::number(sqlite3_extended_errcode(connection_)));
}

std::optional<qint64> SqliteDriver::outsideCommits() const
{
    if (!workingCopy_)
        return std::nullopt;
    // With 7 commits at opening, 12 now and 3 of them this connection's own, 2 came from others.
    return workingCopy_->commitCount() - commitsAtOpen_ - ownCommits_;
}

std::optional<qint64> outsideCommits(const QSqlDatabase &database)
{
    const auto *driver = qobject_cast<const SqliteDriver *>(database.driver());
    return driver ? driver->outsideCommits() : std::nullopt;
}

QSqlDatabase addWorkingCopyDatabase(const QString &connectionName)
{
    // QSqlDatabase takes the driver over and deletes it, so nothing is freed here.
    return QSqlDatabase::addDatabase(new SqliteDriver, connectionName);
}

} // namespace velm::store
