/*
 * Prepares, binds and runs SQL through QSqlQuery and turns its failures into StoreError.
 * queryRows, execute and queryValue share run, which adds the SQL to the message, and copy what
 * they need before their query ends. runStatement instead returns the running query, and
 * RepeatedStatement keeps one prepared query between runs.
 */
#include "store/core/statements.h"

#include "store/core/storeerror.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace velm::store {

namespace {

[[noreturn]] void failStatement(const QSqlQuery &query, const QString &sql)
{
    // The error is read from the query itself, so this must be called before that query is used
    // again.
    throw StoreError(StoreError::databaseFailure, query.lastError().text() + QStringLiteral(" in: ") + sql);
}

void run(QSqlQuery &query, const QString &sql, const QList<QVariant> &values)
{
    if (!query.prepare(sql))
        failStatement(query, sql);
    bindValues(query, values);
    if (!query.exec())
        failStatement(query, sql);
}

} // namespace

void bindValues(QSqlQuery &query, const QList<QVariant> &values)
{
    for (const QVariant &value : values) {
        // addBindValue appends, so this fits a query that has just been prepared;
        // RepeatedStatement binds by index instead.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.addBindValue(QStringLiteral(""), QSql::In);
        else
            query.addBindValue(value, QSql::In);
    }
}

RepeatedStatement::RepeatedStatement(const QSqlDatabase &db, const QString &sql)
    : m_query(std::make_unique<QSqlQuery>(db)), m_sql(sql)
{
    if (!m_query->prepare(sql))
        failStatement(*m_query, sql);
}

RepeatedStatement::~RepeatedStatement() = default;

int RepeatedStatement::execute(const QList<QVariant> &values)
{
    // Binding by index replaces the values of the previous run, so each run has to pass one value
    // for every placeholder.
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            m_query->bindValue(i, QStringLiteral(""), QSql::In);
        else
            m_query->bindValue(i, value, QSql::In);
    }
    if (!m_query->exec())
        failStatement(*m_query, m_sql);
    return m_query->numRowsAffected();
}

QSqlQuery runStatement(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw StoreError(StoreError::databaseFailure, query.lastError().text());
    bindValues(query, values);
    if (!query.exec())
        throw StoreError(StoreError::databaseFailure, query.lastError().text());
    return query;
}

std::vector<QList<QVariant>> queryRows(const QSqlDatabase &db, const QString &sql,
                                       const QList<QVariant> &values)
{
    QSqlQuery query(db);
    // Forward-only spares Qt from caching rows already passed, which is enough for a single walk
    // with next().
    query.setForwardOnly(true);
    run(query, sql, values);
    // The count comes from the result and not from a row, so it is known even when no row follows.
    const int columns = query.record().count();
    std::vector<QList<QVariant>> rows;
    while (query.next()) {
        QList<QVariant> row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.append(query.value(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

int execute(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values)
{
    QSqlQuery query(db);
    run(query, sql, values);
    return query.numRowsAffected();
}

QVariant queryValue(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    run(query, sql, values);
    // The invalid result is how callers test that a row exists, for example with SELECT 1 and
    // isValid().
    if (!query.next())
        return {};
    return query.value(0);
}

QString builtInText(const QString &resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(StoreError::databaseFailure,
                         QStringLiteral("Missing built-in resource ") + resourcePath);
    // The bytes are decoded as UTF-8 whatever the platform's own text encoding is.
    return QString::fromUtf8(file.readAll());
}

} // namespace velm::store
