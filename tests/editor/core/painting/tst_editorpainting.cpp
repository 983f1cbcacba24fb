#include "editorfixture.h"
#include "editorshapes.h"
#include "reloadcheck.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/listnumbering.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <optional>

namespace tst_editorpainting {

using editorshapes::doc;
using editorshapes::heading;
using editorshapes::para;
using velm::editor::NoteEditor;

namespace {

void mouse(NoteEditor &editor, QEvent::Type type, const QPoint &point, Qt::MouseButton button,
           Qt::MouseButtons buttons)
{
    QWidget *viewport = editor.viewport();
    QMouseEvent event(type, point, viewport->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// How many pixels of the area are near the colour.
int pixelsLike(const QImage &image, const QRectF &area, const QColor &colour)
{
    int count = 0;
    const QRect box = area.toAlignedRect().intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <
                40)
                ++count;
        }
    }
    return count;
}

QImage painted(NoteEditor &editor)
{
    return editor.viewport()->grab().toImage();
}

QByteArray cellOf(const QByteArray &content, int rowspan = 1)
{
    return R"({"type":"tableCell","attrs":{"rowspan":)" + QByteArray::number(rowspan) + R"(},"content":[)" +
           content + "]}";
}

// A long note of everything that has decorations beside its text: ordered lists whose numbers run
// on past other paragraphs, nested bullets, tasks, quotes, callouts, and tables holding lists, one
// of them a task list in a cell spanning two rows whose last items stand beside the second row.
QByteArray decoratedContent()
{
    using editorshapes::list;
    using editorshapes::quote;
    const QByteArray item = R"({"type":"listItem","content":[)";
    const QByteArray task = R"({"type":"taskItem","attrs":{"checked":false},"content":[)";
    QByteArray content;
    for (int i = 0; i < 30; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray ordered = R"({"type":"orderedList","attrs":{"start":)" + QByteArray::number(i % 4 + 1) +
                                   R"(},"content":[)" + item + para("one " + n) + "]}," + item + para("two " + n) +
                                   R"(,{"type":"bulletList","content":[)" + item + para("inner " + n) + "]}]}]}]}";
        const QByteArray table =
            R"({"type":"table","content":[{"type":"tableRow","content":[)" +
            cellOf(R"({"type":"taskList","content":[)" + task + para("cell task " + n) + "]}," + task +
                       para("second") + "]}," + task + para("third") + "]}]}",
                   2) +
            "," + cellOf(list("orderedList", "cell item " + n)) +
            R"(]},{"type":"tableRow","content":[)" + cellOf(list("bulletList", "cell bullet " + n)) + "]}]}";
        content += (i ? "," : "") + ordered + "," + para("between " + n) + "," + list("bulletList", "bullet " + n) +
                   "," + quote("quoted " + n) + R"(,{"type":"callout","attrs":{"tone":"warning"},"content":[)" +
                   para("callout " + n) + "]}," + table + "," + list("taskList", "task " + n);
    }
    return content;
}

QByteArray decoratedNote()
{
    return doc(decoratedContent());
}

// The decorations alone, as the editor paints them over the part of the note in view (scrolled
// as the editor is, or by scroll), taking clip as the part of the note that is to be painted.
QImage decorationsInView(NoteEditor &editor, const QRectF &clip, std::optional<QPointF> scroll = {})
{
    QImage image(editor.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QPointF offset =
        -scroll.value_or(QPointF(editor.horizontalScrollBar()->value(), editor.verticalScrollBar()->value()));
    velm::editor::paintBlockDecorations(&painter, editor.QTextEdit::document(), editor.style(), clip, offset);
    return image;
}

QRectF viewInNote(NoteEditor &editor)
{
    return QRectF(editor.viewport()->rect())
        .translated(editor.horizontalScrollBar()->value(), editor.verticalScrollBar()->value());
}

// Qt lays a long note out a part at a time while idle, and the editor fits its tables to the
// width the scroll bar leaves; the whole of it is laid out here, once it stays as it is.
QRectF wholeNote(NoteEditor &editor)
{
    const QTextDocument *text = editor.QTextEdit::document();
    QSizeF size;
    for (int i = 0; i < 50 && size != text->documentLayout()->documentSize(); ++i) {
        size = text->documentLayout()->documentSize();
        text->documentLayout()->blockBoundingRect(text->lastBlock());
        QTest::qWait(20);
    }
    return QRectF(QPointF(), text->documentLayout()->documentSize()).adjusted(-1, -1, 1, 1);
}

int paintedPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

const QByteArray pictureNode = R"({"type":"image","attrs":{"resourceId":"r1","displayWidth":200}})";

} // namespace

class TestEditorPainting : public QObject {
    Q_OBJECT

private slots:
    // Fold arrows: a collapsed heading always in the accent colour, an expanded one only while
    // hovered, a toggle always.
    void foldArrows_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("fold");
        QTest::addColumn<bool>("hover");
        QTest::addColumn<bool>("accent");
        QTest::addColumn<bool>("muted");

        // In a quote, where the arrow has room left of the heading.
        const QByteArray section = doc(para("intro") + R"(,{"type":"blockquote","content":[)" +
                                       heading(2, "Title") + "," + para("body") + "]}");
        const QByteArray toggle =
            doc(para("intro") + "," + R"({"type":"toggle","attrs":{"open":true},"content":[)" + para("head") +
                "," + para("inside") + "]}");
        QTest::newRow("expanded heading, pointer away") << section << false << false << false << false;
        QTest::newRow("expanded heading, hovered") << section << false << true << false << true;
        QTest::newRow("collapsed heading") << section << true << false << true << false;
        QTest::newRow("open toggle") << toggle << false << false << false << true;
        QTest::newRow("closed toggle") << toggle << true << false << true << false;
    }

    void foldArrows()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, fold);
        QFETCH(bool, hover);
        QFETCH(bool, accent);
        QFETCH(bool, muted);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(content));
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        if (fold)
            editor.toggleFold(1);
        const QRectF box = editor.foldMarkerRect(editor.entries()[1]);
        QVERIFY(!box.isEmpty());
        if (hover) {
            const QPoint over = editor.entryRect(editor.entries()[1]).center().toPoint();
            mouse(editor, QEvent::MouseMove, over, Qt::NoButton, Qt::NoButton);
        }
        const QImage image = painted(editor);
        QCOMPARE(pixelsLike(image, box, editor.style().accentColor) > 0, accent);
        QCOMPARE(pixelsLike(image, box, editor.style().mutedColor) > 0, muted);
    }

    // The resize handle of a selected image shows only in a writable editor.
    void imageHandle_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("writable") << false;
        QTest::newRow("read-only") << true;
    }

    void imageHandle()
    {
        QFETCH(bool, readOnly);
        editorshapes::Picture picture(QColor(40, 160, 40));
        NoteEditor editor;
        editor.setResourceProvider(&picture.resources);
        editor.loadDocument(editorfixture::parsedDocument(doc(para("x") + "," + pictureNode)));
        editor.setReadOnly(readOnly);
        editor.resize(600, 500);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editorshapes::selectAtom(editor, 1);
        const QRectF handle = editor.imageGeometry().handle;
        QVERIFY(!handle.isEmpty());
        // The quarter of the handle over the picture, inside its outline: the selection only tints
        // the picture, the handle fills it with the accent colour.
        const QRectF overPicture(handle.topLeft() + QPointF(2.5, 2.5), QSizeF(2, 2));
        QCOMPARE(pixelsLike(painted(editor), overPicture, editor.style().accentColor) > 0, !readOnly);
    }

    // While an image is resized, its preview and the size label are drawn.
    void resizePreviewAndLabel()
    {
        editorshapes::Picture picture(QColor(40, 160, 40));
        NoteEditor editor;
        editor.setResourceProvider(&picture.resources);
        editor.loadDocument(editorfixture::parsedDocument(doc(para("x") + "," + pictureNode)));
        editor.resize(700, 600);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editorshapes::selectAtom(editor, 1);
        const velm::editor::ImageGeometry geometry = editor.imageGeometry();
        const QPoint press = geometry.handle.center().toPoint();
        mouse(editor, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        mouse(editor, QEvent::MouseMove, press + QPoint(100, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(editor.interactionState().resize.currentWidth, 300.0);
        // The preview is 300 x 225 from the image's corner; the label sits inside its bottom right.
        const QPointF corner = geometry.image.topLeft() + QPointF(300, 225);
        const QRectF label(corner - QPointF(96, 24), QSizeF(90, 20));
        const QImage image = painted(editor);
        QVERIFY(pixelsLike(image, label.adjusted(2, 2, -2, -2), editor.style().accentColor) > 200);
        QVERIFY(pixelsLike(image, label.adjusted(2, 2, -2, -2), Qt::white) > 10);
        mouse(editor, QEvent::MouseButtonRelease, press + QPoint(100, 0), Qt::LeftButton, Qt::NoButton);
    }

    // The grip shows with the handle and goes during a block drag, which draws its label box.
    void gripAndDragLabel()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(para("first") + "," + para("second"))));
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QRectF second = editor.entryRect(editor.entries()[1]);
        mouse(editor, QEvent::MouseMove, second.center().toPoint(), Qt::NoButton, Qt::NoButton);
        const QRectF handle = editor.interactionState().handle.rect;
        QVERIFY(pixelsLike(painted(editor), handle, editor.style().mutedColor) > 0);

        const QPoint press = handle.center().toPoint();
        mouse(editor, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        mouse(editor, QEvent::MouseMove, press + QPoint(0, 60), Qt::NoButton, Qt::LeftButton);
        QVERIFY(editor.interactionState().blockDrag.started);
        const QImage image = painted(editor);
        QCOMPARE(pixelsLike(image, handle, editor.style().mutedColor), 0);
        const QRectF box(press + QPoint(0, 60) + QPointF(14, 10), QSizeF(40, 14));
        QVERIFY(pixelsLike(image, box, editor.style().codeBackground) > 20);
        QTest::keyClick(&editor, Qt::Key_Escape);
    }

    // Numbers read through the kept paragraph facts after edits paint as those of a note opened
    // afresh with the same content.
    void numbersAfterEditsMatchAFreshNote()
    {
        const QByteArray ordered =
            R"({"type":"orderedList","attrs":{"start":3},"content":[{"type":"listItem",)"
            R"("content":[)" +
            para("three") + R"(]},{"type":"listItem","content":[)" + para("four") + "]}]}";
        NoteEditor edited;
        edited.setCursorWidth(0);
        edited.loadDocument(editorfixture::parsedDocument(doc(ordered + "," + para("x") + "," + ordered)));
        edited.resize(500, 400);
        edited.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edited));
        painted(edited);
        edited.moveCursor(QTextCursor::Start);
        edited.moveCursor(QTextCursor::EndOfBlock);
        QTest::keyClick(&edited, Qt::Key_Return);
        QTest::keyClicks(&edited, "new");
        QTest::keyClick(&edited, Qt::Key_Down);
        QTest::keyClick(&edited, Qt::Key_Home);
        QTest::keyClick(&edited, Qt::Key_Backspace);
        edited.moveCursor(QTextCursor::End);
        const std::optional<velm::doc::Node> content = edited.document(nullptr);
        QVERIFY(content);
        NoteEditor fresh;
        fresh.setCursorWidth(0);
        fresh.loadDocument(*content);
        fresh.moveCursor(QTextCursor::End);
        fresh.resize(500, 400);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        QCOMPARE(painted(edited), painted(fresh));
    }

    // Painting only the paragraphs in view (found through the layout, the list numbers kept from
    // earlier paints) gives the decorations painting the whole note gives, scrolled anywhere, in
    // slices as a paint event may ask for them, and after edits above the view that renumber it.
    void decorationsInViewMatchTheWholeNote_data()
    {
        QTest::addColumn<double>("scrolled");
        QTest::addColumn<bool>("edited");
        QTest::newRow("top") << 0.0 << false;
        QTest::newRow("middle") << 0.5 << false;
        QTest::newRow("two thirds") << 0.67 << false;
        QTest::newRow("end") << 1.0 << false;
        QTest::newRow("middle, edited above") << 0.5 << true;
        QTest::newRow("end, edited above") << 1.0 << true;
    }

    void decorationsInViewMatchTheWholeNote()
    {
        QFETCH(double, scrolled);
        QFETCH(bool, edited);
        NoteEditor editor;
        editor.setCursorWidth(0);
        editor.loadDocument(editorfixture::parsedDocument(decoratedNote()));
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QScrollBar *bar = editor.verticalScrollBar();
        wholeNote(editor);
        QVERIFY(bar->maximum() > 10 * bar->pageStep());
        const auto scrollTo = [&] {
            bar->setValue(int(bar->minimum() + scrolled * (bar->maximum() - bar->minimum())));
            painted(editor);
        };
        scrollTo();
        if (edited) {
            // A new first item in the first list and the second list joined to the paragraph
            // above it change every number below; the view has been painted before.
            QTextCursor cursor(editor.QTextEdit::document());
            cursor.movePosition(QTextCursor::EndOfBlock);
            editor.setTextCursor(cursor);
            QTest::keyClick(&editor, Qt::Key_Return);
            QTest::keyClicks(&editor, "added");
            cursor = editor.textCursor();
            while (!cursor.block().text().startsWith(QLatin1String("one 1")))
                cursor.movePosition(QTextCursor::NextBlock);
            cursor.movePosition(QTextCursor::StartOfBlock);
            editor.setTextCursor(cursor);
            QTest::keyClick(&editor, Qt::Key_Backspace);
            QTest::keyClick(&editor, Qt::Key_Backspace);
            scrollTo();
        }
        const QImage whole = decorationsInView(editor, wholeNote(editor));
        QVERIFY(paintedPixels(whole) > 500);
        QCOMPARE(decorationsInView(editor, viewInNote(editor)), whole);
        // A paint event's tiles, the clip's edges falling inside paragraphs, table rows and cells.
        const QRectF view = viewInNote(editor);
        QImage sliced(whole.size(), QImage::Format_ARGB32_Premultiplied);
        sliced.fill(Qt::transparent);
        for (double top = view.top(); top < view.bottom(); top += 37) {
            for (double left = view.left(); left < view.right(); left += 170) {
                const QRectF slice(left, top, 170, 37);
                const QImage part = decorationsInView(editor, slice);
                QPainter painter(&sliced);
                painter.setClipRect(slice.translated(-view.topLeft()));
                painter.drawImage(QPointF(), part);
            }
        }
        QCOMPARE(sliced, whole);

        // The numbers counted through edits equal those of the same note opened afresh.
        const std::optional<velm::doc::Node> content = editor.document(nullptr);
        QVERIFY(content);
        NoteEditor fresh;
        fresh.setCursorWidth(0);
        fresh.loadDocument(*content);
        fresh.resize(600, 400);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        // The fresh editor may still fit its tables to the width the scroll bar leaves it, and
        // lays a long note out in steps: on a loaded machine that takes longer than QTRY's 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(decorationsInView(fresh, wholeNote(fresh), view.topLeft()), whole, 60000);
    }

    // A code block (or a heading) right after a table, as an imported note has it: each is laid
    // out and painted in its own space, the code's band and background below the table's bottom
    // row, and the room goes when the block after the table no longer wants it.
    void blockAfterATableHasItsOwnSpace_data()
    {
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("code");
        QTest::addColumn<double>("textSize"); // set after loading; 0 keeps the editor's
        QTest::newRow("code with a language")
            << QByteArray(R"x({"type":"codeBlock","attrs":{"language":"python"},"content":[{"type":"text","text":"print(1)"}]})x")
            << true << 0.0;
        QTest::newRow("code without") << editorshapes::code("print(1)") << true << 0.0;
        QTest::newRow("heading") << heading(2, "Next part") << false << 0.0;
        QTest::newRow("code at a larger text size") << editorshapes::code("print(1)") << true << 24.0;
    }

    void blockAfterATableHasItsOwnSpace()
    {
        QFETCH(QByteArray, after);
        QFETCH(bool, code);
        QFETCH(double, textSize);
        const QByteArray row = R"({"type":"tableRow","content":[)" + cellOf(para("top left")) + "," +
                               cellOf(para("top right")) + "]}";
        const QByteArray bottom = R"({"type":"tableRow","content":[)" + cellOf(para("bottom left")) + "," +
                                  cellOf(para("bottom right")) + "]}";
        const QByteArray content = para("Before") + R"(,{"type":"table","content":[)" + row + "," + bottom + "]}," +
                                   after + "," + para("After");
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(content)));
        if (textSize > 0)
            editor.setTextSize(textSize);
        editor.resize(640, 420);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        wholeNote(editor);
        QTextDocument *text = editor.QTextEdit::document();
        QVERIFY(!text->isModified());
        QVERIFY(!text->isUndoAvailable());
        QTextBlock cell;
        QTextBlock next;
        for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
            if (block.text() == QLatin1String("bottom left"))
                cell = block;
            if (block.text() == QLatin1String("print(1)") || block.text() == QLatin1String("Next part"))
                next = block;
        }
        QVERIFY(cell.isValid());
        QVERIFY(next.isValid());
        auto *table = qobject_cast<QTextTable *>(text->rootFrame()->childFrames().value(0));
        QVERIFY(table);
        QAbstractTextDocumentLayout *layout = text->documentLayout();
        // The row's bottom edge: its paragraph, the cell's padding and the grid line.
        const QRectF bottomRow = layout->blockBoundingRect(cell).adjusted(0, 0, 0, table->format().cellPadding() + 1);
        const double space = next.blockFormat().topMargin();
        QVERIFY2(next.layout()->position().y() - space >= bottomRow.bottom() - 0.5,
                 qPrintable(QStringLiteral("%1 above %2").arg(next.layout()->position().y() - space).arg(bottomRow.bottom())));

        const QImage image = painted(editor);
        const QColor codeBackground = editor.style().codeBackground;
        int covered = 0;
        const QRect rowArea = bottomRow.adjusted(0, 0, 300, 0).toAlignedRect().intersected(image.rect());
        for (int y = rowArea.top(); y <= rowArea.bottom(); ++y)
            for (int x = rowArea.left(); x <= rowArea.right(); ++x)
                covered += image.pixelColor(x, y) == codeBackground;
        QCOMPARE(covered, 0);
        if (code) {
            // The band is painted, in its own space above the code.
            const QRectF band(next.layout()->position().x(), next.layout()->position().y() - 6, 100, 5);
            QVERIFY(pixelsLike(image, band, codeBackground) > 100);
        }
        // Nothing of this reaches the note.
        QVERIFY(!text->isModified());
        QVERIFY(!text->isUndoAvailable());
        const std::optional<velm::doc::Node> saved = editor.document(nullptr);
        QVERIFY(saved);
        QCOMPARE(editorfixture::canonicalJson(*saved), editorfixture::canonicalJson(editorfixture::parsedDocument(doc(content))));
        QCOMPARE(reloadcheck::differences(editor), QString());

        // Once the block after the table is gone, the table keeps only its own room again.
        const double own = table->format().bottomMargin() - table->format().doubleProperty(velm::editor::TableRoomBelow);
        QVERIFY(table->format().doubleProperty(velm::editor::TableRoomBelow) > 0);
        QTextCursor cursor(next);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        QCOMPARE(text->findBlock(table->lastPosition() + 1).text(), QStringLiteral("After"));
        QCOMPARE(table->format().doubleProperty(velm::editor::TableRoomBelow), 0.0);
        QCOMPARE(table->format().bottomMargin(), own);
        // Undone, the block comes back with its room.
        text->undo();
        QVERIFY(table->format().doubleProperty(velm::editor::TableRoomBelow) > 0);
        QCOMPARE(table->format().bottomMargin() - table->format().doubleProperty(velm::editor::TableRoomBelow), own);
    }

    // What a paint reads once for each paragraph format is what each paragraph's own format
    // tells: a bar for quotes and callouts at any level, a marker for an item's first paragraph,
    // a language label for code. A format the document gained after the paint began is read
    // from the paragraph itself.
    void paintedParagraphsAsTheirFormats()
    {
        using velm::blocks::LevelKind;
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(editorshapes::code("int x;") + "," + decoratedContent())));
        QTextDocument *text = editor.QTextEdit::document();
        velm::editor::PaintedParagraphs paragraphs(text);
        int decorated = 0;
        int code = 0;
        for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
            const velm::blocks::Block record = velm::editor::readBlock(block.blockFormat());
            bool bar = false;
            for (const velm::blocks::Level &level : record.levels)
                bar |= level.kind == LevelKind::quote || level.kind == LevelKind::callout;
            const bool marker = !record.continuation && !record.levels.isEmpty() &&
                                velm::blocks::isListKind(record.levels.constLast().kind);
            QCOMPARE(paragraphs.decorated(block), bar || marker);
            QCOMPARE(paragraphs.codeBlock(block), velm::editor::isCodeBlock(block));
            decorated += bar || marker ? 1 : 0;
            code += velm::editor::isCodeBlock(block) ? 1 : 0;
        }
        QVERIFY(decorated > 100);
        QCOMPARE(code, 1);

        velm::editor::PaintedParagraphs before(text);
        QTextCursor cursor(text);
        cursor.movePosition(QTextCursor::End);
        QTextBlockFormat added = text->begin().blockFormat();
        added.setProperty(velm::editor::TextProperty::BlockKind, int(velm::blocks::BlockKind::codeBlock));
        added.setProperty(QTextFormat::UserProperty + 900, 1);
        cursor.insertBlock(added);
        QVERIFY(before.codeBlock(text->lastBlock()));
        QVERIFY(!before.decorated(text->lastBlock()));
    }

    // A list in a table cell has its marker beside its text, not where the cell's own corner
    // would put it, and a click on its box ticks it.
    void cellListMarkerBesideItsText()
    {
        using editorshapes::list;
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(
            doc(para("a") + "," + para("b") + "," + para("c") + R"(,{"type":"table","content":[{"type":"tableRow","content":[)" +
                cellOf(para("left")) + "," + cellOf(list("taskList", "in a cell")) + "]}]}")));
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTextDocument *text = editor.QTextEdit::document();
        const QTextBlock item = text->lastBlock().previous();
        QCOMPARE(item.text(), QStringLiteral("in a cell"));
        const QRectF line = text->documentLayout()->blockBoundingRect(item).translated(
            -editor.horizontalScrollBar()->value(), -editor.verticalScrollBar()->value());
        const QRectF marker = editor.listMarkerRect(item);
        QVERIFY(marker.center().y() > line.top() && marker.center().y() < line.bottom());
        const double textLeft = line.left() + item.layout()->lineAt(0).x();
        QVERIFY(marker.right() <= textLeft && marker.right() > textLeft - 40);
        QVERIFY(pixelsLike(painted(editor), marker, editor.style().mutedColor) > 10);
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, Qt::NoModifier, marker.center().toPoint());
        QVERIFY(editorshapes::shape(item).contains(QLatin1String("[x]")));
    }

    // List markers are painted in the editor: a ticked box fills with the accent colour.
    void listMarkers()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(
            doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[)" +
                para("done") + R"(]},{"type":"taskItem","attrs":{"checked":false},"content":[)" +
                para("open") + "]}]}")));
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QTextDocument *text = editor.QTextEdit::document();
        const QImage image = painted(editor);
        QVERIFY(pixelsLike(image, editor.listMarkerRect(text->firstBlock()), editor.style().accentColor) >
                40);
        QCOMPARE(pixelsLike(image, editor.listMarkerRect(text->lastBlock()), editor.style().accentColor), 0);
    }
};

VELM_TEST_MAIN(TestEditorPainting)

#include "tst_editorpainting.moc"

} // namespace tst_editorpainting
