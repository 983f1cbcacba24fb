#pragma once

// What the HTML importer collects of a table and how the collection becomes a table node. The
// importer's walk fills a TableBuilder; the functions here are pure so that they can be checked
// on their own.

#include "document/blocks.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace velm::html {

// How one paragraph of a cell stands: a plain paragraph or a code block, inside the lists that
// were opened within the cell.
struct ParagraphInfo {
    velm::blocks::BlockKind kind = velm::blocks::BlockKind::paragraph;
    std::optional<QString> language;
    QList<velm::blocks::Level> levels;
    bool continued = false;
    bool checked = false;
};

// A cell's paragraphs. Nearly every cell holds one, which is kept in the cell itself; only the
// paragraphs after it take a list, so a large pasted table makes no list per cell.
class CellParagraphs {
public:
    using Runs = QList<velm::blocks::Run>;

    CellParagraphs() = default;
    CellParagraphs(std::initializer_list<Runs> list)
    {
        for (const Runs &runs : list)
            append(runs);
    }

    qsizetype size() const { return count; }
    bool isEmpty() const { return count == 0; }
    const Runs &at(qsizetype i) const { return i == 0 ? first : rest.at(i - 1); }
    void append(Runs runs)
    {
        if (count == 0)
            first = std::move(runs);
        else
            rest.append(std::move(runs));
        ++count;
    }
    void clear()
    {
        first = Runs();
        rest.clear();
        count = 0;
    }

private:
    Runs first;
    QList<Runs> rest;
    qsizetype count = 0;
};

struct TableCell {
    bool header = false;
    int colspan = 1;
    int rowspan = 1;
    CellParagraphs paragraphs;
    // One per paragraph, or fewer: missing entries are empty.
    QStringList alignments;
    std::optional<QString> formula;
    // One per paragraph, or fewer: missing entries are the default. Empty for plain cells.
    QList<ParagraphInfo> infos;

    // Holds a code block or a list.
    bool rich() const;
    velm::blocks::BlockList blocks() const;
};

struct TableRow {
    QList<TableCell> cells;
    // The (colspan, rowspan) of the cells after `cells` that no node will show (past the 100th
    // column, or rows past the 1,000th): formula placement still needs where they stand.
    std::vector<std::pair<int, int>> spansOnly;
};

struct SheetFormula {
    int row = 0;
    int cell = 0;
    QString text;
};

struct TableBuilder {
    QList<TableRow> rows;
    std::optional<TableRow> openRow;
    std::optional<TableCell> openCell;
    // The open cell is past the columns or rows a node shows: its content is not kept.
    bool openCellSpansOnly = false;
    // The running sum of colspans in the open row.
    int openRowColumns = 0;
    // Containers open when the cell began; only those opened later belong to its paragraphs.
    qsizetype cellDepth = 0;
    QList<QList<velm::blocks::Run>> strayParagraphs;
    QList<SheetFormula> sheetFormulas;
};

} // namespace velm::html

// Their members move by their bytes; a row of a hundred cells then grows without copying each.
Q_DECLARE_TYPEINFO(velm::html::CellParagraphs, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velm::html::ParagraphInfo, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velm::html::TableCell, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velm::html::TableRow, Q_RELOCATABLE_TYPE);

namespace velm::html {

inline constexpr int maxTableColumns = 100;
inline constexpr int maxTableRows = 1000;
inline constexpr std::int64_t formulaGridBudget = 4000000;

using SheetFormulaConverter = std::function<std::optional<QString>(const QString &, int, int)>;
using IdGenerator = std::function<QString()>;

// A block as a cell may hold it: a paragraph or code block inside lists only.
velm::blocks::Block cellBlock(velm::blocks::Block block);
// The cell's paragraphs, alignments and infos rebuilt from tidied blocks.
void fillCell(TableCell &cell, const velm::blocks::BlockList &blocks);
// A rich cell's blocks made cell-safe and normalised.
void tidyCell(TableCell &cell, const IdGenerator &idGenerator);

// Whether a formula may be stored: formula text that the engine compiles.
bool acceptFormula(const QString &text);

// Fills cell formulas from the spreadsheet formulas of the builder, each converted for the grid
// position of its cell.
void resolveSheetFormulas(TableBuilder &builder, const SheetFormulaConverter &convert);

// {"textAlign": align} for center, right and justify; empty otherwise.
QJsonObject alignmentAttrs(const QString &align);
QJsonObject cellParagraph(const QList<velm::blocks::Run> &runs, const QString &align);

// The table node of the rows, checked by the document parser; none when it refuses the table.
std::optional<QJsonObject> tableNode(const QList<TableRow> &rows, const IdGenerator &idGenerator);

} // namespace velm::html
