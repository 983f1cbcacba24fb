// The Settings window's tab row as a screen reader reads it: over AT-SPI, on a bus and an X server
// of the test's own, walked by settings_atspi_walk.py through pyatspi.
#include "account/accountservice.h"
#include "apps/windows/settingsdialog.h"
#include "calendar/service/calendarservice.h"
#include "store/core/library.h"
#include "sync/service/syncservice.h"
#include "tests/accessibilitybus.h"
#include "tests/testmain.h"
#include "settingsstandins.h"
#include "windowtestbed.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace tst_settingsatspi {

using namespace velm::app;

namespace helpers {

// The same name goes to runOnOwnAccessibilityBus() in settingsatspiMain() and to the walk in
// readTabs(), so both sides keep talking about one application. Change it here, not at one of its
// uses.
const QString applicationName = QStringLiteral("velmora-settings-atspi");

} // namespace helpers
using namespace helpers;

class TestSettingsAtspi : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Returns the tab names the walk found. A failure comes back as a list holding just its
    // message, so the caller's QCOMPARE fails and prints the reason next to the names it expected.
    QStringList readTabs(SettingsDialog &dialog)
    {
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        if (!QTest::qWaitForWindowExposed(&dialog))
            return {QStringLiteral("not shown")};
        QCoreApplication::processEvents();
        QJsonObject out;
        QString error;
        if (!velm::testing::walkOverAtspi(QStringLiteral(VELMORA_SETTINGS_ATSPI_WALK), applicationName, {}, out, error))
            return {error};
        QStringList tabs;
        for (const QJsonValue &tab : out.value(QLatin1String("tabs")).toArray())
            tabs.append(tab.toString());
        return tabs;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        testbed::keepSettingsIn(dir);
    }

    void withoutServices()
    {
        SettingsDialog dialog;
        QCOMPARE(readTabs(dialog), (QStringList{"General", "Appearance", "Labs"}));
    }

    void withEveryService()
    {
        SettingsPageMakers &makers = settingsPageMakers();
        makers.storage = [](velm::storage::SyncService *, velm::store::Library *, QWidget *parent) {
            return testbed::namedPage(QStringLiteral("storage"), parent);
        };
        makers.privacy = [](velm::storage::SyncService *, velm::store::Library *, QWidget *parent) {
            return testbed::namedPage(QStringLiteral("privacy"), parent);
        };
        makers.signatures = [](SignatureService *, QWidget *parent) { return testbed::namedPage(QStringLiteral("signatures"), parent); };
        makers.account = [](AccountService *, QWidget *, QWidget *parent) { return testbed::namedPage(QStringLiteral("account"), parent); };
        auto library = velm::store::Library::open(dir.filePath(QStringLiteral("atspi.sqlite3")));
        QVERIFY(library);
        velm::storage::SyncService sync(dir.path());
        testbed::StandInAccount account;
        // The services are declared before the block that holds the dialog, so the dialog is
        // destroyed while everything it was given still exists.
        CalendarService calendar(library.get(), QString());
        {
            SettingsDialog dialog(nullptr, &sync, library.get());
            dialog.addImportPage(library.get(), {}, {}, false);
            dialog.addCalendarPage(&calendar);
            // The dialog's own address stands in for a signature service. The maker above ignores
            // the pointer; a maker that used it would be reading the wrong type.
            dialog.addSignaturesPage(reinterpret_cast<SignatureService *>(&dialog));
            dialog.addAccountPage(account.service(), nullptr);
            dialog.addWebClipperPage(dir.filePath(QStringLiteral("data")));
            // The account page was added after Import, Calendar and Signatures, yet Account comes
            // first. A reader hears a single ampersand, while the tab text itself holds "&&", Qt's
            // way to write a literal one.
            QCOMPARE(readTabs(dialog),
                     (QStringList{"Account", "General", "Appearance", "Labs", "Storage & Sync", "Privacy & Security",
                                  "Import", "Calendar", "Signatures", "Web Clipper"}));
        }
        // makers is a reference to the shared registry, so this empties the registry itself, after
        // the dialog is gone.
        makers = {};
    }
};

static int settingsatspiMain(int argc, char **argv)
{
    return velm::testing::runOnOwnAccessibilityBus<TestSettingsAtspi>(argc, argv, applicationName);
}
VELM_TEST_OWN_MAIN(settingsatspiMain)

#include "tst_settingsatspi.moc"

} // namespace tst_settingsatspi
