/*
 * Computes the formula cells of a table and, after a change, computes again the formulas that
 * depend on it. Cells are numbered through the rows laid end to end, and that number indexes
 * inputs, placements, results and search state; a second number indexes the per-formula lists.
 * settleFrom orders the work by dependency, settleComponent evaluates, and lookup feeds the
 * evaluator with values settled before. change() finds the affected formulas through tiles that
 * list which regions formulas read. dependedInputs stands apart and gathers, within a limit, the
 * inputs that one cell needs.
 */
#include "tables/formulas/recompute.h"

#include "tables/formulas/codepoints.h"

#include <algorithm>
#include <utility>

namespace velm::formulas {

namespace {

// Children are walked in order, so references come out from left to right as written. The pointers
// lead into the tree and last no longer than it does.
void collectReferences(const Node &node, std::vector<const Node *> &out)
{
    switch (node.kind) {
    case NodeKind::cell:
    case NodeKind::range:
    case NodeKind::columnRange:
        out.push_back(&node);
        return;
    case NodeKind::unary:
    case NodeKind::percent:
    case NodeKind::operation:
    case NodeKind::call:
    case NodeKind::parentheses:
        for (const Node &child : node.children)
            collectReferences(child, out);
        return;
    default:
        return;
    }
}

// SUMIF and AVERAGEIF read their sum range grown from its top-left corner to the criteria range's
// size, so they read cells the formula never names; those cells are dependencies all the same.
void collectGrownRegions(const Node &node, std::vector<Region> &out)
{
    // SUMIF(A1:A10,">5",C1) grows C1 to ten rows and adds C1:C10. With two arguments there is no
    // sum range to grow.
    if (node.kind == NodeKind::call && node.children.size() > 2 &&
        (node.text == QLatin1String("SUMIF") || node.text == QLatin1String("AVERAGEIF"))) {
        const std::optional<Region> criteria = regionOf(node.children[0]);
        const std::optional<Region> sum = regionOf(node.children[2]);
        // Both lie within the sheet's limits, so the grown corner stays far inside the int range.
        if (criteria && sum)
            out.push_back(Region{sum->firstRow, sum->firstColumn,
                                 sum->firstRow + (criteria->lastRow - criteria->firstRow),
                                 sum->firstColumn + (criteria->lastColumn - criteria->firstColumn)});
    }
    for (const Node &child : node.children)
        collectGrownRegions(child, out);
}

// Every rectangle the evaluator may read for the formula: the written ones and the grown ones.
std::vector<Region> readRegions(const Node &node)
{
    // Regions may overlap or repeat: dependencies() removes duplicate cells, and dependedInputs()
    // skips cells it has read.
    std::vector<Region> out = regions(node);
    collectGrownRegions(node, out);
    return out;
}

// A cell's place in this list is its placement number: the start of its row in m_rowStart plus its
// index in the row.
std::vector<CellInput> flatten(const std::vector<std::vector<CellInput>> &rows)
{
    std::vector<CellInput> cells;
    for (const auto &row : rows)
        cells.insert(cells.end(), row.begin(), row.end());
    return cells;
}

} // namespace

std::vector<const Node *> referenceNodes(const Node &root)
{
    std::vector<const Node *> out;
    collectReferences(root, out);
    return out;
}

std::vector<Region> regions(const Node &node)
{
    std::vector<Region> out;
    for (const Node *reference : referenceNodes(node))
        if (const auto region = regionOf(*reference))
            out.push_back(*region);
    return out;
}

// Reads the start cell and then whatever its formula refers to, directly or through other
// formulas. The result has the shape of the table, with default inputs where nothing was read.
// There is no result when the address is outside the table, a read fails, a cell read spans
// several positions or the limit is passed.
std::optional<std::vector<std::vector<CellInput>>>
dependedInputs(const std::vector<int> &rowCells, int row, int index,
               const std::function<std::optional<CellInput>(int row, int index)> &read, std::int64_t limit)
{
    const int rowCount = int(rowCells.size());
    if (row < 0 || row >= rowCount || index < 0 || index >= rowCells[size_t(row)])
        return std::nullopt;
    int columnCount = 0;
    std::vector<std::vector<CellInput>> inputs(rowCells.size());
    std::vector<std::vector<bool>> known(rowCells.size());
    for (size_t r = 0; r < rowCells.size(); ++r) {
        columnCount = std::max(columnCount, rowCells[r]);
        inputs[r].resize(size_t(std::max(0, rowCells[r])));
        known[r].assign(size_t(std::max(0, rowCells[r])), false);
    }
    std::int64_t count = 0;
    std::vector<std::pair<int, int>> formulas; // read, their regions not yet followed
    const auto take = [&](int r, int i) {
        // A known cell is neither counted nor queued again, which also ends the walk when formulas
        // refer to each other in a circle.
        if (known[size_t(r)][size_t(i)])
            return true;
        if (++count > limit)
            return false;
        std::optional<CellInput> input = read(r, i);
        if (!input || input->colspan > 1 || input->rowspan > 1)
            return false;
        known[size_t(r)][size_t(i)] = true;
        if (input->formula)
            formulas.emplace_back(r, i);
        inputs[size_t(r)][size_t(i)] = std::move(*input);
        return true;
    };
    if (!take(row, index))
        return std::nullopt;
    while (!formulas.empty()) {
        const auto [r, i] = formulas.back();
        formulas.pop_back();
        const CompiledFormula compiled = compile(*inputs[size_t(r)][size_t(i)].formula);
        // A formula without a tree reads nothing, but its own input stays in the result.
        if (!compiled.node)
            continue;
        // With every cell covering one position, a cell's grid position is its stored address.
        for (Region region : readRegions(*compiled.node)) {
            region.lastRow = std::min(region.lastRow, rowCount - 1);
            region.lastColumn = std::min(region.lastColumn, columnCount - 1);
            if (region.firstRow > region.lastRow || region.firstColumn > region.lastColumn)
                continue;
            const std::int64_t area = std::int64_t(region.lastRow - region.firstRow + 1) *
                                      std::int64_t(region.lastColumn - region.firstColumn + 1);
            // Refuses a large rectangle before walking it. The area counts grid positions,
            // including those past the end of short rows, so it can exceed the number of cells
            // there.
            if (area > limit)
                return std::nullopt;
            for (int gr = region.firstRow; gr <= region.lastRow; ++gr) {
                // Rows may differ in length: a row of 2 cells ends at index 1 even when the region
                // runs on to column 5.
                const int last = std::min(region.lastColumn, rowCells[size_t(gr)] - 1);
                for (int gc = region.firstColumn; gc <= last; ++gc)
                    if (!take(gr, gc))
                        return std::nullopt;
            }
        }
    }
    return inputs;
}

// Blank text becomes the empty value, and text that reads as a number keeps the style it was typed
// in.
Value plainCellValue(const QString &text, const Conventions &conventions)
{
    const QString trimmed = trimBlanks(text);
    if (trimmed.isEmpty())
        return Value();
    if (const auto number = parseNumber(trimmed, conventions))
        return Value::number(number->value, number->style);
    return Value::text(trimmed);
}

// The evaluator's callback captures this, so the object has to stay at the address where it was
// built.
TableComputation::TableComputation(std::vector<std::vector<CellInput>> rows, const Conventions &conventions)
    : m_conventions(conventions), m_cells(flatten(rows)), m_layout(layoutTable(rows)),
      m_evaluator(m_conventions, m_layout,
                  [this](int placement) -> const Value & { return lookup(placement); })
{
    const size_t n = m_cells.size();
    indexFormulaCells();
    std::int64_t start = 0;
    for (const auto &row : rows) {
        m_rowStart.push_back(int(start));
        start += std::int64_t(row.size());
    }
    // The closing entry is the total count and marks the end of the last row: rows of 3 and 2
    // cells give 0, 3, 5.
    m_rowStart.push_back(int(start));
    m_results.resize(n);
    m_visit.assign(n, -1);
    m_lowLink.assign(n, 0);
    m_onStack.assign(n, false);
}

// Does not compute formulas: they must be settled first, and one without a result reads as
// m_cycle, which is not stored in its slot. Plain cells are converted on first use and kept until
// change() replaces them.
const Value &TableComputation::lookup(int placement)
{
    std::optional<Value> &slot = m_results[size_t(placement)];
    if (slot)
        return *slot;
    if (m_formulaIndex[size_t(placement)] >= 0)
        return m_cycle;
    const CellInput &cell = m_cells[size_t(placement)];
    const QString trimmed = trimBlanks(cell.text);
    // Block content stays text even when it looks like a number; blank content falls through to
    // the empty value.
    if (cell.blockContent && !trimmed.isEmpty())
        slot = Value::text(trimmed);
    else
        slot = plainCellValue(cell.text, m_conventions);
    return *slot;
}

// Lists the formula cells this formula reads, sorted and without duplicates; the binary search in
// settleComponent relies on that order. It also fills m_compiled and m_readRegions, so it has to
// run before settleComponent or addReader uses them.
const std::vector<int> &TableComputation::dependencies(int formulaCell)
{
    const int f = m_formulaIndex[size_t(formulaCell)];
    std::optional<std::vector<int>> &deps = m_dependencies[size_t(f)];
    if (deps)
        return *deps;
    deps.emplace();
    std::optional<CompiledFormula> &compiled = m_compiled[size_t(f)];
    if (!compiled)
        compiled = compile(*m_cells[size_t(formulaCell)].formula);
    std::vector<Region> &kept = m_readRegions[size_t(f)];
    kept.clear();
    if (!compiled->node)
        return *deps;
    for (Region region : readRegions(*compiled->node)) {
        // With 10 rows, a region over rows 12 to 14 is cut to 12 to 9; its height of -2 counts as
        // 0 and it drops out. The tile index relies on the regions kept here lying inside the
        // grid.
        region.lastRow = std::min(region.lastRow, m_layout.rowCount - 1);
        region.lastColumn = std::min(region.lastColumn, m_layout.columnCount - 1);
        const std::int64_t height = std::max(0, region.lastRow - region.firstRow + 1);
        const std::int64_t width = std::max(0, region.lastColumn - region.firstColumn + 1);
        const std::int64_t area = height * width;
        // Kept even if it holds no formula now, because a plain cell in it may change or become a
        // formula.
        if (area > 0)
            kept.push_back(region);
        // Takes the shorter walk: with 3 formula cells and an area of 2600 it tests the 3 cells,
        // with 500 and an area of 10 it asks the layout.
        if (std::int64_t(m_formulaCells.size()) < area) {
            for (int cell : m_formulaCells) {
                const auto &p = m_layout.placements[size_t(cell)];
                if (p.gridRow >= region.firstRow && p.gridRow <= region.lastRow &&
                    p.gridColumn >= region.firstColumn && p.gridColumn <= region.lastColumn)
                    deps->push_back(cell);
            }
        } else if (area > 0) {
            for (int cell : m_layout.anchorsIn(region))
                if (m_formulaIndex[size_t(cell)] >= 0)
                    deps->push_back(cell);
        }
    }
    std::sort(deps->begin(), deps->end());
    deps->erase(std::unique(deps->begin(), deps->end()), deps->end());
    return *deps;
}

// Several cells in one component read each other in a circle, and a single cell may read itself,
// as A1 does with =A1+1; both cases get m_cycle. Otherwise the formulas this one reads are
// settled, and the evaluator fetches them through lookup().
void TableComputation::settleComponent(const std::vector<int> &component)
{
    if (component.size() == 1) {
        const int cell = component.front();
        const auto &deps = dependencies(cell);
        if (!std::binary_search(deps.begin(), deps.end(), cell)) {
            // The call to dependencies() has filled this entry. A formula without a tree yields
            // its compile error.
            const CompiledFormula &compiled = *m_compiled[size_t(m_formulaIndex[size_t(cell)])];
            m_results[size_t(cell)] = compiled.node ? m_evaluator.evaluate(*compiled.node)
                                                    : Value::error(compiled.code, compiled.message);
            return;
        }
    }
    for (int cell : component)
        m_results[size_t(cell)] = m_cycle;
}

// Tarjan's strongly connected components, with explicit stacks so that a long chain of formulas
// does not deepen the call stack. A component is settled as soon as it is complete, which is only
// after every component it reads.
void TableComputation::settleFrom(int root)
{
    // A visit number from an earlier call means the cell is settled, since a call settles whatever
    // it visits before returning.
    if (m_visit[size_t(root)] >= 0)
        return;
    std::vector<int> visited;
    std::vector<std::pair<int, size_t>> frames;
    const auto visit = [&](int cell) {
        m_visit[size_t(cell)] = m_lowLink[size_t(cell)] = m_nextVisit++;
        visited.push_back(cell);
        m_onStack[size_t(cell)] = true;
        frames.emplace_back(cell, 0);
    };
    visit(root);
    while (!frames.empty()) {
        const int cell = frames.back().first;
        const std::vector<int> &deps = dependencies(cell);
        if (frames.back().second < deps.size()) {
            // The position advances before visit() runs, because visit() may reallocate frames.
            const int dep = deps[frames.back().second++];
            if (m_visit[size_t(dep)] < 0)
                visit(dep);
            else if (m_onStack[size_t(dep)])
                m_lowLink[size_t(cell)] = std::min(m_lowLink[size_t(cell)], m_visit[size_t(dep)]);
            continue;
        }
        frames.pop_back();
        if (!frames.empty()) {
            int &below = m_lowLink[size_t(frames.back().first)];
            below = std::min(below, m_lowLink[size_t(cell)]);
        }
        // Equal numbers mean nothing reached from here leads further back. If A1 and B1 read each
        // other, they get visits 0 and 1, B1's low link drops to 0 so B1 closes nothing, and at A1
        // both are popped as one component.
        if (m_visit[size_t(cell)] == m_lowLink[size_t(cell)]) {
            std::vector<int> component;
            int popped = -1;
            do {
                popped = visited.back();
                visited.pop_back();
                m_onStack[size_t(popped)] = false;
                component.push_back(popped);
            } while (popped != cell);
            settleComponent(component);
        }
    }
}

// Gives -1 for an address outside the table. With row starts 0, 3, 5, row 1 index 1 is placement
// 4, while index 2 gives 5, which belongs to no cell of that row.
int TableComputation::placementAt(int row, int index) const
{
    if (row < 0 || index < 0 || row + 1 >= int(m_rowStart.size()))
        return -1;
    const int placement = m_rowStart[size_t(row)] + index;
    return placement < m_rowStart[size_t(row) + 1] ? placement : -1;
}

// Null when there is no such cell. The pointer leads into the object's own state, so do not hold
// it across change().
const Value *TableComputation::value(int row, int index)
{
    const int placement = placementAt(row, index);
    if (placement < 0)
        return nullptr;
    if (m_formulaIndex[size_t(placement)] >= 0)
        settleFrom(placement);
    return &lookup(placement);
}

CellResult TableComputation::resultOf(int formulaCell)
{
    settleFrom(formulaCell);
    const auto &p = m_layout.placements[size_t(formulaCell)];
    const std::optional<Value> &settled = m_results[size_t(formulaCell)];
    CellResult out{p.row, p.index, p.gridRow, p.gridColumn, settled ? *settled : m_cycle, QString()};
    out.text = valueText(out.value, m_conventions);
    return out;
}

// None for plain cells as well as for addresses outside the table.
std::optional<CellResult> TableComputation::result(int row, int index)
{
    const int placement = placementAt(row, index);
    if (placement < 0 || m_formulaIndex[size_t(placement)] < 0)
        return std::nullopt;
    return resultOf(placement);
}

std::vector<CellResult> TableComputation::results()
{
    for (int cell : m_formulaCells)
        settleFrom(cell);
    std::vector<CellResult> out;
    out.reserve(m_formulaCells.size());
    for (int cell : m_formulaCells)
        out.push_back(resultOf(cell));
    return out;
}

// Keeps what is known of each formula cell when cells become or stop being formulas, so the
// per-formula lists stay in storage order.
void TableComputation::indexFormulaCells()
{
    // The per-formula lists run parallel to m_formulaCells, so entries move when a formula comes
    // or goes. With formulas in cells 2, 5 and 9, losing the one in 5 moves the entries of cell 9
    // from position 2 to 1 without compiling it again.
    const std::vector<int> oldCells = std::move(m_formulaCells);
    auto oldCompiled = std::move(m_compiled);
    auto oldDependencies = std::move(m_dependencies);
    auto oldRegions = std::move(m_readRegions);
    // A moved-from vector has no guaranteed content, so the members are cleared before they are
    // filled again.
    m_formulaCells.clear();
    m_formulaIndex.assign(m_cells.size(), -1);
    for (size_t i = 0; i < m_cells.size(); ++i) {
        if (m_cells[i].formula) {
            m_formulaIndex[i] = int(m_formulaCells.size());
            m_formulaCells.push_back(int(i));
        }
    }
    m_compiled.clear();
    m_dependencies.clear();
    m_readRegions.clear();
    m_compiled.resize(m_formulaCells.size());
    m_dependencies.resize(m_formulaCells.size());
    m_readRegions.resize(m_formulaCells.size());
    for (size_t k = 0; k < oldCells.size(); ++k) {
        const int f = m_formulaIndex[size_t(oldCells[k])];
        if (f < 0)
            continue;
        m_compiled[size_t(f)] = std::move(oldCompiled[k]);
        m_dependencies[size_t(f)] = std::move(oldDependencies[k]);
        m_readRegions[size_t(f)] = std::move(oldRegions[k]);
    }
}

namespace {

// Side of a square tile in grid positions. A region is listed in each tile it touches, so finding
// the readers of a cell searches one tile's list.
constexpr int tileSide = 16;

} // namespace

void TableComputation::buildReaders()
{
    // Rounded up so that a partial tile at the edge counts: 33 rows give (33 + 15) / 16 = 3 tile
    // rows.
    const int tileRows = (m_layout.rowCount + tileSide - 1) / tileSide;
    m_tileColumns = (m_layout.columnCount + tileSide - 1) / tileSide;
    m_tiles.assign(size_t(tileRows) * size_t(m_tileColumns), {});
    for (int cell : m_formulaCells) {
        dependencies(cell);
        addReader(cell);
    }
    m_readersBuilt = true;
}

// Expects regions already cut to the grid, or the tile number could run past m_tiles. A region
// over rows 0 to 39 of one column touches tile rows 0, 1 and 2 and is entered three times.
void TableComputation::addReader(int formulaCell)
{
    for (const Region &region : m_readRegions[size_t(m_formulaIndex[size_t(formulaCell)])])
        for (int tr = region.firstRow / tileSide; tr <= region.lastRow / tileSide; ++tr)
            for (int tc = region.firstColumn / tileSide; tc <= region.lastColumn / tileSide; ++tc)
                m_tiles[size_t(tr) * size_t(m_tileColumns) + size_t(tc)].push_back(Reader{formulaCell, region});
}

// Has to run before the formula's regions are cleared, since they tell which tiles hold its
// entries.
void TableComputation::removeReader(int formulaCell)
{
    for (const Region &region : m_readRegions[size_t(m_formulaIndex[size_t(formulaCell)])])
        for (int tr = region.firstRow / tileSide; tr <= region.lastRow / tileSide; ++tr)
            for (int tc = region.firstColumn / tileSide; tc <= region.lastColumn / tileSide; ++tc)
                std::erase_if(m_tiles[size_t(tr) * size_t(m_tileColumns) + size_t(tc)],
                              [formulaCell](const Reader &reader) { return reader.formulaCell == formulaCell; });
}

// A tile is coarser than a region, so the region is tested as well. A formula with two regions
// over the cell comes up twice, which change() filters out with its affected flags.
std::vector<int> TableComputation::readersOf(int placement) const
{
    std::vector<int> out;
    const auto &p = m_layout.placements[size_t(placement)];
    const size_t tile = size_t(p.gridRow / tileSide) * size_t(m_tileColumns) + size_t(p.gridColumn / tileSide);
    if (tile >= m_tiles.size())
        return out;
    for (const Reader &reader : m_tiles[tile]) {
        const Region &r = reader.region;
        if (p.gridRow >= r.firstRow && p.gridRow <= r.lastRow && p.gridColumn >= r.firstColumn &&
            p.gridColumn <= r.lastColumn)
            out.push_back(reader.formulaCell);
    }
    return out;
}

// Replaces inputs and returns the results of the affected formulas in storage order, whether or
// not their values differ. A cell outside the table or a different span gives no result, because
// the layout is not rebuilt here. The whole list is checked first, so a refusal leaves the object
// as it was.
std::optional<std::vector<CellResult>> TableComputation::change(const std::vector<CellChange> &changes)
{
    // Spans below 1 count as 1, so going from 0 to 1 is no change of layout.
    const auto span = [](std::int32_t value) { return std::max<std::int32_t>(1, value); };
    for (const CellChange &c : changes) {
        const int placement = placementAt(c.row, c.index);
        if (placement < 0)
            return std::nullopt;
        const CellInput &old = m_cells[size_t(placement)];
        if (span(old.colspan) != span(c.input.colspan) || span(old.rowspan) != span(c.input.rowspan))
            return std::nullopt;
    }
    // Built while the old inputs are in place, so that removeReader below finds the entries of the
    // old formulas.
    if (!m_readersBuilt)
        buildReaders();

    std::vector<int> changed;
    bool formulasMoved = false;
    for (const CellChange &c : changes) {
        // Formula numbers stay the old ones until the loop is over. A cell listed twice therefore
        // finds its entries already cleared, and its last input wins.
        const int placement = placementAt(c.row, c.index);
        const int f = m_formulaIndex[size_t(placement)];
        if (f >= 0) {
            removeReader(placement);
            m_compiled[size_t(f)].reset();
            m_dependencies[size_t(f)].reset();
            m_readRegions[size_t(f)].clear();
        }
        formulasMoved = formulasMoved || (f >= 0) != c.input.formula.has_value();
        m_cells[size_t(placement)] = c.input;
        m_results[size_t(placement)].reset();
        changed.push_back(placement);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (formulasMoved)
        indexFormulaCells();
    // Runs after the renumbering, so that the new formulas find their own list entries and see the
    // current set of formula cells.
    for (int placement : changed) {
        if (m_formulaIndex[size_t(placement)] >= 0) {
            dependencies(placement);
            addReader(placement);
        }
    }

    // Every formula reading a changed cell, and every formula reading one of those, and so on.
    std::vector<char> affected(m_cells.size(), 0);
    std::vector<int> order;
    std::vector<int> queue = changed;
    for (int placement : changed) {
        if (m_formulaIndex[size_t(placement)] >= 0) {
            affected[size_t(placement)] = 1;
            order.push_back(placement);
        }
    }
    // The queue grows during the loop, hence the index. If A1 changes, B1 reads A1 and C1 reads
    // B1, it becomes A1, B1, C1. The flags let a formula in once, so circles end too.
    for (size_t k = 0; k < queue.size(); ++k) {
        for (int reader : readersOf(queue[k])) {
            if (affected[size_t(reader)])
                continue;
            affected[size_t(reader)] = 1;
            order.push_back(reader);
            queue.push_back(reader);
        }
    }
    std::sort(order.begin(), order.end());
    // The affected cells are cleared together before the first is settled. Otherwise the search
    // would take one not yet cleared as settled and use its old result.
    for (int cell : order) {
        m_results[size_t(cell)].reset();
        m_visit[size_t(cell)] = -1;
        m_onStack[size_t(cell)] = false;
        // A cell that became or stopped being a formula changes which formulas its readers wait for.
        if (formulasMoved)
            m_dependencies[size_t(m_formulaIndex[size_t(cell)])].reset();
    }
    // Cells settled before keep their visit numbers but are never on the search stack again, so
    // numbering can start over.
    m_nextVisit = 0;
    for (int cell : order)
        settleFrom(cell);
    std::vector<CellResult> out;
    out.reserve(order.size());
    for (int cell : order)
        out.push_back(resultOf(cell));
    return out;
}

std::vector<CellResult> recompute(const std::vector<std::vector<CellInput>> &rows,
                                  const Conventions &conventions)
{
    TableComputation computation(rows, conventions);
    return computation.results();
}

} // namespace velm::formulas
