#include "editor/core/text/blockformat.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/textproperty.h"

#include <QMenu>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace velm::editor {

namespace {

using velm::formulas::TableEdit;

TableEdit tableEdit(TableEdit::Kind kind, int index)
{
    TableEdit edit;
    edit.kind = kind;
    edit.index = index;
    edit.count = 1;
    return edit;
}

bool isHeader(QTextTable *table, int row, int column)
{
    return table->cellAt(row, column).format().boolProperty(TextProperty::CellHeader);
}

// A cell made by an insertion starts plain: no formula, not covered, an empty paragraph.
void prepareNewCell(QTextTable *table, int row, int column, bool header, const Style &style)
{
    QTextTableCell cell = table->cellAt(row, column);
    if (!cell.isValid() || cell.row() != row || cell.column() != column)
        return;
    QTextTableCellFormat format = cell.format().toTableCellFormat();
    format.clearProperty(TextProperty::CellCovered);
    format.clearProperty(TextProperty::CellFormula);
    format.clearProperty(TextProperty::CellFormulaText);
    format.setProperty(TextProperty::CellHeader, header);
    if (header)
        format.setBackground(QBrush(style.codeBackground));
    else
        format.clearBackground();
    cell.setFormat(format);
    QTextCursor at = cell.firstCursorPosition();
    QTextBlockFormat blockFormat = at.blockFormat();
    const velm::blocks::Block plain;
    writeBlock(blockFormat, plain);
    at.setBlockFormat(applyBlockLayout(blockFormat, plain, style));
    applyBlockFormat(at, at.block(), style);
}

} // namespace

void NoteEditor::insertTableRow(QTextTable *table, int row)
{
    if (!table || isReadOnly() || row < 0 || row > table->rows())
        return;
    tableEditing().structuralEdit(table, tableEdit(TableEdit::Kind::insertRows, row), [&] {
        table->insertRows(row, 1);
        for (int column = 0; column < table->columns(); ++column)
            prepareNewCell(table, row, column, false, currentStyle);
    });
}

void NoteEditor::insertTableColumn(QTextTable *table, int column)
{
    if (!table || isReadOnly() || column < 0 || column > table->columns())
        return;
    tableEditing().structuralEdit(table, tableEdit(TableEdit::Kind::insertColumns, column), [&] {
        table->insertColumns(column, 1);
        // A new column continues a header row: it looks at the first-row cell beside it.
        const int neighbour = column == 0 && table->columns() > 1 ? 1 : 0;
        const bool header = column != neighbour && isHeader(table, 0, neighbour);
        for (int row = 0; row < table->rows(); ++row)
            prepareNewCell(table, row, column, row == 0 && header, currentStyle);
    });
}

void NoteEditor::deleteTableRow(QTextTable *table, int row)
{
    if (!table || isReadOnly() || table->rows() <= 1 || row < 0 || row >= table->rows())
        return;
    tableEditing().structuralEdit(table, tableEdit(TableEdit::Kind::deleteRows, row),
                                  [&] { table->removeRows(row, 1); });
}

void NoteEditor::deleteTableColumn(QTextTable *table, int column)
{
    if (!table || isReadOnly() || table->columns() <= 1 || column < 0 || column >= table->columns())
        return;
    tableEditing().structuralEdit(table, tableEdit(TableEdit::Kind::deleteColumns, column),
                                  [&] { table->removeColumns(column, 1); });
}

void NoteEditor::toggleHeaderRow(QTextTable *table)
{
    if (!table || isReadOnly())
        return;
    const bool header = !isHeader(table, 0, 0);
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    for (int column = 0; column < table->columns(); ++column) {
        QTextTableCell cell = table->cellAt(0, column);
        if (cell.row() != 0 || cell.column() != column)
            continue;
        QTextTableCellFormat format = cell.format().toTableCellFormat();
        format.setProperty(TextProperty::CellHeader, header);
        if (header)
            format.setBackground(QBrush(currentStyle.codeBackground));
        else
            format.clearBackground();
        cell.setFormat(format);
        for (auto it = cell.begin(); !it.atEnd(); ++it) {
            if (it.currentBlock().isValid())
                applyBlockFormat(cursor, it.currentBlock(), currentStyle);
        }
    }
    cursor.endEditBlock();
}

void NoteEditor::deleteTable(QTextTable *table)
{
    if (!table || isReadOnly())
        return;
    QTextDocument *text = QTextEdit::document();
    const int first = table->firstPosition() - 1;
    const int last = std::min(table->lastPosition() + 1, text->characterCount() - 1);
    const QTextBlock after = text->findBlock(last);
    const QTextBlockFormat blockFormat = after.blockFormat();
    const QTextCharFormat charFormat = after.charFormat();
    QTextCursor cursor(text);
    cursor.beginEditBlock();
    cursor.setPosition(first);
    cursor.setPosition(last, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.insertBlock(blockFormat, charFormat);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void NoteEditor::tableMenu(QMenu &menu, QTextTable *table, const QTextTableCell &cell)
{
    if (!table || !cell.isValid())
        return;
    const int row = cell.row();
    const int column = cell.column();
    const int rowSpan = cell.rowSpan();
    const int columnSpan = cell.columnSpan();
    // The table may go away while the menu is open; a guarded pointer notices.
    const QPointer<QTextTable> guarded(table);
    auto live = [guarded]() -> QTextTable * { return guarded.data(); };
    auto add = [&](const QString &text, auto action) {
        connect(menu.addAction(text), &QAction::triggered, this, [live, action] {
            if (QTextTable *current = live())
                action(current);
        });
    };
    add(tr("Insert Row Above"), [this, row](QTextTable *t) { insertTableRow(t, row); });
    add(tr("Insert Row Below"), [this, row, rowSpan](QTextTable *t) { insertTableRow(t, row + rowSpan); });
    add(tr("Insert Column Left"), [this, column](QTextTable *t) { insertTableColumn(t, column); });
    add(tr("Insert Column Right"),
        [this, column, columnSpan](QTextTable *t) { insertTableColumn(t, column + columnSpan); });
    menu.addSeparator();
    add(tr("Delete Row"), [this, row](QTextTable *t) { deleteTableRow(t, row); });
    add(tr("Delete Column"), [this, column](QTextTable *t) { deleteTableColumn(t, column); });
    menu.addSeparator();
    QAction *header = menu.addAction(tr("Header Row"));
    header->setCheckable(true);
    header->setChecked(isHeader(table, 0, 0));
    connect(header, &QAction::triggered, this, [this, live] {
        if (QTextTable *current = live())
            toggleHeaderRow(current);
    });
    menu.addSeparator();
    add(tr("Delete Table"), [this](QTextTable *t) { deleteTable(t); });
    menu.addSeparator();
    tableEditing().addMenuItems(menu, table, cell);
}

} // namespace velm::editor
