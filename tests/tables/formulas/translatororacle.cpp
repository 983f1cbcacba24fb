/*
 * Builds random references and formulas, and passes prepared lines to openpyxl through a Python
 * script. randomFormula draws on randomReference, and both advance the caller's generator.
 */
#include "translatororacle.h"

#include "pythonoracle.h"
#include "tables/formulas/reference.h"

using namespace velm::formulas;

namespace {

// A reference that falls off the sheet makes openpyxl refuse the whole formula, which we print
// as one marker.
const char *translatorScript = R"(
import sys
from openpyxl.formula.translate import Translator, TranslatorError
for line in sys.stdin.read().split('\n'):
    if not line: continue
    origin, dest, formula = line.split('\t')
    try:
        print(Translator(formula, origin=origin).translate_formula(dest))
    except TranslatorError:
        print('out of range')
)";

} // namespace

QString randomReference(QRandomGenerator &random)
{
    // Drawn afresh for each column and row, so mixed forms such as "$A1:B$2" turn up.
    const auto mark = [&] { return random.bounded(3) == 0 ? QStringLiteral("$") : QString(); };
    const auto cell = [&] {
        return mark() + columnName(int(random.bounded(30))) + mark() +
               QString::number(1 + random.bounded(40));
    };
    // Half of the draws give a single cell, a quarter a column range and a quarter a cell range.
    // The ends of a range are drawn independently, so it can be reversed, as in "C5:A2".
    switch (random.bounded(4)) {
    case 0:
        return mark() + columnName(int(random.bounded(30))) + u':' + mark() +
               columnName(int(random.bounded(30)));
    case 1:
        return cell() + u':' + cell();
    default:
        return cell();
    }
}

QString randomFormula(QRandomGenerator &random)
{
    QString formula = QStringLiteral("=") + randomReference(random);
    const int more = int(random.bounded(3));
    // The first extra term is a MAX and the second a SUM, so the longest shape is
    // "=A1*MAX(B2,2)+SUM(C3,2)".
    for (int m = 0; m < more; ++m)
        formula += (m % 2 ? QStringLiteral("+SUM(") : QStringLiteral("*MAX(")) + randomReference(random) +
                   QStringLiteral(",2)");
    return formula;
}

std::optional<QStringList> translateWithOpenpyxl(const QStringList &lines)
{
    return runPython(QString::fromUtf8(translatorScript), lines);
}
