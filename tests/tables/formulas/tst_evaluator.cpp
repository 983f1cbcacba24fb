/*
 * Checks what formulas evaluate to and the helpers that evaluation relies on. The main pair builds
 * a small table, evaluates one formula against it and compares the text a cell would show, so
 * values, number styles and errors are tested through the same path. The other slots call helpers
 * directly: the text length limit, case mapping, combining number styles, error sentences and the
 * cell region a formula stands for.
 */
#include "tables/formulas/evaluator.h"

#include "tables/formulas/catalogue.h"

#include "formulatable.h"
#include "tables/formulas/codepoints.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_evaluator {

using namespace velm::formulas;

class EvaluatorTest : public QObject {
    Q_OBJECT

private slots:
    // Each case: the table (rows of "|"-separated cells), a formula and what the cell shows,
    // or "#CODE message" for an error.
    void formulas_data()
    {
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("shown");
        // One row with two empty cells, for cases that read a blank or no cell at all.
        const QStringList empty{QStringLiteral("|")};
        QTest::newRow("empty cell shows nothing") << empty << "=A1"
                                                  << "";
        // A blank shows nothing by itself but counts as 0 in arithmetic. The following cases show
        // it equal to empty text, to 0 and to FALSE alike.
        QTest::newRow("empty cell plus zero") << empty << "=A1+0"
                                              << "0";
        QTest::newRow("empty equals empty text") << empty << "=A1=\"\""
                                                 << "TRUE";
        QTest::newRow("empty equals zero") << empty << "=A1=0"
                                           << "TRUE";
        QTest::newRow("empty equals FALSE") << empty << "=A1=FALSE"
                                            << "TRUE";
        QTest::newRow("divide by empty") << empty << "=1/A1"
                                         << "#DIV/0!";
        QTest::newRow("divide by zero") << empty << "=5/0"
                                        << "#DIV/0!";
        // In doubles this sum leaves about 5.6E-17 instead of 0, so a remainder tiny against its
        // operands has to become zero.
        QTest::newRow("cancelling fractions") << empty << "=0.1+0.2-0.3"
                                              << "0";
        // The counterpart: the double is a hair under 0.1, far too large to be taken for zero, and
        // is shown as 0.1.
        QTest::newRow("not snapped") << empty << "=1-0.9"
                                     << "0.1";
        QTest::newRow("case-blind text order") << empty << "=\"abc\"<\"ABD\""
                                               << "TRUE";
        QTest::newRow("case-blind text equality") << empty << "=\"abc\"=\"ABC\""
                                                  << "TRUE";
        // Values of different types are ordered by type: numbers, then text, then booleans. That
        // is why 2 comes before the text "1".
        QTest::newRow("number before text") << empty << "=2<\"1\""
                                            << "TRUE";
        QTest::newRow("text before boolean") << empty << "=\"z\"<TRUE"
                                             << "TRUE";
        QTest::newRow("text number added") << empty << "=1+\"2\""
                                           << "3";
        QTest::newRow("text not a number") << empty << "=1+\"x\""
                                           << "#VALUE! \"x\" is not a number";
        QTest::newRow("boolean added") << empty << "=1+TRUE"
                                       << "2";
        QTest::newRow("range as a value") << empty << "=A1:A3"
                                          << "#VALUE! A range where one value is needed";
        QTest::newRow("negated range") << empty << "=-A1:A3"
                                       << "#VALUE! A range where one value is needed";
        // A minus turns the text into a number, while the plus in the next case hands its operand
        // through as text.
        QTest::newRow("minus makes a number") << empty << "=-\"5\""
                                              << "-5";
        QTest::newRow("plus keeps the text") << empty << "=ISTEXT(+\"5\")"
                                             << "TRUE";
        QTest::newRow("percent literal") << empty << "=50%"
                                         << "0.5";
        // The result keeps the operand's percent style: 0.5 times 2 is 1, shown as 100%.
        QTest::newRow("typed percent kept") << QStringList{"50%"} << "=A1*2"
                                            << "100%";
        // Powers group from the left: (2^3)^2 is 64, where grouping from the right would give 512.
        QTest::newRow("power chain") << empty << "=2^3^2"
                                     << "64";
        // The sign binds tighter than the power, so this is (-2)^2.
        QTest::newRow("sign before power") << empty << "=-2^2"
                                           << "4";
        QTest::newRow("0^0") << empty << "=0^0"
                             << "#NUM! 0^0 is not defined";
        QTest::newRow("0^-1") << empty << "=0^-1"
                              << "#DIV/0! 0 to a negative power divides by zero";
        // The exponent is only a double near one third, so the real cube root -2 isn't looked for
        // and the result is an error.
        QTest::newRow("fractional power of a negative")
            << empty << "=(-8)^(1/3)"
            << "#NUM! A negative number to a fractional power is not a real number";
        // 2^1024 is just beyond the largest double; the infinity must surface as an error and not
        // as a value.
        QTest::newRow("overflowing power") << empty << "=2^1024"
                                           << "#NUM!";
        QTest::newRow("negative whole power") << empty << "=10^-2"
                                              << "0.01";
        QTest::newRow("large fractional power") << empty << "=4^0.5"
                                                << "2";
        QTest::newRow("left error wins") << empty << "=#N/A+(1/0)"
                                         << "#N/A";
        QTest::newRow("right error") << empty << "=1+#REF!"
                                     << "#REF!";
        // An error in a comparison is passed on; it doesn't make the comparison FALSE.
        QTest::newRow("error compared") << empty << "=#N/A=1"
                                        << "#N/A";
        QTest::newRow("unknown name") << empty << "=1+FOO"
                                      << "#NAME? Unknown name FOO";
        QTest::newRow("join number and boolean") << empty << "=1.5&TRUE"
                                                 << "1.5TRUE";
        // Joining uses the bare number, without the currency sign or the fixed second decimal.
        QTest::newRow("join currency amount bare") << QStringList{"$5.50"} << "=A1&\"\""
                                                   << "5.5";
        // The join is done before the comparison and gives the text "12", which never equals the
        // number 12. The next case compares it with text and gets TRUE.
        QTest::newRow("join compares as text") << empty << "=1&2=12"
                                               << "FALSE";
        QTest::newRow("join compares with text") << empty << "=1&2=\"12\""
                                                 << "TRUE";
        // Both operands share a currency, so the sum keeps it, with the two decimals of 3,50 and a
        // no-break space before the sign.
        QTest::newRow("euros added") << QStringList{"5 \u20AC|3,50 \u20AC"} << "=A1+B1"
                                     << "8.50\u00A0\u20AC";
        QTest::newRow("dollar plus euro") << QStringList{"$5|3 \u20AC"} << "=A1+B1"
                                          << "8";
        QTest::newRow("percent plus percent") << QStringList{"10%|5%"} << "=A1+B1"
                                              << "15%";
        QTest::newRow("styled times plain") << QStringList{"$2"} << "=A1*3"
                                            << "$6";
        QTest::newRow("grouped minus plain") << QStringList{"1,234"} << "=A1-4"
                                             << "1,230";
        // The currencies cancel each other out, but the grouping of $1,000 remains.
        QTest::newRow("mixed currencies keep grouping") << QStringList{"$1,000|2 \u20AC"} << "=A1+B1"
                                                        << "1,002";
        // The wide cell covers B1, which reads as empty; its value is found only at the anchor A1.
        QTest::newRow("merged cell covered position") << QStringList{"{2x1}7|", "1|2"} << "=B1"
                                                      << "";
        QTest::newRow("merged cell anchor") << QStringList{"{2x1}7|", "1|2"} << "=A1"
                                            << "7";
        // A reference beyond the table reads as an empty cell and isn't an error.
        QTest::newRow("outside the table") << QStringList{"1"} << "=Z99"
                                           << "";
        QTest::newRow("formula cell result") << QStringList{"2|=A1*10"} << "=B1+1"
                                             << "21";
        // The double sum is slightly above 0.3, so an exact comparison would give FALSE.
        QTest::newRow("comparison of rounded numbers") << empty << "=0.1+0.2=0.3"
                                                       << "TRUE";
        QTest::newRow("booleans ordered") << empty << "=TRUE>FALSE"
                                          << "TRUE";
    }
    void formulas()
    {
        QFETCH(QStringList, table);
        QFETCH(QString, formula);
        QFETCH(QString, shown);
        const FormulaTable t(table);
        QCOMPARE(t.shown(t.evaluate(formula)), shown);
    }

    void textLimit()
    {
        const FormulaTable t({});
        const QString longest(32767, u'a');
        QCOMPARE(cappedText(longest), Value::text(longest));
        // One character over the limit turns the text into an error; it isn't cut to fit.
        QCOMPARE(cappedText(longest + u'a').error().message,
                 QStringLiteral("The text is longer than 32,767 characters"));
        // Surrogate pairs count once.
        const QString astral = QStringLiteral("\U0001F600").repeated(32767);
        // Each of these characters takes two UTF-16 units, so the string is 65,534 units long and
        // still fits: the limit counts code points, not QString's size.
        QVERIFY(cappedText(astral).isText());
        QVERIFY(cappedText(astral + u'a').isError());
        const Evaluator e = t.evaluator();
        // The join operator applies the same limit to its result: adding nothing stays exactly at
        // it, adding one letter goes over.
        QVERIFY(e.applyOperator(Operator::concat, Value::text(longest), Value::text(QString())).isText());
        QVERIFY(e.applyOperator(Operator::concat, Value::text(longest), Value::text(QStringLiteral("b")))
                    .isError());
    }

    void caseMapping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lower");
        QTest::addColumn<QString>("upper");
        QTest::newRow("ascii") << "abC"
                               << "abc"
                               << "ABC";
        QTest::newRow("accented") << "\u00C0B"
                                  << "\u00E0b"
                                  << "\u00C0B";
        // Upper case can lengthen text, here from 6 to 7 characters, so lengths and positions
        // taken before the mapping may not hold after it.
        QTest::newRow("sharp s grows") << "stra\u00DFe"
                                       << "stra\u00DFe"
                                       << "STRASSE";
        // The letter is a surrogate pair and must be mapped as one code point; unit by unit it
        // would stay unchanged.
        QTest::newRow("astral letter") << "\U00010400x"
                                       << "\U00010428x"
                                       << "\U00010400X";
    }
    void caseMapping()
    {
        QFETCH(QString, text);
        QFETCH(QString, lower);
        QFETCH(QString, upper);
        QCOMPARE(lowerText(text), lower);
        QCOMPARE(upperText(text), upper);
        QCOMPARE(lowerCodePoints(text), codePoints(lower));
    }

    void styles_data()
    {
        QTest::addColumn<QStringList>("typed"); // each gives its style; "-" for none
        QTest::addColumn<QString>("combined");  // the style's form of 1234.5
        QTest::newRow("none") << QStringList{"-", "-"} << "1234.5";
        // With one shared currency the larger number of decimals wins: three from $1.125, so
        // 1234.5 gets two zeros.
        QTest::newRow("larger decimals of one currency") << QStringList{"$1.5", "$1.125"} << "$1234.500";
        QTest::newRow("different currencies without grouping") << QStringList{"$1", "1 \u20AC"} << "1234.5";
        // The dash adds no style. The percent style multiplies by 100 for display and keeps the
        // typed gap as a no-break space.
        QTest::newRow("unstyled ignored") << QStringList{"-", "12 %"} << "123450\u00A0%";
        // Percent and plain don't agree, so the percent sign goes, but the grouping of 1,000
        // carries over.
        QTest::newRow("percent and plain grouping") << QStringList{"5%", "1,000"} << "1,234.5";
        // The sign stands where the first amount had it. Neither amount was typed with decimals,
        // yet a fraction in a currency is shown with two.
        QTest::newRow("first currency's place") << QStringList{"5 $", "$5"} << "1234.50\u00A0$";
    }
    void styles()
    {
        QFETCH(QStringList, typed);
        QFETCH(QString, combined);
        const Conventions c{U'.', U','};
        std::vector<std::optional<NumberStyle>> list;
        // The parse result is dereferenced directly, so each text in the table other than the dash
        // has to be a number under these conventions.
        for (const QString &text : typed)
            list.push_back(text == u'-' ? std::nullopt : std::optional(parseNumber(text, c)->style));
        QCOMPARE(formatNumber(1234.5, combineStyles(list), c), combined);
    }

    void messages()
    {
        QCOMPARE(errorMessage(FormulaError{ErrorCode::divZero, QString()}),
                 QStringLiteral("The formula divides by zero (or by an empty cell)."));
        // The error's own message follows the general sentence and gets a full stop; an empty
        // message adds nothing.
        QCOMPARE(errorMessage(FormulaError{ErrorCode::name, QStringLiteral("Unknown function FOO")}),
                 QStringLiteral(
                     "The formula uses a function or name Velmora doesn\u2019t know. Unknown function FOO."));
        QCOMPARE(errorMessage(FormulaError{ErrorCode::error, QString()}),
                 QStringLiteral("The formula can\u2019t be read."));
    }

    void regions()
    {
        const auto region = [](const QString &formula) { return regionOf(compile(formula).node.value()); };
        // A region is first row, first column, last row, last column, counted from zero. The
        // corners are put in order, so B3:A1 gives rows 0 to 2 and columns 0 to 1.
        QCOMPARE(region(QStringLiteral("=B3:A1")), (Region{0, 0, 2, 1}));
        // Whole columns run to the last of 1,048,576 rows. Parentheses, dollar marks and the
        // reversed order make no difference.
        QCOMPARE(region(QStringLiteral("=(($C:$A))")), (Region{0, 0, 1048575, 2}));
        QCOMPARE(region(QStringLiteral("=b2")), (Region{1, 1, 1, 1}));
        // A calculation has no region, even if it contains a reference.
        QVERIFY(!region(QStringLiteral("=1+A1")));
    }
};

VELM_TEST_GUILESS_MAIN(EvaluatorTest)

#include "tst_evaluator.moc"

} // namespace tst_evaluator
