#pragma once

#include <QJsonObject>
#include <QString>

namespace velm::bench {

// A table cell holding one paragraph of text, with its formula when given.
QJsonObject tableCellNode(const QString &text, const QString &formula = {});

// Rows firstRow .. firstRow + rows - 1 of the formula table the table benchmarks edit, with their
// results: every tenth column sums the row's nine numbers and the cell above. A formula reads the
// cell above only inside these rows, so a part of the table taken alone computes on its own.
QJsonObject formulaTable(int rows, int columns, int firstRow = 0);

} // namespace velm::bench
