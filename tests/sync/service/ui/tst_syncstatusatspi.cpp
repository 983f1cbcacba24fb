// The sidebar's sync status and the first-run setup as a screen reader reads them: over AT-SPI, on
// a bus and an X server of the test's own, walked by storage_atspi_walk.py through pyatspi.

#include "sync/service/ui/storagesetupdialog.h"
#include "sync/service/ui/syncstatus.h"

#include "sync/service/syncservice.h"
#include "tests/accessibilitybus.h"
#include "tests/testmain.h"
#include "storagefixture.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace tst_syncstatusatspi {

using namespace velm;
using namespace velm::app;

namespace helpers {

const QString applicationName = QStringLiteral("velmora-syncstatus-atspi");

// Every named control showing, as "role: name".
QStringList readControls(QWidget &window, const QString &wanted)
{
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowExposed(&window))
        return {QStringLiteral("not shown")};
    QCoreApplication::processEvents();
    QJsonObject out;
    QString error;
    if (!velm::testing::walkOverAtspi(QStringLiteral(VELMORA_STORAGE_ATSPI_WALK), applicationName, {wanted}, out, error))
        return {error};
    QStringList controls;
    for (const QJsonValue &control : out.value(QLatin1String("controls")).toArray())
        controls.append(control.toArray().at(0).toString() + QStringLiteral(": ") + control.toArray().at(1).toString());
    return controls;
}

} // namespace helpers
using namespace helpers;

class TestSyncStatusAtspi : public QObject {
    Q_OBJECT

private slots:
    // After a pass over a real service, the sidebar's button is read as "Sync: Synced".
    void statusButton()
    {
        testing::StorageRig rig;
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        auto *status = new SyncStatusButton(rig.service.get(), &window);
        layout->addWidget(status);
        rig.start();
        QTRY_COMPARE(rig.service->status.kind, storage::SyncStatus::Kind::synced);
        const QStringList controls = readControls(window, QStringLiteral("Sync: Synced"));
        QVERIFY2(controls.contains(QStringLiteral("push button: Sync: Synced")), qPrintable(controls.join(u'\n')));
    }

    // Its details popup, opened by a click, as a screen reader follows the focus into it: the
    // provider, the account, the status, the last sync, a conflict to review and the two buttons;
    // an account label from elsewhere stays the characters it is.
    void detailsPopup()
    {
        testing::StorageRig rig(sync::ProviderKind::dropbox, QStringLiteral("<b>Maren</b>"));
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        auto *status = new SyncStatusButton(rig.service.get(), &window);
        layout->addWidget(status);
        rig.start();
        QTRY_VERIFY(rig.service->lastSynced);
        QList<store::SyncConflict> conflicts(1);
        conflicts.front().id = QStringLiteral("c1");
        conflicts.front().itemId = QStringLiteral("n1");
        rig.service->conflictSource = [&conflicts] { return conflicts; };
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(status, Qt::LeftButton);
        QTRY_VERIFY(status->popup());
        QPointer<SyncDetailsPopup> popup = status->popup();
        QVERIFY(QTest::qWaitForWindowExposed(popup));

        // A keyboard user's Tab, again until the reader has heard where the focus went.
        QTimer tab;
        QObject::connect(&tab, &QTimer::timeout, [&popup] {
            if (!popup)
                return;
            QWidget *focused = QApplication::focusWidget();
            QTest::keyClick(focused && popup->isAncestorOf(focused) ? focused : popup.data(), Qt::Key_Tab);
        });
        tab.start(400);
        QJsonObject out;
        QString error;
        const bool read = velm::testing::walkOverAtspi(QStringLiteral(VELMORA_STORAGE_ATSPI_WALK), applicationName,
                                                      {QStringLiteral("Settings…"), QStringLiteral("--focused")}, out,
                                                      error);
        tab.stop();
        QVERIFY2(read, qPrintable(error));
        QStringList controls;
        for (const QJsonValue &control : out.value(QLatin1String("controls")).toArray())
            controls.append(control.toArray().at(0).toString() + QStringLiteral(": ") + control.toArray().at(1).toString());
        const QString shown = controls.join(u'\n');
        for (const QString &expected :
             {QStringLiteral("label: Dropbox"), QStringLiteral("label: <b>Maren</b>"),
              QStringLiteral("label: Last synced just now"), QStringLiteral("push button: Review 1 Conflict…"),
              QStringLiteral("push button: Sync Now"), QStringLiteral("push button: Settings…")})
            QVERIFY2(controls.contains(expected), qPrintable(expected + QStringLiteral(" in:\n") + shown));
        QVERIFY2(!controls.filter(rig.service->status.text()).isEmpty(), qPrintable(shown));
        QVERIFY2(!controls.contains(QStringLiteral("push button: Sync: Synced")), qPrintable(shown));
    }

    // The first-run setup as a screen reader reads it: a card that can't be used in this copy is
    // named with what it lacks, one that can't be used yet as coming soon, and the account's library
    // card says where the notes are.
    void setupCards()
    {
        testing::StorageRig rig(std::nullopt);
        StorageSetupDialog dialog(rig.service.get(), rig.library.get());
        dialog.setAccountLibrary(storage::LibraryLocation(storage::LibraryProvider::dropbox,
                                                          QStringLiteral("Notes/Velmora"), QStringLiteral("repo-1"), false));
        const QStringList controls = readControls(dialog, QStringLiteral("Orrindale Cloud, coming soon"));
        const QString shown = controls.join(u'\n');
        QVERIFY2(!controls.filter(QRegularExpression(QStringLiteral(": iCloud, not in this copy$"))).isEmpty(),
                 qPrintable(shown));
        QVERIFY2(!controls.filter(QRegularExpression(QStringLiteral(": Orrindale Cloud, coming soon$"))).isEmpty(),
                 qPrintable(shown));
        QVERIFY2(!controls.filter(QRegularExpression(QStringLiteral("^label: Your notes are in .*Dropbox.*\\.$"))).isEmpty(),
                 qPrintable(shown));
    }
};

static int syncstatusatspiMain(int argc, char **argv)
{
    return velm::testing::runOnOwnAccessibilityBus<TestSyncStatusAtspi>(argc, argv, applicationName);
}
VELM_TEST_OWN_MAIN(syncstatusatspiMain)

#include "tst_syncstatusatspi.moc"

} // namespace tst_syncstatusatspi
