// Ink strokes as Notability curves: placement, thinning and smoothing against a Python
// transcription, brush, width, colour and pressure mapping, and the ink object's arrays as
// Python's struct unpacks them.
#include "document/inkcodec.h"
#include "notability/curves.h"
#include "notability/session.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <bit>
#include <cmath>
#include <limits>

namespace tst_curves {

namespace notability = velm::notability;
namespace paper = velm::paper;
namespace plist = velm::plist;
using namespace velm::testing::plist;

namespace {

// This is 593.3302612304688 / 612, the same quotient as the "letter" row of the strip placement
// test below.
constexpr double kLetterScale = 0.9694938908994587;

// A sample before encoding. Its pressure reaches the stored points only if the layout given to
// pointsOf has a 'p'.
struct Sample {
    double x;
    double y;
    std::optional<double> pressure = std::nullopt;
};

// Sends the samples through the ink codec, so the tests start from points in their stored form.
// Only x, y and pressure are filled in, and other channels of a layout such as "tpa" keep
// InkSample's defaults. The result is dereferenced at once, so the layout must be one the codec
// can encode for these samples.
paper::Points pointsOf(const std::vector<Sample> &samples, const QString &layout)
{
    std::vector<velm::ink::InkSample> ink;
    for (const Sample &s : samples) {
        velm::ink::InkSample sample;
        sample.x = s.x;
        sample.y = s.y;
        sample.pressure = s.pressure;
        ink.push_back(sample);
    }
    return *velm::ink::pointsFromSamples(ink, layout);
}

// The layout is kept in the stroke's ch, and curveOf passes that same ch to pointsOf, so the
// stroke and its points agree on the channels. The fixed colour gives the bytes 255, 128 and 0.
paper::InkStroke stroke(const QString &brush, std::optional<double> opacity = std::nullopt, double width = 2,
                        const QString &layout = QString())
{
    paper::InkStroke s;
    s.brush = brush;
    s.color = QStringLiteral("#ff8000");
    s.width = width;
    s.opacity = opacity;
    s.ch = layout;
    return s;
}

// qFail records a failure but doesn't leave the calling test, so an empty curve is returned for
// the test to go on with.
notability::Curve curveOf(const paper::InkStroke &s, const std::vector<Sample> &samples, double scale = kLetterScale,
                          double offset = 0)
{
    const std::optional<notability::Curve> curve = notability::curveOfStroke(s, pointsOf(samples, s.ch), scale, offset);
    if (!curve)
        QTest::qFail("no curve", __FILE__, __LINE__);
    return curve.value_or(notability::Curve{});
}

// Writes the 64 bits of the double as 16 hexadecimal digits, highest byte first, so 1.0 becomes
// 3ff0000000000000. A value passed this way reaches Python unchanged, with no decimal rounding in
// between.
QString hexOf(double value)
{
    return QString::fromLatin1(bigEndian(std::bit_cast<quint64>(value), 8).toHex());
}

std::vector<double> values(const QJsonArray &array)
{
    std::vector<double> result;
    for (const QJsonValue &v : array)
        result.push_back(v.toDouble());
    return result;
}

QJsonObject inkArrays(const std::vector<notability::Curve> &curves, int seed = 0)
{
    plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
    // The seed fills the upper half of the counter that makes up the UUID's last eight bytes. With
    // seed 1 the first UUID ends in 0000000100000001, because the counter is raised before it is
    // used.
    quint64 next = quint64(seed) << 32;
    // The first half tells every byte of the UUID's first three fields apart, so their order shows.
    const std::function<QUuid()> ids = [&] {
        return QUuid::fromRfc4122(bigEndian(0x0123456789ABCDEFull, 8) + bigEndian(++next, 8));
    };
    notability::SessionWriter writer{builder, ids};
    // The ink object is given no class chain, which matches the InkedSpatialHash row in
    // tst_classes.cpp.
    const plist::Element ink = builder.object(QStringLiteral("InkedSpatialHash"), std::nullopt,
                                              [&] { return notability::curvesMembers(writer, curves); });
    const QByteArray bytes = plist::archive(builder, {{QStringLiteral("ink"), ink}});
    const QJsonArray errors = checkArchive(bytes).value(QStringLiteral("errors")).toArray();
    if (!errors.isEmpty())
        QTest::qFail(QJsonDocument(errors).toJson().constData(), __FILE__, __LINE__);
    return QJsonDocument::fromJson(runMakeNoteOn(QStringLiteral("ink-arrays"), bytes)).object();
}

// One stroke with the arguments curveOfStroke needs. The offset is added to y after scaling and
// moves the stroke down to its page.
struct MixedStroke {
    paper::InkStroke ink;
    paper::Points points;
    double offset;
};

// Seeded strokes of every brush, with and without opacity, pressure and a transform, of a single
// point, a few and hundreds, on three pages, and now and then without points.
std::vector<MixedStroke> mixedStrokes()
{
    // The fixed seed makes each call return the same strokes, so a failing stroke can be found
    // again by its place in the list.
    QRandomGenerator random(165);
    const QStringList brushes{"fountain", "pencil", "highlighter", "ballpoint", "marker"};
    const QStringList layouts{"p", "", "tp", "tpa", "t"};
    std::vector<MixedStroke> strokes;
    for (int s = 0; s < 120; ++s) {
        // Remainders of s choose the properties: every fourth stroke has opacity 0.4, and the
        // width runs from 0.5 to 6.5 in steps of 1.
        paper::InkStroke ink = stroke(brushes.at(s % brushes.size()), s % 4 == 0 ? std::optional<double>(0.4)
                                                                                   : std::nullopt,
                                      0.5 + s % 7, layouts.at(s % layouts.size()));
        // A quarter turn with a shift of 40, so that points change axes as well as place while the
        // stroke's size stays the same.
        if (s % 6 == 5)
            ink.m = paper::Affine{0, 1, -1, 0, 40, 0};
        // The single point is tested for first: stroke 25 would be a long one by its remainder of
        // 5, but 25 % 11 is 3, so it gets one point. Upper bounds are exclusive, which gives 200
        // to 599 points for long strokes and 2 to 59 for the others.
        const int n = s % 11 == 3 ? 1 : s % 5 == 0 ? int(random.bounded(200, 600)) : int(random.bounded(2, 60));
        std::vector<Sample> samples;
        double x = random.bounded(500.0);
        double y = random.bounded(700.0);
        for (int i = 0; i < n; ++i) {
            x += random.bounded(4.0) - 1;
            y += random.bounded(4.0) - 2;
            samples.push_back({x, y, random.generateDouble()});
        }
        // The samples are drawn even for a stroke that ends up without points, so the random
        // sequence for the strokes after it doesn't depend on this choice. Strokes 7, 20, 33 and
        // so on up to 111 are empty, nine in all.
        paper::Points points = s % 13 == 7 ? paper::Points{QString(), {{}, {}}} : pointsOf(samples, ink.ch);
        strokes.push_back({std::move(ink), std::move(points), (s % 3) * 792.0});
    }
    return strokes;
}

// The ink object's archive of these arrays, with counting UUIDs.
QByteArray archiveOf(notability::InkArrays &&arrays)
{
    plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
    // The counter starts again in each call, so two archives of equal arrays get the same UUIDs
    // and can be compared byte for byte.
    quint64 next = 0;
    const std::function<QUuid()> ids = [&] { return QUuid::fromRfc4122(bigEndian(0, 8) + bigEndian(++next, 8)); };
    notability::SessionWriter writer{builder, ids};
    // The arrays are moved from when their members are written, so anything else a test wants to
    // know about them must be read before this call.
    const plist::Element ink = builder.object(QStringLiteral("InkedSpatialHash"), std::nullopt,
                                              [&] { return std::move(arrays).members(writer); });
    return plist::archive(builder, {{QStringLiteral("ink"), ink}});
}

} // namespace

// Expected values come from three sources: numbers worked out by hand, make_note.py's answers, and
// plainer functions of the same library, such as simplifyByScanning and placeOnStripPlainly, that
// the faster ones must match.
class TestCurves : public QObject {
    Q_OBJECT

private slots:
    void oneSample()
    {
        const notability::Curve curve = curveOf(stroke("ballpoint"), {{10, 20}}, 2.0, 100.0);
        using P = std::pair<double, double>;
        // The sample (10, 20) lands at x = 10 * 2 = 20 and y = 20 * 2 + 100 = 140. A lone point
        // becomes a whole segment of four points, whose second half is moved 0.05 to the right so
        // that the curve has some length.
        QCOMPARE(curve.points, (std::vector<P>{{20, 140}, {20, 140}, {20.05, 140}, {20.05, 140}}));
        QCOMPARE(*curve.fractionalWidths, (std::vector<double>{1.0, 1.0}));
        QCOMPARE(*curve.forces, (std::vector<double>{1.0, 1.0}));
        QCOMPARE(curve.style, quint8(3));
        QCOMPARE(curve.color, (std::vector<quint8>{255, 128, 0, 255}));
        QCOMPARE(curve.width, 4.0);

        // The same curve goes through the archive as well: its four points hold two on-curve
        // points, so two width factors are written.
        const QJsonObject arrays = inkArrays({curve});
        const QJsonObject written = arrays.value("curves").toArray().at(0).toObject();
        QCOMPARE(written.value("points").toArray().size(), 4);
        QCOMPARE(values(written.value("fractionalWidths").toArray()), (std::vector<double>{1.0, 1.0}));
        QCOMPARE(arrays.value("numfractionalwidths").toInteger(), 2);
    }

    void collinearSamplesMakeOneSegment()
    {
        const notability::Curve curve = curveOf(stroke("ballpoint"), {{0, 0}, {10, 0}, {20, 0}}, 1.0);
        using P = std::pair<double, double>;
        // The middle sample lies on the chord and is dropped. One segment from 0 to 20 remains,
        // with its control points a third of the length from each end, at 6.67 and 13.33.
        QCOMPARE(curve.points, (std::vector<P>{{0, 0}, {20.0 / 3, 0}, {20 - 20.0 / 3, 0}, {20, 0}}));
        QCOMPARE(curve.fractionalWidths->size(), std::size_t(2));
    }

    // A point where the path turns back keeps its corner: control points a third along each
    // neighbouring segment instead of the smooth sixth of the tangent.
    void cornersStaySharp()
    {
        const std::vector<QPointF> path = notability::bezierPath({0, 10, 20, 10}, {0, 0, 5, 10});
        // Four points make three segments, and each segment adds two control points and an end to
        // the first point: 3 * 3 + 1 = 10. Indices 0, 3, 6 and 9 are the points themselves.
        QCOMPARE(path.size(), std::size_t(10));
        // Point 1 is smooth (it turns by less than 60 degrees), point 2 is a corner.
        QCOMPARE(path[1], QPointF(10.0 / 3, 0));
        // The tangent at point 1 runs from point 0 to point 2 and is (20, 5). A sixth of it is
        // taken off before the point and added after it, so both control points lie on one line
        // through (10, 0).
        QCOMPARE(path[2], QPointF(10 - 20.0 / 6, 0 - 5.0 / 6));
        QCOMPARE(path[4], QPointF(10 + 20.0 / 6, 5.0 / 6));
        // At (20, 5) the path turns by about 127 degrees. The control point before it goes back a
        // third of the incoming (10, 5), and the one after it goes forward a third of the outgoing
        // (-10, 5), so the two are not in line.
        QCOMPARE(path[5], QPointF(20 - 10.0 / 3, 5 - 5.0 / 3));
        QCOMPARE(path[7], QPointF(20 - 10.0 / 3, 5 + 5.0 / 3));
        QCOMPARE(path[8], QPointF(10 + 10.0 / 3, 10 - 5.0 / 3));
        QCOMPARE(path[9], QPointF(10, 10));
        QVERIFY(notability::bezierPath({}, {}).empty());
    }

    // An opacity of -1 stands for a stroke without one, since a double column can't be empty. The
    // test turns negative values into std::nullopt.
    void alphaBytes_data()
    {
        QTest::addColumn<QString>("brush");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("style");
        QTest::newRow("highlighter") << "highlighter" << -1.0 << 66 << 4;
        // A highlighter has its own scale for opacity: 0.5 gives 94 here, where the marker below
        // gets 128.
        QTest::newRow("highlighter 0.5") << "highlighter" << 0.5 << 94 << 4;
        // A pencil at 0.8 is already fully opaque, the same as a pencil without opacity, while 0.5
        // gives half of 255 rounded up.
        QTest::newRow("pencil 0.8") << "pencil" << 0.8 << 255 << 5;
        QTest::newRow("pencil 0.5") << "pencil" << 0.5 << 128 << 5;
        QTest::newRow("pencil") << "pencil" << -1.0 << 255 << 5;
        // Opacity 0 gives alpha 1 and not 0.
        QTest::newRow("fountain 0") << "fountain" << 0.0 << 1 << 3;
        QTest::newRow("marker 0.5") << "marker" << 0.5 << 128 << 3;
        // Brush names are matched with their case. The capital letter makes this an ordinary brush
        // with style 3 and the plain alpha of 128.
        QTest::newRow("Highlighter 0.5") << "Highlighter" << 0.5 << 128 << 3;
    }

    void alphaBytes()
    {
        QFETCH(QString, brush);
        QFETCH(double, opacity);
        QFETCH(int, alpha);
        QFETCH(int, style);
        const notability::Curve curve =
            curveOf(stroke(brush, opacity < 0 ? std::nullopt : std::optional<double>(opacity)), {{1, 1}, {5, 5}});
        QCOMPARE(int(curve.color.at(3)), alpha);
        QCOMPARE(int(curve.style), style);
        // Out-of-range input is limited to 1 and 255, and a value that is not a number counts as
        // fully opaque. The stroke rows above don't reach the last two cases.
        QCOMPARE(int(notability::alphaByte(0)), 1);
        QCOMPARE(int(notability::alphaByte(2)), 255);
        QCOMPARE(int(notability::alphaByte(std::nan(""))), 255);
    }

    void widths_data()
    {
        QTest::addColumn<QString>("brush");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("expected");
        // A pencil is written wider than other brushes: 3.525 is about 1.818 times the 1.939 that
        // a ballpoint of the same width gets in the next row.
        QTest::newRow("pencil 2") << "pencil" << 2.0 << 3.525432330543486;
        QTest::newRow("ballpoint 2") << "ballpoint" << 2.0 << 2 * kLetterScale;
        // The scaled width would be about 0.00097, so the lower limit of 0.01 applies.
        QTest::newRow("thinnest") << "ballpoint" << 0.001 << 0.01;
    }

    void widths()
    {
        QFETCH(QString, brush);
        QFETCH(double, width);
        QFETCH(double, expected);
        QCOMPARE(curveOf(stroke(brush, std::nullopt, width), {{0, 0}, {10, 10}}).width, expected);
    }

    void transforms()
    {
        const std::vector<Sample> samples{{0, 0}, {10, 5}, {20, 0}};
        const notability::Curve plain = curveOf(stroke("ballpoint"), samples, 1.0);
        paper::InkStroke doubled = stroke("ballpoint");
        // Doubling both axes has to double the pen width along with the points. The middle sample
        // is far from the chord in either size, so thinning keeps it both times and the point
        // counts agree.
        doubled.m = paper::Affine{2, 0, 0, 2, 0, 0};
        const notability::Curve twice = curveOf(doubled, samples, 1.0);
        QCOMPARE(twice.width, 2 * plain.width);
        QCOMPARE(twice.points.size(), plain.points.size());
        for (std::size_t i = 0; i < plain.points.size(); ++i) {
            QCOMPARE(twice.points[i].first, 2 * plain.points[i].first);
            QCOMPARE(twice.points[i].second, 2 * plain.points[i].second);
        }
        paper::InkStroke mirrored = stroke("ballpoint");
        // This mirrors x and shifts it by 7, so 0 goes to 7 and 20 goes to -20 + 7 = -13. The
        // determinant is -1, and its sign must not reach the width, which stays that of the plain
        // stroke.
        mirrored.m = paper::Affine{-1, 0, 0, 1, 7, 0};
        const notability::Curve mirror = curveOf(mirrored, samples, 1.0);
        QCOMPARE(mirror.width, plain.width);
        QCOMPARE(mirror.points.front(), (std::pair<double, double>{7, 0}));
        QCOMPARE(mirror.points.back(), (std::pair<double, double>{-13, 0}));
    }

    void pressures()
    {
        // Without 'p' in the layout the factors stay 1.
        const notability::Curve plain = curveOf(stroke("fountain"), {{0, 0}, {10, 10}});
        QCOMPARE(*plain.fractionalWidths, (std::vector<double>{1.0, 1.0}));

        const notability::Curve fountain = curveOf(stroke("fountain", std::nullopt, 2, "p"), {{0, 0, 0.0}, {10, 10, 1.0}});
        QCOMPARE(fountain.fractionalWidths->size(), std::size_t(2));
        // For a fountain pen, pressure 0 gives a factor of 0.45 and pressure 1 gives 1.55.
        // Pressure goes into the widths alone, and the forces stay 1.
        QVERIFY(std::fabs(fountain.fractionalWidths->at(0) - 0.45) < 1e-12);
        QVERIFY(std::fabs(fountain.fractionalWidths->at(1) - 1.55) < 1e-12);
        QCOMPARE(*fountain.forces, (std::vector<double>{1.0, 1.0}));

        // A ballpoint's pressure changes nothing.
        const notability::Curve ballpoint = curveOf(stroke("ballpoint", std::nullopt, 2, "p"), {{0, 0, 0.0}, {10, 10, 1.0}});
        QCOMPARE(*ballpoint.fractionalWidths, (std::vector<double>{1.0, 1.0}));

        const notability::Curve pencil =
            curveOf(stroke("pencil", std::nullopt, 2, "p"), {{0, 0, 0.3}, {10, 0, 0.3}, {10, 10, 0.3}});
        // The right angle at (10, 0) is far from the chord, so all three samples are kept and each
        // has its own force. Pressure 0.3 comes back as 77 / 255, because 0.3 * 255 = 76.5 is
        // rounded up to a whole step. For a pencil it is the widths that stay 1.
        QCOMPARE(pencil.forces->size(), std::size_t(3));
        for (const double force : *pencil.forces)
            QCOMPARE(force, 77.0 / 255);
        QCOMPARE(*pencil.fractionalWidths, (std::vector<double>{1.0, 1.0, 1.0}));
    }

    // Only '#' followed by six hexadecimal digits is read, in either letter case. Colour names,
    // the short form and malformed text all give black instead of an error.
    void rgb_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::newRow("#ff8000") << "#ff8000" << 255 << 128 << 0;
        QTest::newRow("#0A0B0C") << "#0A0B0C" << 10 << 11 << 12;
        QTest::newRow("name") << "orange" << 0 << 0 << 0;
        QTest::newRow("three digits") << "#f80" << 0 << 0 << 0;
        QTest::newRow("empty") << "" << 0 << 0 << 0;
        QTest::newRow("not hexadecimal") << "#gg0000" << 0 << 0 << 0;
    }

    void rgb()
    {
        QFETCH(QString, text);
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QCOMPARE(notability::rgbBytes(text), (std::array<quint8, 3>{quint8(r), quint8(g), quint8(b)}));
    }

    void noSamplesNoCurve()
    {
        // Both channels are present but empty, which gives no curve at all and not a curve without
        // points.
        QVERIFY(!notability::curveOfStroke(stroke("ballpoint"), paper::Points{QString(), {{}, {}}}, 1, 0));
    }

    // One StrokeCurves over stroke after stroke gives each stroke's curve as curveOfStroke does:
    // nothing is left over from a longer stroke before, from pressure that the next stroke lacks,
    // from another brush, or from a stroke that gave no curve.
    void reusedCurvesAreEachStrokes()
    {
        notability::StrokeCurves curves;
        for (const auto &[ink, points, offset] : mixedStrokes()) {
            const std::optional<notability::Curve> plain = notability::curveOfStroke(ink, points, kLetterScale, offset);
            const notability::Curve *reused = curves.of(ink, points, kLetterScale, offset);
            // A null pointer is this function's way of saying that there is no curve, as an empty
            // optional is for curveOfStroke.
            QCOMPARE(reused != nullptr, plain.has_value());
            if (!plain)
                continue;
            QCOMPARE(reused->style, plain->style);
            QCOMPARE(reused->color, plain->color);
            // QCOMPARE lets two doubles differ slightly, so the bits are compared to require the
            // very same width.
            QCOMPARE(std::bit_cast<quint64>(reused->width), std::bit_cast<quint64>(plain->width));
            QCOMPARE(reused->points, plain->points);
            QCOMPARE(reused->fractionalWidths, plain->fractionalWidths);
            QCOMPARE(reused->forces, plain->forces);
        }
    }

    // Strokes written straight into the ink arrays give the bytes of their curves added one by
    // one: the same counts, points, factors, widths, colours and styles.
    void strokesWrittenIntoTheArraysAreTheirCurves()
    {
        notability::StrokeCurves curves;
        notability::InkArrays direct;
        notability::InkArrays plain;
        int written = 0;
        for (const auto &[ink, points, offset] : mixedStrokes()) {
            const std::optional<notability::Curve> curve = notability::curveOfStroke(ink, points, kLetterScale, offset);
            // add() returns the number of curve points it wrote, or -1 if the stroke gave no
            // curve. The -1 keeps that case apart from a count.
            const qint64 count = direct.add(curves, ink, points, kLetterScale, offset);
            QCOMPARE(count, curve ? qint64(curve->points.size()) : qint64(-1));
            if (curve) {
                plain.add(*curve);
                ++written;
            }
        }
        // Of the 120 strokes nine have no points, which leaves 111. The limit makes sure that the
        // comparison below isn't made on almost empty arrays.
        QVERIFY(written > 100);
        QCOMPARE(direct.curveCount(), plain.curveCount());
        QCOMPARE(direct.pointCount(), plain.pointCount());
        // This comes last because archiveOf uses up both sets of arrays. The counts are compared
        // first, which also tells a wrong number of points from wrong contents.
        QCOMPARE(archiveOf(std::move(direct)), archiveOf(std::move(plain)));
    }

    // Seeded random strokes: the kept indices exactly and the path within 1e-9 of the Python
    // transcription.
    void pathsMatchPython()
    {
        QRandomGenerator random(20164);
        std::vector<std::pair<std::vector<double>, std::vector<double>>> strokes;
        QJsonArray request;
        for (int s = 0; s < 60; ++s) {
            // The first four strokes have 0, 1, 2 and 3 samples, so the shortest inputs are
            // certain to be tested. The others have 3 to 399.
            const int n = s < 4 ? s : int(random.bounded(3, 400));
            // The exponent is a whole number from -2 to 1, so steps are 0.01, 0.1, 1 or 10. That
            // puts movements both well below and well above the thinning tolerance of 0.1.
            const double step = std::pow(10.0, random.bounded(-2, 2));
            std::vector<double> xs;
            std::vector<double> ys;
            double x = random.generateDouble() * 500;
            double y = random.generateDouble() * 700;
            for (int i = 0; i < n; ++i) {
                // Subtracting 0.3 from a number between 0 and 1 makes x drift to the right by 0.2
                // steps on average, while y has no drift. The path thus moves on like handwriting
                // and doesn't stay in one spot.
                x += (random.generateDouble() - 0.3) * step;
                y += (random.generateDouble() - 0.5) * step;
                // Repeated points now and then, for the zero-length chords.
                if (random.bounded(20) != 0 || xs.empty()) {
                    xs.push_back(x);
                    ys.push_back(y);
                } else {
                    // About one sample in twenty repeats the one before. The first sample can't,
                    // because there is nothing yet to copy.
                    xs.push_back(xs.back());
                    ys.push_back(ys.back());
                }
            }
            QJsonArray hx;
            QJsonArray hy;
            for (std::size_t i = 0; i < xs.size(); ++i) {
                // Coordinates travel as bits because the kept indices are compared exactly, and a
                // rounded coordinate could tip a point over the tolerance.
                hx.append(hexOf(xs[i]));
                hy.append(hexOf(ys[i]));
            }
            request.append(QJsonObject{{"x", hx}, {"y", hy}});
            strokes.emplace_back(xs, ys);
        }
        const QJsonObject python = QJsonDocument::fromJson(
            runMakeNote({QStringLiteral("paths")},
                        QJsonDocument(QJsonObject{{"strokes", request}}).toJson(QJsonDocument::Compact))).object();
        const QJsonArray kept = python.value("kept").toArray();
        const QJsonArray paths = python.value("paths").toArray();
        QCOMPARE(kept.size(), qsizetype(strokes.size()));
        int thinned = 0;
        for (std::size_t s = 0; s < strokes.size(); ++s) {
            const auto &[xs, ys] = strokes[s];
            // The tolerance of 0.1 is not part of the request, so it must stay the same as the one
            // make_note.py uses.
            const std::vector<int> ours = notability::simplify(xs, ys, 0.1);
            std::vector<int> theirs;
            for (const QJsonValue &v : kept.at(qsizetype(s)).toArray())
                theirs.push_back(v.toInt());
            QCOMPARE(ours, theirs);
            // The comparison adds 1 for a stroke that lost at least one point and 0 otherwise.
            thinned += ours.size() < xs.size();
            std::vector<double> kx;
            std::vector<double> ky;
            for (const int i : ours) {
                kx.push_back(xs[std::size_t(i)]);
                ky.push_back(ys[std::size_t(i)]);
            }
            // The path is built from the kept points alone, which were just found equal to
            // Python's, so a difference below can only come from the smoothing.
            const std::vector<QPointF> path = notability::bezierPath(kx, ky);
            const QJsonArray expected = paths.at(qsizetype(s)).toArray();
            QCOMPARE(qsizetype(path.size()), expected.size());
            for (std::size_t i = 0; i < path.size(); ++i) {
                const QJsonArray point = expected.at(qsizetype(i)).toArray();
                QVERIFY(std::fabs(path[i].x() - point.at(0).toDouble()) <= 1e-9);
                QVERIFY(std::fabs(path[i].y() - point.at(1).toDouble()) <= 1e-9);
            }
        }
        // Without this, strokes that keep every point could pass the test and say little about the
        // thinning.
        QVERIFY(thinned > 20);
    }

    // Every point of a zigzag is kept, and the splitting runs on a stack of its own.
    void zigzagKeepsEveryPoint()
    {
        // The height of 1 is far above the tolerance. In a span whose ends are level, all points
        // on the other level are equally far and the first one wins, so a split cuts off a single
        // point. The nesting can therefore grow with the number of points, which would be too deep
        // for recursion.
        const int n = 50'000;
        std::vector<double> xs(n);
        std::vector<double> ys(n);
        for (int i = 0; i < n; ++i) {
            xs[std::size_t(i)] = i;
            ys[std::size_t(i)] = i % 2;
        }
        const std::vector<int> kept = notability::simplify(xs, ys, 0.1);
        QCOMPARE(kept.size(), std::size_t(n));
        QCOMPARE(kept.back(), n - 1);
    }

    // The boxes, and the scan that compares areas before dividing them, find the same farthest
    // points as scanning every point, ties included (the first of equally far points wins), on
    // strokes of a few points (spans shorter than four, whose last lanes are masked), strokes
    // short enough to be scanned whole and longer ones, strokes that make the bounds work hard: exact ties along a
    // line, a zigzag in both directions, repeated points whose chords have no length, coordinates
    // far from zero where rounding decides, values near the smallest doubles, and points that are
    // not numbers or are infinite.
    void boxesAgreeWithScanning_data()
    {
        // Each shape runs at three tolerances. At 0.0 there is no slack to hide a difference in
        // rounding, and 3.0 ends many spans early.
        QTest::addColumn<QString>("shape");
        QTest::addColumn<double>("tolerance");
        for (const char *shape : {"walk", "zigzag", "zigzag backwards", "line", "circle", "repeats", "far", "tiny",
                                  "not numbers", "infinite", "steps", "ulps apart"}) {
            for (const double tolerance : {0.0, 0.1, 3.0}) {
                QTest::addRow("%s, tolerance %g", shape, tolerance) << QString::fromLatin1(shape) << tolerance;
            }
        }
    }
    void boxesAgreeWithScanning()
    {
        QFETCH(QString, shape);
        QFETCH(double, tolerance);
        for (const int n : {3, 4, 5, 6, 7, 9, 80, 256, 257, 300, 2'000}) {
            // qHash without a seed argument doesn't use the process's random hash seed, so each
            // shape and length draws the same numbers in every run.
            QRandomGenerator random(quint32(qHash(shape)) + quint32(n));
            // The explicit 0.0 is needed: with std::size_t(n) as the only argument, the line would
            // declare a function and not a vector.
            std::vector<double> xs(std::size_t(n), 0.0);
            std::vector<double> ys(std::size_t(n), 0.0);
            double x = 0;
            double y = 0;
            for (int i = 0; i < n; ++i) {
                const auto at = std::size_t(i);
                x += random.bounded(2.0) - 1;
                y += random.bounded(2.0) - 1;
                if (shape == u"walk") {
                    xs[at] = x * 7;
                    ys[at] = y * 7;
                } else if (shape == u"zigzag") {
                    xs[at] = i;
                    ys[at] = i % 2;
                } else if (shape == u"zigzag backwards") {
                    xs[at] = n - i;
                    ys[at] = (i % 3) * 0.5;
                } else if (shape == u"line") {
                    xs[at] = i * 0.5;
                    ys[at] = i * 0.25;
                } else if (shape == u"circle") {
                    xs[at] = std::cos(i * 0.01) * 100;
                    ys[at] = std::sin(i * 0.01) * 100;
                } else if (shape == u"repeats") {
                    // With x only 0, 1 or 2 and y fixed for fifty samples at a time, many samples
                    // coincide, and so do the two ends of many spans.
                    xs[at] = double(random.bounded(3));
                    ys[at] = (i / 50) % 2;
                } else if (shape == u"far") {
                    // Near 1e12 neighbouring doubles are about 0.00012 apart, so steps of at most
                    // 0.0001 in x are rounded to whole units or vanish.
                    xs[at] = 1e12 + x * 1e-4;
                    ys[at] = -3e11 + std::round(y) * 1e-4;
                } else if (shape == u"tiny") {
                    // Products of such coordinates, about 1e-605, are far below the smallest
                    // double and become 0, as does the square of a chord's length.
                    xs[at] = x * 1e-300;
                    ys[at] = (i % 2) * 1e-305;
                } else if (shape == u"not numbers") {
                    // The first such x is at index 5 and the first such y at index 7, so strokes
                    // of up to five points have none.
                    xs[at] = i % 97 == 5 ? std::nan("") : x;
                    ys[at] = i % 89 == 7 ? std::nan("") : y;
                } else if (shape == u"ulps apart") {
                    // Distances a few units in the last place apart, which the division by the
                    // chord's length can round to the same value.
                    xs[at] = i * 0.375;
                    // Between 2 and 4 neighbouring doubles are two epsilons apart, so the distance
                    // from the axis is 3 plus zero to five of the smallest steps, on alternating
                    // sides.
                    ys[at] = (i % 2 ? 1 : -1) * (3.0 + double(random.bounded(6)) * std::numeric_limits<double>::epsilon() * 2);
                } else if (shape == u"infinite") {
                    xs[at] = i % 101 == 9 ? std::numeric_limits<double>::infinity() : x;
                    ys[at] = i % 103 == 11 ? -std::numeric_limits<double>::infinity() : y;
                } else {
                    // x stays the same for forty samples at a time, and y is 0 for the first
                    // sixty, which gives long runs of equal points and sudden jumps.
                    xs[at] = std::floor(i / 40.0);
                    ys[at] = std::floor(i / 60.0) * ((i / 7) % 2);
                }
            }
            QCOMPARE(notability::simplify(xs, ys, tolerance), notability::simplifyByScanning(xs, ys, tolerance));
        }
    }

    // A span whose farthest point lies within a hair of the tolerance, on either side and exactly
    // on it, is divided or not as scanning every point decides: the shortcuts that end a span
    // without dividing its largest area by the chord's length must give way to the division
    // there. Chords of every direction and length, spans of one to eight points inside.
    void tolerancesAtTheFarthestDistance()
    {
        QRandomGenerator random(165);
        for (int round = 0; round < 2'000; ++round) {
            const int n = 3 + int(random.bounded(8));
            std::vector<double> xs(std::size_t(n), 0.0);
            std::vector<double> ys(std::size_t(n), 0.0);
            // The exponent lies between -3 and 3, so coordinates reach from about a tenth up to a
            // hundred thousand.
            const double scale = std::pow(10.0, random.bounded(6.0) - 3);
            for (int i = 0; i < n; ++i) {
                xs[std::size_t(i)] = (random.bounded(200.0) - 100) * scale;
                ys[std::size_t(i)] = (random.bounded(200.0) - 100) * scale;
            }
            // The farthest distance from the whole stroke's chord, as the thinning computes it.
            const double xa = xs.front(), ya = ys.front(), xb = xs.back(), yb = ys.back();
            const double dx = xb - xa, dy = yb - ya;
            const double length = std::sqrt(dx * dx + dy * dy);
            double farthest = 0;
            // The distance is the area term divided by the chord's length: for a chord from (0, 0)
            // to (3, 4) and the point (3, 0) it is |4 * 3 - 3 * 0| / 5 = 2.4. The order of the
            // operations matters, because another order could round differently and the tolerance
            // would no longer fall exactly on the distance.
            for (int i = 1; i + 1 < n; ++i)
                farthest = std::max(farthest, std::fabs(dy * xs[std::size_t(i)] - dx * ys[std::size_t(i)] + ya * xb - yb * xa) / length);
            // The distance itself, the doubles just below and above it, and relative gaps of 1e-9
            // and 1e-6. The wider gaps test shortcuts that work with a margin, the narrow ones the
            // division itself.
            for (const double tolerance : {farthest, std::nextafter(farthest, 0.0), std::nextafter(farthest, 1e300),
                                           farthest * (1 - 1e-9), farthest * (1 + 1e-9), farthest * (1 - 1e-6)}) {
                const std::vector<int> kept = notability::simplify(xs, ys, tolerance);
                const std::vector<int> scanned = notability::simplifyByScanning(xs, ys, tolerance);
                // The comparison fails by hand so that the message can name the round, the number
                // of points and the tolerance with all 17 digits, enough to repeat the case with
                // the fixed seed.
                if (kept != scanned)
                    QFAIL(qPrintable(QStringLiteral("round %1, %2 points, tolerance %3: %4 kept instead of %5")
                                         .arg(round)
                                         .arg(n)
                                         .arg(tolerance, 0, 'g', 17)
                                         .arg(kept.size())
                                         .arg(scanned.size())));
            }
        }
    }

    // Placing stored points on the strip four at a time gives the plain loop's doubles to the bit,
    // tails of every length and the channel's extremes included.
    void placingOnTheStripAgreesWithThePlainLoop_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("offset");
        QTest::newRow("letter") << 593.3302612304688 / 612 << 0.0;
        QTest::newRow("a3, far down the strip") << 593.3302612304688 / 841.89 << 768.7654321 * 999;
        // Neither 1 / 3 nor -0.1 is exact in binary, so a different order of multiplying and
        // adding, or one rounding instead of two, can show in the last bit.
        QTest::newRow("negative offset") << 1.0 / 3 << -0.1;
        // The scale is the next double after 1, and the offset is so small that it disappears in
        // any sum whose other term isn't 0.
        QTest::newRow("odd scale") << 1.0000000000000002 << 1e-300;
    }
    void placingOnTheStripAgreesWithThePlainLoop()
    {
        QFETCH(double, scale);
        QFETCH(double, offset);
        QRandomGenerator random(quint32(scale * 1e6));
        for (const std::size_t n : {0, 1, 3, 4, 5, 7, 8, 13, 1'001}) {
            std::vector<qint32> xs(n);
            std::vector<qint32> ys(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Every fifth x is an extreme of the channel, positive at even indices and
                // negative at odd ones: index 0 gets the largest value and index 5 its negative.
                xs[i] = i % 5 == 0 ? (i % 2 ? -velm::ink::kMaxChannelValue : velm::ink::kMaxChannelValue)
                                   : qint32(random.bounded(-300'000, 300'000));
                ys[i] = i % 7 == 3 ? qint32(i) : qint32(random.bounded(-velm::ink::kMaxChannelValue, velm::ink::kMaxChannelValue));
            }
            // Each output has one element more than needed, set to -1. The loop below runs up to
            // and including n, so a write past the end by just one of the functions shows as a
            // difference.
            std::vector<double> fastX(n + 1, -1), fastY(n + 1, -1), plainX(n + 1, -1), plainY(n + 1, -1);
            notability::placeOnStrip(xs.data(), ys.data(), n, scale, offset, fastX.data(), fastY.data());
            notability::placeOnStripPlainly(xs.data(), ys.data(), n, scale, offset, plainX.data(), plainY.data());
            for (std::size_t i = 0; i <= n; ++i) {
                // Comparing bits leaves no room for QCOMPARE's tolerance and also tells 0 from -0.
                QCOMPARE(std::bit_cast<quint64>(fastX[i]), std::bit_cast<quint64>(plainX[i]));
                QCOMPARE(std::bit_cast<quint64>(fastY[i]), std::bit_cast<quint64>(plainY[i]));
            }
        }
    }

    // The arrays as Python's struct unpacks them are the curves, rounded to floats.
    void inkArraysAreTheCurves()
    {
        QRandomGenerator random(7);
        std::vector<notability::Curve> curves;
        for (int c = 0; c < 25; ++c) {
            notability::Curve curve;
            curve.style = quint8(3 + c % 3);
            // The four colour bytes differ in how they depend on c, so swapped channels or colours
            // given to the wrong curve are noticed.
            curve.color = {quint8(c), quint8(2 * c), quint8(3 * c), quint8(255 - c)};
            curve.width = random.generateDouble() * 10;
            const int segments = int(random.bounded(0, 6));
            // Curves 6, 13 and 20 have two points, a count that whole segments never give. The
            // others have 1 to 16 points, and a single point is a path without segments.
            const int n = c % 7 == 6 ? 2 : 3 * segments + 1;
            for (int i = 0; i < n; ++i)
                curve.points.emplace_back(random.generateDouble() * 600, random.generateDouble() * 8000);
            const std::size_t onCurve = std::size_t(notability::onCurvePointCount(n));
            // Every fifth curve, starting with number 4, has neither factors nor forces, and 1.0
            // must be written in their place.
            if (c % 5 != 4) {
                curve.fractionalWidths = std::vector<double>(onCurve, 0);
                curve.forces = std::vector<double>(onCurve, 0);
                for (std::size_t i = 0; i < onCurve; ++i) {
                    (*curve.fractionalWidths)[i] = random.generateDouble() * 2;
                    (*curve.forces)[i] = random.generateDouble();
                }
            }
            // Curve 3 has one factor too many. An array of the wrong length is not cut to fit but
            // replaced by ones as a whole, while the curve's forces are still written.
            if (c == 3)
                curve.fractionalWidths = std::vector<double>(onCurve + 1, 0.5);
            curves.push_back(curve);
        }
        const QJsonObject arrays = inkArrays(curves, 1);
        // The keys are compared as an array, so their order in the ink object counts as well as
        // their names.
        QCOMPARE(arrays.value("keys").toArray(),
                 (QJsonArray{"numpoints", "options", "numfractionalwidths", "groupsArrays", "curvesaltitudeangles",
                             "curvespoints", "curveUUIDs", "curvescolors", "curvesfractionalwidths", "curvesnumpoints",
                             "curvesforces", "curvesazimuthunitvector", "curveswidth", "curvesstyles",
                             "bezierPathsDataDictionary", "numcurves"}));
        const QJsonArray written = arrays.value("curves").toArray();
        QCOMPARE(written.size(), qsizetype(curves.size()));
        qint64 points = 0;
        qint64 factors = 0;
        for (std::size_t c = 0; c < curves.size(); ++c) {
            const notability::Curve &curve = curves[c];
            const QJsonObject w = written.at(qsizetype(c)).toObject();
            const QJsonArray p = w.value("points").toArray();
            QCOMPARE(p.size(), qsizetype(curve.points.size()));
            for (std::size_t i = 0; i < curve.points.size(); ++i) {
                // The archive holds 32-bit floats, so the expected double is rounded to a float
                // first, after which the two must agree.
                QCOMPARE(p.at(qsizetype(i)).toArray().at(0).toDouble(), double(float(curve.points[i].first)));
                QCOMPARE(p.at(qsizetype(i)).toArray().at(1).toDouble(), double(float(curve.points[i].second)));
            }
            QCOMPARE(w.value("width").toDouble(), double(float(curve.width)));
            QCOMPARE(w.value("style").toInt(), int(curve.style));
            QCOMPARE(w.value("color").toArray(), (QJsonArray{curve.color[0], curve.color[1], curve.color[2], curve.color[3]}));
            // The first half is the fixed pattern from inkArrays. The second is the counter with
            // seed 1, which starts at 1, so curve 0 ends in 0000000100000001.
            QCOMPARE(w.value("uuid").toString(), QString::fromLatin1(bigEndian(0x0123456789ABCDEFull, 8).toHex() + bigEndian((1ull << 32) + c + 1, 8).toHex()));
            const std::size_t onCurve = std::size_t(notability::onCurvePointCount(qint64(curve.points.size())));
            // Repeats the writer's rule: the curve's own values, rounded to floats, if there is
            // one for each on-curve point, and otherwise 1.0 throughout.
            const auto expect = [&](const std::optional<std::vector<double>> &own) {
                std::vector<double> result(onCurve, 1.0);
                if (own && own->size() == onCurve)
                    for (std::size_t i = 0; i < onCurve; ++i)
                        result[i] = double(float((*own)[i]));
                return result;
            };
            QCOMPARE(values(w.value("fractionalWidths").toArray()), expect(curve.fractionalWidths));
            QCOMPARE(values(w.value("forces").toArray()), expect(curve.forces));
            points += qint64(curve.points.size());
            factors += qint64(onCurve);
        }
        // Nothing may be left over once each curve has taken its share, so the arrays are exactly
        // as long as the counts say.
        QCOMPARE(arrays.value("unusedPoints").toInt(), 0);
        QCOMPARE(arrays.value("unusedFactors").toInt(), 0);
        QCOMPARE(arrays.value("numpoints").toInteger(), points);
        QCOMPARE(arrays.value("numcurves").toInteger(), qint64(curves.size()));
        QCOMPARE(arrays.value("numfractionalwidths").toInteger(), factors);
        // The options take eight bytes for each curve, 200 for these 25, and all of them are zero.
        QCOMPARE(arrays.value("options").toInt(), int(curves.size()) * 8);
        QVERIFY(arrays.value("optionsZero").toBool());
        // This is pi / 2 rounded to a 32-bit float, written once for each factor.
        QCOMPARE(values(arrays.value("altitudes").toArray()), std::vector<double>(std::size_t(factors), 1.5707963705062866));
        std::vector<double> azimuths;
        // Each factor has a direction of two numbers, always (1, 0), so this array is twice as
        // long as the altitudes.
        for (qint64 i = 0; i < factors; ++i)
            azimuths.insert(azimuths.end(), {1.0, 0.0});
        QCOMPARE(values(arrays.value("azimuths").toArray()), azimuths);
    }

    void noCurves()
    {
        // An ink object without curves still has to pass the archive check inside inkArrays, with
        // all its counts at 0 and its arrays empty.
        const QJsonObject arrays = inkArrays({});
        QVERIFY(arrays.value("curves").toArray().isEmpty());
        QCOMPARE(arrays.value("numpoints").toInteger(), 0);
        QCOMPARE(arrays.value("numcurves").toInteger(), 0);
        QCOMPARE(arrays.value("numfractionalwidths").toInteger(), 0);
        QCOMPARE(arrays.value("options").toInt(), 0);
        QVERIFY(arrays.value("altitudes").toArray().isEmpty());
    }

    void littleEndianBytes()
    {
        // The lowest byte comes first: -2 is fffffffe in two's complement and is written as
        // feffffff. In the same way 1.0f, which is 3f800000, becomes 0000803f.
        QCOMPARE(notability::int32Bytes({1, -2}).toHex(), QByteArray("01000000feffffff"));
        QCOMPARE(notability::float32Bytes({1.0f, -0.5f}).toHex(), QByteArray("0000803f000000bf"));
        QVERIFY(notability::int32Bytes({}).isEmpty());
    }
};

VELM_TEST_APPLESS_MAIN(TestCurves)

#include "tst_curves.moc"

} // namespace tst_curves
