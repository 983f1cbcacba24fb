#pragma once

#include "document/node.h"
#include "paper/model/paper.h"

#include <QJsonValue>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// New Paper Notes and pages, page sizes, the template and paper colour names, and finding a
// paper, its pages and objects. None of these throws.
namespace velm::paper {

// Makes one id each call; an empty function stands for velm::ids::newId.
using IdGenerator = std::function<QString()>;

// A "doc" node whose only block is a new paper with one page. Absent values stay absent; the
// paper's id is made before its page's.
velm::doc::Node newDocument(const std::optional<QString> &size = std::nullopt,
                            const std::optional<QString> &templateName = std::nullopt,
                            const std::optional<double> &spacing = std::nullopt,
                            const std::optional<QString> &tint = std::nullopt,
                            const IdGenerator &idGenerator = {});

// An empty page of the paper's size that takes over its template, spacing and tint.
PaperPage newPage(const Paper &paper, const IdGenerator &idGenerator = {});

// "letter", "a5" and "ipad" by exact name; A4 for every other name.
QSizeF pageSizeNamed(const QString &name);

// "letter" for the regions that use it (two-letter codes, any case), "a4" elsewhere.
QString defaultPageSize(const QString &region);

// "blank", "ruled", "grid", "dot", "engineering".
const QStringList &templateNames();
// "white", "cream", "gray", "blue", "green", "pink".
const QStringList &paperColorNames();

// The document's "paper" block when it is the only block; null otherwise.
const velm::doc::Node *paperBlock(const velm::doc::Node &document);
velm::doc::Node *paperBlock(velm::doc::Node &document);

// The first page or object with exactly this id, or null. The pointers live as long as the
// argument is not changed. A stroke without id matches the empty id.
PaperPage *findPage(Paper &paper, const QString &id);
const PaperPage *findPage(const Paper &paper, const QString &id);
PaperObject *findObject(PaperPage &page, const QString &id);
const PaperObject *findObject(const PaperPage &page, const QString &id);

// The node's "id" attribute when it is a string, else the empty text.
QString nodeId(const velm::doc::Node &node);

// The JSON form of a node read without the schema: only the shape of the tree is checked, not
// the types, attributes or content rules. Nothing when a node or a child has no string "type".
std::optional<velm::doc::Node> readNode(const QJsonValue &value);

// The box's top-level blocks as lines joined by line feeds, nothing trimmed.
QString textBoxPlainText(const PaperTextBox &box);

// An object or a page that arrives from outside the library's own documents (a pasted
// fragment, an import, another program's clipboard) in the canonical form the document parser
// would store, or nothing with the parser's message in error. Insert nothing that has not
// passed here, and check the paper the insert gives with checkLimits (page and object counts,
// fragments naming a stroke still in the note): the edit operations check no values, and a
// value they carry in unchecked would make the next save of the note fail.
std::optional<velm::doc::Node> checkedNode(const velm::doc::Node &node, QString &error);

} // namespace velm::paper
