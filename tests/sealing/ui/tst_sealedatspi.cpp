// The sealed-note windows as a screen reader reads them, over AT-SPI on a bus and X server of the
// test's own: the PIN boxes read as "PIN" with their description and never give a digit typed;
// every button and field has a name; the safety number's name lists its twelve groups.

#include "sealing/knownlist.h"
#include "sealing/ui/opensealednotedialog.h"
#include "sealing/ui/pinboxes.h"
#include "sealing/ui/safetynumberdialog.h"
#include "sealing/ui/sendencrypteddialog.h"
#include "tests/accessibilitybus.h"
#include "tests/sealing/listfixtures.h"
#include "tests/sealing/ui/sealeduirig.h"
#include "tests/testmain.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace tst_sealedatspi {

using namespace velm;

namespace {

// Both readNodes() and sealedatspiMain() pass this one constant, so the name the walk asks for is
// the name the program was started under on the bus.
const QString applicationName = QStringLiteral("velmora-sealed-atspi");

// Runs the Python walk as a separate program and returns the "nodes" array of the JSON it gives
// back. A failed walk returns an empty array with the reason in error. Callers must check error
// first, since an empty array also passes unnamed() without a complaint.
QJsonArray readNodes(QString &error)
{
    QJsonObject out;
    if (!testing::walkOverAtspi(QStringLiteral(VELMORA_SEALING_TESTS "/ui/sealed_atspi_walk.py"), applicationName, {},
                                out, error))
        return {};
    return out.value("nodes").toArray();
}

// Buttons and fields without a name, as "role" entries.
QStringList unnamed(const QJsonArray &nodes)
{
    QStringList out;
    for (const QJsonValue &value : nodes) {
        const QJsonObject node = value.toObject();
        const QString role = node.value("role").toString();
        // These are the role names as AT-SPI spells them. A nameless node of another role, such as
        // a label or a window, is let through. The node's text is added to the entry to help find
        // it: a nameless button that shows "OK" is reported as "push button:OK".
        if ((role == "push button" || role == "check box" || role == "text" || role == "password text") &&
            node.value("name").toString().isEmpty())
            out.append(role + QLatin1Char(':') + node.value("text").toString());
    }
    return out;
}

} // namespace

class TestSealedAtspi : public QObject {
    Q_OBJECT

private slots:
    // Qt's accessibility support becomes active some time after the program starts, so a small
    // window is shown and activated and the state is polled for up to ten seconds. The tests below
    // read the tree over the bus and would find nothing to read if they ran before that.
    void initTestCase()
    {
        QWidget probe;
        probe.setWindowTitle(QStringLiteral("Probe"));
        probe.resize(200, 100);
        probe.show();
        QApplication::setActiveWindow(&probe);
        QVERIFY(QTest::qWaitForWindowExposed(&probe));
        QCoreApplication::processEvents();
        QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "the AT-SPI bridge did not come up", 10000);
    }

    void pinBoxesNeverGiveADigit()
    {
        // Declared before the sender's library, so the folder is destroyed after the library whose
        // database file lies in it.
        QTemporaryDir dir;
        // A second library plays the sender. Its note is sealed for the key of device "b" under
        // the PIN 739184, and the dialog under test gets the result.
        auto sender = store::Library::open(dir.filePath(QStringLiteral("ada.db")));
        const QString noteId = sender
            ->importNote(QString(), QStringLiteral("Plans"), *store::prepareNoteJson(testing::paragraphDoc("x")),
                         1'700'000'000'000, 1'700'000'001'000, false, QJsonValue(QJsonValue::Null), QString())
            .id;
        testing::SealedUiRig rig(false);
        app::OpenSealedNoteDialog dialog(*rig.service, rig.library.get(), QString(),
                                         testing::sealedFor(*sender, noteId, {testing::device("b").recipient},
                                                            QStringLiteral("739184")));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The dialog reaches the PIN stage on its own and not at once, so the keys are typed only
        // when it is there.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.stage() == app::OpenSealedNoteDialog::needsPin, 30000);
        for (Qt::Key key : {Qt::Key_9, Qt::Key_3, Qt::Key_7, Qt::Key_1})
            QTest::keyClick(dialog.pinBoxes(), key);
        // Proves that the four keys arrived. Without this the search for digits below could pass
        // because nothing had been typed.
        QCOMPARE(dialog.pinBoxes()->digits(), QStringLiteral("9371"));
        QString error;
        const QJsonArray nodes = readNodes(error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        bool pinSeen = false;
        for (const QJsonValue &value : nodes) {
            const QJsonObject node = value.toObject();
            // The application's own node is named after the program's path, which may hold digits.
            if (node.value("role").toString() == QLatin1String("application"))
                continue;
            // The three strings are joined without a separator, so one search covers whatever a
            // node gives away about itself.
            const QString all = node.value("name").toString() + node.value("description").toString() +
                                node.value("text").toString();
            // Looks for a 9 or the pair 37 out of the typed 9371. A lone 1, 3 or 7 is allowed, so
            // a name such as "Digit 1" would pass, while "9", "937" or "371" fails.
            QVERIFY2(!all.contains(QLatin1Char('9')) && !all.contains(QStringLiteral("37")), qPrintable(all));
            if (node.value("name").toString() == QStringLiteral("PIN")) {
                pinSeen = true;
                QCOMPARE(node.value("description").toString(), QStringLiteral("Type the PIN's digits."));
            }
        }
        // The loop is content with a tree that has no PIN node in it, so finding one is checked
        // separately.
        QVERIFY(pinSeen);
        QCOMPARE(unnamed(nodes), QStringList());
    }

    void sendDialogNamesEverything()
    {
        testing::SealedUiRig rig(true);
        app::SendEncryptedDialog dialog(*rig.service, rig.library.get(), QString(), QStringLiteral("Plans"), {});
        dialog.addAddress(QStringLiteral("ada@example.com"));
        storage::SealingDirectory::Recipient ada;
        ada.email = QStringLiteral("ada@example.com");
        ada.name = QStringLiteral("Ada");
        seal::PublishedSealingKey key;
        key.id = QStringLiteral("k");
        key.name = QStringLiteral("Laptop");
        // The look-up's answer is built by hand and put into row 0, so the row has a person's name
        // and a device to show without a server.
        ada.keys.push_back(key);
        // An approved change has to be confirmed before sending, which is what brings up "Confirm
        // These Devices", one of the names looked for below.
        ada.change.kind = seal::DeviceListChange::approved;
        dialog.setLookup(0, {app::RecipientLookup::found, ada, {}});
        dialog.selectRow(0);
        dialog.setPinText(QStringLiteral("739184"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(200);
        QString error;
        const QJsonArray nodes = readNodes(error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(unnamed(nodes), QStringList());
        QStringList names;
        for (const QJsonValue &value : nodes)
            names.append(value.toObject().value("name").toString());
        // Names are compared whole and read as UTF-8, because "Safety Number…" holds a character
        // outside ASCII. "Remove Ada" shows that the button names its person, not just its action.
        for (const char *name : {"Add a recipient by email address", "PIN, 4 to 8 digits", "Confirm These Devices",
                                 "Safety Number…", "Remove Ada", "Send", "Cancel"})
            QVERIFY2(names.contains(QString::fromUtf8(name)), name);
        // The PIN field's text is never read out.
        for (const QJsonValue &value : nodes)
            QVERIFY(!value.toObject().value("text").toString().contains(QStringLiteral("739184")));
    }

    void safetyNumberReadByGroups()
    {
        testing::SealedUiRig rig(true);
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        app::SealingService::Status status;
        status.publication = 1;
        status.listed = 0;
        status.list = testing::firstList(QStringLiteral("bob@example.com"), {desk});
        // The service must be idle before a status is put in by hand, so that no check is still
        // under way at that moment.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.service->isChecking() && rig.service->runningWork() == 0, 30000);
        rig.service->showForScreenshots(status, seal::software, desk.id);
        const QString ada = QStringLiteral("ada@example.com");
        // A safety number belongs to two sides: the status above gives this account's device list,
        // and this contact gives Ada's.
        rig.device->pins()->setContact(
            ada, seal::KnownDeviceList::fromList(testing::firstList(ada, {testing::listDevice(QStringLiteral("Laptop"))}),
                                                 QStringLiteral("Ada"), 0, false, std::nullopt, {}));
        QJsonArray nodes;
        QString error;
        // The test counts on showSafetyNumber() not returning until its dialog is closed, so the
        // walk is queued beforehand and runs while the dialog is open. Accepting the dialog then
        // lets the call return. The references captured here stay valid because this function is
        // still waiting in that call.
        QTimer::singleShot(300, [&] {
            nodes = readNodes(error);
            if (QWidget *modal = QApplication::activeModalWidget())
                QMetaObject::invokeMethod(modal, "accept");
        });
        app::showSafetyNumber(*rig.service, ada, QStringLiteral("Ada"), nullptr);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(unnamed(nodes), QStringList());
        QString spoken;
        for (const QJsonValue &value : nodes)
            if (value.toObject().value("name").toString().startsWith(QStringLiteral("Safety number ")))
                spoken = value.toObject().value("name").toString();
        // If no node matched, spoken is empty and split() gives one empty group, so the count of
        // twelve fails.
        const QStringList groups = spoken.mid(QStringLiteral("Safety number ").size()).split(QStringLiteral(", "));
        QCOMPARE(groups.size(), 12);
        for (const QString &group : groups)
            QVERIFY2(group.size() == 5 && group.toLongLong() >= 0, qPrintable(group));
    }
};

// The runner is given the test class and starts it on a bus of its own, which is why this test
// brings its own main function where the other two use VELM_TEST_MAIN.
static int sealedatspiMain(int argc, char **argv)
{
    return velm::testing::runOnOwnAccessibilityBus<TestSealedAtspi>(argc, argv, applicationName);
}
VELM_TEST_OWN_MAIN(sealedatspiMain)

#include "tst_sealedatspi.moc"

} // namespace tst_sealedatspi
