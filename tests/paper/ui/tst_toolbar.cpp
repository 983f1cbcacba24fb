/*
 * Checks a toolbar from both sides: a click or a menu choice has to reach the tool state, the
 * editor or the document, and a change there has to show on the buttons, sliders and actions. The
 * tests build a Bar of their own, act on its toolbar or tool state and read the result from the
 * other side. Controls that open a dialog or a popup are driven by a zero timer queued before the
 * click, since the click may not return until the window closes. Settings go to a temporary
 * directory and are cleared before each test, so nothing stored by one test can reach the next.
 */
#include "paper/ui/toolbar.h"

#include "paper/ui/editor.h"
#include "paper/ui/toolstate.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QWidgetAction>
#include <cmath>
#include <functional>

namespace tst_toolbar {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

// A toolbar over an open note with a tool state of its own that keeps nothing in the settings.
struct Bar {
    // The toolbar is given nothing but the editor, so the note and the tool state reach it through
    // that. Passing false gives a read-only editor over the same kind of note.
    explicit Bar(bool editable = true)
        : editor(*note.session, tools, editable, nullptr), toolbar(&editor)
    {
    }
    // Searches the toolbar's list of kind and button pairs. Callers use the result without
    // checking it, so ask for kinds that have a button; any other gives null.
    QToolButton *tool(Tool kind) const
    {
        for (const auto &[k, button] : toolbar.toolButtons) {
            if (k == int(kind))
                return button;
        }
        return nullptr;
    }
    // The order of these four members matters: C++ initialises them as declared, so the editor
    // finds a session and a tool state already built, and the toolbar finds the editor.
    // Destruction runs the other way round, the toolbar first.
    OpenNote note;
    PaperToolState tools{false};
    PaperEditor editor;
    PaperToolBar toolbar;
};

// How many device pixels high the line through the middle of a width icon is drawn.
int drawnRows(const QIcon &icon)
{
    // At a pixel ratio of 2 the 20 by 20 icon is asked for as 40 by 40 device pixels, which is why
    // callers double the expected width. ARGB32 holds colours not multiplied by alpha, so the
    // alpha can be read by itself.
    const QImage image = icon.pixmap(QSize(20, 20), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    int rows = 0;
    // A row counts when the pixel in the middle column is at least about half opaque, so a faint
    // antialiased edge row is left out.
    for (int y = 0; y < image.height(); ++y)
        rows += qAlpha(image.pixel(image.width() / 2, y)) > 127 ? 1 : 0;
    return rows;
}

// Tells a drawn icon from a blank one: a single pixel that is not fully transparent is enough.
bool hasInk(const QIcon &icon)
{
    const QImage image = icon.pixmap(QSize(20, 20), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
        }
    }
    return false;
}

// Finds a menu entry by the data it carries instead of its text, so the tests do not depend on the
// wording. The first match wins and no match gives null; the button must have a menu.
QAction *menuAction(QToolButton *button, const QVariant &data)
{
    for (QAction *action : button->menu()->actions()) {
        if (!action->isSeparator() && action->data() == data)
            return action;
    }
    return nullptr;
}

// Answers the colour dialog that the click opens: picks the colour, or cancels for an invalid one.
void answerColorDialog(const QColor &color)
{
    // Queue this before the click: the tests check the result straight after click(), so the
    // dialog's own event loop has to run the timer while the click is still in progress. The
    // colour is captured by value because this function has returned by then. If no colour dialog
    // is the active modal widget, nothing is answered.
    QTimer::singleShot(0, [color] {
        auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (color.isValid()) {
            // The dialog hands over its current colour when accepted, so the colour has to be set
            // first.
            dialog->setCurrentColor(color);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
}

// What the toolbar or its » menu calls an item: a button or a slider by its accessible name (or
// text), a label by its text.
QString itemName(QWidget *widget, QAction *action)
{
    // The label comes first because a label can also sit in a widget action and would then be
    // asked for an accessible name.
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    // A widget without an accessible name is taken to be a tool button and its text is used, so
    // any other kind of widget placed on the toolbar needs an accessible name. Plain actions fall
    // through to their own text.
    if (auto *widgetAction = qobject_cast<QWidgetAction *>(action); widgetAction && widgetAction->defaultWidget())
        return widget->accessibleName().isEmpty() ? qobject_cast<QToolButton *>(widget)->text() : widget->accessibleName();
    return action->text();
}

// Opens the » menu as a click does, hands it to the check and closes it.
void withOverflowMenu(PaperToolBar &toolbar, const std::function<void(QMenu *)> &check)
{
    QToolButton *more = toolbar.overflowButton();
    // A failing QVERIFY returns from this helper alone; the calling test runs on with whatever the
    // check had collected, and is still marked as failed.
    QVERIFY(more && more->isVisible() && more->isEnabled());
    bool seen = false;
    // Queued before the click so that it works both when the menu holds the click until it closes
    // and when the click returns at once; the QTRY_VERIFY below waits for the second case. If no
    // menu is open, the lambda returns early, seen stays false and that wait fails.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        check(menu);
        seen = true;
        // Closing the menu lets a click that is still waiting on it return.
        menu->close();
    });
    QTest::mouseClick(more, Qt::LeftButton);
    QTRY_VERIFY(seen);
}

} // namespace

// Qt Test runs the private slots as tests, feeds a slot from the one of the same name ending in
// _data, and calls init() before each test row. The temporary directory is a member so that it
// outlives all the tests and is removed with the object.
class TestToolBar : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir;

private slots:
    // Runs once before the tests and decides where a QSettings built without arguments reads and
    // writes. Such an object needs the organisation and application names, so they are set before
    // init() first uses one.
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_toolbar"));
        // The path below is set for the INI format, so the default format has to be INI too;
        // otherwise QSettings() would not use the temporary directory.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    void init() { QSettings().clear(); }

    // However narrow the toolbar, each of its items shows on it or stands in the » menu, in the
    // same order, and acts from there: widgets as well as actions.
    void everyItemStaysReachable_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("editable");
        // Five widths, each editable and read-only, make ten rows, from one that must push items
        // out to ones where everything may fit.
        for (int width : {360, 520, 700, 900, 1280}) {
            QTest::addRow("%d editable", width) << width << true;
            QTest::addRow("%d read-only", width) << width << false;
        }
    }

    // Collects the names of the items the layout has hidden, then the names in the » menu, and
    // requires the two lists to be equal, order included. The entries are also used from the menu,
    // and the effects are read from the editor, the tool state and the toolbar.
    void everyItemStaysReachable()
    {
        QFETCH(int, width);
        QFETCH(bool, editable);
        Bar bar(editable);
        // Zoom 2 and the lasso are starting points that differ from what the menu will choose, so
        // a menu entry that does nothing cannot pass unnoticed.
        bar.editor.setZoom(2);
        bar.tools.setTool(int(Tool::Lasso));
        bar.toolbar.resize(width, bar.toolbar.sizeHint().height());
        bar.toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar.toolbar));
        QCoreApplication::processEvents();
        QStringList cut;
        QHash<QString, QWidget *> cutWidgets;
        // An action that is still visible while its widget is hidden is one the toolbar had no
        // room for. Actions that are invisible themselves, such as the read-only label on an
        // editable note, are not expected in the menu.
        for (QAction *action : bar.toolbar.actions()) {
            if (!action->isVisible() || action->isSeparator())
                continue;
            QWidget *widget = bar.toolbar.widgetForAction(action);
            QVERIFY(widget);
            // The spacer is no item: a plain widget that only pushes the zoom to the end.
            if (!widget->isHidden() || QString::fromLatin1(widget->metaObject()->className()) == u"QWidget")
                continue;
            const QString name = itemName(widget, action);
            QVERIFY2(!name.isEmpty(), widget->metaObject()->className());
            cut.append(name);
            cutWidgets.insert(name, widget);
        }
        // Keeps the test from passing on nothing: at the narrowest width more than five items have
        // to be cut.
        if (width == 360)
            QVERIFY(cut.size() > 5);
        // With nothing cut there must be no » button to see, and there is no menu left to examine.
        if (cut.isEmpty()) {
            QVERIFY(!bar.toolbar.overflowButton() || bar.toolbar.overflowButton()->isHidden());
            return;
        }
        QStringList listed;
        withOverflowMenu(bar.toolbar, [&](QMenu *menu) {
            for (QAction *entry : menu->actions()) {
                if (entry->isSeparator())
                    continue;
                // Entries are named by the same rules as the cut items, accessible name for
                // widgets and text for the rest, so the two lists can be compared directly.
                if (auto *widgetEntry = qobject_cast<QWidgetAction *>(entry); widgetEntry && widgetEntry->defaultWidget())
                    listed.append(widgetEntry->defaultWidget()->accessibleName());
                else
                    listed.append(entry->text());
            }
            // From the menu, the zoom chooses a size, a tool button chooses its tool and the slider
            // moves the opacity.
            for (QAction *entry : menu->actions()) {
                if (entry->menu() && entry->text() == u"Zoom") {
                    for (QAction *size : entry->menu()->actions()) {
                        if (size->text() == u"Actual Size")
                            size->trigger();
                    }
                } else if (entry->menu() && entry->text() == toolName(int(Tool::Pen)) && editable) {
                    // The pen's entry opens a submenu, so a pen inside it is triggered instead of
                    // the entry itself; choosing a pen also has to choose the pen tool.
                    entry->menu()->actions().first()->trigger();
                } else if (entry->text() == toolName(int(Tool::Highlighter)) && editable) {
                    entry->trigger();
                } else if (auto *widgetEntry = qobject_cast<QWidgetAction *>(entry); widgetEntry && editable) {
                    if (auto *slider = qobject_cast<QSlider *>(widgetEntry->defaultWidget()))
                        slider->setValue(37);
                }
            }
        });
        // A list comparison, so a missing, extra, doubled or misplaced entry fails as well as a
        // wrongly named one.
        QCOMPARE(listed, cut);
        if (cut.contains(QStringLiteral("Zoom")))
            QCOMPARE(bar.editor.zoom(), 1.0);
        // The highlighter is asked about first because the loop triggers entries in menu order and
        // the last tool chosen stands: when both are cut, the highlighter's entry is expected
        // after the pen's. The pen is the result just where the highlighter stayed on the bar.
        if (editable && cut.contains(toolName(int(Tool::Highlighter))))
            QCOMPARE(bar.tools.tool, int(Tool::Highlighter));
        else if (editable && cut.contains(toolName(int(Tool::Pen))))
            QCOMPARE(bar.tools.tool, int(Tool::Pen));
        // Read from the toolbar's own slider, so a move made in the menu has to arrive there.
        if (editable && cut.contains(QStringLiteral("Opacity")))
            QCOMPARE(bar.toolbar.opacitySlider->value(), 37);
        if (!editable && width == 360)
            QVERIFY(cut.contains(QStringLiteral("Read-only")));
    }

    // Nothing is clicked here: the toolbar has to take the pen, the second width, the first colour
    // and full opacity from the tool state when it is built. The tooltip shortens the unit to "pt"
    // while the accessible name spells it out for screen readers.
    void aNewToolbarShowsTheFreshToolState()
    {
        Bar bar;
        PaperToolBar &t = bar.toolbar;
        QCOMPARE(t.objectName(), QStringLiteral("paperToolBar"));
        QVERIFY(bar.tool(Tool::Pen)->isChecked());
        QVERIFY(!bar.tool(Tool::Lasso)->isChecked());
        QCOMPARE(bar.tool(Tool::Pen)->toolTip(), QStringLiteral("Pen (P)"));
        QVERIFY(t.widthButtons.at(1)->isChecked());
        QVERIFY(!t.widthButtons.at(0)->isChecked());
        QCOMPARE(t.widthButtons.at(1)->toolTip(), QStringLiteral("Width 1.6 pt"));
        QCOMPARE(t.widthButtons.at(1)->accessibleName(), QStringLiteral("Width 1.6 points"));
        QVERIFY(t.colorButtons.at(0)->isChecked());
        QCOMPARE(t.colorButtons.at(0)->toolTip(), QStringLiteral("Black"));
        QCOMPARE(t.opacitySlider->value(), 100);
        QVERIFY(!t.otherColorButton->isChecked());
        QCOMPARE(t.otherColorButton->toolTip(), QStringLiteral("Other Colour…"));
        QCOMPARE(t.zoomButton->text(), QStringLiteral("100 %"));
        QVERIFY(!t.readOnlyAction->isVisible());
        QVERIFY(!t.undoAction->isEnabled());
        QCOMPARE(t.undoAction->text(), QStringLiteral("Undo"));
        QCOMPARE(t.toolButtons.size(), 8);
    }

    void widthIconsFollowTheBrush_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("pen");
        // Expected thickness of the line on the three width buttons, in logical pixels; a negative
        // entry is skipped. The highlighter's 3.2, 5.6 and 8 stand for widths of 8, 14 and 20 at
        // 0.4 times, and the marker's 9 is the cap itself.
        QTest::addColumn<QList<double>>("drawn");
        // The highlighter's widths drawn at 0.4 times, the pens' at 1.6 times, never over 9.
        QTest::newRow("highlighter") << int(Tool::Highlighter) << int(Pen::Fountain) << QList<double>{3.2, 5.6, 8};
        QTest::newRow("marker") << int(Tool::Pen) << int(Pen::Marker) << QList<double>{-1, -1, 9};
    }

    void widthIconsFollowTheBrush()
    {
        QFETCH(int, tool);
        QFETCH(int, pen);
        QFETCH(QList<double>, drawn);
        Bar bar;
        // Written straight to the field, so it stands before setTool(): by the time the tool is
        // announced, the toolbar must find the new pen.
        bar.tools.pen = pen;
        bar.tools.setTool(tool);
        for (int i = 0; i < 3; ++i) {
            if (drawn.at(i) < 0)
                continue;
            // Twice the width in device pixels, give or take the antialiased edges.
            const int rows = drawnRows(bar.toolbar.widthButtons.at(i)->icon());
            // For a drawn width of 3.2 the target is 6.4 rows, so 5, 6 or 7 pass; for the capped 9
            // it is 18, so 17 to 19 pass.
            QVERIFY2(std::abs(rows - drawn.at(i) * 2) <= 1.5,
                     qPrintable(QStringLiteral("button %1: %2 rows").arg(i).arg(rows)));
        }
    }

    // Each colour button shows its own colour, and again once another brush showed its own.
    void colourIconsFollowTheBrush()
    {
        // Going from pen to highlighter and back to pen makes the third pass catch a button that
        // kept the highlighter's colour.
        Bar bar;
        const auto centre = [](const QIcon &icon) {
            const QImage image = icon.pixmap(QSize(20, 20), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
            return QColor(image.pixel(image.width() / 2, image.height() / 2)).name();
        };
        for (const Tool tool : {Tool::Pen, Tool::Highlighter, Tool::Pen}) {
            bar.tool(tool)->click();
            // Both sides go through QColor::name(), which writes lower case, so "#FFF3B0" and
            // "#fff3b0" count as the same colour.
            const QStringList colors = bar.tools.colorsFor(bar.tools.brushKey());
            QCOMPARE(bar.toolbar.colorButtons.size(), 3);
            for (int i = 0; i < bar.toolbar.colorButtons.size(); ++i)
                QCOMPARE(centre(bar.toolbar.colorButtons.at(i)->icon()), QColor(colors.at(i)).name());
        }
    }

    // A toolbar is made at each open of a note: a second one shows the icons the first drew, and
    // one made under other text colours draws its own in them.
    void iconsAreDrawnOnceForWhatTheyShow()
    {
        // Takes the colour of the most opaque pixel, since the edges of a thin glyph are faint and
        // their colour is imprecise. A blank icon would give black.
        const auto inkColour = [](const QIcon &icon) {
            const QImage image = icon.pixmap(QSize(20, 20), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
            QRgb most = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > qAlpha(most))
                        most = image.pixel(x, y);
            return QColor(qRed(most), qGreen(most), qBlue(most)).name();
        };
        const QList<Tool> kinds{Tool::Lasso, Tool::Pen, Tool::Eraser, Tool::Shapes, Tool::StickyNote};
        // Equal cache keys mean that two icons share the same contents, so comparing keys shows
        // reuse where comparing pixels would only show likeness.
        const auto stickyIcons = [](Bar &bar) {
            QList<qint64> keys;
            for (QAction *action : bar.tool(Tool::StickyNote)->menu()->actions())
                if (!action->icon().isNull())
                    keys.append(action->icon().cacheKey());
            return keys;
        };
        Bar first;
        Bar second;
        for (const Tool kind : kinds)
            QCOMPARE(second.tool(kind)->icon().cacheKey(), first.tool(kind)->icon().cacheKey());
        // Two empty lists would compare equal, so the first one must hold something.
        QVERIFY(!stickyIcons(first).isEmpty());
        QCOMPARE(stickyIcons(second), stickyIcons(first));

        // The palette belongs to the whole application, so the old one is kept and put back for
        // the tests that follow. The toolbar made under the red palette lives in its own block and
        // is gone before that happens.
        const QPalette before = QApplication::palette();
        QPalette red = before;
        red.setColor(QPalette::ButtonText, QColor(Qt::red));
        QApplication::setPalette(red);
        {
            Bar other;
            for (const Tool kind : kinds) {
                // The text colour has to be part of what an icon is stored under; otherwise this
                // toolbar would be handed the icons drawn earlier in the old colour.
                QVERIFY(other.tool(kind)->icon().cacheKey() != first.tool(kind)->icon().cacheKey());
                QCOMPARE(inkColour(other.tool(kind)->icon()), QColor(Qt::red).name());
            }
        }
        QApplication::setPalette(before);
        // Back under the old palette, a new toolbar must not pick up the red icons.
        Bar again;
        for (const Tool kind : kinds)
            QCOMPARE(inkColour(again.tool(kind)->icon()), inkColour(first.tool(kind)->icon()));
    }

    // Choosing the highlighter has to swap the colours and the opacity shown, 100 for a fresh pen
    // against 35 here, without the slider's change being taken for one by the user.
    void theHighlighterShowsItsPaletteAndOpacity()
    {
        Bar bar;
        bar.tool(Tool::Highlighter)->click();
        QCOMPARE(bar.tools.tool, int(Tool::Highlighter));
        QVERIFY(bar.tool(Tool::Highlighter)->isChecked());
        QVERIFY(!bar.tool(Tool::Pen)->isChecked());
        QCOMPARE(bar.toolbar.colorButtons.at(0)->toolTip(), QStringLiteral("Yellow"));
        QCOMPARE(bar.toolbar.colorButtons.at(1)->toolTip(), QStringLiteral("Green"));
        QCOMPARE(bar.toolbar.colorButtons.at(2)->toolTip(), QStringLiteral("Pink"));
        QCOMPARE(bar.toolbar.opacitySlider->value(), 35);
        // Showing the brush stores nothing: only the user's move of the slider does.
        QVERIFY(!bar.tools.opacity.contains(QStringLiteral("highlighter")));
        bar.toolbar.opacitySlider->setValue(60);
        QCOMPARE(bar.tools.opacity.value(QStringLiteral("highlighter")), 0.6);
        // Moving back to 35 still stores 0.35, but a stored value equal to the brush's default
        // does not count as an override.
        bar.toolbar.opacitySlider->setValue(35);
        QCOMPARE(bar.tools.opacity.value(QStringLiteral("highlighter")), 0.35);
        QVERIFY(!bar.tools.opacityOverride(QStringLiteral("highlighter")));
    }

    // With a stroke selected, one click has two effects: it stores index 2 as the brush's width
    // and gives the stroke that width. The last check compares the note as reopened with the note
    // as held, so the new width has to be saved as well.
    void aWidthClickRestylesTheSelection()
    {
        Bar bar;
        const QString id = idOf(1);
        bar.note.put({stroke(id, {{50, 50}, {120, 80}, {200, 60}})});
        bar.editor.select({id}, bar.note.pageId(0));
        QTest::mouseClick(bar.toolbar.widthButtons.at(2), Qt::LeftButton);
        const QString key = bar.tools.brushKey();
        QCOMPARE(bar.tools.widthIndex.value(key), 2);
        // get_if gives null for a missing object as well as for one that is not an ink stroke, so
        // the one check below covers both.
        const auto *ink = std::get_if<paper::InkStroke>(bar.note.document().object(id));
        QVERIFY(ink);
        QCOMPARE(ink->width, bar.tools.widthsFor(key)[2]);
        QVERIFY(bar.toolbar.widthButtons.at(2)->isChecked());
        QVERIFY(!bar.toolbar.widthButtons.at(1)->isChecked());
        QString why;
        QVERIFY2(reopensAsHeld(bar.note, &why), qPrintable(why));
    }

    // The text handed to addObjects() names the step, and the actions put "Undo" or "Redo" before
    // it. After the undo the name moves to the redo action, while the undo action falls back to
    // the bare word and is disabled.
    void theUndoActionNamesTheStep()
    {
        Bar bar;
        bar.note.document().addObjects({rectShape(idOf(2), {20, 20, 80, 40})}, bar.note.pageId(0),
                                       QStringLiteral("Add Rectangle"));
        QCOMPARE(bar.toolbar.undoAction->text(), QStringLiteral("Undo Add Rectangle"));
        QVERIFY(bar.toolbar.undoAction->isEnabled());
        QVERIFY(!bar.toolbar.redoAction->isEnabled());
        bar.toolbar.undoAction->trigger();
        QVERIFY(!bar.note.document().object(idOf(2)));
        QCOMPARE(bar.toolbar.undoAction->text(), QStringLiteral("Undo"));
        QVERIFY(!bar.toolbar.undoAction->isEnabled());
        QCOMPARE(bar.toolbar.redoAction->text(), QStringLiteral("Redo Add Rectangle"));
        bar.toolbar.redoAction->trigger();
        QVERIFY(bar.note.document().object(idOf(2)));
    }

    // A colour outside the three presets has to clear their check marks and appear in the tooltip
    // of the other button; picking a preset afterwards has to reverse both.
    void aCustomColourShowsOnItsButton()
    {
        Bar bar;
        answerColorDialog(QColor(0x12, 0x34, 0x56));
        bar.toolbar.otherColorButton->click();
        const QString key = bar.tools.brushKey();
        QCOMPARE(bar.tools.colorFor(key), QStringLiteral("#123456"));
        QVERIFY(bar.toolbar.otherColorButton->isChecked());
        QCOMPARE(bar.toolbar.otherColorButton->toolTip(), QStringLiteral("Other Colour: #123456"));
        QVERIFY(!bar.toolbar.colorButtons.at(0)->isChecked());
        bar.toolbar.colorButtons.at(1)->click();
        QVERIFY(!bar.toolbar.otherColorButton->isChecked());
        QCOMPARE(bar.toolbar.otherColorButton->toolTip(), QStringLiteral("Other Colour…"));
        QVERIFY(bar.toolbar.colorButtons.at(1)->isChecked());
    }

    void cancellingTheColourDialogChangesNothing()
    {
        Bar bar;
        const QString before = bar.tools.colorFor(bar.tools.brushKey());
        // An invalid colour makes the helper cancel the dialog.
        answerColorDialog(QColor());
        bar.toolbar.otherColorButton->click();
        // A click on a checkable button checks it by itself, so after a cancel the toolbar has to
        // take the mark back.
        QVERIFY(!bar.toolbar.otherColorButton->isChecked());
        QCOMPARE(bar.tools.colorFor(bar.tools.brushKey()), before);
        QVERIFY(bar.toolbar.colorButtons.at(0)->isChecked());
    }

    void theEraserMenuChecksSizeAndMode_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("checkedSizes");
        QTest::newRow("6 pt") << 6.0 << 1;
        QTest::newRow("24 pt") << 24.0 << 1;
        // The tool state accepts a size the menu does not offer; then no size entry is checked,
        // instead of the nearest one.
        QTest::newRow("5 pt, from the settings") << 5.0 << 0;
    }

    void theEraserMenuChecksSizeAndMode()
    {
        QFETCH(double, size);
        QFETCH(int, checkedSizes);
        Bar bar;
        bar.tools.setEraserSize(size);
        QToolButton *eraser = bar.tool(Tool::Eraser);
        int sizes = 0;
        int modes = 0;
        for (QAction *action : eraser->menu()->actions()) {
            if (action->isSeparator() || !action->isChecked())
                continue;
            // Sizes and modes share one menu and are told apart by their data: a size carries a
            // double, a mode carries its key.
            if (action->data().typeId() == QMetaType::Double) {
                ++sizes;
                QCOMPARE(action->data().toDouble(), size);
            } else {
                ++modes;
            }
        }
        QCOMPARE(sizes, checkedSizes);
        QCOMPARE(modes, 1);
        // Choosing a mode takes the eraser; choosing a size does not.
        menuAction(eraser, 12.0)->trigger();
        QCOMPARE(bar.tools.eraserSize, 12.0);
        QCOMPARE(bar.tools.tool, int(Tool::Pen));
        menuAction(eraser, eraserModeKey(int(EraserMode::Partial)))->trigger();
        QCOMPARE(bar.tools.eraserMode, int(EraserMode::Partial));
        QCOMPARE(bar.tools.tool, int(Tool::Eraser));
        QVERIFY(menuAction(eraser, eraserModeKey(int(EraserMode::Partial)))->isChecked());
        QVERIFY(!menuAction(eraser, eraserModeKey(int(EraserMode::Stroke)))->isChecked());
    }

    // The fill is an optional colour: the first trigger sets it, the second leaves it empty. The
    // tool stays the pen, since the entry is a switch and not a shape to draw.
    void fillTogglesWithoutChangingTheTool()
    {
        Bar bar;
        QAction *fill = menuAction(bar.tool(Tool::Shapes), QStringLiteral("fill"));
        QVERIFY(fill);
        fill->trigger();
        QCOMPARE(bar.tools.fill, std::optional<QString>(QStringLiteral("#FFF3B0")));
        QVERIFY(fill->isChecked());
        QCOMPARE(bar.tools.tool, int(Tool::Pen));
        fill->trigger();
        QVERIFY(!bar.tools.fill);
        QVERIFY(!fill->isChecked());
        QCOMPARE(bar.tools.tool, int(Tool::Pen));
    }

    void menusChooseTheirTool_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QString>("data");
        QTest::newRow("pencil") << int(Tool::Pen) << penKey(int(Pen::Pencil));
        QTest::newRow("green sticky note") << int(Tool::StickyNote) << QStringLiteral("green");
        QTest::newRow("ellipse") << int(Tool::Shapes) << shapeKey(int(ShapeKind::Ellipse));
    }

    void menusChooseTheirTool()
    {
        QFETCH(int, tool);
        QFETCH(QString, data);
        Bar bar;
        // Starting from the lasso makes the pencil row meaningful, because a fresh tool state
        // already has the pen chosen.
        bar.tools.setTool(int(Tool::Lasso));
        QToolButton *button = bar.tool(Tool(tool));
        QCOMPARE(button->popupMode(), QToolButton::MenuButtonPopup);
        QAction *action = menuAction(button, data);
        QVERIFY(action);
        action->trigger();
        QCOMPARE(bar.tools.tool, tool);
        QVERIFY(button->isChecked());
        QVERIFY(action->isChecked());
        int checked = 0;
        // The shapes menu also holds the fill switch, which may be checked alongside a shape, so
        // it is left out of the count; among the rest exactly one entry may be checked.
        for (QAction *other : button->menu()->actions())
            checked += !other->isSeparator() && other->isChecked() && other->data() != QStringLiteral("fill") ? 1 : 0;
        QCOMPARE(checked, 1);
    }

    void aReadOnlyNoteKeepsOnlyViewingControls()
    {
        Bar bar(false);
        // The shared state may name a tool that a read-only note cannot use. The toolbar must not
        // show it as chosen, and of the tools it leaves just the lasso enabled.
        bar.tools.setTool(int(Tool::Picture));
        for (const auto &[kind, button] : bar.toolbar.toolButtons) {
            QCOMPARE(button->isEnabled(), kind == int(Tool::Lasso));
            if (kind == int(Tool::Picture))
                QVERIFY(!button->isChecked());
        }
        for (QToolButton *button : bar.toolbar.widthButtons + bar.toolbar.colorButtons)
            QVERIFY(!button->isEnabled());
        QVERIFY(!bar.toolbar.opacitySlider->isEnabled());
        QVERIFY(!bar.toolbar.recogniseAction->isEnabled());
        QVERIFY(bar.toolbar.pagesAction->isEnabled());
        QVERIFY(bar.toolbar.zoomButton->isEnabled());
        QVERIFY(bar.toolbar.readOnlyAction->isVisible());
        QCOMPARE(bar.toolbar.readOnlyLabel->text(), QStringLiteral("Read-only"));
    }

    // The picture button is a plain push button that calls onPicture and leaves the current tool
    // alone. The first click comes while the callback is still empty and must do nothing; the
    // count of 1 belongs to the second.
    void thePictureButtonAsksThePane()
    {
        Bar bar;
        QToolButton *picture = bar.tool(Tool::Picture);
        QVERIFY(!picture->isCheckable());
        picture->click(); // nobody to ask yet: nothing happens
        int asked = 0;
        bar.toolbar.onPicture = [&] { ++asked; };
        picture->click();
        QCOMPARE(asked, 1);
        QCOMPARE(bar.tools.tool, int(Tool::Pen));
    }

    void toolbarsOverOneToolStateAgree()
    {
        Bar bar;
        // A second editor on the same session and the same tool state, as when one note is open in
        // two places. Both locals are destroyed before bar, whose members they refer to.
        PaperEditor secondEditor(*bar.note.session, bar.tools, true, nullptr);
        PaperToolBar second(&secondEditor);
        bar.tool(Tool::Eraser)->click();
        for (const auto &[kind, button] : second.toolButtons)
            QCOMPARE(button->isChecked(), kind == int(Tool::Eraser));
    }

    // The chosen entry has to change the editor's zoom, and the button's text has to follow.
    // Entries ending in " %" are the fixed steps and must match zoomSteps in number; named entries
    // such as "Actual Size" are not counted.
    void zoomControlsDriveTheEditor()
    {
        Bar bar;
        QMenu *menu = bar.toolbar.zoomButton->menu();
        QAction *twoHundred = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("200 %"))
                twoHundred = action;
        }
        QVERIFY(twoHundred);
        twoHundred->trigger();
        QCOMPARE(bar.editor.zoom(), 2.0);
        QCOMPARE(bar.toolbar.zoomButton->text(), QStringLiteral("200 %"));
        int steps = 0;
        for (QAction *action : menu->actions())
            steps += action->text().endsWith(QStringLiteral(" %")) ? 1 : 0;
        QCOMPARE(steps, int(zoomSteps.size()));
    }

    // Checks both directions: the action changes the tool state, and a change made on the state
    // directly unchecks the action.
    void theRecogniseSwitchFollowsTheToolState()
    {
        Bar bar;
        bar.toolbar.recogniseAction->trigger();
        QVERIFY(bar.tools.autoRecognize);
        bar.tools.setAutoRecognize(false);
        QVERIFY(!bar.toolbar.recogniseAction->isChecked());
    }

    // Both icons ask for the same code point, colour and size and differ in the fallback text
    // alone, so different images prove that the text is what gets drawn. The last case uses a
    // symbol instead of a letter.
    void glyphsFallBackToTheirText()
    {
        // No Windows icon font here: what is drawn is the fallback text, so two fallbacks differ.
        const QIcon a = glyphIcon(0xE90C, QStringLiteral("A"), Qt::black, 20);
        const QIcon b = glyphIcon(0xE90C, QStringLiteral("B"), Qt::black, 20);
        QVERIFY(hasInk(a));
        QVERIFY(hasInk(b));
        QVERIFY(a.pixmap(QSize(20, 20), 2.0).toImage() != b.pixmap(QSize(20, 20), 2.0).toImage());
        QVERIFY(hasInk(glyphIcon(0xE90C, QStringLiteral("\u25A4"), Qt::black, 20)));
    }
};

// The class with Q_OBJECT is declared in a .cpp, so the moc output has to be included below; Qt
// Test finds the test slots through the meta-object it defines.
VELM_TEST_MAIN(TestToolBar)

#include "tst_toolbar.moc"

} // namespace tst_toolbar
