#include "document/blockconversion.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/parse.h"
#include "document/schema.h"
#include "document/text.h"

#include <QHash>
#include <QJsonArray>

namespace velm::blocks {

namespace {

using velm::doc::Node;

std::function<QString()> idFunction(const ToDocumentOptions &options)
{
    return options.newId ? options.newId : std::function<QString()>(&velm::ids::newId);
}

Node emptyParagraph()
{
    Node node;
    node.type = QStringLiteral("paragraph");
    return node;
}

// The levels the builder follows: a path deeper than the schema allows is cut, which also bounds
// the builder's recursion for a list that was never tidied.
qsizetype depthOf(const Block &block)
{
    return qMin(block.levels.size(), qsizetype(velm::doc::kMaxContainerDepth));
}

// Container nodes on the deepest path inside node, node itself included. Only called on nodes
// the parser accepted, whose nesting it has bounded.
qsizetype containerDepth(const Node &node)
{
    qsizetype deepest = 0;
    for (const Node &child : node.content)
        deepest = qMax(deepest, containerDepth(child));
    return deepest + (velm::doc::containerTypes().contains(node.type) ? 1 : 0);
}

// Left, empty and unknown values give no attributes at all rather than an explicit left, so an
// ordinary paragraph node stays without attrs.
std::optional<QJsonObject> alignment(const Block &block)
{
    const QString &a = block.textAlign;
    if (a == QLatin1String("center") || a == QLatin1String("right") || a == QLatin1String("justify"))
        return QJsonObject{{QStringLiteral("textAlign"), a}};
    return std::nullopt;
}

// Builds the tree for one list of blocks. It keeps a reference to the list, which must outlive it,
// and collects the anchors handed out so far. Nodes are made in document order, so of two headings
// with the same anchor the first keeps it.
class Builder {
public:
    explicit Builder(const BlockList &blocks, std::function<QString()> newId)
        : m_blocks(blocks), m_newId(std::move(newId))
    {}

    std::vector<Node> group(size_t from, size_t to, qsizetype d);

private:
    Node container(size_t from, size_t to, qsizetype d);
    Node item(size_t a, size_t b, qsizetype d, bool task);
    // containersAbove: container nodes around the place the node goes to.
    Node single(const Block &block, bool plain, qsizetype containersAbove);
    Node figure(const Block &image, const Block &caption, qsizetype containersAbove);

    const BlockList &m_blocks;
    std::function<QString()> m_newId;
    QSet<QString> m_anchors;
};

// Turns the blocks from from up to, but not including, to into sibling nodes; d is the number of
// levels the callers have already turned into containers. With d = 0 and the paths [A], [A, B],
// [], [A], it makes a container of blocks 0 and 1, a single node of block 2 and another container
// of block 3: equal ids join only when they are neighbours.
std::vector<Node> Builder::group(size_t from, size_t to, qsizetype d)
{
    // The stretches first, so that a long document's nodes are placed once rather than moved
    // each time the list outgrows its room.
    enum class Shape { container, figure, single };
    struct Stretch {
        Shape shape;
        size_t from;
        size_t to;
    };
    std::vector<Stretch> stretches;
    size_t i = from;
    while (i < to) {
        const Block &block = m_blocks[i];
        if (depthOf(block) > d) {
            const QString &id = block.levels.at(d).id;
            size_t j = i + 1;
            // Only the id at depth d is compared. What differs deeper down is sorted out by the
            // recursive call, and differing attributes are not noticed: container takes them from
            // the stretch's first block.
            while (j < to && depthOf(m_blocks[j]) > d && m_blocks[j].levels.at(d).id == id)
                ++j;
            stretches.push_back({Shape::container, i, j});
            i = j;
        } else if (i + 1 < to && isFigureAt(m_blocks, qsizetype(i))) {
            stretches.push_back({Shape::figure, i, i + 2});
            i += 2;
        } else {
            stretches.push_back({Shape::single, i, i + 1});
            ++i;
        }
    }
    std::vector<Node> out;
    out.reserve(stretches.size());
    for (const Stretch &stretch : stretches) {
        switch (stretch.shape) {
        case Shape::container:
            out.push_back(container(stretch.from, stretch.to, d));
            break;
        case Shape::figure:
            out.push_back(figure(m_blocks[stretch.from], m_blocks[stretch.from + 1], d));
            break;
        case Shape::single:
            out.push_back(single(m_blocks[stretch.from], false, d));
            break;
        }
    }
    return out;
}

// Quotes, callouts and toggles hold their blocks directly, so their content is simply the next
// depth. Lists need one more layer, the items, and go on below the switch.
Node Builder::container(size_t from, size_t to, qsizetype d)
{
    const Level &level = m_blocks[from].levels.at(d);
    Node node;
    switch (level.kind) {
    case LevelKind::quote:
        node.type = QStringLiteral("blockquote");
        node.content = group(from, to, d + 1);
        return node;
    case LevelKind::callout:
        node.type = QStringLiteral("callout");
        // An unknown tone becomes info, so that the node keeps a tone from the schema's set.
        node.attrs = QJsonObject{{QStringLiteral("tone"), velm::doc::calloutTones().contains(level.tone)
                                                              ? level.tone
                                                              : QStringLiteral("info")}};
        node.content = group(from, to, d + 1);
        return node;
    case LevelKind::toggle:
        node.type = QStringLiteral("toggle");
        node.attrs = QJsonObject{{QStringLiteral("open"), level.open}};
        node.content = group(from, to, d + 1);
        return node;
    case LevelKind::ordered:
        node.type = QStringLiteral("orderedList");
        // A start beyond what a JSON number holds exactly, or a type that is not text, would be
        // refused by the parser; they fall back to the defaults.
        node.attrs = QJsonObject{
            {QStringLiteral("start"), velm::json::toInt64(double(level.start)) ? double(level.start) : 1.0},
            {QStringLiteral("type"),
             level.type.isString() ? QJsonValue(velm::text::replaceLoneSurrogates(level.type.toString()))
                                   : QJsonValue(QJsonValue::Null)}};
        break;
    case LevelKind::task:
        node.type = QStringLiteral("taskList");
        break;
    case LevelKind::bullet:
        node.type = QStringLiteral("bulletList");
        break;
    }
    const bool task = level.kind == LevelKind::task;
    // An item starts at a block that sits directly in this list and isn't a continuation; deeper
    // blocks stay with the item before them. With d = 0 and depths 1, 2, 1 (continuation), 1, the
    // items are blocks 0 to 2 and block 3. The first block opens an item whatever its flag says.
    size_t a = from;
    for (size_t k = from + 1; k < to; ++k) {
        const Block &block = m_blocks[k];
        if (depthOf(block) == d + 1 && !block.continuation) {
            node.content.push_back(item(a, k, d, task));
            a = k;
        }
    }
    // The last item has no successor to close it, so it is added after the loop. The range is
    // never empty, which means that a list has at least one item.
    node.content.push_back(item(a, to, d, task));
    return node;
}

// Builds one item from blocks a up to b and makes sure it begins with a paragraph. A first block
// with text becomes that paragraph, even if it was a heading or code block; a first block of kind
// node gets an empty paragraph in front of it.
Node Builder::item(size_t a, size_t b, qsizetype d, bool task)
{
    Node node;
    bool checked = false;
    size_t rest = a;
    const Block &first = m_blocks[a];
    // If the first block lies deeper, as when an item opens with a nested list, nothing is
    // consumed: an empty paragraph is added, rest stays at a, and group builds everything below.
    // The item is then unchecked, because the flag is read only from a block directly in the list.
    if (depthOf(first) == d + 1) {
        checked = task && first.checked;
        if (first.kind == BlockKind::node) {
            node.content.push_back(emptyParagraph());
            if (a + 1 < b && isFigureAt(m_blocks, qsizetype(a))) {
                node.content.push_back(figure(first, m_blocks[a + 1], d + 1));
                rest = a + 2;
            } else {
                node.content.push_back(single(first, false, d + 1));
                rest = a + 1;
            }
        } else {
            node.content.push_back(single(first, true, d + 1));
            rest = a + 1;
        }
    } else {
        node.content.push_back(emptyParagraph());
    }
    for (Node &child : group(rest, b, d + 1))
        node.content.push_back(std::move(child));
    if (task) {
        node.type = QStringLiteral("taskItem");
        node.attrs = QJsonObject{{QStringLiteral("checked"), checked}};
    } else {
        node.type = QStringLiteral("listItem");
    }
    return node;
}

// Makes the node for one block. With plain set, headings and code blocks come out as paragraphs,
// as an item's first line needs. A node block ignores plain and becomes an empty paragraph when it
// can't be read or doesn't fit its place.
Node Builder::single(const Block &block, bool plain, qsizetype containersAbove)
{
    if (block.kind == BlockKind::node) {
        Node node;
        if (block.node.isReadTree()) {
            // Reading its JSON would give the same tree back.
            node = *block.node.tree();
        } else {
            // The parser reads whole documents, so the JSON is wrapped in one. Anything but
            // exactly one resulting node counts as unreadable.
            const QJsonObject doc{{QStringLiteral("type"), QStringLiteral("doc")},
                                  {QStringLiteral("content"), QJsonArray{block.node.toObject()}}};
            velm::doc::ParseResult parsed = velm::doc::parse(doc, velm::doc::ParseOptions{m_newId});
            if (!parsed.document || parsed.document->content.size() != 1)
                return emptyParagraph();
            node = std::move(parsed.document->content.front());
        }
        // The node was read on its own; where it goes, it must still fit: a paper only as the
        // whole document, containers only as deep as the schema allows.
        const bool wholeDocument = m_blocks.size() == 1 && containersAbove == 0;
        if (node.type == QLatin1String("paper") && !wholeDocument)
            return emptyParagraph();
        // Adds the containers around the place to those inside the node: 3 around and 2 inside
        // make 5, which is refused if the limit is 4.
        if (containersAbove + containerDepth(node) > velm::doc::kMaxContainerDepth)
            return emptyParagraph();
        return node;
    }
    Node node;
    if (block.kind == BlockKind::codeBlock && !plain) {
        // Code holds one plain text, so marks are lost and a hard break becomes a newline: the
        // runs a, break, b give two lines. Empty code gets no text node at all.
        QString text;
        for (const Run &run : block.runs)
            text += run.hardBreak ? QStringLiteral("\n") : run.text;
        node.type = QStringLiteral("codeBlock");
        node.attrs =
            QJsonObject{{QStringLiteral("language"),
                         block.language.isString()
                             ? QJsonValue(velm::text::replaceLoneSurrogates(block.language.toString()))
                             : QJsonValue(QJsonValue::Null)}};
        if (!text.isEmpty()) {
            Node textNode;
            textNode.type = QStringLiteral("text");
            textNode.text = velm::text::replaceLoneSurrogates(text);
            node.content.push_back(std::move(textNode));
        }
        return node;
    }
    if (block.kind == BlockKind::heading && !plain) {
        QString anchor = block.anchorId;
        // A missing, repeated or malformed anchor is replaced. The set covers the whole build, not
        // just this group, so headings in different containers are compared as well.
        if (anchor.isEmpty() || m_anchors.contains(anchor) || velm::text::hasLoneSurrogate(anchor))
            anchor = m_newId();
        m_anchors.insert(anchor);
        QJsonObject attrs{{QStringLiteral("level"), qBound(1, block.level, velm::doc::kMaxHeadingLevel)},
                          {QStringLiteral("anchorId"), anchor},
                          {QStringLiteral("collapsed"), block.collapsed}};
        if (const auto align = alignment(block))
            attrs.insert(QStringLiteral("textAlign"), align->value(QLatin1String("textAlign")));
        node.type = QStringLiteral("heading");
        node.attrs = attrs;
        node.content = inlineText(block.runs);
        return node;
    }
    // Also the way out for captions without an image and for headings and code blocks made plain;
    // they keep their inline text and lose their other attributes.
    node.type = QStringLiteral("paragraph");
    node.attrs = alignment(block);
    node.content = inlineText(block.runs);
    return node;
}

// Joins an image block and its caption into one node. The image goes through single and so gets
// the same checks as elsewhere, which is why its type has to be looked at again afterwards.
Node Builder::figure(const Block &image, const Block &caption, qsizetype containersAbove)
{
    Node imageNode = single(image, false, containersAbove);
    // A figure holds an image; without one that the parser reads, the caption stands alone.
    if (imageNode.type != QLatin1String("image"))
        return single(caption, true, containersAbove);
    // An image inside a figure has no text wrap of its own. The key is set to null rather than
    // removed, and is not added when it was absent.
    if (imageNode.attrs && imageNode.attrs->contains(QLatin1String("wrap")))
        imageNode.attrs->insert(QStringLiteral("wrap"), QJsonValue(QJsonValue::Null));
    Node captionNode;
    captionNode.type = QStringLiteral("figureCaption");
    captionNode.content = inlineText(caption.runs);
    Node node;
    node.type = QStringLiteral("figure");
    node.content.push_back(std::move(imageNode));
    node.content.push_back(std::move(captionNode));
    return node;
}

// Gives null when the node has no attributes, but undefined when it has some and the key is
// missing. Callers that must tell a missing value from a stored one have to allow for both.
QJsonValue attr(const Node &node, const char *key)
{
    return node.attrs ? node.attrs->value(QLatin1String(key)) : QJsonValue();
}

// Keeps text and hard breaks and skips other children. A break carries neither text nor marks.
QList<Run> runsOf(const Node &node)
{
    QList<Run> runs;
    for (const Node &child : node.content) {
        if (child.type == QLatin1String("text"))
            runs.append(Run{child.text.value_or(QString()), child.marks, false});
        else if (child.type == QLatin1String("hardBreak"))
            runs.append(Run{QString(), {}, true});
    }
    return runs;
}

// Appends the blocks for these sibling nodes to out, in document order. path holds the containers
// around them; inItem says that the nodes are the content of one list item, whose tick is
// itemChecked.
void walk(const std::vector<Node> &nodes, const QList<Level> &path, bool inItem, bool itemChecked,
          BlockList &out)
{
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node &node = nodes[i];
        const QString &type = node.type;
        // Within an item the first node opens it and carries the tick; later ones are
        // continuations. This is the mark by which the builder tells a second paragraph of one
        // item from the first paragraph of the next.
        const auto place = [&](Block block) {
            block.levels = path;
            block.continuation = inItem && i > 0;
            block.checked = inItem && i == 0 && itemChecked;
            out.push_back(std::move(block));
        };
        if (type == QLatin1String("paragraph") || type == QLatin1String("heading")) {
            Block block;
            block.runs = runsOf(node);
            const QJsonValue align = attr(node, "textAlign");
            block.textAlign = align.isString() ? align.toString() : QString();
            if (type == QLatin1String("heading")) {
                block.kind = BlockKind::heading;
                block.level = qint32(velm::json::toInt64(attr(node, "level")).value_or(1));
                const QJsonValue anchor = attr(node, "anchorId");
                block.anchorId = anchor.isString() ? anchor.toString() : QString();
                block.collapsed = attr(node, "collapsed") == QJsonValue(true);
            }
            place(std::move(block));
        } else if (type == QLatin1String("codeBlock")) {
            Block block;
            block.kind = BlockKind::codeBlock;
            const QJsonValue language = attr(node, "language");
            // A missing language is stored as null, the same value as a language that was null in
            // the document.
            block.language = language.isUndefined() ? QJsonValue(QJsonValue::Null) : language;
            QString text;
            for (const Node &child : node.content)
                text += child.text.value_or(QString());
            if (!text.isEmpty())
                block.runs.append(Run{text, {}, false});
            place(std::move(block));
        } else if (type == QLatin1String("figure")) {
            // A figure without exactly an image and a caption yields no blocks. Otherwise the two
            // are placed one right after the other, which the builder needs to join them again.
            if (node.content.size() != 2)
                continue;
            Block image;
            image.kind = BlockKind::node;
            image.node = BlockNode::fromTree(node.content[0]);
            place(std::move(image));
            Block caption;
            caption.kind = BlockKind::caption;
            caption.runs = runsOf(node.content[1]);
            place(std::move(caption));
        } else if (type == QLatin1String("bulletList") || type == QLatin1String("orderedList") ||
                   type == QLatin1String("taskList")) {
            Level level;
            level.kind = type == QLatin1String("bulletList")    ? LevelKind::bullet
                         : type == QLatin1String("orderedList") ? LevelKind::ordered
                                                                : LevelKind::task;
            // A fresh id per list keeps two lists that follow each other apart: with a shared id,
            // group would merge them into one.
            level.id = velm::ids::newId();
            level.start = velm::json::toInt64(attr(node, "start")).value_or(1);
            const QJsonValue listType = attr(node, "type");
            level.type = listType.isUndefined() ? QJsonValue(QJsonValue::Null) : listType;
            const QList<Level> inner = path + QList<Level>{level};
            // Items get no level of their own: each one's content is walked with the list's path,
            // and an item without content leaves no trace in the blocks.
            for (const Node &child : node.content)
                walk(child.content, inner, true, attr(child, "checked") == QJsonValue(true), out);
        } else if (type == QLatin1String("blockquote") || type == QLatin1String("callout") ||
                   type == QLatin1String("toggle")) {
            Level level;
            level.kind = type == QLatin1String("blockquote") ? LevelKind::quote
                         : type == QLatin1String("callout")  ? LevelKind::callout
                                                             : LevelKind::toggle;
            level.id = velm::ids::newId();
            if (level.kind == LevelKind::callout) {
                const QJsonValue tone = attr(node, "tone");
                level.tone = tone.isString() ? tone.toString() : QString();
            }
            // Only an explicit false closes a toggle; a missing value leaves it open.
            if (level.kind == LevelKind::toggle)
                level.open = attr(node, "open") != QJsonValue(false);
            walk(node.content, path + QList<Level>{level}, false, false, out);
        } else if (type == QLatin1String("image") || type == QLatin1String("attachment") ||
                   type == QLatin1String("horizontalRule") || type == QLatin1String("tableOfContents") ||
                   type == QLatin1String("task") || type == QLatin1String("calendarEvent") ||
                   type == QLatin1String("table") || type == QLatin1String("processDiagram")) {
            // These nodes are kept whole instead of being split into runs. A new node type has to
            // be named in one of these branches, or walk yields nothing for it.
            Block block;
            block.kind = BlockKind::node;
            block.node = BlockNode::fromTree(node);
            place(std::move(block));
        }
    }
}

} // namespace

Node toDocument(const BlockList &blocks, const ToDocumentOptions &options)
{
    Builder builder(blocks, idFunction(options));
    Node doc;
    doc.type = QStringLiteral("doc");
    doc.content = builder.group(0, blocks.size(), 0);
    // A document must not be without content, so an empty block list gives a single empty
    // paragraph.
    if (doc.content.empty())
        doc.content.push_back(emptyParagraph());
    return doc;
}

BlockList fromDocument(const Node &document)
{
    BlockList out;
    walk(document.content, {}, false, false, out);
    return out;
}

// Returns the blocks with consistent paths, flags and anchors. outerPath is the path in force just
// before the first block, so that pasted or changed blocks can go on in a container already open
// there; usedAnchorIds are anchors that headings must not take.
BlockList normalize(BlockList blocks, const QSet<QString> &usedAnchorIds, const QList<Level> &outerPath,
                    const ToDocumentOptions &options)
{
    const std::function<QString()> newId = idFunction(options);
    // prev is the repaired path of the block before, not the one it came with. Ids of the outer
    // path need no entry in idMap, since the lookup falls back to the id itself.
    QList<Level> prev = outerPath;
    QSet<QString> seen;
    for (const Level &level : outerPath)
        seen.insert(level.id);
    QHash<QString, QString> idMap;
    // The keys given each id in idMap, so that closing a container finds its entries without
    // going through the whole map, which grows with the containers of a long import.
    QMultiHash<QString, QString> keysOf;
    QSet<QString> anchors = usedAnchorIds;

    for (Block &b : blocks) {
        if (b.kind == BlockKind::heading) {
            b.level = qBound(1, b.level, velm::doc::kMaxHeadingLevel);
        } else {
            b.anchorId.clear();
            b.collapsed = false;
        }

        const QList<Level> path = b.levels.mid(0, velm::doc::kMaxContainerDepth);
        bool continuing = b.continuation;
        bool dropped = false;
        QList<Level> next;
        for (qsizetype n = 0; n < path.size(); ++n) {
            const QString old = path.at(n).id;
            const QString mapped = idMap.value(old, old);
            if (n < prev.size() && prev.at(n).id == mapped) {
                // The level is taken from the previous block, so a container's kind, tone or start
                // comes from the block that opened it, even if later ones disagree.
                next.append(prev.at(n));
                continue;
            }
            // An id seen before whose container isn't open here belongs to a separate one and is
            // replaced. For the paths [A], [], [A], [A], the third block gets a new id N and A is
            // mapped to N; the fourth then looks up N, finds it in prev and joins the third.
            const QString id = seen.contains(old) ? newId() : old;
            seen.insert(old);
            seen.insert(id);
            idMap.insert(old, id);
            keysOf.insert(id, old);
            Level level = path.at(n);
            level.id = id;
            next.append(level);
            continuing = false;
            // A block that opens a list is its first item, so it can't open a list inside that
            // item as well. From [A, B] with both lists new, the first block keeps [A]; a second
            // block with [A, B] then finds A open and opens B.
            if (isListKind(level.kind)) {
                dropped = n + 1 < path.size();
                break;
            }
        }

        // A continuation needs an item to continue: its innermost container must be a list that
        // was already open. After a block at [A, Q], with A a list and Q a quote, a continuation
        // at [A] stands, because its item is still the current one.
        continuing = continuing && !dropped && prev.size() >= next.size() && !next.isEmpty() &&
                     isListKind(next.constLast().kind);
        // Only a paragraph can start an item. Other blocks leave the lists at the end of their
        // path, so a heading at [Q, A], with Q a quote and A a list, moves to [Q], and one in two
        // nested lists leaves both.
        if (b.kind != BlockKind::paragraph && !continuing) {
            while (!next.isEmpty() && isListKind(next.constLast().kind))
                next.removeLast();
        }

        if (b.kind == BlockKind::node)
            b.runs.clear();
        if (b.kind != BlockKind::paragraph && b.kind != BlockKind::heading)
            b.textAlign.clear();
        // Gives code runs the form that the builder would write anyway: newlines as text and no
        // marks.
        if (b.kind == BlockKind::codeBlock) {
            for (Run &run : b.runs) {
                if (run.hardBreak) {
                    run.hardBreak = false;
                    run.text = QStringLiteral("\n");
                }
                run.marks.clear();
            }
        }

        // The tick survives only on the block that opens an item of a task list. It is worked out
        // after the path is final, because leaving a list above may have changed the innermost
        // container.
        b.checked = !next.isEmpty() && next.constLast().kind == LevelKind::task && !continuing && b.checked;
        b.levels = next;
        b.continuation = continuing;

        if (b.kind == BlockKind::heading) {
            if (b.anchorId.isEmpty() || anchors.contains(b.anchorId))
                b.anchorId = newId();
            anchors.insert(b.anchorId);
        }

        // Containers deeper than the new path are closed here. An old id may since have been
        // mapped to another container, so an entry is erased only if it still points to the one
        // being left.
        for (qsizetype depth = next.size(); depth < prev.size(); ++depth) {
            const QString left = prev.at(depth).id;
            for (const QString &key : keysOf.values(left)) {
                if (const auto it = idMap.constFind(key); it != idMap.cend() && *it == left)
                    idMap.erase(it);
            }
            keysOf.remove(left);
        }
        prev = next;
    }
    return blocks;
}

} // namespace velm::blocks
