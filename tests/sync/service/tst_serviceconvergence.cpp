// Three libraries in processes of their own, each with a sync service whose storage is one shared
// folder, edit at random and tell their service of every edit; the services' passes run on their
// own threads after the changes and when asked. The processes are killed at random moments and
// started again; passes in turn then run until a round changes nothing, and Python's sqlite3 must
// find the same content in all three, with every stored token in its note or in a conflict copy.
// The seed is printed; VELMORA_SYNC_SEED replays one.

#include "tests/sync/syncpeer/peerrounds.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <random>

namespace tst_serviceconvergence {

namespace {

constexpr int peerCount = 3;
constexpr int actionsPerRun = 40;

struct Peer {
    QString name;
    QString library;
    QString data;
    QString log;
    std::unique_ptr<QProcess> process;
};

// The names of the process's threads, as the system shows them.
QStringList threadNames(qint64 pid)
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

} // namespace

class TestServiceConvergence : public QObject {
    Q_OBJECT

private slots:
    void converges()
    {
        bool fixed = false;
        quint32 seed = qEnvironmentVariable("VELMORA_SYNC_SEED").toUInt(&fixed);
        if (!fixed)
            seed = QRandomGenerator::global()->generate();
        qInfo("seed %u (VELMORA_SYNC_SEED=%u replays it)", seed, seed);
        std::mt19937 random(seed);
        const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QVERIFY(QDir().mkpath(repository));
        std::vector<Peer> peers(peerCount);
        int runs = 0;
        const auto start = [&](Peer &peer) {
            peer.process = std::make_unique<QProcess>();
            peer.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            peer.process->start(QStringLiteral(VELMORA_SYNCPEER),
                                {QStringLiteral("service"), repository, peer.data, peer.library, peer.name,
                                 QString::number(seed % 100000 * 100 + ++runs), QString::number(actionsPerRun),
                                 peer.log});
            QVERIFY(peer.process->waitForStarted());
        };
        for (int i = 0; i < peerCount; ++i) {
            Peer &peer = peers[std::size_t(i)];
            peer.name = QStringLiteral("peer%1").arg(i + 1);
            peer.library = dir.filePath(peer.name + QStringLiteral(".sqlite3"));
            peer.data = dir.filePath(peer.name + QStringLiteral("-data"));
            peer.log = dir.filePath(peer.name + QStringLiteral(".log"));
            start(peer);
        }

        // The service's worker thread is there to be seen by name while the peers work (the three
        // sanitized processes start slowly on a busy machine).
        QTRY_VERIFY_WITH_TIMEOUT(threadNames(peers.front().process->processId()).contains(QStringLiteral("Velmora sync")),
                                 30000);

        int kills = 0;
        for (int k = 0; k < 5; ++k) {
            QThread::msleep(ulong(pick(300, 2500)));
            Peer &victim = peers[std::size_t(pick(0, peerCount - 1))];
            if (victim.process->state() != QProcess::Running)
                continue;
            victim.process->kill();
            QVERIFY(victim.process->waitForFinished(30000));
            ++kills;
            start(victim);
        }
        for (Peer &peer : peers) {
            QVERIFY(peer.process->waitForFinished(300000));
            QCOMPARE(peer.process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(peer.process->exitCode(), 0);
        }
        qInfo("%d kills", kills);

        // Passes in turn until a round changes nothing.
        QList<std::pair<QString, QString>> settling;
        for (const Peer &peer : peers)
            settling.append({peer.library, peer.name});
        const QString unsettled =
            velm::testing::settleWithPasses(QStringLiteral(VELMORA_SYNCPEER), QStringLiteral("folder"), repository, settling);
        QVERIFY2(unsettled.isEmpty(), qPrintable(unsettled + QStringLiteral("; seed %1").arg(seed)));

        QStringList arguments{QStringLiteral(VELMORA_LIBRARY_CHECK)};
        for (const Peer &peer : peers)
            arguments.append(peer.library);
        arguments.append(QStringLiteral("--"));
        for (const Peer &peer : peers)
            arguments.append(peer.log);
        QProcess check;
        check.start(QStringLiteral("python3"), arguments);
        QVERIFY(check.waitForFinished(120000));
        if (check.exitCode() != 0) {
            // The libraries, logs and repository say what happened; a run is hard to repeat.
            dir.setAutoRemove(false);
            qWarning("the libraries are kept in %s", qPrintable(dir.path()));
        }
        const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
        QVERIFY2(check.exitCode() == 0, qPrintable(QString::fromUtf8(said) + QStringLiteral("; seed %1").arg(seed)));
        qInfo("%s", said.trimmed().constData());
    }
};

VELM_TEST_GUILESS_MAIN(TestServiceConvergence)

#include "tst_serviceconvergence.moc"

} // namespace tst_serviceconvergence
