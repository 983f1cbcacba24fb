/*
 * Checks recognizeShape, which turns a pen stroke into a geometric figure or refuses it, and
 * shapeFromStroke, which makes the stored object from the answer. Strokes come from short lists of
 * corners: turned can rotate and scale them, then drawn or walked samples points along the path
 * with seeded noise. Samples are whole numbers, twenty to a point, in one channel for x and one
 * for y. The results are held against expected kinds and coordinates, or the recogniser's two
 * modes are run on the same samples and must agree to the last bit.
 */
#include "paper/model/shapes.h"

#include "document/inkcodec.h"
#include "papersamples.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tst_shapes {

using namespace velm::paper;
namespace ps = velm::testing::papersamples;

using Corners = QList<QPointF>;

namespace {

// The corners joined by straight runs of points every half point, each nudged by seeded noise.
Points drawn(const Corners &corners, double noise, quint32 seed = 42)
{
    // The same seed gives the same noise, so a stroke that fails can be made again.
    QRandomGenerator random(seed);
    Points p{QStringLiteral(""), {{}, {}}};
    const auto put = [&](QPointF at) {
        const double dx = noise * (random.generateDouble() * 2 - 1);
        const double dy = noise * (random.generateDouble() * 2 - 1);
        // A coordinate of 2.5 is stored as 50. Noise of 0.3 shifts a sample by up to 0.3 of a
        // point either way, which is 6 stored units.
        p.channels[0].push_back(qint32(std::lround((at.x() + dx) * 20)));
        p.channels[1].push_back(qint32(std::lround((at.y() + dy) * 20)));
    };
    for (qsizetype i = 0; i + 1 < corners.size(); ++i) {
        const QPointF a = corners[i], b = corners[i + 1];
        // Two steps to the point: the run from (0, 0) to (120, 60) is 134.2 long and gets 268. The
        // minimum of 1 keeps the division below valid when two corners coincide.
        const int steps = std::max(1, int(std::hypot(b.x() - a.x(), b.y() - a.y()) * 2));
        // s / steps stays below 1, so a run leaves out its end corner and the next run puts it as
        // its start; no corner is doubled.
        for (int s = 0; s < steps; ++s)
            put(a + (b - a) * (double(s) / steps));
    }
    // The last corner starts no run and has to be added by itself. The list must not be empty.
    put(corners.back());
    return p;
}

// Uses 200 steps a turn and includes both ends, so one turn gives 201 points, the last back at the
// start up to rounding; two turns give 401 and trace the figure twice.
Corners ellipse(QPointF centre, double rx, double ry, double turns = 1.0)
{
    Corners out;
    const int n = int(200 * turns);
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * std::numbers::pi * i / 200;
        out.append(centre + QPointF(rx * std::cos(a), ry * std::sin(a)));
    }
    return out;
}

// The corners walked at uneven speed: steps of 0.05 to 1.5 points with seeded noise, some
// samples repeated as a resting pen repeats them, and for a closed figure an overshoot of up to
// 12% past the start, so the closing-tail trim has a tail to cut.
Points walked(const Corners &corners, double noise, quint32 seed, bool overshoot)
{
    QRandomGenerator random(seed);
    Points p{QStringLiteral(""), {{}, {}}};
    const auto put = [&](QPointF at) {
        // Noise is applied and rounded once, before the repeat below, so a resting sample is an
        // exact copy and the distance between the two is zero.
        const qint32 x = qint32(std::lround((at.x() + noise * (random.generateDouble() * 2 - 1)) * 20));
        const qint32 y = qint32(std::lround((at.y() + noise * (random.generateDouble() * 2 - 1)) * 20));
        // On average one sample in eight is put twice.
        for (int again = random.bounded(8) == 0 ? 2 : 1; again > 0; --again) {
            p.channels[0].push_back(x);
            p.channels[1].push_back(y);
        }
    };
    Corners path = corners;
    // Two corners make a plain line, which has no start to run past.
    if (overshoot && corners.size() > 2) {
        const QPointF a = corners[0], b = corners[1];
        // A closed list ends on its first corner, so going on along the first edge passes the
        // start as a hand would. On an edge of 100 points that is at most 12.
        path.append(a + (b - a) * (0.12 * random.generateDouble()));
    }
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        const QPointF a = path[i], b = path[i + 1];
        const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
        // A step is never shorter than 0.05, so the loop ends, and an edge of no length adds no
        // points.
        for (double along = 0; along < length; along += 0.05 + 1.45 * random.generateDouble())
            put(a + (b - a) * (along / length));
    }
    put(path.back());
    return p;
}

// Turns about the origin, then scales, then shifts. With no turn, scale 2 and offset (300, 200),
// the corner (10, 5) lands on (320, 210).
Corners turned(const Corners &corners, double angle, double scale, QPointF offset)
{
    Corners out;
    for (const QPointF &c : corners)
        out.append(offset + scale * QPointF(c.x() * std::cos(angle) - c.y() * std::sin(angle),
                                            c.x() * std::sin(angle) + c.y() * std::cos(angle)));
    return out;
}

} // namespace

// The first slots check which strokes are recognised or refused, the middle one compares the two
// modes, and the rest look at the coordinates returned and at the conversion to a stored shape.
class TestShapes : public QObject {
    Q_OBJECT

private slots:
    void recognised_data()
    {
        QTest::addColumn<Corners>("stroke");
        QTest::addColumn<int>("kind");
        QTest::newRow("line") << Corners{{0, 0}, {120, 60}} << int(ShapeKind::line);
        // Drawn without lifting the pen: along the shaft to the tip, back to one barb, to the tip
        // again and out to the other barb.
        QTest::newRow("arrow") << Corners{{0, 0}, {160, 0}, {135, -18}, {160, 0}, {135, 18}} << int(ShapeKind::arrow);
        QTest::newRow("rectangle") << Corners{{0, 0}, {150, 0}, {150, 80}, {0, 80}, {0, 0}} << int(ShapeKind::rect);
        // Sides of 100 and 104 still count as a square, and radii of 40 and 39 below as a circle;
        // 150 by 80 and 60 by 30 are far enough apart to be a rectangle and an ellipse.
        QTest::newRow("square") << Corners{{0, 0}, {100, 0}, {100, 104}, {0, 104}, {0, 0}} << int(ShapeKind::square);
        QTest::newRow("circle") << ellipse({50, 50}, 40, 39) << int(ShapeKind::circle);
        QTest::newRow("ellipse") << ellipse({50, 50}, 60, 30) << int(ShapeKind::ellipse);
        QTest::newRow("triangle") << Corners{{0, 100}, {60, 0}, {120, 100}, {0, 100}} << int(ShapeKind::triangle);
        QTest::newRow("diamond") << Corners{{50, 0}, {100, 70}, {50, 140}, {0, 70}, {50, 0}} << int(ShapeKind::diamond);
        QTest::newRow("pentagon") << Corners{{50, 0}, {100, 38}, {80, 100}, {20, 100}, {0, 38}, {50, 0}}
                                  << int(ShapeKind::polygon);
    }
    void recognised()
    {
        QFETCH(Corners, stroke);
        QFETCH(int, kind);
        // Three different noise patterns, so that a kind does not pass by one lucky stroke.
        for (const quint32 seed : {1u, 2u, 3u}) {
            const auto shape = recognizeShape(drawn(stroke, 0.3, seed));
            QVERIFY2(shape, qPrintable(QStringLiteral("seed %1").arg(seed)));
            QCOMPARE(int(shape->kind), kind);
            QVERIFY(shape->confidence >= 0.8 && shape->confidence <= 1);
            // Heads belong to arrows alone; on another kind the value must be absent.
            QCOMPARE(shape->heads.has_value(), kind == int(ShapeKind::arrow));
        }
    }

    void refused_data()
    {
        QTest::addColumn<Corners>("stroke");
        QTest::newRow("three points") << Corners{{0, 0}, {50, 0}, {50, 50}};
        // A square of 11 points a side, just under the smallest size accepted.
        QTest::newRow("too small") << Corners{{0, 0}, {11, 0}, {11, 11}, {0, 11}, {0, 0}};
        // Closed by eye but not by measure: the stroke stops 70 points short of where it began.
        QTest::newRow("open") << Corners{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 70}};
        QTest::newRow("figure-eight") << Corners{{0, 0}, {100, 100}, {100, 0}, {0, 100}, {0, 0}};
        QTest::newRow("scribble") << Corners{{0, 0}, {40, 80}, {10, 5}, {90, 40}, {20, 70}, {70, 0}};
    }
    void refused()
    {
        QFETCH(Corners, stroke);
        Points points{QStringLiteral(""), {{}, {}}};
        // This row is about having too few samples, so its corners are stored as they are. Through
        // drawn they would become 201 points and test something else.
        if (stroke.size() == 3) {
            for (const QPointF &p : stroke) {
                points.channels[0].push_back(qint32(p.x() * 20));
                points.channels[1].push_back(qint32(p.y() * 20));
            }
        } else {
            points = drawn(stroke, 0.2);
        }
        QVERIFY(!recognizeShape(points));
    }

    // The one pass over the drawn points must give exactly what the plain passes give: the same
    // answer or none, the same kind, points, heads and confidence, to the last bit. Strokes of
    // every kind and the refusals, at many sizes, turns, speeds and noise levels.
    void onePassAgreesWithPlain_data()
    {
        QTest::addColumn<Corners>("stroke");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("closed");
        // Marks rows that need not end in a given kind; for them it is enough that both modes
        // agree.
        const int none = -1;
        QTest::newRow("line") << Corners{{0, 0}, {120, 60}} << int(ShapeKind::line) << false;
        QTest::newRow("arrow") << Corners{{0, 0}, {160, 0}, {135, -18}, {160, 0}, {135, 18}} << int(ShapeKind::arrow)
                               << false;
        QTest::newRow("rectangle") << Corners{{0, 0}, {150, 0}, {150, 80}, {0, 80}, {0, 0}} << int(ShapeKind::rect)
                                   << true;
        QTest::newRow("square") << Corners{{0, 0}, {100, 0}, {100, 104}, {0, 104}, {0, 0}} << int(ShapeKind::square)
                                << true;
        QTest::newRow("circle") << ellipse({50, 50}, 40, 39) << int(ShapeKind::circle) << true;
        QTest::newRow("ellipse") << ellipse({50, 50}, 60, 30) << int(ShapeKind::ellipse) << true;
        QTest::newRow("triangle") << Corners{{0, 100}, {60, 0}, {120, 100}, {0, 100}} << int(ShapeKind::triangle)
                                  << true;
        QTest::newRow("diamond") << Corners{{50, 0}, {100, 70}, {50, 140}, {0, 70}, {50, 0}}
                                 << int(ShapeKind::diamond) << true;
        QTest::newRow("pentagon") << Corners{{50, 0}, {100, 38}, {80, 100}, {20, 100}, {0, 38}, {50, 0}}
                                  << int(ShapeKind::polygon) << true;
        QTest::newRow("open") << Corners{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 70}} << none << false;
        QTest::newRow("figure-eight") << Corners{{0, 0}, {100, 100}, {100, 0}, {0, 100}, {0, 0}} << none << true;
        QTest::newRow("scribble") << Corners{{0, 0}, {40, 80}, {10, 5}, {90, 40}, {20, 70}, {70, 0}} << none << false;
        // Ends where it began but goes round twice, so its length is double that of the outline it
        // covers.
        QTest::newRow("loop twice") << ellipse({0, 0}, 50, 35, 2.0) << none << true;
    }
    void onePassAgreesWithPlain()
    {
        QFETCH(Corners, stroke);
        QFETCH(int, kind);
        QFETCH(bool, closed);
        // Seeding from the row's name gives the rows different turns, sizes and noise.
        QRandomGenerator random(quint32(qHash(QString::fromLatin1(QTest::currentDataTag()))));
        int found = 0;
        int tried = 0;
        for (quint32 seed = 1; seed <= 60; ++seed) {
            // Large turns of the closed figures make rectangles the polygon test leaves unsnapped,
            // small ones the snapped; scales from below the 12-point floor to long strokes.
            const double angle = (seed % 3 == 0 ? 0.6 : 0.05) * (random.generateDouble() * 2 - 1);
            // Seed 1 shrinks the figure to a tenth, so the square of 100 becomes 10 wide; the
            // others range from 0.3 to 6.3 times the size.
            const double scale = seed == 1 ? 0.1 : 0.3 + 6 * random.generateDouble();
            const double noise = 0.6 * random.generateDouble();
            const Points points = walked(turned(stroke, angle, scale, {300 * random.generateDouble(), 200}), noise,
                                         seed, closed && seed % 2 == 0);
            // Both calls get the same samples; the flag alone chooses between the single pass and
            // the plain passes.
            const auto quick = recognizeShape(points, true);
            const auto plain = recognizeShape(points, false);
            const QString where = QStringLiteral("seed %1, %2 points").arg(seed).arg(points.channels[0].size());
            ++tried;
            QVERIFY2(quick.has_value() == plain.has_value(), qPrintable(where));
            // Both refused, which is agreement too; there are no fields to compare.
            if (!plain)
                continue;
            QVERIFY2(quick->kind == plain->kind, qPrintable(where));
            QVERIFY2(quick->points == plain->points, qPrintable(where));
            QVERIFY2(quick->heads == plain->heads, qPrintable(where));
            // Exact: a confidence off in the last bit shows a length summed differently.
            QVERIFY2(std::memcmp(&quick->confidence, &plain->confidence, sizeof(double)) == 0, qPrintable(where));
            // Counts the strokes recognised as the row's own kind. Another kind is no failure here
            // as long as both modes give it.
            found += int(plain->kind) == kind ? 1 : 0;
        }
        QCOMPARE(tried, 60);
        // The kinds' own rows must reach the test that finds them, or the comparison proves little.
        if (kind >= 0)
            QVERIFY2(found >= 10, qPrintable(QStringLiteral("found %1 times").arg(found)));
    }

    // A rise of 3 over 100 is under two degrees, so the line is made level at the mean height, (0
    // + 3) / 2 = 1.5, and keeps its x range. No noise is added, so the points can be compared
    // exactly.
    void straightStrokeSnapsHorizontal()
    {
        const auto shape = recognizeShape(drawn({{0, 0}, {100, 3}}, 0));
        QVERIFY(shape);
        QCOMPARE(int(shape->kind), int(ShapeKind::line));
        QCOMPARE(shape->points, (std::vector<std::vector<double>>{{0, 1.5}, {100, 1.5}}));
        QVERIFY(shape->confidence >= 0.99);
    }

    // The order of the two points carries the direction: first the start, then the tip, with the
    // head at the end. Start and tip may be off by a little, but the shaft must be exactly level.
    void arrowRunsFromStartToTip()
    {
        const auto shape = recognizeShape(drawn({{0, 0}, {160, 0}, {135, -18}, {160, 0}, {135, 18}}, 0));
        QVERIFY(shape);
        QCOMPARE(int(shape->kind), int(ShapeKind::arrow));
        QCOMPARE(shape->heads, std::optional<QString>("end"));
        QCOMPARE(shape->points.size(), size_t(2));
        QVERIFY(std::abs(shape->points[0][0]) < 1);
        QVERIFY(std::abs(shape->points[1][0] - 160) < 3);
        QCOMPARE(shape->points[0][1], shape->points[1][1]);
    }

    void squareHasEqualSidesAndDiamondKeepsItsVertices()
    {
        // Sides of 100 and 108 are still taken for a square and must then come out equal, so the
        // result differs from what was drawn; at 100 by 125 the figure stays a rectangle.
        const auto square = recognizeShape(drawn({{0, 0}, {100, 0}, {100, 108}, {0, 108}, {0, 0}}, 0));
        QVERIFY(square);
        QCOMPARE(int(square->kind), int(ShapeKind::square));
        const auto &s = square->points;
        // Compares the width between the first two corners with the height between the second and
        // third, which relies on the corners being given in order round the figure.
        QVERIFY(std::abs((s[1][0] - s[0][0]) - (s[2][1] - s[1][1])) <= 0.02);
        const auto wide = recognizeShape(drawn({{0, 0}, {100, 0}, {100, 125}, {0, 125}, {0, 0}}, 0));
        QVERIFY(wide);
        QCOMPARE(int(wide->kind), int(ShapeKind::rect));
        const auto diamond = recognizeShape(drawn({{50, 0}, {100, 70}, {50, 140}, {0, 70}, {50, 0}}, 0));
        QVERIFY(diamond);
        QCOMPARE(int(diamond->kind), int(ShapeKind::diamond));
        // Each vertex must lie within 3 points of (50, 0), (50, 140), (0, 70) or (100, 70),
        // whichever the order; a box drawn around the diamond would have its corners elsewhere.
        for (const auto &v : diamond->points) {
            const bool nearCorner = (std::abs(v[0] - 50) < 3 && (std::abs(v[1]) < 3 || std::abs(v[1] - 140) < 3)) ||
                                    (std::abs(v[1] - 70) < 3 && (std::abs(v[0]) < 3 || std::abs(v[0] - 100) < 3));
            QVERIFY2(nearCorner, qPrintable(QStringLiteral("%1, %2").arg(v[0]).arg(v[1])));
        }
    }

    void shapeKeepsTheStroke_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("stored");
        // Square and circle are recognised as kinds of their own but stored under the general
        // name, so their equal sides or radii live on in the points alone.
        QTest::newRow("square") << int(ShapeKind::square) << "rect";
        QTest::newRow("circle") << int(ShapeKind::circle) << "ellipse";
        QTest::newRow("arrow") << int(ShapeKind::arrow) << "arrow";
        QTest::newRow("polygon") << int(ShapeKind::polygon) << "polygon";
    }
    void shapeKeepsTheStroke()
    {
        QFETCH(int, kind);
        QFETCH(QString, stored);
        InkStroke stroke = ps::inlineStroke("old", {{0, 0}, {10, 10}});
        stroke.opacity = 0.5;
        stroke.group = "g";
        // Filled in by hand and not by the recogniser, so this test depends on the conversion
        // alone.
        RecognizedShape shape{ShapeKind(kind), {{0, 0}, {10, 10}}, std::nullopt, 0.9};
        if (kind == int(ShapeKind::arrow))
            shape.heads = "end";
        const PaperShape out = shapeFromStroke(shape, stroke, "new");
        QCOMPARE(out.id, QStringLiteral("new"));
        QCOMPARE(out.shape, stored);
        QCOMPARE(out.points, shape.points);
        QCOMPARE(out.color, stroke.color);
        QCOMPARE(out.width, stroke.width);
        QCOMPARE(out.opacity, stroke.opacity);
        QCOMPARE(out.group, stroke.group);
        QCOMPARE(out.heads, shape.heads);
        // A shape made from a stroke starts without a fill, just as the ink had none.
        QVERIFY(!out.fill);
        QVERIFY(out.sourceInk);
        // The source ink keeps the stroke's points but not its id; the new shape goes by the id
        // passed in.
        QVERIFY(!out.sourceInk->id);
        QCOMPARE(out.sourceInk->pts, stroke.pts);
        // A value outside the enum gives an empty name.
        QCOMPARE(shapeKindName(ShapeKind(99)), QString());
    }
};

VELM_TEST_MAIN(TestShapes)

#include "tst_shapes.moc"

} // namespace tst_shapes
