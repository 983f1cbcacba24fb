// The sign-PDF dialog's pages view driven as a user drives it: its scale at several widths, a new
// signature's size and place, drags across and below pages, resizing by the corner with and
// without Shift, the arrows and keys, Tab through the placements, and which pages it asks for.
#include "signatures/pdfpagesview.h"

#include "signpdffixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>

namespace tst_pdfpagesview {

using namespace velm;
using app::PdfPagesView;
using app::SignPdfDialog;
using testing::signpdf::Fixture;

namespace {

// Shows the dialog with its viewport exactly `width` pixels wide, laid out.
void showWithViewport(SignPdfDialog &dialog, int width, int height = 600)
{
    // A failed QVERIFY or QCOMPARE in here returns from this helper only. The test is marked as
    // failed, but the caller's remaining lines still run.
    dialog.resize(std::max(width + 200, 800), height);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The scroll area alone is narrowed: the dialog's own minimum is wider than some cases.
    QScrollArea *area = dialog.pagesArea();
    QWidget *viewport = area->viewport();
    // Each pass changes the area by the pixels still missing: for 240 wanted and 1000 present it
    // shrinks by 760. One pass may not be enough, since a new width can make a scroll bar come or
    // go and change the viewport again, so it is tried up to four times.
    for (int i = 0; i < 4 && viewport->width() != width; ++i) {
        area->setFixedWidth(area->width() + width - viewport->width());
        QCoreApplication::processEvents();
    }
    QCOMPARE(viewport->width(), width);
    // Laid out explicitly at the final width, so that pageRects and scale are current when the
    // caller reads them.
    dialog.pagesView()->layoutPages();
    QCoreApplication::processEvents();
}

// Events go straight to the widget and are handled before the call returns. This allows fractional
// positions, and points that are scrolled out of sight.
void sendMouse(QWidget *widget, QEvent::Type type, const QPointF &at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // As Qt reports real events: a move has no causing button but the left one still held, and a
    // release has the left one as its cause and none held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

// The press carries no modifiers; Shift is only seen in the moves and the release. The stop
// halfway gives the view a move in progress before the final one.
void drag(QWidget *widget, const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(widget, QEvent::MouseButtonPress, from);
    sendMouse(widget, QEvent::MouseMove, (from + to) / 2, modifiers);
    sendMouse(widget, QEvent::MouseMove, to, modifiers);
    sendMouse(widget, QEvent::MouseButtonRelease, to, modifiers);
}

} // namespace

// Two coordinate systems meet here. Placements are in points with y growing upwards from the
// page's lower edge, as in PDF, while pageRects, placementRect and handleArea are in view pixels
// with y growing downwards. Each test declares its dialog after the fixture, so that the dialog
// goes first and never outlives the service it points to.
class PdfPagesViewTest : public QObject {
    Q_OBJECT

private slots:
    void scaleFollowsTheViewport_data()
    {
        QTest::addColumn<int>("viewport");
        QTest::addColumn<double>("pageWidth");
        QTest::addColumn<double>("scale");
        // The room for a page is the viewport less 24 pixels on each side: 1000 − 48 = 952.
        QTest::newRow("1000 pixels, Letter") << 1000 << 612.0 << 952.0 / 612;
        // 240 − 48 would leave 192, but the room is never taken as less than 200; that is where
        // 248 comes from.
        QTest::newRow("narrower than 248 pixels") << 240 << 612.0 << 200.0 / 612;
        // 952 / 10000 would be about 0.095, so the lower limit of 0.25 applies. The page is then
        // 2500 pixels wide and the view wider than its viewport.
        QTest::newRow("a page 10,000 points wide") << 1000 << 10000.0 << 0.25;
        // The second page is 300 points wide, so even by the wider page the scale would be 952 /
        // 300, about 3.2, and the upper limit applies.
        QTest::newRow("a small page, at most 2.5") << 1000 << 100.0 << 2.5;
    }

    void scaleFollowsTheViewport()
    {
        QFETCH(int, viewport);
        QFETCH(double, pageWidth);
        QFETCH(double, scale);
        Fixture fixture;
        auto dialog = fixture.dialog(testing::signpdf::pdfWithPages({QSizeF(pageWidth, 792), QSizeF(300, 400)}));
        showWithViewport(*dialog, viewport);
        PdfPagesView *view = dialog->pagesView();
        QVERIFY(qAbs(view->scale() - scale) < 1e-9);
        const std::vector<QRectF> &rects = view->pageRects();
        QCOMPARE(int(rects.size()), 2);
        // The first page starts 24 pixels down, 18 pixels separate the pages, and 24 follow the
        // last. The view's height is rounded up so that this lower margin isn't cut.
        QCOMPARE(rects[0].top(), 24.0);
        QVERIFY(qAbs(rects[1].top() - (rects[0].bottom() + 18)) < 1e-9);
        QVERIFY(qAbs(rects[1].width() - 300 * scale) < 1e-9);
        // Centred in the view, which is never narrower than the widest page and its margins.
        QVERIFY(qAbs(rects[1].center().x() - view->width() / 2.0) < 1e-9);
        QVERIFY(view->width() >= int(rects[0].width() + 48));
        QCOMPARE(view->height(), int(std::ceil(rects[1].bottom() + 24)));
    }

    // A 600 × 200 pixel signature on a Letter page is 180 × 60 points, centred on the visible part
    // of the page shown.
    void newSignatureSizeAndPlace()
    {
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"), 600, 200);
        auto dialog = fixture.dialog(testing::signpdf::letterPages(3));
        showWithViewport(*dialog, 1000, 500);
        QScrollBar *bar = dialog->pagesArea()->verticalScrollBar();
        PdfPagesView *view = dialog->pagesView();
        // Scrolled so that the second page's top half fills the viewport.
        bar->setValue(int(view->pageRects()[1].top()));
        // Called without a page or a position, so the dialog has to choose both from what is
        // scrolled into view.
        const std::optional<int> id = dialog->placeSignature(signature);
        QVERIFY(id);
        const SignPdfDialog::Placement placed = *dialog->findPlacement(*id);
        QCOMPARE(placed.page, 1);
        QCOMPARE(placed.rect.size(), QSizeF(180, 60));
        // Width over height, 600 / 200. It is kept with the placement and later guides resizing.
        QVERIFY(qAbs(placed.aspect - 3) < 1e-9);
        // The visible part's centre, in page space.
        const QRectF visible(0, bar->value(), 1000, dialog->pagesArea()->viewport()->height());
        // Only the part of the page inside the viewport counts. A Letter page is about 1232 pixels
        // high here and the window only 500, so the page's own centre would be out of sight.
        const QRectF shown = view->pageRects()[1].intersected(visible);
        const QPointF centre = view->placementRect(*id).center();
        QVERIFY2(qAbs(centre.y() - shown.center().y()) < 1.5, qPrintable(QString::number(centre.y())));
        QVERIFY(qAbs(centre.x() - shown.center().x()) < 1.5);
        // A new placement is selected and the view has the focus, so the arrow keys can move it at
        // once.
        QCOMPARE(dialog->selected(), id);
        QVERIFY(view->hasFocus());
        // A picture whose size is unknown is taken as three times wider than high.
        store::SavedSignature unknown = signature;
        // Zero stands for an unknown width. The page is given this time, so the scroll position
        // doesn't choose it.
        unknown.width = 0;
        const std::optional<int> second = dialog->placeSignature(unknown, 0);
        QCOMPARE(dialog->findPlacement(*second)->rect.size(), QSizeF(180, 60));
        // A narrow page holds it within 80% of its width.
        auto narrow = fixture.dialog(testing::signpdf::pdfWithPages({QSizeF(100, 792)}));
        const std::optional<int> onNarrow = narrow->placeSignature(signature, 0);
        // 80% of 100 points is 80, less than the usual 180.
        QVERIFY(qAbs(narrow->findPlacement(*onNarrow)->rect.width() - 80) < 1e-9);
    }

    void dragsAcrossPages_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("page");
        QTest::newRow("below the last page") << "below" << 2;
        QTest::newRow("between pages, nearer the second") << "gap, lower" << 1;
        QTest::newRow("between pages, nearer the first") << "gap, upper" << 0;
        QTest::newRow("onto the third page") << "third" << 2;
    }

    void dragsAcrossPages()
    {
        QFETCH(QString, where);
        QFETCH(int, page);
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(3));
        // At this width the scale is 452 / 612, about 0.74, so a page is some 585 pixels high and
        // the gap between pages remains 18.
        showWithViewport(*dialog, 500, 400);
        PdfPagesView *view = dialog->pagesView();
        const int id = *dialog->placeSignature(signature, 0);
        const QRectF before = view->placementRect(id);
        const std::vector<QRectF> &rects = view->pageRects();
        QPointF to;
        if (where == QLatin1String("below"))
            to = QPointF(rects[2].center().x(), rects[2].bottom() + 20);
        else if (where == QLatin1String("gap, lower"))
            to = QPointF(rects[0].center().x(), rects[1].top() - 3);
        else if (where == QLatin1String("gap, upper"))
            to = QPointF(rects[0].center().x(), rects[0].bottom() + 3);
        else
            to = rects[2].center();
        // Taken at its centre, so the pointer and the placement's centre travel together and the
        // expected page doesn't depend on which of them is used. The view receives the events
        // directly, so the third page needs no scrolling.
        drag(view, before.center(), to);
        const SignPdfDialog::Placement placed = *dialog->findPlacement(id);
        QCOMPARE(placed.page, page);
        QCOMPARE(placed.rect.size(), QSizeF(180, 60));
        // Clamped inside its page.
        QVERIFY(placed.rect.x() >= 0 && placed.rect.right() <= 612);
        QVERIFY(placed.rect.y() >= 0 && placed.rect.bottom() <= 792);
        // y grows upwards, so 0 is the page's lower edge: a drop beneath the last page is held at
        // its foot.
        if (where == QLatin1String("below"))
            QCOMPARE(placed.rect.y(), 0.0);
        if (where == QLatin1String("third"))
            QVERIFY(qAbs(view->placementRect(id).center().y() - to.y()) < 1.5);
    }

    // The corner handle: its proportions kept, freed with Shift, never below 16 points nor past
    // the page's right edge.
    void resizeByTheCorner_data()
    {
        // The size column uses marks besides real sizes: −1 means not checked, a width of −2 means
        // that the right edge must reach 612, and a height of 3 stands for the ratio of width to
        // height, not for points.
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QPointF>("by"); // pixels from the handle
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("wider, proportions kept") << false << QPointF(30, 300) << QSizeF(-1, 3);
        // Moving the handle up lowers the height only. The width stays free of it, and the
        // placement's ratio must become its width over 16.
        QTest::newRow("Shift, far up: height 16") << true << QPointF(0, -500) << QSizeF(-1, 16);
        QTest::newRow("Shift, far left: width 16") << true << QPointF(-500, 0) << QSizeF(16, -1);
        QTest::newRow("past the right edge") << false << QPointF(5000, 0) << QSizeF(-2, 3);
    }

    void resizeByTheCorner()
    {
        QFETCH(bool, shift);
        QFETCH(QPointF, by);
        QFETCH(QSizeF, size);
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(1));
        showWithViewport(*dialog, 700, 900);
        PdfPagesView *view = dialog->pagesView();
        // The point is the placement's centre, so it starts as (210, 370, 180, 60) with its right
        // edge at 390 and its upper edge at 430.
        const int id = *dialog->placeSignature(signature, 0, QPointF(300, 400));
        const QRectF before = dialog->findPlacement(id)->rect;
        // In view pixels the lower right corner is bottomRight, since y grows downwards there.
        const QPointF handle = view->placementRect(id).bottomRight();
        drag(view, handle, handle + by, shift ? Qt::ShiftModifier : Qt::NoModifier);
        const SignPdfDialog::Placement placed = *dialog->findPlacement(id);
        // The upper and left edges stay.
        QVERIFY(qAbs(placed.rect.x() - before.x()) < 1e-9);
        // In page space bottom() is y plus height, which is the upper edge on paper. It stays at
        // 430 while y changes: stretched to the right edge, the placement is 402 × 134 and y falls
        // to 296.
        QVERIFY(qAbs(placed.rect.bottom() - before.bottom()) < 1e-9);
        if (size.width() == -2)
            QVERIFY(qAbs(placed.rect.right() - 612) < 1e-9);
        if (size.width() > 0)
            QCOMPARE(placed.rect.width(), size.width());
        if (size.height() == 3) {
            QVERIFY(qAbs(placed.rect.width() / placed.rect.height() - 3) < 1e-9);
            QVERIFY(placed.rect.width() > before.width());
        } else if (size.height() > 0) {
            // With Shift the ratio of 3 is given up, and the stored ratio must follow the new
            // shape.
            QCOMPARE(placed.rect.height(), size.height());
            QVERIFY(qAbs(placed.aspect - placed.rect.width() / 16) < 1e-9);
        }
    }

    // Goes through the dialog's own call, without a shown window or a mouse. A width of 400 at
    // ratio 3 needs a height of 133, but only 70 points lie between the upper edge and the foot of
    // the page. The height therefore stops at 70 and the width at 210.
    void resizeStopsAtTheLowerEdge()
    {
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(1));
        const int id = *dialog->placeSignature(signature, 0, QPointF(100, 40));
        const QRectF before = dialog->findPlacement(id)->rect; // 180 × 60 at y 10
        dialog->resizePlacement(id, 400);
        const QRectF after = dialog->findPlacement(id)->rect;
        QCOMPARE(after.y(), 0.0);
        QVERIFY(qAbs(after.height() - before.bottom()) < 1e-9);
        QVERIFY(qAbs(after.width() - 3 * before.bottom()) < 1e-9);
    }

    // Only the selected placement has a handle: just outside an unselected one's corner is empty
    // space, just inside it is its body.
    void handleOnlyOnTheSelected()
    {
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(1));
        showWithViewport(*dialog, 700, 900);
        PdfPagesView *view = dialog->pagesView();
        // The two placements are far apart, so no click meant for the first can touch the second,
        // which is selected because it was placed last.
        const int first = *dialog->placeSignature(signature, 0, QPointF(150, 600));
        const int second = *dialog->placeSignature(signature, 0, QPointF(400, 300));
        QCOMPARE(dialog->selected(), std::optional<int>(second));
        const QPointF corner = view->placementRect(first).bottomRight();
        QVERIFY(view->handleArea().isValid());
        QVERIFY(!view->handleArea().contains(corner));
        // Three pixels outside the corner is a miss while the first placement has no handle, so
        // the click clears the selection and no handle remains.
        QTest::mouseClick(view, Qt::LeftButton, {}, (corner + QPointF(3, 3)).toPoint());
        QCOMPARE(dialog->selected(), std::nullopt);
        QVERIFY(view->handleArea().isNull());
        QTest::mouseClick(view, Qt::LeftButton, {}, (corner - QPointF(3, 3)).toPoint());
        QCOMPARE(dialog->selected(), std::optional<int>(first));
        // Now its handle resizes, just outside the corner too.
        const QSizeF before = dialog->findPlacement(first)->rect.size();
        // The very spot that counted as empty space before now takes the handle. The width must
        // grow while the left edge stays at 150 − 90 = 60.
        drag(view, corner + QPointF(3, 3), corner + QPointF(60, 3));
        QVERIFY(dialog->findPlacement(first)->rect.width() > before.width());
        QCOMPARE(dialog->findPlacement(first)->rect.x(), 150 - before.width() / 2);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QRectF>("expected"); // from (200, 300, 180, 60)
        QTest::newRow("Left") << int(Qt::Key_Left) << 0 << QRectF(199, 300, 180, 60);
        QTest::newRow("Shift+Right") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << QRectF(210, 300, 180, 60);
        // An arrow moves by one point, with Shift by ten. Up adds to y because page space grows
        // upwards.
        QTest::newRow("Up grows y") << int(Qt::Key_Up) << 0 << QRectF(200, 301, 180, 60);
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << QRectF(200, 290, 180, 60);
        // Plus enlarges by 5%: 180 × 60 becomes 189 × 63. The upper edge stays at 360, so y falls
        // to 297. The equals key does the same without Shift.
        QTest::newRow("plus") << int(Qt::Key_Plus) << 0 << QRectF(200, 297, 189, 63);
        QTest::newRow("equals") << int(Qt::Key_Equal) << 0 << QRectF(200, 297, 189, 63);
        // Minus divides by 1.05 instead of taking 5% off, so it undoes one plus. The size becomes
        // about 171.4 × 57.1, and y rises to about 302.9 under the same upper edge.
        QTest::newRow("minus") << int(Qt::Key_Minus) << 0 << QRectF(200, 360 - 60 / 1.05, 180 / 1.05, 60 / 1.05);
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QRectF, expected);
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(1));
        showWithViewport(*dialog, 700);
        // Centred on (290, 330), which gives a lower left of exactly (200, 300); the next line
        // makes sure of the start that the expected values are based on.
        const int id = *dialog->placeSignature(signature, 0, QPointF(290, 330));
        QCOMPARE(dialog->findPlacement(id)->rect, QRectF(200, 300, 180, 60));
        QTest::keyClick(dialog->pagesView(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        const QRectF rect = dialog->findPlacement(id)->rect;
        // Compared within a small tolerance since dividing by 1.05 isn't exact, and the message
        // prints the whole rectangle on failure.
        QVERIFY2(qAbs(rect.x() - expected.x()) < 1e-9 && qAbs(rect.y() - expected.y()) < 1e-9 &&
                     qAbs(rect.width() - expected.width()) < 1e-9 && qAbs(rect.height() - expected.height()) < 1e-9,
                 qPrintable(QStringLiteral("%1 %2 %3 %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())));
    }

    void deleteKeys()
    {
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(1));
        showWithViewport(*dialog, 700);
        PdfPagesView *view = dialog->pagesView();
        // All three are placed without a position and may lie over each other; here only their
        // order counts.
        const int a = *dialog->placeSignature(signature, 0);
        const int b = *dialog->placeSignature(signature, 0);
        const int c = *dialog->placeSignature(signature, 0);
        // Delete without a selection does nothing.
        dialog->select(std::nullopt);
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(int(dialog->placements().size()), 3);
        // Deleting the selected one of three selects the last remaining.
        dialog->select(b);
        // From a, b, c this leaves a, c with c selected; Backspace, which works like Delete, then
        // leaves a, and the last Delete leaves nothing to select.
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(int(dialog->placements().size()), 2);
        QCOMPARE(dialog->selected(), std::optional<int>(c));
        QTest::keyClick(view, Qt::Key_Backspace);
        QCOMPARE(dialog->selected(), std::optional<int>(a));
        QTest::keyClick(view, Qt::Key_Delete);
        QVERIFY(dialog->placements().empty());
        QCOMPARE(dialog->selected(), std::nullopt);
        // An unknown id changes nothing.
        dialog->removePlacement(99);
        dialog->setPlacementRect(99, QRectF(0, 0, 10, 10));
        dialog->resizePlacement(99, 50);
        // The view answers for an id it can't find with a null rectangle.
        QVERIFY(view->placementRect(99).isNull());
    }

    // Tab walks the placements and leaves the view after the last; Shift+Tab leaves it backwards
    // from the first.
    void tabThroughPlacements()
    {
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(2));
        showWithViewport(*dialog, 700);
        PdfPagesView *view = dialog->pagesView();
        const int a = *dialog->placeSignature(signature, 0);
        const int b = *dialog->placeSignature(signature, 1);
        const int c = *dialog->placeSignature(signature, 1, QPointF(100, 100));
        // Placing c selected it, so b is chosen again to leave one step forward and one step back.
        dialog->select(b);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(dialog->selected(), std::optional<int>(c));
        QVERIFY(view->hasFocus());
        // No placement follows c, so the focus moves on while c stays selected. Leaving backwards
        // from a keeps a selected in the same way.
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(dialog->selected(), std::optional<int>(c));
        QVERIFY(!view->hasFocus());
        view->setFocus();
        dialog->select(b);
        // Qt usually delivers Shift+Tab as the Backtab key with Shift still set.
        QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(dialog->selected(), std::optional<int>(a));
        QVERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(!view->hasFocus());
        QCOMPARE(dialog->selected(), std::optional<int>(a));
    }

    // Scrolling to the end of 40 pages asks for the pages there, and no page twice at one width;
    // a zoom asks again. A page taller than the helper's limit is asked for at most 8192 pixels.
    void pagesAskedNearTheViewport()
    {
        Fixture fixture;
        QList<QSizeF> sizes(40, QSizeF(612, 792));
        // At 700 pixels the scale is 652 / 612, so this page would be about 15,341 pixels high,
        // well over the limit, while the others are about 844.
        sizes[39] = QSizeF(612, 14400);
        auto dialog = fixture.dialog(testing::signpdf::pdfWithPages(sizes));
        QList<QPair<int, QSize>> asked;
        // Every request is written down with its page and size, in the order it was made.
        dialog->requestHook = [&](int page, const QSize &size) { asked.append({page, size}); };
        showWithViewport(*dialog, 700, 600);
        QCoreApplication::processEvents();
        PdfPagesView *view = dialog->pagesView();
        // The requests made while showing are dropped. layoutPages asks afresh even at an
        // unchanged width, so the list then holds the requests of one layout at the top of the
        // document.
        asked.clear();
        view->layoutPages();
        QVERIFY(!asked.isEmpty());
        for (const auto &request : std::as_const(asked))
            QVERIFY2(request.first < 3, qPrintable(QString::number(request.first)));
        const qreal ratio = view->devicePixelRatioF();
        // Pictures are asked for in device pixels: on a screen with ratio 2, a page 652 wide is
        // asked for at 1304.
        QCOMPARE(asked.first().second.width(), int(std::lround(view->pageRects()[0].width() * ratio)));
        asked.clear();
        QScrollBar *bar = dialog->pagesArea()->verticalScrollBar();
        // The list is read right after this without processing events, so the requests have to be
        // made while the scroll bar's change is handled.
        bar->setValue(bar->maximum());
        QVERIFY(!asked.isEmpty());
        QSet<int> pages;
        for (const auto &request : std::as_const(asked)) {
            // Pages passed over by the jump must not be asked for; only the last three indexes, 37
            // to 39, are near enough.
            QVERIFY2(request.first >= 37, qPrintable(QString::number(request.first)));
            pages.insert(request.first);
            QVERIFY(request.second.width() <= PdfPagesView::maxPictureSide);
            QVERIFY(request.second.height() <= PdfPagesView::maxPictureSide);
        }
        QVERIFY(pages.contains(39));
        // A set drops repeats, so equal sizes mean that no page was asked for twice.
        QCOMPARE(pages.size(), asked.size());
        // The tall last page keeps its proportions within the limit.
        for (const auto &request : std::as_const(asked))
            if (request.first == 39)
                QCOMPARE(request.second.height(), PdfPagesView::maxPictureSide);
        // Scrolling back and forth asks nothing again at the same width.
        asked.clear();
        // Five pixels back and forth keeps the same pages near the viewport, and their requests
        // are remembered.
        bar->setValue(bar->maximum() - 5);
        bar->setValue(bar->maximum());
        QVERIFY(asked.isEmpty());
        // A new width asks again.
        showWithViewport(*dialog, 500, 600);
        bar->setValue(bar->maximum());
        QVERIFY(!asked.isEmpty());
    }

    void pictureReplacesThePlaceholder()
    {
        Fixture fixture;
        auto dialog = fixture.dialog(testing::signpdf::letterPages(1));
        showWithViewport(*dialog, 700);
        PdfPagesView *view = dialog->pagesView();
        QImage page(10, 10, QImage::Format_RGB32);
        page.fill(QColor(0, 0, 255));
        QImage before = view->grab().toImage();
        // Sampled 40 pixels below the page's centre, where the placeholder shows plain white. grab
        // paints the whole view, even what is scrolled out of sight, and the ratio below turns the
        // point into device pixels.
        const QPoint middle = view->pageRects()[0].center().toPoint() + QPoint(0, 40);
        QCOMPARE(before.pixelColor(middle * before.devicePixelRatio()), QColor(Qt::white));
        // The picture is only 10 × 10 pixels, so the blue can reach the sampled point only if it
        // is stretched over the page.
        view->setPageImage(0, page);
        const QImage after = view->grab().toImage();
        QCOMPARE(after.pixelColor(middle * after.devicePixelRatio()), QColor(0, 0, 255));
    }
};

} // namespace tst_pdfpagesview

// The class is declared in a .cpp file with Q_OBJECT, so moc's output has to be included here,
// after the class, for its slots to be found and run.
VELM_TEST_MAIN(tst_pdfpagesview::PdfPagesViewTest)
#include "tst_pdfpagesview.moc"
