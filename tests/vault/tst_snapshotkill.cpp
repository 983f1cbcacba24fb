/*
 * Starts its own executable again as a child that saves notes without pause, lets it die by
 * SIGKILL around the sealing of a snapshot, then opens the same folder and compares it with the
 * commits the child reported. Environment variables carry the folder, keys, seed, round, moment
 * and seal number to the child, and main takes the child's path when the folder variable is set.
 * One folder serves all the rounds, so a child starts from what the earlier kills left. The parent
 * judges a child by its exit status and its stderr, where "killed" marks a planned death and
 * "ERROR" a fault.
 */
#include "vaultfixture.h"
#include "workingcopyfixture.h"

#include "tests/testmain.h"
#include "vault/fileops.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace tst_snapshotkill {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::store::testing::DriverConnection;

namespace {

// Its mere presence turns the program into a child, so it must not be set where the tests
// themselves are started.
const char folderVariable[] = "VELMORA_SNAPSHOT_KILL_FOLDER";
const char rootVariable[] = "VELMORA_SNAPSHOT_KILL_ROOT";
const char workspaceVariable[] = "VELMORA_SNAPSHOT_KILL_WORKSPACE";
const char seedVariable[] = "VELMORA_SNAPSHOT_KILL_SEED";
const char roundVariable[] = "VELMORA_SNAPSHOT_KILL_ROUND";
const char momentVariable[] = "VELMORA_SNAPSHOT_KILL_MOMENT";
const char sealVariable[] = "VELMORA_SNAPSHOT_KILL_SEAL";

// Where a child kills itself: while the sealed snapshot is written (after saves made since its
// moment returned), just before it takes its place, right after it did, or never (the parent
// kills it at a random time).
enum Moment { duringSeal, beforeSwitch, afterSwitch, anyTime };

// SIGKILL can't be caught, so no destructor or exit handler runs. The reason is therefore flushed
// first, since the parent looks for "killed " in stderr. The abort satisfies [[noreturn]], because
// kill() is declared as a function that returns.
[[noreturn]] void killHere(const char *where)
{
    std::fprintf(stderr, "killed %s\n", where);
    std::fflush(stderr);
    ::kill(::getpid(), SIGKILL);
    std::abort();
}

// Opens the vault and saves until it is killed: each transaction adds one note, counts it and
// rewrites a large body, so that every few saves a snapshot is due; "committed <title>" is
// printed once the commit returned.
int commitForever(const QString &folder, const VaultKeys &keys, quint32 seed, int round, Moment moment, int seal)
{
    ReopenedVault opened = openVault(folder, keys);
    // The callback only prints; the parent fails the round when it finds ERROR in the output.
    opened.store->setOnWriteState([](const std::optional<QString> &problem) {
        if (problem) {
            std::fprintf(stderr, "ERROR write %s\n", qPrintable(*problem));
            std::fflush(stderr);
        }
    });
    // Shared between the saving loop and the step hook, which may run on different threads, hence
    // the atomics.
    std::atomic<int> commits{0};
    std::atomic<int> seals{0};
    std::atomic<bool> switched{false};
    if (moment != anyTime) {
        setFileStepHook([&, moment, seal](FileStep step, const QString &path) {
            const bool sealing = path.contains(QStringLiteral(".vlv.sealing"));
            // The order of the conditions matters: ++seals has to run at each write step of a
            // sealing file whatever the moment, as the rename check below compares the same
            // counter. With seal 2, the first such step makes it 1 and passes, the second makes it
            // 2 and matches.
            if (step == FileStep::write && sealing && ++seals == seal && moment == duringSeal) {
                // The seal runs beside the saves: two more of them return before the kill.
                const int at = commits;
                // With 7 commits counted, this leaves at 9. If saves had to wait for the seal, the
                // loop would never end and the parent's wait would time out.
                while (commits < at + 2)
                    std::this_thread::yield();
                killHere("during the seal");
            }
            if (step == FileStep::rename && sealing && seals == seal) {
                if (moment == beforeSwitch)
                    killHere("before the switch");
                // Only notes that the switch is under way; the kill waits for the first removal
                // step after it.
                switched = true;
            } else if (step == FileStep::removal && switched && moment == afterSwitch) {
                killHere("after the switch");
            }
        });
    }
    DriverConnection connection(opened.copy->name());
    if (!connection.opened()) {
        std::fprintf(stderr, "ERROR open\n");
        return 1;
    }
    QRandomGenerator random(seed);
    for (int k = 1;; ++k) {
        // The round is part of the title ("r3-17" is save 17 of round 3), so children working on
        // one folder don't repeat each other's titles.
        if (!saveCountedNote(connection.db(), QStringLiteral("r%1-%2").arg(round).arg(k), int(random.bounded(4000)),
                             QStringLiteral("UPDATE notes SET body = randomblob(2097152) WHERE title = 'first'")))
            return 1;
        ++commits;
        // A child that should die at a seal gives up after its 401st save, so a seal that never
        // comes ends as an ERROR instead of an endless run. With anyTime the parent ends the loop.
        if (moment != anyTime && k > 400) {
            std::fprintf(stderr, "ERROR no snapshot was sealed beside the saves\n");
            return 1;
        }
    }
}

} // namespace

class SnapshotKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedWhileASnapshotIsSealed()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("vault"));
        const auto vault = slotlessVault();
        createVault(folder, vault, libraryImage());
        // Child seeds, seal numbers and delays are all drawn from this one logged seed.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        QStringList reported;
        int killedAtMoments = 0;
        for (int round = 0; round < 16; ++round) {
            // Rounds 0, 4, 8 and 12 die during the seal, 1, 5, 9 and 13 before the switch, and so
            // on: each moment gets four rounds.
            const auto moment = Moment(round % 4);
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(folderVariable), folder);
            putKeys(environment, vault.keys, rootVariable, workspaceVariable);
            environment.insert(QString::fromLatin1(seedVariable), QString::number(random.generate()));
            environment.insert(QString::fromLatin1(roundVariable), QString::number(round));
            environment.insert(QString::fromLatin1(momentVariable), QString::number(int(moment)));
            // Gives 1 to 3. A 0 would never match, as the child's count is 1 at the first sealing
            // write.
            environment.insert(QString::fromLatin1(sealVariable), QString::number(1 + random.bounded(3)));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            QByteArray output;
            if (moment == anyTime) {
                // Opening takes its own while on a busy machine: the random time runs from the first commit.
                while (!output.contains("committed ") && child.state() == QProcess::Running && child.waitForReadyRead(60000))
                    output += child.readAllStandardOutput();
                QTest::qWait(int(random.bounded(0, 1500)));
                QCOMPARE(child.state(), QProcess::Running); // it commits until killed
                child.kill();
            }
            QVERIFY(child.waitForFinished(300000));
            // A signal gives CrashExit; the child's own "return 1" would give NormalExit and fail
            // here.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            const QByteArray errors = child.readAllStandardError();
            QVERIFY2(!errors.contains("ERROR"), errors.constData());
            if (moment != anyTime) {
                QVERIFY2(errors.contains("killed "), errors.constData());
                ++killedAtMoments;
            }
            // Titles printed before the kill can still be waiting in the pipe, so the rest is read
            // after the child has ended and added to what the loop above took.
            output += child.readAllStandardOutput();
            reported += committedTitles(output);

            ReopenedVault opened = openVault(folder, vault.keys);
            QVERIFY(opened.loaded.skipped.isEmpty());
            // Opening must have removed any half-sealed file the kill left.
            QVERIFY(QDir(folder).entryList({QStringLiteral("*.sealing*")}, QDir::Files).isEmpty());
            opened.copy->checkIntegrity();
            titlesKeptAfterKills(*opened.copy, reported, round);
            // A failed check inside a called function doesn't leave this one, so the failure has
            // to be asked for.
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%lld commits reported, %d kills at a moment of a seal", qlonglong(reported.size()), killedAtMoments);
        QVERIFY2(reported.size() >= 16, "the children committed too little to test anything");
    }
};

static int snapshotkillMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(folderVariable)) {
        return commitForever(qEnvironmentVariable(folderVariable),
                             keysFromEnvironment(rootVariable, workspaceVariable),
                             qEnvironmentVariable(seedVariable).toUInt(), qEnvironmentVariableIntValue(roundVariable),
                             Moment(qEnvironmentVariableIntValue(momentVariable)),
                             qEnvironmentVariableIntValue(sealVariable));
    }
    SnapshotKillTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(snapshotkillMain)

#include "tst_snapshotkill.moc"

} // namespace tst_snapshotkill
