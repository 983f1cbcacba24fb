#pragma once

#include "document/node.h"

#include <QJsonObject>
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
// The marks of a node in memory, read as readMarks reads their JSON form (Node::toJson).
std::optional<QList<Mark>> readMarks(const QList<Mark> &marks, QString &error);

// One mark checked against the mark rules on its own (what it may combine with is not asked),
// its value normalised and attributes it does not use dropped; nothing, with the message in
// error, when it breaks a rule.
std::optional<Mark> readMark(const QString &type, const QJsonObject &attrs, QString &error);

} // namespace velm::doc
