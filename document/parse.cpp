/*
 * Turns a JSON value, JSON bytes or a tree in memory into a canonical Node tree, or into the
 * message of the broken rule that stopped it. The two parseNode overloads gather a node's members
 * for readNode, which settles attributes and marks, reads the children recursively and then checks
 * the finished node. A broken rule is thrown as Invalid through the whole recursion and becomes a
 * ParseResult again in parse() or parseWritten(). Nesting depths and ids already taken live in the
 * Parser, so each document needs a fresh one. Long papers and tables may be split among several
 * Parsers, whose results are joined in order.
 */
#include "document/parse.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/marks.h"
#include "document/output.h"
#include "document/pageruns.h"
#include "document/schema.h"
#include "document/text.h"
#include "document/paperrules.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace velm::doc {

namespace {

// A broken rule; ends the whole parse with its message.
struct Invalid {
    // Reaches the caller unchanged as the error of the ParseResult.
    QString message;
};

// Being noreturn, it lets the code after a failed test rely on that test having held:
// normalizeAttributes dereferences the canonical attributes right after checking them.
[[noreturn]] void fail(const QString &message)
{
    throw Invalid{message};
}

const QString kText = QStringLiteral("text");
const QString kHardBreak = QStringLiteral("hardBreak");
const QString kParagraph = QStringLiteral("paragraph");

// Header cells follow the same rules as plain cells for spans, widths, formulas and what may stand
// inside them.
bool isTableCell(const QString &type)
{
    return type == QLatin1String("tableCell") || type == QLatin1String("tableHeader");
}

// Control characters and line breaks that a formula or a link label may not hold.
bool hasForbiddenCodeUnit(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return fall in the first range, DEL and the C1 controls in
        // the second. U+2028 and U+2029, the Unicode line and paragraph separators, lie outside
        // both and are named one by one.
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

// Whether a string anywhere in the value, object keys included, holds a lone surrogate: the
// stored form could not give that string back. Walked without recursion, since a value built in
// memory is not bounded by the reader's nesting limit.
bool holdsLoneSurrogate(const QJsonValue &value)
{
    std::vector<QJsonValue> pending{value};
    while (!pending.empty()) {
        // Moved out before the pop, because the pushes below may reallocate the vector and would
        // leave a reference into it dangling.
        const QJsonValue v = std::move(pending.back());
        pending.pop_back();
        if (v.isString()) {
            if (velm::text::hasLoneSurrogate(v.toString()))
                return true;
        } else if (v.isArray()) {
            for (const QJsonValue &element : v.toArray())
                pending.push_back(element);
        } else if (v.isObject()) {
            const QJsonObject object = v.toObject();
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                // Keys are tested on the spot, since just the values go on to the pending list.
                if (velm::text::hasLoneSurrogate(it.key()))
                    return true;
                pending.push_back(it.value());
            }
        }
    }
    return false;
}

// Compares against ASCII ranges, because QChar's own letter and digit tests would also admit other
// scripts. The empty string is refused by the length test.
bool isStepId(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxStepIdLength)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
              u == '-'))
            return false;
    }
    return true;
}

// An upper-case UUID is refused too. What follows differs by attribute: a task's blockId is
// replaced by a new one, while a wrong taskId ends the parse.
bool isLowercaseUuidValue(const QJsonValue &v)
{
    return v.isString() && velm::ids::isLowercaseUuid(v.toString());
}

// Both bounds are inclusive. A value from which toInt64 gets no integer fails in the same way as
// one out of range.
bool isIntegerIn(const QJsonValue &v, qint64 low, qint64 high)
{
    const auto n = velm::json::toInt64(v);
    return n && *n >= low && *n <= high;
}

// An undefined value is neither null nor a string, so an absent attribute passes only if
// normalizeAttributes has put a null fallback in its place.
bool isNullOrString(const QJsonValue &v)
{
    return v.isNull() || v.isString();
}

// The comparison is exact, case included, and an undefined value is refused just like an unlisted
// name.
bool isNullOrOneOf(const QJsonValue &v, std::initializer_list<const char *> names)
{
    if (v.isNull())
        return true;
    if (!v.isString())
        return false;
    const QString s = v.toString();
    for (const char *name : names) {
        if (s == QLatin1String(name))
            return true;
    }
    return false;
}

// Adds text while keeping the rule that two neighbouring text nodes never have the same marks:
// "ab" followed by "cd" under equal marks becomes one node "abcd". Looking at the last node is
// enough, and a hardBreak between two texts keeps them apart.
void appendText(std::vector<Node> &content, const QList<Mark> &marks, const QString &text)
{
    if (!content.empty()) {
        Node &last = content.back();
        if (last.type == kText && sameMarks(last.marks, marks)) {
            last.text = last.text.value_or(QString()) + text;
            return;
        }
    }
    Node node;
    node.type = kText;
    node.marks = marks;
    node.text = text;
    content.push_back(std::move(node));
}

// Adds a child in canonical form, which may turn one text node into several nodes. The lines "a",
// "" and "b" become text "a", two hardBreaks and text "b"; in code mode they stay a single text
// joined by line feeds, whatever line ends splitLines recognised.
void appendChild(Node &&child, std::vector<Node> &content, bool codeMode)
{
    if (child.type != kText) {
        content.push_back(std::move(child));
        return;
    }
    const QStringList lines = splitLines(child.text.value_or(QString()));
    if (codeMode) {
        appendText(content, child.marks, lines.join(QLatin1Char('\n')));
        return;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Breaks go between lines, so n lines give n - 1 of them, and they carry no marks even
        // when the text did.
        if (i > 0) {
            Node hardBreak;
            hardBreak.type = kHardBreak;
            content.push_back(std::move(hardBreak));
        }
        // Empty text nodes are not allowed in a document, so an empty line is represented by the
        // breaks around it alone.
        if (!lines.at(i).isEmpty())
            appendText(content, child.marks, lines.at(i));
    }
}

// True for an empty list; contentFits adds its own test wherever at least one child is required.
bool allOfType(const std::vector<Node> &children, const QString &type)
{
    for (const Node &child : children) {
        if (child.type != type)
            return false;
    }
    return true;
}

// Also true for an empty list, which is how inline content and the objects of a page may be empty.
bool allInGroup(const std::vector<Node> &children, NodeGroup group)
{
    for (const Node &child : children) {
        if (nodeGroup(child) != group)
            return false;
    }
    return true;
}

// Looks at the direct children alone, since each child's own content was checked when that child
// was read. It sees them after appendChild: a text with a line break read outside code mode has
// become texts and hardBreaks by then, and textOnly refuses those.
bool contentFits(ContentRule rule, const std::vector<Node> &children)
{
    const bool some = !children.empty();
    switch (rule) {
    case ContentRule::blocks:
        return some && allInGroup(children, NodeGroup::block);
    case ContentRule::inlineNodes:
        return allInGroup(children, NodeGroup::inlineNode);
    case ContentRule::textOnly:
        return allOfType(children, kText);
    case ContentRule::listItems:
        return some && allOfType(children, QStringLiteral("listItem"));
    case ContentRule::taskItems:
        return some && allOfType(children, QStringLiteral("taskItem"));
    case ContentRule::tableRows:
        return some && allOfType(children, QStringLiteral("tableRow"));
    case ContentRule::tableCells:
        if (!some)
            return false;
        for (const Node &child : children) {
            if (!isTableCell(child.type))
                return false;
        }
        return true;
    case ContentRule::cellBlocks:
        if (!some)
            return false;
        for (const Node &child : children) {
            if (!cellBlockTypes().contains(child.type))
                return false;
        }
        return true;
    case ContentRule::processSteps:
        return some && allOfType(children, QStringLiteral("processStep"));
    case ContentRule::figureParts:
        // Both the count and the order matter, because readNode later takes the first child of a
        // figure to be its image.
        return children.size() == 2 && children[0].type == QLatin1String("image") &&
               children[1].type == QLatin1String("figureCaption");
    case ContentRule::paperPages:
        return some && allOfType(children, QStringLiteral("paperPage"));
    case ContentRule::paperObjects:
        return allInGroup(children, NodeGroup::paperObject);
    case ContentRule::paragraphs:
        return some && allOfType(children, kParagraph);
    case ContentRule::listItemBody:
        if (!some || children.front().type != kParagraph)
            return false;
        // Starts at the second child, as the first has just been found to be a paragraph. A lone
        // paragraph is therefore a complete body.
        for (size_t i = 1; i < children.size(); ++i) {
            if (nodeGroup(children[i]) != NodeGroup::block)
                return false;
        }
        return true;
    case ContentRule::none:
        return !some;
    }
    // A ContentRule without a case above ends here and refuses every list of children, so a new
    // rule needs its own case before a document can use it.
    return false;
}

// Checks what a node holds and then whether its children may carry marks. The messages name the
// parent, not the child at fault.
void checkContent(const QString &type, const NodeRule &nodeRule, const std::vector<Node> &children)
{
    if (!contentFits(nodeRule.content, children))
        fail(QStringLiteral("Invalid content for node %1").arg(type));
    // Inline content is the one kind whose children may be marked. Under every other rule,
    // textOnly included, one marked child ends the parse.
    if (nodeRule.content == ContentRule::inlineNodes)
        return;
    for (const Node &child : children) {
        if (!child.marks.isEmpty())
            fail(QStringLiteral("Marks are not allowed inside %1").arg(type));
    }
}

// Tests values without changing them. It runs from checkNode, after normalizeAttributes has filled
// in fallbacks and taken out defaults. A type missing from this chain has no value rule here;
// alignments, formulas, signatures, diagram directions and the paper types are dealt with during
// normalisation.
void checkAttributes(const QString &type, const QJsonObject &a)
{
    // value() gives undefined for an absent key, so a missing flag fails with the same message as
    // one of the wrong type.
    auto requireBool = [&](const char *key, const QString &message) {
        if (!a.value(QLatin1String(key)).isBool())
            fail(message);
    };
    auto requireNullOrString = [&](const char *key) {
        if (!isNullOrString(a.value(QLatin1String(key))))
            fail(QStringLiteral("%1 %2 must be null or a string").arg(type, QLatin1String(key)));
    };
    // Unlike alt or filename, the resource id may not be null: an image or attachment without one
    // makes the document invalid.
    auto requireResourceId = [&] {
        const QJsonValue v = a.value(QLatin1String("resourceId"));
        if (!v.isString() || !isResourceId(v.toString()))
            fail(QStringLiteral("resourceId must be 1–128 letters, digits, \"_\" or \"-\""));
    };

    if (type == QLatin1String("heading")) {
        if (!isIntegerIn(a.value(QLatin1String("level")), 1, kMaxHeadingLevel))
            fail(QStringLiteral("Unsupported heading level"));
        requireBool("collapsed", QStringLiteral("heading collapsed must be true or false"));
    } else if (type == QLatin1String("toggle")) {
        requireBool("open", QStringLiteral("toggle open must be true or false"));
    } else if (type == QLatin1String("codeBlock")) {
        requireNullOrString("language");
    } else if (type == QLatin1String("image")) {
        requireResourceId();
        requireNullOrString("alt");
        const QJsonValue width = a.value(QLatin1String("displayWidth"));
        // Null means that no width is set. Zero, negative numbers and anything that isn't a finite
        // number are refused.
        if (!width.isNull()) {
            const auto w = velm::json::toFiniteDouble(width);
            if (!w || *w <= 0)
                fail(QStringLiteral("image displayWidth must be null or a positive number"));
        }
        if (!isNullOrOneOf(a.value(QLatin1String("alignment")), {"left", "center", "right"}))
            fail(QStringLiteral("image alignment must be null, \"left\", \"center\" or \"right\""));
        if (!isNullOrOneOf(a.value(QLatin1String("wrap")), {"left", "right"}))
            fail(QStringLiteral("image wrap must be null, \"left\" or \"right\""));
    } else if (type == QLatin1String("attachment")) {
        requireResourceId();
        requireNullOrString("filename");
    } else if (isTableCell(type)) {
        if (!isIntegerIn(a.value(QLatin1String("colspan")), 1, kMaxCellSpan))
            fail(QStringLiteral("colspan must be an integer from 1 to 1000"));
        if (!isIntegerIn(a.value(QLatin1String("rowspan")), 1, kMaxCellSpan))
            fail(QStringLiteral("rowspan must be an integer from 1 to 1000"));
        const QJsonValue widths = a.value(QLatin1String("colwidth"));
        if (!widths.isNull()) {
            // The dereference holds because the colspan test above has already passed. With a
            // colspan of 2, the widths [120, 80] are accepted, while [120] has the wrong length
            // and [120, 0] holds a width below 1.
            const qint64 colspan = *velm::json::toInt64(a.value(QLatin1String("colspan")));
            bool ok = widths.isArray() && widths.toArray().size() == colspan;
            if (ok) {
                for (const QJsonValue &w : widths.toArray())
                    ok = ok && isIntegerIn(w, 1, kMaxColumnWidth);
            }
            if (!ok)
                fail(QStringLiteral("colwidth must be null or one width (1–10000) per spanned column"));
        }
    } else if (type == QLatin1String("taskItem")) {
        requireBool("checked", QStringLiteral("taskItem checked must be true or false"));
    } else if (type == QLatin1String("task")) {
        if (!isLowercaseUuidValue(a.value(QLatin1String("taskId"))))
            fail(QStringLiteral("task taskId must be a lowercase UUID"));
    } else if (type == QLatin1String("calendarEvent")) {
        if (!isLowercaseUuidValue(a.value(QLatin1String("linkId"))))
            fail(QStringLiteral("calendarEvent linkId must be a lowercase UUID"));
        requireBool("collapsed", QStringLiteral("calendarEvent collapsed must be true or false"));
    } else if (type == QLatin1String("processStep")) {
        const QJsonValue color = a.value(QLatin1String("color"));
        if (!color.isNull() && !(color.isString() && processColors().contains(color.toString())))
            fail(QStringLiteral("processStep color must be null or one of blue, teal, green, yellow, orange, "
                                "red, purple, gray"));
        requireBool("filled", QStringLiteral("processStep filled must be true or false"));
    } else if (type == QLatin1String("callout")) {
        const QJsonValue tone = a.value(QLatin1String("tone"));
        // A callout must have a tone, whereas a step's colour may be null.
        if (!tone.isString() || !calloutTones().contains(tone.toString()))
            fail(QStringLiteral("callout tone must be info, note, success, warning or danger"));
    } else if (type == QLatin1String("orderedList")) {
        // Being an integer is all that is asked; no range applies, so a list may start at zero.
        if (!velm::json::toInt64(a.value(QLatin1String("start"))))
            fail(QStringLiteral("orderedList start must be an integer"));
        requireNullOrString("type");
    }
}

// Checks the optional attributes of a step and takes out those that say nothing: null values and
// the shape "process". Equal steps are then stored alike. The shape has to be settled before the
// links, whose last rule depends on it. Colour and fill are left to checkAttributes.
void checkProcessStep(QJsonObject &a)
{
    const QString idKey = QStringLiteral("id");
    const QJsonValue id = a.value(idKey);
    // QJsonValue tells undefined from null, so this and the null tests below count on
    // normalizeAttributes having inserted a null fallback for a key that was absent.
    if (id.isNull())
        a.remove(idKey);
    else if (!id.isString() || !isStepId(id.toString()))
        fail(QStringLiteral("processStep id must be null or 1–32 letters, digits, \"_\" or \"-\""));

    const QString shapeKey = QStringLiteral("shape");
    const QJsonValue shape = a.value(shapeKey);
    // "process" is the default shape, so naming it is the same as leaving it out.
    if (shape.isNull() || shape == QJsonValue(QStringLiteral("process")))
        a.remove(shapeKey);
    else if (!velm::paper::isName(shape))
        fail(QStringLiteral(
            "processStep shape must be null or a lowercase letter then up to 31 letters or digits"));

    const QString noteKey = QStringLiteral("note");
    const QJsonValue note = a.value(noteKey);
    if (note.isNull())
        a.remove(noteKey);
    else if (!note.isString() || !velm::ids::parseNoteLink(note.toString()))
        fail(QStringLiteral("processStep note must be null or a link to a note"));

    const QString linksKey = QStringLiteral("links");
    const QJsonValue links = a.value(linksKey);
    if (links.isNull()) {
        a.remove(linksKey);
        return;
    }
    // The size is tested before the loop, so an overlong list is refused without looking at its
    // links.
    if (!links.isArray() || links.toArray().size() > kMaxStepLinks)
        fail(QStringLiteral("processStep links must be null or a list of at most 8 links"));
    // Each link is built anew from its target and label, which drops other keys it came with.
    QJsonArray rebuilt;
    QSet<QString> targets;
    for (const QJsonValue &element : links.toArray()) {
        const QJsonObject link = element.toObject();
        const QJsonValue to = link.value(QLatin1String("to"));
        // toObject() gives an empty object for anything else, so looking up the target first does
        // no harm. Whether that step exists can't be told yet, since later steps are still unread;
        // checkProcessLinks does that.
        if (!element.isObject() || !to.isString())
            fail(QStringLiteral("A processStep link must go to a step of its diagram"));
        if (targets.contains(to.toString()))
            fail(QStringLiteral("A processStep links to a step only once"));
        targets.insert(to.toString());
        QJsonObject out{{QStringLiteral("to"), to}};
        const QJsonValue label = link.value(QLatin1String("label"));
        // An absent, null or empty label is left out. Another value, such as the number 5, gets
        // past this test and then fails for not being a string.
        if (!label.isUndefined() && !label.isNull() && label != QJsonValue(QString())) {
            const QString text = label.toString();
            if (!label.isString() || text.size() > kMaxLinkLabelLength || hasForbiddenCodeUnit(text))
                fail(QStringLiteral("A link's label must be one line of at most 80 characters"));
            out.insert(QStringLiteral("label"), text);
        }
        rebuilt.append(out);
    }
    // An end step loses an empty list and fails with a filled one. Other steps keep an empty list,
    // which stays distinct from the null that was taken out above.
    if (a.value(shapeKey).toString() == QLatin1String("end")) {
        if (!rebuilt.isEmpty())
            fail(QStringLiteral("An end step has no links"));
        a.remove(linksKey);
    } else {
        a.insert(linksKey, rebuilt);
    }
}

// Needs two passes because a link may go forward: all ids are collected before the first link is
// looked up. Steps without an id are allowed, but nothing can link to them.
void checkProcessLinks(const std::vector<Node> &steps)
{
    QSet<QString> ids;
    for (const Node &step : steps) {
        const QJsonValue id = step.attrs ? step.attrs->value(QLatin1String("id")) : QJsonValue();
        if (!id.isString())
            continue;
        if (ids.contains(id.toString()))
            fail(QStringLiteral("processStep id \"%1\" is not unique in its diagram").arg(id.toString()));
        ids.insert(id.toString());
    }
    for (const Node &step : steps) {
        if (!step.attrs)
            continue;
        // A step without links gives an empty array here, so it needs no test of its own. The
        // links that do exist were rebuilt by checkProcessStep and have a string target.
        for (const QJsonValue &link : step.attrs->value(QLatin1String("links")).toArray()) {
            if (!ids.contains(link.toObject().value(QLatin1String("to")).toString()))
                fail(QStringLiteral("A processStep link must go to a step of its diagram"));
        }
    }
}

// Reads one tree and is then done with. The sets of ids are not reset between calls, and an
// Invalid thrown midway leaves the depth counters raised, so an instance must not be used again
// after a failure.
class Parser {
public:
    Parser(std::function<QString()> generator, int pageReaders)
        : m_newId(std::move(generator)), m_pageReaders(pageReaders)
    {
    }

    Node parseNode(const QJsonValue &value);
    // The same rules read from a tree in memory: its members are those toJson would give.
    Node parseNode(const Node &tree);

private:
    // A node's members as its JSON object holds them; undefined when absent.
    struct Members {
        // A default QJsonValue is null, so each member starts as undefined explicitly to keep
        // "absent" apart from "null".
        QJsonValue type{QJsonValue::Undefined};
        QJsonValue attrs{QJsonValue::Undefined};
        QJsonValue marks{QJsonValue::Undefined};
        QJsonValue text{QJsonValue::Undefined};
        // A tree's own marks, read in place of the marks member.
        const QList<Mark> *treeMarks = nullptr;
    };
    // children is null when the node has no content array; contentBroken when its content is
    // something else that isn't empty.
    template <typename Children>
    Node readNode(const Members &members, const Children *children, bool contentBroken);
    std::optional<QJsonObject> normalizeAttributes(const QString &type, const NodeRule &nodeRule,
                                                   const QJsonValue &given);
    void checkNode(const QString &type, const NodeRule &nodeRule, const Node &node);
    int pageReadersFor(qsizetype pages, qsizetype perReader) const;
    template <typename Children>
    bool parsePagesApart(const Children &pages, std::vector<Node> &content, int readers);

    // Called for a heading or task whose id is missing, malformed or already taken.
    std::function<QString()> m_newId;
    // How many parsers may share the pages of a paper or the rows of a table. Zero leaves the
    // number to automaticPageReaders, and 1 keeps all the work in this parser.
    int m_pageReaders = 0;
    // Anchor ids taken so far, new ones included, as m_blockIds holds those of tasks. The first
    // node in document order keeps a shared id, and later ones get a new one.
    QSet<QString> m_anchorIds;
    QSet<QString> m_blockIds;
    // Containers open on the path from the root to the current node, not the number in the
    // document, so siblings don't add up.
    qint32 m_containerDepth = 0;
    // Above zero for every node below a cell, however deep, and not just for its direct children.
    qint32 m_cellDepth = 0;
    // A heading or a task was met: its id depends on every id met before it.
    bool m_metIdNode = false;
};

int Parser::pageReadersFor(qsizetype pages, qsizetype perReader) const
{
    // There is no use for more readers than pages: a setting of 8 gives 3 readers for 3 pages. An
    // empty paper gives zero, which readNode treats like one reader.
    if (m_pageReaders > 0)
        return int(std::min<qsizetype>(m_pageReaders, pages));
    return automaticPageReaders(pages, perReader);
}

// A paper's pages, or a table's rows, read by several parsers at once, each over a run of them in
// order, each from the state this parser is in. Nothing a page holds reads or changes another
// page's state except the ids of headings and tasks, which no page may hold; a run that meets one
// gives up, and the caller reads the pages one after another instead. The failure this gives is
// the one the first broken page gives, as reading them in order would. False when the caller is
// to read them itself.
template <typename Children>
bool Parser::parsePagesApart(const Children &pages, std::vector<Node> &content, int readers)
{
    const qsizetype count = qsizetype(pages.size());
    // Each index belongs to one run, so the readers write different elements and need no lock for
    // them.
    std::vector<std::optional<Node>> parsed(size_t(count), std::nullopt);
    // The lowest index known to have failed; count stands for none. It can only fall, which lets
    // readers skip later pages while earlier ones, which might break first, are still read.
    std::atomic<qsizetype> firstBroken{count};
    std::atomic<bool> metIdNode{false};
    // Guards the message, the exception and the two indices that go with them.
    std::mutex failures;
    QString firstFailure;
    qsizetype firstFailureAt = count;
    // An exception that leaves a thread's function ends the program, so anything other than
    // Invalid is kept here and thrown again in the calling thread.
    std::exception_ptr escaped;
    qsizetype escapedAt = count;
    const auto readRun = [&](qsizetype from, qsizetype to) {
        // Its id generator is never asked: a page that would ask sends the pages back.
        Parser reader([] { return QString(); }, 1);
        // Without these two depths a run would count nesting from zero and accept containers that
        // reading in order refuses.
        reader.m_containerDepth = m_containerDepth;
        reader.m_cellDepth = m_cellDepth;
        for (qsizetype i = from; i < to && i < firstBroken.load() && !metIdNode.load(); ++i) {
            try {
                Node node = reader.parseNode(pages[typename Children::size_type(i)]);
                if (reader.m_metIdNode) {
                    metIdNode = true;
                    return;
                }
                parsed[size_t(i)] = std::move(node);
            } catch (const Invalid &invalid) {
                // A page can meet a heading first and break afterwards. The flag must be set in
                // that case too, because it outranks the recorded failure and has the pages read
                // again in order.
                if (reader.m_metIdNode)
                    metIdNode = true;
                const std::lock_guard<std::mutex> lock(failures);
                // The lowest page wins, whichever thread reports first, so the message doesn't
                // depend on timing.
                if (i < firstFailureAt) {
                    firstFailureAt = i;
                    firstFailure = invalid.message;
                }
                qsizetype known = firstBroken.load();
                // Lowers the shared index to i but never raises it. A failed exchange reloads
                // known: with i at 4 and known at 9 it stores 4, but if another thread has stored
                // 2 meanwhile, known becomes 2 and the loop ends. The weak form may also fail for
                // no reason, hence the loop.
                while (i < known && !firstBroken.compare_exchange_weak(known, i)) {
                }
                return;
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failures);
                if (i < escapedAt) {
                    escapedAt = i;
                    escaped = std::current_exception();
                }
                qsizetype known = firstBroken.load();
                while (i < known && !firstBroken.compare_exchange_weak(known, i)) {
                }
                return;
            }
        }
    };
    // The run captures the locals above by reference, and the code below reads them without the
    // lock. Both count on readInRuns returning only after the last run has ended.
    readInRuns(count, readers, readRun);
    // Comes before any failure is reported. Nothing has been added to content yet, so the caller
    // can start again from the first page.
    if (metIdNode)
        return false;
    // An exception on an earlier page goes before a broken rule on a later one, as it would in a
    // single pass. With neither, both indices equal count and both tests are false.
    if (escapedAt < firstFailureAt)
        std::rethrow_exception(escaped);
    if (firstFailureAt < count)
        fail(firstFailure);
    // Reached only when every page was read, so each slot holds a node. Appending in index order
    // gives the same content as one reader would.
    for (std::optional<Node> &page : parsed)
        appendChild(std::move(*page), content, false);
    return true;
}

// Gathers the members of a JSON node and leaves the rules to readNode. Keys that a node doesn't
// have are ignored, not refused.
Node Parser::parseNode(const QJsonValue &value)
{
    if (!value.isObject())
        fail(QStringLiteral("Node must be an object"));
    const QJsonObject object = value.toObject();
    // The members a node may have, read in one pass over its keys, each told by its length and
    // first letter: a lookup in the object costs more than reading a key, and a paper holds a
    // hundred thousand nodes.
    Members members;
    QJsonValue contentValue(QJsonValue::Undefined);
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        QJsonValue *member = nullptr;
        // "type" and "text" agree in length and first letter, so the full comparison has to tell
        // them apart.
        if (key.size() == 4 && key.front() == u't')
            member = key == u"type" ? &members.type : (key == u"text" ? &members.text : nullptr);
        else if (key.size() == 5 && key.front() == u'a' && key == u"attrs")
            member = &members.attrs;
        else if (key.size() == 5 && key.front() == u'm' && key == u"marks")
            member = &members.marks;
        else if (key.size() == 7 && key.front() == u'c' && key == u"content")
            member = &contentValue;
        if (member)
            *member = it.value();
    }
    if (contentValue.isArray()) {
        const QJsonArray children = contentValue.toArray();
        return readNode(members, &children, false);
    }
    // The child type is spelled out because nullptr gives the compiler nothing to deduce it from.
    // Content that is neither an array nor empty is passed on as broken, and readNode refuses it
    // for every type except text.
    return readNode<QJsonArray>(members, nullptr,
                                !contentValue.isUndefined() && !velm::json::isEmptyValue(contentValue));
}

Node Parser::parseNode(const Node &tree)
{
    Members members;
    members.type = tree.type;
    if (tree.attrs)
        members.attrs = *tree.attrs;
    // A pointer to the tree's own list, so the tree must stay unchanged until readNode returns.
    members.treeMarks = &tree.marks;
    if (tree.text)
        members.text = *tree.text;
    // An empty list is passed as no children at all, which gives the same node, since readNode
    // would have nothing to append.
    return readNode(members, tree.content.empty() ? nullptr : &tree.content, false);
}

// Applies the rules in a fixed order: type, nesting, attributes, marks, children, then the node as
// a whole. That order decides which message a document with several faults gives. It also means a
// node takes its id before its descendants do, so ids are handed out in document order.
template <typename Children>
Node Parser::readNode(const Members &members, const Children *children, bool contentBroken)
{
    const QJsonValue &typeValue = members.type;
    const QJsonValue &attrsValue = members.attrs;
    const QJsonValue &marksValue = members.marks;
    const QJsonValue &textValue = members.text;
    const Schema &s = schema();
    // A type that isn't a string is sent to the end iterator and fails like an unknown name.
    const auto ruleIt = typeValue.isString() ? s.constFind(typeValue.toString()) : s.constEnd();
    if (ruleIt == s.constEnd())
        fail(QStringLiteral("Unknown node type"));
    // Taken from the schema's key, so the nodes share one string instead of each holding its own
    // copy.
    const QString type = ruleIt.key();
    const NodeRule &nodeRule = ruleIt.value();

    const bool container = containerTypes().contains(type);
    // Raised here and lowered at the end of the function. On a failure it stays raised, which
    // doesn't matter because the parse is over.
    if (container && ++m_containerDepth > kMaxContainerDepth)
        fail(QStringLiteral("Containers are nested too deeply"));
    // Tested before this node raises the cell depth itself, so an outermost cell isn't measured
    // against the list of what a cell may hold.
    if (m_cellDepth > 0 && !cellNodeTypes().contains(type))
        fail(QStringLiteral("A table cell holds paragraphs, lists and code blocks only"));
    const bool cell = isTableCell(type);
    if (cell)
        ++m_cellDepth;

    Node node;
    node.type = type;
    node.attrs = normalizeAttributes(type, nodeRule, attrsValue);
    QString markError;
    auto marks = members.treeMarks ? readMarks(*members.treeMarks, markError) : readMarks(marksValue, markError);
    if (!marks)
        fail(markError);
    node.marks = std::move(*marks);

    // A text node's own content member is never looked at, and it skips checkNode; its marks are
    // judged by the parent in checkContent.
    if (type == kText) {
        const QJsonValue &text = textValue;
        if (!text.isString() || velm::text::hasLoneSurrogate(text.toString()))
            fail(QStringLiteral("Invalid text node in JSON"));
        // An empty text in the input is an error and isn't silently dropped, unlike the empty
        // pieces appendChild leaves out when it splits lines.
        if (text.toString().isEmpty())
            fail(QStringLiteral("Empty text nodes are not allowed"));
        node.text = text.toString();
    } else {
        if (children) {
            const bool codeMode = type == QLatin1String("codeBlock") || type == QLatin1String("processStep");
            node.content.reserve(size_t(children->size()));
            // A long paper's pages, or a large table's rows, are most of the work of reading its
            // note. A row, like a page, holds no heading or task, whose ids depend on the order.
            const qsizetype count = qsizetype(children->size());
            const int readers = type == u"paper"   ? pageReadersFor(count, 16)
                                : type == u"table" ? pageReadersFor(count, 64)
                                                   : 1;
            // The loop runs when there is no point in splitting the work or when parsePagesApart
            // has given up; content is still empty in both cases.
            if (readers < 2 || !parsePagesApart(*children, node.content, readers)) {
                for (const typename Children::value_type &child : *children)
                    appendChild(parseNode(child), node.content, codeMode);
            }
        } else if (contentBroken) {
            fail(QStringLiteral("Invalid content for node %1").arg(type));
        }
        // Has to come before the steps below, which rely on the children having the right types
        // and number.
        checkNode(type, nodeRule, node);

        // A formula survives only in a cell made up of paragraphs. With other content it is
        // dropped without an error, and this can't be decided in normalizeAttributes, where the
        // children are not yet known.
        if (cell && node.attrs && node.attrs->contains(QLatin1String("formula")) &&
            !allOfType(node.content, kParagraph)) {
            node.attrs->remove(QStringLiteral("formula"));
        }
        // An image was read without knowing its parent, so the figure clears the wrap afterwards.
        // The front element exists because checkNode has passed.
        if (type == QLatin1String("figure")) {
            Node &image = node.content.front();
            if (image.attrs && !image.attrs->value(QLatin1String("wrap")).isNull())
                image.attrs->insert(QStringLiteral("wrap"), QJsonValue(QJsonValue::Null));
        }
    }

    if (container)
        --m_containerDepth;
    if (cell)
        --m_cellDepth;
    return node;
}

// Brings the attributes into the form that is stored: unknown keys go, absent ones get their
// fallback, and then the rules of the type apply. Anything given that isn't an object counts as no
// attributes. Fallbacks must come first, because the later tests compare with null and not with
// undefined. Returns nothing when the type has no attributes or none are left.
std::optional<QJsonObject> Parser::normalizeAttributes(const QString &type, const NodeRule &nodeRule,
                                                       const QJsonValue &given)
{
    if (nodeRule.attributes.isEmpty())
        return std::nullopt;
    // Starts from the given object, shared, and changes only what differs from the type's list:
    // copying every value into a new object costs more than the rest of the parse of a paper.
    QJsonObject a = given.isObject() ? given.toObject() : QJsonObject();
    const auto &known = nodeRule.attributes;
    // Keys are told apart by length and first letter before their text is compared.
    const auto placeOf = [&known](const QString &key) -> qsizetype {
        for (qsizetype i = 0; i < known.size(); ++i) {
            const QString &name = known.at(i).first;
            if (name.size() == key.size() && name.front() == key.front() && name == key)
                return i;
        }
        return -1;
    };
    // A paper node's values are kept as they are met, so its rules read each one once and
    // none is looked up in the object again.
    const bool paperType = velm::paper::isPaperNodeType(type);
    // Indexed by the place of a name in the schema's list, while the paper rules read it by
    // attributeNames(). Both lists must keep the same order and stay within kMostAttributes.
    velm::paper::AttributeValues values;
    // Collected first and removed after the loop, since removing a key would invalidate the
    // iterator.
    QStringList unknown;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const QString key = it.key();
        // placeOf() calls front(), which must not be called on an empty string, so an empty key
        // goes straight to the unknown ones.
        const qsizetype place = key.isEmpty() ? -1 : placeOf(key);
        if (place < 0)
            unknown.append(key);
        else if (paperType)
            values[size_t(place)].emplace(it.value());
    }
    for (const QString &key : unknown)
        a.remove(key);
    // The paper rules take an absent attribute as null and leave nulls out, so a paper node
    // gets no null fallbacks that would only be taken out again.
    for (const auto &[name, fallback] : known) {
        // contains() looks for the key and not for a value, so a null that was given stays null
        // and is judged by the rules of the type.
        if (!(paperType && fallback.isNull()) && !a.contains(name))
            a.insert(name, fallback);
    }

    // Set even when the given id is fine, because whether it is still free depends on the nodes
    // read before this one.
    if (type == QLatin1String("heading") || type == QLatin1String("task"))
        m_metIdNode = true;
    if (type == QLatin1String("heading")) {
        const QJsonValue anchor = a.value(QLatin1String("anchorId"));
        // An unusable anchor is replaced and never fails the parse. Of two headings with the
        // anchor "a", the first keeps it and the second gets a new id.
        if (anchor.isString() && !anchor.toString().isEmpty() && !m_anchorIds.contains(anchor.toString()) &&
            !velm::text::hasLoneSurrogate(anchor.toString())) {
            m_anchorIds.insert(anchor.toString());
        } else {
            const QString id = m_newId();
            // Recorded as well, so a later heading that happens to carry this id is given another.
            m_anchorIds.insert(id);
            a.insert(QStringLiteral("anchorId"), id);
        }
    }
    if (type == QLatin1String("task")) {
        const QJsonValue block = a.value(QLatin1String("blockId"));
        if (isLowercaseUuidValue(block) && !m_blockIds.contains(block.toString())) {
            m_blockIds.insert(block.toString());
        } else {
            const QString id = m_newId();
            m_blockIds.insert(id);
            a.insert(QStringLiteral("blockId"), id);
        }
    }
    if (type == kParagraph || type == QLatin1String("heading")) {
        const QString key = QStringLiteral("textAlign");
        QJsonValue align = a.value(key);
        // "left" and "start" both mean the default and are stored as an absent key. "center" is
        // kept, while "top" ends the parse.
        if (align == QJsonValue(QStringLiteral("left")) || align == QJsonValue(QStringLiteral("start")))
            align = QJsonValue(QJsonValue::Null);
        if (align.isNull())
            a.remove(key);
        else if (!isNullOrOneOf(align, {"center", "right", "justify"}))
            fail(QStringLiteral("%1 textAlign must be null, \"center\", \"right\" or \"justify\"").arg(type));
    }
    if (isTableCell(type)) {
        const QString key = QStringLiteral("formula");
        const QJsonValue formula = a.value(key);
        if (formula.isNull()) {
            a.remove(key);
        } else {
            const QString text = formula.toString();
            // The length test also protects at(0), since toString() gives an empty string for a
            // value of another type. A lone "=" is too short, whereas "=1" is accepted.
            if (!formula.isString() || text.size() < 2 || text.size() > kMaxFormulaLength ||
                text.at(0) != QLatin1Char('=') || hasForbiddenCodeUnit(text))
                fail(QStringLiteral(
                         "%1 formula must be null or start with \"=\", be at most 2000 characters and "
                         "have no control characters or line breaks")
                         .arg(type));
        }
    }
    if (type == QLatin1String("image")) {
        const QString key = QStringLiteral("signature");
        const QJsonValue signature = a.value(key);
        if (!signature.isNull() && !signature.isBool())
            fail(QStringLiteral("image signature must be null, true or false"));
        // Just true is stored; false and null mean the same as an absent key.
        if (signature != QJsonValue(true))
            a.remove(key);
    }
    if (type == QLatin1String("processDiagram")) {
        const QString key = QStringLiteral("direction");
        const QJsonValue direction = a.value(key);
        if (!isNullOrOneOf(direction, {"right", "down"}))
            fail(QStringLiteral("processDiagram direction must be null, \"right\" or \"down\""));
        // "right" and null both stand for the default direction, so "down" is the one value that
        // is stored.
        if (direction != QJsonValue(QStringLiteral("down")))
            a.remove(key);
    }
    if (type == QLatin1String("processStep"))
        checkProcessStep(a);
    if (paperType) {
        QString error;
        // The object is moved from here and not read again until the canonical result is assigned
        // back to it.
        auto canonical = velm::paper::canonical(type, std::move(a), values, error);
        if (!canonical)
            fail(error);
        a = std::move(*canonical);
    }
    // Every value a stroke or a shape keeps passed a rule above that admits only numbers and
    // ASCII text (names, UUIDs, colours, resource ids, strict base64), under the table's keys:
    // none can hold a surrogate, and a paper holds thousands of them.
    const bool asciiOnly = type == QLatin1String("inkStroke") || type == QLatin1String("paperShape");
    for (auto it = a.constBegin(); !asciiOnly && it != a.constEnd(); ++it) {
        if (holdsLoneSurrogate(it.value()))
            fail(QStringLiteral("%1 %2 must not hold an unpaired surrogate").arg(type, it.key()));
    }
    // A node whose attributes were all taken out gets no object, so there is one form for "no
    // attributes" and not two.
    if (a.isEmpty())
        return std::nullopt;
    return std::move(a);
}

// Checks a node whose children are complete and in canonical form. Content goes first, then single
// attributes, then the limits that need the whole node.
void Parser::checkNode(const QString &type, const NodeRule &nodeRule, const Node &node)
{
    checkContent(type, nodeRule, node.content);
    if (node.attrs)
        checkAttributes(type, *node.attrs);
    else if (!nodeRule.attributes.isEmpty())
        checkAttributes(type, QJsonObject());

    // Any other parent, and a doc with a second block, makes the paper child fail below.
    const bool onlyBlockOfDoc = type == QLatin1String("doc") && node.content.size() == 1;
    for (const Node &child : node.content) {
        if (child.type == QLatin1String("paper") && !onlyBlockOfDoc)
            fail(QStringLiteral("A paper must be the only block of its document"));
    }
    if (type == QLatin1String("paper")) {
        QString error;
        // Unique ids and object counts reach across pages, so this has to wait until the
        // separately read pages are joined.
        if (!velm::paper::checkLimits(node, error))
            fail(error);
    }
    if (type == QLatin1String("table") && node.content.size() > size_t(kMaxTableRows))
        fail(QStringLiteral("A table has at most 1000 rows"));
    if (type == QLatin1String("processDiagram")) {
        if (node.content.size() > size_t(kMaxProcessSteps))
            fail(QStringLiteral("A process diagram has at most 100 steps"));
        // All steps are known by now, which is what a link to a later step needs.
        checkProcessLinks(node.content);
    }
    if (type == QLatin1String("tableRow")) {
        qint64 columns = 0;
        for (const Node &cell : node.content) {
            const QJsonValue span = cell.attrs ? cell.attrs->value(QLatin1String("colspan")) : QJsonValue();
            // A cell without a colspan counts as one column: spans of 3, none and 2 make 6. Cells
            // reaching down from rows above are not added, since each row is judged alone.
            columns += velm::json::toInt64(span).value_or(1);
        }
        if (columns > kMaxRowColumns)
            fail(QStringLiteral("A table row spans at most 100 columns"));
    }
}

} // namespace

// Tests the root first, so that a document of the wrong kind gets its own message. Only Invalid is
// turned into a result; other exceptions, such as running out of memory, go on to the caller.
ParseResult parse(const QJsonValue &value, const ParseOptions &options)
{
    const bool isDoc = value.isObject() && value.toObject().value(QLatin1String("type")).toString() == u"doc";
    if (!isDoc)
        return {std::nullopt, QStringLiteral("Document root must be an object of type \"doc\"")};
    // An empty std::function tests as false, in which case newId supplies the ids.
    Parser parser(options.idGenerator ? options.idGenerator : std::function<QString()>(&velm::ids::newId),
                  options.pageReaders);
    try {
        return {parser.parseNode(value), QString()};
    } catch (const Invalid &invalid) {
        return {std::nullopt, invalid.message};
    }
}

namespace {

bool exactValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        // JSON has no way to write an infinity or NaN.
        return std::isfinite(value.toDouble());
    case QJsonValue::String:
        return !velm::text::hasLoneSurrogate(value.toString());
    case QJsonValue::Array:
        for (const QJsonValue &element : value.toArray()) {
            if (!exactValue(element))
                return false;
        }
        return true;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (velm::text::hasLoneSurrogate(it.key()) || !exactValue(it.value()))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

// Whether the canonical text holds the tree exactly: the writer puts "?" for a lone surrogate and
// null for a number that isn't finite, and reading those back gives another tree. Called only on
// a tree whose text is within the reader's nesting limit, so the recursion is bounded.
bool writtenExactly(const Node &node)
{
    if (velm::text::hasLoneSurrogate(node.type) || (node.text && velm::text::hasLoneSurrogate(*node.text)))
        return false;
    if (node.attrs && !exactValue(QJsonValue(*node.attrs)))
        return false;
    for (const Mark &mark : node.marks) {
        if (velm::text::hasLoneSurrogate(mark.type) || !exactValue(QJsonValue(mark.attrs)))
            return false;
    }
    for (const Node &child : node.content) {
        if (!writtenExactly(child))
            return false;
    }
    return true;
}

} // namespace

ParseResult parseWritten(const Node &document, QByteArray &text, const ParseOptions &options)
{
    // Set before any check, so the caller has the text even when the document is refused.
    text = compactText(document);
    // Reading the text would give the reader the very members the tree has: the same rules then
    // run over the tree, without the text's JSON tree built and taken apart.
    if (!velm::json::withinDepth(text, kMaxJsonDepth) || !writtenExactly(document))
        return parseBytes(text, options);
    // The parse of a tree skips parse(), so the rule for the root is repeated here with the same
    // message.
    if (document.type != u"doc")
        return {std::nullopt, QStringLiteral("Document root must be an object of type \"doc\"")};
    Parser parser(options.idGenerator ? options.idGenerator : std::function<QString()>(&velm::ids::newId),
                  options.pageReaders);
    try {
        return {parser.parseNode(document), QString()};
    } catch (const Invalid &invalid) {
        return {std::nullopt, invalid.message};
    }
}

// The nesting limit of the reader also bounds the recursion of parseNode, which goes one level
// deeper for each nested node.
ParseResult parseBytes(const QByteArray &bytes, const ParseOptions &options)
{
    const auto value = velm::json::parse(bytes, kMaxJsonDepth);
    if (!value)
        return {std::nullopt, QStringLiteral("Document is not valid JSON")};
    return parse(*value, options);
}

// Hands the document back unchanged for any step from a version of at least 1 up to
// kSchemaVersion, staying at the same version included. Going back, as from 2 to 1, starting at 0
// or asking for a version above kSchemaVersion gives nothing.
std::optional<QJsonValue> migrate(const QJsonValue &document, qint32 fromVersion, qint32 toVersion)
{
    if (1 <= fromVersion && fromVersion <= toVersion && toVersion <= kSchemaVersion)
        return document;
    return std::nullopt;
}

} // namespace velm::doc
