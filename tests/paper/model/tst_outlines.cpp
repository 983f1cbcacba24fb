/*
 * Checks the geometry of paper objects: outlines, bounds, hits at a point, lasso and group
 * selection, distances between polylines, and the polygon of a straight stroke. Small builders
 * turn flat x, y lists into strokes, shapes and pictures, which the tests hand to the functions of
 * velm::paper. Some tests compare with values worked out by hand; others draw cases from a fixed
 * seed and put their questions to a Python script that answers with shapely. Answers are matched
 * to cases by position, so both lists must be filled in the same order.
 */
#include "paper/model/outlines.h"

#include "pythonquestions.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>
#include <cmath>

namespace tst_outlines {

namespace paper = velm::paper;
using velm::testing::paperpython::numbers;

namespace {

// A stroke through the given page points, its box made from them, without m.
paper::InkStroke stroke(const QString &id, const std::vector<double> &xy, double width)
{
    // The stored points are whole twentieths of a page point, x in channel 0 and y in channel 1:
    // 51.5 is kept as 1030. A coordinate off that grid is rounded here, while the box below is
    // made from the unrounded xy, so callers that compare closely pass values already on the grid.
    paper::Points p;
    p.layout = "";
    p.channels.resize(2);
    // Testing i + 1 rather than i drops a lone number at the end of xy instead of reading past it.
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
        p.channels[0].push_back(qint32(std::lround(xy[i] * 20)));
        p.channels[1].push_back(qint32(std::lround(xy[i + 1] * 20)));
    }
    paper::InkStroke s;
    s.id = id;
    s.brush = "ballpoint";
    s.width = width;
    // The stroke records its number of points, which is half the length of xy, so it is read from
    // a channel.
    s.n = qint64(p.channels[0].size());
    s.ch = "";
    s.pts = velm::ink::toBase64(*velm::ink::encodePoints(p));
    // With no points there are no bounds, and the box becomes four zeros.
    const QRectF box = paper::pointsBounds(xy).value_or(QRectF());
    s.box = {box.x(), box.y(), box.width(), box.height()};
    return s;
}

// Each pair of numbers becomes one corner. The fill is touched only when filled is true, so
// otherwise the shape keeps whatever an unfilled shape starts with.
paper::PaperShape shape(const QString &id, const QString &kind, const std::vector<double> &xy, double width,
                        bool filled = false)
{
    paper::PaperShape s;
    s.id = id;
    s.shape = kind;
    for (size_t i = 0; i + 1 < xy.size(); i += 2)
        s.points.push_back({xy[i], xy[i + 1]});
    s.width = width;
    if (filled)
        s.fill = "#FF0000";
    return s;
}

// No transform is set, so the picture lies upright with its top left corner at (x, y) unless the
// caller adds an m.
paper::PaperImage picture(const QString &id, double x, double y, double w, double h)
{
    paper::PaperImage image;
    image.id = id;
    image.resourceId = "res";
    image.x = x;
    image.y = y;
    image.w = w;
    image.h = h;
    return image;
}

// Four corners in order round the square, without repeating the first: square(0, 0, 10) gives 0 0,
// 10 0, 10 10, 0 10. The edge back to the start exists only where the shape is treated as closed.
std::vector<double> square(double x, double y, double side)
{
    return {x, y, x + side, y, x + side, y + side, x, y + side};
}

// Shapely's answers, one line per question; "edge" where the point lies within 1e-6 of the
// boundary or of the threshold, so that rounding cannot decide.
const QByteArray kOracle = R"(
import sys
from shapely.geometry import Point, Polygon, LineString, LinearRing
def pairs(v):
    return [(v[i], v[i + 1]) for i in range(0, len(v) - 1, 2)]
def line(v, closed):
    p = pairs(v)
    if len(p) == 1:
        return Point(p[0])
    return LinearRing(p) if closed else LineString(p)
def judge(d, limit):
    return 'edge' if abs(d - limit) < 1e-6 else ('1' if d <= limit else '0')
for text in sys.stdin:
    kind, *rest = text.split()
    v = [float(x) for x in rest]
    if kind == 'stroke':
        w, t, x, y, *pts = v
        print(judge(Point(x, y).distance(line(pts, False)), w / 2 + t))
    elif kind == 'shape':
        closed, filled, w, t, x, y, *pts = v
        point = Point(x, y)
        d = point.distance(line(pts, closed == 1))
        if closed == 1 and filled == 1:
            polygon = Polygon(pairs(pts))
            if polygon.exterior.distance(point) < 1e-6:
                print('edge')
            elif polygon.contains(point):
                print('1')
            else:
                print(judge(d, w / 2 + t))
        else:
            print(judge(d, w / 2 + t))
    elif kind == 'within':
        closed, d, n, *rest = v
        n = int(n)
        print(judge(line(rest[:n], False).distance(line(rest[n:], closed == 1)), d))
    elif kind == 'polygon':
        polygon = Polygon(pairs(v))
        print('1' if polygon.is_valid else '0', repr(polygon.area))
)";

// Each question is one line, a kind followed by numbers, and the script prints one line for each,
// so answer i belongs to question i. The order of the numbers must match the way the script
// unpacks them for that kind; a swapped width and tolerance would still parse and quietly give
// other answers.
QList<QByteArray> ask(const QList<QByteArray> &questions)
{
    return velm::testing::paperpython::ask(kOracle, questions);
}

// The low end can occur and the high end cannot, because bounded(n) for a double stays below n.
// The span high - low has to be positive.
double between(QRandomGenerator &random, double low, double high)
{
    return low + random.bounded(high - low);
}

// A pen-like walk of count points from (x, y).
std::vector<double> walk(QRandomGenerator &random, int count)
{
    // The point is stored before the step is taken, so the walk starts at the drawn position and a
    // count of 1 gives a single point. Each step moves at most 15 along either axis, which keeps
    // the path tangled enough to cross itself now and then.
    std::vector<double> out;
    double x = between(random, 50.0, 500.0), y = between(random, 50.0, 700.0);
    for (int i = 0; i < count; ++i) {
        out.push_back(x);
        out.push_back(y);
        x += between(random, -15.0, 15.0);
        y += between(random, -15.0, 15.0);
    }
    // The stroke stores twentieths of a point: ask about the points it really holds.
    for (double &v : out)
        v = std::lround(v * 20) / 20.0;
    return out;
}

// A simple (star-shaped) polygon of count corners around a centre.
std::vector<double> star(QRandomGenerator &random, int count)
{
    // Corner i is placed within the first 0.8 of its own slice of the circle, so the angles always
    // rise and the edges do not cross. With four corners a slice is 90 degrees: corner 0 falls
    // between 0 and 72, corner 1 between 90 and 162. A jitter of a whole slice or more could put
    // corners out of order, and shapely's polygon answers need a simple outline.
    const double cx = between(random, 80.0, 500.0), cy = between(random, 80.0, 700.0);
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * M_PI * (i + random.bounded(0.8)) / count;
        const double r = between(random, 10.0, 70.0);
        out.push_back(cx + r * std::cos(angle));
        out.push_back(cy + r * std::sin(angle));
    }
    return out;
}

} // namespace

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once per row.
// The names and types in addColumn have to match those in QFETCH, or the test fails when it runs.
class TestOutlines : public QObject {
    Q_OBJECT

private slots:
    // Three sources of a height are tried in order of strength. Without any, it is 24 for each
    // block of content and at least one block, so an empty box gives 24 and three blocks give 72.
    // A measuring function replaces that estimate, and a height stored in the box itself beats the
    // measure, even when it is smaller.
    void textBoxHeight()
    {
        paper::PaperTextBox box;
        QCOMPARE(paper::textBoxHeight(box, {}), 24.0);
        box.content.resize(3);
        QCOMPARE(paper::textBoxHeight(box, {}), 72.0);
        paper::GeometryContext measured;
        measured.textHeight = [](const paper::PaperTextBox &) { return 40.5; };
        QCOMPARE(paper::textBoxHeight(box, measured), 40.5);
        box.h = 10;
        QCOMPARE(paper::textBoxHeight(box, measured), 10.0);
    }

    // The column which is an index into the objects array of the test below, so a new object goes
    // at the end of that array. For the first row the box is (10, 20) to (30, 30) and the width
    // 2.5; 0.8 × 2.5 = 2 on every side gives 8 to 32 across and 18 to 32 down.
    void outlines_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<std::vector<double>>("expected");
        QTest::newRow("stroke, padded by 0.8 of its width") << 0 << std::vector<double>{8, 18, 32, 18, 32, 32, 8, 32};
        // The padding is added before the transform: the padded left edge 8 becomes 8 × 2 + 100 =
        // 116 and the top 18 becomes 18 × 2 + 200 = 236.
        QTest::newRow("stroke under m") << 1 << std::vector<double>{116, 236, 164, 236, 164, 264, 116, 264};
        QTest::newRow("line shape") << 2 << std::vector<double>{9, 19, 31, 19, 31, 41, 9, 41};
        // An arrow of width 2 is padded by half its width and 8 more for its head, so 10 - 9 = 1
        // on the left and 40 + 9 = 49 at the bottom. The plain line of the same width above gets
        // just the 1.
        QTest::newRow("arrow of width 2: 1 + 8 points") << 3
                                                        << std::vector<double>{1, 11, 39, 11, 39, 49, 1, 49};
        QTest::newRow("text box, no height") << 4 << std::vector<double>{5, 6, 105, 6, 105, 30, 5, 30};
        // The matrix turns the picture about its own top left corner, and the position is added
        // afterwards. The local corner (40, 0) turns to (0, 40) and lands on (50, 100). The
        // corners keep their order, so the outline is a turned rectangle and not the box around
        // it.
        QTest::newRow("picture turned a quarter") << 5 << std::vector<double>{50, 60, 50, 100, 30, 100, 30, 60};
        // A stroke whose box list is empty counts as a zero rectangle at the origin, which the
        // padding 0.8 × 2 = 1.6 then grows on all sides.
        QTest::newRow("stroke without a box") << 6 << std::vector<double>{-1.6, -1.6, 1.6, -1.6, 1.6, 1.6, -1.6, 1.6};
    }

    void outlines()
    {
        QFETCH(int, which);
        QFETCH(std::vector<double>, expected);
        auto s = stroke("s", {10, 20, 30, 30}, 2.5);
        auto turned = s;
        turned.m = paper::Affine{2, 0, 0, 2, 100, 200};
        auto line = shape("l", "line", {10, 20, 30, 40}, 2);
        auto arrow = shape("a", "arrow", {10, 20, 30, 40}, 2);
        paper::PaperTextBox box;
        box.id = "t";
        box.x = 5;
        box.y = 6;
        box.w = 100;
        auto image = picture("i", 50, 60, 40, 20);
        image.m = paper::Affine{0, 1, -1, 0, 0, 0};
        auto bare = s;
        bare.box.clear();
        bare.width = 2;
        const paper::PaperObject objects[] = {s, turned, line, arrow, box, image, bare};
        const auto got = paper::objectOutline(objects[which], {});
        // The sizes are compared first, as the loop below indexes expected with positions from
        // got.
        QCOMPARE(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            QVERIFY2(std::abs(got[i] - expected[i]) < 1e-9, qPrintable(QString::number(got[i])));
        // The bounds must be the upright rectangle round the outline's corners, for turned and
        // scaled objects too.
        const QRectF bounds = paper::objectBounds(objects[which], {});
        QCOMPARE(bounds, paper::pointsBounds(expected).value());
    }

    // No objects means no bounds at all, which is different from an empty rectangle at the origin.
    // Two pictures give the union: the second one ends at 20 + 5 and 30 + 5, hence 25 by 35.
    void objectsBounds()
    {
        QVERIFY(!paper::objectsBounds({}, {}));
        const std::vector<paper::PaperObject> two{picture("a", 0, 0, 10, 10), picture("b", 20, 30, 5, 5)};
        QCOMPARE(paper::objectsBounds(two, {}), std::optional(QRectF(0, 0, 25, 35)));
    }

    // An ellipse is sampled as a curve when it has its four box corners, giving 64 numbers or 32
    // points; with five points it is taken as the polygon they describe. Closing depends on the
    // kind and on the count: a triangle with two points stays open, and so does an arrow with
    // three.
    void shapeOutlines()
    {
        const auto five = paper::shapeOutline(shape("e", "ellipse", {0, 0, 10, 0, 10, 10, 0, 10, 5, 5}, 1));
        QCOMPARE(five.points, (std::vector<double>{0, 0, 10, 0, 10, 10, 0, 10, 5, 5}));
        QVERIFY(five.closed);
        const auto four = paper::shapeOutline(shape("e", "ellipse", square(0, 0, 10), 1));
        QCOMPARE(four.points.size(), size_t(64));
        QVERIFY(four.closed);
        QVERIFY(!paper::shapeOutline(shape("t", "triangle", {0, 0, 10, 0}, 1)).closed);
        QVERIFY(!paper::shapeOutline(shape("a", "arrow", {0, 0, 10, 0, 5, 5}, 1)).closed);
        auto odd = shape("o", "polygon", {1, 2, 3, 4, 5, 6}, 1);
        // A point with a single coordinate is read as (0, 0) instead of being dropped, so the
        // other corners keep their positions in the list.
        odd.points[1] = {7};
        QCOMPARE(paper::shapeOutline(odd).points, (std::vector<double>{1, 2, 0, 0, 5, 6}));
    }

    // The limit for a hit is half the line's width plus the tolerance 2, measured in page points.
    // For the thin stroke that is 0.05 + 2 = 2.05, so 2.04 beside it hits and 2.2 misses.
    void hits_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("hit");
        // 0: a straight stroke of width 0.1 from (10, 50) to (110, 50), tolerance 2.
        QTest::newRow("1.5 beside a thin stroke") << 0 << 60.0 << 51.5 << true;
        QTest::newRow("2.2 beside a thin stroke") << 0 << 60.0 << 52.2 << false;
        QTest::newRow("just inside 2.05") << 0 << 60.0 << 52.04 << true;
        // 1: an unfilled square from (100, 100) to (200, 200), 2: the same filled.
        QTest::newRow("unfilled, middle") << 1 << 150.0 << 150.0 << false;
        // The square's line has width 2, so the limit is 1 + 2 = 3 on either side of an edge. A
        // point 2 inside the top edge hits although the shape has no fill.
        QTest::newRow("unfilled, near the edge") << 1 << 150.0 << 102.0 << true;
        // The nearest edge here runs from the last corner back to the first, which is not among
        // the stored points and is found only if the outline is closed.
        QTest::newRow("unfilled, near the closing edge") << 1 << 99.0 << 150.0 << true;
        QTest::newRow("filled, middle") << 2 << 150.0 << 150.0 << true;
        QTest::newRow("filled, outside") << 2 << 250.0 << 150.0 << false;
        // 3: a stroke whose chunk cannot be read, box (10, 10, 20, 20), width 2 and tolerance 2: padded by 3.6.
        QTest::newRow("unreadable stroke, inside its box") << 3 << 12.0 << 28.0 << true;
        // The padding is 0.8 × 2 for the ink and 2 for the tolerance, so the box starting at 10
        // answers from 6.4 on: 7 hits and 6 does not.
        QTest::newRow("unreadable stroke, in its padding") << 3 << 7.0 << 20.0 << true;
        QTest::newRow("unreadable stroke, outside") << 3 << 6.0 << 20.0 << false;
        // 4: a picture (0, 0, 10, 10).
        QTest::newRow("picture, inside") << 4 << 5.0 << 5.0 << true;
        QTest::newRow("picture, within tolerance") << 4 << 11.5 << 5.0 << true;
        QTest::newRow("picture, beyond") << 4 << 12.5 << 5.0 << false;
        // 5: a stroke scaled 3 times by its m: half-width 0.75 × 3 + 2.
        QTest::newRow("scaled stroke, within") << 5 << 60.0 << 154.2 << true;
        // The limit is 2.25 + 2 = 4.25 from the line at y = 150. The tolerance is not scaled with
        // the stroke: if it were, the limit would be 8.25 and this row would hit.
        QTest::newRow("scaled stroke, beyond") << 5 << 60.0 << 154.3 << false;
        // 6: an open line shape of width 4 with a fill: only near its line.
        QTest::newRow("filled open shape, near") << 6 << 50.0 << 4.0 << true;
        // The limit is 4 / 2 + 2 = 4, and the row above lies exactly on it, so a distance equal to
        // the limit counts as a hit.
        QTest::newRow("filled open shape, away") << 6 << 50.0 << 4.1 << false;
    }

    void hits()
    {
        QFETCH(int, which);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(bool, hit);
        // The stroke has no inline points, and the empty context passed below offers no way to
        // find the resource it names. What is left to test against is its box.
        auto unreadable = stroke("u", {10, 10, 30, 30}, 2);
        unreadable.pts.clear();
        unreadable.inkResource = "gone";
        auto scaled = stroke("m", {0, 0, 40, 0}, 1.5);
        scaled.m = paper::Affine{3, 0, 0, 3, 0, 150};
        const paper::PaperObject objects[] = {
            stroke("s", {10, 50, 110, 50}, 0.1),
            shape("q", "rectangle", square(100, 100, 100), 2),
            shape("f", "rectangle", square(100, 100, 100), 2, true),
            unreadable,
            picture("p", 0, 0, 10, 10),
            scaled,
            shape("l", "line", {0, 0, 100, 0}, 4, true),
        };
        QCOMPARE(paper::hitsObject(objects[which], x, y, 2, {}), hit);
    }

    // Objects later in the page's list lie on top of earlier ones, so where both pictures cover
    // (30, 30) the second is found. At (5, 5) the upper one is out of reach, as it answers from 20
    // - 2 = 18 on, and the search goes on to the one below.
    void objectAtAnswersTheTopmost()
    {
        paper::PaperPage page;
        page.objects = {picture("low", 0, 0, 50, 50), picture("high", 20, 20, 50, 50)};
        const auto *top = paper::objectAt(page, 30, 30, 2, {});
        QVERIFY(top);
        QCOMPARE(top->id(), QStringLiteral("high"));
        QCOMPARE(paper::objectAt(page, 5, 5, 2, {})->id(), QStringLiteral("low"));
        QVERIFY(!paper::objectAt(page, 200, 200, 2, {}));
        QVERIFY(!paper::objectAt(paper::PaperPage{}, 5, 5, 2, {}));
    }

    // The two middle counts pin the share of points that has to lie inside the lasso: 8 of 10 is
    // enough, 7 of 10 is not.
    void lasso_data()
    {
        QTest::addColumn<int>("inside"); // of ten stroke points
        QTest::addColumn<bool>("selected");
        QTest::newRow("8 of 10") << 8 << true;
        QTest::newRow("7 of 10") << 7 << false;
        QTest::newRow("10 of 10") << 10 << true;
    }

    void lasso()
    {
        QFETCH(int, inside);
        QFETCH(bool, selected);
        // Ten points along y = 50, the first `inside` of them at x 10..(inside − 1)·10 + 10.
        std::vector<double> xy;
        for (int i = 0; i < 10; ++i) {
            xy.push_back(10.0 + 10 * i);
            xy.push_back(50);
        }
        paper::PaperPage page;
        page.objects = {stroke("s", xy, 1)};
        // The right edge falls halfway between two points, so none lies on the lasso itself. With
        // 8 inside it is at 85, between the points at 80 and 90.
        const double right = 10.0 * inside + 5;
        const std::vector<double> lasso{0, 0, right, 0, right, 100, 0, 100};
        QCOMPARE(paper::lassoSelect(page, lasso, {}), selected ? QStringList{"s"} : QStringList{});
    }

    void lassoRules()
    {
        paper::PaperPage page;
        auto unreadable = stroke("u", {10, 10, 30, 30}, 2);
        unreadable.pts.clear();
        unreadable.inkResource = "gone";
        // This picture lies far outside the lasso and is selected only through its group, because
        // the shape g1 of the same group is inside.
        auto grouped = picture("g2", 400, 400, 10, 10);
        grouped.group = "G";
        auto groupedShape = shape("g1", "rectangle", square(20, 200, 20), 1);
        groupedShape.group = "G";
        page.objects = {picture("whole", 20, 20, 20, 20), picture("three", 80, 20, 40, 20), unreadable, grouped,
                        groupedShape};
        // (0, 0) to (100, 100) holds the first picture, three corners of the second (its right
        // side is at 120), the unreadable stroke's box corners and centre; then the group's shape.
        const std::vector<double> lasso{0, 0, 100, 0, 100, 250, 0, 250};
        // The answer follows the page's order, not the order of discovery: g2 stands before g1
        // although g1 is the one the lasso caught. The picture named three reaches from x = 80 to
        // 120, so its right corners are beyond the lasso's edge at 100, and it is left out.
        QCOMPARE(paper::lassoSelect(page, lasso, {}), (QStringList{"whole", "u", "g2", "g1"}));
        // Two points enclose no area, so a lasso needs at least three before anything can be
        // selected. An empty one selects nothing either.
        QVERIFY(paper::lassoSelect(page, {0, 0, 500, 500}, {}).isEmpty());
        QVERIFY(paper::lassoSelect(page, {}, {}).isEmpty());
    }

    // Naming one member of a group brings in the others, and the result comes back in the page's
    // order. An object without a group stays by itself, and an id that the page does not hold is
    // dropped.
    void wholeGroups()
    {
        paper::PaperPage page;
        auto a = picture("a", 0, 0, 1, 1);
        auto b = picture("b", 0, 0, 1, 1);
        auto c = picture("c", 0, 0, 1, 1);
        auto d = picture("d", 0, 0, 1, 1);
        a.group = "x";
        c.group = "x";
        d.group = "y";
        page.objects = {a, b, c, d};
        QCOMPARE(paper::withWholeGroups(page, {"c"}), (QStringList{"a", "c"}));
        QCOMPARE(paper::withWholeGroups(page, {"d", "b", "nothing"}), (QStringList{"b", "d"}));
        QCOMPARE(paper::withWholeGroups(page, {}), QStringList{});
    }

    // These rows settle the edge cases by hand: crossing lines are at distance 0, a distance equal
    // to the limit counts as within, and a path or polyline may be a single point.
    void polylinesWithin_data()
    {
        QTest::addColumn<std::vector<double>>("path");
        QTest::addColumn<std::vector<double>>("polyline");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<double>("distance");
        QTest::addColumn<bool>("within");
        QTest::newRow("crossing") << std::vector<double>{0, 0, 10, 10} << std::vector<double>{0, 10, 10, 0} << false
                                  << 0.0 << true;
        QTest::newRow("parallel, 3 apart") << std::vector<double>{0, 0, 10, 0} << std::vector<double>{0, 3, 10, 3}
                                           << false << 2.9 << false;
        QTest::newRow("parallel, within 3") << std::vector<double>{0, 0, 10, 0} << std::vector<double>{0, 3, 10, 3}
                                            << false << 3.0 << true;
        // The path ends at (-1, 5), which is 1 from the edge between the last corner (0, 10) and
        // the first (0, 0). Left open in the next row, the same polyline is nearest at those
        // corners, about 5.1 away, so the limit 1.5 tells the two apart.
        QTest::newRow("only the closing edge") << std::vector<double>{-5, 5, -1, 5}
                                               << std::vector<double>{0, 0, 10, 0, 10, 10, 0, 10} << true << 1.5
                                               << true;
        QTest::newRow("open: no closing edge") << std::vector<double>{-5, 5, -1, 5}
                                               << std::vector<double>{0, 0, 10, 0, 10, 10, 0, 10} << false << 1.5
                                               << false;
        QTest::newRow("a point path") << std::vector<double>{5, 1} << std::vector<double>{0, 0, 10, 0} << false << 1.0
                                      << true;
        QTest::newRow("two points") << std::vector<double>{5, 1} << std::vector<double>{5, 2.5} << false << 1.0
                                    << false;
        // Without a point there is no distance, so the answer is false however large the limit is.
        // The lone 7 in the next row is half a point and counts as none.
        QTest::newRow("empty path") << std::vector<double>{} << std::vector<double>{0, 0} << false << 100.0 << false;
        QTest::newRow("empty polyline") << std::vector<double>{0, 0} << std::vector<double>{7} << false << 100.0
                                        << false;
    }

    void polylinesWithin()
    {
        QFETCH(std::vector<double>, path);
        QFETCH(std::vector<double>, polyline);
        QFETCH(bool, closed);
        QFETCH(double, distance);
        QFETCH(bool, within);
        QCOMPARE(paper::polylinesWithin(path, polyline, closed, distance), within);
    }

    // Random pages of strokes and shapes against shapely's distances.
    void hitsAgreeWithShapely()
    {
        // The fixed seed gives the same pages and the same questions on each run, so a failure can
        // be repeated.
        QRandomGenerator random(89);
        std::vector<paper::PaperObject> objects;
        QList<QByteArray> questions;
        std::vector<std::pair<size_t, std::pair<double, double>>> asked;
        const double t = 2;
        // Even rounds make strokes, odd rounds shapes, and 60 points are asked of each object:
        // 2400 questions, gathered first and answered by a single call of the script.
        for (int round = 0; round < 40; ++round) {
            paper::PaperObject object;
            QByteArray head;
            std::vector<double> xy;
            const double width = between(random, 0.2, 8.0);
            if (round % 2 == 0) {
                xy = walk(random, 1 + int(random.bounded(30)));
                object = stroke(QString::number(round), xy, width);
                head = "stroke " + numbers({width, t});
            } else {
                xy = star(random, 3 + int(random.bounded(8)));
                const bool filled = random.bounded(2) == 1;
                // Among the odd rounds this picks 5, 15, 25 and 35, so most shapes are closed. An
                // open shape may still be filled, which both sides have to ignore.
                const bool open = round % 5 == 0;
                object = shape(QString::number(round), open ? "line" : "polygon", xy, width, filled);
                head = "shape " + numbers({open ? 0.0 : 1.0, filled ? 1.0 : 0.0, width, t});
            }
            objects.push_back(object);
            const QRectF box = paper::pointsBounds(xy).value();
            // The points reach 15 beyond the box, while the largest limit is 8 / 2 + 2 = 6, so
            // both hits and misses turn up.
            for (int k = 0; k < 60; ++k) {
                const double x = between(random, box.left() - 15, box.right() + 15);
                const double y = between(random, box.top() - 15, box.bottom() + 15);
                questions.append(head + ' ' + numbers({x, y}) + ' ' + numbers(xy));
                // The object is remembered by its index, which stays right while the vector grows;
                // a pointer would not survive its reallocation.
                asked.push_back({objects.size() - 1, {x, y}});
            }
        }
        const auto answers = ask(questions);
        QCOMPARE(answers.size(), questions.size());
        int hits = 0, misses = 0;
        for (qsizetype i = 0; i < answers.size(); ++i) {
            if (answers[i] == "edge")
                continue;
            const auto &[index, point] = asked[size_t(i)];
            const bool got = paper::hitsObject(objects[index], point.first, point.second, t, {});
            QVERIFY2(got == (answers[i] == "1"), questions[i].left(200).constData());
            (got ? hits : misses)++;
        }
        // Without this the test could pass on a run where nearly every answer was the same or was
        // skipped.
        QVERIFY(hits > 200 && misses > 200);
    }

    void polylinesWithinAgreesWithShapely()
    {
        QRandomGenerator random(890);
        QList<QByteArray> questions;
        struct Case {
            std::vector<double> path, polyline;
            bool closed;
            double d;
        };
        std::vector<Case> cases;
        for (int i = 0; i < 400; ++i) {
            Case c;
            c.path = walk(random, 1 + int(random.bounded(6)));
            c.closed = random.bounded(2) == 1;
            // A closed polyline is a star of at least three corners, as a ring needs them; an open
            // one may be as short as a single point.
            c.polyline = c.closed ? star(random, 3 + int(random.bounded(5))) : walk(random, 1 + int(random.bounded(6)));
            // Bring the two near each other so that both answers occur.
            const QRectF a = paper::pointsBounds(c.path).value(), b = paper::pointsBounds(c.polyline).value();
            // The shift moves the centre of the polyline's box onto the centre of the path's box
            // and then up to 60 away along each axis. Drawn independently on the page, the two
            // would mostly be too far apart for limits below 20.
            const double dx = a.center().x() - b.center().x() + between(random, -60.0, 60.0);
            const double dy = a.center().y() - b.center().y() + between(random, -60.0, 60.0);
            for (size_t k = 0; k + 1 < c.polyline.size(); k += 2) {
                c.polyline[k] += dx;
                c.polyline[k + 1] += dy;
            }
            c.d = between(random, 0.0, 20.0);
            // The third value is the count of numbers in the path, not of its points: three points
            // give 6. The script cuts the joined list at that place to get the two lines back.
            questions.append("within " + numbers({c.closed ? 1.0 : 0.0, c.d, double(c.path.size())}) + ' ' +
                             numbers(c.path) + ' ' + numbers(c.polyline));
            cases.push_back(c);
        }
        const auto answers = ask(questions);
        QCOMPARE(answers.size(), questions.size());
        int yes = 0, no = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            if (answers[qsizetype(i)] == "edge")
                continue;
            const bool got = paper::polylinesWithin(cases[i].path, cases[i].polyline, cases[i].closed, cases[i].d);
            QVERIFY2(got == (answers[qsizetype(i)] == "1"), questions[qsizetype(i)].constData());
            (got ? yes : no)++;
        }
        QVERIFY(yes > 50 && no > 50);
    }

    void straightBallpointIsACapsule_data()
    {
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("width");
        QTest::newRow("30 by 4") << 30.0 << 4.0;
        QTest::newRow("100 by 10") << 100.0 << 10.0;
        QTest::newRow("7 by 1.5, slanted") << 7.0 << 1.5;
    }

    void straightBallpointIsACapsule()
    {
        QFETCH(double, length);
        QFETCH(double, width);
        paper::Points p;
        p.layout = "";
        // The direction (0.6, 0.8) has length 1, so the slanted stroke keeps its length. For 7 it
        // ends 4.2 across and 5.6 down, at 284 and 312 twentieths, which are whole, so storing it
        // loses nothing.
        const bool slanted = QByteArray(QTest::currentDataTag()).contains("slanted");
        const double ex = slanted ? length * 0.6 : length, ey = slanted ? length * 0.8 : 0;
        p.channels = {{200, qint32(std::lround((10 + ex) * 20))}, {200, qint32(std::lround((10 + ey) * 20))}};
        const auto outline = paper::strokeOutline(p, "ballpoint", width, std::nullopt);
        // A straight stroke has to come out as one polygon, and the script reports whether that
        // polygon is valid as well as its area, so an outline that crosses itself fails before the
        // area is looked at.
        QCOMPARE(outline.polygons.size(), size_t(1));
        const auto polygon = outline.polygons[0];
        const auto answers = ask({"polygon " + numbers(std::vector<double>(polygon.begin(), polygon.end()))});
        QCOMPARE(answers.size(), 1);
        const QList<QByteArray> parts = answers[0].split(' ');
        QCOMPARE(parts[0], QByteArray("1"));
        const double h = width / 2;
        // The area is a rectangle of length by width plus two round ends, each half of a regular
        // 16-gon: eight triangles of h² · sin(π / 8) / 2. For 30 by 4, h is 2 and the sum is 120 +
        // 12.25 = 132.25. The allowance of half a percent is then about 0.66.
        const double expected = 2 * h * length + 8 * h * h * std::sin(M_PI / 8);
        const double area = parts[1].toDouble();
        QVERIFY2(std::abs(area - expected) <= 0.005 * expected,
                 qPrintable(QStringLiteral("%1 against %2").arg(area).arg(expected)));
    }
};

VELM_TEST_GUILESS_MAIN(TestOutlines)

#include "tst_outlines.moc"

} // namespace tst_outlines
