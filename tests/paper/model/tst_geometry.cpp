/*
 * Checks planar geometry helpers (affine matrices, bounding boxes, ellipses, polygons, segments,
 * rounding) in two ways. Fixed tables and hand-worked values pin down edge cases such as odd
 * number counts, ties in rounding and singular matrices. The last two tests draw random cases from
 * fixed seeds, write them as text lines and send them in one batch to a Python script that answers
 * with numpy and shapely. Answers are matched to questions by position, so the script has to print
 * one line per question and the tests have to keep their own lists in the same order.
 */
#include "paper/model/geometry.h"

#include "pythonquestions.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>
#include <cmath>

namespace tst_geometry {

using velm::paper::Affine;
namespace paper = velm::paper;
using velm::testing::paperpython::numbers;

namespace {

// The tolerance is relative for large values and absolute below 1. With 1e-9, values near 1e6 may
// differ by 1e-3, while values near 0 may differ by 1e-9. A NaN on either side makes the
// comparison false, so it fails the test.
bool close(double a, double b, double tolerance)
{
    return std::abs(a - b) <= tolerance * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

// Answers from numpy and shapely, one line per question of the form "kind numbers...".
const QByteArray kOracle = R"(
import sys
import numpy
from shapely.geometry import Point, Polygon, LineString
from shapely.algorithms.cga import signed_area
from shapely.geometry.polygon import LinearRing
def pairs(v):
    return [(v[i], v[i + 1]) for i in range(0, len(v) - 1, 2)]
for line in sys.stdin:
    kind, *rest = line.split()
    v = [float(x) for x in rest]
    if kind == 'inverse':
        a, b, c, d, e, f = v
        m = numpy.array([[a, c, e], [b, d, f], [0.0, 0.0, 1.0]])
        i = numpy.linalg.inv(m)
        print(' '.join(repr(float(x)) for x in (i[0][0], i[1][0], i[0][1], i[1][1], i[0][2], i[1][2])))
    elif kind == 'singular':
        a, b, c, d = v[:4]
        s = numpy.linalg.svd(numpy.array([[a, c], [b, d]]), compute_uv=False)
        print(repr(float(s[0])), repr(float(s[1])))
    elif kind == 'inside':
        x, y, *poly = v
        polygon = Polygon(pairs(poly))
        point = Point(x, y)
        if polygon.exterior.distance(point) < 1e-6:
            print('edge')
        else:
            print('1' if polygon.contains(point) else '0')
    elif kind == 'cross':
        ax, ay, bx, by, cx, cy, dx, dy = v
        print('1' if LineString([(ax, ay), (bx, by)]).intersects(LineString([(cx, cy), (dx, dy)])) else '0')
    elif kind == 'distance':
        px, py, ax, ay, bx, by = v
        print(repr(Point(px, py).distance(LineString([(ax, ay), (bx, by)])) ** 2))
    elif kind == 'area':
        print(repr(signed_area(LinearRing(pairs(v)))))
)";

// Callers compare the number of answers with the number of questions before indexing, because
// position is the sole link between the two lists.
QList<QByteArray> ask(const QList<QByteArray> &questions)
{
    return velm::testing::paperpython::ask(kOracle, questions);
}

// Splits at single spaces, which is how the script joins its numbers. A word that is not a number
// becomes 0 and then shows up as a mismatch in the comparison.
std::vector<double> parseNumbers(const QByteArray &line)
{
    std::vector<double> out;
    for (const QByteArray &word : line.split(' '))
        out.push_back(word.toDouble());
    return out;
}

// Maps the generator's [0, 1) to [-range, range): a draw of 0.75 with range 50 gives (1.5 - 1) *
// 50 = 25.
double spread(QRandomGenerator &random, double range)
{
    return (random.generateDouble() * 2 - 1) * range;
}

} // namespace

class TestGeometry : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once per
    // row, so the two names must stay paired.
    void readAffine_data();
    void readAffine();
    void writeAffineKeepsEveryDigit();
    void normalized_data();
    void normalized();
    void multiplyAppliesOtherFirst();
    void inverted_data();
    void inverted();
    void singularValues();
    void boundsAndBoxes();
    void ellipse();
    void polygonsAndSegments();
    void rounding_data();
    void rounding();
    void inversesAndStretchesMatchNumpy();
    void planeTestsMatchShapely();
};

void TestGeometry::readAffine_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<std::optional<Affine>>("expected");
    // Reading returns the identity as a value, whereas normalized() turns it into an empty
    // optional.
    QTest::newRow("identity is read, not dropped") << QByteArray("[1,0,0,1,0,0]") << std::optional(Affine{});
    // The determinant here is 2 * 0 - (-3.5) * 0 = 0: reading checks the shape of the JSON, not
    // whether the matrix can be inverted.
    QTest::newRow("any numbers") << QByteArray("[2,-3.5,0,0,1e9,-7]") << std::optional(Affine{2, -3.5, 0, 0, 1e9, -7});
    QTest::newRow("five numbers") << QByteArray("[1,0,0,1,0]") << std::optional<Affine>();
    QTest::newRow("seven numbers") << QByteArray("[1,0,0,1,0,0,0]") << std::optional<Affine>();
    QTest::newRow("a string element") << QByteArray(R"([1,0,0,"1",0,0])") << std::optional<Affine>();
    QTest::newRow("a null element") << QByteArray("[1,0,0,null,0,0]") << std::optional<Affine>();
    QTest::newRow("a nested element") << QByteArray("[1,0,0,[1],0,0]") << std::optional<Affine>();
    QTest::newRow("an object") << QByteArray(R"({"a":1})") << std::optional<Affine>();
}

void TestGeometry::readAffine()
{
    QFETCH(QByteArray, json);
    QFETCH(std::optional<Affine>, expected);
    // A JSON document needs an array or object at its top, and array() on the object row would be
    // empty. Wrapping the text in brackets and taking element 0 brings each row through the same
    // way.
    const QJsonValue value = QJsonDocument::fromJson("[" + json + "]").array().at(0);
    QVERIFY(paper::readAffine(value) == expected);
}

void TestGeometry::writeAffineKeepsEveryDigit()
{
    // The values have more decimals than normalized() would keep; -1e-9 would become 0 there.
    // Writing must not round, or the round trip below would not be equal.
    const Affine m{0.1234567891, -2, 3, 4.5, 10.125, -1e-9};
    QCOMPARE(paper::writeAffine(m), QJsonValue(QJsonArray{0.1234567891, -2, 3, 4.5, 10.125, -1e-9}));
    QVERIFY(paper::readAffine(paper::writeAffine(m)) == m);
}

void TestGeometry::normalized_data()
{
    QTest::addColumn<Affine>("m");
    QTest::addColumn<std::optional<Affine>>("expected");
    QTest::newRow("identity") << Affine{} << std::optional<Affine>();
    // The identity test comes after rounding: 1.0000004 and 0.9999996 become 1 at six decimals,
    // and 0.004 and -0.004 become 0 at two.
    QTest::newRow("rounds to the identity") << Affine{1.0000004, 0, 0, 0.9999996, 0.004, -0.004}
                                            << std::optional<Affine>();
    // Ties go towards positive infinity, not away from zero: 10.125 gives 10.13, but -1.125 gives
    // -1.12. Eighths are exact in binary, so these are true ties.
    QTest::newRow("half up on both sides") << Affine{0.5, 0, 0, 0.5, 10.125, -1.125}
                                           << std::optional(Affine{0.5, 0, 0, 0.5, 10.13, -1.12});
    // In millionths these are -1.5 and -0.5, which go up to -1 and 0. The second is the case that
    // could leave a negative zero behind.
    QTest::newRow("negative halves go up") << Affine{1, -0.0000015, -0.0000005, 1, 0, 0}
                                           << std::optional(Affine{1, -0.000001, 0, 1, 0, 0});
    QTest::newRow("six decimals kept") << Affine{0.8660254037844386, 0.5, -0.5, 0.8660254037844386, 3, 4}
                                       << std::optional(Affine{0.866025, 0.5, -0.5, 0.866025, 3, 4});
}

void TestGeometry::normalized()
{
    QFETCH(Affine, m);
    QFETCH(std::optional<Affine>, expected);
    const auto result = m.normalized();
    QVERIFY(result == expected);
    // No negative zero survives.
    if (result) {
        // The comparison above cannot see this, since -0.0 == 0.0 is true; the sign bit has to be
        // looked at separately.
        for (double v : {result->a, result->b, result->c, result->d, result->e, result->f})
            QVERIFY(!(v == 0 && std::signbit(v)));
    }
}

void TestGeometry::multiplyAppliesOtherFirst()
{
    // The point (1, 1) is followed through both orders. Scaling first gives (2, 2) and then (12,
    // 2); moving first gives (11, 1) and then x = 22.
    const Affine translate{1, 0, 0, 1, 10, 0};
    const Affine scale{2, 0, 0, 2, 0, 0};
    const Affine both = translate.multiply(scale);
    // A point maps to x' = a*x + c*y + e and y' = b*x + d*y + f, so a and b form the first column
    // of the matrix.
    QCOMPARE(both.a * 1 + both.c * 1 + both.e, 12.0);
    QCOMPARE(both.b * 1 + both.d * 1 + both.f, 2.0);
    const Affine other = scale.multiply(translate);
    QCOMPARE(other.a * 1 + other.c * 1 + other.e, 22.0);
}

void TestGeometry::inverted_data()
{
    QTest::addColumn<Affine>("m");
    QTest::addColumn<std::optional<Affine>>("expected");
    // Undoing x' = 2x + 10 gives x = 0.5x' - 5, and likewise 20 becomes -10. These numbers are
    // exact in binary, which lets the test compare with plain equality.
    QTest::newRow("scale and move") << Affine{2, 0, 0, 2, 10, 20} << std::optional(Affine{0.5, 0, 0, 0.5, -5, -10});
    QTest::newRow("determinant 0") << Affine{1, 2, 2, 4, 0, 0} << std::optional<Affine>();
    // The determinant is 1e-7 * 1e-6 = 1e-13. Such a matrix has an inverse on paper, but it is
    // refused like a singular one.
    QTest::newRow("determinant below 1e-12") << Affine{1e-7, 0, 0, 1e-6, 0, 0} << std::optional<Affine>();
}

void TestGeometry::inverted()
{
    QFETCH(Affine, m);
    QFETCH(std::optional<Affine>, expected);
    QVERIFY(m.inverted() == expected);
}

void TestGeometry::singularValues()
{
    const double angle = 0.7;
    // A rotation stretches nothing, so both values are 1, and the move by (5, 5) must not
    // influence them.
    const Affine rotation{std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 5, 5};
    const auto [large, small] = rotation.singularValues();
    // The larger value comes first in the pair. The smaller one gets a much looser bound, as it
    // does in the numpy comparison further down.
    QVERIFY(close(large, 1, 1e-12) && close(small, 1, 1e-7));
    QCOMPARE(Affine({3, 0, 0, 2, 0, 0}).singularValues(), std::make_pair(3.0, 2.0));
    // A matrix of zeros must give plain zeros and not NaN.
    QCOMPARE(Affine({0, 0, 0, 0, 0, 0}).singularValues(), std::make_pair(0.0, 0.0));
    // This matrix mirrors, with determinant -9, yet its scale is the positive 3.
    QCOMPARE(Affine({3, 0, 0, -3, 0, 0}).scale(), 3.0);
}

void TestGeometry::boundsAndBoxes()
{
    QVERIFY(!paper::pointsBounds({}));
    // One number is not yet a point, so there are no bounds, just as for an empty list. A single
    // full point does have bounds, of zero size.
    QVERIFY(!paper::pointsBounds({5}));
    QCOMPARE(*paper::pointsBounds({5, 7}), QRectF(5, 7, 0, 0));
    // The trailing 3 has no partner and is ignored.
    QCOMPARE(*paper::pointsBounds({0, 0, 10, 5, 3}), QRectF(0, 0, 10, 5));
    QCOMPARE(*paper::pointsBounds({4, -2, -1, 8, 3, 3}), QRectF(-1, -2, 5, 10));

    // An empty box still counts as a point at its position. QRectF::united would skip the null
    // rectangle and return the other one unchanged.
    QCOMPARE(paper::unite(QRectF(0, 0, 0, 0), QRectF(10, 10, 5, 5)), QRectF(0, 0, 15, 15));
    QCOMPARE(paper::unite(QRectF(10, 10, 5, 5), QRectF(0, 0, 0, 0)), QRectF(0, 0, 15, 15));
    // The negative width is not normalized: the left edge stays 0 and the right edge is the larger
    // of -4 and 2. Normalizing first would move the left edge to -4.
    QCOMPARE(paper::unite(QRectF(0, 0, -4, 2), QRectF(1, 1, 1, 1)), QRectF(0, 0, 2, 2));

    QCOMPARE(paper::boxCorners(QRectF(1, 2, 3, 4), std::nullopt), (std::vector<double>{1, 2, 4, 2, 4, 6, 1, 6}));
    // The matrix maps (x, y) to (10 - y, 20 + x), so corner (1, 2) lands on (8, 21). The corners
    // keep the order of the untransformed box instead of being sorted again.
    QCOMPARE(paper::boxCorners(QRectF(0, 0, 1, 2), Affine{0, 1, -1, 0, 10, 20}),
             (std::vector<double>{10, 20, 10, 21, 8, 21, 8, 20}));
}

void TestGeometry::ellipse()
{
    const std::vector<std::vector<double>> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<double> b = paper::ellipseBeziers(square);
    // One start point and four curves of three points each make 13 points, or 26 numbers.
    QCOMPARE(b.size(), size_t(26));
    const double k = 0.5522847498307936 * 5;
    // The outline starts in the middle of the side between the second and third corners, and its
    // first curve ends in the middle of the next side. The control points lie k away from those
    // ends, along the sides.
    QCOMPARE((std::vector<double>(b.begin(), b.begin() + 8)), (std::vector<double>{10, 5, 10, 5 + k, 5 + k, 10, 5, 10}));
    // Each curve takes six numbers after the first two, so the second one ends at indexes 12 and
    // 13 and the third at 18 and 19.
    QCOMPARE(b[12], 0.0);
    QCOMPARE(b[13], 5.0);
    QCOMPARE(b[18], 5.0);
    QCOMPARE(b[19], 0.0);
    QCOMPARE((std::vector<double>(b.end() - 2, b.end())), (std::vector<double>{10, 5}));

    QVERIFY(paper::ellipsePolygon(square, 0).empty());
    // The second argument is the number of points per curve. The start point is not repeated at
    // the end, so one per curve gives four points, and 16 give 64 points or 128 numbers.
    QCOMPARE(paper::ellipsePolygon(square, 1), (std::vector<double>{10, 5, 5, 10, 0, 5, 5, 0}));
    const std::vector<double> polygon = paper::ellipsePolygon(square, 16);
    QCOMPARE(polygon.size(), size_t(128));
    for (size_t i = 0; i < polygon.size(); i += 2) {
        const double r = std::hypot(polygon[i] - 5, polygon[i + 1] - 5);
        // Four cubic curves only approximate a circle, off by up to about 0.027 percent of the
        // radius. That is near 0.0014 for radius 5, just within the bound.
        QVERIFY2(std::abs(r - 5) < 0.002, qPrintable(QString::number(r)));
    }
    // Clockwise on screen for corners given top-left first and clockwise.
    QVERIFY(paper::signedArea(polygon) > 0);
}

void TestGeometry::polygonsAndSegments()
{
    const std::vector<double> square = {0, 0, 10, 0, 10, 10, 0, 10};
    QVERIFY(paper::pointInPolygon(5, 5, square));
    QVERIFY(!paper::pointInPolygon(15, 5, square));
    QVERIFY(!paper::pointInPolygon(5, 5, {0, 0}));
    // Even the polygon's one point is not inside it: a single point encloses nothing.
    QVERIFY(!paper::pointInPolygon(0, 0, {0, 0}));
    QVERIFY(!paper::pointInPolygon(5, 5, {}));
    QCOMPARE(paper::signedArea(square), 100.0);
    QCOMPARE(paper::signedArea({0, 10, 10, 10, 10, 0, 0, 0}), -100.0);
    QCOMPARE(paper::signedArea({3}), 0.0);
    // A segment of zero length is treated as a point, without dividing by its length: 5 * 5 + 5 *
    // 5 = 50.
    QCOMPARE(paper::segmentDistanceSquared(5, 5, 0, 0, 0, 0), 50.0);
    QCOMPARE(paper::segmentDistanceSquared(5, 5, 0, 0, 10, 0), 25.0);
    // The foot of the perpendicular would fall before the start, so the distance is to (0, 0): 9 +
    // 16 = 25. Measuring to the endless line would give 16.
    QCOMPARE(paper::segmentDistanceSquared(-3, 4, 0, 0, 10, 0), 25.0);
    QVERIFY(paper::segmentsIntersect(0, 0, 10, 0, 10, 0, 20, 5));
    // All four points lie on one line, with a gap between 10 and 11. The next check overlaps from
    // 5 to 10, so collinear segments must be compared by extent.
    QVERIFY(!paper::segmentsIntersect(0, 0, 10, 0, 11, 0, 20, 0));
    QVERIFY(paper::segmentsIntersect(0, 0, 10, 0, 5, 0, 20, 0));
    QVERIFY(paper::segmentsIntersect(0, 0, 10, 10, 0, 10, 10, 0));
    // The point lies inside the square, but a polyline of one point has no side that could cross
    // anything.
    QVERIFY(!paper::polylinesIntersect({1, 1}, false, square, true));
    QVERIFY(!paper::polylinesIntersect({5, -5, 5, 5}, false, {}, true));
    QVERIFY(paper::polylinesIntersect({5, -5, 5, 5}, false, square, true));
    // The closing side of a closed polyline counts; an open one has none.
    QVERIFY(paper::polylinesIntersect({-5, 5, 5, 5}, false, square, true));
    // The path from x = -5 to x = 1 meets just the side x = 0, which joins the last point to the
    // first. The closed flag alone therefore decides this pair of checks.
    QVERIFY(!paper::polylinesIntersect({-5, 5, 1, 5}, false, {0, 0, 10, 0, 10, 10, 0, 10}, false));
    QVERIFY(paper::polylinesIntersect({-5, 5, 1, 5}, false, {0, 0, 10, 0, 10, 10, 0, 10}, true));
}

void TestGeometry::rounding_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("two");
    QTest::addColumn<double>("three");
    QTest::newRow("half up") << 1.125 << 1.13 << 1.125;
    QTest::newRow("negative half up") << -1.125 << -1.12 << -1.125;
    // At three decimals 0.0005 is half a thousandth and goes up; at two decimals it is far below
    // half a step and becomes 0.
    QTest::newRow("thousandths") << 0.0005 << 0.0 << 0.001;
    QTest::newRow("whole") << 7.0 << 7.0 << 7.0;
}

void TestGeometry::rounding()
{
    QFETCH(double, x);
    QFETCH(double, two);
    QFETCH(double, three);
    QCOMPARE(paper::round2(x), two);
    QCOMPARE(paper::round3(x), three);
}

void TestGeometry::inversesAndStretchesMatchNumpy()
{
    // The fixed seed repeats the same transforms on each run, so a failure can be reproduced.
    QRandomGenerator random(15136);
    std::vector<Affine> transforms;
    QList<QByteArray> questions;
    for (int i = 0; i < 300; ++i) {
        Affine m{spread(random, 50), spread(random, 50), spread(random, 50), spread(random, 50),
                 spread(random, 1e5), spread(random, 1e5)};
        // One in ten is a pure scale, where the off-diagonal terms vanish.
        if (i % 10 == 0)
            m.b = m.c = 0;
        // Nearly singular matrices magnify rounding errors beyond the tolerances below. The skip
        // comes before all three appends, which keeps two questions for each stored transform.
        if (std::abs(m.a * m.d - m.b * m.c) < 1e-3)
            continue;
        transforms.push_back(m);
        questions.append("inverse " + numbers({m.a, m.b, m.c, m.d, m.e, m.f}));
        questions.append("singular " + numbers({m.a, m.b, m.c, m.d}));
    }
    const QList<QByteArray> answers = ask(questions);
    QCOMPARE(answers.size(), questions.size());
    for (size_t i = 0; i < transforms.size(); ++i) {
        const Affine &m = transforms[i];
        const auto inverse = m.inverted();
        QVERIFY(inverse);
        // Transform i owns answers 2i and 2i + 1, so transform 3 has its inverse at 6 and its
        // singular values at 7.
        const std::vector<double> want = parseNumbers(answers[qsizetype(2 * i)]);
        const std::vector<double> got = {inverse->a, inverse->b, inverse->c, inverse->d, inverse->e, inverse->f};
        for (size_t j = 0; j < 6; ++j)
            QVERIFY2(close(got[j], want[j], 1e-8), qPrintable(questions[qsizetype(2 * i)] + " gives " + numbers(got)));
        const std::vector<double> sv = parseNumbers(answers[qsizetype(2 * i + 1)]);
        const auto [large, small] = m.singularValues();
        QVERIFY2(close(large, sv[0], 1e-9), answers[qsizetype(2 * i + 1)].constData());
        // The smaller value comes from a difference, so it is measured against the larger.
        QVERIFY2(std::abs(small - sv[1]) <= 1e-7 * sv[0], answers[qsizetype(2 * i + 1)].constData());
    }
}

void TestGeometry::planeTestsMatchShapely()
{
    QRandomGenerator random(2024);
    struct Question {
        QByteArray text;
        // The closures run after the loops have ended, so they capture their inputs by value.
        std::function<QByteArray()> ours;
        // True for yes-or-no answers, compared byte for byte; false for numbers, compared with a
        // tolerance.
        bool exact;
    };
    std::vector<Question> asked;
    for (int i = 0; i < 200; ++i) {
        // A star-shaped simple polygon and a point near it.
        const int corners = int(random.bounded(3, 12));
        std::vector<double> angles;
        for (int c = 0; c < corners; ++c)
            angles.push_back(random.generateDouble() * 2 * M_PI);
        // Sorting puts the corners in order around the origin. Left unsorted, the sides would
        // often cross each other and the area would mean little.
        std::sort(angles.begin(), angles.end());
        std::vector<double> polygon;
        for (double a : angles) {
            const double r = 1 + random.generateDouble() * 9;
            polygon.push_back(std::cos(a) * r);
            polygon.push_back(std::sin(a) * r);
        }
        const double x = spread(random, 10), y = spread(random, 10);
        asked.push_back({"inside " + numbers({x, y}) + ' ' + numbers(polygon),
                         [=] { return QByteArray(paper::pointInPolygon(x, y, polygon) ? "1" : "0"); }, true});
        asked.push_back({"area " + numbers(polygon),
                         [=] { return QByteArray::number(paper::signedArea(polygon), 'g', 17); }, false});
    }
    for (int i = 0; i < 400; ++i) {
        // Small whole coordinates, so touching and overlapping segments are common and exact.
        std::vector<double> v(8);
        // The upper bound is excluded, so coordinates run from 0 to 5.
        for (double &c : v)
            c = double(random.bounded(0, 6));
        // Skips pairs in which either segment has zero length, since two equal points do not make
        // a valid line in shapely.
        if ((v[0] == v[2] && v[1] == v[3]) || (v[4] == v[6] && v[5] == v[7]))
            continue;
        asked.push_back({"cross " + numbers(v),
                         [=] {
                             return QByteArray(paper::segmentsIntersect(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? "1" : "0");
                         },
                         true});
    }
    for (int i = 0; i < 200; ++i) {
        const std::vector<double> v = {spread(random, 100), spread(random, 100), spread(random, 100),
                                       spread(random, 100), spread(random, 100), spread(random, 100)};
        asked.push_back({"distance " + numbers(v),
                         [=] { return QByteArray::number(paper::segmentDistanceSquared(v[0], v[1], v[2], v[3], v[4], v[5]), 'g', 17); },
                         false});
    }
    QList<QByteArray> questions;
    for (const Question &q : asked)
        questions.append(q.text);
    const QList<QByteArray> answers = ask(questions);
    QCOMPARE(answers.size(), questions.size());
    int insideCount = 0, crossCount = 0;
    for (size_t i = 0; i < asked.size(); ++i) {
        const QByteArray &want = answers[qsizetype(i)];
        // The script answers this for points within 1e-6 of the outline, where rounding may decide
        // either way.
        if (want == "edge")
            continue;
        const QByteArray got = asked[i].ours();
        if (asked[i].exact) {
            QVERIFY2(got == want, qPrintable(asked[i].text + " gives " + got));
            // Segment crossings are the other kind of exact question, so the else branch counts
            // those.
            if (asked[i].text.startsWith("inside"))
                insideCount += got == "1";
            else
                crossCount += got == "1";
        } else {
            QVERIFY2(close(got.toDouble(), want.toDouble(), 1e-9), qPrintable(asked[i].text + " gives " + got + ", not " + want));
        }
    }
    // Without these counts the test could pass on cases that all answer 0. They prove that a fair
    // number of points were inside and of segments did cross.
    QVERIFY(insideCount > 20);
    QVERIFY(crossCount > 40);
}

VELM_TEST_GUILESS_MAIN(TestGeometry)

#include "tst_geometry.moc"

} // namespace tst_geometry
