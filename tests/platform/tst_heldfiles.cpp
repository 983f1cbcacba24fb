// A held file is a lock file: while one process holds it nobody else makes it, and a holder killed at
// any moment leaves either nothing or a whole file, whose process id tells the next taker at once
// that it is stale. A file left empty would make every later taker wait out QLockFile's stale time.

#include "platform/heldfiles.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace tst_heldfiles {

using velm::platform::HeldFile;
using velm::platform::HeldLock;

namespace {

const char childVariable[] = "VELMORA_HELD_FILE_CHILD";

// What QLockFile itself writes for this process, so that its stale-lock check can read ours.
QByteArray lockContents()
{
    QTemporaryDir dir;
    QLockFile sample(dir.filePath(QStringLiteral("sample.lock")));
    if (!sample.tryLock(0))
        return {};
    QFile file(sample.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes and gives up the file over and over until it is killed.
int holdForever(const QString &path)
{
    const QByteArray bytes = lockContents();
    std::printf("started\n");
    std::fflush(stdout);
    for (;;) {
        HeldFile held;
        held.create(path, bytes);
    }
}

} // namespace

class HeldFilesTest : public QObject {
    Q_OBJECT

private slots:
    void heldByOneAtATime()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("folder.lock"));
        const QByteArray bytes = lockContents();
        QVERIFY(!bytes.isEmpty());
        {
            HeldFile first;
            QCOMPARE(first.create(path, bytes), HeldFile::held);
            QVERIFY(first.isHeld());
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);

            HeldFile second;
            QCOMPARE(second.create(path, bytes), HeldFile::exists);
            QVERIFY(!second.isHeld());
            // A QLockFile in this same process sees a live holder and doesn't take the file.
            QLockFile other(path);
            QVERIFY(!other.tryLock(0));
            QCOMPARE(other.error(), QLockFile::LockFailedError);
        }
        QVERIFY(!QFile::exists(path));

        HeldFile nowhere;
        QCOMPARE(nowhere.create(dir.filePath(QStringLiteral("missing/folder.lock")), bytes), HeldFile::failed);
        QVERIFY(!nowhere.isHeld());
        // Nothing else is left in the folder: no temporary file beside the lock.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Killed at any moment, the holder leaves no file or a whole one naming it, and QLockFile takes
    // that over without waiting for the file to age.
    void killedHolderLeavesAWholeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("folder.lock"));
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int left = 0;
        for (int round = 0; round < 60; ++round) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), path);
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            QVERIFY2(child.waitForReadyRead(60000), child.readAllStandardError().constData());
            QTest::qWait(int(random.bounded(1, 20)));
            const qint64 holder = child.processId();
            child.kill();
            QVERIFY(child.waitForFinished());
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                         .filter(QStringLiteral(".tmp")),
                     QStringList());
            if (!QFile::exists(path))
                continue;
            ++left;
            QLockFile taker(path);
            qint64 pid = 0;
            QString host;
            QString program;
            QVERIFY2(taker.getLockInfo(&pid, &host, &program),
                     qPrintable(QStringLiteral("round %1: the lock file can't be read (%2 bytes)")
                                    .arg(round)
                                    .arg(QFileInfo(path).size())));
            QCOMPARE(pid, holder);
            // Stale because its holder is gone, not because of its age.
            taker.setStaleLockTime(60 * 60 * 1000);
            QVERIFY2(taker.tryLock(0), qPrintable(QStringLiteral("round %1: not taken over").arg(round)));
            taker.unlock();
        }
        qInfo("%d of 60 kills left the file", left);
    }

    // A held lock keeps out every other taker, its own kind and QLockFile, and QLockFile's keeps it
    // out; it names its holder as QLockFile does, and the file stays when it is let go.
    void aHeldLockKeepsOthersOut()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("program.lock"));
        {
            HeldLock first(path);
            QVERIFY(first.tryLock(0));
            QVERIFY(first.isLocked());
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), lockContents());

            HeldLock second(path);
            QElapsedTimer waited;
            waited.start();
            QVERIFY(!second.tryLock(150));
            QVERIFY(waited.elapsed() >= 140);
            QVERIFY(second.heldElsewhere());
            QLockFile other(path);
            QVERIFY(!other.tryLock(0));
            first.unlock();
            QVERIFY(second.tryLock(0));
        }
        QVERIFY(QFile::exists(path));

        QLockFile qt(dir.filePath(QStringLiteral("qt.lock")));
        QVERIFY(qt.tryLock(0));
        HeldLock behind(qt.fileName());
        QVERIFY(!behind.tryLock(0));
        QVERIFY(behind.heldElsewhere());
        qt.unlock();
        QVERIFY(behind.tryLock(0));

        HeldLock nowhere(dir.filePath(QStringLiteral("missing/program.lock")));
        QVERIFY(!nowhere.tryLock(0));
        QVERIFY(!nowhere.heldElsewhere());
    }
};

static int heldfilesMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return holdForever(qEnvironmentVariable(childVariable));
    HeldFilesTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(heldfilesMain)

#include "tst_heldfiles.moc"

} // namespace tst_heldfiles
