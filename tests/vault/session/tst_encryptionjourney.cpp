// A library's way through the Encryption page with the vault's real operations: turned on through
// the wizard, opened at the next launch with the passphrase, backed up twice within one minute
// (the second refused, the first whole), turned off, and back at the following launch with the
// same notes and files; the backup then restores into an empty library.
#include "storage/devicekeys.h"
#include "sync/service/synchost.h"
#include "sync/service/syncservice.h"
#include "tests/testmain.h"
#include "tests/vault/session/securityfixture.h"
#include "tests/vault/session/modaldriver.h"
#include "tests/vault/vaultfixture.h"
#include "vault/backups.h"
#include "vault/migration.h"
#include "vault/session/encryptionwizard.h"
#include "vault/session/securitydialogs.h"
#include "vault/session/securitysettingspage.h"
#include "vault/session/vaultsession.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QUrl>

namespace tst_encryptionjourney {

using namespace velm;
using velm::app::SecuritySettingsPage;
using velm::app::VaultSession;
using velm::testing::ModalDriver;
namespace vt = velm::vault::testing;

// The wizard sets it, and the unlocking, the turning off and the restored backup all have to
// accept it.
const QString passphrase = QStringLiteral("echidna quietly folds maps");

using velm::testing::NoDeviceKeys;

using Host = velm::testing::WindowHost;

// The first visible button with exactly this text, or null. Hidden ones are passed over, so a
// button of the same name on a page not shown isn't clicked.
QPushButton *button(QWidget *parent, const QString &text)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// The whole wizard as a user goes through it.
void runWizard(QWidget *modal)
{
    // This runs as a step of the modal driver, while the click that opened the wizard is still
    // waiting. A failed check leaves only this function; the test notices it later through
    // currentTestFailed.
    auto *wizard = qobject_cast<app::EncryptionWizard *>(modal);
    QVERIFY(wizard);
    button(wizard, QStringLiteral("Continue"))->click();
    // Hidden fields are found too, so this one list serves the passphrase page and the later page
    // that asks for groups.
    const QList<QLineEdit *> fields = wizard->findChildren<QLineEdit *>();
    for (QLineEdit *field : fields)
        if (field->accessibleName().contains(QStringLiteral("passphrase")))
            QTest::keyClicks(field, passphrase);
    button(wizard, QStringLiteral("Continue"))->click();
    // The page may take a while to come after the click; events keep running during the wait of up
    // to two minutes.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentPage(), 2, 120000);
    const QStringList groups = velm::testing::shownGroups(wizard);
    wizard->findChild<QCheckBox *>()->setChecked(true);
    button(wizard, QStringLiteral("Continue"))->click();
    // The wizard asks for some of the groups back, by index from 0. If it chose 1 and 4, the first
    // "Group " field gets groups[1] and the second groups[4], so the fields must be found in the
    // order of this list.
    const std::vector<int> chosen = wizard->confirmGroups();
    int typed = 0;
    for (QLineEdit *field : fields)
        if (field->accessibleName().startsWith(QStringLiteral("Group ")))
            QTest::keyClicks(field, groups[chosen[typed++]]);
    button(wizard, QStringLiteral("Continue"))->click();
    QCOMPARE(wizard->currentPage(), 4);
    button(wizard, QStringLiteral("Encrypt Now"))->click();
}

// One long test instead of several, since each stage starts from what the one before left on disk.
class TestEncryptionJourney : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Settings of this test's own: the vault session's tests clear theirs while these run.
        QCoreApplication::setApplicationName(QStringLiteral("tst_encryptionjourney"));
        // Temporary files made from here on land inside the test's own folder, which is removed
        // with it.
        qputenv("TMPDIR", temp.filePath(QStringLiteral("tmp")).toUtf8());
        QDir().mkpath(temp.filePath(QStringLiteral("tmp")));
        // With a store that keeps nothing, no key on the device can open the vault, so the
        // passphrase has to.
        VaultSession::deviceKeysFactory() = [](quint64) { return std::make_unique<NoDeviceKeys>(); };
        // This must come after the application name is set, or it would clear the settings of
        // another name.
        QSettings().clear();
    }
    // Runs after a failed test as well, so no session is left behind. After a full run the session
    // has already ended, and this is a second call.
    void cleanup() { VaultSession::end(); }

    void onBackUpOffAndRestore()
    {
        const QString data = temp.filePath(QStringLiteral("data"));
        vt::makePlainLibrary(data, QStringLiteral("echidna"), 4, 3);
        // The state every later stage is measured against.
        const vt::LibraryState before = vt::plainState(data);
        const QString backups = temp.filePath(QStringLiteral("backups"));
        QDir().mkpath(backups);

        Host host;
        auto *settings = new QDialog(&host);
        // Declared after the host it is started with, so it is destroyed first.
        storage::SyncService sync(std::nullopt);
        sync.start(&host);
        int relaunches = 0;
        std::unique_ptr<store::LibraryFileLock> plainLock;
        SecuritySettingsPage::Options options;
        options.dataFolder = data;
        // Counting takes the place of starting the program again. The count also shows that a
        // button was found and its operation got through: a loop that clicks nothing leaves it as
        // it was.
        options.operations.relaunch = [&relaunches] { ++relaunches; };
        options.operations.chooseFolder = [backups](QWidget *, const QString &) { return backups; };
        options.operations.checkSpace = [](const QString &folder) {
            vault::SpaceCheck space = vault::checkSpace(folder);
            // At least 2^34 bytes, 16 GiB, are reported free, so a nearly full disk doesn't stop
            // the test.
            space.freeBytes = std::max<qint64>(space.freeBytes, qint64(1) << 34);
            return space;
        };
        // The real operation; the lock it hands back is kept here, where the "next launch" can
        // let it go as the ended process would.
        options.operations.enableEncryption = [&plainLock](const QString &folder, const crypto::VaultManifest &manifest,
                                                           const crypto::VaultKeys &keys) {
            plainLock = vault::enableEncryption(folder, manifest, keys);
            return std::unique_ptr<store::LibraryFileLock>();
        };

        // Turned on.
        {
            auto *page = new SecuritySettingsPage(&sync, options, settings);
            // The driver has to exist before the click, which returns only once the wizard has
            // closed.
            ModalDriver driver;
            driver.then(runWizard);
            for (QPushButton *b : page->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("Turn On Encryption…"))
                    b->click();
            QCOMPARE(relaunches, 1);
            QVERIFY(plainLock);
            delete page;
        }
        // Let go before the recovery, as the end of the first process would do it.
        plainLock.reset();
        QCOMPARE(vault::recoverMigration(data), vault::MigrationOutcome::encryptionFinished);

        // The next launch unlocks with the passphrase.
        const QString backupName = [&] {
            vault::VaultPins pins(nullptr);
            vault::OpenedVault opened = vault::openVault(
                vault::unlockWithPassphrase(vault::vaultFolder(data), passphrase), pins, false);
            // A failing QCOMPARE returns without a value, which the outer lambda can't do as it
            // returns a string; hence the small lambda around each check. A failure leaves only
            // that one, and the stage runs on.
            [&] { QCOMPARE(vt::copyState(*opened.workingCopy).tables, before.tables); }();
            // The opened vault is moved into the session, so its working copy has to be compared
            // before this.
            VaultSession *session = VaultSession::begin(data, std::move(opened));
            // Empty functions here and below keep the session from ending or restarting the test's
            // process.
            session->quit = [](int) {};
            session->startAgain = [] {};
            sync.setVaultKeys(session->manifestStore());
            auto *page = new SecuritySettingsPage(&sync, options, settings);
            // Both backups must fall within one minute for the second to be refused. At second 55
            // this waits 61 - 55 = 6 seconds, into the next minute.
            if (QTime::currentTime().second() > 50)
                QTest::qWait((61 - QTime::currentTime().second()) * 1000);
            QStringList texts;
            for (int attempt = 0; attempt < 2; ++attempt) {
                // A driver for each attempt, so its texts start empty. It has no steps, so it
                // keeps a message box's text and closes it with OK.
                ModalDriver driver;
                for (QPushButton *b : page->findChildren<QPushButton *>())
                    if (b->text() == QStringLiteral("Back Up Encrypted Library…"))
                        b->click();
                texts += driver.boxTexts;
            }
            [&] {
                QCOMPARE(texts.size(), 2);
                QVERIFY(texts[0].startsWith(QStringLiteral("Your encrypted backup is in")));
                QCOMPARE(texts[1], QStringLiteral("The backup couldn't be written. Nothing was kept."));
            }();
            const QStringList made = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            // The refused attempt left no folder of its own and didn't take the first one away.
            [&] { QCOMPARE(made.size(), 1); }();

            // Turned off.
            ModalDriver driver;
            driver.then(ModalDriver::typeAndPress(passphrase, QStringLiteral("Turn Off Encryption")));
            for (QPushButton *b : page->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("Turn Off Encryption…"))
                    b->click();
            [&] { QCOMPARE(relaunches, 2); }();
            // The page goes first, then sync lets go of the manifest store, and only then does the
            // session that supplied it end.
            delete page;
            sync.setVaultKeys(nullptr);
            VaultSession::end();
            // Gives an empty name instead of reading past the end when no backup was made.
            return made.value(0);
        }();
        // Stops here if a check failed inside the wizard step or one of the lambdas, which
        // couldn't end the test themselves.
        QVERIFY(!QTest::currentTestFailed());
        // Turning off is finished at the next launch as well, so the plain library is read only
        // after this.
        QCOMPARE(vault::recoverMigration(data), vault::MigrationOutcome::decryptionFinished);
        const vt::LibraryState after = vt::plainState(data);
        QCOMPARE(after.tables, before.tables);
        QCOMPARE(after.attachments, before.attachments);
        QCOMPARE(after.badAttachments, QStringList());

        // The first backup, whole, restores into an empty library.
        const QString backup = QDir(backups).filePath(backupName);
        QVERIFY(vault::isEncryptedBackup(backup));
        const QString empty = temp.filePath(QStringLiteral("empty"));
        QDir().mkpath(empty);
        // The same options now describe an empty library, and the folder chooser answers with the
        // backup itself.
        options.dataFolder = empty;
        options.noteCount = [] { return 0; };
        options.operations.chooseFolder = [backup](QWidget *, const QString &) { return backup; };
        {
            auto *page = new SecuritySettingsPage(&sync, options, settings);
            ModalDriver driver;
            for (QPushButton *b : page->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("Restore Encrypted Backup…"))
                    b->click();
            // The driver was given no steps, so any message box, such as an error, would show up
            // in this list.
            QCOMPARE(driver.boxTexts, QStringList());
            QCOMPARE(relaunches, 3);
            delete page;
        }
        vault::recoverMigration(empty);
        vault::VaultPins pins(nullptr);
        const QString restored = vault::vaultFolder(empty);
        vault::OpenedVault opened =
            vault::openVault(vault::unlockWithPassphrase(restored, passphrase), pins, vault::isRestored(restored));
        const vt::LibraryState inBackup = vt::copyState(*opened.workingCopy);
        // Nothing was edited between the first state and the backup, so the two must be equal.
        QCOMPARE(inBackup.tables, before.tables);
        QCOMPARE(inBackup.attachments, before.attachments);
        QCOMPARE(inBackup.badAttachments, QStringList());
    }
};

VELM_TEST_MAIN(TestEncryptionJourney)

#include "tst_encryptionjourney.moc"

} // namespace tst_encryptionjourney
