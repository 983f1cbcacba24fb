/*
 * Checks process diagrams drawn inside a note editor by comparing geometry and pixels. A helper
 * finds the diagram's block and asks the editor's atom object for its rectangle and drawing, which
 * the tests set against a grab of the viewport. One test points at a step, saves and reloads; the
 * other changes the diagram, the width or the palette and compares the screen with a drawing built
 * from scratch. Points move between three frames: the drawing's own, the document's, reached by
 * adding the atom's top left, and the viewport's, reached by subtracting the scroll bar values.
 */
#include "editorfixture.h"
#include "editorshapes.h"

#include "editor/core/atoms/atomobject.h"
#include "editor/core/atoms/processdiagrams.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "platform/colorscheme.h"
#include "process/model.h"
#include "process/ui/processdrawing.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace tst_processatoms {

using editorshapes::doc;
using editorshapes::para;
using velm::editor::NoteEditor;

namespace {

// The decision b links onward to c and back to a. The link against the step order gives the layout
// its loop, and b's blue is the colour the pixel check looks for.
const QByteArray kDiagram = R"({"type":"processDiagram","content":[
    {"type":"processStep","attrs":{"color":"green","filled":false,"id":"a"},"content":[{"type":"text","text":"Order in"}]},
    {"type":"processStep","attrs":{"color":"blue","filled":false,"id":"b","shape":"decision","links":[{"to":"c","label":"Yes"},{"to":"a","label":"No"}]},"content":[{"type":"text","text":"In stock?"}]},
    {"type":"processStep","attrs":{"color":"red","filled":true,"id":"c","shape":"end"},"content":[{"type":"text","text":"Ship"}]}]})";

// A note that cannot be saved gives "refused: " and the error, so a failed comparison shows the
// reason.
QByteArray saved(const NoteEditor &editor)
{
    QString error;
    const std::optional<velm::doc::Node> node = editor.document(&error);
    return node ? editorfixture::canonicalJson(*node) : "refused: " + error.toUtf8();
}

// The pointer to the atom object is borrowed and lasts no longer than the editor's layout, while
// the drawing is shared. Both stay null when the lookup fails, so callers check them before use.
struct Shown {
    QTextBlock block;
    velm::editor::AtomObject *atoms = nullptr;
    QRectF rect;
    std::shared_ptr<const velm::editor::ProcessDrawing> drawing;
};

// The diagram atom of the editor's note as the editor lays it out and paints it.
Shown diagramIn(NoteEditor &editor)
{
    Shown shown;
    QTextDocument *document = editor.document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().property(velm::editor::NodeJson).toJsonObject().value("type") == "processDiagram")
            shown.block = block;
    }
    // The cast gives null when no handler is registered for atoms or when it is of another class.
    // The early return then leaves the drawing empty.
    shown.atoms = dynamic_cast<velm::editor::AtomObject *>(
        document->documentLayout()->handlerForObject(velm::editor::kAtomObjectType));
    if (!shown.block.isValid() || !shown.atoms)
        return shown;
    const int position = shown.block.position();
    shown.rect = shown.atoms->atomRect(document, position);
    // The drawing depends on both the diagram and the width it may fill, so it is asked for with
    // the block's current values.
    shown.drawing = shown.atoms->processDrawing(shown.block.blockFormat().property(velm::editor::NodeJson).toJsonObject(),
                                                velm::editor::blockContentWidth(document, position));
    return shown;
}

// The note in a shown editor.
bool show(NoteEditor &editor, const QByteArray &json)
{
    // The size is set before loading and is the same for every note, since positions and pixels
    // are compared later. The result is false if the window is not exposed in time.
    editor.resize(820, 600);
    editor.loadDocument(editorfixture::parsedDocument(json));
    editor.show();
    return QTest::qWaitForWindowExposed(&editor);
}

} // namespace

class TestProcessAtoms : public QObject {
    Q_OBJECT
private slots:
    void editorDrawsAndPointsAtSteps();
    void shownDrawingFollowsChanges_data();
    void shownDrawingFollowsChanges();
};

void TestProcessAtoms::editorDrawsAndPointsAtSteps()
{
    const QByteArray json = doc(para("Before") + "," + kDiagram + "," + para("After"));
    NoteEditor editor;
    QVERIFY(show(editor, json));

    const Shown shown = diagramIn(editor);
    QVERIFY(shown.atoms);
    QVERIFY(shown.drawing);
    // Drawn, not a card: the atom is the drawing's size, with a decision loop round the outside.
    QCOMPARE(shown.rect.size(), shown.drawing->size());
    QCOMPARE(shown.drawing->steps().size(), 3);
    QVERIFY(shown.drawing->layout().layered);
    // The decision's Yes runs onward to c, while its No returns to a and is the route marked as
    // going back.
    QVERIFY(!shown.drawing->layout().routes[1].back);
    QVERIFY(shown.drawing->layout().routes[2].back);

    // Pointing at the decision: the editor's pixel there is the step's fill, and the drawing
    // names the step.
    const QRectF decision = shown.drawing->steps()[1].rect;
    // A quarter of the width left of the centre, on the middle line: for a step 120 wide that is
    // 30 to the left. The pixel has to show plain fill, and at the centre a letter of the label
    // could be hit.
    const QPointF inDocument = shown.rect.topLeft() + decision.center() + QPointF(-decision.width() / 4, 0);
    const QPoint inViewport = (inDocument - QPointF(editor.horizontalScrollBar()->value(),
                                                    editor.verticalScrollBar()->value()))
                                  .toPoint();
    // stepAt() takes points in the drawing's own frame, so the atom's corner comes off again.
    QCOMPARE(shown.drawing->stepAt(inDocument - shown.rect.topLeft()), std::optional<int>(1));
    const QImage screen = editor.viewport()->grab().toImage();
    QCOMPARE(screen.pixelColor(inViewport), QColor(velm::process::fillColor("blue")));
    // The linked note icon is never answered for steps without notes.
    QCOMPARE(shown.drawing->noteIconAt(decision.topRight() + QPointF(-8, 8), 4), std::nullopt);

    // Saving hands the diagram back as it was; reloading draws the same picture.
    QCOMPARE(saved(editor), editorfixture::canonicalJson(editorfixture::parsedDocument(json)));
    NoteEditor reloaded;
    // The same size as in show(), because the rectangles and pixels below can match only at an
    // equal width.
    reloaded.resize(820, 600);
    reloaded.loadDocument(editorfixture::parsedDocument(saved(editor)));
    reloaded.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reloaded));
    const Shown again = diagramIn(reloaded);
    QVERIFY(again.drawing);
    QCOMPARE(again.rect, shown.rect);
    QCOMPARE(again.drawing->layout().boxes, shown.drawing->layout().boxes);
    // Rounded outward to whole pixels so no edge is cut off. It serves for both grabs, as the two
    // atom rectangles were just found equal.
    const QRect area = QRectF(shown.rect.topLeft() - QPointF(editor.horizontalScrollBar()->value(),
                                                             editor.verticalScrollBar()->value()),
                              shown.rect.size())
                           .toAlignedRect();
    QCOMPARE(reloaded.viewport()->grab().toImage().copy(area), screen.copy(area));
}

void TestProcessAtoms::shownDrawingFollowsChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("diagram") << QStringLiteral("diagram");
    QTest::newRow("width") << QStringLiteral("width");
    QTest::newRow("look") << QStringLiteral("look");
}

void TestProcessAtoms::shownDrawingFollowsChanges()
{
    // The editor paints diagrams from pictures it keeps; after each change it shows what a drawing
    // made afresh for the new state shows.
    QFETCH(QString, change);
    QByteArray wide = kDiagram;
    // A long first label, so that a narrower editor leaves the drawing less room than its text
    // would like.
    wide.replace("Order in", "Order in from the shop, the phone and the market stall");
    const QByteArray json = doc(para("Before") + "," + wide + "," + para("After"));
    NoteEditor editor;
    QVERIFY(show(editor, json));
    // Grabbing also makes the editor paint once, so its pictures exist before the change and a
    // stale one would be caught below.
    const QImage before = editor.viewport()->grab().toImage();
    QVERIFY(diagramIn(editor).drawing);

    if (change == QLatin1String("diagram")) {
        // Answers in place of a dialog: it changes one label and one shape in a copy and calls
        // done right away, with no window to wait for.
        editor.processDiagrams().dialogHook = [](const velm::process::Diagram &diagram, std::optional<int>,
                                                 const QRect &,
                                                 velm::editor::ProcessDiagrams::Completion done) {
            velm::process::Diagram changed = diagram;
            changed.steps[0].text = QStringLiteral("Taken");
            changed.steps[2].shape = QStringLiteral("process");
            done(changed);
        };
        QVERIFY(editor.processDiagrams().edit(diagramIn(editor).block.position()));
    } else if (change == QLatin1String("width")) {
        editor.resize(330, 600);
    } else {
        editor.setPalette(velm::platform::ColorSchemeHints::standardDarkPalette());
        // The fresh drawing below takes its colours from this flag, so the new palette must have
        // reached the editor's style first.
        QVERIFY(editor.style().dark);
    }
    // Lets pending resize, palette and repaint events run before anything is measured.
    QApplication::processEvents();
    // A new cursor sits at the start of the note with nothing selected. A selection on the diagram
    // could tint it, and the fresh drawing has none.
    editor.setTextCursor(QTextCursor(editor.document()));

    const Shown shown = diagramIn(editor);
    QVERIFY(shown.drawing);
    const QImage screen = editor.viewport()->grab().toImage();
    const QPointF corner = shown.rect.topLeft() - QPointF(editor.horizontalScrollBar()->value(),
                                                          editor.verticalScrollBar()->value());
    const QRect area = QRectF(corner, shown.rect.size()).toAlignedRect();
    // QImage::copy() fills whatever lies outside the image with blank pixels, so the comparisons
    // mean something only if the atom is fully in view.
    QVERIFY(screen.rect().contains(area));
    // If the change left the pixels alone, an outdated picture would pass the comparison that
    // follows.
    QVERIFY2(screen.copy(area) != before.copy(area), "the change shows");

    // A drawing made afresh from what the editor holds now, painted where the editor paints it.
    const QJsonObject node = shown.block.blockFormat().property(velm::editor::NodeJson).toJsonObject();
    const velm::editor::ProcessDrawing fresh(
        velm::process::Diagram::fromNode(node),
        velm::editor::blockContentWidth(editor.document(), shown.block.position()), 13, editor.style().dark,
        editor.style().font);
    QCOMPARE(fresh.size(), shown.rect.size());
    // Copied for its size and format, then wiped with the colour found two pixels left of the
    // atom, which is the note's background in either palette.
    QImage expected = screen.copy(area);
    expected.fill(screen.pixel(area.topLeft() - QPoint(2, 0)));
    {
        // The inner block ends the painter before the image is compared.
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        // The atom's corner may fall between pixels while the area starts on a whole one. A corner
        // at 10.4 gives an area from 10, and the fresh drawing is shifted by the remaining 0.4.
        painter.translate(corner - area.topLeft());
        fresh.paint(painter);
    }
    QCOMPARE(screen.copy(area), expected);

    // What the editor itself paints on an image, from the pictures its drawing keeps, is the
    // shapes pixel for pixel.
    QImage painted(editor.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    editor.viewport()->render(&painted);
    // Without kept pictures the comparison below would say nothing about them, as the editor could
    // have painted the shapes directly.
    QVERIFY(shown.drawing->keptPictures() > 0);
    QImage shapes = painted.copy(area);
    // The background comes from this rendering rather than the grab, so both sides of the last
    // comparison have the same source.
    shapes.fill(painted.pixel(area.topLeft() - QPoint(2, 0)));
    {
        QPainter painter(&shapes);
        painter.translate(corner - area.topLeft());
        fresh.paintShapes(painter, QRectF(QPointF(0, 0), fresh.size()));
    }
    QCOMPARE(painted.copy(area), shapes);
}

VELM_TEST_MAIN(TestProcessAtoms)

#include "tst_processatoms.moc"

} // namespace tst_processatoms
