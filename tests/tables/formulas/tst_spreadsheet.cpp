// Formula results against LibreOffice Calc's, computed once by spreadsheet/make_cases.py and kept
// in spreadsheet/cases.h. Where this engine answers differently on purpose, the case is listed
// below with the reason and this engine's own answer.

#include "formulatable.h"
#include "spreadsheet/cases.h"
#include "tablenotation.h"

#include "tables/formulas/recompute.h"
#include "tables/formulas/tablejson.h"
#include "tests/testmain.h"

#include <QHash>
#include <QTest>
#include <cmath>

namespace tst_spreadsheet {

using namespace velm::formulas;

namespace {

// One deliberate departure from the spreadsheet. cases() requires the answer to be exactly shown,
// and prints reason when the answer turns out to equal the spreadsheet's after all.
struct Difference {
    QString shown; // what this engine shows ("#CODE message" for errors)
    const char *reason;
};

// The key is the formula text exactly as the fixture holds it: a changed space or quote makes the
// lookup miss, and the case is then held to the spreadsheet's answer. The hash is built on the
// first call and returned by reference, so the iterators cases() takes from separate calls belong
// to the same container and can be compared.
const QHash<QString, Difference> &differences()
{
    static const QHash<QString, Difference> table = {
        {QStringLiteral("=SUM(1,\"2\")"),
         {QStringLiteral("3"), "a text argument that reads as a number is taken"}},
        {QStringLiteral("=MEDIAN(A4)"),
         {QStringLiteral("#NUM! MEDIAN of no numbers"), "MEDIAN of no numbers is #NUM!, not #VALUE!"}},
        {QStringLiteral("=SQRT(-1)"),
         {QStringLiteral("#NUM! The square root of a negative number is not a real number"),
          "a negative square root is #NUM!"}},
        {QStringLiteral("=AND(1,\"TRUE\")"), {QStringLiteral("TRUE"), "the text TRUE is a boolean argument"}},
        {QStringLiteral("=COUNTIF(D1:D2,\"TRUE\")"),
         {QStringLiteral("1"), "a plain cell typed TRUE is text, not the boolean the criterion asks for"}},
        {QStringLiteral("=SUM(D1,A1)"),
         {QStringLiteral("1"), "a boolean read from a range is passed over, not added as 1"}},
        {QStringLiteral("=COUNT(A1:D6)"), {QStringLiteral("10"), "a boolean in a range is not a number"}},
        {QStringLiteral("=COUNTIF(D1:D6,\"<>x\")"),
         {QStringLiteral("4"), "error values in the criteria range never match"}},
        {QStringLiteral("=COUNTIF(A1:A6,A4)"),
         {QStringLiteral("1"), "an empty criterion cell counts blank cells rather than zeros"}},
        {QStringLiteral("=POWER(0,0)"), {QStringLiteral("#NUM! 0^0 is not defined"), "0^0 is not defined"}},
        {QStringLiteral("=POWER(-8,1/3)"),
         {QStringLiteral("#NUM! A negative number to a fractional power is not a real number"),
          "no odd roots of negative numbers"}},
        {QStringLiteral("=\"z\"<TRUE"), {QStringLiteral("TRUE"), "texts sort before booleans"}},
    };
    return table;
}

// The tolerance is relative to the expected value b above magnitude 1 and absolute below it: 1e-6
// for b = 1000000, but 1e-12 for b = 0.5 or 0. A NaN in a fails, because comparisons with NaN are
// false.
bool sameNumber(double a, double b)
{
    return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b));
}

} // namespace

class SpreadsheetTest : public QObject {
    Q_OBJECT

private slots:
    void cases_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<char>("kind");
        QTest::addColumn<QString>("expected");
        for (const SpreadsheetCase &c : spreadsheetCases) {
            const QString formula = QString::fromUtf16(c.formula);
            QTest::newRow(qPrintable(formula)) << formula << c.kind << QString::fromUtf16(c.value);
        }
    }
    void cases()
    {
        QFETCH(QString, formula);
        QFETCH(char, kind);
        QFETCH(QString, expected);
        QStringList rows;
        for (const char16_t *row : spreadsheetTable)
            rows << QString::fromUtf16(row);
        const FormulaTable table(rows);
        const Value v = table.evaluate(formula);

        // A listed formula must give this engine's own answer and must also still differ from the
        // spreadsheet's, so an entry that no longer describes a difference fails. It returns
        // before the switch, whose checks would hold it to the spreadsheet's answer.
        const auto difference = differences().constFind(formula);
        if (difference != differences().constEnd()) {
            QCOMPARE(table.shown(v), difference->shown);
            QVERIFY2(valueText(v, table.conventions()) != expected, difference->reason);
            return;
        }
        switch (kind) {
        // Numbers are compared by value, so the digits either side writes do not matter. The
        // isNumber check comes first and keeps number() from being asked of another kind of value.
        case 'n':
            QVERIFY2(v.isNumber() && sameNumber(v.number(), expected.toDouble()),
                     qPrintable(table.shown(v) + QStringLiteral(" vs ") + expected));
            break;
        case 'e':
            QVERIFY2(v.isError(), qPrintable(table.shown(v)));
            // The bare code is compared here, not the message that table.shown adds after it,
            // since the fixture has the spreadsheet's code alone.
            QCOMPARE(errorText(v.error().code), expected);
            break;
        case 'b':
            QVERIFY2(v.isBoolean(), qPrintable(table.shown(v)));
            QCOMPARE(valueText(v, table.conventions()), expected);
            break;
        // Any other kind is text. An empty value is accepted too, and its text() still has to
        // equal the expected string.
        default:
            QVERIFY2(v.isText() || v.isEmpty(), qPrintable(table.shown(v)));
            QCOMPARE(v.text(), expected);
        }
    }

    // SUMIF and AVERAGEIF grow their sum range over formula cells that stand before and after
    // the formula: the full recompute and a single read of the cell both give the spreadsheet's
    // answer.
    void grownSumRanges_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<char>("kind");
        QTest::addColumn<QString>("expected");
        for (const GrownCase &c : grownCases) {
            const QString rows = QString::fromUtf16(c.rows);
            QTest::newRow(qPrintable(rows)) << rows << QString::fromUtf16(c.cell) << c.kind
                                            << QString::fromUtf16(c.value);
        }
    }
    void grownSumRanges()
    {
        QFETCH(QString, rows);
        QFETCH(QString, cell);
        QFETCH(char, kind);
        QFETCH(QString, expected);
        const Conventions point{U'.', U','};
        const QStringList rowTexts = rows.split(u'/');
        const auto ref = parseCellRef(cell.toStdU32String());
        QVERIFY(ref);
        std::optional<CellResult> full;
        // A result has two addresses: gridRow and gridColumn match the parsed reference, while row
        // and index find the cell inside the table node and are what the single read below needs.
        // If no result stands at the reference, full stays empty and the check after the loop
        // stops the test before it is dereferenced.
        for (const CellResult &result : recompute(formulaRows(rowTexts), point))
            if (result.gridRow == ref->row && result.gridColumn == ref->column)
                full = result;
        QVERIFY(full);
        // The same table as a table node, read one cell at a time as the screen reader does.
        const QJsonObject table = notationTable(rowTexts.join(QStringLiteral(" / ")));
        const auto single = cellResult(table, full->row, full->index, point);
        if (kind == 'e') {
            // A circle of references is the cycle error here; the spreadsheet shows #VALUE!.
            QVERIFY2(full->value.isError(), qPrintable(full->text));
            // An expected #VALUE! is read as a circle, so a fixture case with a #VALUE! of another
            // origin would fail here. Other codes must match as they are.
            QCOMPARE(full->text, expected == QLatin1String("#VALUE!") ? QStringLiteral("#CYCLE!") : expected);
            QVERIFY(single);
            QCOMPARE(single->code, full->value.error().code);
            return;
        }
        QVERIFY2(full->value.isNumber() && sameNumber(full->value.number(), expected.toDouble()),
                 qPrintable(full->text + QStringLiteral(" vs ") + expected));
        // For a cell that computes, the single read reports nothing; it holds a code only in the
        // error branch above. The number itself is compared through the full recompute, and the
        // spoken text is then checked to exist and to mention no error.
        QCOMPARE(single, std::nullopt);
        const auto spoken = cellValueText(table, full->row, full->index, point);
        QVERIFY(spoken);
        QVERIFY2(!spoken->contains(QStringLiteral("error")), qPrintable(*spoken));
    }
};

VELM_TEST_GUILESS_MAIN(SpreadsheetTest)

#include "tst_spreadsheet.moc"

} // namespace tst_spreadsheet
