/*
 * Drives a paper editor with made-up pointer input and checks what a gesture previews, selects and
 * leaves on the undo stack. Tests that follow a gesture through put objects into a note, build an
 * editor on its session, then press, move and release, reading the live gesture between move and
 * release because the release ends it. The gesture is a variant whose index is compared directly:
 * 0 is idle, 3 a lasso, 4 a drag of the selection or one of its handles, 5 a shape being drawn.
 * Tests that edit the document mostly finish by reopening the note and comparing it with what is
 * held in memory. All tests share one tool state, so its settings have to be put back before an
 * editor is used with them.
 */
#include "paper/ui/editor.h"

#include "paper/model/outlines.h"
#include "paper/model/papers.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "papereditoraccess.h"
#include "tests/testmain.h"

#include <QSignalSpy>
#include <algorithm>
#include <QTest>
#include <cmath>
#include <numbers>

namespace tst_gestures {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

// Lists ids in the page's own object order. The found page is dereferenced unchecked, so the index
// must name a page that still exists.
QStringList pageIds(OpenNote &note, int page = 0)
{
    QStringList ids;
    for (const paper::PaperObject &object : paper::findPage(note.document().paper(), note.pageId(page))->objects)
        ids.append(object.id());
    return ids;
}

// Compares each axis on its own, so the accepted area is a square around the point and not a
// circle.
bool near(const QPointF &a, const QPointF &b, double tolerance = 1e-6)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

// One press, one move and the release, all with the same Shift state.
void drag(PaperEditor &editor, const QString &pageId, QPointF from, QPointF to, bool shift)
{
    // The result of the press is dropped here; a test that cares whether the press began a gesture
    // calls pointerDown itself.
    editor.pointerDown(mouseAt(from.x(), from.y()), pageId, QStringLiteral("t"), false);
    editor.pointerMove({mouseAt(to.x(), to.y(), 0.1)}, shift);
    editor.pointerUp();
}

QString undoText(OpenNote &note)
{
    return note.document().undoStack().undoText();
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row,
// so a column's name and type must match its QFETCH exactly.
class TestGestures : public QObject {
    Q_OBJECT

    PaperToolState tools{false};

    // A fresh tool state for each test: the tests change the tool and its settings.
    void resetTools(Tool tool)
    {
        // The shape kind is not among the settings put back, so a test whose result depends on it
        // has to set it after this call.
        tools.widths = defaultWidths();
        tools.widthIndex.clear();
        tools.fill.reset();
        tools.autoRecognize = false;
        tools.tool = int(tool);
    }

    QString check(OpenNote &note)
    {
        // An empty string means the note reopened as held. Returning the reason instead of a bool
        // lets a failing QCOMPARE print what differed.
        QString why;
        return reopensAsHeld(note, &why) ? QString() : why;
    }

private slots:
    void handlePointsAreInTheirOrder()
    {
        // Handles run clockwise from the top left: even indices are corners, odd ones edge
        // middles, and 8 is the rotate handle above the top edge. Only that last one depends on
        // zoom: 24 px at zoom 2 is 12 points, so it sits at 20 - 12 = 8.
        const std::array<QPointF, 9> points = PaperEditor::handlePoints(QRectF(10, 20, 100, 50), 2);
        const std::array<QPointF, 9> expected = {QPointF(10, 20),  QPointF(60, 20),  QPointF(110, 20),
                                                 QPointF(110, 45), QPointF(110, 70), QPointF(60, 70),
                                                 QPointF(10, 70),  QPointF(10, 45),  QPointF(60, 8)};
        for (std::size_t i = 0; i < points.size(); ++i)
            QCOMPARE(points[i], expected[i]);
    }

    // Reach and rotate distance are fixed in pixels, so in page points they grow as the zoom
    // shrinks: 6 px and 24 px, each divided by the zoom. A kind and index of -1 mean that no
    // handle is hit.
    void handleZones_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index");
        // Selection bounds are (100, 100, 100, 50) plus the shape's half width of 1.
        QTest::newRow("corner at 1") << 1.0 << QPointF(99 + 5, 99) << int(PaperEditor::DragKind::Resize) << 0;
        // The point is 7 px from the corner at (99, 99), just outside the reach of 6.
        QTest::newRow("beyond 6 px at 1") << 1.0 << QPointF(99 + 7, 99) << -1 << -1;
        QTest::newRow("edge middle at 1") << 1.0 << QPointF(201, 125) << int(PaperEditor::DragKind::Resize) << 3;
        QTest::newRow("rotate at 1") << 1.0 << QPointF(150, 99 - 24) << int(PaperEditor::DragKind::Rotate) << 8;
        QTest::newRow("rotate at 2") << 2.0 << QPointF(150, 99 - 12) << int(PaperEditor::DragKind::Rotate) << 8;
        // The same point as in the first row, which hits at zoom 1. Here its 5 points are 10 px,
        // so it misses.
        QTest::newRow("5 points is 10 px at 2") << 2.0 << QPointF(99 + 5, 99) << -1 << -1;
        QTest::newRow("3.5 points at 2") << 2.0 << QPointF(99, 151 + 3.5) << -1 << -1;
        // Three points at zoom 2 are exactly 6 px, so the limit itself still counts as a hit.
        QTest::newRow("bottom left at 2") << 2.0 << QPointF(99 + 3, 151) << int(PaperEditor::DragKind::Resize) << 6;
        // At 0.25 the reach is 6 / 0.25 = 24 points, and this point is about 20.2 from the corner
        // at (201, 151).
        QTest::newRow("20 points at 0.25") << 0.25 << QPointF(221, 151 + 3) << int(PaperEditor::DragKind::Resize) << 4;
        QTest::newRow("floor below 0.25") << 0.1 << QPointF(201 + 23, 151) << int(PaperEditor::DragKind::Resize) << 4;
        // Below 0.25 the zoom counts as 0.25 for handles: the rotate handle stays 24 / 0.25 = 96
        // points above the edge, where 24 / 0.1 would put it 240 above.
        QTest::newRow("rotate floor below 0.25") << 0.1 << QPointF(150, 99 - 96) << int(PaperEditor::DragKind::Rotate) << 8;
        // The nearest edge middles are 26 points away, so the centre of the selection stays free
        // for moving it.
        QTest::newRow("inside is no handle") << 1.0 << QPointF(150, 125) << -1 << -1;
    }

    void handleZones()
    {
        QFETCH(double, zoom);
        QFETCH(QPointF, point);
        QFETCH(int, kind);
        QFETCH(int, index);
        // The second page is there for the last check, which tries the same point on a page
        // without the selection.
        OpenNote note(2);
        note.put({rectShape(idOf(1), {100, 100, 100, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        PaperEditorTestAccess::setZoom(editor, zoom);
        editor.select({idOf(1)}, note.pageId(0));
        const std::optional<PaperEditor::Handle> handle = editor.handleAt(point, note.pageId(0));
        // Compared before the handle is read, so a row that expects a miss never looks into an
        // empty optional.
        QCOMPARE(handle.has_value(), kind >= 0);
        if (handle) {
            QCOMPARE(int(handle->kind), kind);
            QCOMPARE(handle->index, index);
        }
        // Handles belong to the selection's page only.
        QVERIFY(!editor.handleAt(point, note.pageId(1)));
    }

    // The result is u / v with two guards. A divisor of 0.01 or less in size gives 1, so there is
    // no division by almost nothing, and a result smaller than 0.05 in size is pushed out to 0.05.
    // For example -0.1 / 10 = -0.01 becomes -0.05, keeping its sign, while 0 becomes +0.05.
    void safeScale_data()
    {
        QTest::addColumn<double>("u");
        QTest::addColumn<double>("v");
        QTest::addColumn<double>("expected");
        QTest::newRow("plain") << 30.0 << 10.0 << 3.0;
        QTest::newRow("divisor at 0.01") << 5.0 << 0.01 << 1.0;
        QTest::newRow("divisor just past 0.01") << 5.0 << 0.02 << 250.0;
        QTest::newRow("collapsed") << 0.0 << 10.0 << 0.05;
        QTest::newRow("tiny keeps its sign") << -0.1 << 10.0 << -0.05;
        QTest::newRow("mirrored") << -20.0 << 10.0 << -2.0;
        QTest::newRow("negative divisor") << 3.0 << -10.0 << -0.3;
    }

    void safeScale()
    {
        QFETCH(double, u);
        QFETCH(double, v);
        QFETCH(double, expected);
        // QCOMPARE on doubles allows a small relative error, which is enough because no row
        // expects 0.
        QCOMPARE(PaperEditor::safeScale(u, v), expected);
    }

    // The bounds are 102 wide and the left edge at 99 stays put, so the scale is (toX - 99) / 102:
    // 48 gives -51 / 102 = -0.5, a mirror image, and 303 gives 204 / 102 = 2. Dragging onto 99
    // would give 0 and is held at 0.05.
    void edgeDragMirrorsAndNeverCollapses_data()
    {
        QTest::addColumn<double>("toX");
        QTest::addColumn<double>("scale");
        QTest::newRow("across the left edge") << 48.0 << -0.5;
        QTest::newRow("onto the left edge") << 99.0 << 0.05;
        QTest::newRow("wider") << 303.0 << 2.0;
    }

    void edgeDragMirrorsAndNeverCollapses()
    {
        QFETCH(double, toX);
        QFETCH(double, scale);
        resetTools(Tool::Lasso);
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 100, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select({idOf(1)}, note.pageId(0));
        // Handle 3, the middle of the right edge; the bounds run from 99 to 201.
        QVERIFY(editor.pointerDown(mouseAt(201, 125), note.pageId(0), QStringLiteral("t"), false));
        QCOMPARE(editor.gesture().index(), std::size_t(4));
        // The pointer also drifts from y 125 to 140. An edge handle ignores that, so the expected
        // vertical scale stays 1.
        editor.pointerMove({mouseAt(toX, 140, 0.1)}, false);
        // QTransform products apply from left to right: move the fixed point (99, 125) to the
        // origin, scale, move back. In another order the left edge would shift.
        const QTransform expected = QTransform::fromTranslate(-99, -125) * QTransform::fromScale(scale, 1) *
                                    QTransform::fromTranslate(99, 125);
        const QTransform got = std::get<4>(editor.gesture()).current;
        QVERIFY2(qFuzzyCompare(got, expected), qPrintable(QStringLiteral("m11 %1 dx %2").arg(got.m11()).arg(got.dx())));
        editor.pointerUp();
        QCOMPARE(undoText(note), QStringLiteral("Resize"));
        const auto &shape = std::get<paper::PaperShape>(*note.document().object(idOf(1)));
        // Checks the stored points, not only the preview. At a scale of -0.5 the corner (200, 150)
        // lands at x = 99 - 50.5 = 48.5. The search over all points keeps the test free of the
        // order in which the shape stores them.
        for (const QPointF corner : {QPointF(100, 100), QPointF(200, 150)}) {
            const QPointF want = expected.map(corner);
            QVERIFY2(std::any_of(shape.points.cbegin(), shape.points.cend(),
                                 [&](const std::vector<double> &p) { return near(QPointF(p[0], p[1]), want, 0.01); }),
                     qPrintable(QStringLiteral("no corner at %1, %2").arg(want.x()).arg(want.y())));
        }
        QCOMPARE(check(note), QString());
    }

    // The pointer asks for 2 across and 1.5 down. A stroke takes both as they are unless Shift is
    // held; a picture keeps its proportions either way. When proportions are kept, the larger
    // factor, 2, is used for both axes.
    void cornerKeepsProportions_data()
    {
        QTest::addColumn<bool>("isPicture");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<double>("sx");
        QTest::addColumn<double>("sy");
        QTest::newRow("stroke") << false << false << 2.0 << 1.5;
        QTest::newRow("stroke with Shift") << false << true << 2.0 << 2.0;
        QTest::newRow("picture") << true << false << 2.0 << 2.0;
        QTest::newRow("picture with Shift") << true << true << 2.0 << 2.0;
    }

    void cornerKeepsProportions()
    {
        QFETCH(bool, isPicture);
        QFETCH(bool, shift);
        QFETCH(double, sx);
        QFETCH(double, sy);
        resetTools(Tool::Lasso);
        OpenNote note;
        if (isPicture)
            note.put({picture(idOf(1), QStringLiteral("res"), {100, 100, 100, 100})});
        else
            note.put({stroke(idOf(1), {{100, 100}, {200, 200}})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select({idOf(1)}, note.pageId(0));
        // Bounds are asked of the editor instead of being worked out from the object, since the
        // selection box takes in more than the raw points, such as half of a line's width.
        const QRectF bounds = *editor.selectionBounds();
        const std::array<QPointF, 9> handles = PaperEditor::handlePoints(bounds, 1);
        // Drag the bottom-right corner to twice the width and one and a half times the height.
        const QPointF anchor = handles[0];
        const QPointF to = anchor + QPointF(bounds.width() * 2, bounds.height() * 1.5);
        // Pressing exactly on handle 4 leaves no offset between pointer and corner, so the move's
        // target gives the scale directly.
        QVERIFY(editor.pointerDown(mouseAt(handles[4].x(), handles[4].y()), note.pageId(0), QStringLiteral("t"), false));
        editor.pointerMove({mouseAt(to.x(), to.y(), 0.1)}, shift);
        const QTransform got = std::get<4>(editor.gesture()).current;
        QVERIFY(std::abs(got.m11() - sx) < 1e-9);
        QVERIFY(std::abs(got.m22() - sy) < 1e-9);
        // The opposite corner must map onto itself, which catches a right scale taken about a
        // wrong point.
        QVERIFY(near(got.map(anchor), anchor));
        // This has to be a copy: the release changes the object in the document, and a reference
        // could not show the difference.
        const paper::PaperObject before = *note.document().object(idOf(1));
        editor.pointerUp();
        QCOMPARE(undoText(note), QStringLiteral("Resize"));
        QVERIFY(!(*note.document().object(idOf(1)) == before));
        QCOMPARE(check(note), QString());
    }

    // Lines and arrows snap to flat, upright or diagonal. The shorter side is dropped only when
    // the longer is more than twice its size: (10, 3) becomes (10, 0), while (10, 5), at exactly
    // twice, becomes (10, 10). Other shapes always become square on the longer side. Each axis
    // keeps its sign, so (-4, -10) becomes (-10, -10).
    void shapeShiftConstraints_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QPointF>("end");
        const QPointF s(100, 100);
        QTest::newRow("line flat") << int(ShapeKind::Line) << s + QPointF(10, 3) << s + QPointF(10, 0);
        QTest::newRow("line diagonal") << int(ShapeKind::Line) << s + QPointF(10, 8) << s + QPointF(10, 10);
        QTest::newRow("line upright") << int(ShapeKind::Line) << s + QPointF(3, -10) << s + QPointF(0, -10);
        QTest::newRow("line at exactly twice") << int(ShapeKind::Line) << s + QPointF(10, 5) << s + QPointF(10, 10);
        QTest::newRow("arrow back") << int(ShapeKind::Arrow) << s + QPointF(-10, -3) << s + QPointF(-10, 0);
        QTest::newRow("arrow diagonal") << int(ShapeKind::Arrow) << s + QPointF(-6, 8) << s + QPointF(-8, 8);
        QTest::newRow("rect flat still square") << int(ShapeKind::Rect) << s + QPointF(10, 3) << s + QPointF(10, 10);
        QTest::newRow("ellipse up left") << int(ShapeKind::Ellipse) << s + QPointF(-4, -10) << s + QPointF(-10, -10);
        QTest::newRow("diamond") << int(ShapeKind::Diamond) << s + QPointF(12, -5) << s + QPointF(12, -12);
    }

    void shapeShiftConstraints()
    {
        QFETCH(int, kind);
        QFETCH(QPointF, to);
        QFETCH(QPointF, end);
        resetTools(Tool::Shapes);
        tools.shapeKind = kind;
        // A fill is set for every kind so that the later check can show lines and arrows leaving
        // it out.
        tools.fill = QStringLiteral("#ff0000");
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        QVERIFY(editor.pointerDown(mouseAt(100, 100), note.pageId(0), QStringLiteral("t"), false));
        editor.pointerMove({mouseAt(to.x(), to.y(), 0.1)}, true);
        // The constraint already applies to the live gesture, so the preview and the stored shape
        // share the same end point.
        QCOMPARE(std::get<5>(editor.gesture()).end, end);
        editor.pointerUp();
        QCOMPARE(undoText(note), QStringLiteral("Add ") + shapeName(kind));
        const QStringList ids = pageIds(note);
        QCOMPARE(ids.size(), 1);
        // The new shape is selected as soon as it has been added.
        QCOMPARE(editor.selection(), ids);
        const auto &shape = std::get<paper::PaperShape>(*note.document().object(ids.front()));
        QCOMPARE(shape.shape, shapeKey(kind));
        QCOMPARE(shape.points, shapePoints(kind, QPointF(100, 100), end));
        const bool straight = kind == int(ShapeKind::Line) || kind == int(ShapeKind::Arrow);
        QCOMPARE(shape.fill.has_value(), !straight);
        QCOMPARE(shape.heads, kind == int(ShapeKind::Arrow) ? std::optional(QStringLiteral("end")) : std::nullopt);
        QCOMPARE(check(note), QString());
    }

    // What counts is the straight distance from press to release, and 3 itself is enough. The
    // middle row moves (2, 2.2), about 2.97 long, and adds nothing.
    void shapeDragLength_data()
    {
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<bool>("added");
        QTest::newRow("2 points") << QPointF(102, 100) << false;
        QTest::newRow("just under 3") << QPointF(102, 102.2) << false;
        QTest::newRow("3 points") << QPointF(100, 103) << true;
    }

    void shapeDragLength()
    {
        QFETCH(QPointF, to);
        QFETCH(bool, added);
        resetTools(Tool::Shapes);
        tools.shapeKind = int(ShapeKind::Rect);
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        drag(editor, note.pageId(0), {100, 100}, to, false);
        QCOMPARE(pageIds(note).size(), added ? 1 : 0);
        // A drag that is too short must leave no undo step either, and the gesture returns to idle
        // in both cases.
        QCOMPARE(note.document().undoStack().count(), added ? 1 : 0);
        QCOMPARE(editor.gesture().index(), std::size_t(0));
        if (added)
            QCOMPARE(undoText(note), QStringLiteral("Add ") + shapeName(int(ShapeKind::Rect)));
        QCOMPARE(check(note), QString());
    }

    // A shape's outline is 1.5 times the pen width, kept between 1 and 200: 0.5 gives 0.75, raised
    // to 1, and 2 gives 3.
    void shapeWidthFollowsThePen_data()
    {
        QTest::addColumn<double>("penWidth");
        QTest::addColumn<double>("width");
        QTest::newRow("thin pen") << 0.5 << 1.0;
        QTest::newRow("plain") << 2.0 << 3.0;
        // The widest saved pen would give 300, which the store refuses.
        QTest::newRow("widest pen") << 200.0 << 200.0;
    }

    void shapeWidthFollowsThePen()
    {
        QFETCH(double, penWidth);
        QFETCH(double, width);
        resetTools(Tool::Shapes);
        tools.shapeKind = int(ShapeKind::Ellipse);
        // All three presets get the same width, so it does not matter which one is chosen. Width
        // and colour both come from the ballpoint, though the shapes tool is active.
        tools.widths.insert(QStringLiteral("ballpoint"), {penWidth, penWidth, penWidth});
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        drag(editor, note.pageId(0), {100, 100}, {300, 250}, false);
        const QStringList ids = pageIds(note);
        QCOMPARE(ids.size(), 1);
        const auto &shape = std::get<paper::PaperShape>(*note.document().object(ids.front()));
        QCOMPARE(shape.width, width);
        QCOMPARE(shape.color, tools.colorFor(QStringLiteral("ballpoint")));
        QCOMPARE(check(note), QString());
    }

    // With Shift only the longer axis of the movement is kept. Across wins only when strictly
    // longer, so the equal (20, -20) moves down the y axis alone.
    void moveShiftConstraint_data()
    {
        QTest::addColumn<QPointF>("by");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QPointF>("moved");
        QTest::newRow("free") << QPointF(30, 10) << false << QPointF(30, 10);
        QTest::newRow("mostly across") << QPointF(30, 10) << true << QPointF(30, 0);
        QTest::newRow("mostly down") << QPointF(-10, 30) << true << QPointF(0, 30);
        QTest::newRow("equal goes down") << QPointF(20, -20) << true << QPointF(0, -20);
    }

    void moveShiftConstraint()
    {
        QFETCH(QPointF, by);
        QFETCH(bool, shift);
        QFETCH(QPointF, moved);
        resetTools(Tool::Lasso);
        OpenNote note;
        // The first two shapes share a group and the third has none, so it shows that a move
        // leaves other objects alone.
        note.put({rectShape(idOf(1), {100, 100, 100, 50}, idOf(9)),
                  rectShape(idOf(2), {300, 300, 20, 20}, idOf(9)), rectShape(idOf(3), {400, 100, 20, 20})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        // Returns the bounds by value, so those taken before the drag still hold the old positions
        // when compared afterwards.
        const auto bounds = [&](const QString &id) {
            return *paper::objectsBounds({*note.document().object(id)}, note.session->inkCache().geometryContext());
        };
        const QRectF first = bounds(idOf(1));
        const QRectF second = bounds(idOf(2));
        const QRectF other = bounds(idOf(3));
        // Pressing on an unselected object picks it up with its group and moves it at once.
        drag(editor, note.pageId(0), {100, 120}, QPointF(100, 120) + by, shift);
        QCOMPARE(editor.selection(), QStringList({idOf(1), idOf(2)}));
        QCOMPARE(undoText(note), QStringLiteral("Move"));
        // Both members of the group move in a single step, so one undo brings them back together.
        QCOMPARE(note.document().undoStack().count(), 1);
        QVERIFY(near(bounds(idOf(1)).topLeft(), first.topLeft() + moved));
        QVERIFY(near(bounds(idOf(2)).topLeft(), second.topLeft() + moved));
        QCOMPARE(bounds(idOf(3)), other);
        QCOMPARE(check(note), QString());
    }

    // With Shift the turn goes to the nearest multiple of 15 degrees, with the switch at 7.5: -8
    // goes to -15, while 7 falls back to 0. Positive angles turn clockwise on the page, as y grows
    // downwards.
    void rotateShiftSnapsTo15Degrees_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<double>("turned");
        QTest::newRow("free") << 20.0 << false << 20.0;
        QTest::newRow("20 snaps to 15") << 20.0 << true << 15.0;
        QTest::newRow("40 snaps to 45") << 40.0 << true << 45.0;
        QTest::newRow("-8 snaps to -15") << -8.0 << true << -15.0;
        QTest::newRow("7 snaps to nothing") << 7.0 << true << 0.0;
    }

    void rotateShiftSnapsTo15Degrees()
    {
        QFETCH(double, degrees);
        QFETCH(bool, shift);
        QFETCH(double, turned);
        resetTools(Tool::Lasso);
        OpenNote note;
        note.put({rectShape(idOf(1), {200, 200, 100, 100})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select({idOf(1)}, note.pageId(0));
        const QRectF bounds = *editor.selectionBounds();
        const QPointF c = bounds.center();
        const QPointF handle = PaperEditor::handlePoints(bounds, 1)[8];
        const double radius = c.y() - handle.y();
        // The handle sits straight above the centre; turn the pointer about the centre from there.
        const double a = -std::numbers::pi / 2 + degrees * std::numbers::pi / 180;
        const QPointF to = c + QPointF(radius * std::cos(a), radius * std::sin(a));
        QVERIFY(editor.pointerDown(mouseAt(handle.x(), handle.y()), note.pageId(0), QStringLiteral("t"), false));
        QCOMPARE(int(std::get<4>(editor.gesture()).kind), int(PaperEditor::DragKind::Rotate));
        editor.pointerMove({mouseAt(to.x(), to.y(), 0.1)}, shift);
        const QTransform got = std::get<4>(editor.gesture()).current;
        const QTransform expected =
            QTransform::fromTranslate(-c.x(), -c.y()) * QTransform().rotate(turned) * QTransform::fromTranslate(c.x(), c.y());
        // The probe lies off the centre, because the centre maps onto itself under any turn and
        // would prove nothing.
        const QPointF probe(210, 220);
        QVERIFY2(near(got.map(probe), expected.map(probe), 1e-6),
                 qPrintable(QStringLiteral("%1, %2").arg(got.map(probe).x()).arg(got.map(probe).y())));
        editor.pointerUp();
        // A turn that snaps to 0 leaves the shape as it was and must not record an empty step.
        QCOMPARE(note.document().undoStack().count(), turned == 0 ? 0 : 1);
        if (turned != 0)
            QCOMPARE(undoText(note), QStringLiteral("Rotate"));
        QCOMPARE(check(note), QString());
    }

    void lassoClickOnEmptyPaperClearsTheSelection()
    {
        resetTools(Tool::Lasso);
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select({idOf(1)}, note.pageId(0));
        QVERIFY(editor.pointerDown(mouseAt(400, 500), note.pageId(0), QStringLiteral("t"), false));
        QCOMPARE(editor.gesture().index(), std::size_t(3));
        // Moving one point each way keeps this a click in effect: the path encloses nothing, so
        // the release leaves an empty selection. Changing the selection is not an undo step.
        editor.pointerMove({mouseAt(401, 501, 0.05)}, false);
        editor.pointerUp();
        QVERIFY(editor.selection().isEmpty());
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    void lassoEnclosesObjects()
    {
        resetTools(Tool::Lasso);
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 50}), rectShape(idOf(2), {300, 300, 50, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        QVERIFY(editor.pointerDown(mouseAt(80, 80), note.pageId(0), QStringLiteral("t"), false));
        // Press and moves give four corners of a square from 80 to 200, and the fourth side is
        // never drawn. The first shape lies wholly inside it and the second wholly outside.
        editor.pointerMove({mouseAt(200, 80, 0.1), mouseAt(200, 200, 0.2), mouseAt(80, 200, 0.3)}, false);
        QCOMPARE(std::get<3>(editor.gesture()).points.size(), std::size_t(4));
        editor.pointerUp();
        QCOMPARE(editor.selection(), QStringList({idOf(1)}));
        QCOMPARE(editor.selectionPage(), note.pageId(0));
        // A press within 4 points of the selection drags it instead of lassoing.
        QVERIFY(editor.pointerDown(mouseAt(152, 152), note.pageId(0), QStringLiteral("t"), false));
        QCOMPARE(editor.gesture().index(), std::size_t(4));
        // Cancelling drops the drag and returns to idle without recording anything.
        editor.cancelGesture();
        QCOMPARE(editor.gesture().index(), std::size_t(0));
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    void dragWithoutMovingChangesNothing()
    {
        resetTools(Tool::Lasso);
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        // A press and release on the same spot still selects the object, but a move by nothing
        // must not become an undo step.
        drag(editor, note.pageId(0), {100, 120}, {100, 120}, false);
        QCOMPARE(editor.selection(), QStringList({idOf(1)}));
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    // Whatever the tool, a press in a view-only editor selects the object under it, or clears the
    // selection on bare paper.
    void viewOnlyPressesOnlySelect_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("pen on an object") << int(Tool::Pen) << QPointF(100, 120) << QStringList({idOf(1)});
        QTest::newRow("eraser on an object") << int(Tool::Eraser) << QPointF(100, 120) << QStringList({idOf(1)});
        QTest::newRow("shapes on paper") << int(Tool::Shapes) << QPointF(400, 400) << QStringList();
        QTest::newRow("lasso on paper") << int(Tool::Lasso) << QPointF(400, 400) << QStringList();
        QTest::newRow("text box on an object") << int(Tool::TextBox) << QPointF(100, 120) << QStringList({idOf(1)});
    }

    void viewOnlyPressesOnlySelect()
    {
        QFETCH(int, tool);
        QFETCH(QPointF, at);
        QFETCH(QStringList, selected);
        resetTools(Tool(tool));
        OpenNote note(2);
        note.put({rectShape(idOf(1), {100, 100, 50, 50})});
        note.put({rectShape(idOf(2), {100, 100, 50, 50})}, 1);
        PaperEditor editor(*note.session, tools, false, nullptr);
        // Starting with a selection on the other page makes every row show a change: either the
        // selection is replaced or it is emptied.
        editor.select({idOf(2)}, note.pageId(1));
        // False means that no gesture began, yet the press has still updated the selection and the
        // current page.
        QVERIFY(!editor.pointerDown(mouseAt(at.x(), at.y()), note.pageId(0), QStringLiteral("t"), false));
        QCOMPARE(editor.gesture().index(), std::size_t(0));
        QCOMPARE(editor.selection(), selected);
        QCOMPARE(editor.currentPageId(), note.pageId(0));
        // The move and release arrive without a gesture to belong to and must be ignored, not
        // draw, erase or open a text box.
        editor.pointerMove({mouseAt(at.x() + 50, at.y() + 50, 0.1)}, false);
        editor.pointerUp();
        QVERIFY(!editor.textEditing());
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    void gestureOnAVanishedPageBeepsAndRecordsNothing()
    {
        resetTools(Tool::Shapes);
        OpenNote note(2);
        PaperEditor editor(*note.session, tools, true, nullptr);
        // The id is taken while the page exists, since the index no longer leads to it after the
        // deletion.
        const QString gone = note.pageId(1);
        QVERIFY(editor.pointerDown(mouseAt(100, 100), gone, QStringLiteral("t"), false));
        editor.pointerMove({mouseAt(200, 200, 0.1)}, false);
        note.document().deletePage(gone);
        // Counted after the deletion, so that a step recorded by the deletion itself is not blamed
        // on the release.
        const int steps = note.document().undoStack().count();
        editor.pointerUp();
        QCOMPARE(note.document().undoStack().count(), steps);
        QVERIFY(editor.selection().isEmpty());
        QCOMPARE(editor.gesture().index(), std::size_t(0));
    }

    void pressEndsTextEditingAndMakesThePageCurrent()
    {
        resetTools(Tool::Pen);
        OpenNote note(2);
        note.put({textBox(idOf(1), 100, 100, QStringLiteral("hello"))});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.beginTextEditing(std::get<paper::PaperTextBox>(*note.document().object(idOf(1))), note.pageId(0));
        // The spy starts after text editing has begun, so it counts only the page change caused by
        // the press.
        QSignalSpy page(&editor, &PaperEditor::currentPageChanged);
        QVERIFY(editor.pointerDown(mouseAt(300, 300), note.pageId(1), QStringLiteral("t"), false));
        QVERIFY(!editor.textEditing());
        QCOMPARE(editor.currentPageId(), note.pageId(1));
        QCOMPARE(page.count(), 1);
        // Cancelling keeps the pen press from leaving a stroke. The zero count below then also
        // shows that closing an unchanged text box records nothing.
        editor.cancelGesture();
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    // A press up to 2 points outside a box still edits it. The box's left edge is at 100, so 98.5
    // is 1.5 away and opens it, while 97 is 3 away and starts a new box.
    void textToolsEditOrAddBoxes_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<bool>("editsExisting");
        QTest::newRow("on a box") << int(Tool::TextBox) << QPointF(150, 105) << true;
        QTest::newRow("within 2 points of a box") << int(Tool::TextBox) << QPointF(98.5, 105) << true;
        QTest::newRow("3 points from a box") << int(Tool::TextBox) << QPointF(97, 105) << false;
        QTest::newRow("on paper") << int(Tool::TextBox) << QPointF(150, 400) << false;
        QTest::newRow("sticky on paper") << int(Tool::StickyNote) << QPointF(150, 400) << false;
    }

    void textToolsEditOrAddBoxes()
    {
        QFETCH(int, tool);
        QFETCH(QPointF, at);
        QFETCH(bool, editsExisting);
        resetTools(Tool(tool));
        OpenNote note;
        note.put({textBox(idOf(1), 100, 100, QStringLiteral("hello"))});
        PaperEditor editor(*note.session, tools, true, nullptr);
        // The press returns false although it opens an editor: text tools act at once and leave no
        // gesture for a move or release to continue.
        QVERIFY(!editor.pointerDown(mouseAt(at.x(), at.y()), note.pageId(0), QStringLiteral("t"), false));
        QCOMPARE(editor.gesture().index(), std::size_t(0));
        QVERIFY(editor.textEditing());
        QCOMPARE(editor.textEditing()->isNew, !editsExisting);
        if (editsExisting)
            QCOMPARE(editor.textEditing()->box.id, idOf(1));
        // Only the sticky note tool gives its new box the sticky part; the text box tool leaves it
        // unset.
        QCOMPARE(editor.textEditing()->box.sticky.has_value(), tool == int(Tool::StickyNote));
    }
};

VELM_TEST_MAIN(TestGestures)

#include "tst_gestures.moc"

} // namespace tst_gestures
