/*
 * Runs reading statements directly on the SQLite connection that Qt's driver holds. The
 * constructor prepares and binds; after that the caller steps with next() and reads the columns of
 * the current row, or binds new values with rebind() and steps again. A constructor that fails
 * leaves a null statement and a message, which require() turns into an exception. ReadSnapshot
 * uses the same connection to keep several such reads on one state of the database.
 */
#include "store/nativerows.h"

#include "store/storeerror.h"

#include <QSqlDriver>

#include <sqlite3.h>

namespace velm::store {

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    // Both the plugin driver and the working-copy driver hand out the connection pointer itself.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // A missing driver gives an invalid variant, and a value that isn't as wide as a pointer can't
    // be read as one; both end as null.
    if (!handle.isValid() || handle.metaType().sizeOf() != int(sizeof(void *)))
        return nullptr;
    // The variant stores the pointer by value, so constData() is the address of the pointer and
    // has to be dereferenced once.
    return *static_cast<sqlite3 *const *>(handle.constData());
}

NativeRows::NativeRows(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values)
    : m_connection(sqliteHandle(db))
{
    if (!m_connection) {
        m_prepareError = QStringLiteral("The library's connection can't be read directly.");
        return;
    }
    const QByteArray text = sql.toUtf8();
    // SQLite reports success with a null statement for text that holds no SQL, such as a lone
    // comment, hence the second test.
    if (sqlite3_prepare_v2(m_connection, text.constData(), int(text.size()), &m_statement, nullptr) !=
            SQLITE_OK ||
        !m_statement) {
        m_prepareError = QString::fromUtf8(sqlite3_errmsg(m_connection));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        return;
    }
    // The read-only test comes before any value is bound, so a writing statement is never stepped
    // here.
    if (!sqlite3_stmt_readonly(m_statement) || !bind(values)) {
        m_prepareError = QStringLiteral("The statement can't be read directly.");
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

NativeRows::~NativeRows()
{
    sqlite3_finalize(m_statement);
}

void NativeRows::require() const
{
    if (!m_statement)
        throw StoreError(StoreError::databaseFailure, m_prepareError);
}

bool NativeRows::bind(const QList<QVariant> &values)
{
    // A count that doesn't match is refused, since SQLite would read a parameter left unbound as
    // NULL.
    if (values.size() != sqlite3_bind_parameter_count(m_statement))
        return false;
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        // SQLite numbers parameters from 1, so values.at(0) goes to parameter 1.
        const int index = i + 1;
        int rc = SQLITE_OK;
        switch (value.metaType().id()) {
        // Only a variant without a type binds NULL; a null QString still has its type and takes
        // the next case.
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(m_statement, index);
            break;
        case QMetaType::QString: {
            // A null text binds '' as every other statement of the store does.
            const QByteArray utf8 = value.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone
            // before the statement is stepped.
            rc = sqlite3_bind_text(m_statement, index, utf8.isNull() ? "" : utf8.constData(),
                                   int(utf8.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            rc = sqlite3_bind_int64(m_statement, index, value.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(m_statement, index, value.toDouble());
            break;
        default:
            return false; // anything rarer goes the general way
        }
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

void NativeRows::rebind(const QList<QVariant> &values)
{
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset has
    // to come first.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (!bind(values))
        throw StoreError(StoreError::databaseFailure,
                         QStringLiteral("The statement can't be read directly."));
}

bool NativeRows::next()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        // Ends the statement's hold on the read snapshot as soon as its rows are read.
        sqlite3_reset(m_statement);
        // After the reset, another call would run the statement again from its first row, with the
        // same values.
        return false;
    }
    // The message is copied before the reset, which may change the connection's error state.
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_connection));
    sqlite3_reset(m_statement);
    throw StoreError(StoreError::databaseFailure, message);
}

QString NativeRows::text(int column) const
{
    // The text is fetched before its length: the first call may convert the value to UTF-8, and
    // the length must be that of the converted bytes.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

QByteArrayView NativeRows::bytes(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    return QByteArrayView(text, sqlite3_column_bytes(m_statement, column));
}

qint64 NativeRows::integer(int column) const
{
    // NULL reads as 0 here, so isNull() is what tells the two apart.
    return sqlite3_column_int64(m_statement, column);
}

double NativeRows::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

bool NativeRows::isNull(int column) const
{
    // Ask this before reading the same column as another type, because SQLite leaves the type
    // undefined after a conversion.
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

ReadSnapshot::ReadSnapshot(const QSqlDatabase &db)
{
    sqlite3 *connection = sqliteHandle(db);
    // With autocommit off a transaction is already open, so no holder is needed.
    if (!connection || !sqlite3_get_autocommit(connection))
        return;
    // A statement that stands on a row keeps the connection's read transaction open; every
    // statement of the connection reads from that one snapshot until it is finalized.
    if (sqlite3_prepare_v2(connection, "SELECT 1 FROM sqlite_schema", -1, &m_holder, nullptr) != SQLITE_OK ||
        sqlite3_step(m_holder) != SQLITE_ROW) {
        // Without a row there is no read transaction to hold, so the object stays empty and its
        // destructor does nothing.
        sqlite3_finalize(m_holder);
        m_holder = nullptr;
    }
}

ReadSnapshot::~ReadSnapshot()
{
    sqlite3_finalize(m_holder);
}

} // namespace velm::store
