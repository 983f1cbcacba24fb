/*
 * Paints the PDF's pages as a vertical stack and turns mouse and key input into changes to the
 * signatures on them. The dialog holds the page sizes, the placements and the selection; the view
 * keeps the page rectangles, the page pictures and the state of a drag, and looks placements up by
 * id whenever it needs them. layoutPages must run first, as it sets the scale and rectangles that
 * painting and hit testing rely on. placementRect leads from page space, in points with y growing
 * upwards, to widget pixels, and pageAt and pointOnPage lead back. Pictures are requested for
 * pages near the visible area and come in through setPageImage.
 */
#include "signatures/pdfpagesview.h"

#include "signatures/signatureservice.h"
#include "signatures/signpdfdialog.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace velm::app {

namespace {

constexpr double kMargin = 24;
constexpr double kGap = 18;
constexpr double kHandle = 10;
// Added on each side of the drawn handle, which makes a 10 pixel square an 18 pixel target.
constexpr double kHandleSlack = 4;

// Qt 6.4 has no accent role; the highlight colour stands in for it.
QColor accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

bool darkPalette(const QPalette &palette)
{
    return palette.color(QPalette::Base).lightnessF() < 0.5;
}

} // namespace

PdfPagesView::PdfPagesView(SignPdfDialog *owner, QScrollArea *area) : dialog(owner), scrollArea(area)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and the hover cursors
    // would never change.
    setMouseTracking(true);
    setAccessibleName(tr("Pages and the signatures placed on them"));
}

void PdfPagesView::layoutPages()
{
    const std::vector<SignPdfDialog::PageSize> &pages = dialog->pageList();
    const int viewportWidth = scrollArea->viewport()->width();
    // Starting at 1 keeps the division below defined when there are no pages.
    double widest = 1;
    for (const SignPdfDialog::PageSize &page : pages)
        widest = std::max(widest, page.width);
    // One scale for the whole stack, fitted to the widest page: a viewport of 860 pixels and a
    // page of 595 points give 812 / 595, about 1.36. The floor of 200 pixels keeps the scale
    // positive in a very narrow viewport.
    pixelsPerPoint = std::clamp(std::max(viewportWidth - 2 * kMargin, 200.0) / widest, 0.25, 2.5);
    rects.clear();
    rects.reserve(pages.size());
    double y = kMargin;
    double widestPixels = 0;
    for (const SignPdfDialog::PageSize &page : pages) {
        const double width = page.width * pixelsPerPoint;
        const double height = page.height * pixelsPerPoint;
        rects.emplace_back((viewportWidth - width) / 2, y, width, height);
        widestPixels = std::max(widestPixels, width);
        y += height + kGap;
    }
    // A page wider than the viewport would start left of 0: the view grows, and pages centre in it.
    const int width = std::max(viewportWidth, int(std::ceil(widestPixels + 2 * kMargin)));
    if (width > viewportWidth)
        for (QRectF &rect : rects)
            rect.moveLeft((width - rect.width()) / 2);
    const int height = rects.empty() ? 30 : int(std::ceil(rects.back().bottom() + kMargin));
    setFixedSize(width, height);
    // Forgetting the widths makes each page near the view be asked for again. The old pictures
    // stay in place and are drawn stretched to the new rectangles until fresh ones arrive.
    requested.clear();
    requestVisiblePages();
    update();
}

void PdfPagesView::requestVisiblePages()
{
    const int viewportHeight = scrollArea->viewport()->height();
    // The band reaches half a viewport beyond each edge, so pages are ready a little before they
    // scroll in: 600 pixels high and scrolled to 1000, it covers 700 to 1900.
    const double top = scrollArea->verticalScrollBar()->value() - 0.5 * viewportHeight;
    const QRectF band(0, top, std::max(width(), 1), 2.0 * viewportHeight);
    const qreal ratio = devicePixelRatioF();
    for (int page = 0; page < int(rects.size()); ++page) {
        if (!rects[page].intersects(band))
            continue;
        QSize size(int(std::lround(rects[page].width() * ratio)), int(std::lround(rects[page].height() * ratio)));
        // The helper never draws a picture larger than this, however far the page is zoomed.
        if (size.width() > maxPictureSide || size.height() > maxPictureSide)
            size = size.scaled(maxPictureSide, maxPictureSide, Qt::KeepAspectRatio);
        // Shrinking a very long, narrow page can leave a side of 0.
        size = size.expandedTo(QSize(1, 1));
        const auto known = requested.constFind(page);
        // Comparing widths is enough because a page keeps its proportions. The width compared is
        // the one after the size limit, so further zooming past the limit need not cause a new
        // request.
        if (known != requested.constEnd() && *known == size.width())
            continue;
        // Noted when asked rather than on arrival, so scrolling doesn't repeat a request that is
        // still under way.
        requested.insert(page, size.width());
        dialog->requestPage(page, size);
    }
}

QRectF PdfPagesView::placementRect(int id) const
{
    const std::optional<SignPdfDialog::Placement> placement = dialog->findPlacement(id);
    if (!placement)
        return {};
    const std::vector<SignPdfDialog::PageSize> &pages = dialog->pageList();
    // Checked against both lists, because the rectangles are only as recent as the last layout.
    const bool known = placement->page >= 0 && placement->page < int(rects.size()) && placement->page < int(pages.size());
    const QRectF page = known ? rects[placement->page] : QRectF();
    const double pageHeight = known ? pages[placement->page].height : 0;
    const QRectF &rect = placement->rect;
    // The vertical axis is flipped here: on a page 842 points high, a placement at y 100 with
    // height 50 has its top edge 842 - 100 - 50 = 692 points below the top of the page.
    return QRectF(page.left() + rect.x() * pixelsPerPoint,
                  page.top() + (pageHeight - rect.y() - rect.height()) * pixelsPerPoint, rect.width() * pixelsPerPoint,
                  rect.height() * pixelsPerPoint);
}

// Picks the page by vertical distance alone, so a point beside a page or in a gap still gets one.
// Halfway between two pages the upper one wins, as a later page must be strictly closer. Without
// pages the result is page 0 at (0, 0).
PdfPagesView::PagePoint PdfPagesView::pageAt(const QPointF &point) const
{
    int best = 0;
    double bestDistance = -1;
    for (int page = 0; page < int(rects.size()); ++page) {
        const QRectF &rect = rects[page];
        double distance = 0;
        if (point.y() < rect.top())
            distance = rect.top() - point.y();
        else if (point.y() > rect.bottom())
            distance = point.y() - rect.bottom();
        if (bestDistance < 0 || distance < bestDistance) {
            best = page;
            bestDistance = distance;
        }
    }
    const QPointF onPage = pointOnPage(point, best);
    return PagePoint{best, onPage.x(), onPage.y()};
}

QPointF PdfPagesView::pointOnPage(const QPointF &point, int page) const
{
    const std::vector<SignPdfDialog::PageSize> &pages = dialog->pageList();
    if (page < 0 || page >= int(rects.size()) || page >= int(pages.size()))
        return {};
    const QRectF &rect = rects[page];
    // The reverse of the flip in placementRect: at 2 pixels per point, 100 pixels below the top of
    // an 800 point page is y 750. Points off the page give values below 0 or beyond its size,
    // which lets a drag run past the edge.
    return QPointF((point.x() - rect.left()) / pixelsPerPoint,
                   pages[page].height - (point.y() - rect.top()) / pixelsPerPoint);
}

void PdfPagesView::ensurePlacementVisible(int id)
{
    const QRectF rect = placementRect(id);
    if (rect.isNull())
        return;
    const QPointF centre = rect.center();
    // Half the placement plus 20 pixels is asked for around the centre, so the frame and the
    // handle come into view as well.
    scrollArea->ensureVisible(int(std::lround(centre.x())), int(std::lround(centre.y())),
                              int(std::lround(rect.width() / 2 + 20)), int(std::lround(rect.height() / 2 + 20)));
}

void PdfPagesView::setPageImage(int page, const QImage &picture)
{
    images.insert(page, picture);
    // The extra pixels take in the shadow, which reaches furthest at the bottom. A page outside
    // the layout has its picture stored, but the empty rectangle repaints nothing.
    update(page >= 0 && page < int(rects.size()) ? rects[page].toAlignedRect().adjusted(-2, -2, 2, 4) : QRect());
}

QRectF PdfPagesView::handleSquare(int id) const
{
    const QRectF rect = placementRect(id);
    if (rect.isNull())
        return {};
    // Centred on the lower-right corner, so three quarters of the handle lie outside the
    // placement.
    return QRectF(rect.right() - kHandle / 2, rect.bottom() - kHandle / 2, kHandle, kHandle);
}

QRectF PdfPagesView::handleArea() const
{
    const std::optional<int> selected = dialog->selected();
    if (!selected)
        return {};
    const QRectF square = handleSquare(*selected);
    // Widening a null rectangle would create a clickable spot in the widget's top-left corner.
    if (square.isNull())
        return {};
    return square.adjusted(-kHandleSlack, -kHandleSlack, kHandleSlack, kHandleSlack);
}

void PdfPagesView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF exposed = event->rect();
    const bool dark = darkPalette(palette());
    painter.fillRect(exposed, dark ? QColor(43, 43, 43) : QColor(233, 233, 233));
    for (int page = 0; page < int(rects.size()); ++page) {
        const QRectF &rect = rects[page];
        if (!rect.adjusted(-1, -1, 1, 3).intersects(exposed))
            continue;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, dark ? 90 : 28));
        // The shadow goes down first; the white page then covers all but its rim.
        painter.drawRect(rect.translated(0, 2).adjusted(-1, -1, 1, 1));
        painter.fillRect(rect, Qt::white);
        const auto picture = images.constFind(page);
        // A null picture counts as none, so the dialog's answer decides between the failure text
        // and the plain page number.
        if (picture != images.constEnd() && !picture->isNull()) {
            painter.drawImage(rect, *picture);
        } else if (dialog->pageUnshown(page)) {
            painter.setPen(QColor(120, 120, 120));
            painter.drawText(rect.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                             tr("Page %1 can't be shown.").arg(page + 1));
        } else {
            painter.setPen(QColor(160, 160, 160));
            painter.drawText(rect, Qt::AlignCenter, tr("Page %1").arg(page + 1));
        }
    }
    const QColor accentColour = accent(palette());
    const std::optional<int> selected = dialog->selected();
    // Drawn in list order, so later placements lie on top; mousePressEvent searches in the
    // opposite order to match.
    for (const SignPdfDialog::Placement &placement : dialog->placements()) {
        const QRectF rect = placementRect(placement.id);
        // The margin has to cover what is drawn outside the placement: the frame, half the handle
        // and the focus ring.
        if (!rect.adjusted(-20, -20, 20, 20).intersects(exposed))
            continue;
        const QImage picture = dialog->signatureService()->image(placement.signatureId);
        if (!picture.isNull())
            painter.drawImage(rect, picture);
        const bool isSelected = selected && *selected == placement.id;
        QColor frame = accentColour;
        QPen pen(frame);
        if (isSelected) {
            pen.setWidthF(1.5);
        } else {
            frame.setAlphaF(0.55f);
            pen.setColor(frame);
            pen.setWidthF(1);
            pen.setDashPattern({4, 3});
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(-1, -1, 1, 1));
        if (!isSelected)
            continue;
        QPen outline(accentColour);
        outline.setWidthF(1.5);
        painter.setPen(outline);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(handleSquare(placement.id), 2, 2);
        // The ring shows that keys will act on this placement; without focus only the frame and
        // the handle remain.
        if (hasFocus()) {
            QColor ring = accentColour;
            ring.setAlphaF(0.35f);
            QPen ringPen(ring);
            ringPen.setWidthF(3);
            painter.setPen(ringPen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rect.adjusted(-4, -4, 4, 4));
        }
    }
}

void PdfPagesView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPointF point = event->position();
    // Tested before the placements, since the handle overlaps its own placement and may lie over
    // another; otherwise a press on it would start a move.
    if (handleArea().contains(point)) {
        dragMode = 2;
        dragId = *dialog->selected();
        return;
    }
    const std::vector<SignPdfDialog::Placement> &placements = dialog->placements();
    for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
        if (!placementRect(it->id).contains(point))
            continue;
        // The id and corner are copied before select is called, so nothing after that call goes
        // through the iterator.
        const int id = it->id;
        const QPointF corner = it->rect.topLeft(); // the lower-left corner: y grows upwards
        dialog->select(id);
        dragMode = 1;
        dragId = id;
        const PagePoint at = pageAt(point);
        // Kept in points, so the grabbed spot stays under the pointer: a press at (130, 220) on a
        // placement whose corner is (100, 200) stores (30, 20).
        grabOffset = QPointF(at.x - corner.x(), at.y - corner.y());
        return;
    }
    dialog->select(std::nullopt);
}

void PdfPagesView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    if (dragMode == 0) {
        if (handleArea().contains(point)) {
            setCursor(Qt::SizeFDiagCursor);
            return;
        }
        for (const SignPdfDialog::Placement &placement : dialog->placements()) {
            if (placementRect(placement.id).contains(point)) {
                setCursor(Qt::SizeAllCursor);
                return;
            }
        }
        setCursor(Qt::ArrowCursor);
        return;
    }
    // Looked up afresh on each move; if the placement has gone in the meantime, the drag does
    // nothing.
    const std::optional<SignPdfDialog::Placement> placement = dialog->findPlacement(dragId);
    if (!placement)
        return;
    if (dragMode == 1) {
        // The page nearest to the pointer is chosen anew each time, which is how a placement
        // crosses to another page. The position is worked out from the pointer, not added up from
        // steps, so rounding can't build up.
        const PagePoint at = pageAt(point);
        const QRectF moved(at.x - grabOffset.x(), at.y - grabOffset.y(), placement->rect.width(), placement->rect.height());
        dialog->setPlacementRect(dragId, moved, at.page);
        return;
    }
    // Resizing measures against the placement's own page, even when the pointer is over another
    // one.
    const QPointF onPage = pointOnPage(point, placement->page);
    const double width = onPage.x() - placement->rect.left();
    // With Shift the height follows the pointer too, measured down from the top edge: a top at 250
    // and a pointer at 180 give 70. Otherwise only a width is passed on.
    if (event->modifiers() & Qt::ShiftModifier)
        dialog->resizePlacement(dragId, width, placement->rect.y() + placement->rect.height() - onPage.y());
    else
        dialog->resizePlacement(dragId, width);
}

void PdfPagesView::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
    dragMode = 0;
    dragId = -1;
}

void PdfPagesView::keyPressEvent(QKeyEvent *event)
{
    const std::optional<int> selected = dialog->selected();
    if (!selected) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int id = *selected;
    const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    const std::optional<SignPdfDialog::Placement> placement = dialog->findPlacement(id);
    const QString text = event->text();
    // Both characters count because plus is Shift and the equals key on many keyboards.
    if (placement && (text == QLatin1String("+") || text == QLatin1String("=") || event->key() == Qt::Key_Plus ||
                      event->key() == Qt::Key_Equal)) {
        dialog->resizePlacement(id, placement->rect.width() * 1.05);
    } else if (placement && (text == QLatin1String("-") || event->key() == Qt::Key_Minus)) {
        // Dividing undoes one press of plus: 100 grows to 105 and returns to 100.
        dialog->resizePlacement(id, placement->rect.width() / 1.05);
    } else if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        dialog->removePlacement(id);
    } else if (event->key() == Qt::Key_Left) {
        dialog->moveBy(id, -step, 0);
    } else if (event->key() == Qt::Key_Right) {
        dialog->moveBy(id, step, 0);
    } else if (event->key() == Qt::Key_Up) {
        // Up is positive, since y grows upwards in page space.
        dialog->moveBy(id, 0, step);
    } else if (event->key() == Qt::Key_Down) {
        dialog->moveBy(id, 0, -step);
    } else {
        // Keys not used here go on to the base class, so the surrounding dialog can still react to
        // them.
        QWidget::keyPressEvent(event);
        return;
    }
    // After a removal the id has no rectangle any more, and the call returns at once.
    ensurePlacementVisible(id);
}

// Tab and Shift+Tab step through the placements in list order before focus leaves the view. With
// three placements and the second selected, Tab selects the third and another Tab moves on to the
// next widget. With nothing selected, focus moves on straight away.
bool PdfPagesView::focusNextPrevChild(bool next)
{
    const std::vector<SignPdfDialog::Placement> &placements = dialog->placements();
    const std::optional<int> selected = dialog->selected();
    if (selected) {
        const auto found = std::find_if(placements.begin(), placements.end(),
                                        [&](const SignPdfDialog::Placement &p) { return p.id == *selected; });
        const int count = int(placements.size());
        const int index = int(found - placements.begin());
        if (found != placements.end() && (next ? index + 1 < count : index > 0)) {
            const int target = placements[next ? index + 1 : index - 1].id;
            dialog->select(target);
            ensurePlacementVisible(target);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

} // namespace velm::app
