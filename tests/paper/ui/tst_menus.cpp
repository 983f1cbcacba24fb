// The Paper menu, the canvas's menu and a page row's menu as a user meets them: what they hold
// for the state of the note, and what their items do to it, saved and opened again.
#include "paper/ui/menus.h"

#include "paper/model/papers.h"
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

namespace tst_menus {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

// An item by its path of texts, "Template/Spacing/24 pt"; null when there is none.
QAction *item(QMenu &menu, const QString &path)
{
    // A part is matched against the whole item text, so an item whose text holds a slash cannot be
    // reached. "Template/Spacing/24 pt" becomes three parts, and each one before the last must
    // name an item that opens a submenu.
    const QStringList parts = path.split(QLatin1Char('/'));
    QMenu *level = &menu;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QAction *found = nullptr;
        for (QAction *action : level->actions()) {
            // Separators are skipped before texts are compared, and the first match wins. Where
            // two items of one level share a text, the later one is not reachable through this
            // helper.
            if (!action->isSeparator() && action->text() == parts[i]) {
                found = action;
                break;
            }
        }
        // The last part may itself name a submenu. What comes back then is the action that opens
        // it, which is why callers write item(menu, "Pen")->menu() to reach the level below, and
        // why isEnabled() on it tells about the submenu as a whole.
        if (!found || i == parts.size() - 1)
            return found;
        level = found->menu();
        // The path goes on but this item opens nothing, so there is no such path:
        // "Duplicate/Group" ends here with null, as a misspelt text does above.
        if (!level)
            return nullptr;
    }
    return nullptr;
}

// The menu's items as texts, "-" for a separator.
QStringList texts(const QMenu &menu)
{
    // One level only: a submenu counts as one entry under its title, and its content needs a call
    // of its own. Separators are kept, so a comparison also pins where the groups of the menu
    // begin and end.
    QStringList out;
    for (const QAction *action : menu.actions())
        out.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

// Every item that can be triggered, down through submenus, with its path.
void leaves(const QMenu &menu, const QString &prefix, QList<QPair<QString, QAction *>> &out)
{
    for (QAction *action : menu.actions()) {
        if (action->isSeparator())
            continue;
        // The path is built the way item() reads it, so a path listed here can be handed back to
        // item() to find the same action.
        const QString path = prefix.isEmpty() ? action->text() : prefix + u'/' + action->text();
        // An item with a submenu is replaced by what is inside it and is not listed itself, so
        // "Tool" never shows up in the result but "Tool/Lasso" does.
        if (action->menu())
            leaves(*action->menu(), path, out);
        else
            out.append({path, action});
    }
}

QStringList enabledLeaves(const QMenu &menu)
{
    // The flag read is the one on the leaf. Disabling the action that opens a submenu does not
    // disable the actions in it, so a leaf left enabled under a disabled submenu is still listed,
    // and the read-only test would fail on it.
    QList<QPair<QString, QAction *>> all;
    leaves(menu, QString(), all);
    QStringList out;
    for (const auto &[path, action] : all) {
        if (action->isEnabled())
            out.append(path);
    }
    return out;
}

QString oid(int n)
{
    // The same n gives the same id throughout a test, so a test can put an object, select it and
    // look for it later by number alone. canvasMenuItemsEdit also reads the number back out of the
    // first eight characters.
    return idOf(n);
}

// A rectangle recognised from a stroke, which can go back to ink.
paper::PaperShape recognisedShape(const QString &id, const QRectF &r)
{
    paper::PaperShape shape = rectShape(id, r);
    // The ink runs round the corners and ends on the point it began with, so the outline is
    // closed. For QRectF(10, 10, 80, 60) the points are (10,10), (90,10), (90,70), (10,70) and
    // (10,10) again. Having sourceInk is what sets this shape apart from a plain rectShape, and
    // "Revert to Ink" is enabled for it alone in the tables.
    shape.sourceInk = stroke(PaperEditor::placeholderStrokeId, {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft(), r.topLeft()});
    return shape;
}

std::vector<QString> objectIds(const paper::PaperPage &page)
{
    // The ids keep the order of page.objects, which runs from the bottom of the stack to the top,
    // so comparing two lists checks the stacking as well as which objects exist.
    std::vector<QString> ids;
    for (const paper::PaperObject &object : page.objects)
        ids.push_back(object.id());
    return ids;
}

// The selections the tables set up, by name.
enum class Setup { nothing, oneShape, twoShapes, twoGrouped, oneTextBox, recognised, textAndShape };

// Objects go into the note before they are selected, since the selection names them by id.
// Everything lands on the first page, which is also the page Open makes current.
void arrange(OpenNote &note, PaperEditor &editor, Setup setup)
{
    const QString page = note.pageId(0);
    switch (setup) {
    case Setup::nothing:
        // The page is not empty here: a shape exists but is not selected. Items that stay disabled
        // in this setup do so for want of a selection, not for want of objects.
        note.put({rectShape(oid(1), QRectF(10, 10, 50, 50))});
        break;
    case Setup::oneShape:
        note.put({rectShape(oid(1), QRectF(10, 10, 50, 50))});
        editor.select({oid(1)}, page);
        break;
    case Setup::twoShapes:
        note.put({rectShape(oid(1), QRectF(10, 10, 50, 50)), rectShape(oid(2), QRectF(100, 10, 50, 50))});
        editor.select({oid(1), oid(2)}, page);
        break;
    case Setup::twoGrouped:
        // The shared third argument, oid(9), is the group id that makes the two shapes one group.
        // It names no object on the page.
        note.put({rectShape(oid(1), QRectF(10, 10, 50, 50), oid(9)),
                  rectShape(oid(2), QRectF(100, 10, 50, 50), oid(9))});
        editor.select({oid(1), oid(2)}, page);
        break;
    case Setup::oneTextBox:
        note.put({textBox(oid(1), 40, 40, QStringLiteral("Milk"))});
        editor.select({oid(1)}, page);
        break;
    case Setup::recognised:
        note.put({recognisedShape(oid(1), QRectF(10, 10, 80, 60))});
        editor.select({oid(1)}, page);
        break;
    case Setup::textAndShape:
        // The text box comes first and so lies at the bottom. This is the setup for a mixed
        // selection, where items that suit one text box, such as "Edit Text", must not appear
        // although a text box is among the selected.
        note.put({textBox(oid(1), 40, 40, QStringLiteral("Milk")), rectShape(oid(2), QRectF(300, 300, 20, 20))});
        editor.select({oid(1), oid(2)}, page);
        break;
    }
}

// An open note with an editor over it.
struct Open {
    // The tool state is passed in and not owned, so it has to outlive this struct. The tests pass
    // the member of TestMenus, which lives longer than their local Open.
    explicit Open(PaperToolState &tools, int pages = 1, bool editable = true)
        : note(pages), editor(*note.session, tools, editable, nullptr)
    {
        // Tests count on starting at the first page; those that need another page current set it
        // themselves afterwards.
        editor.setCurrentPage(note.pageId(0));
    }
    // The note must stay declared above the editor. Members are built in this order and the editor
    // is constructed from *note.session; they are destroyed in reverse, so the editor goes while
    // the session it refers to still exists.
    OpenNote note;
    PaperEditor editor;
};

} // namespace

// Qt Test runs the private slots one by one. A slot with the suffix _data fills the table for the
// slot of the same name, which then runs once per row and reads its row with QFETCH. Each test
// builds its own note, editor and menus; the tool state is the one thing they share.
class TestMenus : public QObject {
    Q_OBJECT

    PaperToolState tools{false};

private slots:
    // Qt Test calls this before each test function and each row of its table. The tool state is a
    // member that survives from one to the next, so without the reset a row that picks the Marker
    // or turns recognition on would change the checks seen by later rows.
    void init()
    {
        tools.tool = int(Tool::Pen);
        tools.pen = int(Pen::Fountain);
        tools.eraserMode = int(EraserMode::Stroke);
        tools.autoRecognize = false;
    }

    void paperMenuHoldsItsItemsInOrder()
    {
        Open open(tools, 2);
        QMenu menu;
        fillPaperMenu(menu, open.editor, [] {});
        // This pins the top level including separators, so adding, moving or renaming an item
        // means changing this list. The entries that open submenus stand here by title, and their
        // contents are compared below.
        QCOMPARE(texts(menu),
                 (QStringList{"Tool", "Pen", "Eraser", "Recognise Shapes Automatically", "Insert Picture…", "-",
                              "Duplicate", "Group", "Ungroup", "Arrange", "Rotate", "Revert to Ink", "Edit Text", "-",
                              "Add Page", "Duplicate Page", "Bookmark Page", "Page Template", "Paper Colour",
                              "Delete Page", "Previous Page", "Next Page", "-", "Zoom In", "Zoom Out", "Actual Size",
                              "Fit Width"}));
        // item() returns the action that opens the submenu, and menu() gives the level below it. A
        // missing title would give a null pointer here, but the comparison above has already ended
        // the test in that case.
        QCOMPARE(texts(*item(menu, "Tool")->menu()),
                 (QStringList{"Lasso", "Pen", "Highlighter", "Eraser", "Text Box", "Sticky Note", "Shapes",
                              "Picture"}));
        QCOMPARE(texts(*item(menu, "Pen")->menu()), (QStringList{"Fountain Pen", "Ballpoint", "Pencil", "Marker"}));
        QCOMPARE(texts(*item(menu, "Eraser")->menu()),
                 (QStringList{"Stroke Eraser", "Precise Eraser", "Object Eraser"}));
        QCOMPARE(texts(*item(menu, "Arrange")->menu()),
                 (QStringList{"Bring to Front", "Bring Forward", "Send Backward", "Send to Back"}));
        QCOMPARE(texts(*item(menu, "Page Template")->menu()),
                 (QStringList{"Blank", "Ruled", "Grid", "Dot", "Engineering"}));
        QCOMPARE(texts(*item(menu, "Paper Colour")->menu()),
                 (QStringList{"White", "Cream", "Gray", "Blue", "Green", "Pink"}));
    }

    // The shortcuts are hints for keys the canvas handles: never window-wide.
    void shortcutsAreHintsOnly_data()
    {
        // The shortcuts are written in Qt's portable form, the same text on every platform, and
        // are parsed as such in the test.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shortcut");
        QTest::newRow("lasso") << "Tool/Lasso" << "L";
        QTest::newRow("picture tool") << "Tool/Picture" << "I";
        QTest::newRow("sticky tool") << "Tool/Sticky Note" << "N";
        QTest::newRow("duplicate") << "Duplicate" << "Ctrl+D";
        QTest::newRow("ungroup") << "Ungroup" << "Ctrl+Shift+G";
        QTest::newRow("to front") << "Arrange/Bring to Front" << "Ctrl+Shift+]";
        QTest::newRow("backward") << "Arrange/Send Backward" << "Ctrl+[";
        QTest::newRow("edit text") << "Edit Text" << "Return";
        QTest::newRow("add page") << "Add Page" << "Ctrl+Return";
        QTest::newRow("next page") << "Next Page" << "Ctrl+Down";
        QTest::newRow("zoom in") << "Zoom In" << "Ctrl+=";
        QTest::newRow("fit width") << "Fit Width" << "Ctrl+9";
        // An empty shortcut means that the item must show none: an empty text parses to an empty
        // key sequence, which equals that of an action without a shortcut.
        QTest::newRow("pencil") << "Pen/Pencil" << "";
        QTest::newRow("delete page") << "Delete Page" << "";
    }

    void shortcutsAreHintsOnly()
    {
        QFETCH(QString, path);
        QFETCH(QString, shortcut);
        Open open(tools);
        QMenu menu;
        fillPaperMenu(menu, open.editor, [] {});
        QAction *action = item(menu, path);
        QVERIFY2(action, qPrintable(path));
        QCOMPARE(action->shortcut(), QKeySequence(shortcut, QKeySequence::PortableText));
        // A QAction starts out with Qt::WindowShortcut, which would fire from anywhere in the
        // window and compete with the canvas for the key. The context is checked for the rows
        // without a shortcut too, so it has to be set on those items as well.
        QCOMPARE(action->shortcutContext(), Qt::WidgetShortcut);
    }

    // A read-only note: only Copy, navigation and zoom remain; the current tool still shows.
    void readOnlyLeavesNavigationZoomAndCopy()
    {
        // Two pages, so that a disabled "Delete Page" cannot be put down to the note having a
        // single page. The third argument makes the editor read-only.
        Open open(tools, 2, false);
        // The objects are put in through the note and not through the editor, which would refuse
        // the edit. Two are selected, so Duplicate, Group and Arrange would be enabled if the note
        // could be edited.
        open.note.put({rectShape(oid(1), QRectF(10, 10, 50, 50)), rectShape(oid(2), QRectF(100, 10, 50, 50))});
        open.editor.select({oid(1), oid(2)}, open.note.pageId(0));
        tools.tool = int(Tool::Highlighter);

        QMenu paperMenu;
        fillPaperMenu(paperMenu, open.editor, [] {});
        // Previous Page is in the list although the first page is current: the navigation items
        // are not disabled at the ends of the note, and triggering one there simply leaves the
        // page as it is.
        QCOMPARE(enabledLeaves(paperMenu), (QStringList{"Previous Page", "Next Page", "Zoom In", "Zoom Out",
                                                        "Actual Size", "Fit Width"}));
        // The Tool submenu must stay open to the user so the current tool can be seen in it, while
        // its items are disabled; the list above has already shown that no tool can be picked.
        QVERIFY(item(paperMenu, "Tool")->isEnabled());
        QVERIFY(item(paperMenu, "Tool/Highlighter")->isChecked());
        // These submenus are closed as a whole. enabledLeaves() looks at leaves alone, so the
        // state of the titles needs this check of its own.
        for (const char *whole : {"Pen", "Eraser", "Arrange", "Rotate", "Page Template", "Paper Colour"})
            QVERIFY2(!item(paperMenu, QLatin1String(whole))->isEnabled(), whole);

        QMenu canvasMenu;
        fillContextMenu(canvasMenu, open.editor, open.note.pageId(0), QPointF(20, 20));
        QCOMPARE(enabledLeaves(canvasMenu), QStringList{"Copy"});

        QMenu pageMenu;
        fillPageMenu(pageMenu, open.editor, open.note.pageId(1), nullptr);
        // An empty list of enabled leaves would also come from an empty menu, which is what a page
        // that is gone gets. This tells the two apart: the items are there, but none can be used.
        QVERIFY(!pageMenu.isEmpty());
        QCOMPARE(enabledLeaves(pageMenu), QStringList());
        QVERIFY(!item(pageMenu, "Template")->isEnabled());
        QVERIFY(!item(pageMenu, "Paper Colour")->isEnabled());

        // Triggered anyway, an edit is refused and the note stays as it was.
        const paper::Paper before = open.note.document().paper();
        // QAction::trigger() does nothing on a disabled action, so the item is enabled by force.
        // Only then does the request get as far as the code that has to refuse it.
        item(pageMenu, "Delete Page")->setEnabled(true);
        item(pageMenu, "Delete Page")->trigger();
        QVERIFY(open.note.document().paper() == before);
    }

    // What the selection enables in the Paper menu.
    void selectionEnablesItems_data()
    {
        // The enabled column lists which of the seven selection items must be on; those left out
        // must be off. Group needs two objects and stays on for two that are grouped already,
        // while Ungroup needs a group.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("enabled");
        const QStringList always{"Add Page", "Duplicate Page"};
        QTest::newRow("nothing") << Setup::nothing << QStringList{};
        QTest::newRow("one shape") << Setup::oneShape << QStringList{"Duplicate", "Arrange", "Rotate"};
        QTest::newRow("two shapes") << Setup::twoShapes << QStringList{"Duplicate", "Group", "Arrange", "Rotate"};
        QTest::newRow("two grouped") << Setup::twoGrouped
                                     << QStringList{"Duplicate", "Group", "Ungroup", "Arrange", "Rotate"};
        QTest::newRow("text box") << Setup::oneTextBox << QStringList{"Duplicate", "Arrange", "Rotate", "Edit Text"};
        QTest::newRow("recognised") << Setup::recognised
                                    << QStringList{"Duplicate", "Arrange", "Rotate", "Revert to Ink"};
    }

    void selectionEnablesItems()
    {
        QFETCH(Setup, setup);
        QFETCH(QStringList, enabled);
        Open open(tools);
        arrange(open.note, open.editor, setup);
        QMenu menu;
        fillPaperMenu(menu, open.editor, [] {});
        // The loop goes over every item that depends on the selection, not just the expected ones,
        // so a row also fails when something is enabled that should not be.
        for (const char *name : {"Duplicate", "Group", "Ungroup", "Arrange", "Rotate", "Revert to Ink", "Edit Text"}) {
            QAction *action = item(menu, QLatin1String(name));
            QVERIFY2(action, name);
            QCOMPARE(action->isEnabled(), enabled.contains(QLatin1String(name)));
        }
        // The items inside Rotate and Arrange must agree with the titles above them, so that
        // neither an enabled title leads to dead items nor the reverse.
        QCOMPARE(item(menu, "Rotate/Rotate Left 90°")->isEnabled(), enabled.contains("Rotate"));
        QCOMPARE(item(menu, "Arrange/Send to Back")->isEnabled(), enabled.contains("Arrange"));
        // One page: never deleted from the menu.
        QVERIFY(!item(menu, "Delete Page")->isEnabled());
    }

    // The Paper menu's object items change the note as they say, saved and opened again.
    void objectItemsEdit_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("path");
        QTest::newRow("group") << Setup::twoShapes << "Group";
        QTest::newRow("ungroup") << Setup::twoGrouped << "Ungroup";
        QTest::newRow("rotate right") << Setup::oneShape << "Rotate/Rotate Right 90°";
        QTest::newRow("rotate left") << Setup::oneShape << "Rotate/Rotate Left 90°";
        QTest::newRow("revert to ink") << Setup::recognised << "Revert to Ink";
        QTest::newRow("send to back") << Setup::twoShapes << "Arrange/Send to Back";
        QTest::newRow("edit text") << Setup::oneTextBox << "Edit Text";
    }

    void objectItemsEdit()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, path);
        Open open(tools);
        arrange(open.note, open.editor, setup);
        // The setup selects both shapes, and sending both to the back would leave their order as
        // it is. With the upper one alone selected, the order 1, 2 has to become 2, 1.
        if (setup == Setup::twoShapes && path.startsWith("Arrange"))
            open.editor.select({oid(2)}, open.note.pageId(0));
        // This is a copy by value, taken after the setup and before the trigger. A reference would
        // follow the note and make the comparisons below meaningless.
        const paper::PaperPage before = open.note.document().paper().pages.front();
        QMenu menu;
        fillPaperMenu(menu, open.editor, [] {});
        QAction *action = item(menu, path);
        QVERIFY2(action && action->isEnabled(), qPrintable(path));
        action->trigger();
        // The reference is fetched after the trigger, so it does not depend on the page list
        // staying where it was while the edit was made.
        const paper::PaperPage &after = open.note.document().paper().pages.front();
        const auto &objects = after.objects;
        if (path == "Group") {
            // Two empty groups would also be equal, so the first must be shown to have a group
            // before the two are compared.
            QVERIFY(objects[0].group().has_value());
            QCOMPARE(objects[0].group(), objects[1].group());
        } else if (path == "Ungroup") {
            QVERIFY(!objects[0].group() && !objects[1].group());
        } else if (path.startsWith("Rotate")) {
            // The test asks that the shape differs and keeps its identity: an edit that replaced
            // it with a new object under another id would fail. The angle itself is not compared,
            // so left and right pass on the same terms.
            QVERIFY(!(objects[0] == before.objects[0]));
            QCOMPARE(objects[0].id(), oid(1));
        } else if (path == "Revert to Ink") {
            // The stroke takes the place of the shape. A second object here would mean that the
            // shape was left lying beside its ink.
            QCOMPARE(objects.size(), std::size_t(1));
            QVERIFY(std::holds_alternative<paper::InkStroke>(objects[0]));
        } else if (path.startsWith("Arrange")) {
            QCOMPARE(objectIds(after), (std::vector<QString>{oid(2), oid(1)}));
        } else {
            // Editing starts on the box; the note itself is unchanged until the text is.
            QVERIFY(open.editor.textEditing().has_value());
            QCOMPARE(open.editor.textEditing()->box.id, oid(1));
            QVERIFY(after == before);
        }
        if (path != "Edit Text") {
            QVERIFY(!(after == before));
            // One item is one undo step, however many objects it touched. The count is of the
            // whole stack, so it also depends on arrange() adding no step of its own.
            QCOMPARE(open.note.document().undoStack().count(), 1);
        }
        QString why;
        QVERIFY2(reopensAsHeld(open.note, &why), qPrintable(why));
    }

    void toolItemsSetTheTool_data()
    {
        QTest::addColumn<int>("tool");
        // The rows come from allTools(), so a tool added there is tested without a change here,
        // under its key as the row's name.
        for (const int tool : allTools())
            QTest::newRow(qPrintable(toolKey(tool))) << tool;
    }

    void toolItemsSetTheTool()
    {
        QFETCH(int, tool);
        Open open(tools);
        // The starting tool is set before the menu is filled and before the spy exists, so this
        // assignment is not counted among the changes.
        tools.tool = int(Tool::Lasso);
        int pictures = 0;
        QMenu menu;
        fillPaperMenu(menu, open.editor, [&pictures] { ++pictures; });
        QAction *action = item(menu, QStringLiteral("Tool/") + toolName(tool));
        QVERIFY(action);
        QSignalSpy changed(&tools, &PaperToolState::changed);
        action->trigger();
        // Picture is a command, not a state: it calls the function passed to fillPaperMenu and
        // leaves the current tool alone. Being uncheckable, it cannot show itself as the current
        // tool either.
        if (tool == int(Tool::Picture)) {
            QVERIFY(!action->isCheckable());
            QCOMPARE(pictures, 1);
            QCOMPARE(tools.tool, int(Tool::Lasso));
            QCOMPARE(changed.count(), 0);
        } else {
            QVERIFY(action->isCheckable());
            QCOMPARE(pictures, 0);
            QCOMPARE(tools.tool, tool);
            // This holds for the Lasso row as well, where the tool is already Lasso: picking a
            // tool announces exactly one change even if the value stays the same.
            QCOMPARE(changed.count(), 1);
            // Checks are worked out when a menu is filled, and a checkable action may flip its own
            // mark when triggered. A second menu shows what the tool state says.
            QMenu again;
            fillPaperMenu(again, open.editor, [] {});
            QVERIFY(item(again, QStringLiteral("Tool/") + toolName(tool))->isChecked());
            // The old tool must have lost its check, except in the row where Lasso is both the old
            // tool and the new one.
            QVERIFY(!item(again, "Tool/Lasso")->isChecked() || tool == int(Tool::Lasso));
        }
        item(menu, "Insert Picture…")->trigger();
        // "Insert Picture…" calls the same function as the Picture tool. In the Picture row that
        // makes 1 + 1 = 2 calls, in the others 0 + 1 = 1.
        QCOMPARE(pictures, tool == int(Tool::Picture) ? 2 : 1);
    }

    // A pen is checked only while the Pen tool is current; an eraser mode whatever the tool.
    void penAndEraserChecks_data()
    {
        QTest::addColumn<int>("tool");
        QTest::newRow("pen current") << int(Tool::Pen);
        QTest::newRow("lasso current") << int(Tool::Lasso);
    }

    void penAndEraserChecks()
    {
        QFETCH(int, tool);
        Open open(tools);
        tools.tool = tool;
        tools.pen = int(Pen::Pencil);
        tools.eraserMode = int(EraserMode::Object);
        QMenu menu;
        fillPaperMenu(menu, open.editor, [] {});
        // The pen is Pencil in both rows, but with Lasso current the Pen submenu shows no check
        // for it. The eraser mode below is checked in both rows, although Eraser is the tool in
        // neither.
        QCOMPARE(item(menu, "Pen/Pencil")->isChecked(), tool == int(Tool::Pen));
        QVERIFY(!item(menu, "Pen/Marker")->isChecked());
        QVERIFY(item(menu, "Eraser/Object Eraser")->isChecked());
        QVERIFY(!item(menu, "Eraser/Stroke Eraser")->isChecked());

        // Picking a pen also makes Pen the current tool, and picking an eraser mode makes Eraser
        // current. In the "lasso current" row this is what takes the user out of the lasso.
        item(menu, "Pen/Marker")->trigger();
        QCOMPARE(tools.pen, int(Pen::Marker));
        QCOMPARE(tools.tool, int(Tool::Pen));
        item(menu, "Eraser/Precise Eraser")->trigger();
        QCOMPARE(tools.eraserMode, int(EraserMode::Partial));
        QCOMPARE(tools.tool, int(Tool::Eraser));

        QVERIFY(!item(menu, "Recognise Shapes Automatically")->isChecked());
        item(menu, "Recognise Shapes Automatically")->trigger();
        QVERIFY(tools.autoRecognize);
        // The value at trigger time is what flips, not the one the menu was filled with.
        item(menu, "Recognise Shapes Automatically")->trigger();
        QVERIFY(!tools.autoRecognize);
    }

    // Page items of the Paper menu (on the current page) and of a page row's menu (on its page):
    // each edits the note as it says, and the note reads back as shown.
    void pageItemsEditTheNote_data()
    {
        // pageMenu tells which menu is filled: a page row's or the Paper menu. pages is the number
        // of pages after the item, out of three before it, so 4 stands for an added page, 2 for a
        // deleted one and 3 for a change in place.
        QTest::addColumn<bool>("pageMenu");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<bool>("bookmark");
        // The target is the second of three pages; its attributes after the item, "" for none.
        QTest::newRow("add page") << false << "Add Page" << 4 << "" << "" << 0.0 << false;
        QTest::newRow("duplicate page") << false << "Duplicate Page" << 4 << "" << "" << 0.0 << false;
        QTest::newRow("bookmark") << false << "Bookmark Page" << 3 << "" << "" << 0.0 << true;
        QTest::newRow("template") << false << "Page Template/Grid" << 3 << "grid" << "" << 0.0 << false;
        QTest::newRow("colour") << false << "Paper Colour/Blue" << 3 << "" << "blue" << 0.0 << false;
        QTest::newRow("delete") << false << "Delete Page" << 2 << "" << "" << 0.0 << false;
        QTest::newRow("row add after") << true << "Add Page After" << 4 << "" << "" << 0.0 << false;
        QTest::newRow("row duplicate") << true << "Duplicate Page" << 4 << "" << "" << 0.0 << false;
        QTest::newRow("row bookmark") << true << "Bookmark" << 3 << "" << "" << 0.0 << true;
        QTest::newRow("row template") << true << "Template/Dot" << 3 << "dot" << "" << 0.0 << false;
        // The spacing is set on a page that names no template, and the template must still be
        // absent afterwards: choosing a spacing does not pick a template along with it.
        QTest::newRow("row spacing") << true << "Template/Spacing/24 pt" << 3 << "" << "" << 24.0 << false;
        QTest::newRow("row colour") << true << "Paper Colour/Cream" << 3 << "" << "cream" << 0.0 << false;
        QTest::newRow("row delete") << true << "Delete Page" << 2 << "" << "" << 0.0 << false;
    }

    void pageItemsEditTheNote()
    {
        QFETCH(bool, pageMenu);
        QFETCH(QString, path);
        QFETCH(int, pages);
        QFETCH(QString, templateName);
        QFETCH(QString, tint);
        QFETCH(double, spacing);
        QFETCH(bool, bookmark);
        Open open(tools, 3);
        const QString target = open.note.pageId(1);
        const QString last = open.note.pageId(2);
        // The page menu acts on its row whatever page is current.
        open.editor.setCurrentPage(pageMenu ? last : target);
        // The one object on the target page makes a copied page distinguishable from a fresh one,
        // and shows that the other edits leave the page's content in place.
        open.note.put({rectShape(oid(1), QRectF(10, 10, 50, 50))}, 1);
        QMenu menu;
        if (pageMenu)
            fillPageMenu(menu, open.editor, target, nullptr);
        else
            fillPaperMenu(menu, open.editor, [] {});
        QAction *action = item(menu, path);
        QVERIFY2(action, qPrintable(path));
        QVERIFY(action->isEnabled());
        action->trigger();

        const auto &now = open.note.document().paper().pages;
        QCOMPARE(int(now.size()), pages);
        // Two pages are left in the delete rows alone. The count does not say which page went, so
        // the target is looked up by id.
        if (pages == 2) {
            QVERIFY(!open.editor.page(target));
        } else {
            // In the remaining rows the target is still second, since new pages are inserted
            // behind it and not before it.
            const paper::PaperPage &page = now[1];
            QCOMPARE(page.id, target);
            // An attribute the page does not have reads as "" or 0.0 here, which is how the table
            // writes "none". The columns that a row does not mean to change are compared too, so a
            // template item that also set a tint would fail.
            QCOMPARE(page.templateName.value_or(QString()), templateName);
            QCOMPARE(page.tint.value_or(QString()), tint);
            QCOMPARE(page.spacing.value_or(0.0), spacing);
            QCOMPARE(page.bookmark, bookmark);
            // Nothing else of the page changed.
            QCOMPARE(page.margin, false);
            QCOMPARE(objectIds(page), std::vector<QString>{oid(1)});
        }
        if (pages == 4) {
            // The new page comes right after the target, and a duplicate carries its objects.
            QCOMPARE(now[0].id, open.note.pageId(0));
            // With four pages the order must be first, target, new page, last. Checking both ends
            // and the target at index 1 leaves index 2 for the new page.
            QCOMPARE(now[3].id, last);
            QCOMPARE(now[2].objects.size(), std::size_t(path.contains("Duplicate") ? 1 : 0));
            // The new page becomes current. In the row menu cases the last page was current
            // before, so the editor has to move there even though the item was used on another
            // page's row.
            QCOMPARE(open.editor.currentPageId(), now[2].id);
        }
        QString why;
        QVERIFY2(reopensAsHeld(open.note, &why), qPrintable(why));
    }

    // A page with nothing of its own checks Blank, White and no spacing; a page's own values check theirs.
    void pageChecksFollowThePage_data()
    {
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<double>("spacing");
        QTest::newRow("nothing of its own") << "" << "" << 0.0;
        QTest::newRow("ruled pink 20") << "ruled" << "pink" << 20.0;
        QTest::newRow("engineering green 32") << "engineering" << "green" << 32.0;
    }

    void pageChecksFollowThePage()
    {
        QFETCH(QString, templateName);
        QFETCH(QString, tint);
        QFETCH(double, spacing);
        Open open(tools, 2);
        const QString page = open.note.pageId(0);
        // The first row skips the call and leaves the page exactly as the fixture made it, which
        // is the case of a page without values of its own.
        if (!templateName.isEmpty())
            open.editor.setPage(page, templateName, tint, spacing, std::nullopt);
        // All checked texts are collected, not the first alone, so a submenu with two checks at
        // once, or with none where one is due, fails the comparison.
        const auto checked = [](QMenu &menu, const QString &path) {
            QStringList out;
            for (QAction *action : item(menu, path)->menu()->actions()) {
                if (action->isChecked())
                    out.append(action->text());
            }
            return out;
        };
        // Names are stored in lower case and shown with a capital: "ruled" becomes "Ruled". This
        // holds for templates and tints alike.
        const auto title = [](const QString &name) { return name.left(1).toUpper() + name.mid(1); };
        const QString wantTemplate = templateName.isEmpty() ? QStringLiteral("Blank") : title(templateName);
        const QString wantTint = tint.isEmpty() ? QStringLiteral("White") : title(tint);

        QMenu paperMenu;
        fillPaperMenu(paperMenu, open.editor, [] {});
        QCOMPARE(checked(paperMenu, "Page Template"), QStringList{wantTemplate});
        QCOMPARE(checked(paperMenu, "Paper Colour"), QStringList{wantTint});

        QMenu pageMenu;
        fillPageMenu(pageMenu, open.editor, page, nullptr);
        QCOMPARE(checked(pageMenu, "Template"), QStringList{wantTemplate});
        QCOMPARE(checked(pageMenu, "Paper Colour"), QStringList{wantTint});
        // Unlike the template and the colour, spacing has no item that stands for "none", so a
        // page without one leaves the submenu unchecked. A spacing of 20.0 is formatted as "20
        // pt", without decimals.
        QCOMPARE(checked(pageMenu, "Template/Spacing"),
                 spacing > 0 ? QStringList{QStringLiteral("%1 pt").arg(spacing)} : QStringList());
        QCOMPARE(texts(*item(pageMenu, "Template/Spacing")->menu()),
                 (QStringList{"16 pt", "20 pt", "24 pt", "32 pt"}));
    }

    void marginFlips_data()
    {
        QTest::addColumn<bool>("before");
        QTest::newRow("off to on") << false;
        QTest::newRow("on to off") << true;
    }

    void marginFlips()
    {
        QFETCH(bool, before);
        Open open(tools, 2);
        // The second page is used while the first is current, so the row menu has to read and
        // change the page it was given.
        const QString page = open.note.pageId(1);
        open.editor.setPage(page, QStringLiteral("ruled"), std::nullopt, 24.0, before);
        QMenu menu;
        fillPageMenu(menu, open.editor, page, nullptr);
        QAction *margin = item(menu, "Template/Margin");
        QVERIFY(margin->isCheckable());
        // The check shows the margin as it was when the menu was filled; the trigger then has to
        // store the opposite. Running both directions rules out an item that just sets the margin.
        QCOMPARE(margin->isChecked(), before);
        margin->trigger();
        const paper::PaperPage *now = open.editor.page(page);
        QCOMPARE(now->margin, !before);
        // Only the margin moved.
        QCOMPARE(now->templateName, std::optional<QString>(QStringLiteral("ruled")));
        QCOMPARE(now->spacing, std::optional<double>(24.0));
        QString why;
        QVERIFY2(reopensAsHeld(open.note, &why), qPrintable(why));
    }

    void oneNotePageIsNeverDeleted()
    {
        // Both menus keep to the rule that a note has at least one page, and both show it by
        // disabling the item.
        Open open(tools, 1);
        QMenu paperMenu;
        fillPaperMenu(paperMenu, open.editor, [] {});
        QVERIFY(!item(paperMenu, "Delete Page")->isEnabled());
        QMenu pageMenu;
        fillPageMenu(pageMenu, open.editor, open.note.pageId(0), nullptr);
        QVERIFY(!item(pageMenu, "Delete Page")->isEnabled());
    }

    void canvasMenuWithNothingSelected_data()
    {
        QTest::addColumn<bool>("bookmarked");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("bookmarkText");
        QTest::newRow("plain page") << false << true << "Bookmark Page";
        QTest::newRow("bookmarked page") << true << true << "Remove Bookmark";
        // Here the real page is bookmarked but the menu is asked for an id the note does not have.
        // It must fall back to "Bookmark Page" and not take its text from some other page.
        QTest::newRow("gone page") << true << false << "Bookmark Page";
    }

    void canvasMenuWithNothingSelected()
    {
        QFETCH(bool, bookmarked);
        QFETCH(bool, known);
        QFETCH(QString, bookmarkText);
        Open open(tools, 2);
        const QString page = open.note.pageId(1);
        if (bookmarked)
            open.editor.toggleBookmark(page);
        const QString asked = known ? page : idOf(77);
        QMenu menu;
        fillContextMenu(menu, open.editor, asked, QPointF(30, 30));
        QCOMPARE(texts(menu), (QStringList{"Paste", "-", "Add Page", bookmarkText}));
        QCOMPARE(item(menu, "Paste")->shortcut(), QKeySequence(QStringLiteral("Ctrl+V")));

        item(menu, bookmarkText)->trigger();
        // With a known page the item flips the bookmark. With an unknown one the real page keeps
        // what it had, which is true in that row, so an edit that hit the wrong page would show.
        QCOMPARE(open.editor.page(page)->bookmark, known ? !bookmarked : bookmarked);
        item(menu, "Add Page")->trigger();
        // Adding a page works in all three rows, also when the menu was opened for an unknown
        // page: two pages become three.
        QCOMPARE(open.note.document().paper().pages.size(), std::size_t(3));
        QString why;
        QVERIFY2(reopensAsHeld(open.note, &why), qPrintable(why));
    }

    void canvasMenuFollowsTheSelection_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("items");
        // head and arrangeItems are common to all rows. What differs is the part between them,
        // where "Edit Text" or "Revert to Ink" comes in front of Group, and the sticky colours at
        // the end whenever a text box is selected.
        const QStringList head{"Cut", "Copy", "Paste", "Duplicate", "Delete", "-"};
        const QStringList arrangeItems{"-", "Bring to Front", "Bring Forward", "Send Backward", "Send to Back"};
        QTest::newRow("shape") << Setup::oneShape << head + QStringList{"Group", "Ungroup"} + arrangeItems;
        QTest::newRow("text box") << Setup::oneTextBox
                                  << head + QStringList{"Edit Text", "Group", "Ungroup"} + arrangeItems +
                                         QStringList{"-", "Sticky Note Colour"};
        QTest::newRow("recognised shape") << Setup::recognised
                                          << head + QStringList{"Revert to Ink", "Group", "Ungroup"} + arrangeItems;
        QTest::newRow("text box and shape")
            << Setup::textAndShape
            << head + QStringList{"Group", "Ungroup"} + arrangeItems + QStringList{"-", "Sticky Note Colour"};
    }

    void canvasMenuFollowsTheSelection()
    {
        QFETCH(Setup, setup);
        QFETCH(QStringList, items);
        Open open(tools);
        arrange(open.note, open.editor, setup);
        QMenu menu;
        fillContextMenu(menu, open.editor, open.note.pageId(0), QPointF(5, 5));
        QCOMPARE(texts(menu), items);
        // Of these setups textAndShape alone selects two objects, so it alone can be grouped. None
        // of them holds a group, hence the plain check on Ungroup.
        QCOMPARE(item(menu, "Group")->isEnabled(), setup == Setup::textAndShape);
        QVERIFY(!item(menu, "Ungroup")->isEnabled());
        // Rows without a text box have no such item and skip this block; the comparison of the
        // texts above has already settled whether it should be there.
        if (QAction *sticky = item(menu, "Sticky Note Colour")) {
            QStringList colours{"None (Text Box)"};
            for (const QString &name : stickyColors())
                colours.append(name.left(1).toUpper() + name.mid(1));
            QCOMPARE(texts(*sticky->menu()), colours);
            // The colours are commands, not states, so the colour a box has now is not marked.
            for (QAction *each : sticky->menu()->actions())
                QVERIFY(!each->isCheckable());
        }
    }

    // The canvas menu's edits, each saved and opened again.
    void canvasMenuItemsEdit_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("sticky");
        // Objects 1 (text box, selected), 2 and 3 (shapes) from the bottom.
        QTest::newRow("to front") << "Bring to Front" << QStringList{"2", "3", "1"} << "";
        QTest::newRow("forward") << "Bring Forward" << QStringList{"2", "1", "3"} << "";
        QTest::newRow("delete") << "Delete" << QStringList{"2", "3"} << "";
        QTest::newRow("sticky pink") << "Sticky Note Colour/Pink" << QStringList{"1", "2", "3"} << "pink";
        QTest::newRow("sticky none") << "Sticky Note Colour/None (Text Box)" << QStringList{"1", "2", "3"} << "";
    }

    void canvasMenuItemsEdit()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, order);
        QFETCH(QString, sticky);
        Open open(tools);
        // The box starts as a yellow sticky note, so a change to pink, a change to none and no
        // change at all can be told apart afterwards. It is put in first and therefore lies below
        // both shapes.
        open.note.put({textBox(oid(1), 40, 40, QStringLiteral("Milk"), QStringLiteral("yellow")),
                       rectShape(oid(2), QRectF(10, 10, 50, 50)), rectShape(oid(3), QRectF(300, 300, 20, 20))});
        open.editor.select({oid(1)}, open.note.pageId(0));
        QMenu menu;
        fillContextMenu(menu, open.editor, open.note.pageId(0), QPointF(45, 45));
        QAction *action = item(menu, path);
        QVERIFY2(action, qPrintable(path));
        action->trigger();
        const paper::PaperPage &page = open.note.document().paper().pages.front();
        QStringList now;
        for (const paper::PaperObject &object : page.objects)
            now.append(QString::number(object.id().left(8).toInt()));
        QCOMPARE(now, order);
        for (const paper::PaperObject &object : page.objects) {
            // An empty sticky column has two meanings. For "Bring to Front" the item has nothing
            // to do with colours and yellow must survive; for "None (Text Box)" the colour must be
            // gone. The path decides which applies. After "Delete" no text box is left and nothing
            // is compared.
            if (const auto *box = std::get_if<paper::PaperTextBox>(&object))
                QCOMPARE(box->sticky.value_or(QString()), sticky.isEmpty() && !path.startsWith("Sticky")
                                                              ? QStringLiteral("yellow")
                                                              : sticky);
        }
        QString why;
        QVERIFY2(reopensAsHeld(open.note, &why), qPrintable(why));
    }

    // The selection at trigger time counts, not the one the menu was filled with.
    void itemsActOnTheSelectionWhenTriggered()
    {
        Open open(tools);
        open.note.put({rectShape(oid(1), QRectF(10, 10, 50, 50)), rectShape(oid(2), QRectF(100, 10, 50, 50))});
        open.editor.select({oid(1)}, open.note.pageId(0));
        QMenu menu;
        fillContextMenu(menu, open.editor, open.note.pageId(0), QPointF(20, 20));
        // The menu was filled for object 1, but object 2 is selected by the time of the trigger.
        // Object 2 has to go and object 1 has to stay.
        open.editor.select({oid(2)}, open.note.pageId(0));
        item(menu, "Delete")->trigger();
        QCOMPARE(objectIds(open.note.document().paper().pages.front()), std::vector<QString>{oid(1)});
        // With nothing selected any more, the item changes nothing.
        open.editor.clearSelection();
        item(menu, "Delete")->trigger();
        QCOMPARE(objectIds(open.note.document().paper().pages.front()), std::vector<QString>{oid(1)});
    }

    void navigationAndZoomItems()
    {
        Open open(tools, 3);
        QMenu menu;
        fillPaperMenu(menu, open.editor, [] {});
        // The first page is current, so there is nothing before it and the page must stay the same
        // instead of wrapping round to the last.
        item(menu, "Previous Page")->trigger();
        QCOMPARE(open.editor.currentPageId(), open.note.pageId(0));
        // From the first of three pages, the first two triggers lead to the second and third page.
        // The third trigger has nowhere to go and must stay on the last.
        item(menu, "Next Page")->trigger();
        item(menu, "Next Page")->trigger();
        item(menu, "Next Page")->trigger();
        QCOMPARE(open.editor.currentPageId(), open.note.pageId(2));
        item(menu, "Zoom In")->trigger();
        QVERIFY(open.editor.zoom() > 1);
        // Zooming is tried in both directions from 1.0, so each way back starts from a different
        // side: Actual Size from above, Fit Width from below.
        item(menu, "Actual Size")->trigger();
        QCOMPARE(open.editor.zoom(), 1.0);
        item(menu, "Zoom Out")->trigger();
        QVERIFY(open.editor.zoom() < 1);
        item(menu, "Fit Width")->trigger();
        QCOMPARE(open.editor.zoom(), 1.0);
    }

    // The Paper menu's page items act on the page current when it was filled.
    void paperMenuKeepsItsPage()
    {
        Open open(tools, 3);
        open.editor.setCurrentPage(open.note.pageId(1));
        QMenu menu;
        fillPaperMenu(menu, open.editor, [] {});
        // The current page changes between filling and triggering. Page items stay with the page
        // they were shown for, unlike the selection items, which look at the selection when
        // triggered.
        open.editor.setCurrentPage(open.note.pageId(2));
        item(menu, "Paper Colour/Green")->trigger();
        QCOMPARE(open.editor.page(open.note.pageId(1))->tint, std::optional<QString>(QStringLiteral("green")));
        QCOMPARE(open.editor.page(open.note.pageId(2))->tint, std::nullopt);
    }

    void gonePageGivesAnEmptyRowMenu()
    {
        Open open(tools, 2);
        QMenu unknown;
        // The menu is left with no actions at all, not with disabled ones, so a caller can use
        // isEmpty() to tell that there is nothing to show.
        fillPageMenu(unknown, open.editor, idOf(55), nullptr);
        QVERIFY(unknown.actions().isEmpty());

        // A row menu left open while its page goes: its items change nothing.
        const QString page = open.note.pageId(1);
        QMenu stale;
        fillPageMenu(stale, open.editor, page, nullptr);
        open.editor.deletePage(page);
        // The copy is taken after the page was deleted, so the deletion itself is not counted as a
        // change made by the items below.
        const paper::Paper before = open.note.document().paper();
        // These items were enabled when the page existed and still are, so their triggers go
        // through. Each has to find that its page is gone and leave the note alone.
        for (const char *path : {"Bookmark", "Template/Grid", "Template/Margin", "Paper Colour/Blue", "Duplicate Page"})
            item(stale, QLatin1String(path))->trigger();
        QVERIFY(open.note.document().paper() == before);
        QMenu gone;
        fillPageMenu(gone, open.editor, page, nullptr);
        QVERIFY(gone.actions().isEmpty());
    }

    // Rename… asks for the title and renames; a cancelled dialog changes nothing.
    void renameFromTheRowMenu_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("label");
        QTest::newRow("accepted") << true << "Shopping";
        QTest::newRow("cancelled") << false << "";
    }

    void renameFromTheRowMenu()
    {
        QFETCH(bool, accept);
        QFETCH(QString, label);
        Open open(tools, 2);
        const QString page = open.note.pageId(1);
        QWidget parent;
        QMenu menu;
        fillPageMenu(menu, open.editor, page, &parent);
        QString seenLabel;
        QString seenTitle;
        QWidget *seenParent = nullptr;
        // The timer has to be set before the trigger. The dialog is modal and trigger() does not
        // return until it is closed, so the code that answers it must run from inside the dialog's
        // own event loop.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // The values are recorded here and compared after the dialog has closed. A failed
            // QCOMPARE returns from the lambda at once, which at this point would leave the dialog
            // open and the test waiting. If no dialog is found they stay empty, and the
            // comparisons below fail.
            seenLabel = dialog->labelText();
            seenTitle = dialog->windowTitle();
            seenParent = dialog->parentWidget();
            if (accept) {
                auto *edit = dialog->findChild<QLineEdit *>();
                // Whatever the field is filled with is selected first, so the typed text replaces
                // it instead of being added to it.
                edit->selectAll();
                QTest::keyClicks(edit, QStringLiteral("Shopping"));
                QTest::keyClick(edit, Qt::Key_Return);
            } else {
                QTest::keyClick(dialog, Qt::Key_Escape);
            }
        });
        item(menu, "Rename…")->trigger();
        QCOMPARE(seenTitle, QStringLiteral("Rename Page"));
        QCOMPARE(seenLabel, QStringLiteral("Page title:"));
        QCOMPARE(seenParent, &parent);
        // After Escape the label must still be absent, which reads as the empty text of the
        // "cancelled" row.
        QCOMPARE(open.editor.page(page)->label.value_or(QString()), label);
        QString why;
        QVERIFY2(reopensAsHeld(open.note, &why), qPrintable(why));
    }

    // A right click over an object that is not selected selects it first; over empty paper it
    // clears the selection; a selection on the same page is kept.
    void canvasRightClickSelectsFirst_data()
    {
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QStringList>("selectedBefore");
        QTest::addColumn<QStringList>("selectedAfter");
        QTest::addColumn<QStringList>("items");
        const QStringList withSelection{"Cut", "Copy", "Paste", "Duplicate", "Delete"};
        // The first shape covers x from 10 to 60, so x = 10.5 at y = 30 lies practically on its
        // left edge. The point is meant to hit the outline, not the middle of the shape.
        QTest::newRow("object outline") << QPointF(10.5, 30) << QStringList{} << QStringList{oid(1)} << withSelection;
        QTest::newRow("empty paper") << QPointF(400, 500) << QStringList{} << QStringList{}
                                     << QStringList{"Paste", "-", "Add Page", "Bookmark Page"};
        // The click is at the same empty spot as in the row above, far from the selected shape.
        // Here a selection exists on the page, and it must still be there afterwards with the menu
        // that belongs to it.
        QTest::newRow("kept selection") << QPointF(400, 500) << QStringList{oid(2)} << QStringList{oid(2)}
                                        << withSelection;
    }

    void canvasRightClickSelectsFirst()
    {
        QFETCH(QPointF, at);
        QFETCH(QStringList, selectedBefore);
        QFETCH(QStringList, selectedAfter);
        QFETCH(QStringList, items);
        Open open(tools);
        open.note.put({rectShape(oid(1), QRectF(10, 10, 50, 50)), rectShape(oid(2), QRectF(200, 10, 50, 50))});
        if (!selectedBefore.isEmpty())
            open.editor.select(selectedBefore, open.note.pageId(0));
        PaperCanvas canvas(open.editor);
        canvas.resize(700, 900);
        canvas.show();
        // The position of the page within the canvas is needed next, so the window has to be on
        // screen at its final size before a point is mapped.
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        const QPoint local = canvas.mapFromPage(open.note.pageId(0), at).toPoint();
        QStringList shown;
        bool popped = false;
        // The menu runs its own event loop inside the handling of the event, so sendEvent() does
        // not return until it is closed. The timer fires in that loop, reads the menu and closes
        // it.
        QTimer::singleShot(0, this, [&] {
            auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!popup)
                return;
            popped = true;
            shown = texts(*popup);
            QCOMPARE(popup->parentWidget(), &canvas);
            popup->close();
        });
        // The event carries the point twice, in the viewport's coordinates and in those of the
        // screen. Both have to come from the same local point for the click and the menu to agree
        // on the place.
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, canvas.viewport()->mapToGlobal(local));
        QApplication::sendEvent(canvas.viewport(), &event);
        // Without this check a menu that never opened would go unnoticed in the selection
        // comparison, and the texts would fail without telling why.
        QVERIFY(popped);
        QCOMPARE(open.editor.selection(), selectedAfter);
        // The expected list is compared with the start of the menu, since with a selection further
        // items follow the five named here. A menu that is shorter than the list still fails.
        QCOMPARE(shown.mid(0, items.size()), items);
    }

    // Outside every page no menu shows.
    void canvasRightClickBesideThePages()
    {
        Open open(tools);
        PaperCanvas canvas(open.editor);
        canvas.resize(1400, 900);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        // The point is 12 units to the left of the page's left edge, level with its upper part, so
        // it is on the canvas but on no page. The wide canvas leaves room beside the page.
        const QPoint local = canvas.mapFromPage(open.note.pageId(0), QPointF(-12, 20)).toPoint();
        bool popped = false;
        // If a menu does open, it is closed from here, so the test fails on popped instead of
        // waiting for someone to dismiss the menu.
        QTimer::singleShot(0, this, [&] {
            if (QWidget *popup = QApplication::activePopupWidget()) {
                popped = true;
                popup->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, canvas.viewport()->mapToGlobal(local));
        QApplication::sendEvent(canvas.viewport(), &event);
        // With no menu there was no inner event loop, so the timer may still be waiting. It is
        // given its turn here, while popped, which the lambda holds by reference, still exists.
        QCoreApplication::processEvents();
        QVERIFY(!popped);
        // Events start out accepted, so the canvas has to ignore this one explicitly; a widget
        // further up can then handle the click.
        QVERIFY(!event.isAccepted());
    }
};

VELM_TEST_MAIN(TestMenus)

#include "tst_menus.moc"

} // namespace tst_menus
