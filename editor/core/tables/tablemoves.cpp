// Whole-table changes: moving and sorting rows and columns, writing a changed table node back into
// the text table as one undo step, and keeping formula results current after every change.
#include "editor/core/tables/tableediting.h"
#include "editor/core/tables/tableprogress.h"

#include "document/pageruns.h"
#include "document/text.h"
#include "editor/companions/highlight/codehighlighter.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/bandlayout.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/recompute.h"
#include "tables/formulas/rewrite.h"
#include "tables/formulas/structure.h"
#include "tables/formulas/tablejson.h"
#include "tables/formulawidgets.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTimer>
#include <QtGui/private/qtextdocument_p.h>

#include <future>
#include <memory>
#include <unordered_map>

namespace velm::editor {

namespace {

constexpr double formulaTopMargin = 54;
constexpr double plainTopMargin = 6;

// Restores the flag on the way out of a write, whatever path leaves it.
class ApplyingScope {
public:
    explicit ApplyingScope(bool &flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~ApplyingScope() { m_flag = m_old; }
    ApplyingScope(const ApplyingScope &) = delete;
    ApplyingScope &operator=(const ApplyingScope &) = delete;

private:
    bool &m_flag;
    bool m_old;
};

// Formula cells whose result was typed over hold text now.
void dropFormulas(QTextTable *table, const QList<TablePosition> &cells)
{
    for (const TablePosition &at : cells) {
        QTextTableCell cell = table->cellAt(at.row, at.column);
        QTextTableCellFormat format = cell.format().toTableCellFormat();
        format.clearProperty(TextProperty::CellFormula);
        format.clearProperty(TextProperty::CellFormulaText);
        cell.setFormat(format);
    }
}

// Every cell of a table without merged cells stands at its own row and column of the node: no
// cell spans several places, and no row the node leaves out (one of covered cells without text)
// comes before one it holds.
bool cellsInTheirPlaces(QTextTable *table)
{
    bool rowLeftOut = false;
    for (int r = 0; r < table->rows(); ++r) {
        for (int c = 0; c < table->columns(); ++c) {
            if (!cellStartsAt(table, r, c))
                return false;
        }
        const bool held = !tableRowCells(table, r).isEmpty();
        if (held && rowLeftOut)
            return false;
        rowLeftOut = rowLeftOut || !held;
    }
    return true;
}

} // namespace

QJsonObject TableEditing::tableJson(QTextTable *table, WorkSteps *steps) const
{
    return tableToBlock(table, steps, editor->blockRecords()).node.toObject();
}

WorkSteps *TableEditing::bandedTableProgress(std::optional<TableProgress> &progress, QTextTable *table)
{
    // A table held in bands is a large one: reading it, ordering its rows and writing them back
    // take long enough to show that the command is at work, and the window paints meanwhile.
    if (!BandedTable(table).isBanded())
        return nullptr;
    return &progress.emplace(editor, tr("Table"), tr("Changing the table\u2026"), &changingWhole);
}

bool TableEditing::moveRow(QTextTable *table, int row, int delta)
{
    if (entry)
        commitFormula(stay);
    if (!table)
        return false;
    std::optional<TableProgress> progress;
    WorkSteps *steps = bandedTableProgress(progress, table);
    const QJsonObject json = tableJson(table, steps);
    const int target = row + delta;
    const int headerRows = velm::formulas::hasHeaderRow(json) ? 1 : 0;
    std::optional<QJsonObject> moved;
    if (row >= headerRows && target >= headerRows)
        moved = computeWithSteps(steps, [json, row, target, conventions = conventions] {
            return velm::formulas::moveRows(json, row, 1, target, conventions);
        });
    if (!moved) {
        beep();
        return false;
    }
    QTextCursor cursor = editor->textCursor();
    const BandedTable whole(table);
    const int keepColumn =
        cursor.currentTable() && whole.bands().contains(cursor.currentTable()) ? cursor.currentTable()->cellAt(cursor).column() : 0;
    const int place = whole.firstPosition();
    if (!applyTableJson(table, json, *moved, steps))
        return false;
    table = tableStartingAt(place);
    selectCell(table, target, std::min(BandedTable(table).columns() - 1, keepColumn));
    return true;
}

bool TableEditing::moveColumn(QTextTable *table, int column, int delta)
{
    if (entry)
        commitFormula(stay);
    if (!table)
        return false;
    std::optional<TableProgress> progress;
    WorkSteps *steps = bandedTableProgress(progress, table);
    const QJsonObject json = tableJson(table, steps);
    const int target = column + delta;
    const std::optional<QJsonObject> moved = velm::formulas::moveColumns(json, column, 1, target, conventions);
    if (!moved) {
        beep();
        return false;
    }
    QTextCursor cursor = editor->textCursor();
    const BandedTable whole(table);
    QTextTable *current = cursor.currentTable();
    const int keepRow =
        current && whole.bands().contains(current) ? whole.tableRow(current, current->cellAt(cursor).row()) : 0;
    const int place = whole.firstPosition();
    if (!applyTableJson(table, json, *moved, steps))
        return false;
    table = tableStartingAt(place);
    selectCell(table, std::min(BandedTable(table).rows() - 1, keepRow), target);
    return true;
}

bool TableEditing::sortByColumn(QTextTable *table, int column, bool ascending)
{
    if (entry)
        commitFormula(stay);
    if (!table)
        return false;
    std::optional<TableProgress> progress;
    WorkSteps *steps = bandedTableProgress(progress, table);
    const QJsonObject json = tableJson(table, steps);
    const BandedTable whole(table);
    if (sortCopiesCells && whole.isBanded())
        return sortCopyingCells(table, json, column, ascending, steps);
    std::optional<velm::formulas::SortedRows> sorted = computeWithSteps(
        steps, [json, column, ascending, conventions = conventions] {
            return velm::formulas::sortRowsWithGrids(json, column, ascending, conventions);
        });
    if (!sorted) {
        beep();
        return false;
    }
    if (!sorted->changed)
        return true;
    if (!sorted->withGrids || !whole.isBanded())
        return applyTableJson(table, json, sorted->table, steps);
    return applyToBands(table, sorted->table, sorted->before, sorted->after, true, steps);
}

bool TableEditing::sortCopyingCells(QTextTable *table, const QJsonObject &json, int column, bool ascending,
                                    WorkSteps *steps)
{
    const BandedTable whole(table);
    // The sort tells the rows' order as soon as it knows it and goes on to the formulas; one
    // that ends without telling tells no order.
    auto told = std::make_shared<std::promise<std::vector<int>>>();
    std::future<std::vector<int>> order = told->get_future();
    std::future<std::optional<velm::formulas::SortedRows>> sorting =
        std::async(std::launch::async, [json, column, ascending, conventions = conventions, told] {
            bool given = false;
            const auto tell = [&](const std::vector<int> &from) {
                told->set_value(from);
                given = true;
            };
            try {
                std::optional<velm::formulas::SortedRows> sorted =
                    velm::formulas::sortRowsWithGrids(json, column, ascending, conventions, tell);
                if (!given)
                    told->set_value({});
                return sorted;
            } catch (...) {
                if (!given)
                    told->set_value({});
                throw;
            }
        });
    // Meanwhile the cells are read as they stand; once the order is known, the cells of the rows
    // that move are copied from the rows they come from while the sort computes.
    CellSources sources = readCellSources(whole, steps);
    waitWithSteps(steps, order);
    sources.from = order.get();
    // The table read from what was kept of it gives the command no stop before this one.
    if (steps && steps->due())
        steps->pause();
    const QList<QTextTable *> bands = whole.bands();
    const size_t columns = size_t(sources.columns);
    const bool copying = !sources.from.empty() && sources.columns == whole.columns() &&
                         sources.from.size() * columns == sources.cells.size();
    const WideWrites wide(editor, &wideSteps);
    QTextCursor cursor(editor->QTextEdit::document());
    std::optional<WrittenCellsFormatted> formatted;
    std::optional<EditInParts> edit;
    // Until applyToBands takes the edit on, its ends for the window to paint are the command's own.
    std::optional<ApplyingScope> scope(std::in_place, applying);
    if (copying) {
        QList<const QTextTable *> moving;
        for (QTextTable *band : bands) {
            const int first = whole.tableRow(band, 0);
            for (int r = 0; r < band->rows(); ++r) {
                if (sources.from[size_t(first + r)] != first + r) {
                    moving.append(band);
                    break;
                }
            }
        }
        WideWrites::expect(moving);
        sources.copied.assign(sources.cells.size(), false);
        // Each end of the edit, for the window to paint, would have the highlighter go over every
        // paragraph written since the last: it takes the written cells once, as the sort ends.
        formatted.emplace(editor->codeHighlighter());
        edit.emplace(cursor);
        for (QTextTable *band : bands) {
            const size_t first = size_t(whole.tableRow(band, 0));
            for (size_t i = first; i < first + size_t(band->rows()); ++i) {
                if (size_t(sources.from[i]) == i)
                    continue;
                for (size_t c = 0; c < columns; ++c)
                    sources.copied[i * columns + c] = copyCellFrom(sources, int(i), int(c));
            }
            edit->stopIfDue(steps);
        }
    }
    // The edit stays open unless the window is to paint: each end has Qt go over every paragraph
    // changed since the last.
    std::optional<velm::formulas::SortedRows> sorted;
    try {
        waitWithSteps(steps, sorting, edit ? &*edit : nullptr);
        sorted = sorting.get();
    } catch (...) {
        // A sort that fails leaves no rows copied.
        if (edit) {
            edit->end();
            if (edit->hasStep())
                editor->QTextEdit::document()->undo();
        }
        throw;
    }
    if (!sorted) {
        beep();
        return false;
    }
    if (!sorted->changed)
        return true;
    scope.reset();
    if (!sorted->withGrids)
        return applyTableJson(table, json, sorted->table, steps);
    const bool applied = applyToBands(table, sorted->table, sorted->before, sorted->after, true, steps, &sources,
                                      edit ? &*edit : nullptr);
    if (edit) {
        const ApplyingScope ending(applying);
        if (formatted)
            formatted->format([&] { edit->stopIfDue(steps); });
        edit->end();
        // The edit's end and the layout as the hold ends each keep the window a while: a stop
        // between them.
        if (steps)
            steps->pause();
    }
    return applied;
}

bool TableEditing::applyTableJson(QTextTable *table, const QJsonObject &oldJson, const QJsonObject &newJson,
                                  WorkSteps *steps)
{
    if (!table)
        return false;
    // Both nodes are walked once, for their grids and merged cells, and compared: in a large
    // table these walks cost more than anything done with them after, so each has a thread of
    // its own, reading its own copies of the nodes.
    velm::formulas::TableGrid grids[2];
    bool merged[2] = {false, false};
    bool same = false;
    const auto read = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to; ++k) {
            if (k == 2) {
                const QJsonObject before = oldJson;
                const QJsonObject after = newJson;
                same = before == after;
            } else {
                const QJsonObject node = k == 0 ? oldJson : newJson;
                grids[k] = velm::formulas::tableGrid(node, merged[k]);
            }
        }
    };
    constexpr qsizetype rowsPerReader = 64;
    const qsizetype rows = oldJson.value(QLatin1String("content")).toArray().size();
    velm::doc::readInRuns(3, std::min(3, velm::doc::automaticPageReaders(rows, rowsPerReader)), read);
    if (same)
        return true;
    const velm::formulas::TableGrid &before = grids[0];
    const velm::formulas::TableGrid &after = grids[1];
    const bool plain = !merged[0] && !merged[1];
    if (BandedTable(table).isBanded())
        return applyToBands(table, newJson, before, after, plain, steps);
    QTextCursor cursor(editor->QTextEdit::document());
    ApplyingScope scope(applying);
    CellWriter writer(editor->style());
    if (plain) {
        if (!cellsInTheirPlaces(table)) {
            beep();
            return false;
        }
        int widest = 0;
        for (const auto &row : after)
            widest = std::max(widest, int(row.size()));
        const int addRows = int(after.size()) - table->rows();
        const int addColumns = widest - table->columns();
        // Growing the table and writing its cells are one edit block: Qt lays the table out once.
        cursor.beginEditBlock();
        if (addRows > 0)
            table->appendRows(addRows);
        if (addColumns > 0)
            table->appendColumns(addColumns);
        applyCellsFromGrid(table, before, after, writer);
    } else {
        if (before.size() != after.size()) {
            beep();
            return false;
        }
        cursor.beginEditBlock();
        writeChangedCells(bandedGrid(table), before, after, writer);
    }
    updateTableMargin(table);
    cursor.endEditBlock();
    scheduleUpdate();
    return true;
}

bool TableEditing::applyToBands(QTextTable *table, const QJsonObject &newJson, const velm::formulas::TableGrid &before,
                                const velm::formulas::TableGrid &after, bool plain, WorkSteps *steps,
                                const CellSources *sources, EditInParts *continued)
{
    // What the whole table takes, written into the bands that hold the cells: Qt lays out again
    // only the bands whose cells changed. Rows that grow the table go into its last band.
    // The table read from what was kept of it gives the command no stop before this one.
    if (steps && steps->due())
        steps->pause();
    const BandedTable whole(table);
    if (!plain && before.size() != after.size()) {
        beep();
        return false;
    }
    int widest = 0;
    if (plain) {
        const QList<QTextTable *> bands = whole.bands();
        if (!std::all_of(bands.begin(), bands.end(), cellsInTheirPlaces)) {
            beep();
            return false;
        }
        for (const auto &row : after)
            widest = std::max(widest, int(row.size()));
        // A column runs through every band: the table is banded again from the new node.
        if (widest > whole.columns()) {
            if (continued)
                continued->end();
            rebuildBands(table, newJson, continued && continued->hasStep(), steps);
            scheduleUpdate();
            return true;
        }
    }
    const int place = whole.firstPosition();
    QTextCursor cursor(editor->QTextEdit::document());
    CellWriter writer(editor->style());
    const WideWrites wide(editor, &wideSteps);
    if (plain) {
        QList<const QTextTable *> changing;
        for (QTextTable *band : whole.bands()) {
            const size_t first = size_t(whole.tableRow(band, 0));
            for (size_t i = first; i < first + size_t(band->rows()); ++i) {
                if (i >= before.size() || i >= after.size() || before[i] != after[i]) {
                    changing.append(band);
                    break;
                }
            }
        }
        WideWrites::expect(changing);
    }
    {
        ApplyingScope scope(applying);
        std::optional<EditInParts> own;
        EditInParts &edit = continued ? *continued : own.emplace(cursor);
        edit.resume();
        if (plain) {
            const int addRows = int(after.size()) - whole.rows();
            if (addRows > 0)
                whole.bands().last()->appendRows(addRows);
            const BandedTable grown(whole.first());
            for (QTextTable *band : grown.bands()) {
                applyCellsFromGrid(band, before, after, writer, grown.tableRow(band, 0),
                                   addRows <= 0 ? sources : nullptr);
                // The window's events run (and, unless the layout is held, Qt lays out the
                // bands written so far and the window shows them); the rest joins the same
                // undo step.
                edit.stopIfDue(steps);
            }
        } else {
            writeChangedCells(bandedGrid(table), before, after, writer);
        }
        updateTableMargin(whole.first());
        if (!continued)
            edit.end();
    }
    // A band grown past its size by appended rows is cut down as loading would.
    keepBandsInSize(place);
    scheduleUpdate();
    return true;
}

void TableEditing::selectCell(QTextTable *table, int row, int column)
{
    const BandedTable whole(table);
    if (!table || row < 0 || row >= whole.rows() || column < 0 || column >= whole.columns())
        return;
    const QTextTableCell cell = whole.cellAt(row, column);
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
}

bool TableEditing::selectCells(int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    QTextTable *table = nullptr;
    QTextTableCell cell;
    if (!cursorCell(&table, &cell))
        return false;
    const BandedTable whole(table);
    const auto inside = [&whole](int row, int column) {
        return row >= 0 && row < whole.rows() && column >= 0 && column < whole.columns();
    };
    if (!inside(firstRow, firstColumn) || !inside(lastRow, lastColumn))
        return false;
    if (firstRow == lastRow && firstColumn == lastColumn) {
        selectCell(table, firstRow, firstColumn);
        return true;
    }
    // An anchor in one cell and the position in another make the cursor a selection of whole cells.
    // Qt selects cells only within one of its tables: across bands the selection runs as text.
    QTextCursor cursor = whole.cellAt(firstRow, firstColumn).firstCursorPosition();
    cursor.setPosition(whole.cellAt(lastRow, lastColumn).firstCursorPosition().position(), QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    return true;
}

void TableEditing::focusFormulaBar()
{
    if (formulaBar && formulaBar->isVisible())
        formulaBar->field->setFocus(Qt::OtherFocusReason);
}

namespace {

// The cell format writeCell gives a cell for its node, from the format it has.
QTextTableCellFormat writtenCellFormat(QTextTableCellFormat format, const QJsonObject &cellJson, const QString &text,
                                       const Style &style)
{
    const QJsonObject attrs = cellJson.value(QLatin1String("attrs")).toObject();
    const bool header = cellJson.value(QLatin1String("type")).toString() == QLatin1String("tableHeader");
    format.clearProperty(TextProperty::CellCovered);
    format.setProperty(TextProperty::CellHeader, header);
    const QJsonValue widths = attrs.value(QLatin1String("colwidth"));
    if (widths.isArray())
        setJsonProperty(format, TextProperty::CellColWidth, widths);
    else
        setJsonProperty(format, TextProperty::CellColWidth, QJsonValue());
    const QJsonValue formula = attrs.value(QLatin1String("formula"));
    if (formula.isString()) {
        format.setProperty(TextProperty::CellFormula, formula.toString());
        format.setProperty(TextProperty::CellFormulaText, text);
    } else {
        format.clearProperty(TextProperty::CellFormula);
        format.clearProperty(TextProperty::CellFormulaText);
    }
    if (header)
        format.setBackground(QBrush(style.codeBackground));
    else
        format.clearBackground();
    return format;
}

// Text a result may hold and still be put in place as one run: line and paragraph breaks, tabs
// and objects take writeCell's road.
bool plainRunText(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
            c == QChar::ObjectReplacementCharacter || c == QChar::ReplacementCharacter)
            return false;
    return true;
}

// The run of `paragraph`, the first of the cell, when the cell holds that paragraph alone and the
// paragraph one run; an invalid fragment otherwise.
QTextFragment onlyRunOf(int lastPosition, const QTextBlock &paragraph)
{
    if (paragraph.position() + paragraph.length() - 1 != lastPosition)
        return {};
    QTextBlock::iterator fragments = paragraph.begin();
    if (fragments.atEnd())
        return {};
    const QTextFragment run = fragments.fragment();
    return (++fragments).atEnd() ? run : QTextFragment();
}

QTextFragment onlyRunOf(const QTextTableCell &cell, const QTextBlock &paragraph)
{
    return onlyRunOf(cell.lastPosition(), paragraph);
}

} // namespace

void TableEditing::writeCell(QTextTable *table, int row, int column, const QJsonObject &cellJson,
                             const Style &style)
{
    QTextTableCell cell = table->cellAt(row, column);
    if (!cell.isValid())
        return;
    const velm::blocks::BlockList blocks = cellBlocks(cellJson);
    QStringList texts;
    for (const velm::blocks::Block &block : blocks)
        texts.append(block.plainText());
    clearCell(table, row, column);
    cell = table->cellAt(row, column);
    cell.setFormat(writtenCellFormat(cell.format().toTableCellFormat(), cellJson, texts.join(u'\n'), style));
    writeCellBlocks(table, row, column, blocks, cellJson.value(QLatin1String("type")).toString() ==
                                                    QLatin1String("tableHeader"),
                    style);
}

namespace {

// Whether two nodes are the same but for the value under `key`.
bool sameApart(const QJsonObject &a, const QJsonObject &b, QLatin1String key)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        if (it.key() == key)
            continue;
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || QJsonValue(other.value()) != QJsonValue(it.value()))
            return false;
    }
    return true;
}

} // namespace

TableEditing::CellWriter::CellWriter(const Style &style) : look(style), merging(plainParagraphFormat(style)) {}

const TableEditing::CellWriter::Shape *TableEditing::CellWriter::shapeOf(const QJsonObject &cell, QString &text)
{
    const QJsonArray blocks = cell.value(QLatin1String("content")).toArray();
    if (blocks.size() != 1 || !blocks.at(0).isObject())
        return nullptr;
    const QJsonObject paragraph = blocks.at(0).toObject();
    const QJsonArray runs = paragraph.value(QLatin1String("content")).toArray();
    if (runs.size() != 1 || !runs.at(0).isObject())
        return nullptr;
    const QJsonObject run = runs.at(0).toObject();
    const QJsonValue runText = run.value(QLatin1String("text"));
    // Such a text is taken by the document reader as it stands, whatever the rest of the content:
    // the blocks of a content alike but for it are those of the first one met, with this text.
    if (!runText.isString())
        return nullptr;
    text = runText.toString();
    if (!plainRunText(text) || ::velm::text::hasLoneSurrogate(text))
        return nullptr;
    for (const KnownShape &known : shapes) {
        if (sameApart(known.paragraph, paragraph, QLatin1String("content")) &&
            sameApart(known.run, run, QLatin1String("text")))
            return known.shape ? &*known.shape : nullptr;
    }
    // A table's cells come in a few kinds; a content of many kinds is read cell by cell.
    constexpr size_t kindsKept = 64;
    if (shapes.size() >= kindsKept) {
        formats.clear();
        runIndices.clear();
        shapes.clear();
    }
    KnownShape &known = shapes.emplace_back(KnownShape{paragraph, run, std::nullopt});
    const velm::blocks::BlockList read = cellBlocks(cell);
    if (read.size() != 1)
        return nullptr;
    const velm::blocks::Block &block = read.front();
    if (block.kind != velm::blocks::BlockKind::paragraph || !block.levels.isEmpty() || block.runs.size() != 1 ||
        block.runs.front().hardBreak || block.runs.front().text != text)
        return nullptr;
    QTextBlockFormat base;
    writeBlock(base, block);
    known.shape = Shape{block, applyBlockLayout(base, block, look), applyMarks({}, block, look),
                        applyMarks(block.runs.front().marks, block, look)};
    return &*known.shape;
}

QTextCharFormat TableEditing::CellWriter::cellFormat(const QTextCharFormat &held, const QJsonObject &cell,
                                                     const QString &text, const Shape &shape)
{
    const QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
    // A formula cell's format holds its text; any other's is what its old one and its widths make.
    const bool remembered = !attrs.value(QLatin1String("formula")).isString() &&
                            cell.value(QLatin1String("type")).toString() != QLatin1String("tableHeader");
    const QJsonValue widths = attrs.value(QLatin1String("colwidth"));
    if (remembered) {
        for (const KnownFormat &known : formats) {
            if (known.shape == &shape && known.widths == widths && known.held == held)
                return known.written;
        }
    }
    const QTextCharFormat written =
        merging.merged(writtenCellFormat(held.toTableCellFormat(), cell, text, look), shape.paragraphFormat);
    constexpr size_t formatsKept = 16;
    if (remembered) {
        if (formats.size() >= formatsKept)
            formats.erase(formats.begin());
        formats.push_back({&shape, widths, held, written});
    }
    return written;
}

bool TableEditing::replaceCellText(QTextTable *table, int row, int column, const QJsonObject &after,
                                   CellWriter &writer)
{
    // A node of one paragraph holding one run, into a cell holding one paragraph of one run: then
    // writeCell would remove that run and write the new one with the formats of the node's kind,
    // and this does the same on the run's own range.
    if (after.value(QLatin1String("type")).toString() == QLatin1String("tableHeader"))
        return false; // header cells are written bold paragraph by paragraph
    QString text;
    const CellWriter::Shape *shape = writer.shapeOf(after, text);
    if (!shape)
        return false;
    if (!cellStartsAt(table, row, column))
        return false;
    QTextTableCell cell = table->cellAt(row, column);
    const QTextCharFormat held = cell.format();
    if (held.boolProperty(TextProperty::CellCovered))
        return false;
    QTextCursor at = cell.firstCursorPosition();
    const QTextBlock paragraph = at.block();
    const QTextFragment run = onlyRunOf(cell, paragraph);
    if (!run.isValid())
        return false;
    // A sort or a key's results change thousands of texts and hardly ever a format.
    const QTextCharFormat written = writer.cellFormat(held, after, text, *shape);
    if (written != held)
        cell.setFormat(written);
    if (at.blockFormat() != shape->blockFormat)
        at.setBlockFormat(shape->blockFormat);
    // A formula rewritten after a structural edit leaves its result's text as it was.
    if (run.text() == text && run.charFormat() == shape->runFormat)
        return true;
    putParagraphText(paragraph, text, writer.runFormatIndex(*shape, QTextDocumentPrivate::get(at.document())));
    return true;
}

void TableEditing::putParagraphText(const QTextBlock &paragraph, const QString &text, int formatIndex)
{
    // The text goes in through the document itself, as a cursor selecting the paragraph's text and
    // typing over it puts it: such a cursor looks for a selection across table cells at every
    // step, which a sort's hundred thousand cells pay for several times each.
    QTextDocumentPrivate *document = QTextDocumentPrivate::get(const_cast<QTextDocument *>(paragraph.document()));
    const int start = paragraph.position();
    const int length = paragraph.length() - 1;
    document->beginEditBlock();
    if (length > 0)
        document->remove(start, length);
    document->insert(start, text, formatIndex);
    document->endEditBlock();
}

TableEditing::CellSources TableEditing::readCellSources(const BandedTable &whole, WorkSteps *steps)
{
    CellSources sources;
    sources.columns = whole.columns();
    if (sources.columns <= 0)
        return sources;
    sources.cells.resize(size_t(whole.rows()) * size_t(sources.columns));
    // Each format is asked for once, by its index, and kept without the band it belongs to:
    // cells alike in two bands have two formats that differ in that alone.
    std::unordered_map<int, int> formatOf;
    std::vector<int> starts;
    for (QTextTable *band : whole.bands()) {
        if (steps && steps->due())
            steps->pause();
        if (band->columns() != sources.columns || !cellsInTheirPlaces(band))
            return {};
        const QTextDocument *document = band->document();
        const size_t first = size_t(whole.tableRow(band, 0));
        const size_t count = size_t(band->rows()) * size_t(sources.columns);
        // The cells of a band whose cells all stand in their places follow each other row by
        // row: each ends where the next begins, which Qt would look up for each cell anew.
        starts.resize(count);
        for (size_t k = 0; k < count; ++k) {
            CellSources::Cell &slot = sources.cells[first * size_t(sources.columns) + k];
            slot.cell = band->cellAt(int(k / size_t(sources.columns)), int(k % size_t(sources.columns)));
            starts[k] = slot.cell.firstPosition();
        }
        for (size_t k = 0; k < count; ++k) {
            CellSources::Cell &slot = sources.cells[first * size_t(sources.columns) + k];
            const int index = slot.cell.tableCellFormatIndex();
            auto known = formatOf.find(index);
            if (known == formatOf.end()) {
                QTextCharFormat format = slot.cell.format();
                format.clearProperty(QTextFormat::ObjectIndex);
                sources.formats.push_back(format);
                known = formatOf.emplace(index, int(sources.formats.size() - 1)).first;
            }
            slot.cellFormat = known->second;
            const QTextCharFormat &format = sources.formats[size_t(slot.cellFormat)];
            if (format.boolProperty(TextProperty::CellCovered) || format.boolProperty(TextProperty::CellHeader))
                continue;
            const QTextBlock paragraph = document->findBlock(starts[k]);
            const int last = k + 1 < count ? starts[k + 1] - 1 : band->lastPosition();
            const QTextFragment run = onlyRunOf(last, paragraph);
            if (!run.isValid())
                continue;
            QString text = run.text();
            if (!plainRunText(text) || ::velm::text::hasLoneSurrogate(text))
                continue;
            slot.paragraph = paragraph;
            slot.text = std::move(text);
            slot.runFormat = run.charFormatIndex();
            slot.blockFormat = paragraph.blockFormatIndex();
        }
    }
    return sources;
}

bool TableEditing::copyCellFrom(const CellSources &sources, int row, int column)
{
    const size_t columns = size_t(sources.columns);
    if (row < 0 || size_t(row) >= sources.from.size() || column < 0 || size_t(column) >= columns)
        return false;
    const size_t from = size_t(sources.from[size_t(row)]);
    if ((from + 1) * columns > sources.cells.size() || (size_t(row) + 1) * columns > sources.cells.size())
        return false;
    const CellSources::Cell &target = sources.cells[size_t(row) * columns + size_t(column)];
    const CellSources::Cell &source = sources.cells[from * columns + size_t(column)];
    if (!target.paragraph.isValid() || !source.paragraph.isValid() || target.blockFormat != source.blockFormat)
        return false;
    if (target.cellFormat != source.cellFormat &&
        sources.formats[size_t(target.cellFormat)] != sources.formats[size_t(source.cellFormat)]) {
        QTextTableCell cell = target.cell;
        cell.setFormat(sources.formats[size_t(source.cellFormat)]);
    }
    if (target.text != source.text || target.runFormat != source.runFormat)
        putParagraphText(target.paragraph, source.text, source.runFormat);
    return true;
}

void TableEditing::notePut(const QTextBlock &paragraph)
{
    if (auto *layout = dynamic_cast<BandLayout *>(paragraph.document()->documentLayout()))
        layout->notePut(paragraph);
}

QTextBlock TableEditing::onlyParagraph(const QTextTable *table, int row, int column)
{
    const QTextTableCell cell = table ? table->cellAt(row, column) : QTextTableCell();
    if (!cell.isValid())
        return {};
    const QTextBlock paragraph = table->document()->findBlock(cell.firstPosition());
    return paragraph.position() + paragraph.length() - 1 == cell.lastPosition() ? paragraph : QTextBlock();
}

int TableEditing::CellWriter::runFormatIndex(const Shape &shape, QTextDocumentPrivate *document)
{
    // A document's formats are only ever added to: the index found for a shape's run stays its
    // index there.
    const auto known = runIndices.find(&shape);
    if (known != runIndices.end() && known->second.first == document)
        return known->second.second;
    QTextCharFormat format = shape.runFormat;
    format.clearProperty(QTextFormat::ObjectIndex);
    const int index = document->formatCollection()->indexForFormat(format);
    runIndices[&shape] = {document, index};
    return index;
}

bool TableEditing::CellWriter::keepsKind(const ResultKind &kind) const
{
    return std::find(keptKinds.begin(), keptKinds.end(), kind) != keptKinds.end();
}

void TableEditing::CellWriter::rememberKeptKind(const ResultKind &kind)
{
    // A table's formula cells come in a few kinds; past these, the node decides.
    constexpr size_t kindsKept = 16;
    if (keptKinds.size() < kindsKept && !keepsKind(kind))
        keptKinds.push_back(kind);
}

std::optional<TableEditing::CellWriter::ResultKind> TableEditing::resultKindOf(QTextTable *table, int row,
                                                                                  int column)
{
    if (!cellStartsAt(table, row, column))
        return std::nullopt;
    const QTextTableCell cell = table->cellAt(row, column);
    QTextCharFormat format = cell.format();
    if (!format.hasProperty(TextProperty::CellFormula) || format.boolProperty(TextProperty::CellCovered) ||
        format.boolProperty(TextProperty::CellHeader))
        return std::nullopt;
    const QTextBlock paragraph = table->document()->findBlock(cell.firstPosition());
    const QTextFragment run = onlyRunOf(cell, paragraph);
    if (!run.isValid())
        return std::nullopt;
    const int runFormat = run.charFormatIndex();
    // A node written into the cell gives its format the formula it holds and the result's text,
    // and the format keeps the band it is a cell of: the cells of one kind differ in those alone.
    format.clearProperty(TextProperty::CellFormula);
    format.clearProperty(TextProperty::CellFormulaText);
    format.clearProperty(QTextFormat::ObjectIndex);
    return CellWriter::ResultKind{QTextDocumentPrivate::get(table->document()), format, paragraph.blockFormatIndex(),
                                  runFormat};
}

bool TableEditing::putResultText(QTextTable *table, int row, int column, const QString &text, CellWriter &writer,
                                 bool &unchanged, const std::function<void()> &beforeWrite)
{
    unchanged = false;
    if (!plainRunText(text) || ::velm::text::hasLoneSurrogate(text))
        return false;
    const std::optional<CellWriter::ResultKind> kind = resultKindOf(table, row, column);
    if (!kind || !writer.keepsKind(*kind))
        return false;
    QTextTableCell cell = table->cellAt(row, column);
    const QTextBlock paragraph = table->document()->findBlock(cell.firstPosition());
    const QTextFragment run = paragraph.begin().fragment();
    if (run.text() == text) {
        unchanged = true;
        return true;
    }
    beforeWrite();
    QTextCharFormat written = cell.format();
    written.setProperty(TextProperty::CellFormulaText, text);
    cell.setFormat(written);
    putParagraphText(paragraph, text, kind->runFormat);
    notePut(paragraph);
    if (writtenCells)
        writtenCells->push_back({table, row, column});
    return true;
}

void TableEditing::splitEditBefore(QTextCursor *edit, int band, int &lastBand)
{
    // Qt lays out again every band from an edit's first change to its last: a write to a band
    // past the next one goes into an edit of its own, joined to the same undo step, so that a key
    // and the total at the table's end lay out their two bands, not the table.
    // Between the bands of a long command the note is whole: Undo and Redo of its step may stop
    // there too, as the command could have.
    if (edit && band != lastBand && splitSteps)
        HistoryMarks::mark(edit->document());
    if (edit && band != lastBand && splitSteps && splitSteps->due()) {
        // A long command: the window's events run, and unless the layout is held Qt lays out the
        // bands written so far and the window shows them.
        edit->endEditBlock();
        splitSteps->pause();
        edit->joinPreviousEditBlock();
    } else if (edit && band > lastBand + 1) {
        edit->endEditBlock();
        edit->joinPreviousEditBlock();
    }
    lastBand = std::max(lastBand, band);
}

void TableEditing::writeChangedCell(QTextTable *table, int row, int column, const QJsonObject &after,
                                    CellWriter &writer)
{
    if (!replaceCellText(table, row, column, after, writer))
        writeCell(table, row, column, after, writer.style());
    if (writtenCells)
        writtenCells->push_back({table, row, column});
}

bool TableEditing::tableHasFormulas(QTextTable *table) const
{
    if (live && table && live->table == BandedTable(table).first())
        return live->computation->formulaCount() > 0;
    return hasFormulaCells(table);
}

bool TableEditing::liveShapeHolds(QTextTable *table) const
{
    const LiveTable &known = *live;
    const BandedTable whole(table);
    // Rows or bands added, taken away or split since: the kept cells no longer say where they stand.
    if (whole.rows() != known.rows || whole.columns() != known.columns || whole.bands().size() != known.bands.size())
        return false;
    for (qsizetype b = 0; b < known.bands.size(); ++b) {
        if (known.bands.at(b) != whole.bands().at(b) || whole.bands().at(b)->rows() != known.bandRows.at(b))
            return false;
    }
    return true;
}

std::optional<bool> TableEditing::recomputeChanged(QTextTable *table, QTextCursor *edit)
{
    LiveTable &known = *live;
    const BandedTable whole(table);
    if (!liveShapeHolds(table))
        return std::nullopt;
    if (known.changed.empty())
        return false;
    std::vector<velm::formulas::TableComputation::CellChange> changes;
    QList<std::pair<QTextTable *, TablePosition>> stale;
    const QList<QTextTable *> &bands = whole.bands();
    int lastBand = 0; // the last band the edit has changed so far
    for (const TablePosition &at : known.changed) {
        const std::pair<int, int> address = known.addressOf[size_t(at.row) * size_t(known.columns) + size_t(at.column)];
        const auto [band, bandRow] = whole.locate(at.row);
        if (!band || address.first < 0)
            return std::nullopt;
        lastBand = std::max(lastBand, int(bands.indexOf(band)));
        const QTextTableCell cell = band->cellAt(bandRow, at.column);
        if (cell.row() != bandRow || cell.column() != at.column)
            return std::nullopt;
        const std::optional<QJsonObject> node = tableCellNode(cell);
        if (!node)
            return std::nullopt;
        const velm::formulas::CellInput input = velm::formulas::cellInput(*node);
        if (cell.format().hasProperty(TextProperty::CellFormula) && !input.formula)
            stale.append({band, {bandRow, at.column}});
        changes.push_back({address.first, address.second, input});
    }
    const auto results = known.computation->change(changes);
    if (!results)
        return std::nullopt;
    known.changed.clear();
    ApplyingScope scope(applying);
    ApplyingScope own(ownEdit);
    for (const auto &[band, at] : std::as_const(stale))
        dropFormulas(band, {at});
    bool wrote = !stale.isEmpty();
    CellWriter writer(editor->style());
    QList<const QTextTable *> written;
    for (const velm::formulas::CellResult &result : *results) {
        if (result.row < known.positions.size() && result.index < known.positions[result.row].size())
            written.append(known.positions[result.row][result.index].band);
    }
    WideWrites::expect(written);
    for (const velm::formulas::CellResult &result : *results) {
        if (result.row >= known.positions.size() || result.index >= known.positions[result.row].size())
            continue;
        const BandCell &at = known.positions[result.row][result.index];
        bool unchanged = false;
        if (!resultsThroughNodes &&
            putResultText(at.band, at.at.row, at.at.column, result.text, writer, unchanged,
                          [&] { splitEditBefore(edit, int(bands.indexOf(at.band)), lastBand); })) {
            wrote = wrote || !unchanged;
            continue;
        }
        const std::optional<QJsonObject> node = tableCellNode(at.band->cellAt(at.at.row, at.at.column));
        if (!node)
            continue;
        const QJsonObject updated = velm::formulas::setCellText(*node, result.text);
        if (updated == *node)
            continue;
        splitEditBefore(edit, int(bands.indexOf(at.band)), lastBand);
        const std::optional<CellWriter::ResultKind> before = resultKindOf(at.band, at.at.row, at.at.column);
        writeChangedCell(at.band, at.at.row, at.at.column, updated, writer);
        wrote = true;
        // Written by way of its node, a cell that kept its kind tells the writer that the results
        // of cells of that kind need no node.
        if (before && before == resultKindOf(at.band, at.at.row, at.at.column)) {
            const QTextTableCell cell = at.band->cellAt(at.at.row, at.at.column);
            const QTextBlock paragraph = at.band->document()->findBlock(cell.firstPosition());
            if (cell.format().stringProperty(TextProperty::CellFormulaText) == result.text &&
                paragraph.text() == result.text)
                writer.rememberKeptKind(*before);
        }
    }
    // Typing never adds a formula, so only losing the last one moves the margin.
    if (known.computation->formulaCount() == 0)
        updateTableMargin(table);
    if (wrote)
        formulaOverlay->update();
    return wrote;
}

bool TableEditing::commitThroughLive(QTextTable *table, int row, int column,
                                     const velm::formulas::CellEntry &cellEntry)
{
    // A table whose computation is kept, as after a typed key, takes the entry as it takes a key:
    // the cell is written, and only what reads it is computed again; the table is not read.
    QTextTable *first = BandedTable(table).first();
    if (!live || !first || live->table != first || !live->changed.empty() || !liveShapeHolds(first))
        return false;
    const std::optional<QJsonObject> node = ownCellNode(table, row, column);
    const int tableRow = BandedTable(table).tableRow(table, row);
    if (!node || tableRow < 0)
        return false;
    const std::optional<QJsonObject> written = velm::formulas::cellWithEntry(*node, cellEntry);
    if (!written || *written == *node)
        return false;
    const int roomStep = entry->roomStep;
    endFormulaEditing(true);
    QTextCursor cursor(editor->QTextEdit::document());
    beginFormulaWrite(cursor, roomStep);
    WrittenCellsFormatted formatted(editor->codeHighlighter());
    {
        ApplyingScope scope(applying);
        ApplyingScope own(ownEdit);
        CellWriter writer(editor->style());
        writeChangedCell(table, row, column, *written, writer);
    }
    if (live)
        live->changed.push_back({tableRow, column});
    // Should the kept computation not take the change, the table is computed whole.
    recomputeTable(cursor, first, true);
    {
        ApplyingScope scope(applying);
        ApplyingScope own(ownEdit);
        updateTableMargin(first);
    }
    formatted.format();
    ApplyingScope own(ownEdit);
    cursor.endEditBlock();
    return true;
}

bool TableEditing::recomputeTable(QTextCursor &cursor, QTextTable *table, bool splitEdit)
{
    if (!table)
        return false;
    table = BandedTable(table).first();
    if (live && live->table == table) {
        if (const std::optional<bool> done = recomputeChanged(table, splitEdit ? &cursor : nullptr))
            return *done;
    }
    live.reset();
    if (!hasFormulaCells(table))
        return false;
    return recomputeFrom(table, tableJson(table), splitEdit ? &cursor : nullptr);
}

void TableEditing::rememberLive(QTextTable *first, std::unique_ptr<velm::formulas::TableComputation> computation,
                                QList<QList<BandCell>> positions)
{
    const BandedTable whole(first);
    auto known = std::make_unique<LiveTable>();
    known->table = whole.first();
    known->computation = std::move(computation);
    known->positions = std::move(positions);
    for (QTextTable *band : whole.bands()) {
        known->bands.append(band);
        known->bandRows.append(band->rows());
    }
    known->rows = whole.rows();
    known->columns = whole.columns();
    known->addressOf.assign(size_t(known->rows) * size_t(known->columns), {-1, -1});
    for (qsizetype i = 0; i < known->positions.size(); ++i) {
        for (qsizetype j = 0; j < known->positions[i].size(); ++j) {
            const BandCell &at = known->positions[i][j];
            const int row = whole.tableRow(at.band, at.at.row);
            if (row < 0 || row >= known->rows || at.at.column < 0 || at.at.column >= known->columns)
                continue;
            known->addressOf[size_t(row) * size_t(known->columns) + size_t(at.at.column)] = {int(i), int(j)};
        }
    }
    live = std::move(known);
}

bool TableEditing::recomputeFrom(QTextTable *table, const QJsonObject &json, QTextCursor *edit,
                                 const QJsonObject *held)
{
    // A table held whole is its own one band.
    return recomputeBands(table, json, edit, held);
}

void TableEditing::recomputePending()
{
    // Not while a command that makes the whole table again lets the window paint: the table is
    // read or half made then. Its recompute comes once the command has ended.
    if (changingWhole) {
        recomputeTimer->start();
        return;
    }
    std::vector<QPointer<QTextTable>> tables;
    tables.swap(pendingTables);
    const WideWrites wide(editor, &wideSteps);
    QList<QTextTable *> done;
    for (const QPointer<QTextTable> &guarded : tables) {
        QTextTable *table = guarded ? BandedTable(guarded.data()).first() : nullptr;
        if (!table || done.contains(table))
            continue;
        done.append(table);
        if (!tableHasFormulas(table))
            continue;
        QTextCursor cursor(editor->QTextEdit::document());
        cursor.joinPreviousEditBlock();
        WrittenCellsFormatted formatted(editor->codeHighlighter());
        recomputeTable(cursor, table, true);
        formatted.format();
        ApplyingScope own(ownEdit);
        cursor.endEditBlock();
    }
}

void TableEditing::rewriteFormulas(QTextCursor &cursor, QTextTable *table, const velm::formulas::TableEdit &edit,
                                   WorkSteps *steps)
{
    if (!table)
        return;
    QTextCursor *split = steps ? &cursor : nullptr;
    const QPointer<QTextTable> guarded(table);
    const QJsonObject json = tableJson(table, steps);
    if (!guarded)
        return;
    // The results are computed from the rewritten table, and each cell takes its rewritten formula
    // and its result in one write, so Qt lays it out once. The computation is kept: the next typed
    // key recomputes only what reads its cell, where reading the whole table again would cost as
    // much as this command. The node is read into its grid once, for the rewrite and the results.
    recomputeGrids(
        table,
        [json, edit] {
            ReadGrids grids{velm::formulas::tableGrid(json), std::nullopt};
            grids.held = grids.cells;
            // As the rewritten table would be written and read back.
            if (velm::formulas::rewriteGrid(grids.cells, edit))
                velm::formulas::asWritten(grids.cells);
            return grids;
        },
        split);
    {
        ApplyingScope scope(applying);
        updateTableMargin(table);
    }
    scheduleUpdate();
}

void TableEditing::structuralEdit(QTextTable *table, const velm::formulas::TableEdit &edit,
                                  const std::function<void()> &change)
{
    // One undo step for the change, the formulas and their results: a table held whole is laid
    // out once, when the edit ends, and the results are already current then, so nothing is
    // queued for a recompute afterwards and the kept computation stays. A banded table's edit is
    // ended and joined again between bands, far ones and those its progress stops at.
    std::optional<TableProgress> progress;
    WorkSteps *steps = bandedTableProgress(progress, table);
    const WideWrites wide(editor, &wideSteps);
    WorkSteps *const outer = std::exchange(splitSteps, steps);
    QTextCursor cursor = editor->textCursor();
    cursor.beginEditBlock();
    change();
    rewriteFormulas(cursor, table, edit, steps);
    splitSteps = outer;
    ApplyingScope scope(applying);
    ApplyingScope own(ownEdit);
    cursor.endEditBlock();
}

bool TableEditing::hasFormulaCells(QTextTable *table)
{
    if (!table)
        return false;
    const BandedTable whole(table);
    for (QTextTable *band : whole.bands()) {
        for (int r = 0; r < band->rows(); ++r) {
            for (int c = 0; c < band->columns(); ++c) {
                const QTextTableCell cell = band->cellAt(r, c);
                if (cell.row() == r && cell.column() == c && cell.format().hasProperty(TextProperty::CellFormula))
                    return true;
            }
        }
    }
    return false;
}

void TableEditing::updateTableMargin(QTextTable *table)
{
    // The room above a table is its first band's.
    table = BandedTable(table).first();
    if (!table)
        return;
    const double margin = hasFormulaCells(table) ? formulaTopMargin : plainTopMargin;
    QTextTableFormat look = tableLook(table->format());
    if (look.topMargin() == margin)
        return;
    look.setTopMargin(margin);
    // A table's new format changes no paragraph's text: the layout is told its puts no longer
    // say all the edit did.
    if (auto *layout = dynamic_cast<BandLayout *>(table->document()->documentLayout()))
        layout->forgetPuts();
    table->setFormat(laidOutTable(look));
}

int TableEditing::makeRoomForBar(QTextTable *table)
{
    // The bar stands in the margin a table with formulas has; while the first formula is typed
    // it would cover the block above.
    table = BandedTable(table).first();
    if (!table || tableLook(table->format()).topMargin() >= formulaTopMargin)
        return -1;
    QTextDocument *document = table->document();
    const int steps = document->availableUndoSteps();
    QTextTableFormat look = tableLook(table->format());
    look.setTopMargin(formulaTopMargin);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    {
        const ApplyingScope scope(applying);
        table->setFormat(laidOutTable(look));
    }
    cursor.endEditBlock();
    return document->availableUndoSteps() == steps + 1 ? steps + 1 : 0;
}

void TableEditing::giveBackRoom(QTextTable *table, int roomStep)
{
    table = BandedTable(table).first();
    if (!table || roomStep < 0)
        return;
    QTextDocument *document = table->document();
    const ApplyingScope scope(applying);
    // Nothing came after the growth: taking its step back leaves the history as it was before the
    // bar opened, and the note unmodified if it was.
    if (roomStep > 0 && document->availableUndoSteps() == roomStep && !document->isRedoAvailable()) {
        document->undo();
        return;
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    updateTableMargin(table);
    cursor.endEditBlock();
}

bool TableEditing::recomputeBands(QTextTable *table, const QJsonObject &json, QTextCursor *edit,
                                  const QJsonObject *held)
{
    std::optional<QJsonObject> holds;
    if (held)
        holds = *held;
    return recomputeGrids(
        table,
        [json, holds] {
            ReadGrids grids{velm::formulas::tableGrid(json), std::nullopt};
            if (holds)
                grids.held = velm::formulas::tableGrid(*holds);
            return grids;
        },
        edit);
}

namespace {

// A table's computation made from the grids a recompute reads, on the computation's thread.
struct ComputedGrids {
    TableEditing::ReadGrids grids;
    std::unique_ptr<velm::formulas::TableComputation> computation;
    velm::formulas::TableGrid result;
    std::vector<std::vector<bool>> formulas; // whether each cell of the node is to hold one
};

ComputedGrids computeGrids(TableEditing::ReadGrids grids, const velm::formulas::Conventions &conventions)
{
    ComputedGrids computed;
    computed.grids = std::move(grids);
    std::vector<std::vector<velm::formulas::CellInput>> inputs =
        velm::formulas::cellInputs(computed.grids.cells);
    for (const auto &row : inputs) {
        auto &formulas = computed.formulas.emplace_back();
        formulas.reserve(row.size());
        for (const velm::formulas::CellInput &input : row)
            formulas.push_back(input.formula.has_value());
    }
    computed.computation = std::make_unique<velm::formulas::TableComputation>(std::move(inputs), conventions);
    computed.result = computed.grids.cells;
    velm::formulas::writeResultsInto(computed.result, computed.computation->results());
    return computed;
}

// The text-table cells holding a formula their node no longer has. Cells alike share a format:
// whether it holds a formula is asked once of each.
QList<std::pair<QTextTable *, TablePosition>>
staleFormulaCells(const QList<QList<TableEditing::BandCell>> &positions, const ComputedGrids &done)
{
    const velm::formulas::TableGrid &cells = done.grids.cells;
    QList<std::pair<QTextTable *, TablePosition>> stale;
    std::unordered_map<int, bool> formulaFormats;
    for (qsizetype i = 0; i < positions.size() && size_t(i) < cells.size(); ++i) {
        for (qsizetype j = 0; j < positions[i].size() && size_t(j) < cells[size_t(i)].size(); ++j) {
            if (done.formulas[size_t(i)][size_t(j)])
                continue;
            const TableEditing::BandCell &at = positions[i][j];
            const QTextTableCell cell = at.band->cellAt(at.at.row, at.at.column);
            const auto [known, added] = formulaFormats.try_emplace(cell.tableCellFormatIndex(), false);
            if (added)
                known->second = cell.format().hasProperty(TextProperty::CellFormula);
            if (known->second)
                stale.append({at.band, at.at});
        }
    }
    return stale;
}

// A row of cells as Qt's own change of a column leaves it, where the cells that change makes or
// touches are to be written from the new node whatever they hold: a new cell, and, where a column
// goes, the cell before each cell taken away (the last of the row before, for the first column),
// to which Qt gives that cell's formats. No cell's node reads like the mark they get.
void markCellsQtWrites(std::vector<QJsonObject> &row, std::vector<QJsonObject> *rowBefore, size_t index,
                       bool inserting)
{
    const QJsonObject written{{QStringLiteral("type"), QStringLiteral("written again")}};
    const size_t at = std::min(row.size(), index);
    if (inserting) {
        row.insert(row.begin() + qsizetype(at), written);
        return;
    }
    if (at < row.size())
        row.erase(row.begin() + qsizetype(at));
    if (at > 0)
        row[at - 1] = written;
    else if (rowBefore && !rowBefore->empty())
        rowBefore->back() = written;
}

} // namespace

bool TableEditing::recomputeGrids(QTextTable *table, std::function<ReadGrids()> read, QTextCursor *edit)
{
    live.reset();
    table = BandedTable(table).first();
    if (!table)
        return false;
    // Inside a structural edit of a banded table the whole computation runs while the window
    // paints; the cells of the text table are found here meanwhile.
    QList<QList<BandCell>> positions;
    ComputedGrids done = computeWithSteps(
        splitSteps,
        [read = std::move(read), conventions = conventions] { return computeGrids(read(), conventions); },
        [&] { positions = bandedGrid(table); });
    // A text-table cell holding a formula its node no longer has loses it.
    const QList<std::pair<QTextTable *, TablePosition>> stale = staleFormulaCells(positions, done);
    const velm::formulas::TableGrid &before = done.grids.held ? *done.grids.held : done.grids.cells;
    const bool changed = done.result != before;
    if (!changed && stale.isEmpty()) {
        rememberLive(table, std::move(done.computation), std::move(positions));
        return false;
    }
    {
        ApplyingScope scope(applying);
        ApplyingScope own(ownEdit);
        for (const auto &[band, at] : std::as_const(stale))
            dropFormulas(band, {at});
        if (changed) {
            CellWriter writer(editor->style());
            writeChangedCells(positions, before, done.result, writer, edit);
        }
        updateTableMargin(table);
    }
    // Dropped formulas and written results leave every band and cell where it stood.
    rememberLive(table, std::move(done.computation), std::move(positions));
    formulaOverlay->update();
    return true;
}

struct TableEditing::Preparing {
    QPointer<QTextTable> table;
    int revision = 0;
    QList<QList<BandCell>> positions;
    std::future<ComputedGrids> computed;
};

struct TableEditing::PreparedReading {
    QPointer<QTextTable> table;
    int revision = 0;
    QList<QTextTable *> bands;
    qsizetype next = 0; // the next band to read
    QJsonArray rows;    // the rows of the bands read so far
};

bool TableEditing::prepareComputation(const QElapsedTimer &clock, qint64 budgetMs)
{
    if (live || preparing || changingWhole) {
        preparedReading.reset();
        return true;
    }
    QTextDocument *document = editor->QTextEdit::document();
    // The bands read so far stand for the table only while nothing in the note changed.
    if (preparedReading && (!preparedReading->table || preparedReading->revision != document->revision() ||
                            BandedTable(preparedReading->table).bands() != preparedReading->bands))
        preparedReading.reset();
    if (!preparedReading) {
        QTextTable *first = nullptr;
        for (QTextFrame *frame : document->rootFrame()->childFrames()) {
            auto *band = qobject_cast<QTextTable *>(frame);
            if (band && BandedTable(band).isBanded() && tableHasFormulas(band)) {
                first = BandedTable(band).first();
                break;
            }
        }
        if (!first)
            return true;
        preparedReading = std::make_unique<PreparedReading>();
        preparedReading->table = first;
        preparedReading->revision = document->revision();
        preparedReading->bands = BandedTable(first).bands();
    }
    // Reading a band of a large table takes some milliseconds, and the whole table as long as
    // a second: a band at a time, the window's events between. Each call reads one at least.
    PreparedReading &reading = *preparedReading;
    while (reading.next < reading.bands.size()) {
        editor->blockRecords()->appendRows(reading.bands.at(reading.next++), reading.rows);
        if (reading.next < reading.bands.size() && clock.elapsed() >= budgetMs)
            return false;
    }
    QTextTable *first = reading.table;
    auto made = std::make_unique<Preparing>();
    made->table = first;
    made->revision = reading.revision;
    made->computed = std::async(std::launch::async, [node = tableNodeOfRows(std::move(reading.rows)),
                                                     conventions = conventions] {
        return computeGrids(ReadGrids{velm::formulas::tableGrid(node), std::nullopt}, conventions);
    });
    preparedReading.reset();
    made->positions = bandedGrid(first);
    preparing = std::move(made);
    if (!preparedPoll) {
        preparedPoll = new QTimer(this);
        preparedPoll->setInterval(10);
        connect(preparedPoll, &QTimer::timeout, this, &TableEditing::takePreparedComputation);
    }
    preparedPoll->start();
    return true;
}

void TableEditing::takePreparedComputation()
{
    if (!preparing || preparing->computed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    preparedPoll->stop();
    const std::unique_ptr<Preparing> made = std::move(preparing);
    ComputedGrids done = made->computed.get();
    // Kept only for the table as it was read: unchanged since, its results those its formulas
    // give and no cell holding a formula its node has lost, as a recompute that wrote nothing
    // would keep it.
    QTextTable *first = made->table;
    if (live || !first || editor->QTextEdit::document()->revision() != made->revision ||
        done.result != done.grids.cells || !staleFormulaCells(made->positions, done).isEmpty())
        return;
    rememberLive(first, std::move(done.computation), made->positions);
}

bool TableEditing::keepsComputationOf(QTextTable *table) const
{
    return live && table && live->table == BandedTable(table).first();
}

TableProgress TableEditing::wholeTableProgress()
{
    return TableProgress(editor, tr("Table"), tr("Changing the table\u2026"), &changingWhole);
}

QTextTable *TableEditing::rebuildBands(QTextTable *table, const QJsonObject &json, bool joinPrevious, WorkSteps *steps)
{
    live.reset();
    // Every band is made again: a large table shows its progress, and the window paints between
    // the command's steps.
    std::optional<TableProgress> progress;
    if (!steps)
        steps = &progress.emplace(editor, tr("Table"), tr("Changing the table\u2026"), &changingWhole);
    const QPointer<QTextTable> guarded(table);
    velm::blocks::Block block = tableToBlock(table, steps, editor->blockRecords());
    if (steps->due())
        steps->pause();
    // The results are computed on a thread of their own while the window paints.
    const QJsonObject node = computeWithSteps(steps, [json, conventions = conventions] {
        if (!velm::formulas::hasFormulas(json))
            return json;
        velm::formulas::TableComputation computation(velm::formulas::cellInputs(json), conventions);
        return velm::formulas::writeResults(json, computation.results());
    });
    block.node = node;
    if (steps->due())
        steps->pause();
    if (!guarded)
        return nullptr;
    QTextCursor cursor(editor->QTextEdit::document());
    QTextTable *made = nullptr;
    {
        // A table that is most of the note is made again with Qt's layout held, and laid out
        // afresh as it ends, in steps; so is its undo step undone and done again. Joined to the
        // step before, the rebuild leaves the choice to that step's command.
        std::optional<WideWrites> wide;
        if (!joinPrevious) {
            wide.emplace(editor, &wideSteps);
            const QList<QTextTable *> bands = BandedTable(table).bands();
            WideWrites::expect(QList<const QTextTable *>(bands.begin(), bands.end()));
            wide->remakes(bands);
        }
        ApplyingScope scope(applying);
        ApplyingScope own(ownEdit);
        // Qt's highlighter looks at every paragraph of the empty bands as the edits that make
        // them end, a microsecond each: the cells of a large table's bands, some 40 ms at a stop.
        // It sees the cells as they are filled.
        CodeHighlighter *highlighter = editor->codeHighlighter();
        bool detached = false;
        const auto emptyBands = [&](bool making) {
            if (making)
                detached = highlighter && highlighter->detachFromChanges();
            else if (std::exchange(detached, false))
                highlighter->reattach();
        };
        made = replaceTableBlock(cursor, table, block, editor->style(), joinPrevious, steps, emptyBands);
        if (std::exchange(detached, false))
            highlighter->reattach();
        // The edit's end and the layout as the hold ends each keep the window a while: a stop
        // between them.
        if (wide)
            steps->pause();
    }
    formulaOverlay->update();
    return made;
}

bool TableEditing::changeColumnInBands(QTextTable *table, const velm::blocks::Block &block, const QJsonObject &before,
                                       const QJsonObject &json, const velm::formulas::TableEdit &edit, WorkSteps *steps,
                                       const std::function<void(QTextTable *)> &change)
{
    using velm::formulas::TableEdit;
    const BandedTable whole(table);
    const bool inserting = edit.kind == TableEdit::Kind::insertColumns;
    if (!whole.isBanded() || (!inserting && edit.kind != TableEdit::Kind::deleteColumns) || edit.count != 1)
        return false;
    const QList<QTextTable *> bands = whole.bands();
    if (!std::all_of(bands.begin(), bands.end(), cellsInTheirPlaces))
        return false;
    live.reset();
    const QPointer<QTextTable> guarded(whole.first());
    const int index = edit.index;
    struct Prepared {
        velm::formulas::TableGrid before;
        velm::formulas::TableGrid after;
        QList<QTextTableFormat> formats;
    };
    // The results, both grids and the bands' formats are made on a thread of their own while the
    // window paints.
    const Prepared prepared = computeWithSteps(
        steps, [before, json, block, inserting, index, conventions = conventions, style = editor->style(),
                id = bandIdOf(whole.first()->format()), count = bands.size()] {
            Prepared made;
            QJsonObject node = json;
            if (velm::formulas::hasFormulas(node)) {
                velm::formulas::TableComputation computation(velm::formulas::cellInputs(node), conventions);
                node = velm::formulas::writeResults(node, computation.results());
            }
            made.before = velm::formulas::tableGrid(before);
            made.after = velm::formulas::tableGrid(node);
            for (size_t r = 0; r < made.before.size(); ++r)
                markCellsQtWrites(made.before[r], r > 0 ? &made.before[r - 1] : nullptr, size_t(index), inserting);
            velm::blocks::Block changed = block;
            changed.node = node;
            made.formats = bandFormats(changed, style, id, count);
            return made;
        });
    if (steps && steps->due())
        steps->pause();
    // The window's events ran meanwhile; no key or click reaches the note while the progress
    // lives, but a table gone or banded otherwise is not the one the node was read from.
    if (!guarded || BandedTable(guarded).bands() != bands)
        return true;
    {
        // The bands stay; each takes the column as the whole table does, its cells written
        // as the new node has them, with Qt's layout held: laid out band by band as it ends.
        const WideWrites wide(editor, &wideSteps);
        WideWrites::expect(QList<const QTextTable *>(bands.begin(), bands.end()));
        ApplyingScope scope(applying);
        ApplyingScope own(ownEdit);
        QTextDocument *document = editor->QTextEdit::document();
        QTextCursor cursor(document);
        CellWriter writer(editor->style());
        EditInParts parts(cursor);
        int firstRow = 0;
        for (qsizetype b = 0; b < bands.size(); ++b) {
            if (b > 0)
                parts.stopIfDue(steps);
            QTextTable *band = bands.at(b);
            if (inserting) {
                change(band);
            } else {
                // Qt gives the paragraph before a band the block format of the first cell it
                // takes away (its character format stays). Between two bands that paragraph is
                // their joint: without its own format it joins nothing, and the table would end at
                // the band above, every row below it lost.
                QTextCursor beforeBand(document);
                beforeBand.setPosition(band->firstPosition() - 1);
                const QTextBlockFormat blockFormat = beforeBand.blockFormat();
                change(band);
                if (beforeBand.blockFormat() != blockFormat)
                    beforeBand.setBlockFormat(blockFormat);
            }
            if (b < prepared.formats.size() && band->format() != prepared.formats.at(b))
                band->setFormat(prepared.formats.at(b));
            applyCellsFromGrid(band, prepared.before, prepared.after, writer, firstRow);
            firstRow += band->rows();
        }
        updateTableMargin(whole.first());
        parts.end();
        // The edit's end and the layout as the hold ends each keep the window a while: a stop
        // between them.
        if (steps)
            steps->pause();
    }
    formulaOverlay->update();
    scheduleUpdate();
    return true;
}

bool TableEditing::changeMergedColumnInBands(QTextTable *table, const velm::blocks::Block &block,
                                             const QJsonObject &before, const velm::formulas::TableEdit &edit,
                                             WorkSteps *steps, const std::function<void(QTextTable *)> &change)
{
    using velm::formulas::TableEdit;
    const BandedTable whole(table);
    const bool inserting = edit.kind == TableEdit::Kind::insertColumns;
    if (!whole.isBanded() || (!inserting && edit.kind != TableEdit::Kind::deleteColumns) || edit.count != 1)
        return false;
    const QList<QTextTable *> bands = whole.bands();
    const int columns = whole.columns();
    const QJsonArray beforeRows = before.value(QLatin1String("content")).toArray();
    const QPointer<QTextTable> guarded(whole.first());
    // A band whose cells all stand in their own places, a cell in every column of every row,
    // changes on its rows of the node alone; the others, which hold the merged cells, are read
    // back once Qt has changed them.
    struct Piece {
        bool plain = true;
        qsizetype rowsBefore = 0; // the node's rows the band holds
        QJsonArray rowsAfter;     // read back, for a band that isn't plain
    };
    std::vector<Piece> pieces(size_t(bands.size()));
    qsizetype held = 0;
    for (qsizetype b = 0; b < bands.size(); ++b) {
        if (b > 0 && steps && steps->due()) {
            steps->pause();
            // The window's events ran: a table gone or banded otherwise is not the one read.
            if (!guarded || BandedTable(guarded).bands() != bands)
                return true;
        }
        QTextTable *band = bands.at(b);
        const QList<QList<TablePosition>> cells = grid(band);
        Piece &piece = pieces[size_t(b)];
        piece.rowsBefore = cells.size();
        piece.plain = cells.size() == band->rows() && band->columns() == columns;
        for (int r = 0; r < band->rows() && piece.plain; ++r) {
            piece.plain = cells.at(r).size() == columns;
            for (int c = 0; c < band->columns() && piece.plain; ++c)
                piece.plain = cellStartsAt(band, r, c);
        }
        held += piece.rowsBefore;
    }
    if (held != beforeRows.size())
        return false;
    live.reset();
    const bool header = whole.first()->cellAt(0, 0).format().boolProperty(TextProperty::CellHeader);
    const int id = bandIdOf(whole.first()->format());
    {
        const WideWrites wide(editor, &wideSteps);
        WideWrites::expect(QList<const QTextTable *>(bands.begin(), bands.end()));
        ApplyingScope scope(applying);
        ApplyingScope own(ownEdit);
        QTextDocument *document = editor->QTextEdit::document();
        QTextCursor cursor(document);
        EditInParts parts(cursor);
        for (qsizetype b = 0; b < bands.size(); ++b) {
            // Qt's change of a band takes a tenth of a millisecond, but the end of the edit that
            // made it looks over every band changed: ended once after all of them it held the
            // window for over a tenth of a second, so it ends after every few.
            if (b > 0 && b % mergedColumnBandsAPiece == 0 && !parts.stopDue(steps)) {
                parts.end();
                parts.resume();
            }
            if (b > 0)
                parts.stopIfDue(steps);
            change(bands.at(b));
        }
        // The bands with merged cells read as Qt left them, once the edit has ended: a point Undo
        // and Redo may stop at too.
        parts.end();
        HistoryMarks::mark(document);
        for (qsizetype b = 0; b < bands.size(); ++b) {
            if (pieces[size_t(b)].plain)
                continue;
            if (steps && steps->due())
                steps->pause();
            if (!guarded || BandedTable(guarded).bands() != bands)
                return true;
            pieces[size_t(b)].rowsAfter = tableRowsOf(bands.at(b), b + 1 == bands.size());
        }
        struct Prepared {
            velm::formulas::TableGrid held;
            velm::formulas::TableGrid after;
            QList<QTextTableFormat> formats;
        };
        // The node changed, its formulas rewritten, its results, both grids and the bands'
        // formats are made on a thread of their own while the window paints.
        const Prepared prepared = computeWithSteps(
            steps, [before, beforeRows, pieces, columns, edit, header, block, inserting, conventions = conventions,
                    style = editor->style(), id, count = bands.size()] {
                Prepared made;
                QJsonArray rows;
                // What the bands hold once Qt has changed them.
                const size_t index = size_t(std::max(0, edit.index));
                qsizetype at = 0;
                for (const Piece &piece : pieces) {
                    if (!piece.plain) {
                        for (const QJsonValue &row : piece.rowsAfter) {
                            rows.append(row);
                            std::vector<QJsonObject> cells;
                            for (const QJsonValue &cell : row.toObject().value(QLatin1String("content")).toArray())
                                cells.push_back(cell.toObject());
                            made.held.push_back(std::move(cells));
                        }
                        at += piece.rowsBefore;
                        continue;
                    }
                    const QJsonArray changed = rowsWithColumnChanged(beforeRows, at, piece.rowsBefore, columns, edit, header);
                    for (qsizetype r = 0; r < piece.rowsBefore; ++r) {
                        rows.append(changed.at(r));
                        std::vector<QJsonObject> cells;
                        for (const QJsonValue &cell :
                             beforeRows.at(at + r).toObject().value(QLatin1String("content")).toArray())
                            cells.push_back(cell.toObject());
                        markCellsQtWrites(cells, made.held.empty() ? nullptr : &made.held.back(), index, inserting);
                        made.held.push_back(std::move(cells));
                    }
                    at += piece.rowsBefore;
                }
                QJsonObject node = before;
                node.insert(QStringLiteral("content"), rows);
                node = velm::formulas::rewriteTable(node, edit);
                if (velm::formulas::hasFormulas(node)) {
                    velm::formulas::TableComputation computation(velm::formulas::cellInputs(node), conventions);
                    node = velm::formulas::writeResults(node, computation.results());
                }
                made.after = velm::formulas::tableGrid(node);
                velm::blocks::Block changed = block;
                changed.node = node;
                made.formats = bandFormats(changed, style, id, count);
                return made;
            });
        if (steps && steps->due())
            steps->pause();
        if (!guarded || BandedTable(guarded).bands() != bands)
            return true;
        parts.resume();
        CellWriter writer(editor->style());
        size_t firstRow = 0;
        for (qsizetype b = 0; b < bands.size(); ++b) {
            if (b > 0)
                parts.stopIfDue(steps);
            QTextTable *band = bands.at(b);
            if (b < prepared.formats.size() && band->format() != prepared.formats.at(b))
                band->setFormat(prepared.formats.at(b));
            const Piece &piece = pieces[size_t(b)];
            if (piece.plain) {
                applyCellsFromGrid(band, prepared.held, prepared.after, writer, int(firstRow));
                firstRow += size_t(band->rows());
                continue;
            }
            // Merged cells stand where the node's order of cells puts them, not at their index.
            const QList<QList<TablePosition>> cells = grid(band);
            for (qsizetype k = 0; k < cells.size(); ++k) {
                const size_t i = firstRow + size_t(k);
                if (i >= prepared.held.size() || i >= prepared.after.size())
                    break;
                for (qsizetype j = 0; j < cells.at(k).size(); ++j) {
                    const size_t c = size_t(j);
                    if (c < prepared.held[i].size() && c < prepared.after[i].size() &&
                        prepared.held[i][c] != prepared.after[i][c])
                        writeChangedCell(band, cells.at(k).at(j).row, cells.at(k).at(j).column, prepared.after[i][c],
                                         writer);
                }
            }
            firstRow += size_t(piece.rowsAfter.size());
        }
        updateTableMargin(whole.first());
        parts.end();
        // The edit's end and the layout as the hold ends each keep the window a while: a stop
        // between them.
        if (steps)
            steps->pause();
    }
    formulaOverlay->update();
    scheduleUpdate();
    return true;
}

void TableEditing::keepBandsInSize(int tablePosition)
{
    QTextTable *table = tableStartingAt(tablePosition);
    const BandedTable whole(table);
    if (!whole.isBanded() || tableBandRows < 1)
        return;
    bool rebuild = whole.rows() < std::max(bandedTableMinRows, 2 * tableBandRows);
    const int bandRows = bandRowsFor(whole.columns());
    for (QTextTable *band : whole.bands())
        rebuild = rebuild || band->rows() > 2 * bandRows;
    if (rebuild)
        rebuildBands(table, tableJson(table), true);
}

void TableEditing::deleteOnlyRowOfBand(QTextTable *table, int row)
{
    const BandedTable whole(table);
    const auto [band, inside] = whole.locate(row);
    const qsizetype bandIndex = band ? whole.bands().indexOf(band) : -1;
    if (bandIndex > 0 && band->rows() == 1) {
        // The band goes with the joint before it; the band above takes its place at the stack's
        // end when it was the last. The rest of the table keeps its bands.
        QTextTable *previous = whole.bands().at(bandIndex - 1);
        const bool last = bandIndex + 1 == whole.bands().size();
        const int place = whole.firstPosition();
        velm::formulas::TableEdit edit;
        edit.kind = velm::formulas::TableEdit::Kind::deleteRows;
        edit.index = row;
        edit.count = 1;
        structuralEdit(previous, edit, [&, band = band] {
            QTextDocument *document = band->document();
            // The frame and the joint's end go: the joint and the paragraph after the band join,
            // which keeps what the paragraph after was.
            const int first = band->firstPosition() - 1;
            const int end = band->lastPosition() + 1;
            const QTextBlock after = document->findBlock(end);
            const QTextBlockFormat afterFormat = after.blockFormat();
            const QTextCharFormat afterChar = after.charFormat();
            const QTextTableFormat lastFormat = band->format();
            QTextCursor cursor(document);
            cursor.setPosition(first);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setBlockFormat(afterFormat);
            cursor.setBlockCharFormat(afterChar);
            if (last) {
                QTextTableFormat format = previous->format();
                takeBottomMargin(format, lastFormat);
                previous->setFormat(format);
            }
        });
        keepBandsInSize(place);
        return;
    }
    QJsonObject json = tableJson(table);
    // No cell spans into a band from the one above, so the row is a row of the node of its own.
    const QList<QList<BandCell>> positions = bandedGrid(table);
    QJsonArray rows = json.value(QStringLiteral("content")).toArray();
    qsizetype index = -1;
    for (qsizetype i = 0; i < positions.size() && index < 0; ++i) {
        const BandCell &first = positions[i].first();
        if (whole.tableRow(first.band, first.at.row) == row)
            index = i;
    }
    if (index < 0 || index >= rows.size()) {
        beep();
        return;
    }
    rows.removeAt(index);
    json.insert(QStringLiteral("content"), rows);
    velm::formulas::TableEdit edit;
    edit.kind = velm::formulas::TableEdit::Kind::deleteRows;
    edit.index = row;
    edit.count = 1;
    rebuildBands(table, velm::formulas::rewriteTable(json, edit), false);
}

void TableEditing::beginFormulaWrite(QTextCursor &cursor, int roomStep)
{
    QTextDocument *document = cursor.document();
    if (roomStep > 0 && document->availableUndoSteps() == roomStep && !document->isRedoAvailable())
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
}

} // namespace velm::editor
