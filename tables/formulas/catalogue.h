#pragma once

#include "tables/formulas/numbers.h"
#include "tables/formulas/parser.h"
#include "tables/formulas/value.h"

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

// The fixed library of formula functions: what the formula bar shows of each, how many arguments
// each takes, and the one gate through which formula text becomes an evaluable tree.
namespace velm::formulas {

struct FunctionInfo {
    QString name;          // upper-case ASCII
    QStringList arguments; // call order; optional ones in square brackets
    bool variadic = false; // the last argument may repeat
    QString description;
    QString example; // arguments separated by ";"
};

struct CompiledFormula {
    std::optional<Node> node;          // present only on success
    ErrorCode code = ErrorCode::error; // meaningless on success
    QString message;                   // empty on success
};

// The entry of a name in any case, or null. The pointer lives as long as the process.
const FunctionInfo *functionInfo(const QString &name);
// The function names in ascending order.
const QStringList &functionNames();
// The argument names, and "…" after them when the last may repeat.
QStringList displayArguments(const FunctionInfo &info);
// ";" where the decimal separator is ",", else ",".
QString argumentSeparator(const Conventions &conventions);

// The first unknown name or wrong argument count of the tree, depth first, left to right.
std::optional<FormulaError> checkArity(const Node &root);
// Parse (decimal point ".") and check names and argument counts; never throws.
CompiledFormula compile(const QString &text);

QStringList stringList(std::initializer_list<const char *> items);

} // namespace velm::formulas
