/*
 * Reads the rows of one statement either by stepping SQLite itself or through QSqlQuery, and holds
 * a read snapshot over several statements. sqliteHandle chooses: a pointer means the direct path
 * and null means Qt's, and NativeRows and ReadSnapshot both ask once, in their constructors, and
 * keep to that path. In NativeRows a set m_query sends the accessors to the copied row, otherwise
 * they read the current row of m_statement. Callers construct, check usable() or call require(),
 * step with next(), read columns, then finish() or rebind(). The verdict on the plugin's library
 * and the switch for direct reads are shared by the whole process.
 */
#include "store/core/nativerows.h"

#include "store/workingcopy/sqlitedriver.h"
#include "store/core/storeerror.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVersionNumber>

#include <atomic>

#include <sqlite3.h>

namespace velm::store {

namespace {

enum Verdict : int { unchecked, sound, unsound };

std::atomic<int> pluginVerdict{unchecked};
std::atomic<bool> directReadsAllowed{true};

// The first plugin connection decides for the process: the library behind the plugin does not
// change while the program runs.
bool pluginConnectionSound(const QSqlDatabase &db, const QVariant &handle)
{
    // Threads that arrive while the verdict is still unchecked may each run the query below; there
    // is no lock, and the last store stays.
    const int known = pluginVerdict.load();
    if (known != unchecked)
        return known == sound;
    QString version;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (query.exec(QStringLiteral("SELECT sqlite_version()")) && query.next())
            version = query.value(0).toString();
    }
    // A failed query leaves version empty. That parses to no segments, so the verdict becomes
    // unsound and plugin connections use QSqlQuery for the rest of the process.
    const bool ok = directReadsSound(sqlite3_libversion_number(), version, handle.typeName());
    pluginVerdict.store(ok ? sound : unsound);
    return ok;
}

void bindPositional(QSqlQuery &query, const QList<QVariant> &values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        // A null text binds '' as every other statement of the store does.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.bindValue(i, QStringLiteral(""));
        else
            query.bindValue(i, value);
    }
}

} // namespace

bool directReadsSound(int linkedVersionNumber, const QString &connectionVersion,
                      QByteArrayView handleTypeName)
{
    if (handleTypeName != "sqlite3*")
        return false;
    const QVersionNumber version = QVersionNumber::fromString(connectionVersion);
    if (version.segmentCount() < 3)
        return false;
    // Minor and micro take three digits each, as in sqlite3_libversion_number(): segments 3, 5 and
    // 9 give 3005009. Fewer than three segments can't form this number and were refused above.
    const int number =
        version.majorVersion() * 1000000 + version.minorVersion() * 1000 + version.microVersion();
    return number == linkedVersionNumber;
}

void allowDirectReads(bool allowed)
{
    // Takes effect at the next sqliteHandle call; a NativeRows that already exists keeps the path
    // it was built with.
    directReadsAllowed.store(allowed);
}

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    if (!directReadsAllowed.load())
        return nullptr;
    // Both the plugin driver and the working-copy driver hand out the connection pointer itself;
    // the working-copy driver is this program's own and calls the same SQLite.
    QSqlDriver *driver = db.driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    // The return below reads the variant's storage as one pointer, so the stored value must have
    // exactly that size.
    if (!handle.isValid() || handle.metaType().sizeOf() != int(sizeof(void *)))
        return nullptr;
    // The cast comes first: a working-copy connection neither runs the version query nor settles
    // the verdict for plugin connections.
    if (!dynamic_cast<SqliteDriver *>(driver) && !pluginConnectionSound(db, handle))
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

NativeRows::NativeRows(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values)
    : m_connection(sqliteHandle(db))
{
    if (!m_connection) {
        if (!db.isOpen()) {
            m_prepareError = QStringLiteral("The library's connection can't be read directly.");
            return;
        }
        m_query = std::make_unique<QSqlQuery>(db);
        m_query->setForwardOnly(true);
        if (!m_query->prepare(sql)) {
            m_prepareError = m_query->lastError().text();
            // Dropping the query is what makes usable() false; its error text has to be copied
            // before that.
            m_query.reset();
            return;
        }
        // Only binds. The query runs at the first next(), so an error in running it is thrown
        // there and does not show in usable().
        bindQuery(values);
        return;
    }
    const QByteArray text = sql.toUtf8();
    // Text that holds no statement, such as an empty string or a lone comment, prepares with
    // SQLITE_OK but yields a null statement, hence the second test.
    if (sqlite3_prepare_v2(m_connection, text.constData(), int(text.size()), &m_statement, nullptr) !=
            SQLITE_OK ||
        !m_statement) {
        // The message belongs to the connection and later calls on it may replace it, so it is
        // copied before the finalize.
        m_prepareError = QString::fromUtf8(sqlite3_errmsg(m_connection));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        return;
    }
    if (!sqlite3_stmt_readonly(m_statement) || !bind(values)) {
        m_prepareError = QStringLiteral("The statement can't be read directly.");
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

NativeRows::~NativeRows()
{
    // Finalizing a null statement does nothing, so this also fits Qt's path and a failed prepare.
    sqlite3_finalize(m_statement);
}

void NativeRows::bindQuery(const QList<QVariant> &values)
{
    // Ends a run that may have been left partway through its rows; clearing m_executed then makes
    // next() run the query with the new values.
    m_query->finish();
    bindPositional(*m_query, values);
    m_executed = false;
}

void NativeRows::require() const
{
    if (!usable())
        throw StoreError(StoreError::databaseFailure, m_prepareError);
}

bool NativeRows::bind(const QList<QVariant> &values)
{
    // SQLite reads an unbound parameter as NULL without complaint, so a list that is too short has
    // to be caught here.
    if (values.size() != sqlite3_bind_parameter_count(m_statement))
        return false;
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        // SQLite numbers parameters from 1, the list from 0: values.at(0) goes to parameter 1.
        const int index = i + 1;
        int rc = SQLITE_OK;
        switch (value.metaType().id()) {
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(m_statement, index);
            break;
        case QMetaType::QString: {
            // A null text binds '' as every other statement of the store does.
            const QByteArray utf8 = value.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 ends with
            // this case. A null pointer would bind NULL, so a null array is passed as "".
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
    if (m_query) {
        bindQuery(values);
        return;
    }
    // SQLite refuses to bind to a statement that has been stepped and not reset. The reset keeps
    // the old values, so they are cleared separately.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (!bind(values))
        throw StoreError(StoreError::databaseFailure,
                         QStringLiteral("The statement can't be read directly."));
}

void NativeRows::finish()
{
    // The values stay bound on both paths, so a next() after this runs the statement again from
    // its first row.
    if (m_query) {
        m_query->finish();
        m_executed = false;
        m_row.clear();
        m_utf8.clear();
    } else if (m_statement) {
        sqlite3_reset(m_statement);
    }
}

bool NativeRows::next()
{
    if (m_query) {
        if (!m_executed) {
            m_executed = true;
            if (!m_query->exec())
                throw StoreError(StoreError::databaseFailure, m_query->lastError().text());
        }
        m_row.clear();
        // Views from bytes() point into these arrays, so on this path they end here, just as
        // SQLite's own column pointers end with the next step.
        m_utf8.clear();
        if (!m_query->next()) {
            m_query->finish();
            return false;
        }
        const int columns = m_query->record().count();
        for (int i = 0; i < columns; ++i)
            m_row.append(m_query->value(i));
        return true;
    }
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        // Ends the statement's hold on the read snapshot as soon as its rows are read.
        sqlite3_reset(m_statement);
        return false;
    }
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_connection));
    // The reset follows the copying of the message and comes before the throw, so a failed
    // statement does not go on holding the read snapshot.
    sqlite3_reset(m_statement);
    throw StoreError(StoreError::databaseFailure, message);
}

QString NativeRows::text(int column) const
{
    if (m_query)
        return m_row.value(column).toString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!text)
        return QString();
    // The length is asked for after the text, so it counts the UTF-8 form just produced; passing
    // it also keeps text that contains a NUL whole.
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

QByteArrayView NativeRows::bytes(int column) const
{
    if (m_query) {
        if (column < 0 || m_row.value(column).isNull())
            return {};
        // Columns are converted on first use: bytes(2) on a fresh row grows the vector to three
        // entries and fills only the last. Growing moves the QByteArray objects but not their
        // character buffers, so views of other columns stay valid.
        if (m_utf8.size() <= size_t(column))
            m_utf8.resize(size_t(column) + 1);
        QByteArray &utf8 = m_utf8[size_t(column)];
        if (utf8.isNull())
            utf8 = m_row.value(column).toString().toUtf8();
        return utf8;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    return QByteArrayView(text, sqlite3_column_bytes(m_statement, column));
}

qint64 NativeRows::integer(int column) const
{
    if (m_query)
        return m_row.value(column).toLongLong();
    // SQL NULL reads as 0 on both paths; isNull() tells it from a stored 0.
    return sqlite3_column_int64(m_statement, column);
}

double NativeRows::real(int column) const
{
    if (m_query)
        return m_row.value(column).toDouble();
    return sqlite3_column_double(m_statement, column);
}

bool NativeRows::isNull(int column) const
{
    if (m_query)
        return m_row.value(column).isNull();
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

ReadSnapshot::ReadSnapshot(const QSqlDatabase &db)
{
    // Nothing here throws. Where no snapshot can be held, both holders stay null and the
    // statements that follow simply read without one.
    sqlite3 *connection = sqliteHandle(db);
    if (!connection) {
        // Qt's path: a query that stands on its row holds the snapshot the same way.
        if (!db.isOpen())
            return;
        m_queryHolder = std::make_unique<QSqlQuery>(db);
        m_queryHolder->setForwardOnly(true);
        if (!m_queryHolder->exec(QStringLiteral("SELECT 1 FROM sqlite_schema")) || !m_queryHolder->next())
            m_queryHolder.reset();
        return;
    }
    // Autocommit is off while a transaction is open, and that transaction already gives the reads
    // one snapshot.
    if (!sqlite3_get_autocommit(connection))
        return;
    // A statement that stands on a row keeps the connection's read transaction open; every
    // statement of the connection reads from that one snapshot until it is finalized.
    if (sqlite3_prepare_v2(connection, "SELECT 1 FROM sqlite_schema", -1, &m_holder, nullptr) != SQLITE_OK ||
        sqlite3_step(m_holder) != SQLITE_ROW) {
        // A database with an empty schema also ends up here, since the step then returns
        // SQLITE_DONE and there is no row to stand on.
        sqlite3_finalize(m_holder);
        m_holder = nullptr;
    }
}

ReadSnapshot::~ReadSnapshot()
{
    sqlite3_finalize(m_holder);
}

} // namespace velm::store
