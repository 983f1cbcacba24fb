#pragma once

#include "document/node.h"
#include "tables/formulas/assist.h"
#include "tables/formulas/numbers.h"
#include "tables/formulas/recompute.h"
#include "tables/formulas/rewrite.h"
#include "tables/formulas/tablejson.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

// The write side of a table's JSON: cells built and changed one attribute or text at a time, a
// grid written back, formulas kept pointing at their cells after an edit, results written into
// formula cells, and committed input stored. Every function returns new JSON; unchanged input
// comes back equal, so the editor can skip applying it.
namespace velm::formulas {

struct FunctionCallText {
    QString text;
    int selectionStart = 0; // UTF-16 positions in text; length 0 is a plain cursor
    int selectionLength = 0;
};

QJsonObject newCell(bool header);
QString cellAlignment(const QJsonObject &cell);
// One paragraph with the text; line feeds become hard breaks and every run carries the marks.
QJsonObject paragraphNode(const QString &alignment, const QString &text, const QList<velm::doc::Mark> &marks);
// Keeps the alignment and the first run's marks, except a link.
QJsonObject setCellText(const QJsonObject &cell, const QString &text);
// No value, or an undefined one, removes the key.
QJsonObject setCellAttr(const QJsonObject &cell, const QString &key, const std::optional<QJsonValue> &value);
QJsonObject writeGrid(const QJsonObject &table, const TableGrid &grid);
QJsonObject rewriteTable(const QJsonObject &table, const TableEdit &edit);
QJsonObject refreshResults(const QJsonObject &table, const Conventions &conventions);
// The same, with results already computed for the table.
QJsonObject writeResults(const QJsonObject &table, const std::vector<CellResult> &results);
// The same three on a table's grid read once, for a command that takes several of these steps:
// the cells change in place, and each says whether any did.
bool rewriteGrid(TableGrid &grid, const TableEdit &edit);
bool refreshGrid(TableGrid &grid, const Conventions &conventions);
bool writeResultsInto(TableGrid &grid, const std::vector<CellResult> &results);
// The grid as writeGrid leaves it and tableGrid reads it back: rows without cells dropped, and a
// table left without rows given one empty cell.
void asWritten(TableGrid &grid);
// The cell as the entry leaves it, its result not yet computed; none for an entry that stores
// nothing (one too long).
std::optional<QJsonObject> cellWithEntry(const QJsonObject &cell, const CellEntry &entry);
// The entry stored into the cell at that address, and the table's results refreshed.
QJsonObject applyCellInput(const QJsonObject &table, const CellEntry &entry, int row, int index,
                           const Conventions &conventions);
// "=NAME()" with the cursor inside, or "=NAME(range)" with the range of numbers above the cell
// (else left of it) selected.
FunctionCallText suggestFunctionCall(const QString &name, const QJsonObject &table, int row, int index,
                                     const Conventions &conventions);

} // namespace velm::formulas
