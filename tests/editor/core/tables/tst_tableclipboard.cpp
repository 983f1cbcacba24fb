// Table cells through the clipboard: copied with Ctrl+C as the program's cell format (formulas as
// they stand), a fragment and HTML (formulas moved to the block's own first cell), RTF and
// tab-separated text; pasted with Ctrl+V into tables, with formulas shifted, the table grown and
// one undo step; a formula text waiting in the formula bar; spreadsheet HTML with formulas
// becoming a working table. Every paste is compared after saving and reloading.
#include "tablefixture.h"

#include "document/json.h"
#include "editor/core/clipboard/fragmentcopy.h"
#include "exporting/rtfwriter.h"
#include "tables/formulas/tablejson.h"
#include "tests/testmain.h"

#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QProcess>

namespace tst_tableclipboard {

using namespace tablefixture;
using velm::editor::TableEditing;

namespace {

// Selects the cells from (row1, column1) to (row2, column2) as a mouse drag would.
void selectCells(Shown &shown, int row1, int column1, int row2, int column2)
{
    QTextCursor cursor(shown.table()->cellAt(row1, column1).firstCursorPosition());
    cursor.setPosition(shown.table()->cellAt(row2, column2).lastPosition(), QTextCursor::KeepAnchor);
    shown.editor.setTextCursor(cursor);
}

const QMimeData *copyWithKeys(Shown &shown)
{
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&shown.editor, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->mimeData();
}

void pasteWithKeys(Shown &shown)
{
    QTest::keyClick(&shown.editor, Qt::Key_V, Qt::ControlModifier);
    shown.settle();
}

QJsonObject cellData(const QMimeData *data)
{
    return QJsonDocument::fromJson(data->data(TableEditing::tableCellsMimeType())).object();
}

// Formulas of the fragment's one table, row by row, "-" where a cell has none.
QString fragmentFormulas(const QMimeData *data)
{
    const QJsonObject fragment = QJsonDocument::fromJson(data->data(velm::editor::fragmentMimeType())).object();
    const QJsonArray content = fragment.value(QLatin1String("content")).toArray();
    if (content.size() != 1)
        return QStringLiteral("not one node");
    QStringList rows;
    for (const auto &row : velm::formulas::tableGrid(content.first().toObject())) {
        QStringList cells;
        for (const QJsonObject &cell : row)
            cells << velm::formulas::cellFormula(cell).value_or(QStringLiteral("-"));
        rows << cells.join(u'|');
    }
    return rows.join(QStringLiteral(" / "));
}

// Python's reading of a text, through the script given; its output with line ends as they come.
QString python(const QString &script, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    if (!process.waitForStarted())
        return QStringLiteral("python3 did not start");
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The copied text as Python's csv module reads it (excel-tab): rows of cells, "|" and " / ".
QString csvReading(const QString &text)
{
    return python(QStringLiteral("import csv,sys\n"
                                 "rows = list(csv.reader(sys.stdin.read().split('\\n'), dialect='excel-tab'))\n"
                                 "sys.stdout.write(' / '.join('|'.join(r) for r in rows))"),
                  text.toUtf8());
}

// The data-formula attributes html.parser finds, in document order.
QString htmlFormulas(const QString &html)
{
    return python(QStringLiteral("import sys\nfrom html.parser import HTMLParser\n"
                                 "found = []\n"
                                 "class P(HTMLParser):\n"
                                 "    def handle_starttag(self, tag, attrs):\n"
                                 "        found.extend(v for k, v in attrs if k == 'data-formula')\n"
                                 "P().feed(sys.stdin.read())\n"
                                 "sys.stdout.write('|'.join(found))"),
                  html.toUtf8());
}

QByteArray cellsJson(const QByteArray &rows, int row = 0, int column = 0)
{
    return R"({"row":)" + QByteArray::number(row) + R"(,"column":)" + QByteArray::number(column) + R"(,"rows":)" +
           rows + "}";
}

QJsonArray rowsOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

} // namespace

class TestTableClipboard : public QObject {
    Q_OBJECT

private slots:
    void init() { QApplication::setActiveWindow(nullptr); }

    // ---- copying

    // B2:C3 with =B2+C2 in C3: the cell format keeps the formula and its origin, the fragment and
    // the HTML hold it moved to the block's first cell.
    void copyKeepsAndMovesFormulas()
    {
        Shown shown(QStringLiteral("1|2|3 / 4|5|6 / 7|8|=B2+C2~11"));
        selectCells(shown, 1, 1, 2, 2);
        const QMimeData *data = copyWithKeys(shown);
        QVERIFY(data);
        QVERIFY(data->hasFormat(TableEditing::tableCellsMimeType()));
        const QJsonObject cells = cellData(data);
        QCOMPARE(cells.value(QLatin1String("row")).toInt(-1), 1);
        QCOMPARE(cells.value(QLatin1String("column")).toInt(-1), 1);
        const QJsonArray rows = cells.value(QLatin1String("rows")).toArray();
        QCOMPARE(rows.size(), 2);
        const QJsonObject copied = rows.at(1).toArray().at(1).toObject();
        QCOMPARE(velm::formulas::cellFormula(copied).value_or(QString()), QStringLiteral("=B2+C2"));
        QCOMPARE(fragmentFormulas(data), QStringLiteral("-|- / -|=A1+B1"));
        QCOMPARE(htmlFormulas(data->html()), QStringLiteral("=A1+B1"));
        QVERIFY(data->data(velm::rtf::windowsMimeType()).startsWith("{\\rtf"));
        QCOMPARE(data->data(QStringLiteral("text/rtf")), data->data(velm::rtf::windowsMimeType()));
        QCOMPARE(csvReading(data->text()), QStringLiteral("5|6 / 8|11"));
        QCOMPARE(data->data(TableEditing::tableCellsMimeType()),
                 QJsonDocument(cells).toJson(QJsonDocument::Compact));
    }

    // A formula that would point above or left of the block keeps its text only in the fragment.
    void formulaMovedOffTheBlockLeavesTheFragment()
    {
        Shown shown(QStringLiteral("1|2 / 3|=A1*2~2"));
        selectCells(shown, 1, 1, 1, 1);
        const QMimeData *data = copyWithKeys(shown);
        QVERIFY(data && data->hasFormat(TableEditing::tableCellsMimeType()));
        const QJsonObject copied =
            cellData(data).value(QLatin1String("rows")).toArray().at(0).toArray().at(0).toObject();
        QCOMPARE(velm::formulas::cellFormula(copied).value_or(QString()), QStringLiteral("=A1*2"));
        QCOMPARE(fragmentFormulas(data), QStringLiteral("-"));
        QCOMPARE(htmlFormulas(data->html()), QString());
        QCOMPARE(data->text(), QStringLiteral("2"));
    }

    // Fields with a tab or a quote are quoted; a line break becomes a space.
    void textFormQuotes()
    {
        Shown shown(QStringLiteral("a|say \"hi\" / b|=A1~b"));
        QTextCursor cursor(shown.table()->cellAt(1, 0).lastCursorPosition());
        cursor.insertText(QStringLiteral("\tc"));
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("d"));
        selectCells(shown, 0, 0, 1, 1);
        const QMimeData *data = copyWithKeys(shown);
        QVERIFY(data && data->hasFormat(TableEditing::tableCellsMimeType()));
        QCOMPARE(data->text().count(u'\n'), 1);
        QCOMPARE(csvReading(data->text()), QStringLiteral("a|say \"hi\" / b\tc d|b"));
    }

    void notACellCopy_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("from"); // character range inside cell (row, 1), -1 for the whole cell
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("cells");
        QTest::newRow("part of a plain cell") << "1|abc" << 0 << 0 << 2 << false;
        QTest::newRow("all of a plain cell") << "1|abc" << 0 << -1 << -1 << false;
        QTest::newRow("part of a formula cell") << "1|=A1*100~100" << 0 << 1 << 2 << false;
        QTest::newRow("all of a formula cell") << "1|=A1*100~100" << 0 << -1 << -1 << true;
    }
    void notACellCopy()
    {
        QFETCH(QString, notation);
        QFETCH(int, row);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, cells);
        Shown shown(notation);
        const QTextTableCell cell = shown.table()->cellAt(row, 1);
        QTextCursor cursor(shown.editor.QTextEdit::document());
        cursor.setPosition(from < 0 ? cell.firstPosition() : cell.firstPosition() + from);
        cursor.setPosition(to < 0 ? cell.lastPosition() : cell.firstPosition() + to, QTextCursor::KeepAnchor);
        shown.editor.setTextCursor(cursor);
        const QMimeData *data = copyWithKeys(shown);
        QVERIFY(data);
        QCOMPARE(data->hasFormat(TableEditing::tableCellsMimeType()), cells);
        QVERIFY(data->hasText());
    }

    // A merged cell in the rectangle, or a formula being written, gives no cell copy.
    void mergedOrEditingGivesNoCellCopy()
    {
        Shown merged(QStringLiteral("{2x1}a|b / 1|2|3"));
        selectCells(merged, 0, 0, 1, 2);
        QVERIFY(!merged.tables().copySelection());

        Shown editing(QStringLiteral("1|2 / 3|4"));
        editing.putCursor(1, 1);
        QVERIFY(editing.tables().startFormula());
        selectCells(editing, 0, 0, 1, 1);
        QVERIFY(!editing.tables().copySelection());
    }

    void tableFromRows_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<int>("cells"); // -1: refused
        const QByteArray cell = R"({"type":"tableCell","content":[{"type":"paragraph"}]})";
        QTest::newRow("empty row") << QByteArray("[[]]") << -1;
        QTest::newRow("not a row") << QByteArray(R"(["x"])") << -1;
        QTest::newRow("no rows") << QByteArray("[]") << -1;
        QTest::newRow("not a cell") << QByteArray(R"([[{"type":"paragraph"}]])") << -1;
        QTest::newRow("one cell") << "[[" + cell + "]]" << 1;
        QTest::newRow("two by two") << "[[" + cell + "," + cell + "],[" + cell + "," + cell + "]]" << 4;
        QByteArray wide = "[[" + cell;
        for (int i = 1; i < 101; ++i)
            wide += "," + cell;
        QTest::newRow("101 cells in a row") << wide + "]]" << -1;
        QByteArray tall = "[[" + cell + "]";
        for (int i = 1; i < 1001; ++i)
            tall += ",[" + cell + "]";
        QTest::newRow("1001 rows") << tall + "]" << -1;
    }
    void tableFromRows()
    {
        QFETCH(QByteArray, rows);
        QFETCH(int, cells);
        const std::optional<QJsonObject> table = TableEditing::tableFromRows(rowsOf(rows));
        QCOMPARE(table.has_value(), cells >= 0);
        if (table) {
            int count = 0;
            for (const auto &row : velm::formulas::tableGrid(*table))
                count += int(row.size());
            QCOMPARE(count, cells);
        }
    }

    // ---- pasting

    // A 3 x 3 block pasted at the last cell of a 2 x 2 table grows it to 4 x 4, selects the
    // target, and one Undo gives the 2 x 2 table back.
    void pasteGrowsTheTable()
    {
        Shown source(QStringLiteral("a|b|c / d|e|f / g|h|=A1~a"));
        selectCells(source, 0, 0, 2, 2);
        copyWithKeys(source);
        const QString before = QStringLiteral("1|2 / 3|4");
        Shown target(before);
        target.putCursor(1, 1);
        QTextCursor cursor = target.editor.textCursor();
        cursor.setPosition(target.table()->cellAt(1, 1).lastPosition(), QTextCursor::KeepAnchor);
        target.editor.setTextCursor(cursor);
        pasteWithKeys(target);
        QCOMPARE(target.table()->rows(), 4);
        QCOMPARE(target.table()->columns(), 4);
        const QString after = shownTable(target.editor);
        QCOMPARE(savedTable(target.editor), after);
        QCOMPARE(after, QStringLiteral("1|2|| / 3|a|b|c / |d|e|f / |g|h|=B2~a"));
        const QTextCursor selected = target.editor.textCursor();
        QCOMPARE(selected.currentTable(), target.table());
        QCOMPARE(target.table()->cellAt(selected.selectionStart()).row(), 1);
        QCOMPARE(target.table()->cellAt(selected.selectionStart()).column(), 1);
        target.editor.undo();
        target.settle();
        QCOMPARE(shownTable(target.editor), before);
        QCOMPARE(savedTable(target.editor), before);
    }

    // =A1 copied from B2 and pasted into C4 becomes =B3, through both the cell format and the
    // fragment form (whose formulas start at A1).
    void pasteShiftsFormulas_data()
    {
        QTest::addColumn<bool>("fragmentOnly");
        QTest::newRow("cell format") << false;
        QTest::newRow("fragment") << true;
    }
    void pasteShiftsFormulas()
    {
        QFETCH(bool, fragmentOnly);
        Shown source(QStringLiteral("7|x / y|=A1~7"));
        selectCells(source, 1, 1, 1, 1);
        const QMimeData *copied = copyWithKeys(source);
        QVERIFY(copied);
        if (fragmentOnly) {
            auto *data = new QMimeData;
            data->setData(velm::editor::fragmentMimeType(), copied->data(velm::editor::fragmentMimeType()));
            QGuiApplication::clipboard()->setMimeData(data);
        }
        Shown target(QStringLiteral("1|2| / 3|4| / 5|6| / 8|9|"));
        target.putCursor(3, 2);
        pasteWithKeys(target);
        const QString after = shownTable(target.editor);
        QCOMPARE(savedTable(target.editor), after);
        // The fragment's formula lost the reference above its block, so it pastes as its text.
        QCOMPARE(after, fragmentOnly ? QStringLiteral("1|2| / 3|4| / 5|6| / 8|9|7")
                                     : QStringLiteral("1|2| / 3|4| / 5|6| / 8|9|=B3~6"));
    }

    // Into the middle of a cell's text the cell format is not used; a one-table fragment is.
    void pasteIntoTextOfACell()
    {
        Shown source(QStringLiteral("p|q"));
        selectCells(source, 0, 0, 0, 1);
        copyWithKeys(source);
        Shown target(QStringLiteral("abc|=A1~abc / x|y"));
        QTextCursor cursor(target.table()->cellAt(1, 0).firstCursorPosition());
        target.editor.setTextCursor(cursor);
        QTextCursor inside(target.table()->cellAt(0, 0).firstCursorPosition());
        inside.movePosition(QTextCursor::NextCharacter);
        target.editor.setTextCursor(inside);
        pasteWithKeys(target);
        const QString after = shownTable(target.editor);
        QCOMPARE(savedTable(target.editor), after);
        QCOMPARE(after, QStringLiteral("p|q / x|y"));
    }

    // A table with a merged cell is left to the editor's own paste.
    void mergedTableFallsBack()
    {
        Shown source(QStringLiteral("p|=A1~p"));
        selectCells(source, 0, 0, 0, 1);
        const QMimeData *copied = copyWithKeys(source);
        Shown target(QStringLiteral("{2x1}a|b / 1|2|"));
        target.putCursor(1, 2);
        QVERIFY(!target.tables().paste(copied));
        const QString before = shownTable(target.editor);
        QVERIFY(!before.contains(QLatin1String("=A1")));
    }

    // Cells reaching past the last column are left out with a message in the formula bar.
    void pastePastTheLimitsSays()
    {
        QStringList cells;
        for (int i = 0; i < 100; ++i)
            cells << QString::number(i);
        cells.last() = QStringLiteral("=A1~0");
        Shown source(QStringLiteral("p|q"));
        selectCells(source, 0, 0, 0, 1);
        copyWithKeys(source);
        Shown target(cells.join(u'|'));
        target.putCursor(0, 99);
        pasteWithKeys(target);
        QCOMPARE(target.table()->columns(), 100);
        QCOMPARE(target.cell(0, 98), QStringLiteral("98"));
        QCOMPARE(target.cell(0, 99), QStringLiteral("p"));
        QVERIFY(!target.tables().bar()->messageLabel->text().isEmpty());
        QCOMPARE(savedTable(target.editor), shownTable(target.editor));
    }

    // Hostile cell data: refused on its arrays or its depth, then the next form is tried.
    void hostileCellData_data()
    {
        QTest::addColumn<QByteArray>("json");
        QByteArray deep(300, '[');
        deep += QByteArray(300, ']');
        QTest::newRow("too deep") << cellsJson(deep);
        QTest::newRow("not an object") << QByteArray("[1,2]");
        QTest::newRow("rows not cells") << cellsJson(R"([["x"]])");
        QTest::newRow("huge origin") << cellsJson(R"([[{"type":"tableCell","content":[{"type":"paragraph"}]}]])",
                                                 2000000000, -5);
        QTest::newRow("bad formula") << cellsJson(
            R"([[{"type":"tableCell","attrs":{"formula":"not a formula"},"content":[{"type":"paragraph"}]}]])");
    }
    void hostileCellData()
    {
        QFETCH(QByteArray, json);
        const QString before = QStringLiteral("1|=A1~1");
        Shown target(before);
        target.putCursor(0, 0);
        QTextCursor cursor = target.editor.textCursor();
        cursor.setPosition(target.table()->cellAt(0, 0).lastPosition(), QTextCursor::KeepAnchor);
        target.editor.setTextCursor(cursor);
        auto *data = new QMimeData;
        data->setData(TableEditing::tableCellsMimeType(), json);
        data->setText(QStringLiteral("t"));
        QGuiApplication::clipboard()->setMimeData(data);
        pasteWithKeys(target);
        const QString after = shownTable(target.editor);
        QCOMPARE(savedTable(target.editor), after);
        QVERIFY(!after.contains(QLatin1String("not a formula")));
        QVERIFY(after.endsWith(QLatin1String("|=A1~") + target.cell(0, 0)));
    }

    // A pasted formula text opens the entry and stores nothing until it is confirmed.
    void formulaTextWaitsInTheBar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("entry"); // empty: pasted as text
        QTest::newRow("formula with spaces") << "  =SUM(A1:A2)  " << "=SUM(A1:A2)";
        QTest::newRow("lone equals") << "=" << "";
        QTest::newRow("formula and more lines") << "=A1\nmore" << "";
        QTest::newRow("formula with a tab") << "=A1\t2" << "";
        QTest::newRow("too long") << "=" + QString(2000, u'1') << "";
    }
    void formulaTextWaitsInTheBar()
    {
        QFETCH(QString, text);
        QFETCH(QString, entry);
        const QString before = QStringLiteral("1|=A1~1 / 2|");
        Shown target(before);
        target.putCursor(1, 1);
        auto *data = new QMimeData;
        data->setText(text);
        QGuiApplication::clipboard()->setMimeData(data);
        pasteWithKeys(target);
        QCOMPARE(target.tables().formulaEntry().has_value(), !entry.isEmpty());
        if (!entry.isEmpty()) {
            QCOMPARE(target.field()->text(), entry);
            QCOMPARE(target.field()->cursorPosition(), int(entry.size()));
            QCOMPARE(savedTable(target.editor), before);
            QTest::keyClick(target.field(), Qt::Key_Return);
            target.settle();
            QCOMPARE(savedTable(target.editor), QStringLiteral("1|=A1~1 / 2|=SUM(A1:A2)~3"));
        } else {
            QVERIFY(savedTable(target.editor) != before);
            QVERIFY(!savedTable(target.editor).contains(QLatin1String("|=SUM")));
        }
    }

    // Pasting while a formula is written, or into a read-only note, is not the table's.
    void pasteLeftToTheEditor()
    {
        Shown source(QStringLiteral("p|q"));
        selectCells(source, 0, 0, 0, 1);
        const QMimeData *copied = copyWithKeys(source);
        Shown target(QStringLiteral("1|2 / 3|"));
        target.putCursor(1, 1);
        target.editor.setReadOnly(true);
        QVERIFY(!target.tables().paste(copied));
        target.editor.setReadOnly(false);
        QVERIFY(target.tables().startFormula());
        QVERIFY(!target.tables().paste(copied));
    }

    // Spreadsheet HTML whose table carries formulas becomes a working table after the paragraph,
    // inside its list item; without a formula the editor pastes it as usual.
    void spreadsheetHtml_data()
    {
        QTest::addColumn<QString>("cellC");
        QTest::addColumn<bool>("taken");
        QTest::newRow("with a formula")
            << R"(<td data-sheets-value="{&quot;1&quot;:3,&quot;3&quot;:3}" data-sheets-formula="=R[0]C[-2]+R[0]C[-1]">3</td>)"
            << true;
        QTest::newRow("without") << "<td>3</td>" << false;
    }
    void spreadsheetHtml()
    {
        QFETCH(QString, cellC);
        QFETCH(bool, taken);
        velm::editor::NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(paragraph("before"))));
        const QString html = QStringLiteral("<meta charset='utf-8'><google-sheets-html-origin><table "
                                            "xmlns=\"http://www.w3.org/1999/xhtml\"><tbody><tr><td>1</td><td>2</td>") +
                             cellC + QStringLiteral("</tr></tbody></table>");
        auto *data = new QMimeData;
        data->setHtml(html);
        QCOMPARE(editor.tableEditing().pasteSpreadsheetHtml(data), taken);
        if (taken) {
            const QString after = shownTable(editor);
            QCOMPARE(after, QStringLiteral("1|2|=A1+B1~3"));
            QCOMPARE(savedTable(editor), after);
            editor.undo();
            QCOMPARE(shownTable(editor), QStringLiteral("none"));
        }
        delete data;
    }
};

VELM_TEST_MAIN(TestTableClipboard)

#include "tst_tableclipboard.moc"

} // namespace tst_tableclipboard
