#include "editor/core/text/blockformat.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/tables/tableprogress.h"
#include "editor/core/text/letgo.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textdocument.h"
#include "tables/formulas/cellupkeep.h"
#include "editor/core/text/textproperty.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <optional>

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
    return BandedTable(table).cellAt(row, column).format().boolProperty(TextProperty::CellHeader);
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

// Qt reports taking away a first row that is one empty cell as a change that ends where
// the table now begins, and its layout then passes the table over: it keeps the old rows, and a paint
// reads cells past the last row and crashes. The table's own format set again, in the same edit
// block, reports the change over the whole table, on undo and redo too; the table is laid out again
// after a removal anyway.
void layOutAgainAfterFirstRemoved(QTextTable *table)
{
    table->setFormat(table->format());
}

// Qt takes a column off a cell that spans across the column taken away once for every row the cell
// covers, down to one column: a cell of several rows and columns loses more than the one column and
// leaves holes in the rows below its first, which its layout crashes on. Such a cell is split to its
// first row first, so that Qt meets it once, and merged again over its rows afterwards.
// Qt also gives the paragraph before each cell it takes away (the end of the cell before it, a
// band's joint) the block format of that cell's last paragraph: an empty cell beside a list taken
// away would show its bullet. Those paragraphs keep their formats.
void removeColumnKeepingSpans(QTextTable *table, int column)
{
    struct Spanning {
        int row;
        int rows;
        int column;
        int columns;
    };
    QList<Spanning> spanning;
    for (int row = 0; row < table->rows(); ++row) {
        const QTextTableCell cell = table->cellAt(row, column);
        if (cell.row() == row && cell.rowSpan() > 1 && cell.columnSpan() > 1)
            spanning.append({row, cell.rowSpan(), cell.column(), cell.columnSpan()});
    }
    // The cells that go: those one column wide at the column, each once.
    QList<QTextTableCell> going;
    for (int row = 0; row < table->rows(); ++row) {
        const QTextTableCell cell = table->cellAt(row, column);
        if (cell.isValid() && cell.row() == row && cell.columnSpan() == 1)
            going.append(cell);
    }
    struct Kept {
        QTextCursor at;
        QTextBlockFormat blockFormat;
    };
    QList<Kept> kept;
    for (const QTextTableCell &cell : std::as_const(going)) {
        const int before = cell.firstPosition() - 1;
        // A paragraph that goes too keeps nothing.
        const bool alsoGoing = std::any_of(going.begin(), going.end(), [&](const QTextTableCell &other) {
            return other != cell && before >= other.firstPosition() - 1 && before <= other.lastPosition();
        });
        if (before < 0 || alsoGoing)
            continue;
        QTextCursor at(table->document());
        at.setPosition(before);
        kept.append({at, at.blockFormat()});
    }
    for (const Spanning &cell : std::as_const(spanning))
        table->splitCell(cell.row, cell.column, 1, cell.columns);
    table->removeColumns(column, 1);
    for (const Spanning &cell : std::as_const(spanning))
        table->mergeCells(cell.row, cell.column, cell.rows, cell.columns - 1);
    // Their character formats stay: that of a cell's first paragraph is the cell's own.
    for (Kept &paragraph : kept) {
        if (paragraph.at.blockFormat() != paragraph.blockFormat)
            paragraph.at.setBlockFormat(paragraph.blockFormat);
    }
}

// Qt gives the paragraph before a table the format of the first row's paragraph when it takes that
// row away; between two bands that paragraph is their joint, whose formats are put back.
class KeptJoint {
public:
    explicit KeptJoint(QTextTable *band)
    {
        const BandedTable whole(band);
        if (!whole.isBanded() || band == whole.first())
            return;
        at = QTextCursor(band->document());
        at.setPosition(band->firstPosition() - 1);
        blockFormat = at.blockFormat();
        charFormat = at.blockCharFormat();
    }
    void restore()
    {
        if (at.isNull() || !isBandJoint(blockFormat))
            return;
        if (at.blockFormat() != blockFormat)
            at.setBlockFormat(blockFormat);
        if (at.blockCharFormat() != charFormat)
            at.setBlockCharFormat(charFormat);
    }

private:
    QTextCursor at;
    QTextBlockFormat blockFormat;
    QTextCharFormat charFormat;
};

// The node of a table without merged cells whose node holds every cell where it stands, with a
// column put in or taken away as rowsWithColumnChanged gives its rows. None when the table is not
// such a table.
std::optional<QJsonObject> nodeWithColumnChanged(const QJsonObject &node, int columns, int rows,
                                                 const TableEdit &edit, bool header)
{
    if (velm::formulas::hasMergedCells(node))
        return std::nullopt;
    const QString contentKey = QStringLiteral("content");
    const QJsonArray content = node.value(contentKey).toArray();
    if (content.size() != rows)
        return std::nullopt;
    for (const QJsonValue &row : content) {
        if (row.toObject().value(contentKey).toArray().size() != columns)
            return std::nullopt;
    }
    QJsonObject changed = node;
    changed.insert(contentKey, rowsWithColumnChanged(content, 0, rows, columns, edit, header));
    return changed;
}

} // namespace

QJsonArray rowsWithColumnChanged(const QJsonArray &content, qsizetype from, qsizetype count, int columns,
                                 const TableEdit &edit, bool header)
{
    const QString contentKey = QStringLiteral("content");
    const QString attrsKey = QStringLiteral("attrs");
    const QString widthKey = QStringLiteral("colwidth");
    const bool inserting = edit.kind == TableEdit::Kind::insertColumns;
    const qsizetype rows = content.size();
    QJsonArray changed;
    for (qsizetype r = from; r < std::min(rows, from + count); ++r) {
        QJsonObject row = content.at(r).toObject();
        QJsonArray cells = row.value(contentKey).toArray();
        if (inserting) {
            // The width of the cell Qt puts the new one before: the next row's first cell past the
            // last column, none in the last row.
            QJsonValue width(QJsonValue::Null);
            if (edit.index < columns || r + 1 < rows) {
                const QJsonArray source =
                    content.at(edit.index < columns ? r : r + 1).toObject().value(contentKey).toArray();
                width = source.at(edit.index < columns ? edit.index : 0)
                            .toObject()
                            .value(attrsKey)
                            .toObject()
                            .value(widthKey);
                if (width.isUndefined())
                    width = QJsonValue(QJsonValue::Null);
            }
            QJsonObject cell = velm::formulas::newCell(r == 0 && header);
            QJsonObject attrs = cell.value(attrsKey).toObject();
            attrs.insert(widthKey, width);
            cell.insert(attrsKey, attrs);
            cells.insert(edit.index, cell);
        } else {
            cells.removeAt(edit.index);
        }
        row.insert(contentKey, cells);
        changed.append(row);
    }
    return changed;
}

// Rows and columns count across the whole table a band is part of. A row goes into or out of the
// band holding it, which Qt lays out alone; no cell spans across a band's edge, so the band takes
// the row as the whole table would. Columns go into or out of every band.
void NoteEditor::insertTableRow(QTextTable *table, int row)
{
    const BandedTable whole(table);
    if (!table || isReadOnly() || row < 0 || row > whole.rows())
        return;
    // A row at the end goes into the last band.
    auto [band, inside] = whole.locate(row);
    if (!band) {
        band = whole.bands().last();
        inside = band->rows();
    }
    const int place = whole.firstPosition();
    KeptJoint joint(band);
    // clang 14 can't capture structured bindings, so the lambda takes copies of them.
    tableEditing().structuralEdit(band, tableEdit(TableEdit::Kind::insertRows, row), [&, band = band, inside = inside] {
        band->insertRows(inside, 1);
        joint.restore();
        for (int column = 0; column < band->columns(); ++column)
            prepareNewCell(band, inside, column, false, currentStyle);
    });
    if (whole.isBanded())
        tableEditing().keepBandsInSize(place);
}

// A column runs through every band, and how Qt changes the spans of merged cells as a column goes
// in or out depends on the rows around them. No span crosses a band's edge, so each band can take
// the column as the whole table would: a table without merged cells changes on its node, one with
// them band by band in place, the bands holding them read back. Failing both, the table takes the
// column on a whole copy of itself and is banded again from the copy: the table the command makes
// of it held whole.
bool NoteEditor::changeColumnsOnWholeCopy(QTextTable *table, const TableEdit &edit,
                                          const std::function<void(QTextTable *)> &change)
{
    const BandedTable whole(table);
    if (!whole.isBanded())
        return false;
    // Every band is made again: a large table shows its progress from the command's start on.
    TableProgress progress = tableEditing().wholeTableProgress();
    // Most tables change on their node alone, read from the bands as they were last read.
    if (columnsChangeOnTheNode &&
        (edit.kind == TableEdit::Kind::insertColumns || edit.kind == TableEdit::Kind::deleteColumns)) {
        const velm::blocks::Block block = tableToBlock(table, &progress, blockRecords());
        const QJsonObject node = block.node.toObject();
        progress.stopIfDue();
        const bool header = isHeader(whole.first(), 0, 0);
        // The node changed and its formulas rewritten on a thread of their own while the window paints.
        const std::optional<QJsonObject> changed =
            computeWithSteps(&progress, [node, columns = whole.columns(), rows = whole.rows(), edit, header] {
                std::optional<QJsonObject> done = nodeWithColumnChanged(node, columns, rows, edit, header);
                if (done)
                    done = velm::formulas::rewriteTable(*done, edit);
                return done;
            });
        if (changed && columnsInPlace &&
            tableEditing().changeColumnInBands(table, block, node, *changed, edit, &progress, change))
            return true;
        if (changed) {
            tableEditing().rebuildBands(table, *changed, false, &progress);
            return true;
        }
        if (columnsInPlace && TableEditing::mergedColumnsInPlace &&
            tableEditing().changeMergedColumnInBands(table, block, node, edit, &progress, change))
            return true;
    }
    QTextDocument scratch;
    QTextCursor cursor(&scratch);
    QTextTable *copy = insertTableCopy(cursor, table, currentStyle, &progress);
    // Qt's change of the whole copy holds the window a while of its own.
    progress.stopIfDue();
    change(copy);
    progress.stopIfDue();
    QJsonObject changed = tableToBlock(copy, &progress).node.toObject();
    progress.stopIfDue();
    // The formulas rewritten on a thread of their own while the window paints.
    QJsonObject rewritten =
        computeWithSteps(&progress, [changed, edit] { return velm::formulas::rewriteTable(changed, edit); });
    tableEditing().rebuildBands(table, rewritten, false, &progress);
    // What the rewritten node shares with the read one goes with the read one's rows.
    rewritten = QJsonObject();
    letGoInSteps(std::move(changed), &progress);
    return true;
}

void NoteEditor::insertTableColumn(QTextTable *table, int column)
{
    const BandedTable whole(table);
    if (!table || isReadOnly() || column < 0 || column > whole.columns())
        return;
    // A new column continues a header row, which the first cell of the first row tells.
    const bool header = isHeader(whole.first(), 0, 0);
    const auto insert = [&](QTextTable *copy) {
        // Where Qt puts a new cell at the end of a band, in the whole table it goes before the next
        // band's first cell and takes that cell's format (its width among it): so it does here.
        const QList<QTextTable *> bands = BandedTable(copy).bands();
        const qsizetype place = bands.indexOf(copy);
        QTextTable *next = place >= 0 && place + 1 < bands.size() ? bands.at(place + 1) : nullptr;
        QTextCursor lastCell;
        if (next) {
            lastCell = QTextCursor(copy->document());
            lastCell.setPosition(copy->cellAt(copy->lastPosition()).firstPosition());
            // An empty last cell's first position is where Qt puts the new one.
            lastCell.setKeepPositionOnInsert(true);
        }
        copy->insertColumns(column, 1);
        if (next) {
            QTextTableCell last = copy->cellAt(copy->lastPosition());
            if (last.isValid() && last.firstPosition() != lastCell.position())
                last.setFormat(next->cellAt(0, 0).format());
        }
        for (int row = 0; row < copy->rows(); ++row)
            prepareNewCell(copy, row, column, row == 0 && header && BandedTable(copy).first() == copy,
                           currentStyle);
    };
    if (changeColumnsOnWholeCopy(table, tableEdit(TableEdit::Kind::insertColumns, column), insert))
        return;
    tableEditing().structuralEdit(table, tableEdit(TableEdit::Kind::insertColumns, column), [&] { insert(table); });
}

void NoteEditor::deleteTableRow(QTextTable *table, int row)
{
    const BandedTable whole(table);
    if (!table || isReadOnly() || whole.rows() <= 1 || row < 0 || row >= whole.rows())
        return;
    const auto [band, inside] = whole.locate(row);
    // Qt takes a table away with its last row, and with it the band's place in the stack.
    if (band->rows() == 1) {
        tableEditing().deleteOnlyRowOfBand(table, row);
        return;
    }
    const int place = whole.firstPosition();
    KeptJoint joint(band);
    tableEditing().structuralEdit(band, tableEdit(TableEdit::Kind::deleteRows, row), [&, band = band, inside = inside] {
        band->removeRows(inside, 1);
        if (inside == 0)
            layOutAgainAfterFirstRemoved(band);
        joint.restore();
    });
    if (whole.isBanded())
        tableEditing().keepBandsInSize(place);
}

void NoteEditor::deleteTableColumn(QTextTable *table, int column)
{
    const BandedTable whole(table);
    if (!table || isReadOnly() || whole.columns() <= 1 || column < 0 || column >= whole.columns())
        return;
    if (changeColumnsOnWholeCopy(table, tableEdit(TableEdit::Kind::deleteColumns, column),
                                 [column](QTextTable *copy) { removeColumnKeepingSpans(copy, column); }))
        return;
    tableEditing().structuralEdit(table, tableEdit(TableEdit::Kind::deleteColumns, column),
                                  [&] { removeColumnKeepingSpans(table, column); });
}

void NoteEditor::toggleHeaderRow(QTextTable *table)
{
    // The header row is the first band's.
    table = BandedTable(table).first();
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
    const BandedTable whole(table);
    const int first = whole.firstPosition() - 1;
    const int last = std::min(whole.lastPosition() + 1, text->characterCount() - 1);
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
    const int row = BandedTable(table).tableRow(table, cell.row());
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
    // Moving, sorting and formulas belong with the structure above, before what changes the whole table.
    tableEditing().addMenuItems(menu, table, cell);
    QAction *header = menu.addAction(tr("Header Row"));
    header->setCheckable(true);
    header->setChecked(isHeader(table, 0, 0));
    connect(header, &QAction::triggered, this, [this, live] {
        if (QTextTable *current = live())
            toggleHeaderRow(current);
    });
    menu.addSeparator();
    add(tr("Delete Table"), [this](QTextTable *t) { deleteTable(t); });
}

} // namespace velm::editor
