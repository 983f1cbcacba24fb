#include "store/core/library.h"
#include "store/core/logfolding.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

namespace tst_logfolding {

using velm::store::execute;
using velm::store::Library;
using velm::store::LogFolding;
using velm::store::queryValue;

namespace {

// The stacks the library file itself holds, its log left aside: what has been folded into it.
int foldedStacks(const QString &path)
{
    const QString name = QStringLiteral("folded-view");
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral("file:%1?immutable=1").arg(path));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"));
        if (db.open())
            count = queryValue(db, QStringLiteral("SELECT count(*) FROM stacks")).toInt();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

// Commits of a few pages each: a stack with a long name.
void addStacks(Library &library, LogFolding &folding, int from, int count)
{
    for (int i = from; i < from + count; ++i) {
        library.transaction([&] {
            execute(library.database(),
                    QStringLiteral("INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, ?, '', '')"),
                    {QStringLiteral("s%1").arg(i), QString(12000, QLatin1Char('a' + i % 26))});
        });
        folding.committed();
    }
}

int autocheckpoint(Library &library)
{
    return queryValue(library.database(), QStringLiteral("PRAGMA wal_autocheckpoint")).toInt();
}

struct SmallCap {
    qint64 before = LogFolding::capBytes();
    explicit SmallCap(qint64 bytes) { LogFolding::capBytes() = bytes; }
    ~SmallCap() { LogFolding::capBytes() = before; }
};

} // namespace

class TestLogFolding : public QObject {
    Q_OBJECT

private slots:
    // While the run lasts the writer's commits fold nothing themselves; the thread folds what
    // they wrote once asked, and the connection gets its own folding back afterwards.
    void foldsOffTheWriter_data()
    {
        QTest::addColumn<int>("commits");
        QTest::newRow("one commit") << 1;
        QTest::newRow("past SQLite's own fold") << 400; // about 5 MB
    }
    void foldsOffTheWriter()
    {
        QFETCH(int, commits);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lib.sqlite3"));
        auto library = Library::open(path);
        execute(library->database(), QStringLiteral("PRAGMA wal_autocheckpoint = 777"));
        {
            LogFolding folding(*library);
            QCOMPARE(autocheckpoint(*library), 0);
            addStacks(*library, folding, 0, commits);
            QVERIFY(folding.waitFolded(-1));
            QCOMPARE(foldedStacks(path), commits);
            QCOMPARE(queryValue(library->database(), QStringLiteral("SELECT count(*) FROM stacks")).toInt(), commits);
        }
        QCOMPARE(autocheckpoint(*library), 777);
        QCOMPARE(queryValue(library->database(), QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
    }

    // Past its cap the log asks the writer to wait for a fold; once everything is folded the next
    // commit starts the log again from its beginning and the ask ends.
    void aLongLogAsksTheWriterToWait()
    {
        const SmallCap cap(200 * 1024);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lib.sqlite3"));
        auto library = Library::open(path);
        LogFolding folding(*library);
        QVERIFY(!folding.overCap());
        // A reader's old snapshot keeps every fold from finishing, so the log grows past the cap
        // however fast the folding keeps up on this machine.
        const QString readerName = QStringLiteral("old-snapshot");
        {
            QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), readerName);
            reader.setDatabaseName(path);
            QVERIFY(reader.open());
            execute(reader, QStringLiteral("BEGIN"));
            QCOMPARE(queryValue(reader, QStringLiteral("SELECT count(*) FROM stacks")).toInt(), 0);
            addStacks(*library, folding, 0, 39);
            QVERIFY(folding.waitFolded(-1));
            execute(reader, QStringLiteral("COMMIT"));
            reader.close();
        }
        QSqlDatabase::removeDatabase(readerName);
        addStacks(*library, folding, 39, 1);
        QVERIFY(folding.waitFolded(-1));
        QVERIFY(folding.overCap());
        // Nothing committed since the last fold: the log is folded whole and starts again.
        addStacks(*library, folding, 40, 1);
        QVERIFY(folding.waitFolded(-1));
        QVERIFY(!folding.overCap());
        QCOMPARE(foldedStacks(path), 41);
    }

    // A library written without a log: nothing is taken over and nobody waits.
    void withoutALogNothingChanges()
    {
        QTemporaryDir dir;
        auto library = Library::open(dir.filePath(QStringLiteral("lib.sqlite3")));
        QCOMPARE(queryValue(library->database(), QStringLiteral("PRAGMA journal_mode = DELETE")).toString(),
                 QStringLiteral("delete"));
        const int before = autocheckpoint(*library);
        {
            LogFolding folding(*library);
            addStacks(*library, folding, 0, 3);
            QVERIFY(folding.waitFolded(0));
            QVERIFY(!folding.overCap());
            QCOMPARE(autocheckpoint(*library), before);
        }
        QCOMPARE(queryValue(library->database(), QStringLiteral("SELECT count(*) FROM stacks")).toInt(), 3);
    }
};

VELM_TEST_GUILESS_MAIN(TestLogFolding)

#include "tst_logfolding.moc"

} // namespace tst_logfolding
