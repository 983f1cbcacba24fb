/*
 * Changes a table's JSON by reading it into a grid of cell objects, editing those cells in place
 * and putting the rows back into a copy of the table. The table-level functions are thin wrappers:
 * each reads the grid, runs the matching grid step and calls writeGrid if that step reports a
 * change, else hands back the table it was given. Committed input takes the longest path, from
 * cellWithEntry through asWritten and refreshGrid to writeGrid. Results reach cells through
 * setCellText, which leaves a cell alone when its text already matches, and the change reports
 * rest on that.
 */
#include "tables/formulas/cellupkeep.h"

#include "document/blockconversion.h"
#include "document/pageruns.h"
#include "tables/formulas/layout.h"
#include "tables/formulas/recompute.h"

#include <QJsonArray>
#include <algorithm>

namespace velm::formulas {

namespace {

const QLatin1String typeKey("type");
const QLatin1String attrsKey("attrs");
const QLatin1String contentKey("content");
const QLatin1String formulaKey("formula");

QJsonObject emptyParagraph()
{
    return QJsonObject{{typeKey, QStringLiteral("paragraph")}};
}

// Walks the blocks in order and stops at the first child of type "text", so hard breaks and blocks
// without text before it are passed over. Links are left out, so replacement text does not inherit
// a target that belonged to the old words.
QList<velm::doc::Mark> firstRunMarks(const QJsonObject &cell)
{
    for (const QJsonValue &block : cell.value(contentKey).toArray()) {
        for (const QJsonValue &childValue : block.toObject().value(contentKey).toArray()) {
            const QJsonObject child = childValue.toObject();
            if (child.value(typeKey).toString() != QLatin1String("text"))
                continue;
            QList<velm::doc::Mark> marks;
            for (const QJsonValue &markValue : child.value(QLatin1String("marks")).toArray()) {
                const QJsonObject mark = markValue.toObject();
                const QString type = mark.value(typeKey).toString();
                if (type != QLatin1String("link"))
                    marks.push_back(velm::doc::Mark{type, mark.value(attrsKey).toObject()});
            }
            // Returning here, even with an empty list, makes an unformatted first run count: in a
            // cell with a plain run and then a bold one, the result is no marks, not bold.
            return marks;
        }
    }
    return {};
}

bool cellHasFormula(const QJsonObject &cell)
{
    return cellFormula(cell).has_value();
}

// The row is tested before grid[row] is read, so the order of the conditions matters. The column
// limit is that row's own cell count, as rows can differ in length when cells are merged.
bool validAddress(const TableGrid &grid, int row, int index)
{
    return row >= 0 && index >= 0 && row < int(grid.size()) && index < int(grid[size_t(row)].size());
}

} // namespace

QJsonObject newCell(bool header)
{
    return QJsonObject{
        {typeKey, header ? QStringLiteral("tableHeader") : QStringLiteral("tableCell")},
        {attrsKey, QJsonObject{{QStringLiteral("colspan"), 1},
                               {QStringLiteral("rowspan"), 1},
                               {QStringLiteral("colwidth"), QJsonValue(QJsonValue::Null)}}},
        {contentKey, QJsonArray{emptyParagraph()}},
    };
}

// The alignment comes from the first block alone, and just when that is a paragraph. An empty
// string means none was found, and paragraphNode takes it in that form.
QString cellAlignment(const QJsonObject &cell)
{
    const QJsonArray content = cell.value(contentKey).toArray();
    if (content.isEmpty())
        return {};
    const QJsonObject first = content.first().toObject();
    if (first.value(typeKey).toString() != QLatin1String("paragraph"))
        return {};
    return first.value(attrsKey).toObject().value(QLatin1String("textAlign")).toString();
}

QJsonObject paragraphNode(const QString &alignment, const QString &text, const QList<velm::doc::Mark> &marks)
{
    velm::blocks::Block block;
    block.kind = velm::blocks::BlockKind::paragraph;
    block.textAlign = alignment;
    const QStringList parts = text.split(u'\n');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            velm::blocks::Run lineBreak;
            lineBreak.hardBreak = true;
            block.runs.push_back(lineBreak);
        }
        // Empty parts add no run: empty text splits into one empty part and so gives a paragraph
        // without runs, and a leading or trailing line feed leaves just its break.
        if (!parts[i].isEmpty())
            block.runs.push_back(velm::blocks::Run{parts[i], marks, false});
    }
    const velm::doc::Node document = velm::blocks::toDocument(velm::blocks::BlockList{block});
    if (document.content.empty())
        return emptyParagraph();
    return document.content.front().toJson();
}

// When the text already matches, the cell comes back untouched with all its blocks and mixed
// formatting. Otherwise the whole content is replaced by one paragraph, while the attributes, the
// formula among them, stay.
QJsonObject setCellText(const QJsonObject &cell, const QString &text)
{
    if (cellPlainText(cell) == text)
        return cell;
    QJsonObject out = cell;
    out.insert(contentKey, QJsonArray{paragraphNode(cellAlignment(cell), text, firstRunMarks(cell))});
    return out;
}

// A JSON null counts as a value and is stored; std::nullopt or an undefined value removes the key.
// A cell without attributes gets an attrs object either way.
QJsonObject setCellAttr(const QJsonObject &cell, const QString &key, const std::optional<QJsonValue> &value)
{
    QJsonObject attrs = cell.value(attrsKey).toObject();
    if (value && !value->isUndefined())
        attrs.insert(key, *value);
    else
        attrs.remove(key);
    QJsonObject out = cell;
    out.insert(attrsKey, attrs);
    return out;
}

// Replaces just the content key, so the table's other keys survive. Rows without cells are
// skipped, and a grid with no rows left still yields one row with one cell, so the table never
// ends up without a row.
QJsonObject writeGrid(const QJsonObject &table, const TableGrid &grid)
{
    QJsonArray rows;
    for (const auto &row : grid) {
        if (row.empty())
            continue;
        QJsonArray cells;
        for (const QJsonObject &cell : row)
            cells.append(cell);
        rows.append(QJsonObject{{typeKey, QStringLiteral("tableRow")}, {contentKey, cells}});
    }
    if (rows.isEmpty())
        rows.append(
            QJsonObject{{typeKey, QStringLiteral("tableRow")}, {contentKey, QJsonArray{newCell(false)}}});
    QJsonObject out = table;
    out.insert(contentKey, rows);
    return out;
}

bool rewriteGrid(TableGrid &grid, const TableEdit &edit)
{
    // One change for every formula: a sort's holds a row for each row sorted.
    const AxisChange change = axisChange(edit);
    // One char per row and not std::vector<bool>, whose packed bits would let threads that work on
    // different rows write to the same byte. Each row's flag is set by the thread that has that
    // row.
    std::vector<char> changed(grid.size(), 0);
    velm::doc::readInRuns(qsizetype(grid.size()), gridThreads(grid), [&](qsizetype from, qsizetype to) {
        for (qsizetype r = from; r < to; ++r)
            for (QJsonObject &cell : grid[size_t(r)]) {
                const auto formula = cellFormula(cell);
                if (!formula)
                    continue;
                const QString rewritten = rewrite(*formula, change);
                // An unchanged formula skips the write, so its row is not flagged. An edit that
                // moves no reference therefore returns false, and rewriteTable then skips
                // writeGrid.
                if (rewritten == *formula)
                    continue;
                cell = setCellAttr(cell, formulaKey, QJsonValue(rewritten));
                changed[size_t(r)] = 1;
            }
    });
    return std::find(changed.begin(), changed.end(), 1) != changed.end();
}

QJsonObject rewriteTable(const QJsonObject &table, const TableEdit &edit)
{
    TableGrid grid = tableGrid(table);
    return rewriteGrid(grid, edit) ? writeGrid(table, grid) : table;
}

// Dropping rows shifts the indexes of those after them, so addresses taken from the grid before
// this call may no longer fit it.
void asWritten(TableGrid &grid)
{
    grid.erase(std::remove_if(grid.begin(), grid.end(), [](const auto &row) { return row.empty(); }), grid.end());
    if (grid.empty())
        grid.push_back({newCell(false)});
}

bool writeResultsInto(TableGrid &grid, const std::vector<CellResult> &results)
{
    // A row's results are written in their order on the thread that has the row.
    std::vector<std::vector<const CellResult *>> byRow(grid.size());
    // Results are sorted into rows first so that each thread touches just its own cells. Addresses
    // outside the grid are dropped here, which lets the loop below index without checks. The
    // stored pointers refer into results, which has to stay unchanged until the loop is done.
    for (const CellResult &result : results) {
        if (validAddress(grid, result.row, result.index))
            byRow[size_t(result.row)].push_back(&result);
    }
    std::vector<char> changed(grid.size(), 0);
    velm::doc::readInRuns(qsizetype(grid.size()), gridThreads(grid), [&](qsizetype from, qsizetype to) {
        for (qsizetype r = from; r < to; ++r)
            for (const CellResult *result : byRow[size_t(r)]) {
                QJsonObject &cell = grid[size_t(r)][size_t(result->index)];
                QJsonObject updated = setCellText(cell, result->text);
                // setCellText gives back an equal cell when the text is already there, so a
                // recompute that yields the same results reports no change.
                if (updated != cell) {
                    cell = std::move(updated);
                    changed[size_t(r)] = 1;
                }
            }
    });
    return std::find(changed.begin(), changed.end(), 1) != changed.end();
}

QJsonObject writeResults(const QJsonObject &table, const std::vector<CellResult> &results)
{
    TableGrid grid = tableGrid(table);
    return writeResultsInto(grid, results) ? writeGrid(table, grid) : table;
}

// Recomputes the whole grid, not just the formulas near a change. False means either that there is
// no formula or that every result was already in place.
bool refreshGrid(TableGrid &grid, const Conventions &conventions)
{
    // Reading every cell's text for recompute costs far more than looking for a formula first.
    const auto holdsFormula = [](const auto &row) {
        return std::any_of(row.begin(), row.end(), cellHasFormula);
    };
    if (std::none_of(grid.begin(), grid.end(), holdsFormula))
        return false;
    return writeResultsInto(grid, recompute(cellInputs(grid), conventions));
}

QJsonObject refreshResults(const QJsonObject &table, const Conventions &conventions)
{
    TableGrid grid = tableGrid(table);
    return refreshGrid(grid, conventions) ? writeGrid(table, grid) : table;
}

// A formula is stored beside the old content, which stays until results are written. Clearing goes
// through setCellText and so keeps the first run's marks, while typed text gets a fresh paragraph
// without marks. Both remove the formula, and all three keep the alignment.
std::optional<QJsonObject> cellWithEntry(const QJsonObject &cell, const CellEntry &entry)
{
    switch (entry.kind) {
    case CellEntry::Kind::formula:
        return setCellAttr(cell, formulaKey, QJsonValue(entry.text));
    case CellEntry::Kind::clear:
        return setCellText(setCellAttr(cell, formulaKey, std::nullopt), QString());
    case CellEntry::Kind::text: {
        const QString alignment = cellAlignment(cell);
        QJsonObject written = setCellAttr(cell, formulaKey, std::nullopt);
        written.insert(contentKey, QJsonArray{paragraphNode(alignment, entry.text, {})});
        return written;
    }
    case CellEntry::Kind::tooLong:
    default:
        return std::nullopt;
    }
}

QJsonObject applyCellInput(const QJsonObject &table, const CellEntry &entry, int row, int index,
                           const Conventions &conventions)
{
    TableGrid grid = tableGrid(table);
    if (!validAddress(grid, row, index))
        return table;
    QJsonObject &cell = grid[size_t(row)][size_t(index)];
    const std::optional<QJsonObject> written = cellWithEntry(cell, entry);
    if (!written)
        return table;
    cell = *written;
    // Has to come before refreshGrid, so that formulas are computed against the row numbers the
    // written table will have. The reference to the cell must not be used after this, since
    // erasing rows can move or destroy what it refers to.
    asWritten(grid);
    refreshGrid(grid, conventions);
    return writeGrid(table, grid);
}

FunctionCallText suggestFunctionCall(const QString &name, const QJsonObject &table, int row, int index,
                                     const Conventions &conventions)
{
    FunctionCallText start{u'=' + name + QStringLiteral("()"), 0, 0};
    // Puts the cursor between the parentheses: "=SUM()" has 6 units, so it stands at 5. This plain
    // form is also the answer when the address has no placement or no numbers are next to the
    // cell.
    start.selectionStart = int(start.text.size()) - 1;
    const TableGrid grid = tableGrid(table);
    const TableLayout layout = layoutTable(cellInputs(table));
    const TableLayout::Placement *placement = layout.placementOf(row, index);
    if (!placement)
        return start;

    // The run of number cells next to the cell, walking away from it along one axis.
    const auto numberRun = [&](bool upward) -> std::optional<Region> {
        // Starts from the cell's own position and moves reached outward while numbers go on. For a
        // cell in grid row 3 with numbers in rows 2 and 1 and a word in row 0, reached stops at 1
        // and the region covers rows 1 to 2, without the cell itself.
        const int from = upward ? placement->gridRow : placement->gridColumn;
        int reached = from;
        for (int k = from - 1; k >= 0; --k) {
            const int anchor =
                upward ? layout.anchorAt(k, placement->gridColumn) : layout.anchorAt(placement->gridRow, k);
            if (anchor < 0)
                break;
            // The walk uses layout positions, but the text has to be read by the placement's row
            // and index in the JSON grid. The two differ once merged cells shift the columns.
            const auto &other = layout.placements[size_t(anchor)];
            const QString text = cellPlainText(grid[size_t(other.row)][size_t(other.index)]);
            // The shown text decides, so a formula cell with a numeric result belongs to the run.
            // A blank cell or a word ends it.
            if (!plainCellValue(text, conventions).isNumber())
                break;
            reached = k;
        }
        if (reached == from)
            return std::nullopt;
        if (upward)
            return Region{reached, placement->gridColumn, from - 1, placement->gridColumn};
        return Region{placement->gridRow, reached, placement->gridRow, from - 1};
    };

    // Numbers above win. The row to the left is tried just when the cell directly above holds no
    // number.
    std::optional<Region> region = numberRun(true);
    if (!region)
        region = numberRun(false);
    if (!region)
        return start;
    const QString range = regionText(*region);
    const QString head = u'=' + name + u'(';
    // The selection covers exactly the range text: for SUM the head "=SUM(" is 5 units long, so it
    // starts at 5, and typing replaces the suggestion.
    return FunctionCallText{head + range + u')', int(head.size()), int(range.size())};
}

} // namespace velm::formulas
