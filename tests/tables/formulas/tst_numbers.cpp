/*
 * Checks the path from typed text to a number and back, and the decimal rounding beneath it.
 * parseNumber yields a value together with the style it was typed in, and formatNumber writes a
 * value in such a style, so some slots run the two in sequence. Rounding works on Decimal, a list
 * of digits with an exponent. Edge cases are written out by hand in _data slots, while larger sets
 * of generated values are sent as lines to a Python script, whose answers are matched to the
 * inputs by position.
 */
#include "tables/formulas/numbers.h"

#include "pythonoracle.h"
#include "tables/formulas/codepoints.h"
#include "tests/testmain.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTest>
#include <cmath>
#include <limits>

namespace tst_numbers {

using namespace velm::formulas;

namespace {

// The first member is the decimal character and the second the group separator; 0xA0 is the
// no-break space.
const Conventions pointComma{U'.', U','};
const Conventions commaNbsp{U',', 0xA0};

// Data rows name a convention by its decimal character. Any name other than "," gives the point
// convention.
Conventions conventionsNamed(const QString &name)
{
    return name == QStringLiteral(",") ? commaNbsp : pointComma;
}

// Writes the fewest digits that still read back as the same double, so a value passed to Python as
// text arrives there unchanged.
QString shortest(double x)
{
    return QString::number(x, 'g', QLocale::FloatingPointShortest);
}

// Text that is not a number becomes NaN, which equals nothing, itself included, so a garbled
// answer line fails the comparison instead of passing as 0.
double readBack(const QString &text)
{
    bool ok = false;
    const double x = text.toDouble(&ok);
    return ok ? x : std::numeric_limits<double>::quiet_NaN();
}

// These strings are the values of the rounding constants in Python's decimal module. The script
// hands them over as the rounding argument unchanged, so the spelling has to match exactly.
QString modeName(RoundingMode mode)
{
    switch (mode) {
    case RoundingMode::halfUp:
        return QStringLiteral("ROUND_HALF_UP");
    case RoundingMode::up:
        return QStringLiteral("ROUND_UP");
    case RoundingMode::down:
        return QStringLiteral("ROUND_DOWN");
    }
    return QString();
}

// Values that reach every rounding case: decimal ties such as 2.675, long binary fractions,
// integers past 2^53, and magnitudes from 1e-300 to 1e300.
QList<double> generatedValues()
{
    QList<double> values = {2.675,
                            1.005,
                            0.125,
                            0.5,
                            1.5,
                            2.5,
                            0.1 + 0.2,
                            1e15,
                            999999999999999.0,
                            9999999999999998.0,
                            1e-9,
                            1e-10,
                            123456789.123456789,
                            5e-324,
                            1.7976931348623157e308};
    // A fixed seed gives the same values in each run, so a failing value can be reproduced.
    QRandomGenerator random(2675);
    for (int i = 0; i < 400; ++i) {
        // A whole number from -1000000 to 999999 over a power of ten up to 10^7 gives short
        // decimals, where ties are likely: 2675 / 10^3 is 2.675.
        const double mantissa = double(random.bounded(2000000)) - 1000000;
        values << mantissa / std::pow(10.0, int(random.bounded(8)));
        // These two lines give long binary fractions instead, the first scaled by 10^-20 to 10^19
        // and the second by 10^-300 to 10^299.
        values << (random.generateDouble() - 0.5) * std::pow(10.0, int(random.bounded(40)) - 20);
        values << (random.generateDouble() - 0.5) * std::pow(10.0, int(random.bounded(600)) - 300);
    }
    return values;
}

// Shared start of the Python scripts. The precision of 1000 leaves quantize room for values near
// 1e308, whose integer part alone has 309 digits; with too little precision it raises an error.
// fifteen() rounds in a context of its own, with exponent limits far beyond those of a double. The
// [:-1] drops the last character read, so the input must end in a line break, or the last line
// would lose a character.
const char *oracleHeader =
    "import sys\n"
    "from decimal import *\n"
    "getcontext().prec = 1000\n"
    "def fifteen(d):\n"
    "    return Context(prec=15, rounding=ROUND_HALF_UP, Emax=999999, Emin=-999999).plus(d)\n"
    "lines = sys.stdin.read()[:-1].split('\\n')\n";

} // namespace

class NumbersTest : public QObject {
    Q_OBJECT

private slots:
    void fromSeparators_data()
    {
        QTest::addColumn<QVariant>("decimalPoint");
        QTest::addColumn<QVariant>("groupSeparator");
        QTest::addColumn<uint>("decimal");
        QTest::addColumn<uint>("group");
        QTest::newRow("comma and point")
            << QVariant(QStringLiteral(",")) << QVariant(QStringLiteral(".")) << uint(',') << uint('.');
        // Narrow and ordinary spaces both become the no-break space, so one character stands for
        // space grouping.
        QTest::newRow("narrow no-break space")
            << QVariant(QStringLiteral(",")) << QVariant(QStringLiteral("\u202F")) << uint(',') << 0xA0u;
        QTest::newRow("ordinary space")
            << QVariant(QStringLiteral(".")) << QVariant(QStringLiteral(" ")) << uint('.') << 0xA0u;
        // A group separator equal to the decimal character would make numbers ambiguous, so the
        // default for that decimal replaces it. The default is a comma beside a decimal point and
        // a no-break space beside a decimal comma, as the next row shows.
        QTest::newRow("point twice") << QVariant(QStringLiteral(".")) << QVariant(QStringLiteral("."))
                                     << uint('.') << uint(',');
        QTest::newRow("two letters") << QVariant(QStringLiteral(",")) << QVariant(QStringLiteral("ab"))
                                     << uint(',') << 0xA0u;
        QTest::newRow("apostrophe") << QVariant(QStringLiteral(".")) << QVariant(QStringLiteral("\u2019"))
                                    << uint('.') << 0x2019u;
        QTest::newRow("unknown character")
            << QVariant(QStringLiteral(".")) << QVariant(QStringLiteral("_")) << uint('.') << uint(',');
        // Neither character is accepted, so both members fall back and the result equals that of
        // the "neither" row.
        QTest::newRow("arabic decimal") << QVariant(QStringLiteral("\u066B"))
                                        << QVariant(QStringLiteral("\u066C")) << uint('.') << uint(',');
        QTest::newRow("neither") << QVariant() << QVariant() << uint('.') << uint(',');
    }
    void fromSeparators()
    {
        QFETCH(QVariant, decimalPoint);
        QFETCH(QVariant, groupSeparator);
        QFETCH(uint, decimal);
        QFETCH(uint, group);
        // An invalid QVariant stands for a separator that was not supplied and becomes nullopt,
        // which differs from supplying an empty string.
        const auto optional = [](const QVariant &v) {
            return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
        };
        const Conventions c = Conventions::fromSeparators(optional(decimalPoint), optional(groupSeparator));
        QCOMPARE(uint(c.decimal), decimal);
        QCOMPARE(uint(c.group), group);
    }

    void systemLocale()
    {
        // The result depends on the machine running the test, so the check is limited to what must
        // hold anywhere: the decimal is a point or a comma, and the group separator differs from
        // it.
        const Conventions c = systemConventions();
        QVERIFY(c.decimal == U'.' || c.decimal == U',');
        QVERIFY(c.group != c.decimal);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("conventions");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("grouping");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<int>("percent"); // -1 none, 0 unspaced, 1 spaced
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("spaced");

        // These helpers stream their values in the order of the addColumn calls above. A column
        // added, moved or given another type has to be changed in all four, because Qt Test checks
        // the type of each streamed value against its column.
        const auto number = [](const char *row, const QString &text, const char *conv, double value,
                               bool grouping, int decimals) {
            QTest::newRow(row) << text << QString::fromLatin1(conv) << true << value << grouping << decimals
                               << -1 << QString() << false << false;
        };
        // The values after the false flag just fill the row: parse() returns for invalid rows
        // before it fetches them.
        const auto refused = [](const char *row, const QString &text, const char *conv) {
            QTest::newRow(row) << text << QString::fromLatin1(conv) << false << 0.0 << false << 0 << -1
                               << QString() << false << false;
        };
        const auto money = [](const char *row, const QString &text, double value, int decimals,
                              const QString &symbol, bool before, bool spaced) {
            QTest::newRow(row) << text << QStringLiteral(".") << true << value << false << decimals << -1
                               << symbol << before << spaced;
        };
        // The expected value is the fraction, 0.12 for "12 %". The bool becomes 0 or 1, the two
        // codes of the percent column for a text that has the sign.
        const auto percent = [](const char *row, const QString &text, double value, bool spaced) {
            QTest::newRow(row) << text << QStringLiteral(".") << true << value << false << 0 << int(spaced)
                               << QString() << false << false;
        };

        number("grouped by the group comma", QStringLiteral("1,234"), ".", 1234, true, 0);
        // One digit after the comma cannot be a group of three, so the comma is read as the
        // decimal sign even though it is the group separator here.
        number("comma that cannot group", QStringLiteral("1,5"), ".", 1.5, false, 1);
        // Two commas rule out a decimal reading and the last group has one digit, so no reading is
        // left.
        refused("comma grouping broken", QStringLiteral("1,234,5"), ".");
        number("points grouping", QStringLiteral("1.234.567"), ".", 1234567, true, 0);
        number("space grouping", QStringLiteral("1 234 567"), ".", 1234567, true, 0);
        refused("space groups of two", QStringLiteral("12 34"), ".");
        number("apostrophe grouping", QStringLiteral("1'234.5"), ".", 1234.5, true, 1);
        number("right quote grouping", QStringLiteral("1\u2019234"), ".", 1234, true, 0);
        refused("space and apostrophe", QStringLiteral("1 234'567"), ".");
        // When both separators occur, the one that comes last is the decimal sign, whatever the
        // convention says. This row and the next give 1234.5 from opposite spellings.
        number("both separators, point last", QStringLiteral("1,234.5"), ".", 1234.5, true, 1);
        number("both separators, comma last", QStringLiteral("1.234,5"), ".", 1234.5, true, 1);
        refused("both separators, decimal twice", QStringLiteral("1,234.5.6"), ".");
        refused("both separators and spaces", QStringLiteral("1 234.5,6"), ".");
        number("decimal comma", QStringLiteral("1,5"), ",", 1.5, false, 1);
        // The same text is 1234 under the point convention. Here the comma is the decimal sign,
        // which leaves three decimals and no grouping.
        number("decimal comma, three decimals", QStringLiteral("1,234"), ",", 1.234, false, 3);
        // A single point counts as a decimal sign under the decimal comma too. Once it is
        // repeated, as in the next row, it can just be grouping.
        number("point under decimal comma", QStringLiteral("1.234"), ",", 1.234, false, 3);
        number("points grouping under decimal comma", QStringLiteral("1.234.567"), ",", 1234567, true, 0);
        number("no-break spaces under decimal comma", QStringLiteral("1\u00A0234,50"), ",", 1234.5, true, 2);
        number("commas grouping under decimal comma", QStringLiteral("1,234,567"), ",", 1234567, true, 0);
        refused("commas and spaces under decimal comma", QStringLiteral("1 234,567,8"), ",");
        number("leading point", QStringLiteral(".5"), ".", 0.5, false, 1);
        number("trailing point", QStringLiteral("5."), ".", 5, false, 0);
        refused("lone point", QStringLiteral("."), ".");
        refused("empty", QString(), ".");
        refused("spaces", QStringLiteral("   "), ".");
        number("exponent", QStringLiteral("1e5"), ".", 100000, false, 0);
        number("exponent with sign", QStringLiteral("1E+03"), ".", 1000, false, 0);
        // With an exponent, decimals is 0 even though the mantissa has two, so the style of such a
        // text carries no count of places.
        number("fraction and exponent", QStringLiteral("1.25e-1"), ".", 0.125, false, 0);
        // An exponent too small for a double gives 0, while one too large is refused two rows
        // below. Three exponent digits are accepted and four are not.
        number("tiny exponent", QStringLiteral("1e-999"), ".", 0, false, 0);
        refused("four exponent digits", QStringLiteral("1e1234"), ".");
        refused("exponent too large", QStringLiteral("1e999"), ".");
        refused("exponent without digits", QStringLiteral("5e"), ".");
        refused("exponent with a point", QStringLiteral("5e1.5"), ".");
        // The expected 0 has no sign bit. As -0.0 == 0.0 holds, parse() looks at the sign bit
        // separately.
        number("negative zero", QStringLiteral("-0"), ".", 0, false, 0);
        number("tabs around", QStringLiteral("\t42\t"), ".", 42, false, 0);
        number("no-break spaces around", QStringLiteral("\u00A042\u00A0"), ".", 42, false, 0);
        number("minus sign", QStringLiteral("\u22125"), ".", -5, false, 0);
        number("plus", QStringLiteral("+5"), ".", 5, false, 0);
        refused("two minus signs", QStringLiteral("--5"), ".");
        refused("letters", QStringLiteral("12abc"), ".");
        refused("hexadecimal", QStringLiteral("0x10"), ".");
        refused("inner tab", QStringLiteral("1\t234"), ".");
        // Full-width digits are digits in Unicode as well, so a test by character category would
        // let them through.
        refused("full-width digits", QStringLiteral("\uFF11\uFF12"), ".");
        number("many digits", u'1' + QString(20, u'0'), ".", 1e20, false, 0);

        // The minus sign may stand on either side of a currency prefix, and both spellings give
        // the same value and style.
        money("sign before currency", QStringLiteral("-$5"), -5, 0, QStringLiteral("$"), true, false);
        money("sign after currency", QStringLiteral("$-5"), -5, 0, QStringLiteral("$"), true, false);
        money("spaced prefix", QStringLiteral("$ 5.50"), 5.5, 2, QStringLiteral("$"), true, true);
        money("kronor with space", QStringLiteral("10 kr"), 10, 0, QStringLiteral("kr"), false, true);
        money("kr. before kr", QStringLiteral("10kr."), 10, 0, QStringLiteral("kr."), false, false);
        // This text ends in both "US$" and "$". Taking the shorter symbol first would leave "10
        // US", which is not a number.
        money("US$ before $", QStringLiteral("10 US$"), 10, 0, QStringLiteral("US$"), false, true);
        money("swedish dash", QStringLiteral("10:-"), 10, 0, QStringLiteral(":-"), false, false);
        money("euro suffix", QStringLiteral("5\u20AC"), 5, 0, QStringLiteral("\u20AC"), false, false);
        money("code prefix", QStringLiteral("EUR 5"), 5, 0, QStringLiteral("EUR"), true, true);
        // This suffix has to touch the number, unlike "kr" and "US$", which are read after a space
        // as well.
        refused("spaced swedish dash", QStringLiteral("10 :-"), ".");
        refused("currency and percent", QStringLiteral("$5%"), ".");
        refused("lone percent", QStringLiteral("%"), ".");
        refused("lone dollar", QStringLiteral("$"), ".");
        refused("lone kr", QStringLiteral("kr"), ".");
        refused("currency on both sides", QStringLiteral("$5kr"), ".");
        refused("lower-case code", QStringLiteral("5 eur"), ".");
        percent("spaced percent", QStringLiteral("12 %"), 0.12, true);
        percent("percent", QStringLiteral("50%"), 0.5, false);
        percent("negative percent", QStringLiteral("-5%"), -0.05, false);
        refused("percent twice", QStringLiteral("5%%"), ".");
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, conventions);
        QFETCH(bool, valid);
        const std::optional<ParsedNumber> read = parseNumber(text, conventionsNamed(conventions));
        QCOMPARE(bool(read), valid);
        // read holds nothing for a refused text, so the slot must stop before the dereferences
        // below.
        if (!valid)
            return;
        QFETCH(double, value);
        QFETCH(bool, grouping);
        QFETCH(int, decimals);
        QFETCH(int, percent);
        QFETCH(QString, symbol);
        QFETCH(bool, before);
        QFETCH(bool, spaced);
        QCOMPARE(read->value, value);
        // The sign bit may be set just for values below zero, which catches a -0.0 that the
        // comparison above lets pass.
        QVERIFY(!std::signbit(read->value) || value < 0);
        QCOMPARE(read->style.grouping, grouping);
        QCOMPARE(read->style.decimals, decimals);
        QCOMPARE(read->style.percent.has_value(), percent >= 0);
        if (percent >= 0)
            QCOMPARE(*read->style.percent, percent == 1);
        // The parentheses around the expected style are needed: the preprocessor does not treat
        // braces as grouping, so the commas inside would split the macro's arguments.
        QCOMPARE(read->style.currency.has_value(), !symbol.isEmpty());
        if (!symbol.isEmpty())
            QCOMPARE(*read->style.currency, (CurrencyStyle{symbol, before, spaced}));
    }

    // The shortcut for plain decimals against the full reader, on the texts near its edges and
    // on random texts of what it reads.
    void plainDecimalsReadAsInFull_data()
    {
        QTest::addColumn<QString>("conventions");
        QTest::newRow("point") << QStringLiteral(".");
        QTest::newRow("comma") << QStringLiteral(",");
    }
    void plainDecimalsReadAsInFull()
    {
        QFETCH(QString, conventions);
        const Conventions user = conventionsNamed(conventions);
        // The fixed texts sit near the limits of a short path: bare signs and separators, a lone
        // comma that may group or divide, more digits than a double can hold, 64 against 65
        // characters, and 400 nines, which exceed the range of a double.
        QStringList texts{QString(),
                          QStringLiteral("0"),
                          QStringLiteral("-0"),
                          QStringLiteral("+0.0"),
                          QStringLiteral("-0,0"),
                          QStringLiteral("12.5"),
                          QStringLiteral("12,5"),
                          QStringLiteral(".5"),
                          QStringLiteral(",5"),
                          QStringLiteral("5."),
                          QStringLiteral("5,"),
                          QStringLiteral("."),
                          QStringLiteral(","),
                          QStringLiteral("-"),
                          QStringLiteral("+-5"),
                          QStringLiteral("--5"),
                          QStringLiteral("007"),
                          QStringLiteral("1.2.3"),
                          QStringLiteral("1,234"),
                          QStringLiteral("1,234.5"),
                          QStringLiteral(" 5"),
                          QStringLiteral("5 "),
                          QStringLiteral("\u22125"),
                          QStringLiteral("1e3"),
                          QStringLiteral("5%"),
                          QStringLiteral("$5"),
                          QStringLiteral("0.1000000000000000055511151231257827"),
                          QStringLiteral("179769313486231570000000000000000000000000000000000000000000000"),
                          QString(400, u'9'),
                          QStringLiteral("0.") + QString(70, u'0') + QStringLiteral("1"),
                          QString(64, u'1'),
                          QString(65, u'1')};
        QRandomGenerator random(6113);
        const QString alphabet = QStringLiteral("0123456789.,+- ");
        // Texts are 0 to 9 characters long. Odd rounds draw from the whole alphabet and mostly
        // give texts with stray signs, commas or spaces; even rounds use its first 11 characters,
        // the digits and the point, so that many of them are readable numbers.
        for (int i = 0; i < 20000; ++i) {
            QString text;
            const int length = int(random.bounded(10));
            for (int k = 0; k < length; ++k)
                text += alphabet.at(int(random.bounded(quint32(i % 2 ? alphabet.size() : 11))));
            texts << text;
        }
        for (const QString &text : std::as_const(texts)) {
            const std::optional<ParsedNumber> quick = parseNumber(text, user);
            const std::optional<ParsedNumber> full = parseNumberInFull(text, user);
            // Compares the optionals themselves, so the two readers agree when both refuse a text,
            // and a text read by just one of them fails.
            QVERIFY2(quick == full, qPrintable(text));
            // Zeros of opposite sign compare equal, so texts such as "-0" and "-0,0" need the sign
            // compared on its own.
            if (quick)
                QCOMPARE(std::signbit(quick->value), std::signbit(full->value));
        }
    }

    void numberTexts_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("conventions");
        QTest::addColumn<bool>("grouping");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "." << false << "0";
        QTest::newRow("negative zero") << -0.0 << "." << false << "0";
        // Fixed notation ends at 15 integer digits.
        QTest::newRow("largest fixed") << 999999999999999.0 << "." << false << "999999999999999";
        QTest::newRow("1e15") << 1e15 << "." << false << "1E+15";
        // The value is below 1e15, but rounding to 15 digits carries it to 1e15, so the notation
        // has to be chosen after rounding.
        QTest::newRow("rounds up into 1e15") << 999999999999999.9 << "." << false << "1E+15";
        // The smallest power of ten written out in full; the next row is one step smaller and
        // switches to an exponent.
        QTest::newRow("1e-9") << 1e-9 << "." << false << "0.000000001";
        QTest::newRow("1e-10") << 1e-10 << "." << false << "1E-10";
        QTest::newRow("1.5e-10") << 0.00000000015 << "," << false << "1,5E-10";
        QTest::newRow("1e100") << 1e100 << "." << false << "1E+100";
        // The sum is stored as 0.30000000000000004, and rounding to 15 digits removes the tail.
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "." << false << "0.3";
        QTest::newRow("grouped") << 1234.5 << "." << true << "1,234.5";
        QTest::newRow("grouped, decimal comma") << -1200000.5 << "," << true << "-1\u00A0200\u00A0000,5";
        QTest::newRow("three digits not grouped") << 123.0 << "." << true << "123";
        // The significant digits are just "12", so the zeros have to be filled in before the
        // groups are counted.
        QTest::newRow("padded integer") << 120000.0 << "." << true << "120,000";
        QTest::newRow("negative fraction") << -0.25 << "," << false << "-0,25";
    }
    void numberTexts()
    {
        QFETCH(double, x);
        QFETCH(QString, conventions);
        QFETCH(bool, grouping);
        QFETCH(QString, text);
        QCOMPARE(numberText(x, conventionsNamed(conventions), grouping), text);
    }

    void formatted_data()
    {
        QTest::addColumn<QString>("styleFrom"); // the typed text whose style is used; empty for none
        QTest::addColumn<QString>("conventions");
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("text");
        QTest::newRow("no style") << ""
                                  << "." << 1234.5 << "1234.5";
        QTest::newRow("dollars whole") << "$5"
                                       << "." << 5.0 << "$5";
        // A style typed without decimals shows whole amounts whole, but an amount with a fraction
        // gets two places, so 5.5 does not become "$5.5" or "$6".
        QTest::newRow("dollars with cents") << "$5"
                                            << "." << 5.5 << "$5.50";
        QTest::newRow("negative dollars") << "$5"
                                          << "." << -5.0 << "-$5";
        // The minus sign depends on the rounded amount: -0.001 rounds to zero and loses it.
        QTest::newRow("rounds to zero") << "$5"
                                        << "." << -0.001 << "$0";
        QTest::newRow("rounds to zero cents") << "$5.00"
                                              << "." << -0.001 << "$0.00";
        // One typed decimal is widened to two, while three are kept in the next row, where 2.0005
        // rounds half up to 2.001.
        QTest::newRow("one decimal shows two") << "$5.5"
                                               << "." << 3.0 << "$3.00";
        QTest::newRow("three decimals kept") << "$1.125"
                                             << "." << 2.0005 << "$2.001";
        // The double nearest to 2.675 lies slightly below it, so rounding the binary value would
        // give 2.67. Rounding its shortest decimal digits sees a true tie and gives 2.68.
        QTest::newRow("half cent rounds up") << "$5"
                                             << "." << 2.675 << "$2.68";
        QTest::newRow("grouped currency") << "$1,000"
                                          << "." << 1234567.0 << "$1,234,567";
        QTest::newRow("currency after, spaced") << "1\u00A0234,50\u00A0\u20AC"
                                                << "," << 1234.5 << "1\u00A0234,50\u00A0\u20AC";
        // Beyond 15 integer digits an amount takes the exponent form too, with the sign still in
        // front of the symbol.
        QTest::newRow("huge amount") << "$5"
                                     << "." << -2e20 << "-$2E+20";
        QTest::newRow("percent") << "50%"
                                 << "." << 0.125 << "12.5%";
        // The space was typed as an ordinary one and comes back as a no-break space.
        QTest::newRow("spaced percent") << "12 %"
                                        << "," << 0.5 << "50\u00A0%";
        QTest::newRow("percent ignores decimals") << "1.50%"
                                                  << "." << 0.07 << "7%";
        // Multiplying 1e307 by 100 as a double would overflow to infinity. The expected text
        // requires the factor to be applied to the decimal exponent instead.
        QTest::newRow("percent beyond the double range") << "5%"
                                                         << "." << 1e307 << "1E+309%";
        QTest::newRow("grouping only") << "1,000"
                                       << "." << 1234567.25 << "1,234,567.25";
        // The two typed decimals have no effect here, as the style has no currency.
        QTest::newRow("decimals unused without currency") << "1.50"
                                                          << "." << 2.0 << "2";
    }
    void formatted()
    {
        QFETCH(QString, styleFrom);
        QFETCH(QString, conventions);
        QFETCH(double, x);
        QFETCH(QString, text);
        const Conventions c = conventionsNamed(conventions);
        std::optional<NumberStyle> style;
        if (!styleFrom.isEmpty()) {
            const std::optional<ParsedNumber> read = parseNumber(styleFrom, c);
            // QVERIFY returns from the slot when it fails, so the style below is read from a
            // parsed number.
            QVERIFY(read);
            style = read->style;
        }
        QCOMPARE(formatNumber(x, style, c), text);
    }

    void typedAndShown_data()
    {
        // Spaces in these rows are no-break spaces, since that is what formatting writes; a text
        // typed with ordinary spaces would not come back identical.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("conventions");
        QTest::newRow("dollars") << "$5.50"
                                 << ".";
        QTest::newRow("suffix euros") << "1\u00A0234,50\u00A0\u20AC"
                                      << ",";
        QTest::newRow("negative spaced prefix") << "-kr\u00A012"
                                                << ".";
        QTest::newRow("swedish") << "1,23:-"
                                 << ",";
        QTest::newRow("spaced percent") << "12,5\u00A0%"
                                        << ",";
        QTest::newRow("grouped") << "12,345,678.9"
                                 << ".";
    }
    // What a user typed comes back as typed.
    void typedAndShown()
    {
        QFETCH(QString, text);
        QFETCH(QString, conventions);
        const Conventions c = conventionsNamed(conventions);
        const std::optional<ParsedNumber> read = parseNumber(text, c);
        QVERIFY(read);
        QCOMPARE(formatNumber(read->value, read->style, c), text);
    }

    // The digits are read as a fraction scaled by a power of ten: "5" with exponent -1 is 0.5 ×
    // 10^-1, or 0.05, and "999" with exponent 1 is 9.99. No digits at all means zero.
    void roundToDigits_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<int>("exponent");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("expectedDigits");
        QTest::addColumn<int>("expectedExponent");
        // Rounding to count digits keeps multiples of 10^(exponent - count). Here that is 10^0, so
        // 0.05 rounds up to 1, which is written as "1" with exponent 1; half up and down both give
        // zero.
        QTest::newRow("0.05 up to -1 digits") << "5" << -1 << -1 << int(RoundingMode::up) << "1" << 1;
        QTest::newRow("0.05 half up to -1 digits") << "5" << -1 << -1 << int(RoundingMode::halfUp) << "" << 0;
        QTest::newRow("0.05 down to -1 digits") << "5" << -1 << -1 << int(RoundingMode::down) << "" << 0;
        // The carry runs through all the nines: 9.99 becomes 10, whose trailing zero is dropped,
        // leaving "1" with the exponent raised to 2.
        QTest::newRow("9.99 to 2") << "999" << 1 << 2 << int(RoundingMode::halfUp) << "1" << 2;
        QTest::newRow("count 0 half up") << "5" << 0 << 0 << int(RoundingMode::halfUp) << "1" << 1;
        QTest::newRow("count 0 half down") << "49" << 0 << 0 << int(RoundingMode::halfUp) << "" << 0;
        // The value is 100 and the rounding unit 1000, so rounding up yields a number larger than
        // any digit position of the input.
        QTest::newRow("count 0 up") << "1" << 3 << 0 << int(RoundingMode::up) << "1" << 4;
        QTest::newRow("trailing zeros removed") << "1201" << 4 << 3 << int(RoundingMode::down) << "12" << 4;
        QTest::newRow("enough digits") << "123" << 2 << 3 << int(RoundingMode::up) << "123" << 2;
        QTest::newRow("zero stays zero") << "" << 0 << -5 << int(RoundingMode::halfUp) << "" << 0;
    }
    void roundToDigits()
    {
        QFETCH(QString, digits);
        QFETCH(int, exponent);
        QFETCH(int, count);
        QFETCH(int, mode);
        QFETCH(QString, expectedDigits);
        QFETCH(int, expectedExponent);
        const auto make = [](const QString &text, int e) {
            // Builds a Decimal by hand, so the rounding can be tested on digits and exponents
            // without going through a double.
            Decimal d;
            for (const QChar c : text)
                d.digits.push_back(std::uint8_t(c.digitValue()));
            d.exponent = e;
            return d;
        };
        QCOMPARE(make(digits, exponent).roundToDigits(count, RoundingMode(mode)),
                 make(expectedDigits, expectedExponent));
    }

    void extremeCounts()
    {
        const Decimal d = decimalDigits(123.456);
        // 123.456 has exponent 3, and adding that to the largest int32 would overflow, so the
        // digit count needs a wider type or a limit. With more places than digits, the value comes
        // back unchanged.
        QCOMPARE(d.roundToPlaces(std::numeric_limits<std::int32_t>::max(), RoundingMode::halfUp), d);
        QCOMPARE(d.roundToPlaces(std::numeric_limits<std::int32_t>::min(), RoundingMode::halfUp), Decimal{});
        // Rounding up gives a single 1 whose exponent would be 3 + 2147483648 + 1, past the int32
        // range. It is expected to stop at the largest int32, and converting that to a double
        // gives infinity.
        const Decimal unit = d.roundToDigits(std::numeric_limits<std::int32_t>::min(), RoundingMode::up);
        QCOMPARE(unit.digits, std::vector<std::uint8_t>{1});
        QCOMPARE(unit.exponent, std::numeric_limits<std::int32_t>::max());
        QVERIFY(std::isinf(unit.toDouble(false)));
    }

    void codePoints_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("count");
        QTest::newRow("empty") << QString() << qint64(0);
        QTest::newRow("emoji") << QStringLiteral("\U0001F600") << qint64(1);
        // A high surrogate without its low half counts as one code point and must not swallow the
        // letter after it.
        QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + u'a' << qint64(2);
        QTest::newRow("lone low surrogate") << QString(QChar(0xDC00)) << qint64(1);
        QTest::newRow("mixed") << QStringLiteral("a\U0001F600b") << qint64(3);
    }
    void codePoints()
    {
        QFETCH(QString, text);
        QFETCH(qint64, count);
        QCOMPARE(codePointCount(text), count);
        // Inside this slot the plain name codePoints means the slot itself, hence the namespace.
        QCOMPARE(qint64(velm::formulas::codePoints(text).size()), count);
        // The way back has to restore lone surrogates unchanged, not replace them, for the rows
        // above to pass.
        QCOMPARE(fromCodePoints(velm::formulas::codePoints(text)), text);
    }

    void trimming()
    {
        // Removes tabs, line breaks and several Unicode spaces at both ends but leaves the space
        // between the letters. The ideographic space in the next check is not a blank and stays.
        QCOMPARE(trimBlanks(QStringLiteral("\t\r\n\u2007\u2009\u202F a b \u00A0")), QStringLiteral("a b"));
        QCOMPARE(trimBlanks(QStringLiteral("\u3000a")), QStringLiteral("\u3000a"));
        QCOMPARE(trimBlanks(QStringLiteral("  ")), QString());
    }

    // The shortest digits are exactly Python's repr of the double.
    void digitsAgainstRepr()
    {
        const QList<double> values = generatedValues();
        QStringList input;
        for (const double x : values)
            input << shortest(x);
        // Python's tuple holds an integer coefficient, while Decimal puts the point before the
        // first digit, so the number of digits is added to the exponent: 2.675 is 2675 with
        // exponent -3, and -3 + 4 gives 1. abs() drops the sign, which Decimal does not store, and
        // normalize() drops trailing zeros. Zero prints as no digits, a space and 0.
        const QString script =
            QString::fromLatin1(oracleHeader) +
            QStringLiteral("for line in lines:\n"
                           "    t = Decimal(repr(abs(float(line)))).normalize().as_tuple()\n"
                           "    if not t.digits or t.digits == (0,):\n"
                           "        print(' 0')\n"
                           "    else:\n"
                           "        print(''.join(map(str, t.digits)), t.exponent + "
                           "len(t.digits))\n");
        // Without a result there is nothing to compare, and the slot has to return before it uses
        // the lines.
        const auto lines = runPython(script, input);
        if (!lines)
            return;
        QCOMPARE(lines->size(), values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            const Decimal d = decimalDigits(values[i]);
            QString digits;
            for (const auto digit : d.digits)
                digits += QChar(u'0' + digit);
            // Rebuilds the script's output format, in which zero gives an empty digit string and
            // so a line starting with a space.
            QCOMPARE(digits + u' ' + QString::number(d.exponent), lines->at(i));
        }
    }

    // ROUND, ROUNDUP and ROUNDDOWN of the typed digits, against Python's decimal module.
    void roundingAgainstDecimal()
    {
        const QList<double> values = generatedValues();
        const RoundingMode modes[] = {RoundingMode::halfUp, RoundingMode::up, RoundingMode::down};
        QStringList input;
        QList<double> expected;
        // Keeps the arguments behind an input line. cases and input are filled in step, so answer
        // i belongs to cases[i].
        struct Case {
            double x;
            int amount;
            RoundingMode mode;
            bool places;
        };
        QList<Case> cases;
        QRandomGenerator random(15);
        for (const double x : values) {
            for (const RoundingMode mode : modes) {
                // Places run from -4 to 7; negative ones round to tens, hundreds and so on.
                const int places = int(random.bounded(12)) - 4;
                cases.push_back({x, places, mode, true});
                input << QStringLiteral("p %1 %2 %3").arg(shortest(x)).arg(places).arg(modeName(mode));
                // Digit counts run from 1 to 17, because a Python context needs a precision of at
                // least 1. Counts of zero and below are covered by the rows of
                // roundToDigits_data().
                const int count = int(random.bounded(17)) + 1;
                cases.push_back({x, count, mode, false});
                input << QStringLiteral("d %1 %2 %3").arg(shortest(x)).arg(count).arg(modeName(mode));
            }
        }
        // scaleb(-n) builds the unit that quantize rounds to: n = 2 gives 1E-2 and n = -2 gives
        // 1E+2. Digit counts use the context's precision instead. Results go through float() so
        // that both sides are compared as doubles.
        const QString script = QString::fromLatin1(oracleHeader) +
                               QStringLiteral("for line in lines:\n"
                                              "    kind, x, n, mode = line.split()\n"
                                              "    d = Decimal(repr(float(x)))\n"
                                              "    n = int(n)\n"
                                              "    if kind == 'p':\n"
                                              "        r = d.quantize(Decimal(1).scaleb(-n), rounding=mode)\n"
                                              "    else:\n"
                                              "        r = Context(prec=n, rounding=mode, Emax=999999, "
                                              "Emin=-999999).plus(d)\n"
                                              "    print(repr(float(r)))\n");
        const auto lines = runPython(script, input);
        if (!lines)
            return;
        QCOMPARE(lines->size(), cases.size());
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Case &c = cases[i];
            const Decimal d = decimalDigits(c.x);
            const Decimal r =
                c.places ? d.roundToPlaces(c.amount, c.mode) : d.roundToDigits(c.amount, c.mode);
            // Decimal has no sign, so it is passed back in here. That works for all three modes,
            // as they treat positive and negative values alike: up means away from zero and down
            // means toward it.
            const double got = r.toDouble(c.x < 0);
            const double want = readBack(lines->at(i));
            QVERIFY2(got == want || (got == 0 && want == 0),
                     qPrintable(input.at(i) + QStringLiteral(": ") + shortest(got) + QStringLiteral(" vs ") +
                                lines->at(i)));
        }
        const Decimal tie = decimalDigits(2.675).roundToPlaces(2, RoundingMode::halfUp);
        QCOMPARE(tie.toDouble(false), 2.68);
    }

    // The shortest text reads back as the value rounded to 15 digits, in the form its size asks.
    void textsAgainstDecimal()
    {
        const QList<double> values = generatedValues();
        QStringList input;
        // Each line carries the value, its text and its value rounded to 15 digits. The script
        // splits at spaces, so the text has to be made without grouping.
        for (const double x : values)
            input << shortest(x) + u' ' + numberText(x, pointComma, false) + u' ' +
                         shortest(roundTo15Digits(x));
        // adjusted() is the exponent of the first digit, so fixed notation is expected from -9 to
        // 14, matching 1e-9 and 999999999999999 in the table above. The script also rejects
        // trailing zeros after the point and requires a sign and at least two digits after the E.
        const QString script =
            QString::fromLatin1(oracleHeader) +
            QStringLiteral("for line in lines:\n"
                           "    x, text, rounded = line.split()\n"
                           "    want = fifteen(Decimal(repr(float(x))))\n"
                           "    got = Decimal(text)\n"
                           "    scientific = 'E' in text\n"
                           "    e = want.adjusted()\n"
                           "    mantissa = text.split('E')[0]\n"
                           "    if want.is_zero():\n"
                           "        ok = text == '0'\n"
                           "    else:\n"
                           "        ok = got == want and scientific == (e < -9 or e > 14)\n"
                           "        ok = ok and not ('.' in mantissa and mantissa.endswith('0'))\n"
                           "        ok = ok and (not scientific or len(text.split('E')[1]) >= 3)\n"
                           "    ok = ok and float(rounded) == float(want)\n"
                           "    print('ok' if ok else 'bad ' + line + ' want ' + str(want))\n");
        const auto lines = runPython(script, input);
        if (!lines)
            return;
        QCOMPARE(lines->size(), values.size());
        // A failing line holds the input and the value Python wanted, so it serves as the failure
        // message.
        for (const QString &line : *lines)
            QVERIFY2(line == QStringLiteral("ok"), qPrintable(line));
    }
};

VELM_TEST_GUILESS_MAIN(NumbersTest)

#include "tst_numbers.moc"

} // namespace tst_numbers
