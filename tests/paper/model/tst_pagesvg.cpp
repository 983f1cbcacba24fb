/*
 * Checks the SVG written for a paper page, from single numbers and paths up to whole pages, and
 * that it looks like the page drawn on screen. Builders make nodes, shapes, random strokes and
 * full pages, and several tests rebuild the expected text from smaller public functions, so that a
 * faster combined writer has to agree with its parts to the byte. Other tests run outside
 * programs: xmllint reads the result as XML, rsvg-convert draws it, and ImageMagick counts the
 * pixels that differ. Those programs have to be installed for these tests to pass.
 */
#include "paper/model/pagesvg.h"

#include "paper/model/drawing.h"
#include "paper/model/inkcache.h"

#include "document/inkcodec.h"
#include "document/parse.h"
#include "papersamples.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>
#include <numbers>

namespace tst_pagesvg {

using namespace velm::paper;
namespace ps = velm::testing::papersamples;
using velm::doc::Mark;
using velm::doc::Node;

namespace {

// Each mark is a bare name with no attributes, and the marks keep the order they are given in,
// which lets a test show that the output's nesting does not depend on it.
Node text(const QString &t, const QStringList &marks = {})
{
    Node n;
    n.type = "text";
    n.text = t;
    for (const QString &m : marks)
        n.marks.push_back(Mark{m, {}});
    return n;
}

// The alignment is a raw JSON value, so a test can pass text that is not an alignment at all.
// Without one the attributes are left as they were, not set to an empty name.
Node paragraph(std::vector<Node> children, std::optional<QJsonValue> align = {})
{
    Node n;
    n.type = "paragraph";
    n.content = std::move(children);
    if (align)
        n.attrs = QJsonObject{{"textAlign", *align}};
    return n;
}

// Every shape gets the same id, a black line and width 1, since the tests look at the drawing and
// not at the id. Leaving out heads is not the same as naming an unknown one: an arrow without the
// field still has a head at its end.
PaperShape shapeOf(const QString &kind, std::vector<std::vector<double>> points, std::optional<QString> heads = {})
{
    PaperShape s;
    s.id = "s";
    s.shape = kind;
    s.points = std::move(points);
    s.color = "#000000";
    s.width = 1;
    s.heads = std::move(heads);
    return s;
}

// xmllint's verdict on the text as a whole XML document.
QString xmlProblems(const QString &svg)
{
    // A result without text means xmllint accepted the document; otherwise the result is its own
    // complaint, which then shows up in the failed comparison.
    QProcess lint;
    lint.start("xmllint", {"--noout", "-"});
    if (!lint.waitForStarted())
        return "xmllint did not start";
    lint.write(svg.toUtf8());
    // xmllint reads its input to the end before it judges. Without closing the channel it would go
    // on waiting for more.
    lint.closeWriteChannel();
    lint.waitForFinished();
    if (lint.exitStatus() != QProcess::NormalExit || lint.exitCode() != 0)
        return QString::fromUtf8(lint.readAllStandardError());
    return {};
}

// A stroke of random points, brush, width, opacity and transform; with pressure, time and tilt
// channels on every second one, so that every brush rule has something to act on.
InkStroke randomStroke(QRandomGenerator &random, int i)
{
    // The last name belongs to no brush, so the rule for unlisted names is tested along with the
    // others.
    static const QStringList brushNames{"fountain", "ballpoint", "pencil", "marker", "highlighter", "unknown"};
    Points points;
    const bool rich = i % 2 == 0;
    points.layout = rich ? QStringLiteral("tpa") : QString();
    // The layout has three letters but takes four channels besides x and y, so the count 6 and the
    // text tpa belong together. Changing one without the other would give points that do not fit
    // their layout.
    points.channels.resize(rich ? 6 : 2);
    const int count = 1 + int(random.bounded(60));
    // Positions are twentieths of a point, so x starts between -2000 and 15000 points, well off
    // any page on both sides, and y between -100 and 750.
    qint32 x = qint32(random.bounded(-40000, 300000)), y = qint32(random.bounded(-2000, 15000)), t = 0;
    for (int k = 0; k < count; ++k) {
        // Repeated points, short steps, long steps and turns back.
        x += qint32(random.bounded(-90, 91)) * (random.bounded(5) == 0 ? 0 : 1);
        y += qint32(random.bounded(-60, 61));
        // Time never runs backwards, but it can stand still, as a step of 0 is among the drawn
        // values.
        t += qint32(random.bounded(0, 30));
        points.channels[0].push_back(x);
        points.channels[1].push_back(y);
        if (rich) {
            points.channels[2].push_back(t);
            points.channels[3].push_back(qint32(random.bounded(256)));
            points.channels[4].push_back(qint32(random.bounded(256)));
            points.channels[5].push_back(qint32(random.bounded(256)));
        }
    }
    InkStroke s;
    s.id = QString::number(i);
    s.brush = brushNames.at(int(random.bounded(qint64(brushNames.size()))));
    // Every seventh stroke has a colour made of characters that XML reserves, so the colour has to
    // go through escaping. The others are six hex digits padded with zeros.
    s.color = i % 7 == 0 ? QStringLiteral("\"<&>") : QStringLiteral("#%1").arg(random.bounded(0x1000000), 6, 16, QLatin1Char('0'));
    s.width = 0.25 + random.generateDouble() * 12;
    // Opacity and transform are each left out on most strokes, since a missing value takes another
    // path through the writer than one that is set.
    if (random.bounded(3) == 0)
        s.opacity = random.generateDouble();
    if (random.bounded(4) == 0)
        s.m = Affine{random.generateDouble() * 2 - 1, random.generateDouble(), -random.generateDouble(),
                     random.generateDouble() * 2, random.generateDouble() * 300 - 100, random.generateDouble() * 300};
    s.n = count;
    s.ch = points.layout;
    s.pts = velm::ink::toBase64(velm::ink::encodePoints(points).value_or(QByteArray()));
    // This is not the ink's real box: it starts at the last point and has a fixed size. That does
    // no harm here, because a stroke with readable points is drawn from the points, and the box is
    // used when they cannot be read.
    s.box = {x / 20.0, y / 20.0, 10, 10};
    return s;
}

// The line of a stroke put together from the public parts one text at a time: the outline, each
// polygon through pathData, the colour through escapeXml, the opacity through svgNumber.
QString strokeLineFromParts(const InkStroke &stroke)
{
    // An empty answer means the points could not be read. The caller checks for it, so that such a
    // stroke is not silently compared as a blank line.
    const std::optional<Points> points = stroke.points();
    if (!points)
        return {};
    const StrokeOutline outline = strokeOutline(*points, stroke.brush, stroke.width, stroke.opacity);
    // All polygons of one stroke go into a single path, so a translucent stroke is painted once
    // and does not darken where its polygons overlap.
    QString d;
    for (const auto &polygon : outline.polygons)
        d += pathData(std::vector<double>(polygon.begin(), polygon.end()), true);
    QString line = "<path d=\"" + d + "\" fill=\"" + escapeXml(stroke.color) + "\"";
    // The attribute is left out at full opacity, and the multiply style below appears just for
    // outlines that ask for blending. The order of the attributes matters, as the lines are
    // compared as text.
    if (outline.opacity < 1)
        line += " fill-opacity=\"" + svgNumber(outline.opacity) + "\"";
    if (outline.blend == 1)
        line += " style=\"mix-blend-mode:multiply\"";
    if (stroke.m)
        line += " transform=\"" + svgMatrix(*stroke.m, stroke.m->e, stroke.m->f) + "\"";
    return line + "/>";
}

// n / scale the long way: whole part and zero-padded fraction as separate numbers.
QString scaledTextFromParts(qint64 n, qint64 scale, int digits)
{
    // The magnitude is formed in unsigned arithmetic, where negating the smallest qint64 is
    // defined; negating it as a signed value would overflow.
    const quint64 m = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    QString text = (n < 0 ? "-" : "") + QString::number(m / quint64(scale));
    // Padding keeps the zeros behind the point: -1205 over 100 leaves 5, which becomes 05 and
    // gives -12.05. Zeros at the end are then cut, so 1250 gives 12.5 and 1200 gives 12 without a
    // point.
    QString fraction = QString::number(m % quint64(scale)).rightJustified(digits, '0');
    while (fraction.endsWith('0'))
        fraction.chop(1);
    if (!fraction.isEmpty())
        text += "." + fraction;
    return text;
}

// Builds a page that reaches the different branches of the writer: five brushes, a transformed
// stroke, a stroke without its ink, seven shape kinds, arrowheads, text boxes and a picture. The
// text in hostile is put wherever a page holds free text, so one unescaped place is enough to
// break the document.
PaperPage everything(const QString &templateName, const QString &hostile)
{
    std::vector<PaperObject> objects;
    int i = 0;
    for (const QString &brush : {"fountain", "ballpoint", "pencil", "marker", "highlighter"}) {
        ++i;
        objects.push_back(ps::inlineStroke(QString::number(i), {{10, 10.0 * i}, {200, 12.0 * i}, {300, 40}}, brush, 3));
    }
    InkStroke moved = ps::inlineStroke("m", {{0, 0}, {30, 30}});
    moved.m = Affine{0.5, 0.5, -0.5, 0.5, 100, 100};
    objects.push_back(moved);
    // The points of this stroke are in a resource that nobody supplies, so it is written as a
    // placeholder from its box.
    objects.push_back(ps::chunkStroke("lost", "gone", 0, QRectF(50, 400, 30, 20)));
    for (const QString &kind : {"line", "arrow", "rect", "ellipse", "triangle", "diamond", "polygon"})
        objects.push_back(shapeOf(kind, {{100, 500}, {200, 500}, {200, 560}, {100, 560}}));
    for (const QString &heads : {"start", "end", "both"})
        objects.push_back(shapeOf("line", {{300, 500}, {400, 520}}, heads));
    PaperShape colourful = shapeOf("rect", {{10, 600}, {50, 600}, {50, 650}});
    colourful.color = hostile;
    colourful.fill = hostile;
    objects.push_back(colourful);
    PaperTextBox box;
    box.id = "t";
    box.x = 300;
    box.y = 50;
    // The text is used twice here, as the words and as the alignment, which is not escaped but has
    // to be refused. The second paragraph is empty on purpose.
    box.content = {paragraph({text(hostile, {"bold", "link"})}, QJsonValue(hostile)), paragraph({})};
    objects.push_back(box);
    // The note is a copy of the plain box made after its content was set, so both hold the same
    // text, and it differs by its colour and a slight turn.
    PaperTextBox sticky = box;
    sticky.id = "st";
    sticky.sticky = hostile;
    sticky.m = Affine{0.9, 0.1, -0.1, 0.9, 0, 0};
    objects.push_back(sticky);
    PaperImage picture;
    picture.id = "p";
    picture.resourceId = hostile;
    picture.w = 40;
    picture.h = 30;
    picture.alt = hostile;
    objects.push_back(picture);
    return ps::pageOf("page", std::move(objects), templateName);
}

// What the page SVG and the screen both draw alike: every brush, the highlighter over other ink
// and over a filled shape, every shape without heads, a transformed stroke and a picture. Left
// out, as they differ by design: arrowheads (the SVG's barbs stand half a head length off the
// line, the screen's 0.6), placeholders (a dashed box on screen, nothing to show in the export)
// and text boxes (rsvg draws no foreignObject).
PaperPage drawnAlike(const QString &templateName)
{
    // Objects are drawn in the order of the list. The filled shape goes first and the highlighter
    // after the four other strokes, so that the highlighter blends with both: it starts across the
    // strokes and ends at (240, 340), inside the filled rectangle.
    std::vector<PaperObject> objects;
    PaperShape filled = shapeOf("rect", {{40, 300}, {260, 300}, {260, 380}, {40, 380}});
    filled.color = "#884400";
    filled.fill = "#FFCC00";
    filled.width = 2;
    objects.push_back(filled);
    int i = 0;
    for (const QString &brush : {"fountain", "ballpoint", "pencil", "marker"}) {
        ++i;
        objects.push_back(ps::inlineStroke(QString::number(i),
                                           {{30, 40.0 * i}, {120, 40.0 * i + 25}, {220, 40.0 * i - 10}, {320, 40.0 * i + 5}},
                                           brush, 4, "#1A5E9A"));
    }
    objects.push_back(ps::inlineStroke("hl", {{20, 60}, {200, 170}, {240, 340}}, "highlighter", 14, "#E8D000"));
    InkStroke moved = ps::inlineStroke("m", {{0, 0}, {60, 40}, {90, 100}}, "ballpoint", 3, "#AA2233");
    moved.m = Affine{0.5, 0.5, -0.5, 0.5, 420, 80};
    objects.push_back(moved);
    // Each shape is 50 high and the next starts 55 further down, so their lines of width 2 do not
    // touch and a difference in one does not hide in another.
    double y = 430;
    for (const QString &kind : {"line", "rect", "ellipse", "triangle", "diamond", "polygon"}) {
        PaperShape shape = shapeOf(kind, {{60, y}, {200, y}, {200, y + 50}, {60, y + 50}});
        shape.width = 2;
        objects.push_back(shape);
        y += 55;
    }
    PaperImage picture;
    picture.id = "p";
    picture.resourceId = "pic";
    picture.x = 360;
    picture.y = 420;
    picture.w = 160;
    picture.h = 120;
    objects.push_back(picture);
    return ps::pageOf("page", std::move(objects), templateName);
}

// A smooth change of colour in both directions shows a picture that is flipped, shifted or wrongly
// scaled. The factors keep the channels in range: 63 × 4 = 252 and 47 × 5 = 235.
QImage samplePicture()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, 128));
    return image;
}

// Returns no text when the program started and did not crash, whatever its exit code. That is
// needed for ImageMagick's compare, which exits with 1 when the pictures differ. Callers therefore
// judge by the output file or by what was written to standard error.
QString run(const QString &program, const QStringList &arguments, QByteArray *standardError = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return program + " did not start";
    process.waitForFinished(60000);
    if (standardError)
        *standardError = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit)
        return program + " crashed";
    return {};
}

// How many pixels of two pictures ImageMagick finds differing by more than 15%; -1 with the
// reason in problem when it could not tell.
double differingPixels(const QString &a, const QString &b, QString *problem)
{
    // The compare program writes its count to standard error and not to standard output, which is
    // why that channel is collected here.
    QByteArray counted;
    *problem = run("compare", {"-metric", "AE", "-fuzz", "15%", a, b, "null:"}, &counted);
    if (!problem->isEmpty())
        return -1;
    bool number = false;
    // Some releases print a second figure after the count, so the first word alone is parsed. If
    // it is not a number, the text is a message and is handed back as the problem.
    const double differing = QString::fromUtf8(counted).trimmed().section(' ', 0, 0).toDouble(&number);
    if (!number)
        *problem = QString::fromUtf8(counted);
    return number ? differing : -1;
}

} // namespace

// The cheap tests compare text, first of numbers, then of paths, strokes and pages. Tests further
// down rely on what those show, such as the line layout of a page: they split it at line ends and
// swap or add single lines.
class TestPageSvg : public QObject {
    Q_OBJECT

private slots:
    void numbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 12.0 << 2 << "12";
        QTest::newRow("half") << 12.5 << 2 << "12.5";
        // A value is scaled, raised by a half and rounded down: 12.5 + 0.5 = 13 gives 0.13. Halves
        // therefore go up and not away from zero, as the negative rows show.
        QTest::newRow("rounds up") << 0.125 << 2 << "0.13";
        QTest::newRow("pi") << 3.14159 << 2 << "3.14";
        QTest::newRow("small negative") << -0.004 << 2 << "0";
        // Here -0.5 + 0.5 is 0, so the half goes up to zero, and no minus sign is left in front of
        // it. For -0.006 the sum is -0.1, which rounds down to -1 hundredth.
        QTest::newRow("half negative") << -0.005 << 2 << "0";
        QTest::newRow("negative") << -0.006 << 2 << "-0.01";
        QTest::newRow("page height") << 841.89 << 2 << "841.89";
        QTest::newRow("noise") << 595.2800000001 << 2 << "595.28";
        // Values that are not finite become 0, since SVG has no way to write them.
        QTest::newRow("NaN") << std::nan("") << 2 << "0";
        QTest::newRow("infinite") << -std::numeric_limits<double>::infinity() << 2 << "0";
        // A finite value that is too large is clamped to 9e18 hundredths, which is 9e16, and
        // written out in full without an exponent.
        QTest::newRow("huge") << 1e300 << 2 << "90000000000000000";
        QTest::newRow("six digits") << 0.7071067 << 6 << "0.707107";
        QTest::newRow("leading zeros kept") << 0.05 << 2 << "0.05";
    }
    void numbers()
    {
        QFETCH(double, value);
        QFETCH(int, digits);
        QFETCH(QString, text);
        // The scale has to be 10 to the power of digits, or the fraction would be padded to the
        // wrong length.
        QCOMPARE(svgNumber(value, digits == 6 ? 1000000 : 100, digits), text);
    }

    // Random values against the number's text made from its parts; the halves and near-halves
    // show the rounding direction, the clamps the limits.
    void numbersMatchTheirParts_data()
    {
        QTest::addColumn<int>("digits");
        QTest::newRow("two") << 2;
        QTest::newRow("six") << 6;
    }
    void numbersMatchTheirParts()
    {
        QFETCH(int, digits);
        const qint64 scale = digits == 2 ? 100 : 1000000;
        QRandomGenerator random(93u + quint32(digits));
        for (int i = 0; i < 20000; ++i) {
            // The magnitudes run from 1e-8 to 1e16 with either sign. With six digits the largest
            // of them pass the clamp, as 1e16 × 1e6 is far above 9e18.
            double value = (random.generateDouble() * 2 - 1) * std::pow(10.0, random.generateDouble() * 24 - 8);
            // Every fifth value is moved to half a unit beside a representable one, where a
            // different rounding direction would show. The parity of i chooses the side.
            if (i % 5 == 0)
                value = std::round(value * double(scale)) / double(scale) + (i % 2 ? 0.5 : -0.5) / double(scale);
            const double rounded = std::floor(double(scale) * value + 0.5);
            // The limit 9e18 stays below the largest qint64, about 9.22e18, so the conversion is
            // defined after the clamp and would not be without it.
            const qint64 n = qint64(std::clamp(rounded, -9e18, 9e18));
            QCOMPARE(svgNumber(value, scale, digits), scaledTextFromParts(n, scale, digits));
        }
    }

    // Path data as the UTF-8 that outlines are written in, against pathData: coordinates of
    // a page, halves and near-halves either side of zero, magnitudes from 1e-4 to 1e16 and past
    // the clamp, values that are not finite, odd and tiny point counts, open and closed.
    void pathDataBytesArePathData_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("closed");
        QTest::newRow("page, closed") << 1u << "page" << true;
        QTest::newRow("page, open") << 2u << "page" << false;
        QTest::newRow("halves") << 3u << "halves" << true;
        QTest::newRow("magnitudes") << 4u << "magnitudes" << true;
        QTest::newRow("limits and non-finite") << 5u << "limits" << false;
    }
    void pathDataBytesArePathData()
    {
        QFETCH(quint32, seed);
        QFETCH(QString, kind);
        QFETCH(bool, closed);
        QRandomGenerator random(seed);
        // This is 2 to the power of 52, in hundredths. From there on a double has no room for a
        // fraction, so adding a half no longer works as it does for smaller values.
        const double limit = 4503599627370496.0 / 100;
        const std::vector<double> edges{std::nan(""), std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(), limit, -limit,
                                        std::nextafter(limit, 0.0), std::nextafter(-limit, 0.0), 1e300, -1e300,
                                        9.3e16, -9.3e16, 0.0, -0.0, -0.005, 0.005, -0.004999999, 99999.995,
                                        // Where the sum meets the clamp, 9e18 hundredths, and the
                                        // integer path hands over to the plain form.
                                        9e16, -9e16, std::nextafter(9e16, 0.0), std::nextafter(-9e16, 0.0),
                                        std::nextafter(9e16, 1e17), std::nextafter(-9e16, -1e17),
                                        -0.0050000000000000001, -1.5, -2.005, -1e-300};
        // The buffer starts with text that has a two-byte letter, so the test also shows that
        // existing bytes are kept and that appending does not take them for Latin-1.
        QByteArray out = "Zoë";
        QString expected = "Zoë";
        for (int round = 0; round < 400; ++round) {
            // Up to 39 numbers, so lists that are empty, hold one number or have an odd length all
            // come up.
            std::vector<double> points(size_t(random.bounded(0, 40)));
            for (size_t i = 0; i < points.size(); ++i) {
                double &v = points[i];
                if (kind == u"page") {
                    v = random.generateDouble() * 18000 - 2000;
                } else if (kind == u"halves") {
                    // Half of these lie exactly between two hundredths before the division, and
                    // the others just below that, so a slightly wrong sum would round the second
                    // kind up.
                    v = (double(random.bounded(-200000, 200000)) + (random.bounded(2) ? 0.5 : 0.4999999)) / 100;
                } else if (kind == u"magnitudes") {
                    v = (random.bounded(2) ? 1 : -1) * std::pow(10.0, random.generateDouble() * 20 - 4);
                } else {
                    v = edges[size_t(random.bounded(qint64(edges.size())))];
                }
            }
            // The buffer is never cleared between rounds. Each round has to leave the bytes of the
            // earlier ones in place, and the comparison after the loop covers all of them
            // together.
            const QByteArray before = out;
            appendPathData(out, points, closed);
            expected += pathData(points, closed);
            QVERIFY2(out.startsWith(before), "what out held stays");
        }
        QCOMPARE(QString::fromUtf8(out), expected);
        // The comparison would also hold if both sides wrote no path at all; this rules that out.
        QVERIFY(expected.contains('M'));
    }

    // Each stroke's line, alone and within its page, against the line put together from the
    // public parts; the page against the blank page of its template with those lines added.
    void strokeLinesMatchTheirParts_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QString>("templateName");
        QTest::newRow("ruled") << 1u << "ruled";
        QTest::newRow("dot") << 2u << "dot";
        QTest::newRow("engineering") << 3u << "engineering";
        QTest::newRow("blank") << 4u << "blank";
    }
    void strokeLinesMatchTheirParts()
    {
        QFETCH(quint32, seed);
        QFETCH(QString, templateName);
        QRandomGenerator random(seed);
        std::vector<PaperObject> objects;
        // The blank page supplies the opening, the paper and the template's lines. Its closing tag
        // is taken off so that object lines can follow, and it is put back after the loop.
        QStringList lines = pageSvg(ps::pageOf("p", {}, templateName), {}).split('\n');
        lines.removeLast();
        for (int i = 0; i < 150; ++i) {
            const InkStroke stroke = randomStroke(random, i);
            const QString line = strokeLineFromParts(stroke);
            // Two empty texts would compare equal, so an unreadable stroke has to be caught before
            // the comparison.
            QVERIFY(!line.isEmpty());
            // The stroke is checked alone before it goes into the page. If this holds and the page
            // below differs, the fault is in how the page joins its lines.
            QCOMPARE(objectSvg(stroke, {}), line);
            lines.append(line);
            objects.push_back(stroke);
            // This holds for 0, 40, 80 and 120, which puts four arrows among the strokes.
            if (i % 40 == 0) {
                // Other objects between the strokes keep their own lines.
                const PaperShape shape = shapeOf("arrow", {{1, 2}, {30, 40}});
                lines.append(objectSvg(shape, {}));
                objects.push_back(shape);
            }
        }
        lines.append("</svg>");
        QCOMPARE(pageSvg(ps::pageOf("p", objects, templateName), {}), lines.join('\n'));
    }

    // The page as UTF-8 bytes, added after what out already holds, against the page put
    // together from its template's lines and each object's own line, encoded once at the end;
    // texts beyond Latin-1 and ones that need escaping in every kind of object.
    void pageBytesAreItsLines_data()
    {
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<QString>("words");
        QTest::newRow("ruled, accents and emoji") << "ruled" << "Zoë “sketch” 😀";
        QTest::newRow("dot, escaped") << "dot" << "\"/><b>&amp;<";
        QTest::newRow("engineering, CJK") << "engineering" << "日本語のノート";
        QTest::newRow("grid, colour") << "grid" << "#A0B0C0";
    }
    void pageBytesAreItsLines()
    {
        QFETCH(QString, templateName);
        QFETCH(QString, words);
        PaperPage page = everything(templateName, words);
        // Seeding from the words gives every row its own strokes while a row stays the same from
        // run to run.
        QRandomGenerator random(qHash(words));
        for (int i = 0; i < 30; ++i) {
            InkStroke stroke = randomStroke(random, i);
            // Every third stroke takes the words as its colour, since the random strokes otherwise
            // hold no text beyond ASCII.
            if (i % 3 == 0)
                stroke.color = words;
            page.objects.push_back(stroke);
        }
        QStringList lines = pageSvg(ps::pageOf("page", {}, templateName), {}).split('\n');
        lines.removeLast();
        for (const PaperObject &object : page.objects)
            lines.append(objectSvg(object, {}));
        lines.append("</svg>");
        // The text before the page ends in a line break and has a letter of two bytes. The page
        // has to be added behind it without a separator of its own and without touching it.
        const QByteArray before = "<section>ü\n";
        QByteArray out = before;
        appendPageSvg(out, page, {});
        // The expected page is joined as text and encoded once, while the page under test is
        // written as bytes piece by piece. A letter split or encoded twice at a seam would show
        // here.
        QCOMPARE(out, before + lines.join('\n').toUtf8());
        QCOMPARE(pageSvg(page, {}), lines.join('\n'));
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        // The apostrophe is left alone, which is enough because the attributes are written in
        // double quotes.
        QTest::newRow("reserved") << QStringLiteral("a<b>&\"c'é") << QStringLiteral("a&lt;b&gt;&amp;&quot;c'é");
        QTest::newRow("tab and line ends stay") << QStringLiteral("a\tb\nc\rd") << QStringLiteral("a\tb\nc\rd");
        // XML 1.0 does not allow these characters even in escaped form, so each is replaced by
        // U+FFFD. One takes the place of one, and the text around them keeps its length.
        QTest::newRow("control characters") << QStringLiteral("a\u0001b\u001Fc\u0000d")
                                            << QString::fromUtf16(u"a\uFFFDb\uFFFDc\uFFFDd");
        QTest::newRow("noncharacters") << QString::fromUtf16(u"x\uFFFFy\uFFFEz") << QString::fromUtf16(u"x\uFFFDy\uFFFDz");
        // Half a surrogate pair is no character and cannot be encoded as UTF-8, so it is replaced
        // as well. The whole pair in the next row has to pass unchanged, so the two halves must be
        // looked at together.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u'a' << QString::fromUtf16(u"\uFFFDa");
        QTest::newRow("pair stays") << QString::fromUtf16(u"\U0001F600") << QString::fromUtf16(u"\U0001F600");
    }
    void escaping()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(escapeXml(text), escaped);
    }

    void paths_data()
    {
        QTest::addColumn<PaperShape>("shape");
        QTest::addColumn<QString>("d");
        // With width 1 the barbs lie 8 back from the tip and 4 to each side: (92, 4) and (92, -4)
        // for the tip at 100. The end's head is written before the start's.
        QTest::newRow("heads both") << shapeOf("line", {{0, 0}, {100, 0}}, "both")
                                    << "M0 0L100 0M92 4L100 0 92 -4M8 -4L0 0 8 4";
        // An arrow gets the head at its end by default, while a line with an unknown name two rows
        // below gets none.
        QTest::newRow("arrow without heads") << shapeOf("arrow", {{0, 0}, {100, 0}}) << "M0 0L100 0M92 4L100 0 92 -4";
        // Two equal points have no direction for a head to follow, so just the line is written,
        // and no division by a zero length reaches the path.
        QTest::newRow("arrow on one point") << shapeOf("arrow", {{5, 5}, {5, 5}}) << "M5 5L5 5";
        QTest::newRow("unknown heads") << shapeOf("line", {{0, 0}, {10, 0}}, "middle") << "M0 0L10 0";
        QTest::newRow("closed polygon") << shapeOf("triangle", {{0, 0}, {10, 0}, {10, 5}}) << "M0 0L10 0 10 5Z";
        // The short point becomes 0 0 and is not skipped, the same reading as for outlines, so the
        // corners keep their number.
        QTest::newRow("malformed point") << shapeOf("rect", {{0, 0}, {1}, {10, 5}}) << "M0 0L0 0 10 5Z";
        // Only the four corners of a box describe an ellipse. With five points the path is the
        // polygon through them.
        QTest::newRow("ellipse of five") << shapeOf("ellipse", {{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 2}})
                                         << "M0 0L10 0 10 5 0 5 0 2Z";
    }
    void paths()
    {
        QFETCH(PaperShape, shape);
        QFETCH(QString, d);
        QCOMPARE(shapePathData(shape), d);
    }

    void ellipsePath()
    {
        // The ellipse is one closed path of four cubic curves, one for each quarter. The search
        // for the letter e would find a number written with an exponent.
        const QString d = shapePathData(shapeOf("ellipse", {{0, 0}, {100, 0}, {100, 50}, {0, 50}}));
        QCOMPARE(d.count('M'), 1);
        QCOMPARE(d.count('C'), 4);
        QVERIFY(d.endsWith('Z'));
        QVERIFY(!d.contains('e'));
    }

    void transforms()
    {
        // The turn is by 45 degrees. The four factors are written with six digits, as an error
        // there grows with the distance from the origin, and the shift is passed separately and
        // written like a coordinate.
        const double r = std::sqrt(0.5);
        QCOMPARE(svgMatrix(Affine{r, r, -r, r, 10, 20.5}, 10, 20.5),
                 QStringLiteral("matrix(0.707107 0.707107 -0.707107 0.707107 10 20.5)"));
        QCOMPARE(boxTransform(3, 4, std::nullopt), QStringLiteral("translate(3 4)"));
        // The box's position is added to the shift of the matrix, 3 + 1 and 4 + 1, so the factor 2
        // does not act on the position.
        QCOMPARE(boxTransform(3, 4, Affine{2, 0, 0, 2, 1, 1}), QStringLiteral("matrix(2 0 0 2 4 5)"));
        InkStroke identity = ps::inlineStroke("s", {{0, 0}, {5, 5}});
        // A transform that is set is written even when it changes nothing. Only a stroke without
        // one goes without the attribute.
        identity.m = Affine{};
        QVERIFY(objectSvg(identity, {}).contains(" transform=\"matrix(1 0 0 1 0 0)\"/>"));
    }

    void textBoxes_data()
    {
        QTest::addColumn<std::vector<Node>>("content");
        QTest::addColumn<QString>("html");
        QTest::newRow("aligned") << std::vector<Node>{paragraph({text("a")}, QJsonValue("center"))}
                                 << "<p style=\"margin:0;text-align:center\">a</p>";
        // Alignment names are compared with their case, so Center is not accepted and the
        // paragraph gets no alignment.
        QTest::newRow("wrong case") << std::vector<Node>{paragraph({text("a")}, QJsonValue("Center"))}
                                    << "<p style=\"margin:0\">a</p>";
        // A value that is not a known name is dropped as a whole. Escaping it would keep it out of
        // the markup but still put arbitrary text into the style.
        QTest::newRow("not a name") << std::vector<Node>{paragraph({text("a")}, QJsonValue("left\"><script>"))}
                                    << "<p style=\"margin:0\">a</p>";
        // A paragraph without content would collapse to no height in HTML; the break gives it a
        // line.
        QTest::newRow("empty") << std::vector<Node>{paragraph({})} << "<p style=\"margin:0\"><br/></p>";
        // The nesting is fixed, strong outside em outside code, whatever the order of the marks.
        // The link adds no element, so just its text is written.
        QTest::newRow("marks") << std::vector<Node>{paragraph({text("x", {"code", "italic", "bold", "link"})})}
                               << "<p style=\"margin:0\"><strong><em><code>x</code></em></strong></p>";
        QTest::newRow("break and escape") << std::vector<Node>{paragraph({text("a<&"), Node{"hardBreak"}, text("\"b'")})}
                                          << "<p style=\"margin:0\">a&lt;&amp;<br/>&quot;b'</p>";
    }
    void textBoxes()
    {
        QFETCH(std::vector<Node>, content);
        QFETCH(QString, html);
        PaperTextBox box;
        box.content = content;
        QCOMPARE(textBoxHtml(box), html);
    }

    // Fixes the smallest page exactly: the opening tag, the white paper and the closing tag, with
    // no line break after the last. The tests that split a page and remove its last line depend on
    // that.
    void blankPageIsThreeLines()
    {
        const QString svg = pageSvg(ps::pageOf("p", {}, {}, QSizeF(595.28, 841.89)), {});
        QCOMPARE(svg.split('\n'),
                 (QStringList{"<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"paper-page\" viewBox=\"0 0 595.28 "
                              "841.89\" width=\"595.28\" height=\"841.89\">",
                              "<rect width=\"595.28\" height=\"841.89\" fill=\"#FFFFFF\"/>", "</svg>"}));
    }

    void placeholdersAndPictures()
    {
        InkStroke lost = ps::chunkStroke("k", "gone", 0, QRectF(1, 2, 3, 4));
        // The dashed rectangle is the stroke's box as it stands, without the padding for the
        // line's width that outlines use.
        QCOMPARE(objectSvg(lost, {}), QStringLiteral("<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"none\" "
                                                     "stroke=\"#C8C8C8\" stroke-width=\"0.5\" stroke-dasharray=\"2 2\"/>"));
        // A box needs four numbers. With two it is read as all zeros, so no invalid value gets
        // into the attributes.
        lost.box = {1, 2};
        QVERIFY(objectSvg(lost, {}).startsWith("<rect x=\"0\" y=\"0\" width=\"0\" height=\"0\""));
        PaperImage picture;
        picture.resourceId = "abc";
        picture.w = 10;
        picture.h = 5;
        // Without a function for picture addresses in the context, the address is the resource id
        // under resources/. The aspect ratio is switched off because the page's width and height
        // decide the picture's form.
        QCOMPARE(objectSvg(picture, {}), QStringLiteral("<g transform=\"translate(0 0)\"><image href=\"resources/abc\" "
                                                        "width=\"10\" height=\"5\" preserveAspectRatio=\"none\">"
                                                        "</image></g>"));
        const QString highlighter = objectSvg(ps::inlineStroke("h", {{0, 0}, {9, 9}}, "highlighter"), {});
        QVERIFY(highlighter.contains("style=\"mix-blend-mode:multiply\""));
        QVERIFY(highlighter.contains("fill-opacity="));
        // An ordinary stroke carries neither attribute, so the two checks above cannot pass just
        // because they are written for every stroke.
        const QString plain = objectSvg(ps::inlineStroke("b", {{0, 0}, {9, 9}}), {});
        QVERIFY(!plain.contains("style=") && !plain.contains("fill-opacity"));
        QVERIFY(plain.startsWith("<path d=\"M"));
    }

    // With nothing to measure the text, the height is 24 for each block: two paragraphs give 48,
    // and an empty box still gets one line of 24.
    void textBoxHeightWithoutMeasure()
    {
        PaperTextBox box;
        box.w = 50;
        box.content = {paragraph({text("a")}), paragraph({text("b")})};
        QVERIFY(objectSvg(box, {}).contains("<foreignObject width=\"50\" height=\"48\">"));
        box.content.clear();
        QVERIFY(objectSvg(box, {}).contains("<foreignObject width=\"50\" height=\"24\">"));
    }

    void everyPageIsWellFormed_data()
    {
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<QString>("hostile");
        for (const QString &name : {"blank", "ruled", "grid", "dot", "engineering"})
            QTest::newRow(qPrintable(name)) << name << "#A0B0C0";
        // The text tries to leave an attribute, open an element and pass off an escape as
        // finished. The ampersand of its own &amp; has to be escaped again.
        QTest::newRow("hostile texts") << "ruled" << "\"/><script>alert(1)</script>&amp;<";
        // Texts the parser accepts in alt text and text boxes that no XML reader does.
        QTest::newRow("unreadable code units") << "blank"
                                               << QStringLiteral("bell\u0007 nul\u0000 \uFFFF \uFFFE esc\u001B")
                                                      + QChar(0xDC00);
    }
    void everyPageIsWellFormed()
    {
        QFETCH(QString, templateName);
        QFETCH(QString, hostile);
        const QString svg = pageSvg(everything(templateName, hostile), {});
        // Comparing with an empty text, instead of testing for one, prints xmllint's complaint
        // when the page is refused.
        QCOMPARE(xmlProblems(svg), QString());
        QVERIFY(!svg.contains("<script>"));
        // A number written with an exponent or as not finite would be found here. The search
        // covers the whole document, so a new row's text must not hold these letters itself.
        QVERIFY(!svg.contains("e+") && !svg.contains("nan") && !svg.contains("inf"));
        if (hostile.contains('<'))
            QVERIFY(svg.contains("&quot;/&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;&lt;"));
    }

    // A page at the parser's limits, 14,400 points square with a template 4 points apart (the dot
    // template alone holds thirteen million dots): a well-formed drawing of bounded size.
    void aPageAtTheParsersLimitsIsSmallAndWellFormed_data()
    {
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<int>("largest");
        // The dots are one repeated pattern, so the size does not grow with their number and a
        // small fixed bound is enough.
        QTest::newRow("dot") << "dot" << 1000;
        // A line per spacing and no more.
        QTest::newRow("ruled") << "ruled" << 3600 * 30;
        // A line every 4 points gives 14400 / 4 = 3600 in each direction, 7200 for both, at no
        // more than 30 characters a line.
        QTest::newRow("grid") << "grid" << 7200 * 30;
        QTest::newRow("engineering") << "engineering" << 7200 * 30;
    }
    void aPageAtTheParsersLimitsIsSmallAndWellFormed()
    {
        QFETCH(QString, templateName);
        QFETCH(int, largest);
        PaperPage page = ps::pageOf("huge", {}, templateName);
        page.size = QSizeF(14400, 14400);
        page.spacing = 4;
        page.margin = true;
        const QString svg = pageSvg(page, {});
        QVERIFY2(svg.size() < largest, qPrintable(QString::number(svg.size())));
        QCOMPARE(xmlProblems(svg), QString());
        // The pattern has to appear for the dot template and for no other, so the small size
        // cannot come from leaving the dots out.
        QCOMPARE(svg.contains("<pattern id=\"paper-dots-"), templateName == u"dot");
    }

    // The dots' pattern against the path of a circle per dot that it replaces, both drawn by
    // rsvg-convert at twice the size: ImageMagick finds no pixel that differs by more than 15%.
    void theDotPatternDrawsAsEachDotDid_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("spacing");
        QTest::newRow("letter") << QSizeF(612, 792) << 20.0;
        QTest::newRow("exact multiple") << QSizeF(600, 400) << 20.0;
        QTest::newRow("odd spacing") << QSizeF(333.33, 251.5) << 7.37;
        QTest::newRow("closest") << QSizeF(301, 203) << 4.0;
    }
    void theDotPatternDrawsAsEachDotDid()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, spacing);
        PaperPage page = ps::pageOf("p", {}, "dot");
        page.size = size;
        page.spacing = spacing;
        const QString patterned = pageSvg(page, {});
        QStringList lines = patterned.split('\n');
        // The opening tag, the paper, the dots and the closing tag. The line with the dots is
        // replaced by its index below, so this layout is checked first.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[2].startsWith("<defs><pattern id=\"paper-dots-"));
        // The grid is copied out of the drawing, which is a temporary and is gone after this
        // statement.
        const DotGrid dots = *templateDrawing(page).dots;
        QVERIFY(!dots.points.empty());
        const QString r = svgNumber(dots.radius);
        // SVG paths have no circle, so each dot is two half arcs. It starts at the left edge, at x
        // - radius, goes 2 × radius to the right and the same way back. All dots share one path
        // and one fill.
        QString d;
        for (size_t i = 0; i + 1 < dots.points.size(); i += 2)
            d += "M" + svgNumber(dots.points[i] - dots.radius) + " " + svgNumber(dots.points[i + 1]) + "a" + r + " " +
                 r + " 0 1 0 " + svgNumber(2 * dots.radius) + " 0a" + r + " " + r + " 0 1 0 " +
                 svgNumber(-2 * dots.radius) + " 0";
        lines[2] = "<path d=\"" + d + "\" fill=\"" + dots.color + "\"/>";

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Both files differ in that one line and go through the same program with the same
        // options, so any differing pixel comes from the pattern.
        for (const auto &[name, text] : {std::pair(QString("pattern"), patterned), std::pair(QString("each"), lines.join('\n'))}) {
            QFile file(dir.filePath(name + ".svg"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
            file.close();
            QCOMPARE(run("rsvg-convert", {"--zoom=2", "--background-color=white", "--output", dir.filePath(name + ".png"),
                                          file.fileName()}),
                     QString());
        }
        QString problem;
        const double differing = differingPixels(dir.filePath("pattern.png"), dir.filePath("each.png"), &problem);
        QCOMPARE(problem, QString());
        // No pixel at all may differ beyond the 15%, unlike the comparison with the screen,
        // because the same program draws both.
        QCOMPARE(differing, 0.0);
    }

    // rsvg-convert draws the exported page and the screen draws it with QPainter, both at twice
    // the size; ImageMagick counts the pixels that differ by more than 15%.
    void rsvgDrawsThePageAsTheScreenDoes_data()
    {
        QTest::addColumn<QString>("templateName");
        for (const QString &name : {"blank", "ruled", "grid", "dot", "engineering"})
            QTest::newRow(qPrintable(name)) << name;
    }
    void rsvgDrawsThePageAsTheScreenDoes()
    {
        QFETCH(QString, templateName);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const PaperPage page = drawnAlike(templateName);
        QVERIFY(samplePicture().save(dir.filePath("pic.png")));

        // The address is relative, so rsvg-convert looks for the picture beside page.svg. The
        // picture therefore has to be saved in that directory under the name pic.png, after its
        // resource id.
        SvgContext context;
        context.pictureHref = [](const QString &id) { return id + ".png"; };
        QFile svgFile(dir.filePath("page.svg"));
        QVERIFY(svgFile.open(QIODevice::WriteOnly));
        svgFile.write(pageSvg(page, context).toUtf8());
        svgFile.close();
        QCOMPARE(run("rsvg-convert", {"--zoom=2", "--background-color=white", "--output", dir.filePath("svg.png"),
                                      dir.filePath("page.svg")}),
                 QString());
        QVERIFY(QFile::exists(dir.filePath("svg.png")));

        PaperInkCache inks(nullptr, 8);
        // The screen gets the same picture straight from memory. PNG loses nothing, so both sides
        // start from equal pixels.
        PaperRenderer renderer(&inks, [](const QString &) { return samplePicture(); }, {});
        QImage screen(int(page.size.width() * 2), int(page.size.height() * 2), QImage::Format_ARGB32_Premultiplied);
        // The image starts out undefined, and white matches the background given to rsvg-convert,
        // so pixels that the page leaves open agree.
        screen.fill(Qt::white);
        {
            // The inner block ends the painter before the image is saved; it must not still be
            // drawing on the image then.
            QPainter painter(&screen);
            painter.scale(2, 2);
            renderer.drawPage(page, painter, QRectF(QPointF(0, 0), page.size));
        }
        QVERIFY(screen.save(dir.filePath("screen.png")));

        QString problem;
        const double differing = differingPixels(dir.filePath("svg.png"), dir.filePath("screen.png"), &problem);
        QCOMPARE(problem, QString());
        // Two programs smooth edges differently, so a share of up to half a percent of the pixels
        // may differ. A missing object or a wrong brush is expected to exceed that.
        const double share = differing / (screen.width() * screen.height());
        QVERIFY2(share < 0.005, qPrintable(QString("%1 pixels differ (%2%)").arg(differing).arg(share * 100)));
    }

    // A filled shape whose outline crosses itself (a five-pointed star drawn in one line) is
    // filled in its middle by rsvg-convert, the SVG readers' rule, and on the screen alike.
    void aSelfCrossingShapeIsFilledAlike()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<std::vector<double>> star;
        for (int k = 0; k < 5; ++k) {
            // Each step is 144 degrees, two fifths of the circle, starting at the top with (200,
            // 50). Every corner is thus joined to the next but one, and the lines cross.
            const double angle = -std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
            star.push_back({200 + 150 * std::cos(angle), 200 + 150 * std::sin(angle)});
        }
        PaperShape shape = shapeOf("polygon", star);
        shape.fill = "#2050C0";
        // At 400 by 400 and without zoom one pixel is one point, so the positions looked up below
        // are page coordinates.
        const PaperPage page = ps::pageOf("page", {shape}, "blank", QSizeF(400, 400));
        // The outline goes twice round the middle. The winding rule fills it, while Qt's default,
        // odd-even, would leave a hole there.
        QCOMPARE(shapePath(shape).fillRule(), Qt::WindingFill);

        QFile svgFile(dir.filePath("page.svg"));
        QVERIFY(svgFile.open(QIODevice::WriteOnly));
        svgFile.write(pageSvg(page, {}).toUtf8());
        svgFile.close();
        QCOMPARE(run("rsvg-convert", {"--background-color=white", "--output", dir.filePath("svg.png"),
                                      dir.filePath("page.svg")}),
                 QString());
        const QImage exported(dir.filePath("svg.png"));
        QVERIFY(!exported.isNull());

        PaperInkCache inks(nullptr, 8);
        PaperRenderer renderer(&inks, {}, {});
        QImage screen(400, 400, QImage::Format_ARGB32_Premultiplied);
        screen.fill(Qt::white);
        {
            QPainter painter(&screen);
            renderer.drawPage(page, painter, QRectF(0, 0, 400, 400));
        }
        // The star's middle, and one of its points.
        for (const QPoint at : {QPoint(200, 205), QPoint(200, 80)}) {
            // Both colours are compared by name, which Qt writes in lower case, so the shape's
            // #2050C0 is expected as #2050c0. The point of the star is filled under either rule;
            // the middle is the one that tells them apart.
            QCOMPARE(QColor(exported.pixel(at)).name(), QStringLiteral("#2050c0"));
            QCOMPARE(QColor(screen.pixel(at)).name(), QStringLiteral("#2050c0"));
        }
    }
};

VELM_TEST_MAIN(TestPageSvg)

#include "tst_pagesvg.moc"

} // namespace tst_pagesvg
