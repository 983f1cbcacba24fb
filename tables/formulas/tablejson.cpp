/*
 * Reads a table node, held as JSON, into rows of cells and answers questions about them: shown
 * text, formula, spans, header row, errors. readGrid keeps one grid row per content row and only
 * the header and body cells in it, so a cell's index counts cells, not columns. cellInputs turns
 * such a grid into the input of a TableComputation, which cellResult builds for a single answer
 * and TableValueTexts builds once and keeps for further calls. Missing values or values of the
 * wrong type are read as empty, or as a span of 1, and not reported.
 */
#include "tables/formulas/tablejson.h"

#include "tables/formulas/catalogue.h"
#include "tables/formulas/describe.h"
#include "tables/formulas/recompute.h"
#include "tables/formulas/rewrite.h"

#include "document/pageruns.h"

#include <QJsonArray>
#include <QStringList>
#include <climits>
#include <cmath>

namespace velm::formulas {

namespace {

QString typeOf(const QJsonObject &node)
{
    return node.value(QLatin1String("type")).toString();
}

QJsonArray contentOf(const QJsonObject &node)
{
    return node.value(QLatin1String("content")).toArray();
}

// Adds one entry per paragraph or code block, in document order; a hard break stays inside its
// entry as a newline. Any other node is only walked through, so a list yields the lines of the
// paragraphs in it.
void collectLines(const QJsonObject &node, QStringList &lines)
{
    const QString type = typeOf(node);
    if (type == QLatin1String("paragraph") || type == QLatin1String("codeBlock")) {
        QString line;
        for (const QJsonValue &inline_ : contentOf(node)) {
            const QJsonObject item = inline_.toObject();
            if (typeOf(item) == QLatin1String("hardBreak"))
                line += u'\n';
            else
                line += item.value(QLatin1String("text")).toString();
        }
        lines << line;
        return;
    }
    for (const QJsonValue &child : contentOf(node))
        collectLines(child.toObject(), lines);
}

// The grid cell and the (row, index) it stands at, or none.
std::optional<QJsonObject> cellAt(const TableGrid &grid, int row, int index)
{
    if (row < 0 || index < 0 || row >= int(grid.size()) || index >= int(grid[size_t(row)].size()))
        return std::nullopt;
    return grid[size_t(row)][size_t(index)];
}

// None both for a cell without a result and for one whose result is not an error.
std::optional<FormulaError> resultError(TableComputation &computation, int row, int index)
{
    const auto result = computation.result(row, index);
    if (!result || !result->value.isError())
        return std::nullopt;
    return result->value.error();
}

} // namespace

namespace {

// Whether a cell's attributes make it span several rows or columns.
bool spansSeveral(const QJsonValue &attrs)
{
    if (!attrs.isObject())
        return false;
    const QJsonObject spans = attrs.toObject();
    return spanValue(spans.value(QLatin1String("colspan"))) > 1 || spanValue(spans.value(QLatin1String("rowspan"))) > 1;
}

TableGrid readGrid(const QJsonObject &table, bool *merged)
{
    TableGrid grid;
    // A content row without cells still gets a grid row, which keeps grid row numbers equal to the
    // node's.
    for (const QJsonValue &rowValue : contentOf(table)) {
        auto &row = grid.emplace_back();
        for (const QJsonValue &cellValue : contentOf(rowValue.toObject())) {
            const QJsonObject cell = cellValue.toObject();
            const QString type = typeOf(cell);
            if (type == QLatin1String("tableCell") || type == QLatin1String("tableHeader")) {
                // Once a spanning cell is found, the rest are no longer looked at; a null `merged`
                // skips the question entirely.
                if (merged && !*merged)
                    *merged = spansSeveral(cell.value(QLatin1String("attrs")));
                row.push_back(cell);
            }
        }
    }
    return grid;
}

} // namespace

TableGrid tableGrid(const QJsonObject &table)
{
    return readGrid(table, nullptr);
}

TableGrid tableGrid(const QJsonObject &table, bool &merged)
{
    // Cleared first, as readGrid only ever turns it on and skips the check when it is already
    // true.
    merged = false;
    return readGrid(table, &merged);
}

QString cellPlainText(const QJsonObject &cell)
{
    // Most cells hold one paragraph of one run: its text is the cell's.
    const QJsonArray blocks = contentOf(cell);
    if (blocks.size() == 1) {
        const QJsonObject block = blocks.at(0).toObject();
        if (typeOf(block) == QLatin1String("paragraph")) {
            const QJsonArray runs = contentOf(block);
            if (runs.isEmpty())
                return QString();
            if (runs.size() == 1) {
                const QJsonObject run = runs.at(0).toObject();
                // A lone hard break is left to the general path below, which turns it into a
                // newline; the shortcut would give empty text for it.
                if (typeOf(run) != QLatin1String("hardBreak"))
                    return run.value(QLatin1String("text")).toString();
            }
        }
    }
    QStringList lines;
    for (const QJsonValue &block : contentOf(cell))
        collectLines(block.toObject(), lines);
    return lines.join(u'\n');
}

// Checks form only: "=" plus at least one more character, at most 2000 UTF-16 units, no control
// characters and no line or paragraph separators. Whether it parses is left to isValidFormula.
bool isFormulaText(const QString &text)
{
    if (text.size() < 2 || text.size() > 2000 || text.front() != u'=')
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return false;
    }
    return true;
}

bool isValidFormula(const QString &text)
{
    return isFormulaText(text) && compile(text).node.has_value();
}

bool hasBlockContent(const QJsonObject &cell)
{
    for (const QJsonValue &block : contentOf(cell))
        if (typeOf(block.toObject()) != QLatin1String("paragraph"))
            return true;
    return false;
}

// A formula that does not parse still counts as one here. The attribute is ignored on a cell
// holding anything other than paragraphs, such as a code block.
std::optional<QString> cellFormula(const QJsonObject &cell)
{
    const QJsonValue formula = cell.value(QLatin1String("attrs")).toObject().value(QLatin1String("formula"));
    if (!formula.isString() || !isFormulaText(formula.toString()) || hasBlockContent(cell))
        return std::nullopt;
    return formula.toString();
}

int spanOf(const QJsonObject &cell, const QString &name)
{
    return spanValue(cell.value(QLatin1String("attrs")).toObject().value(name));
}

int spanValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return 1;
    const double x = value.toDouble();
    if (!std::isfinite(x) || x != std::floor(x) || x < 2 || x > INT_MAX)
        return 1;
    return int(x);
}

bool isHeaderCell(const QJsonObject &cell)
{
    return typeOf(cell) == QLatin1String("tableHeader");
}

CellInput cellInput(const QJsonObject &cell)
{
    // The attributes and the blocks read once: a recompute reads every cell of the table.
    const QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
    const bool blocks = hasBlockContent(cell);
    const QJsonValue formula = attrs.value(QLatin1String("formula"));
    std::optional<QString> formulaText;
    // The same conditions as in cellFormula, applied to what has already been read. A change to
    // one must be made to the other, or they would disagree on which cells hold formulas.
    if (formula.isString() && !blocks && isFormulaText(formula.toString()))
        formulaText = formula.toString();
    return CellInput{cellPlainText(cell), formulaText, spanValue(attrs.value(QLatin1String("colspan"))),
                     spanValue(attrs.value(QLatin1String("rowspan"))), blocks};
}

std::vector<std::vector<CellInput>> cellInputs(const QJsonObject &table)
{
    return cellInputs(tableGrid(table));
}

int gridThreads(const TableGrid &grid)
{
    size_t cells = 0;
    for (const auto &row : grid)
        cells += row.size();
    constexpr qsizetype cellsPerThread = 8192;
    return velm::doc::automaticPageReaders(qsizetype(cells), cellsPerThread);
}

std::vector<std::vector<CellInput>> cellInputs(const TableGrid &grid)
{
    // Sized before the reading starts, so a thread fills only the rows of its own run and the
    // outer vector does not change size under the others.
    std::vector<std::vector<CellInput>> rows(grid.size());
    // A cell's input is read from the cell alone, each thread reading its own cells' copies of
    // the nodes.
    const auto read = [&grid, &rows](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const auto &gridRow = grid[size_t(i)];
            auto &row = rows[size_t(i)];
            row.reserve(gridRow.size());
            for (const QJsonObject &cell : gridRow)
                row.push_back(cellInput(cell));
        }
    };
    velm::doc::readInRuns(qsizetype(grid.size()), gridThreads(grid), read);
    return rows;
}

int columnCount(const QJsonObject &table)
{
    // Read in place, as hasMergedCells reads the table.
    std::int64_t widest = 0;
    for (const QJsonValue &rowValue : contentOf(table)) {
        // Spans are added in 64 bits, as a few near INT_MAX would overflow int. Cells spanning 2
        // and 1 columns make a row 3 wide.
        std::int64_t width = 0;
        for (const QJsonValue &cellValue : contentOf(rowValue.toObject())) {
            const QJsonObject cell = cellValue.toObject();
            const QString type = typeOf(cell);
            if (type == QLatin1String("tableCell") || type == QLatin1String("tableHeader"))
                width += spanOf(cell, QStringLiteral("colspan"));
        }
        widest = std::max(widest, width);
    }
    return int(std::min<std::int64_t>(widest, INT_MAX));
}

// Gives the same answer as the `merged` flag of tableGrid, but stops at the first spanning cell.
bool hasMergedCells(const QJsonObject &table)
{
    // Read in place, without copying the grid: every row command asks this of the whole table.
    for (const QJsonValue &rowValue : contentOf(table)) {
        for (const QJsonValue &cellValue : contentOf(rowValue.toObject())) {
            const QJsonObject cell = cellValue.toObject();
            const QJsonValue attrs = cell.value(QLatin1String("attrs"));
            if (!attrs.isObject())
                continue;
            const QString type = typeOf(cell);
            if ((type == QLatin1String("tableCell") || type == QLatin1String("tableHeader")) && spansSeveral(attrs))
                return true;
        }
    }
    return false;
}

bool hasHeaderRow(const QJsonObject &table)
{
    // The first row alone: the context menu and every row command ask this of the whole table.
    const QJsonArray rows = contentOf(table);
    if (rows.isEmpty())
        return false;
    // One body cell is enough to say no, and at least one header cell is needed to say yes, so a
    // first row without cells is no header.
    bool header = false;
    for (const QJsonValue &cellValue : contentOf(rows.first().toObject())) {
        const QString type = typeOf(cellValue.toObject());
        if (type == QLatin1String("tableCell"))
            return false;
        header = header || type == QLatin1String("tableHeader");
    }
    return header;
}

bool hasFormulas(const QJsonObject &table)
{
    for (const auto &row : tableGrid(table))
        for (const QJsonObject &cell : row)
            if (cellFormula(cell))
                return true;
    return false;
}

// Shifted references can grow longer, as A9 moved down one row becomes A10, so text close to 2000
// units may pass the limit. The result is therefore checked again, and none is returned when it no
// longer qualifies.
std::optional<QString> offsetFormula(const QString &text, int rows, int columns)
{
    QString moved = offset(text, rows, columns);
    if (!isFormulaText(moved))
        return std::nullopt;
    return moved;
}

// Read from the text saved in the cell, without computing; cellResult works the result out afresh.
std::optional<ErrorCode> storedError(const QJsonObject &cell)
{
    if (!cellFormula(cell))
        return std::nullopt;
    return parseErrorText(cellPlainText(cell));
}

std::optional<FormulaError> cellResult(const QJsonObject &table, int row, int index,
                                       const Conventions &conventions)
{
    const auto cell = cellAt(tableGrid(table), row, index);
    if (!cell || !cellFormula(*cell))
        return std::nullopt;
    TableComputation computation(cellInputs(table), conventions);
    return resultError(computation, row, index);
}

std::optional<QString> cellValueText(const QJsonObject &table, int row, int index,
                                     const Conventions &conventions)
{
    // Builds and drops a computation for one cell; for several cells of a table, one
    // TableValueTexts kept by the caller computes once.
    return TableValueTexts(table, conventions).text(row, index);
}

TableValueTexts::TableValueTexts(const QJsonObject &table, const Conventions &conventions)
    : m_table(table), m_conventions(conventions), m_grid(tableGrid(table))
{
}

TableValueTexts::~TableValueTexts() = default;

std::optional<QString> TableValueTexts::text(int row, int index)
{
    const auto cell = cellAt(m_grid, row, index);
    if (!cell)
        return std::nullopt;
    const auto formula = cellFormula(*cell);
    if (!formula)
        return std::nullopt;
    // Built at the first formula cell asked for and then shared by later calls, which spares them
    // the work of computing the table again.
    if (!m_computation)
        m_computation = std::make_unique<TableComputation>(cellInputs(m_table), m_conventions);
    const auto error = resultError(*m_computation, row, index);
    std::optional<QString> header;
    // Looked up at most once, and only for rows below the first. The test that follows repeats row
    // > 0 because m_headerRow may still be unset when row is 0.
    if (row > 0 && !m_headerRow)
        m_headerRow = hasHeaderRow(m_table);
    if (row > 0 && *m_headerRow) {
        const TableLayout &layout = m_computation->layout();
        // `index` counts cells in the row, so it is first turned into a grid column, and then the
        // cell covering that column in row 0 is found. Under a header cell spanning columns 1 and
        // 2, cells in either column get its text.
        if (const auto *placement = layout.placementOf(row, index)) {
            const int anchor = layout.anchorAt(0, placement->gridColumn);
            if (anchor >= 0) {
                const auto &top = layout.placements[size_t(anchor)];
                const QString text = cellPlainText(m_grid[size_t(top.row)][size_t(top.index)]);
                if (!text.isEmpty())
                    header = text;
            }
        }
    }
    return describeFormulaCell(header, cellPlainText(*cell), *formula, error);
}

} // namespace velm::formulas
