#pragma once

// The Qt SQL driver through which Library connections reach a working copy. It
// talks to the linked SQLite directly so that it can share the copy's in-memory
// database, serialise writers with the copy's lock, refuse writes while they are
// paused, and hand every committed change to the copy.

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_session;

namespace velm::store {

class WorkingCopy;
class SqliteResult;

class SqliteDriver : public QSqlDriver {
    Q_OBJECT
public:
    SqliteDriver();
    ~SqliteDriver() override;

    bool open(const QString &db, const QString &user, const QString &password, const QString &host, int port,
              const QString &connectOptions) override;
    void close() override;
    bool hasFeature(DriverFeature feature) const override;
    QSqlResult *createResult() const override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    QString escapeIdentifier(const QString &identifier, IdentifierType type) const override;
    QVariant handle() const override;
    // How long the connection waits for another's write, from its options ("PRAGMA busy_timeout"
    // doesn't tell: the wait is a busy handler of the store's own).
    int busyTimeoutMs() const { return busyTimeoutMs_; }
    // How many commits the working copy's other connections made since this one opened; nothing
    // for a connection that isn't a working copy's. Takes no lock and reads no page, where SQLite's
    // "PRAGMA data_version" waits while another connection commits.
    std::optional<qint64> outsideCommits() const;

private:
    friend class SqliteResult;

    bool acquireWriteLock();
    // After a statement: once no transaction is open any more, hand the changes
    // over and give back every hold.
    void releaseWriteLock();
    void giveBackLock();
    QSqlError sqliteError(const QString &driverText, QSqlError::ErrorType type) const;

    sqlite3 *connection_ = nullptr;
    std::shared_ptr<WorkingCopy> workingCopy_;
    sqlite3_session *session_ = nullptr;
    int lockHolds_ = 0;
    int busyTimeoutMs_ = 0;
    // The copy's commit count when the connection opened, and this connection's commits since.
    qint64 commitsAtOpen_ = 0;
    qint64 ownCommits_ = 0;
};

// The same for the connection of a database, when its driver is the working copy's.
std::optional<qint64> outsideCommits(const QSqlDatabase &database);

} // namespace velm::store
