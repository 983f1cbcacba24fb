#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Tables are stored as rows that list only the cells starting in them; formulas address
// rectangles of grid positions. The layout connects the two views.
namespace velm::formulas {

// A rectangle of grid cells, 0-based and inclusive, first <= last on both axes.
struct Region {
    std::int32_t firstRow = 0;
    std::int32_t firstColumn = 0;
    std::int32_t lastRow = 0;
    std::int32_t lastColumn = 0;
    bool operator==(const Region &) const = default;
};

// One stored cell as recompute reads it.
struct CellInput {
    QString text;
    std::optional<QString> formula; // stored form: leading "=", decimal point ".", separator ","
    std::int32_t colspan = 1;       // below 2 counts as 1
    std::int32_t rowspan = 1;
    bool blockContent = false; // a block other than a paragraph: always text, never a number
};

struct TableLayout {
    struct Placement {
        int row = 0; // storage address
        int index = 0;
        int gridRow = 0; // top-left grid position; always row, spans never push a cell down
        int gridColumn = 0;
        bool operator==(const Placement &) const = default;
    };

    int rowCount = 0;
    int columnCount = 0;                      // one past the largest column any cell covers
    std::vector<Placement> placements;        // storage order
    std::vector<std::vector<int>> rowAnchors; // per row, placement indices by increasing column

    // The placement whose top-left corner is there, or -1.
    int anchorAt(int gridRow, int gridColumn) const;
    const Placement *placementOf(int row, int index) const;
    // Cells whose top-left corner lies in the region, row by row, left to right.
    std::vector<int> anchorsIn(const Region &region) const;
};

TableLayout layoutTable(const std::vector<std::vector<CellInput>> &rows);

// The same placement for (colspan, rowspan) pairs, refused (none) as soon as the covered area
// passes the budget, so an imported table cannot make the grid grow without bound.
std::optional<std::vector<TableLayout::Placement>>
placeCells(const std::vector<std::vector<std::pair<int, int>>> &rows, std::int64_t budget);

} // namespace velm::formulas
