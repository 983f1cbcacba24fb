#pragma once

// Reading statements run straight on SQLite's connection. Long lists (note lists, note-tag pairs,
// search candidates) are read this way so that a value costs no QVariant and no copy made inside
// SQLite; the rows are the same as through QSqlQuery. Only statements that read may go this way:
// the working copy's driver must see every write.
//
// Qt's SQLite plugin may carry a SQLite of its own; calling this program's SQLite on the plugin's
// connection is only sound when both are the same library. That is checked once per process, and
// where it fails the same rows come through QSqlQuery instead.

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class QSqlQuery;

struct sqlite3;
struct sqlite3_stmt;

namespace velm::store {

// The connection both of the program's SQL drivers hand out; null when there is none, or when it
// belongs to a SQLite other than the one this program calls.
sqlite3 *sqliteHandle(const QSqlDatabase &db);

// Whether a plugin connection may be read directly: its handle is a sqlite3 pointer and the
// version its library reports (sqlite_version()) is the linked library's version number.
bool directReadsSound(int linkedVersionNumber, const QString &connectionVersion,
                      QByteArrayView handleTypeName);

// Makes every reader take QSqlQuery's path (false) or check as usual (true); for tests that
// compare the two paths.
void allowDirectReads(bool allowed);

// One prepared reading statement. A statement that can't be prepared, that would write, or whose
// values can't all be bound natively leaves the row unusable (`usable()` false) so that the caller
// can take the general path; a failure while stepping throws StoreError databaseFailure with
// SQLite's message. Without a sound direct connection the statement runs through QSqlQuery and
// reads the same.
class NativeRows {
public:
    NativeRows(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values = {});
    ~NativeRows();
    NativeRows(const NativeRows &) = delete;
    NativeRows &operator=(const NativeRows &) = delete;

    bool usable() const { return m_statement != nullptr || m_query != nullptr; }
    // Whether the rows come straight from SQLite rather than through QSqlQuery.
    bool direct() const { return m_statement != nullptr; }
    // For statements that have no general path: throws StoreError databaseFailure unless usable.
    void require() const;

    // Moves to the next row; false at the end.
    bool next();
    // Starts again with other values bound; throws StoreError databaseFailure when they can't be
    // bound natively.
    void rebind(const QList<QVariant> &values);
    // Lets go of the rows not read: a statement left standing on a row holds the connection's read
    // snapshot.
    void finish();

    QString text(int column) const;
    // The UTF-8 bytes of a text column, valid until the next step.
    QByteArrayView bytes(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    bool isNull(int column) const;

private:
    bool bind(const QList<QVariant> &values);
    void bindQuery(const QList<QVariant> &values);

    sqlite3 *m_connection = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QString m_prepareError;
    // QSqlQuery's path: the query, whether it has run since it was bound, and the current row.
    std::unique_ptr<QSqlQuery> m_query;
    bool m_executed = false;
    QList<QVariant> m_row;
    mutable std::vector<QByteArray> m_utf8;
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
    std::unique_ptr<QSqlQuery> m_queryHolder;
};

} // namespace velm::store
