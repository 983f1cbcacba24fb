#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The fixed vocabulary of documents: which node types exist, where each may stand, which
// children it holds, which attributes it carries with which defaults, and the marks.
namespace velm::doc {

struct Node;

// The schema version that documents carry; versions 1 up to this one load unchanged.
inline constexpr int kSchemaVersion = 19;

enum class NodeGroup : qint32 { block = 0, inlineNode = 1, paperObject = 2, other = 3 };

enum class ContentRule : qint32 {
    blocks = 0,
    inlineNodes = 1,
    textOnly = 2,
    listItems = 3,
    taskItems = 4,
    tableRows = 5,
    tableCells = 6,
    cellBlocks = 7,
    processSteps = 8,
    figureParts = 9,
    paperPages = 10,
    paperObjects = 11,
    paragraphs = 12,
    listItemBody = 13,
    none = 14,
};

struct NodeRule {
    NodeGroup group = NodeGroup::other;
    ContentRule content = ContentRule::none;
    // Every attribute of the type, in order, with its default.
    QList<QPair<QString, QJsonValue>> attributes;
};

using Schema = QHash<QString, NodeRule>;

// The schema map, built once on first use; read-only and safe from any thread.
const Schema &schema();
// The group of the node's type; other for a type the schema does not know.
NodeGroup nodeGroup(const Node &node);
NodeGroup nodeGroup(const QString &type);

// The twelve mark names in canonical order: plain marks, link, value marks, script marks.
const QStringList &markNames();
// Position of a mark name in markNames(), or -1.
int markRank(const QString &name);
// serif, slabSerif, monospace, script, handwritten.
const QStringList &fontFamilies();

// Fixed name lists of the schema's rules.
const QStringList &containerTypes();
const QStringList &cellBlockTypes();
const QStringList &cellNodeTypes();
const QStringList &calloutTones();
const QStringList &processColors();
const QStringList &plainMarks();
const QStringList &scriptMarks();
const QStringList &valueMarks();

// 1 to 128 characters, each an ASCII letter, a digit, "_" or "-".
bool isResourceId(const QString &text);

// Limits of the schema.
inline constexpr int kMaxContainerDepth = 32;
inline constexpr int kMaxTableRows = 1000;
inline constexpr int kMaxCellSpan = 1000;
inline constexpr int kMaxRowColumns = 100;
inline constexpr int kMaxColumnWidth = 10000;
inline constexpr int kMaxFormulaLength = 2000;
inline constexpr int kMaxProcessSteps = 100;
inline constexpr int kMaxStepLinks = 8;
inline constexpr int kMaxLinkLabelLength = 80;
inline constexpr int kMaxStepIdLength = 32;
inline constexpr int kMaxResourceIdLength = 128;
inline constexpr int kMaxHeadingLevel = 4;
inline constexpr int kMinFontSize = 8;
inline constexpr int kMaxFontSize = 72;
// Nesting of arrays and objects in document JSON text.
inline constexpr int kMaxJsonDepth = 192;

} // namespace velm::doc
