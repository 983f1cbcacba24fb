#pragma once

// Reading statements run straight on SQLite's connection. Long lists (note lists, note-tag pairs,
// search candidates) are read this way so that a value costs no QVariant and no copy made inside
// SQLite; the rows are the same as through QSqlQuery. Only statements that read may go this way:
// the working copy's driver must see every write.

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace velm::store {

// The connection both of the program's SQL drivers hand out; null when there is none.
sqlite3 *sqliteHandle(const QSqlDatabase &db);

// One prepared reading statement. A statement that can't be prepared, that would write, or whose
// values can't all be bound natively leaves the row unusable (`usable()` false) so that the caller
// can take the general path; a failure while stepping throws StoreError databaseFailure with
// SQLite's message.
class NativeRows {
public:
    NativeRows(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values = {});
    ~NativeRows();
    NativeRows(const NativeRows &) = delete;
    NativeRows &operator=(const NativeRows &) = delete;

    bool usable() const { return m_statement != nullptr; }
    // For statements that have no general path: throws StoreError databaseFailure unless usable.
    void require() const;

    // Moves to the next row; false at the end.
    bool next();
    // Starts again with other values bound; throws StoreError databaseFailure when they can't be
    // bound natively.
    void rebind(const QList<QVariant> &values);

    QString text(int column) const;
    // The UTF-8 bytes of a text column, valid until the next step.
    QByteArrayView bytes(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    bool isNull(int column) const;

private:
    bool bind(const QList<QVariant> &values);

    sqlite3 *m_connection = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QString m_prepareError;
};

// Holds one read snapshot of the connection while several statements read, so that what they
// read belongs together. Inside a transaction the transaction already does this.
class ReadSnapshot {
public:
    explicit ReadSnapshot(const QSqlDatabase &db);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;

private:
    sqlite3_stmt *m_holder = nullptr;
};

} // namespace velm::store
