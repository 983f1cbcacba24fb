/*
 * Kills a process in the middle of saving the storage settings and checks that the file still
 * holds one whole record. The executable plays both parts: with the environment variable set it
 * saves records in an endless loop, otherwise it runs the test, which starts the same executable
 * as that child. Both sides build records with recordFor, so the parent needs only the number k,
 * read back from configuredAt, to know what the file must contain. The file carries over from
 * round to round.
 */
#include "sync/service/storagesettings.h"

#include "tests/testmain.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace tst_storagesettingskill {

using namespace velm;
using storage::StorageSettings;
using storage::StorageSettingsLoad;

namespace {

const char childVariable[] = "VELMORA_STORAGE_SETTINGS_CHILD";
constexpr qint64 firstTime = 1772357400;

// The k-th record the child saves: each differs from the last, in content and in length.
StorageSettings recordFor(int k)
{
    storage::ProviderConfiguration primary;
    primary.kind = sync::ProviderKind::box;
    // k % 97 * 13 gives 0 to 1248 filler characters: k = 96 adds 1248 and k = 97 none, so a long
    // record is also followed by a much shorter one, where leftovers of the old text would show.
    primary.storageRoot = QStringLiteral("Notes %1 ").arg(k) + QString(k % 97 * 13, QLatin1Char('x'));
    StorageSettings settings;
    settings.primary = primary;
    // The record's number travels in the time: a reader gets k back by subtracting firstTime.
    settings.configuredAt = firstTime + k;
    if (k % 2) {
        storage::ProviderConfiguration copy;
        copy.kind = sync::ProviderKind::folder;
        copy.storageRoot = QStringLiteral("/srv/copy");
        settings.secondary = copy;
    }
    if (k % 3 == 0) {
        storage::MigrationState move(primary, storage::ProviderConfiguration(),
                                     sync::MigrationPhase::copying);
        move.id = QStringLiteral("move-%1").arg(k);
        move.startedAt = settings.configuredAt;
        move.itemsDone = k;
        move.itemsTotal = k * 2;
        settings.migration = move;
    }
    return settings;
}

// Saves record after record until it is killed, going on from the record it finds; prints the
// number of its first record once that is saved.
int saveForever(const QString &folder)
{
    const auto location = storage::storageSettingsPath(folder);
    const StorageSettingsLoad found = storage::loadStorageSettings(location);
    // With record 41 in the file the child goes on at 42; a file that did not load starts it at 0.
    const int first =
        found.status == StorageSettingsLoad::loaded ? int(found.settings.configuredAt - firstTime) + 1 : 0;
    for (int k = first;; ++k) {
        storage::saveStorageSettings(location, recordFor(k));
        if (k == first) {
            std::printf("%d\n", k);
            // Output to a pipe is buffered, so without the flush the number would be lost when the
            // child is killed.
            std::fflush(stdout);
        }
    }
}

} // namespace

class StorageSettingsKillTest : public QObject {
    Q_OBJECT

private slots:
    // Killed at any moment of a save, the file is the whole of one record the child saved, no
    // earlier than the one it had finished when it said so.
    void killedWhileSaving()
    {
        QTemporaryDir dir;
        const auto location = storage::storageSettingsPath(dir.path());
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int latest = -1;
        for (int round = 0; round < 30; ++round) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), dir.path());
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForReadyRead(30000));
            // bounded leaves out its upper end, so the child saves for 1 to 119 ms more.
            QTest::qWait(int(random.bounded(1, 120)));
            QCOMPARE(child.state(), QProcess::Running);
            child.kill();
            QVERIFY(child.waitForFinished());
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            bool isNumber = false;
            const int firstSaved = child.readAllStandardOutput().trimmed().toInt(&isNumber);
            QVERIFY(isNumber);
            // The child resumes from the file the last kill left, so its first number also proves
            // that it could read that file.
            QCOMPARE(firstSaved, latest + 1);

            const StorageSettingsLoad load = storage::loadStorageSettings(location);
            QCOMPARE(load.status, StorageSettingsLoad::loaded);
            const int k = int(load.settings.configuredAt - firstTime);
            QVERIFY2(
                k >= firstSaved && load.settings == recordFor(k),
                qPrintable(QStringLiteral("round %1: record %2 after %3").arg(round).arg(k).arg(firstSaved)));
            latest = k;
        }
        qInfo("%d records saved", latest + 1);
        // Each round adds at least one record, which alone brings latest to 29 after 30 rounds; 40
        // demands that some children got past their first save.
        QVERIFY2(latest >= 40, "the children saved too little to test anything");
    }
};

static int storagesettingskillMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return saveForever(qEnvironmentVariable(childVariable));
    StorageSettingsKillTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(storagesettingskillMain)

#include "tst_storagesettingskill.moc"

} // namespace tst_storagesettingskill
