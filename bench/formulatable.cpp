/*
 * Builds the benchmarks' tables as nested JSON. formulaTable makes cells with tableCellNode,
 * gathers them into rows and passes the finished table to refreshResults once, at the end, because
 * the formula cells start with a placeholder "0" as their text.
 */
#include "bench/formulatable.h"

#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/reference.h"

#include <QJsonArray>

namespace velm::bench {

QJsonObject tableCellNode(const QString &text, const QString &formula)
{
    QJsonObject node{{"type", "tableCell"},
                     {"content", QJsonArray{QJsonObject{
                                     {"type", "paragraph"},
                                     {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}}}};
    if (!formula.isEmpty())
        node.insert(QStringLiteral("attrs"), QJsonObject{{"formula", formula}});
    return node;
}

QJsonObject formulaTable(int rows, int columns, int firstRow)
{
    QJsonArray content;
    for (int local = 0; local < rows; ++local) {
        const int r = firstRow + local;
        QJsonArray cells;
        for (int c = 0; c < columns; ++c) {
            if (c % 10 == 9) {
                // Formulas use the local row, not firstRow: at local row 2, column 9 sums columns
                // 0 to 8 of that row and adds column 9 of row 1.
                const QString above = local == 0 ? QStringLiteral("0") : velm::formulas::cellName(local - 1, c);
                cells.append(tableCellNode(QStringLiteral("0"),
                                           QStringLiteral("=SUM(%1:%2)+%3")
                                               .arg(velm::formulas::cellName(local, c - 9),
                                                    velm::formulas::cellName(local, c - 1), above)));
            } else {
                // Uses the row of the whole table, so a part keeps the same numbers: row 2, column
                // 3 gives (74 + 33) / 10.0 = 10.7.
                cells.append(tableCellNode(QString::number((r * 37 + c * 11) % 1000 / 10.0)));
            }
        }
        content.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
    }
    const QJsonObject table{{"type", "table"}, {"content", content}};
    return velm::formulas::refreshResults(table, {U'.', U','});
}

} // namespace velm::bench
