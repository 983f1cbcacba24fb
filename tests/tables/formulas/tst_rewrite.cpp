/*
 * Checks how formula text changes when a table is edited, when a formula is copied to another
 * cell, and when it is converted between stored and displayed notation. The edit tests pass a
 * formula and a TableEdit to rewrite, which follows cells to their new place, while the copy tests
 * call offset, which shifts relative parts and leaves those marked with $. Sorting is also run
 * through two lookups, chosen by the shared flag sortChangeByRow, whose results must agree. Random
 * formulas are compared with openpyxl's translator, and that test returns early when it gives no
 * result.
 */
#include "translatororacle.h"

#include "tables/formulas/rewrite.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>

namespace tst_rewrite {

using namespace velm::formulas;

namespace {

// Inserts and deletes use index and count, moves use count, from and to, and sorts use index and
// order. Fields a kind does not need are left at zero or empty.
TableEdit edit(TableEdit::Kind kind, int index, int count, int from = 0, int to = 0,
               std::vector<int> order = {})
{
    return TableEdit{kind, index, count, from, to, std::move(order)};
}
// The arguments run from, count, to, unlike the field order in TableEdit, where count comes before
// from.
TableEdit move(TableEdit::Kind kind, int from, int count, int to)
{
    return edit(kind, 0, count, from, to);
}

// The first character is the decimal mark. Under comma the tests separate arguments with a
// semicolon, which is neither of the two characters given here.
const Conventions point{U'.', U','};
const Conventions comma{U',', U'.'};

} // namespace

class TestRewrite : public QObject {
    Q_OBJECT

private slots:
    // Positions count from 0, so insertRows at 1 with count 2 puts two rows in front of row 2.
    // A1:A3 then ends at A5, because its last row is pushed down while its first stays.
    void rewriteEdits_data()
    {
        using K = TableEdit::Kind;
        QTest::addColumn<QString>("formula");
        QTest::addColumn<TableEdit>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("insert inside grows") << "=SUM(A1:A3)" << edit(K::insertRows, 1, 2) << "=SUM(A1:A5)";
        QTest::newRow("insert above moves") << "=A2" << edit(K::insertRows, 1, 2) << "=A4";
        QTest::newRow("insert below stays") << "=A1" << edit(K::insertRows, 1, 2) << "=A1";
        // Index 3 is the first row after A1:A3, so the range does not grow; an insert has to land
        // before the last row of the range to widen it.
        QTest::newRow("insert right below range")
            << "=SUM(A1:A3)" << edit(K::insertRows, 3, 2) << "=SUM(A1:A3)";
        QTest::newRow("insert at top") << "=SUM(A1:A3)" << edit(K::insertRows, 0, 2) << "=SUM(A3:A5)";
        // A $ does not pin a reference against table edits, since the cell itself moved. It
        // matters for offset only.
        QTest::newRow("absolute row still follows")
            << "=A$2+$A$2" << edit(K::insertRows, 0, 1) << "=A$3+$A$3";
        QTest::newRow("delete inside shrinks") << "=SUM(A1:A3)" << edit(K::deleteRows, 1, 1) << "=SUM(A1:A2)";
        QTest::newRow("delete cell") << "=A2" << edit(K::deleteRows, 1, 1) << "=#REF!";
        QTest::newRow("delete whole range") << "=SUM(A1:A3)" << edit(K::deleteRows, 0, 3) << "=SUM(#REF!)";
        // Losing its first rows does not break a range: rows 4 and 5 survive, move up by three and
        // become A1:A2. #REF! appears once no row is left.
        QTest::newRow("delete top of range") << "=SUM(A1:A5)" << edit(K::deleteRows, 0, 3) << "=SUM(A1:A2)";
        QTest::newRow("delete row one") << "=A1+B2" << edit(K::deleteRows, 0, 1) << "=#REF!+B1";
        QTest::newRow("delete column of column range")
            << "=SUM(B:B)" << edit(K::deleteColumns, 1, 1) << "=SUM(#REF!)";
        QTest::newRow("delete column before column range")
            << "=SUM(C:D)" << edit(K::deleteColumns, 0, 1) << "=SUM(B:C)";
        // Rows do not affect B:B, yet the reference is written anew in upper case, while the
        // function name keeps the case it was typed in.
        QTest::newRow("row edit rewrites column range")
            << "=sum(b:b)" << edit(K::insertRows, 0, 1) << "=sum(B:B)";
        QTest::newRow("insert column") << "=$B1+A1:C2" << edit(K::insertColumns, 1, 1) << "=$C1+A1:D2";
        // The insert lies below the range and moves nothing, but the corners are still put in
        // top-left to bottom-right order.
        QTest::newRow("bottom-up range comes back top-down")
            << "=SUM(B3:A1)" << edit(K::insertRows, 5, 1) << "=SUM(A1:B3)";
        // order lists the old rows in their new sequence, starting at index. With index 1 and {3,
        // 2, 1, 4}, old row 3 goes to 1, 2 stays, 1 goes to 3 and 4 stays. So B3 (row 2) stays, B2
        // (row 1) becomes B4 and B4 (row 3) becomes B2.
        QTest::newRow("sort follows cell") << "=B3" << edit(K::sortRows, 1, 0, 0, 0, {3, 2, 1, 4}) << "=B3";
        QTest::newRow("sort moves cell") << "=B2*2" << edit(K::sortRows, 1, 0, 0, 0, {3, 2, 1, 4}) << "=B4*2";
        // A range over several rows stays where it is, since its rows may be scattered by the
        // sort; a one-row range follows its row like a cell.
        QTest::newRow("sort keeps tall range")
            << "=SUM(B2:B5)" << edit(K::sortRows, 1, 0, 0, 0, {3, 2, 1, 4}) << "=SUM(B2:B5)";
        QTest::newRow("sort moves one-row range")
            << "=SUM(B4:D4)" << edit(K::sortRows, 1, 0, 0, 0, {3, 2, 1, 4}) << "=SUM(B2:D2)";
        // Row 4 moves to 0, so A5 becomes A1 and rows 0 to 3 each slip down by one.
        QTest::newRow("move up: moved cell") << "=A5" << move(K::moveRows, 4, 1, 0) << "=A1";
        QTest::newRow("move up: pushed cell") << "=A1" << move(K::moveRows, 4, 1, 0) << "=A2";
        QTest::newRow("move up: range shifts")
            << "=SUM(A1:A4)" << move(K::moveRows, 4, 1, 0) << "=SUM(A2:A5)";
        // The range covers rows 2 to 4. Row 4 leaves for the top, and the remaining rows 2 and 3
        // are pushed to 3 and 4, giving A4:A5.
        QTest::newRow("move up: row leaves range")
            << "=SUM(A3:A5)" << move(K::moveRows, 4, 1, 0) << "=SUM(A4:A5)";
        // The range covers rows 1 to 4. A row landing at 3 falls between its rows and joins it,
        // one landing at 5 comes after it, and one landing at 1 pushes the whole range down.
        QTest::newRow("move into range") << "=SUM(A2:A5)" << move(K::moveRows, 7, 1, 3) << "=SUM(A2:A6)";
        QTest::newRow("move right after range")
            << "=SUM(A2:A5)" << move(K::moveRows, 7, 1, 5) << "=SUM(A2:A5)";
        QTest::newRow("move before range") << "=SUM(A2:A5)" << move(K::moveRows, 7, 1, 1) << "=SUM(A3:A6)";
        QTest::newRow("move within range") << "=SUM(A1:A3)" << move(K::moveRows, 1, 1, 2) << "=SUM(A1:A3)";
        // to is the position the row has after the move, not a gap in the old numbering: row 1
        // ends at 2 and old row 2 takes its place. A1:A2 is left with row 0 alone and stays
        // written as a range, A1:A1.
        QTest::newRow("move out of range end")
            << "=SUM(A1:A2)" << move(K::moveRows, 1, 1, 2) << "=SUM(A1:A1)";
        QTest::newRow("move columns") << "=C1+SUM(A:B)" << move(K::moveColumns, 2, 1, 0) << "=A1+SUM(B:C)";
        // Only reference tokens change. The quoted "A1" is text, and the spaces and the lower-case
        // sum come back as typed.
        QTest::newRow("spacing and names kept")
            << "=  sum( a1 ,\"A1\" )+a2" << edit(K::insertRows, 0, 1) << "=  sum( A2 ,\"A1\" )+A3";
        // An unknown kind leaves positions alone, but the reference is still written out again,
        // which turns a1 into A1.
        QTest::newRow("unknown kind changes nothing") << "=a1" << edit(TableEdit::Kind(42), 0, 3) << "=A1";
        QTest::newRow("past the last row") << "=A1048576" << edit(K::insertRows, 0, 1) << "=#REF!";
        // Text that does not parse is returned untouched, so a broken formula is never half
        // rewritten.
        QTest::newRow("does not parse") << "=SUM(A1" << edit(K::insertRows, 0, 1) << "=SUM(A1";
    }
    void rewriteEdits()
    {
        QFETCH(QString, formula);
        QFETCH(TableEdit, change);
        QFETCH(QString, expected);
        QCOMPARE(rewrite(formula, change), expected);
    }

    // A sort's rows looked up in the table indexed by row give every row, span and rewritten
    // formula the ordered map gives: rows of the block and around it, an old row named twice (its
    // later place wins), old rows that are not the block's, a block from row 0.
    void sortChangeByRowAsTheMap_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<QList<int>>("order");
        QList<int> shuffled;
        for (int r = 1; r <= 40; ++r)
            shuffled << r;
        QRandomGenerator random(17);
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        QTest::newRow("forty rows after a header") << 1 << shuffled;
        QTest::newRow("from row 0") << 0 << QList<int>{3, 0, 4, 1, 2};
        // Places 2 to 5 receive old rows 5, 3, 5 and 2. Row 5 is named for places 2 and 4, so it
        // must map to 4, and old row 4 is named nowhere.
        QTest::newRow("old row named twice") << 2 << QList<int>{5, 3, 5, 2};
        QTest::newRow("old rows not the block's") << 0 << QList<int>{7, 9, 8};
        QTest::newRow("one row") << 4 << QList<int>{6};
    }
    void sortChangeByRowAsTheMap()
    {
        QFETCH(int, first);
        QFETCH(QList<int>, order);
        const std::vector<int> rows(order.begin(), order.end());
        const AxisChange byRow = sortChange(first, rows);
        // The flag is shared, so it is cleared around this one call and set again before the
        // comparisons start.
        sortChangeByRow = false;
        const AxisChange byMap = sortChange(first, rows);
        sortChangeByRow = true;
        // Three extra rows on each side test positions the sort does not touch. For first 0 and
        // {7, 9, 8} the range is -3 to 12. The order must not be empty, because the result of
        // min_element is dereferenced.
        const int low = std::min(first, *std::min_element(rows.begin(), rows.end())) - 3;
        const int high = std::max(first + int(rows.size()), *std::max_element(rows.begin(), rows.end())) + 3;
        int moved = 0;
        for (int i = low; i <= high; ++i) {
            QCOMPARE(byRow.index(i), byMap.index(i));
            moved += byMap.index(i) != i ? 1 : 0;
            for (int j = i; j <= high; ++j)
                QCOMPARE(byRow.span(i, j), byMap.span(i, j));
        }
        // Two lookups that both changed nothing would also agree, so at least one row has to move
        // for the comparison to count.
        QVERIFY(moved > 0);
        TableEdit sorted;
        sorted.kind = TableEdit::Kind::sortRows;
        sorted.index = first;
        sorted.order = rows;
        // low can be negative, and row i is written as i + 1, so starting at 0 keeps the row
        // numbers in the formulas at 1 or more.
        for (int i = std::max(0, low); i <= high; ++i) {
            // A single arg() fills each %1, so i = 4 gives "=A5+SUM(B5:C5)*$D$5": a relative cell,
            // a one-row range and an absolute cell in one formula.
            const QString formula = QStringLiteral("=A%1+SUM(B%1:C%1)*$D$%1").arg(i + 1);
            const QString kept = rewrite(formula, sorted);
            sortChangeByRow = false;
            QCOMPARE(kept, rewrite(formula, sorted));
            sortChangeByRow = true;
        }
    }

    void offsets_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative") << "=A1" << 1 << 1 << "=B2";
        QTest::newRow("absolute column") << "=$A1" << 1 << 1 << "=$A2";
        QTest::newRow("absolute row") << "=A$1" << 1 << 1 << "=B$1";
        QTest::newRow("absolute") << "=$A$1" << 1 << 1 << "=$A$1";
        QTest::newRow("range") << "=A1:B2" << 1 << 1 << "=B2:C3";
        QTest::newRow("off the top") << "=A1" << -1 << 0 << "=#REF!";
        // Unlike rewrite, offset keeps the corners in the order they were written.
        QTest::newRow("corner order kept") << "=B1:A2" << 1 << 1 << "=C2:B3";
        QTest::newRow("column range ignores rows") << "=SUM(A:$B)" << 5 << 1 << "=SUM(B:$B)";
        // With no distance to move, the text comes back as it is, even when it cannot be parsed.
        QTest::newRow("zero returns even broken text") << "=SUM((" << 0 << 0 << "=SUM((";
        QTest::newRow("past the last column") << "=XFD1" << 0 << 1 << "=#REF!";
    }
    void offsets()
    {
        QFETCH(QString, formula);
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(QString, expected);
        QCOMPARE(offset(formula, rows, columns), expected);
    }

    void offsetAgainstOpenpyxl()
    {
        QRandomGenerator random(41);
        QStringList input;
        QStringList ours;
        for (int k = 0; k < 300; ++k) {
            const QString formula = randomFormula(random);
            // Makes sure the generated formula is valid here, so that a later difference is about
            // the shift and not about parsing.
            QVERIFY2(tryParse(formula, false), qPrintable(formula));
            // From the cell at row 30, column 30 to one up to 25 away on each axis.
            const int rows = int(random.bounded(51)) - 25;
            const int columns = int(random.bounded(51)) - 25;
            // cellName(30, 30) is AE31. With shifts of -25 to 25 the target stays between rows and
            // columns 5 and 55, so the two cell names are always valid, although references inside
            // the formula may leave the sheet.
            input << cellName(30, 30) + u'\t' + cellName(30 + rows, 30 + columns) + u'\t' + formula;
            const QString moved = offset(formula, rows, columns);
            // A formula with any #REF! is reduced to "out of range", the form in which the
            // expected list reports a formula that cannot be shifted.
            ours << (moved.contains(QStringLiteral("#REF!")) ? QStringLiteral("out of range") : moved);
        }
        const auto expected = translateWithOpenpyxl(input);
        if (!expected)
            return;
        QCOMPARE(ours, *expected);
    }

    // The stored form uses a decimal point and commas between arguments, whatever was typed, and
    // the shown form converts it back. "2,5; 1" is stored as "2.5, 1": each mark is replaced in
    // place, so the space after the separator survives.
    void textForms_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("decimalComma");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("decimal comma") << "=sum(2,5; 1)" << true << "=SUM(2.5, 1)"
                                       << "=SUM(2,5; 1)";
        QTest::newRow("comparison and exponent") << "=IF(A1>0,5; 1e3; 2)" << true << "=IF(A1>0.5, 1E3, 2)"
                                                 << "=IF(A1>0,5; 1E3; 2)";
        // Commas and doubled quotes inside strings are content and must not be taken for
        // separators.
        QTest::newRow("quoted commas stay")
            << "=CONCAT(\"a,b\";\"say \"\"hi\"\"\")" << true << "=CONCAT(\"a,b\",\"say \"\"hi\"\"\")"
            << "=CONCAT(\"a,b\";\"say \"\"hi\"\"\")";
        QTest::newRow("references, columns, literals")
            << "=sum($a$1:b2;c:$d)+true*#n/a" << true << "=SUM($A$1:B2,C:$D)+TRUE*#N/A"
            << "=SUM($A$1:B2;C:$D)+TRUE*#N/A";
        QTest::newRow("decimal point") << "=sum(2.5, 1)" << false << "=SUM(2.5, 1)"
                                       << "=SUM(2.5, 1)";
        // Text with an unclosed quote, and text without a leading equals sign, passes through both
        // conversions unchanged; "12,5" does not become 12.5.
        QTest::newRow("does not tokenize") << "=\"open" << true << "=\"open"
                                           << "=\"open";
        QTest::newRow("no equals sign") << "12,5" << true << "12,5"
                                        << "12,5";
    }
    void textForms()
    {
        QFETCH(QString, typed);
        QFETCH(bool, decimalComma);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const Conventions &conventions = decimalComma ? comma : point;
        QCOMPARE(storedFormula(typed, conventions), stored);
        // Starts from the expected stored text, so it tests the display step by itself.
        QCOMPARE(displayedFormula(stored, conventions), shown);
    }

    // Displaying changes marks but not case: 1e3 stays in lower case here, while storing a typed
    // formula turns it into 1E3.
    void displayedUnderPointIsUnchanged()
    {
        const QString text = QStringLiteral("=IF(A1>0.5, 1e3, 2)");
        QCOMPARE(displayedFormula(text, point), text);
        QCOMPARE(displayedFormula(text, comma), QStringLiteral("=IF(A1>0,5; 1e3; 2)"));
    }

    // The body leaves out the equals sign, and token positions count from the body's start. In "A1
    // + 2" the two spaces are tokens as well, which makes five, and the last one, 2, starts at 5.
    // Text that is empty or lacks the equals sign yields no result.
    void tokenizeFormulaBody()
    {
        const auto formula = tokenizeFormula(QStringLiteral("=A1 + 2"), false);
        QVERIFY(formula);
        QCOMPARE(formula->body, std::u32string(U"A1 + 2"));
        QCOMPARE(formula->tokens.size(), size_t(5));
        QCOMPARE(formula->tokens[4].start, 5);
        QVERIFY(!tokenizeFormula(QString(), false));
        QVERIFY(!tokenizeFormula(QStringLiteral("A1"), false));
    }
};

VELM_TEST_GUILESS_MAIN(TestRewrite)

#include "tst_rewrite.moc"

} // namespace tst_rewrite
