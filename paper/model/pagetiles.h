#pragma once

#include "paper/model/damage.h"
#include "paper/model/drawing.h"
#include "paper/model/paper.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QObject;
class QThreadPool;

// Where the pages of a Paper Note lie in their column, which of them a viewport shows, and how
// they reach the screen: square tiles at five fixed resolution levels, cached within a byte
// budget and dropped when a change damages them, and the small pictures of the pages sidebar.
// Positions are page points; the zoom is device-independent pixels per point. GUI thread only,
// but for the tiles and thumbnails of dense pages, which workers draw from copies handed to them.
namespace velm::paper {

// The threads workers draw tiles and thumbnails on. Not Qt's global pool: the window's own
// painting hands parts of large fills and image scaling to that one and waits for them, so a
// paint would stand behind every drawing queued there.
QThreadPool *drawingPool();

// Where the drawings of workers go back to the thread of the cache that asked for them; once the
// cache is gone, nowhere.
struct WorkerDelivery;
// What a worker draws a page from, all of it copied on the cache's thread.
struct WorkerPage;

struct PageLayout {
    std::vector<QRectF> pageRects;
    QList<QString> pageIds;
    QSizeF size;
};

struct TileKey {
    QString pageId;
    int level = 0;
    int column = 0;
    int row = 0;

    friend bool operator==(const TileKey &, const TileKey &) = default;
};

size_t qHash(const TileKey &key, size_t seed = 0);

// One column of pages, each centred on the widest, with the margin around and between them.
PageLayout layoutPages(const std::vector<PaperPage> &pages, double margin);
// Into 0.25 .. 4; NaN gives 0.25.
double clampZoom(double zoom);
double fitWidthZoom(const PageLayout &layout, double viewportWidth);
// The pages from first up to, not including, end whose rectangles the area meets; (0, 0) for none.
std::pair<int, int> visiblePages(const PageLayout &layout, const QRectF &rect);
// The same range and one more page on each side.
std::pair<int, int> visiblePagesWithMargin(const PageLayout &layout, const QRectF &rect);
// The level a zoom draws at: each tile holds 2^level pixels per point.
int tileLevel(double zoom);
// Side of a tile in page points at the level.
double tileSide(int level);
// The tiles covering the part of the page that is visible (in the page's points), row by row.
std::vector<TileKey> pageTiles(const PaperPage &page, const QRectF &visible, double zoom);
QRectF tileRect(const TileKey &key);

// A cached image with its size and the cache clock when it was last stored or read.
struct CachedImage {
    QImage image;
    qint64 byteCount = 0;
    quint64 lastUse = 0;
    // For a tile: how many objects its page had when it was drawn, and the id of the top one.
    qsizetype objects = -1;
    QString topId;
    // For a tile of a dense page, when known: the page it shows, so that once a change lets it go
    // and it stands in, the areas where the page differs since can be drawn again over it.
    std::shared_ptr<const PaperPage> shows = nullptr;
};

class TileCache {
public:
    // The renderer is not owned and must outlive the cache.
    TileCache(PaperRenderer *renderer, double devicePixelRatio, qint64 budget);
    // Drawings in flight are let go, not waited for: what they make is dropped.
    ~TileCache();
    TileCache(const TileCache &) = delete;
    TileCache &operator=(const TileCache &) = delete;

    // The cached image, or one drawn now.
    QImage tile(const TileKey &key, const PaperPage &page);
    // The same without holding up the window: the image when it can be had now (kept, finished
    // by painting objects added on top over the one it replaces, or drawn now for a page of few
    // objects, ink not all loaded or text to lay out); otherwise a null image, and the tile is
    // drawn on a worker from a copy of the page and of the ink it needs. A tile of a page of
    // thousands of strokes is tens of milliseconds to draw, and a screen shows several. A tile
    // is drawn once at a time: asked for again while its drawing runs, the answer is null until
    // it is done. A drawing that a change reaching the tile, or the tile's page leaving the
    // cache, made stale is dropped, never kept. Each drawing that ends, kept or dropped, is told
    // to onSettled, so that the tiles still missing can be asked for again.
    QImage request(const TileKey &key, const PaperPage &page);
    std::function<void(const TileKey &key)> onSettled;
    // The tile's paper and template alone, drawn now, to show until the tile itself is there.
    QImage paperOnly(const TileKey &key, const PaperPage &page) const;
    // What to show while the tile's own image is still coming: the last image it had (a kept
    // tile a change let go, or a worker's drawing that a change made stale, the newer of them),
    // with the objects put on top since painted over it; after any other change (an erase, a
    // move, an undo), with the areas where the page differs from the one the image shows drawn
    // again over it, so that it never shows ink the page no longer holds. Null for a tile never
    // drawn, and for one whose differences cannot be told (a change of the paper itself, text
    // boxes, whose height comes from their layout): those show only their paper. Strokes that
    // come faster than a worker draws would otherwise leave the ink under the pen on paper alone
    // until they pause. Never kept as the tile: it gives way to the fresh drawing, and to the
    // tiles themselves within the budget.
    QImage standIn(const TileKey &key, const PaperPage &page);
    // The tile's image with the areas (page points) drawn again as the page is now: inside them
    // the pixels a whole drawing of the page gives, for only the cost of the objects meeting
    // them; outside, the image's own. A null image when the image is not of a tile's size.
    QImage redrawAreas(const TileKey &key, const PaperPage &page, const QImage &image, const QList<QRectF> &areas) const;
    bool drawing(const TileKey &key) const { return m_inFlight.contains(key); }
    // Whether the tile has a last image to show while its own is coming.
    bool standsIn(const TileKey &key) const { return m_standIns.contains(key); }
    int drawingsInFlight() const { return int(m_inFlight.size()); }
    // Tiles drawn by workers and kept, and those dropped because a change came meanwhile.
    int drawnOnWorker() const { return m_drawnOnWorker; }
    int staleDropped() const { return m_staleDropped; }
    // Pages of fewer objects are drawn at once: a worker would only make their tiles come later.
    static constexpr qsizetype workerObjects = 200;
    // At most this many tiles are drawn on workers at once, so that a note scrolled through fast
    // does not queue a drawing of every tile it passed; the canvas asks again for those it shows.
    static constexpr int maxDrawings = 8;
    // The cached image or a null one; a hit counts as a use.
    QImage cached(const TileKey &key);
    // A tile of a page whose chunks are not all loaded is drawn with placeholders but never kept.
    QImage render(const TileKey &key, const PaperPage &page, int generation);
    // Dropped when an invalidation came since the generation given.
    void store(const TileKey &key, const QImage &image, int generation);
    // The same for an image of the page as it is now, which objects added on top of it later can
    // be painted over.
    void store(const TileKey &key, const QImage &image, const PaperPage &page, int generation);
    // Whether the tile, asked for, is finished by painting the objects added on top over its
    // former image.
    bool paintsOver(const TileKey &key) const { return m_underlays.contains(key); }
    // The keys removed. addedOnTop names pages whose change only put that many new objects on
    // top of the page: a removed tile of such a page keeps its image, and when it is asked for
    // again (before any other invalidation) only those objects are painted over it. Drawing
    // the page again under them would give the same pixels and cost a tile of every stroke.
    std::vector<TileKey> invalidate(const PaperDamage &damage, const QHash<QString, qsizetype> &addedOnTop = {});
    void retain(const QSet<QString> &pageIds);
    // How many tiles were finished by painting added objects over the tile they replace.
    int paintedOver() const { return m_paintedOver; }
    // How many times a stand-in had the areas a change reached drawn again over it.
    int standInsMended() const { return m_mended; }

    int generation() const { return m_generation; }
    qint64 totalBytes() const { return m_totalBytes; }
    qint64 budget() const { return m_budget; }
    double devicePixelRatio() const { return m_devicePixelRatio; }
    int count() const { return int(m_tiles.size()); }
    bool contains(const TileKey &key) const { return m_tiles.contains(key); }

private:
    PaperRenderer *m_renderer;
    double m_devicePixelRatio;
    qint64 m_budget;
    // A removed tile that objects added on top can be painted over: the page's object count
    // and top object when it was drawn, and the count and generation it serves.
    struct Underlay {
        QImage image;
        qsizetype base = 0;
        QString topId;
        qsizetype expected = 0;
        int generation = 0;
    };
    bool paintOver(const TileKey &key, const PaperPage &page, int generation, QImage &image);
    // Paints the page's objects from firstObject on over the tile's image, as a new one is drawn.
    void paintObjectsOver(const TileKey &key, const PaperPage &page, qsizetype firstObject, QImage &image) const;
    void putStandIn(const TileKey &key, const QImage &image, qsizetype base, const QString &topId,
                    qsizetype expected, bool exact, std::shared_ptr<const PaperPage> shows);
    // The page as it is now, when a copy of it is at hand: the one workers draw its tiles from.
    std::shared_ptr<const PaperPage> snapshotOf(const PaperPage &page) const;
    // Where the page differs from the one a stand-in shows; nothing when that cannot be told.
    std::optional<QList<QRectF>> differences(const std::shared_ptr<const PaperPage> &shown, const PaperPage &page);
    void dropStandIn(const TileKey &key);
    // Lets the oldest stand-ins go while they and the tiles together are over the budget.
    void trimStandIns();
    void noteObjects(const TileKey &key, const PaperPage &page);
    void startDrawing(const TileKey &key, const PaperPage &page);
    // A worker's image back on the cache's thread, for the drawing with that ticket.
    void arrived(const TileKey &key, quint64 ticket, const QImage &image, qsizetype objects, const QString &topId,
                 const std::shared_ptr<const PaperPage> &shows);

    std::shared_ptr<WorkerDelivery> m_delivery;
    std::unique_ptr<QObject> m_receiver;
    // A tile being drawn: its ticket, whether a change or a retain made it stale since it began,
    // and the flag that tells its worker to stop; and whether the changes of its page since only
    // put objects on top, how many, so that a stale drawing can stand in with them painted over.
    struct InFlight {
        quint64 ticket = 0;
        bool stale = false;
        std::shared_ptr<std::atomic<bool>> cancel;
        bool onTopOnly = true;
        qsizetype addedSince = 0;
        bool pageLetGo = false;
    };
    QHash<TileKey, InFlight> m_inFlight;
    quint64 m_lastTicket = 0;
    // What workers draw a page's tiles from, copied once for all the tiles asked for until the
    // page changes; the type is the cache file's own.
    QHash<QString, std::shared_ptr<const WorkerPage>> m_copies;
    int m_drawnOnWorker = 0;
    int m_staleDropped = 0;

    QHash<TileKey, CachedImage> m_tiles;
    QHash<TileKey, Underlay> m_underlays;
    // The last image of a tile not kept now: the page's object count and top object it shows,
    // the count the page has once the objects put on top since are on it, and whether only such
    // changes came since; the page the image was drawn of, and the areas where it no longer
    // shows that page (objects painted over it, areas drawn again).
    struct StandIn {
        QImage image;
        qsizetype base = 0;
        QString topId;
        qsizetype expected = 0;
        bool exact = false;
        quint64 lastUse = 0;
        std::shared_ptr<const PaperPage> shows = nullptr;
        QList<QRectF> paintedSince = {};
    };
    QHash<TileKey, StandIn> m_standIns;
    // Draws again over the stand-in the areas where its image differs from the page as it is
    // now; false when they cannot be told.
    bool mend(StandIn &shown, const TileKey &key, const PaperPage &page);
    qint64 m_standInBytes = 0;
    quint64 m_standInClock = 0;
    // The differences found for a page as it is now, from each page an image of it shows (the
    // same one serves every tile a worker drew from one copy); dropped when the page changes.
    struct Differences {
        std::shared_ptr<const PaperPage> shown;
        qsizetype objects = 0;
        QString topId;
        std::optional<QList<QRectF>> areas;
    };
    QHash<QString, QList<Differences>> m_differences;
    int m_mended = 0;
    qint64 m_totalBytes = 0;
    quint64 m_clock = 0;
    int m_generation = 0;
    int m_paintedOver = 0;
};

// A thumbnail cache without a limit would grow with every page scrolled past in the sidebar
// (1.36 MB a letter page at ratio 2), and a long narrow page would get a picture hundreds of
// megabytes tall; so the pictures fit within 256 x 2048 device-independent pixels and the cache
// keeps a byte budget, least recently used out first.
class ThumbnailCache {
public:
    static constexpr qint64 defaultBudget = 64 * 1024 * 1024;
    static constexpr double maxWidth = 256;
    static constexpr double maxHeight = 2048;

    ThumbnailCache(PaperRenderer *renderer, double devicePixelRatio, qint64 budget = defaultBudget);
    // Drawings in flight are let go, not waited for: what they make is dropped.
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache &) = delete;
    ThumbnailCache &operator=(const ThumbnailCache &) = delete;

    // The page's picture, drawn now when none is kept.
    QImage thumbnail(const PaperPage &page);
    // The same without holding up the window: the picture when it can be had now (kept, or
    // finished by painting objects added on top over the one it replaces); otherwise a null
    // image, and the page is drawn whole on a worker from a copy of it and of the ink it needs.
    // A page of thousands of strokes is tens of milliseconds to draw. When that picture is
    // kept, onReady is told the page id. A page is drawn once at a time: asked for again while
    // its drawing runs, it waits for that one, and a drawing that a change of the page made stale
    // is dropped and, when the page was asked for since, followed by one of the page as it is
    // then (through currentPage). Pages whose ink is not all loaded, and pages with text to lay
    // out (the text drawer's layouts belong to the window's thread), are drawn now, as thumbnail
    // draws them.
    QImage request(const PaperPage &page);
    std::function<void(const QString &pageId)> onReady;
    // The page as it is now, or null when it is gone; for a drawing that follows a stale one.
    std::function<const PaperPage *(const QString &pageId)> currentPage;
    // Being drawn, or waiting for its turn.
    bool drawing(const QString &pageId) const
    {
        return m_inFlight.contains(pageId) || m_waiting.contains(pageId);
    }
    int drawingsInFlight() const { return int(m_inFlight.size()); }
    int drawingsWaiting() const { return int(m_waiting.size()); }
    // At most this many pages are drawn on workers at once, so that a sidebar scrolled through a
    // long note does not queue a drawing of every page it passed. The pages asked for meanwhile
    // wait, the last asked for first (they are the ones in view), and past maxWaiting the longest
    // waiting are forgotten, to be asked for again when they are shown again. Without
    // currentPage a waiting page could not be found again, so there is no limit then.
    static constexpr int maxDrawings = 4;
    static constexpr int maxWaiting = 16;
    // Pictures drawn by workers and kept, and those dropped because the page changed meanwhile.
    int drawnOnWorker() const { return m_drawnOnWorker; }
    int staleDropped() const { return m_staleDropped; }
    // Whether a worker can draw the page: every object can be drawn from copies alone.
    bool workerCanDraw(const PaperPage &page) const;
    // Drops the pictures of the damaged pages; a change of the layout alone drops none.
    // addedOnTop names pages whose change only put that many new objects on top, as for the
    // tiles: the dropped picture is kept, and when the page is asked for again (after any number
    // of such changes and no other one of that page) only the new objects are painted over it.
    // A page of thousands of strokes would otherwise be drawn whole again after every stroke.
    void invalidate(const PaperDamage &damage, const QHash<QString, qsizetype> &addedOnTop = {});

    qint64 totalBytes() const { return m_totalBytes; }
    int count() const { return int(m_thumbnails.size()); }
    bool contains(const QString &pageId) const { return m_thumbnails.contains(pageId); }
    // How many pictures were finished by painting added objects over the one they replace.
    int paintedOver() const { return m_paintedOver; }

    // Pictures kept to be painted over are this many at most; the sidebar asks again for the
    // pages it shows, so more would only be pages scrolled away from.
    static constexpr int maxUnderlays = 4;

private:
    // A dropped picture, the page's object count and top object when it was drawn, and the count
    // the page has once the objects added since are on it.
    struct Underlay {
        QImage image;
        qsizetype base = 0;
        QString topId;
        qsizetype expected = 0;
        quint64 made = 0;
    };
    // The kept picture, or one finished by painting objects added on top; else a null image,
    // with complete telling whether the page's ink is all loaded.
    QImage readyNow(const PaperPage &page, bool &complete);
    bool paintOver(const PaperPage &page, QImage &image);
    void keep(const QString &pageId, const QImage &image, const PaperPage &page);
    void keep(const QString &pageId, const QImage &image, qsizetype objects, const QString &topId);
    void startDrawing(const PaperPage &page);
    // Starts the waiting pages, the last asked for first, while there is room.
    void startWaiting();
    // A worker's picture back on the cache's thread, for the page as it was at stamp.
    void arrived(const QString &pageId, quint64 stamp, const QImage &image, qsizetype objects, const QString &topId);

    // Shared with the workers: where their pictures go, gone once the cache is.
    std::shared_ptr<WorkerDelivery> m_delivery;
    std::unique_ptr<QObject> m_receiver;
    // Grows at every change of a page's look: a picture is kept only for the stamp it was drawn at.
    QHash<QString, quint64> m_stamps;
    quint64 m_lastStamp = 0;
    // Pages being drawn, and whether each was asked for again since its drawing began.
    // and whether the changes since only put objects on top of it, how many.
    struct InFlight {
        quint64 stamp = 0;
        bool askedAgain = false;
        bool onTopOnly = true;
        qsizetype addedSince = 0;
    };
    QHash<QString, InFlight> m_inFlight;
    // Pages asked for while maxDrawings ran, the last asked for at the end.
    QStringList m_waiting;
    int m_drawnOnWorker = 0;
    int m_staleDropped = 0;

    PaperRenderer *m_renderer;
    double m_devicePixelRatio;
    qint64 m_budget;
    QHash<QString, CachedImage> m_thumbnails;
    QHash<QString, Underlay> m_underlays;
    qint64 m_totalBytes = 0;
    quint64 m_clock = 0;
    int m_paintedOver = 0;
};

// The pixel size of a page's thumbnail at the ratio, fitted within the bounds above.
QSize thumbnailSize(const QSizeF &pageSize, double devicePixelRatio);

} // namespace velm::paper
