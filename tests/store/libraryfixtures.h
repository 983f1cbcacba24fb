#pragma once

#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// Helpers for tests that look at library files from outside the store.
namespace velm::testing {

// A plain Qt SQLite connection of its own, closed and unregistered on destruction.
class RawConnection {
public:
    explicit RawConnection(const QString &path, const QString &options = {});
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    QSqlDatabase &db() { return m_db; }
    // Runs one statement; fails the running test (returns an invalid value) when it fails.
    QVariant value(const QString &sql, const QVariantList &values = {});
    void run(const QString &sql, const QVariantList &values = {});

private:
    QString m_name;
    QSqlDatabase m_db;
};

// Every table, index and trigger of a database (FTS shadow tables included) by "type name",
// with its SQL text normalised so that a column added by ALTER TABLE reads like one declared
// in place: white space runs become one space, and none is kept next to brackets and commas.
QMap<QString, QString> schemaOf(RawConnection &connection);

// Takes a current library back to an older schema version's tables (rows of the later columns and
// tables go with them) and sets that version.
void undoSchemaSteps(RawConnection &raw, int version);

// Writes a library file of an older schema version (20 to 25): the current schema without what
// the later versions added, holding a note with its document, a tag and a file.
void makeOlderLibrary(const QString &path, int version);

// The ids of the rows makeOlderLibrary writes.
inline const QString olderNoteId = QStringLiteral("018f0000-0000-7000-8000-000000000001");
inline const QString olderTagId = QStringLiteral("018f0000-0000-7000-8000-000000000002");
inline const QString olderResourceId = QStringLiteral("018f0000-0000-7000-8000-000000000003");

// Starts this test program again as a child process that finds the library's path in the
// environment variable; its standard error goes to the test's.
void startChildTest(QProcess &child, const char *variable, const QString &path);

} // namespace velm::testing
