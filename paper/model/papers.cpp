/*
 * Creates notes and pages, looks up their parts by id, and turns loose JSON into nodes. A new note
 * is built as a Paper record and becomes a document through writePaper, its first page taking its
 * look from the paper. Lookups return pointers into the caller's own data, null when nothing
 * matches. A node from JSON passes two stages: readNode checks little more than its shape, and
 * checkedNode runs it through the document parser.
 */
#include "paper/model/papers.h"

#include "document/ids.h"
#include "document/parse.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velm::paper {

namespace {

// An empty generator falls back to newly made ids; passing one lets the caller decide them.
QString makeId(const IdGenerator &idGenerator)
{
    return idGenerator ? idGenerator() : velm::ids::newId();
}

// A node's own text wins and its children are then ignored. Otherwise the children's texts are
// joined without a separator, so "ab" split over two nodes reads as one word.
QString nodePlainText(const velm::doc::Node &node)
{
    if (node.text)
        return *node.text;
    QString out;
    for (const velm::doc::Node &child : node.content)
        out += nodePlainText(child);
    return out;
}

// One body serves const and mutable papers, the pointer's constness following the argument. The
// front() in decltype is never run, so an empty paper is fine.
template <typename PaperT>
auto findPageIn(PaperT &paper, const QString &id) -> decltype(&paper.pages.front())
{
    for (auto &page : paper.pages) {
        if (page.id == id)
            return &page;
    }
    return nullptr;
}

// The first match wins. A stroke without id reports the empty text, so looking for "" finds such a
// stroke.
template <typename PageT>
auto findObjectIn(PageT &page, const QString &id) -> decltype(&page.objects.front())
{
    for (auto &object : page.objects) {
        if (object.id() == id)
            return &object;
    }
    return nullptr;
}

velm::doc::Node wrapperNode(const char *type, QJsonObject attrs, std::vector<velm::doc::Node> content)
{
    velm::doc::Node node;
    node.type = QString::fromLatin1(type);
    node.attrs = std::move(attrs);
    node.content = std::move(content);
    return node;
}

} // namespace

velm::doc::Node newDocument(const std::optional<QString> &size, const std::optional<QString> &templateName,
                            const std::optional<double> &spacing, const std::optional<QString> &tint,
                            const IdGenerator &idGenerator)
{
    Paper paper;
    paper.id = makeId(idGenerator);
    paper.size = size;
    paper.templateName = templateName;
    paper.spacing = spacing;
    paper.tint = tint;
    // Comes after the paper's attributes are set, because newPage copies them. The generator is
    // thus asked for the paper's id first and the page's second.
    paper.pages.push_back(newPage(paper, idGenerator));
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(writePaper(paper));
    return document;
}

// Does not add the page to the paper; that is left to the caller.
PaperPage newPage(const Paper &paper, const IdGenerator &idGenerator)
{
    PaperPage page;
    page.size = pageSizeNamed(paper.size.value_or(QString()));
    page.id = makeId(idGenerator);
    page.templateName = paper.templateName;
    page.spacing = paper.spacing;
    page.tint = paper.tint;
    return page;
}

// Sizes are in points of 1/72 inch: letter is 8.5 x 72 = 612 wide and 11 x 72 = 792 high. Names
// are case-sensitive, and any other name, "a4" and the empty one included, gets the last size.
QSizeF pageSizeNamed(const QString &name)
{
    if (name == u"letter")
        return {612, 792};
    if (name == u"a5")
        return {419.53, 595.28};
    if (name == u"ipad")
        return {834, 1194};
    return {595.28, 841.89};
}

QString defaultPageSize(const QString &region)
{
    static const QStringList letterRegions{
        QStringLiteral("BZ"), QStringLiteral("CA"), QStringLiteral("CL"), QStringLiteral("CO"),
        QStringLiteral("CR"), QStringLiteral("GT"), QStringLiteral("MX"), QStringLiteral("NI"),
        QStringLiteral("PA"), QStringLiteral("PH"), QStringLiteral("PR"), QStringLiteral("SV"),
        QStringLiteral("US"), QStringLiteral("VE")};
    // Upper-cased first, so "us" gives letter too; an unknown or empty region gives a4.
    return letterRegions.contains(region.toUpper()) ? QStringLiteral("letter") : QStringLiteral("a4");
}

const QStringList &templateNames()
{
    static const QStringList names{QStringLiteral("blank"), QStringLiteral("ruled"), QStringLiteral("grid"),
                                   QStringLiteral("dot"), QStringLiteral("engineering")};
    return names;
}

const QStringList &paperColorNames()
{
    static const QStringList names{QStringLiteral("white"), QStringLiteral("cream"), QStringLiteral("gray"),
                                   QStringLiteral("blue"),  QStringLiteral("green"), QStringLiteral("pink")};
    return names;
}

// Null unless the paper is the document's sole block. The pointer leads into the document, so
// changing its content list can leave it dangling.
const velm::doc::Node *paperBlock(const velm::doc::Node &document)
{
    if (document.content.size() == 1 && document.content.front().type == u"paper")
        return &document.content.front();
    return nullptr;
}

velm::doc::Node *paperBlock(velm::doc::Node &document)
{
    // as_const picks the const overload; without it this function would call itself. Casting const
    // away is allowed because the caller's document is mutable.
    return const_cast<velm::doc::Node *>(paperBlock(std::as_const(document)));
}

// The pointer holds until pages are added to or removed from the paper.
PaperPage *findPage(Paper &paper, const QString &id)
{
    return findPageIn(paper, id);
}

const PaperPage *findPage(const Paper &paper, const QString &id)
{
    return findPageIn(paper, id);
}

PaperObject *findObject(PaperPage &page, const QString &id)
{
    return findObjectIn(page, id);
}

const PaperObject *findObject(const PaperPage &page, const QString &id)
{
    return findObjectIn(page, id);
}

QString nodeId(const velm::doc::Node &node)
{
    if (!node.attrs)
        return {};
    const QJsonValue id = node.attrs->value(QLatin1String("id"));
    return id.isString() ? id.toString() : QString();
}

// A child that cannot be read fails the whole tree, so no content is lost unnoticed. attrs,
// content, marks or text of the wrong type are treated as absent.
std::optional<velm::doc::Node> readNode(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isString())
        return std::nullopt;
    velm::doc::Node node;
    node.type = type.toString();
    const QJsonValue attrs = object.value(QLatin1String("attrs"));
    if (attrs.isObject())
        node.attrs = attrs.toObject();
    const QJsonValue content = object.value(QLatin1String("content"));
    if (content.isArray()) {
        const QJsonArray children = content.toArray();
        node.content.reserve(children.size());
        for (const QJsonValue &child : children) {
            auto read = readNode(child);
            if (!read)
                return std::nullopt;
            node.content.push_back(std::move(*read));
        }
    }
    const QJsonValue marks = object.value(QLatin1String("marks"));
    if (marks.isArray()) {
        for (const QJsonValue &element : marks.toArray()) {
            const QJsonObject mark = element.toObject();
            const QJsonValue markType = mark.value(QLatin1String("type"));
            // A mark without a type is skipped; one without attributes gets an empty object.
            if (markType.isString())
                node.marks.append({markType.toString(), mark.value(QLatin1String("attrs")).toObject()});
        }
    }
    const QJsonValue text = object.value(QLatin1String("text"));
    if (text.isString())
        node.text = text.toString();
    return node;
}

// One line for each block, empty ones included: blocks "a", "" and "b" give "a", a blank line and
// "b".
QString textBoxPlainText(const PaperTextBox &box)
{
    QStringList lines;
    lines.reserve(qsizetype(box.content.size()));
    for (const velm::doc::Node &block : box.content)
        lines.append(nodePlainText(block));
    return lines.join(QLatin1Char('\n'));
}

// Returns the node as the parser built it, not the argument. error is set on failure and otherwise
// left alone.
std::optional<velm::doc::Node> checkedNode(const velm::doc::Node &node, QString &error)
{
    // The parser judges a node only inside a document, so the node goes into the smallest one
    // that reaches it. The wrapper's own ids are fresh, so they clash with nothing in the node.
    const bool isPage = node.type == u"paperPage";
    velm::doc::Node page = isPage ? node
                                  : wrapperNode("paperPage",
                                                {{QStringLiteral("id"), velm::ids::newId()},
                                                 {QStringLiteral("w"), 595.28},
                                                 {QStringLiteral("h"), 841.89}},
                                                {node});
    velm::doc::Node paper = wrapperNode("paper", {{QStringLiteral("id"), velm::ids::newId()}}, {std::move(page)});
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(std::move(paper));
    const velm::doc::ParseResult parsed = velm::doc::parse(document.toJson());
    if (!parsed.document) {
        error = parsed.error;
        return std::nullopt;
    }
    // Steps back through the wrapping: document, paper, page and, unless a page was asked for, the
    // page's one object. The result is copied out before parsed goes away.
    const velm::doc::Node &parsedPage = parsed.document->content.front().content.front();
    return isPage ? parsedPage : parsedPage.content.front();
}

} // namespace velm::paper
