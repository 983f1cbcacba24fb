#pragma once

#include "document/node.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Pipe tables: every row starts with "|", delimiter cells have three or more hyphens, and rows
// keep their own number of cells. At most 1000 rows of 100 cells.
namespace velm::markdown {

// A row line (without leading spaces, or trimmed): starts with "|" and holds another one.
bool isTableRow(const QString &text);

bool isDelimiterRow(const QString &line);

// The trimmed cell texts of a row; "\|" is a literal pipe.
QStringList splitTableRow(const QString &line);

// The "table" node of the rows, header first, exactly as the document parser reads its JSON
// back; nothing when it refuses the table.
std::optional<velm::doc::Node> tableNode(const QList<QStringList> &rows);

// The node as the document parser reads it back, defaults filled in; nothing when refused.
std::optional<QJsonObject> validatedNode(const QJsonObject &node);

} // namespace velm::markdown
