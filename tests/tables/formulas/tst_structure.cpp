/*
 * Checks moving, sorting and pasting in table nodes whose cells may hold formulas. Tables are
 * written in a one-line notation: " / " parts rows, "|" parts cells, "#" opens a header cell,
 * "{2x1}" marks a merged one, and "~" stands between a formula and its stored result. The
 * data-driven tests build a node from that text, run one operation and compare the notation of
 * what comes back, with "none" for a refusal. The randomized tests use fixed seeds and check what
 * must hold for any layout: values stay with their cells, and shifted formulas agree with
 * openpyxl.
 */
#include "tablenotation.h"
#include "translatororacle.h"

#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/reference.h"
#include "tables/formulas/structure.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <numeric>

namespace tst_structure {

using namespace velm::formulas;

namespace {

// The helpers that fill in results and the operations under test share these conventions, so
// stored and recomputed results are written alike.
const Conventions point{U'.', U','};

// Turning a refusal into the word "none" lets one expected column serve both accepted and refused
// cases.
QString shown(const std::optional<QJsonObject> &table)
{
    return table ? tableNotation(*table) : QStringLiteral("none");
}

// Copied rows in the table notation.
CopiedCells copiedBlock(const QString &rows, int sourceRow, int sourceColumn)
{
    // sourceRow and sourceColumn say where the block's top left cell stood when it was copied.
    // pasteCells shifts relative references by the distance from there to the target.
    return CopiedCells{tableGrid(notationTable(rows)), sourceRow, sourceColumn};
}

// A table of rows x columns cells each holding ".": one row shared by all, so that tables at the
// size limits build quickly.
QJsonObject filledTable(int rows, int columns)
{
    QJsonArray cells;
    const QJsonObject cell = notationCell(QStringLiteral("."));
    for (int c = 0; c < columns; ++c)
        cells.append(cell);
    const QJsonObject row{{"type", "tableRow"}, {"content", cells}};
    QJsonArray content;
    for (int r = 0; r < rows; ++r)
        content.append(row);
    return QJsonObject{{"type", "table"}, {"content", content}};
}

// Plain text is a cell's shown value, not its formula, so two rows can compare equal although
// their references were rewritten.
QStringList cellTexts(const std::vector<QJsonObject> &row)
{
    QStringList out;
    for (const QJsonObject &cell : row)
        out << cellPlainText(cell);
    return out;
}

// The old index standing at each new position after moving a block, by rotating it into place.
std::vector<int> movedOrder(int n, int from, int count, int to)
{
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    if (to < from)
        std::rotate(order.begin() + to, order.begin() + from, order.begin() + from + count);
    else
        std::rotate(order.begin() + from, order.begin() + from + count, order.begin() + to + count);
    return order;
}

// Numbers and formulas on single cells of a rows x columns table: whatever moves, every value
// must stay with its cell.
QJsonObject randomFormulaTable(QRandomGenerator &random, int rows, int columns)
{
    QStringList lines;
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c) {
            // About one cell in three is a formula. Its references may name other formula cells or
            // the cell itself, so error results can occur and have to travel like numbers.
            if (random.bounded(3) == 0) {
                const auto ref = [&] {
                    return cellName(int(random.bounded(rows)), int(random.bounded(columns)));
                };
                cells << QStringLiteral("=%1*2+%2").arg(ref(), ref());
            } else {
                cells << QString::number(random.bounded(100));
            }
        }
        lines << cells.join(u'|');
    }
    // The notation above gives the formulas no results. They are computed here so that there are
    // values to compare before and after a move.
    return refreshResults(notationTable(lines.join(QStringLiteral(" / "))), point);
}

} // namespace

class TestStructure : public QObject {
    Q_OBJECT

private slots:
    void rowMoves_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("after");
        const QString four = QStringLiteral("1|=A1*10~10 / 2| / 3| / 4|=A1+A3~4");
        // The block 1, 2 lands at rows 2 and 3, and 3 moves up to the top. In the last row A1
        // becomes A2 and A3 becomes A1, so the sum still reads the values 1 and 3 and stays 4.
        QTest::newRow("two rows down, formulas follow")
            << four << 0 << 2 << 1 << "3| / 1|=A2*10~10 / 2| / 4|=A2+A1~4";
        QTest::newRow("last row to the top") << four << 3 << 1 << 0 << "4|=A2+A4~4 / 1|=A2*10~10 / 2| / 3|";
        QTest::newRow("one row from 0 to 2") << "a / b / c" << 0 << 1 << 2 << "b / c / a";
        // The stored 0 is deliberately not the value of A2. After the move the formula reads 7
        // from A1, which shows that results are computed anew and not merely carried along.
        QTest::newRow("result recomputed on the new layout")
            << "5|=A2~0 / 7|" << 1 << 1 << 0 << "7| / 5|=A1~7";
        // A move that changes nothing is a refusal here, unlike a sort, which hands the unchanged
        // table back.
        QTest::newRow("same place refused") << four << 1 << 1 << 1 << "none";
        QTest::newRow("no rows refused") << four << 1 << 0 << 2 << "none";
        QTest::newRow("negative start refused") << four << -1 << 1 << 2 << "none";
        QTest::newRow("block past the end refused") << four << 3 << 2 << 0 << "none";
        // Two rows starting at index 3 would need a fifth row. In a table of four the last
        // possible target for them is 2.
        QTest::newRow("target past the end refused") << four << 0 << 2 << 3 << "none";
        QTest::newRow("merged cells refused") << "{2x1}a / b|c" << 0 << 1 << 1 << "none";
    }
    void rowMoves()
    {
        QFETCH(QString, before);
        QFETCH(int, from);
        QFETCH(int, count);
        QFETCH(int, to);
        QFETCH(QString, after);
        QCOMPARE(shown(moveRows(notationTable(before), from, count, to, point)), after);
    }

    void columnMoves_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("after");
        // The second row has one cell, so it is filled up to three before the first column goes
        // last; otherwise d would have no third place to move to.
        QTest::newRow("short row filled first") << "a|b|c / d" << 0 << 1 << 2 << "b|c|a / ||d";
        // The added cell takes the kind of its row: the header row gains an empty header cell,
        // which then moves to the front with the column.
        QTest::newRow("header row grows with header cells")
            << "#a|#b / x|y|z" << 2 << 1 << 0 << "#|#a|#b / z|x|y";
        // The formula moves from C1 to A1 and pushes the others right. A1 and B1 become B1 and C1,
        // so it still computes 1 - 2.
        QTest::newRow("formulas follow their cells") << "1|2|=A1-B1~-1" << 2 << 1 << 0 << "=B1-C1~-1|1|2";
        QTest::newRow("column range follows") << "1|2|=SUM(A:A)~1" << 0 << 1 << 1 << "2|1|=SUM(B:B)~1";
        QTest::newRow("past the columns refused") << "a|b|c" << 1 << 1 << 3 << "none";
        QTest::newRow("merged cells refused") << "{2x1}a|b / c|d|e" << 2 << 1 << 0 << "none";
    }
    void columnMoves()
    {
        QFETCH(QString, before);
        QFETCH(int, from);
        QFETCH(int, count);
        QFETCH(int, to);
        QFETCH(QString, after);
        QCOMPARE(shown(moveColumns(notationTable(before), from, count, to, point)), after);
    }

    void sorts_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QString>("after"); // "same": the very input comes back
        // The keys cover the ordering rules at once: 9 comes before 10 by value, "A" and "a " are
        // equal despite case and trailing space, and the blank goes last both ways. Equal keys
        // keep their old order even when descending, so A|2 stays ahead of a |3.
        const QString six = QStringLiteral("b|1 / A|2 / a |3 / 10|4 / |5 / 9|6");
        QTest::newRow("ascending: numbers, texts, blanks")
            << six << 0 << true << "9|6 / 10|4 / A|2 / a |3 / b|1 / |5";
        QTest::newRow("descending: texts first, blanks still last")
            << six << 0 << false << "b|1 / A|2 / a |3 / 10|4 / 9|6 / |5";
        // The range B1:B3 still spans the same three rows once they are reordered, so neither the
        // formula nor its 6 changes.
        QTest::newRow("totals row stays last") << "b|1 / a|2 / c|3 / total|=SUM(B1:B3)~6" << 0 << true
                                               << "a|2 / b|1 / c|3 / total|=SUM(B1:B3)~6";
        // The values 2 and 1 trade places, so A1+A2 is rewritten as A2+A1 and still gives 3, the
        // largest key.
        QTest::newRow("single-cell formula row is sorted")
            << "2|x / 1|y / =A1+A2~3|z" << 0 << true << "1|y / 2|x / =A2+A1~3|z";
        QTest::newRow("header row never moves")
            << "#Name|#Qty / b|2 / a|1" << 1 << true << "#Name|#Qty / a|1 / b|2";
        // The first row has no cell in column 1, so its key is blank and it goes last. It is not
        // filled up to the table's width, as a column move would do.
        QTest::newRow("row too short sorts as blank") << "x / 3|a / 1|b" << 1 << true << "3|a / 1|b / x";
        // The two keys differ only in the sixteenth digit. Rounded to 15 digits they tie, and a
        // tie keeps the old order; compared in full, 0.1 would move up.
        QTest::newRow("numbers at 15 digits are equal")
            << "0.1000000000000001|a / 0.1|b" << 0 << true << "same";
        QTest::newRow("already in order") << "1 / 2 / 3" << 0 << true << "same";
        QTest::newRow("one row below the header") << "#h / 2" << 0 << true << "same";
        QTest::newRow("column out of range refused") << "1|2 / 3|4" << 2 << true << "none";
        QTest::newRow("negative column refused") << "1|2 / 3|4" << -1 << true << "none";
        QTest::newRow("merged cells refused") << "{2x1}a / 3|4" << 0 << true << "none";
    }
    void sorts()
    {
        QFETCH(QString, before);
        QFETCH(int, column);
        QFETCH(bool, ascending);
        QFETCH(QString, after);
        const QJsonObject table = notationTable(before);
        const auto sorted = sortRows(table, column, ascending, point);
        if (after == QLatin1String("same")) {
            QVERIFY(sorted);
            // The nodes themselves are compared, which also catches changes the notation would not
            // show. The check before it tells a table already in order from a refusal.
            QCOMPARE(*sorted, table);
            return;
        }
        QCOMPARE(shown(sorted), after);
    }

    void pastes_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<int>("sourceRow");
        QTest::addColumn<int>("sourceColumn");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("after");
        // The target decides whether a cell is a header. Pasted text turns into header cells here,
        // and the copied header cell of the next case turns into a body cell.
        QTest::newRow("into a header row") << "#a|#b / c|d"
                                           << "x|y" << 5 << 5 << 0 << 0 << "#x|#y / c|d";
        QTest::newRow("header cells into body rows") << "#a|#b / c|d"
                                                     << "#x" << 0 << 0 << 1 << 1 << "#a|#b / c|x";
        // A 2 x 2 block at row 2, column 1 makes the 2 x 2 table 4 x 3. The old rows are filled on
        // the right, the header row with a header cell, and the new rows get an empty first cell.
        QTest::newRow("table grows, appended rows plain")
            << "#a|#b / c|d"
            << "1|2 / 3|4" << 0 << 0 << 2 << 1 << "#a|#b|# / c|d| / |1|2 / |3|4";
        // The block moves from A3 to B2. A2 becomes B1, which holds 2, so the result is 20; B1
        // would become column C in row 0, which does not exist, so it turns into #REF!.
        QTest::newRow("formula shifted one up and one right")
            << "1|2 / 3|4"
            << "=A2*10|=B1" << 2 << 0 << 1 << 1 << "1|2| / 3|=B1*10~20|=#REF!~#REF!";
        // From A1 to B2 only parts without a dollar sign shift: $A$1 stays and A$1 becomes B$1,
        // giving 5 + 6 = 11.
        QTest::newRow("absolute parts stay") << "5|6"
                                             << "=$A$1+A$1" << 0 << 0 << 1 << 1 << "5|6 / |=$A$1+B$1~11";
        // A lone "=" is no valid formula. The cell loses the formula but keeps the text it showed.
        QTest::newRow("invalid formula key dropped") << "1"
                                                     << "=~old" << 0 << 0 << 0 << 0 << "old";
        // Pasting at row 2 of a one-row table also creates row 1, with an empty cell.
        QTest::newRow("target decides over a gap row") << "a"
                                                       << "x" << 0 << 0 << 2 << 0 << "a /  / x";
        QTest::newRow("merged table refused") << "{2x1}a / b|c"
                                              << "x" << 0 << 0 << 0 << 0 << "none";
        QTest::newRow("merged copy refused") << "a"
                                             << "{1x2}x" << 0 << 0 << 0 << 0 << "none";
        QTest::newRow("negative row refused") << "a"
                                              << "x" << 0 << 0 << -1 << 0 << "none";
        QTest::newRow("negative column refused") << "a"
                                                 << "x" << 0 << 0 << 0 << -1 << "none";
    }
    void pastes()
    {
        QFETCH(QString, before);
        QFETCH(QString, copied);
        QFETCH(int, sourceRow);
        QFETCH(int, sourceColumn);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, after);
        const PasteResult result = pasteCells(
            notationTable(before), copiedBlock(copied, sourceRow, sourceColumn), row, column, point);
        QCOMPARE(shown(result.table), after);
        // This holds for the refused rows as well: merged cells and negative targets give neither
        // a count nor a message, whereas refusals at the size limits give both.
        QCOMPARE(result.cellsLeftOut, 0);
        QVERIFY(result.message.isEmpty());
    }

    void pasteTakesTargetWidths()
    {
        QJsonObject target = notationTable(QStringLiteral("a|b"));
        QJsonArray rows = target.value("content").toArray();
        QJsonObject row = rows[0].toObject();
        QJsonArray cells = row.value("content").toArray();
        // Qt's JSON values are copies, so the changed cell has to be put back into its row, the
        // row into the array and the array into the table; a step left out would lose the width.
        QJsonObject first = cells[0].toObject();
        first.insert("attrs", QJsonObject{{"colwidth", QJsonArray{120}}});
        cells[0] = first;
        row.insert("content", cells);
        rows[0] = row;
        target.insert("content", rows);
        CopiedCells copied = copiedBlock(QStringLiteral("x|y"), 0, 0);
        QJsonObject copiedAttrs{{"colwidth", QJsonArray{40}}, {"background", "yellow"}};
        copied.rows[0][0].insert("attrs", copiedAttrs);
        copied.rows[0][1].insert("attrs", copiedAttrs);
        const PasteResult result = pasteCells(target, copied, 0, 0, point);
        QVERIFY(result.table);
        const TableGrid grid = tableGrid(*result.table);
        // The width stays with the target column: 120 wins over the copied 40, while the
        // background comes along with the cell.
        QCOMPARE(grid[0][0].value("attrs").toObject(),
                 (QJsonObject{{"colwidth", QJsonArray{120}}, {"background", "yellow"}}));
        // The second target cell has no width, and the copied 40 is dropped rather than
        // introduced.
        QCOMPARE(grid[0][1].value("attrs").toObject(), (QJsonObject{{"background", "yellow"}}));
    }

    // A table holds at most 1000 rows and 100 columns; a paste never drops cells without saying so.
    void pastePastTheLimits_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("blockRows");
        QTest::addColumn<int>("blockColumns");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("placed"); // -1: refused
        QTest::addColumn<int>("leftOut");
        QTest::addColumn<QString>("message");
        // Row 999 is the last one, so of the 2 x 3 block the first row fits and the table widens
        // to three columns for it: 3 placed, 3 left out.
        QTest::newRow("2 x 3 at row 999 pastes the first row")
            << 1000 << 1 << 2 << 3 << 999 << 0 << 3 << 3
            << "3 of the 6 copied cells did not fit and were left out: a table holds at most 1000 rows and "
               "100 "
               "columns.";
        QTest::newRow("one column too many") << 2 << 100 << 1 << 3 << 0 << 98 << 2 << 1
                                             << "1 of the 3 copied cells did not fit and was left out: a "
                                                "table holds at most 1000 rows and 100 "
                                                "columns.";
        // Rows 997 to 999 and columns 96 to 99 remain, which is 3 x 4 = 12 of the 20 cells.
        QTest::newRow("growing past both limits") << 998 << 97 << 4 << 5 << 997 << 96 << 12 << 8
                                                  << "8 of the 20 copied cells did not fit and were left "
                                                     "out: a table holds at most 1000 rows and 100 "
                                                     "columns.";
        // Index 1000 is already past the last row. Nothing fits, so the paste is refused and the
        // whole block counts as left out.
        QTest::newRow("below the last row refused")
            << 1000 << 2 << 1 << 1 << 1000 << 0 << -1 << 1
            << "Nothing was pasted: a table holds at most 1000 rows and 100 columns.";
        QTest::newRow("right of the last column refused")
            << 3 << 100 << 2 << 2 << 0 << 100 << -1 << 4
            << "Nothing was pasted: a table holds at most 1000 rows and 100 columns.";
        // 998 + 2 and 98 + 2 reach the limits exactly, which still counts as fitting, so the
        // message is empty.
        QTest::newRow("exactly up to the corner") << 1000 << 100 << 2 << 2 << 998 << 98 << 4 << 0 << "";
    }
    void pastePastTheLimits()
    {
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(int, blockRows);
        QFETCH(int, blockColumns);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, placed);
        QFETCH(int, leftOut);
        QFETCH(QString, message);
        const QJsonObject table = filledTable(rows, columns);
        QStringList block;
        for (int i = 0; i < blockRows; ++i) {
            QStringList cells;
            // Block cells are numbered row by row from p0. The table's own cells hold ".", so the
            // leading p identifies a pasted cell when they are counted below.
            for (int k = 0; k < blockColumns; ++k)
                cells << QStringLiteral("p%1").arg(i * blockColumns + k);
            block << cells.join(u'|');
        }
        const PasteResult result =
            pasteCells(table, copiedBlock(block.join(QStringLiteral(" / ")), 0, 0), row, column, point);
        // Message and count are checked before the refusal branch returns, so they are verified
        // for refused pastes too.
        QCOMPARE(result.message, message);
        QCOMPARE(result.cellsLeftOut, leftOut);
        if (placed < 0) {
            QVERIFY(!result.table);
            return;
        }
        QVERIFY(result.table);
        const TableGrid grid = tableGrid(*result.table);
        // The table grows to the end of the block, cut at the limit, and never shrinks: 998 rows
        // with a block ending at 1001 give 1000. The width follows the same rule, and each row
        // must have it, the untouched ones included.
        QCOMPARE(int(grid.size()), std::max(rows, std::min(row + blockRows, 1000)));
        const int width = std::max(columns, std::min(column + blockColumns, 100));
        int found = 0;
        for (int r = 0; r < int(grid.size()); ++r) {
            QCOMPARE(int(grid[size_t(r)].size()), width);
            // Pasted cells can only stand from the target onwards.
            for (int c = column; r >= row && c < width; ++c)
                found += cellPlainText(grid[size_t(r)][size_t(c)]).startsWith(u'p') ? 1 : 0;
        }
        QCOMPARE(found, placed);
        // What is cut off comes from the end of the block, so its first cell always stands at the
        // target.
        QCOMPARE(cellPlainText(grid[size_t(row)][size_t(column)]), QStringLiteral("p0"));
    }

    void pastedFormulasAgainstOpenpyxl()
    {
        // Positions stay below row 42 and column 33, well inside the table limits, so no copied
        // cell is left out and each one has a counterpart to compare.
        QRandomGenerator random(131);
        QStringList input;
        QStringList ours;
        for (int k = 0; k < 60; ++k) {
            const int blockRows = 1 + int(random.bounded(2));
            const int blockColumns = 1 + int(random.bounded(3));
            const int sourceRow = int(random.bounded(40));
            const int sourceColumn = int(random.bounded(30));
            const int row = int(random.bounded(40));
            const int column = int(random.bounded(30));
            CopiedCells copied{{}, sourceRow, sourceColumn};
            for (int i = 0; i < blockRows; ++i) {
                auto &cells = copied.rows.emplace_back();
                for (int j = 0; j < blockColumns; ++j)
                    cells.push_back(notationCell(randomFormula(random)));
            }
            // The one-cell table has to grow until it reaches the target, so the grid can be
            // indexed at the pasted positions below.
            const PasteResult result =
                pasteCells(notationTable(QStringLiteral("x")), copied, row, column, point);
            QVERIFY(result.table);
            const TableGrid grid = tableGrid(*result.table);
            for (int i = 0; i < blockRows; ++i)
                for (int j = 0; j < blockColumns; ++j) {
                    const QString formula = copied.rows[size_t(i)][size_t(j)]
                                                .value("attrs")
                                                .toObject()
                                                .value("formula")
                                                .toString();
                    // Each line gives source cell, target cell and formula, parted by tabs. input
                    // and ours grow in step, because the answers are matched by position.
                    input << cellName(sourceRow + i, sourceColumn + j) + u'\t' +
                                 cellName(row + i, column + j) + u'\t' + formula;
                    // A cell that lost its formula yields "lost", which shows up as a difference
                    // in the final comparison.
                    const QString pasted =
                        cellFormula(grid[size_t(row + i)][size_t(column + j)]).value_or("lost");
                    // This engine keeps the rest of a formula around #REF!, so a formula with such
                    // a reference is reduced to the one text that stands for it in the comparison.
                    ours << (pasted.contains(QStringLiteral("#REF!")) ? QStringLiteral("out of range")
                                                                      : pasted);
                }
        }
        // Without translations there is nothing to compare, and the test ends here.
        const auto expected = translateWithOpenpyxl(input);
        if (!expected)
            return;
        QCOMPARE(ours, *expected);
    }

    // Whatever rows or columns move, each cell keeps its value, formula cells included.
    void movesKeepValuesWithTheirCells()
    {
        QRandomGenerator random(7);
        for (int round = 0; round < 40; ++round) {
            const int rows = 2 + int(random.bounded(6));
            const int columns = 2 + int(random.bounded(5));
            const QJsonObject table = randomFormulaTable(random, rows, columns);
            const bool byRows = random.bounded(2) == 0;
            const int n = byRows ? rows : columns;
            // count stays below n, so the block has at least two possible starts, 0 to n - count.
            const int count = 1 + int(random.bounded(n - 1));
            const int from = int(random.bounded(n - count + 1));
            int to = int(random.bounded(n - count + 1));
            // A move to the same place would be refused, so to goes on to the next start and wraps
            // at the end: with n = 4, count = 3 and both at 1, it becomes 0.
            if (to == from)
                to = (to + 1) % (n - count + 1);
            const auto moved =
                byRows ? moveRows(table, from, count, to, point) : moveColumns(table, from, count, to, point);
            QVERIFY(moved);
            const std::vector<int> order = movedOrder(n, from, count, to);
            const TableGrid before = tableGrid(table);
            const TableGrid after = tableGrid(*moved);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c) {
                    const int oldRow = byRows ? order[size_t(r)] : r;
                    const int oldColumn = byRows ? c : order[size_t(c)];
                    // order gives the old index for each new one, along the moved axis only. Shown
                    // values are compared because the formulas themselves may be rewritten.
                    QCOMPARE(cellPlainText(after[size_t(r)][size_t(c)]),
                             cellPlainText(before[size_t(oldRow)][size_t(oldColumn)]));
                }
        }
    }

    // Sorting carries whole rows: each row keeps its label and values, and the key column ends up
    // in order with blanks last.
    void sortsCarryWholeRows()
    {
        QRandomGenerator random(11);
        for (int round = 0; round < 30; ++round) {
            const int rows = 2 + int(random.bounded(7));
            QStringList lines;
            for (int r = 0; r < rows; ++r) {
                // Keys are single digits or, one time in four, blank, so ties and blanks both turn
                // up.
                const QString key = random.bounded(4) == 0 ? QString() : QString::number(random.bounded(10));
                const QString other = cellName(int(random.bounded(rows)), 1);
                // The label records the row's original index. The formula reads the key column of
                // some row, so its value survives the sort only if the reference follows that row.
                // It names a single cell, since a range could mark the last row as a totals row
                // that stays in place.
                lines << QStringLiteral("r%1|%2|=%3*3").arg(r).arg(key, other);
            }
            const QJsonObject table = refreshResults(notationTable(lines.join(QStringLiteral(" / "))), point);
            const bool ascending = random.bounded(2) == 0;
            const auto sorted = sortRows(table, 1, ascending, point);
            QVERIFY(sorted);
            const TableGrid before = tableGrid(table);
            const TableGrid after = tableGrid(*sorted);
            QCOMPARE(after.size(), before.size());
            std::optional<double> previous;
            bool blankSeen = false;
            for (const auto &row : after) {
                // Dropping the r from the label gives the row's old index, which is used to look
                // up the original row.
                const int old = cellPlainText(row[0]).mid(1).toInt();
                QCOMPARE(cellTexts(row), cellTexts(before[size_t(old)]));
                const QString key = cellPlainText(row[1]);
                if (key.isEmpty()) {
                    blankSeen = true;
                    // A blank is not stored as the previous key. Any number after it fails the
                    // check below, whichever the direction.
                    continue;
                }
                QVERIFY2(!blankSeen, "a number after a blank");
                const double value = key.toDouble();
                if (previous)
                    QVERIFY(ascending ? *previous <= value : *previous >= value);
                previous = value;
            }
            // The grids a writer is given are those of the two nodes, and each row says where it
            // was.
            const auto withGrids = sortRowsWithGrids(table, 1, ascending, point);
            QVERIFY(withGrids);
            QCOMPARE(withGrids->table, *sorted);
            QCOMPARE(withGrids->changed, *sorted != table);
            // An unchanged sort is done here; the grids and origins are checked only when rows
            // have moved.
            if (!withGrids->changed)
                continue;
            QVERIFY(withGrids->withGrids);
            QVERIFY(withGrids->before == before);
            QVERIFY(withGrids->after == after);
            QCOMPARE(withGrids->from.size(), after.size());
            // from[r] is the old index of the row now at r, the same number its label holds.
            for (size_t r = 0; r < after.size(); ++r)
                QCOMPARE(withGrids->from[r], cellPlainText(after[r][0]).mid(1).toInt());
        }
    }

    // A row without cells is left out as the sorted node is written: the sort gives no grids.
    void sortOfARowWithoutCellsGivesNoGrids()
    {
        QJsonObject table = notationTable(QStringLiteral("3|a / 1|b / 2|c"));
        QJsonArray rows = table.value(QLatin1String("content")).toArray();
        // The empty row goes between 3 and 1. The sorted node has three rows where the input had
        // four, so old and new rows no longer pair up one to one.
        rows.insert(1, QJsonObject{{"type", "tableRow"}, {"content", QJsonArray{}}});
        table.insert(QLatin1String("content"), rows);
        const auto sorted = sortRowsWithGrids(table, 0, true, point);
        QVERIFY(sorted);
        QVERIFY(sorted->changed);
        // changed and withGrids are independent: a sort can succeed and alter the table without
        // giving grids, so a caller has to look at withGrids before reading them.
        QVERIFY(!sorted->withGrids);
        QCOMPARE(shown(sorted->table), QStringLiteral("1|b / 2|c / 3|a"));
        QCOMPARE(sorted->table, *sortRows(table, 0, true, point));
    }
};

// The moc output included next defines the meta-object of the Q_OBJECT class declared in this
// source, so it has to come after the class.
VELM_TEST_GUILESS_MAIN(TestStructure)

#include "tst_structure.moc"

} // namespace tst_structure
