/*
 * Drives the block handle's menu and the dragging of blocks by mouse in a NoteEditor, and compares
 * the resulting note with an expected text. The menu tests load a note from block notation, take
 * the unit at one entry, build its menu and then either flatten the menu to a string or trigger
 * the action at a path. The mouse tests show the editor first, because their points come from
 * laid-out block rectangles, and send events straight to the viewport. Saved bytes taken before a
 * change are the reference that an undo, or a drop without effect, must reproduce.
 */
#include "blocknotation.h"
#include "editorfixture.h"
#include "editorshapes.h"

#include "editor/core/noteeditor.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <memory>

namespace tst_handlesanddrags {

using velm::editor::MoveUnit;
using velm::editor::NoteEditor;

namespace {

// Drops the caret and selection marks so that a comparison covers the blocks alone: ":p:A^ |
// :p:[B]" becomes ":p:A | :p:B". The same characters inside a note's own text would go too, so
// rows compared this way must not use them as content.
QString withoutCursor(QString text)
{
    return text.remove(u'^').remove(u'[').remove(u']');
}

// The menu's entries: "!" before a disabled one, "-" for a separator, a submenu's entries in
// brackets after its title.
QString entries(const QMenu &menu)
{
    QStringList out;
    for (QAction *action : menu.actions()) {
        if (action->isSeparator()) {
            out.append(QStringLiteral("-"));
            continue;
        }
        QString text = (action->isEnabled() ? QString() : QStringLiteral("!")) + action->text();
        // The nested call joins with "|" as well, so that is changed to ";" to keep the two levels
        // apart: a submenu with two entries reads "Title[x;y]".
        if (QMenu *sub = action->menu())
            text += u'[' + entries(*sub).replace(u'|', u';') + u']';
        out.append(text);
    }
    return out.join(u'|');
}

// The action at a path of entry texts such as "Move to Position/At the End".
QAction *actionAt(const QMenu &menu, const QString &path)
{
    // One title is used up per level: "Move to Position/At the End" splits into the head "Move to
    // Position" and the rest "At the End", which the recursive call looks up in the submenu. A
    // title that contains a slash cannot be reached.
    const QString head = path.section(u'/', 0, 0);
    const QString rest = path.section(u'/', 1);
    for (QAction *action : menu.actions()) {
        if (action->text() != head)
            continue;
        if (rest.isEmpty())
            return action;
        // The first entry with the right title decides. If it opens no submenu although the path
        // goes on, the result is null, so callers check the pointer.
        return action->menu() ? actionAt(*action->menu(), rest) : nullptr;
    }
    return nullptr;
}

// The index counts document entries, in which a table is a single entry whatever its cells hold.
// It must be in range, because at() asserts on a bad index.
MoveUnit unitOfEntry(NoteEditor &editor, int entry)
{
    return editor.unitAt(editor.documentEntries().at(entry).position());
}

// The button is the one that changed and buttons are those held after the event: a drag move
// passes NoButton with LeftButton held, a release passes LeftButton with none held. Delivery is
// synchronous, so the editor's state can be read on the next line.
void mouse(NoteEditor &editor, QEvent::Type type, const QPoint &point, Qt::MouseButton button,
           Qt::MouseButtons buttons)
{
    QWidget *viewport = editor.viewport();
    QMouseEvent event(type, point, viewport->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// The rectangle is in document coordinates. The tests use its points as viewport points, which
// agrees only while the view is not scrolled, so their notes are kept short.
QRectF blockRect(NoteEditor &editor, int blockNumber)
{
    const QTextDocument *text = editor.QTextEdit::document();
    return text->documentLayout()->blockBoundingRect(text->findBlockByNumber(blockNumber));
}

void showEditor(NoteEditor &editor)
{
    editor.resize(600, 500);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
}

// Longer than the 39 characters a menu label keeps, so the label has to be cut.
const QString longText = QString(48, u'w');

} // namespace

// Qt Test calls each slot once for every row of the _data function with the same name. Each row
// builds its own editor, so no row depends on another.
class TestHandlesAndDrags : public QObject {
    Q_OBJECT

private slots:
    // What the handle menu offers for a unit, and which entries can act.
    void handleMenuEntries_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("expected");

        // Positions that would leave the unit where it is are not offered: for A that rules out
        // "Before A" and "Before B", which leaves "Before C" and the end.
        QTest::newRow("first block") << ":p:A | :p:B | :p:C" << 0
                                     << "!Move Up|Move Down|!Move to Top|Move to Bottom|"
                                        "Move to Position[Before “C”;At the End]";
        QTest::newRow("last block") << ":p:A | :p:B | :p:C" << 2
                                    << "Move Up|!Move Down|Move to Top|!Move to Bottom|"
                                       "Move to Position[Before “A”;Before “B”]";
        // With no other place to go, the position submenu is missing altogether rather than empty.
        QTest::newRow("the only block") << ":p:A" << 0 << "!Move Up|!Move Down|!Move to Top|!Move to Bottom";
        QTest::newRow("a list item may change its nesting")
            << "b1:p:A | b1:p:B" << 1
            << "Move Up|!Move Down|Move to Top|!Move to Bottom|"
               "Move to Position[Before “A”]|-|Indent|Outdent";
        QTest::newRow("labels: long text, empty paragraph, table")
            << ":p:" + longText + " | :p: | :table:t | :p:D" << 3
            << "Move Up|!Move Down|Move to Top|!Move to Bottom|Move to Position[Before “" +
                   longText.left(39) + "…”;Before “Untitled”;Before “Table”]";
    }

    void handleMenuEntries()
    {
        QFETCH(QString, note);
        QFETCH(int, entry);
        QFETCH(QString, expected);

        NoteEditor editor;
        blocknotation::load(editor, note);
        // The test owns the menu. It is declared after the editor, so it is destroyed first.
        const std::unique_ptr<QMenu> menu(editor.blockHandleMenu(unitOfEntry(editor, entry)));
        QCOMPARE(entries(*menu), expected);
    }

    // Each entry moves or renests the unit; one undo puts the note back.
    void handleMenuActions_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("after");

        QTest::newRow("move up") << ":p:A | :p:B | :p:C" << 2 << "Move Up"
                                 << ":p:A | :p:C | :p:B";
        // Entry 0 is A. Its nested A1 is not a sibling to step over, so moving down one place
        // passes B and takes both A and A1 along.
        QTest::newRow("move down takes the nested items along")
            << "b1:p:A | b1 b2:p:A1 | b1:p:B" << 0 << "Move Down"
            << "b1:p:B | b1:p:A | b1 b2:p:A1";
        QTest::newRow("move to top") << ":p:A | :p:B | :p:C" << 2 << "Move to Top"
                                     << ":p:C | :p:A | :p:B";
        QTest::newRow("move to bottom") << ":p:A | :p:B | :p:C" << 0 << "Move to Bottom"
                                        << ":p:B | :p:C | :p:A";
        QTest::newRow("move before a sibling") << ":p:A | :p:B | :p:C" << 2 << "Move to Position/Before “A”"
                                               << ":p:C | :p:A | :p:B";
        QTest::newRow("move to the end") << ":p:A | :p:B | :p:C" << 0 << "Move to Position/At the End"
                                         << ":p:B | :p:C | :p:A";
        QTest::newRow("a table moves down") << ":table:t | :p:A" << 0 << "Move Down"
                                            << ":p:A | :table:t";
        // The caret is in A while the menu belongs to entry 1, so only B may change its level.
        QTest::newRow("indent acts on the handle's item, not the cursor's")
            << "b1:p:A^ | b1:p:B" << 1 << "Indent"
            << "b1:p:A | b1 b2:p:B";
        // Outdenting from the first level leaves the list, so B becomes a plain paragraph.
        QTest::newRow("outdent") << "b1:p:A^ | b1:p:B" << 1 << "Outdent"
                                 << "b1:p:A | :p:B";
    }

    void handleMenuActions()
    {
        QFETCH(QString, note);
        QFETCH(int, entry);
        QFETCH(QString, path);
        QFETCH(QString, after);

        NoteEditor editor;
        blocknotation::load(editor, note);
        const QByteArray before = blocknotation::saved(editor);
        const std::unique_ptr<QMenu> menu(editor.blockHandleMenu(unitOfEntry(editor, entry)));
        QAction *action = actionAt(*menu, path);
        QVERIFY(action);
        // Triggering a disabled action does nothing, so this tells a disabled entry apart from one
        // that acts wrongly.
        QVERIFY(action->isEnabled());
        action->trigger();
        QCOMPARE(withoutCursor(blocknotation::describe(editor)), after);
        editor.QTextEdit::document()->undo();
        QCOMPARE(blocknotation::saved(editor), before);
    }

    // A click on a handle without dragging opens the menu at the handle; its entries act.
    void clickOnAHandle()
    {
        NoteEditor editor;
        blocknotation::load(editor, ":p:first | :p:second");
        showEditor(editor);
        const QPoint centre = blockRect(editor, 1).center().toPoint();
        // Hovering with no button held brings up the handle. Its rectangle is read from the
        // interaction state only after that, and its centre is where the click goes.
        mouse(editor, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
        QVERIFY(editor.interactionState().handle.showing);
        const QPoint press = editor.interactionState().handle.rect.center().toPoint();

        QString shown;
        // Queued before the click, because the comparison right after the release needs what it
        // records: it has to run while the menu is still open.
        QTimer::singleShot(0, &editor, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // Without a popup the recorded text stays empty, and the comparison after the click
            // reports that.
            if (!menu)
                return;
            shown = entries(*menu);
            if (QAction *up = actionAt(*menu, QStringLiteral("Move Up")))
                menu->setActiveAction(up);
            // Return chooses the active entry, which runs the move and closes the menu.
            QTest::keyClick(menu, Qt::Key_Return);
        });
        mouse(editor, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        mouse(editor, QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(shown, QStringLiteral("Move Up|!Move Down|Move to Top|!Move to Bottom|"
                                       "Move to Position[Before “first”]"));
        QCOMPARE(withoutCursor(blocknotation::describe(editor)), QStringLiteral(":p:second | :p:first"));
    }

    // Dragging an image with the mouse inside the note moves it where it is dropped, as one undo
    // step; a drop back on its own place, or outside the viewport, changes nothing.
    void dragAnImageWithinTheNote_data()
    {
        // Counts text blocks from 0: A is 0, the image 1, B 2 and C 3. Dropping at block 3
        // therefore puts the image between B and C.
        QTest::addColumn<int>("dropBlock");
        QTest::addColumn<bool>("outside");
        QTest::addColumn<QString>("after");

        QTest::newRow("down before the last paragraph") << 3 << false << "p:A ; p:B ; node(image) ; p:C";
        QTest::newRow("up to the top") << 0 << false << "node(image) ; p:A ; p:B ; p:C";
        QTest::newRow("released outside") << 3 << true << "p:A ; node(image) ; p:B ; p:C";
    }

    void dragAnImageWithinTheNote()
    {
        QFETCH(int, dropBlock);
        QFETCH(bool, outside);
        QFETCH(QString, after);

        // Declared before the editor, so the resources outlive the editor that was given a pointer
        // to them.
        editorshapes::Picture picture(Qt::red);
        NoteEditor editor;
        editor.setResourceProvider(&picture.resources);
        using editorshapes::para;
        editor.loadDocument(editorfixture::parsedDocument(editorshapes::doc(
            para("A") + R"(,{"type":"image","attrs":{"resourceId":"r1","displayWidth":100}},)" + para("B") +
            "," + para("C"))));
        showEditor(editor);
        const QByteArray before = blocknotation::saved(editor);

        const QPoint press = blockRect(editor, 1).center().toPoint();
        // Without an image under the press no drag could start, and the row that expects no change
        // would pass for the wrong reason.
        QVERIFY(editor.atomBlockAt(press).isValid());
        // Just below the top of the target paragraph: the image lands before it.
        QPoint drop = blockRect(editor, dropBlock).topLeft().toPoint() + QPoint(40, 2);
        if (outside)
            drop = QPoint(editor.viewport()->width() + 40, drop.y());
        mouse(editor, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        // Both moves stay inside the viewport with the left button held, also in the row that ends
        // outside. There only the release lies 40 pixels beyond the right edge.
        mouse(editor, QEvent::MouseMove, press + QPoint(0, 10), Qt::NoButton, Qt::LeftButton);
        mouse(editor, QEvent::MouseMove, QPoint(40, drop.y()), Qt::NoButton, Qt::LeftButton);
        mouse(editor, QEvent::MouseButtonRelease, drop, Qt::LeftButton, Qt::NoButton);

        QString shape = editorshapes::layout(editor);
        shape.remove(u'^').remove(u'*');
        QCOMPARE(shape, after);
        if (outside) {
            // The layout text leaves details out, so the saved bytes must match too. There is no
            // step to undo in this row.
            QCOMPARE(blocknotation::saved(editor), before);
            return;
        }
        editor.QTextEdit::document()->undo();
        QCOMPARE(blocknotation::saved(editor), before);
    }
};

VELM_TEST_MAIN(TestHandlesAndDrags)

#include "tst_handlesanddrags.moc"

} // namespace tst_handlesanddrags
