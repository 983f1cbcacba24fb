#pragma once

#include "tables/formulas/parser.h"
#include "tables/formulas/value.h"

#include <QString>
#include <optional>

// Formulas in words for screen readers: =SUM(A1:A3)*2 is read as "sum of A1 to A3 times 2". The
// words are fixed English, as the function names themselves are.
namespace velm::formulas {

// The spoken name of an upper-case function name; empty when it has none.
QString spokenFunctionName(const QString &name);
QString describe(const Node &node);
// The text itself when it does not parse.
QString describeFormula(const QString &text);
// Header, then the error sentence or the value and the spoken formula, joined by ", ".
QString describeFormulaCell(const std::optional<QString> &header, const QString &valueText,
                            const QString &formula, const std::optional<FormulaError> &error);

} // namespace velm::formulas
