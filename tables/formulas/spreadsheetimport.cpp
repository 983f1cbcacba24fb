#include "tables/formulas/spreadsheetimport.h"

namespace velm::formulas {

std::optional<QString> importSpreadsheetFormula(const QString &, int, int)
{
    return std::nullopt;
}

} // namespace velm::formulas
