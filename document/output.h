#pragma once

#include "document/node.h"

#include <QString>
#include <QStringList>

// The written forms of a document besides its JSON (Node::toJson): the empty document of a
// new note, the plain text for search, excerpts and previews, and two text helpers.
namespace velm::doc {

// The canonical JSON text of a node, byte for byte velm::json::compact(node.toJson()), written
// straight from the node: building the QJsonObject first costs an allocation per member.
QByteArray compactText(const Node &node);

// A "doc" holding one empty paragraph.
Node emptyDocument();

// The plain text of a document: one line per paragraph-like block, trimmed at both ends; for a
// document whose only block is a paper, the paper's own plain text.
QString plainText(const Node &node);

// The text with its white space simplified and cut to at most maxCodePoints code points, the
// last of which is then an ellipsis. Empty for a maxCodePoints below 1.
QString elide(const QString &text, int maxCodePoints);

// LF, CR, U+2028 or U+2029: where splitLines breaks a text.
bool isLineBreak(QChar c);

// The lines of a text, split at LF, CR, CR LF, U+2028 and U+2029; always one more line than
// there are breaks.
QStringList splitLines(const QString &text);

} // namespace velm::doc
