/*
 * Checks how a table stored as JSON nodes is read for formulas: the text of a cell, its formula
 * and spans, the shape of the grid, header rows, recomputed results and the text that describes a
 * value. Small builder functions make the nodes, and each test puts its own table together from
 * them, so tests share no changing state and can run in any order. Where a slot has a twin ending
 * in _data, Qt Test runs it once for each row the twin adds. Several tests compare a quick answer
 * with one worked out from the full grid, so both readings have to stay in step.
 */
#include "tables/formulas/evaluator.h"
#include "tables/formulas/recompute.h"
#include "tables/formulas/tablejson.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <algorithm>

namespace tst_tablejson {

using namespace velm::formulas;

namespace {

// Passed to recompute, cellResult and cellValueText alike, so the expected texts here rest on one
// pair of characters.
const Conventions point{U'.', U','};

// The content array is written even when it is empty, so an empty paragraph still has its key.
QJsonObject paragraph(const QJsonArray &inlines = {})
{
    return QJsonObject{{"type", "paragraph"}, {"content", inlines}};
}
QJsonObject text(const QString &t)
{
    return QJsonObject{{"type", "text"}, {"text", t}};
}
// Empty text gives a paragraph with no inlines, not a text node holding an empty string.
QJsonObject textParagraph(const QString &t)
{
    return t.isEmpty() ? paragraph() : paragraph({text(t)});
}
// attrs is written even when empty. Passing "tableHeader" as the type makes a header cell of the
// same shape.
QJsonObject cell(const QJsonArray &blocks, const QJsonObject &attrs = {}, const char *type = "tableCell")
{
    return QJsonObject{{"type", type}, {"attrs", attrs}, {"content", blocks}};
}
QJsonObject textCell(const QString &t, const QJsonObject &attrs = {}, const char *type = "tableCell")
{
    return cell({textParagraph(t)}, attrs, type);
}
// A formula cell shows its last result as its text.
QJsonObject formulaCell(const QString &formula, const QString &shown)
{
    // The formula goes into attrs and the result into the content. Nothing ties the two together
    // here, so a test can store a stale or empty result on purpose.
    return textCell(shown, {{"formula", formula}});
}
QJsonObject row(const QJsonArray &cells)
{
    return QJsonObject{{"type", "tableRow"}, {"content", cells}};
}
QJsonObject table(const QJsonArray &rows)
{
    return QJsonObject{{"type", "table"}, {"content", rows}};
}

// A literal that fails to parse gives an empty object and no message. The rows built from it
// expect text that is not empty, so a slip in the JSON shows up as a failed comparison.
QJsonObject fromJson(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestTableJson : public QObject {
    Q_OBJECT

private slots:
    void plainText_data()
    {
        QTest::addColumn<QJsonObject>("cell");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no blocks") << cell({}) << "";
        QTest::newRow("one empty paragraph") << cell({paragraph()}) << "";
        // A hard break and the step to the next paragraph both become one line feed: a, break, b,
        // then a new paragraph c.
        QTest::newRow("hard break and second paragraph")
            << cell({paragraph({text("a"), QJsonObject{{"type", "hardBreak"}}, text("b")}),
                     textParagraph("c")})
            << "a\nb\nc";
        QTest::newRow("texts joined, marks ignored")
            << fromJson(R"({"type":"tableCell","content":[{"type":"paragraph","content":[
                {"type":"text","text":"to","marks":[{"type":"bold"}]},{"type":"text","text":"tal"}]}]})")
            << "total";
        // The heading leaves no line behind either, as the result starts with "one" and not with a
        // line feed. The paragraph is found two levels down, and the code block counts as a line
        // of its own.
        QTest::newRow("nested in a list, heading text skipped") << fromJson(R"({"type":"tableCell","content":[
                {"type":"heading","content":[{"type":"text","text":"skip"}]},
                {"type":"bulletList","content":[{"type":"listItem","content":[
                  {"type":"paragraph","content":[{"type":"text","text":"one"}]}]}]},
                {"type":"codeBlock","content":[{"type":"text","text":"x = 1"}]}]})")
                                                                << "one\nx = 1";
        // Three paragraphs are joined by two line feeds, so the empty first and last ones remain
        // visible as "\na\n".
        QTest::newRow("empty paragraphs keep their lines")
            << cell({paragraph(), textParagraph("a"), paragraph()}) << "\na\n";
        // One paragraph of one inline, the cell most tables are made of, in its every kind.
        QTest::newRow("one run") << textCell("4.5") << "4.5";
        // A text node without its text key counts as empty.
        QTest::newRow("one run without its text") << cell({paragraph({QJsonObject{{"type", "text"}}})}) << "";
        QTest::newRow("one hard break") << cell({paragraph({QJsonObject{{"type", "hardBreak"}}})}) << "\n";
        QTest::newRow("one image") << cell({paragraph({QJsonObject{{"type", "image"}}})}) << "";
        QTest::newRow("one code block") << cell({QJsonObject{{"type", "codeBlock"}, {"content", QJsonArray{text("x")}}}})
                                        << "x";
        QTest::newRow("one block that is no object") << cell({QJsonArray{text("x")}}) << "";
    }
    void plainText()
    {
        QFETCH(QJsonObject, cell);
        QFETCH(QString, expected);
        QCOMPARE(cellPlainText(cell), expected);
    }

    void formulaText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("formula");
        // The equals sign needs something after it.
        QTest::newRow("equals alone") << "=" << false;
        QTest::newRow("sum") << "=SUM(B2:B5)" << true;
        // The limit of 2000 counts UTF-16 units and includes the equals sign: 1 + 1999 passes, and
        // 1 + 2000 in the next row does not.
        QTest::newRow("2000 units") << u'=' + QString(1999, u'1') << true;
        QTest::newRow("2001 units") << u'=' + QString(2000, u'1') << false;
        // Tabs, line separators and control characters rule a text out wherever they stand, here
        // after a start that would pass.
        QTest::newRow("tab") << "=1\t+1" << false;
        QTest::newRow("line separator") << QStringLiteral("=1\u2028") << false;
        QTest::newRow("C1 control") << QStringLiteral("=1\u0085") << false;
        QTest::newRow("delete") << QStringLiteral("=1\u007f") << false;
        // The emoji takes two surrogate units and U+202A lies just past the refused U+2028. Both
        // pass, so the check must not refuse everything from U+2028 upwards.
        QTest::newRow("surrogates and later characters") << QStringLiteral("=\"\U0001F600\u202a\"") << true;
        QTest::newRow("no equals") << "SUM(1)" << false;
    }
    void formulaText()
    {
        QFETCH(QString, text);
        QFETCH(bool, formula);
        QCOMPARE(isFormulaText(text), formula);
    }

    void validFormula()
    {
        // Stricter than the shape test above: the formula has to parse to its end and name a known
        // function. The last case has no equals sign, so it fails although 1+1 is a sound
        // expression.
        QVERIFY(isValidFormula(QStringLiteral("=SUM(1,2)")));
        QVERIFY(!isValidFormula(QStringLiteral("=SUM(1,")));
        QVERIFY(!isValidFormula(QStringLiteral("=NOSUCH(1)")));
        QVERIFY(!isValidFormula(QStringLiteral("1+1")));
    }

    void spans_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("span");
        QTest::newRow("three") << QJsonValue(3) << 3;
        // A fraction is not rounded: 2.5 falls back to 1, not to 2 or 3.
        QTest::newRow("fraction") << QJsonValue(2.5) << 1;
        QTest::newRow("string") << QJsonValue("3") << 1;
        QTest::newRow("zero") << QJsonValue(0) << 1;
        QTest::newRow("negative") << QJsonValue(-4) << 1;
        // 1e12 does not fit an int. It falls back to 1 and is not cut down to the largest int,
        // which would ask for an enormous grid.
        QTest::newRow("beyond int") << QJsonValue(1e12) << 1;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 1;
    }
    void spans()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, span);
        // For the "missing" row attrs stays empty, so spanOf meets an attrs object without the
        // key.
        QJsonObject attrs;
        if (!value.isUndefined())
            attrs.insert("colspan", value);
        QCOMPARE(spanOf(textCell("x", attrs), QStringLiteral("colspan")), span);
        // No row sets rowspan, so it reads 1 whatever colspan holds. This catches a lookup that
        // ignores the attribute name.
        QCOMPARE(spanOf(textCell("x", attrs), QStringLiteral("rowspan")), 1);
    }

    void formulaOfCell_data()
    {
        QTest::addColumn<QJsonObject>("cell");
        QTest::addColumn<QString>("formula"); // empty: none
        QTest::newRow("paragraph") << formulaCell("=A1+1", "3") << "=A1+1";
        // The open bracket does not matter here: cellFormula goes by the shape of the text, not by
        // whether it compiles.
        QTest::newRow("does not compile still counts") << formulaCell("=SUM(", "#ERROR!") << "=SUM(";
        // The formula attribute counts only when the blocks of the cell allow it. A code block or
        // a list voids it, and so does a single image beside an ordinary paragraph.
        QTest::newRow("code block") << cell({QJsonObject{{"type", "codeBlock"}}}, {{"formula", "=1"}}) << "";
        QTest::newRow("list") << cell({QJsonObject{{"type", "bulletList"}}}, {{"formula", "=1"}}) << "";
        QTest::newRow("image") << cell({textParagraph("a"), QJsonObject{{"type", "image"}}},
                                       {{"formula", "=1"}})
                               << "";
        QTest::newRow("not a string") << textCell("1", {{"formula", 1}}) << "";
        QTest::newRow("not formula text") << textCell("1", {{"formula", "1+1"}}) << "";
    }
    void formulaOfCell()
    {
        QFETCH(QJsonObject, cell);
        QFETCH(QString, formula);
        const auto got = cellFormula(cell);
        // value_or turns "no formula" into an empty string, which an optional holding an empty
        // string would match too. The has_value check below tells the two apart.
        QCOMPARE(got.value_or(QString()), formula);
        QCOMPARE(got.has_value(), !formula.isEmpty());
    }

    void emptyTable()
    {
        // A table without rows must give plain negative answers from every reader, with no access
        // to a first row that isn't there.
        const QJsonObject empty = table({});
        QVERIFY(tableGrid(empty).empty());
        QCOMPARE(columnCount(empty), 0);
        QVERIFY(!hasHeaderRow(empty));
        QVERIFY(!hasFormulas(empty));
        QVERIFY(!hasMergedCells(empty));
    }

    void gridShape()
    {
        // The second row holds only a non-cell child; the rowspan above still reserves its column.
        const QJsonObject t = table({row({textCell("a", {{"rowspan", 2}}), textCell("b")}),
                                     row({QJsonObject{{"type", "paragraph"}}}),
                                     row({textCell("c"), textCell("d", {{"colspan", 2}})})});
        const TableGrid grid = tableGrid(t);
        QCOMPARE(grid.size(), size_t(3));
        // The grid keeps a row for each table row but only cells inside it, so the paragraph child
        // drops out and leaves an empty row. Indexes count cells, not columns: grid[2][1] is "d",
        // the second cell of its row.
        QCOMPARE(grid[1].size(), size_t(0));
        QCOMPARE(cellPlainText(grid[2][1]), QStringLiteral("d"));
        // No row holds three cells. The width comes from the last row, where c takes one column
        // and d takes two.
        QCOMPARE(columnCount(t), 3);
        QVERIFY(hasMergedCells(t));
        const auto inputs = cellInputs(t);
        QCOMPARE(inputs.size(), size_t(3));
        QCOMPARE(inputs[0][0].rowspan, 2);
        QCOMPARE(inputs[2][1].colspan, 2);
        // The row without cells still counts, so later references keep their row numbers.
        QCOMPARE(layoutTable(inputs).rowCount, 3);
    }

    // Found without building the grid: the same answer as asking every cell of the grid.
    void mergedCellsAsTheGridSays_data()
    {
        QTest::addColumn<QJsonObject>("attrs");
        QTest::addColumn<QString>("type");
        QTest::newRow("no attrs") << QJsonObject{} << "tableCell";
        QTest::newRow("colspan 2") << QJsonObject{{"colspan", 2}} << "tableCell";
        QTest::newRow("rowspan 3 in a header") << QJsonObject{{"rowspan", 3}} << "tableHeader";
        QTest::newRow("spans of 1") << QJsonObject{{"colspan", 1}, {"rowspan", 1}} << "tableCell";
        QTest::newRow("a fraction") << QJsonObject{{"colspan", 2.5}} << "tableCell";
        QTest::newRow("a text") << QJsonObject{{"rowspan", "2"}} << "tableCell";
        QTest::newRow("below 1") << QJsonObject{{"colspan", -4}} << "tableCell";
        QTest::newRow("past int") << QJsonObject{{"rowspan", 1e12}} << "tableCell";
        // The grid leaves this child out, so its colspan of 2 must not count as a merge.
        QTest::newRow("a child that is no cell") << QJsonObject{{"colspan", 2}} << "paragraph";
        QTest::newRow("other attrs") << QJsonObject{{"colwidth", QJsonArray{120}}, {"formula", "=1"}} << "tableCell";
    }
    void mergedCellsAsTheGridSays()
    {
        QFETCH(QJsonObject, attrs);
        QFETCH(QString, type);
        // textCell takes a bare char pointer, so the bytes need an owner that lives through the
        // call.
        const QByteArray name = type.toLatin1();
        QJsonObject odd = textCell("x", attrs, name.constData());
        // The cell under test comes last in the second row, so a search that stops after the first
        // row or first cell would miss it.
        const QJsonObject t = table({row({textCell("a"), textCell("b")}), row({textCell("c"), odd})});
        // The expected answer is gathered from the grid through spanOf, so the data rows need no
        // column for it.
        bool spanned = false;
        for (const auto &cells : tableGrid(t))
            for (const QJsonObject &c : cells)
                spanned = spanned || spanOf(c, QStringLiteral("colspan")) > 1 || spanOf(c, QStringLiteral("rowspan")) > 1;
        QCOMPARE(hasMergedCells(t), spanned);
        // The grid read with its merged cells is the grid, and tells them as hasMergedCells does.
        bool merged = !spanned;
        // merged starts as the opposite of the right answer, so the comparison after this call
        // passes only if tableGrid writes the flag in both cases, true and false.
        QCOMPARE(tableGrid(t, merged), tableGrid(t));
        QCOMPARE(merged, spanned);
        // attrs that are not an object carry no span.
        odd.insert(QStringLiteral("attrs"), QJsonArray{2});
        QVERIFY(!hasMergedCells(table({row({odd})})));
        // The flag still holds the answer for the earlier table. For a merged one it comes in as
        // true, so tableGrid has to clear it. The && runs left to right, so merged is read only
        // after the call has set it.
        QVERIFY(tableGrid(table({row({odd})}), merged).size() == 1 && !merged);
    }

    // Read from the first row alone: the same answer as the grid's first row gives.
    void headerRowAsTheGridSays_data()
    {
        QTest::addColumn<QJsonArray>("rows");
        const QJsonObject h = textCell("h", {}, "tableHeader");
        const QJsonObject c = textCell("c");
        const QJsonObject other{{"type", "paragraph"}};
        QTest::newRow("headers") << QJsonArray{row({h, h}), row({c, c})};
        QTest::newRow("a plain cell last") << QJsonArray{row({h, c})};
        QTest::newRow("a plain cell first") << QJsonArray{row({c, h})};
        // The paragraph is skipped, which leaves a row of headers only.
        QTest::newRow("headers beside a child that is no cell") << QJsonArray{row({other, h})};
        // With its one child skipped the first row is empty. The answer is then no, and the header
        // in the second row is not looked at.
        QTest::newRow("only a child that is no cell") << QJsonArray{row({other}), row({h})};
        QTest::newRow("an empty first row") << QJsonArray{row({}), row({h})};
        QTest::newRow("no rows") << QJsonArray{};
        QTest::newRow("headers below") << QJsonArray{row({c}), row({h})};
    }
    void headerRowAsTheGridSays()
    {
        QFETCH(QJsonArray, rows);
        const QJsonObject t = table(rows);
        const TableGrid grid = tableGrid(t);
        // The order matters: front() on an empty grid is undefined, and all_of over an empty row
        // is true, which would turn a row without cells into a header row.
        const bool expected = !grid.empty() && !grid.front().empty() &&
                              std::all_of(grid.front().begin(), grid.front().end(), isHeaderCell);
        QCOMPARE(hasHeaderRow(t), expected);
    }

    void headerRow()
    {
        // Fixed answers beside the ones derived from the grid: a single plain cell spoils the
        // header row, and headers below an empty first row do not count.
        QVERIFY(
            hasHeaderRow(table({row({textCell("h", {}, "tableHeader"), textCell("i", {}, "tableHeader")})})));
        QVERIFY(!hasHeaderRow(table({row({textCell("h", {}, "tableHeader"), textCell("i")})})));
        QVERIFY(!hasHeaderRow(table({row({}), row({textCell("h", {}, "tableHeader")})})));
    }

    void inputsFeedRecompute()
    {
        // A1 is a paragraph and reads as the number 12, so C1 gives 24. B1 shows the same digits
        // in a code block, which reads as text, so ISTEXT gives TRUE. The stored "old" must not
        // find its way into the results.
        const QJsonObject t = table({row(
            {textCell("12"), cell({QJsonObject{{"type", "codeBlock"}, {"content", QJsonArray{text("12")}}}}),
             formulaCell("=A1*2", "old"), formulaCell("=ISTEXT(B1)", "old")})});
        QVERIFY(hasFormulas(t));
        const auto results = recompute(cellInputs(t), point);
        // Four cells, but results exist only for the two with formulas, in the order they stand in
        // the row.
        QCOMPARE(results.size(), size_t(2));
        QCOMPARE(results[0].text, QStringLiteral("24"));
        QCOMPARE(results[1].text, QStringLiteral("TRUE"));
    }

    void storedErrors()
    {
        // An error is reported only when the cell has a formula and its shown text is an error
        // value. The last case shows the same text typed by hand, which is no stored error.
        QCOMPARE(storedError(formulaCell("=1/0", "#DIV/0!")), std::optional(ErrorCode::divZero));
        QCOMPARE(storedError(formulaCell("=1", "12")), std::nullopt);
        QCOMPARE(storedError(textCell("#DIV/0!")), std::nullopt);
    }

    void offsets()
    {
        // The relative A1 moves one row and one column to B2, while $B$2 is held by its markers.
        QCOMPARE(offsetFormula(QStringLiteral("=A1+$B$2"), 1, 1), std::optional(QStringLiteral("=B2+$B$2")));
        // "=A1+A1+..." of 2000 units grows past the limit once A1 becomes A10.
        QString longFormula = QStringLiteral("=A1");
        // Grows by 3 units from 3 up to 1998, which makes 666 references. Nine rows down each A1
        // becomes A10 and adds a unit, 2664 in all, so there is no result. One row down A2 keeps
        // the length, and the formula survives.
        while (longFormula.size() + 3 <= 2000)
            longFormula += QStringLiteral("+A1");
        QVERIFY(isFormulaText(longFormula));
        QCOMPARE(offsetFormula(longFormula, 9, 0), std::nullopt);
        QVERIFY(offsetFormula(longFormula, 1, 0));
    }

    void perCell()
    {
        const QJsonObject t =
            table({row({textCell("Price", {}, "tableHeader"), textCell("Total", {}, "tableHeader")}),
                   row({textCell("6"), formulaCell("=A2*2", "12")}),
                   row({textCell("0"), formulaCell("=1/A3", "#DIV/0!")}),
                   row({textCell("x"), formulaCell("=A4", "")})});
        // Rows and columns count from 0, so this is B2. A formula that works out gives no result
        // here; only the failing one in B3 does.
        QCOMPARE(cellResult(t, 1, 1, point), std::nullopt);
        const auto error = cellResult(t, 2, 1, point);
        QVERIFY(error);
        QCOMPARE(error->code, ErrorCode::divZero);
        // A cell without a formula and places outside the table, a negative row among them, all
        // give nothing.
        QCOMPARE(cellResult(t, 1, 0, point), std::nullopt);
        QCOMPARE(cellResult(t, 9, 0, point), std::nullopt);
        QCOMPARE(cellResult(t, -1, 0, point), std::nullopt);

        // The parts are the column's header, the shown result and the formula in words.
        QCOMPARE(cellValueText(t, 1, 1, point),
                 std::optional(QStringLiteral("Total, 12, formula: A2 times 2")));
        // For an error the message stands in place of both value and formula. It is taken from
        // cellResult, so a change of wording does not break this line.
        QCOMPARE(cellValueText(t, 2, 1, point),
                 std::optional(QStringLiteral("Total, error: ") + errorMessage(*error)));
        // A4 holds "x", yet the text says "empty": the value comes from what the cell shows, not
        // from a new calculation.
        QCOMPARE(cellValueText(t, 3, 1, point), std::optional(QStringLiteral("Total, empty, formula: A4")));
        QCOMPARE(cellValueText(t, 1, 0, point), std::nullopt);
        QCOMPARE(cellValueText(t, 1, 5, point), std::nullopt);
    }

    void headerOverMergedColumn()
    {
        // The header spans both columns: column B has no header cell of its own.
        const QJsonObject t = table({row({textCell("Both", {{"colspan", 2}}, "tableHeader")}),
                                     row({formulaCell("=1", "1"), formulaCell("=2", "2")})});
        QCOMPARE(cellValueText(t, 1, 0, point), std::optional(QStringLiteral("Both, 1, formula: 1")));
        // Without a header cell the text starts straight with the value; "Both" is not carried
        // over from column A.
        QCOMPARE(cellValueText(t, 1, 1, point), std::optional(QStringLiteral("2, formula: 2")));
        const QJsonObject plain =
            table({row({textCell("Price"), textCell("x")}), row({formulaCell("=1", "1")})});
        // "Price" stands in the first row but in a plain cell, so it is not read as a header.
        QCOMPARE(cellValueText(plain, 1, 0, point), std::optional(QStringLiteral("1, formula: 1")));
    }
};

VELM_TEST_GUILESS_MAIN(TestTableJson)

#include "tst_tablejson.moc"

} // namespace tst_tablejson
