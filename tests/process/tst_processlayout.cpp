#include "process/layout.h"
#include "process/layoutengines.h"
#include "tests/process/layoutcomparison.h"
#include "tests/testmain.h"

#include <QRandomGenerator>

#include <QTest>

namespace tst_processlayout {

namespace lay = velm::process::layout;
using velm::process::Direction;

namespace {

// Sizes that do not depend on the wrap width: the layout's own decisions show plainly.
lay::SizeFunction fixed(const QList<lay::Size> &sizes)
{
    return [sizes](int i, double) { return sizes.at(i); };
}

QList<lay::Edge> chainEdges(int steps)
{
    QList<lay::Edge> edges;
    for (int i = 0; i + 1 < steps; ++i)
        edges.append({i, i + 1, std::nullopt});
    return edges;
}

lay::Options options(double maxWidth, Direction direction = Direction::right)
{
    lay::Options o;
    o.direction = direction;
    o.maxWidth = maxWidth;
    o.unit = 13;
    return o;
}

lay::Layout run(int steps, const QList<lay::Edge> &edges, const lay::Options &o, lay::Size size = {60, 30},
                QStringList shapes = {})
{
    if (shapes.isEmpty())
        shapes = QStringList(steps, QStringLiteral("process"));
    return lay::compute(shapes, edges, o, std::nullopt, fixed(QList<lay::Size>(steps, size)));
}

bool straight(const QList<QPointF> &points)
{
    for (int i = 1; i < points.size(); ++i) {
        if (points[i].x() != points[i - 1].x() && points[i].y() != points[i - 1].y())
            return false;
    }
    return true;
}

} // namespace

class TestProcessLayout : public QObject {
    Q_OBJECT
private slots:
    void stepSizes_data();
    void stepSizes();
    void insetsAndMetrics();
    void words_data();
    void words();
    void asciiWordsMatchTheGraphemeReading();
    void oneStepChain();
    void noSteps();
    void chainWrapsIntoRows();
    void labelledGapsAndRowSpaces();
    void acrossFallsBackToDown();
    void downChainIsLayered();
    void wrapWidths();
    void marginPass();
    void sideLoopAndCorridor();
    void decisionLoopsBack();
    void returnRoutesShareOrStack();
    void forkAndJoinBuses();
    void nearlyAlignedIsStraight();
    void longEdgePassesThroughLayers();
    void crossingsReduced();
    void headRoomForReturnLanes();
    void simplify();
    void labelSpaceAgreesWithPlainScan();
    void acrossWidthFloorNeverExceedsTheLayout();
    void labelSpacesAliveTogether();
    void layoutMemoryGivesThePlainLayout();
};

void TestProcessLayout::stepSizes_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QSizeF>("text");
    QTest::addColumn<bool>("hasText");
    QTest::addColumn<double>("wrap");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    // unit 13: side padding 14, top padding 7
    QTest::newRow("process 40x16") << "process" << QSizeF(40, 16) << true << 195.0 << 68.0 << 30.0;
    QTest::newRow("narrow text keeps 4 units") << "process" << QSizeF(10, 16) << true << 195.0 << 52.0 << 30.0;
    QTest::newRow("fractions round up") << "process" << QSizeF(40.2, 15.5) << true << 195.0 << 69.0 << 30.0;
    QTest::newRow("unknown shape is a process") << "hexagon" << QSizeF(40, 16) << true << 195.0 << 68.0 << 30.0;
    QTest::newRow("gate without text") << "parallelGate" << QSizeF(4, 16) << false << 117.0 << 34.0 << 34.0;
    QTest::newRow("start pill") << "start" << QSizeF(40, 16) << true << 195.0 << 76.0 << 30.0;
    QTest::newRow("subprocess bars") << "subprocess" << QSizeF(40, 16) << true << 195.0 << 82.0 << 30.0;
    QTest::newRow("input slant") << "inputOutput" << QSizeF(40, 16) << true << 195.0 << 78.0 << 30.0;
    QTest::newRow("document wave") << "document" << QSizeF(40, 16) << true << 195.0 << 68.0 << 35.0;
    QTest::newRow("database caps") << "database" << QSizeF(40, 16) << true << 195.0 << 68.0 << 38.0;
    QTest::newRow("delay") << "delay" << QSizeF(40, 16) << true << 195.0 << 76.0 << 30.0;
    // Diamond: inner 68, hint ceil(117/0.6) = 195; width min(max(94, 223), 2*16+68 = 100) = 100;
    // height max(100*16/32 = 50, 50, 31.2) = 50.
    QTest::newRow("decision") << "decision" << QSizeF(40, 16) << true << 117.0 << 100.0 << 50.0;
    // Empty decision (a space measured): still a diamond, at least 5 units wide.
    QTest::newRow("decision without text") << "decision" << QSizeF(4, 16) << false << 117.0 << 65.0 << 33.0;
    // A gate with text makes room for its marker: h = 16 + 16.
    QTest::newRow("gate with text") << "exclusiveGate" << QSizeF(40, 16) << true << 117.0 << 132.0 << 66.0;
}

void TestProcessLayout::stepSizes()
{
    QFETCH(QString, shape);
    QFETCH(QSizeF, text);
    QFETCH(bool, hasText);
    QFETCH(double, wrap);
    QFETCH(double, width);
    QFETCH(double, height);
    const lay::Size size = lay::stepSize(shape, text, 13, hasText, wrap);
    QCOMPARE(size.width, width);
    QCOMPARE(size.height, height);
}

void TestProcessLayout::insetsAndMetrics()
{
    const lay::Insets io = lay::shapeInsets("inputOutput", 13);
    QCOMPARE(io.left, 5.0);
    QCOMPARE(io.right, 5.0);
    QCOMPARE(io.bottom, 0.0);
    QCOMPARE(lay::shapeInsets("document", 13).bottom, 5.0);
    QCOMPARE(lay::shapeInsets("decision", 13).left, 0.0);
    QCOMPARE(lay::labelWrapWidth(13), 130.0);
    QCOMPARE(lay::labelBox(QSizeF(30.2, 13)), QSizeF(35, 15));
    QCOMPARE(lay::rounded(2.5), 3.0);
    QCOMPARE(lay::rounded(-2.5), -2.0);
    QCOMPARE(lay::databaseCap(14), 8.0);
}

void TestProcessLayout::words_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("separators") << "  one\ttwo\nthree " << QStringList{"one", "two", "three"};
    QTest::newRow("no-break space joins") << QString::fromUtf8("a\u00A0b c") << QStringList{QString::fromUtf8("a\u00A0b"), "c"};
    QTest::newRow("combining mark stays") << QString::fromUtf8("e\u0301 x") << QStringList{QString::fromUtf8("e\u0301"), "x"};
}

void TestProcessLayout::words()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(lay::words(text), expected);
}

void TestProcessLayout::asciiWordsMatchTheGraphemeReading()
{
    // Seeded random texts, mostly of printable ASCII with runs of separators, some with a
    // carriage return, a combining mark or a no-break space that leave the ASCII reading.
    const QStringList pieces{QStringLiteral("Step"), QStringLiteral("a"), QStringLiteral("x-y"),
                             QStringLiteral("(1)"), QStringLiteral(" "), QStringLiteral("   "),
                             QStringLiteral("\t"), QStringLiteral("\n"), QStringLiteral("~!@#"),
                             QStringLiteral("\r\n"), QStringLiteral("\u0301"), QStringLiteral("\u00a0"),
                             QStringLiteral("\u0001")};
    QRandomGenerator random(70);
    for (int i = 0; i < 3000; ++i) {
        QString text;
        const qint64 kinds = i % 2 ? pieces.size() : 9;
        for (int n = int(random.bounded(12)); n > 0; --n)
            text += pieces[int(random.bounded(kinds))];
        QVERIFY2(lay::words(text) == lay::words(text, true), qPrintable(QString::fromLatin1(text.toUtf8().toPercentEncoding())));
    }
}

void TestProcessLayout::oneStepChain()
{
    const lay::Layout layout = run(1, {}, options(600), {68, 30});
    QVERIFY(!layout.layered);
    QCOMPARE(layout.direction, Direction::right);
    QCOMPARE(layout.boxes, QList<QRectF>{QRectF(2, 2, 68, 30)});
    QCOMPARE(layout.width, 72.0);
    QCOMPARE(layout.height, 34.0);
}

void TestProcessLayout::noSteps()
{
    const lay::Layout right = run(0, {}, options(600));
    QCOMPARE(right.width, 0.0);
    QCOMPARE(right.height, 4.0);
    const lay::Layout down = run(0, {}, options(600, Direction::down));
    QCOMPARE(down.width, 4.0);
    QCOMPARE(down.height, 4.0);
    QVERIFY(down.layered);
}

void TestProcessLayout::chainWrapsIntoRows()
{
    // usable 296: two 100-wide steps and a 34 gap fit, a third does not.
    const lay::Layout layout = run(5, chainEdges(5), options(300), {100, 30});
    QVERIFY(!layout.layered);
    QCOMPARE(layout.boxes[0], QRectF(2, 2, 100, 30));
    QCOMPARE(layout.boxes[1], QRectF(136, 2, 100, 30));
    QCOMPARE(layout.boxes[2], QRectF(2, 62, 100, 30));
    QCOMPARE(layout.boxes[4], QRectF(2, 122, 100, 30));
    QCOMPARE(layout.width, 238.0);
    QCOMPARE(layout.height, 154.0);
    // Same row: from the right side to the left side at mid height.
    QCOMPARE(layout.routes[0].points, (QList<QPointF>{{102, 17}, {136, 17}}));
    // Wrapping: bottom centre, down to the middle of the row space, across, into the top centre.
    QCOMPARE(layout.routes[1].points, (QList<QPointF>{{186, 32}, {186, 47}, {52, 47}, {52, 62}}));
    QCOMPARE(layout.routes[3].points, (QList<QPointF>{{186, 92}, {186, 107}, {52, 107}, {52, 122}}));
    for (const lay::Route &route : layout.routes)
        QVERIFY(!route.back);
}

void TestProcessLayout::labelledGapsAndRowSpaces()
{
    QList<lay::Edge> edges = chainEdges(3);
    edges[0].labelSize = QSizeF(50, 10);
    edges[1].labelSize = QSizeF(20, 20);
    // Row one holds steps 0 and 1 (100 + 64 + 100 = 264 <= 296); step 2 wraps.
    const lay::Layout layout = run(3, edges, options(300), {100, 30});
    QCOMPARE(layout.boxes[1].left(), 2 + 100 + 64.0);
    QCOMPARE(*layout.routes[0].label, QRectF(109, 5, 50, 10));
    // Space under the row: 2 x (20 + 4) = 48; the wrapping label sits above the middle line.
    QCOMPARE(layout.boxes[2].top(), 2 + 30 + 48.0);
    const double middle = 32 + 24;
    QCOMPARE(layout.routes[1].points[1].y(), middle);
    QCOMPARE(layout.routes[1].label->bottom(), middle - 2);
    // A short label keeps the plain 34 gap.
    edges[0].labelSize = QSizeF(10, 15);
    QCOMPARE(run(3, edges, options(300), {100, 30}).boxes[1].left(), 136.0);
}

void TestProcessLayout::acrossFallsBackToDown()
{
    // A fork: not a chain, so layered; across it is three layers long.
    const QList<lay::Edge> edges{{0, 1, {}}, {0, 2, {}}, {1, 3, {}}, {2, 3, {}}};
    const lay::Layout wide = run(4, edges, options(1000), {100, 30});
    QVERIFY(wide.layered);
    QCOMPARE(wide.direction, Direction::right);
    QVERIFY(wide.width <= 1000);
    const lay::Layout narrow = run(4, edges, options(wide.width - 1), {100, 30});
    QVERIFY(narrow.layered);
    QCOMPARE(narrow.direction, Direction::down);
    // Down, the two middle steps sit side by side in one layer.
    QCOMPARE(narrow.boxes[1].top(), narrow.boxes[2].top());
    QVERIFY(narrow.boxes[1].right() < narrow.boxes[2].left());
}

void TestProcessLayout::downChainIsLayered()
{
    const lay::Layout layout = run(3, chainEdges(3), options(600, Direction::down), {100, 30});
    QVERIFY(layout.layered);
    QCOMPARE(layout.direction, Direction::down);
    QCOMPARE(layout.boxes[0], QRectF(2, 2, 100, 30));
    QCOMPARE(layout.boxes[1], QRectF(2, 62, 100, 30));
    QCOMPARE(layout.routes[0].points, (QList<QPointF>{{52, 32}, {52, 62}}));
    QCOMPARE(layout.width, 104.0);
    QCOMPARE(layout.height, 154.0);
}

void TestProcessLayout::wrapWidths()
{
    const QStringList shapes{"process", "decision", "process", "process"};
    const QList<lay::Edge> edges{{0, 1, {}}, {1, 2, {}}, {1, 3, {}}};
    // Across: the cap is min(596 - 28, 195) = 195; a branch gets 0.6 of it.
    QCOMPARE(lay::wrapWidths(shapes, edges, options(600), Direction::right, std::nullopt),
             (QList<double>{195, 117, 195, 195}));
    // Down: the two steps of the last layer share 296 with 20 between them: 138 - 28 = 110.
    QCOMPARE(lay::wrapWidths(shapes, edges, options(300), Direction::down, std::nullopt),
             (QList<double>{195, 117, 110, 110}));
    // A long word widens the wrap width up to the cap, never past it.
    const QList<double> minimum{250, 150, 120};
    QCOMPARE(lay::wrapWidths(shapes, edges, options(300), Direction::down, minimum),
             (QList<double>{195, 117, 120, 110}));
    // A narrow column: the cap never goes below 40.
    QCOMPARE(lay::wrapWidths({"process"}, {}, options(50), Direction::right, std::nullopt).first(), 52.0);
}

void TestProcessLayout::marginPass()
{
    lay::Layout layout;
    layout.width = 100;
    layout.height = 50;
    layout.boxes = {QRectF(2, 2, 40, 20)};
    layout.routes = {lay::Route{0, 0, {{10, 30}, {40, 30}}, QRectF(-5, -3, 20, 10), true}};
    const lay::Layout moved = lay::withMargins(layout);
    QCOMPARE(moved.boxes[0], QRectF(9, 7, 40, 20));
    QCOMPARE(moved.routes[0].points[0], QPointF(17, 35));
    QCOMPARE(*moved.routes[0].label, QRectF(2, 2, 20, 10));
    QCOMPARE(moved.width, 107.0);
    QCOMPARE(moved.height, 55.0);
    // A label past the right edge only grows the picture.
    layout.routes[0].label = QRectF(90, 10, 20, 10);
    const lay::Layout grown = lay::withMargins(layout);
    QCOMPARE(grown.boxes[0], QRectF(2, 2, 40, 20));
    QCOMPARE(grown.width, 112.0);
    QCOMPARE(grown.height, 50.0);
}

void TestProcessLayout::sideLoopAndCorridor()
{
    // Step 1 links to itself and is alone in its layer: a corridor below, leaving and entering
    // its bottom side 2 x min(16, round(60 / 4)) apart.
    const QList<lay::Edge> alone{{0, 1, {}}, {1, 1, {}}, {1, 2, {}}};
    const lay::Layout corridor = run(3, alone, options(1000), {60, 30});
    QVERIFY(corridor.layered);
    const lay::Route &self = corridor.routes[1];
    QVERIFY(self.back);
    const QRectF box = corridor.boxes[1];
    QCOMPARE(self.points.size(), 4);
    QCOMPARE(self.points.first(), QPointF(box.left() + 30 + 15, box.bottom()));
    QCOMPARE(self.points.last(), QPointF(box.left() + 30 - 15, box.bottom()));
    QCOMPARE(self.points[1].y(), box.bottom() + 12);
    // The same link on the first of two steps of a layer is a small loop 12 above it.
    const QList<lay::Edge> crowded{{0, 1, {}}, {0, 2, {}}, {1, 1, {}}};
    const lay::Layout side = run(3, crowded, options(1000), {60, 30});
    const lay::Route &loop = side.routes[2];
    QVERIFY(loop.back);
    const QRectF first = side.boxes[1];
    QVERIFY(first.top() < side.boxes[2].top());
    QCOMPARE(loop.points, (QList<QPointF>{{first.left() + 45, first.top()},
                                          {first.left() + 45, first.top() - 12},
                                          {first.left() + 15, first.top() - 12},
                                          {first.left() + 15, first.top()}}));
    QVERIFY(first.top() - 12 >= 2);
}

void TestProcessLayout::decisionLoopsBack()
{
    // Start, decision; "Yes" goes on, "No" loops back to the first step.
    QList<lay::Edge> edges{{0, 1, {}}, {1, 2, QSizeF(30, 15)}, {1, 0, QSizeF(24, 15)}};
    const QStringList shapes{"process", "decision", "end"};
    for (Direction direction : {Direction::right, Direction::down}) {
        const lay::Layout layout = run(3, edges, options(1000, direction), {60, 30}, shapes);
        QCOMPARE(layout.direction, direction);
        const lay::Route &back = layout.routes[2];
        QVERIFY(back.back);
        QVERIFY(!layout.routes[1].back);
        QVERIFY(straight(back.points));
        QVERIFY(back.label);
        double far = 0;
        for (const QRectF &box : layout.boxes)
            far = std::max(far, direction == Direction::right ? box.bottom() : box.right());
        // The corridor runs beyond the far side; its label sits above (across) or left of (down) it.
        const QPointF corner = back.points[1];
        if (direction == Direction::right) {
            QVERIFY(corner.y() > far);
            QCOMPARE(back.label->bottom(), corner.y() - 2);
        } else {
            QVERIFY(corner.x() > far);
            QCOMPARE(back.label->right(), corner.x() - 2);
        }
        QVERIFY(back.label->top() >= 2 && back.label->left() >= 2);
        QVERIFY(back.label->bottom() <= layout.height - 2 && back.label->right() <= layout.width - 2);
    }
}

void TestProcessLayout::returnRoutesShareOrStack()
{
    // A chain of six, each last in its layer, with two loops back.
    auto corridorOf = [](const lay::Layout &layout, int edge) { return layout.routes[edge].points[1].y(); };
    QList<lay::Edge> edges = chainEdges(6);
    // Spans 2..0 and 5..3 are far apart: one corridor.
    edges.append({2, 0, {}});
    edges.append({5, 3, {}});
    const lay::Layout apart = run(6, edges, options(2000), {60, 30});
    QCOMPARE(corridorOf(apart, 5), corridorOf(apart, 6));
    // Spans 3..0 and 5..1 overlap: two corridors, the shorter nearer.
    edges[5] = {3, 0, {}};
    edges[6] = {5, 1, {}};
    const lay::Layout stacked = run(6, edges, options(2000), {60, 30});
    QVERIFY(corridorOf(stacked, 5) < corridorOf(stacked, 6));
    QCOMPARE(corridorOf(stacked, 5), 2 + 30 + 12.0);
    QCOMPARE(corridorOf(stacked, 6), 2 + 30 + 24.0);
    QCOMPARE(stacked.height, 2 + 30 + 24 + 2.0);
}

void TestProcessLayout::forkAndJoinBuses()
{
    // Step 0 forks to 1, 2, 3, which join into 4; the fork's and the join's edges are labelled.
    QList<lay::Edge> edges{{0, 1, QSizeF(20, 15)}, {0, 2, QSizeF(20, 15)}, {0, 3, QSizeF(20, 15)},
                           {1, 4, QSizeF(30, 15)}, {2, 4, QSizeF(30, 15)}, {3, 4, QSizeF(30, 15)}};
    const lay::Layout layout = run(5, edges, options(2000), {60, 30});
    QCOMPARE(layout.direction, Direction::right);
    // The fork's bends share one along coordinate, as do the join's.
    QSet<double> forkBends;
    QSet<double> joinBends;
    for (int e = 0; e < 6; ++e) {
        const QList<QPointF> &points = layout.routes[e].points;
        QVERIFY2(straight(points), qPrintable(QString::number(e)));
        if (points.size() > 2)
            (e < 3 ? forkBends : joinBends).insert(points[1].x());
    }
    QCOMPARE(forkBends.size(), 1);
    QCOMPARE(joinBends.size(), 1);
    // The join's bending labels go near their sources, before the bus; the straight middle
    // one sits just before its arrow.
    for (int e : {3, 5}) {
        const QRectF label = *layout.routes[e].label;
        QCOMPARE(label.left(), layout.boxes[e - 2].right() + 4);
        QVERIFY(label.right() < *joinBends.cbegin());
    }
    QCOMPARE(layout.routes[4].points.size(), 2);
    QCOMPARE(layout.routes[4].label->right(), layout.routes[4].points.last().x() - 10);
    // The fork's labels sit just before their arrows.
    for (int e = 0; e < 3; ++e) {
        const QPointF end = layout.routes[e].points.last();
        QCOMPARE(layout.routes[e].label->right(), end.x() - 10);
    }
}

void TestProcessLayout::nearlyAlignedIsStraight()
{
    // Down, 60 and 63 wide: the placement leaves their centres 1 pixel apart, and the connector
    // stays one straight line.
    const QList<lay::Size> sizes{{60, 30}, {63, 30}};
    const lay::Layout layout = lay::compute({"process", "process"}, {{0, 1, {}}}, options(1000, Direction::down),
                                            std::nullopt, fixed(sizes));
    QVERIFY(layout.boxes[0].center().x() != layout.boxes[1].center().x());
    QVERIFY(std::abs(layout.boxes[0].center().x() - layout.boxes[1].center().x()) <= 2);
    QCOMPARE(layout.routes[0].points.size(), 2);
    QCOMPARE(layout.routes[0].points[0].x(), layout.routes[0].points[1].x());
}

void TestProcessLayout::longEdgePassesThroughLayers()
{
    // 0 -> 1 -> 2 -> 3 and 0 -> 3: the long edge skips two layers through two invisible points,
    // bending out of step 0 and into step 3 only, and runs beside steps 1 and 2.
    QList<lay::Edge> edges = chainEdges(4);
    edges.append({0, 3, {}});
    const lay::Layout layout = run(4, edges, options(2000), {60, 30});
    const QList<QPointF> &points = layout.routes[3].points;
    QVERIFY(straight(points));
    QCOMPARE(points.size(), 6);
    QCOMPARE(points.first().x(), layout.boxes[0].right());
    QCOMPARE(points.last().x(), layout.boxes[3].left());
    const double run = points[2].y();
    QCOMPARE(points[3].y(), run);
    for (int i : {1, 2})
        QVERIFY(run < layout.boxes[i].top() || run > layout.boxes[i].bottom());
}

void TestProcessLayout::crossingsReduced()
{
    // 0 forks to 1 and 2; 1 goes to 4 and 2 to 3. Sorted by index, the last layer (3, 4) crosses;
    // ordering by barycentres puts 4 before 3.
    const QList<lay::Edge> edges{{0, 1, {}}, {0, 2, {}}, {1, 4, {}}, {2, 3, {}}};
    const lay::Layout layout = run(5, edges, options(2000), {60, 30});
    QVERIFY(layout.boxes[1].top() < layout.boxes[2].top());
    QVERIFY(layout.boxes[4].top() < layout.boxes[3].top());
    // Without crossings the order stays as it was.
    const QList<lay::Edge> plain{{0, 1, {}}, {0, 2, {}}, {1, 3, {}}, {2, 4, {}}};
    const lay::Layout kept = run(5, plain, options(2000), {60, 30});
    QVERIFY(kept.boxes[3].top() < kept.boxes[4].top());
}

void TestProcessLayout::headRoomForReturnLanes()
{
    // Without lanes before the first layer it starts at along 2.
    QList<lay::Edge> edges{{0, 1, {}}, {0, 2, {}}};
    QCOMPARE(run(3, edges, options(2000)).boxes[0].left(), 2.0);
    // Steps 0 and 1 share the first layer; two loops come back to step 0, which is not last in
    // it: two return lanes before the first layer, on two tracks, so it starts at 2 + 30.
    edges = {{0, 2, {}}, {1, 2, {}}, {2, 3, {}}, {2, 0, {}}, {3, 0, {}}};
    const lay::Layout layout = run(4, edges, options(2000), {60, 30});
    QVERIFY(layout.routes[3].back);
    QVERIFY(layout.routes[4].back);
    QCOMPARE(layout.boxes[0].left(), 32.0);
    QCOMPARE(layout.boxes[1].left(), 32.0);
    // The two loops enter step 0 from its near side along their own lanes.
    QCOMPARE(layout.routes[3].points.last().x(), 32.0);
    QVERIFY(layout.routes[3].points[layout.routes[3].points.size() - 2].x() !=
            layout.routes[4].points[layout.routes[4].points.size() - 2].x());
}

void TestProcessLayout::simplify()
{
    QCOMPARE(lay::simplify({{0, 0}, {0, 0}, {0, 5}, {0, 10}, {5, 10}, {9, 10}}),
             (QList<QPointF>{{0, 0}, {0, 10}, {9, 10}}));
    QCOMPARE(lay::simplify({}), QList<QPointF>());
}

void TestProcessLayout::labelSpaceAgreesWithPlainScan()
{
    // The grid answers exactly what looking at every box and segment answers, on layouts with
    // long corridors, buses and many routes, for rectangles anywhere in and around the picture.
    QRandomGenerator random(68);
    int refused = 0;
    int fitted = 0;
    for (int sample = 0; sample < 30; ++sample) {
        const int steps = 2 + int(random.bounded(60));
        QList<lay::Edge> edges;
        for (int from = 0; from < steps; ++from) {
            for (int k = 0; k < int(random.bounded(4)); ++k)
                edges.append({from, int(random.bounded(steps)), std::nullopt});
        }
        const lay::Layout layout = run(steps, edges, options(400 + random.bounded(800)), {60, 30});
        const lay::engines::LabelSpace space(layout.boxes, layout.routes);
        for (int probe = 0; probe < 300; ++probe) {
            const QRectF rect(random.bounded(layout.width + 40) - 20, random.bounded(layout.height + 40) - 20,
                              1 + random.bounded(150), 1 + random.bounded(40));
            const int own = int(random.bounded(int(layout.routes.size()) + 1)) - 1;
            const bool plain = lay::engines::labelFits(rect, own, layout.boxes, layout.routes);
            QCOMPARE(space.fits(rect, own), plain);
            (plain ? fitted : refused) += 1;
        }
    }
    QVERIFY(refused > 1000);
    QVERIFY(fitted > 500);
}

void TestProcessLayout::acrossWidthFloorNeverExceedsTheLayout()
{
    // compute skips the across layout when this floor is past the width asked for; it must never
    // be past the width the across layout really has, or a diagram that fits would come out down.
    QRandomGenerator random(1068);
    int tight = 0;
    for (int sample = 0; sample < 200; ++sample) {
        const int steps = 1 + int(random.bounded(40));
        QList<lay::Size> sizes;
        QStringList shapes;
        for (int i = 0; i < steps; ++i) {
            sizes.append({double(20 + random.bounded(200)), double(20 + random.bounded(80))});
            shapes.append("process");
        }
        QList<lay::Edge> edges;
        for (int from = 0; from < steps; ++from) {
            for (int k = 0; k < int(random.bounded(3)); ++k) {
                lay::Edge edge{from, int(random.bounded(steps)), std::nullopt};
                if (random.bounded(2))
                    edge.labelSize = QSizeF(20 + random.bounded(100), 15);
                edges.append(edge);
            }
        }
        const lay::Layout across = lay::engines::layered(sizes, shapes, edges, options(10000), true);
        const double floor = lay::engines::acrossWidthFloor(sizes, edges);
        QVERIFY2(floor <= across.width, qPrintable(QStringLiteral("%1 > %2").arg(floor).arg(across.width)));
        tight += floor == across.width;
    }
    // Often exact: chains of layers without lanes or labels.
    QVERIFY(tight > 0);
}

void TestProcessLayout::labelSpacesAliveTogether()
{
    // Label spaces on one thread share their buffers one after the other; two alive at once
    // must still each answer for their own layout.
    const QList<lay::Edge> crossing{{0, 2, std::nullopt}, {1, 3, std::nullopt}, {0, 3, std::nullopt},
                                    {3, 0, std::nullopt}};
    const lay::Layout first = run(4, crossing, options(1000));
    const lay::Layout second = run(6, chainEdges(6), options(1000, Direction::down));
    const lay::engines::LabelSpace a(first.boxes, first.routes);
    {
        const lay::engines::LabelSpace b(second.boxes, second.routes);
        QRandomGenerator random(5);
        for (int probe = 0; probe < 400; ++probe) {
            const QRectF rect(random.bounded(400.0), random.bounded(400.0), 1 + random.bounded(80.0),
                              1 + random.bounded(30.0));
            QCOMPARE(a.fits(rect, -1), lay::engines::labelFits(rect, -1, first.boxes, first.routes));
            QCOMPARE(b.fits(rect, -1), lay::engines::labelFits(rect, -1, second.boxes, second.routes));
        }
    }
    const lay::engines::LabelSpace c(second.boxes, second.routes);
    for (const QRectF &box : second.boxes)
        QCOMPARE(c.fits(box, -1), false);
}

void TestProcessLayout::layoutMemoryGivesThePlainLayout()
{
    // A caller's memory hands back the last layered layout when the inputs are the same; with
    // sizes, edges, labels and widths changing between calls every layout must still be the
    // plain one.
    QRandomGenerator random(70);
    lay::LayoutMemory memory;
    const int steps = 12;
    QList<lay::Edge> edges;
    for (int from = 0; from < steps; ++from) {
        for (int k = 0; k < 2; ++k)
            edges.append({from, int(random.bounded(steps)), std::nullopt});
    }
    QList<lay::Size> sizes(steps, lay::Size{60, 30});
    QStringList shapes(steps, QStringLiteral("process"));
    double width = 500;
    Direction direction = Direction::right;
    for (int call = 0; call < 120; ++call) {
        switch (random.bounded(8)) {
        case 0:
            sizes[int(random.bounded(steps))].width += 7;
            break;
        case 1:
            edges[int(random.bounded(qint64(edges.size())))].labelSize = QSizeF(20 + random.bounded(60), 17);
            break;
        case 2:
            edges[int(random.bounded(qint64(edges.size())))].to = int(random.bounded(steps));
            break;
        case 3:
            shapes[int(random.bounded(steps))] = QStringLiteral("decision");
            break;
        case 4:
            width = 300 + random.bounded(900);
            break;
        case 5:
            direction = direction == Direction::right ? Direction::down : Direction::right;
            break;
        default: // a keystroke that changes no size
            break;
        }
        const lay::Options o = options(width, direction);
        const lay::Layout kept = lay::compute(shapes, edges, o, std::nullopt, fixed(sizes), &memory);
        const lay::Layout plain = lay::compute(shapes, edges, o, std::nullopt, fixed(sizes));
        velm::testing::compareLayouts(kept, plain);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(memory.reused > 20);
    QVERIFY(memory.reused < 100);
}

VELM_TEST_APPLESS_MAIN(TestProcessLayout)

#include "tst_processlayout.moc"

} // namespace tst_processlayout
