/*
 * Kills a child process at random times while it commits notes, asks for snapshots and changes
 * generations, then opens the folder and checks that the reported commits are still there. The
 * child is this same executable, told apart by the folder variable in its environment, which also
 * hands it the keys, a seed and the round number. Fourteen rounds share one folder and one growing
 * list of reported titles, so a commit from an early round has to outlive all the later kills too.
 */
#include "vaultfixture.h"
#include "workingcopyfixture.h"

#include "tests/testmain.h"
#include "vault/crypto/keymanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace tst_vaultkill {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::store::testing::DriverConnection;

namespace {

// When this is set, main runs the committing loop and no tests, so the parent puts it only into
// the child's environment.
const char folderVariable[] = "VELMORA_VAULT_KILL_FOLDER";
const char rootVariable[] = "VELMORA_VAULT_KILL_ROOT";
const char workspaceVariable[] = "VELMORA_VAULT_KILL_WORKSPACE";
const char seedVariable[] = "VELMORA_VAULT_KILL_SEED";
const char roundVariable[] = "VELMORA_VAULT_KILL_ROUND";

// Opens the vault and commits random edits until it is killed: each transaction adds one note and
// counts it, and "committed <title>" is printed once the commit returned. Now and then it asks for
// a snapshot or a new generation; opening keeps a schema backup every time.
int commitForever(const QString &folder, const VaultKeys &keys, quint32 seed, int round)
{
    ReopenedVault opened = openVault(folder, keys);
    // Problems go to stderr as ERROR lines, which the parent searches for once the child is dead.
    opened.store->setOnWriteState([](const std::optional<QString> &problem) {
        if (problem) {
            std::fprintf(stderr, "ERROR write %s\n", qPrintable(*problem));
            std::fflush(stderr);
        }
    });
    DriverConnection connection(opened.copy->name());
    if (!connection.opened()) {
        std::fprintf(stderr, "ERROR open\n");
        return 1;
    }
    QRandomGenerator random(seed);
    for (int k = 1;; ++k) {
        // Of the 100 equally likely values, 0 to 2 ask for a snapshot, 3 asks for one under a new
        // generation, and 4 to 99 only save. A note is saved in every case.
        const quint32 action = random.bounded(100);
        if (action < 3) {
            opened.copy->requestSnapshot();
        } else if (action < 4) {
            // The flag has to be set before the request, because a new generation begins with a
            // snapshot.
            opened.store->setNewGeneration(true);
            opened.copy->requestSnapshot();
        }
        if (!saveCountedNote(connection.db(), QStringLiteral("r%1-%2").arg(round).arg(k), int(random.bounded(4000))))
            return 1;
    }
}

} // namespace

class VaultKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedWhileCommitting()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("vault"));
        const auto vault = slotlessVault();
        createVault(folder, vault, libraryImage(21));
        const quint32 seed = QRandomGenerator::global()->generate();
        // Logged because the child seeds and the delays before the kills are drawn from it; where
        // exactly a kill lands still depends on the machine.
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        QStringList reported;
        int generations = 0;
        QUuid generation = vault.manifest.generation;
        for (int round = 0; round < 14; ++round) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(folderVariable), folder);
            putKeys(environment, vault.keys, rootVariable, workspaceVariable);
            environment.insert(QString::fromLatin1(seedVariable), QString::number(random.generate()));
            environment.insert(QString::fromLatin1(roundVariable), QString::number(round));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // Opening takes its own while on a busy machine: the random time runs from the first commit.
            QByteArray output;
            // What is read while waiting is kept in output, as those titles belong to the reported
            // commits as well. The loop also ends when the child dies or stays silent for a
            // minute, and the state check below then catches a dead child.
            while (!output.contains("committed ") && child.state() == QProcess::Running && child.waitForReadyRead(60000))
                output += child.readAllStandardOutput();
            QTest::qWait(int(random.bounded(0, 1500)));
            QCOMPARE(child.state(), QProcess::Running); // it commits until killed
            child.kill();
            QVERIFY(child.waitForFinished());
            const QByteArray errors = child.readAllStandardError();
            QVERIFY2(!errors.contains("ERROR"), errors.constData());
            // A title may be in the pipe but unread when the kill comes. It was printed after its
            // commit returned, so it counts as reported.
            output += child.readAllStandardOutput();
            reported += committedTitles(output);

            ReopenedVault opened = openVault(folder, vault.keys);
            QVERIFY(opened.loaded.skipped.isEmpty());
            const QStringList titles = titlesKeptAfterKills(*opened.copy, reported, round);
            if (QTest::currentTestFailed())
                return;
            // Two titles are left out of the count. More notes than reports are fine, since a kill
            // can fall between a commit and the printing of its title; fewer would mean a lost
            // commit.
            QVERIFY(titles.size() - 2 >= reported.size());
            // Each opening writes a backup, in the child and here, so without pruning the folder
            // would grow past two files in the first rounds.
            QVERIFY(QDir(folder + QStringLiteral("/backups")).entryList(QDir::Files).size() <= 2);
            const QUuid now = opened.manifests->manifest().generation;
            // Adds 1 when the generation differs from the one seen after the previous round;
            // several changes within one round count once. The number is only logged, as chance
            // may bring none.
            generations += now != generation;
            generation = now;
        }
        qInfo("%lld commits reported, %d new generations", qlonglong(reported.size()), generations);
        // Asks for one reported commit per round on average.
        QVERIFY2(reported.size() >= 14, "the children committed too little to test anything");
    }
};

static int vaultkillMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(folderVariable)) {
        return commitForever(qEnvironmentVariable(folderVariable),
                             keysFromEnvironment(rootVariable, workspaceVariable),
                             qEnvironmentVariable(seedVariable).toUInt(), qEnvironmentVariableIntValue(roundVariable));
    }
    VaultKillTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(vaultkillMain)

#include "tst_vaultkill.moc"

} // namespace tst_vaultkill
