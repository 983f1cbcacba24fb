// The account gate's faces, found by their object names, over a scripted account server; its
// buttons clicked as the user clicks them.

#include "account/accountgate.h"
#include "account/accountservice.h"
#include "tests/account/scriptedaccount.h"
#include "tests/testmain.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

namespace tst_accountgate {

using namespace velm;
using app::AccountGateDialog;
using app::AccountService;
using testing::ScriptedAccount;

namespace {

// One signed-out launch with its own server, settings file and vault, so no test sees what another
// stored. The order of the members matters: settings takes its path from dir, and the gate works
// on the service.
struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
    // Shared with the client, so the test can script the server while the client's requests run
    // through it.
    std::shared_ptr<ScriptedAccount> server = std::make_shared<ScriptedAccount>();
    std::unique_ptr<AccountService> service;
    std::unique_ptr<AccountGateDialog> gate;
    QList<QUrl> opened;

    Fixture()
    {
        auto client = std::make_shared<storage::NativeAccountClient>(
            ScriptedAccount::base(), std::make_shared<storage::MemoryAccountVault>(), server);
        service = std::make_unique<AccountService>(client, settings, false);
        // No browser starts; the address is kept so that a test can read the query parameters,
        // such as the state a callback has to carry.
        service->openBrowser = [this](const QUrl &url) { opened << url; };
    }

    ~Fixture()
    {
        // A worker may still be waiting in send(), and holdKey may catch further requests. The
        // surplus permits let them finish before the service is torn down.
        server->letGo.release(100);
        // The gate was given a plain pointer to the service, so it goes first.
        gate.reset();
        service.reset();
    }

    // The launch asks, the gate opens, the first check ends.
    void open(bool hasContent, bool reachable)
    {
        // Set before anything can send, so the first check already meets the wanted network state.
        server->offline = !reachable;
        service->askAtLaunch(hasContent);
        gate = std::make_unique<AccountGateDialog>(service.get());
        gate->resize(900, 680);
        gate->show();
        // Runs the event loop while waiting, which lets a result from a worker thread reach the
        // service.
        QTRY_VERIFY_WITH_TIMEOUT(service->reachability().has_value(), 10000);
        // Gives events that are already queued, such as a rebuild of the gate, their turn before
        // the test looks for widgets.
        QCoreApplication::processEvents();
    }

    // Looks up by object name and type, so find("accountSignIn") proves presence, while a click
    // asks for find<QPushButton>. Look a widget up again after a rebuild, since the earlier
    // pointer belongs to replaced content.
    template <typename T = QWidget>
    T *find(const char *name) const
    {
        // The content of the rebuild before the last may still wait for its deletion: only shown
        // widgets count.
        for (T *widget : gate->findChildren<T *>(QLatin1String(name)))
            if (widget->isVisibleTo(gate.get()) && !widget->parentWidget()->isHidden())
                return widget;
        // Null is how the tests recognise a face that doesn't offer something.
        return nullptr;
    }

    QString text(const char *name) const
    {
        auto *label = find<QLabel>(name);
        // A missing label gives an empty string, so a comparison with the expected text fails
        // instead of crashing.
        return label ? label->text() : QString();
    }

    QStringList panelTexts() const
    {
        QStringList texts;
        // Without a shown panel the list stays empty. The texts keep the order of the panel's
        // children, so the heading comes first and the explanation after it.
        if (QFrame *panel = find<QFrame>("accountPanel"))
            for (QLabel *label : panel->findChildren<QLabel *>())
                texts << label->text();
        return texts;
    }
};

} // namespace

class TestAccountGate : public QObject {
    Q_OBJECT

private slots:
    void welcomeWhileUnreachable()
    {
        Fixture f;
        // No content on this PC and no network: signing in or retrying are the ways on, and the
        // two buttons that would skip the sign-in must be missing.
        f.open(false, false);
        QCOMPARE(f.text("accountGateTitle"), QStringLiteral("Welcome to Velmora"));
        QVERIFY(f.find("accountSignIn"));
        QVERIFY(f.find("accountCreate"));
        QCOMPARE(f.panelTexts(), (QStringList{QStringLiteral("Velmora can't reach your account right now."),
                                              QStringLiteral("Check your internet connection. Velmora opens once "
                                                             "you're signed in.")}));
        QVERIFY(f.find("accountTryAgain"));
        QVERIFY(!f.find("accountNotNow"));
        QVERIFY(!f.find("accountContinueOffline"));
    }

    // While the first check runs there is neither "Not Now" nor a panel; once the server answers,
    // "Not Now" lets the launch go on.
    void linkGateNotNow()
    {
        Fixture f;
        // Set before askAtLaunch() so that the very first check is caught. open() can't be used
        // here because it waits for that check to end.
        f.server->holdKey = QStringLiteral("GET native/authorize");
        f.service->askAtLaunch(true);
        f.gate = std::make_unique<AccountGateDialog>(f.service.get());
        f.gate->show();
        // Blocks until the worker is inside send(), so the checks below surely happen while the
        // request is under way.
        QVERIFY(f.server->entered.tryAcquire(1, 10000));
        QCOMPARE(f.text("accountGateTitle"), QStringLiteral("Sign in to Velmora"));
        QVERIFY(!f.find("accountNotNow"));
        QVERIFY(!f.find("accountPanel"));
        f.server->letGo.release();
        QTRY_VERIFY_WITH_TIMEOUT(f.find("accountNotNow"), 10000);
        QTest::mouseClick(f.find<QPushButton>("accountNotNow"), Qt::LeftButton);
        QCOMPARE(f.gate->result(), int(QDialog::Accepted));
        // Not Now is also stored in the settings, beyond the result of this dialog.
        QVERIFY(f.settings.value(QStringLiteral("account/askedAtLaunch")).toBool());
    }

    // Unreachable with notes on this PC: "Try Again" is off while its check runs; "Continue Offline"
    // lets the launch go on.
    void linkGateUnreachable()
    {
        Fixture f;
        f.open(true, false);
        QVERIFY(f.find("accountContinueOffline"));
        auto *again = f.find<QPushButton>("accountTryAgain");
        QVERIFY(again->isEnabled());
        // Set after the first check has ended, so the hold catches the retry alone.
        f.server->holdKey = QStringLiteral("GET native/authorize");
        QTest::mouseClick(again, Qt::LeftButton);
        QCoreApplication::processEvents();
        // Looked up anew, because the rebuild for the running check may have replaced the button
        // that was clicked.
        QVERIFY(!f.find<QPushButton>("accountTryAgain")->isEnabled());
        QVERIFY(f.server->entered.tryAcquire(1, 10000));
        // The server is still offline, so the released request throws and the gate returns to its
        // unreachable face.
        f.server->letGo.release();
        // The button can be missing for a moment between rebuilds, so its presence is tested
        // before its state.
        QTRY_VERIFY_WITH_TIMEOUT(f.find<QPushButton>("accountTryAgain") &&
                                     f.find<QPushButton>("accountTryAgain")->isEnabled(),
                                 10000);
        QTest::mouseClick(f.find<QPushButton>("accountContinueOffline"), Qt::LeftButton);
        QCOMPARE(f.gate->result(), int(QDialog::Accepted));
    }

    // Signing in shows the browser hint and Cancel, and hides an earlier failure; a failure on the
    // link gate opens the way offline.
    void signingInAndFailing()
    {
        Fixture f;
        f.open(true, true);
        // Much longer than the waits below, so the sign-in ends through the callback or Cancel and
        // not through its own timeout.
        f.service->signInTimeoutMs = 60000;
        QTest::mouseClick(f.find<QPushButton>("accountSignIn"), Qt::LeftButton);
        QCOMPARE(f.opened.size(), 1);
        QCoreApplication::processEvents();
        QVERIFY(f.find("accountCancel"));
        QVERIFY(!f.find("accountSignIn"));
        QVERIFY(!f.find("accountNotNow"));
        // The state is copied from the address just opened, which ties this refusal to the sign-in
        // under way.
        f.service->handleCallback(QStringLiteral("velmora://account/callback?error=access_denied&state=") +
                                  QUrlQuery(f.opened.last()).queryItemValue(QStringLiteral("state")));
        QTRY_VERIFY_WITH_TIMEOUT(f.find("accountError"), 10000);
        QCOMPARE(f.text("accountError"), QStringLiteral("Signing in didn't finish. Try again."));
        // The server answered the first check, so this panel comes from the failed sign-in and not
        // from a lost connection.
        QCOMPARE(f.panelTexts().value(0), QStringLiteral("Signing in isn't working right now."));
        QVERIFY(f.find("accountContinueOffline"));
        QVERIFY(!f.find("accountNotNow"));

        QTest::mouseClick(f.find<QPushButton>("accountSignIn"), Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(!f.find("accountError"));
        QTest::mouseClick(f.find<QPushButton>("accountCancel"), Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(!f.service->isSigningIn());
        QVERIFY(f.find("accountSignIn"));
    }

    // A sign-in through the gate closes it.
    void signInPasses()
    {
        Fixture f;
        f.open(false, true);
        QTest::mouseClick(f.find<QPushButton>("accountCreate"), Qt::LeftButton);
        // Creating an account takes the same browser route as signing in and differs by this
        // parameter.
        QCOMPARE(QUrlQuery(f.opened.last()).queryItemValue(QStringLiteral("prompt")), QStringLiteral("create"));
        // Any code will do, since the scripted token exchange doesn't look at it.
        QVERIFY(f.service->handleCallback(QStringLiteral("velmora://account/callback?code=c&state=") +
                                          QUrlQuery(f.opened.last()).queryItemValue(QStringLiteral("state"))));
        // The callback merely starts the exchange; the gate closes once the token answer has come
        // back.
        QTRY_COMPARE_WITH_TIMEOUT(f.gate->result(), int(QDialog::Accepted), 10000);
        QVERIFY(f.service->isSignedIn());
    }

    // Every rebuild replaces the whole content.
    void rebuildsReplaceTheContent()
    {
        Fixture f;
        f.open(true, true);
        // QPointer turns null when the widget is destroyed, so the wait below proves deletion and
        // not mere hiding.
        QPointer<QWidget> before = f.find("accountSignIn");
        emit f.service->changed();
        QTRY_VERIFY(!before);
        QVERIFY(f.find("accountSignIn"));
    }
};

} // namespace tst_accountgate

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
VELM_TEST_MAIN(tst_accountgate::TestAccountGate)
#include "tst_accountgate.moc"
