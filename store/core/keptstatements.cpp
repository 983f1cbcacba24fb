/*
 * Compiled SQL statements are held per connection name and then per SQL text, so a later use binds
 * new values instead of compiling again. Lookup and compiling happen under one process-wide lock,
 * while the statement itself runs after the lock is released. That works only because a
 * connection's entries are used and dropped on its library's own thread. A finished run releases
 * its result but leaves the statement compiled. The entries hold queries on the connection, so
 * they have to be forgotten before it closes.
 */
#include "store/core/keptstatements.h"

#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <mutex>
#include <unordered_map>

namespace velm::store {

namespace {

struct ConnectionStatements {
    std::unordered_map<QString, std::unique_ptr<KeptStatement>> statements;
    std::unordered_map<QString, std::unique_ptr<NativeRows>> readings;
    bool keep = true;
};

// By connection name. Each library uses its own entry on its own thread; the lock only guards
// the map that holds them all.
struct Registry {
    std::mutex mutex;
    std::unordered_map<QString, ConnectionStatements> connections;
};

Registry &registry()
{
    // Never destroyed: a library closed during the program's exit still finds it.
    static Registry *const all = new Registry;
    return *all;
}

} // namespace

KeptStatement::KeptStatement(const QSqlDatabase &db, const QString &sql)
    : m_query(std::make_unique<QSqlQuery>(db)), m_sql(sql)
{
    m_query->setForwardOnly(true);
    if (!m_query->prepare(sql))
        throw StoreError(StoreError::databaseFailure, m_query->lastError().text() + QStringLiteral(" in: ") + sql);
}

KeptStatement::~KeptStatement() = default;

// On success the query stays active, so the caller takes what it needs and then calls finish.
void KeptStatement::run(const QList<QVariant> &values)
{
    bindValues(*m_query, values);
    if (!m_query->exec()) {
        // Copied before finish, which can clear the query's last error.
        const QString text = m_query->lastError().text();
        m_query->finish();
        throw StoreError(StoreError::databaseFailure, text + QStringLiteral(" in: ") + m_sql);
    }
}

int KeptStatement::execute(const QList<QVariant> &values)
{
    run(values);
    // Read before finish: an inactive query answers -1.
    const int changed = m_query->numRowsAffected();
    m_query->finish();
    return changed;
}

std::vector<QList<QVariant>> KeptStatement::rows(const QList<QVariant> &values)
{
    run(values);
    const int columns = m_query->record().count();
    std::vector<QList<QVariant>> rows;
    while (m_query->next()) {
        QList<QVariant> row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.append(m_query->value(i));
        rows.push_back(std::move(row));
    }
    m_query->finish();
    return rows;
}

QVariant KeptStatement::value(const QList<QVariant> &values)
{
    run(values);
    QVariant first;
    if (m_query->next())
        first = m_query->value(0);
    m_query->finish();
    return first;
}

KeptStatement &kept(const Library &library, const QString &sql)
{
    Registry &all = registry();
    const std::lock_guard<std::mutex> lock(all.mutex);
    ConnectionStatements &connection = all.connections[library.connectionName()];
    std::unique_ptr<KeptStatement> &statement = connection.statements[sql];
    // With keeping off, an earlier statement of this text is replaced here, which ends the life of
    // the reference a previous call returned.
    if (!statement || !connection.keep) {
        try {
            statement = std::make_unique<KeptStatement>(library.database(), sql);
        } catch (...) {
            // Removes the null slot the lookup made, or the earlier statement when keeping is off,
            // so the next call compiles afresh.
            connection.statements.erase(sql);
            throw;
        }
    }
    return *statement;
}

KeptRows::KeptRows(const Library &library, const QString &sql, const QList<QVariant> &values)
{
    Registry &all = registry();
    const std::lock_guard<std::mutex> lock(all.mutex);
    ConnectionStatements &connection = all.connections[library.connectionName()];
    if (!connection.keep) {
        m_own = std::make_unique<NativeRows>(library.database(), sql, values);
        m_own->require();
        m_rows = m_own.get();
        return;
    }
    // Null at the first use of a text. A reading made direct while sqliteHandle now gives null is
    // dropped below and prepared again; one that still matches is only rebound.
    std::unique_ptr<NativeRows> &reading = connection.readings[sql];
    // A kept reading goes the way a new one would: direct reads may have been turned off or on.
    if (reading && reading->direct() != (sqliteHandle(library.database()) != nullptr))
        reading.reset();
    if (reading) {
        reading->rebind(values);
    } else {
        reading = std::make_unique<NativeRows>(library.database(), sql, values);
        if (!reading->usable()) {
            // Moved out first, because erase destroys the slot while require still needs the
            // object.
            const std::unique_ptr<NativeRows> failed = std::move(reading);
            connection.readings.erase(sql);
            failed->require();
        }
    }
    m_rows = reading.get();
}

KeptRows::~KeptRows()
{
    // A kept reading stays in the registry for the next KeptRows of its text.
    m_rows->finish();
}

bool KeptRows::next()
{
    return m_rows->next();
}

void setStatementsKept(const Library &library, bool keep)
{
    Registry &all = registry();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // Statements already compiled stay in the maps; readings made before keeping went off are used
    // again once it is back on.
    all.connections[library.connectionName()].keep = keep;
}

// A name without an entry is left alone. The keep setting goes too, so a later connection of that
// name starts with keeping on.
void forgetKeptStatements(const QString &connectionName)
{
    ConnectionStatements dropped;
    {
        Registry &all = registry();
        const std::lock_guard<std::mutex> lock(all.mutex);
        const auto found = all.connections.find(connectionName);
        if (found == all.connections.end())
            return;
        dropped = std::move(found->second);
        all.connections.erase(found);
    }
    // Finalised outside the lock, on the library's own thread.
}

} // namespace velm::store
