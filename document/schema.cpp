/*
 * Maps each node type name to its group, its content rule and its attributes with defaults, and
 * answers lookups against that map. buildSchema() fills the map on the first call of schema(),
 * which keeps it in a function-local static, so nodeGroup() and outside readers share one copy.
 * The name lists are built the same way; markNames() and cellNodeTypes() are joined from other
 * lists and pick up changes made there. isResourceId() uses no shared state and only checks the
 * characters it is given.
 */
#include "document/schema.h"

#include "document/node.h"
#include "document/paperrules.h"

namespace velm::doc {

namespace {

using Attributes = QList<QPair<QString, QJsonValue>>;

// Takes the names and their order from the paper rules and gives each one a JSON null default, so
// a name added there reaches the schema without a change here.
Attributes paperAttributes(const QString &type)
{
    Attributes out;
    for (const QString &name : velm::paper::attributeNames(type))
        out.append({name, QJsonValue(QJsonValue::Null)});
    return out;
}

// Each entry follows the field order of NodeRule: group, content, attributes. A key may appear
// only once, because QHash::insert() replaces the value stored under an equal key and the earlier
// rule would vanish without an error.
Schema buildSchema()
{
    const QJsonValue null(QJsonValue::Null);
    // Shared by tableCell and tableHeader, so both keep the same attributes and defaults. Both
    // spans start at 1, meaning a cell that covers just its own place.
    const Attributes cell = {{QStringLiteral("colspan"), 1},
                             {QStringLiteral("rowspan"), 1},
                             {QStringLiteral("colwidth"), null},
                             {QStringLiteral("formula"), null}};
    using G = NodeGroup;
    using C = ContentRule;
    Schema s;
    // The group other is also what nodeGroup() answers for an unknown type, so a caller that must
    // tell the two apart has to look in the map itself.
    s.insert(QStringLiteral("doc"), {G::other, C::blocks, {}});
    s.insert(QStringLiteral("paragraph"), {G::block, C::inlineNodes, {{QStringLiteral("textAlign"), null}}});
    s.insert(QStringLiteral("heading"), {G::block,
                                         C::inlineNodes,
                                         {{QStringLiteral("level"), 1},
                                          {QStringLiteral("anchorId"), null},
                                          {QStringLiteral("collapsed"), false},
                                          {QStringLiteral("textAlign"), null}}});
    s.insert(QStringLiteral("codeBlock"), {G::block, C::textOnly, {{QStringLiteral("language"), null}}});
    s.insert(QStringLiteral("bulletList"), {G::block, C::listItems, {}});
    s.insert(QStringLiteral("orderedList"),
             {G::block, C::listItems, {{QStringLiteral("start"), 1}, {QStringLiteral("type"), null}}});
    s.insert(QStringLiteral("listItem"), {G::other, C::listItemBody, {}});
    s.insert(QStringLiteral("taskList"), {G::block, C::taskItems, {}});
    s.insert(QStringLiteral("taskItem"), {G::other, C::listItemBody, {{QStringLiteral("checked"), false}}});
    s.insert(QStringLiteral("blockquote"), {G::block, C::blocks, {}});
    s.insert(QStringLiteral("callout"),
             {G::block, C::blocks, {{QStringLiteral("tone"), QStringLiteral("info")}}});
    s.insert(QStringLiteral("horizontalRule"), {G::block, C::none, {}});
    s.insert(QStringLiteral("toggle"), {G::block, C::blocks, {{QStringLiteral("open"), true}}});
    s.insert(QStringLiteral("tableOfContents"), {G::block, C::none, {}});
    s.insert(QStringLiteral("task"),
             {G::block, C::none, {{QStringLiteral("taskId"), null}, {QStringLiteral("blockId"), null}}});
    s.insert(QStringLiteral("calendarEvent"),
             {G::block, C::none, {{QStringLiteral("linkId"), null}, {QStringLiteral("collapsed"), false}}});
    s.insert(QStringLiteral("table"), {G::block, C::tableRows, {}});
    s.insert(QStringLiteral("tableRow"), {G::other, C::tableCells, {}});
    s.insert(QStringLiteral("tableCell"), {G::other, C::cellBlocks, cell});
    s.insert(QStringLiteral("tableHeader"), {G::other, C::cellBlocks, cell});
    s.insert(QStringLiteral("processDiagram"),
             {G::block, C::processSteps, {{QStringLiteral("direction"), null}}});
    s.insert(QStringLiteral("processStep"), {G::other,
                                             C::textOnly,
                                             {{QStringLiteral("color"), null},
                                              {QStringLiteral("filled"), false},
                                              {QStringLiteral("id"), null},
                                              {QStringLiteral("shape"), null},
                                              {QStringLiteral("links"), null},
                                              {QStringLiteral("note"), null}}});
    s.insert(QStringLiteral("figure"), {G::block, C::figureParts, {}});
    s.insert(QStringLiteral("figureCaption"), {G::other, C::inlineNodes, {}});
    s.insert(QStringLiteral("image"), {G::block,
                                       C::none,
                                       {{QStringLiteral("resourceId"), null},
                                        {QStringLiteral("alt"), null},
                                        {QStringLiteral("displayWidth"), null},
                                        {QStringLiteral("alignment"), null},
                                        {QStringLiteral("wrap"), null},
                                        {QStringLiteral("signature"), null}}});
    s.insert(QStringLiteral("attachment"),
             {G::block, C::none, {{QStringLiteral("resourceId"), null}, {QStringLiteral("filename"), null}}});
    // The name appears twice in each paper entry, as the key and as the argument of
    // paperAttributes(). The two must stay equal, or the type gets the attributes of another.
    s.insert(QStringLiteral("paper"), {G::block, C::paperPages, paperAttributes(QStringLiteral("paper"))});
    s.insert(QStringLiteral("paperPage"),
             {G::other, C::paperObjects, paperAttributes(QStringLiteral("paperPage"))});
    s.insert(QStringLiteral("inkStroke"),
             {G::paperObject, C::none, paperAttributes(QStringLiteral("inkStroke"))});
    s.insert(QStringLiteral("paperShape"),
             {G::paperObject, C::none, paperAttributes(QStringLiteral("paperShape"))});
    // Of the four paperObject entries this is the one that may hold children; the other three have
    // the content rule none and carry their data in attributes.
    s.insert(QStringLiteral("paperText"),
             {G::paperObject, C::paragraphs, paperAttributes(QStringLiteral("paperText"))});
    s.insert(QStringLiteral("paperImage"),
             {G::paperObject, C::none, paperAttributes(QStringLiteral("paperImage"))});
    s.insert(QStringLiteral("hardBreak"), {G::inlineNode, C::none, {}});
    s.insert(QStringLiteral("text"), {G::inlineNode, C::none, {}});
    return s;
}

// Reads each name as Latin-1, one byte to one character. The names must therefore stay ASCII: a
// UTF-8 literal with an accented letter would turn into two wrong characters.
QStringList list(std::initializer_list<const char *> names)
{
    QStringList out;
    for (const char *name : names)
        out.append(QString::fromLatin1(name));
    return out;
}

} // namespace

const Schema &schema()
{
    // C++ initializes a function-local static once, even when several threads make the first call
    // together. Later calls return the same object, so callers may hold on to the reference.
    static const Schema s = buildSchema();
    return s;
}

NodeGroup nodeGroup(const QString &type)
{
    const Schema &s = schema();
    // constFind() gives access to the stored rule without copying it with its attribute list.
    const auto it = s.constFind(type);
    return it == s.constEnd() ? NodeGroup::other : it->group;
}

NodeGroup nodeGroup(const Node &node)
{
    return nodeGroup(node.type);
}

const QStringList &plainMarks()
{
    static const QStringList names = list({"bold", "italic", "underline", "strike", "code"});
    return names;
}

const QStringList &scriptMarks()
{
    static const QStringList names = list({"superscript", "subscript"});
    return names;
}

const QStringList &valueMarks()
{
    static const QStringList names = list({"textColor", "highlight", "fontFamily", "fontSize"});
    return names;
}

// The order of the sum is the canonical order, and markRank() depends on it: bold to code take 0
// to 4, link 5, textColor to fontSize 6 to 9, superscript 10 and subscript 11. Inserting a name
// shifts the rank of those behind it.
const QStringList &markNames()
{
    static const QStringList names =
        plainMarks() + QStringList{QStringLiteral("link")} + valueMarks() + scriptMarks();
    return names;
}

// Finds the rank by an exact, case-sensitive search, so "link" gives 5 and "Link" gives -1. In an
// ascending sort an unknown name would come before bold, which has rank 0.
int markRank(const QString &name)
{
    return int(markNames().indexOf(name));
}

const QStringList &fontFamilies()
{
    static const QStringList names = list({"serif", "slabSerif", "monospace", "script", "handwritten"});
    return names;
}

const QStringList &containerTypes()
{
    static const QStringList names =
        list({"bulletList", "orderedList", "taskList", "blockquote", "callout", "toggle"});
    return names;
}

const QStringList &cellBlockTypes()
{
    static const QStringList names =
        list({"paragraph", "bulletList", "orderedList", "taskList", "codeBlock"});
    return names;
}

// Extends cellBlockTypes() with the item types and inline nodes found inside those blocks, so a
// block type added there is included here too.
const QStringList &cellNodeTypes()
{
    static const QStringList names = cellBlockTypes() + list({"listItem", "taskItem", "text", "hardBreak"});
    return names;
}

// The callout entry in buildSchema() uses "info" as its default tone, so renaming it here means
// changing that default as well.
const QStringList &calloutTones()
{
    static const QStringList names = list({"info", "note", "success", "warning", "danger"});
    return names;
}

const QStringList &processColors()
{
    static const QStringList names =
        list({"blue", "teal", "green", "yellow", "orange", "red", "purple", "gray"});
    return names;
}

bool isResourceId(const QString &text)
{
    // The empty text needs its own test, since the loop below would accept it. Testing the size
    // first also spares a scan of overlong text.
    if (text.isEmpty() || text.size() > kMaxResourceIdLength)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Compares plain ASCII ranges because QChar's letter and digit tests would also accept
        // other scripts. Surrogate units fail here too, so in an accepted id the size in units
        // equals the number of characters.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace velm::doc
