#include "paper/model/pagetiles.h"

#include "paper/model/papers.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPainter>
#include <QRegion>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace velm::paper {

namespace {

// Drops the least recently used entries until the total fits the budget, never the one just
// stored: a single image larger than the budget stays alone rather than being drawn forever.
template<typename Key>
void evictOldest(QHash<Key, CachedImage> &entries, qint64 &totalBytes, qint64 budget, const Key &justStored)
{
    if (totalBytes <= budget)
        return;
    std::vector<std::pair<quint64, Key>> byUse;
    byUse.reserve(size_t(entries.size()));
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        byUse.emplace_back(it.value().lastUse, it.key());
    std::sort(byUse.begin(), byUse.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[lastUse, key] : byUse) {
        if (totalBytes <= budget)
            break;
        if (key == justStored)
            continue;
        totalBytes -= entries.value(key).byteCount;
        entries.remove(key);
    }
}

template<typename Key>
void putEntry(QHash<Key, CachedImage> &entries, qint64 &totalBytes, quint64 &clock, const Key &key,
              const QImage &image)
{
    ++clock;
    const qint64 size = image.sizeInBytes();
    const auto found = entries.constFind(key);
    if (found != entries.constEnd())
        totalBytes -= found->byteCount;
    entries.insert(key, CachedImage{image, size, clock});
    totalBytes += size;
}

template<typename Key>
QImage useEntry(QHash<Key, CachedImage> &entries, quint64 &clock, const Key &key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return {};
    ++clock;
    found->lastUse = clock;
    return found->image;
}

bool chunksComplete(const PaperRenderer *renderer, const PaperPage &page)
{
    return !renderer->inkCache || renderer->inkCache->missingChunks(page).isEmpty();
}

double thumbnailScale(const QSizeF &pageSize)
{
    return std::min(ThumbnailCache::maxWidth / std::max(pageSize.width(), 1.0),
                    ThumbnailCache::maxHeight / std::max(pageSize.height(), 1.0));
}

// The whole page's picture at the ratio, as the cache and its workers both draw it.
QImage drawThumbnail(PaperRenderer &renderer, const PaperPage &page, double devicePixelRatio)
{
    QImage image(thumbnailSize(page.size, devicePixelRatio), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    const double scale = thumbnailScale(page.size);
    {
        QPainter painter(&image);
        painter.scale(scale * devicePixelRatio, scale * devicePixelRatio);
        renderer.drawPage(page, painter, QRectF(QPointF(0, 0), page.size));
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// A tile's image as the cache and its workers both draw it.
QImage drawTile(PaperRenderer &renderer, const TileKey &key, const PaperPage &page, double devicePixelRatio,
                bool withObjects = true)
{
    const int px = int(std::lround(devicePixelRatio * 512));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    const QRectF rect = tileRect(key);
    const double side = rect.width();
    {
        QPainter painter(&image);
        painter.scale(px / side, px / side);
        painter.translate(-rect.left(), -rect.top());
        if (withObjects)
            renderer.drawPage(page, painter, rect);
        else
            renderer.drawPaper(page, painter, rect);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// Whether a worker can draw the page: every object can be drawn from copies alone. The text
// drawer's layouts belong to the window's thread.
bool workerCanDraw(const PaperRenderer &renderer, const PaperPage &page)
{
    if (!renderer.inkCache)
        return false;
    return std::none_of(page.objects.begin(), page.objects.end(), [](const PaperObject &object) {
        const auto *box = std::get_if<PaperTextBox>(&object);
        return box && !textBoxPlainText(*box).isEmpty();
    });
}

// The copied chunks, as a worker's own ink cache loads them.
class CopiedChunks final : public InkChunkStore {
public:
    explicit CopiedChunks(const QHash<QString, std::vector<QByteArray>> &chunks) : chunks(chunks) {}
    std::optional<QString> put(const std::vector<QByteArray> &) override { return std::nullopt; }
    std::optional<std::vector<QByteArray>> get(const QString &resourceId) override
    {
        const auto found = chunks.constFind(resourceId);
        if (found == chunks.constEnd())
            return std::nullopt;
        return *found;
    }

private:
    const QHash<QString, std::vector<QByteArray>> &chunks;
};

// A renderer over an ink cache of its own, loaded from a copy; one for each drawing, so that
// drawings of the same copy can run at once.
class WorkerDrawing {
public:
    explicit WorkerDrawing(const WorkerPage &input);
    // Makes the outlines of the strokes that meet the area (the whole page when none is given)
    // first, a few at a time, as they are most of the work: a drawing that goes stale or a
    // cache that closes meanwhile does not wait for the rest. False when stopped.
    bool outlineAhead(const std::optional<QRectF> &area, const std::function<bool()> &stopped);

    const WorkerPage &input;

private:
    CopiedChunks chunks;
    PaperInkCache inkCache;

public:
    PaperRenderer renderer;
};

} // namespace

// The page, its ink, its pictures and the heights of its text boxes. Qt's shared data counts its
// users atomically, so the copies may go to another thread; nothing of the window's is touched
// there. Once made it is only read, by any number of drawings at once.
struct WorkerPage {
    PaperPage page;
    QHash<QString, std::vector<QByteArray>> chunks;
    bool loadsPictures = false;
    QHash<QString, QImage> pictures;
    bool measuresText = false;
    // By the boxes of the copied page, which stay where they are while the workers draw.
    QHash<const PaperTextBox *, double> textHeights;
};

struct WorkerDelivery {
    QMutex mutex;
    // Null once the cache is gone.
    QObject *receiver = nullptr;
    std::atomic<bool> closed{false};
};

namespace {

std::shared_ptr<const WorkerPage> copyForWorker(PaperRenderer &renderer, const PaperPage &page)
{
    auto input = std::make_shared<WorkerPage>();
    input->page = page;
    input->loadsPictures = bool(renderer.pictureLoader);
    const PaperInkCache &cache = *renderer.inkCache;
    const GeometryContext context = cache.geometryContext();
    // The strokes of one chunk stand together: its copy and its loaded entries are looked up
    // once for the run, not at each stroke.
    const QString *lastChunk = nullptr;
    std::vector<QByteArray> *entries = nullptr;
    const std::vector<QByteArray> *loaded = nullptr;
    for (const PaperObject &object : input->page.objects) {
        const InkStroke *stroke = std::get_if<InkStroke>(&object);
        if (const auto *shape = std::get_if<PaperShape>(&object); shape && shape->sourceInk)
            stroke = &*shape->sourceInk;
        if (stroke && !stroke->inkResource.isEmpty()) {
            // The chunk stands in the copy even when the entry cannot be read, so that the worker
            // counts it loaded, as the window's cache does.
            if (!lastChunk || !PaperInkCache::sameChunk(*lastChunk, stroke->inkResource)) {
                lastChunk = &stroke->inkResource;
                entries = &input->chunks[stroke->inkResource];
                loaded = cache.loadedChunk(stroke->inkResource);
            }
            if (!loaded || stroke->inkEntry < 0 || stroke->inkEntry >= qint64(loaded->size()))
                continue;
            if (entries->size() <= std::size_t(stroke->inkEntry))
                entries->resize(std::size_t(stroke->inkEntry) + 1);
            (*entries)[std::size_t(stroke->inkEntry)] = (*loaded)[std::size_t(stroke->inkEntry)];
        } else if (const auto *box = std::get_if<PaperTextBox>(&object); box && !box->h && context.textHeight) {
            input->measuresText = true;
            input->textHeights.insert(box, context.textHeight(*box));
        } else if (const auto *picture = std::get_if<PaperImage>(&object);
                   picture && input->loadsPictures && !input->pictures.contains(picture->resourceId)) {
            input->pictures.insert(picture->resourceId, renderer.pictureLoader(picture->resourceId));
        }
    }
    return input;
}

std::function<double(const PaperTextBox &)> copiedTextHeights(const WorkerPage &input)
{
    if (!input.measuresText)
        return {};
    return [&heights = input.textHeights](const PaperTextBox &box) { return heights.value(&box, 24.0); };
}

std::function<QImage(const QString &)> copiedPictures(const WorkerPage &input)
{
    if (!input.loadsPictures)
        return {};
    return [&pictures = input.pictures](const QString &resourceId) { return pictures.value(resourceId); };
}

// Pages with text to lay out are never given to a worker, so no text drawer is needed: an empty
// box draws nothing either way.
WorkerDrawing::WorkerDrawing(const WorkerPage &input)
    : input(input), chunks(input.chunks),
      inkCache(&chunks, std::numeric_limits<int>::max(), copiedTextHeights(input)),
      renderer(&inkCache, copiedPictures(input), {})
{
    inkCache.load(input.page);
}

bool WorkerDrawing::outlineAhead(const std::optional<QRectF> &area, const std::function<bool()> &stopped)
{
    const PaperPage &page = input.page;
    // As drawPage tests the objects it paints.
    std::optional<QRectF> test;
    if (area)
        test = area->intersected(QRectF(QPointF(0, 0), page.size)).adjusted(-1, -1, 1, 1);
    const GeometryContext context = inkCache.geometryContext();
    for (std::size_t i = 0; i < page.objects.size(); ++i) {
        if (i % 64 == 0 && stopped())
            return false;
        const auto *stroke = std::get_if<InkStroke>(&page.objects[i]);
        if (stroke && (!test || rectsTouch(objectRect(page.objects[i], context), *test)))
            inkCache.outlinePath(*stroke, page.id);
    }
    return !stopped();
}

// Hands a worker's result to the cache's thread, unless the cache has gone: it cannot go while
// this holds the lock, and once it has gone the result has nowhere to go; one sent before is
// dropped with the receiver.
template<typename Result>
void deliver(WorkerDelivery &delivery, Result &&result)
{
    const QMutexLocker lock(&delivery.mutex);
    if (!delivery.receiver)
        return;
    QMetaObject::invokeMethod(delivery.receiver, std::forward<Result>(result), Qt::QueuedConnection);
}

void closeDelivery(WorkerDelivery &delivery)
{
    {
        const QMutexLocker lock(&delivery.mutex);
        delivery.receiver = nullptr;
    }
    delivery.closed.store(true);
}

// Draws on a worker from the copy, unless stopped first, and hands the image (null when stopped)
// back to the cache's thread with the copied page's object count and top object, which a kept
// image was drawn with.
template<typename Draw, typename Arrive>
void drawOnWorker(std::shared_ptr<WorkerDelivery> delivery, std::shared_ptr<const WorkerPage> input,
                  std::optional<QRectF> area, std::function<bool()> stopped, Draw draw, Arrive arrive)
{
    drawingPool()->start([delivery = std::move(delivery), input = std::move(input), area,
                                          stopped = std::move(stopped), draw, arrive] {
        QImage image;
        {
            WorkerDrawing drawing(*input);
            if (drawing.outlineAhead(area, stopped))
                image = draw(drawing.renderer, input->page);
        }
        const std::vector<PaperObject> &objects = input->page.objects;
        const QString topId = objects.empty() ? QString() : objects.back().id();
        deliver(*delivery, [arrive, image, count = qsizetype(objects.size()), topId] { arrive(image, count, topId); });
    });
}

} // namespace

Q_GLOBAL_STATIC(QThreadPool, drawings)

QThreadPool *drawingPool()
{
    return drawings();
}

size_t qHash(const TileKey &key, size_t seed)
{
    return qHashMulti(seed, key.pageId, key.level, key.column, key.row);
}

PageLayout layoutPages(const std::vector<PaperPage> &pages, double margin)
{
    PageLayout layout;
    double widest = 0;
    for (const PaperPage &page : pages)
        widest = std::max(widest, page.size.width());
    double y = margin;
    for (const PaperPage &page : pages) {
        layout.pageRects.emplace_back(margin + (widest - page.size.width()) / 2, y, page.size.width(),
                                      page.size.height());
        layout.pageIds.append(page.id);
        y += page.size.height() + margin;
    }
    layout.size = QSizeF(2 * margin + widest, y);
    return layout;
}

double clampZoom(double zoom)
{
    if (std::isnan(zoom))
        return 0.25;
    return std::min(std::max(zoom, 0.25), 4.0);
}

double fitWidthZoom(const PageLayout &layout, double viewportWidth)
{
    return clampZoom(viewportWidth / std::max(layout.size.width(), 1.0));
}

std::pair<int, int> visiblePages(const PageLayout &layout, const QRectF &rect)
{
    int first = -1;
    int last = -1;
    for (int i = 0; i < int(layout.pageRects.size()); ++i) {
        if (!layout.pageRects[size_t(i)].intersects(rect))
            continue;
        if (first < 0)
            first = i;
        last = i;
    }
    if (first < 0)
        return {0, 0};
    return {first, last + 1};
}

std::pair<int, int> visiblePagesWithMargin(const PageLayout &layout, const QRectF &rect)
{
    const auto [first, end] = visiblePages(layout, rect);
    if (first == end)
        return {0, 0};
    return {std::max(first - 1, 0), std::min(end + 1, int(layout.pageRects.size()))};
}

int tileLevel(double zoom)
{
    const double z = clampZoom(zoom);
    return std::clamp(int(std::ceil(std::log2(z))), -2, 2);
}

double tileSide(int level)
{
    return std::ldexp(512.0, -level);
}

std::vector<TileKey> pageTiles(const PaperPage &page, const QRectF &visible, double zoom)
{
    const int level = tileLevel(zoom);
    const double side = tileSide(level);
    const QRectF area = visible.intersected(QRectF(QPointF(0, 0), page.size));
    std::vector<TileKey> keys;
    if (area.isEmpty())
        return keys;
    const int firstColumn = int(std::floor(area.left() / side));
    const int lastColumn = int(std::floor((area.right() - 0.001) / side));
    const int firstRow = int(std::floor(area.top() / side));
    const int lastRow = int(std::floor((area.bottom() - 0.001) / side));
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column)
            keys.push_back(TileKey{page.id, level, column, row});
    return keys;
}

QRectF tileRect(const TileKey &key)
{
    const double side = tileSide(key.level);
    return QRectF(key.column * side, key.row * side, side, side);
}

TileCache::TileCache(PaperRenderer *renderer, double devicePixelRatio, qint64 budget)
    : m_renderer(renderer), m_devicePixelRatio(devicePixelRatio), m_budget(budget),
      m_delivery(std::make_shared<WorkerDelivery>()), m_receiver(std::make_unique<QObject>())
{
    m_delivery->receiver = m_receiver.get();
}

TileCache::~TileCache()
{
    closeDelivery(*m_delivery);
    // Takes the images already sent along with it, unseen.
    m_receiver.reset();
}

QImage TileCache::tile(const TileKey &key, const PaperPage &page)
{
    return render(key, page, m_generation);
}

QImage TileCache::cached(const TileKey &key)
{
    return useEntry(m_tiles, m_clock, key);
}

QImage TileCache::render(const TileKey &key, const PaperPage &page, int generation)
{
    QImage image = cached(key);
    if (!image.isNull())
        return image;
    const bool complete = chunksComplete(m_renderer, page);
    if (complete && paintOver(key, page, generation, image)) {
        store(key, image, generation);
        noteObjects(key, page);
        return image;
    }
    image = drawTile(*m_renderer, key, page, m_devicePixelRatio);
    if (!image.isNull() && complete) {
        store(key, image, generation);
        noteObjects(key, page);
    }
    return image;
}

QImage TileCache::request(const TileKey &key, const PaperPage &page)
{
    QImage image = cached(key);
    if (!image.isNull() || m_inFlight.contains(key))
        return image;
    const bool complete = chunksComplete(m_renderer, page);
    if (!complete || qsizetype(page.objects.size()) < workerObjects || !workerCanDraw(*m_renderer, page))
        return render(key, page, m_generation);
    // Objects put on top of a former image are few to paint.
    if (paintOver(key, page, m_generation, image)) {
        store(key, image, page, m_generation);
        return image;
    }
    if (m_inFlight.size() < maxDrawings)
        startDrawing(key, page);
    return {};
}

QImage TileCache::paperOnly(const TileKey &key, const PaperPage &page) const
{
    return drawTile(*m_renderer, key, page, m_devicePixelRatio, false);
}

void TileCache::startDrawing(const TileKey &key, const PaperPage &page)
{
    std::shared_ptr<const WorkerPage> &copy = m_copies[page.id];
    if (!copy)
        copy = copyForWorker(*m_renderer, page);
    const InFlight flight{++m_lastTicket, false, std::make_shared<std::atomic<bool>>(false)};
    m_inFlight.insert(key, flight);
    drawOnWorker(
        m_delivery, copy, tileRect(key),
        [delivery = m_delivery, cancel = flight.cancel] {
            return delivery->closed.load(std::memory_order_relaxed) || cancel->load(std::memory_order_relaxed);
        },
        [key, ratio = m_devicePixelRatio](PaperRenderer &renderer, const PaperPage &drawn) {
            return drawTile(renderer, key, drawn, ratio);
        },
        [cache = this, key, ticket = flight.ticket, shows = std::shared_ptr<const PaperPage>(copy, &copy->page)](
            const QImage &image, qsizetype objects, const QString &topId) {
            cache->arrived(key, ticket, image, objects, topId, shows);
        });
}

void TileCache::arrived(const TileKey &key, quint64 ticket, const QImage &image, qsizetype objects,
                        const QString &topId, const std::shared_ptr<const PaperPage> &shows)
{
    const auto found = m_inFlight.find(key);
    if (found == m_inFlight.end() || found->ticket != ticket)
        return;
    const InFlight flight = *found;
    m_inFlight.erase(found);
    if (flight.stale) {
        ++m_staleDropped;
        // Newer than any former image of the tile, so it stands in until the fresh one comes;
        // but not for a page the cache let go.
        if (!image.isNull() && !flight.pageLetGo)
            putStandIn(key, image, objects, topId, objects + flight.addedSince, flight.onTopOnly, shows);
    } else if (!image.isNull()) {
        // No change reached the tile since the copy was made, so it shows the page as it is.
        putEntry(m_tiles, m_totalBytes, m_clock, key, image);
        if (const auto stored = m_tiles.find(key); stored != m_tiles.end()) {
            stored->objects = objects;
            stored->topId = topId;
            stored->shows = shows;
        }
        evictOldest(m_tiles, m_totalBytes, m_budget, key);
        dropStandIn(key);
        trimStandIns();
        ++m_drawnOnWorker;
    }
    if (onSettled)
        onSettled(key);
}

bool TileCache::paintOver(const TileKey &key, const PaperPage &page, int generation, QImage &image)
{
    const auto found = m_underlays.find(key);
    if (found == m_underlays.end())
        return false;
    const Underlay underlay = std::move(*found);
    m_underlays.erase(found);
    // Any change since would have invalidated, so the generation says the page is the one the
    // tile was kept for; the count and the top object make sure of it.
    if (underlay.generation != generation || page.id != key.pageId || qsizetype(page.objects.size()) != underlay.expected)
        return false;
    if (underlay.base > 0 && page.objects[size_t(underlay.base - 1)].id() != underlay.topId)
        return false;
    image = underlay.image;
    paintObjectsOver(key, page, underlay.base, image);
    ++m_paintedOver;
    return true;
}

void TileCache::paintObjectsOver(const TileKey &key, const PaperPage &page, qsizetype firstObject, QImage &image) const
{
    // Painted as render paints a new image: at ratio 1 under the same scale, the ratio set after.
    image.setDevicePixelRatio(1);
    const QRectF rect = tileRect(key);
    const double side = rect.width();
    const int px = image.width();
    {
        QPainter painter(&image);
        painter.scale(px / side, px / side);
        painter.translate(-rect.left(), -rect.top());
        m_renderer->drawObjectsFrom(page, painter, rect, size_t(firstObject));
    }
    image.setDevicePixelRatio(m_devicePixelRatio);
}

QImage TileCache::standIn(const TileKey &key, const PaperPage &page)
{
    const auto found = m_standIns.find(key);
    if (found == m_standIns.end() || page.id != key.pageId)
        return {};
    found->lastUse = ++m_standInClock;
    const qsizetype count = qsizetype(page.objects.size());
    if (found->exact) {
        if (count == found->expected &&
            !(found->base > 0 && (found->base > count || page.objects[size_t(found->base - 1)].id() != found->topId))) {
            if (found->base < count) {
                // Painted once and kept so, so that each paint while the strokes come paints only
                // the ones that came since the last.
                m_standInBytes -= found->image.sizeInBytes();
                paintObjectsOver(key, page, found->base, found->image);
                m_standInBytes += found->image.sizeInBytes();
                // There the image no longer shows the page it was drawn of: an undo that takes
                // these objects away must draw their place again.
                const GeometryContext context =
                    m_renderer->inkCache ? m_renderer->inkCache->geometryContext() : GeometryContext();
                for (qsizetype i = found->base; i < count; ++i)
                    found->paintedSince.append(objectRect(page.objects[size_t(i)], context));
                found->base = count;
                found->topId = page.objects.back().id();
            }
            return found->image;
        }
        // Not the page the changes since lead to: what differs is drawn again below.
        found->exact = false;
    }
    if (!mend(*found, key, page)) {
        // Better the paper alone than ink the page may no longer hold.
        dropStandIn(key);
        return {};
    }
    return found->image;
}

bool TileCache::mend(StandIn &shown, const TileKey &key, const PaperPage &page)
{
    if (!shown.shows || !chunksComplete(m_renderer, page))
        return false;
    const std::optional<QList<QRectF>> differ = differences(shown.shows, page);
    if (!differ)
        return false;
    // As invalidate finds the tiles a damage reaches.
    const QRectF grown = tileRect(key).adjusted(-1, -1, 1, 1);
    QList<QRectF> areas;
    const auto take = [&](const QList<QRectF> &list) {
        for (const QRectF &rect : list)
            if (rectsTouch(rect, grown))
                areas.append(rect);
    };
    take(*differ);
    take(shown.paintedSince);
    if (!areas.isEmpty()) {
        const QImage mended = redrawAreas(key, page, shown.image, areas);
        if (mended.isNull())
            return false;
        m_standInBytes += mended.sizeInBytes() - shown.image.sizeInBytes();
        shown.image = mended;
        ++m_mended;
    }
    // The image is the page as it is now; it still differs from the one it was drawn of there.
    shown.paintedSince = areas;
    const qsizetype count = qsizetype(page.objects.size());
    shown.base = count;
    shown.expected = count;
    shown.topId = page.objects.empty() ? QString() : page.objects.back().id();
    shown.exact = true;
    return true;
}

std::optional<QList<QRectF>> TileCache::differences(const std::shared_ptr<const PaperPage> &shown,
                                                    const PaperPage &page)
{
    const qsizetype count = qsizetype(page.objects.size());
    const QString topId = page.objects.empty() ? QString() : page.objects.back().id();
    QList<Differences> &known = m_differences[page.id];
    for (const Differences &found : std::as_const(known))
        if (found.shown == shown && found.objects == count && found.topId == topId)
            return found.areas;
    // Text is drawn past its box where no text drawer lays it out.
    const auto holdsText = [](const PaperPage &drawn) {
        return std::any_of(drawn.objects.begin(), drawn.objects.end(), [](const PaperObject &object) {
            const auto *box = std::get_if<PaperTextBox>(&object);
            return box && !textBoxPlainText(*box).isEmpty();
        });
    };
    std::optional<QList<QRectF>> areas;
    // A change of the paper's colour or template leaves no areas to name.
    if (samePageAttributes(*shown, page) && !holdsText(*shown) && !holdsText(page))
        areas = changedAreas(shown->objects, page.objects,
                             m_renderer->inkCache ? m_renderer->inkCache->geometryContext() : GeometryContext());
    // Most stand-ins of a page show one copy a worker drew from; a few more are a kept tile's.
    if (known.size() >= 4)
        known.removeFirst();
    known.append(Differences{shown, count, topId, areas});
    return areas;
}

std::shared_ptr<const PaperPage> TileCache::snapshotOf(const PaperPage &page) const
{
    // Copying a page of thousands of objects for every tile kept after a change would cost more
    // than the rare stand-in it serves; the copy workers draw from is at hand until the page
    // changes, and is the page as it is.
    const auto copy = m_copies.constFind(page.id);
    if (copy == m_copies.constEnd() || qsizetype((*copy)->page.objects.size()) != qsizetype(page.objects.size()))
        return {};
    return std::shared_ptr<const PaperPage>(*copy, &(*copy)->page);
}

QImage TileCache::redrawAreas(const TileKey &key, const PaperPage &page, const QImage &image,
                              const QList<QRectF> &areas) const
{
    const int px = int(std::lround(m_devicePixelRatio * 512));
    if (image.width() != px || image.height() != px)
        return {};
    const QRectF rect = tileRect(key);
    const double scale = px / rect.width();
    // Each area grown by the point the drawing's own test adds, then out to whole pixels and one
    // more for the antialiased edges, so that every pixel a change can reach is drawn again from
    // nothing and the rest keep what they had.
    QRegion region;
    for (const QRectF &changed : areas) {
        const QRectF area = changed.adjusted(-1, -1, 1, 1).translated(-rect.topLeft());
        const int left = int(std::floor(area.left() * scale)) - 1;
        const int top = int(std::floor(area.top() * scale)) - 1;
        const int right = int(std::ceil(area.right() * scale)) + 1;
        const int bottom = int(std::ceil(area.bottom() * scale)) + 1;
        region += QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(QRect(0, 0, px, px));
    }
    if (region.isEmpty())
        return image;
    QImage out = image.copy();
    // The tile is drawn again under its own transform and clip, as whole, but with only the
    // objects that meet the areas (a few pixels wider), and the areas are taken from it: drawn
    // under a clip of their own, the pixels along its edges can come out a step off.
    QImage scratch(px, px, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull() || scratch.isNull())
        return {};
    scratch.fill(Qt::transparent);
    QList<QRectF> wider;
    for (const QRect &part : region)
        wider.append(QRectF(QPointF(part.left() - 3, part.top() - 3) / scale,
                            QSizeF(part.width() + 6, part.height() + 6) / scale)
                         .translated(rect.topLeft()));
    {
        QPainter painter(&scratch);
        painter.scale(scale, scale);
        painter.translate(-rect.left(), -rect.top());
        m_renderer->drawPageParts(page, painter, rect, wider);
    }
    out.setDevicePixelRatio(1);
    {
        QPainter into(&out);
        into.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &part : region)
            into.drawImage(part, scratch, part);
    }
    out.setDevicePixelRatio(m_devicePixelRatio);
    return out;
}

void TileCache::putStandIn(const TileKey &key, const QImage &image, qsizetype base, const QString &topId,
                           qsizetype expected, bool exact, std::shared_ptr<const PaperPage> shows)
{
    dropStandIn(key);
    m_standIns.insert(key, StandIn{image, base, topId, expected, exact && base >= 0, ++m_standInClock,
                                   std::move(shows), {}});
    m_standInBytes += image.sizeInBytes();
    trimStandIns();
}

void TileCache::dropStandIn(const TileKey &key)
{
    const auto found = m_standIns.find(key);
    if (found == m_standIns.end())
        return;
    m_standInBytes -= found->image.sizeInBytes();
    m_standIns.erase(found);
}

void TileCache::trimStandIns()
{
    while (!m_standIns.isEmpty() && m_totalBytes + m_standInBytes > m_budget) {
        auto oldest = m_standIns.begin();
        for (auto it = m_standIns.begin(); it != m_standIns.end(); ++it)
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        m_standInBytes -= oldest->image.sizeInBytes();
        m_standIns.erase(oldest);
    }
}

void TileCache::noteObjects(const TileKey &key, const PaperPage &page)
{
    const auto found = m_tiles.find(key);
    if (found == m_tiles.end())
        return;
    found->objects = qsizetype(page.objects.size());
    found->topId = page.objects.empty() ? QString() : page.objects.back().id();
    found->shows = snapshotOf(page);
}

void TileCache::store(const TileKey &key, const QImage &image, int generation)
{
    if (generation != m_generation)
        return;
    putEntry(m_tiles, m_totalBytes, m_clock, key, image);
    evictOldest(m_tiles, m_totalBytes, m_budget, key);
    dropStandIn(key);
    trimStandIns();
}

void TileCache::store(const TileKey &key, const QImage &image, const PaperPage &page, int generation)
{
    store(key, image, generation);
    noteObjects(key, page);
}

std::vector<TileKey> TileCache::invalidate(const PaperDamage &damage, const QHash<QString, qsizetype> &addedOnTop)
{
    ++m_generation;
    // Kept tiles serve only the change right after them.
    m_underlays.clear();
    const QList<QString> damagedPages = damage.pageIds();
    for (const QString &pageId : damagedPages) {
        m_copies.remove(pageId);
        m_differences.remove(pageId);
    }
    // How many objects the change put on top of the page, or -1 for any other change of it.
    const auto addedTo = [&](const QString &pageId) -> qsizetype {
        if (!damagedPages.contains(pageId))
            return 0;
        const auto added = addedOnTop.constFind(pageId);
        if (added == addedOnTop.constEnd() || *added <= 0 || damage.wholePages.contains(pageId))
            return -1;
        return *added;
    };
    // A stand-in follows every change of its page, reaching its tile or not: the objects it
    // shows are counted from the bottom of the page.
    for (auto it = m_standIns.begin(); it != m_standIns.end(); ++it) {
        const qsizetype added = addedTo(it.key().pageId);
        if (added < 0)
            it->exact = false;
        else
            it->expected += added;
    }
    std::vector<TileKey> removed;
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        const QRectF grown = tileRect(it.key()).adjusted(-1, -1, 1, 1);
        if (damage.touches(it.key().pageId, grown)) {
            m_totalBytes -= it->byteCount;
            removed.push_back(it.key());
            const qsizetype added = addedTo(it.key().pageId);
            if (added > 0 && it->objects >= 0)
                m_underlays.insert(it.key(), Underlay{it->image, it->objects, it->topId, it->objects + added,
                                                      m_generation});
            // The kept image shows until the tile is there again, whether painted over or drawn.
            dropStandIn(it.key());
            m_standIns.insert(it.key(), StandIn{it->image, it->objects, it->topId,
                                                it->objects + std::max<qsizetype>(added, 0),
                                                added > 0 && it->objects >= 0, ++m_standInClock, it->shows, {}});
            m_standInBytes += it->image.sizeInBytes();
            it = m_tiles.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it) {
        const qsizetype added = addedTo(it.key().pageId);
        if (added < 0)
            it->onTopOnly = false;
        else
            it->addedSince += added;
        if (!it->stale && damage.touches(it.key().pageId, tileRect(it.key()).adjusted(-1, -1, 1, 1))) {
            it->stale = true;
            // A tile with an image to show meanwhile need not wait for this drawing; one without
            // any lets it finish, to show it with the change painted over until the fresh one.
            const auto shown = m_standIns.constFind(it.key());
            if (shown != m_standIns.constEnd() && shown->exact)
                it->cancel->store(true);
        }
    }
    trimStandIns();
    return removed;
}

void TileCache::retain(const QSet<QString> &pageIds)
{
    for (auto it = m_copies.begin(); it != m_copies.end();)
        it = pageIds.contains(it.key()) ? std::next(it) : m_copies.erase(it);
    for (auto it = m_differences.begin(); it != m_differences.end();)
        it = pageIds.contains(it.key()) ? std::next(it) : m_differences.erase(it);
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it) {
        if (!pageIds.contains(it.key().pageId))
            it->pageLetGo = true;
        if (!it->stale && !pageIds.contains(it.key().pageId)) {
            it->stale = true;
            it->cancel->store(true);
        }
    }
    for (auto it = m_underlays.begin(); it != m_underlays.end();) {
        if (pageIds.contains(it.key().pageId))
            ++it;
        else
            it = m_underlays.erase(it);
    }
    for (auto it = m_standIns.begin(); it != m_standIns.end();) {
        if (pageIds.contains(it.key().pageId)) {
            ++it;
        } else {
            m_standInBytes -= it->image.sizeInBytes();
            it = m_standIns.erase(it);
        }
    }
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (pageIds.contains(it.key().pageId)) {
            ++it;
        } else {
            m_totalBytes -= it->byteCount;
            it = m_tiles.erase(it);
        }
    }
}

QSize thumbnailSize(const QSizeF &pageSize, double devicePixelRatio)
{
    const double width = std::max(pageSize.width(), 1.0);
    const double height = std::max(pageSize.height(), 1.0);
    const double scale = std::min(ThumbnailCache::maxWidth / width, ThumbnailCache::maxHeight / height);
    return QSize(std::max(int(std::lround(scale * width * devicePixelRatio)), 1),
                 std::max(int(std::lround(scale * pageSize.height() * devicePixelRatio)), 1));
}

ThumbnailCache::ThumbnailCache(PaperRenderer *renderer, double devicePixelRatio, qint64 budget)
    : m_delivery(std::make_shared<WorkerDelivery>()), m_receiver(std::make_unique<QObject>()), m_renderer(renderer),
      m_devicePixelRatio(devicePixelRatio), m_budget(budget)
{
    m_delivery->receiver = m_receiver.get();
}

ThumbnailCache::~ThumbnailCache()
{
    closeDelivery(*m_delivery);
    // Takes the pictures already sent along with it, unseen.
    m_receiver.reset();
}

QImage ThumbnailCache::readyNow(const PaperPage &page, bool &complete)
{
    QImage image = useEntry(m_thumbnails, m_clock, page.id);
    if (!image.isNull())
        return image;
    complete = chunksComplete(m_renderer, page);
    if (complete && paintOver(page, image))
        keep(page.id, image, page);
    return image;
}

QImage ThumbnailCache::thumbnail(const PaperPage &page)
{
    bool complete = true;
    QImage image = readyNow(page, complete);
    if (!image.isNull())
        return image;
    m_underlays.remove(page.id);
    image = drawThumbnail(*m_renderer, page, m_devicePixelRatio);
    if (!image.isNull() && complete)
        keep(page.id, image, page);
    return image;
}

bool ThumbnailCache::workerCanDraw(const PaperPage &page) const
{
    return paper::workerCanDraw(*m_renderer, page);
}

QImage ThumbnailCache::request(const PaperPage &page)
{
    bool complete = true;
    const QImage image = readyNow(page, complete);
    if (!image.isNull())
        return image;
    if (!complete || !workerCanDraw(page))
        return thumbnail(page);
    const auto running = m_inFlight.find(page.id);
    if (running != m_inFlight.end()) {
        running->askedAgain = true;
        return {};
    }
    m_waiting.removeAll(page.id);
    if (currentPage && m_inFlight.size() >= maxDrawings) {
        m_waiting.append(page.id);
        while (m_waiting.size() > maxWaiting)
            m_waiting.removeFirst();
        return {};
    }
    m_underlays.remove(page.id);
    startDrawing(page);
    return {};
}

void ThumbnailCache::startWaiting()
{
    while (m_inFlight.size() < maxDrawings && !m_waiting.isEmpty() && currentPage) {
        const QString pageId = m_waiting.takeLast();
        const PaperPage *page = currentPage(pageId);
        if (page && !request(*page).isNull() && onReady)
            onReady(pageId);
    }
}

void ThumbnailCache::startDrawing(const PaperPage &page)
{
    const quint64 stamp = m_stamps.value(page.id);
    m_inFlight.insert(page.id, InFlight{stamp, false});
    drawOnWorker(
        m_delivery, copyForWorker(*m_renderer, page), std::nullopt,
        [delivery = m_delivery] { return delivery->closed.load(std::memory_order_relaxed); },
        [ratio = m_devicePixelRatio](PaperRenderer &renderer, const PaperPage &drawn) {
            return drawThumbnail(renderer, drawn, ratio);
        },
        [cache = this, pageId = page.id, stamp](const QImage &image, qsizetype objects, const QString &topId) {
            cache->arrived(pageId, stamp, image, objects, topId);
        });
}

void ThumbnailCache::arrived(const QString &pageId, quint64 stamp, const QImage &image, qsizetype objects,
                             const QString &topId)
{
    const auto found = m_inFlight.find(pageId);
    if (found == m_inFlight.end() || found->stamp != stamp)
        return;
    const InFlight flight = *found;
    m_inFlight.erase(found);
    if (image.isNull()) {
        startWaiting();
        return;
    }
    if (m_stamps.value(pageId) == stamp) {
        keep(pageId, image, objects, topId);
        ++m_drawnOnWorker;
        if (onReady)
            onReady(pageId);
        startWaiting();
        return;
    }
    ++m_staleDropped;
    // Changes that only put objects on top of the page leave the picture to be painted over.
    if (flight.onTopOnly && flight.addedSince > 0 && !m_thumbnails.contains(pageId))
        m_underlays.insert(pageId, Underlay{image, objects, topId, objects + flight.addedSince, ++m_clock});
    // The page asked for again goes first: it was asked for before any page waiting.
    if (flight.askedAgain && currentPage) {
        const PaperPage *page = currentPage(pageId);
        if (page && !request(*page).isNull() && onReady)
            onReady(pageId);
    }
    startWaiting();
}

bool ThumbnailCache::paintOver(const PaperPage &page, QImage &image)
{
    const auto found = m_underlays.find(page.id);
    if (found == m_underlays.end())
        return false;
    const Underlay underlay = std::move(*found);
    m_underlays.erase(found);
    // Every change of the page since came through invalidate, which kept the underlay only for
    // objects added on top; the count, the top object it was drawn with and the size make sure.
    if (qsizetype(page.objects.size()) != underlay.expected || underlay.base > underlay.expected)
        return false;
    if (underlay.base > 0 && page.objects[size_t(underlay.base - 1)].id() != underlay.topId)
        return false;
    if (underlay.image.size() != thumbnailSize(page.size, m_devicePixelRatio))
        return false;
    image = underlay.image;
    // Painted as a new picture is: at ratio 1 under the same scale, the ratio set after.
    image.setDevicePixelRatio(1);
    const double scale = std::min(maxWidth / std::max(page.size.width(), 1.0),
                                  maxHeight / std::max(page.size.height(), 1.0));
    {
        QPainter painter(&image);
        painter.scale(scale * m_devicePixelRatio, scale * m_devicePixelRatio);
        m_renderer->drawObjectsFrom(page, painter, QRectF(QPointF(0, 0), page.size), size_t(underlay.base));
    }
    image.setDevicePixelRatio(m_devicePixelRatio);
    ++m_paintedOver;
    return true;
}

void ThumbnailCache::keep(const QString &pageId, const QImage &image, const PaperPage &page)
{
    keep(pageId, image, qsizetype(page.objects.size()), page.objects.empty() ? QString() : page.objects.back().id());
}

void ThumbnailCache::keep(const QString &pageId, const QImage &image, qsizetype objects, const QString &topId)
{
    putEntry(m_thumbnails, m_totalBytes, m_clock, pageId, image);
    if (const auto stored = m_thumbnails.find(pageId); stored != m_thumbnails.end()) {
        stored->objects = objects;
        stored->topId = topId;
    }
    evictOldest(m_thumbnails, m_totalBytes, m_budget, pageId);
}

void ThumbnailCache::invalidate(const PaperDamage &damage, const QHash<QString, qsizetype> &addedOnTop)
{
    for (const QString &pageId : damage.pageIds()) {
        const qsizetype added = addedOnTop.value(pageId, 0);
        const bool onTop = added > 0 && !damage.wholePages.contains(pageId);
        m_stamps.insert(pageId, ++m_lastStamp);
        if (const auto running = m_inFlight.find(pageId); running != m_inFlight.end()) {
            running->onTopOnly = running->onTopOnly && onTop;
            running->addedSince += added;
        }
        const auto found = m_thumbnails.constFind(pageId);
        if (found != m_thumbnails.constEnd()) {
            if (onTop && found->objects >= 0)
                m_underlays.insert(pageId, Underlay{found->image, found->objects, found->topId,
                                                    found->objects + added, ++m_clock});
            else
                m_underlays.remove(pageId);
            m_totalBytes -= found->byteCount;
            m_thumbnails.erase(found);
            continue;
        }
        const auto kept = m_underlays.find(pageId);
        if (kept == m_underlays.end())
            continue;
        if (onTop)
            kept->expected += added;
        else
            m_underlays.erase(kept);
    }
    while (m_underlays.size() > maxUnderlays) {
        auto oldest = m_underlays.begin();
        for (auto it = m_underlays.begin(); it != m_underlays.end(); ++it) {
            if (it->made < oldest->made)
                oldest = it;
        }
        m_underlays.erase(oldest);
    }
}

} // namespace velm::paper
