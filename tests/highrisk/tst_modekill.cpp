/*
 * Kills High-Risk set-up and turn-off at one write after another and checks that the next launch
 * still finds all the notes. The test program starts itself as a child process, and environment
 * variables tell the child which change to run, in which folder and at which step to send itself
 * SIGKILL. The parent then launches from what the child left behind and accepts either a working
 * mode or a whole plain library. Each run gets a fresh copy of a template folder, and the step
 * number rises until a child lives to the end of its change.
 */
#include "highrisk/gate.h"
#include "highrisk/highrisk.h"
#include "highrisk/setup.h"
#include "store/core/library.h"
#include "store/workingcopy/workingcopy.h"
#include "tests/highrisk/highriskfixtures.h"
#include "tests/testmain.h"
#include "tests/vault/vaultfixture.h"
#include "vault/fileops.h"
#include "vault/migration.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <sys/types.h>
#include <unistd.h>

namespace tst_modekill {

using namespace velm;
using namespace velm::app::highrisk;

namespace {

// Being set at all is what turns a start of this program into the child; the other two variables
// are read only there.
const char operationVariable[] = "VELMORA_MODE_KILL_OPERATION";
const char rootVariable[] = "VELMORA_MODE_KILL_ROOT";
const char atVariable[] = "VELMORA_MODE_KILL_AT";
using testing::highrisk::privatePin;
using testing::highrisk::secondPin;
using testing::highrisk::titles;
// Put into the plain template and compared byte for byte once a launch finds a plain library.
const QByteArray storageBytes = QByteArrayLiteral("{\"provider\":\"folder\",\"path\":\"/srv/killed\"}");

// The library and the environment's files sit side by side under one root, so a single copyTree
// takes both, and the parent can rebuild the environment from the folder the child used.
QString dataOf(const QString &root) { return root + QStringLiteral("/data"); }
QString environmentOf(const QString &root) { return root + QStringLiteral("/env"); }

Outcome runSetUp(const QString &data, const Environment &environment)
{
    std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
    SetupRequest request;
    request.privateCredential = privatePin;
    request.secondCredential = secondPin;
    request.credentialKind = hrsm::CredentialKind::pin;
    request.otherNotes = {{QStringLiteral("Groceries"), QStringLiteral("Milk")}};
    const Outcome outcome = setUp(request, *library, data, false, {}, environment);
    // The library is closed first and the held lock dropped after it. The parent also runs this
    // for its template and lives on, so nothing may stay held until the process ends.
    library.reset();
    libraryLockUntilRestart().reset();
    return outcome;
}

// Set-up or turn-off, killed at the n-th file or secret write it makes.
int changeUntilKilled()
{
    const QString operation = qEnvironmentVariable(operationVariable);
    const QString root = qEnvironmentVariable(rootVariable);
    // Steps count from 1. A missing or unreadable value reads as 0, which the counter never
    // equals, so the change would run through unharmed.
    const int at = qEnvironmentVariableIntValue(atVariable);
    const QString data = dataOf(root);
    testing::highrisk::TestEnvironment made = testing::highrisk::makeEnvironment(environmentOf(root));
    int steps = 0;
    const auto step = [&] {
        // One counter serves the file steps and all three secret stores, so the steps are numbered
        // in the order they happen. With 3, two steps pass and the process dies at the third.
        // SIGKILL can't be caught, so no destructor or cleanup gets to tidy up.
        if (++steps == at)
            ::kill(::getpid(), SIGKILL);
    };
    // Kept apart from building the environment so that each operation chooses when counting
    // starts.
    const auto arm = [&] {
        vault::setFileStepHook([&](vault::FileStep, const QString &) { step(); });
        made.secrets->beforeWrite = step;
        made.calendarTokens->beforeWrite = step;
        made.storageTokens->beforeWrite = step;
    };
    try {
        if (operation == QLatin1String("setup")) {
            arm();
            const Outcome outcome = runSetUp(data, made.environment);
            if (!outcome.success)
                throw std::runtime_error(outcome.message.toStdString());
        } else {
            // Turn-off needs an unlocked vault first. Launching, unlocking and opening the library
            // happen before arm(), so step 1 belongs to turnOff itself and not to the preparation.
            std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
            if (!gate)
                throw std::runtime_error("no gate");
            std::variant<Unlocked, QString> unlocked = gate->unlock(privatePin);
            if (!std::holds_alternative<Unlocked>(unlocked))
                throw std::runtime_error(std::get<QString>(unlocked).toStdString());
            Unlocked &opened = std::get<Unlocked>(unlocked);
            // In the mode the notes are read from the unlocked working copy, not from the plain
            // library file.
            std::unique_ptr<store::Library> library = store::Library::open(opened.vault.workingCopy->name());
            arm();
            const Outcome outcome = turnOff(privatePin, 0, *library, opened.vault, data, {}, made.environment);
            if (!outcome.success)
                throw std::runtime_error(outcome.message.toStdString());
        }
    } catch (const std::exception &error) {
        // The parent looks for this word to tell a change that failed from one that was killed.
        std::fprintf(stderr, "ERROR %s\n", error.what());
        return 1;
    }
    std::printf("done after %d steps\n", steps);
    return 0;
}

// Two starting folders with the same notes: a plain library, and a copy of it taken through
// set-up. dir is declared first because the two paths are made from it, and both folders go when
// it is destroyed.
struct Templates {
    QTemporaryDir dir;
    QString plain = dir.filePath(QStringLiteral("plain"));
    QString inMode = dir.filePath(QStringLiteral("inmode"));
    QStringList notes;

    Templates()
    {
        const QString data = dataOf(plain);
        vault::testing::makePlainLibrary(data, QStringLiteral("killedword"), 3, 2);
        QFile storage(data + QStringLiteral("/storage.json"));
        if (!storage.open(QIODevice::WriteOnly) || storage.write(storageBytes) != storageBytes.size())
            qFatal("can't write the storage file");
        storage.close();
        testing::highrisk::TestEnvironment made = testing::highrisk::makeEnvironment(environmentOf(plain));
        // Stored before the tree is copied, so both templates carry the sign-in and turn-off has
        // one to bring back.
        made.calendarTokens->store(QStringLiteral("google-1"), testing::highrisk::tokens(QStringLiteral("cal")));
        {
            // The inner scope closes the library before its folder is copied.
            std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
            notes = titles(*library);
        }
        vault::testing::copyTree(plain, inMode);
        // The copy needs an environment over its own folder; made still belongs to the plain
        // template.
        testing::highrisk::TestEnvironment inModeEnvironment =
            testing::highrisk::makeEnvironment(environmentOf(inMode));
        const Outcome outcome = runSetUp(dataOf(inMode), inModeEnvironment.environment);
        if (!outcome.success)
            qFatal("set-up failed: %s", qPrintable(outcome.message));
    }
};

} // namespace

class ModeKillTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Templates> templates;

    // The next launch finds the mode on with every note behind the private PIN, or a plain library
    // with every note, the storage file and the calendar sign-in.
    void checkLaunch(const QString &root, bool finished, const QString &operation)
    {
        const QString data = dataOf(root);
        testing::highrisk::TestEnvironment made = testing::highrisk::makeEnvironment(environmentOf(root));
        std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
        // What launch() finds decides which state is checked. After a kill both are accepted; only
        // a change that ran to its end settles which one it must be.
        if (gate) {
            QVERIFY(!(finished && operation == QLatin1String("turnoff")));
            std::variant<Unlocked, QString> unlocked = gate->unlock(privatePin);
            // The message may be built even when unlocking worked, and std::get would throw then,
            // so the text is fetched with get_if.
            QVERIFY2(std::holds_alternative<Unlocked>(unlocked),
                     qPrintable(std::get_if<QString>(&unlocked) ? *std::get_if<QString>(&unlocked) : QString()));
            Unlocked &opened = std::get<Unlocked>(unlocked);
            QVERIFY(!opened.otherOpened);
            std::unique_ptr<store::Library> library = store::Library::open(opened.vault.workingCopy->name());
            QCOMPARE(titles(*library), templates->notes);
            const vault::testing::LibraryState state = vault::testing::copyState(*opened.vault.workingCopy);
            QCOMPARE(state.badAttachments, QStringList());
            QCOMPARE(state.attachments.size(), 2);
            return;
        }
        QVERIFY(!(finished && operation == QLatin1String("setup")));
        QVERIFY(!isOn(data));
        // A plain library must be plain throughout, with no encrypted vault left beside it.
        QVERIFY(!vault::isEncrypted(vaultFolder(data)));
        std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
        QCOMPARE(titles(*library), templates->notes);
        const vault::testing::LibraryState state = vault::testing::plainState(data);
        QCOMPARE(state.badAttachments, QStringList());
        QCOMPARE(state.attachments.size(), 2);
        QFile storage(data + QStringLiteral("/storage.json"));
        QVERIFY(storage.open(QIODevice::ReadOnly));
        QCOMPARE(storage.readAll(), storageBytes);
        QCOMPARE(made.calendarTokens->load(QStringLiteral("google-1")),
                 std::optional(testing::highrisk::tokens(QStringLiteral("cal"))));
        // Nothing stashed for the mode stays readable in the plain library.
        QVERIFY(library->metaRange(QStringLiteral("hrsm.")).isEmpty());
    }

private slots:
    void initTestCase() { templates = std::make_unique<Templates>(); }
    void cleanupTestCase() { templates.reset(); }

    void killedAtEveryWrite_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("setup") << QStringLiteral("setup");
        QTest::newRow("turnoff") << QStringLiteral("turnoff");
    }
    void killedAtEveryWrite()
    {
        QFETCH(QString, operation);
        const QString source = operation == QLatin1String("setup") ? templates->plain : templates->inMode;
        int kills = 0;
        for (int at = 1;; ++at) {
            QVERIFY2(at < 400, "the change never ran to its end");
            // A new copy for each step, since the run before left its folder half changed.
            QTemporaryDir run;
            QVERIFY(vault::testing::copyTree(source, run.path()));
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(operationVariable), operation);
            environment.insert(QString::fromLatin1(rootVariable), run.path());
            environment.insert(QString::fromLatin1(atVariable), QString::number(at));
            child.setProcessEnvironment(environment);
            // Starts this same program without arguments; the variables alone make modekillMain
            // take the child's path.
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForFinished(300000));
            const QByteArray errors = child.readAllStandardError();
            QVERIFY2(!errors.contains("ERROR"), errors.constData());
            // QProcess reports an end by signal as CrashExit, so this tells a killed child from
            // one that returned an exit code.
            const bool killed = child.exitStatus() == QProcess::CrashExit;
            if (!killed) {
                QCOMPARE(child.exitCode(), 0);
                QVERIFY(child.readAllStandardOutput().startsWith("done"));
            }
            checkLaunch(run.path(), !killed, operation);
            // A failed check inside checkLaunch returns only from that function, so the failure
            // has to be asked for here, and the step is logged to make it repeatable.
            if (QTest::currentTestFailed()) {
                qWarning("killed at step %d", at);
                return;
            }
            if (!killed)
                break;
            ++kills;
        }
        qInfo("%s: killed at each of %d steps", qPrintable(operation), kills);
        // Guards against a test that checks nothing: if the hooks never fired, the first child
        // would finish and the loop would end with no kills.
        QVERIFY(kills >= 5);
    }
};

static int modekillMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child must branch off before QTest starts, or it would run the whole test again and
    // start children of its own.
    if (qEnvironmentVariableIsSet(operationVariable))
        return changeUntilKilled();
    ModeKillTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(modekillMain)

#include "tst_modekill.moc"

} // namespace tst_modekill
