#pragma once

#include "document/blocks.h"
#include "exporting/exporthelpers.h"

#include <QString>
#include <QStringList>
#include <vector>

// The inline and table layers of the Markdown writer. Internal to this library.
namespace velm::markdown::detail {

// Neighbouring runs of equal formatting joined; hard breaks stay as they are.
std::vector<velm::exporting::RunAttributes>
mergeRuns(const std::vector<velm::exporting::RunAttributes> &runs);
// Same marks in the same order and the same link and colours: what Markdown shows.
bool sameFormatting(const velm::exporting::RunAttributes &a, const velm::exporting::RunAttributes &b);

// Runs as CommonMark with strikethrough and inline HTML for underline, scripts and colours; a
// hard break stands as a backslash and a line feed. Inside a table cell a vertical bar in a
// code span is escaped, or it would end the cell.
QString inlineMarkdown(const std::vector<velm::exporting::RunAttributes> &runs, bool inTableCell = false);

// A backslash before each character that could start markup.
QString escapeText(const QString &text);
// One escaped line whose start cannot open a block (list, heading, indented code).
QString guardLineStart(const QString &line);
// A link destination, in angle brackets when it would otherwise end early.
QString linkDestination(const QString &destination);

// A table node block as pipe-table lines; none for a table without rows.
QStringList tableLines(const velm::blocks::Block &block);
QString tableRow(const QStringList &cells);
QString richCell(const velm::exporting::TableCell &cell);

} // namespace velm::markdown::detail
