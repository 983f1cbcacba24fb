// Each frame SQLite appends to a library's log reaches the system in one write call, and a process
// killed after its commits leaves every one of them whole, also where a commit rewrote the
// checksums of frames it had written over.

#include "store/core/library.h"
#include "store/core/statements.h"

#include "libraryfixtures.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

namespace tst_framewrites {

using namespace velm;

namespace {

const char childVariable[] = "VELMORA_FRAMEWRITES_CHILD";
constexpr int rounds = 6;
constexpr int rowsPerRound = 240;
constexpr int rowBytes = 3000;
// A log frame: its header, then the page.
constexpr qint64 frameHeaderBytes = 24;
constexpr qint64 logHeaderBytes = 32;

// This process's write calls so far, as the kernel counts them.
qint64 writeCalls()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("syscw:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

qint64 number(const store::Library &library, const QString &sql)
{
    return store::queryValue(library.database(), sql).toLongLong();
}

// The frames the log holds while nothing folds it.
qint64 logFrames(const QString &path, qint64 pageSize)
{
    const qint64 size = QFileInfo(path + QStringLiteral("-wal")).size();
    return size <= logHeaderBytes ? 0 : (size - logHeaderBytes) / (pageSize + frameHeaderBytes);
}

QString body(int round, int row, int version)
{
    return QString(rowBytes, QChar(u'a' + (round * 7 + row + version) % 26));
}

// Each round in one transaction, in a cache of a few pages: the pages spill into the log before
// the commit, the rows written over spill again onto the same frames, and the commit rewrites
// those frames' checksums. Says each round once it is committed, and is killed after the last.
int writeRounds(const QString &path)
{
    auto library = store::Library::open(path);
    const QSqlDatabase &db = library->database();
    store::execute(db, QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    store::execute(db, QStringLiteral("PRAGMA cache_size = 4"));
    store::execute(db,
                   QStringLiteral("CREATE TABLE IF NOT EXISTS filler (round INTEGER NOT NULL, row INTEGER "
                                  "NOT NULL, body TEXT NOT NULL, PRIMARY KEY (round, row))"));
    for (int round = 1; round <= rounds; ++round) {
        library->transaction([&] {
            for (int row = 0; row < rowsPerRound; ++row)
                store::execute(db, QStringLiteral("INSERT INTO filler (round, row, body) VALUES (?, ?, ?)"),
                               {round, row, body(round, row, 0)});
            for (int row = 0; row < rowsPerRound; row += 3)
                store::execute(db, QStringLiteral("UPDATE filler SET body = ? WHERE round = ? AND row = ?"),
                               {body(round, row, 1), round, row});
        });
        std::printf("%d\n", round);
        std::fflush(stdout);
    }
    std::raise(SIGKILL);
    return 1;
}

} // namespace

class FrameWritesTest : public QObject {
    Q_OBJECT

private slots:
    // A transaction of many pages makes about one write call for each frame it appends to the log.
    void oneCallEachFrame()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        auto library = store::Library::open(path);
        const QSqlDatabase &db = library->database();
        store::execute(db, QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
        store::execute(db,
                       QStringLiteral("CREATE TABLE filler (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
        const qint64 pageSize = number(*library, QStringLiteral("PRAGMA page_size"));
        const qint64 framesBefore = logFrames(path, pageSize);
        const qint64 callsBefore = writeCalls();
        QVERIFY(callsBefore >= 0);
        library->transaction([&] {
            for (int row = 0; row < 2000; ++row)
                store::execute(db, QStringLiteral("INSERT INTO filler (id, body) VALUES (?, ?)"),
                               {row, body(0, row, 0)});
        });
        const qint64 calls = writeCalls() - callsBefore;
        const qint64 frames = logFrames(path, pageSize) - framesBefore;
        qInfo("%lld frames, %lld write calls", frames, calls);
        QVERIFY2(frames > 200, "the transaction wrote too little to tell");
        QVERIFY2(calls <= frames + 4,
                 qPrintable(QStringLiteral("%1 calls for %2 frames").arg(calls).arg(frames)));
        QCOMPARE(number(*library, QStringLiteral("SELECT count(*) FROM filler")), 2000);
    }

    // Killed right after its last commit, with the log never folded: every committed round is
    // there, each row as its last write left it, and the library is sound.
    void killedAfterCommits()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        store::Library::open(path);
        QProcess child;
        velm::testing::startChildTest(child, childVariable, path);
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QList<QByteArray> said = child.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(said.last().toInt(), rounds);
        QVERIFY2(QFileInfo(path + QStringLiteral("-wal")).size() > logHeaderBytes, "the log was folded");

        auto library = store::Library::open(path);
        QCOMPARE(store::queryValue(library->database(), QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
        QCOMPARE(number(*library, QStringLiteral("SELECT count(*) FROM filler")),
                 qint64(rounds * rowsPerRound));
        for (int round = 1; round <= rounds; ++round) {
            for (int row = 0; row < rowsPerRound; ++row) {
                const QString stored =
                    store::queryValue(library->database(),
                                      QStringLiteral("SELECT body FROM filler WHERE round = ? "
                                                     "AND row = ?"),
                                      {round, row})
                        .toString();
                QCOMPARE(stored, body(round, row, row % 3 == 0 ? 1 : 0));
            }
        }
    }
};

static int frameWritesMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return writeRounds(qEnvironmentVariable(childVariable));
    FrameWritesTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(frameWritesMain)

#include "tst_framewrites.moc"

} // namespace tst_framewrites
