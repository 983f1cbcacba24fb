/*
 * Tests how paper notes become HTML pages with SVG drawings, from the formatting of one number up
 * to a whole file. The helpers build notes in memory and pack pen points with the real ink codec.
 * The earlier tests mostly call a single drawing function and compare its exact markup. The later
 * ones export whole notes as text, as UTF-8, to a device and with worker threads, and expect the
 * same bytes from each way. Several tests also hand the output to outside programs, namely Python,
 * xmllint, rsvg-convert and html5lib, which must be installed.
 */
#include "exporting/htmlnote.h"
#include "exporting/paperparts.h"

#include "document/htmlescape.h"
#include "document/inkcodec.h"
#include "htmloracle.h"
#include "tests/limiteddevice.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tst_paperpages {

using namespace velm::html;
using namespace velm::html::detail;
using velm::doc::Node;

namespace {

// Malformed JSON in a test row ends the whole run. Without that it would turn into an empty
// object, and a row expecting default output could pass for the wrong reason.
QJsonObject json(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON %s", text.constData());
    return document.object();
}

// Attributes are set even when none are given, as an empty object. A test that needs a node with
// no attributes at all has to reset them afterwards.
Node node(const QString &type, const QByteArray &attrs = "{}", std::vector<Node> content = {})
{
    Node n;
    n.type = type;
    n.attrs = json(attrs);
    n.content = std::move(content);
    return n;
}

Node paragraph(const QString &text)
{
    Node run;
    run.type = QStringLiteral("text");
    run.text = text;
    Node p;
    p.type = QStringLiteral("paragraph");
    p.content = {run};
    return p;
}

// Points given in twentieths of a point, as the stroke's base64 "pts" for the layout "".
QString ptsOf(const std::vector<std::pair<qint32, qint32>> &points)
{
    // Channel 0 holds x and channel 1 holds y. A coordinate of 100 stands for 100 / 20 = 5 points
    // in the drawing.
    velm::paper::Points decoded;
    decoded.channels.resize(2);
    for (const auto &[x, y] : points) {
        decoded.channels[0].push_back(x);
        decoded.channels[1].push_back(y);
    }
    return velm::ink::toBase64(*velm::ink::encodePoints(decoded));
}

// Writes the point data after the extra attributes, so a count, layout, point string or box given
// in extra is replaced. The box is a fixed one and isn't worked out from the points; it shows up
// just where a stroke can't be drawn and its outline stands in for it.
QJsonObject strokeAttrs(const std::vector<std::pair<qint32, qint32>> &points, const QByteArray &extra = "{}")
{
    QJsonObject attrs = json(extra);
    attrs.insert(QStringLiteral("n"), int(points.size()));
    attrs.insert(QStringLiteral("ch"), QString());
    attrs.insert(QStringLiteral("pts"), ptsOf(points));
    attrs.insert(QStringLiteral("box"), QJsonArray{1, 2, 30, 40});
    return attrs;
}

QString attributeOf(const QString &markup, const QString &name)
{
    // The space before the name keeps a search for d from matching the tail of id. A missing
    // attribute gives a marker text, so that it can't be mistaken for one that is present but
    // empty.
    const QRegularExpression pattern(QLatin1Char(' ') + name + QStringLiteral("=\"([^\"]*)\""));
    const QRegularExpressionMatch match = pattern.match(markup);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<absent>");
}

// Plays the store of ink chunks. The id "chunk" holds two equal entries of ten points that run
// along y = 0 from x = 0 to 9 in steps of one point; other ids are unknown. Entry 2 is therefore
// the first one past the end.
std::optional<std::vector<QByteArray>> chunkOfTen(const QString &id)
{
    if (id != u"chunk")
        return std::nullopt;
    std::vector<std::pair<qint32, qint32>> points;
    for (int i = 0; i < 10; ++i)
        points.push_back({i * 20, 0});
    velm::paper::Points decoded;
    decoded.channels.resize(2);
    for (const auto &[x, y] : points) {
        decoded.channels[0].push_back(x);
        decoded.channels[1].push_back(y);
    }
    const QByteArray entry = *velm::ink::encodePoints(decoded);
    return std::vector<QByteArray>{entry, entry};
}

QString pageOf(const std::vector<Node> &pages, const PageOptions &options = {})
{
    return exportPaperPages(node(QStringLiteral("paper"), "{}", pages), options);
}

// The svg elements of a page, each whole.
QStringList svgElements(const QString &page)
{
    QStringList found;
    // The match is the shortest one, so neighbouring drawings aren't joined. The dot doesn't match
    // a newline, which means that a drawing must stay on one line to be found here.
    const QRegularExpression svg(QStringLiteral("<svg .*?</svg>"));
    for (const QRegularExpressionMatch &match : svg.globalMatch(page))
        found.append(match.captured(0));
    return found;
}

// A note with ink, a highlighter, shapes with arrowheads, a ruling, a picture and text boxes,
// on two pages of different sizes.
Node richPaper()
{
    // The wave has 61 points and runs from x = 50 to 350 points, swinging 30 points around y =
    // 150. The highlighter line further down covers the same width at y = 250.
    std::vector<std::pair<qint32, qint32>> wave;
    for (int i = 0; i <= 60; ++i)
        wave.push_back({1000 + i * 100, 3000 + qint32(600 * std::sin(i / 6.0))});
    std::vector<std::pair<qint32, qint32>> mark;
    for (int i = 0; i <= 40; ++i)
        mark.push_back({1000 + i * 150, 5000});
    QJsonObject highlight =
        strokeAttrs(mark, "{\"brush\":\"highlighter\",\"color\":\"#ffd60a\",\"width\":14}");
    QJsonObject pen = strokeAttrs(wave, "{\"color\":\"#1f5fbf\",\"width\":2.5}");
    // Uses a part of the second chunk entry and shifts it by (60, 400), so that an export of this
    // note goes through the chunk reader, the range and the transform as well.
    QJsonObject chunked = json("{\"n\":10,\"ch\":\"\",\"ink\":[\"chunk\",1],\"src\":[\"s\",1,8],\"m\":[1,0,0,"
                               "1,60,400],\"color\":\"#c0392b\",\"width\":3}");
    // Makes four pages, and tests further down count on that number of sections and drawings. The
    // first page gives no spacing and takes 24 from the paper, which the check of rendered pixels
    // relies on.
    return node(
        QStringLiteral("paper"), "{\"spacing\":24}",
        {node(QStringLiteral("paperPage"),
              "{\"w\":612,\"h\":792,\"template\":\"ruled\",\"margin\":true,\"tint\":\"cream\",\"label\":"
              "\"Ideas & plans\"}",
              {node(QStringLiteral("inkStroke"), QJsonDocument(highlight).toJson()),
               node(QStringLiteral("inkStroke"), QJsonDocument(pen).toJson()),
               node(QStringLiteral("inkStroke"), QJsonDocument(chunked).toJson()),
               node(QStringLiteral("paperShape"), "{\"shape\":\"arrow\",\"pts\":[[100,500],[300,450]],"
                                                  "\"width\":2,\"color\":\"#2e7d32\",\"heads\":\"both\"}"),
               node(QStringLiteral("paperShape"),
                    "{\"shape\":\"ellipse\",\"pts\":[[350,500],[550,500],[550,600],[350,600]],\"fill\":\"#"
                    "fce4ec\",\"color\":\"#ad1457\"}"),
               node(QStringLiteral("paperShape"),
                    "{\"shape\":\"rect\",\"pts\":[[100,620],[250,620],[250,700],[100,700]],\"opacity\":0.5}"),
               node(QStringLiteral("paperImage"),
                    "{\"x\":380,\"y\":80,\"w\":160,\"h\":120,\"resourceId\":\"pic\"}"),
               node(QStringLiteral("paperText"), "{\"x\":80,\"y\":250,\"w\":200,\"sticky\":\"yellow\"}",
                    {paragraph(QStringLiteral("Call <Ann> & Bob"))})}),
         node(QStringLiteral("paperPage"), "{\"w\":400,\"h\":300,\"template\":\"dot\",\"spacing\":16}",
              {node(QStringLiteral("paperText"),
                    "{\"x\":20,\"y\":20,\"w\":120,\"m\":[0.9659,0.2588,-0.2588,0.9659,0,0]}",
                    {paragraph(QStringLiteral("Turned"))})}),
         node(QStringLiteral("paperPage"), "{\"w\":300,\"h\":300,\"template\":\"engineering\"}"),
         node(QStringLiteral("paperPage"),
              "{\"w\":300,\"h\":300,\"template\":\"grid\",\"tint\":\"#eef4fb\"}")});
}

// Gives an address to the one picture of richPaper and to nothing else. The address is copied into
// the callback, because the returned options outlive this function's parameter.
PageOptions richOptions(const QString &pictureUrl)
{
    PageOptions options;
    options.title = QStringLiteral("Sketches & notes");
    options.inkChunks = chunkOfTen;
    options.resourceUrl = [pictureUrl](const QString &id) -> std::optional<QString> {
        if (id == u"pic")
            return pictureUrl;
        return std::nullopt;
    };
    return options;
}

using velm::testing::LimitedDevice;

} // namespace

class PaperPagesTest : public QObject {
    Q_OBJECT

private slots:
    void numbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("595.28") << 595.28 << 2 << "595.28";
        QTest::newRow("12.5") << 12.5 << 2 << "12.5";
        QTest::newRow("3") << 3.0 << 2 << "3";
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << 2 << "0.3";
        // Values that round to zero lose their sign: -0.004 * 100 + 0.5 is 0.1, whose floor is 0,
        // and no "-0" is written.
        QTest::newRow("-0.004") << -0.004 << 2 << "0";
        QTest::newRow("-0.006") << -0.006 << 2 << "-0.01";
        // Exact halves go up, not away from zero. 0.125 becomes 12.5 + 0.5 = 13, so 0.13, while
        // -0.125 becomes -12.5 + 0.5 = -12, so -0.12.
        QTest::newRow("0.125") << 0.125 << 2 << "0.13";
        QTest::newRow("-0.125") << -0.125 << 2 << "-0.12";
        // Not-a-number would spoil the markup if it were written out, so it becomes 0.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 2 << "0";
        // Huge values and infinity are held to 90000000000000. With two decimals that is 9e15
        // hundredths, still under 2 to the power 53, up to which a double holds whole numbers
        // exactly.
        QTest::newRow("1e20") << 1e20 << 2 << "90000000000000";
        QTest::newRow("-1e20") << -1e20 << 2 << "-90000000000000";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 2 << "90000000000000";
        QTest::newRow("0.70710678, 4") << 0.70710678 << 4 << "0.7071";
        QTest::newRow("0.05, 2") << 0.05 << 2 << "0.05";
        QTest::newRow("2.5, 0") << 2.5 << 0 << "3";
        QTest::newRow("-2.5, 0") << -2.5 << 0 << "-2";
    }
    void numbers()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(formatNumber(value, decimals), text);
    }

    // Python's math.floor(x * 10**d + 0.5), written without exponent and trailing zeros.
    void numbersAgainstPython()
    {
        // The fixed seed gives the same 3000 values on each run, so a failure can be repeated.
        QRandomGenerator random(20261215);
        QStringList lines;
        QStringList ours;
        for (int i = 0; i < 3000; ++i) {
            const int decimals = int(random.bounded(5));
            // Spreads the sizes evenly over the powers of ten from 0.0001 up to 1000000000, so
            // that small numbers are tested as often as large ones.
            const double magnitude = std::pow(10.0, random.generateDouble() * 13 - 4);
            double value = (random.generateDouble() * 2 - 1) * magnitude;
            if (i % 7 == 0) // exact halves and near-halves, where rounding direction shows
                value = std::round(value * 1000) / 1000 + 0.0005 * ((i % 2) ? 1 : -1);
            // Seventeen significant digits are enough to carry a double through text unchanged, so
            // Python works on the very same value.
            lines.append(QString::number(value, 'g', 17) + QLatin1Char(' ') + QString::number(decimals));
            ours.append(formatNumber(value, decimals));
        }
        // The script rounds to a whole number of units first and builds the text from integers.
        // For 1.05 with two decimals that is 105, split into 1 and 5; padding the 5 to "05" before
        // trailing zeros are cut gives 1.05 and not 1.5.
        const auto run = velm::testing::runPython(QStringLiteral(R"(
import math, sys
for line in sys.stdin.read().split("\n"):
    if not line: continue
    x, d = line.split(" ")
    x = float(x); d = int(d)
    r = math.floor(x * float(10**d) + 0.5)
    q, f = divmod(abs(r), 10**d)
    text = ("-" if r < 0 else "") + str(q)
    if f:
        text += "." + str(f).rjust(d, "0").rstrip("0")
    print(text)
)"),
                                                  {}, lines.join(u'\n').toUtf8());
        QVERIFY2(run.ok, qPrintable(run.error));
        const QStringList expected = QString::fromUtf8(run.output).trimmed().split(u'\n');
        // The sizes are compared first, since the loop below takes the two lists by the same
        // index.
        QCOMPARE(expected.size(), ours.size());
        for (qsizetype i = 0; i < ours.size(); ++i)
            QVERIFY2(ours.at(i) == expected.at(i),
                     qPrintable(lines.at(i) + QStringLiteral(": ") + ours.at(i) +
                                QStringLiteral(" against ") + expected.at(i)));
    }

    // The ink of a seeded page drawn through the page writer, against each stroke's path made the
    // plain way: one text per point, a point the same as the last one left out, a lone point
    // drawn as a line to itself.
    void seededStrokePathsMatchThePlainForm_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void seededStrokePathsMatchThePlainForm()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        std::vector<Node> strokes;
        QStringList expected;
        for (int s = 0; s < 60; ++s) {
            std::vector<std::pair<qint32, qint32>> points;
            // Gives 1 to 40 points, so that strokes of a single point occur too. Starting places
            // may be negative or off the page, and such points must still be written.
            const int count = 1 + int(random.bounded(40));
            qint32 x = qint32(random.bounded(-2000, 12000));
            qint32 y = qint32(random.bounded(-2000, 16000));
            for (int i = 0; i < count; ++i) {
                // Steps of nothing repeat a point; steps of one twentieth round to a new one.
                x += qint32(random.bounded(-3, 4)) * (random.bounded(4) == 0 ? 0 : qint32(random.bounded(1, 90)));
                y += qint32(random.bounded(-3, 4));
                points.push_back({x, y});
            }
            QString d;
            QString previous;
            for (const auto &[px, py] : points) {
                // Multiplying by 5 and dividing by 100 is a division by 20: a coordinate of 101
                // gives 5.05. The smallest step of one unit is 0.05 and so survives two decimals.
                const QString point =
                    formatNumber(double(qint64(px) * 5) / 100, 2) + QLatin1Char(' ') + formatNumber(double(qint64(py) * 5) / 100, 2);
                // Compares the written text with the point before it, so it is just a direct
                // repeat that is dropped. A stroke that comes back to an earlier place writes that
                // place again.
                if (!d.isEmpty() && point == previous)
                    continue;
                d += (d.isEmpty() ? QStringLiteral("M") : QStringLiteral("L")) + point;
                previous = point;
            }
            // With round caps a line of no length paints a dot, while a path that merely moves
            // paints nothing. This also catches strokes whose points are all the same.
            if (!d.contains(QLatin1Char('L')))
                d += QLatin1Char('L') + previous;
            expected.append(d);
            strokes.push_back(node(QStringLiteral("inkStroke"), "{}"));
            strokes.back().attrs = strokeAttrs(points);
        }
        const QString page = pageOf({node(QStringLiteral("paperPage"), "{\"w\":612,\"h\":792}", strokes)});
        QStringList written;
        // The page has no template, and the strokes have no colour of their own, so a black
        // unfilled path here is a stroke.
        const QRegularExpression path(QStringLiteral("<path d=\"([^\"]*)\" fill=\"none\" stroke=\"#000000\""));
        for (const QRegularExpressionMatch &match : path.globalMatch(page))
            written.append(match.captured(1));
        QCOMPARE(written, expected);
    }

    // Strokes of two pages that keep their points in chunks draw exactly as the same strokes
    // with their points inline; each page asks for each of its chunks once.
    void chunksAreReadOncePerPage()
    {
        const std::optional<std::vector<QByteArray>> entries = chunkOfTen(QStringLiteral("chunk"));
        QVERIFY(entries);
        std::vector<Node> chunkedPages;
        std::vector<Node> inlinePages;
        for (int p = 0; p < 2; ++p) {
            std::vector<Node> chunked;
            std::vector<Node> inlined;
            for (int i = 0; i < 6; ++i) {
                // Strokes take turns between two ids and, in step with them, between entries 0 and
                // 1. Each page thus uses either id three times.
                const QString id = i % 2 == 0 ? QStringLiteral("chunk") : QStringLiteral("copy");
                const QByteArray extra = "{\"color\":\"#1f5fbf\",\"width\":" + QByteArray::number(i + 1) + "}";
                QJsonObject attrs = json(extra);
                attrs.insert(QStringLiteral("n"), 10);
                attrs.insert(QStringLiteral("ch"), QString());
                attrs.insert(QStringLiteral("ink"), QJsonArray{id, i % 2});
                chunked.push_back(node(QStringLiteral("inkStroke")));
                chunked.back().attrs = attrs;
                // The inline twin keeps all the other attributes and merely trades its chunk
                // reference for the points themselves, so any difference in the output comes from
                // the way the points were read.
                attrs.remove(QStringLiteral("ink"));
                attrs.insert(QStringLiteral("pts"), velm::ink::toBase64(entries->at(size_t(i % 2))));
                inlined.push_back(node(QStringLiteral("inkStroke")));
                inlined.back().attrs = attrs;
            }
            chunkedPages.push_back(node(QStringLiteral("paperPage"), "{\"w\":200,\"h\":200}", chunked));
            inlinePages.push_back(node(QStringLiteral("paperPage"), "{\"w\":200,\"h\":200}", inlined));
        }
        QHash<QString, int> asked;
        PageOptions options;
        options.inkChunks = [&asked](const QString &id) {
            ++asked[id];
            return chunkOfTen(id == u"copy" ? QStringLiteral("chunk") : id);
        };
        const QString fromChunks = pageOf(chunkedPages, options);
        // Two pages with one request for either id make 2 each; asking again for each stroke would
        // give 6. This is checked before the inline pages are exported with the same options.
        QCOMPARE(asked, (QHash<QString, int>{{QStringLiteral("chunk"), 2}, {QStringLiteral("copy"), 2}}));
        QCOMPARE(fromChunks, pageOf(inlinePages, options));
        // The dashed box stands for a stroke that couldn't be read. Without this check, two
        // exports that both failed could still be equal.
        QVERIFY(!fromChunks.contains(QStringLiteral("stroke-dasharray")));
        // Two pages of six strokes make twelve paths.
        QCOMPARE(int(fromChunks.count(QStringLiteral("<path d=\"M"))), 12);
    }

    void templates_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("paper");
        QTest::addColumn<QString>("svg");
        // Ruled lines begin three spacings down, leaving room for a heading: 3 * 24 = 72, then 96,
        // and the next would be past 100. With a spacing of 40 the first would fall at 120, so
        // that row expects no lines.
        QTest::newRow("ruled 100 high")
            << QByteArray("{\"w\":200,\"h\":100,\"template\":\"ruled\",\"spacing\":24}") << QByteArray("{}")
            << "<path d=\"M0 72H200M0 96H200\" stroke=\"#C8D2DE\" stroke-width=\"0.5\" fill=\"none\"/>";
        QTest::newRow("ruled, spacing 40")
            << QByteArray("{\"w\":200,\"h\":100,\"template\":\"ruled\",\"spacing\":40}") << QByteArray("{}")
            << "";
        // The margin line doesn't depend on the ruling and is drawn even where no ruled line fits.
        QTest::newRow("ruled, spacing 40, margin")
            << QByteArray("{\"w\":200,\"h\":100,\"template\":\"ruled\",\"spacing\":40,\"margin\":true}")
            << QByteArray("{}")
            << "<path d=\"M72 0V100\" stroke=\"#E5A3A3\" stroke-width=\"0.75\" fill=\"none\"/>";
        // The margin must be the JSON value true; the number 1 doesn't count.
        QTest::newRow("ruled, margin not true")
            << QByteArray("{\"w\":200,\"h\":100,\"template\":\"ruled\",\"spacing\":40,\"margin\":1}")
            << QByteArray("{}") << "";
        QTest::newRow("paper spacing")
            << QByteArray("{\"w\":200,\"h\":100,\"template\":\"ruled\"}") << QByteArray("{\"spacing\":30}")
            << "<path d=\"M0 90H200\" stroke=\"#C8D2DE\" stroke-width=\"0.5\" fill=\"none\"/>";
        // A spacing on the page wins even if it is 0, which then draws nothing. The paper's value
        // serves pages that give none.
        QTest::newRow("page spacing 0 over the paper's")
            << QByteArray("{\"w\":200,\"h\":100,\"template\":\"ruled\",\"spacing\":0}")
            << QByteArray("{\"spacing\":30}") << "";
        QTest::newRow("negative spacing")
            << QByteArray("{\"w\":200,\"h\":100,\"template\":\"grid\",\"spacing\":-5}") << QByteArray("{}")
            << "";
        // Unlike the spacing, the template isn't taken over from the paper.
        QTest::newRow("no template on the page")
            << QByteArray("{\"w\":200,\"h\":100}") << QByteArray("{\"template\":\"ruled\",\"spacing\":10}")
            << "";
        QTest::newRow("blank") << QByteArray("{\"w\":200,\"h\":100,\"template\":\"blank\"}")
                               << QByteArray("{}") << "";
        QTest::newRow("grid") << QByteArray("{\"w\":50,\"h\":45,\"template\":\"grid\",\"spacing\":20}")
                              << QByteArray("{}")
                              << "<path d=\"M20 0V45M40 0V45M0 20H50M0 40H50\" stroke=\"#C8D2DE\" "
                                 "stroke-width=\"0.5\" fill=\"none\"/>";
        // Each fifth line is heavier and goes into a path of its own, here the one at 5 * 20 =
        // 100. A line that would fall on the far edge is left out, which is why there is none at x
        // = 120 and none at y = 20.
        QTest::newRow("engineering 120 wide")
            << QByteArray("{\"w\":120,\"h\":20,\"template\":\"engineering\",\"spacing\":20}")
            << QByteArray("{}")
            << "<path d=\"M20 0V20M40 0V20M60 0V20M80 0V20\" stroke=\"#F26B1D\" stroke-width=\"0.5\" "
               "stroke-opacity=\"0.1\" fill=\"none\"/>"
               "<path d=\"M100 0V20\" stroke=\"#F26B1D\" stroke-width=\"0.75\" stroke-opacity=\"0.18\" "
               "fill=\"none\"/>";
        // The engineering template spaces its lines by 20 if no spacing is given. With no fifth
        // line on so small a page, the path for heavy lines is left out altogether.
        QTest::newRow("engineering, only minor")
            << QByteArray("{\"w\":50,\"h\":10,\"template\":\"engineering\"}") << QByteArray("{}")
            << "<path d=\"M20 0V10M40 0V10\" stroke=\"#F26B1D\" stroke-width=\"0.5\" stroke-opacity=\"0.1\" "
               "fill=\"none\"/>";
        // The pattern's id holds the page number, because the drawings of all pages share one HTML
        // document, where two equal ids would clash.
        QTest::newRow("dot, page 3") << QByteArray(
                                            "{\"w\":100,\"h\":50.5,\"template\":\"dot\",\"spacing\":12.5}")
                                     << QByteArray("{}")
                                     << "<defs><pattern id=\"paper-dots-3\" width=\"12.5\" height=\"12.5\" "
                                        "patternUnits=\"userSpaceOnUse\"><circle cx=\"12.5\" cy=\"12.5\" "
                                        "r=\"0.9\" fill=\"#AEB7C2\"/></pattern></defs><rect width=\"100\" "
                                        "height=\"50.5\" fill=\"url(#paper-dots-3)\"/>";
        // A page without a size is A4, 595.28 by 841.89 points. The first line is at 3 * 250 = 750
        // and the next would be at 1000, off the page.
        QTest::newRow("default A4 ruled")
            << QByteArray("{\"template\":\"ruled\",\"spacing\":250}") << QByteArray("{}")
            << "<path d=\"M0 750H595.28\" stroke=\"#C8D2DE\" stroke-width=\"0.5\" fill=\"none\"/>";
    }
    void templates()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, paper);
        QFETCH(QString, svg);
        QCOMPARE(templateSvg(json(page), json(paper), 3), svg);
    }

    // The parser's bounds: pages of 36 to 14,400 points and spacings of 4 to 100 give a drawing
    // of bounded size that the outside readers take.
    void pagesAtTheLimits_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("lines");
        // A grid on 14400 points with a spacing of 4 has lines from 4 to 14396, which is 3599 each
        // way and 7198 together. Ruled pages start at the third line and so have 3599 - 2 = 3597.
        QTest::newRow("14400 grid, spacing 4")
            << QByteArray("{\"w\":14400,\"h\":14400,\"template\":\"grid\",\"spacing\":4}") << 7198;
        QTest::newRow("14400 engineering, spacing 4")
            << QByteArray("{\"w\":14400,\"h\":14400,\"template\":\"engineering\",\"spacing\":4}") << 7198;
        QTest::newRow("14400 ruled, spacing 4")
            << QByteArray("{\"w\":14400,\"h\":14400,\"template\":\"ruled\",\"spacing\":4}") << 3597;
        QTest::newRow("36 ruled, spacing 100")
            << QByteArray("{\"w\":36,\"h\":36,\"template\":\"ruled\",\"spacing\":100}") << 0;
        QTest::newRow("36 grid, spacing 4")
            << QByteArray("{\"w\":36,\"h\":36,\"template\":\"grid\",\"spacing\":4}") << 16;
    }
    void pagesAtTheLimits()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, lines);
        const QString svg =
            paperPageSvg(node(QStringLiteral("paperPage"), page), 1, node(QStringLiteral("paper")), {});
        // Counts lines by their drawing command, an H or V with a digit after it. The colours
        // can't add to the count, as neither letter is a hexadecimal digit.
        QCOMPARE(int(svg.count(QRegularExpression(QStringLiteral("[HV]\\d")))), lines);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("page.svg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(svg.toUtf8());
        file.close();
        QProcess lint;
        lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file.fileName()});
        // Also fails if the program couldn't be started, so a machine without xmllint doesn't pass
        // this test silently.
        QVERIFY(lint.waitForFinished(60000));
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
    }

    void fills_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("fill");
        QTest::newRow("no tint") << QByteArray("{}") << "#FFFFFF";
        QTest::newRow("hex tint") << QByteArray("{\"tint\":\"#fbf6e9\"}") << "#FBF6E9";
        QTest::newRow("named") << QByteArray("{\"tint\":\"pink\"}") << "#FCEFF3";
        // Names of tints are matched with their case, and a name that isn't known gives white.
        QTest::newRow("name in another case") << QByteArray("{\"tint\":\"Cream\"}") << "#FFFFFF";
        QTest::newRow("three digits") << QByteArray("{\"tint\":\"#abc\"}") << "#FFFFFF";
        // The fill ends up inside an attribute, so a tint that is neither a known name nor a
        // six-digit colour has to be replaced as a whole.
        QTest::newRow("markup in a tint") << QByteArray("{\"tint\":\"#fff\\\"/><script>\"}") << "#FFFFFF";
        // The engineering template has a paper shade of its own, used if the tint is missing or
        // white. Another tint replaces it, and a tint that is present but null gives plain white.
        QTest::newRow("engineering, no tint") << QByteArray("{\"template\":\"engineering\"}") << "#FFF8F2";
        QTest::newRow("engineering, white")
            << QByteArray("{\"template\":\"engineering\",\"tint\":\"white\"}") << "#FFF8F2";
        QTest::newRow("engineering, cream")
            << QByteArray("{\"template\":\"engineering\",\"tint\":\"cream\"}") << "#FBF6E9";
        QTest::newRow("engineering, null tint")
            << QByteArray("{\"template\":\"engineering\",\"tint\":null}") << "#FFFFFF";
    }
    void fills()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, fill);
        QCOMPARE(pageFill(json(page)), fill);
    }

    void strokes_data()
    {
        QTest::addColumn<QJsonObject>("attrs");
        QTest::addColumn<bool>("chunks");
        QTest::addColumn<QString>("svg");
        // Three equal points fold into one, which is then drawn as a line to itself so that a tap
        // leaves a dot.
        QTest::newRow("tap") << strokeAttrs({{100, 200}, {100, 200}, {100, 200}}) << false
                             << "<path d=\"M5 10L5 10\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" "
                                "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
        QTest::newRow("repeats written once, returns written again")
            << strokeAttrs({{0, 0}, {0, 0}, {20, 0}, {0, 0}}, "{\"color\":\"#a0b1c2\",\"width\":2.25}")
            << false
            << "<path d=\"M0 0L1 0L0 0\" fill=\"none\" stroke=\"#A0B1C2\" stroke-width=\"2.25\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
        // A highlighter without an opacity gets 0.35 and is blended by multiplying, which lets the
        // writing under it show through.
        QTest::newRow("highlighter")
            << strokeAttrs({{0, 0}, {20, 20}}, "{\"brush\":\"highlighter\"}") << false
            << "<path d=\"M0 0L1 1\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke-opacity=\"0.35\" "
               "style=\"mix-blend-mode:multiply\"/>";
        // Full opacity on a pen is the default and isn't written. Colour names aren't taken for
        // strokes, so red falls back to black.
        QTest::newRow("pen, opacity 1, colour name")
            << strokeAttrs({{0, 0}, {20, 20}}, "{\"opacity\":1,\"color\":\"red\"}") << false
            << "<path d=\"M0 0L1 1\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
        // The four scaling and turning parts keep four decimals and the two shifts keep two:
        // 0.70710678 becomes 0.7071 and 10.006 becomes 10.01. Two decimals for the former would
        // visibly move points far from the origin.
        QTest::newRow("transform") << strokeAttrs(
                                          {{0, 0}, {20, 20}},
                                          "{\"m\":[0.70710678,0.5,-0.5,1,10.006,-3],\"color\":\"#abc\"}")
                                   << false
                                   << "<path d=\"M0 0L1 1\" fill=\"none\" stroke=\"#000000\" "
                                      "stroke-width=\"1\" stroke-linecap=\"round\" stroke-linejoin=\"round\" "
                                      "transform=\"matrix(0.7071 0.5 -0.5 1 10.01 -3)\"/>";
        // A matrix without exactly six numbers is passed over, and the stroke is drawn where its
        // points are.
        QTest::newRow("five-element m")
            << strokeAttrs({{0, 0}, {20, 20}}, "{\"m\":[1,0,0,1,5]}") << false
            << "<path d=\"M0 0L1 1\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
        // The fractional ends of the range are narrowed to the points inside it, 3 to 7. In this
        // chunk the x of a point equals its index, so the path shows directly which points were
        // taken.
        QTest::newRow("chunk range 2.3 to 7.9")
            << json("{\"n\":10,\"ch\":\"\",\"ink\":[\"chunk\",0],\"src\":[\"s\",2.3,7.9],\"box\":[0,0,1,1]}")
            << true
            << "<path d=\"M3 0L4 0L5 0L6 0L7 0\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
        // A backward range selects no points and draws nothing. That differs from ink that can't
        // be read, which leaves a dashed box.
        QTest::newRow("chunk range 5 to 2")
            << json("{\"n\":10,\"ch\":\"\",\"ink\":[\"chunk\",1],\"src\":[\"s\",5,2],\"box\":[0,0,1,1]}")
            << true << "";
        // What a stroke leaves if its points can't be had: its stored box as a thin dashed
        // outline, so that the reader of the page can see that something is missing there.
        const QString dashed = "<rect x=\"1\" y=\"2\" width=\"30\" height=\"40\" fill=\"none\" "
                               "stroke=\"#C7C7CC\" stroke-width=\"0.5\" stroke-dasharray=\"2 2\"/>";
        QTest::newRow("entry -1") << json("{\"n\":10,\"ch\":\"\",\"ink\":[\"chunk\",-1],\"box\":[1,2,30,40]}")
                                  << true << dashed;
        QTest::newRow("entry past the end")
            << json("{\"n\":10,\"ch\":\"\",\"ink\":[\"chunk\",2],\"box\":[1,2,30,40]}") << true << dashed;
        QTest::newRow("no chunk reader")
            << json("{\"n\":10,\"ch\":\"\",\"ink\":[\"chunk\",0],\"box\":[1,2,30,40]}") << false << dashed;
        QTest::newRow("unknown chunk")
            << json("{\"n\":10,\"ch\":\"\",\"ink\":[\"other\",0],\"box\":[1,2,30,40]}") << true << dashed;
        // The chunk decodes to ten points, but the stroke says eleven. Such a mismatch counts as
        // unreadable, and no part of it is drawn.
        QTest::newRow("wrong point count")
            << json("{\"n\":11,\"ch\":\"\",\"ink\":[\"chunk\",0],\"box\":[1,2,30,40]}") << true << dashed;
        // The star isn't a base64 character, so decoding must fail instead of skipping it.
        QJsonObject badBase64 = strokeAttrs({{0, 0}, {20, 20}});
        badBase64.insert(QStringLiteral("pts"), QStringLiteral("AA*A"));
        QTest::newRow("not base64") << badBase64 << false << dashed;
        // A box of the wrong type counts as zeros, and the stroke's transform still applies to the
        // outline.
        QTest::newRow("box not an array, with m")
            << json("{\"n\":1,\"pts\":\"!\",\"box\":\"big\",\"m\":[2,0,0,2,0,0]}") << false
            << "<rect x=\"0\" y=\"0\" width=\"0\" height=\"0\" fill=\"none\" stroke=\"#C7C7CC\" "
               "stroke-width=\"0.5\" stroke-dasharray=\"2 2\" transform=\"matrix(2 0 0 2 0 0)\"/>";
    }
    void strokes()
    {
        QFETCH(QJsonObject, attrs);
        QFETCH(bool, chunks);
        QFETCH(QString, svg);
        PageOptions options;
        int reads = 0;
        if (chunks)
            options.inkChunks = [&reads](const QString &id) {
                ++reads;
                return chunkOfTen(id);
            };
        QCOMPARE(inkStrokeSvg(attrs, options), svg);
        // A stroke that refers to a chunk asks for it exactly once, even if its entry number turns
        // out to be unusable. Strokes with inline points don't ask at all.
        QCOMPARE(reads, chunks && attrs.contains(QStringLiteral("ink")) ? 1 : 0);
    }

    void shapes_data()
    {
        QTest::addColumn<QByteArray>("attrs");
        QTest::addColumn<QString>("d");
        // A shape needs two points at least. With fewer it gives no element, which the test's body
        // checks through an empty path.
        QTest::newRow("one point") << QByteArray("{\"shape\":\"line\",\"pts\":[[1,1]]}") << "";
        // An arrow gets a head at its end unless told otherwise. At the default width of 1 the
        // head reaches 6 back from the tip and 3 to either side; a row below has width 4, where it
        // is 12 and 6.
        QTest::newRow("arrow") << QByteArray("{\"shape\":\"arrow\",\"pts\":[[0,0],[100,0]]}")
                               << "M0 0L100 0M94 3L100 0L94 -3";
        QTest::newRow("arrow, heads start")
            << QByteArray("{\"shape\":\"arrow\",\"pts\":[[0,0],[100,0]],\"heads\":\"start\"}")
            << "M0 0L100 0M6 -3L0 0L6 3";
        QTest::newRow("arrow, heads both")
            << QByteArray("{\"shape\":\"arrow\",\"pts\":[[0,0],[100,0]],\"heads\":\"both\"}")
            << "M0 0L100 0M94 3L100 0L94 -3M6 -3L0 0L6 3";
        // An unknown value draws no head at all and doesn't fall back to the arrow's default.
        QTest::newRow("arrow, unknown heads")
            << QByteArray("{\"shape\":\"arrow\",\"pts\":[[0,0],[100,0]],\"heads\":\"middle\"}")
            << "M0 0L100 0";
        // A line uses its first two points and ignores the rest.
        QTest::newRow("line") << QByteArray("{\"shape\":\"line\",\"pts\":[[0,0],[100,0],[5,5]]}")
                              << "M0 0L100 0";
        QTest::newRow("line, heads end, width 4")
            << QByteArray("{\"shape\":\"line\",\"pts\":[[0,0],[0,100]],\"heads\":\"end\",\"width\":4}")
            << "M0 0L0 100M-6 88L0 100L6 88";
        // A line of no length has no direction to turn a head to, so the head is left out.
        QTest::newRow("arrow of zero length")
            << QByteArray("{\"shape\":\"arrow\",\"pts\":[[5,5],[5,5]]}") << "M5 5L5 5";
        // Four corner points give an ellipse of four curves with its centre at (10, 5) and radii
        // of 10 and 5. The control points lie 0.5523 of a radius from the axes: 5 + 2.76 = 7.76
        // and 10 + 5.52 = 15.52.
        QTest::newRow("ellipse")
            << QByteArray("{\"shape\":\"ellipse\",\"pts\":[[0,0],[20,0],[20,10],[0,10]]}")
            << "M20 5C20 7.76 15.52 10 10 10C4.48 10 0 7.76 0 5C0 2.24 4.48 0 10 0C15.52 0 20 2.24 20 5Z";
        // With any other number of points than four, an ellipse is drawn as a closed polygon
        // through them.
        QTest::newRow("ellipse of three")
            << QByteArray("{\"shape\":\"ellipse\",\"pts\":[[0,0],[20,0],[20,10]]}") << "M0 0L20 0L20 10Z";
        QTest::newRow("ellipse of five")
            << QByteArray("{\"shape\":\"ellipse\",\"pts\":[[0,0],[1,0],[1,1],[0,1],[0,0.5]]}")
            << "M0 0L1 0L1 1L0 1L0 0.5Z";
        // Coordinates that are missing or of the wrong type count as 0, so the text becomes (0, 0)
        // and the lone 2 becomes (2, 0). The number of points stays as it was.
        QTest::newRow("no shape name, odd points")
            << QByteArray("{\"pts\":[[0,0],\"x\",[1,\"y\"],[2]]}") << "M0 0L0 0L1 0L2 0Z";
    }
    void shapes()
    {
        QFETCH(QByteArray, attrs);
        QFETCH(QString, d);
        const QString svg = shapeSvg(json(attrs));
        if (d.isEmpty()) {
            QCOMPARE(svg, QString());
            return;
        }
        QCOMPARE(attributeOf(svg, QStringLiteral("d")), d);
    }

    void shapeAttributes_data()
    {
        QTest::addColumn<QByteArray>("attrs");
        QTest::addColumn<QString>("svg");
        // A rectangle isn't worked out from two opposite corners: the points are joined in order
        // and closed, so all four have to be given for a real one.
        QTest::newRow("defaults")
            << QByteArray("{\"shape\":\"rect\",\"pts\":[[0,0],[1,1]]}")
            << "<path d=\"M0 0L1 1Z\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
        // The word transparent means no fill. The width of 0 is kept and not replaced by the
        // default, and the opacity is rounded to two decimals.
        QTest::newRow("fill transparent")
            << QByteArray("{\"shape\":\"rect\",\"pts\":[[0,0],[1,1]],\"fill\":\"transparent\",\"opacity\":0."
                          "456,\"color\":\"#00ff00\",\"width\":0}")
            << "<path d=\"M0 0L1 1Z\" fill=\"none\" stroke=\"#00FF00\" stroke-width=\"0\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\" opacity=\"0.46\"/>";
        // Shapes carry their final points, so a matrix on them has no effect, unlike on strokes,
        // pictures and text boxes.
        QTest::newRow("fill colour, m ignored")
            << QByteArray(
                   "{\"shape\":\"rect\",\"pts\":[[0,0],[1,1]],\"fill\":\"#ffeedd\",\"m\":[2,0,0,2,0,0]}")
            << "<path d=\"M0 0L1 1Z\" fill=\"#FFEEDD\" stroke=\"#000000\" stroke-width=\"1\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
    }
    void shapeAttributes()
    {
        QFETCH(QByteArray, attrs);
        QFETCH(QString, svg);
        QCOMPARE(shapeSvg(json(attrs)), svg);
    }

    void pictures_data()
    {
        QTest::addColumn<QByteArray>("attrs");
        QTest::addColumn<QString>("url"); // "-" for no address function
        QTest::addColumn<QString>("svg");
        // A picture without an address leaves a grey box of the same place and size, so the layout
        // of the page can still be seen.
        const QString grey = "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"#F2F2F7\" "
                             "stroke=\"#C7C7CC\" stroke-width=\"0.5\"/>";
        // Ampersands and quotes in the address are escaped, since a bare quote would end the
        // attribute. The aspect ratio is switched off so that the picture fills its box exactly,
        // even if stretched.
        QTest::newRow("address") << QByteArray("{\"x\":1,\"y\":2,\"w\":3,\"h\":4,\"resourceId\":\"r\"}")
                                 << "Trip files/a&b \"1\".png"
                                 << "<image href=\"Trip files/a&amp;b &quot;1&quot;.png\" x=\"1\" y=\"2\" "
                                    "width=\"3\" height=\"4\" preserveAs"
                                    "pectRatio=\"none\"/>";
        QTest::newRow("empty address")
            << QByteArray("{\"x\":1,\"y\":2,\"w\":3,\"h\":4,\"resourceId\":\"r\"}") << "" << grey;
        QTest::newRow("no address function")
            << QByteArray("{\"x\":1,\"y\":2,\"w\":3,\"h\":4,\"resourceId\":\"r\"}") << "-" << grey;
        // The address function would answer here, but without a resource id there is nothing to
        // ask for.
        QTest::newRow("no resource id") << QByteArray("{\"x\":1,\"y\":2,\"w\":3,\"h\":4}") << "x.png" << grey;
        QTest::newRow("transform")
            << QByteArray("{\"w\":3,\"h\":4,\"m\":[1,0,0,1,0.004,7]}") << "-"
            << "<rect x=\"0\" y=\"0\" width=\"3\" height=\"4\" fill=\"#F2F2F7\" stroke=\"#C7C7CC\" "
               "stroke-width=\"0.5\" transform=\"matrix(1 0 0 1 0 7)\"/>";
    }
    void pictures()
    {
        QFETCH(QByteArray, attrs);
        QFETCH(QString, url);
        QFETCH(QString, svg);
        PageOptions options;
        // The text "-" leaves the callback unset, which makes it a different case from a callback
        // that gives an empty address.
        if (url != u"-")
            options.resourceUrl = [url](const QString &) -> std::optional<QString> { return url; };
        QCOMPARE(imageSvg(json(attrs), options), svg);
    }

    void textBoxes_data()
    {
        QTest::addColumn<QByteArray>("attrs");
        QTest::addColumn<QString>("start");
        // Without a height the style leaves it out, and the box grows with its text.
        QTest::newRow("plain, no h") << QByteArray("{\"x\":5,\"y\":6,\"w\":100}")
                                     << "<div class=\"paper-text\" style=\"left:5pt;top:6pt;width:100pt\">";
        QTest::newRow("h")
            << QByteArray("{\"x\":5,\"y\":6,\"w\":100,\"h\":40.256}")
            << "<div class=\"paper-text\" style=\"left:5pt;top:6pt;width:100pt;height:40.26pt\">";
        // An unknown colour name still makes a sticky note, in the fallback yellow. A value that
        // isn't a string, as two rows further down, makes a plain box.
        QTest::newRow("sticky magenta")
            << QByteArray("{\"w\":100,\"sticky\":\"magenta\"}")
            << "<div class=\"paper-text sticky\" style=\"left:0pt;top:0pt;width:100pt;background:#FFF3B0\">";
        QTest::newRow("sticky teal")
            << QByteArray("{\"w\":100,\"sticky\":\"teal\"}")
            << "<div class=\"paper-text sticky\" style=\"left:0pt;top:0pt;width:100pt;background:#CDEFEA\">";
        QTest::newRow("sticky not a string")
            << QByteArray("{\"w\":100,\"sticky\":3}")
            << "<div class=\"paper-text\" style=\"left:0pt;top:0pt;width:100pt\">";
        // The shift of the matrix goes into the position, 5 + 10 = 15 and 5 + 20 = 25, and is set
        // to zero in the transform. Leaving it in both places would move the box twice.
        QTest::newRow("moved") << QByteArray("{\"x\":5,\"y\":5,\"w\":10,\"m\":[1,0,0,1,10,20]}")
                               << "<div class=\"paper-text\" "
                                  "style=\"left:15pt;top:25pt;width:10pt;transform:matrix(1,0,0,1,0,0)\">";
        QTest::newRow("seven-element m")
            << QByteArray("{\"x\":5,\"y\":5,\"w\":10,\"m\":[1,0,0,1,10,20,0]}")
            << "<div class=\"paper-text\" style=\"left:5pt;top:5pt;width:10pt\">";
    }
    void textBoxes()
    {
        QFETCH(QByteArray, attrs);
        QFETCH(QString, start);
        const QString html =
            textBoxHtml(node(QStringLiteral("paperText"), attrs, {paragraph(QStringLiteral("a < b"))}));
        // The message holds the whole markup, as the start alone wouldn't show where it went
        // wrong.
        QVERIFY2(html.startsWith(start), qPrintable(html));
        QVERIFY(html.endsWith(QStringLiteral("</div>")));
        QVERIFY(html.contains(QStringLiteral("a &lt; b")));
    }

    void styleSheets()
    {
        // These sizes pin the style sheets down without repeating them here. Any change to the
        // sheets, even a single space, has to come with new numbers.
        QCOMPARE(paperPageCss().size(), 612);
        QCOMPARE(paperPageCss().count(u'\n'), 3);
        QCOMPARE(paperPrintCss().size(), 212);
    }

    void document_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("print");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("showSubtitle");
        QTest::newRow("titled") << "Q&A" << false << "" << false;
        QTest::newRow("untitled, print") << "" << true << "" << false;
        QTest::newRow("subtitle shown") << "T" << false << "June <1>" << true;
        // A subtitle needs both its flag and some text, so this row and the next expect none.
        QTest::newRow("subtitle not shown") << "T" << false << "June" << false;
        QTest::newRow("empty subtitle shown") << "T" << false << "" << true;
    }
    void document()
    {
        QFETCH(QString, title);
        QFETCH(bool, print);
        QFETCH(QString, subtitle);
        QFETCH(bool, showSubtitle);
        PageOptions options;
        options.title = title;
        options.print = print;
        options.subtitle = subtitle;
        options.showSubtitle = showSubtitle;
        // A note without pages still gives a whole document, whose print size is the default A4.
        const QString page = pageOf({}, options);
        const QString escapedTitle = title.isEmpty() ? QStringLiteral("Untitled") : escape(title);
        // For printing, the print rules stand in the sheet directly; otherwise they are wrapped so
        // that they apply on paper alone. Comparing the entire page also fixes the order of the
        // parts in the head.
        QString expected =
            QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                           "content=\"width=device-width, "
                           "initial-scale=1\">\n<meta name=\"generator\" content=\"Velmora\">\n<title>") +
            escapedTitle + QStringLiteral("</title>\n<style>") + paperPageCss() + u'\n' +
            (print ? paperPrintCss() : QStringLiteral("@media print{") + paperPrintCss() + u'}') +
            QStringLiteral(
                "@page{size:595.28pt 841.89pt;margin:0}</style></head>\n<body class=\"paper-note") +
            (print ? QStringLiteral(" print") : QString()) + QStringLiteral("\">\n");
        // The window title falls back to Untitled, but no heading is made up on the page itself.
        if (!title.isEmpty())
            expected += QStringLiteral("<h1 class=\"title\">") + escape(title) + QStringLiteral("</h1>\n");
        if (showSubtitle && !subtitle.isEmpty())
            expected +=
                QStringLiteral("<p class=\"subtitle\">") + escape(subtitle) + QStringLiteral("</p>\n");
        expected += QStringLiteral("</body></html>\n");
        QCOMPARE(page, expected);
        if (title == u"Q&A")
            QVERIFY(page.contains(QStringLiteral("<title>Q&amp;A</title>")) &&
                    page.contains(QStringLiteral(">Q&amp;A</h1>")));
    }

    void sections()
    {
        const QString page = pageOf(
            {node(QStringLiteral("paperPage"), "{\"w\":612,\"h\":792}"),
             node(QStringLiteral("paperPage"), "{\"w\":300,\"h\":200.5,\"label\":\"Ideas\"}",
                  {node(QStringLiteral("paperText"), "{\"x\":1,\"y\":2,\"w\":3}", {paragraph("one")}),
                   node(QStringLiteral("paperShape"), "{\"shape\":\"line\",\"pts\":[[0,0],[1,1]]}"),
                   node(QStringLiteral("paperText"), "{\"x\":1,\"y\":2,\"w\":3}", {paragraph("two")})}),
             node(QStringLiteral("paperPage"), "{\"label\":\"\"}")});
        // One print size serves the whole document, and it is taken from the first page even
        // though the second page here is smaller.
        QVERIFY(page.contains(QStringLiteral("@page{size:612pt 792pt;margin:0}")));
        QVERIFY(page.contains(QStringLiteral("<section class=\"paper-page\" data-page=\"1\" "
                                             "style=\"width:612pt;height:792pt\" aria-label=\"Page 1 of 3\">"
                                             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 612 "
                                             "792\" aria-hidden=\"true\"><rect width=\"612\" "
                                             "height=\"792\" fill=\"#FFFFFF\"/></svg></section>\n")));
        const qsizetype second = page.indexOf(
            QStringLiteral("<section class=\"paper-page\" data-page=\"2\" "
                           "style=\"width:300pt;height:200.5pt\" aria-label=\"Page 2 of 3: Ideas\">"));
        QVERIFY(second > 0);
        // Cuts the second page out of the document, so that the checks on the order can't be met
        // by text from another page.
        const QString secondSection =
            page.mid(second, page.indexOf(QStringLiteral("</section>"), second) - second);
        // The svg holds only the shape; the text boxes follow it in the page's order.
        QVERIFY(secondSection.contains(QStringLiteral("<path d=\"M0 0L1 1\"")));
        // The part ahead of the closing svg tag must hold no text box, as the boxes are HTML and
        // are laid over the drawing.
        QVERIFY(
            !secondSection.section(QStringLiteral("</svg>"), 0, 0).contains(QStringLiteral("paper-text")));
        QVERIFY(secondSection.indexOf(QStringLiteral(">one<")) >
                secondSection.indexOf(QStringLiteral("</svg>")));
        QVERIFY(secondSection.indexOf(QStringLiteral(">two<")) >
                secondSection.indexOf(QStringLiteral(">one<")));
        // An empty label counts as none, so the accessible name ends without a colon.
        QVERIFY(page.contains(QStringLiteral("aria-label=\"Page 3 of 3\">")));
    }

    void pageDrawing_data()
    {
        QTest::addColumn<bool>("includesText");
        QTest::newRow("drawing without text") << false;
        QTest::newRow("drawing with text") << true;
    }
    void pageDrawing()
    {
        QFETCH(bool, includesText);
        PageOptions options;
        QList<int> asked;
        // Gives three kinds of answer. An empty string for page 1 is a valid drawing that holds
        // nothing, no value for page 2 asks for the writer's own drawing, and the text for page 3
        // is taken as it is.
        options.pageDrawing = [&asked](const Node &page, int number,
                                       const Node &paper) -> std::optional<QString> {
            asked.append(number);
            if (paper.type != u"paper" || page.type != u"paperPage")
                return QStringLiteral("WRONG");
            if (number == 1)
                return QString();
            if (number == 2)
                return std::nullopt;
            return QStringLiteral("<svg>drawn</svg>");
        };
        options.drawingIncludesText = includesText;
        const Node text = node(QStringLiteral("paperText"), "{\"w\":3}", {paragraph("boxed")});
        const QString page = pageOf({node(QStringLiteral("paperPage"), "{\"w\":10,\"h\":10}", {text}),
                                     node(QStringLiteral("paperPage"), "{\"w\":10,\"h\":10}", {text}),
                                     node(QStringLiteral("paperPage"), "{\"w\":10,\"h\":10}", {text})},
                                    options);
        // Pages are numbered from 1, and the hook is asked once for each, in order.
        QCOMPARE(asked, (QList<int>{1, 2, 3}));
        QVERIFY(!page.contains(QStringLiteral("WRONG")));
        QVERIFY(page.contains(QStringLiteral("aria-label=\"Page 1 of 3\">") +
                              (includesText ? QString() : textBoxHtml(text)) + QStringLiteral("</section>")));
        QVERIFY(page.contains(QStringLiteral("aria-label=\"Page 2 of 3\"><svg xmlns=")));
        QVERIFY(page.contains(QStringLiteral("aria-label=\"Page 3 of 3\"><svg>drawn</svg>") +
                              (includesText ? QString() : textBoxHtml(text)) + QStringLiteral("</section>")));
        QCOMPARE(int(page.count(QStringLiteral(">boxed<"))), includesText ? 0 : 3);
    }

    // The file's bytes against the page's text encoded once: with the writer's own drawing, with
    // a hook that gives text only, and with one that also writes UTF-8 and refuses a page after
    // writing part of it; a title beyond Latin-1, and a note that is no Paper Note.
    void utf8PageIsTheTextsBytes_data()
    {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QString>("title");
        // The titles take in characters of two, three and four bytes in UTF-8, the last being a
        // surrogate pair in a QString, so a writer that mixed up characters and bytes would show
        // here.
        QTest::newRow("own drawing") << "none" << "Zoë’s sketches 😀";
        QTest::newRow("text hook") << "text" << "";
        QTest::newRow("utf-8 hook") << "utf8" << "日本語 & <notes>";
    }
    void utf8PageIsTheTextsBytes()
    {
        QFETCH(QString, hook);
        QFETCH(QString, title);
        PageOptions options = richOptions(QStringLiteral("pictures/café&co.png"));
        options.title = title;
        options.subtitle = QStringLiteral("Ünterzeile");
        options.showSubtitle = true;
        // Page 2 is refused, so that the writer's own drawing serves it.
        const auto drawing = [](const Node &page, int number, const Node &) -> std::optional<QString> {
            if (number == 2)
                return std::nullopt;
            return QStringLiteral("<svg><text>Seite %1 · %2</text></svg>").arg(number).arg(page.content.size());
        };
        if (hook != u"none") {
            options.pageDrawing = drawing;
            options.drawingIncludesText = hook == u"utf8";
        }
        QStringList asked;
        if (hook == u"utf8") {
            // Appends to the buffer that the writer passes in, which may already hold other
            // output. On refusal the hook leaves its scrap behind on purpose, and the writer must
            // cut the buffer back before it draws the page itself.
            options.pageDrawingUtf8 = [&drawing, &asked](QByteArray &out, const Node &page, int number,
                                                         const Node &paper) {
                asked.append(QString::number(number));
                out += "half a page";
                const std::optional<QString> text = drawing(page, number, paper);
                if (!text)
                    return false;
                // Takes back the 11 bytes of "half a page", so that an accepted page holds nothing
                // but its drawing.
                out.chop(11);
                out += text->toUtf8();
                return true;
            };
        }
        Node document = node(QStringLiteral("doc"), "{}", {richPaper()});
        const QByteArray bytes = exportNoteUtf8(document, options);
        // Checked right after the first export, because later calls add to the list. Page 2 is
        // asked for once like the others, although it is refused.
        QCOMPARE(asked, hook == u"utf8" ? QStringList({"1", "2", "3", "4"}) : QStringList());
        // The text export with the same options is the reference, so both hooks have to describe
        // the same drawing.
        QCOMPARE(bytes, exportNote(document, options).toUtf8());
        QCOMPARE(exportPaperPagesUtf8(document.content.front(), options), bytes);
        QVERIFY(!bytes.contains("half a page"));
        QCOMPARE(int(bytes.count("<section ")), 4);
        // Streamed a page at a time, through the one buffer that the half page also passed.
        QBuffer streamed;
        streamed.open(QIODevice::WriteOnly);
        QVERIFY(writeNoteUtf8(streamed, document, options));
        QCOMPARE(streamed.data(), bytes);
        // A second block beside the paper sends the note down the ordinary export. Text, bytes and
        // stream must agree on that way too.
        document.content.push_back(paragraph(QStringLiteral("après")));
        QCOMPARE(exportNoteUtf8(document, options), exportNote(document, options).toUtf8());
        QBuffer notPaper;
        notPaper.open(QIODevice::WriteOnly);
        QVERIFY(writeNoteUtf8(notPaper, document, options));
        QCOMPARE(notPaper.data(), exportNote(document, options).toUtf8());
    }

    // A device that refuses a write stops the page there: what it took is the start of the
    // whole page's bytes, the answer is false, and no page after the refused one is drawn. The
    // limits fall in the head, in the second page and in the closing line.
    void refusedWriteStopsThePage_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QStringList>("drawn");
        // The room runs out before the first page, so no page may be drawn at all.
        QTest::newRow("head") << "head" << QStringList{};
        // Page 2 has to be drawn before its write can be refused, so it is in the list, while
        // pages 3 and 4 must not be.
        QTest::newRow("second page") << "Page 2 of" << QStringList{"1", "2"};
        QTest::newRow("closing line") << "</body>" << QStringList{"1", "2", "3", "4"};
        QTest::newRow("room for all") << "" << QStringList{"1", "2", "3", "4"};
    }
    void refusedWriteStopsThePage()
    {
        QFETCH(QString, where);
        QFETCH(QStringList, drawn);
        PageOptions options = richOptions(QStringLiteral("pictures/p.png"));
        options.title = QStringLiteral("Seiten");
        QStringList asked;
        options.pageDrawing = [](const Node &, int number, const Node &) -> std::optional<QString> {
            return QStringLiteral("<svg>%1</svg>").arg(number);
        };
        options.pageDrawingUtf8 = [&asked](QByteArray &out, const Node &, int number, const Node &) {
            asked.append(QString::number(number));
            out += QStringLiteral("<svg>%1</svg>").arg(number).toUtf8();
            return true;
        };
        const Node document = node(QStringLiteral("doc"), "{}", {richPaper()});
        const QByteArray whole = exportNoteUtf8(document, options);
        // Making the whole page has already called the hook four times. The list starts anew here,
        // so that it shows just what the limited write asked for.
        asked.clear();
        // A device with exactly as much room as the page has bytes must be enough. The other rows
        // place the limit a few bytes into the part they name.
        qsizetype limit = whole.size();
        if (where == u"head")
            limit = 10;
        else if (!where.isEmpty())
            limit = whole.indexOf(where.toUtf8()) + 3;
        QVERIFY(limit > 0);
        LimitedDevice device(limit);
        QCOMPARE(writeNoteUtf8(device, document, options), where.isEmpty());
        QCOMPARE(asked, drawn);
        QVERIFY(whole.startsWith(device.taken));
        QVERIFY(device.taken.size() <= limit);
        // Together with the check on the start of the bytes, this tells a write that was cut short
        // from one that got through.
        QCOMPARE(device.taken == whole, where.isEmpty());
    }

    // Pages drawn by jobs on workers reach the device in order with the bytes of the one-thread
    // writer: a page whose job the hook can't make falls to the writer's own drawing, and what a
    // job throws on its worker reaches the caller in its page's turn, the pages before it
    // written whole; a refused write stops it all the same way.
    void jobsOnWorkers_data()
    {
        QTest::addColumn<int>("workers");
        QTest::addColumn<QString>("stop");
        // One worker, a few and more than a small machine has cores: the outcome has to be the
        // same for all of them.
        for (const int workers : {1, 2, 8}) {
            QTest::addRow("%d workers", workers) << workers << "";
            QTest::addRow("%d workers, page 3 throws", workers) << workers << "throw";
            QTest::addRow("%d workers, page 3 refused", workers) << workers << "refuse";
        }
    }
    void jobsOnWorkers()
    {
        QFETCH(int, workers);
        QFETCH(QString, stop);
        PageOptions options = richOptions(QStringLiteral("pictures/p.png"));
        options.title = QStringLiteral("Seiten");
        // The drawing has a letter beyond ASCII, so its length in bytes differs from its length in
        // characters.
        const auto drawing = [](int number) { return QStringLiteral("<svg>%1 · ü</svg>").arg(number); };
        // Gives on the calling thread what the jobs give on theirs, with page 2 refused in both.
        // That makes the plain export a fair reference for the jobs.
        options.pageDrawing = [&drawing](const Node &, int number, const Node &) -> std::optional<QString> {
            if (number == 2)
                return std::nullopt;
            return drawing(number);
        };
        const bool throwing = stop == u"throw";
        // Called with a page, it returns a job that draws later on a worker. The job copies the
        // number and the flag, because the call is over by then; the drawing function is held by
        // reference and lives until the test ends.
        options.pageDrawingJobs = [&drawing, throwing](const Node &, int number,
                                                       const Node &) -> std::optional<PageDrawingJob> {
            if (number == 2)
                return std::nullopt;
            return [&drawing, number, throwing](QByteArray &out) {
                // Thrown inside the job, so the writer has to carry the exception from the worker
                // to the calling thread.
                if (throwing && number == 3)
                    throw std::invalid_argument("no page 3");
                out += drawing(number).toUtf8();
            };
        };
        const Node paper = richPaper();
        Node document = node(QStringLiteral("doc"), "{}", {paper, paper});
        document.content = {node(QStringLiteral("paper"), "{}", {})};
        // Four copies of four pages make 16, more than the largest number of workers, so some jobs
        // must wait for a worker to be free.
        for (int copy = 0; copy < 4; ++copy)
            for (const Node &page : paper.content)
                document.content.front().content.push_back(page);
        // The expected bytes are made in the throwing rows too, and there no exception is expected
        // from this call.
        const QByteArray whole = exportNoteUtf8(document, options);
        QCOMPARE(int(whole.count("<section ")), 16);
        if (stop.isEmpty()) {
            QBuffer file;
            file.open(QIODevice::WriteOnly);
            QVERIFY(writeNoteUtf8(file, document, options, workers));
            QCOMPARE(file.data(), whole);
            QVERIFY(whole.contains("aria-label=\"Page 2 of 16\"><svg xmlns="));
            return;
        }
        // Points into the opening tag of page 3. Searching back from there for the start of a
        // section gives the end of page 2, which is where the output must stop.
        const qsizetype third = whole.indexOf("data-page=\"3\"");
        if (throwing) {
            QBuffer file;
            file.open(QIODevice::WriteOnly);
            // The type of the exception has to survive the way between threads, not just the fact
            // that something failed.
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, writeNoteUtf8(file, document, options, workers));
            QCOMPARE(file.data(), whole.left(whole.lastIndexOf("<section ", third)));
            return;
        }
        // The room ends inside the opening tag of page 3, yet nothing of that page is expected on
        // the device: a page goes out in one write, and that write is refused as a whole.
        LimitedDevice device(third);
        QVERIFY(!writeNoteUtf8(device, document, options, workers));
        QCOMPARE(device.taken, whole.left(whole.lastIndexOf("<section ", third)));
    }

    void noteDispatch()
    {
        Node document = node(QStringLiteral("doc"), "{}",
                             {node(QStringLiteral("paper"), "{}", {node(QStringLiteral("paperPage"))})});
        // A document without any attributes must still be recognised as a paper note.
        document.attrs.reset();
        PageOptions options;
        options.title = QStringLiteral("T");
        // A document whose one child is a paper takes the page writer. With a paragraph beside it
        // the whole note is written the ordinary way, and no page sections appear.
        QCOMPARE(exportNote(document, options), exportPaperPages(document.content.front(), options));
        document.content.push_back(paragraph(QStringLiteral("after")));
        const QString mixed = exportNote(document, options);
        QVERIFY(!mixed.contains(QStringLiteral("paper-page")));
        QVERIFY(mixed.contains(QStringLiteral("after")));
    }

    // html5lib reads the whole page without an error; every page's svg, taken out, is
    // well-formed for xmllint and renders with rsvg-convert.
    void outsideReaders()
    {
        const Node paper = richPaper();
        const QString page = exportPaperPages(paper, richOptions(QStringLiteral("pictures/photo&co.png")));
        const htmloracle::Html5libResult parsed = htmloracle::html5lib(page, false);
        // A missing html5lib fails the test here, ahead of the check for parse errors, which would
        // otherwise see an empty list.
        QVERIFY(parsed.ran);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));

        QTemporaryDir dir;
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        // The picture goes into the folder that the SVG files are written to, since their address
        // for it is relative. Its name has an ampersand, so the file is found only if the escaped
        // address is read back correctly.
        QDir().mkpath(dir.filePath(QStringLiteral("pictures")));
        QVERIFY(picture.save(dir.filePath(QStringLiteral("pictures/photo&co.png"))));
        const QStringList svgs = svgElements(page);
        QCOMPARE(svgs.size(), 4);
        for (int i = 0; i < svgs.size(); ++i) {
            const QString path = dir.filePath(QStringLiteral("page%1.svg").arg(i + 1));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(svgs.at(i).toUtf8());
            file.close();
            QProcess lint;
            lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
            QVERIFY(lint.waitForFinished(60000));
            QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
            QProcess render;
            const QString png = dir.filePath(QStringLiteral("page%1.png").arg(i + 1));
            render.setWorkingDirectory(dir.path());
            render.start(QStringLiteral("rsvg-convert"), {QStringLiteral("-o"), png, path});
            QVERIFY(render.waitForFinished(60000));
            QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
            const QImage rendered(png);
            QVERIFY(!rendered.isNull());
            // Set this variable to an existing folder to keep the rendered pages for a look; the
            // temporary folder goes away with the test.
            if (qEnvironmentVariableIsSet("VELMORA_KEEP_PAPER_RENDER"))
                QFile::copy(png, qEnvironmentVariable("VELMORA_KEEP_PAPER_RENDER") +
                                     QStringLiteral("/page%1.png").arg(i + 1));
            if (i == 0) {
                // Ruling, ink and picture land where the page puts them.
                QCOMPARE(rendered.size(), QSize(612, 792));
                // Ruled lines lie at 72 and 96, so 84 is midway between them and must show the
                // bare cream tint.
                QCOMPARE(rendered.pixelColor(300, 84).name(),
                         QColor(0xFB, 0xF6, 0xE9).name()); // between lines
                // This is the middle of the picture, 380 + 160 / 2 and 80 + 120 / 2. The bounds
                // around its blue are wide, so small changes of colour in rendering don't matter,
                // but the grey box for a missing picture would fail.
                QVERIFY(rendered.pixelColor(460, 140).blue() > 150 &&
                        rendered.pixelColor(460, 140).red() < 100);
            }
        }
    }
};

VELM_TEST_MAIN(PaperPagesTest)

#include "tst_paperpages.moc"

} // namespace tst_paperpages
