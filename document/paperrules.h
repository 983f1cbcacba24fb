#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace velm::doc {
struct Node;
}

// The rules every stored paper node obeys. The document parser hands each paper node's
// attributes to canonical() and each read "paper" node to checkLimits(): a node that breaks a
// rule makes the whole document unreadable with the rule's message, so a paper from another
// device, an archive or a pasted fragment enters the library in canonical form or not at all.
namespace velm::paper {

// The twelve attribute names a stroke carries besides "id", in table order. Also the only keys
// a shape's "sourceInk" stroke keeps.
extern const QStringList inkStrokeKeys;

// True exactly for "paper", "paperPage", "inkStroke", "paperShape", "paperText", "paperImage".
bool isPaperNodeType(const QString &type);

// The attribute names of a paper node type in table order; a shared empty list for any
// other type. The reference stays valid until the program ends.
const QStringList &attributeNames(const QString &type);

// 1 to 32 characters: an ASCII lower-case letter, then ASCII letters or digits.
bool isName(const QString &text);
bool isName(const QJsonValue &value);

// The attribute values a node of the type leaves out because they are its defaults: "template"
// "blank" and "tint" "white" of a paper and a page, "margin" and "bookmark" false of a page, "ch"
// "t" of a stroke. An empty object for every other type.
const QJsonObject &defaultAttributes(const QString &type);

// The canonical attribute object of one node of a paper type, or nothing with the first
// broken rule's message in error (left untouched on success). Other types are only normalised.
std::optional<QJsonObject> canonical(const QString &type, const QJsonObject &attrs, QString &error);

// The most attributes a paper node type has ("inkStroke": "id" and the twelve stroke keys).
inline constexpr qsizetype kMostAttributes = 13;
// One node's attribute values, each at the place of its name in attributeNames(type), empty
// where the node has none.
using AttributeValues = std::array<std::optional<QJsonValue>, kMostAttributes>;

// canonical() of attributes read once already: attrs holds exactly the listed names that have
// a value in values, with those values. The same result and message, without a lookup in the
// object for every rule; what the document parser calls for each paper node.
std::optional<QJsonObject> canonical(const QString &type, QJsonObject &&attrs, const AttributeValues &values,
                                     QString &error);

// Whether a parsed "paper" node keeps the paper-wide limits (page and object counts, unique
// ids, fragments that name no stroke still in the note); false with the message in error.
bool checkLimits(const velm::doc::Node &paper, QString &error);

// Page labels and the text of the text boxes, in reading order, as one text.
QString plainText(const velm::doc::Node &paper);

// Limits of a paper.
inline constexpr qsizetype kMaxPages = 1000;
inline constexpr qsizetype kMaxObjectsOnPage = 5000;
inline constexpr qsizetype kMaxObjects = 100000;
inline constexpr qint64 kMaxStrokePoints = 50000;
// Largest magnitude of a stroke's x and y, in twentieths of a point.
inline constexpr qint64 kMaxStrokeCoordinate = 2000000;

} // namespace velm::paper
