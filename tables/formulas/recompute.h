#pragma once

#include "tables/formulas/catalogue.h"
#include "tables/formulas/evaluator.h"
#include "tables/formulas/layout.h"
#include "tables/formulas/numbers.h"
#include "tables/formulas/value.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Computing every formula of a table in dependency order. Cells that read each other in a circle
// get the cycle error instead of a value; everything else is evaluated once, after what it reads.
namespace velm::formulas {

struct CellResult {
    int row = 0; // storage address
    int index = 0;
    int gridRow = 0;
    int gridColumn = 0;
    Value value;
    QString text; // valueText of the value
};

// The cell, range and column range nodes of a tree, depth first, left to right.
std::vector<const Node *> referenceNodes(const Node &root);
// The rectangles a formula refers to, in the order the references stand, repeats kept.
std::vector<Region> regions(const Node &node);

// A typed cell text as formulas read it: empty, a number with the style it was typed in, or text.
Value plainCellValue(const QString &text, const Conventions &conventions);

// The inputs a formula cell's result needs, read one cell at a time: the cell, every cell its
// formula may read and, through the formulas among those, everything they read in turn. The table
// has `rowCells[r]` cells in stored row r, none of them covering more than one grid position;
// `read` gives one cell's input. Cells not read stay empty, which the result cannot tell from what
// they hold, so a computation of the answer gives the cell the result a reading of the whole table
// gives it. None when a cell cannot be read, a cell read covers several positions, or more than
// `limit` cells would be read.
std::optional<std::vector<std::vector<CellInput>>>
dependedInputs(const std::vector<int> &rowCells, int row, int index,
               const std::function<std::optional<CellInput>(int row, int index)> &read, std::int64_t limit);

// One result per formula cell, in storage order; empty when no cell holds a formula.
std::vector<CellResult> recompute(const std::vector<std::vector<CellInput>> &rows,
                                  const Conventions &conventions);

// The same computation, done only as far as the cells asked for need it: reading one cell
// compiles and evaluates just the formulas it depends on, and later reads reuse what is known.
// The results equal those of a full recompute. Keeps pointers into itself, so it stays put.
class TableComputation {
public:
    TableComputation(std::vector<std::vector<CellInput>> rows, const Conventions &conventions);
    TableComputation(const TableComputation &) = delete;
    TableComputation &operator=(const TableComputation &) = delete;

    const TableLayout &layout() const { return m_layout; }
    // The value formulas see at that cell: a formula's result or the typed value; null when the
    // address holds no cell.
    const Value *value(int row, int index);
    // The result of a formula cell, or none when the address holds no formula.
    std::optional<CellResult> result(int row, int index);
    std::vector<CellResult> results();
    int formulaCount() const { return int(m_formulaCells.size()); }

    // One cell's new text or formula, at its storage address.
    struct CellChange {
        int row = 0;
        int index = 0;
        CellInput input;
    };
    // Brings the computation up to date after cells changed, computing again only the formulas
    // that read a changed cell, directly or through other formulas; cells that now read each other
    // in a circle get the cycle error as a full recompute gives it. Answers the results of the
    // formulas computed again, in storage order; none when a change moves cells (a span differs or
    // an address holds no cell), which needs a new computation.
    std::optional<std::vector<CellResult>> change(const std::vector<CellChange> &changes);

private:
    int placementAt(int row, int index) const;
    const Value &lookup(int placement);
    void settleFrom(int root);
    void settleComponent(const std::vector<int> &component);
    const std::vector<int> &dependencies(int formulaCell);
    CellResult resultOf(int formulaCell);
    void indexFormulaCells();
    void buildReaders();
    void addReader(int formulaCell);
    void removeReader(int formulaCell);
    std::vector<int> readersOf(int placement) const;

    Conventions m_conventions;
    std::vector<CellInput> m_cells; // storage order, one per placement
    TableLayout m_layout;
    std::vector<int> m_rowStart;     // first placement of each row, then the total
    std::vector<int> m_formulaCells; // placement indices, ascending
    std::vector<int> m_formulaIndex; // per placement: its position in m_formulaCells, or -1
    std::vector<std::optional<CompiledFormula>> m_compiled; // per formula cell, on first need
    std::vector<std::optional<std::vector<int>>> m_dependencies;
    std::vector<std::vector<Region>> m_readRegions; // per formula cell, clipped, with dependencies
    std::vector<std::optional<Value>> m_results; // per placement
    const Value m_cycle = Value::error(ErrorCode::cycle, QString());
    Evaluator m_evaluator;

    // Search state, kept across reads: settled cells are never visited again.
    std::vector<int> m_visit; // -1: not visited
    std::vector<int> m_lowLink;
    std::vector<bool> m_onStack;
    int m_nextVisit = 0;

    // Which formulas read which grid positions, for change(): the grid is cut into square tiles
    // and every region a formula reads is listed in each tile it overlaps, so a large range costs
    // a few entries rather than one per cell. Built on the first change.
    struct Reader {
        int formulaCell = 0;
        Region region;
    };
    bool m_readersBuilt = false;
    int m_tileColumns = 0;
    std::vector<std::vector<Reader>> m_tiles;
};

} // namespace velm::formulas
