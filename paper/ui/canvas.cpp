/*
 * Shows the pages of a note in a scrolling, zooming column and draws the current gesture, the
 * selection frame and the text box being edited over them. Page points, content points (the
 * laid-out column at zoom 1) and widget pixels are tied together by the page rectangles, the zoom
 * and the scroll bar values. The editor holds the gesture, selection and tools, and its signals
 * lead here to new tiles, a new layout or a plain repaint. Painting takes tiles from the session's
 * cache and can patch the image last shown. After the layout, zoom or scroll position changes,
 * updateVisiblePages must run to activate pages, load their ink and move the overlay.
 */
#include "paper/ui/canvas.h"

#include "paper/model/drawing.h"
#include "paper/model/pagetiles.h"
#include "paper/model/papers.h"
#include "paper/ui/accessibility.h"
#include "paper/ui/textboxes.h"
#include "platform/announcements.h"
#include "platform/fonts.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

namespace velm::paperui {

namespace paper = velm::paper;

namespace {

// In content units, so the gap it gives on screen grows and shrinks with the zoom.
constexpr double pageMargin = 24;
// Up to this many damaged rectangles on a page are taken as they come.
constexpr qsizetype fewAreas = 32;

// The fallback stands in only for text that cannot be parsed as a colour.
QColor colorOr(const QString &text, const QColor &fallback)
{
    return paper::parseColor(text).value_or(fallback);
}

// What the overlay holds while it lives; nothing once it is gone, so a late read cannot reach a
// deleted widget.
std::function<std::vector<velm::doc::Node>()> textEditorContent(PaperTextBoxEditor *overlay)
{
    return [guarded = QPointer<PaperTextBoxEditor>(overlay)] {
        return guarded ? guarded->content() : std::vector<velm::doc::Node>();
    };
}

} // namespace

PaperCanvas::PaperCanvas(PaperEditor &shown, QWidget *parent) : QAbstractScrollArea(parent), editor(shown)
{
    // Before anything can ask for the canvas's interface, so that it is the paper one.
    accessibility::install();
    // Started before any input can arrive, as ink samples and the hold timer both read their time
    // from it.
    clock.start();

    setFocusPolicy(Qt::StrongFocus);
    // A hovering pen reports its moves without touching, while a mouse reports moves only with a
    // button down.
    viewport()->setAttribute(Qt::WA_TabletTracking, true);
    viewport()->setAttribute(Qt::WA_MouseTracking, false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(tr("Paper pages"));
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);

    // Set before relayout() below, which scales the scroll ranges by it and finds the visible
    // pages with it.
    zoom = paper::clampZoom(editor.zoom());

    // Ticks every 50 ms while ink (gesture index 1) is being drawn, so a pen held still is noticed
    // though it sends no events. It stops itself at the first tick that finds another gesture.
    holdTimer = new QTimer(this);
    holdTimer->setInterval(50);
    connect(holdTimer, &QTimer::timeout, this, [this] {
        if (editor.gesture().index() == 1)
            editor.holdRecognise(clockSeconds());
        else
            holdTimer->stop();
    });

    connect(&editor, &PaperEditor::damaged, this, [this](const paper::PaperDamage &damage) { onDamaged(damage); });
    connect(&editor, &PaperEditor::gestureChanged, viewport(), qOverload<>(&QWidget::update));
    connect(&editor, &PaperEditor::selectionChanged, viewport(), qOverload<>(&QWidget::update));
    connect(&editor, &PaperEditor::textEditingChanged, this, [this] { syncTextEditor(); });
    connect(&editor.tools(), &PaperToolState::changed, this, [this] { updateCursor(); });
    connect(&editor, &PaperEditor::announce, this, [this](const QString &text) {
        platform::AccessibleAnnouncementEvent announcement(this, text);
        platform::updateAccessibility(&announcement);
    });
    connect(&editor, &PaperEditor::currentPageChanged, this, [this] {
        // With no current page the former description stays.
        if (const paper::PaperPage *current = editor.currentPage())
            setAccessibleDescription(editor.describePage(*current, editor.currentPageIndex(),
                                                         int(editor.session().document().paper().pages.size())));
    });

    // A tile drawn on a worker is shown by the next paint; one dropped as stale is asked for again.
    editor.session().tiles().onSettled = [this](const paper::TileKey &) { viewport()->update(); };

    editor.setViewport(this);
    // The filter sees events of the whole application, not just the canvas, so the destructor has
    // to take it off again.
    qApp->installEventFilter(this);

    // Comes after the connections and setViewport, so that a change of current page made while
    // finding the visible pages already reaches the accessible description.
    relayout();
    updateCursor();
}

QTextEdit *PaperCanvas::textBoxEditor() const
{
    // Null while no text box is being edited.
    return textEditor.data();
}

PaperCanvas::~PaperCanvas()
{
    // The callback captures this canvas, and a worker's tile may settle after the canvas is gone,
    // so it is cleared first.
    editor.session().tiles().onSettled = {};
    // Another canvas may have registered itself since; its registration must stay.
    if (editor.viewport() == this)
        editor.setViewport(nullptr);
    qApp->removeEventFilter(this);
    mergeSamplesAgain();
    // The overlay goes with the viewport; the text typed so far must not go with it, or the
    // editing that ends after the canvas would find the box emptied and remove it.
    if (auto *overlay = qobject_cast<PaperTextBoxEditor *>(textEditor.data()); overlay && editor.textEditing()) {
        // Cut off first, so that the overlay's end cannot call back into a canvas being destroyed.
        // The copy taken below then replaces the guarded source, which would yield an empty list
        // once the overlay is deleted.
        disconnect(overlay, nullptr, this, nullptr);
        editor.setTextSource([typed = overlay->content()] { return typed; });
    }
    textEditor.clear();
}

// ---- The viewport the editor moves -------------------------------------------------------------

void PaperCanvas::setZoom(double requested)
{
    // Keeps the content at the middle of the viewport in place.
    zoomAt(requested, QPointF(viewport()->width() * 0.5, viewport()->height() * 0.5));
}

void PaperCanvas::zoomToFit()
{
    // Only the size is filled in, as the fit depends on the column's width. The result goes to the
    // editor rather than straight to zoomAt().
    paper::PageLayout layout;
    layout.size = contentSize;
    editor.setZoom(paper::fitWidthZoom(layout, viewport()->width()));
}

void PaperCanvas::showPage(const QString &pageId)
{
    const QRectF rect = pageRect(pageId);
    if (rect.isNull())
        return;
    // Leaves 12 content units visible above the page: a top of 824 at zoom 1.5 scrolls to (824 -
    // 12) * 1.5 = 1218. The scroll bar clamps the value to its range. The two calls below are
    // needed as well, because an unchanged value causes no scrollContentsBy().
    verticalScrollBar()->setValue(int(std::lround((rect.top() - 12) * zoom)));
    updateVisiblePages();
    viewport()->update();
}

// ---- Layout and coordinates --------------------------------------------------------------------

void PaperCanvas::relayout()
{
    // pageRects and pageIds run in parallel, and pageIndex leads from an id to its position in
    // both, so the three must be replaced together. The scroll bars follow the new size before the
    // visible pages are found, since a shrinking range may move the scroll position.
    const paper::PageLayout layout = paper::layoutPages(editor.session().document().paper().pages, pageMargin);
    pageRects = layout.pageRects;
    pageIds = layout.pageIds;
    pageIndex.clear();
    pageIndex.reserve(pageIds.size());
    for (qsizetype i = 0; i < pageIds.size(); ++i)
        pageIndex.insert(pageIds.at(i), i);
    contentSize = layout.size;
    updateScrollBars();
    updateVisiblePages();
    viewport()->update();
}

// Works in two steps: first the images kept from earlier paints are dropped or marked with what
// changed, then the view is laid out again or repainted. After a layout change none of the kept
// images is used again.
void PaperCanvas::onDamaged(const paper::PaperDamage &damage)
{
    if (damage.layoutChanged) {
        shownTiles.clear();
        shownObjects.clear();
    } else if (!shownTiles.isEmpty() || !shownObjects.isEmpty()) {
        // What changed on each page, from the objects it had to those it has. The objects are
        // followed even while none of the page's tiles is kept, as the next paint keeps them.
        QHash<QString, QList<QRectF>> areas;
        // Compares the old objects with the new ones before the old list is overwritten; the other
        // order would find no difference. With 32 rectangles or fewer the damage is used as it is,
        // from 33 on the lists are compared.
        for (auto it = shownObjects.begin(); it != shownObjects.end();) {
            const paper::PaperPage *page = paper::findPage(editor.session().document().paper(), it.key());
            if (!page) {
                it = shownObjects.erase(it);
                continue;
            }
            // A few rectangles are the changed objects themselves; many are objects moved along
            // the list, which only the two lists can tell.
            if (damage.rects.value(it.key()).size() > fewAreas)
                areas.insert(it.key(), paper::changedAreas(*it, page->objects));
            if (damage.rects.contains(it.key()) || damage.wholePages.contains(it.key()))
                *it = page->objects;
            ++it;
        }
        // Remembers the answer for each page, as many tiles share one page and each answer may
        // walk all its objects. A page that is gone or holds a text box is not exact, so damaged
        // rectangles there drop its tiles instead of marking areas on them.
        QHash<QString, bool> exact;
        const auto isExact = [&](const QString &pageId) {
            const auto known = exact.constFind(pageId);
            if (known != exact.constEnd())
                return *known;
            const paper::PaperPage *page = paper::findPage(editor.session().document().paper(), pageId);
            const bool answer =
                page &&
                std::none_of(page->objects.begin(), page->objects.end(), [](const paper::PaperObject &o) {
                    return std::holds_alternative<paper::PaperTextBox>(o);
                });
            exact.insert(pageId, answer);
            return answer;
        };
        for (auto it = shownTiles.begin(); it != shownTiles.end();) {
            const QString &pageId = it.key().pageId;
            if (damage.wholePages.contains(pageId) || (damage.rects.contains(pageId) && !isExact(pageId))) {
                it = shownTiles.erase(it);
                continue;
            }
            // The cache drops a tile whose rectangle grown by a point the damage touches.
            const QRectF grown = paper::tileRect(it.key()).adjusted(-1, -1, 1, 1);
            // Areas found by comparing the lists take precedence over the reported rectangles.
            // They pile up in the tile over several damages until a paint keeps a fresh image with
            // an empty list.
            const auto known = areas.constFind(pageId);
            for (const QRectF &rect : known != areas.constEnd() ? *known : damage.rects.value(pageId))
                if (paper::rectsTouch(rect, grown))
                    it->changed.append(rect);
            ++it;
        }
    }
    if (damage.layoutChanged) {
        // Already updates the visible pages and repaints, so nothing is left to do after it.
        relayout();
        return;
    }
    const auto &pages = editor.session().document().paper().pages;
    // Catches pages added, removed or reordered without the layout flag, by comparing ids in
    // order. A page that only changed its size passes this test, so such a change has to arrive
    // with layoutChanged set.
    bool same = qsizetype(pages.size()) == pageIds.size();
    for (std::size_t i = 0; same && i < pages.size(); ++i)
        same = pages[i].id == pageIds.at(qsizetype(i));
    if (!same)
        relayout();
    else
        viewport()->update();
}

// The widget position of the content's top left corner. A column narrower than the viewport is
// centred: 600 pixels in 1000 start at x = 200. A wider one scrolled by 100 starts at -100.
// Vertically the content is not centred, so a short note stays at the top.
QPointF PaperCanvas::contentOrigin() const
{
    const double width = contentSize.width() * zoom;
    const double x = width < viewport()->width() ? (viewport()->width() - width) / 2 : -horizontalScrollBar()->value();
    return QPointF(x, -verticalScrollBar()->value());
}

QRectF PaperCanvas::pageRect(const QString &pageId) const
{
    // An unknown id gives a null rectangle, which showPage() tests for. Through pageTransform() it
    // acts like a page at the content's origin, so callers should pass ids from the current
    // layout.
    const qsizetype index = pageIndex.value(pageId, -1);
    return index < 0 ? QRectF() : pageRects.at(std::size_t(index));
}

QTransform PaperCanvas::pageTransform(const QString &pageId) const
{
    return pageTransform(pageRect(pageId));
}

QTransform PaperCanvas::pageTransform(const QRectF &rect) const
{
    // Points are scaled first and moved afterwards. With the page at (24, 24), zoom 2 and the
    // origin at (100, 0), page point (10, 10) lands at (10 * 2 + 48 + 100, 10 * 2 + 48) = (168,
    // 68).
    const QPointF origin = contentOrigin();
    QTransform transform;
    transform.translate(rect.x() * zoom + origin.x(), rect.y() * zoom + origin.y());
    transform.scale(zoom, zoom);
    return transform;
}

QPointF PaperCanvas::mapFromPage(const QString &pageId, const QPointF &pagePoint) const
{
    return pageTransform(pageId).map(pagePoint);
}

// The point returned is relative to the page's top left corner in page units. With nearest set it
// may lie outside the page, even at negative coordinates. A note without pages gives nothing in
// either case.
std::optional<PageHit> PaperCanvas::hitPage(const QPointF &widgetPoint, bool nearest) const
{
    if (pageRects.empty())
        return std::nullopt;
    const QPointF q = (widgetPoint - contentOrigin()) / zoom;
    std::optional<std::size_t> hit;
    const auto [first, end] = pagesBetween(q.y(), q.y());
    for (std::size_t i = first; i < end && !hit; ++i) {
        const QRectF &r = pageRects[i];
        if (q.x() >= r.left() && q.x() <= r.right() && q.y() >= r.top() && q.y() <= r.bottom())
            hit = i;
    }
    if (!hit) {
        if (!nearest)
            return std::nullopt;
        // The centres rise down the column too: the nearest is the first one below the point or
        // the one before it, the earlier page on a tie.
        const auto below = std::partition_point(pageRects.begin(), pageRects.end(),
                                                [&](const QRectF &r) { return r.center().y() < q.y(); });
        // The minimum keeps a point below the last centre on the last page. With centres at 400
        // and 1200, a point at 800 first finds the second page, then steps back to the first
        // because both are 400 away. Only the vertical distance counts.
        std::size_t best = std::size_t(std::min(below, pageRects.end() - 1) - pageRects.begin());
        if (best > 0 && std::abs(pageRects[best - 1].center().y() - q.y()) <= std::abs(pageRects[best].center().y() - q.y()))
            --best;
        hit = best;
    }
    return PageHit{pageIds.at(qsizetype(*hit)), q - pageRects[*hit].topLeft()};
}

// Returns a half-open range of indices for the pages touching the span, edges included. The binary
// searches rely on the pages being sorted down the column without overlap, and on top not
// exceeding bottom. With pages at 24 to 824 and 848 to 1648, the span 824 to 848 gives {0, 2} and
// 830 to 840 gives the empty {1, 1}.
std::pair<std::size_t, std::size_t> PaperCanvas::pagesBetween(double top, double bottom) const
{
    const auto first = std::partition_point(pageRects.begin(), pageRects.end(),
                                            [&](const QRectF &r) { return r.bottom() < top; });
    const auto end = std::partition_point(first, pageRects.end(), [&](const QRectF &r) { return r.top() <= bottom; });
    return {std::size_t(first - pageRects.begin()), std::size_t(end - pageRects.begin())};
}

double PaperCanvas::clockSeconds() const
{
    // Seconds since the canvas was built, independent of the system's time of day. Sample times
    // and the time given to holdRecognise() can be compared because both come from here.
    return double(clock.nsecsElapsed()) / 1e9;
}

paper::InkSample PaperCanvas::sampleAt(const QString &pageId, const QPointF &widgetPoint) const
{
    // The inverse of pageTransform(), written out. The position is not clamped, so a stroke
    // leaving the page yields coordinates beyond its edges. Fields other than position and time
    // keep their defaults.
    const QRectF r = pageRect(pageId);
    const QPointF origin = contentOrigin();
    paper::InkSample sample;
    sample.x = (widgetPoint.x() - origin.x()) / zoom - r.x();
    sample.y = (widgetPoint.y() - origin.y()) / zoom - r.y();
    sample.t = clockSeconds();
    return sample;
}

// ---- Scrolling and zooming ---------------------------------------------------------------------

void PaperCanvas::updateScrollBars()
{
    // A smaller range can clamp the scroll value and so call scrollContentsBy() halfway through,
    // with one bar adjusted and the other not. The flag silences that, which leaves it to the
    // caller to update the visible pages and repaint.
    adjustingScroll = true;
    const int width = viewport()->width();
    const int height = viewport()->height();
    // Rounded up so that the last fraction of a pixel can be reached: an excess of 200.4 gives a
    // range to 201. Content that fits gives a range of 0.
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentSize.width() * zoom - width))));
    horizontalScrollBar()->setPageStep(width);
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentSize.height() * zoom - height))));
    verticalScrollBar()->setPageStep(height);
    adjustingScroll = false;
}

void PaperCanvas::scrollContentsBy(int, int)
{
    if (adjustingScroll)
        return;
    // The distances scrolled are not needed, as everything is worked out anew from the scroll bar
    // values.
    updateVisiblePages();
    viewport()->update();
}

void PaperCanvas::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The page rectangles do not depend on the viewport's size, so no relayout is needed, only new
    // ranges and visible pages.
    updateScrollBars();
    updateVisiblePages();
}

// Zooms so that the content under w stays under it, as far as the scroll ranges and the centring
// of a narrow column allow. The origin and the old zoom are read before the zoom changes, as the
// new scroll values are computed from them.
void PaperCanvas::zoomAt(double requested, const QPointF &w)
{
    const double z = paper::clampZoom(requested);
    const QPointF origin = contentOrigin();
    const double old = zoom;
    // The overlay was opened for the old zoom, so the editing ends while that zoom is still in
    // force.
    if (editor.textEditing() && z != old)
        editor.endTextEditing();

    zoom = z;
    // The ranges must grow before the values are set, or the bars would clamp them to the old
    // limits.
    updateScrollBars();
    adjustingScroll = true;
    horizontalScrollBar()->setValue(int(std::lround((w.x() - origin.x()) / old * z - w.x())));
    // With w.y 300, origin.y -200 and a zoom from 1 to 2, this gives (300 + 200) / 1 * 2 - 300 =
    // 700, and the content at 500 is again drawn at 500 * 2 - 700 = 300.
    verticalScrollBar()->setValue(int(std::lround((w.y() - origin.y()) / old * z - w.y())));
    adjustingScroll = false;

    editor.viewportZoomed(z);
    updateVisiblePages();
    viewport()->update();
}

// Brings everything that depends on the visible part up to date. It runs on each scroll step, so
// the session is told of active pages only when the set differs.
void PaperCanvas::updateVisiblePages()
{
    if (zoom <= 0)
        return;
    const QPointF origin = contentOrigin();
    // The viewport in content units: an origin of (0, -600) at zoom 2 in a viewport 600 pixels
    // high shows the content from y = 300 to 600.
    const QRectF visible(-origin.x() / zoom, -origin.y() / zoom, viewport()->width() / zoom,
                         viewport()->height() / zoom);
    paper::PageLayout layout;
    layout.pageRects = pageRects;
    layout.pageIds = pageIds;
    layout.size = contentSize;

    paper::PaperSession &session = editor.session();
    const auto [nearFirst, nearEnd] = paper::visiblePagesWithMargin(layout, visible);
    QSet<QString> near;
    for (int i = nearFirst; i < nearEnd; ++i)
        near.insert(pageIds.at(i));
    if (near != session.activePages())
        session.setActivePages(near);

    for (const QString &id : std::as_const(near)) {
        const paper::PaperPage *page = paper::findPage(session.document().paper(), id);
        if (!page)
            continue;
        // Ink known to be unavailable is taken out, or each scroll step would ask for it again.
        QSet<QString> missing = session.inkCache().missingChunks(*page);
        missing.subtract(session.inkCache().unavailableAmong(missing));
        if (!missing.isEmpty())
            session.loadPageInk(id, false);
    }

    const auto [first, end] = paper::visiblePages(layout, visible);
    // The topmost visible page becomes the current one, but not during a gesture, so scrolling in
    // the middle of a stroke does not switch pages.
    if (end > first && editor.gesture().index() == 0)
        editor.setCurrentPage(pageIds.at(first));

    editor.loadVisiblePictures();

    // The overlay is a child of the viewport placed in widget pixels, so it has to be moved along
    // with its page.
    const std::optional<PaperEditor::TextEditing> &editing = editor.textEditing();
    if (auto *overlay = qobject_cast<PaperTextBoxEditor *>(textEditor.data()); overlay && editing)
        overlay->place(pageTransform(editing->pageId).map(QPointF(editing->box.x, editing->box.y)), zoom);
}

// ---- Painting ----------------------------------------------------------------------------------

QColor PaperCanvas::accentColor() const
{
    const QColor accent = platform::accentColor(palette());
    return accent.isValid() ? accent : QColor(26, 95, 208);
}

void PaperCanvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    painter.fillRect(exposed, dark ? QColor(43, 43, 43) : QColor(228, 228, 231));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

    paper::PaperSession &session = editor.session();
    const std::vector<paper::PaperPage> &pages = session.document().paper().pages;
    const QPointF origin = contentOrigin();
    // QRect's bottom() is the last row inside the rectangle, hence the 1 added to reach its lower
    // edge.
    const auto [first, end] = pagesBetween((exposed.top() - origin.y()) / zoom, (exposed.bottom() + 1 - origin.y()) / zoom);
    QSet<paper::TileKey> painted;
    for (std::size_t i = first; i < end; ++i) {
        // The layout follows the document's pages one for one, but for the moment between a
        // change of the pages and the relayout it brings.
        const QString &id = pageIds.at(qsizetype(i));
        const paper::PaperPage *page = i < pages.size() && pages[i].id == id
                                           ? &pages[i]
                                           : paper::findPage(session.document().paper(), id);
        if (!page)
            continue;
        const QTransform transform = pageTransform(pageRects[i]);
        const QRectF shown = transform.mapRect(QRectF(QPointF(0, 0), page->size));
        if (!shown.intersects(exposed))
            continue;
        // A faint shadow that shows one pixel at each side and two below, as the page's tiles then
        // cover the rest.
        painter.fillRect(shown.translated(0, 1).adjusted(-1, 0, 1, 1), QColor(0, 0, 0, 40));
        const QRectF visible = transform.inverted().mapRect(shown.intersected(exposed));
        painter.save();
        painter.setClipRect(shown);
        for (const paper::TileKey &key : paper::pageTiles(*page, visible, zoom)) {
            // Each source is tried only if the one before gave no image, from the finished tile
            // down to bare paper.
            QImage image = session.tiles().cached(key);
            if (image.isNull())
                image = repaintChanged(key, *page);
            if (image.isNull())
                image = session.tiles().request(key, *page);
            // A dense page's tile comes from a worker; until then it shows the last image it had,
            // and a tile never drawn yet shows the page's paper.
            if (image.isNull())
                image = session.tiles().standIn(key, *page);
            if (image.isNull())
                image = session.tiles().paperOnly(key, *page);
            // Only a kept tile shows the page as it is; one with placeholders is no start.
            if (session.tiles().contains(key)) {
                // The empty list forgets the changes gathered so far, as this image already
                // contains them. The page's objects are added only when missing, because
                // onDamaged() carries an existing list forward.
                shownTiles.insert(key, ShownTile{image, {}});
                if (!shownObjects.contains(page->id))
                    shownObjects.insert(page->id, page->objects);
            } else {
                shownTiles.remove(key);
            }
            painted.insert(key);
            if (!image.isNull())
                painter.drawImage(transform.mapRect(paper::tileRect(key)), image);
        }
        painter.restore();
    }
    // A paint of the whole viewport shows every tile still worth keeping.
    if (exposed.contains(viewport()->rect())) {
        QSet<QString> pagesShown;
        for (auto it = shownTiles.begin(); it != shownTiles.end();) {
            if (!painted.contains(it.key())) {
                it = shownTiles.erase(it);
                continue;
            }
            pagesShown.insert(it.key().pageId);
            ++it;
        }
        for (auto it = shownObjects.begin(); it != shownObjects.end();)
            it = pagesShown.contains(it.key()) ? std::next(it) : shownObjects.erase(it);
    }
    // Both are drawn over the finished tiles and never into them, so a gesture can be repainted
    // without redrawing the page. The selection comes last to stay on top.
    paintGesture(painter);
    paintSelection(painter);
}

// Brings a dropped tile up to date by redrawing only its changed areas on the image last shown. A
// null image means that this is not possible, and paintEvent() goes on to request the tile. While
// ink of the page is still missing no patch is tried.
QImage PaperCanvas::repaintChanged(const paper::TileKey &key, const paper::PaperPage &page)
{
    const auto found = shownTiles.constFind(key);
    paper::PaperSession &session = editor.session();
    paper::TileCache &tiles = session.tiles();
    // Objects put on top are painted over the former tile by the cache itself, more cheaply.
    if (found == shownTiles.constEnd() || tiles.paintsOver(key) ||
        !session.inkCache().missingChunks(page).isEmpty())
        return QImage();
    const QImage image = tiles.redrawAreas(key, page, found->image, found->changed);
    if (image.isNull())
        return QImage();
    // Goes into the cache before returning, as paintEvent() then asks the cache whether the tile
    // is kept before using the image as the next starting point.
    tiles.store(key, image, page, tiles.generation());
    // The same image when no changed area reached its pixels: only let go by the cache.
    if (image.cacheKey() != found->image.cacheKey())
        ++m_tilesRepainted;
    return image;
}

// Maps the points themselves instead of setting a painter transform, so that line widths and
// dashes keep their size in pixels at every zoom.
QPolygonF PaperCanvas::mappedPath(const PaperEditor::PathGesture &gesture) const
{
    const QTransform transform = pageTransform(gesture.pageId);
    QPolygonF path;
    for (const QPointF &point : gesture.points)
        path.append(transform.map(point));
    return path;
}

void PaperCanvas::paintGesture(QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const PaperEditor::Gesture &gesture = editor.gesture();
    const QColor accent = accentColor();

    // The numbers are positions in the editor's Gesture variant, so reordering its alternatives
    // means changing them here and wherever else index(), get or get_if is used. Index 0 draws
    // nothing.
    switch (gesture.index()) {
    case 1: {
        const auto &ink = std::get<1>(gesture);
        painter.setTransform(pageTransform(ink.pageId));
        // A recognised shape is shown in place of the ink it came from.
        if (const std::optional<paper::PaperShape> &preview = editor.shapePreview()) {
            painter.setPen(QPen(colorOr(preview->color, Qt::black), preview->width, Qt::SolidLine, Qt::RoundCap,
                                Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(paper::shapePath(*preview));
        } else if (const std::optional<paper::StrokeOutline> outline = ink.stroke.outline()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colorOr(ink.stroke.color, Qt::black));
            painter.setOpacity(outline->opacity);
            // Multiplying darkens what lies below instead of covering it, so writing stays
            // readable under the highlighter.
            if (ink.stroke.brush == QLatin1String("highlighter"))
                painter.setCompositionMode(QPainter::CompositionMode_Multiply);
            painter.drawPath(paper::polygonsPath(outline->polygons));
        }
        break;
    }
    case 2: {
        const auto &erasing = std::get<2>(gesture);
        const QPolygonF path = mappedPath(erasing);
        QPen dashed(accent, 1, Qt::DashLine);
        dashed.setCosmetic(true);
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(path);
        if (!path.isEmpty()) {
            painter.setPen(QPen(accent, 1, Qt::SolidLine));
            painter.setBrush(QColor(255, 255, 255, 90));
            // The eraser's size is a diameter in page units: 20 at zoom 1.5 gives a radius of 15
            // pixels.
            const double radius = editor.tools().eraserSize * 0.5 * zoom;
            painter.drawEllipse(path.last(), radius, radius);
        }
        break;
    }
    case 3: {
        painter.setPen(QPen(accent, 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        // A polygon joins its last point to the first, so the loop appears closed while it is
        // still being drawn.
        painter.drawPolygon(mappedPath(std::get<3>(gesture)));
        break;
    }
    case 4: {
        const auto &drag = std::get<4>(gesture);
        // Nothing has moved yet, so there is no displaced copy to show.
        if (drag.current.isIdentity())
            break;
        // The left transform applies first, so the drag acts in page units and the result is then
        // placed on screen. Swapped, the drag would count in widget pixels and depend on the zoom.
        painter.setTransform(drag.current * pageTransform(drag.pageId));
        painter.setOpacity(0.85);
        for (const paper::PaperObject &object : editor.selectedObjects())
            editor.session().renderer().drawObject(object, drag.pageId, painter);
        break;
    }
    case 5: {
        const auto &drawing = std::get<5>(gesture);
        painter.setTransform(pageTransform(drawing.pageId));
        const paper::PaperShape shape = editor.draggedShape(drawing.kind, drawing.start, drawing.end);
        painter.setPen(QPen(colorOr(shape.color, Qt::black), shape.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // White is used only for a fill that is present but cannot be parsed; a shape without one
        // stays hollow.
        if (shape.fill)
            painter.setBrush(colorOr(*shape.fill, Qt::white));
        else
            painter.setBrush(Qt::NoBrush);
        painter.drawPath(paper::shapePath(shape));
        break;
    }
    default:
        break;
    }
    painter.restore();
}

void PaperCanvas::paintSelection(QPainter &painter)
{
    const std::optional<QRectF> bounds = editor.selectionBounds();
    const QString &pageId = editor.selectionPage();
    if (!bounds || pageId.isEmpty())
        return;
    const QTransform transform = pageTransform(pageId);
    QRectF r = *bounds;
    // The frame and handles follow the drag. It is the upright bounding box of the moved
    // selection, so a square of side 100 turned by 45 degrees gets a frame about 141 wide.
    if (const auto *drag = std::get_if<4>(&editor.gesture()))
        r = drag->current.mapRect(r);
    const QColor accent = accentColor();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen frame(accent, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    frame.setDashPattern({5, 3});
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    // Mapped before it is widened, so the gap of 2 is in pixels at every zoom.
    painter.drawRect(transform.mapRect(r).adjusted(-2, -2, 2, 2));

    const bool lasso = editor.tools().tool == int(Tool::Lasso);
    // Handles need an editable note. With the lasso they stay during a gesture; with other tools
    // they show only between gestures.
    if (editor.editable() && (lasso || editor.gesture().index() == 0)) {
        const auto handles = editor.handlePoints(r, zoom);
        painter.setPen(QPen(accent, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::white);
        for (qsizetype i = 0; i < qsizetype(std::size(handles)); ++i) {
            const QPointF h = transform.map(handles[i]);
            // The ninth handle is a circle on a stem from the middle of the frame's top edge; the
            // stem ends at h.y + 3.5, the circle's lowest point. The others are squares of 7
            // pixels centred on their points.
            if (i == 8) {
                painter.drawLine(transform.map(QPointF(r.center().x(), r.top())), QPointF(h.x(), h.y() + 3.5));
                painter.drawEllipse(h, 3.5, 3.5);
            } else {
                painter.drawRect(QRectF(h - QPointF(3.5, 3.5), QSizeF(7, 7)));
            }
        }
    }
    painter.restore();
}

// ---- Text box overlay and cursor ---------------------------------------------------------------

void PaperCanvas::syncTextEditor()
{
    // Makes the overlay match the editor's state: it is created when editing has begun, removed
    // when editing has ended and left alone otherwise, so repeated calls do no harm.
    const std::optional<PaperEditor::TextEditing> &editing = editor.textEditing();
    if (editing && !textEditor) {
        const paper::PaperPage *page = paper::findPage(editor.session().document().paper(), editing->pageId);
        if (!page)
            return;
        auto *overlay = new PaperTextBoxEditor(editing->box, page->tint, zoom, viewport());
        overlay->place(pageTransform(editing->pageId).map(QPointF(editing->box.x, editing->box.y)), zoom);
        // The overlay does not remove itself. It ends the editing, and the lower half of this
        // method removes it once the editor has none.
        connect(overlay, &PaperTextBoxEditor::ended, this, [this] { editor.endTextEditing(); });
        editor.setTextSource(textEditorContent(overlay));
        textEditor = overlay;
        overlay->show();
        overlay->setFocus(Qt::OtherFocusReason);
        // Typing then replaces the text of an existing box.
        if (!editing->isNew)
            overlay->selectAll();
        return;
    }
    if (editing || !textEditor)
        return;
    // The pointer is cleared and the signals are cut before hiding, since hiding takes the focus
    // away and could end the editing a second time. Deletion is deferred because this may run
    // inside a signal of the overlay itself.
    QTextEdit *overlay = textEditor;
    textEditor.clear();
    disconnect(overlay, nullptr, this, nullptr);
    overlay->hide();
    overlay->deleteLater();
    // Gives the keyboard back to the canvas, which would otherwise lose it with the hidden
    // overlay.
    setFocus(Qt::OtherFocusReason);
}

void PaperCanvas::updateCursor()
{
    // The open hand for the held space bar wins over the tool's cursor, even if the tool changes
    // meanwhile.
    if (spaceHeld) {
        viewport()->setCursor(Qt::OpenHandCursor);
        return;
    }
    switch (Tool(editor.tools().tool)) {
    case Tool::Lasso:
        viewport()->setCursor(Qt::ArrowCursor);
        break;
    case Tool::TextBox:
    case Tool::StickyNote:
        viewport()->setCursor(Qt::IBeamCursor);
        break;
    case Tool::Picture:
        viewport()->setCursor(Qt::PointingHandCursor);
        break;
    // Any tool not named above gets the cross.
    default:
        viewport()->setCursor(Qt::CrossCursor);
        break;
    }
}

} // namespace velm::paperui
