// Settings › Account › Sealed Notes and the questions on the main window: device rows named or
// not, this PC's own row, removing a device, Start a New List before and after a status, a device
// asking to join answered Later, a second asking device, a hidden window; and the safety-number
// dialog with and without a number.

#include "platform/labels.h"
#include "sealing/app/sealedmessages.h"
#include "sealing/knownlist.h"
#include "sealing/safetynumber.h"
#include "sealing/sealingdirectory.h"
#include "sealing/ui/safetynumberdialog.h"
#include "sealing/ui/sealednotessection.h"
#include "tests/sealing/listfixtures.h"
#include "tests/sealing/ui/sealeduirig.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace tst_sealednotessection {

using namespace velm;
using app::SealedNotesSection;
using app::SealingAnnouncer;

namespace {

// Answers the next modal window by pressing the button with the text, and keeps what it showed.
struct Answer {
    QString title;
    QString text;
    // One entry for each label in the form "text|object name|accessible name", so a single string
    // can check all three at once.
    QStringList labels;
    // Set as soon as a modal window is found, even if it lacks the wanted button and is rejected
    // instead.
    bool seen = false;
};

// It gives up after the tries, 20 ms apart.
std::shared_ptr<Answer> answerNext(const QString &button, int tries = 100)
{
    // Shared between the caller and the timer's callback, so the callback can still write to it
    // after the caller has let go of its copy.
    auto answer = std::make_shared<Answer>();
    // The timer has no parent and removes itself on both ways out. It uses deleteLater() because
    // the code runs inside the timer's own signal.
    auto *timer = new QTimer;
    timer->setInterval(20);
    // The callback holds its captures as constants, so the count lives behind a pointer, where it
    // can still be raised.
    auto count = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, button, count, tries] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            // Only ticks without a modal window are counted. With 10 tries the timer stops at the
            // 11th such tick, after about 220 ms; with the default 100 it stops after about two
            // seconds.
            if (++*count > tries) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        // Stopped before any button is clicked: a click may open another window, and one call of
        // answerNext() answers one window only.
        timer->stop();
        timer->deleteLater();
        answer->seen = true;
        // What the window shows is copied before the click, which may close it.
        answer->title = modal->windowTitle();
        // Only a message box has a text of this kind. For other dialogs text stays empty and the
        // labels carry the content.
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            answer->text = box->text();
        for (QLabel *label : modal->findChildren<QLabel *>())
            answer->labels.append(label->text() + QLatin1Char('|') + label->objectName() + QLatin1Char('|') +
                                  label->accessibleName());
        // The button is found by what it says, such as "Later", or by its object name, such as
        // "safetyDone". The first match is clicked.
        for (QPushButton *candidate : modal->findChildren<QPushButton *>()) {
            if (candidate->text() == button || candidate->objectName() == button) {
                candidate->click();
                return;
            }
        }
        // Without a matching button the window is rejected, so that a caller waiting for it to
        // close gets control back and the test doesn't hang.
        QMetaObject::invokeMethod(modal, "reject");
    });
    timer->start();
    return answer;
}

// Builds a status in which only the device list and the asking devices differ from test to test;
// the two numbers are fixed.
app::SealingService::Status statusWith(const seal::SealingDeviceList &list,
                                       const std::vector<seal::PublishedSealingKey> &pending = {})
{
    app::SealingService::Status status;
    status.publication = 1;
    status.listed = 0;
    status.list = list;
    status.pending = pending;
    return status;
}

// Returns the texts of the labels with this object name, in the order findChildren() gives them.
// isVisibleTo() asks whether a label would show if the widget were shown, so it also works for a
// section that is never put on the screen.
QStringList texts(const QWidget &widget, const QString &name)
{
    QStringList out;
    for (QLabel *label : widget.findChildren<QLabel *>(name))
        if (label->isVisibleTo(&widget))
            out.append(label->text());
    return out;
}

// Returns the first button with this object name that isn't hidden within the widget, or null if
// there is none.
QPushButton *visibleButton(const QWidget &widget, const QString &name)
{
    for (QPushButton *button : widget.findChildren<QPushButton *>(name))
        if (button->isVisibleTo(&widget))
            return button;
    return nullptr;
}

} // namespace

class TestSealedNotesSection : public QObject {
    Q_OBJECT

private slots:
    void devicesAndThisPc()
    {
        testing::SealedUiRig rig(true);
        // The section is made before there is a status, so the rows checked later also show that
        // it follows the service's changes.
        SealedNotesSection section(rig.service.get());
        // Before any status there is nothing to start over from.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.service->isChecking() && rig.service->runningWork() == 0, 30000);
        // Lets updates that are still queued reach the section before its labels and buttons are
        // read.
        QCoreApplication::processEvents();
        QVERIFY(!rig.service->status());
        QVERIFY(!visibleButton(section, QStringLiteral("sealedStartNewList"))->isEnabled());

        const qint64 added = 1'700'000'000'000;
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"), added);
        testing::ListDevice unnamed = testing::listDevice(QStringLiteral("unnamed"), added);
        // The name is emptied only after the fixture has made the device. The row then has to say
        // "A device", and the question about removing it "this device".
        unnamed.name.clear();
        const testing::ListDevice phone = testing::listDevice(QStringLiteral("Old Phone"), added);
        const seal::SealingDeviceList list =
            testing::firstList(QStringLiteral("bob@example.com"), {desk, unnamed, phone});
        // Passing Desk's id as this PC's own key makes Desk the row marked "This PC", and
        // seal::software leads to the sentence about the key store and the missing TPM.
        rig.service->showForScreenshots(statusWith(list), seal::software, desk.id);
        QCoreApplication::processEvents();
        const QString day = storage::formatDay(added);
        QCOMPARE(texts(section, QStringLiteral("sealedDevice")),
                 (QStringList{QStringLiteral("Desk, added ") + day, QStringLiteral("A device, added ") + day,
                              QStringLiteral("Old Phone, added ") + day}));
        QStringList all;
        for (QLabel *label : section.findChildren<QLabel *>())
            if (label->isVisibleTo(&section))
                all.append(label->text());
        QVERIFY(all.contains(QStringLiteral("This PC")));
        QVERIFY(all.contains(QStringLiteral("This PC's keys for sealed notes are kept in Velmora's key store, locked "
                                            "by your desktop keyring: this PC has no TPM Velmora can use.")));
        QList<QPushButton *> removes;
        for (QPushButton *button : section.findChildren<QPushButton *>(QStringLiteral("sealedRemoveDevice")))
            if (button->isVisibleTo(&section))
                removes.append(button);
        // Three devices but two buttons, as this PC can't be removed from its own row. The buttons
        // follow the list: index 0 is the unnamed device and index 1 is Old Phone.
        QCOMPARE(removes.size(), 2);
        QVERIFY(visibleButton(section, QStringLiteral("sealedStartNewList"))->isEnabled());
        const QStringList half = texts(section, QStringLiteral("sealedSafetyHalf"));
        QCOMPARE(half.size(), 1);
        QVERIFY(half.first().startsWith(QStringLiteral("Your half of every safety number: ")));

        // Removing asks first, by the device's name; Cancel removes nothing.
        std::shared_ptr<Answer> answer = answerNext(QStringLiteral("Cancel"));
        // The click returns only when the question has been answered, so the answering timer has
        // to be started first and the result can be read right after.
        removes.at(1)->click();
        QVERIFY(answer->seen);
        QCOMPARE(answer->title, QStringLiteral("Remove \u201COld Phone\u201D?"));
        answer = answerNext(QStringLiteral("Cancel"));
        removes.at(0)->click();
        QCOMPARE(answer->title, QStringLiteral("Remove \u201Cthis device\u201D?"));
        QCOMPARE(answer->text,
                 QStringLiteral("It won't open sealed notes sent to you from now on. Notes it already has stay on it."));
    }

    void laterAndTheSecondAskingDevice()
    {
        testing::SealedUiRig rig(true);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.service->isChecking() && rig.service->runningWork() == 0, 30000);
        QWidget window;
        // The announcer is a child of the window, which deletes it. The window is declared after
        // the rig, so both are gone before the service they use.
        SealingAnnouncer *announcer = new SealingAnnouncer(rig.service.get(), &window);
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        const testing::ListDevice tablet = testing::listDevice(QStringLiteral("Tablet"));
        const testing::ListDevice laptop = testing::listDevice(QStringLiteral("Laptop"));
        const seal::SealingDeviceList list = testing::firstList(QStringLiteral("bob@example.com"), {desk});

        // Hidden: nothing is asked.
        std::shared_ptr<Answer> answer = answerNext(QStringLiteral("Later"), 10);
        rig.service->showForScreenshots(statusWith(list, {tablet.entry(), laptop.entry()}), seal::software, desk.id);
        // Longer than the roughly 220 ms for which the answering timer looks, so it has given up
        // before the next one is started and the two can't compete for the same window.
        QTest::qWait(400);
        QVERIFY(!answer->seen);
        QVERIFY(announcer->announced().isEmpty());

        // Shown: the first asking device is asked about, once.
        window.show();
        // Started before the signal, so that it is already looking when the question opens.
        answer = answerNext(QStringLiteral("Later"));
        // The status is the same as before, so the signal is sent by hand to make the announcer
        // look again now that its window is visible.
        emit rig.service->changed();
        QTRY_VERIFY(answer->seen);
        QCOMPARE(answer->title, QStringLiteral("A Device Asks to Open Your Sealed Notes"));
        QCOMPARE(answer->text, app::pendingDeviceMessage(tablet.entry()));
        // Only the tablet is noted as asked about, under "key:" and its id. The laptop's absence
        // shows that it has had no question of its own.
        QCOMPARE(announcer->announced(), QSet<QString>{QStringLiteral("key:") + tablet.id});

        // Later: not again in this run, and the second device is not asked about while the first waits.
        answer = answerNext(QStringLiteral("Later"), 10);
        emit rig.service->changed();
        QTest::qWait(400);
        QVERIFY(!answer->seen);

        // The section still lists both.
        SealedNotesSection section(rig.service.get());
        // The section is new, so the same status is set again for it. Later silences the question
        // but takes neither device off the list.
        rig.service->showForScreenshots(statusWith(list, {tablet.entry(), laptop.entry()}), seal::software, desk.id);
        QCoreApplication::processEvents();
        QCOMPARE(texts(section, QStringLiteral("sealedPending")).size(), 2);
        QTest::qWait(300);
    }

    void safetyNumberShown()
    {
        testing::SealedUiRig rig(true);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.service->isChecking() && rig.service->runningWork() == 0, 30000);
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        rig.service->showForScreenshots(statusWith(testing::firstList(QStringLiteral("bob@example.com"), {desk})),
                                        seal::software, desk.id);
        const QString ada = QStringLiteral("ada@example.com");
        const seal::SealingDeviceList adaList = testing::firstList(ada, {testing::listDevice(QStringLiteral("Laptop"))});
        // Stores Ada's device list as known to this device. It is her side of the number; the
        // status set above gives the other side.
        rig.device->pins()->setContact(ada, seal::KnownDeviceList::fromList(adaList, QStringLiteral("Ada"), 0, false,
                                                                             std::nullopt, {}));
        const std::optional<QString> number = rig.service->safetyNumber(ada);
        QVERIFY(number);
        // Sixty digits make the twelve groups of five that safetyGroups() returns further down.
        QCOMPARE(number->size(), 60);

        std::shared_ptr<Answer> answer = answerNext(QStringLiteral("safetyDone"));
        app::showSafetyNumber(*rig.service, ada, QStringLiteral("Ada"), nullptr);
        QVERIFY(answer->seen);
        QCOMPARE(answer->title, QStringLiteral("Safety Number"));
        const QStringList groups = seal::safetyGroups(*number);
        QCOMPARE(groups.size(), 12);
        // The expected label has three rows of four groups: 0 to 3, 4 to 7 and 8 to 11, with three
        // spaces between groups. The accessible name beside it lists the same twelve on one line
        // with commas, so a reader hears them apart.
        const QString lines = groups.mid(0, 4).join("   ") + '\n' + groups.mid(4, 4).join("   ") + '\n' +
                              groups.mid(8, 4).join("   ");
        QVERIFY(answer->labels.contains(lines + QStringLiteral("|safetyDigits|Safety number ") + groups.join(", ")));
        // Looking at the number and pressing Done must not count as having compared it.
        QVERIFY(!rig.device->pins()->contact(ada)->compared);

        answer = answerNext(QStringLiteral("safetyMarkCompared"));
        app::showSafetyNumber(*rig.service, ada, QStringLiteral("Ada"), nullptr);
        QVERIFY(answer->seen);
        QVERIFY(rig.device->pins()->contact(ada)->compared);

        // Nobody written to: no number and nothing to mark.
        answer = answerNext(QStringLiteral("safetyMarkCompared"));
        // If this dialog has no button to mark the number, the answering timer falls back to
        // rejecting it, and the call still returns.
        app::showSafetyNumber(*rig.service, QStringLiteral("nobody@example.com"), QStringLiteral("Nobody"), nullptr);
        QVERIFY(answer->seen);
        QVERIFY(std::any_of(answer->labels.begin(), answer->labels.end(), [](const QString &label) {
            // The bar at the end of the prefix is the separator after the text, so the label has
            // to end exactly where this sentence does.
            return label.startsWith(QStringLiteral("Send them a note first, or open one from them.|"));
        }));
        QVERIFY(std::none_of(answer->labels.begin(), answer->labels.end(),
                             [](const QString &label) { return label.contains(QStringLiteral("|safetyDigits|")); }));
    }
};

VELM_TEST_MAIN(TestSealedNotesSection)

#include "tst_sealednotessection.moc"

} // namespace tst_sealednotessection
