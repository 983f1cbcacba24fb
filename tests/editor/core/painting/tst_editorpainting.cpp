#include "editorfixture.h"
#include "editorshapes.h"

#include "editor/core/noteeditor.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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
