/*
 * Checks the SQL driver through QSqlDatabase and QSqlQuery: opening by name, connection options,
 * binding and reading values, error texts, and the working copy's lock around writes. Most tests
 * open a fresh three-row copy, connect to it by name and run a few statements. They then look at
 * two witnesses: whether another thread can take the copy's lock, and which entries the
 * MemoryJournal has received. The Opened value stands before the connection in each test, because
 * a name leads to a copy only while something holds that copy. Tests with a _data function run
 * once per row of it.
 */
#include "memoryjournal.h"
#include "workingcopyfixture.h"

#include "store/workingcopy/sqlitedriver.h"
#include "store/workingcopy/workingcopy.h"
#include "tests/testmain.h"

#include <QDate>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <limits>
#include <thread>

#include <sqlite3.h>

namespace tst_sqlitedriver {

using namespace velm::store;
using velm::store::testing::DriverConnection;
using velm::store::testing::MemoryJournal;

namespace {

// Compared with the whole of QSqlError::text(), so any driver or database wording added around it
// would fail the tests.
const QString kPaused = QStringLiteral("The library can't be changed right now.");

// The journal is kept beside the copy so that a test can read what commits handed over while the
// copy is still open.
struct Opened {
    std::shared_ptr<MemoryJournal> journal;
    std::shared_ptr<WorkingCopy> copy;
};

// Column v holds a text, a NULL and a blob under ids 1 to 3. Tests insert id 4 or 9 where the
// write should work and id 1 where it should clash. The contents bring no entries and ask for no
// snapshot, so an ordinary committed write reaches the journal as one changeset entry.
Opened openCopy()
{
    auto journal = std::make_shared<MemoryJournal>();
    const QByteArray image = velm::store::testing::imageFromSql(
        {QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"),
         QStringLiteral("INSERT INTO t VALUES (1, 'one')"), QStringLiteral("INSERT INTO t VALUES (2, NULL)"),
         QStringLiteral("INSERT INTO t VALUES (3, x'0a0b')")});
    return {journal, WorkingCopy::open(JournalContents{image, {}, false}, journal, nullptr, QString())};
}

// Asks from a second thread, because the calling thread may itself hold the lock, and a try_lock
// by the owner would succeed on a recursive mutex and be undefined on a plain one. A lock the
// probe gets is given back at once, so asking changes nothing.
bool lockIsFree(WorkingCopy &copy)
{
    bool free = false;
    std::thread probe([&] {
        if (copy.lock().try_lock()) {
            free = true;
            copy.lock().unlock();
        }
    });
    // The join orders the probe's write before the read below, so a plain bool is enough.
    probe.join();
    return free;
}

} // namespace

class TestSqliteDriver : public QObject {
    Q_OBJECT

private slots:
    void unregisteredCopyIsLocked();
    void busyTimeout_data();
    void busyTimeout();
    void readOnlyConnectionCannotWrite();
    void oneStatementPerQuery_data();
    void oneStatementPerQuery();
    void pausedWritesAreRefused_data();
    void pausedWritesAreRefused();
    void beginStatementHoldsLockUntilCommit();
    void writingStatementHoldsLockUntilItsRowsAreDone();
    void bindsValues_data();
    void bindsValues();
    void readsColumns_data();
    void readsColumns();
    void resultIsForwardOnly();
    void lastInsertId();
    void statementErrorsCarrySqliteMessage();
    void parameterCountMismatch();
    void escapesIdentifiers();
    void outsideCommitsAreCountedWithoutWaiting();
};

// The name has a working copy's form but a fresh UUID, so no copy is registered under it. SQLite
// alone would create an empty in-memory database for such a name; the driver must report a
// connection error instead. isOpenError is checked too, since isOpen is also false for a database
// nobody tried to open.
void TestSqliteDriver::unregisteredCopyIsLocked()
{
    const QString name = QStringLiteral("file:/velmora-workingcopy-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("?vfs=memdb");
    DriverConnection connection(name);
    QVERIFY(!connection.opened());
    QVERIFY(!connection.db().isOpen());
    QVERIFY(connection.db().isOpenError());
    QCOMPARE(connection.db().lastError().driverText(), QStringLiteral("The encrypted library is locked."));
    QCOMPARE(connection.db().lastError().type(), QSqlError::ConnectionError);
}

void TestSqliteDriver::busyTimeout_data()
{
    QTest::addColumn<bool>("workingCopy");
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("timeout");

    // A working copy has a floor of 30000 ms: 5000 is raised to it, 60000 is kept, and no option
    // at all gives 30000. The plain database further down takes its 5000 as it stands.
    QTest::newRow("copy with the store's options") << true << "QSQLITE_BUSY_TIMEOUT=5000" << 30000;
    QTest::newRow("copy with a longer wait") << true << "QSQLITE_BUSY_TIMEOUT=60000" << 60000;
    QTest::newRow("copy without options") << true << "" << 30000;
    QTest::newRow("plain database") << false << "QSQLITE_BUSY_TIMEOUT=5000" << 5000;
    // Options are split at semicolons and trimmed. The leading space, the empty parts and
    // QSQLITE_OPEN_X leave the 7000 untouched.
    QTest::newRow("spaces and empty parts")
        << false << " ;QSQLITE_OPEN_X; QSQLITE_BUSY_TIMEOUT=7000 ;;" << 7000;
    // A recognised option with an unreadable number gives 0, not the default. The row after it
    // differs: an option spelled in the wrong case isn't recognised, so the default of 30000
    // stays.
    QTest::newRow("not a number") << false << "QSQLITE_BUSY_TIMEOUT=soon" << 0;
    QTest::newRow("wrong case is ignored") << false << "qsqlite_busy_timeout=10" << 30000;
}

void TestSqliteDriver::busyTimeout()
{
    QFETCH(bool, workingCopy);
    QFETCH(QString, options);
    QFETCH(int, timeout);

    Opened opened = openCopy();
    DriverConnection connection(workingCopy ? opened.copy->name() : QStringLiteral(":memory:"), options);
    QVERIFY(connection.opened());
    // The cast gives null for a driver of another class, so this also proves that the connection
    // runs on SqliteDriver and not on Qt's own SQLite driver.
    const auto *driver = qobject_cast<const SqliteDriver *>(connection.db().driver());
    QVERIFY(driver);
    QCOMPARE(driver->busyTimeoutMs(), timeout);
}

// Reading works, and the insert fails as it runs rather than as it is prepared, hence the driver
// text about fetching a row. A failed write must leave no journal entry and must give the lock
// back.
void TestSqliteDriver::readOnlyConnectionCannotWrite()
{
    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name(),
                                QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY"));
    QVERIFY(connection.opened());
    QCOMPARE(connection.rows(QStringLiteral("SELECT count(*) FROM t")), QStringList{"3"});

    QSqlQuery query(connection.db());
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO t VALUES (4, 'four')")));
    QCOMPARE(query.lastError().driverText(), QStringLiteral("Unable to fetch row"));
    QVERIFY(opened.journal->entries().empty());
    QVERIFY(lockIsFree(*opened.copy));
}

void TestSqliteDriver::oneStatementPerQuery_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("one statement") << "SELECT 1" << true;
    QTest::newRow("semicolon and white space") << "SELECT 1;  \n\t" << true;
    QTest::newRow("two statements") << "SELECT 1; SELECT 2" << false;
    // Only white space may follow the semicolon. A trailing comment is refused like a second
    // statement, although SQLite would have nothing to run for it.
    QTest::newRow("comment after the statement") << "SELECT 1; -- why" << false;
}

// The refusal already comes from prepare, so no part of the first statement has run when the
// caller sees the error.
void TestSqliteDriver::oneStatementPerQuery()
{
    QFETCH(QString, sql);
    QFETCH(bool, accepted);

    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    QSqlQuery query(connection.db());
    QCOMPARE(query.prepare(sql), accepted);
    if (accepted) {
        QVERIFY(query.exec());
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 1);
    } else {
        QCOMPARE(query.lastError().driverText(),
                 QStringLiteral("Unable to execute multiple statements at a time"));
        QCOMPARE(query.lastError().type(), QSqlError::StatementError);
    }
}

void TestSqliteDriver::pausedWritesAreRefused_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("refused");

    QTest::newRow("select") << "SELECT count(*) FROM t" << false;
    QTest::newRow("insert") << "INSERT INTO t VALUES (9, 'nine')" << true;
    QTest::newRow("begin immediate") << "BEGIN IMMEDIATE" << true;
    // sqlite3_stmt_readonly calls a plain BEGIN read-only, so that flag alone would let this one
    // through. The leading spaces and the lower case check that it is recognised however it is
    // written. SAVEPOINT is in the same position: outside a transaction it opens one.
    QTest::newRow("deferred begin") << "  begin" << true;
    QTest::newRow("savepoint") << "SAVEPOINT inner_level" << true;
}

// Runs the same text twice. While writes are paused only the select may pass; afterwards every row
// must work, which shows that the pause caused the refusal and not the statement.
void TestSqliteDriver::pausedWritesAreRefused()
{
    QFETCH(QString, sql);
    QFETCH(bool, refused);

    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    opened.copy->setWritesPaused(true);
    {
        QSqlQuery query(connection.db());
        QCOMPARE(query.exec(sql), !refused);
        if (refused) {
            QCOMPARE(query.lastError().text(), kPaused);
            QCOMPARE(query.lastError().type(), QSqlError::StatementError);
        }
    }
    // The query is gone by now, so a statement left open can't be what holds the lock. A refused
    // write must not keep it.
    QVERIFY(lockIsFree(*opened.copy));
    QVERIFY(opened.journal->entries().empty());

    opened.copy->setWritesPaused(false);
    QSqlQuery query(connection.db());
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
}

// A transaction opened by SQL text, not by QSqlDatabase::transaction(), must take the lock just
// the same and keep it until COMMIT. RELEASE ends only the savepoint: the lock is still held and
// the journal still empty after it. The insert and the update then arrive together as one entry.
void TestSqliteDriver::beginStatementHoldsLockUntilCommit()
{
    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    // exec gives back the error text, so an empty string means that the statement worked.
    QCOMPARE(connection.exec(QStringLiteral("BEGIN IMMEDIATE")), QString());
    QVERIFY(!lockIsFree(*opened.copy));
    QCOMPARE(connection.exec(QStringLiteral("INSERT INTO t VALUES (4, 'four')")), QString());
    QCOMPARE(connection.exec(QStringLiteral("SAVEPOINT s")), QString());
    QCOMPARE(connection.exec(QStringLiteral("UPDATE t SET v = 'uno' WHERE id = 1")), QString());
    QCOMPARE(connection.exec(QStringLiteral("RELEASE s")), QString());
    QVERIFY(!lockIsFree(*opened.copy));
    QVERIFY(opened.journal->entries().empty());

    QCOMPARE(connection.exec(QStringLiteral("COMMIT")), QString());
    QVERIFY(lockIsFree(*opened.copy));
    QCOMPARE(opened.journal->entries().size(), size_t(1));
}

// With RETURNING, a write outside a transaction commits when its statement ends, not when its
// first row appears. The first half drops the query after one of three rows, and destroying it
// ends the statement. The second half reads to the end while the query object lives on.
void TestSqliteDriver::writingStatementHoldsLockUntilItsRowsAreDone()
{
    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    {
        QSqlQuery query(connection.db());
        QVERIFY(query.exec(QStringLiteral("UPDATE t SET v = 'x' RETURNING id")));
        QVERIFY(query.next());
        // The statement is still running: its changes aren't committed yet.
        QVERIFY(!lockIsFree(*opened.copy));
        QVERIFY(opened.journal->entries().empty());
    }
    QVERIFY(lockIsFree(*opened.copy));
    QCOMPARE(opened.journal->entries().size(), size_t(1));

    QSqlQuery query(connection.db());
    // Ids 2 and 3 match, so two rows come back. The next() that finds no third row ends the
    // statement, which commits it as the second entry and frees the lock.
    QVERIFY(query.exec(QStringLiteral("DELETE FROM t WHERE id > 1 RETURNING id")));
    int rows = 0;
    while (query.next())
        ++rows;
    QCOMPARE(rows, 2);
    QVERIFY(lockIsFree(*opened.copy));
    QCOMPARE(opened.journal->entries().size(), size_t(2));
}

void TestSqliteDriver::bindsValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("quoted");

    // 18446744073709551614, which a signed 64-bit SQLite integer can't hold. The same bits are
    // stored and read as -2.
    const quint64 big = std::numeric_limits<quint64>::max() - 1;
    QTest::newRow("invalid") << QVariant() << "null"
                             << "NULL";
    // Null and empty are kept apart: a default QByteArray or QString is bound as NULL, while one
    // made from "" isn't null and becomes an empty blob or text.
    QTest::newRow("null byte array") << QVariant(QByteArray()) << "null"
                                     << "NULL";
    QTest::newRow("empty byte array") << QVariant(QByteArray("")) << "blob"
                                      << "X''";
    QTest::newRow("bytes") << QVariant(QByteArray("\x01\xff", 2)) << "blob"
                           << "X'01FF'";
    QTest::newRow("null string") << QVariant(QString()) << "null"
                                 << "NULL";
    QTest::newRow("empty string") << QVariant(QString("")) << "text"
                                  << "''";
    QTest::newRow("text") << QVariant(QStringLiteral("h\u00e9 'q'")) << "text"
                          << "'h\u00e9 ''q'''";
    QTest::newRow("bool") << QVariant(true) << "integer"
                          << "1";
    QTest::newRow("unsigned above the signed range")
        << QVariant(big) << "integer" << QString::number(static_cast<qint64>(big));
    QTest::newRow("double") << QVariant(2.5) << "real"
                            << "2.5";
    // A type without a storage class of its own in SQLite is bound as its text, for a QDate the
    // ISO form.
    QTest::newRow("date as text") << QVariant(QDate(2024, 2, 29)) << "text"
                                  << "'2024-02-29'";
}

// The subquery lets one placeholder feed both functions. SQLite itself then says which storage
// class and value arrived, so a mistake in how the driver reads blobs or integers can't hide one
// in how it binds them.
void TestSqliteDriver::bindsValues()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QFETCH(QString, quoted);

    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    QSqlQuery query(connection.db());
    QVERIFY(query.prepare(QStringLiteral("SELECT typeof(v), quote(v) FROM (SELECT ? AS v)")));
    query.addBindValue(value);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), type);
    QCOMPARE(query.value(1).toString(), quoted);
}

void TestSqliteDriver::readsColumns_data()
{
    QTest::addColumn<QString>("literal");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("null");
    QTest::addColumn<QVariant>("value");

    // This is 2 to the power of 53, plus 1, the first whole number a double can't hold. A detour
    // through double would give 9007199254740992.
    QTest::newRow("integer") << "9007199254740993" << int(QMetaType::LongLong) << false
                             << QVariant(qint64(9007199254740993));
    QTest::newRow("real") << "0.25" << int(QMetaType::Double) << false << QVariant(0.25);
    QTest::newRow("text") << "'t\u00e4xt'" << int(QMetaType::QString) << false
                          << QVariant(QStringLiteral("t\u00e4xt"));
    // The length is given because the bytes begin with a zero; taken as a C string the array would
    // be empty.
    QTest::newRow("blob") << "x'00ff00'" << int(QMetaType::QByteArray) << false
                          << QVariant(QByteArray("\x00\xff\x00", 3));
    // A NULL column reads as a null QString, not as an invalid QVariant, so the check of the type
    // holds for this row too.
    QTest::newRow("null") << "NULL" << int(QMetaType::QString) << true
                          << QVariant(QMetaType::fromType<QString>());
}

void TestSqliteDriver::readsColumns()
{
    QFETCH(QString, literal);
    QFETCH(int, type);
    QFETCH(bool, null);
    QFETCH(QVariant, value);

    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    QSqlQuery query(connection.db());
    QVERIFY(query.exec(QStringLiteral("SELECT %1 AS c").arg(literal)));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).metaType().id(), type);
    QCOMPARE(query.isNull(0), null);
    QCOMPARE(query.value(0).isNull(), null);
    if (!null)
        QCOMPARE(query.value(0), value);
    // The result has one column, so index 1 is out of range. isNull must say true there.
    QVERIFY(query.isNull(1));
    QCOMPARE(query.record().fieldName(0), QStringLiteral("c"));
}

// The result can't go back and doesn't know how many rows will come, hence the size of -1. first()
// works here because no row has been read yet.
void TestSqliteDriver::resultIsForwardOnly()
{
    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    QSqlQuery query(connection.db());
    QVERIFY(query.exec(QStringLiteral("SELECT id, v FROM t ORDER BY id")));
    QCOMPARE(query.size(), -1);
    QVERIFY(query.isSelect());
    QVERIFY(query.first());
    QCOMPARE(query.value(0).toInt(), 1);
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 2);
    // Positions count from 0, so the cursor already stands on 1 and the seek has nothing to do.
    // Position 0 lies behind it and can't be reached again.
    QVERIFY(query.seek(1));
    QVERIFY(!query.seek(0));
    QVERIFY(!query.previous());
    QVERIFY(!query.last());

    // Running a new statement on the same query object starts again at its first row, whatever the
    // failed moves before it did.
    QVERIFY(query.exec(QStringLiteral("SELECT id FROM t ORDER BY id")));
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    QCOMPARE(ids, QStringList({"1", "2", "3"}));
    // Past the end next() stays false, and the record still describes the column.
    QVERIFY(!query.next());
    QCOMPARE(query.record().count(), 1);
}

// SQLite picks the id, 4 after the three rows of the fixture. The test doesn't rely on that
// number: it takes the id from the query and looks the row up by it.
void TestSqliteDriver::lastInsertId()
{
    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    QSqlQuery query(connection.db());
    QVERIFY(query.exec(QStringLiteral("INSERT INTO t (v) VALUES ('new')")));
    QCOMPARE(query.numRowsAffected(), 1);
    const QVariant id = query.lastInsertId();
    QVERIFY(id.isValid());
    QCOMPARE(connection.rows(QStringLiteral("SELECT v FROM t WHERE id = %1").arg(id.toLongLong())),
             QStringList{"new"});
}

// The two stages have different driver texts: a statement that fails while running says "Unable to
// fetch row", one that can't be prepared says "Unable to execute statement". Both carry SQLite's
// own message as the database text.
void TestSqliteDriver::statementErrorsCarrySqliteMessage()
{
    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    QSqlQuery query(connection.db());
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO t VALUES (1, 'again')")));
    const QSqlError error = query.lastError();
    QCOMPARE(error.driverText(), QStringLiteral("Unable to fetch row"));
    QVERIFY2(error.databaseText().contains(QStringLiteral("UNIQUE constraint failed")),
             qPrintable(error.text()));
    // The native code is the extended one, which tells a primary key apart from other constraints.
    QCOMPARE(error.nativeErrorCode(), QString::number(SQLITE_CONSTRAINT_PRIMARYKEY));
    // The lock is free although the query with the failed insert still exists.
    QVERIFY(lockIsFree(*opened.copy));

    QVERIFY(!query.prepare(QStringLiteral("SELECT nonsense FROM")));
    QCOMPARE(query.lastError().driverText(), QStringLiteral("Unable to execute statement"));
    QVERIFY(!query.lastError().databaseText().isEmpty());
}

// prepare accepts the two placeholders, and the mismatch shows at exec, where one value is bound.
// Without that check SQLite would take the second parameter as NULL and run.
void TestSqliteDriver::parameterCountMismatch()
{
    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    QSqlQuery query(connection.db());
    QVERIFY(query.prepare(QStringLiteral("SELECT ?, ?")));
    query.addBindValue(1);
    QVERIFY(!query.exec());
    QCOMPARE(query.lastError().driverText(), QStringLiteral("Parameter count mismatch"));
}

// The name holds a space and two double quotes, so it survives only when the whole is quoted and
// each inner quote doubled. sqlite_master then shows the name as SQLite understood it.
void TestSqliteDriver::escapesIdentifiers()
{
    Opened opened = openCopy();
    DriverConnection connection(opened.copy->name());
    const QString escaped =
        connection.db().driver()->escapeIdentifier(QStringLiteral("odd \"name\""), QSqlDriver::TableName);
    QCOMPARE(connection.exec(QStringLiteral("CREATE TABLE %1 (x)").arg(escaped)), QString());
    QCOMPARE(connection.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE 'odd%'")),
             QStringList{"odd \"name\""});
}

// Where a window looks for other connections' writes: their commits are counted, its own are not,
// and the count is read while another connection holds the database in a transaction it hasn't
// committed, where a look that waited for SQLite's lock would see that commit too.
void TestSqliteDriver::outsideCommitsAreCountedWithoutWaiting()
{
    Opened opened = openCopy();
    const QString name = opened.copy->name();
    DriverConnection mine(name);
    DriverConnection other(name);
    QCOMPARE(outsideCommits(mine.db()), std::optional<qint64>(0));
    QCOMPARE(mine.exec(QStringLiteral("INSERT INTO t VALUES (4, 'four')")), QString());
    QCOMPARE(outsideCommits(mine.db()), std::optional<qint64>(0));
    QCOMPARE(other.exec(QStringLiteral("UPDATE t SET v = 'uno' WHERE id = 1")), QString());
    QCOMPARE(outsideCommits(mine.db()), std::optional<qint64>(1));
    // One here as well, but a different commit: the insert made through mine. Each connection
    // leaves out its own.
    QCOMPARE(outsideCommits(other.db()), std::optional<qint64>(1));
    // A rolled-back transaction commits nothing.
    QCOMPARE(other.exec(QStringLiteral("BEGIN IMMEDIATE")), QString());
    QCOMPARE(other.exec(QStringLiteral("DELETE FROM t")), QString());
    QCOMPARE(other.exec(QStringLiteral("ROLLBACK")), QString());
    QCOMPARE(outsideCommits(mine.db()), std::optional<qint64>(1));

    // The two flags pass the turn between the threads: the look starts once the writer is inside
    // its transaction, and the writer commits once the look is over. writerError needs no lock,
    // since this thread reads it after the join.
    std::atomic<bool> holding = false;
    std::atomic<bool> looked = false;
    QString writerError;
    std::thread writer([&] {
        DriverConnection third(name);
        writerError = third.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        if (writerError.isEmpty())
            writerError = third.exec(QStringLiteral("UPDATE t SET v = 'dos' WHERE id = 2"));
        // Set even when a statement failed, or the main thread would wait for it without end.
        holding = true;
        // Held until the look is over, or long enough for a look that waits to outlast it.
        for (int waited = 0; !looked && waited < 30000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (writerError.isEmpty())
            writerError = third.exec(QStringLiteral("COMMIT"));
    });
    while (!holding)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // No check that could return early stands between the thread's start and its join, because
    // destroying a std::thread that is still joinable ends the program. The result is kept and
    // compared afterwards.
    const std::optional<qint64> during = outsideCommits(mine.db());
    looked = true;
    writer.join();
    QCOMPARE(writerError, QString());
    QCOMPARE(during, std::optional<qint64>(1));
    QCOMPARE(outsideCommits(mine.db()), std::optional<qint64>(2));

    // A connection through Qt's own driver has no such count.
    QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain-outside"));
    QVERIFY(!outsideCommits(plain).has_value());
    // The handle has to go before removeDatabase, since Qt warns about removing a connection that
    // is still in use.
    plain = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("plain-outside"));
}

VELM_TEST_GUILESS_MAIN(TestSqliteDriver)

#include "tst_sqlitedriver.moc"

} // namespace tst_sqlitedriver
