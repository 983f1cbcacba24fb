// The set-up dialog of High-Risk Security Mode, driven as a user drives it, with a set-up function
// and a device check of the test's own.
#include "editor/core/clipboard/appclipboard.h"
#include "highrisk/keys/credentialpairs.h"
#include "highrisk/keys/credentialrules.h"
#include "highrisk/setupdialog.h"
#include "tests/testmain.h"

#include <QCheckBox>
#include <QScrollBar>
#include <QScopeGuard>
#include <QScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>

namespace tst_setupdialog {

using velm::app::HighRiskSetupDialog;
namespace hrsm = velm::hrsm;
namespace highrisk = velm::app::highrisk;

// Finds a widget by its object name. A missing one ends the whole run through qFatal, so callers
// can use the result without a null check; renaming a widget in the dialog shows up here.
template <typename T>
T *child(QObject &dialog, const char *name)
{
    T *found = dialog.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QLineEdit *edit(QObject &dialog, const char *name)
{
    return child<QLineEdit>(dialog, name);
}
QCheckBox *box(QObject &dialog, const char *name)
{
    return child<QCheckBox>(dialog, name);
}
QPushButton *button(QObject &dialog, const char *name)
{
    return child<QPushButton>(dialog, name);
}
QLabel *label(QObject &dialog, const char *name)
{
    return child<QLabel>(dialog, name);
}

// Drives the dialog through its widgets and never sets up a real vault. What the dialog asks for
// lands in requests, and answer decides what it is told.
class TestSetupDialog : public QObject {
    Q_OBJECT

    QList<highrisk::SetupRequest> requests;
    // Read when the set-up function is called, not when the dialog is made, so a test may change
    // it up to the click on Turn On.
    highrisk::Outcome answer{true, QString()};

    HighRiskSetupDialog::SetUp setUp()
    {
        return [this](const highrisk::SetupRequest &request) {
            requests << request;
            return answer;
        };
    }

    // Two passcodes the rules accept, the second clearly different from the first.
    static std::pair<QString, QString> goodPair(hrsm::CredentialKind kind)
    {
        // The first is drawn with nothing to differ from, the second against the first, so the
        // pair passes the comparison between the two rows.
        const QString first = hrsm::suggestCredential(kind, QString());
        return {first, hrsm::suggestCredential(kind, first)};
    }

    // Fills in all that Turn On needs when destruction isn't chosen. The kind has to be the one
    // the dialog is set to, because a passcode would fail the PIN rules.
    static void fillAll(HighRiskSetupDialog &dialog, hrsm::CredentialKind kind)
    {
        const auto [first, second] = goodPair(kind);
        edit(dialog, "hrsmPrivate")->setText(first);
        edit(dialog, "hrsmPrivateAgain")->setText(first);
        edit(dialog, "hrsmSecond")->setText(second);
        edit(dialog, "hrsmSecondAgain")->setText(second);
        box(dialog, "hrsmUnderstandKeys")->setChecked(true);
        box(dialog, "hrsmUnderstandCopies")->setChecked(true);
        box(dialog, "hrsmUnderstandSync")->setChecked(true);
    }

private slots:
    void init()
    {
        // The same object serves all tests, so a request or a refusal from the last one would
        // otherwise carry over.
        requests.clear();
        answer = {true, QString()};
    }

    // Switching to PIN empties every field, forgets suggestions and says PIN wherever the kind is
    // named; choosing the kind already chosen changes nothing.
    void switchingTheKind()
    {
        // The empty second argument means that the dialog gets no device check. A new dialog
        // starts with passcodes, as the next lines show.
        HighRiskSetupDialog dialog(setUp(), {});
        QCOMPARE(button(dialog, "hrsmPrivateSuggest")->text(), QStringLiteral("Use a Random Passcode"));
        QCOMPARE(label(dialog, "hrsmStatus")->text(), QStringLiteral("Velmora then starts again at the passcode window."));
        QCOMPARE(edit(dialog, "hrsmPrivate")->placeholderText(), QStringLiteral("Private passcode"));
        QVERIFY(!(edit(dialog, "hrsmPrivate")->inputMethodHints() & Qt::ImhDigitsOnly));
        QTest::mouseClick(button(dialog, "hrsmPrivateSuggest"), Qt::LeftButton);
        edit(dialog, "hrsmSecond")->setText(QStringLiteral("something"));
        // 1 stands for passcode and 0 for PIN. Passcode is already chosen here, so the text and
        // the shown suggestion have to survive the call.
        dialog.setCredentialKind(1);
        QVERIFY(!edit(dialog, "hrsmPrivate")->text().isEmpty());
        // The dialog is never shown in this test, so isVisible() would be false for all its
        // widgets. isVisibleTo() tells whether the label would show if the dialog did.
        QVERIFY(label(dialog, "hrsmPrivateLearning")->isVisibleTo(&dialog));

        // Clicks the radio button and doesn't call the setter, so the connection between the two
        // is tested as well.
        child<QRadioButton>(dialog, "hrsmPin")->click();
        for (const char *name : {"hrsmPrivate", "hrsmPrivateAgain", "hrsmSecond", "hrsmSecondAgain"}) {
            QCOMPARE(edit(dialog, name)->text(), QString());
            // The hint tells an input method to offer digits; it doesn't stop other characters
            // from being typed. The fields also have to stay masked after the switch.
            QVERIFY(edit(dialog, name)->inputMethodHints() & Qt::ImhDigitsOnly);
            QCOMPARE(edit(dialog, name)->echoMode(), QLineEdit::Password);
            QCOMPARE(edit(dialog, name)->maxLength(), 512);
        }
        QVERIFY(!label(dialog, "hrsmPrivateLearning")->isVisibleTo(&dialog));
        QCOMPARE(button(dialog, "hrsmPrivateSuggest")->text(), QStringLiteral("Use a Random PIN"));
        QCOMPARE(button(dialog, "hrsmSecondSuggest")->text(), QStringLiteral("Use a Random PIN"));
        QCOMPARE(edit(dialog, "hrsmSecond")->placeholderText(), QStringLiteral("Second PIN"));
        QCOMPARE(label(dialog, "hrsmStatus")->text(), QStringLiteral("Velmora then starts again at the PIN window."));
        QVERIFY(label(dialog, "hrsmWhatItDoes")->text().startsWith(QStringLiteral("Two PINs open")));
        QVERIFY(!label(dialog, "hrsmWhatItDoes")->text().contains(QStringLiteral("passcode")));
        // The text speaks of the system it runs on: nothing of Windows here, and below it the key
        // folder under the home folder.
        QVERIFY(!label(dialog, "hrsmWhatItDoes")->text().contains(QStringLiteral("Windows Hello")));
        QVERIFY(label(dialog, "hrsmWhatItDoesnt")->text().contains(QStringLiteral("from its PIN window")));
        QVERIFY(label(dialog, "hrsmWhatItDoesnt")->text().contains(QStringLiteral("~/.local/share/velmora-keys")));
        QVERIFY(box(dialog, "hrsmUnderstandKeys")->text().startsWith(QStringLiteral("Without the private PIN,")));
        // The two radio buttons exclude each other, so choosing PIN has to leave passcode
        // unchecked.
        QVERIFY(!child<QRadioButton>(dialog, "hrsmPasscode")->isChecked());
    }

    // Only a copy with an account service speaks of an account staying signed in.
    void accountNoteSaysWhatHoldsHere_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("speaksOfTheAccount");
        // Without an address the note must not mention an account at all; with one it has to say
        // that the account stays signed in.
        QTest::newRow("no account service") << QString() << false;
        QTest::newRow("an account service") << QStringLiteral("http://127.0.0.1:9/") << true;
    }

    void accountNoteSaysWhatHoldsHere()
    {
        QFETCH(QString, address);
        QFETCH(bool, speaksOfTheAccount);
        const QByteArray dataBefore = qgetenv("VELMORA_DATA_DIR");
        const QByteArray addressBefore = qgetenv("VELMORA_ACCOUNT_URL");
        // qgetenv() returns an empty value both for an unset variable and for an empty one, so
        // whether it was set is kept separately.
        const bool hadData = qEnvironmentVariableIsSet("VELMORA_DATA_DIR");
        const bool hadAddress = qEnvironmentVariableIsSet("VELMORA_ACCOUNT_URL");
        // Runs on a failed check too. It is declared before the folder and the dialog, so both are
        // gone by the time the environment is put back.
        const auto restore = qScopeGuard([&] {
            hadData ? qputenv("VELMORA_DATA_DIR", dataBefore) : qunsetenv("VELMORA_DATA_DIR");
            hadAddress ? qputenv("VELMORA_ACCOUNT_URL", addressBefore) : qunsetenv("VELMORA_ACCOUNT_URL");
        });
        QTemporaryDir data;
        // The environment is settled before the dialog is built, because the note is read straight
        // after that.
        if (address.isEmpty()) {
            qunsetenv("VELMORA_ACCOUNT_URL");
        } else {
            // Points at an empty temporary folder, so the real data folder of whoever runs the
            // tests stays out of it.
            qputenv("VELMORA_DATA_DIR", data.path().toUtf8());
            qputenv("VELMORA_ACCOUNT_URL", address.toUtf8());
        }
        HighRiskSetupDialog dialog(setUp(), {});
        const QString note = label(dialog, "hrsmAccountNote")->text();
        QCOMPARE(note.contains(QStringLiteral("account stays signed in")), speaksOfTheAccount);
        // Both spellings are accepted, since the words may open a sentence or stand inside one
        // depending on the row.
        QVERIFY(note.contains(QStringLiteral("Sealed notes")) || note.contains(QStringLiteral("sealed notes")));
        QVERIFY(note.contains(QStringLiteral("rebuild its index")));
    }

    // A suggestion shows until it was typed again or changed, and never again after.
    void learningASuggestion_data()
    {
        // The same numbers as setCredentialKind() takes: 0 for PIN, 1 for passcode.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("typedAgain"); // else one character of it is changed
        QTest::newRow("PIN typed again") << 0 << true;
        QTest::newRow("PIN changed") << 0 << false;
        QTest::newRow("passcode typed again") << 1 << true;
    }
    void learningASuggestion()
    {
        QFETCH(int, kind);
        QFETCH(bool, typedAgain);
        HighRiskSetupDialog dialog(setUp(), {});
        dialog.setCredentialKind(kind);
        // Shown for real, because isVisible() and the keyboard focus mean nothing for a window
        // that isn't.
        dialog.show();
        QTest::mouseClick(button(dialog, "hrsmPrivateSuggest"), Qt::LeftButton);
        const QString drawn = edit(dialog, "hrsmPrivate")->text();
        // A drawn suggestion has to pass the same rules as a typed credential, or the dialog would
        // complain about its own proposal.
        QVERIFY(hrsm::checkCredential(drawn, hrsm::CredentialKind(kind)).isEmpty());
        QLabel *learning = label(dialog, "hrsmPrivateLearning");
        QVERIFY(learning->isVisible());
        // The button gives way to the suggestion while that is being learned and comes back below
        // once it is gone.
        QVERIFY(!button(dialog, "hrsmPrivateSuggest")->isVisible());
        // The label shows the form meant for reading, then a line break, then advice on how to
        // type it. The field holds the plain form.
        const QString shown = hrsm::displayCredential(drawn, hrsm::CredentialKind(kind));
        QVERIFY(learning->text().startsWith(shown + QLatin1Char('\n')));
        QVERIFY(learning->text().endsWith(kind == 0 ? QStringLiteral("digits only. It isn't shown again.")
                                                    : QStringLiteral("hyphens included. It isn't shown again.")));
        // The focus moves on to where the suggestion has to be typed again. It is waited for,
        // since a new window becomes active through the event loop.
        QTRY_COMPARE(QApplication::focusWidget(), edit(dialog, "hrsmPrivateAgain"));

        if (typedAgain) {
            // With the last character still to come the suggestion has to stay in view. Typing
            // that character completes the match and takes it away.
            QTest::keyClicks(edit(dialog, "hrsmPrivateAgain"), drawn.left(drawn.size() - 1));
            QVERIFY(learning->isVisible());
            QTest::keyClicks(edit(dialog, "hrsmPrivateAgain"), drawn.right(1));
        } else {
            // Shortening the private field by one character means the label no longer shows what
            // the field holds, so it has to go.
            QTest::keyClick(edit(dialog, "hrsmPrivate"), Qt::Key_Backspace);
        }
        QVERIFY(!learning->isVisible());
        // Hiding isn't enough: the text is emptied as well, so the credential doesn't stay behind
        // in a hidden label.
        QVERIFY(learning->text().isEmpty());
        QVERIFY(button(dialog, "hrsmPrivateSuggest")->isVisible());
        // Putting the same text back doesn't bring it back.
        edit(dialog, "hrsmPrivate")->setText(drawn);
        edit(dialog, "hrsmPrivateAgain")->clear();
        QVERIFY(!learning->isVisible());
    }

    // The second row's problems: its own first, the comparison with the private one once that is
    // typed; "The two don't match." only once "Again" holds something different.
    void problemsAsTyped()
    {
        HighRiskSetupDialog dialog(setUp(), {});
        dialog.setCredentialKind(0);
        dialog.show();
        QLabel *secondProblems = label(dialog, "hrsmSecondProblems");
        QLabel *privateProblems = label(dialog, "hrsmPrivateProblems");
        // One acceptable PIN goes into both rows, so the sole thing that can be wrong is that they
        // are the same.
        const QString pin = hrsm::suggestCredential(hrsm::CredentialKind::pin, QString());
        // Typed before the private one. With that field empty there is nothing to compare with, so
        // the row stays quiet.
        QTest::keyClicks(edit(dialog, "hrsmSecond"), pin);
        QVERIFY(!secondProblems->isVisible());
        QTest::keyClicks(edit(dialog, "hrsmPrivate"), pin);
        QVERIFY(!privateProblems->isVisible());
        // The clash appears under the second row although the private field was typed last, and
        // the private row keeps quiet.
        QVERIFY(secondProblems->isVisible());
        QCOMPARE(secondProblems->text(), hrsm::problemText(hrsm::CredentialProblem::sameAsPrivate));

        // Three characters already count as a mismatch; the dialog doesn't wait until the second
        // field is as long as the first.
        QTest::keyClicks(edit(dialog, "hrsmPrivateAgain"), pin.left(3));
        QVERIFY(privateProblems->isVisible());
        QCOMPARE(privateProblems->text(), QStringLiteral("The two don't match."));
        edit(dialog, "hrsmPrivateAgain")->setText(pin);
        QVERIFY(!privateProblems->isVisible());

        // The "Again" field still holds the earlier PIN, so the mismatch joins what is wrong with
        // 1234 itself. The rules' own problems come first, one on each line, and the mismatch
        // last.
        edit(dialog, "hrsmPrivate")->setText(QStringLiteral("1234"));
        QStringList expected;
        // The expected lines come from the rules and not from fixed text, so a change in the rules
        // doesn't break this test.
        for (hrsm::CredentialProblem problem : hrsm::checkCredential(QStringLiteral("1234"), hrsm::CredentialKind::pin))
            expected << hrsm::problemText(problem);
        expected << QStringLiteral("The two don't match.");
        QCOMPARE(privateProblems->text(), expected.join(QLatin1Char('\n')));
    }

    // A suggestion for the second row is drawn against what the private field holds.
    void secondSuggestionDiffersFromThePrivate()
    {
        HighRiskSetupDialog dialog(setUp(), {});
        dialog.setCredentialKind(0);
        const QString pin = hrsm::suggestCredential(hrsm::CredentialKind::pin, QString());
        edit(dialog, "hrsmPrivate")->setText(pin);
        // Suggestions are random, so one good draw would prove little.
        for (int i = 0; i < 5; ++i) {
            button(dialog, "hrsmSecondSuggest")->click();
            const QString second = edit(dialog, "hrsmSecond")->text();
            QVERIFY(hrsm::compareWithPrivate(second, pin).isEmpty());
            QVERIFY(label(dialog, "hrsmSecondProblems")->isHidden());
            // Emptied so that the next round can't pass on the suggestion of the one before.
            edit(dialog, "hrsmSecond")->clear();
        }
    }

    // Turn On follows the rules: every credential good and typed twice, three boxes, and the
    // destruction confirmed when chosen.
    void whenTurnOnIsOffered()
    {
        HighRiskSetupDialog dialog(setUp(), {});
        QPushButton *turnOn = button(dialog, "hrsmTurnOn");
        QVERIFY(!turnOn->isEnabled());
        // The passcode kind fits because a new dialog starts with it.
        fillAll(dialog, hrsm::CredentialKind::passcode);
        QVERIFY(turnOn->isEnabled());
        // One box unticked is enough to withdraw the offer, even with all four fields good.
        box(dialog, "hrsmUnderstandSync")->setChecked(false);
        QVERIFY(!turnOn->isEnabled());
        box(dialog, "hrsmUnderstandSync")->setChecked(true);

        QCheckBox *confirm = box(dialog, "hrsmDestroysConfirmed");
        // The dialog isn't shown here, so isHidden() is asked: it tells whether the box itself was
        // hidden, whatever its window does.
        QVERIFY(confirm->isHidden());
        box(dialog, "hrsmDestroys")->setChecked(true);
        QVERIFY(!confirm->isHidden());
        // Choosing destruction adds a condition, so an offer already made has to be withdrawn
        // until that is confirmed.
        QVERIFY(!turnOn->isEnabled());
        // The same notices as elsewhere in the program, taken from their functions, so the dialog
        // can't drift from their wording.
        QVERIFY(label(dialog, "hrsmDestruction")->text().contains(highrisk::turnOffNotice()));
        QVERIFY(label(dialog, "hrsmDestruction")->text().endsWith(highrisk::destructionNotice()));
        QVERIFY(!label(dialog, "hrsmDestruction")->text().contains(QStringLiteral("Credential Manager")));
        confirm->setChecked(true);
        QVERIFY(turnOn->isEnabled());
        confirm->setChecked(false);
        // With destruction no longer chosen its confirmation stops counting: the box is unticked
        // and hidden, yet Turn On is offered.
        box(dialog, "hrsmDestroys")->setChecked(false);
        QVERIFY(confirm->isHidden());
        QVERIFY(turnOn->isEnabled());
        QCOMPARE(label(dialog, "hrsmDestruction")->text(),
                 QStringLiteral("The second passcode never opens your notes, and never deletes them."));

        const QString second = edit(dialog, "hrsmSecond")->text();
        // The second credential itself stays good; one extra character in its repetition has to be
        // enough to withdraw the offer.
        edit(dialog, "hrsmSecondAgain")->setText(second + QLatin1Char('x'));
        QVERIFY(!turnOn->isEnabled());
    }

    // At its own size the dialog never scrolls sideways: its long confirmations wrap, and a click on
    // their second line or the space key still ticks them.
    void longConfirmationsWrap()
    {
        HighRiskSetupDialog dialog(setUp(), {});
        dialog.setCredentialKind(0);
        // Brings the confirmation of the destruction into view, the other long text that has to
        // wrap.
        box(dialog, "hrsmDestroys")->setChecked(true);
        dialog.show();
        // The layout gives the widgets their sizes when the window is shown, so measuring waits
        // for that.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *scroll = dialog.findChild<QScrollArea *>();
        QVERIFY(scroll);
        QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(scroll->widget()->width()).arg(scroll->viewport()->width())));
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        for (const char *name : {"hrsmUnderstandKeys", "hrsmDestroysConfirmed"}) {
            QCheckBox *confirm = box(dialog, name);
            // Taller than two lines of text means that the label really was broken and not cut
            // off.
            QVERIFY2(confirm->height() > 2 * confirm->fontMetrics().height(), name);
            QVERIFY(confirm->geometry().right() < scroll->viewport()->width());
            QVERIFY(!confirm->isChecked());
            // Halfway across and 4 pixels above the lower edge, which is on the last line of the
            // label and well away from the tick box.
            QTest::mouseClick(confirm, Qt::LeftButton, {}, QPoint(confirm->width() / 2, confirm->height() - 4));
            QVERIFY2(confirm->isChecked(), name);
            confirm->setFocus();
            // The click has ticked the box, so a working space key has to untick it again.
            QTest::keyClick(confirm, Qt::Key_Space);
            QVERIFY2(!confirm->isChecked(), name);
        }
    }

    // The long "Turn On High-Risk Security Mode" keeps the style's margin beside its label, off and
    // on, and after the font changes: it ran into the button's frame.
    void turnOnShowsItsWholeLabel()
    {
        HighRiskSetupDialog dialog(setUp(), {});
        dialog.setCredentialKind(1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *turnOn = dialog.findChild<QPushButton *>(QStringLiteral("hrsmTurnOn"));
        QVERIFY(turnOn);
        // Checks that the text has the style's margin on both sides and 4 pixels more. With 300
        // pixels of text and a margin of 6, say, the button has to be at least 316 wide.
        const auto roomy = [turnOn](const char *state) {
            // Lets a pending layout or font change take effect, or the old width would be
            // measured.
            QCoreApplication::processEvents();
            const int needed = turnOn->fontMetrics().horizontalAdvance(turnOn->text());
            const int margin = turnOn->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, turnOn);
            QVERIFY2(turnOn->width() - needed >= 2 * margin + 4,
                     qPrintable(QStringLiteral("%1: %2 px for %3 px of text")
                                    .arg(QString::fromLatin1(state))
                                    .arg(turnOn->width())
                                    .arg(needed)));
        };
        QVERIFY(!turnOn->isEnabled());
        roomy("off");
        fillAll(dialog, hrsm::CredentialKind::passcode);
        QTRY_VERIFY(turnOn->isEnabled());
        roomy("on");
        QFont larger = dialog.font();
        // Half as large again, such as 15 points in place of 10. The button has to grow with its
        // text and not keep the width of the first layout.
        larger.setPointSizeF(larger.pointSizeF() * 1.5);
        dialog.setFont(larger);
        roomy("larger font");
    }

    // While a device check runs Turn On stays off; its report then shows, with Copy Report, whose
    // copy goes through the program's clipboard.
    void theDeviceCheck()
    {
        // Both flags are shared with the thread that runs the check, which is why they are atomic.
        std::atomic<bool> release{false};
        // Starts as true, so the test also fails if the check never runs.
        std::atomic<bool> onGuiThread{true};
        HighRiskSetupDialog dialog(setUp(), [&] {
            onGuiThread = QThread::currentThread() == qApp->thread();
            // Holds the check open until the test releases it, which gives the lines below a
            // steady busy state to look at.
            while (!release.load())
                QThread::msleep(5);
            return QStringLiteral("Platform: software keys\nNo surprises.");
        });
        dialog.show();
        fillAll(dialog, hrsm::CredentialKind::passcode);
        QVERIFY(button(dialog, "hrsmTurnOn")->isEnabled());
        QTest::mouseClick(button(dialog, "hrsmCheck"), Qt::LeftButton);
        QCOMPARE(button(dialog, "hrsmCheck")->text(), QStringLiteral("Checking\u2026"));
        QVERIFY(!button(dialog, "hrsmCheck")->isEnabled());
        QVERIFY(!button(dialog, "hrsmTurnOn")->isEnabled());
        // Ticking a box makes the dialog work out anew whether Turn On is offered. The running
        // check has to count there too, or this would switch the button on too early.
        box(dialog, "hrsmUnderstandKeys")->setChecked(false);
        box(dialog, "hrsmUnderstandKeys")->setChecked(true);
        QVERIFY(!button(dialog, "hrsmTurnOn")->isEnabled());
        release = true;
        // The result comes back to the dialog through the event loop, so it is waited for and not
        // read at once.
        QTRY_VERIFY(button(dialog, "hrsmCheck")->isEnabled());
        QVERIFY(!onGuiThread);
        QCOMPARE(button(dialog, "hrsmCheck")->text(), QStringLiteral("Check This PC"));
        QVERIFY(label(dialog, "hrsmReport")->isVisible());
        QCOMPARE(label(dialog, "hrsmReport")->text(), QStringLiteral("Platform: software keys\nNo surprises."));
        QVERIFY(button(dialog, "hrsmCopyReport")->isVisible());
        QVERIFY(button(dialog, "hrsmTurnOn")->isEnabled());

        // The policy is set through a static function and outlives the dialog, so it goes back to
        // 0 at the end for the tests that follow.
        velm::editor::AppClipboard::setPolicy(1, false);
        button(dialog, "hrsmCopyReport")->click();
        QVERIFY(velm::editor::AppClipboard::mimeData());
        QCOMPARE(velm::editor::AppClipboard::mimeData()->text(), label(dialog, "hrsmReport")->text());
        velm::editor::AppClipboard::setPolicy(0, false);
    }

    void aThrowingCheckStops()
    {
        HighRiskSetupDialog dialog(setUp(), []() -> QString { throw std::runtime_error("keyring locked"); });
        // Makes the check run inside runCheck(), so the report can be read on the next line
        // without waiting.
        dialog.runInline = true;
        dialog.runCheck();
        // The exception must not leave the dialog: its text becomes the report, and the button can
        // be pressed again.
        QCOMPARE(label(dialog, "hrsmReport")->text(), QStringLiteral("Stopped: keyring locked"));
        QVERIFY(button(dialog, "hrsmCheck")->isEnabled());

        HighRiskSetupDialog without(setUp(), {});
        // With no check function the call does nothing: the button isn't left disabled and no
        // empty report appears.
        without.runCheck();
        QVERIFY(button(without, "hrsmCheck")->isEnabled());
        QVERIFY(label(without, "hrsmReport")->isHidden());
    }

    // "Remove All" keeps the editors and their edits for a change of mind; "Other Notes" draws anew.
    void theOtherNotesEditors()
    {
        HighRiskSetupDialog dialog(setUp(), {});
        dialog.show();
        QCheckBox *start = box(dialog, "hrsmStartWithNotes");
        QWidget *editors = child<QWidget>(dialog, "hrsmNoteEditors");
        QVERIFY(!editors->isVisible());
        QCOMPARE(label(dialog, "hrsmNotesAdvice")->text(),
                 QStringLiteral("They start empty. Add notes of your own to them after, so they look used."));
        // Ticking the box for the first time draws the sample notes, 3 to 5 of them, each with
        // editors for its title and body.
        start->setChecked(true);
        QVERIFY(editors->isVisible());
        QVERIFY(button(dialog, "hrsmOtherNotes")->isVisible());
        QList<QLineEdit *> titles = editors->findChildren<QLineEdit *>();
        QVERIFY(titles.size() >= 3 && titles.size() <= 5);
        QVERIFY(label(dialog, "hrsmNotesAdvice")->text().startsWith(QStringLiteral("Change them so they're yours")));
        // Marks one editor, so the lines below can tell whether the old editors came back or new
        // ones were made.
        titles.first()->setText(QStringLiteral("My own title"));

        button(dialog, "hrsmRemoveAll")->click();
        QVERIFY(!start->isChecked());
        QVERIFY(!editors->isVisible());
        start->setChecked(true);
        QCOMPARE(editors->findChildren<QLineEdit *>().first()->text(), QStringLiteral("My own title"));

        button(dialog, "hrsmOtherNotes")->click();
        // A widget removed with deleteLater() would still be found until the event loop has had a
        // turn.
        QTest::qWait(0);
        const QList<QLineEdit *> fresh = editors->findChildren<QLineEdit *>();
        QVERIFY(fresh.size() >= 3 && fresh.size() <= 5);
        for (QLineEdit *title : fresh)
            QVERIFY(title->text() != QStringLiteral("My own title"));
    }

    // Turning on hands one request to the set-up function; a refusal shows its sentence with every
    // credential field empty, a success says enabled and closes.
    void turningOn_data()
    {
        // The columns say what the set-up function answers, whether the sample notes are kept and
        // whether destruction is chosen and confirmed.
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("withNotes");
        QTest::addColumn<bool>("destroying");
        QTest::newRow("refused") << false << false << false;
        QTest::newRow("on, with notes") << true << true << false;
        QTest::newRow("on, destroying, notes removed") << true << false << true;
    }
    void turningOn()
    {
        QFETCH(bool, succeeds);
        QFETCH(bool, withNotes);
        QFETCH(bool, destroying);
        answer = {succeeds, succeeds ? QString() : QStringLiteral("There isn't enough free space. Nothing was changed.")};
        HighRiskSetupDialog dialog(setUp(), {});
        QSignalSpy enabled(&dialog, &HighRiskSetupDialog::enabled);
        dialog.show();
        // The kind is set before the fields are filled, because switching it empties them.
        dialog.setCredentialKind(0);
        fillAll(dialog, hrsm::CredentialKind::pin);
        // Read before the click, since the fields are empty after a success and the request has to
        // be compared with what they held.
        const QString privatePin = edit(dialog, "hrsmPrivate")->text();
        const QString secondPin = edit(dialog, "hrsmSecond")->text();
        box(dialog, "hrsmStartWithNotes")->setChecked(true);
        QWidget *editors = child<QWidget>(dialog, "hrsmNoteEditors");
        const QList<QLineEdit *> titles = editors->findChildren<QLineEdit *>();
        const QList<QPlainTextEdit *> bodies = editors->findChildren<QPlainTextEdit *>();
        // An edited title shows that the request carries what the editors hold and not the notes
        // as they were drawn.
        titles.first()->setText(QStringLiteral("Groceries"));
        // The editors stay alive after this with their text in them, so the request has to follow
        // the tick box and not the editors.
        if (!withNotes)
            button(dialog, "hrsmRemoveAll")->click();
        if (destroying) {
            box(dialog, "hrsmDestroys")->setChecked(true);
            box(dialog, "hrsmDestroysConfirmed")->setChecked(true);
        }
        QTest::mouseClick(button(dialog, "hrsmTurnOn"), Qt::LeftButton);

        // Exactly one: a single click must not start two set-ups, and a refusal must not try again
        // by itself.
        QCOMPARE(requests.size(), 1);
        const highrisk::SetupRequest &request = requests.first();
        QCOMPARE(request.privateCredential, privatePin);
        QCOMPARE(request.secondCredential, secondPin);
        QCOMPARE(request.credentialKind, hrsm::CredentialKind::pin);
        QCOMPARE(request.destroysOnSecond, destroying);
        if (withNotes) {
            QCOMPARE(request.otherNotes.size(), titles.size());
            QCOMPARE(request.otherNotes.first().first, QStringLiteral("Groceries"));
            // The first title and the last body together show that the notes go over in the order
            // of their editors, from one end to the other.
            QCOMPARE(request.otherNotes.last().second, bodies.last()->toPlainText());
        } else {
            QVERIFY(request.otherNotes.isEmpty());
        }
        // Cleared while the set-up runs; a refusal gives back what was typed, to try again.
        for (const char *name : {"hrsmPrivate", "hrsmPrivateAgain"})
            QCOMPARE(edit(dialog, name)->text(), succeeds ? QString() : privatePin);
        for (const char *name : {"hrsmSecond", "hrsmSecondAgain"})
            QCOMPARE(edit(dialog, name)->text(), succeeds ? QString() : secondPin);
        QCOMPARE(enabled.size(), succeeds ? 1 : 0);
        // Rejected is also the value a QDialog starts with. After a refusal it means that the
        // dialog was never accepted, and the next line shows it is still open.
        QCOMPARE(dialog.result(), succeeds ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(dialog.isVisible(), !succeeds);
        if (!succeeds) {
            QVERIFY(label(dialog, "hrsmError")->isVisible());
            QCOMPARE(label(dialog, "hrsmError")->text(), answer.message);
            // Turn On is offered again at once for the same choices.
            QVERIFY(button(dialog, "hrsmTurnOn")->isEnabled());
            QVERIFY(button(dialog, "hrsmCancel")->isEnabled());
            QCOMPARE(box(dialog, "hrsmStartWithNotes")->isChecked(), withNotes);
            QCOMPARE(label(dialog, "hrsmStatus")->text(), QStringLiteral("Velmora then starts again at the PIN window."));
        }
    }

    // While the set-up function works the dialog says so and nothing can be pressed.
    void busyWhileTurningOn()
    {
        // The set-up function is needed to build the dialog, so it can't name the dialog yet. The
        // pointer is filled in afterwards, before the click that calls the function.
        HighRiskSetupDialog *seen = nullptr;
        QString status;
        // Both start as true, the wrong answer, so the test fails if the set-up function is never
        // called.
        bool cancelEnabled = true;
        bool turnOnEnabled = true;
        HighRiskSetupDialog dialog(
            [&](const highrisk::SetupRequest &) {
                // The state is noted here and checked later, because QCOMPARE returns without a
                // value and this function has to return an outcome.
                status = label(*seen, "hrsmStatus")->text();
                cancelEnabled = button(*seen, "hrsmCancel")->isEnabled();
                turnOnEnabled = button(*seen, "hrsmTurnOn")->isEnabled();
                return highrisk::Outcome{false, QStringLiteral("no")};
            },
            {});
        seen = &dialog;
        fillAll(dialog, hrsm::CredentialKind::passcode);
        button(dialog, "hrsmTurnOn")->click();
        QCOMPARE(status, QStringLiteral("Turning on\u2026"));
        QVERIFY(!cancelEnabled);
        QVERIFY(!turnOnEnabled);
        // The function answered with a failure, so the dialog has to be usable again and can be
        // left.
        QVERIFY(button(dialog, "hrsmCancel")->isEnabled());
    }
};

} // namespace tst_setupdialog

VELM_TEST_MAIN(tst_setupdialog::TestSetupDialog)

#include "tst_setupdialog.moc"
