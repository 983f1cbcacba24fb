#include "tables/formulas/layout.h"

#include <algorithm>
#include <climits>
#include <map>

namespace velm::formulas {

namespace {

int atLeastOne(int span)
{
    return span < 2 ? 1 : span;
}

// Reserved columns of one row as [start, end) stretches keyed by start; stretches may overlap.
using Reserved = std::multimap<std::int64_t, std::int64_t>;

// The first column from c on that no stretch reserves. Each stretch starts at most once in the
// scan, so a wide span costs one step, not one per column.
std::int64_t firstFree(const Reserved &reserved, std::int64_t c)
{
    for (;;) {
        std::int64_t next = c;
        for (auto it = reserved.begin(); it != reserved.end() && it->first <= c; ++it)
            next = std::max(next, it->second);
        if (next == c)
            return c;
        c = next;
    }
}

// Places the cells row by row; spans reserve columns in later rows. Calls place(placement,
// colspan, height) before each cell, which may refuse it by returning false.
template <typename Spans, typename Place> bool placeRows(const Spans &rows, Place place)
{
    const int rowCount = int(rows.size());
    std::vector<Reserved> reserved(rows.size());
    for (int r = 0; r < rowCount; ++r) {
        const int remaining = rowCount - r;
        std::int64_t c = 0;
        const auto &cells = rows[size_t(r)];
        for (int k = 0; k < int(cells.size()); ++k) {
            c = firstFree(reserved[size_t(r)], c);
            const auto [colspan, rowspan] = cells[size_t(k)];
            const std::int64_t cs = atLeastOne(colspan);
            const int h = std::min(atLeastOne(rowspan), remaining);
            if (!place(TableLayout::Placement{r, k, r, int(std::min<std::int64_t>(c, INT32_MAX))}, cs, h))
                return false;
            // Only later rows need the reservation: this row's cursor moves past the span anyway.
            for (int dr = 1; dr < h; ++dr)
                reserved[size_t(r + dr)].emplace(c, c + cs);
            c += cs;
        }
    }
    return true;
}

} // namespace

int TableLayout::anchorAt(int gridRow, int gridColumn) const
{
    if (gridRow < 0 || gridColumn < 0 || gridRow >= rowCount || gridColumn >= columnCount)
        return -1;
    const std::vector<int> &anchors = rowAnchors[size_t(gridRow)];
    const auto it =
        std::lower_bound(anchors.begin(), anchors.end(), gridColumn, [this](int index, int column) {
            return placements[size_t(index)].gridColumn < column;
        });
    if (it == anchors.end() || placements[size_t(*it)].gridColumn != gridColumn)
        return -1;
    return *it;
}

const TableLayout::Placement *TableLayout::placementOf(int row, int index) const
{
    for (const Placement &p : placements) {
        if (p.row == row && p.index == index)
            return &p;
    }
    return nullptr;
}

std::vector<int> TableLayout::anchorsIn(const Region &region) const
{
    std::vector<int> out;
    const int last = std::min(region.lastRow, rowCount - 1);
    for (int r = std::max(region.firstRow, 0); r <= last; ++r) {
        for (const int index : rowAnchors[size_t(r)]) {
            const int column = placements[size_t(index)].gridColumn;
            if (column < region.firstColumn)
                continue;
            if (column > region.lastColumn)
                break;
            out.push_back(index);
        }
    }
    return out;
}

TableLayout layoutTable(const std::vector<std::vector<CellInput>> &rows)
{
    std::vector<std::vector<std::pair<int, int>>> spans;
    spans.reserve(rows.size());
    for (const auto &row : rows) {
        auto &out = spans.emplace_back();
        out.reserve(row.size());
        for (const CellInput &cell : row)
            out.emplace_back(cell.colspan, cell.rowspan);
    }
    TableLayout layout;
    layout.rowCount = int(rows.size());
    layout.rowAnchors.resize(rows.size());
    std::int64_t columns = 0;
    placeRows(spans, [&](const TableLayout::Placement &p, std::int64_t cs, int) {
        layout.rowAnchors[size_t(p.row)].push_back(int(layout.placements.size()));
        layout.placements.push_back(p);
        columns = std::max(columns, std::int64_t(p.gridColumn) + cs);
        return true;
    });
    layout.columnCount = int(std::min<std::int64_t>(columns, INT32_MAX));
    return layout;
}

std::optional<std::vector<TableLayout::Placement>>
placeCells(const std::vector<std::vector<std::pair<int, int>>> &rows, std::int64_t budget)
{
    std::vector<TableLayout::Placement> placements;
    std::int64_t area = 0;
    const bool placed = placeRows(rows, [&](const TableLayout::Placement &p, std::int64_t cs, int h) {
        area += cs * h;
        if (area > budget)
            return false;
        placements.push_back(p);
        return true;
    });
    if (!placed)
        return std::nullopt;
    return placements;
}

} // namespace velm::formulas
