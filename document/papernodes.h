#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace velm::doc {
struct Node;
}

// What the document model needs of the paper model: the paper node types with their
// attribute names, the canonical form of their attributes, the paper-wide limits, the
// name rule and the plain text of a paper.
namespace velm::paper {

// True exactly for "paper", "paperPage", "inkStroke", "paperShape", "paperText", "paperImage".
bool isPaperNodeType(const QString &type);

// The attribute names of a paper node type in table order; a shared empty list for any
// other type. The reference stays valid until the program ends.
const QStringList &attributeNames(const QString &type);

// 1 to 32 characters: an ASCII lower-case letter, then ASCII letters or digits.
bool isName(const QString &text);
bool isName(const QJsonValue &value);

// The canonical attribute object of one node of a paper type, or nothing with the first
// broken rule's message in error (left untouched on success).
std::optional<QJsonObject> canonical(const QString &type, const QJsonObject &attrs, QString &error);

// Whether a parsed "paper" node keeps the paper-wide limits; false with the message in error.
bool checkLimits(const velm::doc::Node &paper, QString &error);

// Page labels and the text of the text boxes, in reading order, as one text.
QString plainText(const velm::doc::Node &paper);

} // namespace velm::paper
