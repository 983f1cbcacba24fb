#include "paper/ui/materials.h"

#include "paper/ui/textboxes.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"

namespace velm::paperui {

namespace {
// Every chunk of the largest note stays: an export reads each page once, in order.
constexpr int exportChunkCapacity = 0x100000;
} // namespace

std::function<QImage(const QString &)> libraryPictureLoader(velm::store::Library &library)
{
    auto cache = std::make_shared<QHash<QString, QImage>>();
    return [&library, cache](const QString &resourceId) {
        const auto cached = cache->constFind(resourceId);
        if (cached != cache->cend())
            return *cached;
        QImage image;
        const std::optional<velm::store::Resource> record = library.resource(resourceId);
        // Ink chunks and other files with a role are never pictures.
        if (record && record->kind == QLatin1String("image") && record->role.isEmpty()) {
            if (const std::optional<QByteArray> bytes = library.resourceFiles()->read(record->sha256))
                image.loadFromData(*bytes);
        }
        cache->insert(resourceId, image);
        return image;
    };
}

Materials::Materials(velm::store::Library &library)
    : chunks(library), inkCache(&chunks, exportChunkCapacity, textHeight()),
      pictureLoader(libraryPictureLoader(library)), renderer(&inkCache, pictureLoader, textDrawer())
{
}

void Materials::drawPage(const velm::paper::PaperPage &page, QPainter &painter)
{
    inkCache.load(page);
    renderer.drawPage(page, painter, QRectF(QPointF(0, 0), page.size));
}

} // namespace velm::paperui
