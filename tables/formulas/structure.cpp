/*
 * Moves, sorts and pastes within a table node by taking it through a grid of cells. An operation
 * checks its arguments, rearranges or fills the grid read from the node, then calls asWritten,
 * refreshGrid and writeGrid in that order to get the new node. Moves and sorts describe themselves
 * as a TableEdit, which rewriteGrid applies to the formulas before rows or columns change place; a
 * paste shifts only the formulas of the copied cells. The input node is not altered, and a refusal
 * comes back as a missing table.
 */
#include "tables/formulas/structure.h"

#include "document/schema.h"
#include "tables/formulas/catalogue.h"
#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/codepoints.h"
#include "tables/formulas/evaluator.h"
#include "tables/formulas/recompute.h"
#include "tables/formulas/rewrite.h"

#include <algorithm>
#include <climits>
#include <string>

namespace velm::formulas {

namespace {

const QLatin1String colwidthKey("colwidth");

// `to` counts positions after the block is taken out, so the block must fit from there: with n = 5
// and count = 2, to = 3 is the last place allowed. The sums are made in 64 bits so that large
// arguments cannot overflow int. A move to its own place is refused.
bool validMove(int n, int from, int count, int to)
{
    return count > 0 && from >= 0 && to >= 0 && std::int64_t(from) + count <= n &&
           std::int64_t(to) + count <= n && from != to;
}

TableEdit moveEdit(TableEdit::Kind kind, int from, int count, int to)
{
    TableEdit edit;
    edit.kind = kind;
    edit.count = count;
    edit.from = from;
    edit.to = to;
    return edit;
}

// Relies on a range accepted by validMove. Erasing comes first because `to` is an index into what
// remains: A B C D E with from 0, count 2, to 3 leaves C D E, and inserting at 3 gives C D E A B.
template <typename Items> void moveBlock(Items &items, int from, int count, int to)
{
    Items block(items.begin() + from, items.begin() + from + count);
    items.erase(items.begin() + from, items.begin() + from + count);
    items.insert(items.begin() + to, block.begin(), block.end());
}

bool allHeaders(const std::vector<QJsonObject> &row)
{
    return !row.empty() && std::all_of(row.begin(), row.end(), isHeaderCell);
}

// The table's column count, for a grid without merged cells.
int widestRow(const TableGrid &grid)
{
    size_t widest = 0;
    for (const auto &row : grid)
        widest = std::max(widest, row.size());
    return int(std::min<size_t>(widest, INT_MAX));
}

// Every row made at least `width` cells long; a row of header cells grows with header cells.
void padRows(TableGrid &grid, int width)
{
    for (auto &row : grid) {
        // Decided before the row grows; a row with no cells does not count as a header row.
        const bool header = allHeaders(row);
        while (int(row.size()) < width)
            row.push_back(newCell(header));
    }
}

// A row that totals the rows above it: a formula over a region taller than one row.
bool holdsTotals(const std::vector<QJsonObject> &row)
{
    for (const QJsonObject &cell : row) {
        const auto formula = cellFormula(cell);
        if (!formula)
            continue;
        const CompiledFormula compiled = compile(*formula);
        if (!compiled.node)
            continue;
        // Height alone decides: B2:B5 makes the row one of totals, B2:D2 does not.
        for (const Region &region : regions(*compiled.node))
            if (region.firstRow < region.lastRow)
                return true;
    }
    return false;
}

struct SortKey {
    enum class Kind { number, text, blank };
    Kind kind = Kind::blank;
    double number = 0;
    std::u32string text;
};

// Reads the text shown in the cell, so a formula cell sorts by its stored result. A row too short
// to reach the column is blank, and text is trimmed and lowered so that case and outer blanks do
// not affect the order.
SortKey sortKey(const std::vector<QJsonObject> &row, int column, const Conventions &conventions)
{
    const QString text = column < int(row.size()) ? cellPlainText(row[size_t(column)]) : QString();
    const Value value = plainCellValue(text, conventions);
    if (value.isEmpty())
        return {};
    if (value.isNumber())
        return SortKey{SortKey::Kind::number, value.number(), {}};
    return SortKey{SortKey::Kind::text, 0, codePoints(lowerText(trimBlanks(text)))};
}

// Blanks are handled by the caller: they sort last in both directions.
int compareKeys(const SortKey &a, const SortKey &b)
{
    if (a.kind == SortKey::Kind::number && b.kind == SortKey::Kind::number)
        return compareNumbers(a.number, b.number);
    if (a.kind == SortKey::Kind::text && b.kind == SortKey::Kind::text)
        return compareCodePoints(a.text, b.text);
    // Numbers come before text; the caller turns the comparison round for a descending sort, which
    // puts text before numbers.
    return a.kind == SortKey::Kind::number ? -1 : 1;
}

QString limitsText()
{
    return QStringLiteral("a table holds at most %1 rows and %2 columns.")
        .arg(velm::doc::kMaxTableRows)
        .arg(velm::doc::kMaxRowColumns);
}

} // namespace

std::optional<QJsonObject> moveRows(const QJsonObject &table, int from, int count, int to,
                                    const Conventions &conventions)
{
    // The grid has a row for every row of the table's content.
    const int rows = int(table.value(QLatin1String("content")).toArray().size());
    // The table's grid is read once and taken through every step, and written once.
    bool merged = false;
    TableGrid grid = tableGrid(table, merged);
    if (merged || !validMove(rows, from, count, to))
        return std::nullopt;
    rewriteGrid(grid, moveEdit(TableEdit::Kind::moveRows, from, count, to));
    moveBlock(grid, from, count, to);
    asWritten(grid);
    refreshGrid(grid, conventions);
    return writeGrid(table, grid);
}

std::optional<QJsonObject> moveColumns(const QJsonObject &table, int from, int count, int to,
                                       const Conventions &conventions)
{
    const int n = columnCount(table);
    if (hasMergedCells(table) || !validMove(n, from, count, to))
        return std::nullopt;
    TableGrid grid = tableGrid(table);
    rewriteGrid(grid, moveEdit(TableEdit::Kind::moveColumns, from, count, to));
    // Short rows are filled first, since moveBlock does not check a row's length: a row of two
    // cells has nothing at column 3 to move.
    padRows(grid, n);
    for (auto &row : grid)
        moveBlock(row, from, count, to);
    asWritten(grid);
    refreshGrid(grid, conventions);
    return writeGrid(table, grid);
}

std::optional<QJsonObject> sortRows(const QJsonObject &table, int column, bool ascending,
                                    const Conventions &conventions)
{
    // A table already in order comes back equal to the input; none means the sort was refused.
    std::optional<SortedRows> sorted = sortRowsWithGrids(table, column, ascending, conventions);
    if (!sorted)
        return std::nullopt;
    return std::move(sorted->table);
}

std::optional<SortedRows> sortRowsWithGrids(const QJsonObject &table, int column, bool ascending,
                                            const Conventions &conventions,
                                            const std::function<void(const std::vector<int> &)> &ordered)
{
    bool merged = false;
    TableGrid grid = tableGrid(table, merged);
    if (merged || column < 0 || column >= widestRow(grid))
        return std::nullopt;
    SortedRows result;
    result.table = table;
    const int first = hasHeaderRow(table) ? 1 : 0;
    int end = int(grid.size());
    // Only the unbroken run of such rows at the bottom is held back; one that stands among the
    // data is sorted with it.
    while (end > first && holdsTotals(grid[size_t(end - 1)]))
        --end;
    if (end - first < 2)
        return result;

    std::vector<SortKey> keys;
    std::vector<int> order;
    for (int r = first; r < end; ++r) {
        keys.push_back(sortKey(grid[size_t(r)], column, conventions));
        order.push_back(r);
    }
    // Equal keys, two blanks included, compare as neither before the other in both directions;
    // std::stable_sort needs that and then keeps their old order. Blanks are settled before the
    // direction is looked at, which keeps them last either way.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const SortKey &x = keys[size_t(a - first)];
        const SortKey &y = keys[size_t(b - first)];
        const bool xBlank = x.kind == SortKey::Kind::blank;
        const bool yBlank = y.kind == SortKey::Kind::blank;
        if (xBlank || yBlank)
            return !xBlank && yBlank;
        const int c = compareKeys(x, y);
        return ascending ? c < 0 : c > 0;
    });
    // order began as first, first + 1 and so on, so if it is still ascending no row has moved.
    if (std::is_sorted(order.begin(), order.end()))
        return result;

    // A row without cells is left out as the node is written: the rows after it would not stand
    // where `from` says.
    result.withGrids = std::none_of(grid.begin(), grid.end(), [](const auto &row) { return row.empty(); });
    if (result.withGrids) {
        result.before = grid;
        result.from.resize(grid.size());
        // Rows outside the sorted block keep their own index: with a header row and order {3, 1,
        // 2}, from becomes {0, 3, 1, 2}.
        for (size_t r = 0; r < grid.size(); ++r)
            result.from[r] = int(r);
        std::copy(order.begin(), order.end(), result.from.begin() + first);
        if (ordered)
            ordered(result.from);
    }
    TableEdit edit;
    edit.kind = TableEdit::Kind::sortRows;
    edit.index = first;
    edit.order = order;
    // The keys are read: the grid itself takes the rewritten formulas and the new order.
    rewriteGrid(grid, edit);
    // Rows are gathered in a second vector because writing them straight back would overwrite rows
    // still to be read.
    std::vector<std::vector<QJsonObject>> sorted;
    sorted.reserve(order.size());
    for (const int r : order)
        sorted.push_back(std::move(grid[size_t(r)]));
    std::move(sorted.begin(), sorted.end(), grid.begin() + first);
    asWritten(grid);
    refreshGrid(grid, conventions);
    result.table = writeGrid(table, grid);
    result.changed = true;
    // The grid can be moved away only now, after writeGrid has read it.
    if (result.withGrids)
        result.after = std::move(grid);
    return result;
}

PasteResult pasteCells(const QJsonObject &table, const CopiedCells &copied, int row, int column,
                       const Conventions &conventions)
{
    PasteResult result;
    if (hasMergedCells(table) || row < 0 || column < 0)
        return result;
    int width = 0;
    int total = 0;
    for (const auto &copiedRow : copied.rows) {
        for (const QJsonObject &cell : copiedRow)
            if (spanOf(cell, QStringLiteral("colspan")) > 1 || spanOf(cell, QStringLiteral("rowspan")) > 1)
                return result;
        width = std::max(width, int(copiedRow.size()));
        total += int(copiedRow.size());
    }

    // Past the table's limits the copy cannot land; say so instead of dropping it unseen.
    const int maxRows = velm::doc::kMaxTableRows;
    const int maxColumns = velm::doc::kMaxRowColumns;
    // With a limit of 1000 rows, a paste at row 998 has room for 2 rows; one that starts past the
    // limit has room for 0.
    const int fittingRows =
        int(std::clamp<std::int64_t>(std::int64_t(maxRows) - row, 0, std::int64_t(copied.rows.size())));
    const int fittingColumns = int(std::clamp<std::int64_t>(std::int64_t(maxColumns) - column, 0, width));
    // Copied rows can differ in length, so cells are counted row by row: rows of 3 and 1 cells
    // with 2 columns free place 2 + 1 and leave out 1 of 4.
    int placed = 0;
    for (int i = 0; i < fittingRows; ++i)
        placed += std::min(int(copied.rows[size_t(i)].size()), fittingColumns);
    result.cellsLeftOut = total - placed;
    if (total > 0 && placed == 0) {
        result.message = QStringLiteral("Nothing was pasted: ") + limitsText();
        return result;
    }

    TableGrid grid = tableGrid(table);
    const int wantedRows =
        int(std::min<std::int64_t>(std::int64_t(row) + std::int64_t(copied.rows.size()), maxRows));
    const int wantedColumns = int(std::min<std::int64_t>(
        std::max<std::int64_t>(columnCount(table), std::int64_t(column) + width), maxColumns));
    // New rows start empty; padRows then fills short rows up to the wanted width, so the indexing
    // below finds a target for each cell.
    while (int(grid.size()) < wantedRows)
        grid.emplace_back();
    padRows(grid, wantedColumns);

    for (int i = 0; i < fittingRows; ++i) {
        const auto &copiedRow = copied.rows[size_t(i)];
        const int cells = std::min(int(copiedRow.size()), fittingColumns);
        for (int k = 0; k < cells; ++k) {
            QJsonObject &target = grid[size_t(row + i)][size_t(column + k)];
            // The pasted cell takes its header or body type and its column width from the target,
            // and its content from the copy.
            QJsonObject cell = copiedRow[size_t(k)];
            cell.insert(QLatin1String("type"),
                        isHeaderCell(target) ? QStringLiteral("tableHeader") : QStringLiteral("tableCell"));
            const QJsonObject targetAttrs = target.value(QLatin1String("attrs")).toObject();
            cell =
                setCellAttr(cell, colwidthKey,
                            targetAttrs.contains(colwidthKey) ? std::optional(targetAttrs.value(colwidthKey))
                                                              : std::nullopt);
            std::optional<QString> formula = cellFormula(cell);
            // The shift is the distance the block travelled: copied from row 1 and pasted at row
            // 4, relative rows go up by 3. If the shifted text no longer qualifies as a formula,
            // the attribute is given none.
            if (formula)
                formula = offsetFormula(*formula, row - copied.sourceRow, column - copied.sourceColumn);
            cell = setCellAttr(cell, QStringLiteral("formula"),
                               formula ? std::optional<QJsonValue>(*formula) : std::nullopt);
            target = cell;
        }
    }
    if (result.cellsLeftOut > 0)
        result.message = QStringLiteral("%1 of the %2 copied cells did not fit and %3 left out: ")
                             .arg(result.cellsLeftOut)
                             .arg(total)
                             .arg(result.cellsLeftOut == 1 ? QStringLiteral("was") : QStringLiteral("were")) +
                         limitsText();
    asWritten(grid);
    refreshGrid(grid, conventions);
    result.table = writeGrid(table, grid);
    return result;
}

} // namespace velm::formulas
