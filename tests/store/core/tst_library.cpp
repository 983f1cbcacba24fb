/*
 * Opens SQLite libraries in a temporary folder and checks how they open, run statements and keep
 * their transactions whole. The statement tests run the same SQL through the one-shot helpers and
 * through statements kept for the connection, and expect the same answers from both. The
 * transaction tests nest bodies, make them fail at different depths, and then look at the stacks
 * and at the change queue, which must agree. A second connection on the same file often serves as
 * witness: it sees what is committed and shows which locks are held. The last tests repeat this
 * from several threads, where a connection stays in the thread that opened it.
 */
#include "document/timecodec.h"
#include "libraryfixtures.h"
#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/core/schema.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QDir>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <barrier>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tst_library {

using velm::store::allowDirectReads;
using velm::store::execute;
using velm::store::kept;
using velm::store::KeptRows;
using velm::store::Library;
using velm::store::queryRows;
using velm::store::queryValue;
using velm::store::StoreError;
using velm::testing::RawConnection;

namespace {

// Takes the id and the name, in that order. The table refuses a name of nothing but spaces, which
// several tests use to make a write fail when it runs rather than when it is compiled.
const QString insertStack =
    QStringLiteral("INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, ?, '', '')");

// Compiles its query anew at each call, so it reads through no kept statement and can be used to
// check what those leave behind.
int stackCount(Library &library)
{
    return queryValue(library.database(), "SELECT count(*) FROM stacks").toInt();
}

// Sorted by id, not by time of insertion, so a test can compare with a written-out list whichever
// connection wrote first.
QStringList stackIds(Library &library)
{
    QStringList ids;
    for (const auto &row : queryRows(library.database(), "SELECT id FROM stacks ORDER BY id"))
        ids << row.value(0).toString();
    return ids;
}

// The number at the end of a connection's name: "velm-library-7" gives 7. Another prefix, or a
// rest that is no number, gives -1, which no test takes for a real number since they ask for more
// than 0 or for an exact successor.
int connectionNumber(const QString &name)
{
    const QString prefix = QStringLiteral("velm-library-");
    if (!name.startsWith(prefix))
        return -1;
    bool ok = false;
    const int number = name.mid(prefix.size()).toInt(&ok);
    return ok ? number : -1;
}

} // namespace

// The slots share only the folder and the counter of file names, so they can run alone or in any
// order. A new test should take its file from newPath() and not rely on what another one stored.
class TestLibrary : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so no test has to check
    // the folder again.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void librariesSideBySide();
    void pagesOfANewLibrary_data();
    void pagesOfANewLibrary();
    void failedOpenLeavesNoConnection_data();
    void failedOpenLeavesNoConnection();
    void clockStampsWhatTheStoreWrites();
    void defaultNotebookComesBack();

    void statementResults();
    void bindingNullTexts();
    void statementErrors_data();
    void statementErrors();
    void rowExistsTellsRows();
    void keptStatementsSeeOtherWrites_data();
    void keptStatementsSeeOtherWrites();
    void keptStatementsAsCompiledEachTime();
    void keptQueriesAsQueriesAlone_data();
    void keptQueriesAsQueriesAlone();
    void aKeptReadingThatDoesNotCompileThrows();

    void transactions_data();
    void transactions();
    void failingBodyUndoesEverything_data();
    void failingBodyUndoesEverything();
    void innerFailureUndoesOnlyItsOwnWrites_data();
    void innerFailureUndoesOnlyItsOwnWrites();
    void failedCommitRollsBack_data();
    void failedCommitRollsBack();
    void transactionsTakeTheWriteLockFirst_data();
    void transactionsTakeTheWriteLockFirst();

    void twoThreads();
    void firstOpensFromThreads();

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    // Only makes up a name, lib1.sqlite3, then lib2.sqlite3 and so on; the file appears when
    // something opens it. It stands outside the slots, as Qt Test would otherwise look at it as a
    // test.
    QString newPath() { return m_dir.filePath(QStringLiteral("lib%1.sqlite3").arg(++m_files)); }
};

// Two libraries on one file have connections of their own, and closing one leaves the other
// working. The numbers are compared as direct successors, so no other library may be opened
// between these opens.
void TestLibrary::librariesSideBySide()
{
    const QString path = newPath();
    auto first = Library::open(path);
    auto second = Library::open(path);
    const int a = connectionNumber(first->connectionName());
    const int b = connectionNumber(second->connectionName());
    QVERIFY(a > 0);
    QCOMPARE(b, a + 1);
    QVERIFY(QSqlDatabase::connectionNames().contains(first->connectionName()));
    QVERIFY(QSqlDatabase::connectionNames().contains(second->connectionName()));

    execute(first->database(), insertStack, {"s1", "From the first"});
    QCOMPARE(stackIds(*second), QStringList{"s1"});

    // Copied before the reset, since the library that could tell its name is gone afterwards.
    const QString firstName = first->connectionName();
    first.reset();
    QVERIFY(!QSqlDatabase::connectionNames().contains(firstName));
    execute(second->database(), insertStack, {"s2", "From the second"});
    QCOMPARE(stackIds(*second), (QStringList{"s1", "s2"}));
    // The second open found the default notebook of the first and added none.
    QCOMPARE(queryValue(second->database(), "SELECT count(*) FROM notebooks WHERE is_default = 1").toInt(),
             1);

    // Names are never reused.
    auto third = Library::open(newPath());
    // The number goes up for the whole process, not for each file: this library has another path
    // and still gets the next number, although the first one's connection is closed by now.
    QCOMPARE(connectionNumber(third->connectionName()), b + 1);
}

// A new library is made of large pages, and SQLite's own fold of its log keeps to the bytes it
// folds at with its default pages; a library made before keeps its pages and its fold.
void TestLibrary::pagesOfANewLibrary_data()
{
    // The file's page size before the library first opens it, with 0 for no file at all.
    QTest::addColumn<int>("madeWith");
    QTest::addColumn<int>("pageSize");
    // Pages in the log at which SQLite folds it by itself. Times the page size it is the same
    // amount in each row: 250 * 16384, 1000 * 4096 and 500 * 8192 are all 4096000 bytes.
    QTest::addColumn<int>("foldPages");
    QTest::newRow("new") << 0 << 16384 << 250;
    QTest::newRow("made with 4 KiB pages") << 4096 << 4096 << 1000;
    QTest::newRow("made with 8 KiB pages") << 8192 << 8192 << 500;
}

void TestLibrary::pagesOfANewLibrary()
{
    QFETCH(int, madeWith);
    QFETCH(int, pageSize);
    QFETCH(int, foldPages);
    const QString path = newPath();
    if (madeWith) {
        RawConnection raw(path);
        raw.run(QStringLiteral("PRAGMA page_size = %1").arg(madeWith));
        raw.run(QStringLiteral("CREATE TABLE earlier (x)"));
        raw.run(QStringLiteral("INSERT INTO earlier VALUES ('kept')"));
    }
    {
        auto library = Library::open(path);
        QCOMPARE(queryValue(library->database(), "PRAGMA page_size").toInt(), pageSize);
        QCOMPARE(queryValue(library->database(), "PRAGMA journal_mode").toString(), QStringLiteral("wal"));
        // SQLite keeps this setting for the connection, not in the file, so the library has to set
        // it at each open to suit the page size it finds.
        QCOMPARE(queryValue(library->database(), "PRAGMA wal_autocheckpoint").toInt(), foldPages);
        // At 40000 characters the name is longer than the largest page here, so the row has to
        // spread over several pages, which the integrity check below then walks.
        execute(library->database(), insertStack, {"s1", QString(40000, QLatin1Char('p'))});
    }
    // The first library was closed at the end of its block, so this one reads the page size and
    // the rows back from the file.
    auto again = Library::open(path);
    QCOMPARE(queryValue(again->database(), "PRAGMA page_size").toInt(), pageSize);
    QCOMPARE(queryValue(again->database(), "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    QCOMPARE(stackIds(*again), QStringList{"s1"});
    // The table made before the library came is still there with its row: opening added the schema
    // beside it and did not make the file anew.
    if (madeWith)
        QCOMPARE(queryValue(again->database(), "SELECT x FROM earlier").toString(), QStringLiteral("kept"));
}

void TestLibrary::failedOpenLeavesNoConnection_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("code");
    QTest::newRow("folder that does not exist") << m_dir.filePath("missing/folder/lib.sqlite3") << 12;
    QTest::newRow("not a database") << m_dir.filePath("text.sqlite3") << 12;
}

// An open that fails throws a StoreError with a message and takes its connection out of Qt's list
// again. Without that, each failed attempt would leave a name behind for the life of the process.
void TestLibrary::failedOpenLeavesNoConnection()
{
    QFETCH(QString, path);
    QFETCH(int, code);
    QFile text(m_dir.filePath("text.sqlite3"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    // A SQLite file starts with a fixed header, which 4096 times the letter x does not have, so
    // SQLite refuses it. The file is written for both rows, though only the second one opens it.
    text.write(QByteArray(4096, 'x'));
    text.close();

    const QStringList before = QSqlDatabase::connectionNames();
    try {
        Library::open(path);
        QFAIL("the library was opened");
    } catch (const StoreError &error) {
        QCOMPARE(error.code(), code);
        QVERIFY(!error.message().isEmpty());
    }
    // The whole list is compared, so this holds whatever connections were there before.
    QCOMPARE(QSqlDatabase::connectionNames(), before);
}

void TestLibrary::clockStampsWhatTheStoreWrites()
{
    // The 12 milliseconds check the padding: they must come out as .012, not .12. UTC is given so
    // that the expected text does not depend on the machine's time zone.
    const qint64 fixed = QDateTime(QDate(2031, 7, 8), QTime(9, 10, 11, 12), Qt::UTC).toMSecsSinceEpoch();
    auto library = Library::open(newPath(), [fixed] { return fixed; });
    QCOMPARE(library->now(), QStringLiteral("2031-07-08T09:10:11.012Z"));
    const auto row = queryRows(library->database(), "SELECT created_at, updated_at FROM notebooks");
    QCOMPARE(row.size(), size_t(1));
    // The one notebook was made while the library opened, so the given clock was already in use
    // then. Calling now() twice is fine here because this clock stands still.
    QCOMPARE(row[0], (QList<QVariant>{library->now(), library->now()}));

    // Without a clock of its own the library uses the system time.
    auto system = Library::open(newPath());
    // Taken before now() is asked, and the upper bound after it, so the library's time must lie
    // between the two. This needs the milliseconds in the text: one cut to whole seconds would
    // usually fall before the lower bound.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const auto now = velm::time::parseIsoUtc(system->now());
    QVERIFY(now.has_value());
    QVERIFY(*now >= before && *now <= QDateTime::currentMSecsSinceEpoch());
}

// Asking for the default notebook makes one if there is none. With one present, both the question
// and ensureDefaultNotebook() leave the table as it is.
void TestLibrary::defaultNotebookComesBack()
{
    auto library = Library::open(newPath());
    const QSqlDatabase &db = library->database();
    const QString first = library->defaultNotebookId();
    QCOMPARE(queryValue(db, "SELECT id FROM notebooks WHERE is_default = 1").toString(), first);
    library->ensureDefaultNotebook();
    QCOMPARE(queryValue(db, "SELECT count(*) FROM notebooks").toInt(), 1);

    // Removes the row behind the library's back, so an id remembered from the earlier call would
    // now name nothing. The next call must look again and make a new notebook with a new id.
    execute(db, "DELETE FROM notebooks");
    const QString second = library->defaultNotebookId();
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    const auto rows = queryRows(db, "SELECT id, name, is_default FROM notebooks");
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0], (QList<QVariant>{second, QStringLiteral("My Notebook"), 1}));
}

void TestLibrary::statementResults()
{
    auto library = Library::open(newPath());
    const QSqlDatabase &db = library->database();
    execute(db, insertStack, {"a", "Alpha"});
    execute(db, insertStack, {"b", "Beta"});
    // The result is the number of rows changed, not of ids named: 'c' does not exist, so three ids
    // give 2.
    QCOMPARE(execute(db, "UPDATE stacks SET updated_at = ? WHERE id IN ('a', 'b', 'c')", {"later"}), 2);
    QCOMPARE(execute(db, "DELETE FROM stacks WHERE id = ?", {"none"}), 0);

    // Mixes columns with a bare NULL and a computed value, to show that a row keeps its four
    // places in order and a NULL does not shift the ones after it.
    const auto rows = queryRows(db, "SELECT id, name, NULL, length(name) FROM stacks ORDER BY id");
    QCOMPARE(rows.size(), size_t(2));
    QCOMPARE(rows[0].size(), 4);
    QCOMPARE(rows[1].value(0).toString(), QStringLiteral("b"));
    QCOMPARE(rows[1].value(1).toString(), QStringLiteral("Beta"));
    QVERIFY(rows[1].value(2).isNull());
    QCOMPARE(rows[1].value(3).toInt(), 4);
    QVERIFY(queryRows(db, "SELECT id FROM stacks WHERE id = ?", {"none"}).empty());

    QCOMPARE(queryValue(db, "SELECT name FROM stacks WHERE id = ?", {"a"}).toString(),
             QStringLiteral("Alpha"));
    // No row gives an invalid QVariant, so a caller can tell it from a text that was found.
    QVERIFY(!queryValue(db, "SELECT name FROM stacks WHERE id = ?", {"none"}).isValid());
    // Text that looks like SQL is only ever a value.
    const QString hostile = QStringLiteral("x'); DROP TABLE stacks; --");
    execute(db, insertStack, {hostile, hostile});
    QCOMPARE(queryValue(db, "SELECT name FROM stacks WHERE id = ?", {hostile}).toString(), hostile);
}

void TestLibrary::bindingNullTexts()
{
    auto library = Library::open(newPath());
    const QSqlDatabase &db = library->database();
    // A null QString is a missing text, stored as '' in a NOT NULL column.
    execute(db, "INSERT INTO app_meta (key, value) VALUES (?, ?)", {"k", QString()});
    // Only the first column is handed back, so the 0 says that the stored value is not NULL. The
    // query after it says what it is instead: a text of length 0.
    QCOMPARE(queryValue(db, "SELECT value IS NULL, value = '' FROM app_meta WHERE key = 'k'"), QVariant(0));
    QCOMPARE(queryValue(db, "SELECT typeof(value) || ':' || length(value) FROM app_meta").toString(),
             QStringLiteral("text:0"));
    // An invalid QVariant is NULL.
    execute(db, insertStack, {"s", "S"});
    execute(db, "UPDATE notebooks SET stack_id = ?", {QVariant()});
    QCOMPARE(queryValue(db, "SELECT stack_id IS NULL FROM notebooks").toInt(), 1);
    try {
        // The same statement as for "k", with an invalid QVariant in place of a null QString: here
        // it is a real NULL, and the column refuses it.
        execute(db, "INSERT INTO app_meta (key, value) VALUES (?, ?)", {"k2", QVariant()});
        QFAIL("NULL reached a NOT NULL column");
    } catch (const StoreError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("NOT NULL constraint failed")),
                 qPrintable(error.message()));
    }
}

// The rows fail at different moments: bad syntax and a missing table when the statement is
// compiled, the blank name only when it runs. Callers must not notice the difference.
void TestLibrary::statementErrors_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("driverText");
    QTest::newRow("syntax") << "SELEC 1" << QVariantList{} << "syntax error";
    QTest::newRow("missing table") << "SELECT * FROM nope WHERE id = ?" << QVariantList{1}
                                   << "no such table: nope";
    QTest::newRow("constraint at execution")
        << "INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, '  ', '', '')"
        << QVariantList{"x"} << "CHECK constraint failed";
    QTest::newRow("two statements at once") << "SELECT 1; SELECT 2" << QVariantList{} << "";
}

// Whichever helper ran the statement, the error has the same code and a message of the form
// "reason in: sql", so the statement can be found from the message alone.
void TestLibrary::statementErrors()
{
    QFETCH(QString, sql);
    QFETCH(QVariantList, values);
    QFETCH(QString, driverText);
    auto library = Library::open(newPath());
    // 0 is queryRows, 1 is execute and 2 is queryValue. All three run on one library, so a failure
    // in one form must not spoil the connection for the next.
    for (int form = 0; form < 3; ++form) {
        try {
            if (form == 0)
                queryRows(library->database(), sql, values);
            else if (form == 1)
                execute(library->database(), sql, values);
            else
                queryValue(library->database(), sql, values);
            QFAIL("the statement ran");
        } catch (const StoreError &error) {
            QCOMPARE(error.code(), StoreError::databaseFailure);
            QVERIFY2(error.message().endsWith(QStringLiteral(" in: ") + sql), qPrintable(error.message()));
            // " in: " is 5 characters, so more than that beside the statement means a reason
            // stands before it. For "SELEC 1", of 7 characters, the message must be longer than
            // 12.
            QVERIFY(error.message().size() > sql.size() + 5);
            QVERIFY2(error.message().contains(driverText), qPrintable(error.message()));
        }
    }
}

void TestLibrary::rowExistsTellsRows()
{
    auto library = Library::open(newPath());
    QVERIFY(library->rowExists("notebooks", library->defaultNotebookId()));
    QVERIFY(!library->rowExists("notebooks", "nothing"));
    // An id that exists, asked for in the wrong table: the answer depends on the table named and
    // not on the id alone.
    QVERIFY(!library->rowExists("stacks", library->defaultNotebookId()));
}

// A kept query lets go of its read as soon as it has answered: one left reading would hold the
// connection on the library as it was then, blind to what other connections write, and keep the
// log from being folded back into the file.
void TestLibrary::keptStatementsSeeOtherWrites_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("one value") << QStringLiteral("value");
    QTest::newRow("every row") << QStringLiteral("rows");
    QTest::newRow("a row exists") << QStringLiteral("exists");
    QTest::newRow("a reading left on its first row") << QStringLiteral("reading one");
    QTest::newRow("a reading to its end") << QStringLiteral("reading all");
}

void TestLibrary::keptStatementsSeeOtherWrites()
{
    QFETCH(QString, form);
    // No notebook has the id "none", so the query matches all three: the default one and the two
    // added below.
    const QString query = QStringLiteral("SELECT id FROM notebooks WHERE id != ?");
    auto library = Library::open(newPath());
    // The same file through a second connection, whose writes the first must see and which later
    // folds the log.
    auto other = Library::open(library->database().databaseName());
    // Two notebooks, so a query reading one row has another still to give.
    execute(library->database(),
            "INSERT INTO notebooks (id, name, is_default, created_at, updated_at) VALUES ('nb2', 'Second', 0, '', '')");
    execute(library->database(),
            "INSERT INTO notebooks (id, name, is_default, created_at, updated_at) VALUES ('nb3', 'Third', 0, '', '')");
    // Three rounds, so that from the second on the query runs through a statement already used and
    // let go.
    for (int round = 0; round < 3; ++round) {
        if (form == u"exists") {
            QVERIFY(library->rowExists(QStringLiteral("notebooks"), QStringLiteral("nb2")));
        } else if (form == u"rows") {
            QCOMPARE(kept(*library, query).rows({QStringLiteral("none")}).size(), std::size_t(3));
        } else if (form == u"value") {
            QVERIFY(kept(*library, query).value({QStringLiteral("none")}).isValid());
        } else {
            // Lives only in this block. With "reading one" the loop stops with two rows unread,
            // and it is the end of the reading's scope that must end the read, before the other
            // connection writes.
            KeptRows reading(*library, query, {QStringLiteral("none")});
            int read = 0;
            while (reading.next()) {
                ++read;
                if (form == u"reading one")
                    break;
            }
            QCOMPARE(read, form == u"reading one" ? 1 : 3);
        }
        execute(other->database(), insertStack, {QStringLiteral("s%1").arg(round), QStringLiteral("From the other")});
        // One more stack each round: a connection still held on its old state would answer with
        // the count of an earlier round.
        QCOMPARE(stackCount(*library), round + 1);
        // The other connection can still fold the log back in whole: nobody reads an old state.
        const auto checkpoint = queryRows(other->database(), "PRAGMA wal_checkpoint(TRUNCATE)");
        // The first column of the answer is SQLite's busy flag. It would be 1 if a reader had kept
        // the log from being folded in full.
        QCOMPARE(checkpoint.front().at(0).toInt(), 0);
    }
}

// Statements kept for the connection write and read what statements compiled for each run do,
// inside savepoints rolled back and kept, and a kept statement that failed runs again.
void TestLibrary::keptStatementsAsCompiledEachTime()
{
    // Two separate files that go through the same twelve steps, one with kept statements and one
    // without, so that any difference comes from the way the statements are run.
    auto keeping = Library::open(newPath());
    auto plain = Library::open(newPath());
    const QString insert = QStringLiteral("INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, ?, '', '')");
    const QString rename = QStringLiteral("UPDATE stacks SET name = ? WHERE id = ?");
    for (int i = 0; i < 12; ++i) {
        const QString id = QStringLiteral("s%1").arg(i % 5);
        const QString name = QStringLiteral("name %1").arg(i);
        // Answers a number that tells how the step went: the rows changed, plus 100 for a failed
        // statement or 1000 for the thrown error. The count itself is not undone with the
        // savepoint. Step 0 inserts s0 and gives 1; step 5 renames s0, then throws, and gives
        // 1001; step 6 renames s1, then fails on its taken id, and gives 101.
        const auto run = [&](Library &library, bool keep) {
            const auto write = [&](const QString &sql, const QList<QVariant> &values) {
                return keep ? kept(library, sql).execute(values) : execute(library.database(), sql, values);
            };
            return library.transaction([&] {
                int changed = 0;
                try {
                    // The nested transaction is a savepoint, and its error is caught inside the
                    // outer body. So the outer one commits in every step, also where the rename
                    // before the failure was taken back.
                    library.transaction([&] {
                        changed += write(rename, {name, id});
                        // Every third run fails inside its savepoint, the insert of a taken id others.
                        if (i % 3 == 2)
                            throw std::runtime_error("undone");
                        changed += write(insert, {id, name});
                    });
                } catch (const StoreError &error) {
                    changed += 100 * int(error.code() == StoreError::databaseFailure);
                } catch (const std::runtime_error &) {
                    changed += 1000;
                }
                return changed;
            });
        };
        // Compares step by step, so the first one that differs shows up, not only a different end
        // state.
        QCOMPARE(run(*keeping, true), run(*plain, false));
    }
    const QString read = QStringLiteral("SELECT id, name FROM stacks ORDER BY id");
    // Crosses the two: the kept reading of one library against the plain reading of the other. The
    // names are those of the first insert that held, such as "name 7" for s2, whose step 2 was
    // undone.
    QCOMPARE(kept(*keeping, read).rows({}), queryRows(plain->database(), read));
    QCOMPARE(queryRows(keeping->database(), read), queryRows(plain->database(), read));
    // The ids are i % 5, so there are five stacks in the end; s2 comes only with step 7.
    QCOMPARE(stackCount(*keeping), 5);
}

// A kept query answers what the same query compiled for its run answers, run after run, with what
// it reads changing between runs: no row, one row, many rows, NULLs and texts.
void TestLibrary::keptQueriesAsQueriesAlone_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QList<QVariant>>("values");
    QTest::newRow("many rows") << QStringLiteral("SELECT id, name FROM stacks WHERE id >= ? ORDER BY id")
                               << QList<QVariant>{QStringLiteral("s2")};
    QTest::newRow("no row") << QStringLiteral("SELECT id FROM stacks WHERE name = ?")
                            << QList<QVariant>{QStringLiteral("nobody")};
    // Tells how a null QString is bound. As an empty text it equals '' and every stack matches; as
    // NULL the comparison would not be true and none would.
    QTest::newRow("null text") << QStringLiteral("SELECT id FROM stacks WHERE ? = '' ORDER BY id")
                               << QList<QVariant>{QString()};
    // NULLIF makes NULL of the name "two", so s2 gives a NULL beside an id, and so do the rows
    // added between runs.
    QTest::newRow("null column") << QStringLiteral("SELECT NULLIF(name, 'two'), id FROM stacks WHERE id > ? ORDER BY id")
                                 << QList<QVariant>{QStringLiteral("s1")};
    QTest::newRow("count") << QStringLiteral("SELECT count(*) FROM stacks WHERE id > ?") << QList<QVariant>{QString()};
}

void TestLibrary::keptQueriesAsQueriesAlone()
{
    QFETCH(QString, sql);
    QFETCH(QList<QVariant>, values);
    auto library = Library::open(newPath());
    for (const char *row : {"s1/one", "s2/two", "s3/three"}) {
        const QStringList parts = QString::fromLatin1(row).split(u'/');
        execute(library->database(), insertStack, {parts.at(0), parts.at(1)});
    }
    // A kept reading gives each value as text, NULL as nothing, read straight from SQLite or, with
    // direct reads off, through QSqlQuery.
    const auto asTexts = [](const std::vector<QList<QVariant>> &rows) {
        QList<QStringList> texts;
        for (const QList<QVariant> &row : rows) {
            QStringList line;
            for (const QVariant &value : row)
                line.append(value.isNull() ? QStringLiteral("<null>") : value.toString());
            texts.append(line);
        }
        return texts;
    };
    const auto readKept = [&](bool direct, int columns) {
        // The switch outlasts this call, so the guard turns direct reads on again at whichever
        // return is taken.
        allowDirectReads(direct);
        const auto restore = qScopeGuard([] { allowDirectReads(true); });
        QList<QStringList> texts;
        KeptRows reading(*library, sql, values);
        // Makes sure that the reading goes the way asked for. If not, it answers a row that no
        // query here gives, and the comparison at the caller fails.
        if (reading.row().direct() != direct)
            return QList<QStringList>{{QStringLiteral("read the other way")}};
        while (reading.next()) {
            QStringList line;
            for (int i = 0; i < columns; ++i)
                line.append(reading.row().isNull(i) ? QStringLiteral("<null>") : reading.row().text(i));
            texts.append(line);
        }
        return texts;
    };
    for (int run = 0; run < 3; ++run) {
        QCOMPARE(kept(*library, sql).rows(values), queryRows(library->database(), sql, values));
        QCOMPARE(kept(*library, sql).value(values), queryValue(library->database(), sql, values));
        const QList<QStringList> alone = asTexts(queryRows(library->database(), sql, values));
        // Taken from the plain answer, 0 when that has no row. A kept reading that found a row all
        // the same would still add a line and differ.
        const int columns = alone.isEmpty() ? 0 : int(alone.front().size());
        // Direct, through QSqlQuery, then direct again, so that changing the way between two runs
        // of the same query is covered in both directions.
        QCOMPARE(readKept(true, columns), alone);
        QCOMPARE(readKept(false, columns), alone);
        QCOMPARE(readKept(true, columns), alone);
        // Changes what the next run reads. For "many rows" the answer grows from two rows to three
        // and then four, so an answer remembered from the run before would be noticed.
        execute(library->database(), insertStack, {QStringLiteral("t%1").arg(run), QStringLiteral("two")});
    }
    QCOMPARE(stackCount(*library), 6);
}

// The reading throws as it is made, before next() is called.
void TestLibrary::aKeptReadingThatDoesNotCompileThrows()
{
    auto library = Library::open(newPath());
    // Twice, because the statement is one to be kept: the failed attempt must not leave something
    // behind that the second would take for a compiled statement.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            KeptRows reading(*library, QStringLiteral("SELECT id FROM nowhere WHERE id = ?"), {QStringLiteral("x")});
            QFAIL("a reading of a table that does not exist was prepared");
        } catch (const StoreError &error) {
            QCOMPARE(error.code(), StoreError::databaseFailure);
            QVERIFY2(error.message().contains(u"nowhere"), qPrintable(error.message()));
        }
    }
    // After the failures the same connection still writes and compiles new readings.
    execute(library->database(), insertStack, {QStringLiteral("s1"), QStringLiteral("one")});
    KeptRows reading(*library, QStringLiteral("SELECT name FROM stacks WHERE id = ?"), {QStringLiteral("s1")});
    QVERIFY(reading.next());
    QCOMPARE(reading.row().text(0), QStringLiteral("one"));
    QVERIFY(!reading.next());
}

// Also gives the rows for the other tests that run in both forms of transaction.
void TestLibrary::transactions_data()
{
    QTest::addColumn<bool>("immediate");
    QTest::newRow("deferred") << false;
    QTest::newRow("immediate") << true;
}

// Runs a body in the chosen form of transaction.
template <typename Body> static decltype(auto) inTransaction(Library &library, bool immediate, Body body)
{
    // Both calls have the same type, so the choice between them keeps a reference as a reference,
    // and decltype(auto) passes it on. With plain auto the caller would get a copy.
    return immediate ? library.immediateTransaction(body) : library.transaction(body);
}

// The depths come out as 1 in the outer body, 2 in each inner one, and last the number of stacks
// the other connection sees before the commit, which is 0. The result is the length of "inner", 5,
// so the values of both bodies come through.
void TestLibrary::transactions()
{
    QFETCH(bool, immediate);
    auto library = Library::open(newPath());
    auto other = Library::open(library->database().databaseName());
    QList<int> depths;
    const int result = inTransaction(*library, immediate, [&] {
        depths << library->transactionDepth();
        execute(library->database(), insertStack, {"a", "A"});
        // The inner level takes the other form, so each of the two is also run inside the other.
        const QString inner = inTransaction(*library, !immediate, [&] {
            depths << library->transactionDepth();
            execute(library->database(), insertStack, {"b", "B"});
            return QStringLiteral("inner");
        });
        inTransaction(*library, immediate, [&] { depths << library->transactionDepth(); });
        // Nothing is visible to another connection before the outermost level commits.
        depths << stackCount(*other);
        return inner.size();
    });
    QCOMPARE(result, 5);
    QCOMPARE(depths, (QList<int>{1, 2, 2, 0}));
    QCOMPARE(library->transactionDepth(), 0);
    QCOMPARE(stackIds(*other), (QStringList{"a", "b"}));

    // A body may hand out a reference; it arrives as that same reference.
    QString holder;
    QString &same = inTransaction(*library, immediate, [&]() -> QString & { return holder; });
    // Compares addresses: an equal but copied string would not do.
    QCOMPARE(&same, &holder);
}

void TestLibrary::failingBodyUndoesEverything_data()
{
    transactions_data();
}

void TestLibrary::failingBodyUndoesEverything()
{
    QFETCH(bool, immediate);
    auto library = Library::open(newPath());

    // Any exception passes unchanged, and the outermost level undoes every write.
    try {
        inTransaction(*library, immediate, [&] {
            execute(library->database(), insertStack, {"a", "A"});
            inTransaction(*library, immediate, [&] {
                execute(library->database(), insertStack, {"b", "B"});
                // An error that is not the store's own, to show that the rollback does not depend
                // on the type thrown.
                throw std::logic_error("inner");
            });
        });
        QFAIL("the exception was lost");
    } catch (const std::logic_error &error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("inner"));
    }
    QCOMPARE(library->transactionDepth(), 0);
    QCOMPARE(stackCount(*library), 0);
    // The queue entries are undone with the stacks they stand for. One left behind would announce
    // a change that never took place.
    QCOMPARE(
        queryValue(library->database(), "SELECT count(*) FROM sync_changes WHERE kind = 'stack'").toInt(), 0);

    // The connection is usable again afterwards.
    inTransaction(*library, immediate, [&] { execute(library->database(), insertStack, {"c", "C"}); });
    QCOMPARE(stackIds(*library), QStringList{"c"});
}

void TestLibrary::innerFailureUndoesOnlyItsOwnWrites_data()
{
    transactions_data();
}

void TestLibrary::innerFailureUndoesOnlyItsOwnWrites()
{
    QFETCH(bool, immediate);
    auto library = Library::open(newPath());
    const QSqlDatabase &db = library->database();

    // An operation that writes, then fails on a later statement, called by an outer body that
    // goes on after catching its failure: none of the inner writes may be committed.
    auto failingOperation = [&] {
        // Three writes at two depths. The innermost transaction has already ended well when the
        // third write is refused, and its row must go all the same, because it belongs to the
        // level that fails.
        return library->transaction([&] {
            execute(db, insertStack, {"inner-1", "Inner"});
            library->transaction([&] { execute(db, insertStack, {"inner-2", "Deeper"}); });
            execute(db, insertStack, {"inner-3", "   "}); // refused by the table
        });
    };
    bool caught = false;
    inTransaction(*library, immediate, [&] {
        execute(db, insertStack, {"outer-1", "Before"});
        try {
            failingOperation();
        } catch (const StoreError &error) {
            caught = error.code() == StoreError::databaseFailure;
        }
        // The failed level has been left, but the outer one is still open, so the next insert
        // belongs to it and is committed with "outer-1".
        QCOMPARE(library->transactionDepth(), 1);
        execute(db, insertStack, {"outer-2", "After"});
    });
    QVERIFY(caught);
    QCOMPARE(library->transactionDepth(), 0);
    QCOMPARE(stackIds(*library), (QStringList{"outer-1", "outer-2"}));
    QStringList queued;
    for (const auto &row :
         queryRows(db, "SELECT item_id FROM sync_changes WHERE kind = 'stack' ORDER BY seq"))
        queued << row.value(0).toString();
    // The queue has the two outer stacks in the order they were written, and nothing of the three
    // inner ones.
    QCOMPARE(queued, (QStringList{"outer-1", "outer-2"}));
}

void TestLibrary::failedCommitRollsBack_data()
{
    transactions_data();
}

void TestLibrary::failedCommitRollsBack()
{
    QFETCH(bool, immediate);
    auto library = Library::open(newPath());
    const QSqlDatabase &db = library->database();
    // Foreign keys checked only at the commit make the commit itself fail.
    try {
        inTransaction(*library, immediate, [&] {
            // Set inside the body because SQLite turns it off again at the end of each
            // transaction. It lets the document of a note that does not exist be inserted, so the
            // error comes at the commit.
            execute(db, "PRAGMA defer_foreign_keys = ON");
            execute(db, insertStack, {"s", "S"});
            execute(db, "INSERT INTO note_documents (note_id, document_json, updated_at) VALUES ('no note', "
                        "'{}', '')");
        });
        QFAIL("the commit succeeded");
    } catch (const StoreError &error) {
        QCOMPARE(error.code(), StoreError::databaseFailure);
        QVERIFY2(error.message().contains(QStringLiteral("FOREIGN KEY constraint failed")),
                 qPrintable(error.message()));
    }
    QCOMPARE(library->transactionDepth(), 0);
    // The stack was a valid write, but it goes with the commit that failed.
    QCOMPARE(stackCount(*library), 0);
    // SQLite leaves a transaction open when its commit fails on a foreign key. Without a rollback
    // by the library this new one could not begin.
    inTransaction(*library, immediate, [&] { execute(db, insertStack, {"t", "T"}); });
    QCOMPARE(stackIds(*library), QStringList{"t"});
}

void TestLibrary::transactionsTakeTheWriteLockFirst_data()
{
    QTest::addColumn<bool>("immediate");
    QTest::addColumn<bool>("othersMayWrite");
    // Both forms take the write lock as they begin: a body that reads and then writes must never
    // find that another connection wrote in between.
    QTest::newRow("transaction") << false << false;
    QTest::newRow("immediate") << true << false;
}

void TestLibrary::transactionsTakeTheWriteLockFirst()
{
    QFETCH(bool, immediate);
    QFETCH(bool, othersMayWrite);
    const QString path = newPath();
    auto library = Library::open(path);
    // Gives up at once instead of waiting. The lock is held further up in this same thread, so
    // waiting could never end with the lock let go.
    RawConnection other(path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    bool wrote = false;
    inTransaction(*library, immediate, [&] {
        // Only reads, so it would not take the write lock by itself. If the transaction had not
        // taken it at the beginning, the other connection's insert would go through.
        queryValue(library->database(), "SELECT count(*) FROM stacks");
        QSqlQuery query(other.db());
        wrote = query.exec("INSERT INTO app_meta (key, value) VALUES ('other', 'x')");
    });
    QCOMPARE(wrote, othersMayWrite);
}

// Two connections write 40 rounds each, in both forms of transaction, and none of the writes may
// fail or get lost.
void TestLibrary::twoThreads()
{
    const QString path = newPath();
    // Makes the library and closes it, so the threads find it complete and only their writes
    // compete.
    Library::open(path).reset();

    constexpr int rounds = 40;
    // An exception must not leave the thread's function, so it is kept and thrown again in the
    // test's own thread. Each thread has its own pointer, read only after the wait, so no lock is
    // needed.
    auto work = [path](const QString &prefix, std::exception_ptr *failure) {
        try {
            // Opened in here because Qt lets a connection be used only in the thread that made it.
            auto library = Library::open(path);
            for (int i = 0; i < rounds; ++i) {
                library->transaction([&] {
                    execute(library->database(), insertStack, {prefix + QString::number(i), prefix});
                });
                // A read before the write, in the statement-named form.
                library->immediateTransaction([&] {
                    // Each row stores the count read just before it. If the other thread could
                    // write between this read and the insert, two rows would store the same count
                    // and the test would find fewer than 80 different values.
                    const int n = queryValue(library->database(), "SELECT count(*) FROM app_meta").toInt();
                    execute(library->database(), "INSERT INTO app_meta (key, value) VALUES (?, ?)",
                            {prefix + QString::number(i), QString::number(n)});
                });
            }
        } catch (...) {
            *failure = std::current_exception();
        }
    };
    std::exception_ptr firstFailure, secondFailure;
    std::unique_ptr<QThread> first(QThread::create(work, QStringLiteral("x"), &firstFailure));
    std::unique_ptr<QThread> second(QThread::create(work, QStringLiteral("y"), &secondFailure));
    first->start();
    second->start();
    QVERIFY(first->wait(QDeadlineTimer(120000)));
    QVERIFY(second->wait(QDeadlineTimer(120000)));
    for (const auto &failure : {firstFailure, secondFailure}) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
    }

    auto library = Library::open(path);
    // Two threads with 40 stacks each make 80, and the queue must have just as many entries.
    QCOMPARE(stackCount(*library), 2 * rounds);
    QCOMPARE(
        queryValue(library->database(), "SELECT count(*) FROM sync_changes WHERE kind = 'stack'").toInt(),
        2 * rounds);
    // Every immediate transaction saw all the rows committed before it.
    QCOMPARE(queryValue(library->database(), "SELECT count(DISTINCT value) FROM app_meta").toInt(),
             2 * rounds);
    QCOMPARE(queryValue(library->database(), "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
}

VELM_TEST_GUILESS_MAIN(TestLibrary)

// Several threads open the same new library at once: each open waits for the others and gets a
// whole library, with the schema made once and one default notebook.
void TestLibrary::firstOpensFromThreads()
{
    constexpr int threads = 8;
    constexpr int rounds = 8;
    QStringList failures;
    std::mutex failuresLock;
    for (int round = 0; round < rounds; ++round) {
        // A new file each round, so each round is again a race to make the schema; on an existing
        // file there would be nothing to make.
        const QString path = newPath();
        // Holds the openers back until all eight have arrived, so that they open as close together
        // as possible. Its count must be the number of threads started, or they would wait for
        // ever.
        std::barrier start(threads);
        std::vector<std::thread> openers;
        for (int t = 0; t < threads; ++t) {
            openers.emplace_back([&] {
                start.arrive_and_wait();
                try {
                    Library::open(path).reset();
                } catch (const StoreError &error) {
                    // The list is shared by all the openers, and a QStringList may not be changed
                    // from several threads at once.
                    const std::lock_guard<std::mutex> hold(failuresLock);
                    failures << error.message();
                }
            });
        }
        // The threads hold the path and the barrier by reference, so they must all be done before
        // the round ends and these go away.
        for (std::thread &opener : openers)
            opener.join();
        auto library = Library::open(path);
        // Checked by a new connection after the race, so it judges what is in the file and not
        // what one of the openers believed.
        QCOMPARE(library->userVersion(), velm::store::kSchemaVersion);
        QCOMPARE(
            queryValue(library->database(), "SELECT count(*) FROM notebooks WHERE is_default = 1").toInt(),
            1);
    }
    // Comes after the last round, so the message has the failures of all rounds, one on each line.
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
}

#include "tst_library.moc"

} // namespace tst_library
