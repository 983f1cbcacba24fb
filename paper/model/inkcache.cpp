/*
 * Turns ink strokes into points, outlines and paths, keeping the result of each stage. load
 * fetches a page's chunks from the store; points, outline and outlinePath then work from what is
 * loaded, each building on the one before. Their results are found by stroke id without comparing
 * the ink, so an id must keep standing for the same points. retainPages drops the stroke results
 * of other pages, while chunks are evicted during load.
 */
#include "paper/model/inkcache.h"

#include "paper/model/drawing.h"

#include <exception>

namespace velm::paper {

PaperInkCache::PaperInkCache(InkChunkStore *store, int capacity,
                             std::function<double(const PaperTextBox &)> textHeight)
    : store(store), capacity(capacity), textHeight(std::move(textHeight))
{
}

// Ids come in order of first use: strokes naming A, A, B, A give A, B, the last A being caught by
// seen. An empty id means inline points.
QList<QString> PaperInkCache::chunkReferences(const PaperPage &page)
{
    QList<QString> ids;
    QSet<QString> seen;
    auto add = [&](const QString &id) {
        // The strokes of one chunk stand together: the one named last is not looked up again.
        if (id.isEmpty() || (!ids.isEmpty() && sameChunk(ids.constLast(), id)))
            return;
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    };
    for (const PaperObject &object : page.objects) {
        if (const auto *stroke = std::get_if<InkStroke>(&object))
            add(stroke->inkResource);
        else if (const auto *shape = std::get_if<PaperShape>(&object); shape && shape->sourceInk)
            add(shape->sourceInk->inkResource);
    }
    return ids;
}

QSet<QString> PaperInkCache::missingChunks(const PaperPage &page) const
{
    QSet<QString> out;
    for (const QString &id : chunkReferences(page))
        if (!chunks.contains(id))
            out.insert(id);
    return out;
}

QSet<QString> PaperInkCache::load(const PaperPage &page, bool retry)
{
    const QList<QString> references = chunkReferences(page);
    // Recorded before any fetch, so that loading another page can spare these chunks while this
    // page is retained.
    pageChunks.insert(page.id, references);
    QSet<QString> keep(references.begin(), references.end());
    if (retained) {
        for (const QString &pageId : *retained)
            for (const QString &id : pageChunks.value(pageId))
                keep.insert(id);
    }

    QSet<QString> result;
    for (const QString &id : references) {
        // A chunk already held isn't moved in recentChunks, so eviction follows the order of
        // loading, not of use.
        if (chunks.contains(id))
            continue;
        if (!retry && unavailable.contains(id)) {
            result.insert(id);
            continue;
        }
        std::optional<std::vector<QByteArray>> answer;
        if (store) {
            try {
                answer = store->get(id);
            } catch (const std::exception &) {
                // A store that throws counts as giving no answer, and the remaining chunks are
                // still tried.
                answer.reset();
            }
        }
        if (!answer) {
            unavailable.insert(id);
            result.insert(id);
            continue;
        }
        chunks.insert(id, std::move(*answer));
        recentChunks.removeAll(id);
        recentChunks.append(id);
        unavailable.remove(id);
        evictBeyondCapacity(keep);
    }
    return result;
}

// Drops the earliest loaded chunks first but never one in keep, so the cache may stay over
// capacity. With capacity 2, chunks A, B, C and keep holding A and C, A is passed over, B goes and
// the loop ends. Points already decoded from a dropped chunk stay cached.
void PaperInkCache::evictBeyondCapacity(const QSet<QString> &keep)
{
    qsizetype i = 0;
    while (recentChunks.size() > capacity && i < recentChunks.size()) {
        const QString id = recentChunks.at(i);
        if (keep.contains(id)) {
            ++i;
            continue;
        }
        recentChunks.removeAt(i);
        chunks.remove(id);
    }
}

QSet<QString> PaperInkCache::unavailableAmong(const QSet<QString> &ids) const
{
    QSet<QString> out;
    for (const QString &id : ids)
        if (unavailable.contains(id) && !chunks.contains(id))
            out.insert(id);
    return out;
}

// Also false for a chunk not yet asked for, whose strokes have no points either.
bool PaperInkCache::isUnavailable(const InkStroke &stroke) const
{
    return !stroke.inkResource.isEmpty() && unavailable.contains(stroke.inkResource) &&
           !chunks.contains(stroke.inkResource);
}

std::optional<Points> PaperInkCache::decodedPoints(const InkStroke &stroke) const
{
    if (stroke.inkResource.isEmpty())
        return stroke.points();
    const auto found = chunks.constFind(stroke.inkResource);
    // The sign is checked before the cast to size_t, which would turn a negative entry into a huge
    // index.
    if (found == chunks.constEnd() || stroke.inkEntry < 0 || stroke.inkEntry >= qint64(found->size()))
        return std::nullopt;
    return velm::ink::decodePoints((*found)[size_t(stroke.inkEntry)], stroke.n, stroke.ch);
}

// A failure isn't stored, so the same call can succeed once load has brought the chunk. A stroke
// without an id has no key and is decoded each time.
std::optional<Points> PaperInkCache::points(const InkStroke &stroke, const QString &pageId)
{
    if (!stroke.id)
        return decodedPoints(stroke);
    const auto found = pointsByStroke.constFind(*stroke.id);
    if (found != pointsByStroke.constEnd())
        return *found;
    auto decoded = decodedPoints(stroke);
    if (decoded) {
        pointsByStroke.insert(*stroke.id, *decoded);
        // The page of the first decoding decides when retainPages forgets the stroke; a later hit
        // under another pageId doesn't change it.
        strokePages.insert(*stroke.id, pageId);
    }
    return decoded;
}

// Seventeen significant digits tell different doubles apart, so a new width or opacity gets its
// own outline while the points are shared. The dash marks an absent opacity.
QString PaperInkCache::outlineKey(const InkStroke &stroke)
{
    return stroke.id.value_or(QString()) + QLatin1Char('|') + stroke.brush + QLatin1Char('|') +
           QString::number(stroke.width, 'g', 17) + QLatin1Char('|') +
           (stroke.opacity ? QString::number(*stroke.opacity, 'g', 17) : QStringLiteral("-"));
}

std::optional<StrokeOutline> PaperInkCache::outline(const InkStroke &stroke, const QString &pageId)
{
    const QString key = outlineKey(stroke);
    if (stroke.id) {
        const auto found = outlines.constFind(key);
        if (found != outlines.constEnd())
            return *found;
    }
    const auto pts = points(stroke, pageId);
    if (!pts)
        return std::nullopt;
    StrokeOutline result = strokeOutline(*pts, stroke.brush, stroke.width, stroke.opacity);
    if (stroke.id) {
        outlines.insert(key, result);
        // Lets retainPages find each styled variant of a stroke, as the key can't be looked up by
        // id alone.
        outlineStrokes.insert(key, *stroke.id);
    }
    return result;
}

std::optional<PaperInkCache::OutlinePath> PaperInkCache::outlinePath(const InkStroke &stroke, const QString &pageId)
{
    if (stroke.id) {
        const auto found = paths.constFind(outlineKey(stroke));
        if (found != paths.constEnd())
            return *found;
    }
    const std::optional<StrokeOutline> shape = outline(stroke, pageId);
    if (!shape)
        return std::nullopt;
    OutlinePath result{polygonsPath(shape->polygons), shape->opacity, shape->blend};
    // outline has already filed this key in outlineStrokes, through which retainPages removes the
    // path.
    if (stroke.id)
        paths.insert(outlineKey(stroke), result);
    return result;
}

void PaperInkCache::retainPages(const QSet<QString> &pageIds)
{
    retained = pageIds;
    for (auto it = pageChunks.begin(); it != pageChunks.end();) {
        if (pageIds.contains(it.key()))
            ++it;
        else
            it = pageChunks.erase(it);
    }
    QSet<QString> forgotten;
    for (auto it = strokePages.begin(); it != strokePages.end();) {
        if (pageIds.contains(it.value())) {
            ++it;
            continue;
        }
        forgotten.insert(it.key());
        pointsByStroke.remove(it.key());
        it = strokePages.erase(it);
    }
    if (forgotten.isEmpty())
        return;
    for (auto it = outlineStrokes.begin(); it != outlineStrokes.end();) {
        if (forgotten.contains(it.value())) {
            outlines.remove(it.key());
            paths.remove(it.key());
            it = outlineStrokes.erase(it);
        } else {
            ++it;
        }
    }
}

// The pointer leads into chunks, so it must not be kept across a load, which may insert or evict.
const std::vector<QByteArray> *PaperInkCache::loadedChunk(const QString &resourceId) const
{
    const auto found = chunks.constFind(resourceId);
    return found == chunks.constEnd() ? nullptr : &*found;
}

GeometryContext PaperInkCache::geometryContext() const
{
    GeometryContext context;
    // The reader looks chunks up through this pointer when called: it sees later loads, and the
    // cache must outlive the context and its copies.
    const PaperInkCache *cache = this;
    context.chunkReader = [cache](const QString &resourceId, qint64 entry) -> std::optional<QByteArray> {
        const auto found = cache->chunks.constFind(resourceId);
        if (found == cache->chunks.constEnd() || entry < 0 || entry >= qint64(found->size()))
            return std::nullopt;
        return (*found)[size_t(entry)];
    };
    context.textHeight = textHeight;
    return context;
}

} // namespace velm::paper
