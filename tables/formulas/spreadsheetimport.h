#pragma once

#include <QString>
#include <optional>

namespace velm::formulas {

// A formula from a web spreadsheet's "data-sheets-formula" attribute (relative R1C1 references)
// as this engine's formula text, for the cell at that 0-based grid position. None when it
// cannot be taken over; the importer then keeps the cell's shown text.
//
// The R1C1 conversion is not written yet: every formula is answered with none, so imported
// spreadsheet cells keep their values as text rather than gaining a formula that might be wrong.
std::optional<QString> importSpreadsheetFormula(const QString &source, int gridRow, int gridColumn);

} // namespace velm::formulas
