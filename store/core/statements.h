#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class QSqlQuery;

// Every statement of the store goes through these few functions. They bind positional "?"
// placeholders only, so no caller text ever becomes part of the SQL. A failing statement
// raises StoreError databaseFailure whose text is the driver's message, " in: " and the SQL.
namespace velm::store {

// Every row of the result, each with exactly as many values as the result has columns.
std::vector<QList<QVariant>> queryRows(const QSqlDatabase &db, const QString &sql,
                                       const QList<QVariant> &values = {});

// Runs a statement and answers how many rows it changed.
int execute(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values = {});

// The first column of the first row; an invalid QVariant when there is no row.
QVariant queryValue(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values = {});

// Binds the values in order. An invalid QVariant binds NULL; a null QString binds '' so that
// a missing text still fits a NOT NULL column.
void bindValues(QSqlQuery &query, const QList<QVariant> &values);

// Prepares, binds and runs a forward-only statement for callers that read rows straight off the
// query. Its failure is StoreError databaseFailure with the driver's message alone.
QSqlQuery runStatement(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values);

// One statement run many times in a row (rows of one batch): SQLite compiles it once, not once per
// run. Fails as execute does.
class RepeatedStatement {
public:
    RepeatedStatement(const QSqlDatabase &db, const QString &sql);
    ~RepeatedStatement();
    RepeatedStatement(const RepeatedStatement &) = delete;
    RepeatedStatement &operator=(const RepeatedStatement &) = delete;
    // Runs it with these values (bound as bindValues binds them) and answers how many rows it changed.
    int execute(const QList<QVariant> &values);

private:
    std::unique_ptr<QSqlQuery> m_query;
    QString m_sql;
};
// The UTF-8 text of a compiled-in resource; StoreError databaseFailure when it is missing.
QString builtInText(const QString &resourcePath);

} // namespace velm::store
