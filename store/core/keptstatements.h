#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

class QSqlDatabase;
class QSqlQuery;

namespace velm::store {

class Library;
class NativeRows;

// A statement compiled once for a library's connection and kept while the connection is open:
// the writes every note takes (its rows, references and search row) run thousands of times in an
// import, and compiling each of them every time cost more than running most of them. Values bind
// as bindValues binds them; a failure is StoreError databaseFailure as execute raises it.
class KeptStatement {
public:
    KeptStatement(const QSqlDatabase &db, const QString &sql);
    ~KeptStatement();
    KeptStatement(const KeptStatement &) = delete;
    KeptStatement &operator=(const KeptStatement &) = delete;

    // Runs it and answers how many rows it changed.
    int execute(const QList<QVariant> &values);
    // Every row, as queryRows gives them, or the first column of the first row (an invalid QVariant
    // when there is none), as queryValue gives it. Either one lets go of the result before it
    // returns: a kept query left reading would hold its connection on the library as it was then.
    std::vector<QList<QVariant>> rows(const QList<QVariant> &values);
    QVariant value(const QList<QVariant> &values);

private:
    void run(const QList<QVariant> &values);

    std::unique_ptr<QSqlQuery> m_query;
    QString m_sql;
};

// The library's kept statement of this text, compiled at its first use. Only for fixed texts:
// every distinct text stays compiled until the library closes. Use it on the library's thread.
KeptStatement &kept(const Library &library, const QString &sql);

// A reading statement kept the same way and read through NativeRows, bound to the values; the
// statement is let go of when the object goes, read to its end or not. One reading of a text at a
// time: a second one of the same text while the first reads starts the first again. A statement
// that can't be prepared throws StoreError databaseFailure.
class KeptRows {
public:
    KeptRows(const Library &library, const QString &sql, const QList<QVariant> &values);
    ~KeptRows();
    KeptRows(const KeptRows &) = delete;
    KeptRows &operator=(const KeptRows &) = delete;

    bool next();
    const NativeRows &row() const { return *m_rows; }

private:
    // Holds the statement when statements are not kept.
    std::unique_ptr<NativeRows> m_own;
    NativeRows *m_rows = nullptr;
};

// Off, kept compiles the statement anew for every run, as execute does: the plain form that what
// kept statements write is held against.
void setStatementsKept(const Library &library, bool keep);

// Drops what is kept for the connection of that name; its library calls it before it closes.
void forgetKeptStatements(const QString &connectionName);

} // namespace velm::store
