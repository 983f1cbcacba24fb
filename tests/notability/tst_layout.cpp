// The page layout of an export: the paper texts from the first page or the paper, the stacking
// of pages into one strip, and the decimal texts of line spacings checked with Python.
#include "notability/layout.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <bit>
#include <cmath>
#include <limits>

// This has to stand at global scope, since the macro specialises a template of Qt's own, and
// before the test class, whose addColumn and QFETCH store a Paper in the data table.
Q_DECLARE_METATYPE(velm::paper::Paper)

namespace tst_layout {

namespace notability = velm::notability;
namespace paper = velm::paper;
using namespace velm::testing::plist;

namespace {

// Arguments left out stay nullopt rather than becoming an empty name or zero, which is what lets
// the rows below test the fallback from page to paper.
paper::PaperPage page(double w, double h, std::optional<QString> templateName = std::nullopt,
                      std::optional<double> spacing = std::nullopt)
{
    paper::PaperPage p;
    p.size = QSizeF(w, h);
    p.templateName = std::move(templateName);
    p.spacing = spacing;
    return p;
}

// An empty pair of braces skips an optional argument: paperOf({page(612, 792, "ruled")}, {}, {},
// 30.0) sets the paper's spacing and leaves its size and template unset.
paper::Paper paperOf(std::vector<paper::PaperPage> pages, std::optional<QString> size = std::nullopt,
                     std::optional<QString> templateName = std::nullopt, std::optional<double> spacing = std::nullopt)
{
    paper::Paper p;
    p.pages = std::move(pages);
    p.size = std::move(size);
    p.templateName = std::move(templateName);
    p.spacing = spacing;
    return p;
}

// Digits of the mantissa without sign, point, leading or trailing zeros.
int significantDigits(QString text)
{
    // The exponent goes first so that its digits are not counted: "1.5e-07" is cut to "1.5" and
    // gives 2.
    const qsizetype e = text.indexOf(u'e');
    if (e >= 0)
        text.truncate(e);
    text.remove(u'-').remove(u'.');
    // With the point already gone, one loop takes the zeros on both sides of it: "0.025" has
    // become "0025" and ends as "25".
    while (text.startsWith(u'0'))
        text.remove(0, 1);
    // Trailing zeros only show magnitude, so "100.0" and "1e+02" both count 1. A text of nothing
    // but zeros counts 0.
    while (text.endsWith(u'0'))
        text.chop(1);
    return int(text.size());
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT

private slots:
    void paperTexts_data()
    {
        QTest::addColumn<paper::Paper>("paper");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("orientation");
        QTest::addColumn<QString>("style");
        // Without pages the paper's name decides the size and the orientation is portrait. The
        // rows show that "ipad" maps to a3 and that an unknown or absent name gives a4.
        QTest::newRow("no pages, letter") << paperOf({}, "letter") << "letter" << "portrait" << "None:false:true:0.0";
        QTest::newRow("no pages, ipad") << paperOf({}, "ipad") << "a3" << "portrait" << "None:false:true:0.0";
        // No spacing is given here, so the grid gets a default of 20 points, and 20 / 72 is
        // 0.2777778. Ruled paper defaults to 24, giving 0.3333333.
        QTest::newRow("no pages, unknown name") << paperOf({}, "folio", "grid") << "a4" << "portrait"
                                                << "Grid:false:true:0.2777778";
        QTest::newRow("no pages, no name") << paperOf({}) << "a4" << "portrait" << "None:false:true:0.0";
        QTest::newRow("no pages, a5 ruled") << paperOf({}, "a5", "ruled") << "a5" << "portrait"
                                            << "Lines:false:true:0.3333333";
        // The dimensions of the first page win over the paper's name, here "a5".
        QTest::newRow("612 x 792") << paperOf({page(612, 792)}, "a5") << "letter" << "portrait" << "None:false:true:0.0";
        QTest::newRow("792 x 612") << paperOf({page(792, 612)}) << "letter" << "landscape" << "None:false:true:0.0";
        QTest::newRow("595 x 842") << paperOf({page(595, 842)}) << "a4" << "portrait" << "None:false:true:0.0";
        // The ratio 0.7 is nearer to a4's 0.707 than to legal's 0.607, yet legal is expected, so
        // the proportions alone do not pick the size. The landscape second page has no influence.
        QTest::newRow("700 x 1000") << paperOf({page(700, 1000), page(792, 612)}) << "legal" << "portrait"
                                    << "None:false:true:0.0";
        // Landscape needs a width greater than the height, so equal sides count as portrait.
        QTest::newRow("square") << paperOf({page(800, 800)}) << "letter" << "portrait" << "None:false:true:0.0";
        // The page names a template but no spacing, so the paper's 30 applies: 30 / 72 is
        // 0.4166667.
        QTest::newRow("ruled page, paper spacing") << paperOf({page(612, 792, "ruled")}, {}, {}, 30.0) << "letter"
                                                   << "portrait" << "Lines:false:true:0.4166667";
        QTest::newRow("ruled page, no spacing") << paperOf({page(612, 792, "ruled")}) << "letter" << "portrait"
                                                << "Lines:false:true:0.3333333";
        // Both levels set both values and the page wins twice: "ruled" over "grid", and 28.8 / 72
        // = 0.4 over the paper's 10.
        QTest::newRow("page spacing wins") << paperOf({page(612, 792, "ruled", 28.8)}, {}, "grid", 10.0) << "letter"
                                           << "portrait" << "Lines:false:true:0.4";
        QTest::newRow("paper template") << paperOf({page(612, 792)}, {}, "dot") << "letter" << "portrait"
                                        << "Dots:false:true:0.2777778";
        // Template and spacing fall back separately: the template comes from the page, while the
        // spacing of 36 comes from the paper and gives 0.5.
        QTest::newRow("page template first") << paperOf({page(612, 792, "engineering")}, {}, "dot", 36.0) << "letter"
                                             << "portrait" << "Grid:false:true:0.5";
        // Only the first page is asked for a template. It has none and neither has the paper, so
        // the ruled second page does not count.
        QTest::newRow("later page's template") << paperOf({page(612, 792), page(612, 792, "ruled", 24)}) << "letter"
                                               << "portrait" << "None:false:true:0.0";
    }

    void paperTexts()
    {
        QFETCH(paper::Paper, paper);
        QFETCH(QString, size);
        QFETCH(QString, orientation);
        QFETCH(QString, style);
        const notability::Layout layout = notability::layoutOf(paper);
        QCOMPARE(layout.paperSize, size);
        QCOMPARE(layout.orientation, orientation);
        QCOMPARE(layout.paperStyle, style);
        QCOMPARE(layout.legacyStyle, QStringLiteral("Legacy:13"));
        // There is one offset and one scale per page, so the rows without pages expect both lists
        // to be empty.
        QCOMPARE(layout.pageOffsets.size(), paper.pages.size());
        QCOMPARE(layout.pageScales.size(), paper.pages.size());
    }

    void styleTexts_data()
    {
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<QString>("text");
        QTest::newRow("ruled 24") << "ruled" << 24.0 << "Lines:false:true:0.3333333";
        QTest::newRow("grid 20") << "grid" << 20.0 << "Grid:false:true:0.2777778";
        QTest::newRow("engineering 36") << "engineering" << 36.0 << "Grid:false:true:0.5";
        // A blank page has no lines to space, so the 20 is ignored and the text ends in 0.0.
        QTest::newRow("blank") << "blank" << 20.0 << "None:false:true:0.0";
        QTest::newRow("dot 18") << "dot" << 18.0 << "Dots:false:true:0.25";
        QTest::newRow("dot 72") << "dot" << 72.0 << "Dots:false:true:1.0";
        // 0.000005 / 72 is about 0.00000007, which rounds to 0.0000001 at seven decimals and is
        // then written with an exponent.
        QTest::newRow("ruled 0.000005") << "ruled" << 0.000005 << "Lines:false:true:1e-07";
        // Template names match whole and with their case. "Ruled", "dotted" and the empty name all
        // give the text of a blank page, even with a spacing.
        QTest::newRow("Ruled") << "Ruled" << 24.0 << "None:false:true:0.0";
        QTest::newRow("dotted") << "dotted" << 24.0 << "None:false:true:0.0";
        QTest::newRow("empty") << "" << 24.0 << "None:false:true:0.0";
    }

    void styleTexts()
    {
        QFETCH(QString, templateName);
        QFETCH(double, spacing);
        QFETCH(QString, text);
        QCOMPARE(notability::paperStyleText(templateName, spacing), text);
    }

    void decimalTexts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0.0";
        // Whole numbers keep a ".0", as Python writes its floats.
        QTest::newRow("2") << 2.0 << "2.0";
        QTest::newRow("-3") << -3.0 << "-3.0";
        QTest::newRow("0.25") << 0.25 << "0.25";
        QTest::newRow("1e-07") << 1e-07 << "1e-07";
        QTest::newRow("0.3333333") << 0.3333333 << "0.3333333";
        // From here up the expected form has an exponent, with a sign and at least two digits, as
        // in 1e-07 above.
        QTest::newRow("1e+16") << 1e16 << "1e+16";
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "inf";
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-inf";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
    }

    void decimalTexts()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(notability::decimalText(value), text);
    }

    // Python reads each text back as the same double, and its repr needs as many digits.
    void decimalTextsReadBackInPython()
    {
        QRandomGenerator random(1640);
        // Among these are the smallest positive double, 5e-324, and the largest finite one, the
        // two ends of the range.
        std::vector<double> values{0.1, 1.0 / 3, 123456789012345680.0, 5e-324, 1.7976931348623157e308, 0.4, 100.0};
        for (int i = 0; i < 300; ++i) {
            // Random bit patterns reach every exponent, unlike random fractions. Patterns that
            // happen to be infinite or NaN are dropped, as they have no digits to compare.
            const double v = std::bit_cast<double>(random.generate64());
            if (std::isfinite(v))
                values.push_back(v);
            // Seven decimals is the precision of the spacings in the style texts.
            values.push_back(std::round(random.generateDouble() * 1e7) / 1e7);
            values.push_back(random.generateDouble() * std::pow(10.0, random.bounded(-30, 30)));
        }
        // hexes, texts and values share their index. Each double travels as the hex of its eight
        // bytes, so no number formatting in the JSON can alter it: 1.0 is 3ff0000000000000.
        QJsonArray hexes;
        QJsonArray texts;
        for (const double v : values) {
            hexes.append(QString::fromLatin1(bigEndian(std::bit_cast<quint64>(v), 8).toHex()));
            texts.append(notability::decimalText(v));
        }
        const QJsonObject python = QJsonDocument::fromJson(
            runMakeNote({QStringLiteral("numbers")}, QJsonDocument(QJsonObject{{"values", hexes}, {"texts", texts}})
                                                         .toJson(QJsonDocument::Compact))).object();
        const QJsonArray read = python.value(QStringLiteral("read")).toArray();
        const QJsonArray repr = python.value(QStringLiteral("repr")).toArray();
        // If the script's output is not valid JSON, the object and its arrays are empty, and this
        // stops the test before the loop.
        QCOMPARE(read.size(), hexes.size());
        for (qsizetype i = 0; i < hexes.size(); ++i) {
            QCOMPARE(read.at(i).toString(), hexes.at(i).toString());
            // Written plainly, a whole number beyond 2^53 shows its exact digits where repr rounds them
            // off: the standard library's choice, and still read back as the same double.
            const QString text = texts.at(i).toString();
            if (!text.contains(u'e') && std::fabs(values[std::size_t(i)]) >= 9007199254740992.0)
                continue;
            // Counts are compared rather than texts, because the two sides may place the point or
            // use an exponent differently for the same digits.
            QVERIFY2(significantDigits(texts.at(i).toString()) == significantDigits(repr.at(i).toString()),
                     qPrintable(texts.at(i).toString() + QStringLiteral(" against ") + repr.at(i).toString()));
        }
    }

    // Pages follow each other without gaps, each scaled to the document's page width.
    void stacking()
    {
        const notability::Layout layout =
            notability::layoutOf(paperOf({page(612, 792), page(306, 400), page(0, 10), page(0.5, 20)}));
        QCOMPARE(layout.pageScales.size(), std::size_t(4));
        QCOMPARE(layout.pageScales[0], 0.9694938908994587);
        // Half the width of the first page needs twice the scale to fill the same document width.
        QCOMPARE(layout.pageScales[1], 2 * 0.9694938908994587);
        // Widths of 0 and 0.5 both get the scale of a page one unit wide, so a page without width
        // causes no division by zero.
        QCOMPARE(layout.pageScales[2], 593.3302612304688);
        QCOMPARE(layout.pageScales[3], 593.3302612304688);
        QCOMPARE(layout.pageOffsets[0], 0.0);
        // Each offset is the sum of the scaled heights above it: 792 * 0.9695 is about 767.8, then
        // 400 * 1.9390 adds 775.6 to reach about 1543.4. The last page's own height enters no
        // offset.
        QCOMPARE(layout.pageOffsets[1], 792 * 0.9694938908994587);
        QCOMPARE(layout.pageOffsets[2], layout.pageOffsets[1] + 400 * layout.pageScales[1]);
        QCOMPARE(layout.pageOffsets[3], layout.pageOffsets[2] + 10 * 593.3302612304688);
        QCOMPARE(notability::kDocumentPageWidth, 593.3302612304688);
    }

    void noPagesNoPlacements()
    {
        // Even without pages to place, the paper's own template and spacing still produce a style.
        const notability::Layout layout = notability::layoutOf(paperOf({}, "letter", "ruled", 30.0));
        QVERIFY(layout.pageOffsets.empty());
        QVERIFY(layout.pageScales.empty());
        QCOMPARE(layout.paperStyle, QStringLiteral("Lines:false:true:0.4166667"));
    }
};

VELM_TEST_APPLESS_MAIN(TestLayout)

#include "tst_layout.moc"

} // namespace tst_layout
