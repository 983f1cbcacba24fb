#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Tab-separated text as pasted from spreadsheets and other programs, read into rows of cells, and
// cells written back out the same way.
namespace velm::tsv {

using Rows = std::vector<QStringList>;

// Quoted cells may hold tabs and line breaks; trailing empty rows are dropped. Nothing for an
// over-long text, no rows or more than 1000 rows.
std::optional<Rows> parse(const QString &text);

// The rows for pasting into an existing table: only for text with a tab (or, from a
// spreadsheet, a line break) and at least two cells in all.
std::optional<Rows> looksLikeTable(const QString &text, bool fromSpreadsheet);

// A "table" node for pasting outside a table: rectangular, at most 100 columns, not all of the
// first column empty, and at least 2 x 2 cells unless it came from a spreadsheet.
std::optional<QJsonObject> tableNode(const QString &text, bool fromSpreadsheet);

// One cell text as a field: line feeds become spaces; a text holding a tab or a double quote gets
// its quotes doubled and is wrapped in double quotes.
QString field(const QString &text);

// Each row's fields joined by tabs, every row (the last too) ending with a line feed.
QString fromRows(const Rows &rows);

} // namespace velm::tsv

namespace velm::html {

// Whether the clipboard holds a spreadsheet selection with a table, judged by its format names,
// its HTML and its RTF bytes (either may be empty).
bool spreadsheetOrigin(const QStringList &formats, const QString &html, const QByteArray &rtf);

} // namespace velm::html
