// The Privacy & Security page of a High-Risk library and its turn-off dialog, with hooks of the
// test's own in place of the vault session.
#include "highrisk/securitypage.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

namespace tst_securitypage {

using velm::app::HighRiskSecurityPage;
using velm::app::HighRiskTurnOffDialog;
namespace highrisk = velm::app::highrisk;

QStringList sectionTitles(QWidget &page)
{
    // Keeps the order in which findChildren returns the boxes, so comparing the list checks the
    // order of the sections too.
    QStringList titles;
    for (QGroupBox *box : page.findChildren<QGroupBox *>())
        titles << box->title();
    return titles;
}

QPushButton *buttonNamed(QWidget &widget, const QString &text)
{
    // The text must match exactly, including the single character for the dots in "Turn Off…". A
    // null result is how the tests see that a button isn't there.
    for (QPushButton *button : widget.findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

class TestSecurityPage : public QObject {
    Q_OBJECT

    struct Calls {
        // The hooks write into this record through a reference, so a test declares it before the
        // page or dialog that calls them.
        int locks = 0;
        QList<bool> exportsSet;
        QStringList turnOffs;
    };

    // Kind 0 is a PIN and 1 a passcode. An empty opened stands for a library without a set, 0 for
    // the private notes and 1 for the other notes.
    static highrisk::PageHooks hooks(Calls &calls, std::optional<int> opened, bool destroys, int kind)
    {
        highrisk::PageHooks made;
        made.openedSet = opened;
        made.secondDestroys = destroys;
        made.credentialKind = kind;
        made.exportsAllowed = [] { return false; };
        made.setExportsAllowed = [&calls](bool on) { calls.exportsSet << on; };
        made.lockNow = [&calls] { ++calls.locks; };
        made.turnOff = [&calls](const QString &credential) {
            calls.turnOffs << credential;
            // Only "right" succeeds, but the refusal sentence is filled in either way, so the
            // dialog has to go by the success value and not by whether there is a message.
            return highrisk::Outcome{credential == QStringLiteral("right"),
                                     QStringLiteral("That isn't your private PIN or passcode. Nothing was changed.")};
        };
        return made;
    }

private slots:
    // The other notes' page, or one without a set, says nothing of the mode; the private notes'
    // page names the destroying second credential only when it destroys.
    void sections_data()
    {
        QTest::addColumn<int>("opened"); // -1: none
        QTest::addColumn<bool>("destroys");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("destroysLine");
        // The destroying flag is on here while the other notes are open: the page must keep it to
        // itself.
        QTest::newRow("other notes") << 1 << true << 0 << QString();
        QTest::newRow("no set") << -1 << false << 0 << QString();
        QTest::newRow("private, not destroying") << 0 << false << 0 << QString();
        QTest::newRow("private PIN, destroying") << 0 << true << 0 << QStringLiteral("Second PIN: Destroys these notes");
        QTest::newRow("private passcode, destroying")
            << 0 << true << 1 << QStringLiteral("Second Passcode: Destroys these notes");
    }
    void sections()
    {
        QFETCH(int, opened);
        QFETCH(bool, destroys);
        QFETCH(int, kind);
        QFETCH(QString, destroysLine);
        Calls calls;
        // The table can't hold an empty optional, so -1 is turned into one here; 0 and 1 pass
        // through as they are.
        HighRiskSecurityPage page(hooks(calls, opened < 0 ? std::nullopt : std::optional<int>(opened), destroys, kind));
        const bool privateNotes = opened == 0;
        QStringList expected{QStringLiteral("Encryption")};
        if (privateNotes)
            expected << QStringLiteral("High-Risk Security Mode");
        QCOMPARE(sectionTitles(page), expected);
        QCOMPARE(page.findChildren<QCheckBox *>().size(), privateNotes ? 1 : 0);
        // The button's presence is compared with privateNotes in both directions, so a missing one
        // fails on the private page and a stray one on the others.
        QCOMPARE(bool(buttonNamed(page, QStringLiteral("Turn Off\u2026"))), privateNotes);
        QLabel *line = page.findChild<QLabel *>(QStringLiteral("hrsmSecondDestroys"));
        // A missing label counts as an empty line, so rows without a text pass only if the label
        // is absent or blank.
        QCOMPARE(line ? line->text() : QString(), destroysLine);
        // Goes through all the labels on the page, since a mention of the mode anywhere would give
        // away that there are other notes.
        for (QLabel *label : page.findChildren<QLabel *>())
            QVERIFY(privateNotes || !label->text().contains(QStringLiteral("High-Risk")));
        QPushButton *lockNow = buttonNamed(page, QStringLiteral("Lock Now"));
        QVERIFY(lockNow);
        // Expected in all the rows, also without a set: locking is offered whichever notes are
        // open.
        lockNow->click();
        QCOMPARE(calls.locks, 1);
    }

    void noLockNowWithoutItsHook()
    {
        Calls calls;
        highrisk::PageHooks made = hooks(calls, 1, false, 0);
        // An empty hook means the page has nothing to call, so it leaves the button out.
        made.lockNow = {};
        HighRiskSecurityPage page(made);
        QVERIFY(!buttonNamed(page, QStringLiteral("Lock Now")));
    }

    // Allowing exports asks first: only Yes stores it; turning them off asks nothing.
    void allowingExports_data()
    {
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<bool>("useQuestionBox");
        QTest::newRow("Cancel") << false << false;
        QTest::newRow("Yes") << true << false;
        QTest::newRow("the question box: Cancel") << false << true;
        QTest::newRow("the question box: Yes") << true << true;
    }
    void allowingExports()
    {
        QFETCH(bool, answerYes);
        QFETCH(bool, useQuestionBox);
        Calls calls;
        HighRiskSecurityPage page(hooks(calls, 0, false, 1));
        int asked = 0;
        if (!useQuestionBox) {
            // Stands in for the question box and counts how often the page asks.
            page.confirmExports = [&] {
                ++asked;
                return answerYes;
            };
        } else {
            // The question box runs an event loop of its own inside the click below, so the answer
            // has to be set up beforehand. The timer fires within that loop.
            QTimer::singleShot(100, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                // If some other window or none is active, asked stays 0 and the comparison after
                // the click fails.
                if (!box)
                    return;
                ++asked;
                QCOMPARE(box->windowTitle(), QStringLiteral("Allow exports from these notes?"));
                // With Cancel as the default button, a stray Enter does not allow exports.
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
                box->button(answerYes ? QMessageBox::Yes : QMessageBox::Cancel)->click();
            });
        }
        page.show();
        auto *allow = page.findChild<QCheckBox *>(QStringLiteral("hrsmAllowExports"));
        QVERIFY(!allow->isChecked());
        // Clicks near the left edge at half height, where the box itself is drawn. The middle of a
        // wide check box can lie beyond its label, where a click does nothing.
        QTest::mouseClick(allow, Qt::LeftButton, Qt::NoModifier, QPoint(5, allow->height() / 2));
        QCOMPARE(asked, 1);
        QCOMPARE(allow->isChecked(), answerYes);
        // After Cancel the hook must not have been called at all, not even with false.
        QCOMPARE(calls.exportsSet, answerYes ? QList<bool>{true} : QList<bool>{});
        if (answerYes) {
            QTest::mouseClick(allow, Qt::LeftButton, Qt::NoModifier, QPoint(5, allow->height() / 2));
            // Still one question after the second click, while the record now ends with false: the
            // change was stored without asking.
            QCOMPARE(asked, 1);
            QCOMPARE(calls.exportsSet, (QList<bool>{true, false}));
        }
    }

    void theSwitchShowsTheStoredState()
    {
        Calls calls;
        highrisk::PageHooks made = hooks(calls, 0, false, 0);
        made.exportsAllowed = [] { return true; };
        HighRiskSecurityPage page(made);
        QVERIFY(page.findChild<QCheckBox *>(QStringLiteral("hrsmAllowExports"))->isChecked());
        // Without either export hook the page has no state to read and nowhere to store one. The
        // switch then starts unchecked and must still take a change without failing.
        made.exportsAllowed = {};
        made.setExportsAllowed = {};
        HighRiskSecurityPage bare(made);
        // Answers Yes straight away, so that no question box opens and blocks the test.
        bare.confirmExports = [] { return true; };
        auto *allow = bare.findChild<QCheckBox *>(QStringLiteral("hrsmAllowExports"));
        QVERIFY(!allow->isChecked());
        allow->setChecked(true);
        QVERIFY(allow->isChecked());
    }

    // The turn-off dialog: Enter on an empty field does nothing; a refusal shows its sentence with
    // the field empty and the button off until something is typed; the right credential closes it.
    void turningOff_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("PIN") << 0 << QStringLiteral("Private PIN");
        QTest::newRow("passcode") << 1 << QStringLiteral("Private passcode");
    }
    void turningOff()
    {
        QFETCH(int, kind);
        QFETCH(QString, placeholder);
        Calls calls;
        // The dialog gets only the turn-off function and the kind, so it can be tested without a
        // page.
        HighRiskTurnOffDialog dialog(kind, hooks(calls, 0, false, kind).turnOff);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Turn Off High-Risk Security Mode"));
        auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("hrsmTurnOffCredential"));
        auto *turnOff = dialog.findChild<QPushButton *>(QStringLiteral("hrsmTurnOffButton"));
        auto *error = dialog.findChild<QLabel *>(QStringLiteral("hrsmTurnOffError"));
        QCOMPARE(field->placeholderText(), placeholder);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // The digits hint is given for a PIN only. It guides on-screen keyboards and blocks
        // nothing, which is why the letters typed below reach the field for both kinds.
        QCOMPARE(bool(field->inputMethodHints() & Qt::ImhDigitsOnly), kind == 0);
        QCOMPARE(field->maxLength(), 512);
        QVERIFY(!turnOff->isEnabled());
        // Enter could get past the disabled button, so the empty field has to be refused on this
        // path as well.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(calls.turnOffs.isEmpty());
        QVERIFY(dialog.isVisible());

        QTest::keyClicks(field, QStringLiteral("wrong"));
        QVERIFY(turnOff->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        // Compared directly after the key press, so the dialog must call its function before the
        // key event returns.
        QCOMPARE(calls.turnOffs, QStringList{QStringLiteral("wrong")});
        QVERIFY(dialog.isVisible());
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("That isn't your private PIN or passcode. Nothing was changed."));
        // The refused credential is cleared from the field, and with it empty the button goes off
        // again.
        QCOMPARE(field->text(), QString());
        QVERIFY(field->isEnabled());
        QVERIFY(!turnOff->isEnabled());
        // No override cursor may be left over once the attempt has ended, as it would cover the
        // whole program.
        QVERIFY(!QApplication::overrideCursor());

        QTest::keyClicks(field, QStringLiteral("right"));
        // The first attempt used Enter and this one the button, so both ways of confirming are
        // covered. Had the refused text stayed in the field, "wrongright" would be sent and
        // refused.
        QTest::mouseClick(turnOff, Qt::LeftButton);
        QCOMPARE(calls.turnOffs.last(), QStringLiteral("right"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    // Every button of the dialog shows its whole label at the dialog's first size, with its
    // turn-off button disabled, enabled, and after a refusal.
    void theButtonsShowTheirWholeLabels_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("PIN") << 0;
        QTest::newRow("passcode") << 1;
    }
    void theButtonsShowTheirWholeLabels()
    {
        QFETCH(int, kind);
        Calls calls;
        HighRiskTurnOffDialog dialog(kind, hooks(calls, 0, false, kind).turnOff);
        dialog.show();
        // The widths mean something only after the window has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("hrsmTurnOffCredential"));
        // Measures all the buttons in the dialog's present state. The state's name goes into the
        // failure message, because the same checks run three times.
        const auto whole = [&dialog](const char *state) {
            for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
                const int needed = button->fontMetrics().horizontalAdvance(button->text());
                // The size hint is the style's own idea of the room the button needs, so a
                // narrower button has been squeezed by the layout.
                QVERIFY2(button->width() >= button->sizeHint().width(),
                         qPrintable(QStringLiteral("%1 %2: %3 of %4 px")
                                        .arg(QString::fromLatin1(state), button->text())
                                        .arg(button->width())
                                        .arg(button->sizeHint().width())));
                // The style's own margin on each side, so the label never runs into the frame.
                const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
                // With a margin of 6, for example, a label 60 px wide needs a button of at least
                // 76 px: 12 for the two margins and 4 to spare.
                QVERIFY2(button->width() - needed >= 2 * margin + 4,
                         qPrintable(QStringLiteral("%1 %2: %3 px for %4 px of text")
                                        .arg(QString::fromLatin1(state), button->text())
                                        .arg(button->width())
                                        .arg(needed)));
            }
        };
        whole("disabled");
        QTest::keyClicks(field, QStringLiteral("wrong"));
        whole("enabled");
        QTest::keyClick(field, Qt::Key_Return);
        // The refusal shows the error label and so can change the layout. Pending events are
        // handled first, so the widths are those the user would see.
        QCoreApplication::processEvents();
        whole("refused");
    }

    // Turn Off… on the page opens the dialog with the page's turn-off function and kind.
    void thePageOpensTheDialog()
    {
        Calls calls;
        HighRiskSecurityPage page(hooks(calls, 0, false, 0));
        page.show();
        QString placeholder;
        // The dialog blocks inside the click below, so the typing is prepared in advance and runs
        // from the dialog's own event loop.
        QTimer::singleShot(100, [&] {
            auto *dialog = qobject_cast<HighRiskTurnOffDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("hrsmTurnOffCredential"));
            placeholder = field->placeholderText();
            QTest::keyClicks(field, QStringLiteral("right"));
            QTest::keyClick(field, Qt::Key_Return);
        });
        // Returns only once the dialog has closed, so the placeholder and the recorded credential
        // are complete when they are compared.
        buttonNamed(page, QStringLiteral("Turn Off\u2026"))->click();
        QCOMPARE(placeholder, QStringLiteral("Private PIN"));
        QCOMPARE(calls.turnOffs, QStringList{QStringLiteral("right")});
        // The closed dialog must not linger as a child of the page, or one more would pile up with
        // each opening.
        QVERIFY(!page.findChild<HighRiskTurnOffDialog *>());
    }
};

} // namespace tst_securitypage

VELM_TEST_MAIN(tst_securitypage::TestSecurityPage)

#include "tst_securitypage.moc"
