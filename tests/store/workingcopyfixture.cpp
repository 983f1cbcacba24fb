/*
 * Builds SQLite database images for tests and runs SQL through a named Qt connection. imageFromSql
 * works on the SQLite C API alone, while exec and rows share the connection that the constructor
 * opens. A failed open doesn't throw but is kept in opened_.
 */
#include "workingcopyfixture.h"

#include "store/workingcopy/workingcopy.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <stdexcept>

#include <sqlite3.h>

namespace velm::store::testing {

QByteArray imageFromSql(const QStringList &statements)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        throw std::runtime_error("can't open a database for the image");
    for (const QString &sql : statements) {
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            // Copied before the close, because the message's memory belongs to the connection.
            const std::string text = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw std::runtime_error("fixture SQL failed: " + text);
        }
    }
    sqlite3_int64 size = 0;
    unsigned char *data = sqlite3_serialize(db, "main", &size, 0);
    // QByteArray makes its own copy, so SQLite's buffer can be freed next.
    QByteArray image(reinterpret_cast<const char *>(data), qsizetype(size));
    sqlite3_free(data);
    sqlite3_close(db);
    return image;
}

DriverConnection::DriverConnection(const QString &databaseName, const QString &options)
{
    static std::atomic<int> counter{0};
    // fetch_add returns the old count, so the first name is "test-driver-1"; Qt finds connections
    // by name.
    connectionName_ = QStringLiteral("test-driver-%1").arg(counter.fetch_add(1) + 1);
    db_ = addWorkingCopyDatabase(connectionName_);
    db_.setDatabaseName(databaseName);
    db_.setConnectOptions(options);
    opened_ = db_.open();
}

DriverConnection::~DriverConnection()
{
    db_.close();
    // Drops this handle first: removeDatabase warns while a QSqlDatabase still refers to the
    // connection.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

QString DriverConnection::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db_);
    if (!query.prepare(sql))
        return query.lastError().text();
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        return query.lastError().text();
    // Steps a statement that returns rows through to its end.
    while (query.next()) {
    }
    return {};
}

QStringList DriverConnection::rows(const QString &sql)
{
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    QStringList out;
    if (!query.exec(sql))
        return {QStringLiteral("error: ") + query.lastError().text()};
    const int columns = query.record().count();
    while (query.next()) {
        QStringList values;
        // A row of 1, NULL and an empty text becomes "1|NULL|".
        for (int c = 0; c < columns; ++c)
            values.append(query.isNull(c) ? QStringLiteral("NULL") : query.value(c).toString());
        out.append(values.join(QLatin1Char('|')));
    }
    return out;
}

} // namespace velm::store::testing
