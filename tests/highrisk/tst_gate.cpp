/*
 * Follows the mode from launch to unlock: which states on disk give a gate, how a set-up or
 * turn-off that was cut short gets finished or undone, and what an unlock answers. init makes a
 * new folder and environment before a test, and setUpMode needs both to turn a plain library into
 * one in the mode. Tests then change the files, the clock or the bound-key flag and launch, where
 * a null gate means there is nothing to unlock. Launches within one test share the same data and
 * environment, as restarts on one computer would.
 */
#include "highrisk/gate.h"
#include "highrisk/highrisk.h"
#include "highrisk/keys/keyring.h"
#include "highrisk/setup.h"
#include "store/core/library.h"
#include "store/workingcopy/workingcopy.h"
#include "tests/highrisk/highriskfixtures.h"
#include "tests/testmain.h"
#include "tests/vault/vaultfixture.h"
#include "vault/migration.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_gate {

using namespace velm;
using namespace velm::app::highrisk;
using testing::highrisk::TestEnvironment;

namespace {

using testing::highrisk::privatePin;
using testing::highrisk::secondPin;
using testing::highrisk::titles;

// Turns an unlock result into text, so that refusals and success are compared the same way. The
// callers pass a temporary, so an opened vault is let go again at the end of the calling
// statement.
QString message(const std::variant<Unlocked, QString> &outcome)
{
    const QString *text = std::get_if<QString>(&outcome);
    return text ? *text : QStringLiteral("(opened)");
}

} // namespace

class TestGate : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    QString data;
    TestEnvironment made;

    void setUpMode()
    {
        vault::testing::makePlainLibrary(data, QStringLiteral("gateword"), 2, 1);
        QFile storage(data + QStringLiteral("/storage.json"));
        QVERIFY(storage.open(QIODevice::WriteOnly));
        // These exact bytes are looked for again once a turn-off has put the file back.
        storage.write("{\"kept\":true}");
        storage.close();
        {
            std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
            SetupRequest request;
            request.privateCredential = privatePin;
            request.secondCredential = secondPin;
            request.credentialKind = hrsm::CredentialKind::pin;
            const Outcome outcome = setUp(request, *library, data, false, {}, made.environment);
            QVERIFY2(outcome.success, qPrintable(outcome.message));
        }
        libraryLockUntilRestart().reset();
    }

private slots:
    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        data = root->filePath(QStringLiteral("data"));
        made = testing::highrisk::makeEnvironment(root->filePath(QStringLiteral("env")));
    }
    void cleanup() { root.reset(); }

    void waitText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.5 s") << 0.5 << QStringLiteral("Try again in a minute.");
        QTest::newRow("60 s") << 60.0 << QStringLiteral("Try again in a minute.");
        // Minutes are rounded up: 61 seconds is just over 1 minute and becomes 2, while 60 stays
        // at 1. Half a second also reads as a minute, so a wait that is still on isn't shown as
        // zero.
        QTest::newRow("61 s") << 61.0 << QStringLiteral("Try again in 2 minutes.");
        QTest::newRow("600 s") << 600.0 << QStringLiteral("Try again in 10 minutes.");
    }
    void waitText()
    {
        QFETCH(double, seconds);
        QTEST(app::highrisk::waitText(seconds), "text");
    }

    void notInTheModeGivesNoGate()
    {
        // The folder alone makes isOn true, but there are no keys in it, so launch has nothing to
        // unlock and returns null.
        QVERIFY(QDir().mkpath(hrsmFolder(data)));
        QVERIFY(isOn(data));
        QVERIFY(!testing::highrisk::launch(data, made.environment));
    }

    void anInterruptedSetUpWithTheNotesEncryptedIsFinished()
    {
        setUpMode();
        // Renaming the finished folder back gives the state of a set-up that stopped after the
        // notes were encrypted and before its folder got its final name.
        QVERIFY(QDir().rename(hrsmFolder(data), setupFolder(data)));
        std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
        QVERIFY(gate);
        QVERIFY(!QFile::exists(setupFolder(data)));
        QCOMPARE(gate->credentialKind(), 0);
        QCOMPARE(message(gate->unlock(privatePin)), QStringLiteral("(opened)"));
    }

    void anInterruptedSetUpBeforeEncryptionIsErased()
    {
        vault::testing::makePlainLibrary(data, QStringLiteral("gateword"), 1, 0);
        {
            std::unique_ptr<hrsm::Keyring> ring = makeKeyring(
                setupFolder(data), made.environment, made.environment.bindingStores(made.environment.secrets));
            hrsm::Credential one(privatePin, hrsm::CredentialKind::pin);
            hrsm::Credential two(secondPin, hrsm::CredentialKind::pin);
            ring->provision(one, two, false);
        }
        // Makes sure there are keys on disk for launch to erase; otherwise the checks below could
        // pass without testing that.
        QVERIFY(QFile::exists(setupFolder(data) + QStringLiteral("/keys")));
        // Set-up had stashed a sign-in in the plain library before it stopped.
        {
            std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
            library->setMeta(QLatin1String(calendarTokensKey), QStringLiteral(R"({"g":{"accessToken":"x"}})"));
            library->setMeta(QLatin1String(storageKey), QStringLiteral(R"({"files":{}})"));
        }
        // The notes are still plain, so the new keys protect nothing yet and launch can drop them.
        // It also has to clear the stashed entries from the library.
        QVERIFY(!testing::highrisk::launch(data, made.environment));
        QVERIFY(!isOn(data));
        QVERIFY(QFile::exists(vault::libraryFile(data)));
        std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
        QVERIFY(library->metaRange(QStringLiteral("hrsm.")).isEmpty());
    }

    void aTurnOffStoppedBeforeDecryptionIsUndone()
    {
        setUpMode();
        // The marker says a turn-off began, but the notes are still encrypted. Launch goes by the
        // notes: it deletes the marker and keeps the mode on.
        QFile marker(turningOffMarker(data));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
        QVERIFY(gate);
        QVERIFY(!QFile::exists(turningOffMarker(data)));
        QCOMPARE(message(gate->unlock(privatePin)), QStringLiteral("(opened)"));
    }

    void aTurnOffStoppedAfterDecryptionIsFinished()
    {
        setUpMode();
        // Set-up took storage.json out of the folder, so finding it at the end shows that the
        // turn-off was finished.
        QVERIFY(!QFile::exists(data + QStringLiteral("/storage.json")));
        {
            std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
            std::variant<Unlocked, QString> outcome = gate->unlock(privatePin);
            QVERIFY(std::holds_alternative<Unlocked>(outcome));
            Unlocked &opened = std::get<Unlocked>(outcome);
            // Launch needs both signs to finish a turn-off: the marker and notes that are plain
            // again. With the marker alone it would undo the turn-off, as in the test above.
            QFile marker(turningOffMarker(data));
            QVERIFY(marker.open(QIODevice::WriteOnly));
            marker.close();
            vault::testing::releaseForChange(opened.vault);
            vault::disableEncryption(data, *opened.vault.workingCopy, *opened.vault.store);
        }
        QVERIFY(!testing::highrisk::launch(data, made.environment));
        QVERIFY(!isOn(data));
        // The stash the plain library carried is back in place, and gone from the library.
        QFile storage(data + QStringLiteral("/storage.json"));
        QVERIFY(storage.open(QIODevice::ReadOnly));
        QCOMPARE(storage.readAll(), QByteArray("{\"kept\":true}"));
        std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(data));
        QVERIFY(library->metaRange(QStringLiteral("hrsm.")).isEmpty());
    }

    void thirtyWrongCredentialsOverSeveralLaunches()
    {
        setUpMode();
        int attempts = 0;
        for (int launch = 0; launch < 3; ++launch) {
            std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
            QVERIFY(gate);
            // An empty text counts no attempt.
            QCOMPARE(message(gate->unlock(QString())), QStringLiteral("Velmora can't unlock right now."));
            for (int i = 0; i < 10; ++i, ++attempts)
                QCOMPARE(message(gate->unlock(QStringLiteral("%1").arg(100000 + attempts))),
                         QStringLiteral("Incorrect. Try again."));
            made.clock->pass(5);
        }
        std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
        // The right PIN is refused too while the wait lasts. Ten minutes in the message means more
        // than 540 and at most 600 seconds are left. After 541 more seconds at most 59 remain,
        // which reads as a minute. The next 600 seconds put the clock past the wait, and the same
        // PIN opens.
        QCOMPARE(message(gate->unlock(privatePin)), QStringLiteral("Try again in 10 minutes."));
        made.clock->pass(541);
        QCOMPARE(message(gate->unlock(privatePin)), QStringLiteral("Try again in a minute."));
        made.clock->pass(600);
        QCOMPARE(message(gate->unlock(privatePin)), QStringLiteral("(opened)"));
    }

    void withoutBoundKeysNothingUnlocks()
    {
        setUpMode();
        *made.noBoundKeys = true;
        // The gate comes up even so. It is the unlock that fails, and its message must not call
        // the PIN incorrect.
        std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
        QVERIFY(gate);
        QCOMPARE(message(gate->unlock(privatePin)), QStringLiteral("Velmora can't unlock right now."));
    }

    // The keyring that didn't answer as the unlock screen came up is looked for again at the next
    // unlock, so the notes open once it answers, in the same launch.
    void aKeyringThatAnswersLaterUnlocks()
    {
        setUpMode();
        *made.noBoundKeys = true;
        std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
        QVERIFY(gate);
        QCOMPARE(message(gate->unlock(privatePin)), QStringLiteral("Velmora can't unlock right now."));
        *made.noBoundKeys = false;
        // This is the same gate as before, with no launch in between, so the unlock itself has to
        // ask for the binding store again.
        QCOMPARE(message(gate->unlock(privatePin)), QStringLiteral("(opened)"));
    }

    void aMissingVaultCantBeOpened()
    {
        setUpMode();
        std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
        // The vault is removed after the launch, so the PIN is still right and just the opening
        // fails, which has a message of its own.
        QVERIFY(QDir(vaultFolder(data)).removeRecursively());
        QCOMPARE(message(gate->unlock(privatePin)), QStringLiteral("Velmora couldn't open your notes."));
        const QByteArray id = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        // The 16 bytes of the id become a folder name of 32 lower-case hex digits inside the
        // mode's folder, with vault below it.
        QCOMPARE(notesVaultFolder(id, data), hrsmFolder(data) + QStringLiteral("/00112233445566778899aabbccddeeff/vault"));
    }
};

VELM_TEST_GUILESS_MAIN(TestGate)

#include "tst_gate.moc"

} // namespace tst_gate
