#pragma once

#include "tables/formulas/numbers.h"
#include "tables/formulas/tablejson.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// Moving and sorting rows and columns, and pasting copied cells. Each returns the whole new table
// with formulas still pointing at the cells they pointed at and results recomputed, or none when
// the operation is refused. Tables with merged cells are always refused.
namespace velm::formulas {

struct CopiedCells {
    TableGrid rows;
    int sourceRow = 0; // where the block started in the table it was copied from
    int sourceColumn = 0;
};

struct PasteResult {
    std::optional<QJsonObject> table; // none: refused, nothing changes
    int cellsLeftOut = 0;             // copied cells past the table's last row or column
    // For the user when cells were left out or nothing fit; empty otherwise.
    QString message;
};

// `to` is where the first moved row or column stands afterwards, counted without the moved block.
std::optional<QJsonObject> moveRows(const QJsonObject &table, int from, int count, int to,
                                    const Conventions &conventions);
std::optional<QJsonObject> moveColumns(const QJsonObject &table, int from, int count, int to,
                                       const Conventions &conventions);
// Stable; blanks last in both directions; rows of totals at the bottom and a header row stay.
std::optional<QJsonObject> sortRows(const QJsonObject &table, int column, bool ascending,
                                    const Conventions &conventions);
// A sort as a writer of the table takes it: the new node, and, unless some row holds no cell,
// the grid read from the node sorted, the new node's grid, and for each row of the new grid the
// row of the old one it was. `changed` is false when the node stays as it was.
struct SortedRows {
    QJsonObject table;
    bool changed = false;
    bool withGrids = false;
    TableGrid before;
    TableGrid after;
    std::vector<int> from;
};
// `ordered`, when given, is told `from` as soon as the rows' order is known and the grids are to
// be given, on the thread the sort runs on, before the formulas are rewritten and computed.
std::optional<SortedRows> sortRowsWithGrids(const QJsonObject &table, int column, bool ascending,
                                            const Conventions &conventions,
                                            const std::function<void(const std::vector<int> &)> &ordered = {});
// A table holds at most 1000 rows and 100 columns: what fits is pasted and the rest counted;
// when nothing fits the paste is refused with a message.
PasteResult pasteCells(const QJsonObject &table, const CopiedCells &copied, int row, int column,
                       const Conventions &conventions);

} // namespace velm::formulas
