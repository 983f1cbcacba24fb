// The account service over a scripted account server: the launch's question, the gate's ways out,
// the browser sign-in and its callback, refreshes, signing out and deleting.

#include "account/accountservice.h"
#include "tests/account/scriptedaccount.h"
#include "tests/testmain.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

namespace tst_accountservice {

using namespace velm;
using app::AccountService;
using storage::Reachability;
using testing::ScriptedAccount;

namespace {

// The record a signed-in test starts from. Its name and address are checked again later:
// offlineService expects exactly this email from the account it is given.
storage::AccountCredentials stored()
{
    return {QStringLiteral("access-0"), QStringLiteral("refresh-0"), 4102444800000,
            storage::AccountIdentity(QStringLiteral("acct-1"), QStringLiteral("Ada Lovelace"),
                                     QStringLiteral("ada@example.com"))};
}

// One service with its scripted server, vault, settings and clock. settings takes its path from
// dir in its initializer, so dir has to stay declared before it. The hooks installed by the
// constructor capture this, so a fixture must stay where it was made.
struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
    // Shared with the client, so a test can change the script, hold a request or count hits while
    // the service is running.
    std::shared_ptr<ScriptedAccount> server = std::make_shared<ScriptedAccount>();
    // Kept beside the client that uses it, so a test can look at what is stored, for instance that
    // nothing is left after signing out.
    std::shared_ptr<storage::MemoryAccountVault> vault;
    std::unique_ptr<AccountService> service;
    // Takes the place of a browser. The addresses collected here carry the state that callback()
    // needs for its answer.
    QList<QUrl> opened;
    QStringList notices;
    // The service reads this through its clock hook each time it asks, so adding to it moves time
    // on without waiting.
    qint64 now = 1'700'000'000'000;

    ~Fixture()
    {
        // A test that failed while a request was held must not hang on the service's end.
        server->letGo.release(100);
        // Reset by hand because opened, notices and now are declared after service and would be
        // destroyed before it, while the service's hooks still refer to them.
        service.reset();
    }

    // signedIn decides whether the vault starts with a record, detached is handed on to the
    // service. Nothing is started here: the test calls askAtLaunch, start or signIn itself, after
    // it has prepared the server.
    explicit Fixture(bool signedIn, bool detached = false)
    {
        // The record is wrapped in std::optional so that both branches of the conditional have a
        // common type with std::nullopt.
        vault = std::make_shared<storage::MemoryAccountVault>(signedIn ? std::optional(stored()) : std::nullopt);
        auto client = std::make_shared<storage::NativeAccountClient>(ScriptedAccount::base(), vault, server);
        service = std::make_unique<AccountService>(client, settings, detached);
        service->openBrowser = [this](const QUrl &url) { opened << url; };
        service->notice = [this](const QString &text) { notices << text; };
        service->clock = [this] { return now; };
    }

    QString callback(const QString &extra = QStringLiteral("code=c-1")) const
    {
        const QString state = QUrlQuery(opened.last()).queryItemValue(QStringLiteral("state"));
        return QStringLiteral("velmora://account/callback?%1&state=%2").arg(extra, state);
    }

    // Waits for the running network calls' completions.
    void settle(const std::function<bool()> &until)
    {
        // The macro runs the event loop between tries, which lets queued completions reach the
        // service. On a timeout it returns from settle, not from the test, so the test goes on to
        // its next check with the failure already recorded.
        QTRY_VERIFY_WITH_TIMEOUT(until(), 10000);
    }
};

// A keyring that answers when the test lets it: held until then, as one whose unlock prompt is up
// is, and then with the record, without one, or as a keyring that couldn't be read.
class HeldVault : public storage::MemoryAccountVault {
public:
    using MemoryAccountVault::MemoryAccountVault;
    // Waits for a permit, counts the read, then answers. It is const in the base class, so the
    // semaphore and the counter are mutable, and they are thread-safe because the service calls
    // this from another thread than the test's.
    std::optional<storage::AccountCredentials> read(bool &unreadable) const override
    {
        // Never longer than a test's patience, so a service that waits for it can't hang the run.
        const bool answered = letGo.try_acquire_for(std::chrono::seconds(20));
        // Counted after the wait: a read that has begun but is still held shows as 0, so a count
        // of 0 means that no answer was given yet.
        reads.fetch_add(1);
        // A wait that ran out counts as unreadable, the same as failing. It is not reported as an
        // empty keyring, which would mean that nobody is signed in.
        unreadable = !answered || failing.load();
        return unreadable ? std::nullopt : load();
    }
    mutable std::counting_semaphore<16> letGo{0};
    mutable std::atomic<int> reads{0};
    std::atomic<bool> failing{false};
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data first supplies the rows for
// the slot of the same name. The tests share no state: they build their own service, server and
// temporary settings.
class TestAccountService : public QObject {
    Q_OBJECT

private slots:
    // In the gate column 1 is a gate that is up and 2 is the passed gate. The welcome column tells
    // the greeting of a new installation from the gate that offers to link an existing library.
    void launchRules_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<bool>("hasContent");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("gate");
        QTest::addColumn<bool>("welcome");
        QTest::newRow("new installation") << false << false << false << false << 1 << true;
        // Having been asked before counts just for a library with content. Without content the
        // welcome comes up again, while the same setting lets "library, asked" through.
        QTest::newRow("new installation, asked before") << false << false << false << true << 1 << true;
        QTest::newRow("library, not asked") << false << false << true << false << 1 << false;
        QTest::newRow("library, asked") << false << false << true << true << 2 << false;
        QTest::newRow("signed in") << true << false << false << false << 2 << false;
        QTest::newRow("detached") << false << true << false << false << 2 << false;
    }

    // Puts the four inputs together, asks once, and checks the decision right after the call,
    // before any event runs. The network is looked at afterwards.
    void launchRules()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, detached);
        QFETCH(bool, hasContent);
        QFETCH(bool, asked);
        QFETCH(int, gate);
        QFETCH(bool, welcome);
        Fixture f(signedIn, detached);
        if (asked)
            f.settings.setValue(QStringLiteral("account/askedAtLaunch"), true);
        // The setting above was written after the service was built, so askAtLaunch itself has to
        // see it for "library, asked" to pass the gate.
        f.service->askAtLaunch(hasContent);
        QCOMPARE(f.service->gateState(), gate);
        QCOMPARE(f.service->isWelcome(), welcome);
        // A gate checks at once whether the account can be reached.
        QCOMPARE(f.service->isChecking(), gate == 1);
        QCOMPARE(f.service->isStarted(), signedIn && !detached);
        // Both kinds of background work have to be over before hits are counted, or a request
        // still on its way would be missed.
        f.settle([&] { return !f.service->isChecking() && !f.service->isRefreshing(); });
        // The reachability check is a single request to the authorize address. A launch that
        // passes the gate sends none.
        QCOMPARE(f.server->hits(QStringLiteral("GET native/authorize")), gate == 1 ? 1 : 0);
    }

    // The sign-in is read off the window's thread: the service is made while the keyring still
    // holds its answer, and the launch goes on without the gate meanwhile. Read later, a sign-in
    // starts the account; a keyring that didn't answer is said as such, never greeted as a new
    // installation or offered a sign-in.
    void signInReadOffTheWindowsThread_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<bool>("beforeLaunch"); // the keyring answers before the launch decides
        QTest::addColumn<int>("gate");
        QTest::addColumn<bool>("welcome");
        QTest::newRow("new installation, answered in time") << false << false << true << 1 << true;
        QTest::newRow("signed in, answered in time") << true << false << true << 2 << false;
        QTest::newRow("signed in, answered late") << true << false << false << 2 << false;
        // Without a record in the keyring this would be a welcome if the answer had come in time.
        // The launch had to decide without knowing, so it passes the gate and doesn't bring the
        // welcome up afterwards.
        QTest::newRow("new installation, answered late") << false << false << false << 2 << false;
        QTest::newRow("unreadable, in time") << false << true << true << 2 << false;
        // The vault does hold a record here, but failing hides it, so the service has to report
        // the failure and not a signed-in account.
        QTest::newRow("unreadable, late") << true << true << false << 2 << false;
    }
    // Each row lets the one read go at one of two points: before askAtLaunch, or after the launch
    // has already decided. The checks at the end are the same for both and depend on what the
    // keyring answered, not on when.
    void signInReadOffTheWindowsThread()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, failing);
        QFETCH(bool, beforeLaunch);
        QFETCH(int, gate);
        QFETCH(bool, welcome);
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        auto server = std::make_shared<ScriptedAccount>();
        auto vault = std::make_shared<HeldVault>(signedIn ? std::optional(stored()) : std::nullopt);
        // Set before the service exists, because its read may begin on another thread as soon as
        // it is made.
        vault->failing = failing;
        auto client = std::make_shared<storage::NativeAccountClient>(ScriptedAccount::base(), vault, server);
        std::unique_ptr<AccountService> service = AccountService::readingInBackground(client, settings);
        QList<QUrl> opened;
        service->openBrowser = [&opened](const QUrl &url) { opened << url; };
        // Made without waiting for the keyring.
        QVERIFY(service->isReadingSignIn());
        QCOMPARE(vault->reads.load(), 0);
        QVERIFY(!service->isSignedIn());
        QVERIFY(!service->canSignIn());
        QCOMPARE(service->gateState(), int(AccountService::undecided));

        if (beforeLaunch) {
            // Released before the wait: waitForSignIn holds up this thread, so nothing after it
            // could let the keyring answer.
            vault->letGo.release();
            service->waitForSignIn(20000);
            QVERIFY(!service->isReadingSignIn());
        } else {
            // The launch's wait ends with the keyring still silent.
            service->waitForSignIn(50);
            QVERIFY(service->isReadingSignIn());
        }
        // No content is passed, the case in which a launch that knows nobody is signed in shows
        // the welcome. That makes a wrong greeting visible in the late and unreadable rows.
        service->askAtLaunch(false);
        QCOMPARE(service->gateState(), gate);
        QCOMPARE(service->isWelcome(), welcome);
        QCOMPARE(service->isChecking(), gate == 1);
        if (!beforeLaunch) {
            // Made after the launch decided, so the changes it counts come from the late answer
            // and not from askAtLaunch.
            QSignalSpy changed(service.get(), &AccountService::changed);
            vault->letGo.release();
            QTRY_VERIFY_WITH_TIMEOUT(!service->isReadingSignIn(), 20000);
            QVERIFY(changed.count() >= 1);
            // No gate comes up once the window is there.
            QCOMPARE(service->gateState(), int(AccountService::gatePassed));
        }
        QCOMPARE(service->isSignInUnreadable(), failing);
        QCOMPARE(service->isSignedIn(), signedIn && !failing);
        QCOMPARE(service->isStarted(), signedIn && !failing);
        // Signing in is possible when the keyring was read and held nothing. For "unreadable,
        // late" signedIn and failing are both true, so isSignedIn, isStarted and canSignIn are all
        // false and isSignInUnreadable is true.
        QCOMPARE(service->canSignIn(), !signedIn && !failing);
        // An unread sign-in is never replaced by a new one.
        if (failing) {
            service->signIn(false);
            QVERIFY(!service->isSigningIn());
            QVERIFY(opened.isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!service->isChecking() && !service->isRefreshing(), 10000);
        QCOMPARE(server->hits(QStringLiteral("GET api/settings")), signedIn && !failing ? 1 : 0);
        // The wait, the launch and the refresh together cost one keyring read, however the row was
        // timed.
        QCOMPARE(vault->reads.load(), 1);
    }

    // A copy without an account service: no gate, no request, no sign-in, whatever is asked of it.
    void detachedNeverReachesOut()
    {
        Fixture f(false, true);
        f.service->askAtLaunch(false);
        QCOMPARE(f.service->gateState(), int(AccountService::gatePassed));
        QVERIFY(!f.service->isWelcome());
        QVERIFY(!f.service->canSignIn());
        f.service->signIn(false);
        f.service->signIn(true);
        QVERIFY(!f.service->isSigningIn());
        QVERIFY(f.opened.isEmpty());
        f.service->refreshIfStale();
        f.service->checkReachability();
        QVERIFY(!f.service->isChecking());
        f.service->refresh();
        QVERIFY(!f.service->isRefreshing());
        // Gives a request sent by mistake time to reach the server. Counting zero hits straight
        // after the calls would prove little, since requests run in the background.
        QTest::qWait(100);
        QCOMPARE(f.server->hits(QStringLiteral("GET native/authorize")), 0);
        QCOMPARE(f.server->hits(QStringLiteral("GET api/settings")), 0);
        QCOMPARE(f.server->hits(QStringLiteral("POST native/token")), 0);
    }

    // A signed-in launch starts the account once; asking again changes nothing.
    void askAtLaunchTwice()
    {
        Fixture f(true);
        f.service->askAtLaunch(true);
        // The first refresh must be over before the second question. A second start while it ran
        // could be taken up by the running refresh and not show as another hit.
        f.settle([&] { return f.service->settingsReached() && !f.service->isRefreshing(); });
        f.service->askAtLaunch(false);
        QCOMPARE(f.service->gateState(), int(AccountService::gatePassed));
        f.settle([&] { return !f.service->isRefreshing(); });
        QCOMPARE(f.server->hits(QStringLiteral("GET api/settings")), 1);
    }

    void reachabilityFaces_data()
    {
        QTest::addColumn<bool>("welcome");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("later");
        // A QVariant and not a bool, so that a row can expect the setting to be absent: an invalid
        // QVariant is what QSettings returns for a missing key, which differs from a stored false.
        QTest::addColumn<QVariant>("askedAfterCheck");
        // The one row that offers signing in later, and the one where the check itself records
        // that the question was asked. The welcome rows offer neither way out, whether the server
        // answers or not.
        QTest::newRow("link, reachable") << false << true << false << true << QVariant(true);
        QTest::newRow("link, unreachable") << false << false << true << false << QVariant();
        QTest::newRow("welcome, reachable") << true << true << false << false << QVariant();
        QTest::newRow("welcome, unreachable") << true << false << false << false << QVariant();
    }

    // Waits for the check, compares which ways out are offered, then tries them. Calling a way
    // that isn't offered must do nothing, so the last two checks hold for the refused calls too.
    void reachabilityFaces()
    {
        QFETCH(bool, welcome);
        QFETCH(bool, reachable);
        QFETCH(bool, offline);
        QFETCH(bool, later);
        QFETCH(QVariant, askedAfterCheck);
        Fixture f(false);
        // Set before askAtLaunch, which starts the check at once.
        f.server->offline = !reachable;
        f.service->askAtLaunch(!welcome);
        // While the first check runs, there is no way out yet.
        QVERIFY(!f.service->canSignInLater());
        QVERIFY(!f.service->canContinueOffline());
        // reachability() is empty until the first check has ended, so having a value is the sign
        // that it did.
        f.settle([&] { return f.service->reachability().has_value(); });
        QCOMPARE(*f.service->reachability(), reachable ? Reachability::reachable : Reachability::unreachable);
        QCOMPARE(f.service->canContinueOffline(), offline);
        QCOMPARE(f.service->canSignInLater(), later);
        // Known the moment the server answered: quitting at the gate doesn't ask again next time.
        QCOMPARE(f.settings.value(QStringLiteral("account/askedAtLaunch")), askedAfterCheck);

        QSignalSpy passed(f.service.get(), &AccountService::passed);
        if (offline) {
            // Going on offline leaves the setting unwritten, so the next launch with this library
            // asks again, as the "library, not asked" row of launchRules shows.
            f.service->continueOffline();
            QVERIFY(!f.settings.contains(QStringLiteral("account/askedAtLaunch")));
        } else {
            // Not offered in this branch, so it must leave the gate where it is. signInLater
            // follows on the same service and passes in "link, reachable" alone.
            f.service->continueOffline();
            QCOMPARE(passed.count(), 0);
            f.service->signInLater();
            QCOMPARE(f.settings.value(QStringLiteral("account/askedAtLaunch")).toBool(), later);
        }
        // For "link, reachable" later is true, giving one pass and gate 2. For both welcome rows
        // offline and later are false, giving no pass and gate 1.
        QCOMPARE(passed.count(), offline || later ? 1 : 0);
        QCOMPARE(f.service->gateState(), offline || later ? 2 : 1);
    }

    // A failed sign-in on the link gate opens the way offline even when the server answers; a later
    // success clears the failure.
    void failedSignInOpensOffline()
    {
        Fixture f(false);
        f.service->askAtLaunch(true);
        f.settle([&] { return f.service->reachability().has_value(); });
        QVERIFY(f.service->canSignInLater());
        // With 1 ms the sign-in runs out inside the next settle, without any callback being given.
        f.service->signInTimeoutMs = 1;
        f.service->signIn(false);
        // A running sign-in closes this way out, although it was open a moment before.
        QVERIFY(!f.service->canSignInLater());
        f.settle([&] { return !f.service->isSigningIn(); });
        QVERIFY(f.service->signInFailed());
        QCOMPARE(f.service->signInError(), QStringLiteral("Signing in took too long. Try again."));
        QVERIFY(f.service->canContinueOffline());
        QVERIFY(!f.service->canSignInLater());

        // Long enough that the second sign-in can't run out while its code is being exchanged.
        f.service->signInTimeoutMs = 600000;
        f.service->signIn(false);
        // The old error goes when the new sign-in begins, not first when it succeeds.
        QVERIFY(f.service->signInError().isEmpty());
        QSignalSpy passed(f.service.get(), &AccountService::passed);
        // Two addresses have been opened by now. callback() takes the state of the last one, which
        // belongs to the sign-in that is pending.
        QVERIFY(f.service->handleCallback(f.callback()));
        f.settle([&] { return f.service->isSignedIn(); });
        QVERIFY(!f.service->signInFailed());
        QCOMPARE(passed.count(), 1);
        QCOMPARE(f.service->gateState(), int(AccountService::gatePassed));
        // The reachability check had stored the setting, as in the "link, reachable" row. Signing
        // in removes it again.
        QVERIFY(!f.settings.contains(QStringLiteral("account/askedAtLaunch")));
    }

    // Two sign-ins in a row open the browser once; the callback of the pending one signs in with
    // one code exchange, and the account's settings and profile are read once.
    void signInThroughTheCallback()
    {
        Fixture f(false);
        f.service->signIn(true);
        f.service->signIn(false);
        QCOMPARE(f.opened.size(), 1);
        // The first call asked for a new account and the second didn't. The prompt is still
        // "create", so the second call neither opened nor changed anything.
        QCOMPARE(QUrlQuery(f.opened.first()).queryItemValue(QStringLiteral("prompt")), QStringLiteral("create"));
        QVERIFY(f.service->isSigningIn());
        QVERIFY(f.service->handleCallback(f.callback()));
        // The pending state is used up as soon as the line is taken, before the exchange has
        // answered. That is why the same line can't start a second exchange.
        QVERIFY(!f.service->hasPendingSignIn());
        f.settle([&] { return f.service->isSignedIn() && f.service->settingsReached() && !f.service->isRefreshing(); });
        QCOMPARE(f.service->account()->displayName, QStringLiteral("Ada Lovelace"));
        QVERIFY(!f.service->isSigningIn());
        QCOMPARE(f.server->hits(QStringLiteral("POST native/token")), 1);
        QCOMPARE(f.server->hits(QStringLiteral("GET api/settings")), 1);
        QCOMPARE(f.server->hits(QStringLiteral("GET api/me")), 1);
        QVERIFY(f.vault->load());
        // No sign-in is pending any more: the same line again is not the service's.
        QVERIFY(!f.service->handleCallback(f.callback()));
    }

    // A line with another state, or none, is left to the caller; the sign-in still waits for its own.
    void foreignState_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("other state") << QStringLiteral("velmora://account/callback?code=x&state=someone-else");
        QTest::newRow("no state") << QStringLiteral("velmora://account/callback?code=x");
        QTest::newRow("not a callback") << QStringLiteral("velmora://note/1");
    }

    void foreignState()
    {
        QFETCH(QString, line);
        Fixture f(false);
        f.service->signIn(false);
        // False means that the line isn't this sign-in's and the caller may handle it. The pending
        // sign-in has to be untouched, including its time limit, so the timer is looked up by its
        // object name and must still be running.
        QVERIFY(!f.service->handleCallback(line));
        QVERIFY(f.service->hasPendingSignIn());
        QVERIFY(f.service->isSigningIn());
        QVERIFY(f.service->findChild<QTimer *>(QStringLiteral("signInTimer"))->isActive());
        QVERIFY(f.service->handleCallback(f.callback()));
        f.settle([&] { return f.service->isSignedIn(); });
    }

    // The line has the form of a real callback with a code and a state, but no sign-in waits for
    // it, so it is turned down and no code is sent to the server.
    void callbackWithoutPendingSignIn()
    {
        Fixture f(false);
        QVERIFY(!f.service->handleCallback(QStringLiteral("velmora://account/callback?code=x&state=y")));
        QCOMPARE(f.server->hits(QStringLiteral("POST native/token")), 0);
    }

    // The extra column replaces the code in the callback while the state stays right, so the line
    // belongs to the pending sign-in. Two different errors must give two different texts.
    void refusedCallbacks_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("text");
        QTest::newRow("denied") << QStringLiteral("error=access_denied")
                                << QStringLiteral("Signing in didn't finish. Try again.");
        QTest::newRow("invalid client") << QStringLiteral("error=invalid_client")
                                        << QStringLiteral("This version of Velmora can't sign in yet. Try again later.");
    }

    // A callback carrying the service's refusal goes on and ends in the refusal's text.
    void refusedCallbacks()
    {
        QFETCH(QString, extra);
        QFETCH(QString, text);
        Fixture f(false);
        f.service->signIn(false);
        // Taken although it carries an error, because the state matches. Turning it down would
        // leave the sign-in waiting until its time limit.
        QVERIFY(f.service->handleCallback(f.callback(extra)));
        f.settle([&] { return !f.service->isSigningIn(); });
        QVERIFY(!f.service->isSignedIn());
        QVERIFY(f.service->signInFailed());
        QCOMPARE(f.service->signInError(), text);
    }

    void unreachableExchange()
    {
        Fixture f(false);
        f.service->signIn(false);
        // Switched off after the browser was opened, so the exchange is the step that fails.
        f.server->offline = true;
        QVERIFY(f.service->handleCallback(f.callback()));
        f.settle([&] { return !f.service->isSigningIn(); });
        QCOMPARE(f.service->signInError(),
                 QStringLiteral("Velmora can't reach your account right now. Check your internet connection and "
                                "try again."));
    }

    // Cancelling once the exchange runs ends the waiting at once; the exchange still signs in.
    void cancelAfterTheCallback()
    {
        Fixture f(false);
        f.server->holdKey = QStringLiteral("POST native/token");
        f.service->signIn(false);
        QVERIFY(f.service->handleCallback(f.callback()));
        // Blocks until the held request has arrived at the server. Cancelling before that would
        // test giving up a waiting sign-in, not one whose exchange is running. No event loop is
        // needed for it, since the request runs on another thread.
        QVERIFY(f.server->entered.tryAcquire(1, 10000));
        f.service->cancelSignIn();
        QVERIFY(!f.service->isSigningIn());
        f.server->letGo.release();
        // The credentials arrive after the cancelling and still sign in. isSigningIn must not come
        // back on for it.
        f.settle([&] { return f.service->isSignedIn(); });
        QVERIFY(!f.service->isSigningIn());
    }

    // The time limit, firing after the callback was taken, changes nothing.
    void timerAfterTheCallback()
    {
        Fixture f(false);
        f.server->holdKey = QStringLiteral("POST native/token");
        f.service->signIn(false);
        QVERIFY(f.service->handleCallback(f.callback()));
        QTimer *timer = f.service->findChild<QTimer *>(QStringLiteral("signInTimer"));
        QVERIFY(!timer->isActive());
        // Raised by name because QTimer's timeout signal can't be emitted from outside. The timer
        // is already stopped, so this plays a time limit that ran out at the very moment the
        // callback came. The exchange is held meanwhile and must stay unharmed.
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QVERIFY(f.service->isSigningIn());
        QVERIFY(f.service->signInError().isEmpty());
        QVERIFY(f.server->entered.tryAcquire(1, 10000));
        f.server->letGo.release();
        f.settle([&] { return f.service->isSignedIn(); });
        QVERIFY(!f.service->signInFailed());
    }

    // The reads column includes the refresh made by start. One millisecond short of 600,000 leaves
    // it at 1, and exactly 600,000 is already stale and makes it 2.
    void refreshIfStaleEdges_data()
    {
        QTest::addColumn<qint64>("later");
        QTest::addColumn<int>("reads");
        QTest::newRow("599,999 ms") << qint64(599'999) << 1;
        QTest::newRow("600,000 ms") << qint64(600'000) << 2;
    }

    void refreshIfStaleEdges()
    {
        QFETCH(qint64, later);
        QFETCH(int, reads);
        Fixture f(true);
        int hooks = 0;
        // Installed before start, which calls it before returning: the count is checked with no
        // event loop in between.
        f.service->onRefresh = [&] { ++hooks; };
        f.service->start();
        QCOMPARE(hooks, 1);
        f.settle([&] { return f.service->settingsReached() && !f.service->isRefreshing(); });
        QCOMPARE(f.service->lastRefreshMs(), f.now);
        // The service has just noted its last refresh at the old time, so its age is now exactly
        // later.
        f.now += later;
        f.service->refreshIfStale();
        f.settle([&] { return !f.service->isRefreshing(); });
        QCOMPARE(f.server->hits(QStringLiteral("GET api/settings")), reads);
        // The hook runs once for each refresh and not for a call that found the settings fresh, so
        // it matches the number of reads.
        QCOMPARE(hooks, reads);
    }

    // The server ending the sign-in signs this PC out and says so once; an unreachable server changes
    // nothing the user sees.
    void refreshAnswers_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("signed out") << 1;
        QTest::newRow("unreachable") << 0;
    }

    void refreshAnswers()
    {
        QFETCH(int, code);
        Fixture f(true);
        if (code == 1) {
            // Both answers are needed to end the sign-in: the 401 turns down the access token, and
            // invalid_grant turns down renewing it. For other requests the empty result leaves the
            // server's usual answer in place.
            f.server->setRoute([](const QString &key, const sync::HttpRequest &) -> std::optional<sync::HttpResponse> {
                if (key == QLatin1String("GET api/settings"))
                    return ScriptedAccount::json(401, {});
                if (key == QLatin1String("POST native/token"))
                    return ScriptedAccount::json(400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")}});
                return std::nullopt;
            });
        } else {
            f.server->offline = true;
        }
        QSignalSpy changed(f.service.get(), &AccountService::changed);
        f.service->start();
        f.settle([&] { return !f.service->isRefreshing(); });
        // The client's own signed-out handler queues a second notice of the same end.
        QTest::qWait(50);
        if (code == 1) {
            QVERIFY(!f.service->isSignedIn());
            QVERIFY(!f.vault->load());
            QCOMPARE(f.notices.size(), 1);
            QCOMPARE(f.notices.first(), QStringLiteral("You were signed out of your Velmora account. Sign in again "
                                                       "in Settings › Account."));
        } else {
            QVERIFY(f.service->isSignedIn());
            QVERIFY(!f.service->settingsReached());
            QVERIFY(f.notices.isEmpty());
            // The failed refresh doesn't announce a change, so nothing that listens to the service
            // is redrawn for it.
            QCOMPARE(changed.count(), 0);
        }
    }

    // The hook may hold up the signing out while it finishes its own work. A hook that doesn't
    // answer must not block it for good, and one that answers twice must not sign out twice.
    void beforeSignOutHooks_data()
    {
        QTest::addColumn<int>("callbacks");
        QTest::newRow("never calls back") << 0;
        QTest::newRow("calls back twice") << 2;
    }

    void beforeSignOutHooks()
    {
        QFETCH(int, callbacks);
        Fixture f(true);
        f.service->signOutWaitMs = 300;
        std::function<void()> proceed;
        // Keeps the continuation without calling it, so the test decides when and how often it
        // runs.
        f.service->beforeSignOut = [&](std::function<void()> done) { proceed = std::move(done); };
        f.service->signOut();
        QVERIFY(proceed);
        // signOut has called the hook and returned, but the account stays signed in until the hook
        // answers or the 300 ms are over.
        QVERIFY(f.service->isSignedIn());
        // With two calls the first signs out at once, as the check below runs before any event.
        // The second finds nothing left to do.
        for (int i = 0; i < callbacks; ++i)
            proceed();
        if (callbacks == 0)
            f.settle([&] { return !f.service->isSignedIn(); });
        QVERIFY(!f.service->isSignedIn());
        QVERIFY(!f.vault->load());
        // Longer than the 300 ms limit, so a limit still running after the hook had answered would
        // show up as a second sign-out request.
        QTest::qWait(400);
        f.settle([&] { return f.server->hits(QStringLiteral("POST native/signout")) == 1; });
        QTest::qWait(50);
        QCOMPARE(f.server->hits(QStringLiteral("POST native/signout")), 1);
    }

    // One service fails to delete and then succeeds, which shows that the failure leaves the
    // account signed in and usable, and that its text is gone after the second try.
    void deletionWhileUnreachable()
    {
        Fixture f(true);
        f.server->offline = true;
        f.service->deleteAccount();
        QVERIFY(f.service->isDeleting());
        f.settle([&] { return !f.service->isDeleting(); });
        QVERIFY(f.service->isSignedIn());
        QCOMPARE(f.service->deleteError(), QStringLiteral("Velmora can't reach your account right now, so it wasn't "
                                                          "deleted. Check your internet connection and try again."));
        f.server->offline = false;
        f.service->deleteAccount();
        f.settle([&] { return !f.service->isDeleting(); });
        QVERIFY(!f.service->isSignedIn());
        QVERIFY(f.service->deleteError().isEmpty());
        // The scripted server counts the request it failed while offline too, so both tries are in
        // the number.
        QCOMPARE(f.server->hits(QStringLiteral("DELETE api/account")), 2);
    }

    // A server error is reported like an unreachable server, and a refusal gets its own text. With
    // 401 the PC is signed out, so the text moves from signOutEverywhereError to signInError.
    void signOutEverywhereFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("signInError");
        QTest::newRow("server error") << 500 << true
                                      << QStringLiteral("Velmora can't reach your account right now, so your devices "
                                                        "weren't signed out. Check your internet connection and try "
                                                        "again.")
                                      << QString();
        QTest::newRow("refused") << 403 << true << QStringLiteral("Your devices weren't signed out. Try again later.")
                                 << QString();
        QTest::newRow("ended") << 401 << false << QString()
                               << QStringLiteral("Your sign-in had ended. Sign in again to sign out your other "
                                                 "devices.");
    }

    void signOutEverywhereFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, signedIn);
        QFETCH(QString, error);
        QFETCH(QString, signInError);
        Fixture f(true);
        f.server->setRoute([status](const QString &key, const sync::HttpRequest &) -> std::optional<sync::HttpResponse> {
            if (key == QLatin1String("POST api/account/signout-everywhere"))
                return ScriptedAccount::json(status, {});
            // For the ended row renewing the token must fail as well, or the client could get a
            // new one and the sign-in would live on.
            if (status == 401 && key == QLatin1String("POST native/token"))
                return ScriptedAccount::json(400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")}});
            return std::nullopt;
        });
        f.service->signOutEverywhere();
        QVERIFY(f.service->isSigningOutEverywhere());
        f.settle([&] { return !f.service->isSigningOutEverywhere(); });
        QCOMPARE(f.service->isSignedIn(), signedIn);
        QCOMPARE(f.service->signOutEverywhereError(), error);
        QCOMPARE(f.service->signInError(), signInError);
    }

    // A refresh that answers after this PC signed out touches nothing.
    void refreshAfterALocalSignOut()
    {
        Fixture f(true);
        f.server->holdKey = QStringLiteral("GET api/me");
        f.service->start();
        bool entered = false;
        // The macro evaluates its condition again after it has held once. The flag remembers the
        // permit, because a second tryAcquire would find none and report a failure. Between tries
        // the event loop runs, unlike in a plain blocking wait.
        QTRY_VERIFY_WITH_TIMEOUT(entered || (entered = f.server->entered.tryAcquire(1)), 10000);
        f.service->signOut();
        QVERIFY(!f.service->isSignedIn());
        // Made after signing out, so the change announced by the sign-out itself isn't counted.
        QSignalSpy changed(f.service.get(), &AccountService::changed);
        f.server->letGo.release();
        QTRY_COMPARE_WITH_TIMEOUT(f.service->isRefreshing(), false, 2000);
        QTest::qWait(100);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!f.service->account());
    }

    // A deletion that answers after this PC signed out and in again says nothing about the new sign-in.
    void deletionAnswersAfterANewSignIn()
    {
        Fixture f(true);
        f.server->holdKey = QStringLiteral("DELETE api/account");
        f.server->setRoute([](const QString &key, const sync::HttpRequest &) -> std::optional<sync::HttpResponse> {
            // A 503 would normally leave an error text. Here it belongs to an account that is no
            // longer the current one, so the text must stay empty.
            if (key == QLatin1String("DELETE api/account"))
                return ScriptedAccount::json(503, {});
            return std::nullopt;
        });
        f.service->deleteAccount();
        QVERIFY(f.server->entered.tryAcquire(1, 10000));
        f.service->signOut();
        f.service->signIn(false);
        QVERIFY(f.service->handleCallback(f.callback()));
        // The hold covers the deletion's request, so the new sign-in completes while the deletion
        // is still waiting for its answer.
        f.settle([&] { return f.service->isSignedIn(); });
        f.server->letGo.release();
        f.settle([&] { return !f.service->isDeleting(); });
        QVERIFY(f.service->isSignedIn());
        QVERIFY(f.service->deleteError().isEmpty());
    }

    // Destroying the service waits for its running exchange, and nothing of it runs afterwards.
    void destroyedMidExchange()
    {
        Fixture f(false);
        f.server->holdKey = QStringLiteral("POST native/token");
        f.service->signIn(false);
        QVERIFY(f.service->handleCallback(f.callback()));
        QVERIFY(f.server->entered.tryAcquire(1, 10000));
        bool completed = false;
        QObject watcher;
        QObject::connect(f.service.get(), &AccountService::changed, &watcher, [&] { completed = true; });
        std::atomic<bool> released = false;
        // reset() below blocks this thread until the exchange has ended, so another thread has to
        // let the request go.
        std::thread later([&] {
            QThread::msleep(200);
            // Set before the permit is given. If reset() returned only after the request went on,
            // the flag must be true by then.
            released = true;
            f.server->letGo.release();
        });
        f.service.reset();
        QVERIFY(released);
        later.join();
        // The exchange ended (its credentials were kept) and its completion never ran.
        QVERIFY(f.vault->load());
        // A completion still queued for the service would run now, and the watcher would see the
        // change.
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QVERIFY(!completed);
    }

    // The offline service is signed in with the credentials it is given, and its refreshes fail as
    // unreachable without changing anything.
    void offlineService()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        const auto service = AccountService::offline(settings, stored());
        QVERIFY(service->isSignedIn());
        QCOMPARE(service->account()->email, QStringLiteral("ada@example.com"));
        service->askAtLaunch(true);
        QCOMPARE(service->gateState(), int(AccountService::gatePassed));
        QVERIFY(service->isStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!service->isRefreshing(), 10000);
        QVERIFY(service->isSignedIn());
        QVERIFY(!service->settingsReached());
        service->signIn(false);
        // Signed in already: no sign-in starts.
        QVERIFY(!service->isSigningIn());

        // Without credentials the offline service still lets a sign-in start, so it can show the
        // waiting state with no account server behind it.
        const auto signedOut = AccountService::offline(settings, std::nullopt);
        QVERIFY(!signedOut->isSignedIn());
        signedOut->signIn(false);
        QVERIFY(signedOut->isSigningIn());
    }
};

} // namespace tst_accountservice

// The test class is declared in this source file, so the moc output has to be included after it,
// as on the next line.
VELM_TEST_MAIN(tst_accountservice::TestAccountService)
#include "tst_accountservice.moc"
