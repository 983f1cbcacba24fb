/*
 * Tests the text helpers with tables of small inputs: trimming, splitting into graphemes, cleaning
 * imported text, splitting on a separator and strict number parsing. Many rows use characters that
 * take more than one UTF-16 unit or more than one code point, since a helper that works unit by
 * unit would cut them apart. The number parsers have to use up the whole input or report no value.
 * For 64-bit integers the tables are backed by a comparison with Qt's own parser on generated
 * digits.
 */
#include "document/text.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>
#include <cmath>

namespace tst_text {

using namespace velm;

namespace {

// Two code points in four UTF-16 units, but a single grapheme.
const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA"); // two regional indicators
// A plain e followed by a combining accent: two UTF-16 units that form one grapheme.
const QString eAcute = QStringLiteral("e\u0301");

} // namespace

class TextTest : public QObject {
    Q_OBJECT

private slots:
    void trimSpaces_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("lineBreaks");
        QTest::addColumn<QString>("expected");
        // No-break, ideographic, em and zero-width spaces are trimmed along with the ASCII one,
        // while the space between the letters stays.
        QTest::newRow("unicode spaces")
            << QStringLiteral("\u00A0\u3000 a b\u2003\u200B") << false << QStringLiteral("a b");
        // Without the flag a line break ends the trimming, so the spaces behind it are kept as
        // well.
        QTest::newRow("line breaks kept") << QStringLiteral("\n a \r") << false << QStringLiteral("\n a \r");
        // With the flag, U+2028 and U+0085 count as line breaks alongside line feed and carriage
        // return.
        QTest::newRow("line breaks trimmed")
            << QStringLiteral("\n\u2028 a \r\u0085") << true << QStringLiteral("a");
        QTest::newRow("inner untouched")
            << QStringLiteral(" a\u00A0\nb ") << true << QStringLiteral("a\u00A0\nb");
        // U+FEFF stays at the front even though the ordinary space at the end goes.
        QTest::newRow("byte-order mark is not a space")
            << QStringLiteral("\uFEFFa ") << true << QStringLiteral("\uFEFFa");
        // The last character is a surrogate pair. Trimming from the end must treat it as one
        // character and not stop inside it.
        QTest::newRow("astral character at the end")
            << QStringLiteral(" \U0001F600 ") << true << QStringLiteral("\U0001F600");
    }
    void trimSpaces()
    {
        QFETCH(QString, input);
        QFETCH(bool, lineBreaks);
        QFETCH(QString, expected);
        QCOMPARE(text::trimSpaces(input, lineBreaks), expected);
    }

    void graphemes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("ascii") << QStringLiteral("ab")
                               << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("combining accent") << eAcute << QStringList{eAcute};
        // The two regional indicators stay together, and the letter after them starts a new
        // grapheme.
        QTest::newRow("flag and letter") << flag + u'x' << QStringList{flag, QStringLiteral("x")};
        // The skin tone modifier belongs to the emoji before it, so three code points give two
        // graphemes.
        QTest::newRow("skin tone") << QStringLiteral("\U0001F44D\U0001F3FDa")
                                   << QStringList{QStringLiteral("\U0001F44D\U0001F3FD"),
                                                  QStringLiteral("a")};
    }
    void graphemes()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, expected);
        QCOMPARE(text::graphemes(input), expected);
        // The counting function must agree with the length of the list from graphemes().
        QCOMPARE(text::graphemeCount(input), expected.size());
    }

    void truncateGraphemes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        // Four regional indicators in a row have to be paired as two flags, and a count of 1 keeps
        // the first pair.
        QTest::newRow("flag kept whole") << flag + flag << qint64(1) << flag;
        QTest::newRow("count beyond length") << QStringLiteral("abc") << qint64(5) << QStringLiteral("abc");
        QTest::newRow("zero") << QStringLiteral("abc") << qint64(0) << QString();
        // A negative count acts like zero and gives an empty string.
        QTest::newRow("negative") << QStringLiteral("abc") << qint64(-3) << QString();
        QTest::newRow("accent kept with its letter") << eAcute + eAcute << qint64(1) << eAcute;
        // The text has four UTF-16 units but two graphemes. A limit of 3 applied to units would
        // cut off the last accent.
        QTest::newRow("fewer clusters than count") << eAcute + eAcute << qint64(3) << eAcute + eAcute;
    }
    void truncateGraphemes()
    {
        QFETCH(QString, input);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        QCOMPARE(text::truncateGraphemes(input, count), expected);
    }

    void cleanImportedText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // CR LF becomes a single line feed, and so does a lone CR.
        QTest::newRow("line endings") << QStringLiteral("a\r\nb\rc") << QStringLiteral("a\nb\nc");
        // U+0085 turns into the line separator U+2028, whereas the paragraph separator in the next
        // row turns into a line feed.
        QTest::newRow("next line") << QStringLiteral("a\u0085b") << QStringLiteral("a\u2028b");
        QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringLiteral("a\nb");
        // The tab survives, while U+0001, U+007F, U+009F and the vertical tab U+000B disappear
        // without a replacement.
        QTest::newRow("tabs kept, controls dropped")
            << QStringLiteral("\ta\u0001\u007F\u009Fb\u000B") << QStringLiteral("\tab");
        // U+FEFF is dropped in the middle as well as at the start, and U+FFFC is dropped too.
        QTest::newRow("byte-order mark anywhere")
            << QStringLiteral("\uFEFFa\uFEFFb\uFFFC") << QStringLiteral("ab");
        // CR LF pairs are matched in the text as it came in. U+FEFF separates the two here, so
        // each gives its own line feed; dropping it beforehand would leave just one.
        QTest::newRow("dropped unit ends a CR pair")
            << QStringLiteral("a\r\uFEFF\nb") << QStringLiteral("a\n\nb");
        QTest::newRow("non-ASCII kept")
            << QStringLiteral("\u00A0\U0001F600") << QStringLiteral("\u00A0\U0001F600");
    }
    void cleanImportedText()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(text::cleanImportedText(input), expected);
    }

    void firstCodePoint_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<uint>("expected");
        // Empty input gives 0 and no error, so the result alone does not tell it from a text that
        // starts with U+0000.
        QTest::newRow("empty") << QString() << 0u;
        QTest::newRow("ascii") << QStringLiteral("xy") << uint('x');
        QTest::newRow("surrogate pair") << QStringLiteral("\U0001F600!") << 0x1F600u;
        // A surrogate without its partner is returned as its own value and is not replaced or
        // joined with the letter that follows.
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + u'a' << 0xD83Du;
        QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) << 0xDE00u;
    }
    void firstCodePoint()
    {
        QFETCH(QString, input);
        QFETCH(uint, expected);
        QCOMPARE(uint(text::firstCodePoint(input)), expected);
    }

    void blankAndTrim_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces at both ends")
            << QStringLiteral("\u00A0\u3000\u200B a \u200B\u00A0\u3000") << QStringLiteral("a");
        // Line feeds are not blanks for trimBlank, so they stop it at both ends and protect the
        // spaces inside.
        QTest::newRow("line feeds stay") << QStringLiteral("\n a \n") << QStringLiteral("\n a \n");
        // The byte-order marks stop the trimming in the same way, and nothing changes.
        QTest::newRow("byte-order mark stops trimming")
            << QStringLiteral("\uFEFF a \uFEFF") << QStringLiteral("\uFEFF a \uFEFF");
        QTest::newRow("only blanks") << QStringLiteral("\t \u2000") << QString();
    }
    void blankAndTrim()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(text::trimBlank(input), expected);
    }

    void isBlankChar()
    {
        // Tab, zero-width space and narrow no-break space count as blank; line feed, line
        // separator and byte-order mark do not, which matches the trimBlank rows above.
        QVERIFY(text::isBlankChar(0x0009));
        QVERIFY(text::isBlankChar(0x200B));
        QVERIFY(text::isBlankChar(0x202F));
        QVERIFY(!text::isBlankChar(0x000A));
        QVERIFY(!text::isBlankChar(0x2028));
        QVERIFY(!text::isBlankChar(0xFEFF));
    }

    void leadingDigits_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pixels") << QStringLiteral("12px") << QStringLiteral("12");
        QTest::newRow("none") << QStringLiteral("px") << QString();
        // An Arabic-Indic digit, a fraction and a Roman numeral sit in three different Unicode
        // number categories. All are accepted and returned as they stand, without conversion.
        QTest::newRow("other number categories")
            << QStringLiteral("\u0663\u00BD\u2167x") << QStringLiteral("\u0663\u00BD\u2167");
        // The \U escape takes exactly eight hex digits, so this is U+1D7D8 followed by the
        // characters 7 and a. The first digit is a surrogate pair and has to be kept whole.
        QTest::newRow("astral digits") << QStringLiteral("\U0001D7D87a") << QStringLiteral("\U0001D7D87");
    }
    void leadingDigits()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(text::leadingDigits(input), expected);
    }

    void splitOn_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QStringList>("expected");
        // A limit of -1 means no limit, and empty pieces are left out at the ends as well as in
        // the middle.
        QTest::newRow("no limit drops empties")
            << QStringLiteral(",a,,b,") << QChar(u',') << qint64(-1) << QStringList{"a", "b"};
        // The limit counts splits, not pieces: one split gives two pieces, and the second keeps
        // its separators.
        QTest::newRow("limit one") << QStringLiteral("a:b:c") << QChar(u':') << qint64(1)
                                   << QStringList{"a", "b:c"};
        // The rest is left out when it is empty, so a caller that uses a limit of 1 may get one
        // piece instead of two.
        QTest::newRow("limit one, empty rest")
            << QStringLiteral("a:") << QChar(u':') << qint64(1) << QStringList{"a"};
        QTest::newRow("rest untrimmed")
            << QStringLiteral("name: value") << QChar(u':') << qint64(1) << QStringList{"name", " value"};
        // Empty pieces do not use up the limit. The splits yield a and b, and the rest after the
        // separator that ended b is ":c", still with its own leading separator.
        QTest::newRow("leading empties skipped before counting")
            << QStringLiteral("::a::b::c") << QChar(u':') << qint64(2) << QStringList{"a", "b", ":c"};
        // No split is allowed, so the input comes back whole, with its outer separators.
        QTest::newRow("limit zero") << QStringLiteral(",a,") << QChar(u',') << qint64(0)
                                    << QStringList{",a,"};
        QTest::newRow("no separator")
            << QStringLiteral("abc") << QChar(u',') << qint64(1) << QStringList{"abc"};
        // Empty input gives an empty list whatever the limit, not a list with one empty string.
        QTest::newRow("empty, no limit") << QString() << QChar(u',') << qint64(-1) << QStringList();
        QTest::newRow("empty, limit zero") << QString() << QChar(u',') << qint64(0) << QStringList();
        QTest::newRow("empty, limit one") << QString() << QChar(u',') << qint64(1) << QStringList();
    }
    void splitOn()
    {
        QFETCH(QString, input);
        QFETCH(QChar, separator);
        QFETCH(qint64, limit);
        QFETCH(QStringList, expected);
        QCOMPARE(text::splitOn(input, separator, limit), expected);
    }

    void parseInt64_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("expected");
        // The lowest value has no positive counterpart in 64 bits, so a parser cannot read its
        // digits as a positive qint64 and then negate them.
        QTest::newRow("lowest") << QStringLiteral("-9223372036854775808") << true
                                << std::numeric_limits<qint64>::min();
        QTest::newRow("highest") << QStringLiteral("9223372036854775807") << true
                                 << std::numeric_limits<qint64>::max();
        QTest::newRow("plus sign") << QStringLiteral("+7") << true << qint64(7);
        QTest::newRow("leading zeros") << QStringLiteral("-0007") << true << qint64(-7);
        // One above the highest value and, in the next row, one below the lowest: both are refused
        // and not clamped.
        QTest::newRow("above highest") << QStringLiteral("9223372036854775808") << false << qint64(0);
        QTest::newRow("below lowest") << QStringLiteral("-9223372036854775809") << false << qint64(0);
        QTest::newRow("many digits") << QStringLiteral("99999999999999999999999") << false << qint64(0);
        QTest::newRow("empty") << QString() << false << qint64(0);
        QTest::newRow("lone sign") << QStringLiteral("-") << false << qint64(0);
        // Spaces are not skipped, so a caller has to trim the text beforehand.
        QTest::newRow("leading space") << QStringLiteral(" 1") << false << qint64(0);
        QTest::newRow("fraction") << QStringLiteral("1.0") << false << qint64(0);
        QTest::newRow("two signs") << QStringLiteral("--1") << false << qint64(0);
        // Only ASCII digits count here, unlike in leadingDigits, which accepts other number
        // characters.
        QTest::newRow("full-width digits") << QStringLiteral("\uFF11\uFF12") << false << qint64(0);
    }
    void parseInt64()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QFETCH(qint64, expected);
        const auto value = text::parseInt64(input);
        QCOMPARE(value.has_value(), valid);
        if (valid)
            QCOMPARE(*value, expected);
    }

    void parseInt64AgreesWithQt()
    {
        // Random signed decimal texts around the 64-bit range boundaries against Qt's reader.
        QRandomGenerator random(20261213);
        for (int i = 0; i < 2000; ++i) {
            QString digits;
            // bounded(21) gives 0 to 20, so texts have 1 to 21 digits. The highest 64-bit value
            // has 19, which puts lengths on both sides of the limit.
            const int length = 1 + int(random.bounded(21));
            for (int d = 0; d < length; ++d)
                digits += QChar(u'0' + random.bounded(10));
            // Leading zeros can occur, but a plus sign or a space cannot; the table above covers
            // those.
            const QString input = (random.bounded(2) ? QStringLiteral("-") : QString()) + digits;
            bool ok = false;
            const qlonglong expected = input.toLongLong(&ok);
            const auto value = text::parseInt64(input);
            QCOMPARE(value.has_value(), ok);
            if (ok)
                QCOMPARE(*value, expected);
        }
    }

    void parseNumber_data()
    {
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("expected");
        QTest::newRow("scientific") << QStringLiteral("1e3") << true << 1000.0;
        QTest::newRow("leading point") << QStringLiteral(".5") << true << 0.5;
        QTest::newRow("plus sign") << QStringLiteral("+2.25") << true << 2.25;
        // The part after p is a power of two: 1 times 2 to the 4th is 16, with the sign in front
        // of the prefix.
        QTest::newRow("hex float") << QStringLiteral("-0x1p4") << true << -16.0;
        // The hex digit 8 after the point is 8/16, which gives 1.5, and the exponent may be left
        // out.
        QTest::newRow("hex with point") << QStringLiteral("0X1.8") << true << 1.5;
        QTest::newRow("infinity word") << QStringLiteral("INF") << true << inf;
        QTest::newRow("negative infinity word") << QStringLiteral("-Infinity") << true << -inf;
        // Too large a number is valid and gives infinity, in contrast to parseInt64, which refuses
        // values out of range.
        QTest::newRow("overflow") << QStringLiteral("1e999") << true << inf;
        QTest::newRow("negative overflow") << QStringLiteral("-1e999") << true << -inf;
        // Too small a number is valid as well and gives zero.
        QTest::newRow("underflow") << QStringLiteral("1e-999") << true << 0.0;
        // In hex the e is a digit, not an exponent mark. The value is 0x1e times a huge negative
        // power of two, hence zero and not infinity.
        QTest::newRow("hex underflow with digit e") << QStringLiteral("0x1ep-99999") << true << 0.0;
        QTest::newRow("hex overflow") << QStringLiteral("0x1p99999") << true << inf;
        // An exponent mark needs digits after it; the text is refused as a whole and not read as
        // 1.
        QTest::newRow("dangling exponent") << QStringLiteral("1e") << false << 0.0;
        QTest::newRow("two signs") << QStringLiteral("--1") << false << 0.0;
        // The sign belongs before the prefix, as in the hex float row above.
        QTest::newRow("sign after hex prefix") << QStringLiteral("0x-1") << false << 0.0;
        QTest::newRow("bare hex prefix") << QStringLiteral("0x") << false << 0.0;
        QTest::newRow("trailing space") << QStringLiteral("1 ") << false << 0.0;
        QTest::newRow("lone sign") << QStringLiteral("+") << false << 0.0;
        QTest::newRow("empty") << QString() << false << 0.0;
        QTest::newRow("non-ASCII") << QStringLiteral("1\u00B2") << false << 0.0;
        QTest::newRow("full-width digit") << QStringLiteral("\uFF11") << false << 0.0;
    }
    void parseNumber()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QFETCH(double, expected);
        const auto value = text::parseNumber(input);
        QCOMPARE(value.has_value(), valid);
        // The expected column is a mere placeholder in the refused rows, so it is compared only
        // for valid ones.
        if (valid)
            QCOMPARE(*value, expected);
    }

    // Zero and negative zero compare equal and NaN differs even from itself, so these cases are
    // checked with signbit and isnan instead of the table.
    void parseNumberSignsOfZeroAndNan()
    {
        const auto negativeZero = text::parseNumber(u"-0");
        QVERIFY(negativeZero && *negativeZero == 0 && std::signbit(*negativeZero));
        const auto nan = text::parseNumber(u"nan");
        QVERIFY(nan && std::isnan(*nan) && !std::signbit(*nan));
        // The sign of NaN is kept, and the mixed case shows that the word is matched without
        // regard to case.
        const auto negativeNan = text::parseNumber(u"-NaN");
        QVERIFY(negativeNan && std::isnan(*negativeNan) && std::signbit(*negativeNan));
    }
};

VELM_TEST_GUILESS_MAIN(TextTest)

#include "tst_text.moc"

} // namespace tst_text
