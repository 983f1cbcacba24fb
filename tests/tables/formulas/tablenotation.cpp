/*
 * Converts between compact table text and table node JSON in both directions. notationTable splits
 * the text into rows and cells, and notationCell builds the node for each cell. tableNotation
 * walks the grid of a table and writes the markers in the order notationCell strips them: header,
 * span, formula, shown text.
 */
#include "tablenotation.h"

#include "tables/formulas/tablejson.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

using namespace velm::formulas;

QJsonObject notationCell(const QString &text)
{
    QString rest = text;
    const bool header = rest.startsWith(u'#');
    if (header)
        rest.remove(0, 1);
    QJsonObject attrs;
    if (rest.startsWith(u'{')) {
        static const QRegularExpression span(QStringLiteral("^\\{(\\d+)x(\\d+)\\}"));
        if (const auto match = span.match(rest); match.hasMatch()) {
            attrs.insert(QStringLiteral("colspan"), match.captured(1).toInt());
            attrs.insert(QStringLiteral("rowspan"), match.captured(2).toInt());
            rest.remove(0, match.capturedLength());
        }
    }
    QString shown = rest;
    if (rest.startsWith(u'=')) {
        // The first tilde divides formula from result: "=A1~3" stores "=A1" and shows "3". Without
        // a tilde the index is -1, and left(-1) returns the whole string.
        const qsizetype tilde = rest.indexOf(u'~');
        attrs.insert(QStringLiteral("formula"), rest.left(tilde));
        shown = tilde < 0 ? QString() : rest.mid(tilde + 1);
    }
    QJsonObject paragraph{{"type", "paragraph"}};
    // With nothing to show, the paragraph has no content key at all, rather than an empty text
    // node.
    if (!shown.isEmpty())
        paragraph.insert(QStringLiteral("content"),
                         QJsonArray{QJsonObject{{"type", "text"}, {"text", shown}}});
    return QJsonObject{
        {"type", header ? "tableHeader" : "tableCell"}, {"attrs", attrs}, {"content", QJsonArray{paragraph}}};
}

QJsonObject notationTable(const QString &rows)
{
    QJsonArray content;
    // The spaces belong to the separator: "=A1/2" stays one cell, but "=A1 / 2" would become two
    // rows.
    for (const QString &row : rows.split(QStringLiteral(" / "))) {
        QJsonArray cells;
        for (const QString &cell : row.split(u'|'))
            cells.append(notationCell(cell));
        content.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
    }
    return QJsonObject{{"type", "table"}, {"content", content}};
}

QString tableNotation(const QJsonObject &table)
{
    QStringList rows;
    for (const auto &row : tableGrid(table)) {
        QStringList cells;
        for (const QJsonObject &cell : row) {
            QString text = isHeaderCell(cell) ? QStringLiteral("#") : QString();
            const int colspan = spanOf(cell, QStringLiteral("colspan"));
            const int rowspan = spanOf(cell, QStringLiteral("rowspan"));
            if (colspan > 1 || rowspan > 1)
                text += QStringLiteral("{%1x%2}").arg(colspan).arg(rowspan);
            const QJsonValue formula =
                cell.value(QLatin1String("attrs")).toObject().value(QLatin1String("formula"));
            // The tilde is written even when the cell shows nothing, so "=A1" reads back as
            // "=A1~".
            if (formula.isString())
                text += formula.toString() + u'~';
            text += cellPlainText(cell);
            cells << text;
        }
        rows << cells.join(u'|');
    }
    return rows.join(QStringLiteral(" / "));
}
