/*
 * Runs the HTML conversion from markup to finished blocks. The public entry points differ only in
 * options, hooks, resolvers and block limit; each goes through runImporter, which makes a fresh
 * Importer for one run. The run feeds tokens in order to the element and text handlers, which
 * gather blocks in the importer, then closes what is still open and passes the blocks to
 * finishBlocks for trimming and normalizing. Nodes from image resolvers go through validNode
 * first, so only what the document reader accepts becomes a block.
 */
#include "importing/html/converter.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/parse.h"
#include "document/text.h"
#include "importing/html/tokenizer.h"
#include "jobs/webimages.h"

#include <QJsonArray>
#include <algorithm>

namespace velm::html {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;

namespace {

BlockList runImporter(const QString &html, std::size_t blockLimit, ImportOptions options,
                      const EnexHooks *hooks, bool mediaOnly, Importer::LocalImageResolver localImages = {},
                      Importer::LinkResolver links = {}, bool plainTables = false)
{
    // Input over the length limit gives an empty list, not a shortened import, so callers cannot
    // tell it from a page without content.
    if (html.size() > maxHtmlLength)
        return {};
    Importer importer(std::move(options), hooks, mediaOnly, std::move(localImages), std::move(links));
    if (plainTables)
        importer.usePlainTables();
    return importer.run(html, blockLimit);
}

} // namespace

BlockList importFragment(const QString &html, const ImportOptions &options)
{
    return runImporter(html, fragmentBlockLimit, options, nullptr, false);
}

BlockList importFragmentWithPlainTables(const QString &html, const ImportOptions &options)
{
    return runImporter(html, fragmentBlockLimit, options, nullptr, false, {}, {}, true);
}

BlockList
importClipArticle(const QString &html,
                  const std::function<std::optional<QJsonObject>(const Attributes &)> &mediaResolver)
{
    // The importer keeps only a pointer to the hooks; this local is enough because the run ends
    // before the function returns.
    EnexHooks hooks;
    hooks.media = mediaResolver;
    return runImporter(html, noBlockLimit, {}, &hooks, true);
}

BlockList importEnexContent(const QString &html, const EnexHooks &hooks, const ImportOptions &options)
{
    return runImporter(html, noBlockLimit, options, &hooks, false);
}

BlockList importDocument(const QString &html,
                         const std::function<std::optional<QJsonObject>(const QString &)> &localImageResolver,
                         const std::function<std::optional<QString>(const QString &)> &linkResolver)
{
    return runImporter(html, noBlockLimit, {}, nullptr, false, localImageResolver, linkResolver);
}

Importer::Importer(ImportOptions options, const EnexHooks *hooks, bool mediaOnly,
                   LocalImageResolver localImageResolver, LinkResolver linkResolver)
    : options(std::move(options)), hooks(hooks), mediaOnly(mediaOnly),
      localImageResolver(std::move(localImageResolver)), linkResolver(std::move(linkResolver))
{
    // The plain name would mean the constructor's parameter, which has already been moved from.
    if (!this->options.idGenerator)
        this->options.idGenerator = [] { return velm::ids::newId(); };
}

// Good for one call per importer, since the blocks are moved out at the end. Exceeding the block
// limit discards everything; exactly blockLimit blocks still pass.
BlockList Importer::run(const QString &html, std::size_t blockLimit)
{
    Tokenizer tokenizer;
    tokenizer.setInput(html);
    while (std::optional<Token> token = tokenizer.next()) {
        switch (token->kind) {
        case Token::Kind::startTag: {
            // Read before the flag is cleared, so the start survives from pre to a code tag
            // directly after it, but not across any other tag.
            const bool codeAfterPre = afterPreStart && token->name == QLatin1String("code");
            afterPreStart = false;
            openElement(token->name, token->attributes);
            // A line feed right after <pre> (or <pre><code>) is markup, not content.
            afterPreStart = token->name == QLatin1String("pre") || codeAfterPre;
            // Void elements have no end tag to wait for, so they close at once; a self-closing tag
            // such as <div/> is treated the same way.
            if (token->selfClosing || voidElementNames().contains(token->name))
                closeTag(token->name);
            break;
        }
        case Token::Kind::endTag:
            afterPreStart = false;
            closeTag(token->name);
            break;
        case Token::Kind::text:
            addText(token->data);
            // Cleared only after addText, which still has to see that this text is the first after
            // the pre.
            afterPreStart = false;
            break;
        }
        if (blocks.size() > blockLimit)
            return {};
    }
    finish();
    // Checked again because finish can add the blocks that were still open.
    if (blocks.size() > blockLimit)
        return {};
    return finishBlocks(std::move(blocks), options.idGenerator);
}

// Returns whether the image has been dealt with, which includes dropping it; false means that no
// resolver here applies. A local resolver takes every image with a src, and one it cannot answer
// is not offered to options.imageResolver.
bool Importer::openImage(const Attributes &attributes, const Style &style)
{
    if (localImageResolver && attributes.contains(QStringLiteral("src"))) {
        if (auto node = localImageResolver(attributes.value(QStringLiteral("src")))) {
            // The resolver knows the stored file; the description is the element's own.
            const QString alt = QStringLiteral("alt");
            if (node->value(QLatin1String("type")).toString() == QLatin1String("image") &&
                !attributes.value(alt).isEmpty()) {
                QJsonObject attrs = node->value(QLatin1String("attrs")).toObject();
                // A string description already in the node wins, even an empty one. The attrs
                // object is a copy, so it has to be inserted back after the change.
                if (!attrs.value(alt).isString()) {
                    attrs.insert(alt, attributes.value(alt));
                    node->insert(QStringLiteral("attrs"), attrs);
                }
            }
            if (const auto valid = validNode(*node))
                addNodeBlock(*valid);
        }
        return true;
    }
    if (!options.imageResolver)
        return false;
    const std::optional<PastedImage> image = velm::webimages::imageFromElement(attributes);
    if (!image)
        return true;
    const ImageOutcome outcome = options.imageResolver(*image);
    // Kind 0 brings a node and kind 1 a text with an optional link; any other kind adds nothing.
    if (outcome.kind == 0) {
        if (const auto valid = validNode(outcome.node))
            addNodeBlock(*valid);
    } else if (outcome.kind == 1) {
        const Marks plain = style.marks();
        Marks linked = plain;
        // When the outcome's link is not accepted, the text keeps the link of the surrounding
        // element, if there is one.
        if (const auto href = velm::ids::cleanHref(outcome.link))
            linked.link = *href;
        const bool anyRun = currentRun || !runs.isEmpty();
        // Keeps the image's text apart from the word before it: "see" followed by an image giving
        // "Cat" becomes "see Cat". Nothing is added at the start of a paragraph, after a hard
        // break, or when the current run already ends in white space and no space is waiting.
        const bool separated =
            pendingSpace || (currentRun && !currentRun->text.isEmpty() && !currentRun->text.back().isSpace());
        if (anyRun && !lastRunIsHardBreak() && separated)
            appendRun(QStringLiteral(" "), pendingSpace ? *pendingSpace : plain);
        pendingSpace.reset();
        appendRun(outcome.text, linked);
        // A space is left waiting in the element's own marks, so text after the image is separated
        // without extending the image's link.
        pendingSpace = plain;
    }
    return true;
}

// Blank paragraphs go from both ends but stay in between: blank, A, blank, B, blank becomes A,
// blank, B.
BlockList finishBlocks(BlockList blocks, const std::function<QString()> &idGenerator)
{
    const auto first = std::find_if_not(blocks.begin(), blocks.end(), isBlankParagraph);
    // The backward search stops at first, so with only blank paragraphs both iterators are the end
    // and the result is empty. base() already points one past the last kept block.
    const auto last =
        std::find_if_not(blocks.rbegin(), std::make_reverse_iterator(first), isBlankParagraph).base();
    BlockList kept(std::make_move_iterator(first), std::make_move_iterator(last));
    velm::blocks::ToDocumentOptions options;
    options.newId = idGenerator;
    return velm::blocks::normalize(std::move(kept), {}, {}, options);
}

bool isBlankParagraph(const Block &block)
{
    // An empty paragraph inside a container counts as content, because trimming it would lose the
    // list item or callout around it.
    if (block.kind != BlockKind::paragraph || !block.levels.isEmpty())
        return false;
    // No runs at all is blank too. Spaces and no-break spaces count as blank; a tab or a hard
    // break does not.
    return std::all_of(block.runs.cbegin(), block.runs.cend(), [](const velm::blocks::Run &run) {
        return !run.hardBreak && std::all_of(run.text.cbegin(), run.text.cend(),
                                             [](QChar c) { return c == QChar(0x20) || c == QChar(0xA0); });
    });
}

std::optional<velm::doc::Node> validTree(const QJsonObject &node)
{
    // The reader takes whole documents, so the node is wrapped in one. Its type is checked before,
    // and again after, since the result must still be exactly one node of a standalone type.
    if (!standaloneNodeTypes().contains(node.value(QLatin1String("type")).toString()))
        return std::nullopt;
    const QJsonObject document{{QStringLiteral("type"), QStringLiteral("doc")},
                               {QStringLiteral("content"), QJsonArray{node}}};
    velm::doc::ParseResult parsed = velm::doc::parse(document);
    if (!parsed.document || parsed.document->content.size() != 1 ||
        !standaloneNodeTypes().contains(parsed.document->content.front().type))
        return std::nullopt;
    return std::move(parsed.document->content.front());
}

std::optional<QJsonObject> validNode(const QJsonObject &node)
{
    const std::optional<velm::doc::Node> tree = validTree(node);
    if (!tree)
        return std::nullopt;
    return tree->toJson();
}

QString normalizeNewlines(QString text)
{
    // Pairs go first; otherwise "\r\n" would turn into two line feeds. "a\r\nb\rc" becomes
    // "a\nb\nc".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

velm::blocks::Level newLevel(velm::blocks::LevelKind kind, const std::function<QString()> &idGenerator)
{
    velm::blocks::Level level;
    level.kind = kind;
    level.id = idGenerator ? idGenerator() : velm::ids::newId();
    if (kind == velm::blocks::LevelKind::callout)
        level.tone = QStringLiteral("info");
    return level;
}

int intAttribute(const Attributes &attributes, const QString &name)
{
    const std::optional<qint64> value = velm::text::parseInt64(attributes.value(name));
    // Kept within 1 to 1000, with 1 for text that is not a number: "0" gives 1, "12" gives 12 and
    // "5000" gives 1000.
    return value ? int(std::clamp<qint64>(*value, 1, 1000)) : 1;
}

const QSet<QString> &voidElementNames()
{
    static const QSet<QString> names{"br",  "img",  "hr",   "input", "meta",  "link",   "wbr",
                                     "col", "area", "base", "embed", "param", "source", "track"};
    return names;
}

const QSet<QString> &blockElementNames()
{
    // Lists, list items, pre, headings, rows and cells are not in this set, so testing it alone
    // does not find every element that breaks a paragraph.
    static const QSet<QString> names{"p",       "div",        "section",  "article", "header",     "footer",
                                     "main",    "aside",      "nav",      "figure",  "figcaption", "address",
                                     "center",  "blockquote", "dl",       "dt",      "dd",         "details",
                                     "summary", "form",       "fieldset", "legend",  "table",      "caption",
                                     "thead",   "tbody",      "tfoot",    "hgroup",  "body",       "html"};
    return names;
}

const QHash<QString, int> &headingLevels()
{
    static const QHash<QString, int> levels{{"h1", 1}, {"h2", 2}, {"h3", 3}, {"h4", 4}, {"h5", 4}, {"h6", 4}};
    return levels;
}

const QSet<QString> &standaloneNodeTypes()
{
    // validTree admits only these types, so a node type missing here is refused even if the
    // document reader knows it.
    static const QSet<QString> types{"image", "attachment",    "horizontalRule", "tableOfContents",
                                     "task",  "calendarEvent", "table",          "processDiagram"};
    return types;
}

} // namespace velm::html
