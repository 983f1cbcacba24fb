#pragma once

#include "paper/model/brushes.h"
#include "paper/model/paper.h"
#include "paper/model/storage.h"

#include <QHash>
#include <QPainterPath>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The decoded ink of one open Paper Note: the ink chunks its pages need, a bounded number of
// them kept, the chunks that could not be had, and the points and brush outlines of strokes by
// stroke id. Used by one thread at a time (the window's, or a worker's own cache over copies); no
// locks.
namespace velm::paper {

class PaperInkCache {
public:
    // The store is not owned and must outlive the cache. capacity bounds the chunks kept that
    // no page being loaded or retained needs: those are never evicted, or a page with many
    // chunks would lose its own first ones before they were drawn.
    PaperInkCache(InkChunkStore *store, int capacity, std::function<double(const PaperTextBox &)> textHeight = {});

    // Loads the chunks the page needs and answers those of its chunks that are unavailable
    // afterwards. Without retry, a chunk that failed before is not asked for again.
    QSet<QString> load(const PaperPage &page, bool retry = false);
    // The page's chunks that are not loaded, failed ones included.
    QSet<QString> missingChunks(const PaperPage &page) const;
    QSet<QString> unavailableAmong(const QSet<QString> &ids) const;
    bool isUnavailable(const InkStroke &stroke) const;

    // Never loads and never caches.
    std::optional<Points> decodedPoints(const InkStroke &stroke) const;
    // Cached by stroke id; the first answer stays until retainPages drops its page.
    std::optional<Points> points(const InkStroke &stroke, const QString &pageId);
    std::optional<StrokeOutline> outline(const InkStroke &stroke, const QString &pageId);
    // The outline as the path a painter fills, kept beside it: a page is drawn again at every
    // tile, and copying the polygons and building the path for each stroke each time cost
    // more than the filling.
    struct OutlinePath {
        QPainterPath path;
        double opacity = 1;
        int blend = 0;
    };
    std::optional<OutlinePath> outlinePath(const InkStroke &stroke, const QString &pageId);
    static QString outlineKey(const InkStroke &stroke);

    // Forgets the points and outlines of strokes of other pages; the chunks these pages refer
    // to are kept from eviction until the next call.
    void retainPages(const QSet<QString> &pageIds);

    // Reads only what is loaded; the cache must outlive it.
    GeometryContext geometryContext() const;

    // Resource ids of the loaded chunks, least recently loaded first.
    QList<QString> loadedChunks() const { return recentChunks; }
    // The entries of a loaded chunk, or null; valid until the next load.
    const std::vector<QByteArray> *loadedChunk(const QString &resourceId) const;

    // Ids shared by copying, as a page read from its text shares them, are one id: told apart
    // without reading them through.
    static bool sameChunk(const QString &a, const QString &b)
    {
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    }

private:
    // The page's chunk references in the order the page first names them.
    static QList<QString> chunkReferences(const PaperPage &page);
    void evictBeyondCapacity(const QSet<QString> &keep);

    InkChunkStore *store;
    int capacity;
    std::function<double(const PaperTextBox &)> textHeight;
    QHash<QString, Points> pointsByStroke;
    QHash<QString, StrokeOutline> outlines;
    QHash<QString, OutlinePath> paths;
    QHash<QString, QString> outlineStrokes;
    QHash<QString, QString> strokePages;
    QHash<QString, std::vector<QByteArray>> chunks;
    QList<QString> recentChunks;
    QSet<QString> unavailable;
    // The chunks each loaded page referred to at its last load, and the pages the last
    // retainPages kept (none before the first call).
    QHash<QString, QList<QString>> pageChunks;
    std::optional<QSet<QString>> retained;
};

} // namespace velm::paper
