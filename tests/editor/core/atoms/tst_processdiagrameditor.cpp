/*
 * Drives the step editor dialog, its preview, its menus and the way picker through live widgets,
 * and checks that the step model, the row widgets and the resulting Diagram agree. A typical test
 * builds a Diagram with chain(), opens a dialog on it, sends key or mouse events and reads the
 * model back. The model names steps by key while the rows and the preview go by index, so tests
 * translate with rowIndex() and hold on to a key when steps move. Tests that look at focus call
 * showActive() first, because focus belongs to the active window. Each test makes its own dialog
 * or picker, so none depends on another having run.
 */
#include "editorfixture.h"

#include "editor/core/atoms/processdiagrameditor.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/text/style.h"
#include "process/starters.h"
#include "process/ui/processdrawing.h"
#include "tests/testmain.h"

#include <QAbstractButton>
#include <QDir>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace tst_processdiagrameditor {

using velm::editor::ProcessDiagramEditor;
using velm::editor::ProcessWayPicker;
using velm::process::Diagram;
using velm::process::Link;
using velm::process::Step;
using velm::process::StepList;

namespace {

// n process steps "S1".."Sn" with ids "s1".."sn".
Diagram chain(int n)
{
    // The id number is one more than the index, so chain(3) has "s3" at index 2. Links stay unset,
    // which the dialog reads as flowing on to the next step; tests that need ways fill them in by
    // id. With n = 0 the diagram has no steps.
    Diagram d;
    for (int i = 1; i <= n; ++i) {
        Step step;
        step.text = QStringLiteral("S%1").arg(i);
        step.id = QStringLiteral("s%1").arg(i);
        d.steps.append(step);
    }
    return d;
}

// Flattens a menu so that one comparison covers entries, order and grouping. A plain separator
// becomes "-" and a titled section "[title]", so a section "On to" followed by an entry "3. S3"
// reads "[On to]", "3. S3". Submenus appear by their title only.
QStringList actionTexts(const QMenu &menu)
{
    QStringList out;
    for (const QAction *action : menu.actions())
        out << (action->isSeparator() ? (action->text().isEmpty() ? QStringLiteral("-") : "[" + action->text() + "]")
                                      : action->text());
    return out;
}

// Keeps menu order, so a test can tell an exclusive choice (one text) from independent ticks such
// as a colour together with "Filled".
QStringList checkedTexts(const QMenu &menu)
{
    QStringList out;
    for (const QAction *action : menu.actions())
        if (action->isChecked())
            out << action->text();
    return out;
}

// Looks the field up at the time of the call. Adding, removing or moving steps can replace the row
// widgets, so call this again after such a change instead of keeping the pointer. The row is a
// 0-based index and must exist.
QPlainTextEdit *field(ProcessDiagramEditor &dialog, int row)
{
    return reinterpret_cast<QPlainTextEdit *>(dialog.rowWidgets().at(size_t(row)).field);
}

// Activation is answered by the window system some time after show(), so the wait is what makes
// later focusWidget() checks meaningful. Without it the focus could still be null when a test
// reads it.
void showActive(QWidget &widget)
{
    widget.show();
    QApplication::setActiveWindow(&widget);
    QVERIFY(QTest::qWaitForWindowActive(&widget));
}

QList<StepList::Key> keys(const ProcessDiagramEditor &dialog)
{
    QList<StepList::Key> out;
    for (const auto &row : dialog.model.rows())
        out << row.key;
    return out;
}

} // namespace

// QtTest runs the private slots as tests, in the order declared. A slot ending in _data fills a
// table for the slot of the same name, which then runs once for each row, so the two names must
// stay in step. Because this Q_OBJECT class lives in a .cpp file, its moc output is included at
// the end.
class TestProcessDiagramEditor : public QObject {
    Q_OBJECT
private slots:
    void noStepsOpensWithDoneDisabled();
    void initialStepClamps_data();
    void initialStepClamps();
    void returnAddsAStepBelowTheLimit();
    void returnAtTheLimitAddsNothing();
    void closing_data();
    void closing();
    void doneTwiceFinishesOnce();
    void controlBackspace_data();
    void controlBackspace();
    void keyboardMovesAndFinishes();
    void placeNear_data();
    void placeNear();
    void rowsFlow_data();
    void rowsFlow();
    void eightWaysHideAddWay();
    void wayLabels();
    void fieldGrowsToSixLines();
    void shapeAndColorMenus();
    void stepActionsMenu_data();
    void stepActionsMenu();
    void moreMenuOffersTemplatesOnlyWhenBlank();
    void wayTargetMenu();
    void pickerFilterAndReturn();
    void pickerSkipsAlreadyWaysAndKeepsRows();
    void pickerFlipsAboveNearTheBottom();
    void previewDrawsAndSelects();
    void typingRefreshesWithoutRebuilding();
    void typingInATallDiagramDrawsWhatShows();
    void bothLooks();
};

// An initial step of 0 points at nothing in an empty diagram, so the selection has to stay empty
// instead of being clamped to a row that does not exist.
void TestProcessDiagramEditor::noStepsOpensWithDoneDisabled()
{
    ProcessDiagramEditor dialog(Diagram{}, 0, nullptr, 0, nullptr);
    QCOMPARE(dialog.rowWidgets().size(), size_t(0));
    QCOMPARE(dialog.model.selected, std::nullopt);
    QVERIFY(dialog.addStep()->isEnabled());
    QVERIFY(!dialog.finishButton()->isEnabled());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Steps"));
    QCOMPARE(dialog.objectName(), QStringLiteral("processDiagramEditor"));
    // Called directly, this gets past the disabled button: acceptResult() itself must refuse to
    // produce a result when there are no steps.
    dialog.acceptResult();
    QCOMPARE(dialog.result, std::nullopt);
    QVERIFY(dialog.isVisible() == false);
}

// The expected indexes hold for a diagram of three steps: no step and -3 both give 0, and 99 gives
// 2, the last index.
void TestProcessDiagramEditor::initialStepClamps_data()
{
    QTest::addColumn<std::optional<int>>("step");
    QTest::addColumn<int>("selected");
    QTest::newRow("none") << std::optional<int>() << 0;
    QTest::newRow("negative") << std::optional<int>(-3) << 0;
    QTest::newRow("inside") << std::optional<int>(1) << 1;
    QTest::newRow("beyond") << std::optional<int>(99) << 2;
}

void TestProcessDiagramEditor::initialStepClamps()
{
    QFETCH(std::optional<int>, step);
    QFETCH(int, selected);
    ProcessDiagramEditor dialog(chain(3), step, nullptr, 0, nullptr);
    // QVERIFY returns from the test on failure, which protects the dereference on the next line.
    QVERIFY(dialog.model.selected);
    QCOMPARE(dialog.model.rowIndex(*dialog.model.selected), std::optional<int>(selected));
    // The model stores the selection as a key and the preview as an index, so both are checked to
    // name the same step.
    QCOMPARE(dialog.previewWidget()->selected(), std::optional<int>(selected));
}

// Return in a step's field is a command, not a line break: [S1, S2] becomes [S1, new, S2] and the
// text of S1 stays as it was.
void TestProcessDiagramEditor::returnAddsAStepBelowTheLimit()
{
    ProcessDiagramEditor dialog(chain(2), 0, nullptr, 0, nullptr);
    showActive(dialog);
    QTest::keyClick(field(dialog, 0), Qt::Key_Return);
    QCOMPARE(dialog.model.rows().size(), 3);
    QCOMPARE(dialog.rowWidgets().size(), size_t(3));
    QCOMPARE(dialog.model.rows().at(0).step.text, QStringLiteral("S1"));
    // The new step sits after the first and has the focus.
    QCOMPARE(dialog.model.rowIndex(*dialog.model.selected), std::optional<int>(1));
    // The field is fetched again here because the new row did not exist before the key press.
    QCOMPARE(QApplication::focusWidget(), field(dialog, 1));
    // Typing without a click first shows that the text goes from the field into the model as it is
    // entered.
    QTest::keyClicks(field(dialog, 1), "Middle");
    QCOMPARE(dialog.model.rows().at(1).step.text, QStringLiteral("Middle"));
}

// One hundred steps is the most the dialog holds. The limit has to stop the keyboard as well as
// the button, since Return does not go through the button's enabled state.
void TestProcessDiagramEditor::returnAtTheLimitAddsNothing()
{
    ProcessDiagramEditor dialog(chain(100), 99, nullptr, 0, nullptr);
    showActive(dialog);
    QVERIFY(!dialog.addStep()->isEnabled());
    QTest::keyClick(field(dialog, 99), Qt::Key_Return);
    // The keypad's Enter has its own key code and modifier, so it needs a press of its own to be
    // covered.
    QTest::keyClick(field(dialog, 99), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(dialog.model.rows().size(), 100);
    // The unchanged text shows that a refused Return is swallowed and does not fall through to the
    // field as a line break.
    QCOMPARE(field(dialog, 99)->toPlainText(), QStringLiteral("S100"));
}

// Closing the window keeps a change but counts as a rejection when there is none. Escape and
// Cancel drop the change, and Done accepts either way. hasResult is true exactly where the code is
// Accepted.
void TestProcessDiagramEditor::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("change");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("hasResult");
    QTest::newRow("close after change") << "close" << true << int(QDialog::Accepted) << true;
    QTest::newRow("close without change") << "close" << false << int(QDialog::Rejected) << false;
    QTest::newRow("escape after change") << "escape" << true << int(QDialog::Rejected) << false;
    QTest::newRow("cancel after change") << "cancel" << true << int(QDialog::Rejected) << false;
    QTest::newRow("done after change") << "done" << true << int(QDialog::Accepted) << true;
    QTest::newRow("done without change") << "done" << false << int(QDialog::Accepted) << true;
}

void TestProcessDiagramEditor::closing()
{
    QFETCH(QString, how);
    QFETCH(bool, change);
    QFETCH(int, code);
    QFETCH(bool, hasResult);
    ProcessDiagramEditor dialog(chain(2), 0, nullptr, 0, nullptr);
    // Connected before anything is sent, so that a second finished signal from the same action
    // would be counted too.
    QSignalSpy finished(&dialog, &QDialog::finished);
    showActive(dialog);
    // The expected "S1!" also relies on the text cursor standing at the end of the field when the
    // dialog opens; at the start it would give "!S1".
    if (change)
        QTest::keyClicks(field(dialog, 0), "!");
    if (how == "close") {
        // close() goes through the close event, as the window's own close button does, and so
        // reaches the dialog's decision between accepting and rejecting.
        dialog.close();
    } else if (how == "escape") {
        QTest::keyClick(field(dialog, 0), Qt::Key_Escape);
    } else if (how == "cancel") {
        // The Cancel button is found by its caption, so the text must match exactly, without a
        // mnemonic mark. If no button matched, nothing would be clicked and the count of finished
        // signals below would be 0.
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            if (button->text() == "Cancel")
                QTest::mouseClick(button, Qt::LeftButton);
    } else {
        QTest::mouseClick(dialog.finishButton(), Qt::LeftButton);
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), code);
    QCOMPARE(dialog.result.has_value(), hasResult);
    if (hasResult)
        QCOMPARE(dialog.result->steps.at(0).text, change ? QStringLiteral("S1!") : QStringLiteral("S1"));
}

// Once the dialog has finished, further accepts and rejects must be ignored: one finished signal,
// and a result that the later reject() does not clear.
void TestProcessDiagramEditor::doneTwiceFinishesOnce()
{
    ProcessDiagramEditor dialog(chain(2), 0, nullptr, 0, nullptr);
    QSignalSpy finished(&dialog, &QDialog::finished);
    showActive(dialog);
    dialog.acceptResult();
    dialog.acceptResult();
    dialog.reject();
    QCOMPARE(finished.size(), 1);
    QVERIFY(dialog.result);

    // A window close without a valid result rejects: blank rows give no diagram.
    ProcessDiagramEditor blank(Diagram{}, 0, nullptr, 0, nullptr);
    QSignalSpy blankFinished(&blank, &QDialog::finished);
    showActive(blank);
    // Adding a step is not enough to enable Done: the new step has no text, so there is still no
    // diagram to return.
    QTest::mouseClick(blank.addStep(), Qt::LeftButton);
    QCOMPARE(blank.model.rows().size(), 1);
    QVERIFY(!blank.finishButton()->isEnabled());
    blank.close();
    QCOMPARE(blankFinished.size(), 1);
    QCOMPARE(blankFinished.at(0).at(0).toInt(), int(QDialog::Rejected));
}

// The key has two meanings. In a blank step it removes the step, unless it is the only one; in a
// step with text it deletes the word before the cursor. "S2" is a single word, so the third case
// leaves three rows and an empty text.
void TestProcessDiagramEditor::controlBackspace_data()
{
    QTest::addColumn<Diagram>("diagram");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<QString>("textAfter");
    Diagram blankMiddle = chain(3);
    blankMiddle.steps[1].text.clear();
    Diagram onlyBlank;
    onlyBlank.steps.append(Step{});
    QTest::newRow("blank step goes") << blankMiddle << 1 << 2 << QString();
    QTest::newRow("only step stays") << onlyBlank << 0 << 1 << QString();
    QTest::newRow("text loses a word") << chain(3) << 1 << 3 << QString();
}

void TestProcessDiagramEditor::controlBackspace()
{
    QFETCH(Diagram, diagram);
    QFETCH(int, row);
    QFETCH(int, rowsAfter);
    QFETCH(QString, textAfter);
    ProcessDiagramEditor dialog(diagram, row, nullptr, 0, nullptr);
    showActive(dialog);
    QPlainTextEdit *edit = field(dialog, row);
    // With the cursor at the start of the text there would be no word before it to delete.
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_Backspace, Qt::ControlModifier);
    QCOMPARE(dialog.model.rows().size(), rowsAfter);
    // The text is compared only when no row was removed. After a removal the same index names
    // another step: in the first case row 1 is then S3.
    if (rowsAfter == int(diagram.steps.size()))
        QCOMPARE(dialog.model.rows().at(row).step.text, textAfter);
}

// Covers the shortcuts that act on a whole step: Alt+Shift with Up or Down moves it, and
// Ctrl+Return finishes the dialog where plain Return would add a step.
void TestProcessDiagramEditor::keyboardMovesAndFinishes()
{
    ProcessDiagramEditor dialog(chain(3), 0, nullptr, 0, nullptr);
    QSignalSpy finished(&dialog, &QDialog::finished);
    showActive(dialog);
    // The key stays with S1 while its index goes from 0 to 1 and back, so it is the key that
    // proves which step moved.
    const StepList::Key first = dialog.model.rows().at(0).key;
    QTest::keyClick(field(dialog, 0), Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier);
    QCOMPARE(dialog.model.rowIndex(first), std::optional<int>(1));
    QCOMPARE(field(dialog, 1)->toPlainText(), QStringLiteral("S1"));
    // Focus has to travel with the moved step; otherwise the next Alt+Shift press would move its
    // neighbour.
    QCOMPARE(QApplication::focusWidget(), field(dialog, 1));
    QTest::keyClick(field(dialog, 1), Qt::Key_Up, Qt::AltModifier | Qt::ShiftModifier);
    QCOMPARE(dialog.model.rowIndex(first), std::optional<int>(0));
    // The direction buttons change the model without rebuilding the rows.
    QWidget *row = dialog.rowWidgets().at(0).row;
    // The row's address is compared before and after the click: the same pointer means that the
    // field, with its cursor and focus, survived the change of direction.
    QTest::mouseClick(dialog.directionButton(velm::process::Direction::down), Qt::LeftButton);
    QCOMPARE(dialog.model.direction, velm::process::Direction::down);
    QCOMPARE(dialog.rowWidgets().at(0).row, row);
    QTest::keyClick(field(dialog, 0), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(finished.size(), 1);
    QVERIFY(dialog.result);
    QCOMPARE(dialog.result->steps.at(0).text, QStringLiteral("S1"));
    QCOMPARE(dialog.result->direction, velm::process::Direction::down);
}

void TestProcessDiagramEditor::placeNear_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("below") << "below";
    QTest::newRow("above") << "above";
    QTest::newRow("centred") << "centred";
}

void TestProcessDiagramEditor::placeNear()
{
    QFETCH(QString, where);
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QRect bounds = screen->availableGeometry();
    QWidget parent;
    // The parent is inset by 100 on every side, so that its centre lies well within the screen for
    // the centred case.
    parent.setGeometry(bounds.adjusted(100, 100, -100, -100));
    // Qt::Window makes this a window of its own in spite of its parent, so pos() is a position on
    // the screen and can be compared with the anchor.
    QWidget widget(&parent, Qt::Window);
    // The height is at most a third of the screen, which leaves room beside the small anchors used
    // for the first two cases.
    widget.resize(300, std::min(400, bounds.height() / 3));
    const int h = widget.height();
    // The first anchor lies near the top with room below it, the second near the bottom with room
    // only above. The third leaves half the window's height free on each side: on a screen 900
    // high the window is 300 high and the anchor covers 600, with 150 left above and 150 below, so
    // neither side fits.
    QRect anchor;
    if (where == "below")
        anchor = QRect(bounds.left() + 50, bounds.top() + 20, 100, 30);
    else if (where == "above")
        anchor = QRect(bounds.right() - 50, bounds.bottom() - 40, 100, 30);
    else
        anchor = QRect(bounds.left() + 50, bounds.top() + h / 2, 100, bounds.height() - h);
    velm::editor::placeNear(&widget, anchor);
    const QPoint at = widget.pos();
    if (where == "below") {
        // QRect::bottom() is the last row inside the rectangle, top + height - 1, and the gap of 8
        // is counted from there.
        QCOMPARE(at, QPoint(anchor.left(), anchor.bottom() + 8));
    } else if (where == "above") {
        QCOMPARE(at.y(), anchor.top() - 8 - h);
        // The anchor starts 50 from the right edge and the window is 300 wide, so aligning the
        // left edges would run off the screen. The position is pulled back to bounds.right() less
        // the width.
        QCOMPARE(at.x(), bounds.right() - widget.width());
    } else {
        const QPoint centre = parent.frameGeometry().center();
        QCOMPARE(at, QPoint(centre.x() - widget.width() / 2, centre.y() - h / 2));
    }
    QVERIFY(bounds.contains(QRect(at, widget.size())));
}

// The flow text joins the row's labels with "|". The last step and the end step both read "Ends
// here"; they differ in the button, because an end step takes no ways while the last step may
// still get some.
void TestProcessDiagramEditor::rowsFlow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<bool>("addWay");
    QTest::newRow("middle step") << 0 << "Then \u2192 next step" << true;
    QTest::newRow("stops") << 1 << "Then|Stops here" << true;
    QTest::newRow("ways") << 2 << "Then" << true;
    QTest::newRow("last step") << 3 << "Ends here" << true;
    QTest::newRow("end step") << 4 << "Ends here" << false;
}

void TestProcessDiagramEditor::rowsFlow()
{
    QFETCH(int, row);
    QFETCH(QString, flow);
    QFETCH(bool, addWay);
    Diagram d = chain(5);
    // An empty list is not the same as unset links: empty says that the flow stops at this step,
    // unset lets it run on to the next.
    d.steps[1].links = QList<Link>{};
    d.steps[2].links = QList<Link>{{QStringLiteral("s1"), QStringLiteral("Again")}};
    d.steps[4].shape = QStringLiteral("end");
    // The end step first in the list of ends: move it before the last one.
    std::swap(d.steps[3], d.steps[4]);
    // The swap exchanged the last two steps, so case 3 (the last step, S4) is found at index 4 and
    // case 4 (the end step, S5) at index 3. The other cases keep their index.
    const int index = row == 3 ? 4 : row == 4 ? 3 : row;
    ProcessDiagramEditor dialog(d, 0, nullptr, 0, nullptr);
    const auto &record = dialog.rowWidgets().at(size_t(index));
    QStringList texts{record.flowLabel->text()};
    for (QLabel *label : record.row->findChildren<QLabel *>())
        if (label != record.flowLabel && label->text() == "Stops here") {
            texts << label->text();
            QVERIFY(label->font().italic());
        }
    QCOMPARE(texts.join('|'), flow);
    // A row that may not get another way has a null button, not a hidden or disabled one, so code
    // that uses it must check the pointer.
    QCOMPARE(record.addWayButton != nullptr, addWay);
    if (row == 2) {
        QCOMPARE(record.targetButtons.size(), 1);
        QCOMPARE(record.targetButtons.at(0)->text(), QStringLiteral("\u2192 back to S1"));
        QCOMPARE(record.labelFields.at(0)->text(), QStringLiteral("Again"));
    }
}

void TestProcessDiagramEditor::eightWaysHideAddWay()
{
    Diagram d = chain(10);
    QList<Link> ways;
    // Links to s2 up to s9, eight in all. s10 is left free, so the button is missing because of
    // the limit and not for want of a target.
    for (int i = 2; i <= 9; ++i)
        ways.append(Link{QStringLiteral("s%1").arg(i), std::nullopt});
    d.steps[0].links = ways;
    ProcessDiagramEditor dialog(d, 0, nullptr, 0, nullptr);
    const auto &record = dialog.rowWidgets().at(0);
    QCOMPARE(record.targetButtons.size(), 8);
    QCOMPARE(record.addWayButton, nullptr);
    // The limit belongs to the single step: the next row still offers its button.
    QVERIFY(dialog.rowWidgets().at(1).addWayButton);
    // Ctrl+Shift+L opens no picker for it either.
    QCOMPARE(dialog.openWayPicker(0), nullptr);
}

void TestProcessDiagramEditor::wayLabels()
{
    Diagram d = chain(3);
    d.steps[0].shape = QStringLiteral("decision");
    d.steps[0].links = QList<Link>{{QStringLiteral("s2"), std::nullopt}, {QStringLiteral("s3"), std::nullopt}};
    ProcessDiagramEditor dialog(d, 0, nullptr, 0, nullptr);
    showActive(dialog);
    // Both ways start without a label. In a decision the empty field of the first one suggests
    // "Yes" as a placeholder, which is not stored as a label.
    QLineEdit *label = dialog.rowWidgets().at(0).labelFields.at(0);
    QCOMPARE(label->placeholderText(), QStringLiteral("Yes"));
    QCOMPARE(label->maxLength(), 80);
    const int empty = label->width();
    // While the field is empty its width follows the placeholder, and it is never less than 36.
    QCOMPARE(empty, velm::editor::wayLabelWidth(label));
    QVERIFY(empty >= 36);
    // Of the 100 characters typed, the field takes the first 80 and drops the rest. The width
    // stops growing at 180, and the model receives the text as the field cut it.
    QTest::keyClicks(label, QString(100, u'W'));
    QCOMPARE(label->text().size(), 80);
    QCOMPARE(label->width(), 180);
    QCOMPARE(dialog.model.explicitWays(dialog.model.rows().at(0).key).at(0).label, std::optional<QString>(QString(80, u'W')));
    // Typing kept the field: no rebuild.
    QCOMPARE(dialog.rowWidgets().at(0).labelFields.at(0), label);
    label->clear();
    // With neither text nor placeholder there is nothing to measure, which shows the lower bound
    // of 36 itself.
    label->setPlaceholderText(QString());
    QCOMPARE(velm::editor::wayLabelWidth(label), 36);
}

void TestProcessDiagramEditor::fieldGrowsToSixLines()
{
    ProcessDiagramEditor dialog(chain(2), 0, nullptr, 0, nullptr);
    showActive(dialog);
    QPlainTextEdit *edit = field(dialog, 0);
    const int oneLine = edit->height();
    // An empty field keeps the height of one line and does not shrink to nothing.
    edit->setPlainText(QString());
    QCOMPARE(edit->height(), oneLine);
    edit->setPlainText(QStringLiteral("1\n2"));
    const int twoLines = edit->height();
    QVERIFY(twoLines > oneLine);
    // The height of one further line depends on the font, so it is measured here. Six lines must
    // then be the height of one plus five of these steps.
    const int step = twoLines - oneLine;
    edit->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6"));
    const int six = edit->height();
    QCOMPARE(six, oneLine + 5 * step);
    // Seven lines, one of them wrapped from a long word, stay six lines high.
    edit->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n") + QString(400, u'x'));
    QCOMPARE(edit->height(), six);
    // Past six lines the field stops growing, so the rest of the text has to be reachable by
    // scrolling.
    QCOMPARE(edit->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

void TestProcessDiagramEditor::shapeAndColorMenus()
{
    Diagram d = chain(2);
    // The menu ticks "Step" for the shape name "hexagon", so a step always shows a choice even if
    // its shape matches no entry.
    d.steps[0].shape = QStringLiteral("hexagon");
    d.steps[1].color = QStringLiteral("blue");
    d.steps[1].filled = true;
    ProcessDiagramEditor dialog(d, 0, nullptr, 0, nullptr);
    QMenu shapes;
    dialog.fillShapeMenu(&shapes, dialog.model.rows().at(0).key);
    QCOMPARE(shapes.actions().size(), 12);
    QCOMPARE(checkedTexts(shapes), QStringList{"Step"});
    QMenu none;
    dialog.fillColorMenu(&none, dialog.model.rows().at(0).key);
    QCOMPARE(checkedTexts(none), QStringList{"No Color"});
    QMenu blue;
    dialog.fillColorMenu(&blue, dialog.model.rows().at(1).key);
    // Colour and "Filled" are ticked independently of each other, which is why two entries are
    // checked at once.
    QCOMPARE(checkedTexts(blue), (QStringList{"Blue", "Filled"}));
    // Choosing Filled on a filled step clears it, and the row is built again.
    QWidget *row = dialog.rowWidgets().at(1).row;
    // "Filled" is the last entry and works as a toggle. The old row pointer is only compared
    // afterwards, never dereferenced, because triggering the entry replaces the row.
    blue.actions().last()->trigger();
    QVERIFY(!dialog.model.rows().at(1).step.filled);
    QVERIFY(dialog.rowWidgets().at(1).row != row);
    // A menu for a row that is gone stays empty.
    QMenu gone;
    // Menus look up their step by key. A key that no row has must give no entries at all, not
    // those of another step.
    dialog.fillShapeMenu(&gone, 999999);
    QVERIFY(gone.actions().isEmpty());
}

// The entries depend on how the step continues. With implied flow it can only be told to stop;
// with explicit ways it can also go back to the next step, or, as the last step has no next one,
// have its ways removed. An end step has no such entries, so its first two separators meet. The
// first step cannot move up and the last cannot move down.
void TestProcessDiagramEditor::stepActionsMenu_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("disabled");
    QTest::newRow("first, implied flow") << 0
                                         << QStringList{"-", "Stops Here", "-", "Move Up", "Move Down", "-", "Remove Step"}
                                         << QStringList{"Move Up"};
    QTest::newRow("earlier with ways")
        << 1 << QStringList{"-", "Stops Here", "On to the Next Step", "-", "Move Up", "Move Down", "-", "Remove Step"}
        << QStringList{};
    QTest::newRow("end step") << 2 << QStringList{"-", "-", "Move Up", "Move Down", "-", "Remove Step"}
                              << QStringList{};
    QTest::newRow("last with ways")
        << 3 << QStringList{"-", "Stops Here", "Remove Ways", "-", "Move Up", "Move Down", "-", "Remove Step"}
        << QStringList{"Move Down"};
}

void TestProcessDiagramEditor::stepActionsMenu()
{
    QFETCH(int, row);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, disabled);
    Diagram d = chain(4);
    d.steps[1].links = QList<Link>{{QStringLiteral("s1"), std::nullopt}};
    d.steps[2].shape = QStringLiteral("end");
    d.steps[3].links = QList<Link>{{QStringLiteral("s1"), std::nullopt}};
    ProcessDiagramEditor dialog(d, 0, nullptr, 0, nullptr);
    QMenu menu;
    dialog.fillStepActions(&menu, dialog.model.rows().at(row).key);
    QCOMPARE(actionTexts(menu), entries);
    QStringList off;
    for (const QAction *action : menu.actions())
        if (!action->isSeparator() && !action->isEnabled())
            off << action->text();
    QCOMPARE(off, disabled);
}

void TestProcessDiagramEditor::moreMenuOffersTemplatesOnlyWhenBlank()
{
    Diagram blank;
    // Two steps without text still count as blank: what matters is the content, not the number of
    // rows.
    blank.steps = {Step{}, Step{}};
    ProcessDiagramEditor dialog(blank, 0, nullptr, 0, nullptr);
    QMenu more;
    dialog.fillMoreMenu(&more);
    QCOMPARE(actionTexts(more), (QStringList{"Start From a Template", "Copy as Mermaid"}));
    QMenu *templates = more.actions().at(0)->menu();
    QCOMPARE(actionTexts(*templates), (QStringList{"Approval loop", "Decision", "Parallel work"}));
    // The template's five steps replace the two blank ones; adding them would have given seven
    // rows.
    templates->actions().at(0)->trigger();
    QCOMPARE(dialog.model.rows().size(), 5);
    QCOMPARE(dialog.rowWidgets().size(), size_t(5));
    // Which entries appear is decided when the menu is filled. A new menu therefore shows the
    // changed state: the steps now have text, and a template would overwrite them.
    QMenu after;
    dialog.fillMoreMenu(&after);
    QCOMPARE(actionTexts(after), QStringList{"Copy as Mermaid"});
}

void TestProcessDiagramEditor::wayTargetMenu()
{
    Diagram d = chain(4);
    // Way 0 leads on to s3 and way 1 back to s1. The menu below is opened for way 0.
    d.steps[1].links = QList<Link>{{QStringLiteral("s3"), std::nullopt}, {QStringLiteral("s1"), std::nullopt}};
    ProcessDiagramEditor dialog(d, 1, nullptr, 0, nullptr);
    const StepList::Key key = dialog.model.rows().at(1).key;
    // Without a parent the menu belongs to the caller, so it is held in a unique_ptr.
    std::unique_ptr<QMenu> menu(dialog.wayTargetMenu(key, 0, nullptr));
    // The step itself is listed under "Back to", because a way may lead from a step to itself.
    QCOMPARE(actionTexts(*menu), (QStringList{"[Back to (loop)]", "1. S1", "2. S2", "[On to]", "3. S3", "4. S4"}));
    QStringList states;
    // Writes each entry as two letters, x or _ for checked and e or d for enabled. S3 gives "xd"
    // and S1 "_d": both are taken, but only S3 is the target of the way being edited.
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            states << QStringLiteral("%1%2").arg(action->isChecked() ? "x" : "_", action->isEnabled() ? "e" : "d");
    // s3 is this way's target (checked, disabled); s1 is already another way (greyed).
    QCOMPARE(states, (QStringList{"_d", "_e", "xd", "_e"}));
    // Choosing S4 changes the target of way 0 in place; it does not add a third way.
    menu->actions().last()->trigger();
    QCOMPARE(dialog.model.explicitWays(key).at(0).to, QStringLiteral("s4"));

    // With no earlier steps the menu starts with "On to".
    std::unique_ptr<QMenu> first(dialog.wayTargetMenu(dialog.model.rows().at(0).key, 0, nullptr));
    QCOMPARE(actionTexts(*first).first(), QStringLiteral("[Back to (loop)]"));
}

void TestProcessDiagramEditor::pickerFilterAndReturn()
{
    StepList::WayTargets targets;
    // The second value is the 0-based position of the step, while the picker shows and filters by
    // number counted from 1: "Draft" at position 1 is step 2.
    targets.back = {{"a", 0, "Plan 2", "process", "", false, false}, {"b", 1, "Draft", "process", "", false, false}};
    targets.onward = {{"c", 2, "Review", "process", "", false, false}, {"d", 3, "Publish", "end", "", false, false}};
    // Made with new because the picker deletes itself when it closes. The QPointer turns null at
    // that moment, which is how the test sees it go.
    auto *picker = new ProcessWayPicker(targets, false, nullptr);
    QPointer<ProcessWayPicker> guard(picker);
    QSignalSpy chosen(picker, &ProcessWayPicker::chosen);
    velm::editor::showPopupAt(picker, QPoint(10, 10));
    // The count of 3 is made up of the "Back to" heading, "Plan 2" and "Draft". The "On to"
    // heading disappears together with its last match.
    QTest::keyClicks(picker->filterField(), "2");
    // "Plan 2" by label, "Draft" by number; "Review" is not step 2.
    QCOMPARE(picker->listWidget()->count(), 3);
    picker->listWidget()->setCurrentRow(-1);
    // Without a current item Return takes the first onward match: none here, so the back one.
    QTest::keyClick(picker->filterField(), Qt::Key_Return);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("a"));
    // The deletion may wait for the event loop, so this check is retried for a while instead of
    // being made once.
    QTRY_VERIFY(!guard);

    // Now a target on each side matches "2". Return prefers the onward one, although the back
    // targets stand higher in the list.
    targets.onward[0].label = "Step 2 review";
    picker = new ProcessWayPicker(targets, false, nullptr);
    guard = picker;
    QSignalSpy again(picker, &ProcessWayPicker::chosen);
    velm::editor::showPopupAt(picker, QPoint(10, 10));
    QTest::keyClicks(picker->filterField(), "2");
    picker->listWidget()->setCurrentRow(-1);
    QTest::keyClick(picker->filterField(), Qt::Key_Return);
    QCOMPARE(again.size(), 1);
    QCOMPARE(again.at(0).at(0).toString(), QStringLiteral("c"));
    QTRY_VERIFY(!guard);

    // With no match the list gives way to a text. Return then neither chooses nor closes, so the
    // user can correct the filter, and Escape still closes the picker.
    picker = new ProcessWayPicker(targets, false, nullptr);
    guard = picker;
    QSignalSpy none(picker, &ProcessWayPicker::chosen);
    velm::editor::showPopupAt(picker, QPoint(10, 10));
    QTest::keyClicks(picker->filterField(), "zzz");
    QVERIFY(picker->listWidget()->isHidden());
    QVERIFY(!picker->emptyText()->isHidden());
    QTest::keyClick(picker->filterField(), Qt::Key_Return);
    QCOMPARE(none.size(), 0);
    QVERIFY(picker->isVisible());
    QTest::keyClick(picker->filterField(), Qt::Key_Escape);
    QTRY_VERIFY(!guard);
}

void TestProcessDiagramEditor::pickerSkipsAlreadyWaysAndKeepsRows()
{
    StepList::WayTargets targets;
    // The last value marks a target that is already one of the step's ways. It stays in the list
    // with a tick, but cannot be chosen.
    targets.back = {{"a", 0, "Plan", "process", "", false, true}};
    targets.onward = {{"c", 2, "Review", "process", "", false, false}, {"d", 3, "Publish", "end", "", false, true}};
    auto *picker = new ProcessWayPicker(targets, false, nullptr);
    QPointer<ProcessWayPicker> guard(picker);
    QListWidget *list = picker->listWidget();
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text() + ((list->item(i)->flags() & Qt::ItemIsEnabled) ? "" : " (off)");
    QCOMPARE(texts, (QStringList{"Back to (loop) (off)", "1  Plan  \u2713 (off)", "On to (off)", "3  Review",
                                 "4  Publish  \u2713 (off)"}));
    // Assistive technology gets the tick as words, so the state does not depend on a symbol being
    // read out.
    QCOMPARE(list->item(1)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("Plan, already a way"));
    // The picker opens on the first row that can be chosen, skipping headings and ticked targets.
    // Of the rows 0 to 4 only row 3 is enabled.
    QCOMPARE(list->currentRow(), 3);
    // Up and Down stay on the only enabled row.
    picker->moveCurrent(-1);
    QCOMPARE(list->currentRow(), 3);
    picker->moveCurrent(1);
    QCOMPARE(list->currentRow(), 3);
    QSignalSpy chosen(picker, &ProcessWayPicker::chosen);
    // Emitting the signal by hand gets past the list's own treatment of disabled items and shows
    // that the picker checks the item itself.
    emit list->itemClicked(list->item(4));
    QCOMPARE(chosen.size(), 0);
    // Typing "Plan" leaves only the already-way: Return picks nothing.
    velm::editor::showPopupAt(picker, QPoint(10, 10));
    QTest::keyClicks(picker->filterField(), "Plan");
    QTest::keyClick(picker->filterField(), Qt::Key_Return);
    QCOMPARE(chosen.size(), 0);
    // Nothing was chosen, so the picker has not closed itself and is deleted here.
    delete picker;

    // In the dialog a choice adds the way and rebuilds the rows.
    ProcessDiagramEditor dialog(chain(3), 0, nullptr, 0, nullptr);
    showActive(dialog);
    QTest::keyClick(field(dialog, 0), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    ProcessWayPicker *open = dialog.currentWayPicker();
    QVERIFY(open);
    QTest::keyClicks(open->filterField(), "3");
    QTest::keyClick(open->filterField(), Qt::Key_Return);
    // The implied way on to the next step becomes explicit beside the new one.
    const QList<Link> ways = dialog.model.explicitWays(dialog.model.rows().at(0).key);
    QCOMPARE(ways.size(), 2);
    QCOMPARE(ways.at(0).to, QStringLiteral("s2"));
    QCOMPARE(ways.at(1).to, QStringLiteral("s3"));
    QCOMPARE(dialog.rowWidgets().at(0).targetButtons.size(), 2);
}

void TestProcessDiagramEditor::pickerFlipsAboveNearTheBottom()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect bounds = screen->availableGeometry();
    // Empty targets are enough, since only the position and height of the popup matter here.
    auto *picker = new ProcessWayPicker({}, false, nullptr);
    const QPoint low(bounds.left() + 20, bounds.bottom() - 50);
    velm::editor::showPopupAt(picker, bounds.topLeft() + QPoint(5, 5));
    velm::editor::showPopupAt(picker, low);
    const QPoint flipped = picker->pos();
    // Taking the difference of two positions cancels any offset common to both. With a picker 200
    // high and points 700 apart, the flipped one must lie 700 - 232 = 468 below the other.
    const QPoint high(bounds.left() + 20, bounds.top() + 20);
    velm::editor::showPopupAt(picker, high);
    // Whatever the window frame adds, the flip moves it up by its height and 32 more.
    QCOMPARE(flipped - picker->pos(), low - high - QPoint(0, picker->height() + 32));
    delete picker;
}

void TestProcessDiagramEditor::previewDrawsAndSelects()
{
    // A preview that was never given a diagram has no drawing, and a click on it must do nothing.
    velm::editor::ProcessPreview bare;
    bare.resize(100, 100);
    QTest::mouseClick(&bare, Qt::LeftButton, {}, QPoint(50, 50));
    QVERIFY(!bare.drawing());

    // The 40 asks for a layout narrower than the preview allows; the drawing is then made at 80.
    ProcessDiagramEditor dialog(chain(3), 0, nullptr, 40, nullptr);
    showActive(dialog);
    const auto drawing = dialog.previewWidget()->drawing();
    QVERIFY(drawing);
    // Laid out at no less than 80.
    const velm::editor::ProcessDrawing at80(dialog.model.previewDiagram(), 80, 13, false,
                                            velm::editor::editorFont(dialog.palette(), 15).font);
    QCOMPARE(drawing->size(), at80.size());
    // The preview rounds the drawing up to whole pixels and adds a margin of 12 on each side: a
    // width of 100.3 gives 101 + 24 = 125.
    QCOMPARE(dialog.previewWidget()->size(),
             QSize(int(std::ceil(at80.size().width())) + 24, int(std::ceil(at80.size().height())) + 24));
    QVERIFY(dialog.previewScrollArea()->accessibleName().startsWith("Preview: "));
    // Step rectangles are in the drawing's own coordinates. The margin of 12 is added to reach the
    // widget's, here and wherever the test maps a step to a pixel.
    const QPoint onThird = (drawing->steps().at(2).rect.center() + QPointF(12, 12)).toPoint();
    QTest::mouseClick(dialog.previewWidget(), Qt::LeftButton, {}, onThird);
    QCOMPARE(dialog.model.rowIndex(*dialog.model.selected), std::optional<int>(2));
    QCOMPARE(QApplication::focusWidget(), field(dialog, 2));
    QCOMPARE(dialog.previewWidget()->selected(), std::optional<int>(2));
    // The right button and empty space change nothing.
    const QPoint onFirst = (drawing->steps().at(0).rect.center() + QPointF(12, 12)).toPoint();
    QTest::mouseClick(dialog.previewWidget(), Qt::RightButton, {}, onFirst);
    // The point (1, 1) lies in the margin, outside every step. Such a click keeps the selection
    // and does not clear it.
    QTest::mouseClick(dialog.previewWidget(), Qt::LeftButton, {}, QPoint(1, 1));
    QCOMPARE(dialog.model.rowIndex(*dialog.model.selected), std::optional<int>(2));
    // The halo is painted in the highlight colour round the selected step only.
    const QImage picture = dialog.previewWidget()->grab().toImage();
    const QRectF third = drawing->steps().at(2).rect.translated(12, 12);
    const QColor accent = dialog.palette().color(QPalette::Highlight);
    // Three pixels above the step's top edge is outside the shape but inside the halo.
    const QColor edge = picture.pixelColor(QPoint(int(third.center().x()), int(third.top() - 3)));
    // The halo is blended with the page, so the hue is compared with some tolerance and not the
    // exact colour.
    QVERIFY2(std::abs(edge.hue() - accent.hue()) <= 10 || edge == accent, qPrintable(edge.name()));
    const QRectF firstRect = drawing->steps().at(0).rect.translated(12, 12);
    QVERIFY(picture.pixelColor(QPoint(int(firstRect.center().x()), int(firstRect.top() - 3))) != edge);
}

void TestProcessDiagramEditor::typingRefreshesWithoutRebuilding()
{
    // Opens on row 3, the decision, so that the click on row 1 below really changes the selection.
    ProcessDiagramEditor dialog(velm::process::starterDiagram(0), 3, nullptr, 0, nullptr);
    showActive(dialog);
    QWidget *row = dialog.rowWidgets().at(1).row;
    QPlainTextEdit *edit = field(dialog, 1);
    // Clicking into a text field also selects its step, without a separate click on the row.
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, QPoint(edit->viewport()->width() - 4, 6));
    QCOMPARE(dialog.model.rowIndex(*dialog.model.selected), std::optional<int>(1));
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, " v2");
    // The same row and the same focus after typing: a rebuild on each keystroke would take the
    // cursor away from the user.
    QCOMPARE(dialog.rowWidgets().at(1).row, row);
    QCOMPARE(QApplication::focusWidget(), edit);
    // The decision's way back now names the new text, and the preview says it too.
    QCOMPARE(dialog.rowWidgets().at(3).targetButtons.at(1)->text(), QStringLiteral("\u2192 back to Draft v2"));
    QVERIFY(dialog.previewScrollArea()->accessibleName().contains("Draft v2"));
    // Step numbers in the accessible name count from 1, so row 3 is "Step 4". The name also quotes
    // the targets of its ways, so editing row 1 has to refresh it on this row too.
    QCOMPARE(dialog.rowWidgets().at(3).row->accessibleName(),
             QStringLiteral("Step 4, Decision: Approved?, Then: Yes \u2192 Publish, No \u2192 back to Draft v2"));
}

void TestProcessDiagramEditor::typingInATallDiagramDrawsWhatShows()
{
    // Each keystroke makes a new drawing; its pictures are made for the strip of the preview that
    // shows, not for the whole diagram, which would take a long diagram a second a keystroke.
    Diagram tall = chain(60);
    tall.direction = velm::process::Direction::down;
    ProcessDiagramEditor dialog(tall, 0, nullptr, 0, nullptr);
    showActive(dialog);
    const auto before = dialog.previewWidget()->drawing();
    // Guards the test itself: only a drawing taller than 8 * 256 = 2048 makes a small number of
    // kept pictures mean anything.
    QVERIFY2(before->size().height() > 8 * 256, "the diagram is many of the kept bands tall");
    QPlainTextEdit *edit = field(dialog, 0);
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_X);
    QCOMPARE(dialog.model.rows().at(0).step.text, QStringLiteral("S1x"));
    const auto drawing = dialog.previewWidget()->drawing();
    QVERIFY(drawing != before);
    // The selected step's halo, painted under the diagram, is always in view: there the shapes
    // themselves are painted, which is what pictures on that background would have to equal.
    dialog.previewWidget()->repaint();
    QApplication::processEvents();
    // The preview area shows 190 pixels: at most two bands of 256, at the screen's pixel ratio.
    const double ratio = dialog.previewWidget()->devicePixelRatioF();
    // The one extra band is for a strip that crosses a band's edge. At ratio 1 the limit is 1 + 1
    // = 2 pictures; at ratio 2 the strip is 380 pixels, so 2 + 1 = 3.
    QVERIFY2(drawing->keptPictures() <= int(std::ceil(190 * ratio / 256)) + 1,
             qPrintable(QString::number(drawing->keptPictures())));
}

void TestProcessDiagramEditor::bothLooks()
{
    // The dialog on the first template in the light and the dark look: the preview draws on the
    // page colour, the halo is more opaque in the dark. VELMORA_SAVE_SHOTS names a folder for the
    // pictures, to look at.
    QList<QImage> previews;
    for (const QPalette &palette : {editorfixture::lightPalette(), editorfixture::darkPalette()}) {
        ProcessDiagramEditor dialog(velm::process::starterDiagram(0), 0, nullptr, 0, nullptr);
        dialog.setPalette(palette);
        showActive(dialog);
        // The palette was set after the dialog was built, so the preview is updated to make sure
        // that the drawing examined below uses the new colours.
        dialog.updatePreview();
        // The look follows from the palette itself: it is dark when the Base colour has a
        // lightness below one half.
        QCOMPARE(velm::editor::isDarkLook(&dialog), palette.color(QPalette::Base).lightnessF() < 0.5);
        QCOMPARE(dialog.previewWidget()->drawing()->dark(), velm::editor::isDarkLook(&dialog));
        const QImage shot = dialog.grab().toImage();
        // With the variable unset or empty nothing is written, so an ordinary run leaves no files
        // behind.
        if (const QString folder = qEnvironmentVariable("VELMORA_SAVE_SHOTS"); !folder.isEmpty())
            shot.save(QDir(folder).filePath(velm::editor::isDarkLook(&dialog) ? "dialog-dark.png" : "dialog-light.png"));
        const QImage preview = dialog.previewWidget()->grab().toImage();
        const QRectF halo = dialog.previewWidget()->drawing()->steps().at(0).rect.translated(12, 12);
        // Two pixels above the first step's top edge, where only the halo covers the page.
        // Rounding down keeps the point outside the shape when the edge falls between pixels.
        const QColor inside = preview.pixelColor(QPoint(int(halo.center().x()), int(std::floor(halo.top())) - 2));
        const QColor base = palette.color(QPalette::Base);
        // Halo fill over the page: the highlight mixed in at 0.16 or 0.28.
        const double alpha = velm::editor::isDarkLook(&dialog) ? 0.28 : 0.16;
        const QColor accent = palette.color(QPalette::Highlight);
        // Mixes one colour channel as painting over an opaque page does. A page value of 1.0 under
        // an accent of 0.2 at 0.16 gives 0.84 + 0.032 = 0.872; the tolerance of 0.05 absorbs
        // rounding.
        const auto mix = [&](double a, double b) { return a * (1 - alpha) + b * alpha; };
        QVERIFY2(std::abs(inside.redF() - mix(base.redF(), accent.redF())) < 0.05 &&
                     std::abs(inside.blueF() - mix(base.blueF(), accent.blueF())) < 0.05,
                 qPrintable(inside.name()));
        previews << preview;
    }
    // The two previews must also differ as whole pictures, which they would not if the palette
    // never reached the drawing.
    QVERIFY(previews[0] != previews[1]);
}

VELM_TEST_MAIN(TestProcessDiagramEditor)

#include "tst_processdiagrameditor.moc"

} // namespace tst_processdiagrameditor
