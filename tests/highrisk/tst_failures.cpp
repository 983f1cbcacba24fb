/*
 * Breaks set-up and turn-off at one file step after another and checks that both end in a whole
 * state: finished, or as it was before. A pass builds a fresh library, runs the change with a
 * FailingStep in place, then launches on the same folder and judges the result through the gate or
 * the plain library. The members are filled by makeLibrary, so it has to run before runSetUp. The
 * loops end with a pass in which the chosen step was not reached.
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

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_failures {

using namespace velm;
using namespace velm::app::highrisk;
using testing::highrisk::privatePin;
using testing::highrisk::secondPin;
using testing::highrisk::titles;

namespace {

// Fails the n-th step of the library's change of form, counting only the encrypted library's own
// files (the mode's other writes are not guarded and never fail this way).
class FailingStep {
public:
    // Counting starts at 1, because steps is raised before it is compared. With at set to 0 no
    // step matches, which runSetUp(0) uses for a set-up that goes through undisturbed.
    explicit FailingStep(int at)
    {
        vault::setFileStepHook([this, at](vault::FileStep, const QString &path) {
            // A path is left out when it ends in one of these names or has storage anywhere in it.
            // A file inside the hrsm-setup folder still counts, unless its own path matches in one
            // of those ways.
            for (const char *skipped : {"/hrsm-setup", "storage", "turning-off", "thumbnails", "Clips", "Logs"}) {
                if (path.endsWith(QLatin1String(skipped)) || path.contains(QLatin1String("storage")))
                    return;
            }
            // The comparison is for equality, so one step fails and those after it work. That lets
            // the code under test put things back after the error, while steps goes on counting.
            if (++steps == at)
                throw std::runtime_error("the disk failed");
        });
    }
    // The hook holds a pointer to this object, so it has to be taken out before the object is
    // gone.
    ~FailingStep() { vault::setFileStepHook({}); }
    int steps = 0;
};

} // namespace

class TestFailures : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    QString data;
    testing::highrisk::TestEnvironment made;
    // The titles read from the plain library before any change, against which the notes are
    // compared after the launch.
    QStringList notes;

    void makeLibrary()
    {
        // The new folder replaces the one from the pass before, whose files are deleted as its
        // QTemporaryDir goes, so no library carries over between passes.
        root = std::make_unique<QTemporaryDir>();
        data = root->filePath(QStringLiteral("data"));
        made = testing::highrisk::makeEnvironment(root->filePath(QStringLiteral("env")));
        vault::testing::makePlainLibrary(data, QStringLiteral("failword"), 2, 1);
        QFile storage(data + QStringLiteral("/storage.json"));
        QVERIFY(storage.open(QIODevice::WriteOnly));
        storage.write("{}");
        storage.close();
        made.calendarTokens->store(QStringLiteral("g"), testing::highrisk::tokens(QStringLiteral("g")));
        std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
        notes = titles(*library);
    }

    Outcome runSetUp(int failAt, bool *reached = nullptr)
    {
        std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
        SetupRequest request;
        request.privateCredential = privatePin;
        request.secondCredential = secondPin;
        request.credentialKind = hrsm::CredentialKind::pin;
        Outcome outcome;
        {
            FailingStep failing(failAt);
            outcome = setUp(request, *library, data, false, {}, made.environment);
            if (reached)
                *reached = failing.steps >= failAt;
        }
        library.reset();
        // The library is closed first, then the lock that set-up leaves held in this process is
        // let go, so that the launch that follows can stand for a fresh start.
        libraryLockUntilRestart().reset();
        return outcome;
    }

private slots:
    void cleanup() { root.reset(); }

    // Wherever encryption fails, set-up either went through (a change that took effect is
    // finished at once) or left the plain library as it was; never the mode over a plain library.
    void setUpFailingAtEveryStep()
    {
        // If a change takes 9 counted steps, passes 1 to 9 break one of them in turn. Pass 10
        // breaks none, so it checks the undisturbed run and then leaves the loop. The limit of 200
        // stops a test that would otherwise go on for ever.
        for (int at = 1;; ++at) {
            QVERIFY2(at < 200, "set-up never ran to its end");
            makeLibrary();
            bool reached = false;
            const Outcome outcome = runSetUp(at, &reached);
            std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
            if (outcome.success) {
                QVERIFY(gate);
                std::variant<Unlocked, QString> opened = gate->unlock(privatePin);
                QVERIFY(std::holds_alternative<Unlocked>(opened));
                std::unique_ptr<store::Library> inside =
                    store::Library::open(std::get<Unlocked>(opened).vault.workingCopy->name());
                QCOMPARE(titles(*inside), notes);
            } else {
                QCOMPARE(outcome.message,
                         QStringLiteral("High-Risk Security Mode couldn't be set up. Nothing was changed."));
                QVERIFY2(!gate, qPrintable(QStringLiteral("step %1").arg(at)));
                QVERIFY(!isOn(data));
                QVERIFY(!vault::isEncrypted(vaultFolder(data)));
                std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
                QCOMPARE(titles(*library), notes);
                QVERIFY(library->metaRange(QStringLiteral("hrsm.")).isEmpty());
                QVERIFY(QFile::exists(data + QStringLiteral("/storage.json")));
                QCOMPARE(made.calendarTokens->keys(), QStringList{QStringLiteral("g")});
            }
            // A failed check inside makeLibrary ends that helper and not this test, so the result
            // is asked for here before another pass starts, and the step is named in the log.
            if (QTest::currentTestFailed()) {
                qWarning("failed at step %d", at);
                return;
            }
            if (!reached)
                break;
        }
    }

    // Wherever decryption fails, turn-off either finished or left the mode on with the vault
    // locked against other processes again and writable.
    void turnOffFailingAtEveryStep()
    {
        for (int at = 1;; ++at) {
            QVERIFY2(at < 200, "turn-off never ran to its end");
            makeLibrary();
            QVERIFY(runSetUp(0).success);
            Outcome outcome;
            bool reached = false;
            {
                std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
                std::variant<Unlocked, QString> unlocked = gate->unlock(privatePin);
                QVERIFY(std::holds_alternative<Unlocked>(unlocked));
                Unlocked &opened = std::get<Unlocked>(unlocked);
                // Declared after unlocked, so at the end of the block the library is closed before
                // the vault whose working copy it has open.
                std::unique_ptr<store::Library> library = store::Library::open(opened.vault.workingCopy->name());
                {
                    FailingStep failing(at);
                    outcome = turnOff(privatePin, 0, *library, opened.vault, data, {}, made.environment);
                    reached = failing.steps >= at;
                }
                if (!outcome.success) {
                    QCOMPARE(outcome.message,
                             QStringLiteral("Turning it off stopped before it was done. Your notes are as they were."));
                    // A marker left behind would make the next launch take this for a turn-off
                    // that was cut short.
                    QVERIFY(!QFile::exists(turningOffMarker(data)));
                    QVERIFY(opened.vault.lockFile && opened.vault.lockFile->isLocked());
                    // Writes go on.
                    library->setMeta(QStringLiteral("after"), QStringLiteral("1"));
                    // The flush carries the new entry from the working copy to the vault. It is
                    // read back after the next launch, which shows that the vault still took
                    // writes after the failed turn-off.
                    opened.vault.workingCopy->flush();
                }
            }
            std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
            if (outcome.success) {
                QVERIFY(!gate);
                std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
                QCOMPARE(titles(*library), notes);
                QVERIFY(library->metaRange(QStringLiteral("hrsm.")).isEmpty());
                QCOMPARE(made.calendarTokens->keys(), QStringList{QStringLiteral("g")});
                QVERIFY(QFile::exists(data + QStringLiteral("/storage.json")));
            } else {
                QVERIFY2(gate, qPrintable(QStringLiteral("step %1").arg(at)));
                std::variant<Unlocked, QString> again = gate->unlock(privatePin);
                QVERIFY(std::holds_alternative<Unlocked>(again));
                std::unique_ptr<store::Library> inside =
                    store::Library::open(std::get<Unlocked>(again).vault.workingCopy->name());
                QCOMPARE(titles(*inside), notes);
                QCOMPARE(inside->meta(QStringLiteral("after")), QStringLiteral("1"));
            }
            if (QTest::currentTestFailed()) {
                qWarning("failed at step %d", at);
                return;
            }
            if (!reached)
                break;
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestFailures)

#include "tst_failures.moc"

} // namespace tst_failures
