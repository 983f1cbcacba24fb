/*
 * Kills a change of the library's form at a chosen moment and checks that the next launch still
 * finds a whole library. The test program plays two parts: as the parent it copies a ready-made
 * library, starts itself again with the job in the environment, and waits; as the child it runs
 * the one change, then recovery, and dies by SIGKILL at a given step or whenever the parent
 * decides. The parent then runs recovery itself and compares what it can open with the states
 * recorded beforehand. Nothing but the data folder, the environment, the output streams and the
 * exit status passes between the two, so a fresh copy is needed for each run.
 */
#include "vaultfixture.h"

#include "store/core/library.h"
#include "tests/testmain.h"
#include "vault/backups.h"
#include "vault/crypto/keymanager.h"
#include "vault/fileops.h"
#include "vault/migration.h"
#include "vault/opening.h"
#include "vault/vaulterror.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace tst_migrationkill {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;

namespace {

// The parent sets these variables and the child reads them, so both sides must use the same names.
// The presence of the operation alone makes the program act as the child.
const char operationVariable[] = "VELMORA_MIGRATION_KILL_OPERATION";
const char dataVariable[] = "VELMORA_MIGRATION_KILL_DATA";
const char otherVariable[] = "VELMORA_MIGRATION_KILL_OTHER";
const char rootVariable[] = "VELMORA_MIGRATION_KILL_ROOT";
const char manifestVariable[] = "VELMORA_MIGRATION_KILL_MANIFEST";
const char atVariable[] = "VELMORA_MIGRATION_KILL_AT";
// Shared by both sides: the child sets this passphrase in rekey and passphrase runs, and the
// parent tries it afterwards.
const QString newPassphrase = QStringLiteral("the passphrase after the compromise");

// Where the child notes each recovery key it showed the user, as the user would write it down:
// beside the data folder, made durable before the child goes on.
QString shownKeysFile(const QString &dataFolder)
{
    // The file sits next to the data folder, not in it, so the check of leftover names in the data
    // folder doesn't meet it, and it goes away with the run's temporary folder.
    return dataFolder + QStringLiteral(".shown-keys");
}

bool showKey(const QString &dataFolder, const RecoveryKey &key)
{
    // This writes through QFile directly, so noting a key does not count as one of the steps at
    // which the child may be killed.
    QFile file(shownKeysFile(dataFolder));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error("the shown key can't be noted");
    file.write(key.toString().toUtf8() + '\n');
    // SIGKILL throws away whatever is still in the process's own buffer. The flush hands the line
    // to the kernel before the change goes on, so a key that may already open the vault is never
    // missing from the notes.
    file.flush();
    ::fsync(file.handle());
    return true;
}

// Every recovery key the user holds: the one made with the vault, and each one shown since.
QList<RecoveryKey> heldRecoveryKeys(const QString &dataFolder)
{
    // The order matters to the caller: the key made with the vault comes first and the latest
    // shown one last. With no notes file the list holds just the first. The newline that ends each
    // note leaves an empty last piece after the split, which is skipped.
    QList<RecoveryKey> keys{vaultWithSlots().recoveryKey};
    QFile file(shownKeysFile(dataFolder));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                keys.append(RecoveryKey::parse(QString::fromUtf8(line)));
    }
    return keys;
}

OpenedVault openWithRoot(const QString &dataFolder, const QByteArray &root)
{
    // Static, so that the pins outlive this call and the opened vault that is returned from it.
    static VaultPins pins(nullptr);
    const QString folder = vaultFolder(dataFolder);
    return vault::openVault(unlockWithDeviceKey(folder, root), pins, isRestored(folder));
}

// Runs one change of the library's form, and then the next launch's recovery, and kills itself
// at the n-th file write, rename or removal they make.
int changeUntilKilled()
{
    const QString operation = qEnvironmentVariable(operationVariable);
    const QString data = qEnvironmentVariable(dataVariable);
    const QString other = qEnvironmentVariable(otherVariable);
    const QByteArray root = QByteArray::fromHex(qgetenv(rootVariable));
    // A value of 0 never matches, because the count is raised before it is compared and so starts
    // at 1. With 3, the third step kills; with 0, the child runs to its end unless the parent
    // kills it.
    const int at = qEnvironmentVariableIntValue(atVariable);
    int steps = 0;
    // Called once the inputs are read and any vault is opened, so that steps are counted from the
    // change itself and not from the preparation. The standard error stream is unbuffered, so the
    // parent sees the word at once.
    const auto arm = [&] {
        // For a parent that kills at a moment of its own choosing rather than at a step.
        std::fprintf(stderr, "ready\n");
        setFileStepHook([&](FileStep, const QString &) {
            // SIGKILL can't be caught, so no destructor, handler or buffer flush runs, as when a
            // process is ended by force.
            if (++steps == at)
                ::kill(::getpid(), SIGKILL);
        });
    };
    try {
        if (operation == QLatin1String("enable")) {
            const VaultManifest manifest = VaultManifest::fromJson(readFile(qEnvironmentVariable(manifestVariable)));
            const VaultKeys keys = keymanager::unlockWithDeviceKey(root, manifest);
            arm();
            enableEncryption(data, manifest, keys).reset();
        } else if (operation == QLatin1String("restore")) {
            arm();
            restoreEncryptedBackup(data, other);
        } else {
            OpenedVault opened = openWithRoot(data, root);
            releaseForChange(opened);
            arm();
            if (operation == QLatin1String("disable"))
                disableEncryption(data, *opened.workingCopy, *opened.store);
            else if (operation == QLatin1String("backup"))
                writeEncryptedBackup(*opened.workingCopy, *opened.store, other);
            else if (operation == QLatin1String("rekey"))
                replaceKeys(data, *opened.workingCopy, *opened.store, newPassphrase,
                            [&](const RecoveryKey &key) { return showKey(data, key); });
            else if (operation == QLatin1String("passphrase"))
                opened.store->manifestStore()->changePassphrase(newPassphrase);
            else if (operation == QLatin1String("recovery")) {
                // The new key is shown before the manifest that accepts it is merged. A kill
                // between the two leaves the old key working, and the user holds both. In the
                // other order, a kill could leave a vault that opens only with a key nobody saw.
                const std::shared_ptr<VaultManifestStore> store = opened.store->manifestStore();
                keymanager::RecoveryChange change = keymanager::replaceRecoveryKey(store->manifest(), store->keys());
                showKey(data, change.recoveryKey);
                store->mergeSlots(change.manifest);
            } else
                throw std::runtime_error("unknown operation");
        }
        // The step hook is still armed here, so the kill may also land inside recovery. The parent
        // then recovers a second time, which means recovery has to cope with its own interruption.
        recoverMigration(data);
    } catch (const std::exception &error) {
        // The parent looks for this word to tell a change that failed from one that was stopped.
        std::fprintf(stderr, "ERROR %s\n", error.what());
        return 1;
    }
    std::printf("done after %d steps\n", steps);
    return 0;
}

// The libraries every run starts from, made once.
struct Templates {
    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration. Destroying the struct removes the folder with all the libraries
    // in it.
    QTemporaryDir dir;
    QString plain = dir.filePath(QStringLiteral("plain"));
    QString encrypted = dir.filePath(QStringLiteral("encrypted"));
    QString backup = dir.filePath(QStringLiteral("backup"));
    QString other = dir.filePath(QStringLiteral("other"));
    QString manifest = dir.filePath(QStringLiteral("manifest.json"));
    // Large enough that its snapshot is several packed chunks and an attachment many stream
    // chunks, so that a kill can land in the middle of writing either.
    QString larger = dir.filePath(QStringLiteral("larger"));
    LibraryState library;
    LibraryState otherLibrary;
    LibraryState largerLibrary;

    Templates()
    {
        const auto &created = vaultWithSlots();
        makePlainLibrary(plain, QStringLiteral("killed-token-5f1"), 3, 3);
        library = plainState(plain);
        makePlainLibrary(larger, QStringLiteral("killed-token-large"), 4000, 6);
        {
            // The block closes the library before its state is read below.
            const auto opened = store::Library::open(libraryFile(larger));
            QRandomGenerator random(5);
            for (int i = 0; i < 16; ++i) {
                // The sizes differ by 4321 bytes each, from 1048576 for the first to 1113391 for
                // the last, so most do not end on a round boundary. The fixed seed keeps the
                // random content the same from run to run.
                QByteArray bytes(1048576 + 4321 * i, Qt::Uninitialized);
                random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
                QBuffer buffer(&bytes);
                opened->addResource(buffer, QStringLiteral("photo%1.jpg").arg(i), QStringLiteral("photo"), QString(), QString());
            }
        }
        largerLibrary = plainState(larger);
        // The encrypted library starts as a copy of the plain one, so the one recorded state
        // serves as the expected content for both forms and for the backup made from it.
        copyTree(plain, encrypted);
        encryptDataFolder(encrypted, created.manifest, created.keys);
        {
            VaultPins pins(nullptr);
            OpenedVault opened = openDataVault(encrypted, created.keys, pins);
            writeEncryptedBackup(*opened.workingCopy, *opened.store, backup);
        }
        // Its content has other counts and another token than the main library, so that a restore
        // has a before and an after that can be told apart.
        makePlainLibrary(other, QStringLiteral("other-device"), 2, 1);
        otherLibrary = plainState(other);
        writeFile(manifest, created.manifest.toJson());
    }
};

} // namespace

// Each test runs the child against a copy of a template and hands the result to checkLaunch. A
// failed check inside checkLaunch returns only from checkLaunch, so a caller has to ask whether
// the test has failed before it goes on to another run.
class MigrationKillTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Templates> templates;

    // What the next launch finds after the child stopped, wherever it stopped: a library in one
    // form, equal to the one before or after the change, with every attachment, and nothing
    // half-built or readable beside a vault.
    void checkLaunch(const QString &operation, const QString &data, const QString &other, bool finished,
                     const LibraryState *expected = nullptr)
    {
        // This stands for the next launch. It runs after finished changes too, where the child has
        // already recovered once, so a repeated recovery must do no harm.
        QVERIFY_THROWS_NO_EXCEPTION(recoverMigration(data));
        for (const QString &leftover : {vaultNewFolder(data), libraryNewFile(data), resourcesNewFolder(data),
                                        vaultOldFolder(data), vaultDisabledFolder(data), migrationFile(data)})
            QVERIFY2(!QFileInfo::exists(leftover), qPrintable(leftover));

        const bool encrypted = isEncrypted(vaultFolder(data));
        // Nothing a file was written through stays either, and with a vault nothing readable.
        for (const QString &name : QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            QVERIFY2(!name.contains(QStringLiteral(".new")) && !name.contains(QStringLiteral(".writing")), qPrintable(name));
            if (encrypted)
                QVERIFY2(!name.startsWith(QStringLiteral("velmora.sqlite3")) && !name.startsWith(QStringLiteral("resources")),
                         qPrintable(name));
        }
        LibraryState state;
        if (encrypted) {
            for (const QString &readable : {libraryFile(data), libraryFile(data) + QStringLiteral("-wal"), resourcesFolder(data),
                                            thumbnailsFolder(data)})
                QVERIFY2(!QFileInfo::exists(readable), qPrintable(readable));
            const QString folder = vaultFolder(data);
            std::shared_ptr<VaultStore> store;
            // The original root is tried first. It may be refused only after a rekey, which
            // replaces it; then the new passphrase must open the vault. For the other operations a
            // refusal fails the test.
            const CaughtError oldKeys = catchError([&] { store = unlockWithDeviceKey(folder, vaultWithSlots().keys.root.toByteArray()); });
            if (oldKeys.thrown) {
                QCOMPARE(operation, QStringLiteral("rekey"));
                QCOMPARE(oldKeys.type, QStringLiteral("CryptoError"));
                store = unlockWithPassphrase(folder, newPassphrase);
            }
            // A rekey that ran to its end must have shut out the old root; one that was stopped
            // may have left either root in force.
            QVERIFY(!(finished && operation == QStringLiteral("rekey") && !oldKeys.thrown));
            // Whatever stopped the change, a passphrase the user chose and a recovery key the user
            // was shown open the library.
            const bool oldPassphrase = !catchError([&] { unlockWithPassphrase(folder, fixturePassphrase()); }).thrown;
            const bool chosenPassphrase = !catchError([&] { unlockWithPassphrase(folder, newPassphrase); }).thrown;
            QVERIFY2(oldPassphrase || chosenPassphrase, "no passphrase the user knows opens the library");
            // After a finished change of passphrase exactly one of the two may work. After a
            // stopped one, either is accepted.
            if (finished && (operation == QStringLiteral("rekey") || operation == QStringLiteral("passphrase")))
                QVERIFY(chosenPassphrase && !oldPassphrase);
            const QList<RecoveryKey> held = heldRecoveryKeys(data);
            const auto opens = [&](const RecoveryKey &key) {
                return !catchError([&] { unlockWithRecoveryKey(folder, key.view()); }).thrown;
            };
            QVERIFY2(std::any_of(held.cbegin(), held.cend(), opens), "no recovery key the user holds opens the library");
            if (finished && (operation == QStringLiteral("rekey") || operation == QStringLiteral("recovery"))) {
                // One key from the making of the vault and one noted by the child. The new one
                // must open the vault and the old one must not.
                QCOMPARE(held.size(), 2);
                QVERIFY(opens(held.last()));
                QVERIFY(!opens(held.first()));
            }
            VaultPins pins(nullptr);
            OpenedVault opened = vault::openVault(store, pins, isRestored(folder));
            state = copyState(*opened.workingCopy);
        } else {
            QVERIFY(QFileInfo::exists(libraryFile(data)));
            state = plainState(data);
        }
        QCOMPARE(state.badAttachments, QStringList());
        // Only a restore changes the content, from the other device's library to the one in the
        // backup. The other operations change the form or the secrets, so for them before and
        // after are the same state.
        const LibraryState &after = expected ? *expected : templates->library;
        const LibraryState &before = operation == QStringLiteral("restore") ? templates->otherLibrary : after;
        QVERIFY2(state.tables == before.tables || state.tables == after.tables, "the library is neither as before nor as after");
        QVERIFY(state.attachments == before.attachments || state.attachments == after.attachments);
        if (finished) {
            QCOMPARE(state.tables, after.tables);
            // A stopped change may leave either form, but a finished one has a fixed result:
            // disable ends plain, and the rest end with a vault.
            QCOMPARE(encrypted, operation != QStringLiteral("disable"));
        }

        if (operation == QStringLiteral("backup")) {
            QVERIFY(encrypted);
            const QString partial = other + QStringLiteral(".partial");
            // A stopped backup may leave its partial folder behind, as long as that folder is not
            // taken for a backup.
            if (QFileInfo::exists(partial))
                QVERIFY(!isEncryptedBackup(partial));
            QCOMPARE(QFileInfo::exists(other), finished || QFileInfo::exists(other));
            if (finished)
                QVERIFY(QFileInfo::exists(other));
            // A backup under its final name must be complete even when the child was killed. It is
            // therefore restored over a different library, so that the content found afterwards
            // can only have come from the backup.
            if (QFileInfo::exists(other)) {
                QVERIFY(isEncryptedBackup(other));
                QTemporaryDir elsewhere;
                QVERIFY(copyTree(templates->other, elsewhere.path()));
                restoreEncryptedBackup(elsewhere.path(), other);
                recoverMigration(elsewhere.path());
                VaultPins pins(nullptr);
                OpenedVault restored = openDataVault(elsewhere.path(), vaultWithSlots().keys, pins);
                const LibraryState copy = copyState(*restored.workingCopy);
                QCOMPARE(copy.tables, templates->library.tables);
                QCOMPARE(copy.badAttachments, QStringList());
                QCOMPARE(copy.attachments, templates->library.attachments);
            }
        }
    }

private slots:
    void initTestCase() { templates = std::make_unique<Templates>(); }
    void cleanupTestCase() { templates.reset(); }

    void killedAtEveryStep_data()
    {
        QTest::addColumn<QString>("operation");
        // The names are also the words the child compares with, so a new operation needs a row
        // here and a branch in changeUntilKilled.
        for (const char *operation : {"enable", "disable", "backup", "restore", "rekey", "passphrase", "recovery"})
            QTest::newRow(operation) << QString::fromLatin1(operation);
    }
    void killedAtEveryStep()
    {
        QFETCH(QString, operation);
        const QString source = operation == QStringLiteral("enable") ? templates->plain
                               : operation == QStringLiteral("restore") ? templates->other
                                                                         : templates->encrypted;
        int kills = 0;
        // Each round starts afresh and gets one step further, until a child outruns its number. If
        // a change makes 12 steps, rounds 1 to 12 are killed, round 13 finishes, and the count is
        // 12. The bound stops a change whose steps never end.
        for (int at = 1;; ++at) {
            QVERIFY2(at < 400, "the change never ran to its end");
            QTemporaryDir run;
            const QString data = run.filePath(QStringLiteral("data"));
            // All restore runs read the one template backup, which isn't copied. For a backup run
            // the path is a target that doesn't exist yet.
            const QString other = operation == QStringLiteral("restore") ? templates->backup
                                                                          : run.filePath(QStringLiteral("Backup"));
            QVERIFY(copyTree(source, data));
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(operationVariable), operation);
            environment.insert(QString::fromLatin1(dataVariable), data);
            environment.insert(QString::fromLatin1(otherVariable), other);
            // The root is binary, so it travels as hex text and the child decodes it.
            environment.insert(QString::fromLatin1(rootVariable), QString::fromLatin1(vaultWithSlots().keys.root.toByteArray().toHex()));
            environment.insert(QString::fromLatin1(manifestVariable), templates->manifest);
            environment.insert(QString::fromLatin1(atVariable), QString::number(at));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForFinished(120000));
            const QByteArray errors = child.readAllStandardError();
            QVERIFY2(!errors.contains("ERROR"), errors.constData());
            // Qt reports a child ended by a signal as a crash, which is how a kill is told from a
            // normal end.
            const bool killed = child.exitStatus() == QProcess::CrashExit;
            if (!killed) {
                QCOMPARE(child.exitCode(), 0);
                QVERIFY(child.readAllStandardOutput().startsWith("done"));
            }
            checkLaunch(operation, data, other, !killed);
            if (QTest::currentTestFailed()) {
                qWarning("killed at step %d", at);
                return;
            }
            if (!killed)
                break;
            ++kills;
        }
        qInfo("%s: killed at each of %d steps", qPrintable(operation), kills);
        // A secret's change writes the one manifest; the others rewrite the library.
        const bool manifestOnly = operation == QStringLiteral("passphrase") || operation == QStringLiteral("recovery");
        // Guards against a test that passes without testing: were the hook never called, the first
        // child would finish and nothing would have been killed.
        QVERIFY(kills >= (manifestOnly ? 1 : 5));
    }

    // Killed at seeded random moments of turning encryption on, most of them while the snapshot
    // or an attachment is being sealed and written in pieces: the next launch opens the library
    // with everything in it, plain or encrypted.
    void killedAtRandomMoments()
    {
        QRandomGenerator random(20261230);
        const auto start = [&](QProcess &child, const QString &data, int at) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(operationVariable), QStringLiteral("enable"));
            environment.insert(QString::fromLatin1(dataVariable), data);
            environment.insert(QString::fromLatin1(otherVariable), data + QStringLiteral("-other"));
            environment.insert(QString::fromLatin1(rootVariable), QString::fromLatin1(vaultWithSlots().keys.root.toByteArray().toHex()));
            environment.insert(QString::fromLatin1(manifestVariable), templates->manifest);
            environment.insert(QString::fromLatin1(atVariable), QString::number(at));
            child.setProcessEnvironment(environment);
            // Waiting for data follows the current read channel, which is standard output by
            // default, while the child says it is ready on standard error.
            child.setReadChannel(QProcess::StandardError);
            child.start(QCoreApplication::applicationFilePath(), {});
            if (!child.waitForStarted())
                return false;
            QByteArray said;
            // The loop also ends when the child stops early, and the last check then tells whether
            // it had become ready.
            while (!said.contains("ready") && child.state() == QProcess::Running) {
                child.waitForReadyRead(1000);
                said += child.readAllStandardError();
            }
            return said.contains("ready");
        };

        // One run to its end tells how long the change takes once the child is ready.
        qint64 whole = 0;
        {
            QTemporaryDir run;
            const QString data = run.filePath(QStringLiteral("data"));
            QVERIFY(copyTree(templates->larger, data));
            QProcess child;
            QVERIFY(start(child, data, 0));
            QElapsedTimer timer;
            timer.start();
            QVERIFY(child.waitForFinished(120000));
            whole = timer.nsecsElapsed() / 1000;
            qInfo("enable: %lld us once the child is ready", whole);
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            checkLaunch(QStringLiteral("enable"), data, QString(), true, &templates->largerLibrary);
        }

        int killed = 0;
        for (int round = 0; round < 24; ++round) {
            QTemporaryDir run;
            const QString data = run.filePath(QStringLiteral("data"));
            QVERIFY(copyTree(templates->larger, data));
            QProcess child;
            QVERIFY(start(child, data, 0));
            // The delay is in microseconds, from 0 to a tenth beyond the measured time. With
            // 200000 measured, the bound is 220001 and the delay at most 220000, so some rounds
            // may finish first. Adding 1 keeps the bound above zero. The wait of 120000
            // milliseconds above keeps the value well within 32 bits.
            const qint64 delay = qint64(random.bounded(quint32(whole + whole / 10 + 1)));
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            child.kill();
            QVERIFY(child.waitForFinished(120000));
            QVERIFY2(!child.readAllStandardError().contains("ERROR"), "the change failed rather than being stopped");
            // The child may have ended before the kill reached it; it is then held to the stricter
            // checks for a finished change.
            const bool finished = child.exitStatus() == QProcess::NormalExit;
            if (!finished)
                ++killed;
            checkLaunch(QStringLiteral("enable"), data, QString(), finished, &templates->largerLibrary);
            if (QTest::currentTestFailed()) {
                qWarning("killed %lld us after the start of the change", delay);
                return;
            }
        }
        qInfo("enable: killed %d times of 24 at random moments", killed);
        // At least half of the rounds must really have been cut short, or the run says too little
        // about interruption.
        QVERIFY(killed >= 12);
    }
};

static int migrationkillMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before the test object is made, so a child neither builds the templates nor runs any
    // tests.
    if (qEnvironmentVariableIsSet(operationVariable))
        return changeUntilKilled();
    MigrationKillTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(migrationkillMain)

#include "tst_migrationkill.moc"

} // namespace tst_migrationkill
