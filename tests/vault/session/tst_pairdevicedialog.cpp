// Adding an iPhone or iPad: the dialog's states through its buttons with hooks that count, the QR
// image's size, and a Python "phone" that reads the shown code with zbarimg and opens the vault's
// pairing slot with it, a slot that is gone once the dialog closes.
#include "storage/credentials.h"
#include "storage/devicekeys.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "tests/pythonoracle.h"
#include "tests/sync/service/synctesthost.h"
#include "tests/testmain.h"
#include "tests/vault/session/securityfixture.h"
#include "tests/vault/crypto/pythonreaders.h"
#include "tests/vault/session/modaldriver.h"
#include "tests/vault/vaultfixture.h"
#include "platform/systemsleep.h"
#include "platform/windowcapture.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/migration.h"
#include "vault/session/pairdevicedialog.h"
#include "vault/session/securitysettingspage.h"
#include "vault/session/vaultsession.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tst_pairdevicedialog {

using namespace velm;
using velm::app::PairDeviceDialog;
using velm::app::VaultSession;
using velm::testing::ModalDriver;
namespace vt = velm::vault::testing;

using velm::testing::NoDeviceKeys;

// Matches the whole text, not a part of it. A child widget counts as visible once its dialog is
// shown, so call show() first; with no match the result is null.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// Hidden labels of that name are passed over, so an error that was set but isn't on screen reads
// as an empty string, just as a missing label does.
QString labelText(QWidget *dialog, const QString &name)
{
    for (QLabel *l : dialog->findChildren<QLabel *>(name))
        if (l->isVisible())
            return l->text();
    return {};
}

// Looks for a part of the text, so a check can name the words it cares about and leave out what
// varies, such as the time after "The code works until".
bool showsText(QWidget *dialog, const QString &part)
{
    for (QLabel *l : dialog->findChildren<QLabel *>())
        if (l->isVisible() && l->text().contains(part))
            return true;
    return false;
}

// What zbarimg reads from the image.
QString scanned(const QImage &image, const QString &folder)
{
    // Each scan overwrites the same picture. PNG is lossless, so the modules reach the reader with
    // exact edges.
    const QString path = QDir(folder).filePath(QStringLiteral("code.png"));
    image.save(path);
    QProcess zbar;
    // --raw leaves out the symbol type that would stand before the text and -q the summary, so the
    // output is the code and a line break, which trimmed() takes off.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    // With nothing read the result is an empty string, which fails the callers' checks on the
    // code.
    zbar.waitForFinished(30000);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// Run with the manifest's path and the scanned code as arguments. It takes the 15 characters of
// the prefix off and offers the rest as a recovery key. The slot count it prints includes the
// pairing slot, so a vault with two lasting slots prints 3.
const QString phone = velm::testing::vaultPython() + QStringLiteral(R"PY(
m = json.load(open(sys.argv[1]))
code = sys.argv[2]
assert code.startswith("VELMORA-PAIR-1:")
pairing = [s for s in m["slots"] if "expires" in s]
assert len(pairing) == 1, len(pairing)
# Only the pairing slot opens with the code; the key check covers every slot.
open_vault(m, "recovery", code[len("VELMORA-PAIR-1:"):])
print(len(m["slots"]))
)PY");

// The first tests drive the dialog alone, through hooks that stand in for the vault; the last two
// click the settings page's button over a real encrypted library, first with the local manifest
// and then with a synced one. What they hold the dialog to throughout: a key that was made is
// revoked once, however the dialog ends, and a key that was never made is not revoked.
class TestPairDeviceDialog : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

    // Declare it before the dialog it counts for: the hooks keep a reference, and the dialog may
    // still revoke while it is being destroyed.
    struct Counts {
        int keys = 0;
        int revokes = 0;
    };

    // Each call of newKey gives a fresh random key, so a second call would show as a second count.
    // Without an expiry the hook answers with an empty optional. The publish hook stays unset, so
    // a dialog made from these must do without one.
    PairDeviceDialog::Hooks counting(Counts &counts, std::optional<qint64> expiry = std::nullopt)
    {
        PairDeviceDialog::Hooks hooks;
        hooks.newKey = [&counts] {
            ++counts.keys;
            return crypto::RecoveryKey(crypto::Key::random());
        };
        hooks.revoke = [&counts] { ++counts.revokes; };
        hooks.expiresAt = [expiry] { return expiry; };
        return hooks;
    }

private slots:
    void initTestCase()
    {
        // Sends the standard locations to Qt's test folders, away from the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        // Settings of this test's own: the vault session's tests clear theirs while these run.
        QCoreApplication::setApplicationName(QStringLiteral("tst_pairdevicedialog"));
        // QDir::tempPath() reads TMPDIR on Unix, and child processes inherit it, so temporary
        // files land under this test's folder. It has to exist, as nobody makes it on demand.
        qputenv("TMPDIR", temp.filePath(QStringLiteral("tmp")).toUtf8());
        QDir().mkpath(temp.filePath(QStringLiteral("tmp")));
        // Set before any session begins, so that the sessions below get NoDeviceKeys whatever
        // number the factory is called with.
        VaultSession::deviceKeysFactory() = [](quint64) { return std::make_unique<NoDeviceKeys>(); };
    }
    // Runs before each test and each data row, so no row sees settings left by the one before.
    void init() { QSettings().clear(); }
    // Runs after a failed test too, so the next one can begin its own session. By then the test's
    // local page and sync service are destroyed.
    void cleanup() { VaultSession::end(); }

    // Ties the picture's geometry to the QR standard, then has an independent reader confirm the
    // content.
    void qrImageSize()
    {
        const QString code = crypto::pairingCode(crypto::Key::random().view());
        const QImage image = app::qrImage(code, 8);
        QVERIFY(!image.isNull());
        // Eight pixels a module and a quiet zone of four modules on each side. A 29-module symbol
        // is (29 + 8) * 8 = 296 pixels wide, and 296 / 8 - 8 gives 29 back.
        const int modules = image.width() / 8 - 8;
        // The division above rounds down, so this fails for a width that isn't a whole number of
        // modules.
        QCOMPARE(image.width(), (modules + 8) * 8);
        // A QR symbol of version v has 17 + 4v modules a side: 21, 25, 29 and so on.
        QCOMPARE((modules - 17) % 4, 0);
        // The first pixel lies in the quiet zone and must be light; the first one past the margin
        // is the corner of a finder pattern, which is dark in any QR symbol. Together they fix the
        // margin at four modules.
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(image.pixelColor(4 * 8, 4 * 8), QColor(Qt::black));
        QCOMPARE(scanned(image, temp.path()), code);
        // Small letters need byte mode, where the largest symbol holds 2953 bytes, so 3000 can't
        // fit and the answer has to be a null image.
        QVERIFY(app::qrImage(QString(3000, u'x'), 8).isNull());
    }

    // Asks for the code twice and closes twice, and expects one key and one revocation.
    void showOnceRevokeOnce()
    {
        Counts counts;
        PairDeviceDialog dialog(counting(counts, QDateTime::currentMSecsSinceEpoch() + 120000), nullptr);
        dialog.show();
        QVERIFY(platform::isExcludedFromCapture(&dialog));
        QVERIFY(showsText(&dialog, QStringLiteral("through your cloud service, with a code")));
        QPushButton *show = dialog.findChild<QPushButton *>(QStringLiteral("pairingShow"));
        // The click makes the key; the direct showCode() call after it has to keep that key
        // instead of making another.
        QTest::mouseClick(show, Qt::LeftButton);
        dialog.showCode();
        QCOMPARE(counts.keys, 1);
        QVERIFY(!dialog.codeImage().isNull());
        QVERIFY(showsText(&dialog, QStringLiteral("The code works until")));
        QVERIFY(showsText(&dialog, QStringLiteral("anyone who sees it and can read your your cloud service")));
        QVERIFY(dialog.expiryTimerForTests()->isActive());
        // The expiry is 120 seconds off. The 20 seconds of slack are for a slow machine between
        // setting it and this line.
        QVERIFY(dialog.expiryTimerForTests()->remainingTime() > 100000);
        // Escape makes a QDialog reject, which revokes the key. The accept() that follows finds it
        // already revoked and must not do so again.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(counts.revokes, 1);
        dialog.accept();
        QCOMPARE(counts.revokes, 1);
    }

    void closedBeforeShowRevokesNothing()
    {
        Counts counts;
        {
            // The inner scope destroys the dialog before the counts are read, so a revocation from
            // its destructor would be seen too.
            PairDeviceDialog dialog(counting(counts), nullptr);
            dialog.show();
            QTest::mouseClick(button(&dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        }
        QCOMPARE(counts.keys, 0);
        QCOMPARE(counts.revokes, 0);
    }

    void expiry_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        // A time already past must give a wait of 0, not a negative one. Two hours (7200000 ms)
        // must be cut to one hour (3600000 ms); the lower bound allows ten seconds for the test to
        // get there.
        QTest::newRow("past") << qint64(-5000) << 0 << 0;
        QTest::newRow("two hours away") << qint64(7200000) << 3590000 << 3600000;
    }
    void expiry()
    {
        QFETCH(qint64, offset);
        QFETCH(int, low);
        QFETCH(int, high);
        Counts counts;
        PairDeviceDialog dialog(counting(counts, QDateTime::currentMSecsSinceEpoch() + offset), nullptr);
        dialog.show();
        dialog.showCode();
        // Expiry is kept to the millisecond, not within a coarse timer's 5%.
        QCOMPARE(dialog.expiryTimerForTests()->timerType(), Qt::PreciseTimer);
        // An inactive timer reports -1, so this also shows that the timer is running. No events
        // are handled since showCode(), so even an overdue timer hasn't fired yet and reports 0.
        QVERIFY(dialog.expiryTimerForTests()->remainingTime() >= low);
        QVERIFY(dialog.expiryTimerForTests()->remainingTime() <= high);
        if (offset < 0) {
            // Waiting runs the event loop, which lets the overdue timer fire and close the dialog.
            // The code was shown, so the key must be revoked, and the result is Accepted although
            // nobody pressed a button.
            QTRY_VERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(counts.revokes, 1);
        }
    }

    // A negative kind makes the hook throw a plain runtime_error; other values go into a
    // CryptoError. Kind 1 has a message of its own, while kind 0 must read the same as an ordinary
    // disk error.
    void keyFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("no room") << 1 << "Another device is being added right now. Try again in a few minutes.";
        QTest::newRow("disk") << -1 << "Velmora couldn't save the pairing key (is the disk full?). Try again in a moment.";
        QTest::newRow("authentication") << 0
                                        << "Velmora couldn't save the pairing key (is the disk full?). Try again in a moment.";
    }
    void keyFailures()
    {
        QFETCH(int, kind);
        QFETCH(QString, error);
        PairDeviceDialog::Hooks hooks;
        int revokes = 0;
        // The return type is spelled out because the body just throws: a deduced void wouldn't fit
        // a hook that returns a key.
        hooks.newKey = [kind]() -> crypto::RecoveryKey {
            if (kind < 0)
                throw std::runtime_error("disk full");
            throw crypto::CryptoError(kind, "no room for a pairing key");
        };
        hooks.revoke = [&revokes] { ++revokes; };
        hooks.serviceName = QStringLiteral("Dropbox");
        PairDeviceDialog dialog(std::move(hooks), nullptr);
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("pairingShow")), Qt::LeftButton);
        QCOMPARE(labelText(&dialog, QStringLiteral("pairingError")), error);
        QPushButton *again = dialog.findChild<QPushButton *>(QStringLiteral("pairingShow"));
        // After a failure the same button must still be there, enabled and with its first text, so
        // the user can try again.
        QVERIFY(again && again->isEnabled());
        QCOMPARE(again->text(), QStringLiteral("Show Code"));
        dialog.reject();
        // No key came out of the hook, so closing has nothing to revoke.
        QCOMPARE(revokes, 0);
    }

    void publishReportStaysWithTheCode()
    {
        Counts counts;
        PairDeviceDialog::Hooks hooks = counting(counts);
        std::function<void(const QString &)> report;
        // Keeps the dialog's callback instead of calling it, so the test decides when the answer
        // arrives: once while the code is shown and once after the dialog is gone.
        hooks.publish = [&report](std::function<void(const QString &)> done) { report = std::move(done); };
        // On the heap, so that it can be destroyed before the late report while the callback lives
        // on.
        auto *dialog = new PairDeviceDialog(std::move(hooks), nullptr);
        dialog->show();
        dialog->showCode();
        // showCode() must have asked for publishing before it returned; calling an empty
        // std::function would throw.
        QVERIFY(report);
        report(QStringLiteral("Velmora couldn't reach Dropbox; the phone can't join until it can."));
        QCOMPARE(labelText(dialog, QStringLiteral("pairingError")),
                 QStringLiteral("Velmora couldn't reach Dropbox; the phone can't join until it can."));
        // Failing to publish is shown beside the code and doesn't take it away.
        QVERIFY(!dialog->codeImage().isNull());
        delete dialog;
        // The dialog was deleted without being closed first, so the revocation came from its
        // destruction.
        QCOMPARE(counts.revokes, 1);
        // A late answer finds no dialog.
        report(QStringLiteral("late"));
    }

    // From the page's button: the phone reads the code and opens the vault with it; closing the
    // dialog removes the slot from vault.json.
    void phoneJoinsThroughThePage()
    {
        const QString folder = temp.filePath(QStringLiteral("data"));
        vt::makePlainLibrary(folder, QStringLiteral("bilby"), 2, 1);
        const auto &made = vt::vaultWithSlots();
        vt::encryptDataFolder(folder, made.manifest, made.keys);
        vault::VaultPins pins(nullptr);
        VaultSession *session = VaultSession::begin(folder, vt::openDataVault(folder, made.keys, pins));
        session->quit = [](int) {};
        session->startAgain = [] {};

        const QString syncing = temp.filePath(QStringLiteral("syncing"));
        QDir().mkpath(syncing);
        storage::ProviderConfiguration place;
        place.kind = sync::ProviderKind::folder;
        place.storageRoot = temp.filePath(QStringLiteral("repository"));
        storage::saveStorageSettings(storage::storageSettingsPath(syncing), storage::makeStorageSettings(place));
        storage::SyncService sync(syncing);
        // The service is given the vault's manifest but isn't started, so the pairing slot is
        // looked for in the local file.
        sync.setVaultKeys(session->manifestStore());
        app::SecuritySettingsPage page(&sync, {}, nullptr);
        page.show();
        QPushButton *add = page.findChild<QPushButton *>(QStringLiteral("addPhone"));
        QVERIFY(add->isEnabled());

        const QString manifestPath = vault::manifestFile(vault::vaultFolder(folder));
        velm::testing::PythonRun run;
        QString code;
        ModalDriver driver;
        // Prepared before the click, because the click opens a modal dialog and returns once that
        // has closed. The results are kept in outer variables and checked afterwards: a failing
        // QVERIFY in here would leave just the lambda.
        driver.then([&](QWidget *dialog) {
            ModalDriver::press(dialog, QStringLiteral("Show Code"));
            code = scanned(static_cast<PairDeviceDialog *>(dialog)->codeImage(), temp.path());
            // Has to run before Done is pressed, since closing the dialog takes away the slot the
            // code opens.
            run = velm::testing::runPython(phone, {manifestPath, code});
            ModalDriver::press(dialog, QStringLiteral("Done"));
        });
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Add iPhone or iPad")});
        QVERIFY(code.startsWith(QStringLiteral("VELMORA-PAIR-1:")));
        QVERIFY2(run.ok, qPrintable(run.error));
        // The script insisted on exactly one slot with an expiry, so 3 means the two lasting slots
        // were kept beside it.
        QCOMPARE(run.output.trimmed(), QByteArray("3"));
        const QJsonObject after = QJsonDocument::fromJson(vt::readFile(manifestPath)).object();
        for (const QJsonValue &slot : after.value(QStringLiteral("slots")).toArray())
            QVERIFY(!slot.toObject().contains(QStringLiteral("expires")));
        // The session must have dropped its pairing key as well, not just the slot in the file.
        QVERIFY(!session->pairingKey());
    }

    // The phone reads the repository the library syncs to, not this PC's files: after Show Code the
    // pass the dialog asks for puts the pairing slot in the repository's vault.json, where the code
    // opens it; once the dialog is closed and the next pass ran, the slot is gone from both.
    void phoneJoinsThroughTheSyncedRepository()
    {
        const QString folder = temp.filePath(QStringLiteral("synced-data"));
        vt::makePlainLibrary(folder, QStringLiteral("quoll"), 2, 1);
        const auto &made = vt::vaultWithSlots();
        vt::encryptDataFolder(folder, made.manifest, made.keys);
        vault::VaultPins pins(nullptr);
        VaultSession *session = VaultSession::begin(folder, vt::openDataVault(folder, made.keys, pins));
        session->quit = [](int) {};
        session->startAgain = [] {};

        const QString syncing = temp.filePath(QStringLiteral("synced-service"));
        const QString repository = temp.filePath(QStringLiteral("synced-repository"));
        QDir().mkpath(syncing);
        storage::ProviderConfiguration place;
        place.kind = sync::ProviderKind::folder;
        place.storageRoot = repository;
        storage::saveStorageSettings(storage::storageSettingsPath(syncing), storage::makeStorageSettings(place));
        storage::SyncService sync(syncing);
        sync.tokenVault = std::make_shared<storage::MemoryVault>();
        // Whatever configuration the service asks with, it gets a folder provider over this
        // repository, which the test can read directly.
        sync.providerOverride = [repository](const storage::ProviderConfiguration &configuration) {
            return std::make_shared<sync::FolderStorageProvider>(repository, configuration.kind);
        };
        sync.setVaultKeys(session->manifestStore());
        velm::testing::SyncTestHost host(session->workingCopy()->name());
        sync.start(&host);
        // The session tells the service when the pairing slot is gone, as the program's does.
        session->sessionLockNotices = std::make_shared<platform::SessionLock>();
        session->sleepNotices = std::make_shared<platform::SystemSleep>();
        QWidget window;
        // The notice objects are assigned first, so they are in place when the session starts
        // watching.
        session->watch(&window, &sync);
        // The first pass has to finish before the repository has a manifest to look at. On failure
        // the message carries the service's status and the host's errors.
        QTRY_VERIFY2_WITH_TIMEOUT(sync.status.kind == storage::SyncStatus::Kind::synced,
                                  qPrintable(sync.status.message + QLatin1Char(' ') + host.errors.join(QLatin1Char(' '))),
                                  60000);
        const QString repositoryManifest = QDir(repository).filePath(QStringLiteral("vault.json"));
        QVERIFY(QFileInfo::exists(repositoryManifest));
        // Text that isn't a JSON object counts as 0 slots, which is why the file's existence is
        // checked before the first count.
        const auto slotsWithExpiry = [](const QString &path) {
            int count = 0;
            const QJsonObject manifest = QJsonDocument::fromJson(vt::readFile(path)).object();
            for (const QJsonValue &slot : manifest.value(QStringLiteral("slots")).toArray())
                count += slot.toObject().contains(QStringLiteral("expires")) ? 1 : 0;
            return count;
        };
        // The starting point: the one pairing slot found later must come from this dialog.
        QCOMPARE(slotsWithExpiry(repositoryManifest), 0);

        app::SecuritySettingsPage page(&sync, {}, nullptr);
        page.show();
        QPushButton *add = page.findChild<QPushButton *>(QStringLiteral("addPhone"));
        QVERIFY(add->isEnabled());
        velm::testing::PythonRun run;
        QString code;
        // Stays at -1 if the handler gives up before it has seen the slot, so the check after the
        // click fails instead of passing on a default.
        int publishedSlots = -1;
        ModalDriver driver;
        driver.then([&](QWidget *dialog) {
            ModalDriver::press(dialog, QStringLiteral("Show Code"));
            code = scanned(static_cast<PairDeviceDialog *>(dialog)->codeImage(), temp.path());
            // The code is shown while the pass that publishes its slot runs.
            QTRY_VERIFY_WITH_TIMEOUT(slotsWithExpiry(repositoryManifest) == 1 || QTest::currentTestFailed(), 60000);
            // Noted while the dialog is open; after Done the count goes back to 0.
            publishedSlots = slotsWithExpiry(repositoryManifest);
            run = velm::testing::runPython(phone, {repositoryManifest, code});
            ModalDriver::press(dialog, QStringLiteral("Done"));
        });
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Add iPhone or iPad")});
        QCOMPARE(publishedSlots, 1);
        QVERIFY(code.startsWith(QStringLiteral("VELMORA-PAIR-1:")));
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output.trimmed(), QByteArray("3"));

        // Closed: gone here at once, and from the repository after the pass that follows.
        QCOMPARE(slotsWithExpiry(vault::manifestFile(vault::vaultFolder(folder))), 0);
        // The local file is checked once, but the repository is polled, as its copy changes with a
        // later pass.
        QTRY_COMPARE_WITH_TIMEOUT(slotsWithExpiry(repositoryManifest), 0, 60000);
        // Stopped while the host and the window still exist: both were declared after the service,
        // so they are destroyed before it.
        sync.stop();
    }
};

VELM_TEST_MAIN(TestPairDeviceDialog)

#include "tst_pairdevicedialog.moc"

} // namespace tst_pairdevicedialog
