/*
 * Checks the page layout, the zoom and tile arithmetic, and two image caches, one for tiles and
 * one for sidebar pictures, against exact numbers and against images drawn afresh. Helpers build
 * pages from light to dense. A test hands a page to the cache under test, often changes it and
 * reports the damage, then compares the result pixel for pixel with what a second, new cache draws
 * on the window's thread. Images drawn by workers come back through the event loop, so tests that
 * ask for one must run that loop before they read counts or images. The page must be changed and
 * its damage reported before the cache is asked again, as the caches learn of a change through
 * those reports.
 */
#include "paper/model/pagetiles.h"

#include "paper/model/erasers.h"

#include "paperstores.h"
#include "papersamples.h"
#include "pythonquestions.h"
#include "tests/testmain.h"
#include "workergate.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <cmath>
#include <memory>

namespace tst_pagetiles {

using namespace velm::paper;
namespace ps = velm::testing::papersamples;
using velm::testing::paperstores::FakeInkChunks;

namespace {

// Pages, tile keys and damage are matched by this id, so a test that damages or lets go this page
// must use the same string its page was built with.
const QString pageA = QStringLiteral("a");

// One pixel is enough here, since its user wants just the colour that blending gives.
QImage plain(const QColor &color)
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// The painter itself does the blending, so the expected value carries the same rounding as the
// rendered pages. Working the colour out by hand could be off by one step in a channel and break
// an exact comparison.
QRgb overWhite(const QColor &color)
{
    QImage image = plain(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRectF(0, 0, 1, 1), color);
    painter.end();
    return image.pixel(0, 0);
}

// The translucent grey that stands for ink or a picture that can't be had, as it looks on white
// paper. For red that is 0.5 × 0.35 + 0.65 = 0.825, so about 210 of 255. The tests compare pixels
// with it exactly, so it has to change together with the renderer's colour.
QRgb placeholderOverWhite()
{
    return overWhite(QColor::fromRgbF(0.5f, 0.55f, 0.62f, 0.35f));
}

// Every tile of the whole page at the level, laid side by side.
QImage stitched(TileCache &cache, const PaperPage &page, int level)
{
    // Levels are powers of two: level -2 gives zoom 0.25 and level 2 gives zoom 4. At such a zoom
    // pageTiles picks this very level, so the tiles come at the scale that the output is sized
    // for.
    const double zoom = std::ldexp(1.0, level);
    // Rounded up so that a part of a pixel at the right or bottom edge still has room. drawnOnce
    // rounds the same way, otherwise the two images could not be compared.
    const QSize size(int(std::ceil(page.size.width() * zoom)), int(std::ceil(page.size.height() * zoom)));
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // Source mode copies each tile's pixels as they are. Blending instead would hide a tile that
    // is wrongly see-through, or drawn over twice.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const TileKey &key : pageTiles(page, QRectF(QPointF(0, 0), page.size), zoom)) {
        QImage tile = cache.tile(key, page);
        // With a ratio other than 1 the painter would scale the tile down while placing it.
        // Setting it on this copy detaches it from the cache's image, which keeps its own ratio.
        tile.setDevicePixelRatio(1);
        // A tile is 512 pixels a side at ratio 1, the ratio the callers use. Tiles reach past the
        // page and the output cuts them off: at level 0 column 1 starts at pixel 512, so 100 of
        // its columns land on a page 612 wide.
        painter.drawImage(QPoint(key.column * 512, key.row * 512), tile);
    }
    painter.end();
    return out;
}

// The reference for stitched: the same page at the same scale through one painter, with no tile
// edges and no cache in between. Differences between the two can then come only from cutting the
// page into tiles.
QImage drawnOnce(PaperRenderer &renderer, const PaperPage &page, double zoom)
{
    QImage out(int(std::ceil(page.size.width() * zoom)), int(std::ceil(page.size.height() * zoom)),
               QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.scale(zoom, zoom);
    renderer.drawPage(page, painter, QRectF(QPointF(0, 0), page.size));
    painter.end();
    return out;
}

// A page with something on every tile seam: ruled lines, strokes across the 512-point lines,
// a shape, a sticky note and a picture.
PaperPage busyPage(const QString &templateName)
{
    std::vector<PaperObject> objects;
    // Passes y = 512 on the way to its second point and x = 512 on the way to its third, so it
    // crosses both seams of level 0.
    objects.push_back(ps::inlineStroke("s1", {{40, 500}, {300, 520}, {560, 530}}, "fountain", 3));
    objects.push_back(ps::inlineStroke("s2", {{500, 40}, {520, 400}, {530, 760}}, "marker", 6, "#CC2200"));
    // A wide stroke at a slant: it meets y = 512 near x = 443 and x = 512 near y = 594, so it
    // crosses each seam at a different place.
    objects.push_back(ps::inlineStroke("s3", {{100, 100}, {600, 700}}, "highlighter", 12, "#FFEE00"));
    PaperShape shape;
    shape.id = "sh";
    shape.shape = "ellipse";
    // The box is centred on (510, 510), so the corner where four tiles meet lies inside the
    // ellipse and the outline runs through all four. It also reaches to 620, past the right edge
    // of a page 612 wide, and is cut there.
    shape.points = {{400, 400}, {620, 400}, {620, 620}, {400, 620}};
    shape.color = "#0044AA";
    shape.width = 2;
    objects.push_back(shape);
    PaperShape arrow;
    arrow.id = "ar";
    arrow.shape = "arrow";
    arrow.points = {{60, 700}, {560, 600}};
    arrow.color = "#006600";
    arrow.width = 1.5;
    objects.push_back(arrow);
    PaperImage picture;
    picture.id = "pic";
    // Drawing has no picture loader, so there this becomes a placeholder. MeasuredDrawing's loader
    // answers every id, so there the same object is a real blue picture.
    picture.resourceId = "missing";
    // From 480 to 560, so the picture too lies across x = 512.
    picture.x = 480;
    picture.y = 250;
    picture.w = 80;
    picture.h = 60;
    objects.push_back(picture);
    PaperTextBox sticky;
    sticky.id = "st";
    sticky.x = 30;
    sticky.y = 30;
    sticky.w = 120;
    sticky.h = 80;
    sticky.sticky = "teal";
    objects.push_back(sticky);
    return ps::pageOf(pageA, std::move(objects), templateName);
}

// The plain set-up, with neither a picture loader nor a way to measure text. The ink cache points
// at the store and the renderer at the ink cache, so the members must stay in this order: built
// from first to last, and destroyed in reverse. For the same reason a Drawing has to outlive the
// caches made over its renderer.
struct Drawing {
    FakeInkChunks store;
    PaperInkCache inkCache{&store, 32};
    PaperRenderer renderer{&inkCache, {}, {}};
};

// Over an ink cache that measures text boxes and a renderer that loads pictures: what a worker
// must have copied to draw a page as the window's thread does.
struct MeasuredDrawing {
    FakeInkChunks store;
    // The height follows from the width alone, so the result is easy to foresee: a box 160 wide
    // measures 40 + 160 / 4 = 80. A worker that drew without this function would give such a note
    // another height, and the pixel comparison would show it.
    PaperInkCache inkCache{&store, 32, [](const PaperTextBox &box) { return 40 + box.w / 4; }};
    PaperRenderer renderer{&inkCache,
                           [](const QString &resourceId) {
                               QImage image(8, 6, QImage::Format_ARGB32_Premultiplied);
                               // Two colours, picked by id, so that a worker that mixed up the
                               // pictures would be found out. Ids other than "red" get the blue
                               // one.
                               image.fill(resourceId == "red" ? QColor("#D02020") : QColor("#2060D0"));
                               return image;
                           },
                           {}};
};

// The busy page with pictures that load and a sticky note whose height is measured.
PaperPage measuredPage(const QString &templateName)
{
    // Starts with the seven objects of the busy page and adds three, ten in all. densePage counts
    // on having these underneath its own strokes.
    PaperPage page = busyPage(templateName);
    PaperImage red;
    red.id = "red picture";
    red.resourceId = "red";
    red.x = 60;
    red.y = 600;
    red.w = 120;
    red.h = 90;
    page.objects.push_back(red);
    // No height is set on this note, unlike the one on the busy page, so that its drawing depends
    // on the measuring function.
    PaperTextBox sticky;
    sticky.id = "measured";
    sticky.x = 300;
    sticky.y = 620;
    sticky.w = 160;
    sticky.sticky = "yellow";
    page.objects.push_back(sticky);
    // Added last and laid across both the red picture and the measured note, so a drawing that
    // gets the order of objects wrong differs in pixels.
    page.objects.push_back(ps::inlineStroke("top", {{40, 650}, {300, 700}, {560, 640}}, "marker", 8, "#118833"));
    return page;
}

// A text box with a word in it, which the window's thread lays out.
PaperTextBox wordsBox()
{
    PaperTextBox box;
    box.id = "words";
    box.x = 100;
    box.y = 100;
    box.w = 200;
    // A text node inside a paragraph inside the box. Each node is filled before it is pushed,
    // because push_back stores a copy and later changes to the local would not reach the box.
    velm::doc::Node text;
    text.type = "text";
    text.text = "Hello";
    velm::doc::Node paragraph;
    paragraph.type = "paragraph";
    paragraph.content.push_back(text);
    box.content.push_back(paragraph);
    return box;
}

// Waits for the cache's drawings to come back.
bool drawingsBack(const ThumbnailCache &thumbnails)
{
    // qWaitFor runs the event loop while it waits, which is how finished pictures are delivered.
    // It is true at once when nothing is in flight and false after 20 seconds, so callers wrap it
    // in QVERIFY.
    return QTest::qWaitFor([&] { return thumbnails.drawingsInFlight() == 0; }, 20000);
}

// Drawings that a change has made stale count as in flight until they come back, so the numbers of
// dropped and kept tiles are settled once this returns true.
bool drawingsBack(const TileCache &tiles)
{
    return QTest::qWaitFor([&] { return tiles.drawingsInFlight() == 0; }, 20000);
}

// The measured page with enough strokes on it, their ink in a chunk of the store, that a worker
// draws its tiles; the chunk loaded into the ink cache.
PaperPage densePage(MeasuredDrawing &d, const QString &templateName)
{
    PaperPage page = measuredPage(templateName);
    // The loop counts the page's objects, not the strokes it adds, so the ten already there are
    // included. The 50 above the threshold leave the page dense enough for a worker after a test
    // has erased a stroke.
    for (int i = 0; int(page.objects.size()) < TileCache::workerObjects + 50; ++i) {
        // Multiplying by numbers that share no factor with the ranges scatters the strokes over
        // the page without any randomness. Stroke 0 starts at (20, 20) and stroke 1 at (57, 73).
        // With starts below 580 and 760, each stroke stays within a letter page.
        const double x = 20 + (i * 37) % 560;
        const double y = 20 + (i * 53) % 740;
        // Pen, width and colour change with different periods (three, four and two), so
        // neighbouring strokes differ. Ink drawn from the wrong entry, or in the wrong style, then
        // changes pixels. The ids "d0", "d1" and so on let the tests below find one stroke again.
        page.objects.push_back(ps::inlineStroke(QStringLiteral("d%1").arg(i), {{x, y}, {x + 12, y + 9}, {x + 25, y - 4}},
                                                i % 3 ? "fountain" : "highlighter", 1 + i % 4,
                                                i % 2 ? "#224488" : "#AA3300"));
    }
    // The ink held in the page's strokes, taken out as a list of entries that can be stored as one
    // chunk. When that can't be done the page goes back with its ink still inline.
    const std::optional<std::vector<QByteArray>> entries = inlineInkPayloads(page);
    if (!entries)
        return page;
    // The order matters: the chunk has to be in the store before load looks for it, and the
    // strokes have to point at the chunk before load can tell which one the page needs. Without
    // the load, the tiles would be drawn at once instead of on a worker.
    d.store.add("dense ink", *entries);
    page = withInkChunk(page, "dense ink");
    d.inkCache.load(page);
    return page;
}

// The dense page with its strokes in runs of seven taken in turn from its chunk and from a second
// one that holds the same points in the opposite order.
PaperPage denseTwoChunkPage(MeasuredDrawing &d, const QString &templateName)
{
    PaperPage page = densePage(d, templateName);
    std::vector<QByteArray> entries;
    // The list is first used as a measure: it grows to the highest entry that a stroke refers to,
    // plus one. Only the size matters here, as the contents are replaced further down.
    for (const PaperObject &object : page.objects)
        if (const auto *stroke = std::get_if<InkStroke>(&object); stroke && stroke->inkResource == "dense ink")
            entries.resize(std::max(entries.size(), std::size_t(stroke->inkEntry) + 1));
    const std::vector<QByteArray> *loaded = d.inkCache.loadedChunk(QStringLiteral("dense ink"));
    // With no loaded chunk, or one too short, the page keeps its single chunk. The test that needs
    // two checks afterwards that "dense ink b" is loaded, so this way out does not pass unnoticed.
    if (!loaded || loaded->size() < entries.size())
        return page;
    // A copy of just the entries in use, so that reversing them gives indexes that match the count
    // below.
    entries.assign(loaded->begin(), loaded->begin() + std::ptrdiff_t(entries.size()));
    const qint64 count = qint64(entries.size());
    for (PaperObject &object : page.objects) {
        auto *stroke = std::get_if<InkStroke>(&object);
        // Entries 0 to 6 stay in the first chunk, 7 to 13 go to the second, 14 to 20 stay, and so
        // on. Strokes next to each other on the page therefore keep switching between chunks.
        if (!stroke || stroke->inkResource != "dense ink" || (stroke->inkEntry / 7) % 2 == 0)
            continue;
        stroke->inkResource = QStringLiteral("dense ink b");
        // The mirrored index finds the same ink in the reversed list. With 100 entries, entry 7
        // becomes 100 - 1 - 7 = 92, and place 92 of the reversed list holds the old entry 7. The
        // page looks unchanged, but reading entry 92 from the wrong chunk would draw another
        // stroke.
        stroke->inkEntry = count - 1 - stroke->inkEntry;
    }
    // Stored before the second load, which then finds both chunks that the page now names.
    d.store.add("dense ink b", std::vector<QByteArray>(entries.rbegin(), entries.rend()));
    d.inkCache.load(page);
    return page;
}

// Erases the first of the dense page's strokes, at its top left corner, and tells the cache.
bool eraseFirstStroke(PaperPage &page, TileCache &tiles)
{
    // "d0" is the first stroke that densePage adds, not the page's first object. It runs from (20,
    // 20) over (32, 29) to (45, 16), inside the top left tile at every level.
    const auto erased =
        std::find_if(page.objects.begin(), page.objects.end(), [](const PaperObject &o) { return o.id() == "d0"; });
    if (erased == page.objects.end())
        return false;
    // The page is changed first and the cache told afterwards, so whatever is drawn from then on
    // is drawn from the new page.
    page.objects.erase(erased);
    PaperDamage damage;
    // Covers (10, 5) to (55, 35), at least six points of room around the stroke's points, which is
    // plenty for a line one point wide.
    damage.addRect(pageA, QRectF(10, 5, 45, 30));
    tiles.invalidate(damage);
    return true;
}

// Moves the first of the dense page's strokes 60 points right and 40 down, and tells the cache
// of where it was and where it is.
bool moveFirstStroke(PaperPage &page, TileCache &tiles)
{
    const auto moved =
        std::find_if(page.objects.begin(), page.objects.end(), [](const PaperObject &o) { return o.id() == "d0"; });
    // The matrix set below belongs to ink strokes, and std::get would throw on another kind of
    // object.
    if (moved == page.objects.end() || !std::holds_alternative<InkStroke>(*moved))
        return false;
    PaperDamage damage;
    // Taken before the matrix changes, as objectRect answers for where the object is at that
    // moment. Swapping the two steps would leave the old place out of the damage and the old ink
    // in the tiles.
    damage.addRect(pageA, objectRect(*moved, {}));
    Affine shift;
    shift.e = 60;
    shift.f = 40;
    // Shifts the stroke without touching its ink: the points that began at (20, 20) are now drawn
    // from (80, 60).
    std::get<InkStroke>(*moved).m = shift;
    // Both places go into one damage, so the cache hears of the move as a single change.
    damage.addRect(pageA, objectRect(*moved, {}));
    tiles.invalidate(damage);
    return true;
}

} // namespace

// Qt Test runs each slot whose name ends in _data first and then the slot of the same name once
// for each row it gave. The tests build their own stores, renderers and caches, so no cached image
// carries over from one row to the next.
class TestPageTiles : public QObject {
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<double>("margin");
        QTest::addColumn<std::vector<QRectF>>("rects");
        QTest::addColumn<QSizeF>("size");
        // The widest page sets the width: 800 + 2 × 24 = 848. The narrower page is centred at 24 +
        // (800 - 612) / 2 = 118. The second starts at 24 + 792 + 24 = 840, and the whole is 840 +
        // 600 + 24 = 1464 high.
        QTest::newRow("narrower page centred") << QList<QSizeF>{{612, 792}, {800, 600}} << 24.0
                                               << std::vector<QRectF>{{118, 24, 612, 792}, {24, 840, 800, 600}}
                                               << QSizeF(848, 1464);
        // With nothing to lay out, the margins remain: one on each side, but a single one in
        // height, since the gap below each page comes with the page.
        QTest::newRow("no pages") << QList<QSizeF>{} << 24.0 << std::vector<QRectF>{} << QSizeF(48, 24);
        QTest::newRow("no margin") << QList<QSizeF>{{100, 50}, {100, 70}} << 0.0
                                   << std::vector<QRectF>{{0, 0, 100, 50}, {0, 50, 100, 70}} << QSizeF(100, 120);
    }
    void layout()
    {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(double, margin);
        QFETCH(std::vector<QRectF>, rects);
        QFETCH(QSizeF, size);
        std::vector<PaperPage> pages;
        QList<QString> ids;
        for (int i = 0; i < sizes.size(); ++i) {
            pages.push_back(ps::pageOf(QString::number(i), {}, {}, sizes[i]));
            ids.append(QString::number(i));
        }
        const PageLayout layout = layoutPages(pages, margin);
        QCOMPARE(layout.pageRects, rects);
        // The ids are in the order of the rectangles, so one index serves for both lists.
        QCOMPARE(layout.pageIds, ids);
        QCOMPARE(layout.size, size);
    }

    void zoom_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("clamped");
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("side");
        // A tile has 512 pixels a side, so at level -2 it covers 512 / 0.25 = 2048 points, and
        // each level up halves that.
        QTest::newRow("below") << 0.1 << 0.25 << -2 << 2048.0;
        QTest::newRow("lowest") << 0.25 << 0.25 << -2 << 2048.0;
        // NaN fails every comparison, so a plain clamp could let it through. It has to end as the
        // lowest zoom rather than reach the level arithmetic.
        QTest::newRow("NaN") << std::nan("") << 0.25 << -2 << 2048.0;
        // The level is rounded up: log2 of 0.3 is about -1.74, which gives -1. Tiles are thus
        // drawn at 0.5 and shrunk for display, not drawn too small and enlarged. In the same way
        // 0.75 takes level 0 and 1.5 takes level 1.
        QTest::newRow("0.3") << 0.3 << 0.3 << -1 << 1024.0;
        QTest::newRow("0.5") << 0.5 << 0.5 << -1 << 1024.0;
        QTest::newRow("0.75") << 0.75 << 0.75 << 0 << 512.0;
        QTest::newRow("1") << 1.0 << 1.0 << 0 << 512.0;
        QTest::newRow("1.5") << 1.5 << 1.5 << 1 << 256.0;
        QTest::newRow("2") << 2.0 << 2.0 << 1 << 256.0;
        QTest::newRow("3") << 3.0 << 3.0 << 2 << 128.0;
        // The other end of the range: 10 is held to 4, which is exactly level 2.
        QTest::newRow("above") << 10.0 << 4.0 << 2 << 128.0;
    }
    void zoom()
    {
        QFETCH(double, zoom);
        QFETCH(double, clamped);
        QFETCH(int, level);
        QFETCH(double, side);
        QCOMPARE(clampZoom(zoom), clamped);
        // The zoom goes in unclamped, so the rows outside the range also check that pageTiles
        // clamps for itself. An area of 10 by 10 points lies in the first tile even at level 2,
        // where a tile is 128 points wide.
        const auto keys = pageTiles(ps::pageOf(pageA, {}), QRectF(0, 0, 10, 10), zoom);
        QCOMPARE(keys.size(), size_t(1));
        QCOMPARE(keys[0].level, level);
        QCOMPARE(tileRect(keys[0]), QRectF(0, 0, side, side));
    }

    void fitWidth()
    {
        // A layout with no pages and no margin is 0 wide, and the answer must still be a finite
        // zoom.
        QCOMPARE(fitWidthZoom(layoutPages({}, 0), 2.0), 2.0);
        // The page and its margins are 612 + 48 = 660 wide, which a view of 660 fits exactly. The
        // next line asks for about 151 and is held to the highest zoom, 4.
        QCOMPARE(fitWidthZoom(layoutPages({ps::pageOf(pageA, {})}, 24), 660), 1.0);
        QCOMPARE(fitWidthZoom(layoutPages({ps::pageOf(pageA, {})}, 24), 100000), 4.0);
    }

    void visible_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("firstWide");
        QTest::addColumn<int>("endWide");
        // Six 100-point pages, margin 10: page i spans y 10 + 110 i to 110 + 110 i.
        QTest::newRow("pages 2 and 3") << QRectF(0, 250, 200, 150) << 2 << 4 << 1 << 5;
        // The range is half open, so 0 to 1 means page 0 alone. Widening adds a page on either
        // side but stops at the ends of the list: there is nothing before page 0, so only page 1
        // joins. The last page is cut the same way at 6.
        QTest::newRow("page 0") << QRectF(0, 0, 200, 50) << 0 << 1 << 0 << 2;
        QTest::newRow("last page") << QRectF(0, 600, 200, 100) << 5 << 6 << 4 << 6;
        // Page 0 ends at 110 and page 1 starts at 120, so this area fills the gap exactly.
        // Touching an edge does not make a page visible.
        QTest::newRow("touching edge") << QRectF(0, 110, 200, 10) << 0 << 0 << 0 << 0;
        QTest::newRow("margin only") << QRectF(0, 111, 200, 8) << 0 << 0 << 0 << 0;
        // The point lies inside page 0, but an area without size shows nothing.
        QTest::newRow("empty") << QRectF(20, 20, 0, 0) << 0 << 0 << 0 << 0;
    }
    void visible()
    {
        QFETCH(QRectF, rect);
        QFETCH(int, first);
        QFETCH(int, end);
        QFETCH(int, firstWide);
        QFETCH(int, endWide);
        std::vector<PaperPage> pages;
        for (int i = 0; i < 6; ++i)
            pages.push_back(ps::pageOf(QString::number(i), {}, {}, QSizeF(100, 100)));
        const PageLayout layout = layoutPages(pages, 10);
        QCOMPARE(visiblePages(layout, rect), std::make_pair(first, end));
        // A range with no pages stays empty when widened; the rows that see nothing expect 0 to 0
        // here as well.
        QCOMPARE(visiblePagesWithMargin(layout, rect), std::make_pair(firstWide, endWide));
    }

    void visibleOnePage()
    {
        // With a single page both sides of the widened range are cut, which leaves 0 to 1.
        const PageLayout layout = layoutPages({ps::pageOf(pageA, {})}, 24);
        QCOMPARE(visiblePagesWithMargin(layout, QRectF(0, 0, 100, 100)), std::make_pair(0, 1));
    }

    void tiles_data()
    {
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QList<QPoint>>("cells");
        // Cells are column, then row, listed row by row. 612 and 792 points both need two tiles of
        // 512.
        QTest::newRow("whole letter page") << QRectF(0, 0, 612, 792) << 1.0
                                           << QList<QPoint>{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        // The area ends exactly where column 1 begins and does not ask for it, so a view aligned
        // to the tiles costs no extra column.
        QTest::newRow("ends on a tile edge") << QRectF(0, 0, 512, 100) << 1.0 << QList<QPoint>{{0, 0}};
        // Cut to the page first, the area is 0 to 612 by 700 to 792: both columns, but row 1
        // alone. No keys are made for places off the page.
        QTest::newRow("clipped to the page") << QRectF(-500, 700, 2000, 2000) << 1.0
                                             << QList<QPoint>{{0, 1}, {1, 1}};
        // Zoom 1.5 takes level 1, where tiles are 256 points wide. 250 to 260 crosses that line,
        // and so does 0 to 300 downwards.
        QTest::newRow("level 1") << QRectF(250, 0, 10, 300) << 1.5 << QList<QPoint>{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        // At 128 points a tile, 130 falls in column 1 and 260 in row 2.
        QTest::newRow("level 2") << QRectF(130, 260, 1, 1) << 3.0 << QList<QPoint>{{1, 2}};
        QTest::newRow("level -1") << QRectF(0, 0, 612, 792) << 0.3 << QList<QPoint>{{0, 0}};
        QTest::newRow("outside the page") << QRectF(700, 0, 100, 100) << 1.0 << QList<QPoint>{};
    }
    void tiles()
    {
        QFETCH(QRectF, visible);
        QFETCH(double, zoom);
        QFETCH(QList<QPoint>, cells);
        const auto keys = pageTiles(ps::pageOf(pageA, {}), visible, zoom);
        QList<QPoint> got;
        for (const TileKey &key : keys) {
            QCOMPARE(key.pageId, pageA);
            QCOMPARE(key.level, tileLevel(zoom));
            got.append(QPoint(key.column, key.row));
        }
        // The lists are compared in order, so this also fixes that keys come row by row from left
        // to right.
        QCOMPARE(got, cells);
    }

    void keysHashByAllMembers()
    {
        const TileKey key{pageA, 1, 2, 3};
        // The seed and the order of the members are part of what is compared. A member left out of
        // the hash would still give right answers, just with more collisions, so other tests would
        // not notice.
        QCOMPARE(qHash(key, 7), qHashMulti(size_t(7), pageA, 1, 2, 3));
        // Column and row swapped make a different tile, and the key has to tell them apart.
        QVERIFY(!(key == TileKey{pageA, 1, 3, 2}));
    }

    void imageSizes_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<int>("tilePixels");
        QTest::addColumn<QSize>("thumbnail");
        // A picture is 256 device-independent pixels wide with its height in proportion: 256 × 792
        // / 612 is about 331.3, rounded to 331. At ratio 1.5 the width is 384 and the height
        // 496.9, rounded to 497.
        QTest::newRow("letter at 1") << 1.0 << QSizeF(612, 792) << 512 << QSize(256, 331);
        QTest::newRow("letter at 1.5") << 1.5 << QSizeF(612, 792) << 768 << QSize(384, 497);
        QTest::newRow("letter at 2") << 2.0 << QSizeF(612, 792) << 1024 << QSize(512, 663);
        // Held to 2048 device-independent pixels tall instead of 204,800.
        QTest::newRow("long strip at 1") << 1.0 << QSizeF(36, 14400) << 512 << QSize(5, 2048);
        // Here the height decides and the width follows: 4096 × 36 / 14400 = 10.24, so 10 pixels.
        QTest::newRow("long strip at 2") << 2.0 << QSizeF(36, 14400) << 1024 << QSize(10, 4096);
        // The proportion gives 256 × 100 / 2000 = 12.8, rounded to 13.
        QTest::newRow("wide page") << 1.0 << QSizeF(2000, 100) << 512 << QSize(256, 13);
        QTest::newRow("tiny page") << 1.0 << QSizeF(0.5, 0.5) << 512 << QSize(256, 128);
    }
    void imageSizes()
    {
        QFETCH(double, ratio);
        QFETCH(QSizeF, page);
        QFETCH(int, tilePixels);
        QFETCH(QSize, thumbnail);
        Drawing d;
        const PaperPage p = ps::pageOf(pageA, {}, {}, page);
        TileCache tiles(&d.renderer, ratio, 1 << 30);
        const QImage tile = tiles.tile(TileKey{pageA, 0, 0, 0}, p);
        QCOMPARE(tile.size(), QSize(tilePixels, tilePixels));
        QCOMPARE(tile.devicePixelRatio(), ratio);
        ThumbnailCache thumbnails(&d.renderer, ratio);
        const QImage picture = thumbnails.thumbnail(p);
        QCOMPARE(picture.size(), thumbnail);
        QCOMPARE(picture.devicePixelRatio(), ratio);
        // The limits in real pixels, whichever of the two sides decided the size.
        QVERIFY(picture.width() <= std::lround(256 * ratio));
        QVERIFY(picture.height() <= std::lround(2048 * ratio));
    }

    void aTileIsCachedAndRead()
    {
        Drawing d;
        TileCache tiles(&d.renderer, 1, 1 << 30);
        const PaperPage page = busyPage({});
        const TileKey key{pageA, 0, 0, 0};
        QVERIFY(tiles.cached(key).isNull());
        const QImage first = tiles.tile(key, page);
        // Equal cacheKeys mean the same image data, not merely the same look, so this shows that
        // the tile came from the cache and was not drawn a second time.
        QCOMPARE(tiles.cached(key).cacheKey(), first.cacheKey());
        QCOMPARE(tiles.tile(key, page).cacheKey(), first.cacheKey());
        QCOMPARE(tiles.totalBytes(), first.sizeInBytes());
    }

    void generationGuard()
    {
        Drawing d;
        TileCache tiles(&d.renderer, 1, 1 << 30);
        const PaperPage page = busyPage({});
        const TileKey key{pageA, 0, 1, 1};
        // A drawing remembers the generation in which it began. If that number has moved on by the
        // time it ends, the page may have changed meanwhile.
        const int started = tiles.generation();
        PaperDamage damage;
        // Damage to another page counts too: the generation belongs to the whole cache, not to one
        // page.
        damage.addRect("other", QRectF(0, 0, 1, 1));
        tiles.invalidate(damage);
        QCOMPARE(tiles.generation(), started + 1);
        // The caller still gets an image to show, but it is not stored, as it may be of an older
        // page. Given the current generation, the same call stores it.
        const QImage image = tiles.render(key, page, started);
        QVERIFY(!image.isNull());
        QVERIFY(!tiles.contains(key));
        QCOMPARE(tiles.totalBytes(), 0);
        tiles.render(key, page, tiles.generation());
        QVERIFY(tiles.contains(key));
    }

    void eviction_data()
    {
        // The values in this column are bytes, written as multiples of one tile's size, despite
        // the name.
        QTest::addColumn<qint64>("budgetTiles");
        QTest::addColumn<bool>("readFirst");
        QTest::addColumn<QList<int>>("kept");
        // One tile at ratio 1: 512 × 512 pixels of four bytes are 1,048,576 bytes.
        const qint64 one = 512 * 512 * 4;
        // Three tiles stored as columns 0, 1, 2.
        QTest::newRow("budget below one tile keeps the newest") << one / 2 << false << QList<int>{2};
        QTest::newRow("oldest goes first") << 2 * one << false << QList<int>{1, 2};
        // Reading column 0 before the third tile is stored makes column 1 the one unused for
        // longest, so column 1 goes instead.
        QTest::newRow("a read keeps a tile") << 2 * one << true << QList<int>{0, 2};
        QTest::newRow("room for all") << 3 * one << false << QList<int>{0, 1, 2};
    }
    void eviction()
    {
        QFETCH(qint64, budgetTiles);
        QFETCH(bool, readFirst);
        QFETCH(QList<int>, kept);
        Drawing d;
        TileCache tiles(&d.renderer, 1, budgetTiles);
        // 2000 points wide, so columns 0 to 2 at level 0 all lie on the page.
        const PaperPage page = ps::pageOf(pageA, {}, {}, QSizeF(2000, 100));
        tiles.tile({pageA, 0, 0, 0}, page);
        tiles.tile({pageA, 0, 1, 0}, page);
        // cached counts as a use of the tile, which is the point of this row. The look at the end
        // goes through contains.
        if (readFirst)
            QVERIFY(!tiles.cached({pageA, 0, 0, 0}).isNull());
        tiles.tile({pageA, 0, 2, 0}, page);
        QList<int> got;
        for (int column = 0; column < 3; ++column)
            if (tiles.contains({pageA, 0, column, 0}))
                got.append(column);
        QCOMPARE(got, kept);
        QCOMPARE(tiles.totalBytes(), qint64(kept.size()) * 512 * 512 * 4);
    }

    void invalidation_data()
    {
        QTest::addColumn<QRectF>("damage");
        QTest::addColumn<QList<QPoint>>("removed");
        // Level 0 tiles of a letter page: columns 0 and 1, rows 0 and 1.
        QTest::newRow("inside one tile") << QRectF(600, 10, 5, 5) << QList<QPoint>{{1, 0}};
        // The area starts half a point right of the seam at 512, and antialiasing there can reach
        // the neighbour, so the tile to the left goes as well.
        QTest::newRow("within a point of the edge") << QRectF(512.5, 10, 5, 5) << QList<QPoint>{{0, 0}, {1, 0}};
        QTest::newRow("across the middle") << QRectF(500, 500, 30, 30)
                                           << QList<QPoint>{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        // Two points from the column seam and eight from the row seam, far enough that the
        // neighbours stay.
        QTest::newRow("two points from the edge") << QRectF(514, 520, 5, 5) << QList<QPoint>{{1, 1}};
    }
    void invalidation()
    {
        QFETCH(QRectF, damage);
        QFETCH(QList<QPoint>, removed);
        Drawing d;
        TileCache tiles(&d.renderer, 1, 1 << 30);
        const PaperPage page = ps::pageOf(pageA, {});
        const PaperPage other = ps::pageOf("b", {});
        // Four tiles of this page, and one of another page added below, make the five that the
        // counts at the end start from.
        for (const TileKey &key : pageTiles(page, QRectF(0, 0, 612, 792), 1))
            tiles.tile(key, page);
        tiles.tile({"b", 0, 0, 0}, other);
        PaperDamage change;
        change.addRect(pageA, damage);
        const auto keys = tiles.invalidate(change);
        QList<QPoint> got;
        for (const TileKey &key : keys) {
            QCOMPARE(key.pageId, pageA);
            got.append(QPoint(key.column, key.row));
        }
        // The order in which invalidate lists the removed keys is not relied on. Sorting by row,
        // then column, gives the order that the rows are written in.
        std::sort(got.begin(), got.end(), [](QPoint a, QPoint b) {
            return std::make_pair(a.y(), a.x()) < std::make_pair(b.y(), b.x());
        });
        QCOMPARE(got, removed);
        QCOMPARE(tiles.count(), 5 - removed.size());
        // The byte total has to fall with the tiles removed; otherwise the budget would slowly
        // fill with tiles that are gone.
        QCOMPARE(tiles.totalBytes(), qint64(5 - removed.size()) * 512 * 512 * 4);
        QVERIFY(tiles.contains({"b", 0, 0, 0}));
    }

    void retainKeepsOnlyThosePages()
    {
        Drawing d;
        TileCache tiles(&d.renderer, 1, 1 << 30);
        ThumbnailCache thumbnails(&d.renderer, 1);
        const PaperPage a = ps::pageOf(pageA, {});
        const PaperPage b = ps::pageOf("b", {});
        tiles.tile({pageA, 0, 0, 0}, a);
        tiles.tile({"b", 0, 0, 0}, b);
        thumbnails.thumbnail(a);
        tiles.retain({"b"});
        QCOMPARE(tiles.count(), 1);
        QVERIFY(tiles.contains({"b", 0, 0, 0}));
        // Letting pages go changes no page's contents, so the generation stays where it is.
        const int generation = tiles.generation();
        tiles.retain({});
        QCOMPARE(tiles.count(), 0);
        QCOMPARE(tiles.totalBytes(), 0);
        QCOMPARE(tiles.generation(), generation);
        // The picture cache is separate: letting the tiles of a page go does not take its picture
        // from the sidebar.
        QVERIFY(thumbnails.contains(pageA));
    }

    void thumbnailInvalidation()
    {
        Drawing d;
        ThumbnailCache thumbnails(&d.renderer, 1);
        const PaperPage a = ps::pageOf(pageA, {});
        const PaperPage b = ps::pageOf("b", {});
        const qint64 first = thumbnails.thumbnail(a).cacheKey();
        thumbnails.thumbnail(b);
        QCOMPARE(thumbnails.thumbnail(a).cacheKey(), first);
        // Pages that only move leave their pictures good, as a picture shows the page and not its
        // place in the layout.
        PaperDamage layoutOnly;
        layoutOnly.layoutChanged = true;
        thumbnails.invalidate(layoutOnly);
        QCOMPARE(thumbnails.count(), 2);
        PaperDamage damage;
        damage.addRect(pageA, QRectF(1, 1, 1, 1));
        thumbnails.invalidate(damage);
        QVERIFY(!thumbnails.contains(pageA));
        QVERIFY(thumbnails.contains("b"));
        QVERIFY(thumbnails.thumbnail(a).cacheKey() != first);
        // Page a was drawn again, so two pictures are held: 256 × 331 × 4 is 338,944 bytes each.
        // The bytes of the picture replaced must not be counted any more.
        QCOMPARE(thumbnails.totalBytes(), 2 * 256 * 331 * 4);
    }

    // A picture is painted over only when the page is the one it was kept for plus the objects
    // added on top that were announced; anything else draws it whole.
    void thumbnailPaintedOverOnlyWhenItFits_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("paintedOver");
        QTest::newRow("one added on top") << "on top" << true;
        QTest::newRow("whole page damaged") << "whole page" << false;
        QTest::newRow("top object replaced") << "top replaced" << false;
        QTest::newRow("page resized") << "resized" << false;
        QTest::newRow("two added, one announced") << "two added" << false;
        QTest::newRow("added, then damaged otherwise") << "then damaged" << false;
    }
    void thumbnailPaintedOverOnlyWhenItFits()
    {
        QFETCH(QString, change);
        QFETCH(bool, paintedOver);
        Drawing d;
        ThumbnailCache thumbnails(&d.renderer, 1);
        const auto line = [](const QString &id, double y) {
            return ps::inlineStroke(id, {{50, y}, {300, y + 20}, {550, y}}, "pencil", 3, "#202020");
        };
        const PaperPage before = ps::pageOf(pageA, {line("s1", 100), line("s2", 200)});
        thumbnails.thumbnail(before);
        PaperPage after = before;
        after.objects.push_back(line("s3", 300));
        // The object replaced is the one that the kept picture ends with. Its line is the same as
        // before, but the id differs, and that has to be enough to draw the page whole. In "two
        // added" the count gives it away: two objects plus one announced are three, but the page
        // has four.
        if (change == "top replaced")
            after.objects[1] = line("other", 200);
        else if (change == "resized")
            after.size = QSizeF(600, 800);
        else if (change == "two added")
            after.objects.push_back(line("s4", 400));
        PaperDamage damage;
        // The new line runs from y = 300 to 320 and back; the area leaves ten points around it.
        damage.addRect(pageA, QRectF(40, 290, 520, 40));
        if (change == "whole page")
            damage.markWhole(pageA);
        // The second argument says how many objects were put on top of the page. Without it, as in
        // the call below for "then damaged", the change could be anything, and the kept picture
        // may not be painted over.
        thumbnails.invalidate(damage, {{pageA, 1}});
        if (change == "then damaged") {
            PaperDamage more;
            more.addRect(pageA, QRectF(1, 1, 1, 1));
            thumbnails.invalidate(more);
        }
        const QImage picture = thumbnails.thumbnail(after);
        QCOMPARE(thumbnails.paintedOver(), paintedOver ? 1 : 0);
        ThumbnailCache whole(&d.renderer, 1);
        // Whichever way was taken, the result has to equal a picture drawn by a cache that has no
        // earlier picture to start from.
        QVERIFY(picture == whole.thumbnail(after));
    }

    // A picture drawn on a worker has the pixels of the one drawn at once on the window's thread:
    // template, strokes, shapes, loaded pictures and measured text boxes.
    void pictureDrawnOnAWorkerIsTheWholeOne_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("templateName");
        QTest::newRow("ratio 1, ruled") << 1.0 << "ruled";
        QTest::newRow("ratio 2, ruled") << 2.0 << "ruled";
        QTest::newRow("ratio 2, dotted") << 2.0 << "dot";
    }
    void pictureDrawnOnAWorkerIsTheWholeOne()
    {
        QFETCH(double, ratio);
        QFETCH(QString, templateName);
        MeasuredDrawing d;
        const PaperPage page = measuredPage(templateName);
        ThumbnailCache thumbnails(&d.renderer, ratio);
        QStringList ready;
        thumbnails.onReady = [&](const QString &pageId) { ready.append(pageId); };
        // Checked first, since a page that no worker can draw would be answered at once and the
        // lines below would test nothing.
        QVERIFY(thumbnails.workerCanDraw(page));
        // Null means that the picture is on its way. onReady names the page once it is kept, and a
        // request after that returns it.
        QVERIFY(thumbnails.request(page).isNull());
        QVERIFY(thumbnails.drawing(pageA));
        QVERIFY(drawingsBack(thumbnails));
        QCOMPARE(ready, QStringList{pageA});
        QCOMPARE(thumbnails.drawnOnWorker(), 1);
        const QImage picture = thumbnails.request(page);
        // A cache of its own, so that this picture is drawn here by thumbnail and not read from
        // the one under test.
        ThumbnailCache whole(&d.renderer, ratio);
        const QImage drawn = whole.thumbnail(page);
        QCOMPARE(picture.size(), drawn.size());
        QCOMPARE(picture.devicePixelRatio(), drawn.devicePixelRatio());
        QVERIFY(picture == drawn);
    }

    // A dense page's tiles drawn on workers have the pixels of the tiles drawn at once on the
    // window's thread: template, strokes from the chunk, shapes, loaded pictures and measured
    // text boxes, at every level.
    void tileDrawnOnAWorkerIsTheWholeOne_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<bool>("twoChunks");
        QTest::newRow("ratio 1, level -1, ruled") << 1.0 << -1 << "ruled" << false;
        QTest::newRow("ratio 1, level 0, ruled") << 1.0 << 0 << "ruled" << false;
        QTest::newRow("ratio 2, level 0, dotted") << 2.0 << 0 << "dot" << false;
        QTest::newRow("ratio 1, level 1, grid") << 1.0 << 1 << "grid" << false;
        QTest::newRow("ratio 1.5, level 2, ruled") << 1.5 << 2 << "ruled" << false;
        QTest::newRow("two chunks in turn, level 0") << 1.0 << 0 << "ruled" << true;
    }
    void tileDrawnOnAWorkerIsTheWholeOne()
    {
        QFETCH(double, ratio);
        QFETCH(int, level);
        QFETCH(QString, templateName);
        QFETCH(bool, twoChunks);
        MeasuredDrawing d;
        const PaperPage page = twoChunks ? denseTwoChunkPage(d, templateName) : densePage(d, templateName);
        // denseTwoChunkPage gives back a page with one chunk when it can't build the second. This
        // keeps the row from passing without having tested two.
        if (twoChunks)
            QVERIFY(d.inkCache.loadedChunk(QStringLiteral("dense ink b")));
        QVERIFY(page.objects.size() >= std::size_t(TileCache::workerObjects));
        // Room for 4 GiB, so that no tile is pushed out before it is compared. The one is made a
        // qint64 before the shift, because 1 << 32 does not fit an int.
        TileCache tiles(&d.renderer, ratio, qint64(1) << 32);
        QList<TileKey> settled;
        tiles.onSettled = [&](const TileKey &key) { settled.append(key); };
        const std::vector<TileKey> keys = pageTiles(page, QRectF(QPointF(0, 0), page.size), std::ldexp(1.0, level));
        QVERIFY(!keys.empty());
        // Requests beyond maxDrawings are answered without starting a drawing, so the keys are
        // asked for in batches and each batch is waited for before the next.
        for (std::size_t i = 0; i < keys.size(); i += TileCache::maxDrawings) {
            for (std::size_t k = i; k < std::min(keys.size(), i + TileCache::maxDrawings); ++k) {
                QVERIFY(tiles.request(keys[k], page).isNull());
                QVERIFY(tiles.drawing(keys[k]));
            }
            QVERIFY(drawingsBack(tiles));
        }
        QCOMPARE(settled.size(), qsizetype(keys.size()));
        QCOMPARE(tiles.drawnOnWorker(), int(keys.size()));
        TileCache whole(&d.renderer, ratio, qint64(1) << 32);
        for (const TileKey &key : keys) {
            // The tile is in the cache by now, so request returns it. A tile that had not been
            // kept would come back null and fail the size check.
            const QImage tile = tiles.request(key, page);
            const QImage drawn = whole.tile(key, page);
            QCOMPARE(tile.size(), drawn.size());
            QCOMPARE(tile.devicePixelRatio(), drawn.devicePixelRatio());
            QVERIFY2(tile == drawn, qPrintable(QStringLiteral("tile %1,%2").arg(key.column).arg(key.row)));
        }
    }

    // A tile is drawn once at a time, and no more than the most tiles are drawn at once: the
    // others are answered null without a drawing, to be asked for again.
    void tileDrawingsAreFewAtOnce()
    {
        MeasuredDrawing d;
        const PaperPage page = densePage(d, "ruled");
        TileCache tiles(&d.renderer, 1, qint64(1) << 32);
        // Zoom 3 means level 2 with 128 points a tile: five columns by seven rows, 35 tiles for a
        // letter page.
        const std::vector<TileKey> keys = pageTiles(page, QRectF(QPointF(0, 0), page.size), 3);
        QVERIFY(int(keys.size()) > TileCache::maxDrawings);
        for (const TileKey &key : keys)
            QVERIFY(tiles.request(key, page).isNull());
        QCOMPARE(tiles.drawingsInFlight(), TileCache::maxDrawings);
        QVERIFY(!tiles.drawing(keys.back()));
        // The first tile is being drawn already. Asking again has to join that drawing and not
        // start a second one, which the unchanged count shows.
        QVERIFY(tiles.request(keys.front(), page).isNull());
        QCOMPARE(tiles.drawingsInFlight(), TileCache::maxDrawings);
        QVERIFY(drawingsBack(tiles));
        QCOMPARE(tiles.drawnOnWorker(), TileCache::maxDrawings);
        QVERIFY(!tiles.request(keys.front(), page).isNull());
        // The last tile was turned away earlier and not put in a queue, so it is still missing
        // after the wait and starts only now. Whoever paints must ask again for tiles that came
        // back null; the picture cache differs in that it keeps a waiting list.
        QVERIFY(tiles.request(keys.back(), page).isNull());
        QVERIFY(tiles.drawing(keys.back()));
        QVERIFY(drawingsBack(tiles));
    }

    // Light pages, pages whose ink is not all loaded and pages with text to lay out are drawn at
    // once, as tile draws them.
    void someTilesAreDrawnAtOnce_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("few objects") << "few";
        QTest::newRow("a chunk not loaded") << "unloaded";
        QTest::newRow("text to lay out") << "text";
    }
    void someTilesAreDrawnAtOnce()
    {
        QFETCH(QString, page);
        MeasuredDrawing d;
        // Each row fails one condition for a worker. "few" has ten objects, while the other two
        // start from a dense page, so that the number of objects is not the reason they stay on
        // this thread.
        PaperPage shown = page == "few" ? measuredPage("ruled") : densePage(d, "ruled");
        if (page == "unloaded") {
            // No chunk of this name was put in the store, so the stroke's ink can't be found.
            shown.objects.push_back(ps::chunkStroke("elsewhere", "not loaded", 0, QRectF(100, 100, 50, 50)));
        } else if (page == "text") {
            shown.objects.push_back(wordsBox());
        }
        TileCache tiles(&d.renderer, 1, qint64(1) << 32);
        const TileKey key{pageA, 0, 0, 0};
        const QImage image = tiles.request(key, shown);
        QVERIFY(!image.isNull());
        QVERIFY(!tiles.drawing(key));
        // A tile that lacks ink is shown but not kept. Were it stored, the placeholder would stay
        // after the chunk had been loaded.
        QCOMPARE(tiles.contains(key), page != "unloaded");
        TileCache whole(&d.renderer, 1, qint64(1) << 32);
        QVERIFY(image == whole.tile(key, shown));
    }

    // A tile that a change reaches, or whose page the cache lets go, while a worker draws it is
    // dropped and never kept; a change elsewhere leaves the tile drawn good. Each drawing that
    // ends is told, kept or not.
    void aTileMadeStaleWhileDrawnIsDropped_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a change in the tile") << "in the tile" << false;
        QTest::newRow("a change touching its edge") << "at the edge" << false;
        QTest::newRow("the whole page changed") << "whole page" << false;
        QTest::newRow("a change elsewhere on the page") << "elsewhere" << true;
        QTest::newRow("another page changed") << "other page" << true;
        QTest::newRow("the page let go") << "let go" << false;
        QTest::newRow("the page kept") << "kept" << true;
    }
    void aTileMadeStaleWhileDrawnIsDropped()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        MeasuredDrawing d;
        const PaperPage page = densePage(d, "ruled");
        TileCache tiles(&d.renderer, 1, qint64(1) << 32);
        int settled = 0;
        tiles.onSettled = [&](const TileKey &) { ++settled; };
        // Level 1, column 0, row 0: the tile covers 0 to 256 points each way. The areas below are
        // placed by that: 100 is inside, 256.5 is half a point past the edge and still counts, 400
        // is well clear.
        const TileKey key{pageA, 1, 0, 0};
        QVERIFY(tiles.request(key, page).isNull());
        QVERIFY(tiles.drawing(key));
        // The worker may be done already; its image comes back through the event loop only.
        PaperDamage damage;
        if (change == "in the tile")
            damage.addRect(pageA, QRectF(100, 100, 10, 10));
        else if (change == "at the edge")
            damage.addRect(pageA, QRectF(256.5, 100, 10, 10));
        else if (change == "whole page")
            damage.markWhole(pageA);
        else if (change == "elsewhere")
            damage.addRect(pageA, QRectF(400, 400, 10, 10));
        else if (change == "other page")
            damage.markWhole("b");
        // retain takes the pages to keep. A list without this page makes the drawing under way
        // stale, just as damage does; a list with it leaves the drawing good.
        if (change == "let go")
            tiles.retain({"b"});
        else if (change == "kept")
            tiles.retain({pageA, "b"});
        else
            tiles.invalidate(damage);
        QVERIFY(drawingsBack(tiles));
        // Told once either way. Whoever counts on onSettled to ask again would otherwise wait for
        // ever on a dropped tile.
        QCOMPARE(settled, 1);
        QCOMPARE(tiles.contains(key), kept);
        // A dropped tile is counted as stale and not as drawn, so each drawing shows up in exactly
        // one of the two numbers.
        QCOMPARE(tiles.drawnOnWorker(), kept ? 1 : 0);
        QCOMPARE(tiles.staleDropped(), kept ? 0 : 1);
        if (kept) {
            TileCache whole(&d.renderer, 1, qint64(1) << 32);
            QVERIFY(tiles.request(key, page) == whole.tile(key, page));
        } else {
            // Asked for again, it is drawn anew.
            QVERIFY(tiles.request(key, page).isNull());
            QVERIFY(tiles.drawing(key));
            QVERIFY(drawingsBack(tiles));
            QVERIFY(tiles.contains(key));
        }
    }

    // While a tile's fresh drawing is still coming, it shows the last image it had: a drawing a
    // change made stale (finished before the change or after it), or the kept tile the change let
    // go; with strokes put on top since painted over it, and after any other change (an erase, a
    // move, a stroke shown and then undone) with what differs drawn again, so that it is the page
    // as it is now, and never the ink the page no longer holds. A tile never drawn has nothing to
    // show, and neither has a page let go or a page whose paper changed. The image shown is never
    // kept as the tile, and the fresh drawing replaces it.
    void aTileShowsItsLastImageWhileItsDrawingComes_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shows");
        QTest::newRow("drawn, then a stroke on top") << "drawn" << "stroke" << "page now";
        QTest::newRow("queued, then a stroke on top") << "queued" << "stroke" << "page now";
        QTest::newRow("drawn, then two strokes one by one") << "drawn" << "two strokes" << "page now";
        QTest::newRow("drawn, then a stroke elsewhere") << "drawn" << "stroke elsewhere" << "page now";
        QTest::newRow("drawn, then an object erased") << "drawn" << "erase" << "page now";
        QTest::newRow("queued, then an object erased") << "queued" << "erase" << "page now";
        QTest::newRow("kept, then an object erased") << "kept" << "erase" << "page now";
        QTest::newRow("drawn, then a stroke moved") << "drawn" << "move" << "page now";
        QTest::newRow("kept, then a stroke moved") << "kept" << "move" << "page now";
        QTest::newRow("drawn, a stroke shown, then undone") << "drawn" << "undo" << "page now";
        QTest::newRow("kept, a stroke shown, then undone") << "kept" << "undo" << "page now";
        QTest::newRow("drawn, an erase shown, then undone") << "drawn" << "erase undone" << "page now";
        // A page other than the one the changes told of: its count, or the object the image ends
        // with. What it differs in is drawn again all the same.
        QTest::newRow("drawn, a stroke, then a page of another count") << "drawn" << "count off" << "page asked";
        QTest::newRow("drawn, a stroke, then another object under it") << "drawn" << "top off" << "page asked";
        QTest::newRow("drawn, then the page let go") << "drawn" << "let go" << "nothing";
        QTest::newRow("drawn, then the paper's tint changed") << "drawn" << "tint" << "nothing";
        // Text is drawn as it is laid out, past its box: no area can be named for it.
        QTest::newRow("drawn, then words in a box") << "drawn" << "text" << "nothing";
    }
    void aTileShowsItsLastImageWhileItsDrawingComes()
    {
        QFETCH(QString, first);
        QFETCH(QString, change);
        QFETCH(QString, shows);
        MeasuredDrawing d;
        const PaperPage before = densePage(d, "ruled");
        // The gate holds drawings back until the test lets them run, so each row can place its
        // change at a fixed moment instead of racing the workers.
        velm::testing::WorkerGate gate;
        TileCache tiles(&d.renderer, 1, qint64(1) << 32);
        const TileKey key{pageA, 1, 0, 0};
        // The tile of the page drawn whole now, by a cache of its own.
        const auto drawnWhole = [&](const PaperPage &drawn) {
            TileCache whole(&d.renderer, 1, qint64(1) << 32);
            return whole.tile(key, drawn);
        };
        QVERIFY(tiles.request(key, before).isNull());
        QVERIFY(tiles.drawing(key));
        QVERIFY(tiles.standIn(key, before).isNull());
        // This sets the three starting points. "queued": the change comes before the drawing has
        // begun. "drawn": the worker has finished, but its image has not been delivered, since no
        // events have run. "kept": the image has been delivered and stored as well.
        if (first != "queued")
            gate.runQueued();
        if (first == "kept") {
            QVERIFY(drawingsBack(tiles));
            QVERIFY(tiles.contains(key));
        }
        PaperPage now = before;
        // The page whose look the tile must not show at the end.
        PaperPage notShown = before;
        // Each change as the session hands it over, the stand-in read after each as a paint would.
        const auto addStroke = [&](const QString &id, const QPointF &at) {
            // The stroke goes from the point given to 120 to the right and at most 30 down. The
            // damage leaves ten points around it, so for (60, 60) it is (50, 50) to (190, 100).
            now.objects.push_back(ps::inlineStroke(id, {at, at + QPointF(60, 30), at + QPointF(120, 10)}, "pencil", 3));
            PaperDamage damage;
            damage.addRect(pageA, QRectF(at - QPointF(10, 10), QSizeF(140, 50)));
            // Told as one object put on top, which lets the cache paint it over the image it has.
            // The other changes below come without that, so the cache must redraw what differs.
            tiles.invalidate(damage, {{pageA, 1}});
        };
        if (change == "stroke" || change == "count off" || change == "top off") {
            addStroke("new", {60, 60});
        } else if (change == "stroke elsewhere") {
            // This stroke lies outside the tile but still adds to the page's objects. The cache
            // has to keep count of it, or the second stroke would seem not to follow on from the
            // image.
            addStroke("elsewhere", {400, 600});
            addStroke("new", {60, 60});
        } else if (change == "two strokes") {
            addStroke("new", {60, 60});
            QVERIFY(drawingsBack(tiles));
            const QImage once = tiles.standIn(key, now);
            QVERIFY(!once.isNull());
            QVERIFY(once == drawnWhole(now));
            addStroke("newer", {80, 150});
        } else if (change == "erase") {
            QVERIFY(eraseFirstStroke(now, tiles));
        } else if (change == "move") {
            QVERIFY(moveFirstStroke(now, tiles));
        } else if (change == "undo") {
            addStroke("new", {60, 60});
            if (first != "kept")
                gate.runQueued();
            QVERIFY(drawingsBack(tiles));
            // Shown with the stroke painted over it, then the stroke taken away again.
            const QImage once = tiles.standIn(key, now);
            QVERIFY(once == drawnWhole(now));
            // From here on the page with the stroke is the look that must be gone, not the page
            // from the start.
            notShown = now;
            now.objects.pop_back();
            PaperDamage damage;
            damage.addRect(pageA, QRectF(50, 50, 140, 50));
            // The same area that addStroke named, but with no word of an object on top, as one was
            // removed.
            tiles.invalidate(damage);
        } else if (change == "erase undone") {
            QVERIFY(eraseFirstStroke(now, tiles));
            gate.runQueued();
            QVERIFY(drawingsBack(tiles));
            QVERIFY(tiles.standIn(key, now) == drawnWhole(now));
            // The stroke back where it was, as its undo puts it.
            notShown = now;
            now = before;
            PaperDamage damage;
            damage.addRect(pageA, QRectF(10, 5, 45, 30));
            tiles.invalidate(damage);
        } else if (change == "text") {
            const auto box = std::find_if(now.objects.begin(), now.objects.end(),
                                          [](const PaperObject &o) { return o.id() == "measured"; });
            QVERIFY(box != now.objects.end());
            // The box takes the id and the place in the order of the measured note, so the count
            // of objects gives no hint of the change. Both places are damaged: the words' new one,
            // and the old one of the note around (300, 620).
            PaperTextBox words = wordsBox();
            words.id = "measured";
            words.x = 60;
            words.y = 60;
            *box = words;
            PaperDamage damage;
            damage.addRect(pageA, QRectF(50, 50, 220, 80));
            damage.addRect(pageA, QRectF(290, 610, 180, 120));
            tiles.invalidate(damage);
        } else if (change == "tint") {
            now.tint = QStringLiteral("blue");
            PaperDamage damage;
            // The tint colours the paper everywhere, so no smaller area would describe the change.
            damage.markWhole(pageA);
            tiles.invalidate(damage);
        } else {
            tiles.retain({"b"});
        }
        if (first != "kept") {
            gate.runQueued();
            QVERIFY(drawingsBack(tiles));
            // The first drawing was of the page before the change, so by now it must have come
            // back and been dropped.
            QVERIFY(tiles.staleDropped() > 0);
        }
        // Asked for again, the tile is drawn anew, held; a page with words is drawn at once, and
        // its stand-in is only asked for here.
        if (change != "text") {
            QVERIFY(tiles.request(key, now).isNull());
            QVERIFY(tiles.drawing(key));
        }
        PaperPage asked = now;
        // Within the tile, where the object the image ends with decides what is painted over.
        if (change == "count off")
            asked.objects.push_back(ps::inlineStroke("untold", {{150, 180}, {200, 200}}, "pencil", 3));
        else if (change == "top off")
            asked.objects[before.objects.size() - 1] = ps::inlineStroke("other", {{150, 180}, {200, 200}}, "pencil", 3);
        const QImage shown = tiles.standIn(key, asked);
        if (shows == "nothing") {
            QVERIFY(shown.isNull());
        } else {
            QVERIFY(!shown.isNull());
            // Compared with a tile drawn whole, so a patched image must match to the pixel, edges
            // of the patched area included.
            QVERIFY(shown == drawnWhole(shows == "page asked" ? asked : now));
            // Guards against a change that makes no difference within the tile, where the check
            // above would pass with the old image too.
            QVERIFY(shown != drawnWhole(notShown));
            if (shows == "page asked")
                QVERIFY(shown != drawnWhole(now));
            // Read again with nothing changed since, it is the same image.
            QVERIFY(tiles.standIn(key, asked) == shown);
        }
        QVERIFY(!tiles.contains(key));
        gate.open();
        QVERIFY(drawingsBack(tiles));
        if (shows == "nothing")
            return;
        QVERIFY(tiles.cached(key) == drawnWhole(now));
        // For "kept" both the first drawing and the new one were stored. In the other rows the
        // first was dropped as stale, which leaves one.
        QCOMPARE(tiles.drawnOnWorker(), first == "kept" ? 2 : 1);
    }

    // The images shown meanwhile take room from the same budget as the tiles, the tiles first:
    // one stays while the tiles kept leave room for it, and goes once they fill the budget.
    void standInsFitTheBudgetLeftByTheTiles_data()
    {
        QTest::addColumn<int>("tilesAfter");
        QTest::addColumn<bool>("stays");
        QTest::newRow("room left") << 1 << true;
        QTest::newRow("budget filled") << 2 << false;
    }
    void standInsFitTheBudgetLeftByTheTiles()
    {
        QFETCH(int, tilesAfter);
        QFETCH(bool, stays);
        MeasuredDrawing d;
        PaperPage page = densePage(d, "ruled");
        velm::testing::WorkerGate gate;
        const qint64 tileBytes = qint64(512) * 512 * 4;
        TileCache tiles(&d.renderer, 1, 2 * tileBytes);
        const TileKey shown{pageA, 1, 0, 0};
        QVERIFY(tiles.request(shown, page).isNull());
        gate.runQueued();
        QVERIFY(drawingsBack(tiles));
        QVERIFY(tiles.contains(shown));
        QVERIFY(eraseFirstStroke(page, tiles));
        QVERIFY(!tiles.standIn(shown, page).isNull());
        // Two neighbours that the erase did not touch; a row draws the first or both.
        const std::vector<TileKey> others{{pageA, 1, 1, 0}, {pageA, 1, 0, 1}};
        for (int i = 0; i < tilesAfter; ++i)
            QVERIFY(tiles.request(others[size_t(i)], page).isNull());
        gate.runQueued();
        QVERIFY(drawingsBack(tiles));
        QCOMPARE(tiles.count(), tilesAfter);
        QCOMPARE(tiles.standIn(shown, page).isNull(), !stays);
    }

    // A cache that goes while its tiles are drawn neither waits for them nor receives them.
    void closingWhileTilesAreDrawn()
    {
        MeasuredDrawing d;
        const PaperPage page = densePage(d, "ruled");
        int settled = 0;
        for (int round = 0; round < 3; ++round) {
            // Held by a pointer so that the cache can be destroyed at a chosen moment while the
            // page, the renderer and the counter live on.
            auto tiles = std::make_unique<TileCache>(&d.renderer, 2, qint64(1) << 32);
            tiles->onSettled = [&](const TileKey &) { ++settled; };
            for (const TileKey &key : pageTiles(page, QRectF(QPointF(0, 0), page.size), 1))
                QVERIFY(tiles->request(key, page).isNull());
            // In the middle round the drawings are finished when the cache goes, their images
            // still waiting for the event loop. In the other rounds they may still be queued or
            // running.
            if (round == 1)
                velm::paper::drawingPool()->waitForDone();
            tiles.reset();
            // The order matters: once the pool is done, whatever it was going to deliver has been
            // sent, and running the events then shows whether a message still reaches the callback
            // of the cache that is gone.
            velm::paper::drawingPool()->waitForDone();
            QCoreApplication::processEvents();
        }
        QCOMPARE(settled, 0);
    }

    // The paper a tile shows until it is there: the page's colour and template, no objects.
    void paperOnlyIsThePageWithoutItsObjects()
    {
        MeasuredDrawing d;
        const PaperPage page = densePage(d, "ruled");
        PaperPage bare = page;
        bare.objects.clear();
        TileCache tiles(&d.renderer, 2, qint64(1) << 32);
        TileCache wholeBare(&d.renderer, 2, qint64(1) << 32);
        TileCache whole(&d.renderer, 2, qint64(1) << 32);
        const TileKey key{pageA, 0, 1, 1};
        const QImage paper = tiles.paperOnly(key, page);
        // Compared with a page that really has no objects, drawn by another cache. The next check
        // makes sure that this tile does have objects on it, as otherwise the two would be alike.
        QVERIFY(paper == wholeBare.tile(key, bare));
        QVERIFY(paper != whole.tile(key, page));
        // The bare paper must not be stored under the tile's key, or it would be taken for the
        // finished tile.
        QCOMPARE(tiles.count(), 0);
    }

    // Text that the window's thread lays out keeps a page off the workers: drawn at once.
    void pageWithTextIsDrawnAtOnce()
    {
        MeasuredDrawing d;
        PaperPage page = measuredPage("blank");
        // The one object that makes the difference: without it a worker could draw this page, as
        // the test of the measured page above shows.
        page.objects.push_back(wordsBox());
        ThumbnailCache thumbnails(&d.renderer, 1);
        QVERIFY(!thumbnails.workerCanDraw(page));
        const QImage picture = thumbnails.request(page);
        QVERIFY(!picture.isNull());
        QVERIFY(!thumbnails.drawing(pageA));
        QVERIFY(thumbnails.contains(pageA));
        ThumbnailCache whole(&d.renderer, 1);
        QVERIFY(picture == whole.thumbnail(page));
    }

    // A change of the page while its picture is drawn makes that picture stale: it is never kept
    // as the page's, only one drawing runs for the page, and when the page was asked for again
    // the page as it is then follows (over the stale one, when the change only put objects on top).
    void staleDrawingIsDropped_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("askedAgain");
        QTest::newRow("erased, asked again") << "erase" << true;
        QTest::newRow("erased, not asked again") << "erase" << false;
        QTest::newRow("resized, asked again") << "resize" << true;
        QTest::newRow("drawn on top, asked again") << "on top" << true;
    }
    void staleDrawingIsDropped()
    {
        QFETCH(QString, change);
        QFETCH(bool, askedAgain);
        MeasuredDrawing d;
        const PaperPage before = measuredPage("ruled");
        PaperPage after = before;
        PaperDamage damage;
        QHash<QString, qsizetype> onTop;
        if (change == "erase") {
            // The first object is the busy page's stroke "s1". The area around it, (30, 490) to
            // (570, 540), leaves ten points at each side.
            after.objects.erase(after.objects.begin());
            damage.addRect(pageA, QRectF(30, 490, 540, 50));
        } else if (change == "resize") {
            after.size = QSizeF(700, 500);
            damage.markWhole(pageA);
        } else {
            after.objects.push_back(ps::inlineStroke("new", {{50, 300}, {300, 330}, {550, 300}}, "pencil", 3));
            damage.addRect(pageA, QRectF(40, 290, 520, 50));
            // Only this change is announced as an object on top; the map stays empty for the other
            // two.
            onTop.insert(pageA, 1);
        }
        ThumbnailCache thumbnails(&d.renderer, 2);
        // When a stale drawing comes back, the cache needs the page as it is now to draw the next
        // one, and it asks for it here by id. The page returned has to stay alive, which after
        // does until the test ends.
        thumbnails.currentPage = [&](const QString &id) { return id == pageA ? &after : nullptr; };
        int ready = 0;
        thumbnails.onReady = [&](const QString &) { ++ready; };
        QVERIFY(thumbnails.request(before).isNull());
        // The worker may be done already; its picture comes back through the event loop only.
        thumbnails.invalidate(damage, onTop);
        if (askedAgain) {
            // Asking again while the stale drawing still runs starts no second one: the new
            // request waits its turn, and the count stays at one.
            QVERIFY(thumbnails.request(after).isNull());
            QCOMPARE(thumbnails.drawingsInFlight(), 1);
        }
        QVERIFY(drawingsBack(thumbnails));
        QCOMPARE(thumbnails.staleDropped(), 1);
        if (!askedAgain) {
            QVERIFY(!thumbnails.contains(pageA));
            QCOMPARE(ready, 0);
            return;
        }
        // Once, for the drawing that follows. The stale one comes back without a call, so no one
        // is told of a picture that isn't there.
        QCOMPARE(ready, 1);
        QVERIFY(thumbnails.contains(pageA));
        QCOMPARE(thumbnails.paintedOver(), change == "on top" ? 1 : 0);
        ThumbnailCache whole(&d.renderer, 2);
        QVERIFY(thumbnails.request(after) == whole.thumbnail(after));
    }

    // Pages asked for while the most drawings run wait, the last asked for first; past the most
    // waiting, the longest waiting are forgotten until asked for again.
    void drawingsAreFewAtOnce()
    {
        MeasuredDrawing d;
        // As many as can run and wait together, and two more, so exactly two have to be forgotten.
        const int pages = ThumbnailCache::maxDrawings + ThumbnailCache::maxWaiting + 2;
        std::vector<PaperPage> all;
        for (int i = 0; i < pages; ++i) {
            PaperPage page = measuredPage("ruled");
            page.id = QString::number(i);
            all.push_back(page);
        }
        ThumbnailCache thumbnails(&d.renderer, 1);
        // Waiting pages are looked up by id when their turn comes. The vector is filled before
        // this point and not changed afterwards, so the pointers into it stay good.
        thumbnails.currentPage = [&](const QString &id) -> const PaperPage * {
            const int i = id.toInt();
            return i >= 0 && i < pages ? &all[size_t(i)] : nullptr;
        };
        QStringList ready;
        int most = 0;
        thumbnails.onReady = [&](const QString &id) {
            ready.append(id);
            // Taken at every finished picture, as this is when the next drawing starts and the
            // limit could be passed.
            most = std::max(most, thumbnails.drawingsInFlight());
        };
        for (const PaperPage &page : all)
            QVERIFY(thumbnails.request(page).isNull());
        QCOMPARE(thumbnails.drawingsInFlight(), ThumbnailCache::maxDrawings);
        QCOMPARE(thumbnails.drawingsWaiting(), ThumbnailCache::maxWaiting);
        // The first two waiting were forgotten.
        const int first = ThumbnailCache::maxDrawings;
        // Were there 2 running and 8 waiting, 12 pages would be asked for: 0 and 1 run, 2 to 11
        // wait, and as only 8 may wait, 2 and 3 have been dropped. Page 4 is then the oldest still
        // waiting.
        QVERIFY(!thumbnails.drawing(QString::number(first)));
        QVERIFY(!thumbnails.drawing(QString::number(first + 1)));
        QVERIFY(thumbnails.drawing(QString::number(first + 2)));
        QVERIFY(QTest::qWaitFor([&] { return thumbnails.drawingsInFlight() == 0; }, 30000));
        QCOMPARE(ready.size(), pages - 2);
        QVERIFY(most <= ThumbnailCache::maxDrawings);
        // The waiting pages were started the last asked for first.
        QCOMPARE(ready.indexOf(QString::number(pages - 1)) < ready.indexOf(QString::number(first + 2)), true);
        QVERIFY(!thumbnails.contains(QString::number(first)));
        // A forgotten page is not lost for good: asking again draws it like any other.
        QVERIFY(thumbnails.request(all[size_t(first)]).isNull());
        QVERIFY(drawingsBack(thumbnails));
        ThumbnailCache whole(&d.renderer, 1);
        QVERIFY(thumbnails.request(all[size_t(first)]) == whole.thumbnail(all[size_t(first)]));
    }

    // A cache that goes while its pictures are drawn neither waits for them nor receives them.
    void closingWhileDrawing()
    {
        MeasuredDrawing d;
        std::vector<PaperObject> strokes;
        // Enough strokes that the drawing takes a while, which makes it likely that the cache goes
        // in the middle of it.
        for (int i = 0; i < 3000; ++i) {
            const double y = 20 + (i % 700);
            strokes.push_back(ps::inlineStroke(QStringLiteral("s%1").arg(i), {{30, y}, {300, y + 15}, {580, y}},
                                               i % 2 ? "fountain" : "marker", 2));
        }
        const PaperPage page = ps::pageOf(pageA, std::move(strokes), "ruled");
        int ready = 0;
        for (int round = 0; round < 3; ++round) {
            auto thumbnails = std::make_unique<ThumbnailCache>(&d.renderer, 2);
            thumbnails->onReady = [&](const QString &) { ++ready; };
            QVERIFY(thumbnails->request(page).isNull());
            // As with the tiles, one round lets the picture be finished but undelivered when its
            // cache goes.
            if (round == 1)
                velm::paper::drawingPool()->waitForDone();
            thumbnails.reset();
            velm::paper::drawingPool()->waitForDone();
            QCoreApplication::processEvents();
        }
        QCOMPARE(ready, 0);
    }

    // Pictures kept to be painted over are few: those of the pages changed last.
    void thumbnailUnderlaysAreFew()
    {
        Drawing d;
        ThumbnailCache thumbnails(&d.renderer, 1);
        const auto line = [](const QString &id, double y) {
            return ps::inlineStroke(id, {{50, y}, {300, y + 20}, {550, y}}, "pencil", 3, "#202020");
        };
        const int pages = ThumbnailCache::maxUnderlays + 2;
        std::vector<PaperPage> drawn;
        // Each page is drawn, then gets one object on top that is announced. Its picture is
        // thereby put aside to be painted over, and the oldest ones put aside have to go once
        // there are more than maxUnderlays.
        for (int i = 0; i < pages; ++i) {
            const PaperPage page = ps::pageOf(QString::number(i), {line(QStringLiteral("a%1").arg(i), 100)});
            thumbnails.thumbnail(page);
            PaperPage added = page;
            added.objects.push_back(line(QStringLiteral("b%1").arg(i), 200));
            PaperDamage damage;
            damage.addRect(page.id, QRectF(40, 190, 520, 40));
            thumbnails.invalidate(damage, {{page.id, 1}});
            drawn.push_back(added);
        }
        for (int i = 0; i < pages; ++i) {
            const int before = thumbnails.paintedOver();
            thumbnails.thumbnail(drawn[size_t(i)]);
            // The first two pages were changed longest ago, so they are drawn whole. The rest take
            // one painting over each, seen as a step of one in the count.
            QCOMPARE(thumbnails.paintedOver() - before, i >= pages - ThumbnailCache::maxUnderlays ? 1 : 0);
        }
    }

    // A sidebar scrolled through many pages keeps only what fits the budget, oldest out first.
    void thumbnailBudget()
    {
        Drawing d;
        // Bytes of a letter page's picture at ratio 1: 338,944.
        const qint64 one = 256 * 331 * 4;
        ThumbnailCache thumbnails(&d.renderer, 1, 3 * one);
        std::vector<PaperPage> pages;
        for (int i = 0; i < 6; ++i)
            pages.push_back(ps::pageOf(QString::number(i), {}));
        for (int i = 0; i < 3; ++i)
            thumbnails.thumbnail(pages[size_t(i)]);
        // Page 0 is read again before the budget is passed, so the order from oldest is 1, 2, 0.
        // Page 3 then pushes out 1 and page 4 pushes out 2, which leaves 0, 3 and 4.
        thumbnails.thumbnail(pages[0]);
        for (int i = 3; i < 5; ++i)
            thumbnails.thumbnail(pages[size_t(i)]);
        QCOMPARE(thumbnails.count(), 3);
        QCOMPARE(thumbnails.totalBytes(), 3 * one);
        QVERIFY(thumbnails.contains("0"));
        QVERIFY(!thumbnails.contains("1"));
        QVERIFY(!thumbnails.contains("2"));
        QVERIFY(thumbnails.contains("4"));
        // 64 MiB hold 197 pictures of a letter page at ratio 1.
        QCOMPARE(ThumbnailCache::defaultBudget, qint64(64) * 1024 * 1024);
    }

    void missingChunkIsDrawnEveryTimeAndNeverStored()
    {
        Drawing d;
        d.store.refused.insert("gone");
        // The half point puts the top edge of the box in the middle of pixel row 100, the row that
        // is read below.
        const PaperPage page = ps::pageOf(pageA, {ps::chunkStroke("k", "gone", 0, QRectF(100.5, 100.5, 60, 40))});
        // load answers with the chunks it could not get, here the one that the store refuses.
        QCOMPARE(d.inkCache.load(page), QSet<QString>{"gone"});
        TileCache tiles(&d.renderer, 1, 1 << 30);
        ThumbnailCache thumbnails(&d.renderer, 1);
        const TileKey key{pageA, 0, 0, 0};
        const QImage first = tiles.tile(key, page);
        // Different cacheKeys mean that the tile was drawn twice. Storing it would keep the
        // placeholder on show after the ink arrives.
        QVERIFY(first.cacheKey() != tiles.tile(key, page).cacheKey());
        QCOMPARE(tiles.count(), 0);
        QVERIFY(thumbnails.thumbnail(page).cacheKey() != thumbnails.thumbnail(page).cacheKey());
        QCOMPARE(thumbnails.count(), 0);
        // The dashed placeholder along the box's top edge: grey dashes with white between.
        const QImage image = first.convertToFormat(QImage::Format_ARGB32);
        int grey = 0, white = 0;
        // The box runs from 100.5 to 160.5. The 55 pixels read stay clear of its corners, where
        // the sides' dashes meet this edge. Pixels at a dash's end may be a blend and count as
        // neither colour, so the check asks for 20 of each and not for a total.
        for (int x = 103; x < 158; ++x) {
            const QRgb pixel = image.pixel(x, 100);
            grey += pixel == placeholderOverWhite();
            white += pixel == qRgb(255, 255, 255);
        }
        QVERIFY2(grey >= 20 && white >= 20, qPrintable(QStringLiteral("%1 grey, %2 white").arg(grey).arg(white)));
        // The inside stays white, so the box is an outline and not filled. The next point, two
        // rows above the edge, shows that the dashes do not spread.
        QCOMPARE(image.pixel(130, 120), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(130, 98), qRgb(255, 255, 255));
    }

    void pixels_data()
    {
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QRgb>("color");
        // Level 2: four pixels a point, so the 0.5-point rule at y = 72 fills rows 287 and 288.
        QTest::newRow("first rule") << "ruled" << QPoint(20, 287) << qRgb(0xB4, 0xCC, 0xE8);
        QTest::newRow("first rule, lower row") << "ruled" << QPoint(200, 288) << qRgb(0xB4, 0xCC, 0xE8);
        // Rows 285 and 290 stand one pixel clear of the rule's two rows on either side, so a rule
        // drawn thicker or out of place shows up.
        QTest::newRow("above the first rule") << "ruled" << QPoint(20, 285) << qRgb(255, 255, 255);
        QTest::newRow("below the first rule") << "ruled" << QPoint(20, 290) << qRgb(255, 255, 255);
        // Point 48 is pixel 48 × 4 = 192. A rule here would mean that the lines start too high on
        // the page.
        QTest::newRow("no rule at 48") << "ruled" << QPoint(20, 192) << qRgb(255, 255, 255);
        // The picture spans 100 to 120 points, so 110 is its middle; the next row, at 95, is just
        // outside it.
        QTest::newRow("missing picture") << "" << QPoint(4 * 110, 4 * 110) << placeholderOverWhite();
        QTest::newRow("beside the picture") << "" << QPoint(4 * 95, 4 * 110) << qRgb(255, 255, 255);
    }
    void pixels()
    {
        QFETCH(QString, templateName);
        QFETCH(QPoint, point);
        QFETCH(QRgb, color);
        Drawing d;
        PaperImage picture;
        picture.id = "p";
        picture.resourceId = "nowhere";
        picture.x = 100;
        picture.y = 100;
        picture.w = 20;
        picture.h = 20;
        const PaperPage page = ps::pageOf(pageA, {picture}, templateName);
        TileCache tiles(&d.renderer, 1, 1 << 30);
        // A tile at level 2 covers 128 points, so 120 by 120 needs one, and a pixel in it is
        // simply the point times four.
        const auto keys = pageTiles(page, QRectF(0, 0, 120, 120), 4);
        QCOMPARE(keys.size(), size_t(1));
        QCOMPARE(keys[0].level, 2);
        const QImage image = tiles.tile(keys[0], page).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.pixel(point), color);
    }

    // Tiles side by side must look like the page drawn in one go; only antialiasing right at
    // a seam (a tile's edge, or the page's edge where every tile is clipped) may differ. Python's PIL does the counting.
    void tilesStitchLikeThePage_data()
    {
        QTest::addColumn<int>("level");
        // The levels from the lowest zoom, 0.25, to the highest, 4. At level -2 the page is 153 by
        // 198 pixels and fits one tile, so only the page's own edges count as seams there.
        for (int level = -2; level <= 2; ++level)
            QTest::newRow(qPrintable(QStringLiteral("level %1").arg(level))) << level;
    }
    void tilesStitchLikeThePage()
    {
        QFETCH(int, level);
        Drawing d;
        const PaperPage page = busyPage("ruled");
        TileCache tiles(&d.renderer, 1, qint64(1) << 32);
        // The directory and both images are removed when the test function returns.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString a = dir.filePath("tiles.png");
        const QString b = dir.filePath("once.png");
        QVERIFY(stitched(tiles, page, level).save(a));
        QVERIFY(drawnOnce(d.renderer, page, std::ldexp(1.0, level)).save(b));
        // Each line on stdin names two images, and the answer is: pixels in all, pixels that
        // differ, those that differ away from a seam, then up to three such places with both
        // colours. Seams are the rows and columns 511 and 0 of each 512, and the last row and
        // column. Images of different sizes are answered with "size" first, which reads as 0 for
        // the total and so fails the test with the answer as its message.
        static const QByteArray script = R"(
import sys
import numpy
from PIL import Image
for line in sys.stdin:
    a, b = line.split()
    x = numpy.asarray(Image.open(a).convert('RGBA'))
    y = numpy.asarray(Image.open(b).convert('RGBA'))
    if x.shape != y.shape:
        print('size', x.shape, y.shape)
        continue
    h, w = x.shape[0], x.shape[1]
    diff = (x != y).any(axis=2)
    rows = numpy.arange(h) % 512
    cols = numpy.arange(w) % 512
    seam = numpy.isin(rows, (511, 0))[:, None] | numpy.isin(cols, (511, 0))[None, :]
    # Each tile's drawing is also clipped at the page's right and bottom edges.
    seam[h - 1, :] = True
    seam[:, w - 1] = True
    differ = int(diff.sum())
    far = int((diff & ~seam).sum())
    where = numpy.argwhere(diff & ~seam)[:3].tolist()
    print(w * h, differ, far, str(where).replace(' ', ''), str([(x[j][i].tolist(), y[j][i].tolist()) for j, i in where]).replace(' ', ''))
)";
        const auto answers = velm::testing::paperpython::ask(script, {a.toUtf8() + ' ' + b.toUtf8()});
        QCOMPARE(answers.size(), 1);
        const auto fields = answers[0].split(' ');
        QVERIFY(fields.size() >= 3);
        const qint64 total = fields[0].toLongLong();
        const qint64 differ = fields[1].toLongLong();
        const qint64 far = fields[2].toLongLong();
        QVERIFY2(total > 0, answers[0].constData());
        // At most one pixel in a thousand may differ, seams included: at level 0 the page has 612
        // × 792 = 484,704 pixels, so 484. This keeps a seam that is wrong along its whole length
        // from passing as antialiasing.
        QVERIFY2(differ * 1000 <= total, answers[0].constData());
        // Away from the seams not one pixel may differ.
        QVERIFY2(far == 0, answers[0].constData());
    }

    // Every template and every kind of object at zoom 1 and 2. With VELM_PAPER_PNG_DIR set the
    // pages are kept there as PNGs to be looked at.
    void everyTemplateDrawsItsOwnPage()
    {
        const QByteArray out = qgetenv("VELM_PAPER_PNG_DIR");
        QList<qint64> seen;
        for (const QString &name : {"blank", "ruled", "grid", "dot", "engineering"}) {
            for (const double zoom : {1.0, 2.0}) {
                Drawing d;
                const PaperPage page = busyPage(name);
                TileCache tiles(&d.renderer, 1, qint64(1) << 32);
                // Zoom 1 and 2 are exactly levels 0 and 1, so stitched draws at the very zoom
                // asked for and the size check below holds.
                const QImage image = stitched(tiles, page, tileLevel(zoom));
                QCOMPARE(image.size(), QSize(int(std::ceil(612 * zoom)), int(std::ceil(792 * zoom))));
                if (!out.isEmpty())
                    QVERIFY(image.save(QDir(QString::fromLocal8Bit(out))
                                           .filePath(QStringLiteral("%1-%2.png").arg(name).arg(zoom))));
                // Hashes are taken at one zoom alone, as pages of two zooms differ in size anyway.
                // A hash stands for the whole page, so five numbers are kept instead of five
                // images.
                if (zoom == 1.0)
                    seen.append(qint64(qHashBits(image.constBits(), size_t(image.sizeInBytes()))));
            }
        }
        // Each pair is compared once. The objects are the same on every page, so two equal hashes
        // would mean that two template names draw the same paper.
        for (int i = 0; i < seen.size(); ++i)
            for (int j = i + 1; j < seen.size(); ++j)
                QVERIFY2(seen[i] != seen[j], qPrintable(QStringLiteral("templates %1 and %2 look alike").arg(i).arg(j)));
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the moc output has
// to be included after it, as is done below; otherwise its meta-object would be undefined at link
// time.
VELM_TEST_MAIN(TestPageTiles)

#include "tst_pagetiles.moc"

} // namespace tst_pagetiles
