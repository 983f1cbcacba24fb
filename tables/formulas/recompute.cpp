#include "tables/formulas/recompute.h"

#include "tables/formulas/codepoints.h"

#include <algorithm>
#include <utility>

namespace velm::formulas {

namespace {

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
    std::vector<Region> out = regions(node);
    collectGrownRegions(node, out);
    return out;
}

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

Value plainCellValue(const QString &text, const Conventions &conventions)
{
    const QString trimmed = trimBlanks(text);
    if (trimmed.isEmpty())
        return Value();
    if (const auto number = parseNumber(trimmed, conventions))
        return Value::number(number->value, number->style);
    return Value::text(trimmed);
}

TableComputation::TableComputation(std::vector<std::vector<CellInput>> rows, const Conventions &conventions)
    : m_conventions(conventions), m_cells(flatten(rows)), m_layout(layoutTable(rows)),
      m_evaluator(m_conventions, m_layout,
                  [this](int placement) -> const Value & { return lookup(placement); })
{
    const size_t n = m_cells.size();
    m_formulaIndex.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        if (m_cells[i].formula) {
            m_formulaIndex[i] = int(m_formulaCells.size());
            m_formulaCells.push_back(int(i));
        }
    }
    std::int64_t start = 0;
    for (const auto &row : rows) {
        m_rowStart.push_back(int(start));
        start += std::int64_t(row.size());
    }
    m_rowStart.push_back(int(start));
    m_compiled.resize(m_formulaCells.size());
    m_dependencies.resize(m_formulaCells.size());
    m_results.resize(n);
    m_visit.assign(n, -1);
    m_lowLink.assign(n, 0);
    m_onStack.assign(n, false);
}

const Value &TableComputation::lookup(int placement)
{
    std::optional<Value> &slot = m_results[size_t(placement)];
    if (slot)
        return *slot;
    if (m_formulaIndex[size_t(placement)] >= 0)
        return m_cycle;
    const CellInput &cell = m_cells[size_t(placement)];
    const QString trimmed = trimBlanks(cell.text);
    if (cell.blockContent && !trimmed.isEmpty())
        slot = Value::text(trimmed);
    else
        slot = plainCellValue(cell.text, m_conventions);
    return *slot;
}

const std::vector<int> &TableComputation::dependencies(int formulaCell)
{
    const int f = m_formulaIndex[size_t(formulaCell)];
    std::optional<std::vector<int>> &deps = m_dependencies[size_t(f)];
    if (deps)
        return *deps;
    deps.emplace();
    std::optional<CompiledFormula> &compiled = m_compiled[size_t(f)];
    compiled = compile(*m_cells[size_t(formulaCell)].formula);
    if (!compiled->node)
        return *deps;
    for (Region region : readRegions(*compiled->node)) {
        region.lastRow = std::min(region.lastRow, m_layout.rowCount - 1);
        region.lastColumn = std::min(region.lastColumn, m_layout.columnCount - 1);
        const std::int64_t height = std::max(0, region.lastRow - region.firstRow + 1);
        const std::int64_t width = std::max(0, region.lastColumn - region.firstColumn + 1);
        const std::int64_t area = height * width;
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

void TableComputation::settleComponent(const std::vector<int> &component)
{
    if (component.size() == 1) {
        const int cell = component.front();
        const auto &deps = dependencies(cell);
        if (!std::binary_search(deps.begin(), deps.end(), cell)) {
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

int TableComputation::placementAt(int row, int index) const
{
    if (row < 0 || index < 0 || row + 1 >= int(m_rowStart.size()))
        return -1;
    const int placement = m_rowStart[size_t(row)] + index;
    return placement < m_rowStart[size_t(row) + 1] ? placement : -1;
}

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

std::vector<CellResult> recompute(const std::vector<std::vector<CellInput>> &rows,
                                  const Conventions &conventions)
{
    TableComputation computation(rows, conventions);
    return computation.results();
}

} // namespace velm::formulas
