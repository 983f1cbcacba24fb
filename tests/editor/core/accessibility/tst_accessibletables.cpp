// Tables as a screen reader walks them: cells with spans, headers and formulas, selection by
// rows and columns, the cell the caret enters spoken aloud, and cells pressed during formula entry.
#include "../tables/tablefixture.h"
#include "accessiblefixture.h"

#include "platform/announcements.h"
#include "tables/formulas/describe.h"
#include "tables/formulas/tablejson.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textdocument.h"
#include "tests/testmain.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTextFrame>
#include <QTextTable>

namespace tst_accessibletables {

using tablefixture::Shown;

namespace {

// Gives the first child of the editor's accessible object that has the table role, or null when
// there is none. A child may itself be null, so it is tested before its role is read.
QAccessibleInterface *tableInterface(velm::editor::NoteEditor &editor)
{
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&editor);
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface *child = root->child(i); child && child->role() == QAccessible::Table)
            return child;
    return nullptr;
}

// Reading also clears the record, so each call gives only what was announced since the one before,
// and a test has to call it after each move it wants to check by itself.
QStringList announced()
{
    QStringList texts;
    for (const velm::platform::RecordedAnnouncement &each : velm::platform::recordedAnnouncements())
        texts << each.message;
    velm::platform::clearRecordedAnnouncements();
    return texts;
}

} // namespace

// Each test builds its note from a short notation: " / " parts rows, "|" parts cells, "#" marks a
// header, "{2x1}" spans two columns, and "~" gives the value a formula cell already holds. With
// true as the second argument, the lines "before" and "after" stand around the table. The tests
// then ask the table's accessible interfaces, compare the answers with the editor's cursor and
// document, and read spoken messages through announced().
class TestAccessibleTables : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void spanGivesOneCellForTheSpannedPlaces();
    void tableDescribesItsSize_data();
    void tableDescribesItsSize();
    void headersNameTheirColumns();
    void selectingRowsAndColumns();
    void formulaCellSaysItsValueAndFormula();
    void namesReadInTurnAgreeWithEachCellReadAlone();
    void cellActionsMoveTheCaret();
    void cellsFollowRowsAddedAndRemoved();
    void announcesTheCellTheCaretEnters();
    void announcesNothingWithoutAClient();
    void pressDuringFormulaEntryInsertsAReference();
    void bandedTableIsOneTable();
};

// Qt Test calls this after each test and each data row. The client flag and the recorded messages
// outlive a test, and a failed check returns early, so resetting them here keeps one test from
// changing the next.
void TestAccessibleTables::cleanup()
{
    accessiblefixture::setClientActive(false);
    velm::platform::clearRecordedAnnouncements();
}

void TestAccessibleTables::spanGivesOneCellForTheSpannedPlaces()
{
    Shown shown(QStringLiteral("{2x1}a|c / d|e|f / g|h|i"));
    QAccessibleInterface *table = tableInterface(shown.editor);
    QVERIFY(table);
    // Three rows of three places make nine, and the span covers two of them with one cell.
    QCOMPARE(table->childCount(), 8);
    QAccessibleTableInterface *grid = table->tableInterface();
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(grid->columnCount(), 3);
    // Interfaces are compared by pointer here, so asking twice for the same cell must give the
    // same object.
    QCOMPARE(grid->cellAt(0, 1), grid->cellAt(0, 0));
    QAccessibleTableCellInterface *first = grid->cellAt(0, 0)->tableCellInterface();
    QCOMPARE(first->columnExtent(), 2);
    QCOMPARE(first->rowExtent(), 1);
    QCOMPARE(grid->cellAt(0, 2)->text(QAccessible::Value), QStringLiteral("c"));
    QCOMPARE(grid->cellAt(2, 1)->tableCellInterface()->rowIndex(), 2);
    QCOMPARE(grid->cellAt(2, 1)->tableCellInterface()->columnIndex(), 1);
    QCOMPARE(grid->cellAt(2, 1)->parent(), table);
    // One past the last row and a negative column both give null, not the nearest cell.
    QVERIFY(!grid->cellAt(3, 0));
    QVERIFY(!grid->cellAt(0, -1));
    // The index counts cells, not grid places: the first row has only a and c, at 0 and 1, so d is
    // at 2.
    QCOMPARE(table->indexOfChild(grid->cellAt(1, 0)), 2);
    // Hit testing finds the cell under the point.
    const QRect cellRect = grid->cellAt(1, 2)->rect();
    // An empty rectangle would make the hit test below say nothing about the cell.
    QVERIFY(!cellRect.isEmpty());
    QCOMPARE(table->childAt(cellRect.center().x(), cellRect.center().y()), grid->cellAt(1, 2));
}

void TestAccessibleTables::tableDescribesItsSize_data()
{
    QTest::addColumn<QString>("notation");
    QTest::addColumn<QString>("description");
    // One of each needs the singular in both parts of the description.
    QTest::newRow("one by one") << QStringLiteral("a") << QStringLiteral("1 row, 1 column");
    QTest::newRow("three by two") << QStringLiteral("a|b / c|d / e|f") << QStringLiteral("3 rows, 2 columns");
}

void TestAccessibleTables::tableDescribesItsSize()
{
    QFETCH(QString, notation);
    QFETCH(QString, description);
    Shown shown(notation, true);
    QAccessibleInterface *table = tableInterface(shown.editor);
    QVERIFY(table);
    QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Table"));
    QCOMPARE(table->text(QAccessible::Description), description);
    // The lists are compared in order, so the menu action has to come before the focus action.
    QCOMPARE(table->actionInterface()->actionNames(),
             (QStringList{QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::setFocusAction()}));
    // A range of the text reads a table's cells as lines, never its frame marks, the same as the
    // whole text does.
    QAccessibleInterface *editor = QAccessible::queryAccessibleInterface(&shown.editor);
    QAccessibleTextInterface *text = editor->textInterface();
    const QString whole = text->text(0, text->characterCount());
    QCOMPARE(whole, editor->text(QAccessible::Value));
    QVERIFY2(whole.startsWith(QLatin1String("before\na\n")) && whole.endsWith(QLatin1String("\nafter")),
             qPrintable(whole));
    // The count must belong to the same text that text() returns, or offsets found in one would
    // miss in the other.
    QCOMPARE(whole.size(), text->characterCount());
    // Focusing the table as a whole puts the caret at the start of its first cell.
    table->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    QCOMPARE(shown.editor.textCursor().position(), shown.table()->cellAt(0, 0).firstPosition());
}

void TestAccessibleTables::headersNameTheirColumns()
{
    Shown shown(QStringLiteral("#Name|#Age / Ada|36"));
    QAccessibleTableInterface *grid = tableInterface(shown.editor)->tableInterface();
    QCOMPARE(grid->columnDescription(0), QStringLiteral("Name"));
    QCOMPARE(grid->columnDescription(1), QStringLiteral("Age"));
    // The table has columns 0 and 1, so 2 is out of range and gives an empty description.
    QCOMPARE(grid->columnDescription(2), QString());
    QCOMPARE(grid->rowDescription(1), QString());
    QCOMPARE(grid->cellAt(0, 0)->role(), QAccessible::ColumnHeader);
    QCOMPARE(grid->cellAt(1, 1)->role(), QAccessible::Cell);
    QCOMPARE(grid->cellAt(1, 1)->tableCellInterface()->columnHeaderCells(), QList{grid->cellAt(0, 1)});
    // A header cell doesn't list itself as its own header.
    QVERIFY(grid->cellAt(0, 1)->tableCellInterface()->columnHeaderCells().isEmpty());
    QVERIFY(grid->cellAt(1, 1)->tableCellInterface()->rowHeaderCells().isEmpty());

    Shown single(QStringLiteral("#Only|#Row"));
    // Here the only row is marked as a header and has no cells under it, so it describes no
    // column.
    QCOMPARE(tableInterface(single.editor)->tableInterface()->columnDescription(0), QString());
}

void TestAccessibleTables::selectingRowsAndColumns()
{
    Shown shown(QStringLiteral("a|b / c|d / e|f"));
    QAccessibleTableInterface *grid = tableInterface(shown.editor)->tableInterface();
    QVERIFY(grid->selectRow(1));
    QCOMPARE(grid->selectedRows(), QList<int>{1});
    // A column counts as selected only when all its cells are. One row out of three selects two
    // cells but no whole column.
    QCOMPARE(grid->selectedColumns(), QList<int>());
    QCOMPARE(grid->selectedCellCount(), 2);
    QCOMPARE(grid->selectedCells(), (QList{grid->cellAt(1, 0), grid->cellAt(1, 1)}));
    QVERIFY(grid->cellAt(1, 0)->tableCellInterface()->isSelected());
    QVERIFY(grid->cellAt(1, 1)->state().selected);
    QVERIFY(!grid->cellAt(0, 0)->tableCellInterface()->isSelected());
    // Column 0 has just one cell in the selection, so there is no column to unselect. The call
    // returns false and row 1 stays selected.
    QVERIFY(!grid->unselectColumn(0));
    QVERIFY(grid->isRowSelected(1));
    QVERIFY(grid->unselectRow(1));
    // The grid works on the editor's own selection, so unselecting the only row leaves the text
    // cursor with none.
    QVERIFY(!shown.editor.textCursor().hasSelection());
    QVERIFY(grid->selectColumn(1));
    QCOMPARE(grid->selectedColumns(), QList<int>{1});
    QCOMPARE(grid->selectedCellCount(), 3);
    // Rows run from 0 to 2. A call with a place outside the table returns false and leaves the
    // earlier selection as it was.
    QVERIFY(!grid->selectRow(3));
    QVERIFY(!grid->selectColumn(-1));
    QCOMPARE(grid->selectedColumns(), QList<int>{1});
}

void TestAccessibleTables::formulaCellSaysItsValueAndFormula()
{
    // A2 and A3 hold 1 and 2, so the formula in A4, row 3 counted from 0, has the value 3.
    Shown shown(QStringLiteral("#Amount / 1 / 2 / =SUM(A2:A3)~3"));
    QAccessibleInterface *cell = tableInterface(shown.editor)->tableInterface()->cellAt(3, 0);
    QVERIFY(cell);
    QCOMPARE(cell->text(QAccessible::Value), QStringLiteral("3"));
    const QString name = cell->text(QAccessible::Name);
    QVERIFY2(name.contains(QLatin1String("3")), qPrintable(name));
    // The expected words come from describeFormula() itself, so they can change there without
    // touching this test. The next check makes sure that they aren't just the formula as typed.
    QCOMPARE(cell->text(QAccessible::Description), velm::formulas::describeFormula(QStringLiteral("=SUM(A2:A3)")));
    QVERIFY(cell->text(QAccessible::Description) != QLatin1String("=SUM(A2:A3)"));
    // A plain cell is named by its text and has no description.
    QAccessibleInterface *plain = tableInterface(shown.editor)->tableInterface()->cellAt(1, 0);
    QCOMPARE(plain->text(QAccessible::Name), QStringLiteral("1"));
    QCOMPARE(plain->text(QAccessible::Description), QString());
}

// The names of a whole table read one after another come from one reading of it; each must
// equal the cell read alone from the table as it stands, also after a typed change.
void TestAccessibleTables::namesReadInTurnAgreeWithEachCellReadAlone()
{
    // The held values follow from one another: B2 is 1*2 = 2, B3 is 2+3 = 5 and B4 is 2+5 = 7.
    Shown shown(QStringLiteral("#Item|Cost / 1|=A2*2~2 / 3|=B2+A3~5 / 4|=SUM(B2:B3)~7"));
    QAccessibleTableInterface *grid = tableInterface(shown.editor)->tableInterface();
    QVERIFY(grid);
    // Reads all names row by row and holds each against the value worked out for that cell alone
    // from the table as it is now. Returns the names, or at the first difference a list of
    // "mismatch" and the two texts, which the caller prints.
    const auto namesAgree = [&] {
        const QJsonObject table = velm::editor::tableToBlock(shown.table()).node.toObject();
        QStringList names;
        for (int r = 0; r < grid->rowCount(); ++r) {
            for (int c = 0; c < grid->columnCount(); ++c) {
                const QString name = grid->cellAt(r, c)->text(QAccessible::Name);
                const std::optional<QString> alone = velm::formulas::cellValueText(table, r, c, tablefixture::point);
                // A cell for which cellValueText() gives nothing isn't compared, but its name is
                // still listed, so the places in the list stay in step with the grid.
                if (alone && name != *alone)
                    return QStringList{QStringLiteral("mismatch"), name, *alone};
                names << name;
            }
        }
        return names;
    };
    const QStringList before = namesAgree();
    QVERIFY2(before.first() != QLatin1String("mismatch"), qPrintable(before.join(u'|')));
    shown.putCursor(1, 0);
    QTextCursor cursor = shown.editor.textCursor();
    // The selection runs to the end of the cell's line, so the typed 5 replaces the 1 and doesn't
    // join it.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    shown.editor.setTextCursor(cursor);
    QTest::keyClicks(&shown.editor, QStringLiteral("5"));
    shown.settle();
    // With 5 in A2, the formula in B2 gives 10.
    QCOMPARE(shown.cell(1, 1), QStringLiteral("10"));
    const QStringList after = namesAgree();
    QVERIFY2(after.first() != QLatin1String("mismatch"), qPrintable(after.join(u'|')));
    QCOMPARE(after.size(), before.size());
    // The list has two names for each row, so B2, in row 1 and column 1, is at 1*2+1 = 3.
    QVERIFY(after.at(3) != before.at(3));
    QVERIFY2(after.at(3).contains(QLatin1String("10")), qPrintable(after.at(3)));
}

void TestAccessibleTables::cellActionsMoveTheCaret()
{
    Shown shown(QStringLiteral("a|b / c|d"), true);
    QAccessibleInterface *cell = tableInterface(shown.editor)->tableInterface()->cellAt(1, 1);
    QCOMPARE(cell->actionInterface()->actionNames(),
             (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::setFocusAction()}));
    // Active means that the caret is in the cell, so this has to be false before the press for the
    // check after it to mean anything.
    QVERIFY(!cell->state().active);
    cell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(shown.editor.textCursor().position(), shown.table()->cellAt(1, 1).firstPosition());
    QVERIFY(cell->state().active);
    QVERIFY(cell->state().editable);
    shown.editor.setReadOnly(true);
    // The same interface, obtained before the change, has to answer from the editor's present
    // state.
    QVERIFY(cell->state().readOnly);
}

void TestAccessibleTables::cellsFollowRowsAddedAndRemoved()
{
    Shown shown(QStringLiteral("a|b / c|d"));
    QAccessibleInterface *table = tableInterface(shown.editor);
    QAccessibleInterface *kept = table->tableInterface()->cellAt(0, 1);
    QAccessibleInterface *dropped = table->tableInterface()->cellAt(1, 1);
    // The id is taken while the cell still exists, because the last check can't go through the
    // interface itself.
    const QAccessible::Id droppedId = QAccessible::uniqueId(dropped);
    shown.table()->removeRows(1, 1);
    QCOMPARE(table->childCount(), 2);
    // A cell outside the removed row keeps its interface, so a client that holds it doesn't lose
    // its place.
    QCOMPARE(table->tableInterface()->cellAt(0, 1), kept);
    // Right after the removal the interface can still be called, but it is invalid and its name is
    // empty.
    QVERIFY(!dropped->isValid());
    QVERIFY(dropped->text(QAccessible::Name).isEmpty());
    // Once events have run, the dropped interface is no longer registered. Only its id may be used
    // from here on, not the pointer.
    QCoreApplication::processEvents();
    QVERIFY(!QAccessible::accessibleInterface(droppedId));
}

void TestAccessibleTables::announcesTheCellTheCaretEnters()
{
    Shown shown(QStringLiteral("1|2 / 3|4 / 5|=A1+B1~3"), true);
    accessiblefixture::setClientActive(true);
    // Clears whatever was recorded before, so the first list holds only the message for entering
    // the table.
    velm::platform::clearRecordedAnnouncements();
    shown.putCursor(0, 0);
    // Coming from outside the table, the message starts with its size and then gives the place,
    // counted from 1.
    QCOMPARE(announced(), QStringList{QStringLiteral("Table, 3 rows, 2 columns, row 1, column 1")});
    // Within the cell: nothing new to say.
    QTest::keyClick(&shown.editor, Qt::Key_End);
    QCOMPARE(announced(), QStringList());
    // The caret is at the end of the first cell, so one step right enters the next. The move stays
    // in the table, so its size isn't said again.
    QTest::keyClick(&shown.editor, Qt::Key_Right);
    QCOMPARE(announced(), QStringList{QStringLiteral("Row 1, column 2")});
    shown.putCursor(2, 1);
    const QStringList formula = announced();
    // A formula cell gives a single message that has more after the place. Only the start is
    // pinned here.
    QCOMPARE(formula.size(), 1);
    QVERIFY2(formula.constFirst().startsWith(QLatin1String("Row 3, column 2, ")), qPrintable(formula.constFirst()));
    // A selection says nothing.
    QTextCursor selecting = shown.editor.textCursor();
    // The anchor stays in the last cell while the position goes to the first, which makes a
    // selection across cells.
    selecting.setPosition(shown.table()->cellAt(0, 0).firstPosition(), QTextCursor::KeepAnchor);
    shown.editor.setTextCursor(selecting);
    QCOMPARE(announced(), QStringList());
    // Leaving is silent; coming back names the table again.
    QTextCursor after(shown.editor.document());
    after.movePosition(QTextCursor::End);
    shown.editor.setTextCursor(after);
    QCOMPARE(announced(), QStringList());
    shown.putCursor(1, 0);
    QCOMPARE(announced(), QStringList{QStringLiteral("Table, 3 rows, 2 columns, row 2, column 1")});
}

void TestAccessibleTables::announcesNothingWithoutAClient()
{
    Shown shown(QStringLiteral("a|b / c|d"), true);
    velm::platform::clearRecordedAnnouncements();
    shown.putCursor(0, 0);
    shown.putCursor(0, 1);
    QCOMPARE(announced(), QStringList());
    // A client that arrives hears the next change only, without the table part.
    accessiblefixture::setClientActive(true);
    // The caret is already in this cell, so no cell is entered and nothing is said.
    shown.putCursor(0, 1);
    QCOMPARE(announced(), QStringList());
    shown.putCursor(1, 1);
    // The table part is left out because the caret was in the table before the client arrived: the
    // place is followed even while nobody listens.
    QCOMPARE(announced(), QStringList{QStringLiteral("Row 2, column 2")});
    // Nor while the editor is hidden.
    shown.editor.hide();
    shown.putCursor(0, 0);
    QCOMPARE(announced(), QStringList());
}

void TestAccessibleTables::pressDuringFormulaEntryInsertsAReference()
{
    Shown shown(QStringLiteral("1|2 / 3|"));
    shown.putCursor(1, 1);
    QVERIFY(shown.tables().startFormula());
    const int caret = shown.editor.textCursor().position();
    QAccessibleTableInterface *grid = tableInterface(shown.editor)->tableInterface();
    // While a formula is being entered, its cell is named by its address: column 1 and row 1 are
    // B2.
    QCOMPARE(grid->cellAt(1, 1)->text(QAccessible::Name), QStringLiteral("Formula in B2"));
    const QString before = shown.field()->text();
    // In formula entry a press adds the cell's reference to the field. At other times the same
    // action moves the caret, so the checks below make sure that the caret stays and the entry
    // stays open.
    grid->cellAt(0, 0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY2(shown.field()->text().contains(QLatin1String("A1")), qPrintable(shown.field()->text()));
    QVERIFY(shown.field()->text() != before);
    QCOMPARE(shown.editor.textCursor().position(), caret);
    QVERIFY(shown.tables().formulaEntry());
    // Outside formula entry the other cells keep their own names.
    QCOMPARE(grid->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("2"));
}

// A table the editor holds in bands is one table to a screen reader: one table object, its rows
// counted across the bands, the same cells with the same names and values, a column selected
// over the band edges, and the caret moving from one band into the next named as a move within it.
void TestAccessibleTables::bandedTableIsOneTable()
{
    QStringList lines;
    // Row 3, for example, is "3|=A4*2~6|c3": its number, a formula that doubles it with the value
    // already filled in, and a plain text.
    for (int r = 0; r < 12; ++r)
        lines << QStringLiteral("%1|=A%2*2~%3|c%1").arg(r).arg(r + 1).arg(2 * r);
    const QString notation = lines.join(QStringLiteral(" / "));
    // Builds the table with the given band size and writes down as strings everything a screen
    // reader could ask, in a fixed order, so that two runs can be compared as lists.
    const auto answers = [&](int bandRows) {
        // Both settings are globals. They are changed only while the note is built and put back at
        // once, before the early return below can be reached.
        const int savedRows = std::exchange(velm::editor::tableBandRows, bandRows);
        // The table's 12 rows are above this minimum of 8, so the band size alone decides between
        // the two runs.
        const int savedMin = std::exchange(velm::editor::bandedTableMinRows, 8);
        Shown shown(notation, true);
        velm::editor::tableBandRows = savedRows;
        velm::editor::bandedTableMinRows = savedMin;
        QStringList seen;
        int frames = 0;
        for (QTextFrame *frame : shown.editor.QTextEdit::document()->rootFrame()->childFrames())
            frames += qobject_cast<QTextTable *>(frame) ? 1 : 0;
        // This entry tells whether the document really holds several tables. Without it, a run
        // that made no bands would pass unnoticed.
        seen << QStringLiteral("frames %1").arg(frames > 1 ? "many" : "one");
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&shown.editor);
        int tables = 0;
        // Counts the table children instead of stopping at the first, as tableInterface() does,
        // because bands must not show up as tables of their own.
        for (int i = 0; i < root->childCount(); ++i)
            if (QAccessibleInterface *child = root->child(i); child && child->role() == QAccessible::Table)
                ++tables;
        seen << QString::number(tables);
        QAccessibleInterface *table = tableInterface(shown.editor);
        if (!table)
            return seen;
        seen << table->text(QAccessible::Description) << QString::number(table->childCount());
        QAccessibleTableInterface *grid = table->tableInterface();
        seen << QString::number(grid->rowCount()) << QString::number(grid->columnCount());
        for (int r = 0; r < grid->rowCount(); ++r) {
            for (int c = 0; c < grid->columnCount(); ++c) {
                QAccessibleInterface *cell = grid->cellAt(r, c);
                if (!cell) {
                    // A missing cell leaves a mark in the list, so it shows up as a difference and
                    // isn't passed over.
                    seen << QStringLiteral("no cell");
                    continue;
                }
                QAccessibleTableCellInterface *place = cell->tableCellInterface();
                seen << cell->text(QAccessible::Name) << cell->text(QAccessible::Value)
                     << cell->text(QAccessible::Description)
                     << QStringLiteral("%1,%2").arg(place->rowIndex()).arg(place->columnIndex());
            }
        }
        grid->selectColumn(1);
        seen << QString::number(grid->selectedCellCount()) << QString::number(grid->selectedColumnCount())
             << QString::number(grid->isColumnSelected(1));
        // The client is turned on only now, so that the messages recorded are those of the two
        // moves below.
        accessiblefixture::setClientActive(true);
        velm::platform::clearRecordedAnnouncements();
        // With three rows to a band, row 2 is the last of the first band, and the Down key then
        // crosses into the next.
        shown.putCursor(2, 1);
        seen << announced();
        QTest::keyClick(&shown.editor, Qt::Key_Down);
        seen << announced();
        // Turned off again so that the second run builds its note without a client, as the first
        // did.
        accessiblefixture::setClientActive(false);
        return seen;
    };
    QStringList whole = answers(0);
    QStringList banded = answers(3);
    // The frames entry is the one answer that has to differ, so it is taken off both lists before
    // they are compared.
    QCOMPARE(whole.takeFirst(), QStringLiteral("frames one"));
    QCOMPARE(banded.takeFirst(), QStringLiteral("frames many"));
    QCOMPARE(whole.at(0), QStringLiteral("1"));
    // After that, the list starts with the number of tables, the description, the number of cells
    // and the number of rows, so the rows are at 3.
    QCOMPARE(whole.at(3), QStringLiteral("12"));
    // The last message is for the move from row 2 to row 3, spoken as row 4. Its formula gives 3*2
    // = 6. It has no table size, since the caret never left the table.
    QCOMPARE(whole.last(), QStringLiteral("Row 4, column 2, 6, formula: A4 times 2"));
    QCOMPARE(banded, whole);
}

VELM_TEST_MAIN(TestAccessibleTables)

#include "tst_accessibletables.moc"

} // namespace tst_accessibletables
