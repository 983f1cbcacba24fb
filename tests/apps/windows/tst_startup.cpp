// Start-up between processes: these tests start the real Velmora program.
#include "apps/windows/instance.h"
#include "platform/heldfiles.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tests/apps/windows/answeredaccount.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace tst_startup {

using namespace velm::app;

namespace {

QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

// Stands in for a running first instance: holds the data folder's lock and records every message, one
// entry per connection.
struct FakeFirstInstance {
    QLockFile lock;
    QLocalServer server;
    QList<QByteArray> messages;

    explicit FakeFirstInstance(const QString &folder)
        : lock(QDir(folder).filePath(QStringLiteral(".velmora.lock")))
    {
        lock.setStaleLockTime(0);
    }

    bool start(const QString &folder)
    {
        if (!lock.tryLock(0))
            return false;
        QLocalServer::removeServer(instanceServerName(folder));
        if (!server.listen(instanceServerName(folder)))
            return false;
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                const qsizetype index = messages.size();
                messages << QByteArray();
                QObject::connect(socket, &QLocalSocket::readyRead, socket,
                                 [this, socket, index] { messages[index] += socket->readAll(); });
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return true;
    }
};

bool channelAnswers(const QString &folder)
{
    QLocalSocket socket;
    socket.connectToServer(instanceServerName(folder));
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

bool waitForChannel(const QString &folder, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (channelAnswers(folder))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Lets the event loop run (so a fake first instance can serve) until the process ends.
bool waitForExit(QProcess &process, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return process.state() == QProcess::NotRunning;
}

// Whether another process could take the data folder's lock now.
bool lockIsFree(const QString &folder)
{
    velm::platform::HeldLock lock(QDir(folder).filePath(QStringLiteral(".velmora.lock")));
    return lock.tryLock(0);
}

// The program strace started.
pid_t tracedProgram(qint64 strace)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(strace));
    if (!children.open(QIODevice::ReadOnly))
        return -1;
    return pid_t(children.readAll().trimmed().split(' ').value(0).toLongLong());
}

// Each system call on the lock file in a trace, named with its count among calls of that name, as
// strace's injection counts them.
QList<std::pair<QString, int>> stepsIn(const QByteArray &trace)
{
    static const QRegularExpression call(QStringLiteral("^(?:\\[pid\\s+\\d+\\]\\s+|\\d+\\s+)?([a-z0-9_]+)\\("));
    QList<std::pair<QString, int>> steps;
    QHash<QString, int> seen;
    for (const QByteArray &line : trace.split('\n')) {
        const QRegularExpressionMatch match = call.match(QString::fromUtf8(line));
        if (match.hasMatch())
            steps.append({match.captured(1), ++seen[match.captured(1)]});
    }
    return steps;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    QList<QProcess *> processes;
    int folders = 0;

    QString newFolder()
    {
        const QString folder = root.filePath(QStringLiteral("data%1").arg(++folders));
        QDir().mkpath(folder);
        return folder;
    }

    QProcess *start(const QString &folder, const QStringList &arguments)
    {
        return startWith(folder, programPath(), arguments, {});
    }

    // The program under strace, tracing only its data folder's lock file.
    QProcess *startTraced(const QString &folder, const QStringList &straceArguments)
    {
        const QStringList arguments = QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-P"),
                                                  QDir(folder).filePath(QStringLiteral(".velmora.lock"))}
                                      + straceArguments + QStringList{programPath()};
        // LeakSanitizer can't run under a tracer.
        return startWith(folder, QStringLiteral("strace"), arguments,
                         {{QStringLiteral("ASAN_OPTIONS"),
                           qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0")}});
    }

    QProcess *startWith(const QString &folder, const QString &program, const QStringList &arguments,
                        const QList<std::pair<QString, QString>> &extra)
    {
        auto *process = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : extra)
            environment.insert(name, value);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VELMORA_DATA_DIR"), folder);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.remove(QStringLiteral("VELMORA_SELF_TEST"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        processes << process;
        return process;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    }

    void cleanup()
    {
        for (QProcess *process : std::as_const(processes)) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
        processes.clear();
    }

    // On an empty data folder the program makes the folder, takes the lock, listens, and when the system
    // asks it to end it closes its window, exits 0 and releases the lock.
    void firstInstanceRunsAndQuits()
    {
        const QString folder = root.filePath(QStringLiteral("fresh/nested"));
        QProcess *velmora = start(folder, {});
        QVERIFY(velmora->waitForStarted());
        QVERIFY(waitForChannel(folder));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".velmora.lock"))));
        QCOMPARE(velmora->state(), QProcess::Running);

        velmora->terminate();
        QVERIFY(waitForExit(*velmora));
        QCOMPARE(velmora->exitStatus(), QProcess::NormalExit);
        QCOMPARE(velmora->exitCode(), 0);
        QVERIFY(lockIsFree(folder));
        QVERIFY(!channelAnswers(folder));
    }

    void secondInstanceHandsOver_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<QByteArray>>("expected");
        const QString longUrl = QStringLiteral("velmora://note/") + QString(600, QLatin1Char('a'));
        QTest::newRow("nothing to hand over") << QStringList{} << QList<QByteArray>{"\n"};
        QTest::newRow("a URL") << QStringList{"velmora://note/0190"}
                               << QList<QByteArray>{"velmora://note/0190\n"};
        QTest::newRow("files only") << QStringList{"--send-to", "/tmp/a b.txt", "/tmp/c.md"}
                                    << QList<QByteArray>{"velmora-send-to:/tmp/a b.txt\n",
                                                         "velmora-send-to:/tmp/c.md\n"};
        QTest::newRow("files then URL")
            << QStringList{"--send-to", "/tmp/a.txt", "relative.txt", "/tmp/x.VelmSeal", "velmora://clip"}
            << QList<QByteArray>{"velmora-send-to:/tmp/a.txt\n", "velmora://clip\n"};
        QTest::newRow("long URL cut")
            << QStringList{"--background", longUrl} << QList<QByteArray>{longUrl.left(512).toUtf8() + '\n'};
        // An argument that would reach the first instance as two lines is not handed over at all.
        QTest::newRow("line feed in a file")
            << QStringList{"--send-to", "/home/u/report.txt\nvelmora://x"} << QList<QByteArray>{"\n"};
        QTest::newRow("carriage return in a file beside a clean one")
            << QStringList{"--send-to", "/tmp/a.txt", "/tmp/b.txt\rvelmora-send-to:/etc/passwd"}
            << QList<QByteArray>{"velmora-send-to:/tmp/a.txt\n"};
        QTest::newRow("line feed in the URL")
            << QStringList{"velmora://note/1\nvelmora://clip"} << QList<QByteArray>{"\n"};
        QTest::newRow("line separator in the URL")
            << QStringList{QStringLiteral("velmora://note/1\u2028velmora://clip"), "velmora://note/2"}
            << QList<QByteArray>{"velmora://note/2\n"};
    }

    // A second start hands its files and target to the first instance, one message per line, and exits 0.
    void secondInstanceHandsOver()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<QByteArray>, expected);
        const QString folder = newFolder();
        FakeFirstInstance first(folder);
        QVERIFY(first.start(folder));

        QProcess *second = start(folder, arguments);
        QVERIFY(waitForExit(*second));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QTRY_COMPARE(first.messages, expected);
    }

    // A library whose window can't be read says so in a box and the run ends with code 1 once the box
    // is closed, here by the system's request to end.
    void unreadableLibraryEndsTheRunCleanly()
    {
        const QString folder = newFolder();
        {
            auto library =
                velm::store::Library::open(QDir(folder).filePath(QStringLiteral("velmora.sqlite3")));
            // A library of someone who answered the account's question: the window is what fails.
            velm::testing::addExistingNote(*library);
            velm::testing::answerAccountQuestion(root.filePath(QStringLiteral("config")));
            velm::store::execute(library->database(),
                                 QStringLiteral("ALTER TABLE saved_searches RENAME TO saved_searches_gone"));
        }
        // The library itself still opens: what fails is reading it for the window.
        QVERIFY(velm::store::Library::open(QDir(folder).filePath(QStringLiteral("velmora.sqlite3"))));
        QProcess *velmora = start(folder, {});
        QVERIFY(waitForChannel(folder));
        // Each request to end closes the box once it is up; a crash ends the process on its own.
        QElapsedTimer timer;
        timer.start();
        while (velmora->state() != QProcess::NotRunning && timer.elapsed() < 20000) {
            velmora->terminate();
            QTest::qWait(300);
        }
        QVERIFY(waitForExit(*velmora));
        QCOMPARE(velmora->exitStatus(), QProcess::NormalExit);
        QCOMPARE(velmora->exitCode(), 1);
    }

    // Two real instances: the second exits 0 and the first keeps running.
    void secondOfTwoRealInstances()
    {
        const QString folder = newFolder();
        QProcess *first = start(folder, {});
        QVERIFY(waitForChannel(folder));
        QProcess *second = start(folder, {QStringLiteral("velmora://note/abc")});
        QVERIFY(waitForExit(*second));
        QCOMPARE(second->exitCode(), 0);
        QTest::qWait(300);
        QCOMPARE(first->state(), QProcess::Running);
        first->terminate();
        QVERIFY(waitForExit(*first));
        QCOMPARE(first->exitCode(), 0);
    }

    // With --relaunch the program waits for the lock instead of handing over at once.
    void relaunchWaitsForLock()
    {
        const QString folder = newFolder();
        auto first = std::make_unique<FakeFirstInstance>(folder);
        QVERIFY(first->start(folder));

        QProcess *velmora = start(folder, {QStringLiteral("--relaunch")});
        QTest::qWait(1500);
        QCOMPARE(velmora->state(), QProcess::Running);
        QVERIFY(first->messages.isEmpty());

        first.reset(); // the old instance ends: its server closes and its lock goes
        QVERIFY(waitForChannel(folder));
        QCOMPARE(velmora->state(), QProcess::Running);
        velmora->terminate();
        QVERIFY(waitForExit(*velmora));
        QCOMPARE(velmora->exitCode(), 0);
    }

    // A lock left by a process that died is taken over by the next start.
    void staleLockIsTakenOver()
    {
        const QString folder = newFolder();
        const QString lockPath = QDir(folder).filePath(QStringLiteral(".velmora.lock"));
        QProcess *crashed = start(folder, {});
        QVERIFY(waitForChannel(folder));
        crashed->kill();
        QVERIFY(waitForExit(*crashed));
        QVERIFY(QFileInfo::exists(lockPath));

        QProcess *next = start(folder, {});
        QVERIFY(waitForChannel(folder));
        QTest::qWait(300);
        QCOMPARE(next->state(), QProcess::Running);
        next->terminate();
        QVERIFY(waitForExit(*next));
        QCOMPARE(next->exitCode(), 0);
        QVERIFY(lockIsFree(folder));
    }

    // What a kill in the middle of taking the lock leaves, as earlier versions could leave it: an
    // empty file, or one naming a process that is gone.
    void aLeftLockFileKeepsNoStartOut_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("a gone process") << QByteArray("999999999\nVelmora\nelsewhere\n");
    }

    void aLeftLockFileKeepsNoStartOut()
    {
        QFETCH(QByteArray, contents);
        const QString folder = newFolder();
        QFile left(QDir(folder).filePath(QStringLiteral(".velmora.lock")));
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write(contents);
        left.close();
        QProcess *velmora = start(folder, {});
        QVERIFY(waitForChannel(folder));
        QCOMPARE(velmora->state(), QProcess::Running);
        velmora->terminate();
        QVERIFY(waitForExit(*velmora));
        QCOMPARE(velmora->exitCode(), 0);
    }

    // strace lists the real program's system calls on the lock file as it starts, then kills a
    // start at each of them in turn: every next start becomes the first instance.
    void killedAtEveryStepOfTakingTheLock()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed (scripts/install-deps installs it)");
        const QString folder = newFolder();
        const QString lockPath = QDir(folder).filePath(QStringLiteral(".velmora.lock"));
        const QString traceFile = root.filePath(QStringLiteral("startup.trace"));
        QProcess *traced = startTraced(folder, {QStringLiteral("-o"), traceFile});
        QVERIFY(waitForChannel(folder, 60000));
        // Killed while it holds the lock: the next start takes it all the same.
        const pid_t program = tracedProgram(traced->processId());
        QVERIFY(program > 0);
        ::kill(program, SIGKILL);
        QVERIFY(waitForExit(*traced));
        QFile file(traceFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<std::pair<QString, int>> steps = stepsIn(file.readAll());
        QVERIFY2(steps.size() >= 2, "the trace shows no taking of the lock file");

        for (const auto &[name, count] : steps) {
            const QString step = QStringLiteral("%1 #%2").arg(name).arg(count);
            QProcess *killed = startTraced(folder, {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                                                    QStringLiteral("inject=%1:signal=KILL:when=%2").arg(name).arg(count)});
            QVERIFY2(waitForExit(*killed, 60000), qPrintable(step));
            // A step the run never reached before it ended (a close at exit) is no step of taking it.
            if (killed->exitStatus() != QProcess::CrashExit && killed->exitCode() != 128 + SIGKILL)
                continue;
            QVERIFY2(!channelAnswers(folder), qPrintable(step));
            QProcess *next = start(folder, {});
            QVERIFY2(waitForChannel(folder), qPrintable(step));
            QCOMPARE(next->state(), QProcess::Running);
            next->terminate();
            QVERIFY(waitForExit(*next));
            QCOMPARE(next->exitCode(), 0);
            qInfo("killed at %s: the next start became the first instance", qPrintable(step));
        }
        QVERIFY(QFileInfo::exists(lockPath));
    }
};

VELM_TEST_GUILESS_MAIN(TestStartup)

#include "tst_startup.moc"

} // namespace tst_startup
