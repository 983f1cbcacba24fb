// The signed-in account handed to the storage set-up.
#include "account/accountservice.h"
#include "apps/windows/mainwindow.h"
#include "sync/service/storagesetupdialog.h"
#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace velm::app {

namespace {

storage::AccountCredentials credentialsOf(const storage::AccountIdentity &identity)
{
    return {QStringLiteral("access"), QStringLiteral("refresh"), 4102444800000, identity};
}

} // namespace

class TestAccountInSetup : public testbed::WindowTestCase {
    Q_OBJECT

private slots:
    void setupGetsTheAccount_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true << true;
        QTest::newRow("signed out") << true << false;
        QTest::newRow("no account service") << false << true;
    }

    // The dialog gets the account's details when signed in and none otherwise; without an account
    // service it is left as it was.
    void setupGetsTheAccount()
    {
        QFETCH(bool, attached);
        QFETCH(bool, signedIn);
        const storage::AccountIdentity ada{"u-1", "Ada Lovelace", "ada@example.com"};
        const storage::AccountIdentity earlier{"u-0", "Someone Else", "else@example.com"};
        QTemporaryDir settingsDir;
        QSettings settings(settingsDir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        const auto service =
            AccountService::offline(settings, signedIn ? std::optional(credentialsOf(ada)) : std::nullopt);
        window = std::make_unique<MainWindow>(*library);
        if (attached)
            window->setAccount(service.get());
        StorageSetupDialog dialog(nullptr, library.get(), window.get());
        dialog.setAccount(earlier);
        window->showAccountInSetup(&dialog);
        const std::optional<storage::AccountIdentity> expected = !attached  ? std::optional(earlier)
                                                                 : signedIn ? std::optional(ada)
                                                                            : std::nullopt;
        QCOMPARE(dialog.account(), expected);

        // A later sign-out reaches the dialog the same way.
        if (attached && signedIn) {
            service->signOut();
            QVERIFY(!service->isSignedIn());
            window->showAccountInSetup(&dialog);
            QCOMPARE(dialog.account(), std::nullopt);
        }
        window->setAccount(nullptr);
    }

    // A service with nothing stored is signed out.
    void theServiceStartsSignedOut()
    {
        QTemporaryDir settingsDir;
        QSettings settings(settingsDir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        const auto service = AccountService::offline(settings, std::nullopt);
        QVERIFY(!service->account());
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestAccountInSetup)
#include "tst_accountinsetup.moc"
