/*
 * Checks the upkeep of formula cells in a table held as JSON: setting a cell's text and
 * attributes, rewriting formulas after a structural edit, refreshing results, applying typed input
 * and suggesting a function call. Most cases start as a short notation, pass through one operation
 * and are compared as notation again, or as compact JSON where marks and attributes matter. One
 * larger test runs rewriting, input reading, recomputing and writing back in that order on a
 * generated grid, and holds the bulk steps against plain cell-by-cell forms.
 */
#include "tablenotation.h"

#include "tables/formulas/cellupkeep.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <numeric>

namespace tst_cellupkeep {

using namespace velm::formulas;

namespace {

// The decimal mark comes first, then the grouping mark.
const Conventions point{U'.', U','};
const Conventions comma{U',', U'.'};

// A parse failure gives an empty object, so emptiness serves as the error sign and a literal {}
// can't be used as input. Aborting matters: two mistyped literals would otherwise both become
// empty and compare as equal.
QJsonObject fromJson(const char *json)
{
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    if (object.isEmpty())
        qFatal("bad JSON in the test: %s", json);
    return object;
}

// QJsonObject keeps its keys sorted, so equal objects give equal bytes. Expected strings must
// therefore list their keys in alphabetical order, whatever the order in the input.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Fills only the fields that inserting and deleting need. A move also needs from and to, and a
// sort needs order; the caller sets those afterwards.
TableEdit edit(TableEdit::Kind kind, int at, int count)
{
    TableEdit out;
    out.kind = kind;
    out.index = at;
    out.count = count;
    return out;
}
TableEdit rowsInserted(int at, int count)
{
    return edit(TableEdit::Kind::insertRows, at, count);
}

// A table large enough that its rows are shared among threads: numbers, texts, and formulas that
// read their row and the row above, as a running total does.
TableGrid largeGrid(QRandomGenerator &random, int rows, int columns)
{
    QStringList lines;
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c) {
            const int kind = int(random.bounded(6));
            // Row 0 has no row above, so a draw of 0 there falls through to a plain number.
            // References count rows from one, so r + 1 is the cell's own row and r the one above:
            // r = 4 and c = 2 give =SUM(A5:C5)+C4. Column letters wrap after Z, so c = 30 reads
            // column E. Formulas in the first three columns include their own cell in the SUM.
            if (kind == 0 && r > 0)
                cells << QStringLiteral("=SUM(A%1:C%1)+%2%3").arg(r + 1).arg(QChar(u'A' + c % 26)).arg(r);
            else if (kind == 1)
                cells << QStringLiteral("w%1").arg(random.bounded(50));
            else
                cells << QString::number(random.bounded(1000) / 10.0);
        }
        lines << cells.join(u'|');
    }
    return tableGrid(notationTable(lines.join(QStringLiteral(" / "))));
}

// The plain forms of the grid's steps, cell after cell on one thread.
bool rewrittenCellByCell(TableGrid &grid, const TableEdit &tableEdit)
{
    bool changed = false;
    const AxisChange change = axisChange(tableEdit);
    for (auto &row : grid)
        for (QJsonObject &cell : row) {
            const auto formula = cellFormula(cell);
            const QString rewritten = formula ? rewrite(*formula, change) : QString();
            if (!formula || rewritten == *formula)
                continue;
            cell = setCellAttr(cell, QStringLiteral("formula"), QJsonValue(rewritten));
            changed = true;
        }
    return changed;
}
bool resultsCellByCell(TableGrid &grid, const std::vector<CellResult> &results)
{
    bool changed = false;
    for (const CellResult &result : results) {
        // The index is a position in the stored row, not a table column; the two differ once
        // merged cells are present.
        QJsonObject &cell = grid[size_t(result.row)][size_t(result.index)];
        const QJsonObject written = setCellText(cell, result.text);
        // The comparison has to come before the assignment; after it the two would always be equal
        // and no change would be reported.
        changed = changed || written != cell;
        cell = written;
    }
    return changed;
}

} // namespace

// In the notation, | separates cells and " / " separates rows. A formula cell is written as
// formula, tilde, shown result, so =A1*2~8 stores the formula =A1*2 and the text 8. A leading #
// makes a heading cell, and {2x1} a cell two columns wide and one row high.
class TestCellUpkeep : public QObject {
    Q_OBJECT

private slots:
    void newCells()
    {
        // The whole JSON is pinned for the plain cell: the spans are written out as 1 and colwidth
        // as null, and the paragraph has no content key. The argument only needs its type checked
        // for a heading cell.
        QCOMPARE(compact(newCell(false)),
                 QByteArray(
                     R"({"attrs":{"colspan":1,"colwidth":null,"rowspan":1},"content":[{"type":"paragraph"}],)"
                     R"("type":"tableCell"})"));
        QCOMPARE(newCell(true).value("type").toString(), QStringLiteral("tableHeader"));
    }

    void cellText_data()
    {
        QTest::addColumn<QJsonObject>("cell");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonObject>("expected");
        // The new text takes its marks from the first text run, here bold, but without the link.
        // The italic of the second run and the whole second paragraph go, while the cell's own
        // attributes stay.
        QTest::newRow("bold kept, link dropped")
            << fromJson(R"({"type":"tableCell","attrs":{"formula":"=1"},
                "content":[{"type":"paragraph","content":[
                  {"type":"text","text":"old","marks":[{"type":"bold"},{"type":"link","attrs":{"href":"mailto:a@x.org"}}]},
                  {"type":"text","text":" more","marks":[{"type":"italic"}]}]},
                  {"type":"paragraph","content":[{"type":"text","text":"second"}]}]})")
            << "7" << fromJson(R"({"type":"tableCell","attrs":{"formula":"=1"},
                "content":[{"type":"paragraph","content":[{"type":"text","text":"7","marks":[{"type":"bold"}]}]}]})");
        // Without text the paragraph loses its content key altogether, instead of holding an empty
        // text run, but keeps its attributes.
        QTest::newRow("empty text keeps the alignment")
            << fromJson(R"({"type":"tableCell","content":[{"type":"paragraph","attrs":{"textAlign":"right"},
                "content":[{"type":"text","text":"9"}]}]})")
            << ""
            << fromJson(
                   R"({"type":"tableCell","content":[{"type":"paragraph","attrs":{"textAlign":"right"}}]})");
        QTest::newRow("line feed is a hard break")
            << fromJson(R"({"type":"tableCell","content":[{"type":"paragraph"}]})") << "a\nb"
            << fromJson(R"({"type":"tableCell","content":[{"type":"paragraph","content":[
                {"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"}]}]})");
        // The first paragraph has no text to take marks from, so the search goes on into the next
        // block. The result is still a single paragraph.
        QTest::newRow("marks from a later block")
            << fromJson(R"({"type":"tableCell","content":[{"type":"paragraph"},
                {"type":"paragraph","content":[{"type":"text","text":"x","marks":[{"type":"italic"}]}]}]})")
            << "y" << fromJson(R"({"type":"tableCell","content":[{"type":"paragraph","content":[
                {"type":"text","text":"y","marks":[{"type":"italic"}]}]}]})");
        // Two paragraphs read as "a\nb", which equals the new text, so the cell must come back
        // untouched. Writing it anyway would merge the paragraphs into one with a hard break and
        // lose the bold of b.
        QTest::newRow("same text leaves the cell as it is")
            << fromJson(
                   R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
                {"type":"paragraph","content":[{"type":"text","text":"b","marks":[{"type":"bold"}]}]}]})")
            << "a\nb"
            << fromJson(
                   R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
                {"type":"paragraph","content":[{"type":"text","text":"b","marks":[{"type":"bold"}]}]}]})");
    }
    void cellText()
    {
        QFETCH(QJsonObject, cell);
        QFETCH(QString, text);
        QFETCH(QJsonObject, expected);
        QCOMPARE(compact(setCellText(cell, text)), compact(expected));
    }

    void alignment()
    {
        QCOMPARE(
            cellAlignment(fromJson(R"({"content":[{"type":"paragraph","attrs":{"textAlign":"center"}}]})")),
            QStringLiteral("center"));
        // Only a paragraph's alignment counts. A heading block, like a cell without blocks, gives
        // an empty string.
        QCOMPARE(
            cellAlignment(fromJson(R"({"content":[{"type":"heading","attrs":{"textAlign":"center"}}]})")),
            QString());
        QCOMPARE(cellAlignment(fromJson(R"({"content":[]})")), QString());
    }

    void attributes_data()
    {
        QTest::addColumn<std::optional<QJsonValue>>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("set") << std::optional(QJsonValue(3))
                             << QByteArray(R"({"attrs":{"a":1,"k":3},"x":2})");
        QTest::newRow("none removes")
            << std::optional<QJsonValue>() << QByteArray(R"({"attrs":{"a":1},"x":2})");
        // An undefined value acts like no value at all: the key is removed. Null, in the next
        // case, is stored as a value.
        QTest::newRow("undefined removes")
            << std::optional(QJsonValue(QJsonValue::Undefined)) << QByteArray(R"({"attrs":{"a":1},"x":2})");
        QTest::newRow("null is a value") << std::optional(QJsonValue(QJsonValue::Null))
                                         << QByteArray(R"({"attrs":{"a":1,"k":null},"x":2})");
    }
    void attributes()
    {
        QFETCH(std::optional<QJsonValue>, value);
        QFETCH(QByteArray, expected);
        const QJsonObject cell = fromJson(R"({"attrs":{"a":1,"k":"old"},"x":2})");
        QCOMPARE(compact(setCellAttr(cell, QStringLiteral("k"), value)), expected);
    }

    void gridWrittenBack_data()
    {
        QTest::addColumn<QJsonObject>("table");
        QTest::addColumn<bool>("emptyGrid");
        QTest::addColumn<QByteArray>("expected");
        // A table never comes back without cells: an empty grid is written as one row with one
        // plain cell. The table's own attributes survive.
        QTest::newRow("empty grid gives one plain cell")
            << fromJson(R"({"type":"table","attrs":{"id":"t"},"content":[]})") << true
            << QByteArray(
                   R"({"attrs":{"id":"t"},"content":[{"content":[{"attrs":{"colspan":1,"colwidth":null,)"
                   R"("rowspan":1},"content":[{"type":"paragraph"}],"type":"tableCell"}],"type":"tableRow"}],)"
                   R"("type":"table"})");
        // Rows are built anew from the grid, so the row's attrs are lost. The paragraph among the
        // cells and the row without cells vanish too.
        QTest::newRow("empty rows, row keys and stray children dropped")
            << fromJson(R"({"type":"table","content":[{"type":"tableRow","attrs":{"h":1},"content":[
                  {"type":"tableCell","content":[]},{"type":"paragraph"}]},{"type":"tableRow","content":[]}]})")
            << false
            << QByteArray(R"({"content":[{"content":[{"content":[],"type":"tableCell"}],"type":"tableRow"}],)"
                          R"("type":"table"})");
    }
    void gridWrittenBack()
    {
        QFETCH(QJsonObject, table);
        QFETCH(bool, emptyGrid);
        QFETCH(QByteArray, expected);
        // The table supplies the outer keys and the grid supplies the rows, so the two arguments
        // may disagree, as in the empty grid case.
        QCOMPARE(compact(writeGrid(table, emptyGrid ? TableGrid{} : tableGrid(table))), expected);
    }

    void rewritten_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<TableEdit>("change");
        QTest::addColumn<QString>("after");
        // Two rows above push A1 to A3 and A2 to A4. Only formula text changes: the stored results
        // stay, and no rows are added to the table itself.
        QTest::newRow("rows inserted above")
            << "1|=A1~1 / 2|=SUM(A1:A2)~3" << rowsInserted(0, 2) << "1|=A3~1 / 2|=SUM(A3:A4)~3";
        // Column A is deleted, so A1 has no target left while B1 becomes A1. The cells themselves
        // stay, because the structural edit isn't this function's work.
        QTest::newRow("lost column becomes #REF! and is stored")
            << "1|2|=A1+B1~3" << edit(TableEdit::Kind::deleteColumns, 0, 1) << "1|2|=#REF!+A1~3";
        // A formula that doesn't parse has no references to move, so its text must come back
        // character for character.
        QTest::newRow("broken formula left alone")
            << "=SUM(~#ERROR! / x" << rowsInserted(0, 1) << "=SUM(~#ERROR! / x";
        // The formula's own row moves down as well, so a reference within that row follows it from
        // B1 to B2.
        QTest::newRow("reference in the own row") << "=B1~5|5" << rowsInserted(0, 1) << "=B2~5|5";
    }
    void rewritten()
    {
        QFETCH(QString, before);
        QFETCH(TableEdit, change);
        QFETCH(QString, after);
        QCOMPARE(tableNotation(rewriteTable(notationTable(before), change)), after);
    }

    // A large table's steps share its rows among threads: each gives the grid its plain form
    // gives, cell after cell.
    void gridStepsAsCellByCell_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::newRow("rows deleted") << int(TableEdit::Kind::deleteRows) << 7 << 3;
        QTest::newRow("rows inserted") << int(TableEdit::Kind::insertRows) << 200 << 2;
        QTest::newRow("a row moved far") << int(TableEdit::Kind::moveRows) << 10 << 1;
        // Index 1 keeps row 0 in place as a heading would be; the order itself is filled in by the
        // body, and the count isn't used for it.
        QTest::newRow("rows sorted") << int(TableEdit::Kind::sortRows) << 1 << 0;
        QTest::newRow("columns moved") << int(TableEdit::Kind::moveColumns) << 0 << 2;
        // The generated formulas read columns A to Z only, so an insertion at column 40 touches
        // none of them. This is the case in which rewriting must report no change.
        QTest::newRow("nothing a formula reads") << int(TableEdit::Kind::insertColumns) << 40 << 1;
    }
    void gridStepsAsCellByCell()
    {
        QFETCH(int, kind);
        QFETCH(int, index);
        QFETCH(int, count);
        // Past two threads' share of cells.
        constexpr int rows = 340;
        // 340 rows of 50 columns make 17,000 cells. Shrinking the grid could bring it under the
        // size at which work is shared, and the test would then compare one thread with another
        // single thread.
        constexpr int columns = 50;
        // Static, so the grid is built once and serves all data rows. The fixed seed makes each
        // run see the same cells, and the grid is const because each case starts from it.
        static const TableGrid grid = [] {
            QRandomGenerator random(7);
            return largeGrid(random, rows, columns);
        }();
        // Seeded from the kind, so a failing shuffle can be repeated.
        QRandomGenerator random(quint32(kind + 1));
        TableEdit change = edit(TableEdit::Kind(kind), index, count);
        if (change.kind == TableEdit::Kind::moveRows) {
            change.from = index;
            change.to = 300;
        } else if (change.kind == TableEdit::Kind::moveColumns) {
            change.from = index;
            change.to = 1;
        } else if (change.kind == TableEdit::Kind::sortRows) {
            // The order holds the old row numbers from index to the last row: with index 1 that is
            // 339 entries, 1 to 339, shuffled. Filling it with iota first guarantees that each row
            // occurs exactly once.
            change.order.resize(size_t(rows - index));
            std::iota(change.order.begin(), change.order.end(), index);
            std::shuffle(change.order.begin(), change.order.end(), random);
        }

        TableGrid rewritten = grid;
        TableGrid expected = grid;
        // Each form changes its own copy, and the returned flags must agree as well as the grids
        // compared next.
        QCOMPARE(rewriteGrid(rewritten, change), rewrittenCellByCell(expected, change));
        QVERIFY(rewritten == expected);
        // Guards against an empty success: if neither form did anything, the grids would still
        // match. Only the insertion at column 40 may leave the grid as it was.
        QCOMPARE(rewritten != grid, kind != int(TableEdit::Kind::insertColumns));

        // Every cell's input, and the results written in.
        const std::vector<std::vector<CellInput>> inputs = cellInputs(rewritten);
        QCOMPARE(inputs.size(), rewritten.size());
        for (size_t r = 0; r < inputs.size(); ++r) {
            QCOMPARE(inputs[r].size(), rewritten[r].size());
            for (size_t c = 0; c < inputs[r].size(); ++c) {
                // The bulk reading is checked against the single-cell function field by field, so
                // a failure names the field that differs.
                const CellInput one = cellInput(rewritten[r][c]);
                QCOMPARE(inputs[r][c].text, one.text);
                QCOMPARE(inputs[r][c].formula, one.formula);
                QCOMPARE(inputs[r][c].colspan, one.colspan);
                QCOMPARE(inputs[r][c].rowspan, one.rowspan);
                QCOMPARE(inputs[r][c].blockContent, one.blockContent);
            }
        }
        // Recomputing works on the inputs and returns a list of results; the grid stays as it is
        // until they are written in.
        const std::vector<CellResult> results = recompute(inputs, point);
        // About one cell in six holds a formula, some 2,800 in all, so the bound is passed by a
        // wide margin and catches a run that yields hardly any results.
        QVERIFY(results.size() > size_t(rows));
        TableGrid written = rewritten;
        TableGrid writtenOneByOne = rewritten;
        QCOMPARE(writeResultsInto(written, results), resultsCellByCell(writtenOneByOne, results));
        QVERIFY(written == writtenOneByOne);
        // The generated formulas carry no stored result, so writing the results must alter the
        // grid.
        QVERIFY(written != rewritten);
    }

    void unchangedTablesComeBackEqual()
    {
        const QJsonObject table = notationTable(QStringLiteral("1|=A1*2~2 / x|=B1&\"!\"~2!"));
        // The rows are inserted below both existing rows, so no reference shifts, and the stored
        // results are already right. Both functions must then return an equal table.
        QCOMPARE(rewriteTable(table, rowsInserted(5, 1)), table);
        QCOMPARE(refreshResults(table, point), table);
        const QJsonObject plain = notationTable(QStringLiteral("a|b"));
        QCOMPARE(refreshResults(plain, point), plain);
    }

    void results_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("decimalComma");
        QTest::addColumn<QString>("after");
        QTest::newRow("sum") << "1|2|=A1+B1" << false << "1|2|=A1+B1~3";
        QTest::newRow("stale result replaced") << "4|=A1*2~7" << false << "4|=A1*2~8";
        // A1 needs B1, which needs C1, so evaluation has to follow the references and not the cell
        // order: C1 is 5, B1 becomes 10 and A1 becomes 11.
        QTest::newRow("chain in any order") << "=B1+1~|=C1*2~|5" << false << "=B1+1~11|=C1*2~10|5";
        QTest::newRow("error") << "0|=1/A1" << false << "0|=1/A1~#DIV/0!";
        // Both cells of the cycle get the error; the old results of 1 must not feed the
        // calculation.
        QTest::newRow("cycle") << "=B1~1|=A1~1" << false << "=B1~#CYCLE!|=A1~#CYCLE!";
        // The comma is used both to read the operand and to show the result: 1,5 times 3 gives
        // 4,5.
        QTest::newRow("decimal comma") << "1,5|=A1*3" << true << "1,5|=A1*3~4,5";
        QTest::newRow("compile failure") << "=SUM(" << false << "=SUM(~#ERROR!";
    }
    void results()
    {
        QFETCH(QString, before);
        QFETCH(bool, decimalComma);
        QFETCH(QString, after);
        QCOMPARE(tableNotation(refreshResults(notationTable(before), decimalComma ? comma : point)), after);
    }

    void input_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("after");
        QTest::newRow("formula shows its result at once") << "2|3|"
                                                          << "=A1*B1" << 0 << 2 << "2|3|=A1*B1~6";
        // Typing into A1 also refreshes the formula that reads it: 5 + 1 replaces the old 3 with
        // 6.
        QTest::newRow("dependants refreshed") << "2|=A1+1~3"
                                              << "5" << 0 << 0 << "5|=A1+1~6";
        QTest::newRow("formula that does not compile") << "2|"
                                                       << "=SUM(A1" << 0 << 1 << "2|=SUM(A1~#ERROR!";
        // A lone equals sign clears the cell, formula included, instead of storing a broken
        // formula.
        QTest::newRow("clear") << "2|=A1~2"
                               << "=" << 0 << 1 << "2|";
        QTest::newRow("text replaces a formula") << "2|=A1~2"
                                                 << " hello " << 0 << 1 << "2|hello";
        // The entry is 2,001 characters long and is refused. The stored 9 is deliberately wrong,
        // since A1 holds 2: its survival shows that the results weren't refreshed either.
        QTest::newRow("too long changes nothing") << "2|=A1~9"
                                                  << "=" + QString(2000, u'1') << 0 << 1 << "2|=A1~9";
        // Index 2 is one past the last cell. The wrong 9 again shows that nothing was recomputed.
        QTest::newRow("outside the grid") << "2|=A1~9"
                                          << "=1" << 0 << 2 << "2|=A1~9";
        QTest::newRow("negative row") << "2"
                                      << "=1" << -1 << 0 << "2";
    }
    void input()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(int, row);
        QFETCH(int, index);
        QFETCH(QString, after);
        const CellEntry entry = readCellEntry(typed, point);
        QCOMPARE(tableNotation(applyCellInput(notationTable(before), entry, row, index, point)), after);
    }

    void committedTextDropsMarksKeepsAlignment()
    {
        // Typed input differs from a refreshed result: the bold mark is dropped, while the
        // paragraph's alignment is kept. Removing the formula leaves an empty attrs object behind.
        const QJsonObject table = fromJson(R"({"type":"table","content":[{"type":"tableRow","content":[
            {"type":"tableCell","attrs":{"formula":"=1"},"content":[{"type":"paragraph","attrs":{"textAlign":"center"},
              "content":[{"type":"text","text":"1","marks":[{"type":"bold"}]}]}]}]}]})");
        const QJsonObject typed =
            applyCellInput(table, CellEntry{CellEntry::Kind::text, QStringLiteral("x")}, 0, 0, point);
        QCOMPARE(
            compact(tableGrid(typed)[0][0]),
            QByteArray(R"({"attrs":{},"content":[{"attrs":{"textAlign":"center"},"content":[{"text":"x",)"
                       R"("type":"text"}],"type":"paragraph"}],"type":"tableCell"})"));
        const QJsonObject cleared = applyCellInput(table, CellEntry{CellEntry::Kind::clear, {}}, 0, 0, point);
        QCOMPARE(compact(tableGrid(cleared)[0][0]),
                 QByteArray(R"({"attrs":{},"content":[{"attrs":{"textAlign":"center"},"type":"paragraph"}],)"
                            R"("type":"tableCell"})"));
    }

    void suggestions_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected"); // the selected part between [ ]
        // The scan runs upwards from the cell over 3, 2 and 1 and ends at the heading, which gives
        // A2:A4.
        QTest::newRow("numbers above, heading stops") << "#Qty / 1 / 2 / 3 / " << 4 << 0 << "=SUM([A2:A4])";
        QTest::newRow("one number above") << "x|y / 1|2 / 3|" << 2 << 1 << "=SUM([B2])";
        // The cell directly above C2 is blank, so the scan turns left and collects B2 and A2.
        QTest::newRow("blank above scans left") << "1|| / 2|3|" << 1 << 2 << "=SUM([A2:B2])";
        QTest::newRow("nothing near") << "a|b / c|" << 1 << 1 << "=SUM([])";
        QTest::newRow("formula results count") << "4 / =A1*2~8 / " << 2 << 0 << "=SUM([A1:A2])";
        // The wide cell is anchored at A2 and also covers B2. Seen from B3 the covered position
        // holds no number, so the upward scan ends at once and the leftward one finds A3.
        QTest::newRow("inside a merged cell stops") << "1|1 / {2x1}5 / 3|" << 2 << 1 << "=SUM([A3])";
        QTest::newRow("merged cell's corner counts") << "1|1 / {2x1}5 / 3|" << 2 << 0 << "=SUM([A1:A2])";
        QTest::newRow("no such cell") << "1|2" << 3 << 0 << "=SUM([])";
    }
    void suggestions()
    {
        QFETCH(QString, table);
        QFETCH(int, row);
        QFETCH(int, index);
        QFETCH(QString, expected);
        const FunctionCallText call =
            suggestFunctionCall(QStringLiteral("SUM"), notationTable(table), row, index, point);
        QString shown = call.text;
        // The closing bracket goes in first, because the opening one would shift the end of the
        // selection. In =SUM(A2:A4) the selection starts at 5 and is 5 long, so the brackets go in
        // at 10 and then at 5.
        shown.insert(call.selectionStart + call.selectionLength, u']');
        shown.insert(call.selectionStart, u'[');
        QCOMPARE(shown, expected);
    }
};

VELM_TEST_GUILESS_MAIN(TestCellUpkeep)

#include "tst_cellupkeep.moc"

} // namespace tst_cellupkeep
