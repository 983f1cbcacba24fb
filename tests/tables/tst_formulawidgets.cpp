// The formula bar, field, overlay and popup on their own: what they show and how keys reach the
// table editor's hook.
#include "tables/formulawidgets.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace tst_formulawidgets {

using namespace velm::editor;

namespace {

// Keeps the formats of the last input-method event the field received.
class InputMethodSpy : public QObject {
public:
    // Each event replaces the list, so after a second event nothing of the first is left.
    QList<QInputMethodEvent::Attribute> attributes;
    // Lets a test tell that an event with no formats was sent from no event at all.
    int events = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::InputMethod) {
            attributes = static_cast<QInputMethodEvent *>(event)->attributes();
            ++events;
        }
        // The event goes on to the field, which still has to apply the formats itself.
        return false;
    }
};

} // namespace

// Each test builds its own widgets, so the tests share nothing and can run in any order. A slot
// whose name ends in _data fills the rows for the slot of the same name, which reads them with
// QFETCH.
class TestFormulaWidgets : public QObject {
    Q_OBJECT

private slots:
    void barChildren()
    {
        FormulaBar bar;
        QCOMPARE(bar.objectName(), QStringLiteral("formulaBar"));
        QCOMPARE(bar.addressLabel->objectName(), QStringLiteral("formulaAddress"));
        QVERIFY(!bar.addressLabel->isEnabled());
        QCOMPARE(bar.functionsButton->text(), QStringLiteral("fx"));
        QCOMPARE(bar.functionsButton->accessibleName(), QStringLiteral("Functions"));
        QCOMPARE(bar.functionsButton->focusPolicy(), Qt::NoFocus);
        QCOMPARE(bar.field->placeholderText(), QStringLiteral("Type = to start a formula"));
        QCOMPARE(bar.messageLabel->objectName(), QStringLiteral("formulaMessage"));
    }

    // Six groups holding all 44 functions with their descriptions; picking one names it.
    void functionMenu()
    {
        FormulaBar bar;
        QMenu *menu = bar.functionsButton->menu();
        QVERIFY(menu);
        QStringList groups;
        int functions = 0;
        // The menu has two levels. Each top-level action must carry a submenu, since the inner
        // loop goes straight through group->menu(); a separator between the groups would break
        // this walk.
        for (QAction *group : menu->actions()) {
            groups << group->text();
            for (QAction *action : group->menu()->actions()) {
                ++functions;
                QVERIFY2(action->text().contains(QStringLiteral(" \u2014 ")), qPrintable(action->text()));
            }
        }
        QCOMPARE(groups, (QStringList{"Totals", "With a Condition", "Rounding and Arithmetic", "Logic",
                                      "Information", "Text"}));
        QCOMPARE(functions, 44);
        QSignalSpy chosen(&bar, &FormulaBar::functionChosen);
        // Index 1 is "With a Condition", the second group, and index 1 inside it is its second
        // function. Reordering either list breaks this lookup.
        QAction *sumif = menu->actions().at(1)->menu()->actions().at(1);
        QVERIFY(sumif->text().startsWith(QStringLiteral("SUMIF \u2014 ")));
        sumif->trigger();
        QCOMPARE(chosen.size(), 1);
        // The signal carries the bare name, without the dash and description that the menu row
        // shows.
        QCOMPARE(chosen.front().front().toString(), QStringLiteral("SUMIF"));
    }

    void address_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessible");
        // With no cell named, the accessible name is "Formula" alone, not "Formula for " with
        // nothing after it.
        QTest::newRow("empty") << QString() << "Formula";
        QTest::newRow("cell") << "B3" << "Formula for B3";
    }
    void address()
    {
        QFETCH(QString, name);
        QFETCH(QString, accessible);
        FormulaBar bar;
        bar.setAddress(name);
        QCOMPARE(bar.addressLabel->text(), name);
        QCOMPARE(bar.field->accessibleName(), accessible);
    }

    void messages()
    {
        FormulaBar bar;
        // The narrow width makes the long message wrap, and the bar has to be shown because a
        // label inside a hidden window never counts as visible.
        bar.resize(300, 40);
        bar.show();
        const int plain = bar.preferredHeight();
        bar.setMessage(QStringLiteral("Something is wrong with this formula, and the line is long enough to wrap"),
                       true);
        QVERIFY(bar.messageLabel->isVisible());
        QVERIFY(bar.preferredHeight() > plain);
        const QColor error = bar.messageLabel->palette().color(QPalette::WindowText);
        // Both error colours are accepted, the light one and the dark one, because the test
        // doesn't set the palette it runs under.
        QVERIFY(error == QColor(196, 43, 28) || error == QColor(255, 107, 107));
        bar.setMessage(QString(), false);
        QVERIFY(!bar.messageLabel->isVisible());
        // Clearing the message must give back exactly the height measured before it was set, not
        // just a smaller one.
        QCOMPARE(bar.preferredHeight(), plain);
    }

    void popupRows_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("expected");
        // Three names give rows 0 to 2, so 12 is brought down to 2 and -1 up to 0.
        QTest::newRow("past the end") << 12 << 2;
        QTest::newRow("negative") << -1 << 0;
        QTest::newRow("inside") << 1 << 1;
    }
    void popupRows()
    {
        QFETCH(int, current);
        QFETCH(int, expected);
        FormulaPopup popup;
        // NOSUCH stands for a name with no description, whose row is then the name alone. The hint
        // is passed along with the names to show that the names win.
        popup.showMatches({"SUM", "SUMIF", "NOSUCH"}, current, PopupHint{QStringLiteral("x"), 0, 1, true});
        QCOMPARE(popup.list->currentRow(), expected);
        QVERIFY(popup.hasMatches());
        QVERIFY(popup.list->item(0)->text().startsWith(QStringLiteral("SUM  \u2014  ")));
        QCOMPARE(popup.list->item(2)->text(), QStringLiteral("NOSUCH"));
        // With names, the hint stays hidden.
        QVERIFY(popup.hintLabel->text().isEmpty());
    }

    void popupEmpty()
    {
        FormulaPopup popup;
        popup.showMatches({}, 0, std::nullopt);
        QVERIFY(!popup.hasMatches());
        QVERIFY(popup.list->isHidden());
        QVERIFY(popup.hintLabel->isHidden());
        QCOMPARE(popup.preferredSize(), QSize(160, 4));
    }

    // A hint is shown as text; the argument being typed is bold.
    void popupHintIsEscaped()
    {
        FormulaPopup popup;
        // The argument starts at character 3 and is 3 long, which is "a<b". Both numbers count
        // characters of the plain text, so the text has to be split before it is escaped: escaping
        // turns "<" into four characters and would shift the bold part.
        popup.showMatches({}, 0, PopupHint{QStringLiteral("IF(a<b; x&y)"), 3, 3, true});
        QCOMPARE(popup.hintLabel->text(), QStringLiteral("IF(<b>a&lt;b</b>; x&amp;y)"));
        QVERIFY(!popup.hintLabel->isHidden());
        QVERIFY(popup.preferredSize().height() > 8);
    }

    void referenceColours()
    {
        QCOMPARE(referenceColors(false).size(), 8);
        QCOMPARE(referenceColors(false).at(0), QColor(31, 111, 235));
        QCOMPARE(referenceColors(true).at(7), QColor(200, 160, 120));
        QCOMPARE(formulaErrorColor(false), QColor(196, 43, 28));
        QCOMPARE(formulaErrorColor(true), QColor(255, 107, 107));
        QLineEdit field;
        field.setText(QStringLiteral("=A1+B2"));
        // The cursor goes to the end of the six characters because input-method formats are placed
        // relative to it.
        field.setCursorPosition(6);
        InputMethodSpy spy;
        field.installEventFilter(&spy);
        // Each entry is a start, a length and a colour number. A1 starts at 1 with number 8, which
        // wraps round the eight colours to the first; B2 starts at 4 with number 1, the second
        // colour.
        colorReferences(&field, {{1, 2, 8}, {4, 2, 1}}, referenceColors(false));
        QCOMPARE(spy.attributes.size(), 2);
        QCOMPARE(spy.attributes[0].start, 1 - 6);
        QCOMPARE(spy.attributes[0].length, 2);
        QCOMPARE(spy.attributes[0].value.value<QTextFormat>().foreground().color(), QColor(31, 111, 235));
        QCOMPARE(spy.attributes[1].value.value<QTextFormat>().foreground().color(), QColor(215, 48, 48));
        // An empty list still sends an event, since that is what removes the formats set before.
        // Neither event commits any text, so the field's content stays as it was.
        colorReferences(&field, {}, referenceColors(false));
        QCOMPARE(spy.events, 2);
        QVERIFY(spy.attributes.isEmpty());
        QCOMPARE(field.text(), QStringLiteral("=A1+B2"));
    }

    // Tab reaches the hook before focus moves; without a hook it moves the focus as usual.
    void tabGoesToTheHook()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new FormulaField(&window);
        auto *next = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(next);
        window.show();
        // A widget has the focus only while its window is active, so the focus checks below depend
        // on this wait.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(next->hasFocus());
        field->setFocus();
        QList<int> keys;
        field->keyHook = [&](QKeyEvent *event) {
            // Shift+Tab also sends a press of Shift itself, which is kept out of the list.
            // Returning true takes the key from the field; A and Shift return false, so the letter
            // is still typed.
            if (event->key() != Qt::Key_Shift)
                keys << event->key();
            return event->key() != Qt::Key_A && event->key() != Qt::Key_Shift;
        };
        QTest::keyClick(field, Qt::Key_Tab);
        QTest::keyClick(field, Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(field, Qt::Key_A);
        QVERIFY(field->hasFocus());
        QCOMPARE(field->text(), QStringLiteral("a"));
        QCOMPARE(keys.size(), 3);
        QCOMPARE(keys.first(), int(Qt::Key_Tab));
        // Shift+Tab can arrive as Tab with the Shift modifier or as Backtab, and either will do.
        QVERIFY(keys.at(1) == Qt::Key_Tab || keys.at(1) == Qt::Key_Backtab);
        QCOMPARE(keys.last(), int(Qt::Key_A));
    }

    // Escape and F4 are the field's while it has the focus.
    void escapeAndF4OverrideShortcuts()
    {
        FormulaField field;
        for (const int key : {int(Qt::Key_Escape), int(Qt::Key_F4)}) {
            QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier);
            // A new event starts out accepted, so without this the check would pass even if the
            // field did nothing. Accepting the override makes Qt deliver the key as a plain key
            // press rather than run a shortcut.
            override.ignore();
            QApplication::sendEvent(&field, &override);
            QVERIFY(override.isAccepted());
        }
    }

    void overlayPaintsThroughItsFunction()
    {
        FormulaOverlay overlay;
        overlay.resize(20, 20);
        QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
        int painted = 0;
        overlay.painter = [&](QPainter &painter) {
            ++painted;
            // The function is handed a painter with antialiasing off, and one rendering calls it
            // exactly once.
            QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));
        };
        QImage image(20, 20, QImage::Format_ARGB32);
        overlay.render(&image);
        QCOMPARE(painted, 1);
    }
};

VELM_TEST_MAIN(TestFormulaWidgets)

#include "tst_formulawidgets.moc"

} // namespace tst_formulawidgets
