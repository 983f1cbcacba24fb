// The table items of the editor's context menu: rows, columns, the header row and the table itself,
// each one undo step, with formulas following the cells they point at.
#include "editorfixture.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QMenu>
#include <QTest>
#include <QTextTable>

namespace tst_tablemenu {

using velm::editor::NoteEditor;
using velm::editor::TextProperty;

namespace {

// The text goes into the JSON as it stands, so a quote or backslash in it would break the
// document. Empty text gives a paragraph with no content list instead of an empty text node.
QByteArray para(const QByteArray &text)
{
    return text.isEmpty() ? QByteArray(R"({"type":"paragraph"})")
                          : R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}

// A cell from "text", "#text" (header), "text^2" (spanning two rows) or "text=FORMULA".
QByteArray cellJson(QByteArray cell)
{
    const bool header = cell.startsWith('#');
    if (header)
        cell.remove(0, 1);
    QByteArray attrs = R"("colspan":1)";
    // The span is cut off before the formula is looked for, and takes the whole rest of the cell.
    // A cell can therefore carry a span or a formula but not both, and a formula can't contain
    // "^". "x^2" becomes the text "x" with a rowspan of 2.
    if (const int at = cell.indexOf('^'); at >= 0) {
        attrs += R"(,"rowspan":)" + cell.mid(at + 1);
        cell.truncate(at);
    }
    // The equals sign stays in the attribute: "3=A1+B1" gives the text "3" and the formula
    // "=A1+B1".
    if (const int at = cell.indexOf('='); at >= 0) {
        attrs += R"(,"formula":")" + cell.mid(at) + QByteArray("\"");
        cell.truncate(at);
    }
    return R"({"type":")" + QByteArray(header ? "tableHeader" : "tableCell") + R"(","attrs":{)" + attrs +
           R"(},"content":[)" + para(cell) + "]}";
}

// Rows split by "/", cells by "|".
QByteArray tableJson(const QByteArray &grid)
{
    QByteArrayList rows;
    // Nothing between two separators still makes a cell, so "|" is a row of two empty cells. A
    // position covered by a span from above must be left out: in "x^2|y/z" the "z" lands in the
    // second column. A formula can't use "/", which would split the row.
    for (const QByteArray &row : grid.split('/')) {
        QByteArrayList cells;
        for (const QByteArray &cell : row.split('|'))
            cells.append(cellJson(cell));
        rows.append(R"({"type":"tableRow","content":[)" + cells.join(',') + "]}");
    }
    return R"({"type":"table","content":[)" + rows.join(',') + "]}";
}

QTextTable *tableOf(NoteEditor &editor)
{
    // The base class is named because NoteEditor has a document() of its own, which returns the
    // note for saving. Only direct children of the root frame are looked at, so a table inside
    // another frame isn't found.
    for (QTextFrame *frame : editor.QTextEdit::document()->rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    }
    return nullptr;
}

// The table in the same notation (formulas shown after "="; covered cells left out), or "none".
QString gridOf(NoteEditor &editor)
{
    QTextTable *table = tableOf(editor);
    if (!table)
        return QStringLiteral("none");
    QStringList rows;
    for (int row = 0; row < table->rows(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            // cellAt() returns the spanning cell for each position it covers. With "x^2|y/z",
            // position (1, 0) gives back "x", whose own row is 0, so it is skipped and not listed
            // twice.
            if (cell.row() != row || cell.column() != column)
                continue;
            const QTextCharFormat format = cell.format();
            // Only the cell's first paragraph is read; further ones would go unnoticed by the
            // comparisons.
            QString text = cell.firstCursorPosition().block().text();
            if (format.boolProperty(TextProperty::CellHeader))
                text.prepend(u'#');
            if (cell.rowSpan() > 1)
                text += u'^' + QString::number(cell.rowSpan());
            // A cell without a formula yields an empty string here, so its text stays as it is.
            text += format.stringProperty(TextProperty::CellFormula);
            cells.append(text);
        }
        rows.append(cells.join(u'|'));
    }
    return rows.join(u'/');
}

// Looks the table up afresh on each call, since an earlier item or an undo may have replaced it. A
// failed check in here is recorded but returns only from this helper; the calling test goes on to
// its next line.
void trigger(NoteEditor &editor, int row, int column, const QString &item)
{
    QTextTable *table = tableOf(editor);
    QVERIFY(table);
    QMenu menu;
    editor.tableMenu(menu, table, table->cellAt(row, column));
    for (QAction *action : menu.actions()) {
        if (action->text() == item) {
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no item ") + item));
}

} // namespace

class TestTableMenu : public QObject {
    Q_OBJECT

private slots:
    void items_data()
    {
        QTest::addColumn<QByteArray>("grid");
        QTest::addColumn<bool>("headerChecked");
        QTest::newRow("header row") << QByteArray("#h1|#h2/a|b") << true;
        QTest::newRow("no header") << QByteArray("h1|h2/a|b") << false;
        // The second cell alone is a header, which tells a check of the first cell from a check
        // for a header anywhere in the row.
        QTest::newRow("header elsewhere only") << QByteArray("h1|#h2/a|b") << false;
    }

    // The items come after what the menu already holds; Header Row shows whether the first cell is a
    // header.
    void items()
    {
        QFETCH(QByteArray, grid);
        QFETCH(bool, headerChecked);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(tableJson(grid))));
        QMenu menu;
        menu.addAction(QStringLiteral("Copy"));
        menu.addSeparator();
        // Opened on a body cell, so the Header Row state has to come from the table's first cell
        // and not from the clicked one.
        editor.tableMenu(menu, tableOf(editor), tableOf(editor)->cellAt(1, 1));
        QStringList texts;
        for (QAction *action : menu.actions())
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(texts, (QStringList{"Copy", "-", "Insert Row Above", "Insert Row Below",
                                     "Insert Column Left", "Insert Column Right", "-", "Delete Row",
                                     "Delete Column", "-", "Move Row Up", "Move Row Down", "Move Column Left",
                                     "Move Column Right", "Sort Ascending", "Sort Descending", "-",
                                     "Insert Formula", "AutoSum", "Header Row", "-", "Delete Table"}));
        // The texts were gathered one per action, separators included, so an index into one list
        // fits the other.
        QAction *header = menu.actions().at(texts.indexOf(QStringLiteral("Header Row")));
        QVERIFY(header->isCheckable());
        QCOMPARE(header->isChecked(), headerChecked);
    }

    void structure_data()
    {
        QTest::addColumn<QByteArray>("grid");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected");
        QTest::newRow("row above") << QByteArray("#h1|#h2/a|b") << 1 << 0 << "Insert Row Above"
                                   << "#h1|#h2/|/a|b";
        // The new row is plain even at the top, and the old header row moves down with its header
        // cells.
        QTest::newRow("row above the header") << QByteArray("#h1|#h2/a|b") << 0 << 1 << "Insert Row Above"
                                              << "|/#h1|#h2/a|b";
        QTest::newRow("row below") << QByteArray("#h1|#h2/a|b") << 1 << 1 << "Insert Row Below"
                                   << "#h1|#h2/a|b/|";
        // "x" covers rows 0 and 1, so the new row goes in below row 1. Placed directly below row 0
        // it would fall inside the span.
        QTest::newRow("row below a cell spanning two rows")
            << QByteArray("x^2|y/z/w|v") << 0 << 0 << "Insert Row Below"
            << "x^2|y/z/|/w|v";
        QTest::newRow("column left continues the header")
            << QByteArray("#h1|#h2/a|b") << 1 << 0 << "Insert Column Left"
            << "#|#h1|#h2/|a|b";
        QTest::newRow("column right continues the header")
            << QByteArray("#h1|#h2/a|b") << 0 << 1 << "Insert Column Right"
            << "#h1|#h2|#/a|b|";
        QTest::newRow("column without header") << QByteArray("h1|h2/a|b") << 0 << 0 << "Insert Column Right"
                                               << "h1||h2/a||b";
        QTest::newRow("delete row") << QByteArray("#h1|#h2/a|b") << 0 << 0 << "Delete Row"
                                    << "a|b";
        // The last row can't be deleted: the table stays as it is, and the same holds for the last
        // column.
        QTest::newRow("delete the only row") << QByteArray("a|b") << 0 << 0 << "Delete Row"
                                             << "a|b";
        QTest::newRow("delete column") << QByteArray("#h1|#h2/a|b") << 1 << 1 << "Delete Column"
                                       << "#h1/a";
        QTest::newRow("delete the only column") << QByteArray("a/b") << 1 << 0 << "Delete Column"
                                                << "a/b";
        QTest::newRow("header row off") << QByteArray("#h1|#h2/a|b") << 1 << 1 << "Header Row"
                                        << "h1|h2/a|b";
        // A mixed row counts as off because its first cell is plain, so the item makes the whole
        // row headers instead of flipping each cell.
        QTest::newRow("header row on") << QByteArray("h1|#h2/a|b") << 1 << 1 << "Header Row"
                                       << "#h1|#h2/a|b";
        QTest::newRow("delete table") << QByteArray("#h1|#h2/a|b") << 1 << 1 << "Delete Table"
                                      << "none";
    }

    // Each item is one undo step.
    void structure()
    {
        QFETCH(QByteArray, grid);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, item);
        QFETCH(QString, expected);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(
            editorfixture::docJson(para("before") + "," + tableJson(grid) + "," + para("after"))));
        const QString before = gridOf(editor);
        trigger(editor, row, column, item);
        QCOMPARE(gridOf(editor), expected);
        // Where the item changes nothing there is no step to take back, so the undo check is left
        // out.
        if (expected == before)
            return;
        // The changed table must still convert to a document that can be saved.
        QVERIFY(editor.document(nullptr).has_value());
        editor.undo();
        QCOMPARE(gridOf(editor), before);
    }

    // Deleting the table leaves the paragraphs around it as they were.
    void deleteTableKeepsNeighbours()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(
            editorfixture::docJson(para("before") + "," + tableJson("a|b") + "," + para("after"))));
        trigger(editor, 0, 0, QStringLiteral("Delete Table"));
        // An empty paragraph left in the table's place would show up as a second line break.
        QCOMPARE(editor.toPlainText(), QStringLiteral("before\nafter"));
        QVERIFY(editor.document(nullptr).has_value());
    }

    // Formulas keep pointing at their cells, and one undo brings back both the column and the
    // formula as it was.
    void formulasFollowColumns()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(tableJson("1|2|3=A1+B1"))));
        trigger(editor, 0, 0, QStringLiteral("Insert Column Left"));
        // The new column becomes A, so A1 and B1 move on to B1 and C1 while the result stays 3.
        QCOMPARE(gridOf(editor), QStringLiteral("|1|2|3=B1+C1"));
        editor.undo();
        QCOMPARE(gridOf(editor), QStringLiteral("1|2|3=A1+B1"));
        trigger(editor, 0, 1, QStringLiteral("Delete Column"));
        // The result follows at once: the lost reference is an error.
        QCOMPARE(gridOf(editor), QStringLiteral("1|#REF!=A1+#REF!"));
    }

    // A read-only editor changes nothing.
    void readOnly()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(tableJson("#h1|#h2/a|b"))));
        editor.setReadOnly(true);
        // The items run on one editor and are compared once at the end. They must still be listed
        // in the menu when read-only, as trigger() fails on a missing one.
        for (const char *item :
             {"Insert Row Above", "Insert Column Left", "Delete Row", "Header Row", "Delete Table"})
            trigger(editor, 1, 1, item);
        QCOMPARE(gridOf(editor), QStringLiteral("#h1|#h2/a|b"));
    }
};

VELM_TEST_MAIN(TestTableMenu)

#include "tst_tablemenu.moc"

} // namespace tst_tablemenu
