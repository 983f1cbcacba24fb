// Shapes, text boxes and pictures as a Notability note carries them: outline curves with their
// arrowheads and ellipse arcs, the typed text in reading order, and pictures whose turn and mirror
// read back through the import as they were drawn.
#include "notability/import.h"
#include "notability/shapes.h"
#include "tests/testmain.h"

#include <QTest>
#include <cmath>

// Checks the conversions between a paper model and Notability's own form by building small models
// in memory and comparing what comes out. Shapes go through curvesOfShape, which yields the
// outline first and then any arrowheads, and shapeInk has to predict the same totals. Text boxes
// go through textOf, and pictures through imageOf, with pictureTransform supplying the import side
// of the round trip. The helpers in the unnamed namespace build the input and compare points. The
// two metatype declarations let shapes and node lists travel as columns of test tables, and have
// to stand at global scope, ahead of the first use of those columns.
Q_DECLARE_METATYPE(velm::paper::PaperShape)
Q_DECLARE_METATYPE(std::vector<velm::doc::Node>)

namespace tst_shapes {

namespace notability = velm::notability;
namespace paper = velm::paper;
namespace doc = velm::doc;

namespace {

using Points = std::vector<std::vector<double>>;

// An absent heads value and a text are different input: nullopt leaves the choice to the kind of
// shape, so a plain arrow still gets its end head, while a text such as "none" overrides that. The
// colour is fixed, so a test about colour sets its own afterwards.
paper::PaperShape shapeOf(const QString &name, const Points &points, std::optional<QString> heads = std::nullopt,
                          double width = 1, std::optional<double> opacity = std::nullopt)
{
    paper::PaperShape shape;
    shape.shape = name;
    shape.points = points;
    shape.heads = std::move(heads);
    shape.width = width;
    shape.opacity = opacity;
    shape.color = QStringLiteral("#102030");
    return shape;
}

// Views the curve's flat list of points as QPointF. The index counts control points too, so the
// on-curve points of a chain of cubics sit at 0, 3, 6 and so on. The index is not checked, so
// callers compare the size first.
QPointF pointAt(const notability::Curve &curve, std::size_t i)
{
    return {curve.points[i].first, curve.points[i].second};
}

// The tolerance is an absolute distance, because several expected coordinates are 0, where a
// relative comparison would leave no room for rounding.
bool near(QPointF a, QPointF b, double tolerance = 1e-9)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y()) <= tolerance;
}

// Apart by this many degrees, either way round.
double turnBetween(double a, double b)
{
    // The remainder lies in [0, 360), and the smaller of it and its complement is the distance
    // round the circle. For 350 and -10 the difference 360 leaves 0; for 359.9 and 0 the
    // complement gives 0.1.
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d);
}

QPointF cubicAt(QPointF p0, QPointF p1, QPointF p2, QPointF p3, double t)
{
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

doc::Node textNode(const QString &text)
{
    doc::Node node;
    node.type = QStringLiteral("text");
    node.text = text;
    return node;
}

doc::Node nodeOf(const QString &type, std::vector<doc::Node> content = {})
{
    doc::Node node;
    node.type = type;
    node.content = std::move(content);
    return node;
}

// An empty text gives a paragraph with no children rather than one holding an empty text node.
doc::Node paragraph(const QString &text)
{
    return text.isEmpty() ? nodeOf(QStringLiteral("paragraph")) : nodeOf(QStringLiteral("paragraph"), {textNode(text)});
}

// Sets only the position and the content; the other fields of the text box keep their defaults.
paper::PaperTextBox box(double x, double y, std::vector<doc::Node> content)
{
    paper::PaperTextBox b;
    b.x = x;
    b.y = y;
    b.content = std::move(content);
    return b;
}

// Takes the pages by value so that each object list can be moved into its page. The order of pages
// and of objects within them is kept, which the reading-order test depends on.
paper::Paper paperOf(std::vector<std::vector<paper::PaperObject>> pages)
{
    paper::Paper p;
    for (auto &objects : pages) {
        paper::PaperPage page;
        page.objects = std::move(objects);
        p.pages.push_back(std::move(page));
    }
    return p;
}

} // namespace

// Qt Test calls the private slots by name. A slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row, so the two have to be renamed
// together.
class TestShapes : public QObject {
    Q_OBJECT

private slots:
    // Each number is the point count of one curve, outline first. Cubics joined end to end share
    // their joints, so n segments take 3n + 1 points: 4 for a line, 7 for the two arms of a head,
    // 10 for a triangle and 13 for four sides or four arcs.
    void outlines_data()
    {
        QTest::addColumn<paper::PaperShape>("shape");
        QTest::addColumn<QList<int>>("pointCounts");

        const Points two{{0, 0}, {100, 0}};
        QTest::newRow("a three-point line draws its first two") << shapeOf("line", {{0, 0}, {100, 0}, {50, 80}})
                                                                << QList<int>{4};
        QTest::newRow("an arrow gets its end head") << shapeOf("arrow", two) << QList<int>{4, 7};
        QTest::newRow("an arrow with a start head") << shapeOf("arrow", two, "start") << QList<int>{4, 7};
        QTest::newRow("a line with both heads") << shapeOf("line", two, "both") << QList<int>{4, 7, 7};
        QTest::newRow("an unknown heads text adds none") << shapeOf("arrow", two, "none") << QList<int>{4};
        const Points corners{{0, 0}, {100, 0}, {100, 60}, {0, 60}};
        // Four arcs would make 13 points; the run-on is a fifth cubic adding 3 more. It depends on
        // opacity: absent or 1 gives 16, and 0.5 gives 13.
        QTest::newRow("an opaque ellipse runs on") << shapeOf("ellipse", corners) << QList<int>{16};
        QTest::newRow("an ellipse at opacity 1") << shapeOf("ellipse", corners, {}, 1, 1.0) << QList<int>{16};
        QTest::newRow("a see-through ellipse") << shapeOf("ellipse", corners, {}, 1, 0.5) << QList<int>{13};
        QTest::newRow("a three-point ellipse is a triangle") << shapeOf("ellipse", {{0, 0}, {10, 0}, {5, 9}})
                                                              << QList<int>{10};
        QTest::newRow("a rectangle") << shapeOf("rect", corners) << QList<int>{13};
        QTest::newRow("a diamond") << shapeOf("diamond", corners) << QList<int>{13};
        // An entry counts as a point only with exactly two numbers, so just {1, 2} is left here,
        // and a single point draws no curve at all.
        QTest::newRow("one usable point") << shapeOf("rect", {{1, 2}, {1, 2, 3}, {4}, {}}) << QList<int>{};
        QTest::newRow("odd entries are skipped") << shapeOf("triangle", {{0, 0}, {1}, {10, 0}, {1, 2, 3}, {5, 9}})
                                                 << QList<int>{10};
    }

    void outlines()
    {
        QFETCH(paper::PaperShape, shape);
        QFETCH(QList<int>, pointCounts);
        const std::vector<notability::Curve> curves = notability::curvesOfShape(shape, 1, 0);
        QList<int> counts;
        for (const notability::Curve &curve : curves) {
            counts << int(curve.points.size());
            // Widths and forces belong to on-curve points only, not to control points. A curve of
            // 13 points has (13 - 1) / 3 + 1 = 5 of them, so both lists must hold five values of
            // 1.
            const std::size_t onCurve = (curve.points.size() - 1) / 3 + 1;
            QCOMPARE(curve.fractionalWidths, std::optional(std::vector<double>(onCurve, 1.0)));
            QCOMPARE(curve.forces, std::optional(std::vector<double>(onCurve, 1.0)));
            QCOMPARE(curve.style, quint8(3));
        }
        // Comparing the whole list checks the number of curves and their order as well as each
        // size.
        QCOMPARE(counts, pointCounts);
    }

    void outlinesAreStraightCubics()
    {
        // The scale applies before the offset, and the offset moves y only: the corner (30, 0)
        // lands on (60, 100) and (0, 60) on (0, 220).
        const auto curves = notability::curvesOfShape(shapeOf("triangle", {{0, 0}, {30, 0}, {0, 60}}), 2, 100);
        QCOMPARE(curves.size(), std::size_t(1));
        const notability::Curve &c = curves[0];
        // Control points stand at the thirds of each side, which keeps the cubic straight. From
        // (60, 100) to (0, 220) they are (40, 140) and (20, 180). The last point repeats the
        // first, closing the outline.
        const std::vector<QPointF> want{{0, 100},  {20, 100}, {40, 100},  {60, 100}, {40, 140},
                                        {20, 180}, {0, 220},  {0, 180},   {0, 140},  {0, 100}};
        QCOMPARE(c.points.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            QVERIFY2(near(pointAt(c, i), want[i]), qPrintable(QString::number(i)));
    }

    // Heads come end first; arms reach back max(4 width, 6) along the line and 0.6 of that aside.
    void arrowheads_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("arm");
        QTest::newRow("width 1") << 1.0 << 6.0;
        QTest::newRow("width 2") << 2.0 << 8.0;
        QTest::newRow("width 0") << 0.0 << 6.0;
    }

    void arrowheads()
    {
        QFETCH(double, width);
        QFETCH(double, arm);
        const double scale = 0.5;
        const auto curves =
            notability::curvesOfShape(shapeOf("line", {{0, 0}, {100, 0}}, "both", width), scale, 10);
        QCOMPARE(curves.size(), std::size_t(3));
        // The arm is worked out in paper units and then scaled with the rest. At width 1 it is 6 *
        // 0.5 = 3, so the end head runs from (47, 11.8) through the tip (50, 10) to (47, 8.2).
        const double length = arm * scale;
        const notability::Curve &end = curves[1];
        QVERIFY(near(pointAt(end, 0), {50 - length, 10 + 0.6 * length}));
        QVERIFY(near(pointAt(end, 3), {50, 10}));
        QVERIFY(near(pointAt(end, 6), {50 - length, 10 - 0.6 * length}));
        // The start head points the other way along the line, so its arms come in the opposite
        // order: the first one has the smaller y here, where the end head began with the larger.
        const notability::Curve &start = curves[2];
        QVERIFY(near(pointAt(start, 0), {length, 10 - 0.6 * length}));
        QVERIFY(near(pointAt(start, 3), {0, 10}));
        QVERIFY(near(pointAt(start, 6), {length, 10 + 0.6 * length}));
        for (const notability::Curve &c : curves)
            QCOMPARE(c.width, width * scale);
    }

    void ellipseArcs()
    {
        // A circle of radius 50 about (50, 50) on a page placed at scale 1 and offset 0.
        const auto curves =
            notability::curvesOfShape(shapeOf("ellipse", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}), 1, 0);
        // at() throws when no curve came back, where plain indexing would be undefined.
        const notability::Curve &c = curves.at(0);
        QCOMPARE(c.points.size(), std::size_t(16));
        // The arcs start at the rightmost point and go towards larger y first. The fifth node is
        // the first again, at index 12, where the run-on begins.
        const std::vector<QPointF> nodes{{100, 50}, {50, 100}, {0, 50}, {50, 0}, {100, 50}};
        for (std::size_t i = 0; i < nodes.size(); ++i)
            QVERIFY(near(pointAt(c, 3 * i), nodes[i]));
        // The factor's ten digits matter. The fuller value 0.55228474983 times 50 would differ by
        // about 1.5e-9, more than near() allows.
        QVERIFY(near(pointAt(c, 1), {100, 50 + 50 * 0.5522847498}));
        // The run-on ends where the first arc stands at a fifth of its way.
        const QPointF fifth = cubicAt(pointAt(c, 0), pointAt(c, 1), pointAt(c, 2), pointAt(c, 3), 0.2);
        // The end point is about (97.45, 65.80). It lies on the cubic, not on the true circle,
        // which is why the radius check after it allows 0.05.
        QVERIFY(near(pointAt(c, 15), fifth));
        QVERIFY(std::fabs(std::hypot(fifth.x() - 50, fifth.y() - 50) - 50) < 0.05);
    }

    // The counts the export refuses a note by before converting it are those of the curves made.
    void countedAsMade_data()
    {
        QTest::addColumn<paper::PaperShape>("shape");
        const Points two{{0, 0}, {30, 40}};
        const Points four{{0, 0}, {30, 0}, {30, 20}, {0, 20}};
        QTest::newRow("line") << shapeOf("line", two);
        QTest::newRow("arrow") << shapeOf("arrow", two);
        // This is a heads value that is present but holds a null string, not the nullopt that lets
        // an arrow have its default head.
        QTest::newRow("arrow without heads") << shapeOf("arrow", two, QString());
        QTest::newRow("line with a start head") << shapeOf("line", two, QStringLiteral("start"));
        QTest::newRow("line with both heads") << shapeOf("line", two, QStringLiteral("both"));
        QTest::newRow("opaque ellipse") << shapeOf("ellipse", four);
        QTest::newRow("translucent ellipse") << shapeOf("ellipse", four, std::nullopt, 1, 0.5);
        QTest::newRow("ellipse of three points") << shapeOf("ellipse", Points{{0, 0}, {30, 0}, {30, 20}});
        QTest::newRow("rect") << shapeOf("rect", four);
        QTest::newRow("triangle") << shapeOf("triangle", Points{{0, 20}, {15, 0}, {30, 20}});
        QTest::newRow("unknown shape") << shapeOf("cloud", Points{{0, 0}, {5, 5}, {9, 1}, {4, 7}, {2, 2}});
        QTest::newRow("unusable points left out") << shapeOf("rect", Points{{0, 0}, {1}, {30, 0}, {3, 4, 5}, {30, 20}});
        QTest::newRow("one usable point") << shapeOf("line", Points{{0, 0}, {1, 2, 3}});
        QTest::newRow("no points") << shapeOf("rect", Points{});
    }

    // shapeInk is given neither scale nor offset, so its counts may depend on the shape alone. A
    // change to how curvesOfShape picks heads, skips points or extends an ellipse has to be made
    // in shapeInk too, or the totals here part.
    void countedAsMade()
    {
        QFETCH(paper::PaperShape, shape);
        const std::vector<notability::Curve> curves = notability::curvesOfShape(shape, 0.97, 100);
        qint64 points = 0;
        for (const notability::Curve &curve : curves)
            points += qint64(curve.points.size());
        const notability::ShapeInk counted = notability::shapeInk(shape);
        QCOMPARE(counted.curves, qint64(curves.size()));
        QCOMPARE(counted.points, points);
    }

    void colourAndWidth()
    {
        paper::PaperShape shape = shapeOf("rect", {{0, 0}, {1, 0}, {1, 1}}, {}, 0, 0.5);
        shape.color = QStringLiteral("#ff8000");
        const auto curves = notability::curvesOfShape(shape, 3, 0);
        // The bytes are red, green, blue and alpha. Opacity 0.5 is 127.5 of 255 and rounds up to
        // 128.
        QCOMPARE(curves.at(0).color, (std::vector<quint8>{255, 128, 0, 128}));
        QCOMPARE(curves.at(0).width, 0.0);
        // Without an opacity the alpha is 255, and a colour name that is not in the # form falls
        // back to black.
        shape.opacity.reset();
        shape.color = QStringLiteral("red");
        QCOMPARE(notability::curvesOfShape(shape, 3, 0).at(0).color, (std::vector<quint8>{0, 0, 0, 255}));
    }

    void textInReadingOrder()
    {
        // Boxes sort by y and then by x within a page. "first" and "fourth" share the position
        // (10, 100) and must keep their given order, so the sort has to be stable. The box at (0,
        // 0) still comes last, since pages are not mixed.
        const paper::Paper p = paperOf({{box(10, 100, {paragraph("first")}), box(50, 20, {paragraph("second")}),
                                         box(50, 100, {paragraph("third")}), box(10, 100, {paragraph("fourth")})},
                                        {box(0, 0, {paragraph("next page")})}});
        QCOMPARE(notability::textOf(p), QStringLiteral("second\n\nfirst\n\nfourth\n\nthird\n\nnext page"));
    }

    // The rows fix how one box becomes text: empty paragraphs at either end leave no line breaks,
    // a hard break becomes one newline, and list items follow each other with nothing between.
    // Spaces and tabs at the ends survive, while the paragraph separator and the carriage return
    // there do not.
    void boxText_data()
    {
        QTest::addColumn<std::vector<doc::Node>>("content");
        QTest::addColumn<QString>("text");
        QTest::newRow("an empty paragraph after") << std::vector{paragraph("Hello"), paragraph("")} << "Hello";
        QTest::newRow("empty paragraphs round") << std::vector{paragraph(""), paragraph("a"), paragraph("")} << "a";
        QTest::newRow("a hard break")
            << std::vector{nodeOf("paragraph", {textNode("one"), nodeOf("hardBreak"), textNode("two")})}
            << "one\ntwo";
        QTest::newRow("a list") << std::vector{nodeOf("bulletList", {nodeOf("listItem", {paragraph("a")}),
                                                                     nodeOf("listItem", {paragraph("b")})})}
                                << "ab";
        QTest::newRow("blanks stay") << std::vector{paragraph("\u2029 x\t"), paragraph("\r")} << " x\t";
    }

    void boxText()
    {
        QFETCH(std::vector<doc::Node>, content);
        QFETCH(QString, text);
        QCOMPARE(notability::textOf(paperOf({{box(0, 0, content)}})), text);
    }

    void anEmptyBoxAddsNoSeparator()
    {
        // One box holds only empty paragraphs and another no nodes at all. Neither may leave a
        // blank gap, and the page change adds no more than the usual separator between two boxes.
        const paper::Paper p = paperOf(
            {{box(0, 0, {paragraph("a")}), box(0, 10, {paragraph(""), paragraph("")}), box(0, 20, {})},
             {box(0, 0, {paragraph("b")})}});
        QCOMPARE(notability::textOf(p), QStringLiteral("a\n\nb"));
    }

    void textIsCutAtAMillionClusters()
    {
        const QString long_ = QString(1'000'001, u'x');
        // The input is one character over the limit, so exactly the last one goes.
        QCOMPARE(notability::textOf(paperOf({{box(0, 0, {paragraph(long_)})}})), long_.left(1'000'000));
        // Half a million emoji fill a million code units and are never cut.
        QString emoji;
        for (int i = 0; i < 500'000; ++i)
            emoji += QStringLiteral("\U0001F600");
        // Each emoji is a surrogate pair, so this is 1,000,000 code units but only 500,000
        // clusters, well within the limit.
        QCOMPARE(notability::textOf(paperOf({{box(0, 0, {paragraph(emoji)})}})), emoji);
        // An e with a combining accent is one cluster of two code units, so a cut must not fall
        // between them.
        QCOMPARE(notability::leftGraphemes(QStringLiteral("e\u0301a"), 1), QStringLiteral("e\u0301"));
    }

    void aPlainPicture()
    {
        paper::PaperImage picture;
        picture.x = 10;
        picture.y = 20;
        picture.w = 200;
        picture.h = 100;
        // The arguments after the picture are scale, vertical offset, stacking index and the
        // number used in the file name. The offset is added after scaling: y is 20 * 0.5 + 300 =
        // 310, and x is just 10 * 0.5 = 5.
        const notability::Image image = notability::imageOf(picture, 0.5, 300, 2, 3);
        QCOMPARE(image.path, QStringLiteral("Images/Image 3.png"));
        QCOMPARE(image.zIndex, 2);
        QCOMPARE(image.x, 5.0);
        QCOMPARE(image.y, 310.0);
        QCOMPARE(image.width, 100.0);
        QCOMPARE(image.height, 50.0);
        QCOMPARE(image.rotation, 0.0);
        QVERIFY(!image.flippedHorizontally);
        QVERIFY(!image.flippedVertically);
        QVERIFY(!image.cropRect);
    }

    // Turned a quarter about its centre: the same box, standing on the turned centre.
    void aPictureTurned90Degrees()
    {
        paper::PaperImage picture;
        picture.x = 10;
        picture.y = 20;
        picture.w = 200;
        picture.h = 100;
        // The affine maps x to a*x + c*y + e and y to b*x + d*y + f, so this one sends (x, y) to
        // (400 - y, x).
        picture.m = paper::Affine{0, 1, -1, 0, 400, 0};
        const notability::Image image = notability::imageOf(picture, 1, 0, 0, 1);
        QCOMPARE(image.rotation, 90.0);
        QCOMPARE(image.width, 200.0);
        QCOMPARE(image.height, 100.0);
        // The centre (110, 70) turns to (330, 110).
        QCOMPARE(image.x, 230.0);
        // Position and size describe the box before turning, placed round the turned centre: 330 -
        // 200 / 2 = 230 and 110 - 100 / 2 = 60. Width and height therefore do not swap.
        QCOMPARE(image.y, 60.0);
        QVERIFY(!image.flippedHorizontally);
    }

    void aMirrorIsNoTurn()
    {
        paper::PaperImage picture;
        picture.w = 40;
        picture.h = 30;
        // Sends x to 40 - x, so the box covers itself again. The x axis now points along (-1, 0),
        // which taken alone reads as a half turn; the mirror has to be recognised first for the
        // rotation to be 0.
        picture.m = paper::Affine{-1, 0, 0, 1, 40, 0};
        const notability::Image image = notability::imageOf(picture, 1, 0, 0, 1);
        QVERIFY(image.flippedHorizontally);
        QCOMPARE(image.rotation, 0.0);
        QCOMPARE(image.x, 0.0);
        QCOMPARE(image.width, 40.0);
    }

    // Whatever turn and mirror the import gives a picture, the export gives back.
    void turnsAndMirrorsReadBack_data()
    {
        QTest::addColumn<double>("rotation");
        QTest::addColumn<bool>("mirrored");
        for (const double degrees : {0.0, 30.0, 90.0, 135.0, 180.0, -45.0, -170.5}) {
            QTest::addRow("%g", degrees) << degrees << false;
            QTest::addRow("%g mirrored", degrees) << degrees << true;
        }
    }

    void turnsAndMirrorsReadBack()
    {
        QFETCH(double, rotation);
        QFETCH(bool, mirrored);
        notability::Image drawn;
        drawn.rotation = rotation;
        drawn.flippedHorizontally = mirrored;
        paper::PaperImage picture;
        picture.x = 100;
        picture.y = 200;
        picture.w = 80;
        picture.h = 50;
        // The centre passed in is that of the box above: 100 + 80 / 2 = 140 and 200 + 50 / 2 =
        // 225. With a different point the picture would come back shifted.
        picture.m = notability::pictureTransform(drawn, 140, 225);
        const notability::Image image = notability::imageOf(picture, 1, 0, 0, 1);
        QCOMPARE(image.flippedHorizontally, mirrored);
        // Compared round the circle, since -45 and 315 are the same turn and either may come back.
        QVERIFY2(turnBetween(image.rotation, rotation) < 1e-4, qPrintable(QString::number(image.rotation)));
        QVERIFY(std::fabs(image.x - 100) < 1e-3 && std::fabs(image.y - 200) < 1e-3);
        QVERIFY(std::fabs(image.width - 80) < 1e-3 && std::fabs(image.height - 50) < 1e-3);
    }
};

VELM_TEST_APPLESS_MAIN(TestShapes)

#include "tst_shapes.moc"

} // namespace tst_shapes
