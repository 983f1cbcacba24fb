// The table editing controller as a user meets it: the formula bar above a table, the formula
// keys and menus, moving and sorting rows and columns, and results that stay current after every
// change, checked in the text table and in the saved document.
#include "editorfixture.h"
#include "editorshapes.h"
#include "tablenotation.h"

#include "document/blocks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/structure.h"
#include "tables/formulas/tablejson.h"
#include "tables/formulawidgets.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QTextTable>
#include <cmath>

namespace tst_tableediting {

using velm::editor::NoteEditor;
using velm::editor::TableEditing;
using velm::editor::TablePosition;
using velm::editor::TextProperty;

namespace {

// The first member is the decimal sign: decimalComma swaps the two and gets 4,5 where this one
// gives 4.5. The same value goes to the editors and to the direct calls of refreshResults,
// sortRows and moveRows, so that both sides of a comparison write their results alike.
const velm::formulas::Conventions point{U'.', U','};

QByteArray paragraph(const QByteArray &text)
{
    return editorfixture::paragraphJson(text);
}

// Takes a table in the short notation and gives it as compact JSON text, ready to be joined with
// paragraphs by commas inside docJson.
QByteArray tableText(const QString &notation)
{
    return QJsonDocument(notationTable(notation)).toJson(QJsonDocument::Compact);
}

// Finds the first table among the direct children of the root frame, or null when there is none. A
// test that adds a second table after the first still gets the first one here.
QTextTable *tableOf(NoteEditor &editor)
{
    // The call is qualified because NoteEditor has a document of its own, which builds the note to
    // be saved. The Qt text document behind the view is the one meant here.
    for (QTextFrame *frame : editor.QTextEdit::document()->rootFrame()->childFrames())
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    return nullptr;
}

// The table as the editor would save it, in the table notation.
QString shownTable(NoteEditor &editor)
{
    // The table is read back from the text document, so the string shows what the cells hold now
    // and not what was loaded. Without a table the word "none" is returned, which makes a failed
    // comparison readable instead of dereferencing null.
    QTextTable *table = tableOf(editor);
    return table ? tableNotation(velm::editor::tableToBlock(table).node.toObject()) : QStringLiteral("none");
}

// The table of the saved document, read back through a second editor.
QString savedTable(NoteEditor &editor)
{
    // The save can yield no document. That case becomes the word "invalid", so a comparison with
    // an expected table fails with a clear text.
    const auto saved = editor.document(nullptr);
    if (!saved)
        return QStringLiteral("invalid");
    // Loading the saved note into a fresh editor checks the whole round trip: anything that the
    // view shows but the save drops makes this string differ from shownTable of the first editor.
    NoteEditor reloaded;
    reloaded.loadDocument(*saved);
    return shownTable(reloaded);
}

// An editor that is loaded with one table, visible, active and focused when the constructor ends,
// so that a test can send keys at once. The short methods forward to the controller and to the
// first table of the document.
struct Shown {
    NoteEditor editor;
    // With around set, the table stands between the paragraphs "before" and "after". Tests use it
    // when the cursor must be able to leave the table, when the table is deleted, or when the
    // place of the bar above it matters.
    explicit Shown(const QString &notation, bool around = false)
    {
        // The expected results in the tests are written with a decimal point, so the conventions
        // are fixed here and do not depend on the machine's locale. A test for other conventions
        // sets them again afterwards.
        editor.tableEditing().setConventions(point);
        const QByteArray table = tableText(notation);
        editor.loadDocument(editorfixture::parsedDocument(
            editorfixture::docJson(around ? paragraph("before") + "," + table + "," + paragraph("after") : table)));
        editor.resize(640, 480);
        editor.show();
        // Asked of the platform, as a window manager would on showing it: a bare X server gives
        // the focus to no window by itself.
        editor.activateWindow();
        // Keyboard focus belongs to the active window, so setFocus below has its full effect just
        // when the window is active. Key tests that check hasFocus depend on this order.
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        editor.setFocus();
    }
    // The table is looked up anew at each call, so the result is current after a load, a deletion
    // or an undo. A pointer that a test keeps itself holds good as long as that table lives.
    QTextTable *table() { return tableOf(editor); }
    TableEditing &tables() { return editor.tableEditing(); }
    QLineEdit *field() { return tables().bar()->field; }
    // Puts a plain cursor without a selection at the start of the cell. Row and column are those
    // of the text table, counted from 0, so cell B1 is 0, 1.
    void putCursor(int row, int column)
    {
        editor.setTextCursor(table()->cellAt(row, column).firstCursorPosition());
    }
    QString cell(int row, int column) { return TableEditing::cellText(table()->cellAt(row, column)); }
    // Runs the event loop twice, so that work which the first pass queues gets its turn in the
    // second. Tests call it before they look at what the controller postpones, such as a queued
    // recompute or the place of the bar.
    void settle() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }
};

// Lists the top level of a menu, with a dash for each separator, so that order and grouping are
// compared in one go. Entries of submenus are not listed.
QStringList actionTexts(const QMenu &menu)
{
    QStringList texts;
    for (QAction *action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Gives the first top-level action with exactly this text, or null. Null is a useful answer too:
// editFormulaMissingWhileAnEntryIsOpen checks for it.
QAction *actionNamed(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Writes a grid of positions as "row,column" with rows parted by a slash. A full table of two by
// two becomes "0,0 0,1 / 1,0 1,1".
QString positions(const QList<QList<TablePosition>> &grid)
{
    QStringList rows;
    for (const auto &row : grid) {
        QStringList cells;
        for (const TablePosition &p : row)
            cells << QStringLiteral("%1,%2").arg(p.row).arg(p.column);
        rows << cells.join(u' ');
    }
    return rows.join(QStringLiteral(" / "));
}

// A seeded table of numbers, words, formulas, a header row (odd seeds), bold runs, aligned and
// two-paragraph cells, errors and empty results, with its results computed.
QByteArray randomTableJson(QRandomGenerator &random, quint32 seed, int rows, int columns)
{
    // The choice covers the kinds of result that are written differently: numbers, joined text, an
    // error from the division by A3-A3, which is zero for a number in A3, and an empty text from
    // IF when A2 is not above 50. A formula may also land in a cell that it reads itself, such as
    // AVERAGE(A:A) in column A.
    const QStringList formulas{QStringLiteral("=SUM(A1:A4)"), QStringLiteral("=A2*2+B3"),
                               QStringLiteral("=B1&\"x\""),    QStringLiteral("=1/(A3-A3)"),
                               QStringLiteral("=IF(A2>50,\"big\",\"\")"), QStringLiteral("=CONCAT(A1,\" \",C2)"),
                               QStringLiteral("=E1+1"),        QStringLiteral("=AVERAGE(A:A)")};
    // Builds one paragraph node. The attrs and content keys are left out when there is nothing to
    // put in them, so an empty, unaligned paragraph is a node with its type alone.
    const auto paragraphOf = [](const QString &text, const QString &align, bool bold) {
        QJsonObject node{{"type", "paragraph"}};
        if (!align.isEmpty())
            node.insert("attrs", QJsonObject{{"textAlign", align}});
        if (!text.isEmpty()) {
            QJsonObject run{{"type", "text"}, {"text", text}};
            if (bold)
                run.insert("marks", QJsonArray{QJsonObject{{"type", "bold"}}});
            node.insert("content", QJsonArray{run});
        }
        return node;
    };
    QJsonArray rowNodes;
    for (int r = 0; r < rows; ++r) {
        QJsonArray cells;
        for (int c = 0; c < columns; ++c) {
            // Odd seeds turn row 0 into header cells and even seeds have none, so a run over
            // consecutive seeds meets both kinds of table.
            const bool header = seed % 2 == 1 && r == 0;
            // Two of the four choices are empty, so about half of the cells have no alignment. The
            // draws for alignment, weight, number and kind come in a fixed order, and an added or
            // moved draw would change the table of every seed.
            const QString align = QStringList{QString(), QString(), QStringLiteral("center"),
                                              QStringLiteral("right")}[int(random.bounded(4))];
            const bool bold = random.bounded(4) == 0;
            QJsonObject cell{{"type", header ? "tableHeader" : "tableCell"}};
            QJsonArray content{paragraphOf(QString::number(random.bounded(100)), align, bold)};
            // Of six equally likely kinds, two are formulas, and one each is a word, an empty
            // cell, a number with a second paragraph, and a plain number. The number made above is
            // the default content, which cases 2 and 3 replace and case 4 extends.
            switch (random.bounded(6)) {
            case 0:
            case 1:
                // A formula cell still holds its random number at this point. The refreshResults
                // call at the end puts the formula's result in its place.
                cell.insert("attrs", QJsonObject{{"formula", formulas[int(random.bounded(quint32(formulas.size())))]}});
                break;
            case 2:
                content = QJsonArray{paragraphOf(QStringLiteral("word"), align, bold)};
                break;
            case 3:
                // An empty cell is made without bold, since paragraphOf puts the mark on a text
                // run and there is none here. Its alignment stays.
                content = QJsonArray{paragraphOf(QString(), align, false)};
                break;
            case 4:
                // The second paragraph is unaligned and not bold even when the first is both, so
                // writers that treat a cell as one block would show up in the comparison.
                content.append(paragraphOf(QStringLiteral("7"), QString(), false));
                break;
            default:
                break;
            }
            cell.insert("content", content);
            cells.append(cell);
        }
        rowNodes.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
    }
    // The results must be right before the table is loaded, because a formula is kept only while
    // its cell shows its result.
    return QJsonDocument(
               velm::formulas::refreshResults(QJsonObject{{"type", "table"}, {"content", rowNodes}}, point))
        .toJson(QJsonDocument::Compact);
}

// Whether two tables hold the same cells in every format: cell, block and character formats and
// the fragments' texts. The failing cell goes to the log.
bool sameCells(QTextTable *fast, QTextTable *plain)
{
    // Equal sizes are checked first, so that the loops can use the same row and column in both
    // tables.
    if (fast->rows() != plain->rows() || fast->columns() != plain->columns())
        return false;
    for (int r = 0; r < fast->rows(); ++r) {
        for (int c = 0; c < fast->columns(); ++c) {
            const QTextTableCell a = fast->cellAt(r, c);
            const QTextTableCell b = plain->cellAt(r, c);
            // Logs the position of the first differing cell and gives false, so each check below
            // can report and leave in one statement. The captured r and c are those of the current
            // cell.
            const auto differs = [&] {
                qWarning("cell %d,%d differs", r, c);
                return false;
            };
            // Formats are compared by their properties and not by their index in a document, which
            // makes the comparison valid between two separate documents.
            if (a.format() != b.format())
                return differs();
            QTextBlock x = a.firstCursorPosition().block();
            QTextBlock y = b.firstCursorPosition().block();
            // Walks the paragraphs of both cells in step. The position test ends the walk at the
            // cell's last position, since next() would otherwise go on into the following cell.
            for (; x.isValid() && x.position() <= a.lastPosition(); x = x.next(), y = y.next()) {
                // The first two conditions catch a paragraph that the second cell lacks. They
                // stand before the format comparisons, so y is known to be a block of cell b when
                // its formats are read.
                if (!y.isValid() || y.position() > b.lastPosition() || x.blockFormat() != y.blockFormat() ||
                    x.charFormat() != y.charFormat())
                    return differs();
                QTextBlock::iterator f = x.begin();
                QTextBlock::iterator g = y.begin();
                for (; !f.atEnd(); ++f, ++g) {
                    // Fragments are runs of one character format. Comparing them one by one finds
                    // a different split of the same text, for example a bold run that ends one
                    // letter too early.
                    if (g.atEnd() || f.fragment().text() != g.fragment().text() ||
                        f.fragment().charFormat() != g.fragment().charFormat())
                        return differs();
                }
                // The loop above ends with the fragments of x, so runs left over in y have to be
                // looked for here.
                if (!g.atEnd())
                    return differs();
            }
            // The same for paragraphs: when x is through and y still stands inside cell b, the
            // second cell has more paragraphs than the first.
            if (y.isValid() && y.position() <= b.lastPosition())
                return differs();
        }
    }
    return true;
}

} // namespace

// Qt Test runs each private slot as a test and fills its rows from the slot of the same name with
// _data. Tables are written in a short notation: | parts cells, a slash between spaces parts rows,
// # marks a header cell, ~ stands between a formula and its shown result, {2x1} spans two columns
// and {1x2} two rows. Each test builds its own editors, so no test depends on the state of
// another.
class TestTableEditing : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init before each data row. Clearing the active window here makes every row
        // activate its own window instead of starting with the one left by the row before.
        QApplication::setActiveWindow(nullptr);
    }

    // ---- the bridge between the text table and its node

    void gridFollowsTheNode_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("expected");
        // The expected text lists, for each row of the node, where its cells stand in the text
        // table. The text table is a full rectangle, while a row of the node holds just its own
        // cells, so the two differ as soon as there are spans or short rows.
        QTest::newRow("plain") << "a|b / c|d" << "0,0 0,1 / 1,0 1,1";
        // Here a takes 0,0 and 1,0, so c, the first cell of the second row in the node, stands in
        // column 1 of the text table.
        QTest::newRow("row span covers the next row's first position")
            << "{1x2}a|b / c" << "0,0 0,1 / 1,1";
        QTest::newRow("short row leaves an empty covered cell") << "a|b / c" << "0,0 0,1 / 1,0";
        // The span of a covers 0,0 and 0,1, which puts b, the second cell of the row, at 0,2.
        QTest::newRow("column span") << "{2x1}a|b / c|d|e" << "0,0 0,2 / 1,0 1,1 1,2";
        // Both cells of the first row reach into the second and take its columns 0 and 1. So c and
        // d stand at 1,2 and 1,3, and the text table becomes four columns wide.
        QTest::newRow("spanned positions push the next row right")
            << "{1x2}a|{1x2}b / c|d" << "0,0 0,1 / 1,2 1,3";
    }
    void gridFollowsTheNode()
    {
        QFETCH(QString, notation);
        QFETCH(QString, expected);
        Shown shown(notation);
        QCOMPARE(positions(TableEditing::grid(shown.table())), expected);
        // The grid has the node's shape, so the two are indexed together.
        const auto node = velm::formulas::tableGrid(notationTable(notation));
        const auto grid = TableEditing::grid(shown.table());
        // Code that pairs positions with node cells by the same two indexes, as
        // resultsInPlaceEqualWholeCells does, depends on this agreement. The row count is compared
        // here, and the cells of each row by the expected text above.
        QCOMPARE(size_t(grid.size()), node.size());
    }

    // A covered cell that the user typed into is a cell of the table.
    void typedCoveredCellJoinsTheGrid()
    {
        Shown shown(QStringLiteral("a|b / c"));
        QTextCursor cursor = shown.table()->cellAt(1, 1).firstCursorPosition();
        // The text alone brings the position into the grid. Without it the same table gives "0,0
        // 0,1 / 1,0", as the short row in gridFollowsTheNode shows.
        cursor.insertText(QStringLiteral("typed"));
        QCOMPARE(positions(TableEditing::grid(shown.table())), QStringLiteral("0,0 0,1 / 1,0 1,1"));
    }

    // Covers a cell that has everything a covered cell must not keep: it is a header, holds a
    // formula and shows a result. Afterwards the first row reads back with one cell, so the
    // covered one is no longer part of the saved table.
    void markCoveredLeavesAnEmptyPlainCell()
    {
        Shown shown(QStringLiteral("#h|#=1+1~2 / c|d"));
        TableEditing::markCovered(shown.table(), 0, 1, shown.editor.style());
        const QTextTableCell cell = shown.table()->cellAt(0, 1);
        const QTextCharFormat format = cell.format();
        QVERIFY(format.boolProperty(TextProperty::CellCovered));
        // These must be absent and not merely false or empty. A leftover formula, header mark,
        // width or background would make the cell differ from one that was covered from the start.
        for (const int property : {int(TextProperty::CellHeader), int(TextProperty::CellFormula),
                                   int(TextProperty::CellFormulaText), int(TextProperty::CellColWidth),
                                   int(QTextFormat::BackgroundBrush)})
            QVERIFY2(!format.hasProperty(property), qPrintable(QString::number(property)));
        QCOMPARE(TableEditing::cellText(cell), QString());
        // The first and last cursor positions lie in the same block, so exactly one paragraph is
        // left in the cell.
        QCOMPARE(cell.firstCursorPosition().block(), cell.lastCursorPosition().block());
        // Text typed into the cell later takes the character format of this empty paragraph, so
        // the header's bold weight, 700 in Qt, must be gone from it too.
        QVERIFY(cell.firstCursorPosition().charFormat().fontWeight() < 700);
        QCOMPARE(shownTable(shown.editor), QStringLiteral("#h / c|d"));
    }

    void writeChangedCells_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("expected");
        // The row with equal nodes also makes the test compare the undo steps: where nothing
        // differs, nothing may be written to the document.
        QTest::newRow("equal nodes write nothing") << "a|b / c|d / e|f" << "a|b / c|d / e|f" << "a|b / c|d / e|f";
        QTest::newRow("changed cells only") << "a|b / c|d / e|f" << "a|B / c|d / E|f" << "a|B / c|d / E|f";
        // The writer goes through the cells that the text table has. Its a in the first row
        // becomes x, while the fourth row of the new node has no place and is passed over. Growing
        // the table is the work of applyTableJson.
        QTest::newRow("a fourth row is not written")
            << "a|b / c|d / e|f" << "x|b / c|d / e|f / g|h" << "x|b / c|d / e|f";
        QTest::newRow("formula and its result") << "1|2|x" << "1|2|=A1+B1~3" << "1|2|=A1+B1~3";
    }
    void writeChangedCells()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, expected);
        Shown shown(before);
        const int undoSteps = shown.editor.QTextEdit::document()->availableUndoSteps();
        TableEditing::writeChangedCells(shown.table(), notationTable(before), notationTable(after),
                                        shown.editor.style());
        QCOMPARE(shownTable(shown.editor), expected);
        // An unchanged step count shows that no edit was made at all. A rewrite with the same text
        // would look right in the comparison above and still leave the user an empty undo step.
        if (before == after)
            QCOMPARE(shown.editor.QTextEdit::document()->availableUndoSteps(), undoSteps);
        QCOMPARE(savedTable(shown.editor), expected);
    }

    // The frame runs from 0 to 50 in each row, and NaN stands for an edge that could not be read.
    void fillEdgeGaps_data()
    {
        const double n = std::nan("");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<double>>("expected");
        // The outer gaps take the frame's ends, 0 and 50. The two gaps between 10 and 40 divide
        // that distance into three equal parts of 10, which gives 20 and 30.
        QTest::newRow("ends from the frame, inner runs spread evenly")
            << QList<double>{n, 10, n, n, 40, n} << QList<double>{0, 10, 20, 30, 40, 50};
        // With no known edge the ends come from the frame first, and the one gap left between them
        // becomes the middle, 25.
        QTest::newRow("all missing") << QList<double>{n, n, n} << QList<double>{0, 25, 50};
        QTest::newRow("nothing missing") << QList<double>{1, 2, 3} << QList<double>{1, 2, 3};
    }
    void fillEdgeGaps()
    {
        QFETCH(QList<double>, values);
        QFETCH(QList<double>, expected);
        // The list is filled in place. QFETCH made a local copy of the row's value, so the test
        // data itself is not changed.
        TableEditing::fillEdgeGaps(values, 0, 50);
        QCOMPARE(values, expected);
    }

    // Edges lie on the cells, in order, and follow the scroll bars.
    void edgesFollowScrolling()
    {
        // Sixty rows make the table much higher than the editor, which is 480 pixels high, so
        // there is something to scroll.
        QString rows;
        for (int r = 0; r < 60; ++r)
            rows += (r ? QStringLiteral(" / ") : QString()) + QStringLiteral("a%1|b").arg(r);
        Shown shown(rows);
        shown.settle();
        const auto before = TableEditing::edgeGeometry(&shown.editor, shown.table());
        // There is one edge more than there are columns or rows, because both outer sides count: 2
        // columns have 3 edges and 60 rows have 61.
        QCOMPARE(before.columns.size(), 3);
        QCOMPARE(before.rows.size(), 61);
        for (qsizetype i = 1; i < before.rows.size(); ++i)
            QVERIFY(before.rows[i] > before.rows[i - 1]);
        QVERIFY(before.columns[1] > before.columns[0] && before.columns[2] > before.columns[1]);
        // The scroll range must be larger than 40. Otherwise the bar would clamp the value set
        // next and the edges would move by less than the 40 pixels expected below.
        QVERIFY(shown.editor.verticalScrollBar()->maximum() > 40);
        shown.editor.verticalScrollBar()->setValue(40);
        const auto after = TableEditing::edgeGeometry(&shown.editor, shown.table());
        for (qsizetype i = 0; i < before.rows.size(); ++i)
            QCOMPARE(after.rows[i], before.rows[i] - 40);
        // Scrolling down moves the row edges up by the same number of pixels and leaves the column
        // edges where they were.
        QCOMPARE(after.columns, before.columns);
    }

    // The bar reads only the edges along the table's sides; they equal those of the whole
    // table's geometry, whatever spans stand at the sides and wherever the view is scrolled.
    void outerEdgesEqualTheWholeGeometry_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::newRow("plain") << "a|b|c / d|e|f";
        // In the first row the last column belongs to a cell of its own and in the second to a
        // span, with the first column the other way round. So neither side can be read from just
        // any row as if its cells were one column wide.
        QTest::newRow("a column span in the first and last columns") << "{2x1}wide|c / d|{2x1}wide";
        QTest::newRow("the first row spans the whole table") << "{3x1}title / a|b|c";
        QTest::newRow("a row span in the first column") << "{1x2}tall|b|c / e|f";
        // The first two rows have one cell each, so the right side of the table runs along covered
        // cells there. Just the last row has a real cell in the last column.
        QTest::newRow("short rows leave the last column covered") << "a / b / c|d|e";
        QTest::newRow("one cell") << "x";
        QString long_;
        // The trailing bar in each row gives an empty third cell, and forty rows are more than the
        // small view can hold. This is the row that really scrolls.
        for (int r = 0; r < 40; ++r)
            long_ += (r ? QStringLiteral(" / ") : QString()) + QStringLiteral("row %1|=A1~%2|").arg(r).arg(r);
        QTest::newRow("long, with an empty last column") << long_;
    }
    void outerEdgesEqualTheWholeGeometry()
    {
        QFETCH(QString, notation);
        Shown shown(notation, true);
        shown.editor.resize(300, 200);
        shown.settle();
        QScrollBar *scroll = shown.editor.verticalScrollBar();
        // Tests the top, the middle and the end of the scroll range. Where the whole document fits
        // into the view, the maximum is 0 and the three values are the same.
        for (const int value : {0, scroll->maximum() / 2, scroll->maximum()}) {
            scroll->setValue(value);
            const auto whole = TableEditing::edgeGeometry(&shown.editor, shown.table());
            const TableEditing::OuterEdges outer = TableEditing::outerEdges(&shown.editor, shown.table());
            QCOMPARE(outer.left, whole.columns.front());
            QCOMPARE(outer.right, whole.columns.back());
            // The bottom edge has no place in OuterEdges, so left, right and top are all there is
            // to compare.
            QCOMPARE(outer.top, whole.rows.front());
        }
    }

    // The bar keeps the edges it read until the document or its layout changes: after each change
    // a user can make, the kept edges and the bar's place equal the edges read afresh.
    void keptEdgesFollowEveryChange_data()
    {
        QTest::addColumn<QString>("change");
        // Each name is both the tag of the row and the key for the chain of branches in the test.
        // A new name needs its own branch there, or the row would run without changing anything.
        for (const char *change : {"cursor move", "scroll step", "typing widens the last column",
                                   "typing widens the first column", "paragraph before the table", "undo",
                                   "narrower editor", "larger font", "row added", "column removed",
                                   "second table"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void keptEdgesFollowEveryChange()
    {
        QFETCH(QString, change);
        QString notation;
        // Row r holds r, a formula that doubles it, and x. For r = 3 this is "3|=A4*2~6|x": cell
        // A4 holds the 3, so the shown 6 is right from the start and no recompute is needed.
        for (int r = 0; r < 30; ++r)
            notation += (r ? QStringLiteral(" / ") : QString()) + QStringLiteral("%1|=A%2*2~%3|x").arg(r).arg(r + 1).arg(r * 2);
        Shown shown(notation, true);
        shown.editor.resize(500, 300);
        shown.putCursor(1, 1);
        shown.settle();
        QTextTable *table = shown.table();
        // This first call makes the controller read and keep the edges. Without it the comparison
        // at the end could be met by a first reading and would say nothing about kept values.
        QCOMPARE(shown.tables().currentOuterEdges(table), TableEditing::outerEdges(&shown.editor, table));
        QTextDocument *document = shown.editor.QTextEdit::document();
        // Types at the end of a cell with real key events, so the change takes the same way
        // through the editor as a user's. The text is longer than any other in the table, which
        // changes the column widths.
        const auto typeAt = [&](int row, int column) {
            shown.editor.setTextCursor(table->cellAt(row, column).lastCursorPosition());
            QTest::keyClicks(&shown.editor, QStringLiteral("a much longer text than before"));
        };
        if (change == QLatin1String("cursor move")) {
            shown.putCursor(5, 2);
        } else if (change == QLatin1String("scroll step")) {
            QScrollBar *scroll = shown.editor.verticalScrollBar();
            scroll->setValue(scroll->value() + scroll->singleStep());
        } else if (change == QLatin1String("typing widens the last column")) {
            typeAt(3, 2);
        } else if (change == QLatin1String("typing widens the first column")) {
            typeAt(0, 0);
        } else if (change == QLatin1String("paragraph before the table")) {
            // A cursor made from the document stands at position 0, before the first paragraph.
            // The new lines push the table down without touching any of its cells.
            QTextCursor cursor(document);
            cursor.insertText(QStringLiteral("a first line\n"));
            cursor.insertBlock();
        } else if (change == QLatin1String("undo")) {
            typeAt(3, 2);
            shown.settle();
            // Reading in between makes the controller keep the edges of the widened table. The
            // undo then has to make exactly those out of date.
            QCOMPARE(shown.tables().currentOuterEdges(table), TableEditing::outerEdges(&shown.editor, table));
            shown.editor.undo();
            // Undo moves the cursor to the place of the change, so it is put back into the cell it
            // had before the bar is checked.
            shown.putCursor(1, 1);
        } else if (change == QLatin1String("narrower editor")) {
            shown.editor.resize(260, 300);
        } else if (change == QLatin1String("larger font")) {
            QFont font = document->defaultFont();
            // A font whose size was set in points reports a pixel size of -1. Doubling that would
            // be useless, so 30 pixels are taken instead.
            font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() * 2 : 30);
            document->setDefaultFont(font);
        } else if (change == QLatin1String("row added")) {
            // The row is added on the Qt table directly, past the editor's own command, so the
            // kept edges must notice a change that no command announced.
            table->insertRows(0, 1);
        } else if (change == QLatin1String("column removed")) {
            table->removeColumns(2, 1);
        } else if (change == QLatin1String("second table")) {
            QTextCursor cursor(document);
            cursor.movePosition(QTextCursor::End);
            // Asking for the edges of another table must not return those kept for the first. Back
            // in the first table, the same holds the other way round.
            QTextTable *other = cursor.insertTable(2, 4);
            shown.editor.setTextCursor(other->cellAt(0, 0).firstCursorPosition());
            QCOMPARE(shown.tables().currentOuterEdges(other), TableEditing::outerEdges(&shown.editor, other));
            shown.putCursor(1, 1);
        }
        shown.settle();
        // Read from the layout after everything has settled, and so independent of what the
        // controller keeps.
        const TableEditing::OuterEdges plain = TableEditing::outerEdges(&shown.editor, table);
        QCOMPARE(shown.tables().currentOuterEdges(table), plain);
        shown.tables().placeFormulaBar();
        QVERIFY(shown.tables().bar()->isVisible());
        // A widget stands on whole pixels, so the fraction of the left edge is cut off before the
        // two are compared.
        QCOMPARE(shown.tables().bar()->x(), int(plain.left));
    }

    // Results put in place on their own ranges leave the same table, in every format, as writing
    // each changed cell whole: seeded tables of numbers, words, formulas, a header row, bold runs,
    // aligned and two-paragraph cells, errors and empty results, changed and computed again. So do
    // cells whose place another row's cells take, their formulas rewritten, as a sort and a move
    // write them.
    void resultsInPlaceEqualWholeCells_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QString>("change");
        // Three kinds of change with ten seeds each give thirty rows. Seeds start at 1, so five of
        // the ten tables in each kind have a header row.
        for (const QString &change : {QStringLiteral("results"), QStringLiteral("rows sorted"),
                                     QStringLiteral("rows moved")}) {
            for (quint32 seed = 1; seed <= 10; ++seed)
                QTest::addRow("%s, seed %u", qPrintable(change), seed) << seed << change;
        }
    }
    void resultsInPlaceEqualWholeCells()
    {
        QFETCH(quint32, seed);
        QFETCH(QString, change);
        QRandomGenerator random(seed);
        const int rows = 7;
        const int columns = 5;
        const QByteArray tableJson = randomTableJson(random, seed, rows, columns);
        // Both editors start with a one-cell table and then load the same random note. The table
        // pointers are taken after that load, since it replaces the first table.
        Shown inPlace(QStringLiteral("x"));
        Shown whole(QStringLiteral("x"));
        for (Shown *shown : {&inPlace, &whole})
            shown->editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(tableJson)));
        QTextTable *fast = inPlace.table();
        QTextTable *plain = whole.table();
        // One style serves both tables, so a difference in format can come from the way of writing
        // and not from two style objects.
        const velm::editor::Style &style = inPlace.editor.style();
        int replaced = 0;
        int movedInPlace = 0; // cells put in place whose node is not the old one with a new text
        // The nodes as the editor reads its cells, which is what the writers are given.
        QJsonObject current = velm::editor::tableToBlock(fast).node.toObject();
        // The test is about equal tables staying equal, so they must be equal before the first
        // step. From here on, current is what the editor reads from its own cells.
        QVERIFY(velm::editor::tableToBlock(plain).node.toObject() == current);
        for (int step = 0; step < 6; ++step) {
            QJsonObject next;
            if (change == QLatin1String("results")) {
                // Some cells take new numbers, or a result is typed over, then every formula
                // computes again.
                velm::formulas::TableGrid cells = velm::formulas::tableGrid(current);
                // Up to three cells are changed, fewer when the same one is drawn twice. The
                // numbers run from -50 to 149.
                for (int k = 0; k < 3; ++k) {
                    QJsonObject &cell = cells[random.bounded(quint32(rows))][random.bounded(quint32(columns))];
                    cell = velm::formulas::setCellText(cell, QString::number(random.bounded(200) - 50));
                    // In about one of three draws the formula is removed and the typed number
                    // stays. Otherwise a formula cell keeps its formula, and refreshResults puts
                    // the computed result over the number again.
                    if (random.bounded(3) == 0)
                        cell = velm::formulas::setCellAttr(cell, QStringLiteral("formula"), std::nullopt);
                }
                next = velm::formulas::refreshResults(velm::formulas::writeGrid(current, cells), point);
            } else if (change == QLatin1String("rows sorted")) {
                next = *velm::formulas::sortRows(current, int(random.bounded(quint32(columns))),
                                                 random.bounded(2) == 0, point);
            } else {
                const int from = int(random.bounded(quint32(rows)));
                // Gives a target that differs from the source. The sum adds 1 to 6 to from, which
                // modulo 7 cannot lead back to it: with from = 5 and a draw of 3 it is 9 % 7 = 2.
                const int to = (from + 1 + int(random.bounded(quint32(rows - 1)))) % rows;
                next = *velm::formulas::moveRows(current, from, 1, to, point);
            }
            const velm::formulas::TableGrid before = velm::formulas::tableGrid(current);
            const velm::formulas::TableGrid after = velm::formulas::tableGrid(next);
            const QList<QList<TablePosition>> positions = TableEditing::grid(fast);
            // The random tables have no spans, so both grids are the full rectangle. The check
            // makes sure that one list of positions can be used for both tables.
            QVERIFY(TableEditing::grid(plain) == positions);
            // One writer for the step, as a command has.
            TableEditing::CellWriter writer(style);
            for (qsizetype i = 0; i < positions.size(); ++i) {
                for (qsizetype j = 0; j < positions[i].size(); ++j) {
                    const QJsonObject &was = before[size_t(i)][size_t(j)];
                    const QJsonObject &now = after[size_t(i)][size_t(j)];
                    if (was == now)
                        continue;
                    const TablePosition at = positions[i][j];
                    // A false result means that the text was not replaced in place, and the caller
                    // then has to write the cell whole. The second table gets every changed cell
                    // whole, which makes it the standard for the comparison.
                    if (TableEditing::replaceCellText(fast, at.row, at.column, now, writer)) {
                        ++replaced;
                        // Takes the old node, gives it the new text and compares it with the new
                        // node. A difference means that more than the text changed, for example
                        // the formula or the alignment, and the cell was still done in place.
                        if (now != velm::formulas::setCellText(was, velm::formulas::cellPlainText(now)))
                            ++movedInPlace;
                    } else {
                        TableEditing::writeCell(fast, at.row, at.column, now, style);
                    }
                    TableEditing::writeCell(plain, at.row, at.column, now, style);
                }
            }
            // The next step starts from what the cells now hold and not from the computed node, so
            // an error in one step is carried along and cannot be hidden by fresh input.
            current = velm::editor::tableToBlock(fast).node.toObject();
            QVERIFY(velm::editor::tableToBlock(plain).node.toObject() == current);
            QCOMPARE(tableNotation(current), tableNotation(next));
            QVERIFY2(sameCells(fast, plain), qPrintable(QStringLiteral("step %1").arg(step)));
        }
        // If no cell had been replaced in place, both tables would have been written the same way
        // and all comparisons above would hold without proving anything.
        QVERIFY(replaced > 0);
        if (change != QLatin1String("results"))
            QVERIFY(movedInPlace > 0);
    }

    // A cell read alone, as the bar reads the cursor's cell, gives the node the whole table's node
    // holds for it: formulas kept only while they show their result, covered cells left out.
    void cellReadAloneEqualsTheTablesCell_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("typedAt"); // "row,column" typed over, or empty
        QTest::newRow("formulas, errors and text") << "1|=A1*2~2|x / =1/0~#DIV/0!|=Z|#h" << "";
        // Typing appends a 9 to the shown 2. The cell then reads 29, which is no longer the result
        // of its formula, so both ways of reading have to leave the formula out.
        QTest::newRow("a formula typed over") << "1|=A1*2~2" << "0,1";
        QTest::newRow("spans and covered cells") << "{2x1}=1+1~2|a / {1x2}b|c|=C2~0 / d" << "";
        // Position 1,1 is covered because the second row is short. Once it holds text, it counts
        // as a cell and both readings must return a node for it.
        QTest::newRow("a covered cell typed into") << "a|b / c" << "1,1";
        QTest::newRow("header cells") << "#=SUM(A2:A3)~3|#t / 1|2 / 2|3" << "";
    }
    void cellReadAloneEqualsTheTablesCell()
    {
        QFETCH(QString, notation);
        QFETCH(QString, typedAt);
        Shown shown(notation);
        if (!typedAt.isEmpty()) {
            const QStringList at = typedAt.split(u',');
            QTextCursor cursor = shown.table()->cellAt(at[0].toInt(), at[1].toInt()).lastCursorPosition();
            cursor.insertText(QStringLiteral("9"));
        }
        int formulas = 0;
        for (int r = 0; r < shown.table()->rows(); ++r) {
            for (int c = 0; c < shown.table()->columns(); ++c) {
                // One reads a single cell from the text table, the other takes the cell out of the
                // node of the whole table. Covered positions give no value, and the two must agree
                // about that as well.
                const auto alone = TableEditing::ownCellNode(shown.table(), r, c);
                const auto inTable = shown.tables().gridCellNode(shown.table(), r, c);
                QCOMPARE(alone.has_value(), inTable.has_value());
                if (!alone)
                    continue;
                // Compared as JSON text, so a failure prints both nodes.
                QCOMPARE(QJsonDocument(*alone).toJson(), QJsonDocument(*inTable).toJson());
                // Counts the formulas that were read, so that the test cannot pass on tables in
                // which both readings lose them alike.
                formulas += velm::formulas::cellFormula(*alone) ? 1 : 0;
            }
        }
        // Tables not typed into hold formulas the reading must have found.
        QVERIFY(formulas > 0 || !typedAt.isEmpty());
    }

    // The bar as the user sees it, in a light and a dark palette: above the table, showing the
    // cell's address and the formula being typed, a result in the cell. With VELMORA_TEST_GRABS
    // naming a folder the editor is also saved there as a picture, to look at under a real X
    // server.
    void barLook_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void barLook()
    {
        QFETCH(bool, dark);
        Shown shown(QStringLiteral("#Item|#Q1|#Q2|#Total / Rent|100|120|=B2+C2~220 / Food|40|60|=SUM(B3:C3)~100 / "
                                   "Sum|||=D2+D3~320"),
                    true);
        if (dark) {
            // Only the colours of the editor are changed. The check of style().dark further down
            // shows that the style follows the palette when it is replaced on a visible editor.
            QPalette palette = shown.editor.palette();
            palette.setColor(QPalette::Base, QColor(0x20, 0x22, 0x26));
            palette.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
            palette.setColor(QPalette::Window, QColor(0x2a, 0x2c, 0x30));
            palette.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
            shown.editor.setPalette(palette);
        }
        shown.editor.resize(560, 300);
        // Row 3, column 3 is cell D4, the sum that reads D2 and D3.
        shown.putCursor(3, 3);
        shown.settle();
        QTest::keyClick(&shown.editor, Qt::Key_F2);
        QVERIFY(shown.tables().formulaEntry());
        // Puts the cursor at the end without selecting, so the keys that follow extend the formula
        // instead of replacing a selection.
        shown.field()->end(false);
        QTest::keyClicks(shown.field(), QStringLiteral("+B2"));
        shown.settle();
        auto *bar = shown.tables().bar();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->addressLabel->text(), QStringLiteral("D4"));
        QCOMPARE(shown.field()->text(), QStringLiteral("=D2+D3+B2"));
        QCOMPARE(shown.editor.style().dark, dark);
        // The bar stands above the table, inside the viewport.
        const auto edges = TableEditing::edgeGeometry(&shown.editor, shown.table());
        // There are two allowed places: wholly above the table's first row, or, when there is no
        // room for that, two pixels below the top of the viewport.
        QVERIFY(bar->geometry().bottom() < edges.rows.front() || bar->y() == shown.editor.viewport()->y() + 2);
        QVERIFY(bar->width() >= 200);
        // Without the environment variable nothing is written to disk, and the test is the same
        // apart from the picture.
        if (const QString folder = qEnvironmentVariable("VELMORA_TEST_GRABS"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            shown.editor.grab().save(QDir(folder).filePath(QStringLiteral("bar-%1.png").arg(dark ? "dark" : "light")));
        }
        // Commits the longer formula: D2 + D3 + B2 is 220 + 100 + 100, so the cell shows 420.
        QTest::keyClick(shown.field(), Qt::Key_Return);
        QCOMPARE(shownTable(shown.editor), QStringLiteral("#Item|#Q1|#Q2|#Total / Rent|100|120|=B2+C2~220 / "
                                                          "Food|40|60|=SUM(B3:C3)~100 / Sum|||=D2+D3+B2~420"));
        QCOMPARE(savedTable(shown.editor), shownTable(shown.editor));
    }

    // ---- menus

    void contextMenuItems_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("readOnly");
        // The flags stand in menu order: row up, row down, column left, column right, sort
        // ascending, sort descending.
        QTest::addColumn<QString>("enabled"); // of the six move and sort items, 1 enabled
        QTest::addColumn<bool>("editFormula");
        QTest::newRow("plain middle") << "1|2|3 / 4|5|6 / 7|8|9" << 1 << 1 << false << "111111" << false;
        // One span anywhere in the table turns off all six items, even for a cell that is not
        // merged itself.
        QTest::newRow("merged cell anywhere") << "{2x1}1|3 / 4|5|6" << 1 << 1 << false << "000000" << false;
        // For row 1, column 0 the flags are 010111: up would change places with the header row and
        // left has no column to go to, while down, right and both sorts are possible.
        QTest::newRow("header row, first body row") << "#a|#b / 1|2 / 3|4" << 1 << 0 << false << "010111"
                                                    << false;
        // A header row stays on top, so up and down are off. Column 1 is the last of two, so left
        // is on and right is off, and sorting works from here as well.
        QTest::newRow("header row itself") << "#a|#b / 1|2 / 3|4" << 0 << 1 << false << "001011" << false;
        QTest::newRow("last row") << "1|2 / 3|=A1+B1~3" << 1 << 1 << false << "101011" << true;
        // A read-only editor turns off the six changing items. Edit Formula is still listed,
        // because whether it appears depends on the cell having a formula.
        QTest::newRow("read-only") << "1|2 / 3|=A1+B1~3" << 1 << 1 << true << "000000" << true;
    }
    void contextMenuItems()
    {
        QFETCH(QString, notation);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(bool, readOnly);
        QFETCH(QString, enabled);
        QFETCH(bool, editFormula);
        Shown shown(notation);
        shown.editor.setReadOnly(readOnly);
        QMenu menu;
        shown.tables().addMenuItems(menu, shown.table(), shown.table()->cellAt(row, column));
        QStringList expected{"Move Row Up", "Move Row Down", "Move Column Left", "Move Column Right",
                             "Sort Ascending", "Sort Descending", "-"};
        if (editFormula)
            expected << "Edit Formula";
        expected << "Insert Formula" << "AutoSum";
        QCOMPARE(actionTexts(menu), expected);
        QString flags;
        // Reads the first six actions by index, which is valid after the comparison of the texts
        // has confirmed their order.
        for (int i = 0; i < 6; ++i)
            flags += menu.actions().at(i)->isEnabled() ? u'1' : u'0';
        QCOMPARE(flags, enabled);
        QVERIFY(actionNamed(menu, "Insert Formula")->isEnabled());
        QMenu *autoSum = actionNamed(menu, "AutoSum")->menu();
        QCOMPARE(actionTexts(*autoSum), (QStringList{"Sum", "Average", "Count", "Minimum", "Maximum"}));
        // The shortcut is shown on the first entry, the sum, which is what Alt+= inserts.
        QCOMPARE(autoSum->actions().front()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Equal));
        for (QAction *action : autoSum->actions())
            QVERIFY(action->isEnabled());
    }

    // The editor's own context menu carries the items between its row and column items and what
    // changes the whole table.
    void editorMenuCarriesTheControllersItems()
    {
        Shown shown(QStringLiteral("1|2"));
        QMenu menu;
        shown.editor.tableMenu(menu, shown.table(), shown.table()->cellAt(0, 0));
        const QStringList texts = actionTexts(menu);
        // Checks the neighbours at both seams. A separator and the first of the controller's items
        // follow the editor's last column item, and Header Row follows directly after AutoSum.
        QCOMPARE(texts.mid(texts.indexOf("Delete Column") + 1, 2), (QStringList{"-", "Move Row Up"}));
        QCOMPARE(texts.mid(texts.indexOf("AutoSum") + 1), (QStringList{"Header Row", "-", "Delete Table"}));
    }

    void editFormulaMissingWhileAnEntryIsOpen()
    {
        Shown shown(QStringLiteral("1|=A1*2~2"));
        shown.putCursor(0, 0);
        // Opens an entry in the first cell. The menu is then asked for the second cell, which has
        // a formula, so the open entry is the one reason for the item to be left out.
        QVERIFY(shown.tables().startFormula());
        QMenu menu;
        shown.tables().addMenuItems(menu, shown.table(), shown.table()->cellAt(0, 1));
        QVERIFY(!actionNamed(menu, "Edit Formula"));
    }

    // A menu can outlive the table it was made for. Its actions must notice that the table is gone
    // and do nothing, neither change the text nor open an entry.
    void menuActionAfterTheTableIsGone()
    {
        Shown shown(QStringLiteral("2|1"), true);
        QMenu menu;
        shown.tables().addMenuItems(menu, shown.table(), shown.table()->cellAt(0, 0));
        shown.editor.deleteTable(shown.table());
        const QString text = shown.editor.toPlainText();
        // AutoSum is passed over because it is an entry with a submenu. The others are triggered
        // whether they are enabled or not.
        for (QAction *action : menu.actions())
            if (!action->menu())
                action->trigger();
        QCOMPARE(shown.editor.toPlainText(), text);
        QVERIFY(!shown.tables().formulaEntry());
    }

    void formulaMenu_data()
    {
        QTest::addColumn<bool>("inTable");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("in a table") << true << false << true;
        QTest::newRow("outside tables") << false << false << false;
        QTest::newRow("read-only") << true << true << false;
    }
    void formulaMenu()
    {
        QFETCH(bool, inTable);
        QFETCH(bool, readOnly);
        QFETCH(bool, enabled);
        // The third row is empty and has two numbers above it, so AutoSum suggests A1:A2 there.
        Shown shown(QStringLiteral("1 / 2 / "), true);
        shown.editor.setReadOnly(readOnly);
        if (inTable)
            shown.putCursor(2, 0);
        else
            shown.editor.moveCursor(QTextCursor::Start);
        QMenu menu;
        // The menu gets a function and not an editor. It asks for the current editor when it needs
        // one, so one menu can serve whichever editor is in use.
        TableEditing::fillFormulaMenu(&menu, [&] { return &shown.editor; });
        QCOMPARE(actionTexts(menu), (QStringList{"Insert Formula", "Edit Formula", "-", "AutoSum", "Average",
                                                 "Count", "Minimum", "Maximum"}));
        QCOMPARE(actionNamed(menu, "Edit Formula")->shortcut(), QKeySequence(Qt::Key_F2));
        // With the widget context the key is shown beside the item but not taken for the whole
        // window. The key press goes to the editor, which handles it inside tables.
        QCOMPARE(actionNamed(menu, "AutoSum")->shortcutContext(), Qt::WidgetShortcut);
        // The items are turned on and off when the menu is about to open. The signal is sent by
        // hand because the test does not open the menu.
        emit menu.aboutToShow();
        for (QAction *action : menu.actions())
            if (!action->isSeparator())
                QCOMPARE(action->isEnabled(), enabled);
        actionNamed(menu, "AutoSum")->trigger();
        // A disabled item must start nothing, so the entry exists in exactly the rows where the
        // item was enabled.
        QCOMPARE(bool(shown.tables().formulaEntry()), enabled);
        if (enabled)
            QCOMPARE(shown.field()->text(), QStringLiteral("=SUM(A1:A2)"));
    }

    // The function may return null when no editor is open. All items are then off, and triggering
    // them must do no harm.
    void formulaMenuWithoutAnEditor()
    {
        QMenu menu;
        TableEditing::fillFormulaMenu(&menu, [] { return static_cast<NoteEditor *>(nullptr); });
        emit menu.aboutToShow();
        for (QAction *action : menu.actions()) {
            QVERIFY(!action->isEnabled());
            action->trigger();
        }
    }

    // F2 and Alt+= reach the table, not a window shortcut, but only inside tables.
    void formulaKeysClaimedInTablesOnly_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("F2") << int(Qt::Key_F2) << int(Qt::NoModifier);
        QTest::newRow("Alt+=") << int(Qt::Key_Equal) << int(Qt::AltModifier);
        // The equals key of a keypad arrives with an extra modifier. It has to count as the same
        // key as the one on the main keyboard.
        QTest::newRow("keypad Alt+=") << int(Qt::Key_Equal) << int(Qt::AltModifier | Qt::KeypadModifier);
    }
    void formulaKeysClaimedInTablesOnly()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QWidget window;
        // The editor is a child of a window here, unlike in Shown, so that a shortcut of the
        // window can compete for the key. The window deletes it at the end of the test.
        auto *editor = new NoteEditor(&window);
        editor->loadDocument(editorfixture::parsedDocument(
            editorfixture::docJson(paragraph("before") + "," + tableText("1 / 2 / "))));
        window.resize(600, 400);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        editor->setFocus();
        int fired = 0;
        // The shortcut is registered without the keypad modifier, so it stands for the same plain
        // key combination in all three rows.
        auto *shortcut = new QShortcut(QKeySequence(Qt::Key(key) | Qt::KeyboardModifiers(modifiers & ~Qt::KeypadModifier)),
                                       &window);
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
        editor->moveCursor(QTextCursor::Start);
        QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Outside a table the editor leaves the key to the window, whose shortcut fires once, and
        // no entry is opened.
        QCOMPARE(fired, 1);
        QVERIFY(!editor->tableEditing().formulaEntry());
        editor->setTextCursor(tableOf(*editor)->cellAt(2, 0).firstCursorPosition());
        QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Inside the table the count stays at 1: the editor took the key before the shortcut
        // could, and it opened an entry with it.
        QCOMPARE(fired, 1);
        QVERIFY(editor->tableEditing().formulaEntry());
    }

    // ---- moving and sorting

    void moveAndSort_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected"); // empty: refused, nothing changes
        // The first row goes down, so the 1 moves from A1 to A2. The formula is rewritten to
        // follow it and still gives 10.
        QTest::newRow("row down, formula follows its cells")
            << "1|x / 2|y / =A1*10~10|z" << "row+" << 0 << "2|y / 1|x / =A2*10~10|z";
        QTest::newRow("row up") << "1|a / 2|b" << "row-" << 1 << "2|b / 1|a";
        QTest::newRow("first body row up under a header row") << "#h|#i / 1|a / 2|b" << "row-" << 1 << "";
        QTest::newRow("header row down") << "#h|#i / 1|a / 2|b" << "row+" << 0 << "";
        QTest::newRow("merged cell anywhere") << "{2x1}m / 1|a / 2|b" << "row+" << 1 << "";
        // Columns A and B change places and the formula in C swaps its references with them. It
        // becomes B1-A1, which is again 1 - 2 = -1.
        QTest::newRow("column right") << "1|2|=A1-B1~-1" << "column+" << 0 << "2|1|=B1-A1~-1";
        QTest::newRow("column left") << "1|2|3" << "column-" << 2 << "1|3|2";
        // Numbers come before words and are ordered by value, so 3 stands before 10, which an
        // order by text would turn round. The empty cell goes last.
        QTest::newRow("sort ascending") << "3 / apple /  / 10" << "sort+" << 0 << "3 / 10 / apple / ";
        // Descending turns round the filled cells, but the empty one stays at the end and does not
        // come to the top.
        QTest::newRow("sort descending") << "3 / apple /  / 10" << "sort-" << 0 << "apple / 10 / 3 / ";
    }
    void moveAndSort()
    {
        QFETCH(QString, notation);
        QFETCH(QString, command);
        QFETCH(int, index);
        QFETCH(QString, expected);
        Shown shown(notation, true);
        const QString before = shownTable(shown.editor);
        QTextDocument *document = shown.editor.QTextEdit::document();
        const int undoSteps = document->availableUndoSteps();
        TableEditing &tables = shown.tables();
        bool done = false;
        if (command == "row+")
            done = tables.moveRow(shown.table(), index, +1);
        else if (command == "row-")
            done = tables.moveRow(shown.table(), index, -1);
        else if (command == "column+")
            done = tables.moveColumn(shown.table(), index, +1);
        else if (command == "column-")
            done = tables.moveColumn(shown.table(), index, -1);
        else
            done = tables.sortByColumn(shown.table(), index, command == "sort+");
        // A refused command returns false and must leave no trace, neither in the cells nor as an
        // empty step in the undo history.
        if (expected.isEmpty()) {
            QVERIFY(!done);
            QCOMPARE(shownTable(shown.editor), before);
            QCOMPARE(document->availableUndoSteps(), undoSteps);
            return;
        }
        QVERIFY(done);
        QCOMPARE(shownTable(shown.editor), expected);
        QCOMPARE(savedTable(shown.editor), expected);
        shown.settle();
        // The command writes the computed results itself, so it leaves no table waiting for a
        // recompute. The undo below must not queue one either, since the old results come back
        // with the old cells.
        QCOMPARE(tables.pendingTableCount(), 0);
        shown.editor.undo();
        // One undo brings back the cells, formulas and results together. The repeated comparison
        // after settling shows that no late recompute changes them again.
        QCOMPARE(shownTable(shown.editor), before);
        shown.settle();
        QCOMPARE(tables.pendingTableCount(), 0);
        QCOMPARE(shownTable(shown.editor), before);
    }

    // After Move Column Right the moved column's cell in the cursor's row is selected; row 0 when
    // the cursor was outside the table.
    void moveSelectsTheMovedCell()
    {
        Shown shown(QStringLiteral("1|2|3 / 4|5|6"), true);
        shown.putCursor(1, 0);
        // The cursor is in the second row, so the moved column's cell there, the 4, is selected in
        // its new column 1.
        QVERIFY(shown.tables().moveColumn(shown.table(), 0, +1));
        QTextCursor cursor = shown.editor.textCursor();
        QCOMPARE(shown.table()->cellAt(cursor.selectionStart()).column(), 1);
        QCOMPARE(shown.table()->cellAt(cursor.selectionStart()).row(), 1);
        QCOMPARE(cursor.selectedText(), QStringLiteral("4"));
        shown.editor.moveCursor(QTextCursor::Start);
        // The cursor now stands in the paragraph before the table. The column with 1 and 4 is at
        // index 1 after the first move, and its cell in row 0 is the one selected.
        QVERIFY(shown.tables().moveColumn(shown.table(), 1, +1));
        QCOMPARE(shown.editor.textCursor().selectedText(), QStringLiteral("1"));
    }

    // Applying a node with more rows grows the text table inside the same undo step and edit.
    void applyGrowsInOneUndoStep()
    {
        Shown shown(QStringLiteral("1|2 / 3|4"), true);
        QTextDocument *document = shown.editor.QTextEdit::document();
        const int undoSteps = document->availableUndoSteps();
        // The node is read from the table itself and passed as the old state, so the controller
        // compares the new node with what the cells really hold.
        const QJsonObject old = velm::editor::tableToBlock(shown.table()).node.toObject();
        int changes = 0;
        // Each contentsChange signal makes the layout work, so their number measures how often the
        // table is laid out. The counter is taken off before the undo, whose signals do not belong
        // to the command.
        const QMetaObject::Connection counting =
            connect(document, &QTextDocument::contentsChange, this, [&changes] { ++changes; });
        QVERIFY(shown.tables().applyTableJson(shown.table(), old,
                                              notationTable(QStringLiteral("1|2|x / 3|4|y / 5|6|=A3+B3~11"))));
        disconnect(counting);
        QCOMPARE(changes, 2); // laid out once, and once more as its new column is fitted to the width
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|2|x / 3|4|y / 5|6|=A3+B3~11"));
        QVERIFY(document->availableUndoSteps() > undoSteps);
        shown.editor.undo();
        // A single undo takes back the new row, the new column and the written cells together.
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|2 / 3|4"));
        QCOMPARE(shown.table()->rows(), 2);
    }

    // Room above a table for the bar and the column letters only while it has formulas.
    void topMarginFollowsFormulas()
    {
        Shown shown(QStringLiteral("1|=A1+1~2"));
        // A table with formulas has a top margin of 54 and one without has 6. The controller
        // switches between them as the first formula comes and the last one goes.
        QCOMPARE(velm::editor::tableLook(shown.table()->format()).topMargin(), 54.0);
        shown.putCursor(0, 1);
        QTest::keyClick(&shown.editor, Qt::Key_F2);
        QVERIFY(shown.tables().formulaEntry());
        // Committing an empty field clears the cell. That was the table's last formula, so the
        // margin shrinks in the same step, and one undo restores both.
        shown.field()->setText(QString());
        QTest::keyClick(shown.field(), Qt::Key_Return);
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|"));
        QCOMPARE(velm::editor::tableLook(shown.table()->format()).topMargin(), 6.0);
        shown.editor.undo();
        QCOMPARE(velm::editor::tableLook(shown.table()->format()).topMargin(), 54.0);
    }

    // ---- structural edits of the editor keep results current

    void structuralEditsRecompute_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        // Row 1 goes and the range shrinks with it, from A1:A3 to A1:A2. The cells left are 2 and
        // 3, so the result is 5.
        QTest::newRow("delete row 1 under a sum")
            << "1 / 2 / 3 / =SUM(A1:A3)~6" << "deleteRow0" << "2 / 3 / =SUM(A1:A2)~5";
        // The cell that the formula reads is deleted, so the reference itself becomes #REF! and so
        // does the result. In a range, as in the row above, the rest remains and the formula still
        // works.
        QTest::newRow("delete the row a formula reads")
            << "1|x / =A1*2~2|y" << "deleteRow0" << "=#REF!*2~#REF!|y";
        QTest::newRow("delete a column a formula reads")
            << "1|2|=A1+B1~3" << "deleteColumn1" << "1|=A1+#REF!~#REF!";
        // The new column stands at index 1 and pushes the 2 from B to C. The formula follows it
        // and the result stays 3.
        QTest::newRow("insert a column")
            << "1|2|=A1+B1~3" << "insertColumn1" << "1||2|=A1+C1~3";
        // Tab in the last cell adds a row. Column A then has an empty cell, so COUNTBLANK goes
        // from 0 to 1, although no existing cell was edited.
        QTest::newRow("Tab past the last cell")
            << "1|2 / =SUM(A1:B1)~3|=COUNTBLANK(A:A)~0" << "tab"
            << "1|2 / =SUM(A1:B1)~3|=COUNTBLANK(A:A)~1 / |";
    }
    void structuralEditsRecompute()
    {
        QFETCH(QString, notation);
        QFETCH(QString, command);
        QFETCH(QString, expected);
        Shown shown(notation, true);
        const QString before = shownTable(shown.editor);
        if (command == "deleteRow0") {
            shown.editor.deleteTableRow(shown.table(), 0);
        } else if (command == "deleteColumn1") {
            shown.editor.deleteTableColumn(shown.table(), 1);
        } else if (command == "insertColumn1") {
            shown.editor.insertTableColumn(shown.table(), 1);
        } else {
            shown.putCursor(shown.table()->rows() - 1, shown.table()->columns() - 1);
            QTest::keyClick(&shown.editor, Qt::Key_Tab);
        }
        // The result is compared before the event loop runs, so it has to be right as soon as the
        // command returns and not after a later recompute.
        QCOMPARE(shownTable(shown.editor), expected);
        QCOMPARE(savedTable(shown.editor), expected);
        shown.settle();
        QCOMPARE(shown.tables().pendingTableCount(), 0);
        shown.editor.undo();
        QCOMPARE(shownTable(shown.editor), before);
        QCOMPARE(savedTable(shown.editor), before);
    }

    // A row or column command is one edit: the document reports one change, so Qt lays the
    // table out once (a second when the columns change in number, as they are fitted to the width
    // again); nothing waits for a recompute afterwards; one undo takes it back; and a key typed
    // after it is redone recomputes from what the command computed, to the table's own
    // recomputation.
    void structuralEditIsOneChange_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("index");
        // An upper limit and not an exact number: 1 while the columns stay as they are, and 2 when
        // their number changes.
        QTest::addColumn<int>("changes"); // at most
        QTest::newRow("delete row") << "deleteRow" << 1 << 1;
        QTest::newRow("delete the first row") << "deleteRow" << 0 << 1;
        QTest::newRow("insert row") << "insertRow" << 1 << 1;
        QTest::newRow("insert row at the end") << "insertRow" << 3 << 1;
        QTest::newRow("delete column") << "deleteColumn" << 1 << 2;
        QTest::newRow("insert column") << "insertColumn" << 0 << 2;
    }
    void structuralEditIsOneChange()
    {
        QFETCH(QString, command);
        QFETCH(int, index);
        QFETCH(int, changes);
        // The formulas depend on each other: C1 is 1 + 2 = 3, C2 is 4 + 5 + 3 = 12 and C3 is 3 +
        // 12 + 7 = 22. A change in one row therefore has to reach the rows below it.
        Shown shown(QStringLiteral("1|2|=A1+B1~3 / 4|5|=A2+B2+C1~12 / 7|8|=SUM(C1:C2)+A3~22"), true);
        const QString before = shownTable(shown.editor);
        QTextDocument *document = shown.editor.QTextEdit::document();
        int reported = 0;
        const QMetaObject::Connection counting =
            connect(document, &QTextDocument::contentsChange, this, [&reported] { ++reported; });
        if (command == "deleteRow")
            shown.editor.deleteTableRow(shown.table(), index);
        else if (command == "insertRow")
            shown.editor.insertTableRow(shown.table(), index);
        else if (command == "deleteColumn")
            shown.editor.deleteTableColumn(shown.table(), index);
        else
            shown.editor.insertTableColumn(shown.table(), index);
        disconnect(counting);
        QVERIFY2(reported >= 1 && reported <= changes, qPrintable(QString::number(reported)));
        QCOMPARE(shown.tables().pendingTableCount(), 0);
        // Computes the table afresh from the cells as they stand and gives it in the notation.
        // Equality with the shown table means that no result is out of date.
        const auto recomputed = [&shown] {
            const QJsonObject node = velm::editor::tableToBlock(shown.table()).node.toObject();
            return tableNotation(velm::formulas::refreshResults(node, point));
        };
        const QString after = shownTable(shown.editor);
        QCOMPARE(after, recomputed());
        QCOMPARE(savedTable(shown.editor), after);
        shown.editor.undo();
        QCOMPARE(shownTable(shown.editor), before);
        // The redo has to bring back the results as well, since the key typed next builds on them.
        shown.editor.redo();
        shown.settle();
        QCOMPARE(shownTable(shown.editor), after);
        // A digit typed at the end of the first cell of the last row.
        const int row = shown.table()->rows() - 1;
        shown.editor.setTextCursor(shown.table()->cellAt(row, 0).lastCursorPosition());
        QTest::keyClick(&shown.editor, Qt::Key_9);
        shown.settle();
        // Makes sure that the key reached the cell. Without it the comparison with the recomputed
        // table would hold even if nothing had been typed.
        QVERIFY(shownTable(shown.editor) != after);
        QCOMPARE(shownTable(shown.editor), recomputed());
        QCOMPARE(savedTable(shown.editor), shownTable(shown.editor));
    }

    // Sorting and moving rows put the texts that change in place; the table they leave equals, in
    // every format, the one written cell by cell from the command's node, on seeded tables.
    void sortAndMoveEqualWholeCells_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 8; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void sortAndMoveEqualWholeCells()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const int rows = 8;
        const int columns = 5;
        const QByteArray tableJson = randomTableJson(random, seed, rows, columns);
        Shown inPlace(QStringLiteral("x"));
        Shown whole(QStringLiteral("x"));
        for (Shown *shown : {&inPlace, &whole})
            shown->editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(tableJson)));
        QTextTable *fast = inPlace.table();
        QTextTable *plain = whole.table();
        int done = 0;
        for (int step = 0; step < 6; ++step) {
            // The state before the step comes from the second table, which the command does not
            // touch. The expected node is computed from it, apart from what the controller does.
            const QJsonObject was = velm::editor::tableToBlock(plain).node.toObject();
            const int row = int(random.bounded(quint32(rows)));
            const int column = int(random.bounded(quint32(columns)));
            const bool sort = random.bounded(2) == 0;
            // The first row can go down only and the last row up only, so the target is always
            // inside the table. Rows in between go either way at random.
            const int delta = row == 0 ? 1 : row == rows - 1 ? -1 : random.bounded(2) == 0 ? 1 : -1;
            const bool changed = sort ? inPlace.tables().sortByColumn(fast, column, step % 2 == 0)
                                      : inPlace.tables().moveRow(fast, row, delta);
            inPlace.settle();
            const std::optional<QJsonObject> now =
                sort ? velm::formulas::sortRows(was, column, step % 2 == 0, point)
                     : velm::formulas::moveRows(was, row, 1, row + delta, point);
            if (!changed) {
                // The controller may refuse a move for which moveRows does give a node, such as
                // one that touches the header row. For a sort the two must agree: when the
                // controller refuses, sortRows must have given nothing either.
                QVERIFY(!now || !sort);
                continue;
            }
            QVERIFY(now);
            ++done;
            const velm::formulas::TableGrid before = velm::formulas::tableGrid(was);
            const velm::formulas::TableGrid after = velm::formulas::tableGrid(*now);
            // The tables have no spans, so the indexes of the node are also the rows and columns
            // of the text table and no grid is needed.
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    if (before[size_t(r)][size_t(c)] != after[size_t(r)][size_t(c)])
                        TableEditing::writeCell(plain, r, c, after[size_t(r)][size_t(c)], whole.editor.style());
            const QByteArray where = QStringLiteral("step %1: %2").arg(step).arg(sort ? "sort" : "move").toUtf8();
            QVERIFY2(velm::editor::tableToBlock(fast).node.toObject() == velm::editor::tableToBlock(plain).node.toObject(),
                     where.constData());
            QVERIFY2(sameCells(fast, plain), where.constData());
            QCOMPARE(savedTable(inPlace.editor), shownTable(inPlace.editor));
        }
        // At least one step has to have changed the table, or the seed would have compared
        // nothing.
        QVERIFY(done > 0);
    }

    // A change that is not typed (typing recomputes with the key itself) queues its table once;
    // the recompute follows when the loop is idle and belongs to the change's undo step. Undo
    // queues nothing.
    void typingRecomputesOnceIdle()
    {
        Shown shown(QStringLiteral("1|=A1*2~2"));
        shown.putCursor(0, 0);
        QTextCursor cursor = shown.editor.textCursor();
        cursor.movePosition(QTextCursor::EndOfBlock);
        // Inserted through a cursor and not with a key. That takes the path on which the table is
        // queued instead of being computed at once.
        cursor.insertText(QStringLiteral("5"));
        QVERIFY(shown.tables().pendingTableCount() > 0);
        // The cell reads 15 already, but its formula still shows the old 2, which proves that the
        // recompute has not run yet.
        QCOMPARE(shown.cell(0, 1), QStringLiteral("2"));
        shown.settle();
        QCOMPARE(shown.tables().pendingTableCount(), 0);
        QCOMPARE(shownTable(shown.editor), QStringLiteral("15|=A1*2~30"));
        QCOMPARE(savedTable(shown.editor), QStringLiteral("15|=A1*2~30"));
        // Undo takes back the recompute with the typing it belongs to and queues nothing.
        for (int i = 0; i < 2 && shownTable(shown.editor) != QStringLiteral("1|=A1*2~2"); ++i) {
            // The loop stops as soon as the first state is back, and after at most two undos.
            // After each undo nothing may be queued, or the recompute would undo the undo.
            shown.editor.undo();
            QCOMPARE(shown.tables().pendingTableCount(), 0);
            shown.settle();
        }
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|=A1*2~2"));
    }

    // A formula cell typed over becomes plain text at the next recompute.
    void typedOverFormulaLosesIt()
    {
        Shown shown(QStringLiteral("1|=A1*2~2"));
        QTextCursor cursor(shown.table()->cellAt(0, 1).firstCursorPosition());
        // The last position of the cell lies before the cell's end, so the selection covers the
        // content and does not reach into the next cell. The first key typed then replaces the
        // whole result.
        cursor.setPosition(shown.table()->cellAt(0, 1).lastPosition(), QTextCursor::KeepAnchor);
        shown.editor.setTextCursor(cursor);
        QTest::keyClicks(&shown.editor, QStringLiteral("text"));
        shown.settle();
        QVERIFY(!shown.table()->cellAt(0, 1).format().hasProperty(TextProperty::CellFormula));
        // The cell had the table's only formula, so with its formula the extra room above the
        // table goes as well.
        QCOMPARE(velm::editor::tableLook(shown.table()->format()).topMargin(), 6.0);
        QCOMPARE(savedTable(shown.editor), QStringLiteral("1|text"));
    }

    // ---- the formula keys, as typed

    void altEqualsSuggestsARange_data()
    {
        // The selected range is what the user replaces by typing another one, and stored is the
        // table after Return.
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("stored");
        QTest::newRow("numbers above") << "1|x / 2|y / 3|z / |" << 3 << 0 << "=SUM(A1:A3)" << "A1:A3"
                                       << "1|x / 2|y / 3|z / =SUM(A1:A3)~6|";
        // The cell directly above holds a word, so the search turns to the left and finds 4 and 5,
        // which gives =SUM(A2:B2) and 9.
        QTest::newRow("text above, numbers to the left")
            << "a|b|c / 4|5|" << 1 << 2 << "=SUM(A2:B2)" << "A2:B2" << "a|b|c / 4|5|=SUM(A2:B2)~9";
        // With no numbers on either side the parentheses stay empty and the cursor stands between
        // them. Storing that formula as it is gives #ERROR!.
        QTest::newRow("neither") << "a / " << 1 << 0 << "=SUM()" << "" << "a / =SUM()~#ERROR!";
    }
    void altEqualsSuggestsARange()
    {
        QFETCH(QString, notation);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, selected);
        QFETCH(QString, stored);
        Shown shown(notation);
        shown.putCursor(row, column);
        QTest::keyClick(&shown.editor, Qt::Key_Equal, Qt::AltModifier);
        QVERIFY(shown.tables().formulaEntry());
        QCOMPARE(shown.field()->text(), text);
        QCOMPARE(shown.field()->selectedText(), selected);
        // The text =SUM() has 6 characters, so position 5 is just before the closing parenthesis,
        // where an argument can be typed at once.
        if (selected.isEmpty())
            QCOMPARE(shown.field()->cursorPosition(), int(text.size()) - 1);
        QVERIFY(shown.field()->hasFocus());
        // Nothing is stored before the commit.
        QCOMPARE(shownTable(shown.editor), notation);
        QTest::keyClick(shown.field(), Qt::Key_Return);
        QVERIFY(!shown.tables().formulaEntry());
        QCOMPARE(shownTable(shown.editor), stored);
        QCOMPARE(savedTable(shown.editor), stored);
        shown.editor.undo();
        // The stored formula and its result are one undo step.
        QCOMPARE(shownTable(shown.editor), notation);
    }

    // Only the five AutoSum names are taken, in capitals.
    void insertFunctionTakesAutoSumNamesOnly()
    {
        Shown shown(QStringLiteral("1 / "));
        shown.putCursor(1, 0);
        // An unknown or lower-case name falls back to SUM. With one number above, the suggestion
        // is the single cell A1 and not a range.
        QVERIFY(shown.tables().insertFunction(QStringLiteral("median")));
        QCOMPARE(shown.field()->text(), QStringLiteral("=SUM(A1)"));
        // An entry is open already. The second call replaces its text instead of adding to it.
        QVERIFY(shown.tables().insertFunction(QStringLiteral("MAX")));
        QCOMPARE(shown.field()->text(), QStringLiteral("=MAX(A1)"));
    }

    // Return after F2 without typing stores nothing; after Alt+= it stores even the same text.
    void returnStoresOnlyWhatChanged()
    {
        // The shown 0 is wrong on purpose, since the sum is 3. It makes a recompute visible: the
        // first Return must leave the 0, and the Return after Alt+= must turn it into 3.
        Shown shown(QStringLiteral("1 / 2 / =SUM(A1:A2)~0"));
        QTextDocument *document = shown.editor.QTextEdit::document();
        const int undoSteps = document->availableUndoSteps();
        shown.putCursor(2, 0);
        QTest::keyClick(&shown.editor, Qt::Key_F2);
        QCOMPARE(shown.field()->text(), QStringLiteral("=SUM(A1:A2)"));
        QTest::keyClick(shown.field(), Qt::Key_Return);
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1 / 2 / =SUM(A1:A2)~0"));
        QCOMPARE(document->availableUndoSteps(), undoSteps);
        shown.putCursor(2, 0);
        QTest::keyClick(&shown.editor, Qt::Key_Equal, Qt::AltModifier);
        QCOMPARE(shown.field()->text(), QStringLiteral("=SUM(A1:A2)"));
        QTest::keyClick(shown.field(), Qt::Key_Return);
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1 / 2 / =SUM(A1:A2)~3"));
    }

    // Return on an untouched formula cell opens its formula; F2 on a plain cell opens "=".
    void returnAndF2OpenTheFormula()
    {
        Shown shown(QStringLiteral("4|=A1/2~2|"));
        shown.putCursor(0, 1);
        QTest::keyClick(&shown.editor, Qt::Key_Return);
        QVERIFY(shown.tables().formulaEntry());
        QCOMPARE(shown.field()->text(), QStringLiteral("=A1/2"));
        QTest::keyClick(shown.field(), Qt::Key_Escape);
        QVERIFY(!shown.tables().formulaEntry());
        QVERIFY(shown.editor.hasFocus());
        // After Escape the focus is back in the note and the cell's content is selected, so a next
        // key replaces it as a whole.
        QCOMPARE(shown.editor.textCursor().selectedText(), QStringLiteral("2"));
        shown.putCursor(0, 2);
        QTest::keyClick(&shown.editor, Qt::Key_F2);
        QCOMPARE(shown.field()->text(), QStringLiteral("="));
    }

    // "=" typed into an empty cell starts a formula; typed, it is stored with Tab, which moves on.
    void typingAFormula()
    {
        Shown shown(QStringLiteral("2|3| / 1|1|1"));
        shown.putCursor(0, 2);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        QVERIFY(shown.tables().formulaEntry());
        QCOMPARE(shown.field()->text(), QStringLiteral("="));
        QTest::keyClicks(shown.field(), QStringLiteral("A1*B1"));
        QTest::keyClick(shown.field(), Qt::Key_Tab);
        QCOMPARE(shownTable(shown.editor), QStringLiteral("2|3|=A1*B1~6 / 1|1|1"));
        QVERIFY(shown.editor.hasFocus());
        // The formula stood in the last cell of the first row, so Tab goes on to the first cell of
        // the second.
        QCOMPARE(shown.table()->cellAt(shown.editor.textCursor()).row(), 1);
        QCOMPARE(shown.table()->cellAt(shown.editor.textCursor()).column(), 0);
        // "=" over the whole content of a cell starts a formula; in a cell that holds text it is
        // ordinary typing.
        QCOMPARE(shown.editor.textCursor().selectedText(), QStringLiteral("1"));
        // Setting the cursor again drops the selection that Tab left. The key then no longer
        // replaces the whole content and is typed as text.
        shown.putCursor(1, 0);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        QVERIFY(!shown.tables().formulaEntry());
    }

    // Under decimal-comma conventions the field shows commas and semicolons; the note stores
    // points and commas.
    void decimalComma()
    {
        Shown shown(QStringLiteral("2|=ROUND(A1*2.25,1)~4.5|"));
        shown.tables().setConventions(velm::formulas::Conventions{U',', U'.'});
        shown.putCursor(0, 1);
        QTest::keyClick(&shown.editor, Qt::Key_F2);
        // The decimal point of the stored formula is shown as a comma. The comma between the
        // arguments becomes a semicolon, so the two cannot be confused.
        QCOMPARE(shown.field()->text(), QStringLiteral("=ROUND(A1*2,25;1)"));
        QTest::keyClick(shown.field(), Qt::Key_Escape);
        QVERIFY(!shown.tables().formulaEntry());
        shown.putCursor(0, 2);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        // Typed with commas and semicolons, this is stored as ROUND(0.5+1,0), whose value 1.5 is
        // rounded to 2. The same commit recomputes the other formula, which now shows 4,5.
        shown.field()->setText(QStringLiteral("=ROUND(0,5+1;0)"));
        QTest::keyClick(shown.field(), Qt::Key_Return);
        // Stored with points and commas; results are shown the user's way.
        const QString expected = QStringLiteral("2|=ROUND(A1*2.25,1)~4,5|=ROUND(0.5+1,0)~2");
        QCOMPARE(shownTable(shown.editor), expected);
        QCOMPARE(savedTable(shown.editor), expected);
    }

    // Too long: refused with the bar's message, the entry stays open with the typed text.
    void tooLongFormulaKeepsItsText()
    {
        Shown shown(QStringLiteral("1|"));
        shown.putCursor(0, 1);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        // The text has 2 + 1000 * 2 = 2002 characters, two more than allowed.
        const QString text = QStringLiteral("=1") + QStringLiteral("+1").repeated(1000);
        shown.field()->setText(text);
        QTest::keyClick(shown.field(), Qt::Key_Return);
        QVERIFY(shown.tables().formulaEntry());
        QCOMPARE(shown.field()->text(), text);
        QCOMPARE(shown.tables().bar()->messageLabel->text(),
                 QStringLiteral("A formula can be at most 2000 characters long."));
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|"));
        // Typing clears the message.
        QTest::keyClick(shown.field(), Qt::Key_Backspace);
        // After one Backspace the text has 2001 characters and is still too long. The message goes
        // because the user types, not because the formula has become acceptable.
        QCOMPARE(shown.tables().bar()->messageLabel->text(), QString());
    }

    // Escape with the popup open closes only the popup; the second Escape cancels.
    void escapeTwice()
    {
        Shown shown(QStringLiteral("1|=A1~1|"));
        shown.putCursor(0, 2);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        QTest::keyClicks(shown.field(), QStringLiteral("SU"));
        // Two letters are enough for matches. The test asks for the matches and not for the
        // visibility of the popup, so it does not depend on how windows are shown.
        QVERIFY(shown.tables().popup()->hasMatches());
        QTest::keyClick(shown.field(), Qt::Key_Escape);
        QVERIFY(shown.tables().formulaEntry());
        QVERIFY(!shown.tables().popup()->hasMatches());
        QCOMPARE(shown.field()->text(), QStringLiteral("=SU"));
        QTest::keyClick(shown.field(), Qt::Key_Escape);
        QVERIFY(!shown.tables().formulaEntry());
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|=A1~1|"));
    }

    // Completion: Down moves through the names and wraps, Return takes the highlighted one.
    void completionByKeys()
    {
        Shown shown(QStringLiteral("1|"));
        shown.putCursor(0, 1);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        QTest::keyClicks(shown.field(), QStringLiteral("CO"));
        const int count = shown.tables().popup()->list->count();
        // The steps below use the second entry and the wrap from the first to the last, which
        // needs at least two names.
        QVERIFY(count >= 2);
        QTest::keyClick(shown.field(), Qt::Key_Up);
        // The first name is highlighted when the list opens, so Up wraps to the last one. The two
        // Down keys that follow wrap to the first and go on to the second, index 1.
        QCOMPARE(shown.tables().popup()->list->currentRow(), count - 1);
        QTest::keyClick(shown.field(), Qt::Key_Down);
        QTest::keyClick(shown.field(), Qt::Key_Down);
        // An entry's text begins with the function's name, and the part before the first space is
        // what gets inserted.
        const QString second = shown.tables().popup()->list->item(1)->text().section(u' ', 0, 0);
        QTest::keyClick(shown.field(), Qt::Key_Return);
        // With the popup open, Return inserts the name with its opening parenthesis and does not
        // commit, so the entry is still open.
        QVERIFY(shown.field()->text().startsWith(QStringLiteral("=") + second + u'('));
        QVERIFY(shown.tables().formulaEntry());
    }

    void f4CyclesTheReference()
    {
        Shown shown(QStringLiteral("1|"));
        shown.putCursor(0, 1);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        QTest::keyClicks(shown.field(), QStringLiteral("A1+2"));
        // In =A1+2 position 3 is right behind A1, so F4 works on this reference. It goes on doing
        // so although the text becomes longer and shorter with each press.
        shown.field()->setCursorPosition(3);
        QStringList seen;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(shown.field(), Qt::Key_F4);
            seen << shown.field()->text();
        }
        // The order is both fixed, row fixed, column fixed, none fixed, and the fourth press is
        // back at the start.
        QCOMPARE(seen, (QStringList{"=$A$1+2", "=A$1+2", "=$A1+2", "=A1+2"}));
        QVERIFY(shown.tables().formulaEntry());
    }

    // Picked cells replace the previous pick until the user types.
    void picksReplaceEachOther()
    {
        Shown shown(QStringLiteral("1|2|3 / 4|5|6 / 7|8|"));
        shown.putCursor(2, 2);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        QTest::keyClicks(shown.field(), QStringLiteral("SUM("));
        // The arguments are row, column, row, column of two corners, counted from 0. The three
        // picks are B1, B2 and B3, and each replaces the one before, so just B3 is left.
        shown.tables().insertRangeReference(0, 1, 0, 1);
        shown.tables().insertRangeReference(1, 1, 1, 1);
        shown.tables().insertRangeReference(2, 1, 2, 1);
        QCOMPARE(shown.field()->text(), QStringLiteral("=SUM(B3"));
        QTest::keyClicks(shown.field(), QStringLiteral(")+"));
        // Typing has ended the earlier pick, so this one is added behind it. The corners are C1
        // and A2 and are put in order, which gives A1:C2.
        shown.tables().insertRangeReference(0, 2, 1, 0);
        QCOMPARE(shown.field()->text(), QStringLiteral("=SUM(B3)+A1:C2"));
    }

    // The bar sits above the table but never above the viewport, and is at least 200 px wide.
    void barPlacement()
    {
        Shown shown(QStringLiteral("1|=A1~1 / 2| / 3| / 4| / 5| / 6| / 7|"), true);
        // The editor is narrower than the bar's least width of 200 pixels and too low for the
        // table, so both limits come into play.
        shown.editor.resize(150, 140);
        shown.putCursor(0, 1);
        shown.settle();
        auto *bar = shown.tables().bar();
        QVERIFY(bar->isVisible());
        // Scrolled so that the table's top is near the viewport's top.
        shown.editor.verticalScrollBar()->setValue(shown.editor.verticalScrollBar()->maximum());
        shown.settle();
        // With the table's top scrolled away there is no room above it, and the bar stays two
        // pixels below the top of the viewport.
        QCOMPARE(bar->y(), shown.editor.viewport()->geometry().top() + 2);
        QVERIFY(bar->width() >= 200);
        QCOMPARE(shown.field()->text(), QStringLiteral("=A1"));
        QCOMPARE(bar->addressLabel->text(), QStringLiteral("B1"));
        // A plain cell of the same table mirrors nothing; the bar still shows the address.
        shown.putCursor(0, 0);
        shown.settle();
        QCOMPARE(shown.field()->text(), QString());
        QCOMPARE(bar->addressLabel->text(), QStringLiteral("A1"));
    }

    void barHiddenForTablesWithoutFormulas()
    {
        Shown shown(QStringLiteral("1|2"));
        shown.putCursor(0, 1);
        shown.settle();
        QVERIFY(!shown.tables().bar()->isVisible());
    }

    // A cell showing an error explains it in the bar.
    void barExplainsErrors()
    {
        Shown shown(QStringLiteral("0|=1/A1~#DIV/0!"));
        shown.putCursor(0, 1);
        shown.settle();
        QVERIFY(!shown.tables().bar()->messageLabel->text().isEmpty());
        // Asks whether the label would be visible inside the bar, which does not depend on whether
        // the bar itself is on screen.
        QVERIFY(shown.tables().bar()->messageLabel->isVisibleTo(shown.tables().bar()));
        // The cell with the error has an explanation, and the plain number beside it has none.
        QVERIFY(shown.tables().cellStatusText(shown.table(), 0, 1));
        QVERIFY(!shown.tables().cellStatusText(shown.table(), 0, 0));
    }

    // Deleting the table during an entry drops it without writing anything.
    void tableDeletedDuringEntry()
    {
        Shown shown(QStringLiteral("1|"), true);
        shown.putCursor(0, 1);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        QTest::keyClicks(shown.field(), QStringLiteral("A1"));
        shown.editor.deleteTable(shown.table());
        shown.settle();
        QVERIFY(!shown.tables().formulaEntry());
        QVERIFY(!shown.tables().bar()->isVisible());
        // With no entry open there is nothing to store, and the commit reports success. A caller
        // that commits before doing something else is not held up by a table that is gone.
        QVERIFY(shown.tables().commitFormula(TableEditing::stay));
    }

    // A formula typed into a short row's empty position adds the cells in between.
    void commitPastTheEndOfAShortRow()
    {
        Shown shown(QStringLiteral("1|2|3 / 4"));
        shown.putCursor(1, 2);
        QTest::keyClick(&shown.editor, Qt::Key_Equal);
        QTest::keyClicks(shown.field(), QStringLiteral("A1+A2"));
        QVERIFY(shown.tables().commitFormula(TableEditing::stay));
        // The second row had one cell and the formula is in the third column, so an empty cell is
        // put in between. The result is A1 + A2 = 1 + 4 = 5.
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|2|3 / 4||=A1+A2~5"));
        QCOMPARE(savedTable(shown.editor), QStringLiteral("1|2|3 / 4||=A1+A2~5"));
    }

    // Where the row holds a merged cell the commit is refused, and the typed text stays.
    void commitIntoAMergedRowKeepsTheText()
    {
        Shown shown(QStringLiteral("1|2|3 / {2x1}4"));
        // The merged cell takes columns 0 and 1 of the second row, and the cursor is in the
        // covered position behind it.
        shown.putCursor(1, 2);
        QVERIFY(shown.tables().startFormula());
        shown.field()->setText(QStringLiteral("=A1"));
        // False tells the caller that the entry is still open. The user can copy or change the
        // text instead of losing it.
        QVERIFY(!shown.tables().commitFormula(TableEditing::stay));
        QVERIFY(shown.tables().formulaEntry());
        QCOMPARE(shown.field()->text(), QStringLiteral("=A1"));
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|2|3 / {2x1}4"));
    }

    // A read-only editor takes no formula keys and stores nothing.
    void readOnlyStoresNothing()
    {
        Shown shown(QStringLiteral("1|"));
        shown.putCursor(0, 1);
        QVERIFY(shown.tables().startFormula());
        shown.field()->setText(QStringLiteral("=A1*3"));
        // The editor becomes read-only while an entry is open, so the commit itself has to check
        // for it and cannot rely on the check made when the entry started.
        shown.editor.setReadOnly(true);
        QVERIFY(!shown.tables().commitFormula(TableEditing::stay));
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|"));
        shown.tables().insertChosenFunction(QStringLiteral("SUM"));
        QVERIFY(!shown.tables().formulaEntry());
        QVERIFY(!shown.tables().insertFunction(QStringLiteral("SUM")));
        QVERIFY(!shown.tables().editFormula());
        QVERIFY(!shown.tables().startFormula());
    }

    // The bar's function menu starts a formula and puts names at the cursor.
    void chosenFunction()
    {
        Shown shown(QStringLiteral("1|"));
        shown.putCursor(0, 1);
        // The signal is sent by hand, as a choice in the bar's menu would send it. No entry is
        // open, so the first name starts one with an equals sign in front.
        emit shown.tables().bar()->functionChosen(QStringLiteral("ROUND"));
        QVERIFY(shown.tables().formulaEntry());
        QCOMPARE(shown.field()->text(), QStringLiteral("=ROUND("));
        emit shown.tables().bar()->functionChosen(QStringLiteral("ABS"));
        // In an open entry the name goes in at the cursor, which stands behind the parenthesis
        // just inserted, so functions can be nested by choosing one after the other.
        QCOMPARE(shown.field()->text(), QStringLiteral("=ROUND(ABS("));
    }

    // The bar of a table's first formula stands where the formula margin will be: the paragraph
    // above stays in view while the formula is typed, and whatever ends the entry, the table's
    // margin, the history and the save agree with what it holds.
    void firstFormulaLeavesTheParagraphAboveInView_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<double>("margin");
        // Return, Escape and Backspace as "\n", "\x1b" and "\b".
        QTest::newRow("formula written") << QStringLiteral("1+2\n") << QStringLiteral("3") << 54.0;
        QTest::newRow("cancelled") << QStringLiteral("1+2\x1b") << QString() << 6.0;
        // Backspace removes the equals sign, so 5 is stored as plain text. The table has no
        // formula then, and the margin returns to 6.
        QTest::newRow("a value instead") << QStringLiteral("\b5\n") << QStringLiteral("5") << 6.0;
    }
    void firstFormulaLeavesTheParagraphAboveInView()
    {
        QFETCH(QString, keys);
        QFETCH(QString, cell);
        QFETCH(double, margin);
        Shown shown(QStringLiteral("1|2 / 3|"), true);
        QTextDocument *document = shown.editor.QTextEdit::document();
        // The step count and the modified flag are taken before the entry opens. The room made for
        // the bar during the entry must not change either of them for good.
        const int steps = document->availableUndoSteps();
        const bool modified = document->isModified();
        QCOMPARE(velm::editor::tableLook(shown.table()->format()).topMargin(), 6.0);
        shown.putCursor(1, 1);
        shown.settle();

        QTest::keyClick(&shown.editor, '=');
        shown.settle();
        QWidget *bar = shown.tables().bar();
        QVERIFY(bar->isVisible());
        QCOMPARE(QApplication::focusWidget(), shown.field());
        const QTextBlock above = document->firstBlock();
        QCOMPARE(above.text(), QStringLiteral("before"));
        const QTextLayout *layout = above.layout();
        // Turns document coordinates into those of the editor widget, in which the bar is placed:
        // add the corner of the viewport and take off what is scrolled away.
        const QPointF offset =
            QPointF(shown.editor.viewport()->geometry().topLeft()) -
            QPointF(shown.editor.horizontalScrollBar()->value(), shown.editor.verticalScrollBar()->value());
        // The rectangle of a line is relative to its paragraph's layout, so the position of the
        // layout is added before the shift to the widget.
        const QRectF line = layout->lineAt(0).rect().translated(layout->position() + offset);
        QVERIFY2(!QRectF(bar->geometry()).intersects(line),
                 qPrintable(QStringLiteral("the bar %1,%2 %3x%4 covers the line at %5..%6")
                                .arg(bar->x())
                                .arg(bar->y())
                                .arg(bar->width())
                                .arg(bar->height())
                                .arg(line.top())
                                .arg(line.bottom())));

        for (const QChar key : keys) {
            // The focus is asked for again before each key, because a key such as Return or Escape
            // ends the entry and moves the focus to another widget.
            QWidget *focus = QApplication::focusWidget();
            if (key == u'\n')
                QTest::keyClick(focus, Qt::Key_Return);
            else if (key == u'\x1b')
                QTest::keyClick(focus, Qt::Key_Escape);
            else if (key == u'\b')
                QTest::keyClick(focus, Qt::Key_Backspace);
            else
                QTest::keyClick(focus, key.toLatin1());
        }
        shown.settle();
        QVERIFY(!shown.tables().formulaEntry());
        QCOMPARE(shown.cell(1, 1), cell);
        QCOMPARE(velm::editor::tableLook(shown.table()->format()).topMargin(), margin);
        QCOMPARE(savedTable(shown.editor), shownTable(shown.editor));
        const auto saved = shown.editor.document(nullptr);
        QVERIFY(saved);
        NoteEditor reloaded;
        reloaded.loadDocument(*saved);
        // The cursor's marks aside: the reloaded editor's cursor is at the start.
        QCOMPARE(editorshapes::layout(reloaded).remove(u'^').remove(u'*'),
                 editorshapes::layout(shown.editor).remove(u'^').remove(u'*'));
        // The reloaded note gets the same margin, so the room above the table agrees with what the
        // saved note holds.
        QCOMPARE(velm::editor::tableLook(tableOf(reloaded)->format()).topMargin(), margin);

        // Written, it is one undo step with the room made for it; else nothing is left to undo.
        if (cell.isEmpty()) {
            // A cancelled entry leaves as many undo steps as before and does not mark the note as
            // modified, although the bar had its place while the entry was open.
            QCOMPARE(document->availableUndoSteps(), steps);
            QCOMPARE(document->isModified(), modified);
        } else {
            shown.editor.setFocus();
            // One Ctrl+Z removes the value and the extra margin together and brings the step count
            // back to where it was.
            QTest::keyClick(&shown.editor, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(shown.cell(1, 1), QString());
            QCOMPARE(velm::editor::tableLook(shown.table()->format()).topMargin(), 6.0);
            QCOMPARE(document->availableUndoSteps(), steps);
        }
    }

    // ---- a range of cells, and the focus into the bar

    void selectCellsRange_data()
    {
        // The corners are given as row, column, row, column, while cells lists first row, number
        // of rows, first column and number of columns, the order in which Qt reports a selection.
        // An empty list means that the selection is one cell and is checked by its text.
        QTest::addColumn<int>("cursorRow"); // -1: in the paragraph before the table
        QTest::addColumn<QList<int>>("corners");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QList<int>>("cells"); // first row, rows, first column, columns
        QTest::newRow("a column") << 0 << QList<int>{0, 1, 2, 1} << true << QList<int>{0, 3, 1, 1};
        // The corners C3 and A2 are given from the lower right to the upper left. The selection
        // covers rows 1 and 2 and all three columns.
        QTest::newRow("a block, corners either way") << 2 << QList<int>{2, 2, 1, 0} << true << QList<int>{1, 2, 0, 3};
        QTest::newRow("one cell") << 1 << QList<int>{1, 1, 1, 1} << true << QList<int>{};
        // Row 3 does not exist in a table of three rows. The call is refused as a whole and is not
        // cut down to the cells that exist.
        QTest::newRow("a corner outside the table") << 0 << QList<int>{0, 0, 3, 0} << false << QList<int>{};
        QTest::newRow("cursor outside any table") << -1 << QList<int>{0, 0, 1, 1} << false << QList<int>{};
    }
    void selectCellsRange()
    {
        QFETCH(int, cursorRow);
        QFETCH(QList<int>, corners);
        QFETCH(bool, selected);
        QFETCH(QList<int>, cells);
        Shown shown(QStringLiteral("a|b|c / d|e|f / g|h|i"), true);
        if (cursorRow < 0)
            shown.editor.setTextCursor(QTextCursor(shown.editor.QTextEdit::document()));
        else
            shown.putCursor(cursorRow, 0);
        const QTextCursor before = shown.editor.textCursor();
        QCOMPARE(shown.tables().selectCells(corners[0], corners[1], corners[2], corners[3]), selected);
        const QTextCursor after = shown.editor.textCursor();
        if (!selected) {
            // A refused call leaves both ends of the cursor where they were, so an existing
            // selection is not lost.
            QCOMPARE(after.position(), before.position());
            QCOMPARE(after.anchor(), before.anchor());
        } else if (cells.isEmpty()) {
            QCOMPARE(after.selectedText(), QStringLiteral("e"));
        } else {
            // Several cells form what Qt calls a complex selection, which is described by rows and
            // columns and not by one stretch of text.
            QVERIFY(after.hasComplexSelection());
            int firstRow = -1, rows = -1, firstColumn = -1, columns = -1;
            after.selectedTableCells(&firstRow, &rows, &firstColumn, &columns);
            QCOMPARE((QList<int>{firstRow, rows, firstColumn, columns}), cells);
        }
    }

    // The bar shows while the cursor is in a table with formulas; without one the focus stays.
    void focusFormulaBarOnlyWhileShown_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<bool>("intoBar");
        QTest::newRow("table with a formula") << "1|=A1*2~2 / 3|4" << true;
        QTest::newRow("table without formulas") << "1|2 / 3|4" << false;
    }
    void focusFormulaBarOnlyWhileShown()
    {
        QFETCH(QString, notation);
        QFETCH(bool, intoBar);
        Shown shown(notation);
        shown.putCursor(1, 1);
        shown.settle();
        // The bar is visible for the table with a formula even though the cursor is in a plain
        // cell of it.
        QCOMPARE(shown.tables().bar()->isVisible(), intoBar);
        QVERIFY(shown.editor.hasFocus());
        shown.tables().focusFormulaBar();
        shown.settle();
        // Exactly one of the two has the focus afterwards. Giving it to a hidden field would leave
        // the user typing into nothing, so without a bar the note keeps it.
        QCOMPARE(shown.field()->hasFocus(), intoBar);
        QCOMPARE(shown.editor.hasFocus(), !intoBar);
    }
};

VELM_TEST_MAIN(TestTableEditing)

#include "tst_tableediting.moc"

} // namespace tst_tableediting
