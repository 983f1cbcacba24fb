// The desktop's contrast and motion preferences as the settings portal reports them on a private
// bus: the portal's own keys, GNOME's keys passed through it, values that mean nothing, no portal
// at all and a portal that doesn't answer.
#include "platform/contrasthints.h"
#include "platform/motionhints.h"
#include "tests/testmain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace tst_desktophints {

using namespace velm;

namespace {

using Settings = QMap<QString, QVariantMap>;

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeA11y = QStringLiteral("org.gnome.desktop.a11y.interface");

// The settings portal as its public interface describes it: ReadAll takes a list of namespaces
// and answers every key of those it holds. It runs on a thread of its own, since the program's
// calls block the thread they are made on.
class FakePortal : public QDBusVirtualObject {
public:
    void hold(const Settings &settings, int delayMs = 0)
    {
        QMutexLocker lock(&mutex);
        held = settings;
        delay = delayMs;
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != kSettings || message.member() != QLatin1String("ReadAll"))
            return false;
        Settings settings;
        int delayMs = 0;
        {
            QMutexLocker lock(&mutex);
            settings = held;
            delayMs = delay;
        }
        const QStringList spaces = message.arguments().value(0).toStringList();
        Settings answer;
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            if (spaces.contains(it.key()))
                answer.insert(it.key(), it.value());
        QThread::msleep(delayMs);
        connection.send(message.createReply(QVariant::fromValue(answer)));
        return true;
    }

private:
    QMutex mutex;
    Settings held;
    int delay = 0;
};

} // namespace

class DesktopHintsTest : public QObject {
    Q_OBJECT

    QProcess bus;
    QTemporaryDir config;
    QThread portalThread;
    FakePortal *portal = nullptr;
    QByteArray address;

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // No GTK settings of the machine's user stand in for the portal's answer.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY2(bus.waitForStarted(), "dbus-daemon is missing");
        QVERIFY(bus.waitForReadyRead(10000));
        address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        qDBusRegisterMetaType<Settings>();
    }

    void cleanupTestCase()
    {
        portalThread.quit();
        portalThread.wait();
        delete portal;
        QDBusConnection::disconnectFromBus(QStringLiteral("fake portal"));
        bus.kill();
        bus.waitForFinished();
    }

    // A bus without a portal: no preference either way.
    void noPortalMeansNoPreference()
    {
        QVERIFY(!platform::prefersHighContrast());
        QVERIFY(!platform::prefersReducedMotion());

        portal = new FakePortal;
        portalThread.start();
        QDBusConnection connection =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake portal"));
        QVERIFY(connection.isConnected());
        QVERIFY(connection.registerVirtualObject(kPath, portal));
        QVERIFY(connection.registerService(kService));
        // Registered first: moving it afterwards makes the calls reach it on its thread.
        portal->moveToThread(&portalThread);
    }

    void portalSettings_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<bool>("contrast");
        QTest::addColumn<bool>("reduced");
        QTest::newRow("nothing set") << Settings{} << false << false;
        QTest::newRow("higher contrast, reduced motion")
            << Settings{{kAppearance, {{"contrast", 1u}, {"reduced-motion", 1u}}}} << true << true;
        QTest::newRow("no preference") << Settings{{kAppearance, {{"contrast", 0u}, {"reduced-motion", 0u}}}}
                                       << false << false;
        QTest::newRow("values the portal doesn't define")
            << Settings{{kAppearance, {{"contrast", 7u}, {"reduced-motion", 2u}}}} << false << false;
        QTest::newRow("values of the wrong type")
            << Settings{{kAppearance, {{"contrast", QStringLiteral("1")}, {"reduced-motion", true}}}} << false
            << false;
        QTest::newRow("GNOME's switches")
            << Settings{{kGnomeA11y, {{"high-contrast", true}}}, {kGnome, {{"enable-animations", false}}}} << true
            << true;
        QTest::newRow("GNOME's switches at their defaults")
            << Settings{{kGnomeA11y, {{"high-contrast", false}}}, {kGnome, {{"enable-animations", true}}}} << false
            << false;
        QTest::newRow("the portal's keys before GNOME's")
            << Settings{{kAppearance, {{"contrast", 0u}, {"reduced-motion", 0u}}},
                        {kGnomeA11y, {{"high-contrast", true}}},
                        {kGnome, {{"enable-animations", false}}}}
            << false << false;
        QTest::newRow("the portal's contrast, GNOME's animations")
            << Settings{{kAppearance, {{"contrast", 1u}}}, {kGnome, {{"enable-animations", false}}}} << true << true;
    }

    void portalSettings()
    {
        QFETCH(Settings, settings);
        QFETCH(bool, contrast);
        QFETCH(bool, reduced);
        QVERIFY(portal);
        portal->hold(settings);
        QCOMPARE(platform::prefersHighContrast(), contrast);
        QCOMPARE(platform::prefersReducedMotion(), reduced);
    }

    // A portal that takes longer than a moment to answer is not waited for; its late answer
    // counts for nothing.
    void aPortalThatDoesNotAnswerIsNotWaitedFor()
    {
        QVERIFY(portal);
        portal->hold(Settings{{kAppearance, {{"contrast", 1u}, {"reduced-motion", 1u}}}}, 4000);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!platform::prefersReducedMotion());
        QVERIFY2(timer.elapsed() < 4000, "waited for the portal's answer");
    }
};

VELM_TEST_MAIN(DesktopHintsTest)

#include "tst_desktophints.moc"

} // namespace tst_desktophints
