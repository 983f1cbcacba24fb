/*
 * Builds the block list of one imported note. noteBlocks first sorts the task placements by group,
 * then lets the HTML importer walk the content and call back through two hooks, which supply
 * image, attachment and task nodes and record what they placed. Whatever was not recorded is
 * appended afterwards, so the import has to run before those loops. Notices in italics frame the
 * result. tagName and Note::location are separate helpers that clean a tag and turn coordinates
 * into a location.
 */
#include "importing/enex/noteblocks.h"

#include "document/ids.h"
#include "document/text.h"
#include "importing/enex/reader.h"
#include "importing/html/importer.h"
#include "jobs/webimages.h"

#include <QJsonArray>
#include <QSet>

namespace velm::enex {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;

namespace {

// Counted in grapheme clusters, not in UTF-16 units, so a letter with its combining accents counts
// once.
constexpr qint64 longestTagName = 100;

QJsonObject taskNode(const TaskPlacement &placement)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("task")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("taskId"), placement.taskId},
                                                             {QStringLiteral("blockId"), placement.blockId}}}};
}

QJsonObject imageNode(const QString &resourceId, const std::optional<QString> &alt, std::optional<double> width)
{
    // Attributes without a value are written as JSON null instead of being left out, so an image
    // node made here has the same five members whatever the export gave.
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("image")},
        {QStringLiteral("attrs"),
         QJsonObject{{QStringLiteral("resourceId"), resourceId},
                     {QStringLiteral("alt"), alt ? QJsonValue(*alt) : QJsonValue(QJsonValue::Null)},
                     {QStringLiteral("displayWidth"), width ? QJsonValue(*width) : QJsonValue(QJsonValue::Null)},
                     {QStringLiteral("alignment"), QJsonValue(QJsonValue::Null)},
                     {QStringLiteral("wrap"), QJsonValue(QJsonValue::Null)}}}};
}

QJsonObject attachmentNode(const StoredFile &file)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("attachment")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), file.resourceId},
                                                             {QStringLiteral("filename"), file.fileName}}}};
}

QJsonObject fileNode(const StoredFile &file)
{
    return file.isImage ? imageNode(file.resourceId, std::nullopt, std::nullopt) : attachmentNode(file);
}

void appendNode(BlockList &blocks, const QJsonObject &node)
{
    // A node that validNode refuses adds no block, and the block gets the node that validNode
    // returned, not the one passed in.
    const std::optional<QJsonObject> valid = velm::html::validNode(node);
    if (!valid)
        return;
    Block block;
    block.kind = BlockKind::node;
    block.node = *valid;
    blocks.push_back(std::move(block));
}

velm::blocks::Run italicRun(const QString &text, const std::optional<QString> &href = std::nullopt)
{
    velm::blocks::Run run;
    run.text = text;
    run.marks.append(velm::doc::Mark{QStringLiteral("italic"), {}});
    if (href)
        run.marks.append(velm::doc::Mark{QStringLiteral("link"), QJsonObject{{QStringLiteral("href"), *href}}});
    return run;
}

Block notice(const QList<velm::blocks::Run> &runs)
{
    Block block;
    block.kind = BlockKind::paragraph;
    block.runs = runs;
    return block;
}

} // namespace

BlockList noteBlocks(const Note &note, const QHash<QString, StoredFile> &storedFiles,
                     const QList<QString> &storedHashes, const QList<TaskPlacement> &placements,
                     const QList<QString> &notImported)
{
    // QHash has no dependable order, so groupOrder remembers when a group was first met.
    // Placements from groups b, a, b give the order b, a, with two tasks under b.
    QHash<QString, QList<TaskPlacement>> groups;
    QStringList groupOrder;
    QList<TaskPlacement> ungrouped;
    for (const TaskPlacement &placement : placements) {
        if (!placement.groupId) {
            ungrouped.append(placement);
            continue;
        }
        // This has to be asked before the line below, since operator[] creates the missing entry.
        if (!groups.contains(*placement.groupId))
            groupOrder.append(*placement.groupId);
        groups[*placement.groupId].append(placement);
    }

    QSet<QString> usedHashes;
    QSet<QString> placedTasks;
    // The hooks capture locals by reference, so they must not be kept beyond this call.
    velm::html::EnexHooks hooks;
    hooks.media = [&](const velm::html::Attributes &attributes) -> std::optional<QJsonObject> {
        if (!attributes.contains(QStringLiteral("hash")))
            return std::nullopt;
        // Stored files are looked up by MD5 in lower-case hex, the form the reader writes, while
        // the content may spell the hash in capitals. Without this an image would miss its place
        // and land at the end of the note.
        const QString hash = attributes.value(QStringLiteral("hash")).toLower();
        const auto stored = storedFiles.constFind(hash);
        if (stored == storedFiles.constEnd())
            return std::nullopt;
        usedHashes.insert(hash);
        if (!stored->isImage)
            return attachmentNode(*stored);
        const std::optional<double> width = attributes.contains(QStringLiteral("width"))
                                                ? velm::webimages::pixelLength(attributes.value(QStringLiteral("width")))
                                                : std::nullopt;
        const std::optional<QString> alt = attributes.contains(QStringLiteral("alt"))
                                               ? std::optional<QString>(attributes.value(QStringLiteral("alt")))
                                               : std::nullopt;
        return imageNode(stored->resourceId, alt, width);
    };
    hooks.tasks = [&](const QString &groupId) {
        QList<QJsonObject> nodes;
        // An unknown group gives an empty list, so its place in the content simply holds no tasks.
        for (const TaskPlacement &placement : groups.value(groupId.toLower())) {
            placedTasks.insert(placement.taskId);
            nodes.append(taskNode(placement));
        }
        return nodes;
    };

    BlockList blocks;
    // Content over the limit isn't parsed at all; the hooks then record nothing, and all tasks and
    // stored files come in through the loops below.
    if (note.content.size() <= longestContent)
        blocks = velm::html::importEnexContent(note.content, hooks, velm::html::ImportOptions{});

    for (const QString &group : std::as_const(groupOrder)) {
        for (const TaskPlacement &placement : groups.value(group)) {
            if (!placedTasks.contains(placement.taskId))
                appendNode(blocks, taskNode(placement));
        }
    }
    for (const TaskPlacement &placement : std::as_const(ungrouped))
        appendNode(blocks, taskNode(placement));

    // storedHashes decides the order of the leftover files, since walking the hash table would
    // give an arbitrary one.
    for (const QString &hash : storedHashes) {
        const auto stored = storedFiles.constFind(hash);
        if (!usedHashes.contains(hash) && stored != storedFiles.constEnd())
            appendNode(blocks, fileNode(*stored));
    }

    // Inserted at the front, so the reader of the note sees it before any tasks and files that
    // were appended.
    if (note.contentTooLarge)
        blocks.insert(blocks.begin(), notice({italicRun(QStringLiteral(
                                          "This note's content was too large to import; open it in Evernote to see it."))}));
    for (const QString &name : notImported)
        blocks.push_back(notice({italicRun(QStringLiteral("Not imported: ") + name +
                                           QStringLiteral(" (it couldn't be read, or was too large)."))}));
    if (note.sourceUrl) {
        // The visible text is the address as exported, while the link uses the cleaned form. An
        // address that cleanHref refuses leaves out the whole line.
        if (const std::optional<QString> href = velm::ids::cleanHref(*note.sourceUrl))
            blocks.push_back(notice({italicRun(QStringLiteral("Source: ")), italicRun(*note.sourceUrl, href)}));
    }
    return blocks;
}

QString tagName(const QString &name)
{
    QString cleaned = name;
    // Replacing comes before trimming, so the space made from an outer comma goes too: ", work,"
    // becomes "work". Spaces inside stay as they are: "a, b" keeps two of them.
    cleaned.replace(QLatin1Char('"'), QChar(0x2033));
    cleaned.replace(QLatin1Char(','), QLatin1Char(' '));
    return velm::text::truncateGraphemes(cleaned.trimmed(), longestTagName);
}

std::optional<velm::payload::NoteLocation> Note::location(qint64 capturedAt) const
{
    // This tests whether the values are present, not whether they are zero, so a note on the
    // equator or the prime meridian keeps its location.
    if (!latitude || !longitude)
        return std::nullopt;
    return velm::payload::noteLocation(*latitude, *longitude, 100, capturedAt, std::nullopt,
                                       QStringLiteral("evernote"));
}

} // namespace velm::enex
