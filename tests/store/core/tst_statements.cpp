#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "tests/testmain.h"

#include <QSqlDatabase>
#include <QTest>

namespace tst_statements {

using namespace velm::store;

namespace {

// Two in-memory databases with one table: rows written through the repeated statement go to
// one, the same rows through execute to the other, so each run can be compared with the plain
// form it stands for.
struct Pair {
    QSqlDatabase repeated;
    QSqlDatabase plain;

    Pair()
    {
        repeated = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("repeated"));
        plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
        for (QSqlDatabase *db : {&repeated, &plain}) {
            db->setDatabaseName(QStringLiteral(":memory:"));
            db->open();
            execute(*db, QStringLiteral("CREATE TABLE t (k INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT)"));
        }
    }
    ~Pair()
    {
        repeated.close();
        plain.close();
        repeated = plain = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("repeated"));
        QSqlDatabase::removeDatabase(QStringLiteral("plain"));
    }
};

const QString upsert = QStringLiteral(
    "INSERT INTO t (k, name, note) VALUES (?, ?, ?) ON CONFLICT (k) DO UPDATE SET name = excluded.name, note = "
    "excluded.note");

} // namespace

class TestStatements : public QObject {
    Q_OBJECT
private slots:
    void runsAgreeWithTheStatementRunAlone()
    {
        Pair dbs;
        // A null text binds '' as execute binds it, an invalid value NULL, and a later run with
        // fewer distinct values must not keep an earlier run's.
        const QList<QList<QVariant>> runs{
            {1, QStringLiteral("one"), QStringLiteral("first")},
            {2, QString(), QVariant()},
            {1, QStringLiteral("uno"), QVariant()},
            {3, QStringLiteral("three"), QStringLiteral("x")},
            {3, QStringLiteral("three"), QString()},
        };
        RepeatedStatement statement(dbs.repeated, upsert);
        for (const QList<QVariant> &values : runs)
            QCOMPARE(statement.execute(values), execute(dbs.plain, upsert, values));
        const QString read = QStringLiteral("SELECT k, name, note, note IS NULL FROM t ORDER BY k");
        QCOMPARE(queryRows(dbs.repeated, read), queryRows(dbs.plain, read));
        QCOMPARE(queryRows(dbs.repeated, read).size(), std::size_t(3));
    }

    void aFailedRunThrowsAndTheNextRunsStill()
    {
        Pair dbs;
        RepeatedStatement statement(dbs.repeated,
                                    QStringLiteral("INSERT INTO t (k, name, note) VALUES (?, ?, ?)"));
        statement.execute({1, QStringLiteral("a"), QVariant()});
        try {
            statement.execute({1, QStringLiteral("again"), QVariant()});
            QFAIL("a second row with the same key was stored");
        } catch (const StoreError &error) {
            QCOMPARE(error.code(), StoreError::databaseFailure);
        }
        QCOMPARE(statement.execute({2, QStringLiteral("b"), QVariant()}), 1);
        QCOMPARE(queryValue(dbs.repeated, QStringLiteral("SELECT group_concat(name, ',') FROM t ORDER BY k")).toString(),
                 QStringLiteral("a,b"));
    }

    void aStatementThatDoesNotCompileThrowsAtOnce()
    {
        Pair dbs;
        QVERIFY_THROWS_EXCEPTION(StoreError, RepeatedStatement(dbs.repeated, QStringLiteral("INSERT INTO nowhere VALUES (?)")));
    }
};

VELM_TEST_GUILESS_MAIN(TestStatements)

#include "tst_statements.moc"

} // namespace tst_statements
