#pragma once

#include "document/node.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

// The flat form of a note's content: paragraph-level blocks, each with its inline runs and the
// path of containers it sits in. The editor, importers and exporters exchange this form.
namespace velm::blocks {

enum class BlockKind { paragraph = 0, heading = 1, codeBlock = 2, caption = 3, node = 4 };

enum class LevelKind { bullet = 0, ordered = 1, task = 2, quote = 3, callout = 4, toggle = 5 };

// bullet, ordered and task.
bool isListKind(LevelKind kind);

// One container on a block's path. Blocks that follow each other with the same id at the same
// depth are in the same container.
struct Level {
    LevelKind kind = LevelKind::bullet;
    QString id;
    qint64 start = 1;
    QJsonValue type = QJsonValue(QJsonValue::Null);
    // Empty means "info".
    QString tone;
    bool open = true;

    friend bool operator==(const Level &a, const Level &b);
};

// One piece of inline content; a hard-break run is one line break and its text is not used.
struct Run {
    QString text;
    QList<velm::doc::Mark> marks;
    bool hardBreak = false;

    friend bool operator==(const Run &, const Run &) = default;
};

// The content of a node block. Readers that build a node as a tree keep that tree (shared by
// copies and never changed), and its JSON object is made only when a caller asks for it; the
// JSON a caller sets is kept as it is. Either way, callers see one JSON object.
class BlockNode {
public:
    BlockNode() = default;
    // Implicit, so that callers set and read a block's node as the JSON object it stands for.
    BlockNode(QJsonObject json);
    // A tree the document reader takes back unchanged (a node it has read, or one built as it
    // reads it): building a document uses it as it is. Other trees must use fromTree.
    static BlockNode fromReadTree(velm::doc::Node node);
    // Any tree; building a document reads its JSON as it reads a set JSON object.
    static BlockNode fromTree(velm::doc::Node node);

    // The JSON form (made once per tree and then shared).
    QJsonObject toObject() const;
    operator QJsonObject() const { return toObject(); }
    // A member of the JSON form; "type" and "attrs" come from a tree without making the JSON.
    QJsonValue value(QLatin1String key) const;
    QJsonValue value(const QString &key) const;
    bool isEmpty() const;
    // Sets a member; the node is a JSON object from then on.
    void insert(const QString &key, const QJsonValue &member);

    // The tree, when the node is held as one; null for a JSON object.
    const velm::doc::Node *tree() const;
    // Whether the tree is one the document reader takes back unchanged.
    bool isReadTree() const;

    // Equal JSON forms (numbers compared as doubles).
    friend bool operator==(const BlockNode &a, const BlockNode &b);

private:
    struct Tree;
    QJsonObject m_json;
    std::shared_ptr<const Tree> m_tree;
};

struct Block {
    BlockKind kind = BlockKind::paragraph;
    qint32 level = 0;
    QString anchorId;
    bool collapsed = false;
    QString textAlign;
    QJsonValue language = QJsonValue(QJsonValue::Null);
    QList<Run> runs;
    QList<Level> levels;
    bool continuation = false;
    bool checked = false;
    // One document node, for node blocks.
    BlockNode node;

    // The "type" member of node; empty when missing or not a string.
    QString objectType() const;
    // Runs joined (a hard break gives a line feed); an image's alt or an attachment's filename
    // for those node blocks; empty for other node blocks.
    QString plainText() const;

    friend bool operator==(const Block &a, const Block &b);
};

// A block that starts an item of a list (bullet, ordered or task) rather than continuing one.
inline bool isListItem(const Block &record)
{
    return !record.continuation && !record.levels.isEmpty() && isListKind(record.levels.constLast().kind);
}

using BlockList = std::vector<Block>;

// Whether blocks i and i + 1 are an image and its caption in the same containers.
bool isFigureAt(const BlockList &blocks, qsizetype i);

// The "text" and "hardBreak" nodes for runs: neighbouring runs with equal marks merge, line
// breaks become hard breaks, marks are cleaned and put in canonical order.
std::vector<velm::doc::Node> inlineText(const QList<Run> &runs);

} // namespace velm::blocks
