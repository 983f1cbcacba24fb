// Formulas pasted from a web spreadsheet (relative R1C1 references) as this engine's A1 formulas.
// Besides the hand-picked cases, spreadsheetimport/cases.h holds the A1 references LibreOffice
// Calc gave to the same R1C1 formulas (made by spreadsheetimport/make_cases.py).
#include "spreadsheetimport/cases.h"

#include "tables/formulas/spreadsheetimport.h"
#include "tables/formulas/tablejson.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_spreadsheetimport {

using velm::formulas::importSpreadsheetFormula;

class TestSpreadsheetImport : public QObject {
    Q_OBJECT

private slots:
    // Rows and columns are zero-based positions of the cell that holds the formula, while the A1
    // text counts rows from 1.
    void conversion_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("expected"); // "none" for no formula
        // The formula stands in B5 (row 4, column 1): R[-3] gives row 1 and R[-1] gives row 3,
        // written B2 and B4.
        QTest::newRow("range above") << "=SUM(R[-3]C:R[-1]C)" << 4 << 1 << "=SUM(B2:B4)";
        QTest::newRow("left neighbour") << "=RC[-1]*2" << 0 << 2 << "=B1*2";
        // Column 0 - 1 falls off the sheet. The reference alone becomes #REF! and the rest of the
        // formula is kept, so the conversion still succeeds.
        QTest::newRow("left of the sheet") << "=RC[-1]*2" << 0 << 0 << "=#REF!*2";
        QTest::newRow("above the sheet") << "=R[-1]C" << 0 << 3 << "=#REF!";
        // Row 1048575 is the last one, so a step down leaves the sheet, while the next case starts
        // one row higher and lands exactly on A1048576. Column 16383 is the same edge to the
        // right.
        QTest::newRow("below the sheet") << "=R[1]C" << 1048575 << 0 << "=#REF!";
        QTest::newRow("last row") << "=R[1]C" << 1048574 << 0 << "=A1048576";
        QTest::newRow("right of the sheet") << "=RC[1]" << 0 << 16383 << "=#REF!";
        // Twenty digits do not fit a 64-bit integer. Such an offset has to end as #REF!, not wrap
        // round to a cell that exists.
        QTest::newRow("huge offset") << "=R[99999999999999999999]C+1" << 2 << 2 << "=#REF!+1";
        QTest::newRow("huge negative offset") << "=RC[-99999999999999999999]" << 2 << 2 << "=#REF!";
        // One absolute part, on either axis, refuses the whole formula. In "absolute late" the
        // leading RC could be converted, yet no half-converted text comes back.
        QTest::newRow("absolute") << "=R1C1" << 3 << 3 << "none";
        QTest::newRow("absolute column") << "=R[1]C2" << 3 << 3 << "none";
        QTest::newRow("absolute late") << "=RC+R1C[1]" << 3 << 3 << "none";
        // The R that opens ROUND belongs to the function name, and only the bracketed reference
        // after it is converted.
        QTest::newRow("function name kept") << "=ROUND(R[0]C[-1], 2)" << 1 << 1 << "=ROUND(A2, 2)";
        // Text between quotes is copied as it stands, doubled quotes included. A quote that never
        // closes gives no formula at all.
        QTest::newRow("quoted letters kept") << "=\"RC\"&RC[1]" << 0 << 0 << "=\"RC\"&B1";
        QTest::newRow("doubled quote kept") << "=\"a\"\"RC\"&RC[1]" << 0 << 0 << "=\"a\"\"RC\"&B1";
        QTest::newRow("unterminated quote") << "=\"RC&RC[1]" << 0 << 0 << "none";
        QTest::newRow("lower case") << "=rc+1" << 0 << 0 << "=rc+1";
        QTest::newRow("plus sign") << "=R[+2]C" << 1 << 1 << "=B4";
        QTest::newRow("no sign") << "=R[2]C" << 1 << 1 << "=B4";
        // A malformed bracket is not refused: the characters pass through unchanged, and judging
        // the resulting formula is left to the caller.
        QTest::newRow("empty bracket") << "=R[]C" << 1 << 1 << "=R[]C";
        QTest::newRow("lone sign") << "=R[+]C" << 1 << 1 << "=R[+]C";
        QTest::newRow("unclosed bracket") << "=R[2C" << 1 << 1 << "=R[2C";
        // A letter before or after RC, or an opening parenthesis after it, makes it part of a name
        // or a call, so it is left alone.
        QTest::newRow("inside a name") << "=xRC" << 1 << 1 << "=xRC";
        QTest::newRow("followed by a name") << "=RCx" << 1 << 1 << "=RCx";
        QTest::newRow("followed by a bracket") << "=RC(1)" << 1 << 1 << "=RC(1)";
        // Column 27 counts from zero: 25 is Z, 26 is AA and 27 is AB. Row 5 is written 6.
        QTest::newRow("the cell itself") << "=RC" << 5 << 27 << "=AB6";
        QTest::newRow("row only names") << "=R[-1]" << 1 << 1 << "=R[-1]";
        // The emoji takes two UTF-16 code units in a QString, and the reference behind it must
        // still be found and converted.
        QTest::newRow("outside the plane") << "=\"\U0001F600\"&R[1]C" << 0 << 0 << "=\"\U0001F600\"&A2";
        // Without a leading equals sign there is nothing to convert, whereas a lone "=" comes back
        // as it is.
        QTest::newRow("empty") << "" << 0 << 0 << "none";
        QTest::newRow("not a formula") << "R[1]C" << 0 << 0 << "none";
        QTest::newRow("only equals") << "=" << 0 << 0 << "=";
    }
    void conversion()
    {
        QFETCH(QString, source);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, expected);
        const std::optional<QString> converted = importSpreadsheetFormula(source, row, column);
        QCOMPARE(converted.value_or(QStringLiteral("none")), expected);
    }

    // LibreOffice's reading of the same formulas, where both read them. Calc takes absolute
    // references and leaves "R[+1]" unread; this engine refuses the first and reads the second,
    // so those cases are declared in the fixture rather than compared.
    void agreesWithCalc_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("calc");
        // The row name includes the cell because the same relative formula converts differently
        // from another position.
        for (const ImportCase &c : importCases)
            QTest::newRow(qPrintable(QString::fromUtf8(c.r1c1) + u'@' + QString::number(c.row) + u',' +
                                     QString::number(c.column)))
                << QString::fromUtf8(c.r1c1) << c.row << c.column << QString::fromUtf8(c.a1);
    }
    void agreesWithCalc()
    {
        QFETCH(QString, source);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, calc);
        const std::optional<QString> converted = importSpreadsheetFormula(source, row, column);
        QVERIFY(converted);
        QCOMPARE(*converted, calc);
    }

    // What comes out is checked by the caller; a converted reference always reads back.
    void convertedFormulasAreValid_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("sum") << "=SUM(R[-3]C:R[-1]C)";
        QTest::newRow("round") << "=ROUND(R[0]C[-1],2)";
        QTest::newRow("text") << "=\"RC\"&RC[1]";
    }
    void convertedFormulasAreValid()
    {
        QFETCH(QString, source);
        // Row 4, column 1 is B5, far enough from the edges for the offsets above: they become
        // B2:B4, A5 and C5, with no #REF! among them.
        const auto converted = importSpreadsheetFormula(source, 4, 1);
        QVERIFY(converted);
        QVERIFY(velm::formulas::isFormulaText(*converted));
        QVERIFY(velm::formulas::isValidFormula(*converted));
    }
};

VELM_TEST_APPLESS_MAIN(TestSpreadsheetImport)

#include "tst_spreadsheetimport.moc"

} // namespace tst_spreadsheetimport
