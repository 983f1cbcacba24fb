/*
 * Turns a document tree into the record that is stored, and checks that the stored text can be
 * parsed again. preparedWithoutTree does the shared work: it writes the texts, then sends a
 * Collector over the tree, once for headings and file names and once for references, with one more
 * pass for a paper note. The other functions differ in where the tree comes from, whether it is
 * kept, and how a failure is reported. A ReadableNote is built here only from text that has
 * already been parsed.
 */
#include "store/notes/preparation.h"
#include "store/notes/readablenote.h"
#include "store/core/storeerror.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "document/schema.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velm::store {

namespace {

// A node without attributes and a node lacking this one both give Undefined, so callers need only
// test for the type they want.
QJsonValue attribute(const doc::Node &node, QLatin1StringView name)
{
    if (!node.attrs)
        return QJsonValue(QJsonValue::Undefined);
    return node.attrs->value(name);
}

// Runs are joined with nothing between them: a heading made of "Road" and a bold "map" gives
// "Roadmap". A node that has text of its own is not searched for children.
QString collectText(const doc::Node &node)
{
    if (node.text)
        return *node.text;
    QString text;
    for (const auto &child : node.content)
        text += collectText(child);
    return text;
}

// Gathers what the walks find. Order matters for note links, tasks and the cover, so these go
// straight into out during the walk; the sets and lists held here are copied over afterwards by
// preparedWithoutTree.
struct Collector {
    QStringList headings;
    QStringList fileNames;
    QSet<QString> resources;
    QSet<QString> calendarLinks;
    QSet<QString> signatures;
    QSet<QString> linkKeys;
    PreparedNote &out;
    // Blocks counted so far. It is shared by the whole recursion of references, so a second
    // counting walk on the same Collector would start from the wrong number.
    qint32 counter = 0;

    explicit Collector(PreparedNote &out) : out(out) {}

    void headingsAndFiles(const doc::Node &node)
    {
        if (node.type == u"heading") {
            const QString text = collectText(node).trimmed();
            if (!text.isEmpty())
                headings.append(text);
            // A heading's text has been taken whole, so its children are not walked.
            return;
        }
        if (node.type == u"image" || node.type == u"attachment") {
            const QJsonValue value = attribute(node, node.type == u"image" ? QLatin1StringView("alt")
                                                                           : QLatin1StringView("filename"));
            const QString text = value.isString() ? value.toString().trimmed() : QString();
            if (!text.isEmpty())
                fileNames.append(text);
            return;
        }
        for (const auto &child : node.content)
            headingsAndFiles(child);
    }

    // After the prefix, "n1#b2" gives note n1 and block b2, and "n1" gives an empty block. "n1#"
    // yields the same key as "n1", so only the first of them is kept. A link with no note id is
    // dropped.
    void offerNoteLink(const QJsonValue &value)
    {
        if (!value.isString())
            return;
        const QString link = value.toString();
        const QString prefix = velm::ids::noteLinkPrefix;
        if (!link.startsWith(prefix, Qt::CaseSensitive))
            return;
        const QString rest = link.mid(prefix.size());
        const qsizetype hash = rest.indexOf(u'#');
        const QString noteId = hash < 0 ? rest : rest.left(hash);
        const QString blockId = hash < 0 ? QString() : rest.mid(hash + 1);
        if (noteId.isEmpty())
            return;
        // The note id was cut at the first "#" and can't contain one, so two different pairs never
        // share a key.
        const QString key = noteId + u'#' + blockId;
        if (linkKeys.contains(key))
            return;
        linkKeys.insert(key);
        out.noteLinks.append({noteId, blockId});
    }

    // Visits nodes in document order, collecting references everywhere but counting only while
    // counting is true. For a paragraph, a table holding paragraphs, a task holding a paragraph,
    // then a second task, the paragraph and table make 2, the first task gets position 2, it and
    // its paragraph make 4, and the second task gets 4.
    void references(const doc::Node &node, bool counting)
    {
        const bool isImage = node.type == u"image";
        if (isImage || node.type == u"attachment") {
            const QJsonValue id = attribute(node, QLatin1StringView("resourceId"));
            if (id.isString()) {
                const QString resourceId = id.toString();
                resources.insert(resourceId);
                if (isImage) {
                    // Nodes are visited in document order, so the first image with a non-empty id
                    // stays the cover.
                    if (out.coverResourceId.isEmpty())
                        out.coverResourceId = resourceId;
                    const QJsonValue signature = attribute(node, QLatin1StringView("signature"));
                    if (signature.isBool() && signature.toBool())
                        signatures.insert(resourceId);
                }
            }
        }
        if (node.type == u"calendarEvent") {
            const QJsonValue linkId = attribute(node, QLatin1StringView("linkId"));
            if (linkId.isString())
                calendarLinks.insert(linkId.toString());
        }
        // Marks are read before the branches below that return early, so links are found on every
        // kind of node.
        for (const auto &mark : node.marks) {
            if (mark.type == u"link")
                offerNoteLink(mark.attrs.value(QLatin1StringView("href")));
        }
        if (node.type == u"processStep")
            offerNoteLink(attribute(node, QLatin1StringView("note")));

        if (node.type == u"task") {
            const QJsonValue taskId = attribute(node, QLatin1StringView("taskId"));
            const QJsonValue blockId = attribute(node, QLatin1StringView("blockId"));
            // The position is taken before the task counts itself, so it covers only what came
            // earlier.
            if (taskId.isString() && blockId.isString())
                out.tasks.append({taskId.toString(), blockId.toString(), counter});
            if (counting)
                ++counter;
            for (const auto &child : node.content)
                references(child, counting);
            return;
        }
        // The block counts once however much it holds. Its children are still walked, with
        // counting off, because an image or link inside a table is a reference too.
        if (positionedBlockTypes().contains(node.type)) {
            if (counting)
                ++counter;
            for (const auto &child : node.content)
                references(child, false);
            return;
        }
        for (const auto &child : node.content)
            references(child, counting);
    }

    // Looks exactly two levels down, at the objects on each page, and adds to the same set as
    // references, so an id found by both walks is listed once.
    void paperResources(const doc::Node &paper)
    {
        for (const auto &page : paper.content) {
            for (const auto &object : page.content) {
                if (object.type == u"paperImage") {
                    const QJsonValue id = attribute(object, QLatin1StringView("resourceId"));
                    if (id.isString())
                        resources.insert(id.toString());
                }
                QJsonValue ink;
                // A shape holds its ink one level deeper, inside the sourceInk object. If that is
                // absent, ink stays null and the array test below skips it.
                if (object.type == u"paperShape") {
                    const QJsonValue source = attribute(object, QLatin1StringView("sourceInk"));
                    if (source.isObject())
                        ink = source.toObject().value(QLatin1StringView("ink"));
                } else {
                    ink = attribute(object, QLatin1StringView("ink"));
                }
                if (ink.isArray()) {
                    const QJsonArray chunk = ink.toArray();
                    if (!chunk.isEmpty() && chunk.first().isString())
                        resources.insert(chunk.first().toString());
                }
            }
        }
    }
};

// QSet has no fixed iteration order; sorting makes equal sets give equal lists.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort(Qt::CaseSensitive);
    return list;
}

} // namespace

// The set is built on first use and lives until the program ends, so the reference stays valid.
// "task" is not in it: references counts tasks in a branch of its own.
const QSet<QString> &positionedBlockTypes()
{
    static const QSet<QString> types{
        QStringLiteral("paragraph"),       QStringLiteral("heading"),    QStringLiteral("codeBlock"),
        QStringLiteral("image"),           QStringLiteral("attachment"), QStringLiteral("horizontalRule"),
        QStringLiteral("tableOfContents"), QStringLiteral("table"),      QStringLiteral("calendarEvent"),
        QStringLiteral("figureCaption"),
    };
    return types;
}

namespace {

// Everything a note is prepared to but its tree; the tree's text is written unless it is given.
PreparedNote preparedWithoutTree(const doc::Node &document, std::optional<QByteArray> text = std::nullopt)
{
    PreparedNote out;
    // A given text must be the text of this very document, since nothing here compares the two.
    out.documentJson = text ? std::move(*text) : doc::compactText(document);
    out.schemaVersion = doc::kSchemaVersion;
    out.bodyText = doc::plainText(document);
    out.snippet = doc::elide(out.bodyText, 200);

    Collector collector(out);
    collector.headingsAndFiles(document);
    collector.references(document, true);

    // Only a document whose single top-level node is paper counts as a paper note; with any
    // sibling it is "text".
    const bool isPaper = document.content.size() == 1 && document.content.front().type == u"paper";
    if (isPaper)
        collector.paperResources(document.content.front());
    out.bodyKind = isPaper ? QStringLiteral("paper") : QStringLiteral("text");

    out.headingsText = collector.headings.join(u'\n');
    out.filesText = collector.fileNames.join(u'\n');
    out.resourceIds = sorted(collector.resources);
    out.calendarLinkIds = sorted(collector.calendarLinks);
    out.signatureResourceIds = sorted(collector.signatures);
    return out;
}

} // namespace

PreparedNote prepareNote(const doc::Node &document)
{
    PreparedNote out = preparedWithoutTree(document);
    out.document = document;
    return out;
}

std::optional<PreparedNote> prepareNoteJson(const QJsonValue &value, QString *error)
{
    doc::ParseResult parsed = doc::parse(value);
    if (!parsed.document) {
        if (error)
            *error = parsed.error;
        // On success *error is left as it was, so callers must go by the returned value.
        return std::nullopt;
    }
    return prepareNote(*parsed.document);
}

std::optional<PreparedNote> documentFromJson(const QByteArray &bytes)
{
    doc::ParseResult parsed = doc::parseBytes(bytes);
    if (!parsed.document)
        return std::nullopt;
    // The text is written afresh from the parsed tree; the given bytes are not carried over.
    return prepareNote(*parsed.document);
}

void requireReadable(const PreparedNote &prepared)
{
    const doc::ParseResult parsed = doc::parseBytes(prepared.documentJson);
    if (!parsed.document)
        throw StoreError(StoreError::invalidInput, parsed.error);
}

ReadableNote checkReadable(PreparedNote prepared)
{
    requireReadable(prepared);
    // The check reads only documentJson, so the tree can be released before the note is wrapped.
    prepared.document = doc::Node();
    return ReadableNote(std::move(prepared));
}

std::optional<ReadableNote> readableNoteOf(const doc::Node &document)
{
    QByteArray text;
    const doc::ParseResult parsed = doc::parseWritten(document, text);
    if (!parsed.document)
        return std::nullopt;
    // Reading normalises what it has to; a tree it gave back unchanged has the text just read, and
    // only a changed one has a text of its own that is then read back.
    if (*parsed.document == document)
        return ReadableNote(preparedWithoutTree(*parsed.document, std::move(text)));
    PreparedNote prepared = preparedWithoutTree(*parsed.document);
    // Here an unreadable text is an empty result, whereas readableNote lets the same StoreError
    // reach its caller.
    try {
        requireReadable(prepared);
    } catch (const StoreError &) {
        return std::nullopt;
    }
    return ReadableNote(std::move(prepared));
}

ReadableNote readableNote(const doc::Node &document)
{
    PreparedNote prepared = preparedWithoutTree(document);
    requireReadable(prepared);
    return ReadableNote(std::move(prepared));
}

} // namespace velm::store
