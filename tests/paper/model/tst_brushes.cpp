/*
 * Checks how pen strokes become filled outlines, from brush lookup and channel layout to widths,
 * opacity, caps and the reading of stored points. Small strokes made by hand go through
 * paper::strokeOutline, whose result holds an opacity, a blend number and polygons as flat lists
 * of x and y in page points. Most tests pin one rule with numbers worked out by hand, while
 * exactOutlines and outlineMatchesPlainForm compare whole outlines with a stored table and a
 * second implementation. Qt Test runs a slot once for each row of the _data slot named after it,
 * and the tests share no state.
 */
#include "paper/model/brushes.h"

#include "outlinetable.h"
#include "plainoutline.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <array>
#include <cmath>

namespace tst_brushes {

namespace paper = velm::paper;
using paper::Points;

namespace {

// Points from page coordinates in points: x and y as twentieths, the other channels as given.
Points pts(const QString &layout, const std::vector<std::pair<double, double>> &xy,
           const std::vector<std::vector<qint32>> &more = {})
{
    // The extra channels must come in the order of the layout's letters, because a channel is
    // found by its position. An empty xy still leaves two empty channels, so opacityAndBlend may
    // read channels[0] of a stroke without points.
    Points p;
    p.layout = layout;
    p.channels.resize(2);
    for (const auto &[x, y] : xy) {
        // Rounding keeps a product that lands a hair below a whole number from being cut down to
        // the next twentieth: 2.9 points must become 58, or the threshold rows of splineSteps
        // would test other distances.
        p.channels[0].push_back(qint32(std::lround(x * 20)));
        p.channels[1].push_back(qint32(std::lround(y * 20)));
    }
    for (const auto &channel : more)
        p.channels.push_back(channel);
    return p;
}

// The largest distance of a dot polygon's points from (cx, cy).
double radius(std::span<const double> polygon, double cx, double cy)
{
    // The list is flat, x before y, hence the step of two. An empty polygon gives 0, and the bound
    // i + 1 keeps a list of odd length from being read past its end.
    double r = 0;
    for (size_t i = 0; i + 1 < polygon.size(); i += 2)
        r = std::max(r, std::hypot(polygon[i] - cx, polygon[i + 1] - cy));
    return r;
}

} // namespace

// Stroke widths here are in page points, while the coordinates inside Points are twentieths of a
// point. The expected polygons are in page points again, rounded to two decimals, so expected
// values are given in that rounded form.
class TestBrushes : public QObject {
    Q_OBJECT

private slots:
    // The order of the brushes is pinned together with their names. A lookup is sensitive to case
    // and falls back to the ballpoint, so "Pencil" and the empty name both give "ballpoint"
    // instead of an error.
    void table()
    {
        const auto &all = paper::brushes();
        QCOMPARE(all.size(), size_t(5));
        QStringList names;
        for (const auto &brush : all)
            names << brush.name;
        QCOMPARE(names, (QStringList{"fountain", "ballpoint", "pencil", "marker", "highlighter"}));
        QCOMPARE(paper::brushNamed("pencil").opacity, 0.9);
        QCOMPARE(paper::brushNamed("highlighter").blend, 1);
        QCOMPARE(paper::brushNamed("Pencil").name, QStringLiteral("ballpoint"));
        QCOMPARE(paper::brushNamed("").name, QStringLiteral("ballpoint"));
    }

    void unknownBrushDrawsLikeBallpoint()
    {
        // Time and uneven pressure are included on purpose: a fallback that took over another
        // brush's width rule, such as the fountain's thinning with speed, would then give
        // different polygons.
        const Points p = pts("tp", {{10, 10}, {20, 14}, {35, 9}}, {{0, 10, 20}, {30, 200, 90}});
        QCOMPARE(paper::strokeOutline(p, "crayon", 2, std::nullopt),
                 paper::strokeOutline(p, "ballpoint", 2, std::nullopt));
        QCOMPARE(paper::strokeOutline(p, "crayon", 2, std::nullopt).opacity, 1.0);
    }

    void channelViews_data()
    {
        // The letter a stands for two channels, the others for one. So "tpa" needs 2 + 1 + 1 + 2 =
        // 6 channels, and "pa" needs 5, with pressure in channel 2 and the a pair in 3 and 4,
        // which reads "01-234".
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("roles"); // the channel of x, y, t, p, a1, a2 or '-'
        QTest::newRow("xy") << "" << 2 << "01----";
        QTest::newRow("t") << "t" << 3 << "012---";
        QTest::newRow("tpa") << "tpa" << 6 << "012345";
        QTest::newRow("pa") << "pa" << 5 << "01-234";
        // The layout "ta" needs five channels and gets four. The a pair counts only when both
        // halves are there, so a1 is left out too, although channel 3 exists.
        QTest::newRow("a short of a channel") << "ta" << 4 << "012---";
        // x and y are likewise given together or not at all: a single channel yields no view, not
        // even x.
        QTest::newRow("one channel") << "t" << 1 << "------";
        QTest::newRow("t named but missing") << "tp" << 2 << "01----";
    }

    void channelViews()
    {
        QFETCH(QString, layout);
        QFETCH(int, channels);
        QFETCH(QString, roles);
        Points p;
        p.layout = layout;
        // Every channel holds its own index as its one value, so the number read through a view
        // tells which channel the view points at.
        for (int i = 0; i < channels; ++i)
            p.channels.push_back({qint32(i)});
        // The views are pointers into p, which therefore has to stay alive and unchanged while
        // they are read.
        const auto v = paper::channelViews(p);
        const std::vector<qint32> *views[] = {v.x, v.y, v.t, v.p, v.a1, v.a2};
        QString got;
        for (const auto *view : views)
            got += view ? QString::number((*view)[0]) : QStringLiteral("-");
        QCOMPARE(got, roles);
    }

    void opacityAndBlend_data()
    {
        QTest::addColumn<QString>("brush");
        QTest::addColumn<Points>("points");
        QTest::addColumn<std::optional<double>>("opacity");
        QTest::addColumn<double>("expected");
        QTest::addColumn<int>("blend");
        // A stroke without points still reports the opacity and blend of its brush, but no
        // polygons. Its layout names a pressure channel that is empty, so an average over the
        // pressures must not divide by zero.
        const Points none = pts("p", {});
        QTest::newRow("no points, highlighter") << "highlighter" << none << std::optional<double>() << 0.35 << 1;
        // A given opacity replaces the brush's own and is rounded to two decimals: 0.456 becomes
        // 0.46.
        QTest::newRow("no points, own opacity") << "fountain" << none << std::optional<double>(0.456) << 0.46 << 0;
        QTest::newRow("pencil, full pressure") << "pencil" << pts("p", {{1, 1}, {5, 5}}, {{255, 255}})
                                               << std::optional<double>() << 0.9 << 0;
        // The pencil fades with light pressure. The rows fit a factor of 0.45 at pressure 0 and 1
        // at 255, so 0.9 × 0.45 = 0.405, which is stored as 0.41. Without a pressure channel the
        // opacity stays at 0.9.
        QTest::newRow("pencil, no pressure") << "pencil" << pts("p", {{1, 1}, {5, 5}}, {{0, 0}})
                                             << std::optional<double>() << 0.41 << 0;
        QTest::newRow("pencil without p") << "pencil" << pts("t", {{1, 1}, {5, 5}}, {{0, 9}})
                                          << std::optional<double>() << 0.9 << 0;
        // Pressures 0 and 255 average to one half, which gives a factor of 0.45 + 0.55 / 2 =
        // 0.725. The stroke's own opacity is scaled as well: 0.5 × 0.725 = 0.3625, stored as 0.36.
        QTest::newRow("pencil, own opacity, half pressure")
            << "pencil" << pts("p", {{1, 1}, {5, 5}}, {{0, 255}}) << std::optional<double>(0.5) << 0.36 << 0;
    }

    void opacityAndBlend()
    {
        QFETCH(QString, brush);
        QFETCH(Points, points);
        QFETCH(std::optional<double>, opacity);
        QFETCH(double, expected);
        QFETCH(int, blend);
        const auto outline = paper::strokeOutline(points, brush, 2, opacity);
        QCOMPARE(outline.opacity, expected);
        QCOMPARE(outline.blend, blend);
        if (points.channels[0].empty())
            QVERIFY(outline.polygons.empty());
    }

    void dot_data()
    {
        QTest::addColumn<QString>("brush");
        QTest::addColumn<Points>("points");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("radius");
        QTest::newRow("one point") << "ballpoint" << pts("", {{10, 20}}) << 4.0 << 2.0;
        // Points that repeat one position have no direction to build sides from, so they count as
        // a single dot and not as a stroke of length zero.
        QTest::newRow("repeats of one point") << "marker" << pts("", {{10, 20}, {10, 20}, {10, 20}}) << 3.0 << 1.5;
        // Full pressure widens a ballpoint by a tenth: half of 4 is 2, and 2 × 1.1 = 2.2.
        QTest::newRow("pressure") << "ballpoint" << pts("p", {{10, 20}, {10, 20}}, {{255, 255}}) << 4.0 << 2.2;
        // Half of 0.1 is 0.05, and a fountain pen at pressure 0 would shrink that to 0.05 × 0.45 =
        // 0.0225. The lower limit keeps the dot at 0.05.
        QTest::newRow("never below 0.05") << "fountain" << pts("p", {{10, 20}}, {{0}}) << 0.1 << 0.05;
    }

    void dot()
    {
        QFETCH(QString, brush);
        QFETCH(Points, points);
        QFETCH(double, width);
        QFETCH(double, radius);
        const auto outline = paper::strokeOutline(points, brush, width, std::nullopt);
        QCOMPARE(outline.polygons.size(), size_t(1));
        const auto &polygon = outline.polygons[0];
        // A dot is a polygon of 16 corners, thus 32 numbers. It starts at the rightmost corner, so
        // the first pair is (10 + radius, 20).
        QCOMPARE(polygon.size(), size_t(32));
        QCOMPARE(polygon[0], paper::round2(10 + radius));
        QCOMPARE(polygon[1], 20.0);
        // The namespace is spelled out because the fetched local named radius hides the function.
        // Rounding to hundredths can move a corner by up to about 0.007, which the tolerance of
        // 0.01 allows for.
        QVERIFY(std::abs(tst_brushes::radius(polygon, 10, 20) - radius) < 0.01);
    }

    // A straight stroke along x: the left side of its first point lies half a width below.
    void halfWidths_data()
    {
        // The test draws with width 2, so the plain half width is 1 and each expected number can
        // be read as the brush's width factor.
        QTest::addColumn<QString>("brush");
        QTest::addColumn<Points>("points");
        QTest::addColumn<double>("halfWidth");
        const std::vector<std::pair<double, double>> line{{0, 0}, {30, 0}, {60, 0}};
        // Speed is distance over time: 30 points in 10 units of t is 3 points per unit, 30 in 20
        // is 1.5. Both give 0.65, since the thinning stops growing at 1.5.
        QTest::newRow("fountain, fast") << "fountain" << pts("t", line, {{0, 10, 20}}) << 0.65;
        QTest::newRow("fountain, exactly at full speed") << "fountain" << pts("t", line, {{0, 20, 40}}) << 0.65;
        // 30 points in 200 units is a speed of 0.15, a tenth of full speed. A tenth of the full
        // loss of 0.35 is 0.035, which leaves 0.965, stored as 0.97.
        QTest::newRow("fountain, slow") << "fountain" << pts("t", line, {{0, 200, 400}}) << 0.97;
        QTest::newRow("fountain, no time") << "fountain" << pts("", line) << 1.0;
        QTest::newRow("ballpoint, fast") << "ballpoint" << pts("t", line, {{0, 10, 20}}) << 1.0;
        // The first of the two a channels drives the pencil's width here: 0 gives the widest line,
        // 2.2, and 255 the plain one.
        QTest::newRow("pencil flat") << "pencil" << pts("a", line, {{0, 0, 0}, {0, 0, 0}}) << 2.2;
        QTest::newRow("pencil upright") << "pencil" << pts("a", line, {{255, 255, 255}, {0, 0, 0}}) << 1.0;
        QTest::newRow("marker, pressure ignored") << "marker" << pts("p", line, {{0, 0, 0}}) << 1.0;
        QTest::newRow("fountain, no pressure") << "fountain" << pts("p", line, {{0, 0, 0}}) << 0.45;
    }

    void halfWidths()
    {
        QFETCH(QString, brush);
        QFETCH(Points, points);
        QFETCH(double, halfWidth);
        const auto outline = paper::strokeOutline(points, brush, 2, std::nullopt);
        QCOMPARE(outline.polygons.size(), size_t(1));
        QCOMPARE(outline.polygons[0][0], 0.0);
        QCOMPARE(outline.polygons[0][1], halfWidth);
    }

    void smoothing()
    {
        // Pressure 0, 255, 0 on a ballpoint of width 2: W = 0.9, 1.1, 0.9, and the middle point
        // averages to (2.2 + 0.9 + 0.9) / 4 = 1.
        const auto outline = paper::strokeOutline(pts("p", {{0, 0}, {2, 0}, {4, 0}}, {{0, 255, 0}}), "ballpoint", 2,
                                                  std::nullopt);
        QCOMPARE(outline.polygons.size(), size_t(1));
        const auto &polygon = outline.polygons[0];
        // The points are 2 apart, too close for points in between, so the numbers at 1, 3 and 5
        // are the y values of the three input points along the left side. The two ends keep their
        // own widths, as they have a neighbour on one side only.
        QCOMPARE(polygon[1], 0.9);
        QCOMPARE(polygon[3], 1.0);
        QCOMPARE(polygon[5], 0.9);
    }

    void splineSteps_data()
    {
        // The rows fit one inserted point for each full 3 points of distance, up to seven: 2.9
        // gives 0, 9 gives 3, and 24 would give 8 but is cut to 7.
        QTest::addColumn<double>("distance");
        QTest::addColumn<int>("between");
        QTest::newRow("2.9 points") << 2.9 << 0;
        QTest::newRow("3 points") << 3.0 << 1;
        QTest::newRow("9 points") << 9.0 << 3;
        QTest::newRow("24 points, capped") << 24.0 << 7;
        QTest::newRow("200 points, capped") << 200.0 << 7;
    }

    void splineSteps()
    {
        QFETCH(double, distance);
        QFETCH(int, between);
        const auto outline =
            paper::strokeOutline(pts("", {{0, 0}, {distance, 0}}), "ballpoint", 2, std::nullopt);
        QCOMPARE(outline.polygons.size(), size_t(1));
        // Both sides of the dense points and two round caps of seven points each.
        const int dense = 2 + between;
        // For 9 points this is 2 + 3 = 5 dense points, hence 2 × 5 + 14 = 24 corners.
        QCOMPARE(int(outline.polygons[0].size() / 2), 2 * dense + 14);
    }

    void reversalsSplitTheOutline()
    {
        // Back and forth along x, each leg 20 points long: three runs.
        const Points zigzag = pts("", {{0, 0}, {20, 1}, {0, 2}, {20, 3}});
        // The highlighter ends flat and the ballpoint round, while both cut a stroke at its turns
        // in the same way. Comparing their polygon sizes shows which ends got a cap without fixing
        // exact counts for the runs.
        const auto highlighter = paper::strokeOutline(zigzag, "highlighter", 10, std::nullopt);
        QVERIFY(highlighter.polygons.size() >= 3);
        const auto ballpoint = paper::strokeOutline(zigzag, "ballpoint", 10, std::nullopt);
        QCOMPARE(ballpoint.polygons.size(), highlighter.polygons.size());
        // Flat only at the very start and end: one cap of 7 points fewer at each.
        QCOMPARE(highlighter.polygons.front().size() + 14, ballpoint.polygons.front().size());
        QCOMPARE(highlighter.polygons.back().size() + 14, ballpoint.polygons.back().size());
        // Runs between the first and the last have both ends at a turn, and there the highlighter
        // is capped round as well, so the sizes agree.
        for (size_t i = 1; i + 1 < highlighter.polygons.size(); ++i)
            QCOMPARE(highlighter.polygons[i].size(), ballpoint.polygons[i].size());
    }

    void capsule()
    {
        // A straight stroke of 30 points and width 4: two sides and two half circles.
        const auto outline = paper::strokeOutline(pts("", {{10, 10}, {40, 10}}), "ballpoint", 4, std::nullopt);
        QCOMPARE(outline.polygons.size(), size_t(1));
        const auto &p = outline.polygons[0];
        // A length of 30 points reaches the limit of seven inserted points, so there are 9 dense
        // points on each side: 2 × 9 + 14 = 32 corners, or 64 numbers.
        QCOMPARE(p.size(), size_t(2 * (2 * 9 + 14)));
        QCOMPARE(p[0], 10.0);
        QCOMPARE(p[1], 12.0);
        // The tip of the end cap lies 2 points beyond the last point.
        double right = 0;
        for (size_t i = 0; i < p.size(); i += 2)
            right = std::max(right, p[i]);
        QCOMPARE(right, 42.0);
    }

    // Outlines compared number for number with the table an independent Python reading of the
    // outline rules wrote (make_outlinetable.py).
    void exactOutlines()
    {
        const QJsonArray cases = QJsonDocument::fromJson(kOutlineTable).array();
        // A table that fails to parse gives an empty array, and the loop below would then pass
        // without comparing anything.
        QVERIFY(cases.size() >= 25);
        QSet<QString> brushes, layouts;
        for (const QJsonValue &value : cases) {
            const QJsonObject c = value.toObject();
            Points points;
            points.layout = c["layout"].toString();
            for (const QJsonValue &channel : c["channels"].toArray()) {
                std::vector<qint32> values;
                for (const QJsonValue &v : channel.toArray())
                    values.push_back(qint32(v.toInt()));
                points.channels.push_back(values);
            }
            std::optional<double> opacity;
            // An opacity in the table that is not a number means the stroke has none of its own,
            // so the brush's value applies.
            if (c["opacity"].isDouble())
                opacity = c["opacity"].toDouble();
            const auto got = paper::strokeOutline(points, c["brush"].toString(), c["width"].toDouble(), opacity);
            const QJsonObject want = c["outline"].toObject();
            const QString name = c["brush"].toString() + QLatin1Char('/') + points.layout;
            brushes.insert(c["brush"].toString());
            layouts.insert(points.layout);
            // Compared with == because QCOMPARE accepts doubles that are merely close. The numbers
            // further down are printed with 17 digits, enough to tell apart two doubles that
            // differ in the last bit.
            QVERIFY2(got.opacity == want["opacity"].toDouble(), qPrintable(name));
            QCOMPARE(got.blend, want["blend"].toInt());
            const QJsonArray polygons = want["polygons"].toArray();
            QVERIFY2(got.polygons.size() == size_t(polygons.size()), qPrintable(name));
            for (qsizetype i = 0; i < polygons.size(); ++i) {
                const QJsonArray polygon = polygons[i].toArray();
                QVERIFY2(got.polygons[size_t(i)].size() == size_t(polygon.size()), qPrintable(name));
                for (qsizetype j = 0; j < polygon.size(); ++j)
                    QVERIFY2(got.polygons[size_t(i)][size_t(j)] == polygon[j].toDouble(),
                             qPrintable(QStringLiteral("%1 polygon %2 number %3: %4 against %5")
                                            .arg(name)
                                            .arg(i)
                                            .arg(j)
                                            .arg(got.polygons[size_t(i)][size_t(j)], 0, 'g', 17)
                                            .arg(polygon[j].toDouble(), 0, 'g', 17)));
            }
        }
        // The brush table has five names, so six different names mean that the cases also cover a
        // brush that is not in it.
        QCOMPARE(brushes.size(), 6);
        QVERIFY(layouts.contains("") && layouts.contains("tpa") && layouts.contains("pa"));
    }

    void strokePoints()
    {
        paper::InkStroke inline_;
        const Points p = pts("t", {{1, 2}, {3, 4}}, {{0, 5}});
        inline_.n = 2;
        inline_.ch = "t";
        inline_.pts = velm::ink::toBase64(*velm::ink::encodePoints(p));
        QCOMPARE(paper::strokePoints(inline_, {}), std::optional<Points>(p));

        // The same stroke, with its points named by a resource id and an entry number in place of
        // inline text. Without a reader in the context there is nowhere to get them from.
        paper::InkStroke chunked = inline_;
        chunked.pts.clear();
        chunked.inkResource = "r1";
        chunked.inkEntry = 3;
        QVERIFY(!paper::strokePoints(chunked, {}));
        // A failed read turns into Points{} with no channels at all, not even x and y, and the
        // outline has to accept that too.
        QVERIFY(paper::strokeOutline(paper::strokePoints(chunked, {}).value_or(Points{}), "ballpoint", 1, {})
                    .polygons.empty());

        paper::GeometryContext context;
        QString askedId;
        qint64 askedEntry = -1;
        // The reader records what it was asked for, to show that the id and the entry of the
        // stroke reach it unchanged.
        context.chunkReader = [&](const QString &id, qint64 entry) -> std::optional<QByteArray> {
            askedId = id;
            askedEntry = entry;
            return velm::ink::encodePoints(p);
        };
        QCOMPARE(paper::strokePoints(chunked, context), std::optional<Points>(p));
        QCOMPARE(askedId, QStringLiteral("r1"));
        QCOMPARE(askedEntry, 3);

        // The stroke's n must agree with the number of decoded points, otherwise the result is
        // empty and not a stroke of two points.
        chunked.n = 3; // the bytes hold two points
        QVERIFY(!paper::strokePoints(chunked, context));
        chunked.n = 2;
        context.chunkReader = [](const QString &, qint64) { return std::optional<QByteArray>(); };
        QVERIFY(!paper::strokePoints(chunked, context));
    }

    void sourcePositions_data()
    {
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<std::optional<paper::StrokeSource>>("src");
        QTest::addColumn<std::vector<double>>("expected");
        const paper::StrokeSource cut{"root", 1.5, 3.25};
        // The whole positions strictly between the ends are 2 and 3. With the two ends that makes
        // four, which matches the count, so the inner points get exactly those positions.
        QTest::newRow("4 points over 1.5 to 3.25") << qsizetype(4) << std::optional(cut)
                                                    << std::vector<double>{1.5, 2, 3, 3.25};
        // Four positions would be expected but there are three points, so they are spread evenly:
        // the step is (3.25 - 1.5) / 2 = 0.875 and the middle lies at 2.375.
        QTest::newRow("3 points over 1.5 to 3.25") << qsizetype(3) << std::optional(cut)
                                                    << std::vector<double>{1.5, 2.375, 3.25};
        QTest::newRow("3 points without src") << qsizetype(3) << std::optional<paper::StrokeSource>()
                                              << std::vector<double>{0, 1, 2};
        QTest::newRow("whole ends") << qsizetype(3) << std::optional(paper::StrokeSource{"r", 2, 4})
                                    << std::vector<double>{2, 3, 4};
        // A single point takes the start of the range, which also avoids a division by count - 1 =
        // 0.
        QTest::newRow("one point") << qsizetype(1) << std::optional(paper::StrokeSource{"r", 2, 9})
                                   << std::vector<double>{2};
        QTest::newRow("none") << qsizetype(0) << std::optional(cut) << std::vector<double>{};
        // The whole positions in this range can't be counted in a 64-bit integer, let alone
        // listed, yet two points must simply get the two ends.
        QTest::newRow("a huge range") << qsizetype(2) << std::optional(paper::StrokeSource{"r", 0, 1e300})
                                      << std::vector<double>{0, 1e300};
    }

    void sourcePositions()
    {
        QFETCH(qsizetype, count);
        QFETCH(std::optional<paper::StrokeSource>, src);
        QFETCH(std::vector<double>, expected);
        QCOMPARE(paper::sourcePositions(count, src), expected);
    }

    // The streaming outline against the plain one over random strokes of every brush and
    // layout: repeated positions, steps long enough for the spline, reversals, channels shorter
    // than x, dots and empty strokes, compared number for number.
    void outlineMatchesPlainForm()
    {
        // The fixed seed makes each run draw the same strokes, so a round number in a failure
        // message is enough to find the stroke again.
        QRandomGenerator random(0x89);
        const QStringList layouts{"", "t", "p", "a", "tp", "ta", "pa", "tpa"};
        const QStringList names{"fountain", "ballpoint", "pencil", "marker", "highlighter", "other"};
        int polygons = 0;
        for (int round = 0; round < 3000; ++round) {
            Points points;
            points.layout = layouts[random.bounded(int(layouts.size()))];
            const int k = velm::ink::channelCount(points.layout);
            // One round in fifty has zero, one or two points, which brings up empty strokes and
            // dots; the others have 1 to 119. The upper bound is exclusive.
            const int n = round % 50 == 0 ? int(random.bounded(0, 3)) : int(random.bounded(1, 120));
            // Steps from a few twentieths (below one spline step) up to 200 points (all eight).
            const int reach = std::array{3, 40, 400, 4000}[size_t(random.bounded(4))];
            points.channels.assign(size_t(k), std::vector<qint32>(size_t(n)));
            qint32 x = 0, y = 0, t = 0;
            for (int i = 0; i < n; ++i) {
                // About one point in six after the first repeats the position before it, while its
                // time and other channels still change.
                if (i == 0 || random.bounded(6) != 0) {
                    x += qint32(random.bounded(-reach, reach + 1));
                    y += qint32(random.bounded(-reach, reach + 1));
                }
                t += qint32(random.bounded(0, 30));
                points.channels[0][size_t(i)] = x;
                points.channels[1][size_t(i)] = y;
                // Time comes first among the extra channels when the layout has it, so channel 2
                // is t in that case and grows or stays equal. The rest take values from 0 to 255.
                for (int c = 2; c < k; ++c)
                    points.channels[size_t(c)][size_t(i)] =
                        c == 2 && points.layout.contains('t') ? t : qint32(random.bounded(0, 256));
            }
            // Now and then an extra channel loses its last value. Without the conditions the range
            // from 2 to k could be empty, or pop_back could run on an empty vector, which is
            // undefined.
            if (k > 2 && n > 0 && random.bounded(10) == 0)
                points.channels[size_t(random.bounded(2, k))].pop_back();
            const QString brush = names[random.bounded(int(names.size()))];
            const double width = 0.1 + random.bounded(20.0);
            const std::optional<double> opacity =
                random.bounded(3) == 0 ? std::optional<double>(random.bounded(1.0)) : std::nullopt;
            const auto got = paper::strokeOutline(points, brush, width, opacity);
            const auto want = velm::testing::plainStrokeOutline(points, brush, width, opacity);
            QVERIFY2(got == want, qPrintable(QStringLiteral("round %1: %2 points, %3, layout \"%4\"")
                                                 .arg(round)
                                                 .arg(n)
                                                 .arg(brush, points.layout)));
            polygons += int(want.polygons.size());
        }
        // Reversals came up, so runs were cut and capped many times.
        QVERIFY(polygons > 30000);
    }

    // The outline's work grows with the points, not faster: each input segment gives at most
    // eight dense points, and two straight 1,000-point strokes differ only in length.
    void outlineIsLinear()
    {
        std::vector<std::pair<double, double>> line;
        for (int i = 0; i < 1000; ++i)
            line.push_back({i * 30.0, 0});
        const auto outline = paper::strokeOutline(pts("", line), "ballpoint", 2, std::nullopt);
        QCOMPARE(outline.polygons.size(), size_t(1));
        // A distance of 30 points gives the full eight steps, so there are 999 × 8 + 1 = 7,993
        // dense points, 16,000 corners and 32,000 numbers. More than that would mean that segments
        // add extra points.
        QCOMPARE(outline.polygons[0].size(), size_t(2 * (2 * (999 * 8 + 1) + 14)));
    }
};

VELM_TEST_GUILESS_MAIN(TestBrushes)

#include "tst_brushes.moc"

} // namespace tst_brushes
