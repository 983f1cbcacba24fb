#pragma once

#include <QJsonObject>
#include <QString>

// Table node JSON written compactly for tests: rows separated by " / ", cells by "|". A cell
// starting with "#" is a header cell; "=SUM(A1:A2)~3" is a formula cell showing 3 (with nothing
// after "~", or without "~", it shows nothing yet); "{2x1}" before a text gives colspan 2,
// rowspan 1; any other text is a paragraph of that text.
QJsonObject notationTable(const QString &rows);
QJsonObject notationCell(const QString &text);
// The same notation read back from a table node.
QString tableNotation(const QJsonObject &table);
