#include "paper/ui/editlimits.h"

#include "document/paperrules.h"
#include "document/paperrulechanges.h"
#include "paper/model/papers.h"

#include <QHash>

namespace velm::paperui {

namespace paper = velm::paper;
using velm::doc::Node;
using velm::paper::ops::Op;
using velm::paper::ops::OpError;

namespace {

// A node from a paper type, its paper-typed children too; text box content is checked when saved.
void checkNode(const Node &node)
{
    if (!paper::isPaperNodeType(node.type))
        return;
    QString error;
    if (!paper::canonical(node.type, node.attrs.value_or(QJsonObject()), error))
        throw OpError(error.toStdString());
    if (node.type == QLatin1String("paperText"))
        return;
    for (const Node &child : node.content)
        checkNode(child);
}

// The document's nodes keep the stored rules (they were read through them or checked on the way
// in), so only the rules an update's values reach are tried again: a nudge of a full page would
// otherwise decode every stroke's unchanged points.
void checkAttributes(const Node &node, const QJsonObject &after)
{
    QJsonObject changed = after;
    changed.remove(QStringLiteral("content"));
    if (changed.isEmpty())
        return;
    QString error;
    if (!paper::changeKeepsRules(node.type, node.attrs.value_or(QJsonObject()), changed, error))
        throw OpError(error.toStdString());
}

} // namespace

void checkEditFits(const paper::PaperDocument &document, const std::vector<Op> &ops)
{
    const Node &paperNode = document.paperNode();
    qsizetype pages = qsizetype(paperNode.content.size());
    QHash<QString, qsizetype> onPage;
    qsizetype total = 0;
    // With every page keyed the document knows the count and finds a page without a walk, so a
    // stroke looks at its own page only; otherwise (two pages sharing an id) the last page with
    // an id counts for it, as the walk below finds.
    const bool kept = document.pagesKeyed() && !document.walksEveryPage();
    if (kept) {
        total = document.objectCount();
    } else {
        for (const Node &page : paperNode.content) {
            onPage.insert(paper::nodeId(page), qsizetype(page.content.size()));
            total += qsizetype(page.content.size());
        }
    }
    // The objects on the page with the id as the edit has left them so far; 0 for none.
    const auto count = [&](const QString &id) -> qsizetype & {
        auto it = onPage.find(id);
        if (it == onPage.end()) {
            const Node *page = kept ? document.pageNode(id) : nullptr;
            it = onPage.insert(id, page ? qsizetype(page->content.size()) : 0);
        }
        return *it;
    };
    // Only an update needs the node it changes; most edits have none.
    QHash<QString, const Node *> nodes;
    const auto nodeOf = [&](const QString &id) -> const Node * {
        if (nodes.isEmpty()) {
            for (const Node &page : paperNode.content) {
                nodes.insert(paper::nodeId(page), &page);
                for (const Node &object : page.content)
                    nodes.insert(paper::nodeId(object), &object);
            }
        }
        return nodes.value(id, nullptr);
    };

    for (const Op &op : ops) {
        switch (op.kind) {
        case Op::Kind::insertPage:
            if (++pages > paper::kMaxPages)
                throw OpError("A paper has at most 1000 pages");
            checkNode(op.pageNode);
            onPage.insert(paper::nodeId(op.pageNode), qsizetype(op.pageNode.content.size()));
            total += qsizetype(op.pageNode.content.size());
            break;
        case Op::Kind::deletePage:
            --pages;
            total -= count(op.id);
            // Gone: a page that takes its id later starts from nothing.
            count(op.id) = 0;
            break;
        case Op::Kind::insert:
            count(op.page) += qsizetype(op.items.size());
            total += qsizetype(op.items.size());
            if (count(op.page) > paper::kMaxObjectsOnPage)
                throw OpError("A page has at most 5000 objects");
            for (const paper::ops::Item &item : op.items)
                checkNode(item.object);
            break;
        case Op::Kind::remove:
            count(op.page) -= qsizetype(op.ids.size());
            total -= qsizetype(op.ids.size());
            break;
        case Op::Kind::update:
            // The node the update will change: the first with the id, as the document keeps it.
            if (const Node *node = document.objectPlaces().node(paperNode, op.id))
                checkAttributes(*node, op.after);
            break;
        case Op::Kind::updatePage:
            if (const Node *node = nodeOf(op.id))
                checkAttributes(*node, op.after);
            break;
        case Op::Kind::updatePaper:
            checkAttributes(paperNode, op.after);
            break;
        case Op::Kind::move:
        case Op::Kind::movePage:
            break;
        }
        if (total > paper::kMaxObjects)
            throw OpError("A paper has at most 100000 objects");
    }
}

} // namespace velm::paperui
