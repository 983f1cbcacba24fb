/*
 * Tests iCloud sign-in through the browser, the wait for its callback, and the session that keeps
 * the web token in a vault. CloudKitFake stands in for the server, and BrowserSignIn runs the
 * sign-in on a second thread while the test thread pumps events. The two sides meet in a shared
 * CallbackWait: the opened page arms it, the service delivers the callback text to it, and the
 * sign-in thread reads it. Failures travel back as an exception_ptr, which oauthKind turns into a
 * number to compare. The fake is reset before each test function and data row, so settings made in
 * one don't reach the next.
 */
#include "sync/service/icloudsession.h"

#include "storage/credentials.h"
#include "storage/oauth.h"
#include "sync/service/icloudcallback.h"
#include "sync/service/syncservice.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/providers/cloudkitfake.h"
#include "tests/testmain.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <thread>

namespace tst_icloudsession {

using namespace velm;
using storage::icloud::CallbackWait;
using testing::CloudKitFake;

namespace {

// The token is percent-encoded here: %2D is a hyphen, so a sign-in that decodes it stores
// "web-token-7", which is what signInThroughTheBrowser expects.
const QString callback = QStringLiteral("cloudkit-icloud.com.velmora://windows?ckWebAuthToken=web%2Dtoken%2D7");

// A vault that counts what it was asked to write.
class CountingVault : public storage::MemoryVault {
public:
    bool store(const QString &key, const storage::OAuthTokens &tokens) override
    {
        ++writes;
        return MemoryVault::store(key, tokens);
    }
    bool replace(const QString &key, const storage::OAuthTokens &tokens) override
    {
        ++writes;
        return MemoryVault::replace(key, tokens);
    }
    void remove(const QString &key) override
    {
        ++removals;
        MemoryVault::remove(key);
    }
    int writes = 0;
    int removals = 0;
};

// Every message logged while it lives.
class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            std::lock_guard lock(mutex());
            lines().append(text);
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList taken()
    {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    QtMessageHandler m_previous;
};

// The sign-in on a thread of its own, as the service runs it; the "browser" hands Apple's
// callback to the service on the GUI thread.
struct BrowserSignIn {
    BrowserSignIn(storage::SyncService &service, const QString &answer, int timeoutMs = 60000)
    {
        context.transport = service.transport;
        context.cancel = std::make_shared<std::atomic<bool>>(false);
        context.callbackWait = std::make_shared<CallbackWait>();
        // The service and the sign-in thread have to hold the same wait. It is put in place before
        // the thread starts, so a callback that comes at once finds it.
        service.callbackWait = context.callbackWait;
        context.openBrowser = [&service, this, answer](const QUrl &url) {
            opened = url;
            // An empty answer plays a user who never finishes: the address is noted, but no
            // callback follows.
            if (answer.isEmpty())
                return;
            // The call is queued to the service's thread and runs only when that thread handles
            // events, which finish() does through qTest waits. The lambda keeps a pointer to this
            // object, so the object must still exist when the event is handled.
            QMetaObject::invokeMethod(&service, [&service, answer, this] { taken = service.handleICloudCallback(answer); },
                                      Qt::QueuedConnection);
        };
        const QString token = service.cloudKitApiToken();
        // Started last in the constructor body, when all members are initialised and the token has
        // been read on the constructing thread. An exception leaving a std::thread function would
        // end the program, so the body catches everything and keeps it in error.
        thread = std::thread([&service, this, token, timeoutMs] {
            try {
                // The default of 60000 also chooses the route. With it the sign-in goes through
                // the service as in the application; any other value, such as 0 or 3000, calls
                // signInWithBrowser directly, because iCloudSignIn is given no time limit here.
                if (timeoutMs == 60000)
                    tokens = service.iCloudSignIn(token, context);
                else
                    tokens = storage::icloud::signInWithBrowser(token, *service.transport, context, context.callbackWait,
                                                                timeoutMs, context.cancel.get(), service.cloudKitEndpoint);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        });
    }
    ~BrowserSignIn()
    {
        // Destroying a joinable std::thread ends the program, and a failed check returns from a
        // test before finish() has joined. This join doesn't raise the cancel flag, so it lasts
        // until the sign-in ends by itself.
        if (thread.joinable())
            thread.join();
    }
    // Pumps events while it waits, since a plain join would block the queued callback that the
    // sign-in needs. After true the thread has been joined, so tokens and error can be read
    // without a lock. After false it is still running and those members must be left alone.
    bool finish()
    {
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 60000)
            QTest::qWait(20);
        if (!done)
            return false;
        thread.join();
        return true;
    }

    storage::SignInContext context;
    std::thread thread;
    std::atomic<bool> done = false;
    std::optional<QUrl> opened;
    // Empty means that no callback was handed over, which differs from false, a callback the
    // service refused.
    std::optional<bool> taken;
    std::optional<storage::OAuthTokens> tokens;
    std::exception_ptr error;
};

// Gives -1 for no error, -2 for an exception that isn't an OAuthError, and otherwise the error's
// own kind. The detail is written only for an OAuthError, so the caller's string stays as it was
// in the other cases.
int oauthKind(const std::exception_ptr &error, QString *detail = nullptr)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const storage::OAuthError &oauth) {
        if (detail)
            *detail = oauth.detail();
        return oauth.kind();
    } catch (...) {
        return -2;
    }
    return -1;
}

} // namespace

class ICloudSessionTest : public QObject {
    Q_OBJECT

    CloudKitFake fake;

private slots:
    void initTestCase()
    {
        const QString failed = fake.start(QStringLiteral(VELMORA_CLOUDKIT_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    void init() { fake.control(QStringLiteral("reset")); }

    void recognisesTheCallback_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("callback");
        QTest::newRow("bare") << QStringLiteral("cloudkit-icloud.com.velmora://windows") << true;
        QTest::newRow("slash") << QStringLiteral("cloudkit-icloud.com.velmora://windows/") << true;
        QTest::newRow("query") << callback << true;
        QTest::newRow("slash fragment") << QStringLiteral("cloudkit-icloud.com.velmora://windows/#x") << true;
        QTest::newRow("capitals") << QStringLiteral("CLOUDKIT-ICLOUD.COM.VELMORA://WINDOWS?ckWebAuthToken=a") << true;
        QTest::newRow("longer host") << QStringLiteral("cloudkit-icloud.com.velmora://windowsx") << false;
        QTest::newRow("path") << QStringLiteral("cloudkit-icloud.com.velmora://windows/a") << false;
        QTest::newRow("other scheme") << QStringLiteral("velmora://windows?ckWebAuthToken=a") << false;
        const QString query = QStringLiteral("cloudkit-icloud.com.velmora://windows?");
        // The limit counts the whole text, not the query alone. The prefix has 38 units, so 16346
        // letters bring it to exactly 16384, the longest accepted; one more letter makes the next
        // row fail.
        QTest::newRow("16384 units") << query + QString(16384 - query.size(), u'a') << true;
        QTest::newRow("16385 units") << query + QString(16385 - query.size(), u'a') << false;
    }
    void recognisesTheCallback()
    {
        QFETCH(QString, text);
        // This local flag hides the file's callback constant inside the function, so the
        // comparison below is with the row's expected value.
        QFETCH(bool, callback);
        QCOMPARE(storage::icloud::isWebAuthCallback(text), callback);
    }

    // Only a wait whose page went to the browser takes a callback, only the first, and none after.
    void deliveries()
    {
        CallbackWait wait;
        QVERIFY(!wait.deliver(callback));
        wait.pageOpened();
        QVERIFY(!wait.deliver(QStringLiteral("velmora://account/callback?code=1")));
        QVERIFY(wait.deliver(callback));
        QVERIFY(!wait.deliver(callback + QStringLiteral("x")));
        // A time of 0 is enough because the text was delivered beforehand. The result also shows
        // that the refused second delivery didn't replace the first.
        QCOMPARE(storage::icloud::waitForCallback(wait, 0, nullptr), callback);

        CallbackWait closed;
        closed.pageOpened();
        closed.close();
        QVERIFY(!closed.deliver(callback));
        QCOMPARE(storage::icloud::waitForCallback(closed, 0, nullptr), std::nullopt);
    }

    void cancelEndsTheWait()
    {
        CallbackWait wait;
        wait.pageOpened();
        std::atomic<bool> cancel = false;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancel = true;
        });
        QElapsedTimer timer;
        timer.start();
        int kind = -1;
        try {
            // If the wait returned instead of throwing, kind would keep its -1 and the comparison
            // after the join would fail.
            storage::icloud::waitForCallback(wait, 600000, &cancel);
        } catch (const storage::OAuthError &error) {
            kind = error.kind();
        }
        canceller.join();
        QCOMPARE(kind, int(storage::OAuthError::cancelled));
        // Well inside the ten minutes: the flag is read between short waits.
        QVERIFY(timer.elapsed() < 5000);
        // With no flag to read, the same wait ends with an empty result after its 50 ms instead of
        // a cancelled error.
        QCOMPARE(storage::icloud::waitForCallback(wait, 50, nullptr), std::nullopt);
    }

    void signInThroughTheBrowser()
    {
        // Created before the service, so what the service logs from its construction on is
        // captured too.
        LogCapture log;
        storage::SyncService service(std::nullopt);
        service.builtInKey = [](sync::ProviderKind kind) {
            // The key gets a leading space on purpose: the sign-in below has to succeed all the
            // same.
            return kind == sync::ProviderKind::iCloud ? QStringLiteral(" ") + CloudKitFake::apiToken() : QString();
        };
        service.cloudKitEndpoint = fake.endpoint();
        // A callback with no sign-in waiting goes nowhere.
        QVERIFY(!service.handleICloudCallback(callback));
        // A sign-in waits, but its page didn't go to the browser yet.
        service.callbackWait = std::make_shared<CallbackWait>();
        QVERIFY(!service.handleICloudCallback(callback));
        {
            // Puts its own wait into the service in place of the one set above, so the earlier
            // refusal has no bearing on this sign-in.
            BrowserSignIn signIn(service, callback);
            QVERIFY(signIn.finish());
            QVERIFY2(!signIn.error, qPrintable(storage::failureDetail(signIn.error)));
            QCOMPARE(signIn.opened->host(), QStringLiteral("idmsa.apple.com"));
            QCOMPARE(signIn.taken, true);
            QCOMPARE(signIn.tokens->accessToken, QStringLiteral("web-token-7"));
            QCOMPARE(signIn.tokens->refreshToken, std::nullopt);
            QCOMPARE(signIn.tokens->expiresAt, qint64(253402300799000));
            // The sign-in is over: a late callback is refused.
            QVERIFY(signIn.context.callbackWait->isClosed());
            QVERIFY(!service.handleICloudCallback(callback));
        }
        const QList<QJsonObject> requests = fake.requests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.front().value("operation").toString(), QStringLiteral("users/caller"));
        // Neither the web token, nor the name of the parameter that carries it, nor the API token
        // may appear in a logged line. The check for "web-token" covers the decoded form, and the
        // parameter name covers a callback address logged whole.
        for (const QString &line : LogCapture::taken()) {
            QVERIFY2(!line.contains(QLatin1String("web-token")) && !line.contains(QLatin1String("ckWebAuthToken")) &&
                         !line.contains(CloudKitFake::apiToken()),
                     qPrintable(line));
        }
    }

    void signInFailures()
    {
        storage::SyncService service(std::nullopt);
        service.builtInKey = [](sync::ProviderKind) { return CloudKitFake::apiToken(); };
        service.cloudKitEndpoint = fake.endpoint();
        {
            // Apple came back without a token: iCloud data on the web is off.
            BrowserSignIn signIn(service, QStringLiteral("cloudkit-icloud.com.velmora://windows?ckError=x"));
            QVERIFY(signIn.finish());
            QString detail;
            QCOMPARE(oauthKind(signIn.error, &detail), int(storage::OAuthError::denied));
            QCOMPARE(detail, QStringLiteral("web access"));
        }
        {
            // The time was used up by the time the page opened: no wait.
            BrowserSignIn signIn(service, QString(), 0);
            QVERIFY(signIn.finish());
            QCOMPARE(oauthKind(signIn.error), int(storage::OAuthError::timedOut));
            QVERIFY(signIn.opened);
        }
        {
            // No callback in time.
            BrowserSignIn signIn(service, QString(), 3000);
            QVERIFY(signIn.finish());
            QCOMPARE(oauthKind(signIn.error), int(storage::OAuthError::timedOut));
        }
        {
            BrowserSignIn signIn(service, QString());
            // The flag is raised only after the page was opened, so the sign-in is cancelled on
            // its way into or during the wait for a callback, not while it is still asking for the
            // page.
            QTRY_VERIFY_WITH_TIMEOUT(signIn.opened, 30000);
            *signIn.context.cancel = true;
            QVERIFY(signIn.finish());
            QCOMPARE(oauthKind(signIn.error), int(storage::OAuthError::cancelled));
        }
        {
            // A sign-in page that isn't https is never opened.
            fake.control(QStringLiteral("config"), {{QStringLiteral("redirect"), QStringLiteral("http://evil.example/in")}});
            BrowserSignIn signIn(service, callback);
            QVERIFY(signIn.finish());
            QVERIFY(!signIn.opened);
            QVERIFY(signIn.error);
        }
        // No API token in this build, or no wait to take the callback.
        storage::SignInContext context;
        context.callbackWait = std::make_shared<CallbackWait>();
        // A missing token and one of blanks alone count as the same thing. The context holds a
        // wait here, so the token is the reason for the refusal; further down the token is good
        // and the wait is gone.
        for (const QString &token : {QString(), QStringLiteral("  ")}) {
            int kind = -1;
            try {
                service.iCloudSignIn(token, context);
            } catch (const sync::StorageError &error) {
                kind = error.kind();
            }
            QCOMPARE(kind, int(sync::StorageError::notConfigured));
        }
        context.callbackWait.reset();
        int kind = -1;
        try {
            service.iCloudSignIn(CloudKitFake::apiToken(), context);
        } catch (const sync::StorageError &error) {
            kind = error.kind();
        }
        QCOMPARE(kind, int(sync::StorageError::notConfigured));
    }

    void tokenInTheVault()
    {
        auto vault = std::make_shared<CountingVault>();
        storage::icloud::VaultCloudKitSession session(QStringLiteral("iCloud.a"), vault, QStringLiteral("api"));
        QCOMPARE(session.apiToken(), QStringLiteral("api"));
        QCOMPARE(session.webAuthToken(), std::nullopt);
        // Without a record of a sign-in nothing is written.
        session.setWebAuthToken(QStringLiteral("w1"));
        QCOMPARE(vault->writes, 0);
        QCOMPARE(vault->load(QStringLiteral("iCloud.a")), std::nullopt);

        storage::OAuthTokens record;
        record.accessToken = QStringLiteral("w1");
        record.expiresAt = 253402300799000;
        record.account = QStringLiteral("_user");
        // Named through the base class to get round the counter: the record is in the vault while
        // writes is still 0, so the next checks count only what the session does.
        vault->MemoryVault::store(QStringLiteral("iCloud.a"), record);
        QCOMPARE(session.webAuthToken(), QStringLiteral("w1"));
        // Setting the value already stored costs no write. The comparison is case-sensitive: "W1"
        // after "w1" is a new token and brings the count to 1, with the account and expiry of the
        // record kept.
        session.setWebAuthToken(QStringLiteral("w1"));
        QCOMPARE(vault->writes, 0);
        session.setWebAuthToken(QStringLiteral("W1"));
        QCOMPARE(vault->writes, 1);
        const std::optional<storage::OAuthTokens> stored = vault->load(QStringLiteral("iCloud.a"));
        QCOMPARE(stored->accessToken, QStringLiteral("W1"));
        QCOMPARE(stored->account, record.account);
        QCOMPARE(stored->expiresAt, record.expiresAt);
        session.setWebAuthToken(std::nullopt);
        QCOMPARE(vault->removals, 1);
        QCOMPARE(session.webAuthToken(), std::nullopt);
    }

    void sessionsOfOneKeyShareTheirLock()
    {
        auto vault = std::make_shared<storage::MemoryVault>();
        storage::icloud::VaultCloudKitSession first(QStringLiteral("iCloud.k"), vault, QStringLiteral("a"));
        storage::icloud::VaultCloudKitSession second(QStringLiteral("iCloud.k"), vault, QStringLiteral("a"));
        storage::icloud::VaultCloudKitSession other(QStringLiteral("iCloud.K"), vault, QStringLiteral("a"));
        // Compares addresses, because two sessions of one key must lock the very same mutex to
        // exclude each other. Keys differ by case, so "iCloud.k" and "iCloud.K" have separate
        // locks.
        QCOMPARE(&first.requestMutex(), &second.requestMutex());
        QVERIFY(&first.requestMutex() != &other.requestMutex());
    }
};

VELM_TEST_MAIN(ICloudSessionTest)

#include "tst_icloudsession.moc"

} // namespace tst_icloudsession
