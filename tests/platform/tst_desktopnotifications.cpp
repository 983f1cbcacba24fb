// The notification and sleep layers against mock desktop services on a private bus: what reaches
// the service, what comes back, and what is ignored.
#include "platform/desktopnotifications.h"
#include "platform/systemsleep.h"
#include "tests/testmain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace tst_desktopnotifications {

using namespace velm;

namespace {

// Starts a private dbus-daemon and python-dbusmock services as child processes, then drives velm's
// notification, sleep and session-lock layers against them. Each check follows one path: a mock is
// told to emit a signal or change a property, the layer picks that up from the bus, and a
// QSignalSpy counts what the layer passes on. Signals sent from the test's own connection play the
// stranger whose messages must not count. Qt Test runs the slots in the order they are declared,
// and that order matters: the notification tests share one daemon, which theServiceGoingAwayIsSeen
// kills for good, while the logind tests start their own.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

// Blocks for up to five seconds on the mock's control interface, which is separate from the
// notification interface the layer talks to. A failure or timeout comes back as an error message
// and not as an exception, so callers that depend on the call compare the reply's type with
// ReplyMessage.
QDBusMessage mockCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kMock, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

} // namespace

class DesktopNotificationsTest : public QObject {
    Q_OBJECT

    QProcess bus;
    // The mock notification service, shared by the notification tests; it needs the bus to be
    // running first and is stopped before it.
    QProcess daemon;

    // Asks the bus whether the name has an owner. An error reply yields false, so this can be
    // polled while the daemon is still starting.
    bool serviceUp()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value();
    }

private slots:
    void initTestCase()
    {
        // A bus of our own, so that no desktop's service answers in its place.
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // Started only means that the process exists; the address line read next shows that the
        // bus has got as far as having one to connect to.
        QVERIFY2(bus.waitForStarted(), "dbus-daemon is missing");
        QVERIFY(bus.waitForReadyRead(10000));
        // The line ends in a newline, which would otherwise become part of the address.
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Must come before the first use of sessionBus() or systemBus() in this process: Qt opens
        // each connection once and keeps it, so a later change of the variable would have no
        // effect.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // The same private bus stands in for the system bus, where logind lives.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        // Before any service runs the layer says so.
        QVERIFY(!platform::sessionNotifications()->isAvailable());
        // With no owner for the name, notify() has to come back without an id.
        QVERIFY(!platform::sessionNotifications()->notify(QStringLiteral("t"), QString(), {}));

        // The mock's Python errors show up in the test's own output; its standard output stays
        // captured.
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                      QStringLiteral("notification_daemon")});
        QVERIFY2(daemon.waitForStarted(), "python3-dbusmock is missing");
        // The interpreter takes a while to load the template and claim the name, so
        // waitForStarted() alone is not enough.
        QTRY_VERIFY_WITH_TIMEOUT(serviceUp(), 10000);
    }

    void cleanupTestCase()
    {
        // The daemon goes first, while its bus still exists. Killing it again after
        // theServiceGoingAwayIsSeen does nothing, as the process has already ended.
        daemon.kill();
        daemon.waitForFinished();
        bus.kill();
        bus.waitForFinished();
    }

    void notifiesAndHearsBack()
    {
        const auto service = platform::sessionNotifications();
        // The owner is watched, not asked: it becomes available once the change is seen.
        QTRY_VERIFY_WITH_TIMEOUT(service->isAvailable(), 5000);
        QVERIFY(service->bodyMarkup());

        // Actions are a flat list of pairs, a key and then its label. The key "default" is what
        // comes back in ActionInvoked; the label "Open" is only for show.
        const std::optional<uint> id = service->notify(QStringLiteral("Pay rent"), QStringLiteral("Due today"),
                                                       {QStringLiteral("default"), QStringLiteral("Open")});
        QVERIFY(id);
        const QDBusMessage calls = mockCall(QStringLiteral("GetCalls"), {});
        QCOMPARE(calls.type(), QDBusMessage::ReplyMessage);

        // The spy has to exist before the signal is emitted, as it records only what arrives after
        // its construction.
        QSignalSpy actions(service.get(), &platform::DesktopNotifications::actionInvoked);
        // The service's own signal arrives...
        QDBusMessage emitted = mockCall(
            QStringLiteral("EmitSignal"),
            {kService, QStringLiteral("ActionInvoked"), QStringLiteral("us"),
             QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(*id)),
                                              QVariant::fromValue(QDBusVariant(QStringLiteral("default")))})});
        QCOMPARE(emitted.type(), QDBusMessage::ReplyMessage);
        // The reply to EmitSignal says that the mock has sent the signal, not that the layer has
        // handled it, so the event loop runs until the count reaches 1.
        QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 1, 5000);
        QCOMPARE(actions.at(0).at(0).toUInt(), *id);
        QCOMPARE(actions.at(0).at(1).toString(), QStringLiteral("default"));

        // ...an id this process never made does not...
        mockCall(QStringLiteral("EmitSignal"),
                 {kService, QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                  QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(uint(*id + 100))),
                                                   QVariant::fromValue(QDBusVariant(QStringLiteral("complete")))})});
        // ...nor the same signal sent by anyone else on the bus.
        QDBusMessage forged = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        // Path, interface, member and id all match a real signal; only the sender differs, being
        // this process's connection and not the owner of the service name. A layer that matched on
        // the id alone would count it.
        forged << *id << QStringLiteral("complete");
        QDBusConnection::sessionBus().send(forged);
        // An absence can't be polled for. Half a second of running events gives both unwanted
        // signals time to arrive, and the count must still be 1 from the genuine one.
        QTest::qWait(500);
        QCOMPARE(actions.size(), 1);

        QSignalSpy closed(service.get(), &platform::DesktopNotifications::closed);
        // The two unsigned arguments are the notification's id and the reason it was closed; the
        // id has to be the one notify() returned, since others are ignored.
        mockCall(QStringLiteral("EmitSignal"),
                 {kService, QStringLiteral("NotificationClosed"), QStringLiteral("uu"),
                  QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(*id)),
                                                   QVariant::fromValue(QDBusVariant(uint(2)))})});
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
    }

    // A service that stops answering holds a pass up once, not once per alert.
    void aStalledServiceIsAskedOnce()
    {
        const auto service = platform::sessionNotifications();
        // Checked without waiting, so it leans on the earlier test having waited for the owner to
        // be seen.
        QVERIFY(service->isAvailable());
        // Puts a Notify of the same signature in place of the template's. Its Python body counts
        // the call before it sleeps for two seconds, so a call whose caller has stopped waiting is
        // counted too.
        QCOMPARE(mockCall(QStringLiteral("AddMethod"),
                          {kService, QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"), QStringLiteral("u"),
                           QStringLiteral("import time\nself.notify_calls = getattr(self, 'notify_calls', 0) + 1\n"
                                          "time.sleep(2)\nret = 7")})
                     .type(),
                 QDBusMessage::ReplyMessage);
        // The counter is exposed as a method on the notification interface itself, which is why it
        // is called below with kService as the interface and not through mockCall(). Before any
        // Notify it would answer 0.
        QCOMPARE(mockCall(QStringLiteral("AddMethod"),
                          {kService, QStringLiteral("NotifyCount"), QString(), QStringLiteral("u"),
                           QStringLiteral("ret = getattr(self, 'notify_calls', 0)")})
                     .type(),
                 QDBusMessage::ReplyMessage);

        // The first call reaches the service and gets no id in the time the layer allows. The next
        // two must fail without being sent: had all three gone out, the count below would be 3 and
        // not 1.
        QVERIFY(!service->notify(QStringLiteral("first"), QString(), {}));
        QVERIFY(!service->notify(QStringLiteral("second"), QString(), {}));
        QVERIFY(!service->notify(QStringLiteral("third"), QString(), {}));
        QDBusMessage count = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("NotifyCount"));
        // The mock may still be asleep in Notify when this is asked, so the timeout is well above
        // those two seconds.
        const QDBusMessage answer = QDBusConnection::sessionBus().call(count, QDBus::Block, 10000);
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(answer.arguments().value(0).toUInt(), 1u);
    }

    void theServiceGoingAwayIsSeen()
    {
        const auto service = platform::sessionNotifications();
        QVERIFY(service->isAvailable());
        // Killing the process drops its connection, and the bus then releases the name; that
        // change of owner is what the layer has to notice. Nothing restarts the daemon, so tests
        // that need it must come before this one.
        daemon.kill();
        daemon.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(!service->isAvailable(), 5000);
        QVERIFY(!service->notify(QStringLiteral("t"), QString(), {}));
    }

    // logind's PrepareForSleep becomes sleeping and resumed; the same signal from anyone else does not.
    void sleepFollowsLogind()
    {
        QProcess logind;
        logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With --system the mock joins the system bus, whose address initTestCase pointed at the
        // private one, so the real logind isn't involved. If a check fails and returns early,
        // QProcess's destructor still ends the child.
        logind.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                      QStringLiteral("--template"), QStringLiteral("logind")});
        QVERIFY2(logind.waitForStarted(), "python3-dbusmock is missing");
        const QString service = QStringLiteral("org.freedesktop.login1");
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::systemBus().interface()->isServiceRegistered(service).value(), 10000);

        const auto sleep = platform::systemSleep();
        QSignalSpy sleeping(sleep.get(), &platform::SystemSleep::sleeping);
        QSignalSpy resumed(sleep.get(), &platform::SystemSleep::resumed);
        // Makes the mock emit PrepareForSleep and returns the reply's type. The flag is true
        // before the machine sleeps and false once it has woken.
        const auto emitSleep = [&service](bool start) {
            QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1"),
                                                               kMock, QStringLiteral("EmitSignal"));
            call.setArguments({QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                               QStringLiteral("b"),
                               QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(start))})});
            return QDBusConnection::systemBus().call(call, QDBus::Block, 5000).type();
        };
        QCOMPARE(emitSleep(true), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(sleeping.size(), 1, 5000);
        QCOMPARE(resumed.size(), 0);

        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        // A true from the wrong sender would raise sleeping to 2 if the sender were not looked at.
        forged << true;
        QDBusConnection::systemBus().send(forged);
        QTest::qWait(300);
        QCOMPARE(sleeping.size(), 1);

        QCOMPARE(emitSleep(false), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, 5000);
        // Frees the logind name, which the next test's mock claims again.
        logind.kill();
        logind.waitForFinished();
    }

    // logind's Lock for this process's session becomes locked; another session's Lock, or the same
    // signal sent by anyone but logind, does not.
    void sessionLockFollowsLogind()
    {
        QProcess logind;
        logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        logind.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                      QStringLiteral("--template"), QStringLiteral("logind")});
        QVERIFY2(logind.waitForStarted(), "python3-dbusmock is missing");
        const QString service = QStringLiteral("org.freedesktop.login1");
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::systemBus().interface()->isServiceRegistered(service).value(), 10000);
        // Takes path and interface separately because session methods live on one object per
        // session, while AddSession and UpdateProperties belong to the mock's control interface.
        const auto call = [&service](const QString &path, const QString &interface, const QString &method,
                                     const QVariantList &arguments) {
            QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
            message.setArguments(arguments);
            return QDBusConnection::systemBus().call(message, QDBus::Block, 5000).type();
        };
        for (const QString &id : {QStringLiteral("c1"), QStringLiteral("c2")})
            QCOMPARE(call(QStringLiteral("/org/freedesktop/login1"), kMock, QStringLiteral("AddSession"),
                          {id, QStringLiteral("seat0"), 1000u, QStringLiteral("someone"), true}),
                     QDBusMessage::ReplyMessage);

        // Makes c1 this process's session and has to be set before sessionLock() looks for it; c2
        // stays somebody else's.
        qputenv("XDG_SESSION_ID", "c1");
        const auto lock = platform::sessionLock();
        QSignalSpy locked(lock.get(), &platform::SessionLock::locked);
        const QString session = QStringLiteral("org.freedesktop.login1.Session");
        // The session's object is found without waiting; a Lock before that is not heard.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Sends a fresh Lock on every poll, since one sent before the layer has found its
                // session is lost. The short wait lets the signal be delivered before the spy is
                // read.
                call(QStringLiteral("/org/freedesktop/login1/session/c1"), session, QStringLiteral("Lock"), {});
                QTest::qWait(100);
                return !locked.isEmpty();
            }(),
            10000);
        // The number of polls varies, so later checks count from this value and not from a fixed
        // 1.
        const qsizetype heard = locked.size();

        QCOMPARE(call(QStringLiteral("/org/freedesktop/login1/session/c2"), session, QStringLiteral("Lock"), {}),
                 QDBusMessage::ReplyMessage);
        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1/session/c1"),
                                                         session, QStringLiteral("Lock"));
        QDBusConnection::systemBus().send(forged);
        QTest::qWait(300);
        QCOMPARE(locked.size(), heard);

        // A genuine Lock still gets through, which shows that the silence before it came from
        // filtering and not from a lost subscription.
        QCOMPARE(call(QStringLiteral("/org/freedesktop/login1/session/c1"), session, QStringLiteral("Lock"), {}),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(locked.size(), heard + 1, 5000);

        // A desktop that locks by itself only sets LockedHint; the session stops being in front
        // when its Active turns false. Another session's, or a forged change, is not heard.
        QSignalSpy left(lock.get(), &platform::SessionLock::left);
        const QString c1 = QStringLiteral("/org/freedesktop/login1/session/c1");
        const QString c2 = QStringLiteral("/org/freedesktop/login1/session/c2");
        QCOMPARE(call(c2, session, QStringLiteral("SetLockedHint"), {true}), QDBusMessage::ReplyMessage);
        QCOMPARE(call(c2, kMock, QStringLiteral("UpdateProperties"),
                      {session, QVariant::fromValue(QVariantMap{{QStringLiteral("Active"), false}})}),
                 QDBusMessage::ReplyMessage);
        QDBusMessage forgedChange = QDBusMessage::createSignal(c1, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                               QStringLiteral("PropertiesChanged"));
        // PropertiesChanged carries the interface, the changed values and the names of invalidated
        // properties; the content is valid for c1 and only the sender is wrong.
        forgedChange << session << QVariantMap{{QStringLiteral("LockedHint"), true}} << QStringList();
        QDBusConnection::systemBus().send(forgedChange);
        QTest::qWait(300);
        QCOMPARE(locked.size(), heard + 1);
        QCOMPARE(left.size(), 0);

        QCOMPARE(call(c1, session, QStringLiteral("SetLockedHint"), {true}), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(locked.size(), heard + 2, 5000);
        // The opposite changes must stay silent: clearing the hint is not a lock, and Active being
        // true is not leaving.
        QCOMPARE(call(c1, session, QStringLiteral("SetLockedHint"), {false}), QDBusMessage::ReplyMessage);
        QCOMPARE(call(c1, kMock, QStringLiteral("UpdateProperties"),
                      {session, QVariant::fromValue(QVariantMap{{QStringLiteral("Active"), true}})}),
                 QDBusMessage::ReplyMessage);
        QTest::qWait(300);
        QCOMPARE(locked.size(), heard + 2);
        QCOMPARE(left.size(), 0);
        // Only left may fire here. With heard at 1, locked stays at 3: the first Lock, the second
        // one and the hint.
        QCOMPARE(call(c1, kMock, QStringLiteral("UpdateProperties"),
                      {session, QVariant::fromValue(QVariantMap{{QStringLiteral("Active"), false}})}),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(left.size(), 1, 5000);
        QCOMPARE(locked.size(), heard + 2);
        logind.kill();
        logind.waitForFinished();
    }

    // Compared with milliseconds since the epoch, so bootTime() has to use that unit; zero or a
    // negative value fails.
    void bootTimeIsInThePast()
    {
        const qint64 boot = platform::bootTime();
        QVERIFY(boot > 0);
        QVERIFY(boot <= QDateTime::currentMSecsSinceEpoch());
    }
};

VELM_TEST_GUILESS_MAIN(DesktopNotificationsTest)

#include "tst_desktopnotifications.moc"

} // namespace tst_desktopnotifications
