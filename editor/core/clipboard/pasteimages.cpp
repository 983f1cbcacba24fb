/*
 * Turns each image met in pasted HTML or RTF into an outcome for the node tree: an image node
 * carrying a resource id, or a fallback. Both factories return a closure that looks up the
 * editor's resource provider on each call, and both use storeImage and imageNode. The closures
 * hold a raw pointer to the editor, so it must outlive them.
 */
#include "editor/core/clipboard/pasteimages.h"

#include "document/ids.h"
#include "editor/core/noteeditor.h"
#include "editor/core/atoms/resourceprovider.h"
#include "jobs/webimages.h"

#include <QJsonValue>

namespace velm::editor {

namespace {

// A missing alt text or width is written as JSON null, which keeps an empty alt text distinct from
// none.
velm::html::ImageOutcome imageNode(const QString &id, const std::optional<QString> &alt,
                                   std::optional<double> width)
{
    velm::html::ImageOutcome outcome;
    outcome.kind = 0;
    outcome.node =
        QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                    {QStringLiteral("attrs"),
                     QJsonObject{{QStringLiteral("resourceId"), id},
                                 {QStringLiteral("alt"), alt ? QJsonValue(*alt) : QJsonValue()},
                                 {QStringLiteral("displayWidth"), width ? QJsonValue(*width) : QJsonValue()},
                                 {QStringLiteral("alignment"), QJsonValue()},
                                 {QStringLiteral("wrap"), QJsonValue()}}}};
    return outcome;
}

std::optional<ResourceRecord> storeImage(ResourceProvider &provider, const QByteArray &bytes)
{
    // A record of any kind but image counts as a failure, so callers take their fallback path.
    std::optional<ResourceRecord> record =
        provider.importData(bytes, QString(), NoteEditor::tr("Pasted Image"));
    if (!record || record->kind != QLatin1String("image"))
        return std::nullopt;
    return record;
}

} // namespace

ImageResolver htmlImageResolver(NoteEditor &editor, RemoteImages &queue)
{
    return [editor = &editor, queue = &queue](const velm::html::PastedImage &image) {
        ResourceProvider *provider = editor->resourceProvider();
        std::optional<velm::webimages::DataImage> decoded;
        if (provider)
            decoded = velm::webimages::decodeDataUrl(image.source);
        // The node gets its id before the image is fetched, and the queue entry carries the same
        // id to tie the two together. Once 50 entries are queued, the next web image fails this
        // test and ends at remoteImageUrl.
        if (provider && !decoded && queue->size() < maxQueuedRemoteImages &&
            provider->allowsRemoteImage(image.source)) {
            const QString id = velm::ids::newId();
            queue->append({id, image});
            return imageNode(id, image.alt, image.width);
        }
        // A data URL that can't be stored drops through to remoteImageUrl as well.
        if (provider && decoded) {
            if (const std::optional<ResourceRecord> record = storeImage(*provider, decoded->bytes))
                return imageNode(record->id, image.alt, image.width);
        }
        return velm::webimages::remoteImageUrl(image);
    };
}

ImageResolver rtfImageResolver(NoteEditor &editor, QList<velm::office::Picture> pictures)
{
    return [editor = &editor, pictures = std::move(pictures)](const velm::html::PastedImage &image) {
        static const QString scheme = QStringLiteral("velm-part:");
        ResourceProvider *provider = editor->resourceProvider();
        if (provider && image.source.startsWith(scheme)) {
            const QString name = image.source.mid(scheme.size());
            // Only the first picture with the name is tried; if storing it fails, the default
            // outcome is returned.
            for (const velm::office::Picture &picture : pictures) {
                if (picture.name != name)
                    continue;
                if (const std::optional<ResourceRecord> record = storeImage(*provider, picture.data))
                    return imageNode(record->id, std::nullopt, std::nullopt);
                break;
            }
        }
        return velm::html::ImageOutcome{};
    };
}

} // namespace velm::editor
