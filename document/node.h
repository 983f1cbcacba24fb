#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

// The in-memory form of a rich-text document: a tree of typed nodes with attributes and
// inline marks. Nodes are plain values; copying a node copies its whole subtree.
namespace velm::doc {

// An inline mark on a text run. Marks without attributes carry an empty object.
struct Mark {
    QString type;
    QJsonObject attrs;

    // Same type and equal attribute objects (numbers compared as doubles).
    friend bool operator==(const Mark &a, const Mark &b);
};

struct Node {
    QString type;
    // Absent when the type has no attributes or none is left after normalisation.
    std::optional<QJsonObject> attrs;
    std::vector<Node> content;
    QList<Mark> marks;
    // Only "text" nodes carry one.
    std::optional<QString> text;

    // The JSON form: "type", then "attrs", "content", "marks" and "text" where present.
    QJsonObject toJson() const;

    // Deep equality; attribute values compare as velm::json::equal does.
    friend bool operator==(const Node &a, const Node &b);
};

// Same length and pairwise the same type with equal attributes.
bool sameMarks(const QList<Mark> &a, const QList<Mark> &b);

} // namespace velm::doc
