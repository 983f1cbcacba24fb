/*
 * Checks the formula functions by evaluating short formulas over small tables and comparing the
 * text that would be shown, so a row covers the calculation, the number style and the wording of
 * errors at once. Three tests are table driven: a _data slot fills named columns and the slot it
 * belongs to fetches one row per run. The length test fills its cells with long texts to reach the
 * limit, and the last two tests call the wildcard and rounding helpers directly, without a
 * formula.
 */
#include "tables/formulas/evaluator.h"

#include "formulatable.h"
#include "tables/formulas/codepoints.h"
#include "tests/testmain.h"

#include <QTest>
#include <limits>

namespace tst_functions {

using namespace velm::formulas;

namespace {

// Columns A to D of six rows that most cases read.
const QStringList sample = {
    QStringLiteral("1|Apple|0.1|=TRUE"), QStringLiteral("x|APRICOT|0.2|TRUE"),
    QStringLiteral("2|abc|-0.3|=#N/A"),  QStringLiteral("|abbc|$5|=\"\""),
    QStringLiteral("7|*|3 \u20AC|=1/0"), QStringLiteral("5|b|1,000|=B2"),
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// isn't a test itself: it runs first and supplies the rows for the slot of the same name without
// the suffix, so the two names must be changed together.
class FunctionsTest : public QObject {
    Q_OBJECT

private slots:
    // Each string of a table is one row, with | between its cells; a cell starting with = is a
    // formula, and {2x1} makes a cell span two columns. Formulas separate their arguments with
    // semicolons, which leaves the comma free as a decimal or grouping sign.
    void functions_data()
    {
        // The values streamed into a row must follow the order and types of these columns, and
        // functions() fetches them by the same names. A mismatch compiles and shows up when the
        // test runs.
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("shown");
        const QStringList s = sample;
        // One row of two empty cells, for formulas that need no data. A1 still exists here and
        // reads as empty, which the SQRT row relies on.
        const QStringList none{QStringLiteral("|")};

        QTest::newRow("SUM skips text in a range") << s << "=SUM(A1:A3)"
                                                   << "3";
        QTest::newRow("SUM refuses a text argument") << s << "=SUM(1;\"x\")"
                                                     << "#VALUE! \"x\" is not a number";
        // In binary doubles 0.1 + 0.2 - 0.3 leaves about 5.6e-17. The result must be shown as a
        // plain 0 and not as that remainder.
        QTest::newRow("SUM cancels fractions") << s << "=SUM(C1:C3)"
                                               << "0";
        QTest::newRow("SUM of an empty cell") << s << "=SUM(A4)"
                                              << "0";
        QTest::newRow("MIN of an empty cell") << s << "=MIN(A4)"
                                              << "0";
        // With no numbers to work on, SUM, MIN and PRODUCT give 0, while AVERAGE would divide by a
        // count of zero and MEDIAN has no middle value, so these two report different errors.
        QTest::newRow("AVERAGE of nothing") << s << "=AVERAGE(A4)"
                                            << "#DIV/0! AVERAGE of no numbers";
        QTest::newRow("PRODUCT of nothing") << s << "=PRODUCT(A4)"
                                            << "0";
        QTest::newRow("MEDIAN of nothing") << s << "=MEDIAN(A4)"
                                           << "#NUM! MEDIAN of no numbers";
        QTest::newRow("SUM of a boolean argument") << s << "=SUM(TRUE;2)"
                                                   << "3";
        // D1 is a formula giving TRUE and is skipped because it comes from a cell, leaving A1 = 1.
        // The row above passes TRUE directly, where it counts as 1 and makes 1 + 2 = 3.
        QTest::newRow("SUM skips booleans in ranges") << s << "=SUM(D1;A1)"
                                                      << "1";
        QTest::newRow("MEDIAN odd") << s << "=MEDIAN(3;1;2)"
                                    << "2";
        QTest::newRow("MEDIAN even") << s << "=MEDIAN(1;2;3;4)"
                                     << "2.5";
        // D2 holds the typed text TRUE and is skipped like other text in a range; D3 holds the
        // error, which becomes the result of the whole sum.
        QTest::newRow("SUM stops at an error") << s << "=SUM(D2:D3)"
                                               << "#N/A";
        QTest::newRow("SUM of euros") << QStringList{"5 \u20AC|3 \u20AC"} << "=SUM(A1:B1)"
                                      << "8\u00A0\u20AC";
        // $5 and 3 € have no currency in common, so the sum falls back to a plain 8. The row
        // above, with euros in both cells, keeps the sign.
        QTest::newRow("SUM of dollar and euro") << s << "=SUM(C4:C5)"
                                                << "8";
        QTest::newRow("MAX keeps a grouped style") << s << "=MAX(C4:C6)"
                                                   << "1,000";
        // A1:A6 contributes 1, 2, 7 and 5; the text x and the empty A4 add nothing to the sum or
        // to the count. With the extra argument that is 16 / 5 = 3.2.
        QTest::newRow("AVERAGE") << s << "=AVERAGE(A1:A6;1)"
                                 << "3.2";
        QTest::newRow("PRODUCT") << s << "=PRODUCT(A1:A3;3)"
                                 << "6";
        QTest::newRow("SUM over whole columns") << s << "=SUM(A:A)"
                                                << "15";
        QTest::newRow("COUNT") << s << "=COUNT(A1:A6)"
                               << "4";
        QTest::newRow("COUNT of a number text") << s << "=COUNT(\"5\")"
                                                << "1";
        QTest::newRow("COUNT of a word") << s << "=COUNT(\"x\")"
                                         << "0";
        QTest::newRow("COUNT of TRUE") << s << "=COUNT(TRUE)"
                                       << "1";
        // COUNT treats an error as one more thing that isn't a number, where SUM would return it.
        QTest::newRow("COUNT of an error") << s << "=COUNT(1/0)"
                                           << "0";
        QTest::newRow("COUNTA of an empty text") << s << "=COUNTA(\"\")"
                                                 << "1";
        // All six cells of column D hold something, including two errors and an empty text, so
        // each counts. A4 is truly empty and adds nothing.
        QTest::newRow("COUNTA counts results") << s << "=COUNTA(D1:D6;A4)"
                                               << "6";
        QTest::newRow("COUNTA of an omitted argument") << s << "=COUNTA(1;)"
                                                       << "1";
        QTest::newRow("COUNTBLANK") << s << "=COUNTBLANK(A1:A6)"
                                    << "1";
        // D4 holds a formula that gives an empty text. It counts as blank here although COUNTA
        // counts it too, so the two functions don't add up to the size of a range.
        QTest::newRow("COUNTBLANK counts empty results") << s << "=COUNTBLANK(D4)"
                                                         << "1";
        QTest::newRow("COUNTBLANK needs a range") << s << "=COUNTBLANK(1)"
                                                  << "#VALUE! COUNTBLANK needs a range";
        // The merged cell covers A1 and B1. Its text belongs to A1, and the covered B1 counts as
        // blank.
        QTest::newRow("COUNTBLANK of a merged cell") << QStringList{"{2x1}x"} << "=COUNTBLANK(A1:B1)"
                                                     << "1";
        QTest::newRow("COUNTIF above") << s << "=COUNTIF(A1:A6;\">5\")"
                                       << "1";
        // Only A6 equals 5. The text x and the empty A4 are not equal to it either, so five of the
        // six cells match.
        QTest::newRow("COUNTIF not equal") << s << "=COUNTIF(A1:A6;\"<>5\")"
                                           << "5";
        QTest::newRow("COUNTIF empty criterion") << s << "=COUNTIF(A1:A6;\"\")"
                                                 << "1";
        QTest::newRow("COUNTIF equals nothing") << s << "=COUNTIF(A1:A6;\"=\")"
                                                << "1";
        QTest::newRow("COUNTIF less than nothing") << s << "=COUNTIF(A1:A6;\"<\")"
                                                   << "1";
        QTest::newRow("COUNTIF non-blank") << s << "=COUNTIF(A1:A6;\"<>\")"
                                           << "5";
        // Matching ignores case, so both Apple and APRICOT fit.
        QTest::newRow("COUNTIF wildcard star") << s << "=COUNTIF(B1:B6;\"ap*\")"
                                               << "2";
        // The question mark stands for exactly one character: abc fits and abbc doesn't.
        QTest::newRow("COUNTIF wildcard one") << s << "=COUNTIF(B1:B6;\"a?c\")"
                                              << "1";
        // The tilde takes away the star's special meaning, so only B5, which holds a lone star,
        // matches. Without the tilde every text in the column would fit.
        QTest::newRow("COUNTIF quoted star") << s << "=COUNTIF(B1:B6;\"~*\")"
                                             << "1";
        // D1 is a boolean result and D2 a typed text that looks the same. The criterion is read as
        // the boolean and matches D1 alone.
        QTest::newRow("COUNTIF TRUE counts results only") << s << "=COUNTIF(D1:D2;\"TRUE\")"
                                                          << "1";
        QTest::newRow("COUNTIF text order") << s << "=COUNTIF(B1:B6;\">b\")"
                                            << "0";
        // Only B6, the text b, is at or after b. The star in B5 sorts before the letters, and the
        // row above shows that nothing comes strictly after b.
        QTest::newRow("COUNTIF text order after a") << s << "=COUNTIF(B1:B6;\">=b\")"
                                                    << "1";
        // D3 and D5 hold errors and don't match even a not-equal criterion, leaving D1, D2, D4 and
        // D6.
        QTest::newRow("COUNTIF skips errors") << s << "=COUNTIF(D1:D6;\"<>x\")"
                                              << "4";
        QTest::newRow("COUNTIF with an empty cell") << s << "=COUNTIF(A1:A6;A4)"
                                                    << "1";
        QTest::newRow("COUNTIF with an error criterion") << s << "=COUNTIF(A1:A6;D3)"
                                                         << "#N/A";
        QTest::newRow("COUNTIF number criterion") << s << "=COUNTIF(A1:A6;7)"
                                                  << "1";
        QTest::newRow("COUNTIF needs a range") << s << "=COUNTIF(5;\">1\")"
                                               << "#VALUE! COUNTIF needs a range";
        // The sum range names just B1 and is stretched to the shape of A1:A3. Rows 1 and 3 pass
        // the criterion, giving 10 + 30 = 40.
        QTest::newRow("SUMIF grows its sum range")
            << QStringList{"1|10", "-1|20", "2|30"} << "=SUMIF(A1:A3;\">0\";B1)"
            << "40";
        QTest::newRow("SUMIF of the range itself")
            << QStringList{"1|10", "-1|20", "2|30"} << "=SUMIF(A1:A3;\">0\")"
            << "3";
        QTest::newRow("SUMIF omitted sum range")
            << QStringList{"1|10", "-1|20", "2|30"} << "=SUMIF(A1:A3;\">0\";)"
            << "3";
        // An error counts only where its row is chosen: A1 passes and B1 returns #REF!, while the
        // error in A2 merely fails the criterion.
        QTest::newRow("SUMIF error in the sum range")
            << QStringList{"1|=#REF!", "=1/0|20"} << "=SUMIF(A1:A2;\">0\";B1:B2)"
            << "#REF!";
        QTest::newRow("SUMIF skips criteria errors")
            << QStringList{"=1/0|5", "1|20"} << "=SUMIF(A1:A2;\">0\";B1:B2)"
            << "20";
        QTest::newRow("SUMIF needs a range to add up") << s << "=SUMIF(A1:A3;\">1\";5)"
                                                       << "#VALUE! SUMIF needs a range to add up";
        QTest::newRow("SUMIF keeps the currency")
            << QStringList{"a|$2", "a|$3.5"} << "=SUMIF(A1:A2;\"a\";B1:B2)"
            << "$5.50";
        QTest::newRow("AVERAGEIF of texts") << QStringList{"x|a", "x|b"} << "=AVERAGEIF(A1:A2;\"x\";B1:B2)"
                                            << "#DIV/0! AVERAGEIF found no numbers";
        QTest::newRow("AVERAGEIF") << QStringList{"x|2", "y|9", "x|5"} << "=AVERAGEIF(A1:A3;\"X\";B1:B3)"
                                   << "3.5";
        // functions() looks for this exact row name to switch to a decimal comma, so renaming the
        // row means changing the name there too. Read as 1.5, the criterion matches only the 2.
        QTest::newRow("decimal comma criterion") << QStringList{"1|2"} << "=COUNTIF(A1:B1;\">1,5\")"
                                                 << "1";

        QTest::newRow("ROUND half up") << none << "=ROUND(2.5;0)"
                                       << "3";
        QTest::newRow("ROUND half away from zero") << none << "=ROUND(-2.5;0)"
                                                   << "-3";
        // The double nearest to 2.675 lies slightly below it, so rounding the binary value would
        // give 2.67. The digits as written decide instead; 1.005 in the next row is the same case.
        QTest::newRow("ROUND decimal digits") << none << "=ROUND(2.675;2)"
                                              << "2.68";
        QTest::newRow("ROUND 1.005") << none << "=ROUND(1.005;2)"
                                     << "1.01";
        QTest::newRow("ROUND to hundreds") << none << "=ROUND(1234.5;-2)"
                                           << "1200";
        QTest::newRow("ROUNDUP") << none << "=ROUNDUP(1.21;1)"
                                 << "1.3";
        QTest::newRow("ROUNDUP negative") << none << "=ROUNDUP(-1.21;1)"
                                          << "-1.3";
        QTest::newRow("ROUNDDOWN") << none << "=ROUNDDOWN(1.29;1)"
                                   << "1.2";
        QTest::newRow("TRUNC") << none << "=TRUNC(-1.9)"
                               << "-1";
        // The value becomes 2.68, but the style taken from A1 has three decimals, so a zero is
        // filled in.
        QTest::newRow("ROUND keeps the currency") << QStringList{"$2.675"} << "=ROUND(A1;2)"
                                                  << "$2.680";
        QTest::newRow("ROUND far places") << none << "=ROUND(1;1000)"
                                          << "1";
        QTest::newRow("ROUND far negative places") << none << "=ROUND(123;-1000)"
                                                   << "0";
        QTest::newRow("ROUND places beyond the int range") << none << "=ROUND(123;-1e300)"
                                                           << "0";
        // Rounding up moves away from zero, so 0.5 would have to become a power of ten far too
        // large for a double. Plain ROUND, in the row above, goes to 0 for such places.
        QTest::newRow("ROUNDUP places beyond the int range") << none << "=ROUNDUP(0.5;-1e300)"
                                                             << "#NUM!";
        QTest::newRow("INT") << none << "=INT(-0.5)"
                             << "-1";
        // This is the largest double below 3. INT treats it as 3, so that a tiny binary error
        // doesn't cost a whole unit.
        QTest::newRow("INT of almost three") << none << "=INT(2.9999999999999996)"
                                             << "3";
        QTest::newRow("ABS") << none << "=ABS(-3)"
                             << "3";
        QTest::newRow("SIGN") << none << "=SIGN(-0.0001)"
                              << "-1";
        QTest::newRow("SQRT of a negative")
            << none << "=SQRT(-1)"
            << "#NUM! The square root of a negative number is not a real number";
        QTest::newRow("SQRT of an empty cell") << none << "=SQRT(A1)"
                                               << "0";
        // The result takes the sign of the divisor: -7 - 3 * floor(-7 / 3) = -7 + 9 = 2. The C++
        // remainder would be -1.
        QTest::newRow("MOD sign of divisor") << none << "=MOD(-7;3)"
                                             << "2";
        // Here the quotient -2.33 goes down to -3, and 7 - (-3) * (-3) = -2.
        QTest::newRow("MOD negative divisor") << none << "=MOD(7;-3)"
                                              << "-2";
        QTest::newRow("MOD by zero") << none << "=MOD(5;0)"
                                     << "#DIV/0! MOD divides by zero";
        QTest::newRow("POWER 0^0") << none << "=POWER(0;0)"
                                   << "#NUM! 0^0 is not defined";
        // Numbers are shown with 15 significant digits, fewer than a double holds.
        QTest::newRow("PI") << none << "=PI()"
                            << "3.14159265358979";
        // The branch not taken must stay unevaluated, or 1/0 would turn the result into an error.
        // The IFERROR row with a fallback of 1/0 checks the same for that function.
        QTest::newRow("IF lazy") << none << "=IF(TRUE;1;1/0)"
                                 << "1";
        QTest::newRow("IF without else") << none << "=IF(FALSE;1)"
                                         << "FALSE";
        QTest::newRow("IF with a word") << none << "=IF(\"yes\";1;2)"
                                        << "#VALUE! \"yes\" is not TRUE or FALSE";
        QTest::newRow("IF with a true text") << none << "=IF(\"true\";1;2)"
                                             << "1";
        // An omitted branch that is chosen yields a blank value, neither 0 nor an empty text;
        // ISBLANK tells them apart.
        QTest::newRow("IF omitted branch") << none << "=ISBLANK(IF(TRUE;;1))"
                                           << "TRUE";
        QTest::newRow("IFERROR") << none << "=IFERROR(1/0;\"none\")"
                                 << "none";
        QTest::newRow("IFERROR passes values") << none << "=IFERROR(5;1/0)"
                                               << "5";
        // Empty cells are no truth values, so AND has nothing to decide on and reports that. In
        // the next row the single 0 is enough for OR to answer FALSE.
        QTest::newRow("AND of empty cells") << QStringList{"", "", ""} << "=AND(A1:A3)"
                                            << "#VALUE! AND found no TRUE or FALSE";
        QTest::newRow("OR with zero") << QStringList{"", "", ""} << "=OR(A1:A3;0)"
                                      << "FALSE";
        QTest::newRow("AND with a TRUE text") << none << "=AND(1;\"TRUE\")"
                                              << "TRUE";
        QTest::newRow("AND with a word") << none << "=AND(1;\"x\")"
                                         << "#VALUE! \"x\" is not TRUE or FALSE";
        // Unlike IF, AND evaluates the arguments after the answer is settled, so the error wins
        // over FALSE.
        QTest::newRow("AND reads everything") << none << "=AND(FALSE;1/0)"
                                              << "#DIV/0!";
        QTest::newRow("NOT") << none << "=NOT(0)"
                             << "TRUE";
        QTest::newRow("TRUE") << none << "=TRUE()"
                              << "TRUE";
        QTest::newRow("ISBLANK of an empty cell") << s << "=ISBLANK(A4)"
                                                  << "TRUE";
        QTest::newRow("ISBLANK of an empty result") << s << "=ISBLANK(D4)"
                                                    << "FALSE";
        // A range where one value is expected becomes an error value. ISERROR therefore says TRUE,
        // and ISBLANK in the next row says FALSE.
        QTest::newRow("ISERROR of a range") << s << "=ISERROR(A1:A2)"
                                            << "TRUE";
        QTest::newRow("ISBLANK of a range") << s << "=ISBLANK(A1:A2)"
                                            << "FALSE";
        QTest::newRow("ISNUMBER") << s << "=ISNUMBER(C4)"
                                  << "TRUE";
        QTest::newRow("CONCAT over a merged cell") << QStringList{"{2x1}ab|c"} << "=CONCAT(A1:C1;\"!\")"
                                                   << "abc!";
        QTest::newRow("CONCATENATE") << s << "=CONCATENATE(A1;\"-\";TRUE)"
                                     << "1-TRUE";
        QTest::newRow("CONCAT stops at an error") << s << "=CONCAT(D1:D3)"
                                                  << "#N/A";
        QTest::newRow("TEXTJOIN ignoring empty")
            << QStringList{"a", "", "c"} << "=TEXTJOIN(\", \";TRUE;A1:A3)"
            << "a, c";
        QTest::newRow("TEXTJOIN keeping empty")
            << QStringList{"a", "", "c"} << "=TEXTJOIN(\", \";FALSE;A1:A3)"
            << "a, , c";
        // The covered cell B1 takes part as an empty text, so a, nothing and c are joined by two
        // delimiters. With TRUE as the second argument it would be left out.
        QTest::newRow("TEXTJOIN over a merged cell")
            << QStringList{"{2x1}a|c"} << "=TEXTJOIN(\"-\";FALSE;A1:C1)"
            << "a--c";
        // Text is measured in code points: the emoji is one although QString stores it as two
        // units, and a letter with a separate accent, in the next row, is two.
        QTest::newRow("LEN of an emoji") << none << "=LEN(\"\U0001F600\")"
                                         << "1";
        QTest::newRow("LEN of a combining accent") << none << "=LEN(\"e\u0301\")"
                                                   << "2";
        QTest::newRow("LEN of a number") << none << "=LEN(1234.5)"
                                         << "6";
        QTest::newRow("UPPER") << none << "=UPPER(\"abc\")"
                               << "ABC";
        QTest::newRow("LOWER") << none << "=LOWER(\"\u00C0B\")"
                               << "\u00E0b";
        QTest::newRow("TRIM") << none << "=TRIM(\"  a   b \")"
                              << "a b";
        // Only ordinary spaces are trimmed. The leading one goes, and the no-break space after it
        // stays.
        QTest::newRow("TRIM keeps no-break spaces") << none << "=TRIM(\" \u00A0a\")"
                                                    << "\u00A0a";
        QTest::newRow("LEFT one") << none << "=LEFT(\"abc\")"
                                  << "a";
        QTest::newRow("LEFT more than there is") << none << "=LEFT(\"abc\";10)"
                                                 << "abc";
        QTest::newRow("LEFT negative") << none << "=LEFT(\"abc\";-1)"
                                       << "#VALUE! LEFT takes 0 or more characters";
        QTest::newRow("RIGHT") << none << "=RIGHT(\"abc\";2)"
                               << "bc";
        QTest::newRow("MID past the end") << none << "=MID(\"abc\";2;5)"
                                          << "bc";
        QTest::newRow("MID beyond") << none << "=MID(\"abc\";10;2)"
                                    << "";
        QTest::newRow("MID at zero") << none << "=MID(\"abc\";0;1)"
                                     << "#VALUE! MID starts at character 1 or later";
        QTest::newRow("MID negative count") << none << "=MID(\"abc\";1;-1)"
                                            << "#VALUE! MID takes 0 or more characters";
        // Fractional counts are cut toward zero, so 1.9 takes one character. The huge counts in
        // the rows below must be limited before they become an integer, as 1e300 fits no integer
        // type.
        QTest::newRow("LEFT fraction") << none << "=LEFT(\"abc\";1.9)"
                                       << "a";
        QTest::newRow("LEFT huge count") << none << "=LEFT(\"abc\";1e300)"
                                         << "abc";
        QTest::newRow("RIGHT huge count") << none << "=RIGHT(\"abc\";1e300)"
                                          << "abc";
        QTest::newRow("MID huge start") << none << "=MID(\"abc\";1e300;1e300)"
                                        << "";
        QTest::newRow("MID huge count") << none << "=MID(\"abc\";2;1e300)"
                                        << "bc";
        // Position 2 is the whole emoji. Counting in UTF-16 units would return half of a surrogate
        // pair.
        QTest::newRow("MID astral") << none << "=MID(\"a\U0001F600b\";2;1)"
                                    << "\U0001F600";
    }
    // Runs once per row with a fresh table, so no row can depend on another.
    void functions()
    {
        QFETCH(QStringList, table);
        QFETCH(QString, formula);
        QFETCH(QString, shown);
        // currentDataTag() returns a C string; wrapping it in QByteArray makes == compare the text
        // and not the pointers.
        const bool decimalComma = QByteArray(QTest::currentDataTag()) == "decimal comma criterion";
        // The first character is the decimal sign and the second the grouping sign, here a
        // no-break space or a comma. The usual pair is what makes 1,000 in the sample read as one
        // thousand.
        const FormulaTable t(table, decimalComma ? Conventions{U',', 0xA0} : Conventions{U'.', U','});
        QCOMPARE(t.shown(t.evaluate(formula)), shown);
    }

    // CONCAT and TEXTJOIN stop at 32,767 characters while joining; an error met after the cap
    // still wins over the length.
    void textCap_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("shown"); // a number: the length of the text shown
        const QString tooLong = QStringLiteral("#VALUE! The text is longer than 32,767 characters");
        // A1 holds 32,766 characters, so one more lands exactly on the limit and two, in the next
        // row, pass it.
        QTest::newRow("CONCAT at the cap") << "=CONCAT(A1;\"y\")" << "32767";
        QTest::newRow("CONCAT one past") << "=CONCAT(A1;\"yz\")" << tooLong;
        // The range alone is three times 32,766 characters, well over the limit before 1/0 is
        // reached. Stopping there at once would report the length and hide the error.
        QTest::newRow("CONCAT error after the cap") << "=CONCAT(A1:A3;1/0)" << "#DIV/0!";
        QTest::newRow("CONCAT error in a range after the cap") << "=CONCAT(A1:A5)" << "#N/A";
        // The delimiter counts toward the length even before an empty last item: 32,766 + 1 + 0 =
        // 32,767.
        QTest::newRow("TEXTJOIN delimiter reaches the cap") << "=TEXTJOIN(\"-\";FALSE;A1;\"\")" << "32767";
        QTest::newRow("TEXTJOIN delimiter one past") << "=TEXTJOIN(\"--\";FALSE;A1;\"\")" << tooLong;
        // The empty items are dropped together with their delimiters, so the length stays that of
        // A1.
        QTest::newRow("TEXTJOIN skipped empties add no delimiter")
            << "=TEXTJOIN(\"--\";TRUE;A1;\"\";A4)" << "32766";
        QTest::newRow("TEXTJOIN error after the cap") << "=TEXTJOIN(\"\";TRUE;A1:A3;A5)" << "#N/A";
        QTest::newRow("TEXTJOIN a whole column") << "=TEXTJOIN(\",\";TRUE;A:A)" << "#N/A";
        QTest::newRow("TEXTJOIN past the cap without errors") << "=TEXTJOIN(\",\";TRUE;A1:A3)" << tooLong;
        // The emoji takes two UTF-16 units, which would make 32,768 units. Counted in code points
        // the text is exactly at the limit.
        QTest::newRow("CONCAT of an emoji counts it once")
            << "=CONCAT(A6;\"\U0001F600\")" << "32767";
    }
    // The expected column has two meanings: text that parses as a whole number is a length,
    // anything else is the exact error shown. This keeps texts of 32,767 characters out of the
    // rows.
    void textCap()
    {
        QFETCH(QString, formula);
        QFETCH(QString, shown);
        const QString nearly(32766, u'x');
        const QString emojis = QString(32766, u'e');
        // One column of six rows: three long texts, an empty A4, the error in A5 and another long
        // text in A6. The formulas refer to these positions, so reordering the list changes what
        // the rows test.
        const FormulaTable table({nearly, nearly, nearly, QString(), QStringLiteral("=#N/A"), emojis});
        const Value v = table.evaluate(formula);
        bool isLength = false;
        const int length = shown.toInt(&isLength);
        if (isLength) {
            // Checked before text() is read, so an unexpected error fails with its own message and
            // not with a wrong length.
            QVERIFY2(v.isText(), qPrintable(table.shown(v)));
            QCOMPARE(codePointCount(v.text()), std::int64_t(length));
        } else {
            QCOMPARE(table.shown(v), shown);
        }
    }

    void wildcards_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("star matches none") << "ab"
                                           << "ab*" << true;
        QTest::newRow("star in the middle") << "axxb"
                                            << "a*b" << true;
        // The star first tries to cover nothing; b then fits but d meets c. The matcher has to
        // return to the star and let it cover bc, after which bd fits the end.
        QTest::newRow("backtracking") << "abcbd"
                                      << "a*bd" << true;
        // A pattern must cover the text to its end; a matching beginning isn't enough.
        QTest::newRow("whole text") << "abc"
                                    << "ab" << false;
        QTest::newRow("one code point") << "a\U0001F600c"
                                        << "a?c" << true;
        QTest::newRow("quoted question mark") << "a?"
                                              << "a~?" << true;
        QTest::newRow("quoted question mark is literal") << "ab"
                                                         << "a~?" << false;
        // With no character after it to quote, a tilde stands for itself.
        QTest::newRow("tilde at the end") << "a~"
                                          << "a~" << true;
        QTest::newRow("empty pattern") << ""
                                       << "" << true;
        QTest::newRow("stars only") << ""
                                    << "**" << true;
    }
    // Both strings are split into code points first, so a question mark can consume a character
    // that takes two UTF-16 units.
    void wildcards()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        QCOMPARE(wildcardMatch(codePoints(text), codePoints(pattern)), matches);
    }

    // Calls the helpers directly with values that can't sensibly be turned into an integer, where
    // an unchecked conversion from double would be undefined behavior.
    void roundingExtremes()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // NaN as the number of places acts like 0, so 1.5 becomes 2.
        QCOMPARE(roundDecimal(1.5, nan, RoundingMode::halfUp), 2.0);
        QCOMPARE(roundDecimal(1.25, 1e300, RoundingMode::halfUp), 1.25);
        // Despite its name, halfUp rounds a half away from zero, so -1.25 gives -1.3 and not -1.2.
        QCOMPARE(roundDecimal(-1.25, 1, RoundingMode::halfUp), -1.3);
        // The fraction is dropped toward zero, and the result is then held within the bounds: -1.9
        // gives -1, and -1e300 in the next line stops at -400.
        QCOMPARE(truncatedInto(-1.9, -400, 400), -1.0);
        QCOMPARE(truncatedInto(-1e300, -400, 400), -400.0);
    }
};

// The test class is defined in a source file and uses Q_OBJECT, so the moc output has to be
// included after it in this file; without it the class's meta-object would be undefined at link
// time.
VELM_TEST_GUILESS_MAIN(FunctionsTest)

#include "tst_functions.moc"

} // namespace tst_functions
