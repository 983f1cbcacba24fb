#pragma once

#include "document/node.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace velm::doc {

// Reads the "marks" member of a node (undefined when absent): checks every mark against the
// mark rules, refuses duplicates and forbidden combinations, normalises attribute values and
// returns the marks in canonical order. Nothing, with the broken rule's message in error, when
// a rule is broken; error is left untouched on success.
std::optional<QList<Mark>> readMarks(const QJsonValue &value, QString &error);

} // namespace velm::doc
