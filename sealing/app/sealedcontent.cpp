/*
 * Turns a stored note into the content of a sealed one, and an opened one into a new stored note.
 * On sending, sealedContent freezes the live blocks, lists the resources of the frozen document,
 * checks their total size from the store's records and only then reads their bytes. On receiving,
 * sealedDocument parses the carried JSON into a tree, and addSealedNote stores the resources its
 * arrival's tree refers to, maps old ids to new ones, rewrites the tree and imports it. Both
 * directions take their ids from referencedResources, so they agree on what belongs to a document.
 */
#include "sealing/app/sealedcontent.h"

#include "document/inkcodec.h"
#include "document/json.h"
#include "document/parse.h"
#include "document/timecodec.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/notes/notes.h"
#include "store/notes/organizer.h"
#include "store/notes/preparation.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace velm::app {

namespace {

doc::Node node(const QString &type)
{
    doc::Node out;
    out.type = type;
    return out;
}

bool isInkChunk(const QString &mime)
{
    return mime == QLatin1String(inkChunkMime);
}

} // namespace

std::vector<doc::Node> inlineText(const QString &text)
{
    std::vector<doc::Node> out;
    const QStringList pieces = text.split(QLatin1Char('\n'));
    // Breaks stand between pieces, and an empty piece adds no text node: "a\n\nb" becomes a,
    // break, break, b, and an empty string gives no nodes at all.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out.push_back(node(QStringLiteral("hardBreak")));
        if (!pieces[i].isEmpty()) {
            doc::Node run = node(QStringLiteral("text"));
            run.text = pieces[i];
            out.push_back(std::move(run));
        }
    }
    return out;
}

doc::Node textParagraph(const QString &text)
{
    doc::Node paragraph = node(QStringLiteral("paragraph"));
    paragraph.content = inlineText(text);
    return paragraph;
}

// Recursive: a task becomes a one-item checklist, an event a paragraph, and anything else is
// copied with its children converted. The flag tells the caller one level up that the node is such
// a checklist, so that neighbours can be joined.
std::pair<doc::Node, bool> freezeBlocks(const doc::Node &source, const TaskInfoFunction &taskInfo,
                                        const EventTitleFunction &eventTitle)
{
    // Undefined for a node without attributes, so the isString() checks below cover a missing
    // object and a missing or mistyped id alike.
    const auto attribute = [&source](QLatin1StringView name) {
        return source.attrs ? source.attrs->value(name) : QJsonValue(QJsonValue::Undefined);
    };
    if (source.type == u"task") {
        std::optional<store::TaskLinkInfo> info;
        const QJsonValue id = attribute(QLatin1StringView("taskId"));
        if (id.isString() && taskInfo)
            info = taskInfo(id.toString());
        doc::Node item = node(QStringLiteral("taskItem"));
        // A task that can't be looked up still leaves an item, unchecked and with an empty title,
        // so it keeps its place in the document.
        item.attrs = QJsonObject{{QStringLiteral("checked"), info ? info->completed : false}};
        item.content.push_back(textParagraph(info ? info->title : QString()));
        doc::Node list = node(QStringLiteral("taskList"));
        list.content.push_back(std::move(item));
        return {std::move(list), true};
    }
    if (source.type == u"calendarEvent") {
        std::optional<QString> title;
        const QJsonValue id = attribute(QLatin1StringView("linkId"));
        if (id.isString() && eventTitle)
            title = eventTitle(id.toString());
        return {textParagraph(title.value_or(QString())), false};
    }
    if (source.content.empty())
        return {source, false};
    doc::Node copy = source;
    copy.content.clear();
    bool previousFlagged = false;
    for (const doc::Node &child : source.content) {
        auto [converted, flagged] = freezeBlocks(child, taskInfo, eventTitle);
        // Neighbouring tasks share one list: task A, task B, paragraph, task C gives a list of A
        // and B, the paragraph, then a list of C. previousFlagged means the last node in copy is a
        // list made here, so items can be appended to it. A checklist already in the source
        // returns false and stays separate.
        if (flagged && previousFlagged) {
            std::vector<doc::Node> &items = copy.content.back().content;
            std::move(converted.content.begin(), converted.content.end(), std::back_inserter(items));
        } else {
            copy.content.push_back(std::move(converted));
        }
        previousFlagged = flagged;
    }
    return {std::move(copy), false};
}

doc::Node freezeDocument(const doc::Node &document, const TaskInfoFunction &taskInfo,
                         const EventTitleFunction &eventTitle)
{
    const doc::Node frozen = freezeBlocks(document, taskInfo, eventTitle).first;
    doc::ParseResult parsed = doc::parse(frozen.toJson());
    if (parsed.document)
        return std::move(*parsed.document);
    return document;
}

QStringList referencedResources(const doc::Node &document)
{
    return store::prepareNote(document).resourceIds;
}

std::pair<seal::sealednote::Note, std::vector<seal::sealednote::Resource>>
sealedContent(store::Library &library, const QString &noteId, const EventTitleFunction &eventTitle)
{
    const store::Note stored = library.note(noteId);
    const bool paper = stored.summary.bodyKind == u"paper";
    doc::Node document = stored.document;
    if (!paper) {
        document = freezeDocument(
            document, [&library](const QString &taskId) { return library.taskLinkInfo(taskId); }, eventTitle);
    }
    const QStringList ids = referencedResources(document);
    std::vector<store::Resource> resources;
    resources.reserve(ids.size());
    qint64 total = 0;
    for (const QString &id : ids) {
        std::optional<store::Resource> resource = library.resource(id);
        if (!resource)
            throw SealedSendError(SealedSendError::missingFiles);
        total += resource->byteSize;
        resources.push_back(std::move(*resource));
    }
    // The limit itself is already too much: 52,428,799 bytes pass, 52,428,800 don't.
    if (total >= sealedFilesLimit)
        throw SealedSendError(SealedSendError::tooLarge);
    std::vector<seal::sealednote::Resource> carried;
    carried.reserve(resources.size());
    for (const store::Resource &resource : resources) {
        std::optional<QByteArray> bytes = library.resourceFiles()->read(resource.sha256);
        if (!bytes)
            throw SealedSendError(SealedSendError::missingFiles);
        carried.push_back({resource.id, resource.mimeType, resource.filename, std::move(*bytes)});
    }
    seal::sealednote::Note note;
    note.title = stored.summary.title;
    note.kind = paper ? 1 : 0;
    note.document = json::compact(document.toJson());
    note.created = time::parseIsoUtc(stored.summary.createdAt).value_or(QDateTime::currentMSecsSinceEpoch());
    // An unreadable creation time becomes the present, and an unreadable update time takes
    // whatever creation time was settled on, so created has to be set first.
    note.updated = time::parseIsoUtc(stored.summary.updatedAt).value_or(note.created);
    return {std::move(note), std::move(carried)};
}

std::optional<doc::Node> sealedDocument(const seal::sealednote::Note &note)
{
    std::optional<QJsonValue> value = json::parse(note.document, 192);
    if (!value || !value->isObject())
        return std::nullopt;
    // The type of the JSON root decides here, not note.kind.
    if (value->toObject().value(QLatin1StringView("type")) == QLatin1String("paper"))
        value = QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")},
                            {QStringLiteral("content"), QJsonArray{*value}}};
    doc::ParseResult parsed = doc::parse(*value);
    return std::move(parsed.document);
}

// The id is the first element and the rest is kept: with a mapped to b, ["a", 3] becomes ["b", 3].
// Undefined, rather than the old value, lets callers skip the write.
QJsonValue remapInkReference(const QJsonValue &value, const std::map<QString, QString> &map)
{
    if (!value.isArray())
        return QJsonValue(QJsonValue::Undefined);
    QJsonArray array = value.toArray();
    if (array.isEmpty() || !array.first().isString())
        return QJsonValue(QJsonValue::Undefined);
    const auto found = map.find(array.first().toString());
    if (found == map.end())
        return QJsonValue(QJsonValue::Undefined);
    array.replace(0, found->second);
    return array;
}

// Works on a copy and recurses through the children. Ids the map doesn't hold stay as they are.
doc::Node remapResourceIds(const doc::Node &source, const std::map<QString, QString> &map)
{
    doc::Node out = source;
    if (out.attrs) {
        QJsonObject &attrs = *out.attrs;
        const QJsonValue id = attrs.value(QLatin1StringView("resourceId"));
        if (id.isString()) {
            const auto found = map.find(id.toString());
            if (found != map.end())
                attrs.insert(QStringLiteral("resourceId"), found->second);
        }
        if (out.type == u"inkStroke") {
            const QJsonValue ink = remapInkReference(attrs.value(QLatin1StringView("ink")), map);
            if (!ink.isUndefined())
                attrs.insert(QStringLiteral("ink"), ink);
        }
        // A shape holds its reference one level deeper. toObject() returns a copy, so the changed
        // sourceInk must be inserted into attrs again or the new id would be lost.
        if (out.type == u"paperShape" && attrs.value(QLatin1StringView("sourceInk")).isObject()) {
            QJsonObject sourceInk = attrs.value(QLatin1StringView("sourceInk")).toObject();
            const QJsonValue ink = remapInkReference(sourceInk.value(QLatin1StringView("ink")), map);
            if (!ink.isUndefined()) {
                sourceInk.insert(QStringLiteral("ink"), ink);
                attrs.insert(QStringLiteral("sourceInk"), sourceInk);
            }
        }
    }
    for (doc::Node &child : out.content)
        child = remapResourceIds(child, map);
    return out;
}

// Needs arrival.opened to be set. The map must be complete before the tree is rewritten, and the
// note is prepared from the rewritten tree, so that it refers to the receiver's ids.
QString addSealedNote(store::Library &library, const SealedArrival &arrival)
{
    const QStringList used = referencedResources(arrival.document);
    std::map<QString, QString> map;
    for (const seal::sealednote::Resource &resource : arrival.opened->resources) {
        // Skips what the document doesn't refer to; of several resources with the same id the
        // first is stored and the others are ignored.
        if (!used.contains(resource.id) || map.count(resource.id))
            continue;
        if (isInkChunk(resource.mime)) {
            // Ink is decoded and sealed again from its strokes instead of being stored as
            // received, so bytes that aren't a readable chunk stop the import before the note
            // exists.
            const std::optional<std::vector<QByteArray>> strokes = ink::readChunk(resource.data);
            if (!strokes)
                throw store::StoreError(store::StoreError::invalidContent, QStringLiteral("An ink chunk isn't one."));
            map.emplace(resource.id, library.sealInkChunk(*strokes).id);
            continue;
        }
        QBuffer device;
        device.setData(resource.data);
        if (!device.open(QIODevice::ReadOnly))
            throw store::StoreError(store::StoreError::databaseFailure, QStringLiteral("A file couldn't be read."));
        const QString name = seal::safeFileName(resource.name, QStringLiteral("File"));
        map.emplace(resource.id, library.addResource(device, name, QString(), QString(), QString()).id);
    }
    const doc::Node document = remapResourceIds(arrival.document, map);
    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document.toJson());
    if (!prepared)
        throw store::StoreError(store::StoreError::invalidContent, QStringLiteral("The note's document isn't valid."));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A creation time ahead of this device's clock is cut to now: created 2000 with now 1500 is
    // stored as 1500. The update time is the moment of import, whatever the sender's note said.
    const store::NoteSummary summary =
        library.importNote(QString(), seal::displayText(arrival.opened->note.title, 500), *prepared,
                           std::min(arrival.opened->note.created, now), now, false, QJsonValue(QJsonValue::Null),
                           QString());
    return summary.id;
}

int SealedArrival::attachmentCount() const
{
    if (!opened)
        return 0;
    const QStringList used = referencedResources(document);
    int count = 0;
    for (const seal::sealednote::Resource &resource : opened->resources) {
        // Of a shown picture, an ink chunk and a file the document doesn't mention, only the
        // picture counts.
        if (used.contains(resource.id) && !isInkChunk(resource.mime))
            ++count;
    }
    return count;
}

QString SealedArrival::title() const
{
    return opened ? seal::displayText(opened->note.title, 500) : QString();
}

} // namespace velm::app
