// Where the signed-in account says the notes are, handed to the storage setup.
#include "account/accountservice.h"
#include "account/client/accountsettingssync.h"
#include "apps/windows/mainwindow.h"
#include "dialogdriver.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/storagesetupdialog.h"
#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace tst_accountinsetup {

using namespace velm;
using namespace velm::app;

namespace {

// The tokens and the number are fixed; the tests vary nothing but the identity.
storage::AccountCredentials credentialsOf(const storage::AccountIdentity &identity)
{
    return {QStringLiteral("access"), QStringLiteral("refresh"), 4102444800000, identity};
}

// Used both as the recorded entry and as the expected result. Its path also appears in the heading
// that aChangeReachesTheOpenSetup() looks for, so the two must change together.
const storage::LibraryLocation dropboxLibrary(storage::LibraryProvider::dropbox, QStringLiteral("Notes/Velmora"),
                                              QStringLiteral("repo-1"), false);

// The account's "library" entry as another device would have written it; the upload it schedules
// never comes within the test.
void recordLibrary(AccountService &service, const storage::LibraryLocation &location)
{
    // Set before the value, so that the long delay is already in force when setValue() schedules
    // the upload.
    service.settingsSync().writeDelay = 100'000'000;
    service.settingsSync().setValue(QStringLiteral("library"), location.toJson());
}

bool showsText(QWidget *dialog, const QString &text)
{
    // Labels at any depth count if they would show with the dialog open, so one on a hidden page
    // does not. The whole text must match, not a part of it.
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->isVisibleTo(dialog) && label->text() == text)
            return true;
    }
    return false;
}

} // namespace

class TestAccountInSetup : public testbed::WindowTestCase {
    Q_OBJECT

private slots:
    void setupGetsTheAccountLibrary_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("recorded") << true << true;
        QTest::newRow("not recorded") << true << false;
        // The library is recorded here as well, to show that a window without the service does not
        // pick it up.
        QTest::newRow("no account service") << false << true;
    }

    // The dialog gets the account's library when the account knows one and none otherwise;
    // without an account service it is left as it was.
    void setupGetsTheAccountLibrary()
    {
        QFETCH(bool, attached);
        QFETCH(bool, recorded);
        const storage::AccountIdentity ada{"u-1", "Ada Lovelace", "ada@example.com"};
        // Differs from dropboxLibrary, so the three outcomes can be told apart: Dropbox when
        // recorded, nothing when not recorded, and this Box library when no service is attached.
        const storage::LibraryLocation earlier(storage::LibraryProvider::box, std::nullopt, std::nullopt, true);
        QTemporaryDir settingsDir;
        QSettings settings(settingsDir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        const auto service = AccountService::offline(settings, credentialsOf(ada));
        if (recorded)
            recordLibrary(*service, dropboxLibrary);
        window = std::make_unique<MainWindow>(*library);
        if (attached)
            window->setAccount(service.get());
        storage::SyncService sync(std::nullopt);
        StorageSetupDialog dialog(&sync, library.get(), window.get());
        // Given first, so that clearing the library can be told from never having set it.
        dialog.setAccountLibrary(earlier);
        window->showAccountInSetup(&dialog);
        const std::optional<storage::LibraryLocation> expected = !attached ? std::optional(earlier)
                                                                 : recorded ? std::optional(dropboxLibrary)
                                                                            : std::nullopt;
        QCOMPARE(dialog.accountLibrary(), expected);
        // The window outlives this function's local service, so it has to let go of it here.
        window->setAccount(nullptr);
    }

    // The account learning of its library while the setup shows puts the card on the list at once,
    // without the setup being opened again.
    void aChangeReachesTheOpenSetup()
    {
        QTemporaryDir data;
        QTemporaryDir settingsDir;
        QSettings settings(settingsDir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        const auto service =
            AccountService::offline(settings, credentialsOf({"u-1", "Ada Lovelace", "ada@example.com"}));
        storage::SyncService sync(data.path());
        window = std::make_unique<MainWindow>(*library);
        window->setAccount(service.get());
        // The dialog is declined below; the empty function takes the place of whatever would
        // follow that.
        window->quitAfterDeclinedSetup = [] {};
        window->setSyncService(&sync, QString());
        const QString heading = QStringLiteral("Your notes are in Dropbox › Notes/Velmora.");
        // Both start at the failing value, so the test cannot pass if the driver's step never
        // runs.
        bool before = true;
        bool after = false;
        DialogDriver driver({[&](QWidget *dialog) {
            before = showsText(dialog, heading);
            // Recorded while the setup is open. The labels are read again straight away, with no
            // return to the event loop here, so the card has to appear within this call.
            recordLibrary(*service, dropboxLibrary);
            after = showsText(dialog, heading);
            // Closes the setup, which lets runStorageSetup() return with declined.
            qobject_cast<QDialog *>(dialog)->reject();
        }});
        QCOMPARE(window->runStorageSetup(), StorageSetup::declined);
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Welcome to Velmora")});
        QVERIFY(!before);
        QVERIFY(after);
        // Both services are locals that end with this function, while the window lives on, so it
        // is detached from each.
        window->setSyncService(nullptr, QString());
        window->setAccount(nullptr);
    }
};

} // namespace tst_accountinsetup

VELM_TEST_MAIN(tst_accountinsetup::TestAccountInSetup)
#include "tst_accountinsetup.moc"
