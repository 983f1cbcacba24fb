#pragma once

// Helpers for tests that open working copies through the program's SQL driver.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace velm::store::testing {

// A database image made by running the statements on a private in-memory database.
QByteArray imageFromSql(const QStringList &statements);

// A Qt connection to a database name through the program's driver, closed and
// unregistered at the end of its scope. Use it on the thread that made it.
class DriverConnection {
public:
    explicit DriverConnection(const QString &databaseName,
                              const QString &options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    ~DriverConnection();
    DriverConnection(const DriverConnection &) = delete;
    DriverConnection &operator=(const DriverConnection &) = delete;

    QSqlDatabase &db() { return db_; }
    bool opened() const { return opened_; }
    // Runs one statement; the error text, or an empty string when it worked.
    QString exec(const QString &sql, const QVariantList &values = {});
    // Every row of a query, its columns joined by "|".
    QStringList rows(const QString &sql);

private:
    QString connectionName_;
    QSqlDatabase db_;
    bool opened_ = false;
};

} // namespace velm::store::testing
