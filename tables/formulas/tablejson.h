#pragma once

#include "tables/formulas/layout.h"
#include "tables/formulas/numbers.h"
#include "tables/formulas/value.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

// The read side of a table as the document stores it: the JSON of a table node, its cells in
// storage order, their texts and formulas, and what the table editor and screen reader ask of a
// single formula cell. Nothing here modifies its input or throws.
namespace velm::formulas {

// Rows of cell objects in storage order; a row without cells stays as an empty row.
using TableGrid = std::vector<std::vector<QJsonObject>>;

TableGrid tableGrid(const QJsonObject &table);
// The same, and whether a cell of the grid spans several rows or columns, as hasMergedCells tells
// it: one reading of the table for both.
TableGrid tableGrid(const QJsonObject &table, bool &merged);
// The threads worth starting for work over a grid whose every row's cells change on their own,
// shared out by rows: a large table's many thousands of cells go to a few threads.
int gridThreads(const TableGrid &grid);
// Paragraph and code block lines joined by line feeds, found at any depth.
QString cellPlainText(const QJsonObject &cell);
// "=" and 1 to 1999 more UTF-16 units, none of them a control character or line separator.
bool isFormulaText(const QString &text);
bool isValidFormula(const QString &text);
// The formula of the cell; none when it holds a block other than a paragraph.
std::optional<QString> cellFormula(const QJsonObject &cell);
bool hasBlockContent(const QJsonObject &cell);
// "colspan" or "rowspan"; always at least 1.
int spanOf(const QJsonObject &cell, const QString &name);
// The span an attribute's value gives: a whole number of at least 2, else 1.
int spanValue(const QJsonValue &value);
bool isHeaderCell(const QJsonObject &cell);
CellInput cellInput(const QJsonObject &cell);
std::vector<std::vector<CellInput>> cellInputs(const QJsonObject &table);
// The same from the table's grid, already read.
std::vector<std::vector<CellInput>> cellInputs(const TableGrid &grid);
int columnCount(const QJsonObject &table);
bool hasMergedCells(const QJsonObject &table);
bool hasHeaderRow(const QJsonObject &table);
bool hasFormulas(const QJsonObject &table);
// The copied formula, when it is still formula text.
std::optional<QString> offsetFormula(const QString &text, int rows, int columns);
// The error a formula cell shows as its stored result.
std::optional<ErrorCode> storedError(const QJsonObject &cell);
// The error a formula cell computes to now; computes only the cells that one depends on.
std::optional<FormulaError> cellResult(const QJsonObject &table, int row, int index,
                                       const Conventions &conventions);
// What a screen reader says for a formula cell: header, value or error, and the formula in words.
std::optional<QString> cellValueText(const QJsonObject &table, int row, int index,
                                     const Conventions &conventions);

class TableComputation;

// cellValueText for many cells of one table: the table is read and computed once, the first time
// a formula cell is asked for, instead of once per cell.
class TableValueTexts {
public:
    TableValueTexts(const QJsonObject &table, const Conventions &conventions);
    ~TableValueTexts();
    TableValueTexts(const TableValueTexts &) = delete;
    TableValueTexts &operator=(const TableValueTexts &) = delete;
    std::optional<QString> text(int row, int index);

private:
    QJsonObject m_table;
    Conventions m_conventions;
    TableGrid m_grid;
    std::optional<bool> m_headerRow;
    std::unique_ptr<TableComputation> m_computation;
};

} // namespace velm::formulas
