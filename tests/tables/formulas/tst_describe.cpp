/*
 * Checks how a formula is put into words, both on its own and within the description of a whole
 * cell. The table-driven pair compares one spoken sentence per formula; the other slots cover text
 * typed with a decimal comma, and the way a label, the shown text, the formula and an error are
 * combined.
 */
#include "tables/formulas/describe.h"
#include "tables/formulas/evaluator.h"
#include "tables/formulas/rewrite.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_describe {

using namespace velm::formulas;

class TestDescribe : public QObject {
    Q_OBJECT

private slots:
    void spoken_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sum times") << "=SUM(A1:A3)*2"
                                   << "sum of A1 to A3 times 2";
        QTest::newRow("if else") << "=IF(A1>10%, B1, C1)"
                                 << "if A1 is greater than 10 percent then B1 else C1";
        QTest::newRow("if then") << "=IF(A1, B1)"
                                 << "if A1 then B1";
        // With one argument there is no then part to speak, so IF falls back to the general "name
        // of arguments" form that unknown functions get too.
        QTest::newRow("if alone") << "=IF(A1)"
                                  << "if of A1";
        QTest::newRow("minus power") << "=-A1^2"
                                     << "minus A1 to the power of 2";
        QTest::newRow("power chain") << "=2^3^2"
                                     << "2 to the power of 3 to the power of 2";
        // The missing argument is spoken as nothing, so the listener can tell that 1 is the second
        // one.
        QTest::newRow("empty argument") << "=SUM(,1)"
                                        << "sum of nothing and 1";
        QTest::newRow("no arguments") << "=PI()"
                                      << "pi";
        QTest::newRow("unknown function") << "=FOO(1)"
                                          << "foo of 1";
        QTest::newRow("list") << "=AVERAGE(A1, B2, C3)"
                              << "average of A1, B2 and C3";
        QTest::newRow("marks dropped") << "=$A$1"
                                       << "A1";
        QTest::newRow("one column") << "=B:B"
                                    << "column B";
        // The order stays as typed; the columns aren't sorted to A to C.
        QTest::newRow("columns as written") << "=C:A"
                                            << "columns C to A";
        QTest::newRow("parentheses") << "=(A1+1)/2"
                                     << "(A1 plus 1) divided by 2";
        // The words come from the parsed value, so 1.50 loses its last zero, while the text
        // literal keeps its quotes and its comma.
        QTest::newRow("value not typed text") << "=1.50+\"a,b\"&TRUE"
                                              << "1.5 plus \"a,b\" joined with TRUE";
        QTest::newRow("comparisons") << "=A1<>B1"
                                     << "A1 is not equal to B1";
        QTest::newRow("error literal") << "=#N/A"
                                       << "#N/A";
        // Without a parse tree the formula's own text is the description.
        QTest::newRow("does not parse") << "=SUM("
                                        << "=SUM(";
    }
    void spoken()
    {
        QFETCH(QString, formula);
        QFETCH(QString, expected);
        QCOMPARE(describeFormula(formula), expected);
    }

    void decimalCommaSpokenWithPoint()
    {
        // The typed form is converted to the stored form first; describeFormula takes no
        // conventions and speaks the stored decimal point.
        const QString stored = storedFormula(QStringLiteral("=2,5*A1"), Conventions{U',', U'.'});
        QCOMPARE(describeFormula(stored), QStringLiteral("2.5 times A1"));
    }

    void cell()
    {
        QCOMPARE(describeFormulaCell(QStringLiteral("Price"), QStringLiteral("12"), QStringLiteral("=A1*2"),
                                     std::nullopt),
                 QStringLiteral("Price, 12, formula: A1 times 2"));
        // A missing label leaves no trace, and an empty result is spoken as "empty".
        QCOMPARE(describeFormulaCell(std::nullopt, QString(), QStringLiteral("=A1"), std::nullopt),
                 QStringLiteral("empty, formula: A1"));
        // An error replaces both the shown text and the formula. The expected text calls
        // errorMessage, so a new wording there doesn't break this case.
        const FormulaError error{ErrorCode::divZero, QString()};
        QCOMPARE(describeFormulaCell(QStringLiteral("Price"), QStringLiteral("#DIV/0!"),
                                     QStringLiteral("=1/0"), error),
                 QStringLiteral("Price, error: ") + errorMessage(error));
        // An empty label counts as none, so no stray comma opens the sentence.
        QCOMPARE(describeFormulaCell(QString(), QStringLiteral("3"), QStringLiteral("=3"), std::nullopt),
                 QStringLiteral("3, formula: 3"));
    }
};

VELM_TEST_GUILESS_MAIN(TestDescribe)

#include "tst_describe.moc"

} // namespace tst_describe
