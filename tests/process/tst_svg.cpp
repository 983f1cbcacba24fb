/*
 * Checks the SVG writer for process diagrams from its smallest parts up to whole pictures. Text
 * widths, wrapping, number formatting and path strings are compared with fixed values, font
 * metrics, Qt's formatting or a slower plain form of the same routine. Whole drawings are then
 * parsed back by elementsOf into a flat element list, which named and outlines filter so that
 * tests can count shapes, labels and connectors. Further tests hand the written files to outside
 * programs and compare the two writing modes byte for byte. Random cases use fixed seeds, so a
 * failing case comes back on the next run.
 */
#include "diagrams.h"

#include "process/model.h"
#include "process/outline.h"
#include "process/starters.h"
#include "process/svg.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace tst_svg {

using velm::process::Diagram;
using velm::process::Step;
namespace svg = velm::process::svg;

namespace {

// One start tag of a parsed picture, with its own text. The tree is flattened into a list in
// document order, so tests find elements by name and attributes rather than by walking parents.
struct Element {
    QString name;
    // Keyed by local name without a namespace prefix. A key that is absent means the element does
    // not carry that attribute itself, even if an enclosing group sets it; outlines relies on this
    // difference.
    QHash<QString, QString> attributes;
    QString text;
    int depth = 0;
};

// Every element of the picture in document order; fails the test when it is not well-formed.
QList<Element> elementsOf(const QString &picture)
{
    // A parse error discards what was collected and gives an empty list after a warning. The size
    // or isEmpty checks of the calling tests are what turn that into a failure, so check the list
    // before taking its first element.
    QList<Element> out;
    QXmlStreamReader xml(picture);
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The post-increment stores the depth before this element is entered, so the root gets
            // 0 and its children 1; the matching end tag takes the step back.
            Element element{xml.name().toString(), {}, {}, depth++};
            for (const QXmlStreamAttribute &attribute : xml.attributes())
                element.attributes.insert(attribute.name().toString(), attribute.value().toString());
            out.append(element);
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::Characters && !out.isEmpty()) {
            // Characters go to the element started last, not to the one that encloses them. That
            // is the same thing for a text element without children, and += joins content that the
            // reader delivers in several pieces.
            out.last().text += xml.text().toString();
        }
    }
    if (xml.hasError())
        qWarning() << "not well-formed:" << xml.errorString();
    return xml.hasError() ? QList<Element>() : out;
}

// Filters by tag name, and by one attribute's value when an attribute is given. An absent
// attribute reads as a null string, which equals an empty one, so naming an attribute without a
// value also matches elements that lack it.
QList<Element> named(const QList<Element> &elements, const QString &name, const QString &attribute = {},
                     const QString &value = {})
{
    QList<Element> out;
    for (const Element &element : elements)
        if (element.name == name && (attribute.isEmpty() || element.attributes.value(attribute) == value))
            out.append(element);
    return out;
}

// Builds a diagram from texts alone, one step for each, and normalizes it before use. No link is
// set here, yet twoStepChain expects a connector between two such steps. Tests that change shapes
// or notes afterwards normalize the result again.
Diagram chain(const QStringList &texts)
{
    Diagram d;
    for (const QString &text : texts)
        d.steps.append(velm::testing::step(text));
    return velm::process::normalized(d);
}

// The outline paths: those with a stroke-linejoin of their own.
QList<Element> outlines(const QList<Element> &elements)
{
    // Connector lines take their stroke-linejoin from the group around them and so are left out,
    // as are note marks and gate marks. What remains is one path for each step, which lets tests
    // index the result by step number.
    QList<Element> out;
    for (const Element &element : elements)
        if (element.name == "path" && element.attributes.contains("stroke-linejoin"))
            out.append(element);
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared. A slot whose name ends in _data
// is not a test itself: it fills the table of rows for the slot of the same name, which then runs
// once for each row. A renamed test needs its _data slot renamed with it.
class TestSvg : public QObject {
    Q_OBJECT
private slots:
    void widths_data();
    void widths();
    void asciiWidthsMatchTheFontMetrics();
    void wrapping_data();
    void wrapping();
    void longWordsAreCutWhereTheyFit();
    void rangeWrappingMatchesThePlainForm();
    void numbers_data();
    void numbers();
    void numbersAgreeWithQtFormatting();
    void paths_data();
    void paths();
    void twoStepChain();
    void colours_data();
    void colours();
    void endGateAndNoteMarks();
    void textIsEscapedAndSplit();
    void wayLabels();
    void tallFlag_data();
    void tallFlag();
    void outsideToolsReadEveryPicture();
    void oneBufferWritesThePlainBytes_data();
    void oneBufferWritesThePlainBytes();
};

void TestSvg::widths_data()
{
    // At size 1000 the width equals the font's own units of a thousandth of the size, so those
    // rows show raw glyph widths without rounding. The rows at size 14 show the scaled result.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("width");
    // H, e, l, l, o are 722 + 556 + 222 + 222 + 556 = 2278 units; times 14 / 1000 that is 31.9,
    // given as 32.
    QTest::newRow("Hello") << "Hello" << 14 << 32;
    QTest::newRow("empty") << "" << 14 << 0;
    QTest::newRow("CJK") << "\u6570" << 14 << 14;
    // The letter e alone is 556, so the combining accent must count as 0.
    QTest::newRow("combining adds nothing") << "e\u0301" << 1000 << 556;
    QTest::newRow("A umlaut") << "\u00c4" << 1000 << 722;
    QTest::newRow("e acute") << "\u00e9" << 1000 << 556;
    // The emoji is two UTF-16 units but one character, so it counts as one full em, not two. The
    // next row holds half of such a pair, which gets 556 instead.
    QTest::newRow("emoji") << "\U0001F600" << 1000 << 1000;
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << 1000 << 556;
    QTest::newRow("apostrophe and grave") << "'`" << 1000 << 191 + 333;
    // The dash and the ellipsis are 1000 units each and the bullet 350, which makes 2350.
    QTest::newRow("dashes and ellipsis") << "\u2014\u2026\u2022" << 1000 << 2350;
}

void TestSvg::widths()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(int, width);
    QCOMPARE(svg::textWidth(text, size), width);
}

void TestSvg::asciiWidthsMatchTheFontMetrics()
{
    // Nimbus Sans (URW's metric twin of Helvetica) from Debian's fonts-urw-base35.
    QString path;
    // The font package puts the metrics file in different folders, so both are tried; the test
    // needs just one of them.
    for (const QString &candidate : {QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm"),
                                     QStringLiteral("/usr/share/fonts/afm/urw-base35/NimbusSans-Regular.afm")})
        if (QFile::exists(candidate))
            path = candidate;
    if (path.isEmpty()) {
        // On CI a missing font is a failure, so the comparison can't drop out unnoticed; on a
        // developer's machine it is a skip.
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL("fonts-urw-base35 is missing: scripts/install-deps installs it");
        QSKIP("fonts-urw-base35 is not installed");
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QHash<QString, int> byName;
    QHash<int, int> byCode;
    // Matches glyph lines such as "C 65 ; WX 667 ; N A ;" and captures the code, the width and the
    // glyph name. Header and kerning lines don't match and are passed over.
    static const QRegularExpression metric(QStringLiteral("^C (-?\\d+) ; WX (\\d+) ; N (\\S+) ;"));
    while (!file.atEnd()) {
        const QRegularExpressionMatch match = metric.match(QString::fromLatin1(file.readLine()));
        if (!match.hasMatch())
            continue;
        byName.insert(match.captured(3), match.captured(2).toInt());
        // Glyphs outside the standard encoding have code -1 and overwrite each other under that
        // key. This does no harm, because the loop below looks up printable ASCII codes only; such
        // glyphs are reached through byName.
        byCode.insert(match.captured(1).toInt(), match.captured(2).toInt());
    }
    // Guards against a file that opens but hardly matches the pattern. The lookups below would
    // then return 0 for unknown keys.
    QVERIFY(byName.size() > 200);
    for (int code = 0x20; code <= 0x7e; ++code) {
        // The standard encoding puts quoteright and quoteleft at these two codes.
        const int expected = code == 0x27 ? byName.value("quotesingle") : code == 0x60 ? byName.value("grave")
                                                                                         : byCode.value(code);
        QVERIFY(expected > 0);
        QCOMPARE(svg::textWidth(QString(QChar(code)), 1000), expected);
    }
}

void TestSvg::wrapping_data()
{
    QTest::addColumn<QString>("text");
    // The width limit in pixels. A negative number stands for no limit, which wrapping() turns
    // into an empty optional.
    QTest::addColumn<double>("within");
    QTest::addColumn<QStringList>("lines");
    // At size 14 "Review the" is 70 wide and "the draft" 52. A limit of 60 therefore breaks after
    // the first word and keeps the other two together, while 50 in the next row separates them as
    // well.
    QTest::newRow("within 60") << "Review the draft" << 60.0 << QStringList{"Review", "the draft"};
    QTest::newRow("within 50") << "Review the draft" << 50.0 << QStringList{"Review", "the", "draft"};
    // A line feed always ends a line, so two in a row leave an empty line that still counts
    // towards the height.
    QTest::newRow("empty paragraph") << "a\n\nb" << 60.0 << QStringList{"a", "", "b"};
    QTest::newRow("leading space dropped") << " word" << 100.0 << QStringList{"word"};
    QTest::newRow("inner spaces kept") << "a  b" << 100.0 << QStringList{"a  b"};
    QTest::newRow("no limit") << "Review the draft\nnow" << -1.0 << QStringList{"Review the draft", "now"};
    // The character is wider than the limit. A line still takes at least one character, as
    // otherwise wrapping could not move forward.
    QTest::newRow("narrow one character") << "W" << 1.0 << QStringList{"W"};
    QTest::newRow("way label") << "Needs a second review by the team lead" << 140.0
                               << QStringList{"Needs a second review", "by the team lead"};
}

void TestSvg::wrapping()
{
    QFETCH(QString, text);
    QFETCH(double, within);
    QFETCH(QStringList, lines);
    // Way labels are set at size 12 and step texts at 14. The one label row is recognised by its
    // first word, so a new row starting with "Needs" would be measured at 12 too.
    const int size = text.startsWith("Needs") ? 12 : 14;
    const svg::WrappedText wrapped =
        svg::wrapText(text, within < 0 ? std::nullopt : std::optional<double>(within), size);
    QCOMPARE(wrapped.lines, lines);
    // Line height is 1.25 times the size, rounded up for each line before multiplying: 17.5
    // becomes 18 at size 14, and size 12 gives exactly 15. Three lines at 14 are thus 54 high, not
    // 53.
    QCOMPARE(wrapped.height, std::ceil(1.25 * size) * lines.size());
    int widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, svg::textWidth(line, size));
    // The reported width is that of the widest line, not the limit that was passed in.
    QCOMPARE(wrapped.width, double(widest));
    if (text == QLatin1String("Review the draft")) {
        // The unrounded widths are 69.2 and 51.4, so these values also show that textWidth rounds
        // up instead of to the nearest pixel.
        QCOMPARE(svg::textWidth("Review the", 14), 70);
        QCOMPARE(svg::textWidth("the draft", 14), 52);
    }
}

void TestSvg::longWordsAreCutWhereTheyFit()
{
    const QString word = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCD");
    const svg::WrappedText wrapped = svg::wrapText(word, 40.0, 14);
    QVERIFY(wrapped.lines.size() > 1);
    QCOMPARE(wrapped.lines.join(QString()), word);
    // Each piece is the longest prefix of what remained that fits: the plain search from the
    // longest prefix down must agree.
    QString rest = word;
    for (const QString &line : wrapped.lines) {
        // The last piece is all that remained, so there is no cut to check.
        if (line.size() == rest.size())
            break;
        // Stays 1 when not even two characters fit, in line with the rule that a line takes at
        // least one character.
        int j = 1;
        for (int k = int(rest.size()) - 1; k >= 2; --k) {
            if (svg::textWidth(rest.left(k), 14) <= 40) {
                j = k;
                break;
            }
        }
        QCOMPARE(line, rest.left(j));
        rest = rest.mid(j);
    }
    // A word from another device, a hundred thousand units long, is cut in linear time.
    const svg::WrappedText huge = svg::wrapText(QString(100000, u'm'), 40.0, 14);
    // An m is 833 units, or 11.66 pixels at size 14. Three take 35 and fit in 40, four take 47 and
    // don't, so there are 33333 full lines and one last line with the single m left over.
    QCOMPARE(huge.lines.size(), 100000 / 3 + 1);
}

void TestSvg::rangeWrappingMatchesThePlainForm()
{
    // Seeded random texts of words, runs of spaces, line feeds, words too long for any line, CJK,
    // combining marks and lone surrogates, wrapped at random widths (or none) and sizes.
    const QStringList pieces{QStringLiteral("a"), QStringLiteral("Review"), QStringLiteral("the"),
                             QStringLiteral("draft"), QStringLiteral(" "), QStringLiteral("  "),
                             QStringLiteral("\n"), QStringLiteral("\n\n"), QStringLiteral("averyveryverylongwordindeed"),
                             QStringLiteral("数据处理"), QStringLiteral("e\u0301"), QString(QChar(0xd800)),
                             QStringLiteral("\t"), QStringLiteral("W"), QString(24, u'm'), QString(3, u'i')};
    QRandomGenerator random(124);
    for (int i = 0; i < 4000; ++i) {
        QString text;
        // Takes 0 to 13 pieces, so empty texts come up as well.
        for (int n = int(random.bounded(14)); n > 0; --n)
            text += pieces[int(random.bounded(qint64(pieces.size())))];
        std::optional<double> width;
        // Five times in six there is a limit, drawn from -4 up to 156. Limits at or below zero are
        // passed on as real limits here, unlike in wrapping_data, so the two forms must also agree
        // where nothing fits.
        if (random.bounded(6))
            width = random.bounded(160.0) - 4;
        const int size = QList<int>{7, 12, 14}[int(random.bounded(3))];
        const svg::WrappedText ranges = svg::wrapText(text, width, size);
        // The plain form serves as the reference. A change to the wrapping rules has to be made in
        // both forms, or this comparison fails.
        const svg::WrappedText plain = svg::wrapText(text, width, size, svg::Writing::plain);
        QVERIFY2(ranges.lines == plain.lines && ranges.width == plain.width && ranges.height == plain.height,
                 qPrintable(QStringLiteral("text %1 at width %2, size %3: %4 against %5")
                                .arg(text.toHtmlEscaped(), width ? QString::number(*width) : QStringLiteral("none"))
                                .arg(size)
                                .arg(ranges.lines.join(u'|'), plain.lines.join(u'|'))));
    }
}

void TestSvg::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("12") << 12.0 << "12";
    // Rounding to tenths is floor(value * 10 + 0.5), so halves go up, towards positive infinity:
    // 122.5 + 0.5 gives 123 and thus 12.3. For -12.25 further down, -122.5 + 0.5 gives -122 and
    // thus -12.2.
    QTest::newRow("12.25") << 12.25 << "12.3";
    QTest::newRow("2.5") << 2.5 << "2.5";
    QTest::newRow("-0.06") << -0.06 << "-0.1";
    // -0.4 + 0.5 floors to 0, and the result must be written without a minus sign.
    QTest::newRow("-0.04") << -0.04 << "0";
    // Values too large for the writer, infinities and NaN come out as 0, so a path never holds
    // text that is not a plain decimal number.
    QTest::newRow("1e20") << 1e20 << "0";
    QTest::newRow("0.05") << 0.05 << "0.1";
    QTest::newRow("99.96") << 99.96 << "100";
    QTest::newRow("nan") << std::nan("") << "0";
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "0";
    QTest::newRow("-12.25") << -12.25 << "-12.2";
    QTest::newRow("-12.26") << -12.26 << "-12.3";
    QTest::newRow("123456789.04") << 123456789.04 << "123456789";
    // Together with the next row this brackets the negative end of the range: -8e17 is still
    // written in full, while -9e17 already becomes 0.
    QTest::newRow("-8e17") << -8e17 << "-800000000000000000";
    QTest::newRow("-9e17 is out of range") << -9e17 << "0";
}

void TestSvg::numbersAgreeWithQtFormatting()
{
    // The digits are written by hand; Qt's fixed formatting of the value rounded to tenths must
    // read the same, without its trailing ".0".
    QRandomGenerator random(71);
    for (int i = 0; i < 20000; ++i) {
        // Draws the exponent evenly from -3 up to 7, so values below 1 are as well covered as
        // values in the millions. Drawing the value itself evenly would give hardly any small
        // ones.
        const double magnitude = std::pow(10.0, random.bounded(10.0) - 3);
        const double value = (random.bounded(2) ? -1 : 1) * random.bounded(magnitude);
        // The same rounding rule as in the rows of numbers_data, done before formatting, so that
        // Qt's own treatment of halves has no say in the expected text.
        const double tenths = std::floor(value * 10 + 0.5);
        QString expected = QString::number(tenths / 10, 'f', 1);
        if (expected.endsWith(QLatin1String(".0")))
            expected.chop(2);
        if (expected == QLatin1String("-0"))
            expected = QStringLiteral("0");
        QCOMPARE(svg::number(value), expected);
    }
}

void TestSvg::numbers()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(svg::number(value), text);
}

void TestSvg::paths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The outline is drawn inside the box by half the stroke width, so the stroke does not stick
    // out: left 10 + 0.75 = 10.75 is written as 10.8 and right 110 - 0.75 = 109.25 as 109.3. Only
    // the first 42 characters are compared, which cover the top edge, one corner and the right
    // side.
    QTest::newRow("process") << svg::stepOutline("process", QRectF(10, 20, 100, 40), 14, 1.5).outline.left(42)
                             << "M17.8 20.8H102.3A7 7 0 0 1 109.3 27.8V52.3";
    QTest::newRow("decision") << svg::stepOutline("decision", QRectF(0, 0, 80, 60), 14, 1.5).outline
                              << "M40 0.8L79.3 30L40 59.3L0.8 30Z";
    // A stroke of 3 insets the box by 1.5 on each side and leaves 97 by 37; a radius of half that
    // height, 18.5, rounds the ends fully.
    QTest::newRow("end pill") << svg::stepOutline("end", QRectF(0, 0, 100, 40), 14, 3).outline
                              << svg::roundedRect(QRectF(1.5, 1.5, 97, 37), 18.5);
    // A shape name the writer does not know is drawn as a process step.
    // oneBufferWritesThePlainBytes_data uses the same made-up name in whole pictures.
    QTest::newRow("unknown shape") << svg::stepOutline("hexagon", QRectF(0, 0, 80, 60), 14, 1.5).outline
                                   << svg::stepOutline("process", QRectF(0, 0, 80, 60), 14, 1.5).outline;
    // The bars stand 7 inside the outline: 0.75 + 7 = 7.75 on the left and 119.25 - 7 = 112.25 on
    // the right.
    QTest::newRow("subprocess bars") << *svg::stepOutline("subprocess", QRectF(0, 0, 120, 50), 14, 1.5).inner
                                     << "M7.8 0.8V49.3M112.3 0.8V49.3";
    // The radius of 7 is cut to half the shorter side, here 5. The straight parts at top and
    // bottom then have no length but are still written.
    QTest::newRow("radius capped") << svg::roundedRect(QRectF(0, 0, 10, 40), 7)
                                   << "M5 0H5A5 5 0 0 1 10 5V35A5 5 0 0 1 5 40H5A5 5 0 0 1 0 35V5A5 5 0 0 1 5 0Z";
    // The line starts 2 after its first point and stops 7 before its last. The head in the next
    // row has its tip 2 before the end and its base 8 before, so line and head overlap by 1 and no
    // gap shows.
    QTest::newRow("connector line") << svg::connectorPaths({QPointF(0, 10), QPointF(50, 10)}).first << "M2 10L43 10";
    QTest::newRow("connector head") << svg::connectorPaths({QPointF(0, 10), QPointF(50, 10)}).second
                                    << "M48 10L42 13.6L42 6.4Z";
    // The same distances turned by a quarter: tip at 40 + 2, base at 40 + 8, and 3.6 to each side.
    QTest::newRow("upward head") << svg::connectorPaths({QPointF(30, 100), QPointF(30, 40)}).second
                                 << "M30 42L33.6 48L26.4 48Z";
    QTest::newRow("upward line") << svg::connectorPaths({QPointF(30, 100), QPointF(30, 40)}).first << "M30 98L30 47";
    // The first segment has no length and so no direction in which to move the start. The point
    // stays where it is, and the end is still shortened from 50 to 43.
    QTest::newRow("coinciding start") << svg::connectorPaths({QPointF(5, 5), QPointF(5, 5), QPointF(50, 5)}).first
                                      << "M5 5L5 5L43 5";
    // The mark ends at x 107, left of the subprocess bar at 112.3, so the two don't cross.
    QTest::newRow("subprocess note mark") << svg::noteMark("subprocess", QRectF(0, 0, 120, 50), 14)
                                          << "M99 12L107 4M101.8 4H107V9.2";
    // The last argument is the half-size: 50 - 6 to 50 + 6 across and 30 - 6 to 30 + 6 down. The
    // cross in the next row reaches only 4 to each side for a half-size of 5, as its arms run
    // diagonally.
    QTest::newRow("plus") << *svg::gateMark("parallelGate", 50, 30, 6) << "M44 30H56M50 24V36";
    QTest::newRow("cross") << *svg::gateMark("exclusiveGate", 50, 30, 5) << "M46 26L54 34M54 26L46 34";
    QTest::newRow("circle") << *svg::gateMark("inclusiveGate", 50, 30, 6) << "M44 30A6 6 0 1 0 56 30A6 6 0 1 0 44 30Z";
    QTest::newRow("no gate") << svg::gateMark("decision", 0, 0, 6).value_or("none") << "none";
    // The other outlines, in a whole box and one with fractions, as the first writer (which built a
    // string for every number and piece of path) wrote them.
    const QRectF whole(10, 20, 100, 40);
    // With these numbers the edges fall between tenths, as in 3.3 + 0.75 = 4.05, so the rows also
    // fix when values are rounded and not just the geometry.
    const QRectF fractions(3.3, 7.7, 131.45, 57.05);
    const auto outline = [](const char *shape, const QRectF &box) {
        return svg::stepOutline(QString::fromLatin1(shape), box, 14, 1.5);
    };
    // The slant is 11 wide here and in the next row, although the two boxes differ in height:
    // 21.75 - 10.75 and 15.05 - 4.05.
    QTest::newRow("input/output") << outline("inputOutput", whole).outline << "M21.8 20.8H109.3L98.3 59.3H10.8Z";
    QTest::newRow("input/output, fractions") << outline("inputOutput", fractions).outline
                                             << "M15.1 8.5H134L123 64H4.1Z";
    QTest::newRow("document") << outline("document", whole).outline
                              << "M10.8 20.8H109.3V55C92.8 48.3 76.4 48.3 60 55C43.6 60.9 27.2 60.9 10.8 55Z";
    QTest::newRow("document, fractions")
        << outline("document", fractions).outline
        << "M4.1 8.5H134V59.8C112.3 53.1 90.7 53.1 69 59.8C47.4 65.7 25.7 65.7 4.1 59.8Z";
    QTest::newRow("database") << outline("database", whole).outline
                              << "M10.8 24.8A49.3 4 0 0 1 109.3 24.8V55.3A49.3 4 0 0 1 10.8 55.3Z";
    QTest::newRow("database rim") << outline("database", whole).inner.value_or("none")
                                  << "M10.8 24.8A49.3 4 0 0 0 109.3 24.8";
    QTest::newRow("database, fractions") << outline("database", fractions).outline
                                         << "M4.1 12.5A65 4 0 0 1 134 12.5V60A65 4 0 0 1 4.1 60Z";
    QTest::newRow("database rim, fractions") << outline("database", fractions).inner.value_or("none")
                                             << "M4.1 12.5A65 4 0 0 0 134 12.5";
    // The round end has half the inner height as its radius, 38.5 / 2 = 19.25, and so begins at
    // 109.25 - 19.25 = 90.
    QTest::newRow("delay") << outline("delay", whole).outline << "M10.8 20.8H90A19.3 19.3 0 0 1 90 59.3H10.8Z";
    QTest::newRow("delay, fractions") << outline("delay", fractions).outline
                                      << "M4.1 8.5H106.2A27.8 27.8 0 0 1 106.2 64H4.1Z";
    QTest::newRow("start") << outline("start", whole).outline
                           << "M30 20.8H90A19.3 19.3 0 0 1 109.3 40V40A19.3 19.3 0 0 1 90 59.3H30A19.3 19.3 0 0 1 "
                              "10.8 40V40A19.3 19.3 0 0 1 30 20.8Z";
    QTest::newRow("start, fractions")
        << outline("start", fractions).outline
        << "M31.8 8.5H106.2A27.8 27.8 0 0 1 134 36.2V36.2A27.8 27.8 0 0 1 106.2 64H31.8A27.8 27.8 0 0 1 4.1 "
           "36.2V36.2A27.8 27.8 0 0 1 31.8 8.5Z";
    QTest::newRow("no inner figure") << outline("delay", whole).inner.value_or("none") << "none";
}

void TestSvg::paths()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(path, expected);
}

void TestSvg::twoStepChain()
{
    const Diagram d = chain({"A", "B"});
    const svg::Drawing picture = svg::drawing(d);
    const QList<Element> elements = elementsOf(picture.svg);
    QVERIFY(!elements.isEmpty());
    const Element &root = elements.first();
    QCOMPARE(root.name, QStringLiteral("svg"));
    QCOMPARE(root.attributes.value("role"), QStringLiteral("img"));
    // The label for screen readers must be the same description that the model gives for the
    // diagram.
    QCOMPARE(root.attributes.value("aria-label"), "Process diagram: " + velm::process::description(d));
    QCOMPARE(root.attributes.value("viewBox"),
             "0 0 " + root.attributes.value("width") + " " + root.attributes.value("height"));
    const QList<Element> groups = named(elements, "g");
    // The connector lines and the arrowheads. A group for way labels is added only when there are
    // labels, as wayLabels shows.
    QCOMPARE(groups.size(), 2);
    // Inside the two groups: one line and one arrowhead.
    QCOMPARE(picture.svg.count("</g>"), 2);
    QVERIFY(picture.svg.contains(QRegularExpression("<g fill=\"none\"[^>]*><path d=\"M[^\"]*\"/></g><g fill=\"#9AA0A8\"><path d=\"M[^\"]*Z\"/></g>")));
    QCOMPARE(outlines(elements).size(), 2);
    const QList<Element> texts = named(elements, "text");
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts[0].text, QStringLiteral("A"));
    // The picture is written as one line without line feeds.
    QVERIFY(!picture.svg.contains('\n'));

    // One step: both connector groups, empty.
    const svg::Drawing single = svg::drawing(chain({"Only"}));
    // The groups are written even when there is nothing to connect. The Python script in
    // outsideToolsReadEveryPicture takes the first two groups by position and depends on that.
    QVERIFY(single.svg.contains(
        "<g fill=\"none\" stroke=\"#9AA0A8\" stroke-width=\"1.5\" stroke-linejoin=\"round\"></g><g fill=\"#9AA0A8\"></g>"));
}

void TestSvg::colours_data()
{
    QTest::addColumn<QString>("color");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QString>("stroke");
    QTest::addColumn<QString>("text");
    // A filled step uses its strong colour for both fill and stroke, with white text. An unfilled
    // one has a pale fill, the strong colour as stroke and dark text; a step without a colour is
    // grey.
    QTest::newRow("blue filled") << "blue" << true << "#3B82C4" << "#3B82C4" << "#FFFFFF";
    QTest::newRow("blue") << "blue" << false << "#E8F2FB" << "#3B82C4" << "#1D1D1F";
    QTest::newRow("none") << "" << false << "#F0F1F3" << "#7A7F87" << "#1D1D1F";
}

void TestSvg::colours()
{
    QFETCH(QString, color);
    QFETCH(bool, filled);
    QFETCH(QString, fill);
    QFETCH(QString, stroke);
    QFETCH(QString, text);
    Diagram d = chain({"A"});
    d.steps[0].color = color;
    d.steps[0].filled = filled;
    const QList<Element> elements = elementsOf(svg::drawing(d).svg);
    const QList<Element> outline = outlines(elements);
    QCOMPARE(outline.size(), 1);
    QCOMPARE(outline[0].attributes.value("fill"), fill);
    QCOMPARE(outline[0].attributes.value("stroke"), stroke);
    QCOMPARE(outline[0].attributes.value("stroke-width"), QStringLiteral("1.5"));
    QCOMPARE(named(elements, "text").at(0).attributes.value("fill"), text);
}

void TestSvg::endGateAndNoteMarks()
{
    Diagram d = chain({"Go", "", "Both", "Done"});
    d.steps[1].shape = QStringLiteral("parallelGate");
    d.steps[2].shape = QStringLiteral("parallelGate");
    d.steps[3].shape = QStringLiteral("end");
    d.steps[0].note = QStringLiteral("velmora://note/0190a000-0000-7000-8000-000000000001");
    // Normalizes again, because shapes and a note were changed after chain had done it.
    d = velm::process::normalized(d);
    const QList<Element> elements = elementsOf(svg::drawing(d).svg);
    const QList<Element> outline = outlines(elements);
    QCOMPARE(outline.size(), 4);
    // The end step has a stroke of 3, against 1.5 for an ordinary one.
    QCOMPARE(outline[3].attributes.value("stroke-width"), QStringLiteral("3"));
    const QList<Element> marks = named(elements, "path", "stroke-linecap", "round");
    QStringList widths;
    for (const Element &mark : marks)
        widths << mark.attributes.value("stroke-width");
    // In step order: the note mark on the first step, the gate mark of the gate without text, then
    // the thinner gate mark of the gate with text.
    QCOMPARE(widths, (QStringList{"1.25", "2.25", "1.75"}));
    // The gate without text draws a plus of half-size 6 and no text; the one with text, 5.
    QVERIFY(QRegularExpression("^M[-\\d.]+ [-\\d.]+H").match(marks[1].attributes.value("d")).hasMatch());
    QStringList texts;
    for (const Element &text : named(elements, "text"))
        texts << text.text;
    QCOMPARE(texts, (QStringList{"Go", "Both", "Done"}));
}

void TestSvg::textIsEscapedAndSplit()
{
    Diagram d = chain({"a < b & \"c\"\nsecond"});
    const svg::Drawing picture = svg::drawing(d);
    QVERIFY(picture.svg.contains(">a &lt; b &amp; &quot;c&quot;</text>"));
    const QList<Element> texts = named(elementsOf(picture.svg), "text");
    QCOMPARE(texts.size(), 2);
    // Two lines of one step are a line height apart, ceil(1.25 * 14) = 18.
    QCOMPARE(texts[1].attributes.value("y").toDouble() - texts[0].attributes.value("y").toDouble(), 18.0);
    QCOMPARE(texts[0].attributes.value("x"), texts[1].attributes.value("x"));
    // Nothing in the picture refers outside it.
    QVERIFY(!picture.svg.contains("href"));
    QVERIFY(!picture.svg.contains("url("));
}

void TestSvg::wayLabels()
{
    Diagram d;
    d.steps = {velm::testing::step("Draft", "a"), velm::testing::step("Check", "b", "decision"),
               velm::testing::step("Publish", "c")};
    // One way skips nothing and goes on to the third step, the other leads back to the first, so
    // forward and backward connectors both carry a label.
    d.steps[1].links = QList<velm::process::Link>{{QStringLiteral("c"), QStringLiteral("Needs a second review by the team lead")},
                                                  {QStringLiteral("a"), QStringLiteral("No")}};
    d = velm::process::normalized(d);
    const svg::Drawing picture = svg::drawing(d);
    const QList<Element> elements = elementsOf(picture.svg);
    const QList<Element> groups = named(elements, "g", "font-size", "12");
    QCOMPARE(groups.size(), 1);
    QStringList labels;
    QList<double> ys;
    for (const Element &e : elements) {
        // Step texts carry a fill of their own, while way labels don't, so its absence picks out
        // the labels.
        if (e.name == "text" && !e.attributes.contains("fill")) {
            labels << e.text;
            ys << e.attributes.value("y").toDouble();
        }
    }
    QCOMPARE(labels, (QStringList{"Needs a second review", "by the team lead", "No"}));
    QCOMPARE(ys[1] - ys[0], 15.0);
    // The whole label is 217 wide and breaks at the limit of 140 into lines of 125 and 89. The
    // space kept for it adds 4 to the width and 2 to the height: 125 + 4 = 129 and 2 * 15 + 2 =
    // 32.
    const svg::WrappedText wrapped = svg::wrapText("Needs a second review by the team lead", 140.0, 12);
    QCOMPARE(svg::textWidth("Needs a second review by the team lead", 12), 217);
    QCOMPARE(svg::textWidth("Needs a second review", 12), 125);
    QCOMPARE(svg::textWidth("by the team lead", 12), 89);
    QCOMPARE(QSizeF(std::ceil(wrapped.width) + 4, std::ceil(wrapped.height) + 2), QSizeF(129, 32));
}

void TestSvg::tallFlag_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("tall");
    QTest::newRow("wide and tall") << 1360.0 << 2000.0 << true;
    // The limit itself is not yet tall; the next row, one pixel higher, is.
    QTest::newRow("exactly 960") << 600.0 << 960.0 << false;
    QTest::newRow("961") << 600.0 << 961.0 << true;
}

void TestSvg::tallFlag()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(bool, tall);
    QCOMPARE(svg::isTall(width, height), tall);
    // A long chain downwards is tall, as its own size says.
    QStringList many;
    for (int i = 0; i < 60; ++i)
        many << QStringLiteral("Step %1").arg(i);
    Diagram d = chain(many);
    d.direction = velm::process::Direction::down;
    const svg::Drawing picture = svg::drawing(d);
    const Element root = elementsOf(picture.svg).first();
    // The flag must agree with the size written on the root element, so a reader of the file comes
    // to the same answer as the caller of drawing.
    QCOMPARE(picture.tall, svg::isTall(root.attributes.value("width").toDouble(), root.attributes.value("height").toDouble()));
    QVERIFY(picture.tall);
}

void TestSvg::outsideToolsReadEveryPicture()
{
    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    const QString rsvg = QStandardPaths::findExecutable("rsvg-convert");
    const QString python = QStandardPaths::findExecutable("python3");
    if (xmllint.isEmpty() || rsvg.isEmpty() || python.isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL("xmllint, rsvg-convert or python3 is missing: scripts/install-deps installs them");
        QSKIP("xmllint, rsvg-convert or python3 is not installed");
    }
    QList<Diagram> diagrams;
    for (int index : velm::process::templateIndexes())
        diagrams << velm::process::normalized(velm::process::starterDiagram(index));
    QRandomGenerator random(24);
    for (int i = 0; i < 200; ++i)
        diagrams << velm::testing::randomDiagram(random);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QStringList expected;
    for (int i = 0; i < diagrams.size(); ++i) {
        const Diagram &d = diagrams[i];
        const svg::Drawing picture = svg::drawing(d);
        QFile file(folder.filePath(QStringLiteral("%1.svg").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(picture.svg.toUtf8());
        file.close();
        const qsizetype routes = d.connections().size();
        // One line for the Python script: the file's number, its count of steps and its count of
        // connections. The number is also the file name.
        expected << QStringLiteral("%1 %2 %3").arg(i).arg(d.steps.size()).arg(routes);
    }
    QProcess lint;
    QStringList files;
    for (int i = 0; i < diagrams.size(); ++i)
        files << folder.filePath(QStringLiteral("%1.svg").arg(i));
    lint.start(xmllint, QStringList{"--noout"} + files);
    QVERIFY(lint.waitForFinished(120000));
    // One call checks all files, and xmllint's own error text becomes the failure message.
    QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
    // The three templates and every seventh random diagram render to a picture; VELMORA_SAVE_SHOTS
    // names a folder to keep the templates' pictures in, to look at.
    const QString keep = qEnvironmentVariable("VELMORA_SAVE_SHOTS");
    // Visits 0, 1, 2 and then 9, 16, 23 and so on: the templates one by one, then a sample, since
    // rendering starts a new process for each picture.
    for (int i = 0; i < diagrams.size(); i += i < 2 ? 1 : 7) {
        const QString png = i < 3 && !keep.isEmpty() ? QDir(keep).filePath(QStringLiteral("template-%1.png").arg(i))
                                                     : folder.filePath(QStringLiteral("%1.png").arg(i));
        QProcess render;
        render.start(rsvg, {"-o", png, files[i]});
        QVERIFY(render.waitForFinished(60000));
        QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
        // A converter can report success and still leave next to nothing, so the size of the file
        // is checked too.
        QVERIFY(QFileInfo(png).size() > 100);
    }
    // Python's XML reader counts one outline per step and one line and arrowhead per route.
    const QString script = QStringLiteral(R"PY(
import sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
folder = sys.argv[1]
for line in sys.stdin:
    i, steps, routes = map(int, line.split())
    root = ET.parse(f'{folder}/{i}.svg').getroot()
    groups = [g for g in root if g.tag == ns + 'g']
    outlines = [p for p in root if p.tag == ns + 'path' and p.get('stroke-linejoin') == 'round']
    lines = len(list(groups[0])); heads = len(list(groups[1]))
    if (len(outlines), lines, heads) != (steps, routes, routes):
        print(i, len(outlines), lines, heads, steps, routes)
)PY");
    QProcess count;
    count.start(python, {"-c", script, folder.path()});
    QVERIFY(count.waitForStarted());
    count.write(expected.join('\n').toUtf8() + "\n");
    // The script reads until its input ends. Without closing the channel it would wait for more
    // lines and the test would run into its time limit.
    count.closeWriteChannel();
    QVERIFY(count.waitForFinished(120000));
    // Errors are compared first, so that a Python traceback shows up in the failure message. The
    // script prints a line only for a picture whose counts differ, hence empty output means that
    // all agree.
    QCOMPARE(count.readAllStandardError(), QByteArray());
    QCOMPARE(count.readAllStandardOutput(), QByteArray());
}

void TestSvg::oneBufferWritesThePlainBytes_data()
{
    QTest::addColumn<Diagram>("diagram");
    QTest::newRow("no steps") << velm::process::normalized(Diagram());
    QTest::newRow("two-step chain") << chain({"A", "B"});
    for (int index : velm::process::templateIndexes())
        QTest::addRow("template %d", index) << velm::process::normalized(velm::process::starterDiagram(index));

    // Every shape, filled and not, with a note, and texts that the escape changes: the five
    // characters, refused controls, lone surrogates and noncharacters, next to texts it keeps.
    // Each class on its own, so that a check the writer leaves out shows.
    const QStringList texts{QStringLiteral("a < b"),
                            QStringLiteral("c & d"),
                            QStringLiteral("e > f"),
                            QStringLiteral("say \"hi\""),
                            QStringLiteral("it's"),
                            QStringLiteral("bell\u0007"),
                            QStringLiteral("next\u0085line"),
                            QStringLiteral("delete\u007f"),
                            QStringView(u"lone \xd800 high").toString(),
                            QStringLiteral("lone ") + QChar(0xdc00) + QStringLiteral(" low"),
                            QStringView(u"nonchar \xfdd0").toString(),
                            QStringView(u"nonchar \xfffe").toString(),
                            QStringView(u"nonchar \xffff").toString(),
                            QStringView(u"pair \U0001FFFE").toString(),
                            QStringView(u"pair \U0001F600").toString(),
                            QStringLiteral("tab\tcarriage\rreturn"),
                            QStringLiteral("Überprüfen ✓ 数据"),
                            QString(),
                            QStringLiteral("plain words that wrap over more than one line of the box")};
    const QStringList shapes = velm::process::shapeNames() + QStringList{QStringLiteral("hexagon")};
    Diagram marks;
    // Runs to the end of the longer list while the shorter one starts over, so each text and each
    // shape is used at least once.
    const int count = int(std::max(texts.size(), shapes.size()));
    for (int i = 0; i < count; ++i) {
        Step step = velm::testing::step(texts[i % texts.size()], QStringLiteral("m%1").arg(i), shapes[i % shapes.size()]);
        step.color = velm::process::colorNames()[i % 8];
        step.filled = i % 2 == 1;
        // Two steps in three get a note, so the drawings hold steps with and without the mark.
        if (i % 3 != 2)
            step.note = QStringLiteral("0190b6c4-1d2e-7a3b-8c4d-5e6f708192a3");
        marks.steps.append(step);
    }
    // The last step gets no links of its own. The others have a labelled way to the next step and
    // an unlabelled one to step i * 5 modulo count, which for i = 0 is the step itself.
    for (int i = 0; i + 1 < count; ++i)
        marks.steps[i].links = QList<velm::process::Link>{{QStringLiteral("m%1").arg(i + 1), texts[(i + 3) % texts.size()]},
                                                          {QStringLiteral("m%1").arg((i * 5) % count), std::nullopt}};
    QTest::newRow("shapes, marks and escapes") << velm::process::normalized(marks);
    marks.direction = velm::process::Direction::down;
    QTest::newRow("shapes, marks and escapes down") << velm::process::normalized(marks);

    // The largest diagram: repeated way labels, each wrapped once by the one-buffer writer.
    Diagram largest;
    for (int i = 0; i < 100; ++i) {
        largest.steps.append(velm::testing::step(
            QStringLiteral("Step %1 checks the order\nand writes the result\nto the ledger").arg(i + 1),
            QStringLiteral("s%1").arg(i), i % 10 == 3 ? QStringLiteral("decision") : QStringLiteral("process")));
    }
    for (int i = 0; i < 100; ++i) {
        QList<velm::process::Link> links;
        // Ways lead 7, 14 and so on up to 56 steps ahead, wrapping round after 100. The eight
        // targets of a step thus differ from each other and from the step, which gives 800 ways
        // with only eight different labels.
        for (int k = 1; k <= 8; ++k)
            links.append({QStringLiteral("s%1").arg((i + k * 7) % 100), QStringLiteral("way %1").arg(k)});
        largest.steps[i].links = links;
    }
    QTest::newRow("largest") << velm::process::normalized(largest);

    QRandomGenerator random(71);
    for (int i = 0; i < 60; ++i)
        QTest::addRow("random %d", i) << velm::testing::randomDiagram(random, i < 50 ? 12 : 40);
}

void TestSvg::oneBufferWritesThePlainBytes()
{
    QFETCH(Diagram, diagram);
    const svg::Drawing fast = svg::drawing(diagram);
    const svg::Drawing plain = svg::drawing(diagram, svg::Writing::plain);
    // The plain form is the reference for the one-buffer writer, so a change to the output has to
    // be made in both.
    QCOMPARE(fast.svg, plain.svg);
    QCOMPARE(fast.tall, plain.tall);
    // Two equal outputs could both be broken or empty; parsing one of them rules that out.
    QVERIFY(!elementsOf(fast.svg).isEmpty());
}

// The class is declared in a .cpp file, so the code that moc generates for Q_OBJECT has to be
// included here, after the class.
VELM_TEST_MAIN(TestSvg)

#include "tst_svg.moc"

} // namespace tst_svg
