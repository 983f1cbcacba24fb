// The Encryption page's actions through its buttons, with the vault's file operations replaced
// where a failure is wanted: each failure's sentence, the writes resumed, the vault's lock taken
// again and syncing started again with the window; a secret that opens nothing changes nothing;
// two backups within one minute leave the first whole.
#include "storage/devicekeys.h"
#include "store/core/library.h"
#include "store/workingcopy/workingcopy.h"
#include "sync/service/synchost.h"
#include "sync/service/syncservice.h"
#include "tests/testmain.h"
#include "tests/vault/session/securityfixture.h"
#include "tests/vault/session/modaldriver.h"
#include "tests/vault/vaultfixture.h"
#include "vault/backups.h"
#include "vault/manifeststore.h"
#include "vault/opening.h"
#include "vault/session/securitydialogs.h"
#include "vault/session/securitysettingspage.h"
#include "vault/session/vaultsession.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QDir>
#include <QLockFile>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <thread>

namespace tst_securityactions {

using namespace velm;
using velm::app::SecuritySettingsPage;
using velm::app::VaultSession;
using velm::testing::ModalDriver;
namespace vt = velm::vault::testing;

using velm::testing::NoDeviceKeys;

using Host = velm::testing::WindowHost;

// Stands in for the settings window that hosts the page. The page hangs on the settings dialog and
// the dialog on the host, so Qt deletes both with the host. The sync service is declared after the
// host and is therefore destroyed first, while the window it was started with still exists. The
// three counters record what the page asked for through its callbacks, so a test can tell a
// relaunch from a resume without either leaving the process.
struct Fixture {
    Host host;
    QDialog *settings = nullptr;
    storage::SyncService sync{std::nullopt};
    SecuritySettingsPage *page = nullptr;
    int relaunches = 0;
    int suspends = 0;
    int resumes = 0;

    // Takes the options by value because it overwrites four of them: the data folder, the relaunch
    // operation and the two writer hooks. Whatever a test puts there is lost; the other operations
    // it replaced reach the page as given.
    Fixture(SecuritySettingsPage::Options options, const QString &dataFolder)
    {
        settings = new QDialog(&host);
        options.dataFolder = dataFolder;
        // Counting instead of starting the program again keeps the test process alive, so the
        // checks after the click can still run.
        options.operations.relaunch = [this] { ++relaunches; };
        // The hooks do real work besides counting: suspend stops the sync service and resume
        // starts it with the same host. That is why tests can ask sync.isRunning() to learn
        // whether the page paired the two calls.
        options.writerHooks = [this] {
            app::highrisk::SetupHooks hooks;
            hooks.suspend = [this] {
                ++suspends;
                sync.stop();
            };
            hooks.resume = [this] {
                ++resumes;
                sync.start(&host);
            };
            return hooks;
        };
        // Only tests that called openEncrypted() have a session here; the ones on the plain folder
        // skip this. The keys are handed over before start(), so the service never runs over an
        // encrypted folder without them.
        if (VaultSession *session = VaultSession::instance())
            sync.setVaultKeys(session->manifestStore());
        sync.start(&host);
        page = new SecuritySettingsPage(&sync, std::move(options), settings);
    }
    // Finds the button by its exact text, ellipsis included, so renaming a button fails the test.
    // QPushButton::click() returns once the slots have run, and these run the modal dialogs inside
    // them; a ModalDriver and its steps must therefore be set up before this call. A missing
    // button marks the test failed but returns only from this helper.
    void click(const QString &text)
    {
        for (QPushButton *button : page->findChildren<QPushButton *>()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no button ") + text));
    }
};

class TestSecurityActions : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // Numbers the data folders, data1, data2 and so on. The temporary folder lives as long as the
    // test object, so each data row needs a name of its own to avoid opening what an earlier row
    // left.
    int folders = 0;

    // An encrypted data folder with a passphrase and a recovery slot, opened as this session.
    QString openEncrypted()
    {
        const QString folder = temp.filePath(QStringLiteral("data%1").arg(++folders));
        // The last number reappears in twoBackupsInOneMinute, whose message must say "with 2
        // attachments"; change them together.
        vt::makePlainLibrary(folder, QStringLiteral("numbat"), 3, 2);
        const auto &made = vt::vaultWithSlots();
        vt::encryptDataFolder(folder, made.manifest, made.keys);
        vault::VaultPins pins(nullptr);
        VaultSession *session = VaultSession::begin(folder, vt::openDataVault(folder, made.keys, pins));
        // Both ways out of the process are replaced with nothing, so an action that quits or
        // restarts the program leaves the test running to check the result.
        session->quit = [](int) {};
        session->startAgain = [] {};
        return folder;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Settings of this test's own: the vault session's tests clear theirs while these run.
        QCoreApplication::setApplicationName(QStringLiteral("tst_securityactions"));
        // On Unix, Qt takes its temporary folder from TMPDIR, so temporary files land under this
        // test's own folder and go away with it. The folder has to exist before anything writes
        // there, hence the mkpath that follows.
        qputenv("TMPDIR", temp.filePath(QStringLiteral("tmp")).toUtf8());
        QDir().mkpath(temp.filePath(QStringLiteral("tmp")));
        // Set once before the first test, since each later VaultSession::begin() should find the
        // replacement rather than the machine's own key store.
        VaultSession::deviceKeysFactory() = [](quint64) { return std::make_unique<NoDeviceKeys>(); };
    }
    void init() { QSettings().clear(); }
    // Qt Test runs this after each data row, also when a check has returned early, so a failed row
    // doesn't leave its session to the next one. A test that ended the session itself gets here
    // with a second call to end().
    void cleanup() { VaultSession::end(); }

    // The stopped column tells whether the page got as far as stopping sync. A folder that isn't a
    // backup is turned away before that, so it expects 0 flushes; the other three rows expect 1. A
    // throw alone doesn't decide the outcome: with tookEffect true the page relaunches without a
    // warning, with it false the page warns and stays.
    void restore_data()
    {
        QTest::addColumn<bool>("isBackup");
        QTest::addColumn<bool>("restoreThrows");
        QTest::addColumn<bool>("tookEffect");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("relaunches");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("not a backup") << false << false << false << "That folder isn't an encrypted Velmora backup." << 0
                                      << false;
        QTest::newRow("restore fails") << true << true << false << "The backup couldn't be restored. Nothing was changed."
                                       << 0 << true;
        QTest::newRow("fails after it took effect") << true << true << true << "" << 1 << true;
        QTest::newRow("restored") << true << false << false << "" << 1 << true;
    }
    // Runs the restore with its file operations replaced, steered by the row. In "restore fails",
    // isEncryptedBackup says true, the restore counts itself and throws, pendingMigration says
    // false, and so one warning, 0 relaunches, 1 restore and 1 flush are expected.
    void restore()
    {
        QFETCH(bool, isBackup);
        QFETCH(bool, restoreThrows);
        QFETCH(bool, tookEffect);
        QFETCH(QString, warning);
        QFETCH(int, relaunches);
        QFETCH(bool, stopped);
        SecuritySettingsPage::Options options;
        options.noteCount = [] { return 0; };
        int restores = 0;
        // Answers only the chooser with this exact caption. Another caption gets an empty path,
        // which the page takes as a cancelled choice, so the row would fail on its counts.
        options.operations.chooseFolder = [](QWidget *, const QString &caption) {
            return caption == QStringLiteral("Restore Encrypted Backup") ? QStringLiteral("/backups/one") : QString();
        };
        options.operations.isEncryptedBackup = [isBackup](const QString &) { return isBackup; };
        options.operations.restoreEncryptedBackup = [&restores, restoreThrows](const QString &, const QString &) {
            // Counted before the throw, so a failed attempt still shows as 1 and a second try by
            // the page would show as 2.
            ++restores;
            if (restoreThrows)
                throw std::runtime_error("disk full");
        };
        // This is what the page asks after a failure to learn whether the change is already on its
        // way. The "restored" row answers false and still expects a relaunch, so success doesn't
        // depend on it.
        options.operations.pendingMigration = [tookEffect](const QString &) { return tookEffect; };
        Fixture fixture(options, temp.filePath(QStringLiteral("plain")));
        ModalDriver driver;
        fixture.click(QStringLiteral("Restore Encrypted Backup…"));
        QCOMPARE(driver.boxTexts, warning.isEmpty() ? QStringList() : QStringList{warning});
        QCOMPARE(fixture.relaunches, relaunches);
        QCOMPARE(restores, isBackup ? 1 : 0);
        QCOMPARE(fixture.host.flushes, stopped ? 1 : 0);
        // Every path that goes on syncs again with the window.
        if (relaunches == 0)
            QVERIFY(fixture.sync.isRunning());
    }

    void cancelledChooserChangesNothing()
    {
        SecuritySettingsPage::Options options;
        options.noteCount = [] { return 0; };
        // An empty path is how QFileDialog reports a cancelled choice. Nothing may follow it: sync
        // keeps running and the host isn't flushed, meaning the service wasn't stopped and started
        // again in between.
        options.operations.chooseFolder = [](QWidget *, const QString &) { return QString(); };
        Fixture fixture(options, temp.filePath(QStringLiteral("plain")));
        fixture.click(QStringLiteral("Restore Encrypted Backup…"));
        QVERIFY(fixture.sync.isRunning());
        QCOMPARE(fixture.host.flushes, 0);
    }

    void wrongSecretChangesNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("warning");
        QTest::newRow("turn off") << "Turn Off Encryption…" << "That isn't the vault passphrase or recovery key.";
        QTest::newRow("new keys") << "New Keys After a Compromise…" << "That isn't the vault passphrase or recovery key.";
    }
    void wrongSecretChangesNothing()
    {
        QFETCH(QString, button);
        QFETCH(QString, warning);
        const QString folder = openEncrypted();
        SecuritySettingsPage::Options options;
        int changes = 0;
        options.operations.disableEncryption = [&](const QString &, store::WorkingCopy &, vault::VaultStore &) {
            ++changes;
        };
        Fixture fixture(options, folder);
        ModalDriver driver;
        QStringList asked;
        // The step records the prompt's wording before it types, because the dialog is gone once
        // the click returns. Taking the part after the last ". " leaves a label's final sentence:
        // "One thing. Another." gives "Another.".
        driver.then([&](QWidget *dialog) {
            // The prompt asks for what its answer is checked as.
            for (QLabel *label : dialog->findChildren<QLabel *>())
                asked << label->text().section(QStringLiteral(". "), -1);
            asked << dialog->findChild<QLineEdit *>()->placeholderText();
            // typeAndPress returns a step for the driver; here it is called at once with the
            // dialog in hand, so that reading the labels and answering form one step. The two
            // prompts differ in the text of the button that accepts.
            ModalDriver::typeAndPress(QStringLiteral("not the passphrase"),
                                      button == QStringLiteral("Turn Off Encryption…") ? QStringLiteral("Turn Off Encryption")
                                                                                        : QStringLiteral("Continue"))(dialog);
        });
        fixture.click(button);
        // One label plus one placeholder. A second label in the prompt would shift the entries, so
        // the size is checked before the two are looked at by index.
        QCOMPARE(asked.size(), 2);
        QVERIFY2(asked[0].endsWith(QStringLiteral("vault passphrase or recovery key.")), qPrintable(asked[0]));
        QCOMPARE(asked[1], QStringLiteral("Vault passphrase or recovery key"));
        QCOMPARE(driver.boxTexts, QStringList{warning});
        QCOMPARE(changes, 0);
        QCOMPARE(fixture.relaunches, 0);
        QVERIFY(fixture.sync.isRunning());
        // Zero flushes shows more than the running service does: sync wasn't stopped and
        // restarted, so the secret is checked before the writers are touched.
        QCOMPARE(fixture.host.flushes, 0);
    }

    // The recovery key row repeats the plain failure with the other kind of secret, because the
    // one prompt accepts both. Only the last row reports the change as having taken effect, which
    // turns the warning into a relaunch.
    void turnOffFailure_data()
    {
        QTest::addColumn<bool>("tookEffect");
        QTest::addColumn<bool>("recoveryKey");
        QTest::newRow("nothing changed") << false << false;
        QTest::newRow("nothing changed, recovery key") << false << true;
        QTest::newRow("took effect") << true << false;
    }
    // Makes the decryption fail and looks at the state at two moments: inside the operation, where
    // writes must be paused and the vault's lock file released, and after the click, where both
    // must be back as they were unless the program is to start again.
    void turnOffFailure()
    {
        QFETCH(bool, tookEffect);
        QFETCH(bool, recoveryKey);
        const QString folder = openEncrypted();
        VaultSession *session = VaultSession::instance();
        SecuritySettingsPage::Options options;
        // Both flags start at the value that fails the test. If the page never called the
        // operation, pausedDuring would stay false and lockedDuring true, and the checks would say
        // so.
        bool pausedDuring = false;
        bool lockedDuring = true;
        options.operations.disableEncryption = [&](const QString &, store::WorkingCopy &copy, vault::VaultStore &) {
            pausedDuring = copy.writesPaused();
            lockedDuring = session->lockFile()->isLocked();
            throw std::runtime_error("disk full");
        };
        options.operations.pendingMigration = [tookEffect](const QString &) { return tookEffect; };
        Fixture fixture(options, folder);
        ModalDriver driver;
        const QString secret =
            recoveryKey ? vt::vaultWithSlots().recoveryKey.toString().toLower().remove(u'-') : vt::fixturePassphrase();
        driver.then(ModalDriver::typeAndPress(secret, QStringLiteral("Turn Off Encryption")));
        fixture.click(QStringLiteral("Turn Off Encryption…"));
        QVERIFY(pausedDuring);
        QVERIFY(!lockedDuring);
        QVERIFY(!session->workingCopy()->writesPaused());
        QCOMPARE(fixture.host.flushes, 1);
        // After a change that took effect the program starts again, so the lock and the sync
        // service are not expected back and the remaining checks don't apply. The writes are
        // resumed in both cases, which is why that check stands above.
        if (tookEffect) {
            QCOMPARE(fixture.relaunches, 1);
            QVERIFY(driver.boxTexts.isEmpty());
            return;
        }
        QCOMPARE(driver.boxTexts,
                 QStringList{QStringLiteral("Turning encryption off stopped before it was done. Nothing was changed.")});
        QCOMPARE(fixture.relaunches, 0);
        // Two different locks: the first is the lock file that keeps the vault for this process
        // and must be held again, the second is the session's own locked state, which the failure
        // must not have caused.
        QVERIFY(session->lockFile()->isLocked());
        QVERIFY(!session->isLocked());
        QVERIFY(fixture.sync.isRunning());
    }

    // A write another thread has under way when OK is clicked doesn't hold the window: the
    // progress window is up while it lasts, and the work reads the library once writes are paused.
    void turnOffWaitsForAnotherWriteBehindTheProgressWindow()
    {
        const QString folder = openEncrypted();
        VaultSession *session = VaultSession::instance();
        SecuritySettingsPage::Options options;
        bool pausedDuring = false;
        options.operations.disableEncryption = [&](const QString &, store::WorkingCopy &copy, vault::VaultStore &) {
            pausedDuring = copy.writesPaused();
            throw std::runtime_error("disk full");
        };
        options.operations.pendingMigration = [](const QString &) { return false; };
        Fixture fixture(options, folder);
        // Written by one thread and read by the other, hence atomic. The writer sets holding once
        // it is inside its transaction; release tells it to finish.
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
        const QString name = session->workingCopy()->name();
        std::thread writer([&] {
            // The thread opens a library object of its own on the same name instead of sharing the
            // session's, so the page meets a write it didn't start.
            std::unique_ptr<store::Library> other = store::Library::open(name);
            other->transaction([&] {
                holding = true;
                // Long enough for a window that waited for it to show that it did.
                QElapsedTimer waited;
                waited.start();
                while (!release && waited.elapsed() < 5000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                holding = false;
            });
        });
        // Clicking before the transaction is open would test nothing, as there would be no write
        // to wait for.
        QTRY_VERIFY(holding);
        bool shownWhileHeld = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            // Once release is set the answer is recorded and later ticks must not overwrite it
            // with a holding that has meanwhile turned false. The property tells the progress
            // window from the passphrase prompt, which is modal too.
            if (release || !modal || !modal->property("velmoraProgress").toBool())
                return;
            for (QLabel *label : modal->findChildren<QLabel *>()) {
                if (label->text().startsWith(QStringLiteral("Decrypting"))) {
                    // The order matters: holding is read before release is set. The other way
                    // round the writer could finish in between and clear the flag.
                    shownWhileHeld = holding;
                    release = true;
                }
            }
        });
        watch.start(5);
        ModalDriver driver;
        driver.then(ModalDriver::typeAndPress(vt::fixturePassphrase(), QStringLiteral("Turn Off Encryption")));
        fixture.click(QStringLiteral("Turn Off Encryption…"));
        // Frees the writer also when the window never appeared, so that join() doesn't sit out the
        // rest of the 5 seconds. Joining comes before the checks because QVERIFY returns on
        // failure, and destroying a std::thread that is still joinable terminates the process.
        release = true;
        writer.join();
        QVERIFY(shownWhileHeld);
        QVERIFY(pausedDuring);
        QVERIFY(!session->workingCopy()->writesPaused());
        QCOMPARE(driver.boxTexts,
                 QStringList{QStringLiteral("Turning encryption off stopped before it was done. Nothing was changed.")});
    }

    // Follows the new passphrase from the dialog to the operation and then fails there. Two
    // dialogs come up in turn, the prompt for the present secret and the one for the new
    // passphrase, and the driver's steps are queued in that order.
    void newKeysFailure()
    {
        const QString folder = openEncrypted();
        VaultSession *session = VaultSession::instance();
        SecuritySettingsPage::Options options;
        QString given;
        options.operations.replaceKeys = [&](const QString &, store::WorkingCopy &, vault::VaultStore &,
                                             const QString &passphrase,
                                             const vault::KeepRecoveryKey &) -> crypto::RecoveryKey {
            // A copy of its own: the page wipes what it handed over.
            given = QString(passphrase.constData(), passphrase.size());
            throw std::runtime_error("too long");
        };
        Fixture fixture(options, folder);
        ModalDriver driver;
        driver.then(ModalDriver::typeAndPress(vt::fixturePassphrase(), QStringLiteral("Continue")));
        driver.then([](QWidget *dialog) {
            const QList<QLineEdit *> fields = dialog->findChildren<QLineEdit *>();
            fields[0]->setText(QStringLiteral("fresh start words"));
            fields[1]->setText(QStringLiteral("fresh start words"));
            ModalDriver::press(dialog, QStringLiteral("OK"));
        });
        fixture.click(QStringLiteral("New Keys After a Compromise…"));
        QCOMPARE(given, QStringLiteral("fresh start words"));
        QCOMPARE(driver.boxTexts,
                 QStringList{QStringLiteral("Making new keys stopped before it was done. Nothing was changed.")});
        QVERIFY(!session->workingCopy()->writesPaused());
        QVERIFY(session->lockFile()->isLocked());
        QVERIFY(fixture.sync.isRunning());
        QCOMPARE(fixture.relaunches, 0);
    }

    // The new recovery key is shown, and its saving confirmed, while the old keys still open the
    // vault: closing that window keeps the old keys; confirming switches to the new ones, which the
    // key shown opens.
    void newKeysShownBeforeTheSwitch_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("window closed") << false;
        QTest::newRow("saving confirmed") << true;
    }
    // Runs with the default operations, so real keys are made and the vault on disk really
    // changes. The third dialog is where the two rows part: one cancels, the other ticks the box
    // and accepts. Afterwards both the shown key and the old key are tried on the folder, and
    // exactly one of them must open it.
    void newKeysShownBeforeTheSwitch()
    {
        QFETCH(bool, confirmed);
        const QString folder = openEncrypted();
        const QString vaultFolder = vault::vaultFolder(folder);
        Fixture fixture(SecuritySettingsPage::Options{}, folder);
        ModalDriver driver;
        driver.then(ModalDriver::typeAndPress(vt::fixturePassphrase(), QStringLiteral("Continue")));
        driver.then([](QWidget *dialog) {
            const QList<QLineEdit *> fields = dialog->findChildren<QLineEdit *>();
            fields[0]->setText(QStringLiteral("fresh start words"));
            fields[1]->setText(QStringLiteral("fresh start words"));
            ModalDriver::press(dialog, QStringLiteral("OK"));
        });
        QString shown;
        bool oldKeysOpened = false;
        bool okWaited = false;
        driver.then([&](QWidget *dialog) {
            // The grid holds each group after its number.
            QStringList groups;
            if (auto *grid = dialog->findChild<app::RecoveryKeyGrid *>()) {
                const QList<QLabel *> labels = grid->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
                // The labels alternate number, group, number, group, so the groups sit at the odd
                // indexes 1, 3, 5 and so on. Only direct children are taken, to keep that order
                // undisturbed by nested widgets.
                for (int i = 1; i < labels.size(); i += 2)
                    groups << labels[i]->text();
            }
            shown = groups.join(u'-');
            // Unlocks from the folder while the dialog is still open. This is the one moment that
            // proves the old keys haven't been replaced yet; afterwards the confirmed row could no
            // longer show it.
            oldKeysOpened = !vt::catchError([&] { vault::unlockWithPassphrase(vaultFolder, vt::fixturePassphrase()); }).thrown;
            QPushButton *ok = nullptr;
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text().remove(u'&') == QStringLiteral("OK"))
                    ok = button;
            okWaited = ok && !ok->isEnabled();
            if (!confirmed) {
                ModalDriver::press(dialog, QStringLiteral("Cancel"));
                return;
            }
            // The click is aimed near the box's left edge, where its tick square is. Without a
            // position QTest clicks the widget's centre, which in a stretched check box can lie
            // past the part that reacts.
            QTest::mouseClick(dialog->findChild<QCheckBox *>(), Qt::LeftButton, {}, QPoint(4, 4));
            ModalDriver::press(dialog, QStringLiteral("OK"));
        });
        fixture.click(QStringLiteral("New Keys After a Compromise…"));
        QVERIFY(oldKeysOpened);
        QVERIFY(okWaited);
        // Parsing the collected text and writing it out again must give the same text, which shows
        // the groups were read completely and in order.
        QVERIFY2(crypto::RecoveryKey::parse(shown).toString() == shown, qPrintable(shown));
        VaultSession::end();
        // Holds for both rows: the folder in which the new vault is prepared must be gone whether
        // the switch was made or given up.
        QVERIFY(!QFileInfo::exists(vault::vaultNewFolder(folder)));
        const auto opensWithShown = [&] {
            return !vt::catchError([&] {
                vault::unlockWithRecoveryKey(vaultFolder, crypto::RecoveryKey::parse(shown).view());
            }).thrown;
        };
        const bool opensWithOld = !vt::catchError([&] {
            vault::unlockWithRecoveryKey(vaultFolder, vt::vaultWithSlots().recoveryKey.view());
        }).thrown;
        if (confirmed) {
            QCOMPARE(fixture.relaunches, 1);
            QVERIFY(opensWithShown());
            QVERIFY(!opensWithOld);
        } else {
            QCOMPARE(fixture.relaunches, 0);
            QCOMPARE(driver.boxTexts,
                     QStringList{QStringLiteral("Making new keys stopped before it was done. Nothing was changed.")});
            QVERIFY(!opensWithShown());
            QVERIFY(opensWithOld);
        }
    }

    // The second passphrase differs in its last letter. The mismatch is caught before the
    // operation is called and before sync is stopped, so there are 0 calls and 0 flushes, and no
    // message box follows.
    void newKeysMismatchStopsQuietly()
    {
        const QString folder = openEncrypted();
        SecuritySettingsPage::Options options;
        int calls = 0;
        options.operations.replaceKeys = [&](const QString &, store::WorkingCopy &, vault::VaultStore &,
                                             const QString &, const vault::KeepRecoveryKey &) -> crypto::RecoveryKey {
            ++calls;
            return {};
        };
        Fixture fixture(options, folder);
        ModalDriver driver;
        driver.then(ModalDriver::typeAndPress(vt::fixturePassphrase(), QStringLiteral("Continue")));
        driver.then([](QWidget *dialog) {
            const QList<QLineEdit *> fields = dialog->findChildren<QLineEdit *>();
            fields[0]->setText(QStringLiteral("fresh start words"));
            fields[1]->setText(QStringLiteral("fresh start wordz"));
            ModalDriver::press(dialog, QStringLiteral("OK"));
        });
        fixture.click(QStringLiteral("New Keys After a Compromise…"));
        QVERIFY(driver.boxTexts.isEmpty());
        QCOMPARE(calls, 0);
        QVERIFY(fixture.sync.isRunning());
        QCOMPARE(fixture.host.flushes, 0);
    }

    // The real writer: the second backup of the same minute is refused and the first stays whole.
    void twoBackupsInOneMinute()
    {
        const QString folder = openEncrypted();
        const QString backups = temp.filePath(QStringLiteral("backups"));
        QDir().mkpath(backups);
        SecuritySettingsPage::Options options;
        options.operations.chooseFolder = [backups](QWidget *, const QString &) { return backups; };
        Fixture fixture(options, folder);
        QString first;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Both attempts within one minute: wait out a minute that is about to turn.
            if (attempt == 0 && QTime::currentTime().second() > 50)
                QTest::qWait((61 - QTime::currentTime().second()) * 1000);
            // A new driver for each attempt, so boxTexts holds only this attempt's message and
            // index 0 is the right one.
            ModalDriver driver;
            fixture.click(QStringLiteral("Back Up Encrypted Library…"));
            QCOMPARE(driver.boxTexts.size(), 1);
            if (attempt == 0) {
                QVERIFY2(driver.boxTexts[0].startsWith(QStringLiteral("Your encrypted backup is in “")),
                         qPrintable(driver.boxTexts[0]));
                QVERIFY(driver.boxTexts[0].contains(QStringLiteral("with 2 attachments")));
                const QStringList made = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                QCOMPARE(made.size(), 1);
                // Kept from the first round for the check after the loop, which asks whether this
                // very folder is still a whole backup.
                first = QDir(backups).filePath(made[0]);
                QVERIFY(made[0].startsWith(QStringLiteral("Velmora Encrypted Backup ")));
            } else {
                QCOMPARE(driver.boxTexts[0], QStringLiteral("The backup couldn't be written. Nothing was kept."));
            }
        }
        // Still one folder after the refusal: the second attempt neither left a partial folder
        // beside the first nor took another name.
        QCOMPARE(QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        QVERIFY(vault::isEncryptedBackup(first));
        QVERIFY(fixture.sync.isRunning());
    }

    void turnOnCancelledResumesWriters()
    {
        SecuritySettingsPage::Options options;
        options.operations.checkSpace = [](const QString &) {
            vault::SpaceCheck space;
            // 1 shifted left by 40 is 1 TiB, so lack of space can't be what stops the wizard,
            // whatever disk the test runs on.
            space.freeBytes = qint64(1) << 40;
            return space;
        };
        int enables = 0;
        options.operations.enableEncryption = [&](const QString &, const crypto::VaultManifest &,
                                                  const crypto::VaultKeys &) -> std::unique_ptr<store::LibraryFileLock> {
            ++enables;
            return {};
        };
        Fixture fixture(options, temp.filePath(QStringLiteral("plain")));
        ModalDriver driver;
        bool stoppedWhileShown = false;
        // The state is sampled while the wizard is open, because sync is running again by the time
        // the click returns. Unlike the secret prompts, the wizard opens with the writers already
        // suspended, so cancelling it has to resume them: one suspend, one resume.
        driver.then([&](QWidget *wizard) {
            stoppedWhileShown = !fixture.sync.isRunning();
            ModalDriver::press(wizard, QStringLiteral("Cancel"));
        });
        fixture.click(QStringLiteral("Turn On Encryption…"));
        QCOMPARE(driver.titles.value(0), QStringLiteral("Encrypt Your Notes"));
        QVERIFY(stoppedWhileShown);
        QCOMPARE(fixture.suspends, 1);
        QCOMPARE(fixture.resumes, 1);
        QCOMPARE(enables, 0);
        QCOMPARE(fixture.relaunches, 0);
        QVERIFY(fixture.sync.isRunning());
    }

    void joinFailures_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("enableThrows");
        QTest::addColumn<bool>("tookEffect");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("relaunches");
        QTest::addColumn<int>("suspends");
        QTest::newRow("wrong secret") << "nope" << false << false << "That isn't the vault passphrase or recovery key."
                                      << 0 << 0;
        QTest::newRow("enable fails") << "passphrase" << true << false
                                      << "Encrypting stopped before it was done. Nothing was changed." << 0 << 1;
        QTest::newRow("fails after it took effect") << "recovery" << true << true << "" << 1 << 1;
        QTest::newRow("joined") << "passphrase" << false << false << "" << 1 << 1;
    }
    void joinFailures()
    {
        QFETCH(QString, secret);
        QFETCH(bool, enableThrows);
        QFETCH(bool, tookEffect);
        QFETCH(QString, warning);
        QFETCH(int, relaunches);
        QFETCH(int, suspends);
        const auto &made = vt::vaultWithSlots();
        if (secret == QStringLiteral("passphrase"))
            secret = vt::fixturePassphrase();
        else if (secret == QStringLiteral("recovery"))
            secret = made.recoveryKey.toString();
        SecuritySettingsPage::Options options;
        const QByteArray foreign = made.manifest.toJson();
        // Joining is offered for a vault that another computer already made. Here its manifest is
        // the fixture's own, turned to JSON, so the fixture's secrets open it.
        options.foreignVault = [foreign] { return std::optional<QByteArray>(foreign); };
        // Stays empty when the operation isn't reached, as with the wrong secret, and the checks
        // on the manifest are then skipped. It is filled before the throw, so the failing rows
        // check the manifest as well.
        std::optional<crypto::VaultManifest> given;
        options.operations.enableEncryption = [&](const QString &, const crypto::VaultManifest &manifest,
                                                  const crypto::VaultKeys &) -> std::unique_ptr<store::LibraryFileLock> {
            given = manifest;
            if (enableThrows)
                throw std::runtime_error("disk full");
            return {};
        };
        options.operations.pendingMigration = [tookEffect](const QString &) { return tookEffect; };
        Fixture fixture(options, temp.filePath(QStringLiteral("plain")));
        ModalDriver driver;
        driver.then(ModalDriver::typeAndPress(secret, QStringLiteral("Join")));
        fixture.click(QStringLiteral("Join Encrypted Notes…"));
        QCOMPARE(driver.boxTexts, warning.isEmpty() ? QStringList() : QStringList{warning});
        QCOMPARE(fixture.relaunches, relaunches);
        QCOMPARE(fixture.suspends, suspends);
        if (given) {
            // The same keys and slots under a generation of this PC's own.
            QCOMPARE(given->workspaceID, made.manifest.workspaceID);
            QVERIFY(given->generation != made.manifest.generation);
            // The manifest was changed to carry another generation, so it must also have been
            // authenticated anew: the fixture's keys have to accept it as it now stands.
            QVERIFY(made.keys.verify(*given));
        }
        if (relaunches == 0) {
            // Each suspend must have been matched by a resume when the program goes on: 0 and 0
            // for the wrong secret, 1 and 1 for the failed encryption.
            QCOMPARE(fixture.resumes, suspends);
            QVERIFY(fixture.sync.isRunning());
        }
    }
};

VELM_TEST_MAIN(TestSecurityActions)

#include "tst_securityactions.moc"

} // namespace tst_securityactions
