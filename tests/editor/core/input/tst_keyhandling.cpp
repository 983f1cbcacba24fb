/*
 * Sends keys to a NoteEditor and checks what they do to paragraphs, table cells, folds and a
 * running drag. Notes are built as document JSON by small functions, with ^ in the text marking
 * the caret, and keys are written as names separated by single spaces. keyNamed() turns a name
 * into the parts of a key event and press() delivers it. The results are read back as a layout
 * string, as cell formats or as the editor's entries, and some tests also require that the edited
 * note still converts to a document.
 */
#include "editorfixture.h"
#include "editorshapes.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace tst_keyhandling {

using editorshapes::code;
using editorshapes::doc;
using editorshapes::layout;
using editorshapes::list;
using editorshapes::para;
using editorshapes::quote;
using velm::editor::NoteEditor;

namespace {

// Names the resource r1 without supplying it. Only the media drag test registers a record under
// that id, since it needs a picture to press on.
const QByteArray image = R"({"type":"image","attrs":{"resourceId":"r1"}})";

// Takes finished block JSON, with the commas supplied by the caller: para("a") + "," + para("c^")
// makes one item whose second paragraph continues it.
QByteArray item(const QByteArray &content)
{
    return R"({"type":"listItem","content":[)" + content + "]}";
}

// Expects items made by item(), joined by commas. Bare paragraphs would not form a list.
QByteArray bullets(const QByteArray &items)
{
    return R"({"type":"bulletList","content":[)" + items + "]}";
}

QByteArray callout(const QByteArray &text)
{
    return R"({"type":"callout","attrs":{"tone":"warning"},"content":[)" + para(text) + "]}";
}

// The type is "tableHeader" or "tableCell". A colspan of 2 makes one cell fill both columns of the
// small table built below.
QByteArray cell(const char *type, const QByteArray &text, int colspan = 1)
{
    return R"({"type":")" + QByteArray(type) + R"(","attrs":{"colspan":)" + QByteArray::number(colspan) +
           R"(},"content":[)" + para(text) + "]}";
}

// Two columns: a header row "h1 h2", then "a b" (or one cell spanning both when spanned).
QByteArray table(const QByteArray &lastRow)
{
    // The header row has two columns, so the row passed in must fill two as well: two cells, or
    // one with a colspan of 2.
    return R"({"type":"table","content":[{"type":"tableRow","content":[)" + cell("tableHeader", "h1") + "," +
           cell("tableHeader", "h2") + R"(]},{"type":"tableRow","content":[)" + lastRow + "]}]}";
}

// The text is kept beside the key code because an editor inserts a typed character from the
// event's text, not from its code.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
};

Key keyNamed(const QString &name)
{
    if (name == QLatin1String("tab"))
        return {Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")};
    // Qt reports Shift+Tab as its own key, Backtab, with Shift still set, and it carries no text
    // to insert.
    if (name == QLatin1String("shift+tab"))
        return {Qt::Key_Backtab, Qt::ShiftModifier, QString()};
    if (name == QLatin1String("shift+enter"))
        return {Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r")};
    if (name == QLatin1String("ctrl+enter"))
        return {Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r")};
    if (name == QLatin1String("enter"))
        return {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")};
    // The Enter key of the number pad has a key code of its own, so an editor that handles only
    // Return would miss it.
    if (name == QLatin1String("keypad+enter"))
        return {Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r")};
    // Any other name is taken as a single character: "y" gives Key_Y with the text "y", and "#"
    // gives the number sign. Longer names have to be listed above, since here only their first
    // letter would pick the key. An empty name is not allowed.
    return {Qt::Key(name.at(0).toUpper().unicode()), Qt::NoModifier, name};
}

// Sends the press alone, directly to the widget, so the editor needs neither a window on screen
// nor the focus. The key has been handled when this returns.
void press(QWidget &widget, const QString &name)
{
    const Key key = keyNamed(name);
    QKeyEvent event(QEvent::KeyPress, key.key, key.modifiers, key.text);
    QApplication::sendEvent(&widget, &event);
}

} // namespace

class TestKeyHandling : public QObject {
    Q_OBJECT

private slots:
    // Keys by block kind and caret position: the paragraphs afterwards.
    void keysInBlocks_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("after");

        // Two items, with the caret in the second, so there is an item before it to nest under.
        const QByteArray twoItems = bullets(item(para("a")) + "," + item(para("b^")));
        // One item with two paragraphs, so c continues a and is no item of its own.
        const QByteArray continued = bullets(item(para("a") + "," + para("c^")));
        // Has no caret mark, because an image has no text to put one in. The row's first word
        // places the caret instead.
        const QByteArray imageInItem = bullets(item(para("a") + "," + image));

        QTest::newRow("tab, code block middle") << doc(code("a^b")) << "tab"
                                                << "code:a\t^b";
        QTest::newRow("tab, quote paragraph") << doc(quote("a^b")) << "tab"
                                              << "p/quote:a\t^b";
        QTest::newRow("tab, plain paragraph") << doc(para("a^b")) << "tab"
                                              << "p:a\t^b";
        QTest::newRow("tab, second bullet item nests it") << doc(twoItems) << "tab"
                                                          << "p/bullet:a ; p/bullet/bullet:b^";
        // The item cannot nest, and Tab must not fall back to inserting a tab character as it does
        // in plain text.
        QTest::newRow("tab, first bullet item stays") << doc(list("bulletList", "a^")) << "tab"
                                                      << "p/bullet:a^";
        QTest::newRow("tab, continuation paragraph stays") << doc(continued) << "tab"
                                                           << "p/bullet:a ; p/bullet+:c^";
        // Outside lists Shift+Tab takes the paragraph out of its container, here the callout, and
        // keeps the caret between a and b.
        QTest::newRow("shift+tab, callout paragraph") << doc(callout("a^b")) << "shift+tab"
                                                      << "p:a^b";
        // The first key nests b and the second brings it back, so the end state equals the loaded
        // one.
        QTest::newRow("shift+tab, nested item") << doc(twoItems) << "tab shift+tab"
                                                << "p/bullet:a ; p/bullet:b^";
        QTest::newRow("shift+tab, plain paragraph") << doc(para("a^b")) << "shift+tab"
                                                    << "p:a^b";
        // The bar in the layout text is a line break inside the paragraph, unlike the semicolon,
        // which separates blocks.
        QTest::newRow("shift+enter, paragraph") << doc(para("a^b")) << "shift+enter"
                                                << "p:a|^b";
        // An image cannot hold a line break, so a new empty paragraph opens after it.
        QTest::newRow("shift+enter, after an image") << doc(para("x") + "," + image) << "right shift+enter"
                                                     << "p:x ; node(image) ; p:^";
        // The words stay as plain text and a new paragraph follows; they are not run as a command.
        QTest::newRow("ctrl+enter skips the slash words") << doc(para("/task^")) << "ctrl+enter"
                                                          << "p:/task ; p:^";
        QTest::newRow("keypad enter splits like enter") << doc(para("a^b")) << "keypad+enter"
                                                        << "p:a ; p:^b";
        // The letter goes into a new paragraph on the caret's side of the image: before it here,
        // after it in the next row.
        QTest::newRow("letter before an image") << doc(para("x") + "," + image) << "left y"
                                                << "p:x ; p:y^ ; node(image)";
        QTest::newRow("letter after an image") << doc(para("x") + "," + image) << "right y"
                                               << "p:x ; node(image) ; p:y^";
        // The new paragraph must stay in the bullet item, shown by "bullet+", and not drop out to
        // the top level.
        QTest::newRow("letter after an image in an item")
            << doc(imageInItem) << "right y"
            << "p/bullet:a ; node(image)/bullet+ ; p/bullet+:y^";
    }

    void keysInBlocks()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, keys);
        QFETCH(QString, after);
        NoteEditor editor;
        QByteArray json = before;
        // Rows that start at an image put the cursor there with the arrow keys.
        const bool atImage =
            keys.startsWith(QLatin1String("left")) || keys.startsWith(QLatin1String("right"));
        if (atImage) {
            editor.loadDocument(editorfixture::parsedDocument(json));
            QTextCursor cursor(editor.QTextEdit::document());
            // The end of the document is the position after the image, so the image has to be the
            // last block. For "left", the start of that block is the position in front of it.
            cursor.movePosition(QTextCursor::End);
            if (keys.startsWith(QLatin1String("left")))
                cursor.movePosition(QTextCursor::StartOfBlock);
            // textCursor objects are copies, so the move has no effect on the editor until the
            // cursor is set.
            editor.setTextCursor(cursor);
            // Removes the word that only placed the caret: "right shift+enter" leaves
            // "shift+enter" to be pressed.
            keys = keys.section(u' ', 1);
        } else {
            editorshapes::loadAtMarker(editor, json);
        }
        for (const QString &key : keys.split(u' '))
            press(editor, key);
        QCOMPARE(layout(editor), after);
        // The layout may look right while the structure is broken, so the note must also convert
        // back to a document.
        QVERIFY(editor.document(nullptr).has_value());
    }

    // A new paragraph beside an atom and the letter in it go back with undo.
    void letterBesideAnImageUndoes()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(para("x") + "," + image)));
        // The image is the last block, so the end of the document is the place just after it.
        editor.moveCursor(QTextCursor::End);
        const QString before = layout(editor);
        QTest::keyClick(&editor, Qt::Key_Y);
        QVERIFY(layout(editor) != before);
        // The paragraph and the letter may be separate steps, so undo runs until none is left.
        // Carets are then ignored, as undo may leave the cursor elsewhere.
        while (editor.QTextEdit::document()->isUndoAvailable())
            editor.undo();
        QCOMPARE(layout(editor).remove(u'^'), QString(before).remove(u'^'));
    }

    // Tab and Shift+Tab walk the cells; Tab in the last cell adds a plain row in one undo step.
    void tabWalksTableCells_data()
    {
        // The start columns name the cell the caret begins in, rows is the row count afterwards,
        // and row and column name the cell it must reach. All indexes count from 0.
        QTest::addColumn<QByteArray>("lastRow");
        QTest::addColumn<int>("startRow");
        QTest::addColumn<int>("startColumn");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");

        const QByteArray plainRow = cell("tableCell", "a") + "," + cell("tableCell", "b");
        const QByteArray spanned = cell("tableCell", "ab", 2);
        QTest::newRow("tab to the next cell") << plainRow << 0 << 0 << "tab" << 2 << 0 << 1;
        QTest::newRow("tab wraps to the next row") << plainRow << 0 << 1 << "tab" << 2 << 1 << 0;
        QTest::newRow("shift+tab wraps back") << plainRow << 1 << 0 << "shift+tab" << 2 << 0 << 1;
        // Target and start are the same cell, which tells the test to expect an unmoved caret.
        QTest::newRow("shift+tab in the first cell") << plainRow << 0 << 0 << "shift+tab" << 2 << 0 << 0;
        // The caret starts in cell (1, 1), the last of two rows. A third row appears and the caret
        // goes to its first cell, (2, 0).
        QTest::newRow("tab in the last cell adds a row") << plainRow << 1 << 1 << "tab" << 3 << 2 << 0;
        // The cell "ab" fills columns 0 and 1, so it is the last cell although the caret starts in
        // column 0. Tab must add a row and not stop in the covered column.
        QTest::newRow("tab skips a covered column") << spanned << 1 << 0 << "tab" << 3 << 2 << 0;
    }

    void tabWalksTableCells()
    {
        QFETCH(QByteArray, lastRow);
        QFETCH(int, startRow);
        QFETCH(int, startColumn);
        QFETCH(QString, keys);
        QFETCH(int, rows);
        QFETCH(int, row);
        QFETCH(int, column);

        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(table(lastRow))));
        QTextDocument *text = editor.QTextEdit::document();
        QTextTable *grid = nullptr;
        // Keeps the first table among the top-level frames. The cast gives null for a frame that
        // is not a table, so such frames are passed over.
        for (QTextFrame *frame : text->rootFrame()->childFrames())
            grid = grid ? grid : qobject_cast<QTextTable *>(frame);
        QVERIFY(grid);
        QTextCursor start = grid->cellAt(startRow, startColumn).firstCursorPosition();
        editor.setTextCursor(start);
        // Removes whatever setup left on the stack, so the undo further down can only meet what
        // the keys did.
        text->clearUndoRedoStacks();
        for (const QString &key : keys.split(u' '))
            press(editor, key);

        QCOMPARE(grid->rows(), rows);
        const QTextTableCell target = grid->cellAt(row, column);
        if (row == startRow && column == startColumn) {
            // Nothing to go to: the cursor stays as it was.
            QCOMPARE(editor.textCursor().position(), start.position());
            QVERIFY(!editor.textCursor().hasSelection());
        } else {
            // Arriving in a cell selects its whole content. In an empty cell both positions are
            // equal, which leaves a plain caret.
            QCOMPARE(editor.textCursor().selectionStart(), target.firstPosition());
            QCOMPARE(editor.textCursor().selectionEnd(), target.lastPosition());
        }
        if (rows == 3) {
            // Row 2 is the new one. It must not take over a header flag, a covered flag or a
            // background from the cells above, and in the spanned case the row above does have a
            // covered column.
            for (int c = 0; c < grid->columns(); ++c) {
                const QTextCharFormat format = grid->cellAt(2, c).format();
                QVERIFY(!format.boolProperty(velm::editor::TextProperty::CellHeader));
                QVERIFY(!format.boolProperty(velm::editor::TextProperty::CellCovered));
                QCOMPARE(format.background().style(), Qt::NoBrush);
            }
            QVERIFY(editor.document(nullptr).has_value());
            editor.undo();
            // A single undo has to remove the whole row.
            QCOMPARE(grid->rows(), 2);
        }
    }

    // A formula keeps pointing at its cells when Tab adds a row.
    void addedRowKeepsFormulas()
    {
        // The raw string needs the x delimiter: the formula ends in a parenthesis followed by a
        // quote, which would close a plain raw string too early.
        const QByteArray formulaCell =
            R"x({"type":"tableCell","attrs":{"colspan":1,"formula":"=SUM(A1:A2)"},"content":[)x" + para("3") +
            "]}";
        NoteEditor editor;
        editor.loadDocument(
            editorfixture::parsedDocument(doc(table(cell("tableCell", "a") + "," + formulaCell))));
        QTextTable *grid = nullptr;
        for (QTextFrame *frame : editor.QTextEdit::document()->rootFrame()->childFrames())
            grid = grid ? grid : qobject_cast<QTextTable *>(frame);
        QVERIFY(grid);
        // The formula sits in the last cell, so Tab there adds a row below it.
        editor.setTextCursor(grid->cellAt(1, 1).firstCursorPosition());
        press(editor, QStringLiteral("tab"));
        QCOMPARE(grid->rows(), 3);
        // The new row lies below row 2, outside A1:A2, so the range must be neither shifted nor
        // stretched.
        QCOMPARE(grid->cellAt(1, 1).format().stringProperty(velm::editor::TextProperty::CellFormula),
                 QStringLiteral("=SUM(A1:A2)"));
    }

    // While a media drag runs, keys do nothing; Escape ends it without moving anything.
    void keysDuringAMediaDrag()
    {
        // The picture is written to a real file because the resource record refers to it by path.
        // Folder and resources are declared before the editor and so outlive it.
        QTemporaryDir folder;
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString path = folder.filePath(QStringLiteral("r1.png"));
        QVERIFY(picture.save(path));
        editorfixture::FakeResources resources;
        velm::editor::ResourceInfo info;
        info.id = QStringLiteral("r1");
        info.kind = QStringLiteral("image");
        info.path = path;
        info.pixelWidth = 60;
        info.pixelHeight = 40;
        resources.records.insert(info.id, info);

        NoteEditor editor;
        editor.setResourceProvider(&resources);
        editor.loadDocument(editorfixture::parsedDocument(doc(para("x") + "," + image + "," + para("y"))));
        editor.resize(500, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QTextBlock atom = editor.QTextEdit::document()->findBlockByNumber(1);
        // Read only once the window is exposed, when the layout has its final width. Block 0 is x,
        // so block 1 is the image.
        QRectF rect = editor.QTextEdit::document()->documentLayout()->blockBoundingRect(atom);
        const QPoint on = rect.center().toPoint();
        QWidget *viewport = editor.viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, on);
        // The press alone makes the drag active; it counts as started only after the pointer has
        // moved, which is checked separately below.
        QVERIFY(editor.interactionState().mediaDrag.active);
        // Built by hand so that the move reports the left button as held, as it is during a real
        // drag.
        QMouseEvent move(QEvent::MouseMove, on + QPoint(0, 30), viewport->mapToGlobal(on + QPoint(0, 30)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QVERIFY(editor.interactionState().mediaDrag.started);
        const QString before = layout(editor);
        // The drag is still running, so the letter must not reach the text.
        QTest::keyClick(&editor, Qt::Key_Z);
        QCOMPARE(layout(editor), before);
        QTest::keyClick(&editor, Qt::Key_Escape);
        QVERIFY(!editor.interactionState().mediaDrag.active);
        // Escape has already ended the drag, so the release 30 pixels further down must not act as
        // a drop.
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, on + QPoint(0, 30));
        QCOMPARE(layout(editor), before);
        // The same key works again now, which shows that the drag was what held it back earlier.
        QTest::keyClick(&editor, Qt::Key_Z);
        QVERIFY(layout(editor) != before);
    }

    // Typing skips recomputing the folds when no record changed; the folds then equal a full
    // recomputation's.
    void foldsAfterKeysMatchAFullRefresh_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("letters in a heading") << "x y z";
        QTest::newRow("enter and backspace") << "enter backspace x";
        // Enter splits the heading at the caret into "Tit" and "le". The number sign and the space
        // then stand before "le" and act as a heading prefix, and T is typed after them.
        QTest::newRow("heading made by a prefix") << "enter # space T";
        // Home is needed first, because the caret is loaded in the middle of "Title".
        QTest::newRow("backspace at a heading's start turns it into text") << "home backspace";
    }

    void foldsAfterKeysMatchAFullRefresh()
    {
        QFETCH(QString, keys);
        const QByteArray toggle = R"({"type":"toggle","attrs":{"open":false},"content":[)" + para("head") + "," +
                                  para("inside") + "]}";
        // The edited heading comes before a collapsed heading and a closed toggle, so typing
        // shifts the positions of both kinds of fold while their state has to hold.
        const QByteArray folded = R"({"type":"heading","attrs":{"level":1,"anchorId":"f1","collapsed":true},)"
                                  R"("content":[{"type":"text","text":"Folded"}]})";
        NoteEditor editor;
        editorshapes::loadAtMarker(editor, doc(editorshapes::heading(2, "Tit^le") + "," + para("a") + "," + folded +
                                               "," + para("under") + "," + toggle));
        for (const QString &key : keys.split(u' ')) {
            // These three names are unknown to keyNamed(), which would send them as the letters h,
            // b and s, so they are pressed here.
            if (key == QLatin1String("home"))
                QTest::keyClick(&editor, Qt::Key_Home);
            else if (key == QLatin1String("backspace"))
                QTest::keyClick(&editor, Qt::Key_Backspace);
            else if (key == QLatin1String("space"))
                QTest::keyClick(&editor, Qt::Key_Space);
            else
                press(editor, key);
        }
        // Writes each entry as its position, h if hidden, t if it heads a toggle, the number of
        // its kind and c if collapsed. A hidden entry at position 6 with kind 2 reads "6h2". The
        // entries are fetched anew on every call.
        auto flags = [&] {
            QStringList out;
            for (const velm::editor::DocumentEntry &entry : editor.entries())
                out.append(QString::number(entry.block.position()) + (entry.hidden ? "h" : "") +
                           (entry.toggleHead ? "t" : "") + QString::number(int(entry.record.kind)) +
                           (entry.record.collapsed ? "c" : ""));
            return out.join(u' ');
        };
        // Must be taken before the refresh, which replaces the state that typing left behind.
        const QString typed = flags();
        editor.refreshFolding();
        QCOMPARE(typed, flags());
    }

    // The key hook sees every key first; a consumed key runs nothing after it.
    void keyHookAndAfterKeyHook()
    {
        NoteEditor editor;
        int after = 0;
        editor.setPostKeyHook([&] { ++after; });
        // Returning true consumes the key, so Q neither enters the text nor reaches the counting
        // hook. W gets false and goes the normal way, which raises the count to 1.
        editor.setKeyHook([](QKeyEvent *event) { return event->key() == Qt::Key_Q; });
        QTest::keyClick(&editor, Qt::Key_Q);
        QCOMPARE(after, 0);
        // Checked apart from the count, since the letter could be inserted even if the later hook
        // were skipped.
        QVERIFY(editor.toPlainText().isEmpty());
        QTest::keyClick(&editor, Qt::Key_W);
        QCOMPARE(after, 1);
        QCOMPARE(editor.toPlainText(), QStringLiteral("w"));
    }
};

VELM_TEST_MAIN(TestKeyHandling)

#include "tst_keyhandling.moc"

} // namespace tst_keyhandling
