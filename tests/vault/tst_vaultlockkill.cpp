// The vault's lock against a second process, killed at every step of taking it: strace lists the
// system calls a child makes on the lock file as it opens the vault, and then kills a child at
// each of them in turn. After every kill the next open with the right passphrase opens the notes,
// and a child that holds the vault still keeps every other open out.
#include "vaultfixture.h"

#include "tests/testmain.h"
#include "vault/opening.h"
#include "vault/vaulterror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace tst_vaultlockkill {

using namespace velm;
using namespace velm::vault;
using namespace velm::vault::testing;

namespace {

const char folderVariable[] = "VELMORA_VAULT_LOCK_FOLDER";
const char modeVariable[] = "VELMORA_VAULT_LOCK_MODE";

// The child: opens the vault as an unlock does, says so, then either kills itself while holding
// it ("die") or holds it until its input closes ("hold").
int openAndHold(const QString &folder, const QByteArray &mode)
{
    try {
        VaultPins pins(nullptr);
        OpenedVault opened = vault::openVault(unlockWithPassphrase(folder, fixturePassphrase()), pins, false);
        std::printf("opened\n");
        std::fflush(stdout);
        if (mode == "die")
            ::kill(::getpid(), SIGKILL);
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        return 0;
    } catch (const std::exception &error) {
        std::printf("refused %s\n", error.what());
        return 3;
    }
}

struct Vault {
    QTemporaryDir dir;
    QString folder() const { return dir.filePath(QStringLiteral("vault")); }
    QString lockPath() const { return QDir(folder()).filePath(QStringLiteral("working-copy.lock")); }
    Vault()
    {
        const auto &created = vaultWithSlots();
        createVault(folder(), {created.manifest, created.keys}, libraryImage());
    }
};

// strace's arguments that run this program's child on the vault, tracing only the lock file.
void startChild(QProcess &child, const Vault &vault, const QByteArray &mode, const QStringList &straceArguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(folderVariable), vault.folder());
    environment.insert(QString::fromLatin1(modeVariable), QString::fromLatin1(mode));
    // LeakSanitizer can't run under a tracer; the child never gets to its exit anyway.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(environment);
    if (straceArguments.isEmpty()) {
        child.start(QCoreApplication::applicationFilePath(), {});
        return;
    }
    child.start(QStringLiteral("strace"), QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-P"),
                                                      vault.lockPath()}
                                              + straceArguments + QStringList{QCoreApplication::applicationFilePath()});
}

bool killedBySignal(const QProcess &child)
{
    // strace ends as its tracee did: killed by the same signal.
    return child.exitStatus() == QProcess::CrashExit || child.exitCode() == 128 + SIGKILL;
}

// The next open, as the lock screen's unlock makes it: true when the right passphrase opens the notes.
QString openWithPassphrase(const Vault &vault)
{
    try {
        VaultPins pins(nullptr);
        OpenedVault opened = vault::openVault(unlockWithPassphrase(vault.folder(), fixturePassphrase()), pins, false);
        return opened.workingCopy ? QString() : QStringLiteral("no working copy");
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

// Each system call on the lock file in the trace, named with its count among calls of that name,
// as strace's injection counts them: "openat" 1, "flock" 1, "write" 1, ...
QList<std::pair<QString, int>> stepsIn(const QByteArray &trace)
{
    static const QRegularExpression call(QStringLiteral("^(?:\\[pid\\s+\\d+\\]\\s+|\\d+\\s+)?([a-z0-9_]+)\\("));
    QList<std::pair<QString, int>> steps;
    QHash<QString, int> seen;
    for (const QByteArray &line : trace.split('\n')) {
        const QRegularExpressionMatch match = call.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(1);
        steps.append({name, ++seen[name]});
    }
    return steps;
}

} // namespace

class VaultLockKillTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed (scripts/install-deps installs it)");
    }

    void killedAtEveryStepOfTakingTheLock()
    {
        Vault vault;
        QTemporaryDir traceDir;
        const QString traceFile = traceDir.filePath(QStringLiteral("trace"));
        QProcess traced;
        startChild(traced, vault, "die", {QStringLiteral("-o"), traceFile});
        QVERIFY(traced.waitForFinished(120000));
        QVERIFY2(traced.readAllStandardOutput().contains("opened"), traced.readAllStandardError().constData());
        QVERIFY(killedBySignal(traced));
        QFile file(traceFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray trace = file.readAll();
        const QList<std::pair<QString, int>> steps = stepsIn(trace);
        QVERIFY2(steps.size() >= 2, trace.constData());
        // A holder killed once it holds the vault (above) leaves nothing that keeps the next open out.
        QCOMPARE(openWithPassphrase(vault), QString());

        for (const auto &[name, count] : steps) {
            const QString step = QStringLiteral("%1 #%2").arg(name).arg(count);
            QProcess child;
            startChild(child, vault, "die",
                       {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                        QStringLiteral("inject=%1:signal=KILL:when=%2").arg(name).arg(count)});
            QVERIFY(child.waitForFinished(120000));
            QVERIFY2(killedBySignal(child), qPrintable(step));
            QCOMPARE(openWithPassphrase(vault), QString());
            qInfo("killed at %s: the next open took the vault", qPrintable(step));
        }
    }

    // The kernel's lock goes with a holder killed while it holds; until then no other open gets in.
    void aRunningHolderKeepsOthersOutUntilKilled()
    {
        Vault vault;
        QProcess holder;
        startChild(holder, vault, "hold", {});
        QVERIFY(holder.waitForStarted());
        QByteArray output;
        while (!output.contains("opened") && holder.state() == QProcess::Running && holder.waitForReadyRead(120000))
            output += holder.readAllStandardOutput();
        QVERIFY2(output.contains("opened"), output.constData());
        QCOMPARE(openWithPassphrase(vault), QStringLiteral("the encrypted library is open already"));

        QProcess second;
        startChild(second, vault, "hold", {});
        QVERIFY(second.waitForFinished(120000));
        QCOMPARE(second.exitCode(), 3);
        QVERIFY(second.readAllStandardOutput().contains("refused the encrypted library is open already"));

        holder.kill();
        QVERIFY(holder.waitForFinished());
        QVERIFY(QFile::exists(vault.lockPath()));
        QCOMPARE(openWithPassphrase(vault), QString());
    }
};

static int vaultlockkillMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(folderVariable))
        return openAndHold(qEnvironmentVariable(folderVariable), qgetenv(modeVariable));
    VaultLockKillTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(vaultlockkillMain)

#include "tst_vaultlockkill.moc"

} // namespace tst_vaultlockkill
