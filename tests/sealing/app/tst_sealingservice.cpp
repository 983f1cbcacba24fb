// The sealing service against the sealing endpoints' stand-in and a real account service: checks
// that publish this device's key and fold into one more, results that arrive after sign-out,
// notices hidden at once, failure texts, a sign-out that goes on when the service never answers,
// and look-ups of people and senders.

#include "account/accountservice.h"
#include "sealing/app/sealedmessages.h"
#include "sealing/app/sealingservice.h"
#include "sealing/sealingtext.h"
#include "tests/sealing/listfixtures.h"
#include "tests/sealing/sealingservicefake.h"
#include "tests/testmain.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

namespace tst_sealingservice {

using namespace velm;
using app::SealingService;

namespace {

// The one account that init() puts on the fake. Any other person, like Bob in lookUpFindsPerson(),
// has to be added by the test.
const testing::FakeAccount ada{"tok-ada", "acct-ada", "ada@example.com", "Ada"};

// An account service and a sealing service over one client, with an in-memory device.
struct Rig {
    // Each step needs the one before it: the account service refers to the settings, and the
    // sealing service to the account service.
    explicit Rig(std::shared_ptr<storage::NativeAccountClient> client)
    {
        // Settings go to a file in the rig's own folder, so the tests neither read nor change the
        // user's.
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        account = std::make_unique<app::AccountService>(std::move(client), *settings, false);
        device = app::makeMemoryIdentity(QStringLiteral("Desk"));
        service = std::make_unique<SealingService>(*account, device);
    }

    // The order of the members matters. They are destroyed from the last to the first, so the
    // sealing service goes while its account service still exists, and the folder goes after the
    // settings file in it is done with.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<app::AccountService> account;
    // Kept beside the service so a test can compare the key the service reports with the device's
    // own identity.
    std::shared_ptr<app::SealingDevice> device;
    std::unique_ptr<SealingService> service;
};

// A client signed in as Ada against any address.
std::shared_ptr<storage::NativeAccountClient> clientAt(const QUrl &base)
{
    // Goes over a real network transport, so a test can point it at a server that is silent or
    // closed, where the fake would answer.
    return testing::accountClientAt(base, ada, std::make_shared<sync::NetworkTransport>());
}

// An address where nothing listens.
QUrl closedAddress()
{
    QTcpServer probe;
    // With no port given, the system picks a free one. Closing the server again leaves an address
    // that refuses connections.
    probe.listen(QHostAddress::LocalHost);
    // Has to be read before close(), because a server that isn't listening reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/acct/").arg(port));
}

// Waits for both the check and the other work, as either can go on without the other. The wait
// runs events, which is how queued results arrive. After 30 seconds the test is marked as failed,
// but only this function returns, and the caller carries on.
void waitIdle(SealingService &service)
{
    QTRY_VERIFY_WITH_TIMEOUT(!service.isChecking() && service.runningWork() == 0, 30000);
}

// The status of a device whose key was already there, as a second check leaves it: publication 1,
// listed 0. Tests change single fields from here.
SealingService::Status listedStatus(const seal::SealingDeviceList &list)
{
    SealingService::Status status;
    status.publication = 1;
    status.listed = 0;
    status.list = list;
    return status;
}

} // namespace

// One fake serves all the tests and is reset before each. Every test makes its own rig, and those
// that start work wait for it before the rig goes, so that nothing runs on into the next test.
class TestSealingService : public QObject {
    Q_OBJECT

    testing::SealingServiceFake m_fake;

private slots:
    void initTestCase()
    {
        // start() returns an error text, and an empty one means it is running.
        const QString error = m_fake.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        QVERIFY(m_fake.reset());
        // Added after the reset each time, so every test starts with Ada's account and nobody
        // else's.
        QVERIFY(m_fake.addAccount(ada));
    }

    void checkPublishes()
    {
        Rig rig(m_fake.client(ada));
        QSignalSpy changed(rig.service.get(), &SealingService::changed);
        // Also a check in itself: Qt Test fails the test if the announced message never comes.
        QTest::ignoreMessage(QtInfoMsg, "SEALING_KEY_PUBLISHED");
        rig.service->check();
        // check() marks itself as running before it returns, and the work is finished later
        // through events.
        QVERIFY(rig.service->isChecking());
        waitIdle(*rig.service);
        // One check gives one signal, sent when its result is in.
        QCOMPARE(changed.count(), 1);
        QVERIFY(rig.service->status());
        // 0 after the check that published the key. The next check finds it there and gives 1.
        QCOMPARE(rig.service->status()->publication, 0);
        QCOMPARE(rig.service->status()->listed, 0);
        QCOMPARE(rig.service->keyStorage(), std::optional<int>(seal::KeyStorage::memory));
        // The service names a key by the base64url form of the device's 16-byte id.
        QCOMPARE(rig.service->ownKeyId(), std::optional<QString>(seal::toBase64Url(rig.device->loadIdentity().id)));
        const auto own = rig.service->ownDevices();
        QVERIFY(own);
        QCOMPARE(own->first, ada.email);
        QCOMPARE(testing::idsOf(own->second), QStringList{*rig.service->ownKeyId()});

        // The account's refresh runs the next check; the key is already there.
        rig.account->onRefresh();
        waitIdle(*rig.service);
        QCOMPARE(rig.service->status()->publication, 1);
    }

    void checksDuringOneGiveOneMore()
    {
        Rig rig(m_fake.client(ada));
        QSignalSpy changed(rig.service.get(), &SealingService::changed);
        // No events run between these four calls. The first starts a check and the other three
        // fold into a single further one, so two signals and two listings are expected, not four.
        rig.service->check();
        rig.service->check();
        rig.service->check();
        rig.service->check();
        waitIdle(*rig.service);
        // Let any further queued step run before counting.
        QTest::qWait(50);
        // A step that was still queued may have started another check during the pause, so its end
        // is waited for as well.
        waitIdle(*rig.service);
        QCOMPARE(changed.count(), 2);
        int listings = 0;
        // Counts only the GETs of the key list, so requests that publish a key don't distort the
        // number. A true comparison adds 1.
        for (const QJsonObject &entry : m_fake.requests())
            listings += entry.value("method").toString() == u"GET" && entry.value("path").toString() == u"/acct/api/sealing-keys";
        QCOMPARE(listings, 2);
    }

    void checkEndingAfterSignOut()
    {
        Rig rig(m_fake.client(ada));
        rig.service->check();
        // The check's work ends on its thread while this thread runs no events, so its result waits
        // in the queue until after the sign-out below.
        QThread::msleep(3000);
        // What the check's own step left, before the sign-out's own change clears anything.
        std::optional<bool> statusWhenCheckEnded;
        // Keeps the status as it was at the first signal only. Looking at the end would prove
        // nothing, since the sign-out clears the status as well.
        connect(rig.service.get(), &SealingService::changed, this, [&] {
            if (!statusWhenCheckEnded)
                statusWhenCheckEnded = rig.service->status().has_value();
        });
        rig.account->signOut();
        QTRY_VERIFY(!rig.account->isSignedIn());
        waitIdle(*rig.service);
        // Fails also if no signal came, because an empty optional is not equal to one that
        // contains false.
        QCOMPARE(statusWhenCheckEnded, std::optional<bool>(false));
        QVERIFY(!rig.service->status());
        // Where the key is kept and what its id is belong to the device and not to the account, so
        // both survive the sign-out.
        QCOMPARE(rig.service->keyStorage(), std::optional<int>(seal::KeyStorage::memory));
        QVERIFY(rig.service->ownKeyId());
    }

    void signOutClearsStatus()
    {
        Rig rig(m_fake.client(ada));
        rig.service->check();
        waitIdle(*rig.service);
        // Makes sure there is a status to clear, since the later check would otherwise pass
        // without a sign-out doing anything.
        QVERIFY(rig.service->status());
        QSignalSpy changed(rig.service.get(), &SealingService::changed);
        rig.account->signOut();
        // signOut() returns before the account is signed out, so the change has to be waited for.
        QTRY_VERIFY(!rig.account->isSignedIn());
        waitIdle(*rig.service);
        QVERIFY(!rig.service->status());
        // This device's key left the account before the sign-out went on.
        bool removed = false;
        for (const QJsonObject &entry : m_fake.requests())
            removed = removed || (entry.value("method").toString() == u"DELETE" &&
                                  entry.value("path").toString().startsWith(u"/acct/api/sealing-keys/"));
        QVERIFY(removed);
        // Signed out, a check does nothing.
        rig.service->check();
        // Looked at right after the call. Signed in, the flag is already true at this point, as
        // checkPublishes() shows.
        QVERIFY(!rig.service->isChecking());
    }

    void pendingKeysOnlyWhenListed()
    {
        Rig rig(m_fake.client(ada));
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        const testing::ListDevice phone = testing::listDevice(QStringLiteral("Phone"));
        SealingService::Status status = listedStatus(testing::firstList(ada.email, {desk}));
        status.pending = {phone.entry()};
        // The list and the pending phone stay in place, and only this value changes. Pending keys
        // must be hidden for 1 and shown for 0.
        status.listed = 1;
        // Puts the status, the storage kind and this device's id straight into the service, so no
        // check has to run first.
        rig.service->showForScreenshots(status, seal::KeyStorage::software, desk.id);
        QVERIFY(rig.service->pendingKeys().empty());
        status.listed = 0;
        rig.service->showForScreenshots(status, seal::KeyStorage::software, desk.id);
        QCOMPARE(testing::idsOf(rig.service->pendingKeys()), QStringList{phone.id});
    }

    void itWasMeHidesAtOnce()
    {
        Rig rig(m_fake.client(ada));
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        const testing::ListDevice phone = testing::listDevice(QStringLiteral("Phone"));
        const seal::SealingDeviceList first = testing::firstList(ada.email, {desk});
        const seal::SealingDeviceList second = testing::nextList(first, {desk, phone}, desk);
        SealingService::Status status = listedStatus(second);
        // The desk is among the entries of the change, and its id is also shown as this device's
        // own, which is why changeRemovesThisDevice() is expected to say yes.
        status.change = SealingService::ChangeElsewhere{second, {phone.entry()}, {desk.entry()}, {}, 0};
        rig.service->showForScreenshots(status, seal::KeyStorage::software, desk.id);
        QVERIFY(rig.service->changeElsewhere());
        QVERIFY(rig.service->changeRemovesThisDevice(*rig.service->changeElsewhere()));
        // Made after the status was shown, so only the signal from acceptChange() is counted.
        QSignalSpy changed(rig.service.get(), &SealingService::changed);
        // No events run before the next three checks, so the notice has to disappear within the
        // call itself and not after an answer from the service. The call also starts a check.
        rig.service->acceptChange();
        QVERIFY(!rig.service->changeElsewhere());
        QCOMPARE(changed.count(), 1);
        QVERIFY(rig.service->isChecking());
        waitIdle(*rig.service);
    }

    void heldBackDismissed()
    {
        Rig rig(m_fake.client(ada));
        SealingService::Status status;
        status.heldBack = true;
        rig.service->showForScreenshots(status, seal::KeyStorage::software, QStringLiteral("id"));
        QVERIFY(rig.service->shouldWarnHeldBack());
        rig.service->dismissHeldBack();
        QVERIFY(!rig.service->shouldWarnHeldBack());
    }

    void failedApprovalText()
    {
        // Nobody is signed in, so the approval is bound to fail.
        Rig rig(m_fake.client(std::nullopt));
        QSignalSpy failed(rig.service.get(), &SealingService::failed);
        rig.service->approve(testing::listDevice(QStringLiteral("Phone")).entry());
        // The failure is reported through events after approve() has returned, so it is waited for
        // and not read at once.
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("The device couldn't be approved. Try again in Settings \u203a Account."));
        waitIdle(*rig.service);
    }

    void signOutWithinFiveSeconds()
    {
        // Accepts connections and never answers.
        auto silent = std::make_unique<QTcpServer>();
        QVERIFY(silent->listen(QHostAddress::LocalHost));
        Rig rig(clientAt(QUrl(QStringLiteral("http://127.0.0.1:%1/acct/").arg(silent->serverPort()))));
        QElapsedTimer timer;
        timer.start();
        rig.account->signOut();
        // Still signed in right after the call, because the sign-out first tries to take this
        // device's key off the account.
        QVERIFY(rig.account->isSignedIn());
        // Allows 10 seconds although less than 7 is required. A sign-out of 8 seconds then gets as
        // far as the next check, which reports the time it took.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.account->isSignedIn(), 10000);
        QVERIFY2(timer.elapsed() < 7000, qPrintable(QString::number(timer.elapsed())));
        // It went on because of the wait, not because the request ended.
        QCOMPARE(rig.service->runningWork() > 0, true);
        // Taking the server away ends the request that was left hanging. waitIdle() could
        // otherwise use up its whole 30 seconds.
        silent.reset();
        waitIdle(*rig.service);
    }

    void checkSenderSignedOut()
    {
        Rig rig(m_fake.client(std::nullopt));
        // The answer is returned directly, so there is no signal or work to wait for.
        const app::SenderLookup lookup = rig.service->checkSender(ada.email, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA"));
        QCOMPARE(lookup.kind, int(storage::SealingDirectory::SenderListCheck::unavailable));
        // An unavailable result has no address and no keys, so nothing in it can be mistaken for a
        // checked sender.
        QVERIFY(lookup.email.isEmpty() && lookup.keys.empty() && lookup.deviceKeys().isEmpty());
    }

    void unreachableChecksFail()
    {
        Rig rig(clientAt(closedAddress()));
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        // Gives the service a list before the failing check, to show afterwards that it was kept.
        rig.service->showForScreenshots(listedStatus(testing::firstList(ada.email, {desk})), seal::KeyStorage::software,
                                        desk.id);
        QSignalSpy changed(rig.service.get(), &SealingService::changed);
        // The end of the pattern ties the message to the kind of error, and the test fails if no
        // such message is logged.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^SEALING_KEY_NOT_PUBLISHED .*AccountError$")));
        rig.service->check();
        waitIdle(*rig.service);
        // A failed check also ends with one signal, so whoever listens learns that it is over. The
        // status and its list must still be there.
        QCOMPARE(changed.count(), 1);
        QVERIFY(rig.service->status());
        QVERIFY(rig.service->status()->list);
    }

    void lookUps_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("address");
        // 0 leaves the fake answering normally. Any other number is the HTTP status it is told to
        // give for the look-up.
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // Having no sealing account is a result of its own, kind 1 with no message. All the other
        // rows expect kind 2 and a text to show.
        QTest::newRow("no sealing account") << true << true << "nobody@example.com" << 0 << 1 << QString();
        // The escape takes exactly four hex digits, so the address reads "nob", a zero-width
        // space, then "ody". It looks like the address in the other rows but must be refused.
        QTest::newRow("malformed") << true << true << "nob\u200Body@example.com" << 0 << 2
                                   << QStringLiteral("That address has a character an email address can't have (an "
                                                     "invisible one, or a letter from another alphabet that looks like "
                                                     "a Latin one). Type it again.");
        QTest::newRow("rate limited") << true << true << "nobody@example.com" << 429 << 2
                                      << QStringLiteral("Too many addresses were looked up. Try again in an hour.");
        QTest::newRow("refused") << true << true << "nobody@example.com" << 400 << 2
                                 << QStringLiteral("Your account's service refused that address.");
        QTest::newRow("signed out") << false << true << "nobody@example.com" << 0 << 2
                                    << QStringLiteral("Sign in to Velmora again to send sealed notes.");
        QTest::newRow("unreachable") << true << false << "nobody@example.com" << 0 << 2
                                     << app::unreachableAccountText();
    }

    void lookUps()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, reachable);
        QFETCH(QString, address);
        QFETCH(int, fault);
        QFETCH(int, kind);
        QFETCH(QString, message);
        // Set before the look-up, for the one endpoint that look-ups of people use.
        if (fault)
            QVERIFY(m_fake.fault(QStringLiteral("POST"), QStringLiteral("/acct/api/people/sealing-keys"), fault));
        // The unreachable row uses a client signed in as Ada whatever signedIn says, so its
        // failure comes from the address and not from a missing sign-in.
        Rig rig(!reachable ? clientAt(closedAddress()) : m_fake.client(signedIn ? std::optional(ada) : std::nullopt));
        const app::RecipientLookup found = rig.service->lookUp(address, false);
        QCOMPARE(found.kind, kind);
        QCOMPARE(found.message, message);
    }

    void lookUpFindsPerson()
    {
        // Ada's own device is published; Bob looks her up and sees her name in display form.
        Rig adaRig(m_fake.client(ada));
        adaRig.service->check();
        // Ada's key must be on the account before Bob looks, or there would be no device of hers
        // to find.
        waitIdle(*adaRig.service);
        const testing::FakeAccount bob{"tok-bob", "acct-bob", "bob@example.com", "Bob"};
        QVERIFY(m_fake.addAccount(bob));
        Rig bobRig(m_fake.client(bob));
        // Typed with capitals on purpose. The person that comes back has the account's own
        // lower-case address.
        const app::RecipientLookup found = bobRig.service->lookUp(QStringLiteral("Ada@Example.com"), false);
        QCOMPARE(found.kind, int(app::RecipientLookup::found));
        QVERIFY(found.person);
        QCOMPARE(found.person->email, ada.email);
        // The id Bob receives must be the one Ada's service reports as its own, which ties the
        // publishing side to the look-up side.
        QCOMPARE(testing::idsOf(found.person->keys), QStringList{*adaRig.service->ownKeyId()});
    }
};

VELM_TEST_GUILESS_MAIN(TestSealingService)

#include "tst_sealingservice.moc"

} // namespace tst_sealingservice
