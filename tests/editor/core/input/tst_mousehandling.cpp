/*
 * Drives a shown editor widget with synthetic mouse, key and leave events and checks the outcome
 * in three places: the textual layout of the note, the editor's interaction state, and the values
 * stored in the text blocks. Each test loads a small JSON note, shows the editor, asks it for the
 * rectangle of the part to hit, sends events to that point and compares. Geometry is read after
 * the window is exposed and before the click that may change it. Most events go straight to the
 * viewport, while the test of top-level arrows clicks through the window to include Qt's own hit
 * testing.
 */
#include "editorfixture.h"
#include "editorshapes.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace tst_mousehandling {

using editorshapes::doc;
using editorshapes::heading;
using editorshapes::layout;
using editorshapes::para;
using velm::blocks::LevelKind;
using velm::editor::MoveTarget;
using velm::editor::NoteEditor;

namespace {

// The content is spliced in unchanged, so it may hold several child nodes as long as the caller
// puts the commas between them; the continuation row below passes two paragraphs that way.
QByteArray taskItem(const QByteArray &content, bool checked)
{
    // The conditional yields a plain character pointer, and two pointers can't be added, so it is
    // wrapped in a QByteArray to make the whole chain a byte array concatenation.
    return R"({"type":"taskItem","attrs":{"checked":)" + QByteArray(checked ? "true" : "false") +
           R"(},"content":[)" + content + "]}";
}

// The attributes are placed directly behind resourceId, so they must be empty or begin with a
// comma; anything else breaks the JSON.
QByteArray imageNode(const QByteArray &attrs)
{
    return R"({"type":"image","attrs":{"resourceId":"r1")" + attrs + "}}";
}

// Sends a mouse event with exactly these buttons held, at a viewport point.
void mouse(NoteEditor &editor, QEvent::Type type, const QPoint &point, Qt::MouseButton button,
           Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The text area of a scroll area is its viewport, and mouse events are handled in that
    // widget's coordinates. The point is therefore local to the viewport, and the global position
    // is derived from it so that both agree.
    QWidget *viewport = editor.viewport();
    QMouseEvent event(type, point, viewport->mapToGlobal(point), button, buttons, modifiers);
    // sendEvent delivers at once and returns after the handler has run, so a test can check the
    // interaction state on its next line. For a press, pass the left button as both button and
    // buttons; for a move NoButton and the held button; for a release the left button and no held
    // ones.
    QApplication::sendEvent(viewport, &event);
}

// With no button held the move counts as hovering. The drags below call mouse() with the left
// button held instead.
void hover(NoteEditor &editor, const QPoint &point)
{
    mouse(editor, QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton);
}

void showEditor(NoteEditor &editor)
{
    // The fixed size keeps line widths and rectangles the same from run to run. Tests load their
    // note first and ask for rectangles after this call, when the layout has its final width.
    editor.resize(600, 500);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
}

// Stands in for a provider that opens files: it notes each requested id in order, so a test can
// compare the list and nothing is launched.
class OpeningResources : public editorfixture::FakeResources {
public:
    QStringList opened;
    void open(const QString &id) override { opened.append(id); }
};

// Sets depth and levels and leaves the other fields of the result at their defaults. The depth is
// passed apart from the kinds, so the caller must keep it equal to their number, as the rows of
// chooseDropTarget do.
MoveTarget target(int depth, QList<LevelKind> kinds)
{
    MoveTarget result;
    result.depth = depth;
    for (const LevelKind kind : kinds) {
        velm::blocks::Level level;
        level.kind = kind;
        result.levels.append(level);
    }
    return result;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds, and
// fetches the columns by name and type. The tests that need an editor build their own, so folds,
// hover state and undo steps don't carry over from one row to the next.
class TestMouseHandling : public QObject {
    Q_OBJECT

private slots:
    // A click on a task item's box, or within 2 px beside it, flips its check mark.
    void checkBoxClicks_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The block gives the height of the click; the x position comes from the box of block 0 in
        // every row, measured from its right edge when fromRight is set and from its centre
        // otherwise.
        QTest::addColumn<int>("block");
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("fromRight");
        QTest::addColumn<QString>("after");

        const QByteArray open = R"({"type":"taskList","content":[)" + taskItem(para("a"), false) + "]}";
        const QByteArray done = R"({"type":"taskList","content":[)" + taskItem(para("a"), true) + "]}";
        // One item with two paragraphs gives two text blocks. Block 1 belongs to the same item but
        // has no box of its own, so a click in its margin must leave the mark alone.
        const QByteArray continued =
            R"({"type":"taskList","content":[)" + taskItem(para("a") + "," + para("more"), false) + "]}";
        QTest::newRow("centre of an open box") << open << 0 << QPoint() << false << "p/task[x]:a";
        QTest::newRow("centre of a ticked box") << done << 0 << QPoint() << false << "p/task:a";
        // The offset is added to the rounded right edge. At 1 px past it the click still counts as
        // a hit and the item reads task[x]; at 5 px, in the next row, it stays open.
        QTest::newRow("2 px right of the box") << open << 0 << QPoint(1, 0) << true << "p/task[x]:a";
        QTest::newRow("5 px right of the box") << open << 0 << QPoint(5, 0) << true << "p/task:a";
        QTest::newRow("margin of a continuation")
            << continued << 1 << QPoint() << false << "p/task:a ; p/task+:more";
    }

    void checkBoxClicks()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, block);
        QFETCH(QPoint, offset);
        QFETCH(bool, fromRight);
        QFETCH(QString, after);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(content)));
        showEditor(editor);
        const QTextDocument *text = editor.QTextEdit::document();
        // The box of the item the row names, or for a continuation the place its box would be.
        const QRectF box = editor.listMarkerRect(text->findBlockByNumber(0));
        const QRectF blockRect = text->documentLayout()->blockBoundingRect(text->findBlockByNumber(block));
        // The layout reports rectangles in document coordinates, while a click needs viewport
        // coordinates, so the scroll offset is taken off the height.
        const double y = blockRect.center().y() - editor.verticalScrollBar()->value();
        const QPoint point =
            (fromRight ? QPointF(box.right(), y) : QPointF(box.center().x(), y)).toPoint() + offset;
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, point);
        // The cursor mark is removed because a click that misses the box may move the cursor, and
        // the rows are about the check mark alone.
        QCOMPARE(layout(editor).remove(u'^'), after);
    }

    // The arrow of a heading folds its section; a toggle's arrow closes the toggle.
    void foldArrowClicks_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The first child of the toggle becomes entry 0, which carries the arrow, and the second
        // becomes entry 1, which the arrow hides. The heading row has the same shape, so one test
        // body serves both.
        const QByteArray toggle = R"({"type":"toggle","attrs":{"open":true},"content":[)" + para("head") +
                                  "," + para("inside") + "]}";
        QTest::newRow("heading") << doc(heading(2, "Title") + "," + para("body"));
        QTest::newRow("toggle") << doc(toggle);
    }

    void foldArrowClicks()
    {
        QFETCH(QByteArray, content);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(content));
        showEditor(editor);
        QCOMPARE(editor.entries().size(), 2);
        QVERIFY(!editor.entries()[1].hidden);
        // The arrow is located once, while the section is open, and the same spot is used to open
        // it again. The second click lands 2 px lower, which checks that the arrow reacts around
        // its centre and not just at one point.
        const QPoint arrow = editor.foldMarkerRect(editor.entries()[0]).center().toPoint();
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, arrow);
        QVERIFY(editor.entries()[1].hidden);
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, arrow + QPoint(0, 2));
        QVERIFY(!editor.entries()[1].hidden);
    }

    // A top-level heading's arrow and a top-level block's grip lie inside the viewport, left of the
    // text, with or without a gutter: a click through the window reaches the arrow, and the text
    // stays where it was on screen.
    void topLevelArrowsAndGripAreReachable_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("gutter");
        QTest::newRow("heading 1") << doc(heading(1, "Title") + "," + para("body")) << 0;
        QTest::newRow("heading 2 beside a gutter") << doc(heading(2, "Title") + "," + para("body")) << 40;
    }

    void topLevelArrowsAndGripAreReachable()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, gutter);
        NoteEditor editor;
        // The gutter is set before the note is loaded and shown, so all the rectangles read below
        // already include it.
        editor.setGutterWidth(gutter);
        editor.loadDocument(editorfixture::parsedDocument(content));
        showEditor(editor);
        QWidget *viewport = editor.viewport();
        const QTextDocument *text = editor.QTextEdit::document();

        // The first letter is 28 + 4 px right of the gutter, as it always was.
        QTextCursor start(editor.QTextEdit::document());
        // cursorRect is relative to the viewport, so it is mapped to the editor to include
        // whatever lies left of the viewport. With a gutter of 40 the expected value is 40 + 28 +
        // 4 = 72, without one it is 32.
        const int textLeft = viewport->mapTo(&editor, editor.cursorRect(start).topLeft()).x();
        QCOMPARE(textLeft, gutter + 28 + 4);

        const QRectF arrow = editor.foldMarkerRect(editor.entries()[0]);
        QVERIFY2(QRectF(viewport->rect()).contains(arrow),
                 qPrintable(QStringLiteral("arrow at x %1").arg(arrow.x())));
        // childAt finds the widget that would receive a click at this point. Expecting the
        // viewport shows that no sibling widget, such as one in the gutter, covers the arrow.
        const QPoint inWindow = viewport->mapTo(editor.window(), arrow.center().toPoint());
        QCOMPARE(editor.window()->childAt(inWindow), viewport);
        // The click goes to the native window handle, so Qt itself has to find the target widget.
        // A click sent directly to the viewport would succeed even where another widget lies on
        // top.
        QTest::mouseClick(editor.window()->windowHandle(), Qt::LeftButton, {}, inWindow);
        QVERIFY(editor.entries()[1].hidden);
        QTest::mouseClick(editor.window()->windowHandle(), Qt::LeftButton, {}, inWindow);
        QVERIFY(!editor.entries()[1].hidden);

        // The grip of the block under the pointer sits left of its first letter, inside the viewport.
        for (int block = 0; block < 2; ++block) {
            // Both blocks are visible again after the second click, so each has a rectangle to
            // hover over. The handle state describes the block last hovered and must be read again
            // after each move.
            const QRectF rect = text->documentLayout()->blockBoundingRect(text->findBlockByNumber(block));
            hover(editor, rect.center().toPoint() - QPoint(0, editor.verticalScrollBar()->value()));
            QVERIFY(editor.interactionState().handle.showing);
            const QRectF grip = editor.interactionState().handle.rect;
            QVERIFY(grip.left() >= 0);
            // textLeft was measured in the editor and the grip in the viewport, so the viewport's
            // own x is subtracted before the two are compared.
            QVERIFY2(grip.right() < textLeft - viewport->x(), qPrintable(QString::number(grip.right())));
        }
    }

    // The handle shows beside the block under the pointer; a press 9 px left of its centre arms a
    // drag, a release without moving 4 px drags nothing, a longer drag carries the block's text.
    void dragOfAHandle()
    {
        NoteEditor editor;
        // The text has 70 letters so that it is longer than the drag label, which is expected to
        // stop at 60.
        const QByteArray longText = QByteArray(70, 'w');
        editor.loadDocument(editorfixture::parsedDocument(doc(para("first") + "," + para(longText))));
        showEditor(editor);
        const QTextDocument *text = editor.QTextEdit::document();
        const QRectF second = text->documentLayout()->blockBoundingRect(text->findBlockByNumber(1));
        // Two paragraphs fit in the 500 px high editor, so nothing is scrolled and document
        // coordinates can serve as viewport coordinates here.
        hover(editor, second.center().toPoint());
        QVERIFY(editor.interactionState().handle.showing);
        QCOMPARE(editor.interactionState().handle.unit.first, 1);
        const QRectF handle = editor.interactionState().handle.rect;
        QCOMPARE(handle.size(), QSizeF(10, 14));

        // The drawn handle is 10 px wide, so its left edge is 5 px from the centre and this press
        // falls 4 px outside it. The area that reacts is thus wider than the drawn grip.
        const QPoint press = handle.center().toPoint() - QPoint(9, 0);
        const QString before = layout(editor);
        mouse(editor, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(editor.interactionState().blockDrag.active);
        // A drag has two stages: the press sets active, and started follows once the pointer has
        // gone far enough. This step of 2 px across and 1 px down stays below the 4 px threshold.
        mouse(editor, QEvent::MouseMove, press + QPoint(2, 1), Qt::NoButton, Qt::LeftButton);
        QVERIFY(!editor.interactionState().blockDrag.started);
        // A release without a drag opens the handle's menu; dismissed, it changes nothing.
        bool menuShown = false;
        // The timer must be queued before the release. The menu is expected to run its own event
        // loop inside the release event, so code placed after that call would run too late to
        // close it. The zero timeout fires inside that loop, records the popup and dismisses it.
        QTimer::singleShot(0, &editor, [&menuShown] {
            if (QWidget *menu = QApplication::activePopupWidget()) {
                menuShown = true;
                menu->close();
            }
        });
        mouse(editor, QEvent::MouseButtonRelease, press + QPoint(2, 1), Qt::LeftButton, Qt::NoButton);
        // menuShown can be true here just because the timer ran while the release was being
        // handled, which confirms that the menu opened from that event.
        QVERIFY(menuShown);
        QVERIFY(!editor.interactionState().blockDrag.active);
        QCOMPARE(layout(editor), before);

        // The second round starts from a new hover, as the first did, so that the handle is
        // showing again when the press arrives at the same point.
        hover(editor, second.center().toPoint());
        mouse(editor, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        // Moving 20 px up passes the threshold, so the drag starts. The label then holds the first
        // 60 of the 70 letters, and the cursor turns into a closed hand.
        mouse(editor, QEvent::MouseMove, press - QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
        QVERIFY(editor.interactionState().blockDrag.started);
        QCOMPARE(editor.interactionState().blockDrag.label, QString(60, u'w'));
        QCOMPARE(editor.viewport()->cursor().shape(), Qt::ClosedHandCursor);
        // Keys wait while the drag runs; Escape ends it.
        QTest::keyClick(&editor, Qt::Key_A);
        QCOMPARE(layout(editor), before);
        QTest::keyClick(&editor, Qt::Key_Escape);
        QVERIFY(!editor.interactionState().blockDrag.active);
        // Ending the drag has to restore the cursor along with the state; otherwise the closed
        // hand would stay over the text.
        QCOMPARE(editor.viewport()->cursor().shape(), Qt::IBeamCursor);
    }

    // A read-only editor shows no handle.
    void readOnlyShowsNoHandle()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(para("first"))));
        editor.setReadOnly(true);
        showEditor(editor);
        const QTextDocument *text = editor.QTextEdit::document();
        // The same hover over the middle of a block shows the handle in a writable editor, as
        // dragOfAHandle checks, so its absence here comes from the read-only mode.
        hover(editor, text->documentLayout()->blockBoundingRect(text->firstBlock()).center().toPoint());
        QVERIFY(!editor.interactionState().handle.showing);
    }

    // The pointer over a heading marks it hovered until the pointer leaves.
    void hoveredHeading()
    {
        NoteEditor editor;
        // The heading comes second so that its position differs from 0. The letter x and its block
        // separator take positions 0 and 1, so the title starts at 2, and -1 means that no heading
        // is hovered.
        editor.loadDocument(editorfixture::parsedDocument(doc(para("x") + "," + heading(1, "Title"))));
        showEditor(editor);
        const QTextDocument *text = editor.QTextEdit::document();
        const QTextBlock title = text->findBlockByNumber(1);
        hover(editor, text->documentLayout()->blockBoundingRect(title).center().toPoint());
        QCOMPARE(editor.interactionState().hoveredHeading, title.position());
        hover(editor, text->documentLayout()->blockBoundingRect(text->firstBlock()).center().toPoint());
        QCOMPARE(editor.interactionState().hoveredHeading, -1);
        hover(editor, text->documentLayout()->blockBoundingRect(title).center().toPoint());
        // The leave event is sent to the editor and not to its viewport. The heading was hovered
        // again just before, so the final -1 can't be left over from the earlier move.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&editor, &leave);
        QCOMPARE(editor.interactionState().hoveredHeading, -1);
    }

    // Dragging the resize handle of the selected image writes its new width on release.
    void imageResize_data()
    {
        // Each row starts from a displayed width of 200. attrs is raw JSON for imageNode, dx the
        // horizontal pointer movement, leftCorner the side where the handle is expected, and width
        // the value stored after the release.
        QTest::addColumn<QByteArray>("attrs");
        QTest::addColumn<int>("dx");
        QTest::addColumn<bool>("leftCorner");
        QTest::addColumn<double>("width");

        QTest::newRow("wider") << QByteArray(R"(,"displayWidth":200)") << 40 << false << 240.0;
        QTest::newRow("narrower") << QByteArray(R"(,"displayWidth":200)") << -50 << false << 150.0;
        // 200 - 190 would give 10, which is raised to the minimum of 32.
        QTest::newRow("not below 32") << QByteArray(R"(,"displayWidth":200)") << -190 << false << 32.0;
        // A centred image grows on both sides, so 30 px of movement adds 60 px: 200 + 2 * 30 =
        // 260.
        QTest::newRow("centred grows twice as fast")
            << QByteArray(R"(,"displayWidth":200,"alignment":"center")") << 30 << false << 260.0;
        // The right edge stays in place and the handle sits at the bottom left, so moving 30 px to
        // the left widens the image: 200 + 30 = 230.
        QTest::newRow("right-aligned grows to the left")
            << QByteArray(R"(,"displayWidth":200,"alignment":"right")") << -30 << true << 230.0;
        QTest::newRow("no movement writes nothing")
            << QByteArray(R"(,"displayWidth":200)") << 0 << false << 200.0;
    }

    void imageResize()
    {
        QFETCH(QByteArray, attrs);
        QFETCH(int, dx);
        QFETCH(bool, leftCorner);
        QFETCH(double, width);
        // The editor receives a pointer to the picture's resources. Locals are destroyed in
        // reverse order, so declaring the picture first keeps them alive as long as the editor.
        editorshapes::Picture picture(Qt::darkCyan);
        NoteEditor editor;
        editor.setResourceProvider(&picture.resources);
        editor.loadDocument(editorfixture::parsedDocument(doc(para("x") + "," + imageNode(attrs))));
        showEditor(editor);
        // The resize handle belongs to the selected image, so the image block must be selected
        // before its geometry is read. The position is kept to check at the end that rewriting the
        // block did not lose the selection.
        const int position = editorshapes::selectAtom(editor, 1);
        QCOMPARE(editor.selectedImagePosition(), position);
        const velm::editor::ImageGeometry geometry = editor.imageGeometry();
        QCOMPARE(geometry.image.width(), 200.0);
        const QPointF corner = leftCorner ? geometry.image.bottomLeft() : geometry.image.bottomRight();
        QCOMPARE(geometry.handle.center(), corner);

        const QPoint press = geometry.handle.center().toPoint();
        const int undoSteps = editor.QTextEdit::document()->availableUndoSteps();
        mouse(editor, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(editor.interactionState().resize.active);
        // The pointer also moves 5 px down, which must not influence the width. In the row with dx
        // 0 this is the whole movement, and it must leave the note unchanged.
        mouse(editor, QEvent::MouseMove, press + QPoint(dx, 5), Qt::NoButton, Qt::LeftButton);
        mouse(editor, QEvent::MouseButtonRelease, press + QPoint(dx, 5), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!editor.interactionState().resize.active);

        // The width is read from the record kept in the block's format, not from the drawn
        // rectangle, so a resize that changed just the display would fail here.
        const velm::blocks::Block record =
            velm::editor::readBlock(editor.QTextEdit::document()->findBlockByNumber(1).blockFormat());
        QCOMPARE(record.node.value("attrs").toObject().value("displayWidth").toDouble(), width);
        // Compares two yes or no answers: an undo step must have been added exactly when the
        // pointer moved sideways.
        QCOMPARE(editor.QTextEdit::document()->availableUndoSteps() > undoSteps, dx != 0);
        QCOMPARE(editor.selectedImagePosition(), position);
    }

    // Ctrl+click on a link reports it, also when read-only; a plain click places the cursor.
    void linkClicks_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<int>("reported");
        QTest::newRow("ctrl, writable") << false << true << 1;
        QTest::newRow("ctrl, read-only") << true << true << 1;
        QTest::newRow("plain click") << false << false << 0;
    }

    void linkClicks()
    {
        QFETCH(bool, readOnly);
        QFETCH(bool, ctrl);
        QFETCH(int, reported);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(
            doc("{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"a link here\",\"marks\":"
                "[{\"type\":\"link\",\"attrs\":{\"href\":\"https://example.org/\"}}]}]}")));
        editor.setReadOnly(readOnly);
        showEditor(editor);
        QSignalSpy activated(&editor, &NoteEditor::linkActivated);
        QTextCursor inside(editor.QTextEdit::document());
        // Position 3 lies between the l and the i of link. The cursor rectangle is centred on that
        // boundary, so 2 px to the right puts the click on a letter inside the link.
        inside.setPosition(3);
        const QPoint point = editor.cursorRect(inside).center() + QPoint(2, 0);
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, ctrl ? Qt::ControlModifier : Qt::NoModifier,
                          point);
        QCOMPARE(activated.size(), reported);
        // The signal's argument can be read just when one was recorded, since taking the first
        // element of an empty spy is not allowed.
        if (reported)
            QCOMPARE(activated.first().first().toString(), QStringLiteral("https://example.org/"));
    }

    // A double click on an attachment opens it through the provider; without one it selects.
    void doubleClickOpensAttachments_data()
    {
        QTest::addColumn<bool>("provider");
        QTest::newRow("with a provider") << true;
        QTest::newRow("without a provider") << false;
    }

    void doubleClickOpensAttachments()
    {
        QFETCH(bool, provider);
        // Declared before the editor, so it is destroyed after it; the editor may hold a pointer
        // to it.
        OpeningResources resources;
        NoteEditor editor;
        if (provider)
            editor.setResourceProvider(&resources);
        editor.loadDocument(editorfixture::parsedDocument(
            doc(para("x") + R"(,{"type":"attachment","attrs":{"resourceId":"f1","fileName":"a.pdf"}})")));
        showEditor(editor);
        const QTextDocument *text = editor.QTextEdit::document();
        const QPoint point =
            text->documentLayout()->blockBoundingRect(text->findBlockByNumber(1)).center().toPoint();
        QTest::mouseDClick(editor.viewport(), Qt::LeftButton, {}, point);
        // Without a provider the list is empty because the object was never handed over; that row
        // mainly checks that the double click passes without one.
        QCOMPARE(resources.opened, provider ? QStringList{QStringLiteral("f1")} : QStringList());
    }

    // The nearest depth wins; on a tie a path ending in the dragged kind, then the deeper one.
    void chooseDropTarget_data()
    {
        QTest::addColumn<QList<MoveTarget>>("candidates");
        QTest::addColumn<int>("wanted");
        // A chosenDepth of -1 means that no target is expected, and a chosenInnermost of 0 means
        // that the innermost level is not compared.
        QTest::addColumn<int>("chosenDepth");
        QTest::addColumn<int>("chosenInnermost");

        const MoveTarget top = target(0, {});
        const MoveTarget bullet = target(1, {LevelKind::bullet});
        const MoveTarget nestedTask = target(2, {LevelKind::bullet, LevelKind::task});
        const MoveTarget nestedBullet = target(2, {LevelKind::bullet, LevelKind::bullet});
        const MoveTarget deep = target(3, {LevelKind::bullet, LevelKind::bullet, LevelKind::bullet});
        QTest::newRow("none") << QList<MoveTarget>{} << 1 << -1 << -1;
        // For a wanted depth of 1 the distances are 2, 0 and 1, so the bullet wins although it is
        // not first. For 7 in the next row they are 4, 6 and 7, so the deepest candidate wins.
        QTest::newRow("nearest depth") << QList<MoveTarget>{deep, bullet, top} << 1 << 1 << 0;
        QTest::newRow("beyond the deepest") << QList<MoveTarget>{deep, bullet, top} << 7 << 3 << 0;
        // Both candidates have depth 2. The task path stands second in the list, so it can win
        // just by its kind and not by its order.
        QTest::newRow("tie goes to the dragged kind")
            << QList<MoveTarget>{nestedBullet, nestedTask} << 2 << 2 << int(LevelKind::task);
        // Depths 1 and 3 are equally far from 2 and neither path ends in a task, so the deeper one
        // is chosen.
        QTest::newRow("tie without the kind goes deeper") << QList<MoveTarget>{bullet, deep} << 2 << 3 << 0;
    }

    void chooseDropTarget()
    {
        QFETCH(QList<MoveTarget>, candidates);
        QFETCH(int, wanted);
        QFETCH(int, chosenDepth);
        QFETCH(int, chosenInnermost);
        // The function is static and works on the candidates alone, so no editor is needed. The
        // dragged kind is a task in all rows.
        const std::optional<MoveTarget> chosen =
            NoteEditor::chooseDropTarget(candidates, wanted, LevelKind::task);
        QCOMPARE(chosen.has_value(), chosenDepth >= 0);
        if (!chosen)
            return;
        QCOMPARE(chosen->depth, chosenDepth);
        if (chosenInnermost)
            QCOMPARE(int(chosen->levels.constLast().kind), chosenInnermost);
    }

    // The drop index is the first visible entry whose middle lies below the pointer.
    void dropIndexAt()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(
            doc(heading(1, "T") + "," + para("a") + "," + para("b") + "," + para("c"))));
        showEditor(editor);
        const QList<velm::editor::DocumentEntry> entries = editor.entries();
        // Entry 2 is paragraph b. One pixel above its middle gives index 2, before it, and one
        // pixel below gives 3, after it. Points far outside the note give 0 and 4, the number of
        // entries.
        const QRectF b = editor.entryRect(entries[2]);
        QCOMPARE(editor.dropIndexAt(b.center().y() - 1, entries), 2);
        QCOMPARE(editor.dropIndexAt(b.center().y() + 1, entries), 3);
        QCOMPARE(editor.dropIndexAt(-100, entries), 0);
        QCOMPARE(editor.dropIndexAt(10000, entries), 4);
        // Folding the heading hides entries 1 to 3. The list fetched earlier still has the old
        // hidden flags, so the entries are fetched again from here on.
        editor.toggleFold(0);
        QVERIFY(editor.entries()[2].hidden);
        // The bottom of the heading is below its middle and the three hidden entries are skipped,
        // so the index is 4 and not 1: a drop there lands behind the folded section, not inside
        // it.
        QCOMPARE(editor.dropIndexAt(editor.entryRect(editor.entries()[0]).bottom(), editor.entries()), 4);
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it, as happens below.
VELM_TEST_MAIN(TestMouseHandling)

#include "tst_mousehandling.moc"

} // namespace tst_mousehandling
