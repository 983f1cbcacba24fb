// The desktop's contrast and motion preferences as the settings portal reports them on a private
// bus: the portal's own keys, GNOME's keys passed through it, values that mean nothing, no portal
// at all, changes the portal reports, and a portal that doesn't answer.
#include "platform/contrasthints.h"
#include "platform/desktopsettings.h"
#include "platform/motionhints.h"
#include "tests/fakeportal.h"
#include "tests/testmain.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace tst_desktophints {

using namespace velm;
using testing::PortalSettings;

namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeA11y = QStringLiteral("org.gnome.desktop.a11y.interface");

bool answers(bool contrast, bool reduced)
{
    return platform::prefersHighContrast() == contrast && platform::prefersReducedMotion() == reduced;
}

} // namespace

class DesktopHintsTest : public QObject {
    Q_OBJECT

    testing::PrivateSessionBus bus;
    testing::FakeSettingsPortal *portal = nullptr;

    // The portal starts again holding settings; true once the program answers as expected from
    // them. The answers are first turned the other way, so that an answer left from before
    // can't pass for one read from these settings.
    bool portalRestartsWith(const PortalSettings &settings, bool contrast, bool reduced)
    {
        portal->hold(PortalSettings{
            {kAppearance, {{"contrast", contrast ? 0u : 1u}, {"reduced-motion", reduced ? 0u : 1u}}}});
        if (!portal->restart() || !QTest::qWaitFor([&] { return answers(!contrast, !reduced); }))
            return false;
        portal->hold(settings);
        return portal->restart() && QTest::qWaitFor([&] { return answers(contrast, reduced); });
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(bus.start(&error), qPrintable(error));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase()
    {
        delete portal;
        portal = nullptr;
    }

    // A bus without a portal: no preference either way, once asked and once the bus has said so.
    void noPortalMeansNoPreference()
    {
        QSignalSpy read(&platform::DesktopSettings::instance(), &platform::DesktopSettings::changed);
        QVERIFY(!platform::prefersHighContrast());
        QVERIFY(!platform::prefersReducedMotion());
        QVERIFY(read.wait());
        QVERIFY(!platform::prefersHighContrast());
        QVERIFY(!platform::prefersReducedMotion());

        portal = new testing::FakeSettingsPortal;
        QVERIFY(portal->start(bus.address));
    }

    void portalSettings_data()
    {
        QTest::addColumn<PortalSettings>("settings");
        QTest::addColumn<bool>("contrast");
        QTest::addColumn<bool>("reduced");
        QTest::newRow("nothing set") << PortalSettings{} << false << false;
        QTest::newRow("higher contrast, reduced motion")
            << PortalSettings{{kAppearance, {{"contrast", 1u}, {"reduced-motion", 1u}}}} << true << true;
        QTest::newRow("no preference")
            << PortalSettings{{kAppearance, {{"contrast", 0u}, {"reduced-motion", 0u}}}} << false << false;
        QTest::newRow("values the portal doesn't define")
            << PortalSettings{{kAppearance, {{"contrast", 7u}, {"reduced-motion", 2u}}}} << false << false;
        QTest::newRow("values of the wrong type")
            << PortalSettings{{kAppearance, {{"contrast", QStringLiteral("1")}, {"reduced-motion", true}}}}
            << false << false;
        QTest::newRow("GNOME's switches") << PortalSettings{{kGnomeA11y, {{"high-contrast", true}}},
                                                            {kGnome, {{"enable-animations", false}}}}
                                          << true << true;
        QTest::newRow("GNOME's switches at their defaults")
            << PortalSettings{{kGnomeA11y, {{"high-contrast", false}}},
                              {kGnome, {{"enable-animations", true}}}}
            << false << false;
        QTest::newRow("the portal's keys before GNOME's")
            << PortalSettings{{kAppearance, {{"contrast", 0u}, {"reduced-motion", 0u}}},
                              {kGnomeA11y, {{"high-contrast", true}}},
                              {kGnome, {{"enable-animations", false}}}}
            << false << false;
        QTest::newRow("the portal's contrast, GNOME's animations")
            << PortalSettings{{kAppearance, {{"contrast", 1u}}}, {kGnome, {{"enable-animations", false}}}}
            << true << true;
    }

    void portalSettings()
    {
        QFETCH(PortalSettings, settings);
        QFETCH(bool, contrast);
        QFETCH(bool, reduced);
        QVERIFY(portal);
        QVERIFY(portalRestartsWith(settings, contrast, reduced));
    }

    // A change the portal reports reaches the answer by itself: the portal answers no more
    // reads from here on, and asking again waits for none.
    void changesReachTheAnswer_data()
    {
        QTest::addColumn<PortalSettings>("settings");
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("contrast");
        QTest::addColumn<bool>("reduced");
        const PortalSettings portalKeys{{kAppearance, {{"contrast", 0u}, {"reduced-motion", 0u}}}};
        const PortalSettings gnomeKeys{{kGnomeA11y, {{"high-contrast", false}}},
                                       {kGnome, {{"enable-animations", true}}}};
        QTest::newRow("higher contrast")
            << portalKeys << kAppearance << QStringLiteral("contrast") << QVariant(1u) << true << false;
        QTest::newRow("reduced motion")
            << portalKeys << kAppearance << QStringLiteral("reduced-motion") << QVariant(1u) << false << true;
        QTest::newRow("GNOME's contrast")
            << gnomeKeys << kGnomeA11y << QStringLiteral("high-contrast") << QVariant(true) << true << false;
        QTest::newRow("GNOME's animations off")
            << gnomeKeys << kGnome << QStringLiteral("enable-animations") << QVariant(false) << false << true;
        QTest::newRow("a key that was not there")
            << PortalSettings{} << kAppearance << QStringLiteral("contrast") << QVariant(1u) << true << false;
    }

    void changesReachTheAnswer()
    {
        QFETCH(PortalSettings, settings);
        QFETCH(QString, space);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, contrast);
        QFETCH(bool, reduced);
        QVERIFY(portal);
        QVERIFY(portalRestartsWith(settings, false, false));
        portal->hang();
        for (int i = 0; i < 20; ++i)
            QVERIFY(answers(false, false));

        portal->change(space, key, value);
        QTRY_VERIFY(answers(contrast, reduced));
        portal->release();
    }

    // A portal that doesn't answer is not waited for: the answer stays what was known, and turns
    // when the portal answers at last.
    void aPortalThatDoesNotAnswerIsNotWaitedFor()
    {
        QVERIFY(portal);
        QVERIFY(portalRestartsWith(PortalSettings{}, false, false));
        const int reads = portal->reads();
        portal->hang();
        portal->hold(PortalSettings{{kAppearance, {{"contrast", 1u}, {"reduced-motion", 1u}}}});
        QVERIFY(portal->restart());
        QTRY_VERIFY(portal->reads() > reads);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 10; ++i)
            QVERIFY(answers(false, false));
        // A wait for the portal would sit out its call's 25 s answer time; no load comes near.
        QVERIFY2(timer.elapsed() < 12000, "waited for the portal's answer");

        portal->release();
        QTRY_VERIFY(answers(true, true));
    }
};

VELM_TEST_MAIN(DesktopHintsTest)

#include "tst_desktophints.moc"

} // namespace tst_desktophints
