/*
 * Tests for colour handling: strict hex parsing and formatting, the more lenient CSS parsing,
 * luminance, contrast adjustment, and the filters that decide which imported colours to keep.
 * Tables pin exact results, while two loops over random colours check general properties; their
 * seeds are fixed, so a failure can be repeated. The contrast() helper works out the ratio from
 * luminance, so the random test judges adjustForContrast() by its outcome and not by its steps.
 */
#include "document/color.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_color {

using namespace velm;

namespace {

// Contrast ratio as WCAG defines it, lighter over darker, so the order of the arguments does not
// matter. Equal colours give 1, and black with white gives (1 + 0.05) / (0 + 0.05) = 21. Both
// strings must be valid hex colours, since the parse results are dereferenced unchecked.
double contrast(const QString &a, const QString &b)
{
    const auto x = color::parseHex(a);
    const auto y = color::parseHex(b);
    const double la = color::luminance(x->red, x->green, x->blue);
    const double lb = color::luminance(y->red, y->green, y->blue);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class ColorTest : public QObject {
    Q_OBJECT

private slots:
    // The strict form is a hash and exactly six ASCII hex digits in either case. The zero channels
    // in the invalid rows only fill the columns and are not compared.
    void parseHex_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("blue");
        QTest::newRow("upper") << QStringLiteral("#FF8000") << true << 255 << 128 << 0;
        QTest::newRow("lower") << QStringLiteral("#0a0b0c") << true << 10 << 11 << 12;
        QTest::newRow("short form") << QStringLiteral("#abc") << false << 0 << 0 << 0;
        QTest::newRow("no hash") << QStringLiteral("FF8000") << false << 0 << 0 << 0;
        QTest::newRow("not hex") << QStringLiteral("#GG0000") << false << 0 << 0 << 0;
        // U+FF11 is a digit to Unicode and the string has the right length, so neither a length
        // check nor a general digit test would reject it.
        QTest::newRow("full-width digit") << QStringLiteral("#00000\uFF11") << false << 0 << 0 << 0;
        // Nothing is trimmed here, in contrast to parseCss(), which accepts surrounding spaces.
        QTest::newRow("space") << QStringLiteral(" #000000") << false << 0 << 0 << 0;
    }
    void parseHex()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        const auto rgb = color::parseHex(input);
        QCOMPARE(rgb.has_value(), valid);
        if (valid) {
            QFETCH(int, red);
            QFETCH(int, green);
            QFETCH(int, blue);
            QCOMPARE(*rgb, (color::Rgb{red, green, blue}));
        }
    }

    // Values outside 0 to 255 move to the nearer end and each channel takes two digits: -5 becomes
    // 00, 7 becomes 07 and 300 becomes FF.
    void formatHexClampsAndPads()
    {
        QCOMPARE(color::formatHex(-5, 7, 300), QStringLiteral("#0007FF"));
        QCOMPARE(color::formatHex(171, 205, 239), QStringLiteral("#ABCDEF"));
    }

    void formatAndParseRoundTrip()
    {
        QRandomGenerator random(7);
        for (int i = 0; i < 500; ++i) {
            // bounded(256) yields 0 to 255, so formatHex() has nothing to clamp, and a clamped
            // value could not survive the round trip.
            const color::Rgb rgb{int(random.bounded(256)), int(random.bounded(256)),
                                 int(random.bounded(256))};
            QCOMPARE(color::parseHex(color::formatHex(rgb.red, rgb.green, rgb.blue)), std::optional(rgb));
        }
    }

    void luminanceEnds()
    {
        // The fuzzy comparison is relative and leaves no tolerance at zero, so black must give
        // exactly 0, while white may miss 1 by a rounding error.
        QCOMPARE(color::luminance(0, 0, 0), 0.0);
        QVERIFY(qFuzzyCompare(color::luminance(255, 255, 255), 1.0));
        // Green weighs most, blue least.
        QVERIFY(color::luminance(0, 255, 0) > color::luminance(255, 0, 0));
        QVERIFY(color::luminance(255, 0, 0) > color::luminance(0, 0, 255));
    }

    // Accepted input comes out as a hash and six upper-case digits, whatever notation it used.
    // Input that is malformed or not fully opaque gives no colour.
    void parseCss_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // empty: no colour
        // Each short digit is doubled: F, 0, a becomes FF, 00, AA.
        QTest::newRow("short hex, trimmed") << QStringLiteral("  #F0a ") << QStringLiteral("#FF00AA");
        QTest::newRow("six digits") << QStringLiteral("#a1b2c3") << QStringLiteral("#A1B2C3");
        // An alpha of 80 is neither ignored nor blended: the colour is refused. In the next row
        // alpha ff is fully opaque and is simply cut off.
        QTest::newRow("half transparent") << QStringLiteral("#ff000080") << QString();
        QTest::newRow("opaque eight digits") << QStringLiteral("#ff0000ff") << QStringLiteral("#FF0000");
        QTest::newRow("four digits") << QStringLiteral("#ff00") << QString();
        QTest::newRow("hash only") << QStringLiteral("#") << QString();
        QTest::newRow("non-hex digits") << QStringLiteral("#ffzz00") << QString();
        QTest::newRow("rgb commas") << QStringLiteral("rgb(255, 0, 0)") << QStringLiteral("#FF0000");
        QTest::newRow("rgb slash alpha") << QStringLiteral("rgb(255 0 0 / 1)") << QStringLiteral("#FF0000");
        QTest::newRow("rgba percentages")
            << QStringLiteral("rgba(100%,0%,0%,1)") << QStringLiteral("#FF0000");
        QTest::newRow("alpha percentage")
            << QStringLiteral("rgba(0,0,255,100%)") << QStringLiteral("#0000FF");
        // Channels out of range do not make the colour invalid: 300 counts as 255 and -5 as 0.
        QTest::newRow("clamped channels") << QStringLiteral("rgb(300, -5, 0)") << QStringLiteral("#FF0000");
        QTest::newRow("two channels") << QStringLiteral("rgb(0,0)") << QString();
        QTest::newRow("five tokens") << QStringLiteral("rgb(0,0,0,1,1)") << QString();
        QTest::newRow("transparent rgba") << QStringLiteral("rgba(0,0,0,0.5)") << QString();
        QTest::newRow("bad channel") << QStringLiteral("rgb(a,0,0)") << QString();
        // Qt's number conversion accepts "nan", so a successful conversion does not prove that the
        // channel is usable.
        QTest::newRow("nan channel") << QStringLiteral("rgb(nan,0,0)") << QString();
        QTest::newRow("missing parenthesis") << QStringLiteral("rgb(1,2,3") << QString();
        QTest::newRow("named, any case") << QStringLiteral("Grey") << QStringLiteral("#808080");
        // CSS defines this name, but the parser's own table does not carry it, so it gives no
        // colour.
        QTest::newRow("unknown name") << QStringLiteral("rebeccapurple") << QString();
        // In a list of words, those that are not colours are skipped and the first colour wins, as
        // the next row shows with #00f before navy.
        QTest::newRow("shorthand") << QStringLiteral("solid 1px red") << QStringLiteral("#FF0000");
        QTest::newRow("first colour of shorthand")
            << QStringLiteral("1px #00f navy") << QStringLiteral("#0000FF");
        QTest::newRow("shorthand without colour") << QStringLiteral("solid 1px") << QString();
    }
    void parseCss()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // An empty string stands for "no colour" in the table, so a missing result is mapped to it
        // before comparing.
        QCOMPARE(color::parseCss(input).value_or(QString()), expected);
    }

    // A percentage is scaled to 255 and halves round away from zero: 50% is 127.5 and gives 128,
    // 10% is 25.5 and gives 26. The result is not yet limited to 0 to 255, as the -1 for "-0.5"
    // shows.
    void parseChannel_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("expected");
        QTest::newRow("half percent rounds away from zero") << QStringLiteral("50%") << true << 128;
        QTest::newRow("ten percent") << QStringLiteral("10%") << true << 26;
        QTest::newRow("number half") << QStringLiteral("127.5") << true << 128;
        QTest::newRow("negative half") << QStringLiteral("-0.5") << true << -1;
        // Huge and infinite values stop at a billion either way. That fits an int, whereas
        // converting an out-of-range double to int is undefined in C++.
        QTest::newRow("huge") << QStringLiteral("1e300") << true << 1000000000;
        QTest::newRow("negative infinity") << QStringLiteral("-inf") << true << -1000000000;
        QTest::newRow("nan") << QStringLiteral("nan") << false << 0;
        QTest::newRow("not a number") << QStringLiteral("x%") << false << 0;
    }
    void parseChannel()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QFETCH(int, expected);
        const auto value = color::parseChannel(input);
        QCOMPARE(value.has_value(), valid);
        if (valid)
            QCOMPARE(*value, expected);
    }

    void adjustForContrast_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<double>("target");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("expected");
        // Grey #777777 on white has a ratio of about 4.48, just short of 4.5. One step darkens it
        // by about five percent, from 119 to 113, and that suffices.
        QTest::newRow("one step toward black") << "#777777" << 4.5 << "#FFFFFF"
                                               << "#717171";
        QTest::newRow("already enough on black") << "#777777" << 4.5 << "#000000"
                                                 << "#777777";
        // Red on white starts near 4.0; one step gives about 4.4 and the second about 4.8, where
        // the search stops.
        QTest::newRow("two steps") << "#FF0000" << 4.5 << "#FFFFFF"
                                   << "#E60000";
        // 21 is the ratio of pure black to pure white, so no colour short of the end can meet the
        // target.
        QTest::newRow("unreachable ends on black") << "#808080" << 21.0 << "#FFFFFF"
                                                   << "#000000";
        QTest::newRow("unreachable ends on white") << "#808080" << 21.0 << "#000000"
                                                   << "#FFFFFF";
        // If either colour is not strict hex, the input colour comes back untouched. CSS names are
        // not understood here.
        QTest::newRow("bad background") << "#777777" << 4.5 << "white"
                                        << "#777777";
        QTest::newRow("bad colour") << "grey" << 4.5 << "#FFFFFF"
                                    << "grey";
    }
    void adjustForContrast()
    {
        QFETCH(QString, color);
        QFETCH(double, target);
        QFETCH(QString, background);
        QFETCH(QString, expected);
        QCOMPARE(color::adjustForContrast(color, target, background), expected);
    }

    void adjustForContrastReachesTargetOrEnd()
    {
        QRandomGenerator random(42);
        for (int i = 0; i < 300; ++i) {
            const QString fg =
                color::formatHex(random.bounded(256), random.bounded(256), random.bounded(256));
            const QString bg =
                color::formatHex(random.bounded(256), random.bounded(256), random.bounded(256));
            const QString result = color::adjustForContrast(fg, 4.5, bg);
            const auto b = color::parseHex(bg);
            // The background decides the direction: below a luminance of 0.5 the colour moves
            // toward white, otherwise toward black.
            const bool darkBackground = color::luminance(b->red, b->green, b->blue) < 0.5;
            const QString end = darkBackground ? QStringLiteral("#FFFFFF") : QStringLiteral("#000000");
            // Reaching the end of the scale also counts, because some backgrounds rule out 4.5.
            // With a background luminance of 0.4, white itself only gives 1.05 / 0.45, about 2.3.
            QVERIFY2(contrast(result, bg) >= 4.5 || result == end,
                     qPrintable(fg + u' ' + bg + u' ' + result));
        }
    }

    // Text and highlight have separate limits: #666666 is refused as text but kept as a highlight.
    // Greys near black or white are refused for both, while #200000 is kept although it is very
    // dark, because it has a hue.
    void keepImportedColors_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("textKept");
        QTest::addColumn<bool>("highlightKept");
        QTest::newRow("light grey") << "#F5F5F5" << false << false;
        QTest::newRow("near black") << "#111111" << false << false;
        QTest::newRow("dark grey") << "#666666" << false << true;
        QTest::newRow("darker grey") << "#333333" << false << false;
        QTest::newRow("pale grey") << "#EEEEEE" << false << false;
        QTest::newRow("mid grey") << "#808080" << true << true;
        QTest::newRow("red") << "#FF0000" << true << true;
        QTest::newRow("dark but coloured") << "#200000" << true << true;
        QTest::newRow("unparsable") << "red" << false << false;
    }
    void keepImportedColors()
    {
        QFETCH(QString, input);
        QFETCH(bool, textKept);
        QFETCH(bool, highlightKept);
        // A kept colour is returned exactly as it came in, and a refused one as no value.
        QCOMPARE(color::keepImportedTextColor(input), textKept ? std::optional(input) : std::nullopt);
        QCOMPARE(color::keepImportedHighlight(input), highlightKept ? std::optional(input) : std::nullopt);
    }

    // Keys must be lower case because parseCss() accepts names in any case; a key with a capital
    // would not be found by a lower-cased lookup. Each entry must also come back unchanged through
    // parseCss().
    void tables()
    {
        const auto &names = color::cssNamedColors();
        for (auto it = names.begin(); it != names.end(); ++it) {
            QCOMPARE(it.key(), it.key().toLower());
            QVERIFY(color::parseHex(it.value()));
            QCOMPARE(color::parseCss(it.key()), std::optional(it.value()));
        }
        QCOMPARE(names.value(QStringLiteral("magenta")), names.value(QStringLiteral("fuchsia")));
        QVERIFY(color::inlineElementNames().contains(QStringLiteral("span")));
        QVERIFY(color::inlineElementNames().contains(QStringLiteral("label")));
        QVERIFY(!color::inlineElementNames().contains(QStringLiteral("div")));
        // The set matches case exactly, so a tag name has to be lower-cased before the lookup.
        QVERIFY(!color::inlineElementNames().contains(QStringLiteral("SPAN")));
    }
};

VELM_TEST_GUILESS_MAIN(ColorTest)

#include "tst_color.moc"

} // namespace tst_color
