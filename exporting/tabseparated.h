#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Cell texts written as tab-separated text, the form spreadsheets paste.
namespace velm::tsv {

// Line feeds become spaces; a text holding a tab or a double quote gets its quotes doubled and
// is wrapped in double quotes.
QString field(const QString &text);

// Each row's fields joined by tabs, every row (the last too) ending with a line feed.
QString fromRows(const std::vector<QStringList> &rows);

} // namespace velm::tsv
