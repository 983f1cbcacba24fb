#pragma once

#include <QString>
#include <optional>

namespace velm::formulas {

// A formula from a web spreadsheet's "data-sheets-formula" attribute (relative R1C1 references)
// as this engine's formula text, for the cell at that 0-based grid position. None when it
// cannot be taken over (empty, not starting with "=", an unterminated quoted text, or an absolute
// R1C1 reference, which this engine cannot express); the importer then keeps the cell's shown
// text. A reference that lands off the sheet becomes "#REF!", which the evaluator reports.
std::optional<QString> importSpreadsheetFormula(const QString &source, int gridRow, int gridColumn);

} // namespace velm::formulas
