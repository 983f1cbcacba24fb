// Cells copied with their formulas and pasted back into tables: the program's own cell format
// (formulas as they stood, with where they came from), a fragment, HTML, RTF and tab-separated
// text on copy; on paste the cell format, a one-table fragment, a formula text waiting in the
// formula bar, and spreadsheet HTML that carries formulas.
#include "editor/core/tables/tableediting.h"
#include "editor/core/tables/tableprogress.h"
#include "editor/core/text/tablebands.h"

#include "document/blockconversion.h"
#include "document/json.h"
#include "document/parse.h"
#include "document/schema.h"
#include "editor/core/clipboard/fragmentcopy.h"
#include "editor/core/clipboard/pastecommands.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "exporting/htmlpage.h"
#include "exporting/rtfwriter.h"
#include "importing/html/importer.h"
#include "importing/tabseparatedpaste.h"
#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/structure.h"
#include "tables/formulas/tablejson.h"
#include "tables/formulawidgets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace velm::editor {

namespace {

// Clipboard JSON from any program is read no deeper than the editor's own fragments.
constexpr int clipboardDepthLimit = 192;
// Measured in UTF-16 units after trimming. A longer text that starts with an equals sign does not
// open the formula bar and is left to the editor's ordinary paste.
constexpr qsizetype longestPastedFormula = 2000;

const QString rowKey = QStringLiteral("row");
const QString columnKey = QStringLiteral("column");
const QString rowsKey = QStringLiteral("rows");
const QString contentKey = QStringLiteral("content");
const QString typeKey = QStringLiteral("type");

// The HTML and RTF writers take blocks, so the table's JSON is wrapped here as a node block before
// copySelection hands it to them.
velm::blocks::Block tableBlock(const QJsonObject &table)
{
    velm::blocks::Block block;
    block.kind = velm::blocks::BlockKind::node;
    block.node = velm::blocks::BlockNode(table);
    return block;
}

// A missing, non-numeric or negative origin counts as 0.
int originOf(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Zero also stands for NaN and for numbers at or beyond the two limits added together, which
    // keeps the cast to int in range. Fractions are cut off, so 3.7 gives 3.
    return number > 0 && number < double(velm::doc::kMaxTableRows + velm::doc::kMaxRowColumns) ? int(number) : 0;
}

// The row and column say where the first copied cell stood in its source table. They are real
// positions for the program's own cell format and 0, 0 for a fragment, whose formulas were already
// moved to its first cell.
velm::formulas::CopiedCells copiedFrom(const QJsonObject &table, int row, int column)
{
    velm::formulas::CopiedCells copied;
    for (const auto &cells : velm::formulas::tableGrid(table))
        copied.rows.push_back(cells);
    copied.sourceRow = row;
    copied.sourceColumn = column;
    return copied;
}

} // namespace

QString TableEditing::tableCellsMimeType()
{
    // copySelection writes under this name and paste looks for it, so a change here makes cells
    // copied by a program with the old name arrive only through the fragment.
    return QStringLiteral("application/x-velmora-table-cells+json");
}

// Takes an array of rows, each an array of cell nodes, wraps it as a document holding one table
// and puts that through the document parser. What comes back is the table node read from the
// parsed document, not the input, and nullopt when anything is refused. Both clipboard formats
// that carry cells go through here.
std::optional<QJsonObject> TableEditing::tableFromRows(const QJsonArray &rows)
{
    // Refused on the arrays themselves, before any cell is built: a table holds at most this much.
    if (rows.isEmpty() || rows.size() > velm::doc::kMaxTableRows)
        return std::nullopt;
    QJsonArray wrapped;
    for (const QJsonValue &row : rows) {
        // One bad row refuses the whole table: skipping it would move the rows below it up and
        // away from the positions their formulas count from.
        if (!row.isArray() || row.toArray().isEmpty() || row.toArray().size() > velm::doc::kMaxRowColumns)
            return std::nullopt;
        wrapped.append(QJsonObject{{typeKey, QStringLiteral("tableRow")}, {contentKey, row}});
    }
    const QJsonObject document{
        {typeKey, QStringLiteral("doc")},
        {contentKey, QJsonArray{QJsonObject{{typeKey, QStringLiteral("table")}, {contentKey, wrapped}}}}};
    const velm::doc::ParseResult parsed = velm::doc::parse(document);
    if (!parsed.document)
        return std::nullopt;
    const velm::blocks::BlockList blocks = velm::blocks::fromDocument(*parsed.document);
    if (blocks.size() != 1 || blocks.front().objectType() != QLatin1String("table"))
        return std::nullopt;
    return blocks.front().node.toObject();
}

// Builds the clipboard data for selected cells, or for one formula cell whose whole content is
// selected. Null means the selection is not of that kind, or that it holds merged cells. The
// returned object has no parent, so it belongs to the caller.
QMimeData *TableEditing::copySelection() const
{
    const QTextCursor cursor = editor->textCursor();
    // Cells selected across bands may leave the editor's cursor in an empty focus cell.
    if ((!cursor.hasSelection() && !crossSelection) || entry)
        return nullptr;
    QTextTable *table = cursor.currentTable();
    if (!table)
        return nullptr;
    // Rows count in the one table, across its bands: Qt's cell selection counts in its band, and a
    // selection across bands is the editor's own.
    int firstRow = -1;
    int rowCount = 0;
    int firstColumn = -1;
    int columnCount = 0;
    if (const std::optional<CellRange> range = selectedCells()) {
        table = range->table;
        firstRow = range->firstRow;
        rowCount = range->rows;
        firstColumn = range->firstColumn;
        columnCount = range->columns;
    } else {
        QTextCursor at(editor->QTextEdit::document());
        // Both ends of the selection must lie in the cursor's own table; text running into or out
        // of it is not a copy of cells.
        at.setPosition(cursor.selectionStart());
        const bool startIn = at.currentTable() == table;
        at.setPosition(cursor.selectionEnd());
        if (!startIn || at.currentTable() != table)
            return nullptr;
        const QTextTableCell cell = table->cellAt(cursor.selectionStart());
        // Selected text in a cell without a formula has nothing special to carry, so it is not
        // handled here.
        if (!cell.isValid() || !cell.format().hasProperty(TextProperty::CellFormula))
            return nullptr;
        // An empty cell has equal first and last positions and counts as whole. A selection of
        // only part of a formula's shown result does not.
        const bool whole = cell.firstPosition() == cell.lastPosition() ||
                           (cursor.selectionStart() == cell.firstPosition() &&
                            cursor.selectionEnd() == cell.lastPosition());
        if (!whole)
            return nullptr;
        firstRow = BandedTable(table).tableRow(table, cell.row());
        firstColumn = cell.column();
        rowCount = 1;
        columnCount = 1;
    }

    const BandedTable wholeTable(table);
    const QJsonObject json = tableJson(table);
    const velm::formulas::TableGrid cells = velm::formulas::tableGrid(json);
    const int tableFirstRow = firstRow;
    QJsonArray rows;
    QStringList lines;
    velm::formulas::TableGrid moved;
    for (int r = firstRow; r < firstRow + rowCount; ++r) {
        QJsonArray rowCells;
        std::vector<QJsonObject> movedRow;
        QStringList fields;
        // Row r counts through the whole table, while cellAt counts within one band, so each row
        // is looked up anew; a copied range may run from one band into the next.
        const auto [band, inside] = wholeTable.locate(r);
        if (!band)
            return nullptr;
        for (int c = firstColumn; c < firstColumn + columnCount; ++c) {
            // Inside a merged cell, cellAt returns the cell that covers the position, whose row or
            // column then differs from the one asked for. Any merged cell in the range ends the
            // copy, as the rows could no longer be a plain rectangle.
            const QTextTableCell textCell = band->cellAt(inside, c);
            if (textCell.row() != inside || textCell.column() != c || textCell.rowSpan() != 1 ||
                textCell.columnSpan() != 1)
                return nullptr;
            // A position with no cell in the node is copied as an empty one, so each row keeps
            // columnCount cells and later columns do not slide left.
            QJsonObject cell = velm::formulas::newCell(false);
            if (const auto index = gridIndexOf(band, inside, c); index && size_t(index->first) < cells.size() &&
                                                                 size_t(index->second) < cells[size_t(index->first)].size())
                cell = cells[size_t(index->first)][size_t(index->second)];
            // The program's own format gets the cell untouched, formula included, since the origin
            // stored beside it lets paste work out the move. The shifted version below is for the
            // fragment, HTML and RTF, which carry no origin.
            rowCells.append(cell);
            fields.append(velm::tsv::field(velm::formulas::cellPlainText(cell)));

            // The fragment starts at the table's first cell, so its formulas move with it; one
            // that would point above or left of the block keeps only the text it showed.
            std::optional<QString> formula = velm::formulas::cellFormula(cell);
            // For a block starting at row 2, column 1, a reference to the cell at row 2, column 1
            // becomes row 0, column 0. A reference to column 0 would land at -1, which shows up as
            // the error text tested for below.
            if (formula)
                formula = velm::formulas::offsetFormula(*formula, -tableFirstRow, -firstColumn);
            const bool keep = formula && !formula->contains(QLatin1String("#REF!"));
            movedRow.push_back(velm::formulas::setCellAttr(
                cell, QStringLiteral("formula"), keep ? std::optional<QJsonValue>(*formula) : std::nullopt));
        }
        rows.append(rowCells);
        moved.push_back(movedRow);
        lines.append(fields.join(u'\t'));
    }

    auto *data = new QMimeData;
    data->setData(tableCellsMimeType(),
                  QJsonDocument(QJsonObject{{rowKey, tableFirstRow}, {columnKey, firstColumn}, {rowsKey, rows}})
                      .toJson(QJsonDocument::Compact));
    const QJsonObject tableNode =
        velm::formulas::writeGrid(QJsonObject{{typeKey, QStringLiteral("table")}}, moved);
    data->setData(fragmentMimeType(), velm::json::compact(fragmentObject(QJsonArray{tableNode})));
    const std::vector<velm::blocks::Block> blocks{tableBlock(tableNode)};
    data->setHtml(velm::html::clipboardFragment(blocks, {}));
    const QByteArray rtf = velm::rtf::fromBlocks(blocks, true, {});
    // The same bytes go out under two names, because programs differ in which one they ask for.
    data->setData(velm::rtf::windowsMimeType(), rtf);
    data->setData(QStringLiteral("text/rtf"), rtf);
    data->setText(lines.join(u'\n'));
    return data;
}

// Tries the cell format, then a fragment, then a formula text, and takes the first that can be
// read. True means the paste is dealt with, even if only by a message; false leaves it to the
// editor's ordinary paste.
bool TableEditing::paste(const QMimeData *source)
{
    if (!source || editor->isReadOnly() || entry)
        return false;
    QTextCursor cursor = editor->textCursor();
    QTextTable *table = cursor.currentTable();
    if (!table)
        return pasteSpreadsheetHtml(source);

    int firstRow = -1;
    int rowCount = 0;
    int firstColumn = -1;
    int columnCount = 0;
    cursor.selectedTableCells(&firstRow, &rowCount, &firstColumn, &columnCount);
    // Cells selected across bands: copied cells go in from the selection's first cell.
    const std::optional<BandSelection> across = crossSelection && crossSelection->table ? crossSelection : std::nullopt;
    // Qt leaves firstRow at -1 when no cells are selected, so a value of 0 or more means a cell
    // selection within one band.
    const bool cellsSelected = firstRow >= 0 || across;
    const QTextTableCell cell = table->cellAt(cursor.position());
    if (!cell.isValid())
        return false;
    // Rows count across the whole table a band is part of.
    int targetRow = BandedTable(table).tableRow(table, firstRow >= 0 ? firstRow : cell.row());
    int targetColumn = firstRow >= 0 ? firstColumn : cell.column();
    if (across) {
        table = across->table;
        // The anchor may lie below or to the right of the focus: a selection dragged from row 7 up
        // to row 3 still pastes from row 3.
        targetRow = std::min(across->anchor.row, across->focus.row);
        targetColumn = std::min(across->anchor.column, across->focus.column);
    }
    const bool wholeCell = cellsSelected || cell.firstPosition() == cell.lastPosition() ||
                           (cursor.selectionStart() == cell.firstPosition() &&
                            cursor.selectionEnd() == cell.lastPosition());

    std::optional<velm::formulas::CopiedCells> copied;
    if (wholeCell && source->hasFormat(tableCellsMimeType())) {
        // JSON that does not parse, or rows that tableFromRows refuses, leave copied empty, and
        // the fragment is tried next.
        const auto value = velm::json::parse(source->data(tableCellsMimeType()), clipboardDepthLimit);
        if (value && value->isObject()) {
            const QJsonObject object = value->toObject();
            if (const auto rows = tableFromRows(object.value(rowsKey).toArray()))
                copied = copiedFrom(*rows, originOf(object, rowKey), originOf(object, columnKey));
        }
    }
    const bool hasFragment = source->hasFormat(fragmentMimeType());
    if (!copied && hasFragment) {
        const auto value = velm::json::parse(source->data(fragmentMimeType()), clipboardDepthLimit);
        if (value && value->isObject()) {
            QJsonArray tables;
            bool other = false;
            for (const QJsonValue &item : value->toObject().value(contentKey).toArray()) {
                const QJsonObject node = item.toObject();
                const QString type = node.value(typeKey).toString();
                if (type == QLatin1String("table"))
                    tables.append(node);
                else if (type != QLatin1String("paragraph") || !node.value(contentKey).toArray().isEmpty())
                    other = true;
            }
            if (tables.size() == 1 && !other) {
                QJsonArray rows;
                for (const QJsonValue &row : tables.first().toObject().value(contentKey).toArray())
                    rows.append(row.toObject().value(contentKey));
                // The origin is 0, 0 because copySelection has already shifted a fragment's
                // formulas to count from its first cell.
                if (const auto found = tableFromRows(rows))
                    copied = copiedFrom(*found, 0, 0);
            }
        }
    }

    if (copied) {
        // Declared out here so that it outlives both the reading and the writing of the table,
        // which share the steps pointer.
        std::optional<TableProgress> progress;
        WorkSteps *steps = bandedTableProgress(progress, table);
        const QJsonObject json = tableJson(table, steps);
        const velm::formulas::PasteResult pasted =
            velm::formulas::pasteCells(json, *copied, targetRow, targetColumn, conventions);
        if (!pasted.table) {
            // Nothing fitted inside the table's limits: say so, and change nothing.
            if (!pasted.message.isEmpty()) {
                formulaBar->setMessage(pasted.message, true);
                return true;
            }
            return false;
        }
        // Writing the new table may replace the text table, so the pointer is not used afterwards;
        // the table is found again from its first position.
        const int place = BandedTable(table).firstPosition();
        if (!applyTableJson(table, json, *pasted.table, steps))
            return false;
        selectCell(tableStartingAt(place), targetRow, targetColumn);
        // Shown after the selection moved, which refreshes the bar.
        if (!pasted.message.isEmpty()) {
            placeFormulaBar();
            formulaBar->setMessage(pasted.message, true);
        }
        return true;
    }

    if (across) {
        // As over a cell selection of one table, the editor's paste replaces what the cells hold.
        clearBandCells(*across);
        return false;
    }
    // Only a caret in an empty cell or a cell's fully selected content gets here, not a cell
    // selection. Trimming comes first, so a line break at the end of the copied text does not
    // count as a second line. A lone equals sign is too short, and an inner tab or line break
    // means several cells rather than one formula.
    if (wholeCell && !cellsSelected && source->hasText() && !hasFragment) {
        const QString text = source->text().trimmed();
        if (text.startsWith(u'=') && text.size() >= 2 && text.size() <= longestPastedFormula &&
            !text.contains(u'\n') && !text.contains(u'\r') && !text.contains(u'\t'))
            return beginFormula(table, cell, text, int(text.size()), 0, true);
    }
    return false;
}

// Handles a paste outside any table. All refusals come before the cursor is touched, so a false
// return leaves the editor as it was for the ordinary paste.
bool TableEditing::pasteSpreadsheetHtml(const QMimeData *source)
{
    if (!source->hasHtml())
        return false;
    const QString html = source->html();
    // A plain text search, done first so that ordinary HTML is turned away before the costlier
    // origin check and import.
    if (!html.contains(QLatin1String("data-sheets-formula")))
        return false;
    if (!velm::html::spreadsheetOrigin(source->formats(), html, source->data(QStringLiteral("text/rtf"))))
        return false;
    const velm::blocks::BlockList blocks = velm::html::importFragment(html, {});
    std::optional<velm::blocks::Block> table;
    for (const velm::blocks::Block &block : blocks) {
        // Only the first table is kept. A second one falls through to the check below, is not a
        // paragraph, and refuses the paste, as does any paragraph with text.
        if (!table && block.kind == velm::blocks::BlockKind::node && block.objectType() == QLatin1String("table")) {
            table = block;
            continue;
        }
        if (block.kind != velm::blocks::BlockKind::paragraph || !block.plainText().isEmpty())
            return false;
    }
    if (!table || !velm::formulas::hasFormulas(table->node.toObject()))
        return false;
    QTextCursor cursor = editor->textCursor();
    cursor.clearSelection();
    // The table goes in after the paragraph's text instead of splitting it at the caret.
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor->setTextCursor(cursor);
    // The insertion puts the table into the paragraph's containers; inside a list it continues
    // the list item rather than starting a new one.
    const velm::blocks::Block here = readBlock(cursor.block().blockFormat());
    if (!here.levels.isEmpty()) {
        // Only the innermost level decides: a paragraph directly in a list item gives true, one in
        // another container inside that item gives false.
        table->continuation = velm::blocks::isListKind(here.levels.back().kind);
    }
    editor->insertBlocksAtCursor({*table});
    return true;
}

} // namespace velm::editor
