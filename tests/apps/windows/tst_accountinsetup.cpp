// The signed-in account handed to the storage set-up.
#include "account/accountservice.h"
#include "apps/windows/mainwindow.h"
#include "sync/service/storagesetupdialog.h"
#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QSettings>
#include <QtTest>

namespace velm::app {

namespace {

// An account service that reports the account it is given.
class SignedInAs : public AccountService {
public:
    explicit SignedInAs(std::optional<storage::AccountIdentity> identity)
        : AccountService(nullptr), identity(std::move(identity))
    {}
    std::optional<storage::AccountIdentity> account() const override { return identity; }
    std::optional<storage::AccountIdentity> identity;
};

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
        SignedInAs service(signedIn ? std::optional(ada) : std::nullopt);
        window = std::make_unique<MainWindow>(*library);
        if (attached)
            window->setAccount(&service);
        StorageSetupDialog dialog(nullptr, library.get(), window.get());
        dialog.setAccount(earlier);
        window->showAccountInSetup(&dialog);
        const std::optional<storage::AccountIdentity> expected = !attached  ? std::optional(earlier)
                                                                 : signedIn ? std::optional(ada)
                                                                            : std::nullopt;
        QCOMPARE(dialog.account(), expected);

        // A later change of the account reaches the dialog the same way.
        if (attached) {
            service.identity = signedIn ? std::nullopt : std::optional(ada);
            window->showAccountInSetup(&dialog);
            QCOMPARE(dialog.account(), service.identity);
        }
        window->setAccount(nullptr);
    }

    // Until an account client exists, nobody is signed in.
    void theServiceHasNoAccountYet()
    {
        QSettings settings;
        const auto service = AccountService::create(settings);
        QVERIFY(!service->account());
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestAccountInSetup)
#include "tst_accountinsetup.moc"
