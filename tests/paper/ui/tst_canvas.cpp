/*
 * Drives a paper canvas with Qt events, and reaches inside it through a small access class, to
 * check its coordinates, zoom, painting, and tablet, mouse, wheel and key handling. Apart from the
 * test of the canvas's own lifetime, each test opens a note, wraps it in a Shown that builds tool
 * state, editor and canvas in that order, acts on it, and compares scroll values, editor state,
 * document or grabbed pixels. Three spaces are converted into one another: widget pixels, layout
 * points down one column of pages with 24-point margins and gaps, and page points counted from a
 * page's corner. Recorded announcements are shared by all tests and so are cleared before each.
 */
#include "paper/ui/canvas.h"

#include "paper/model/papers.h"
#include "platform/announcements.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

#include <QPointingDevice>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabletEvent>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <numbers>

namespace velm::paperui {
// Reaches the canvas's layout and the conversions its input handlers use.
class PaperCanvasTestAccess {
public:
    // Takes a widget position and yields the page with the point in that page's own coordinates.
    // With nearest false, a point off the pages gives an empty result; with it true, the page
    // whose centre is closest in height is chosen.
    static std::optional<PageHit> hitPage(const PaperCanvas &canvas, QPointF w, bool nearest)
    {
        return canvas.hitPage(w, nearest);
    }
    // Converts an event without sending it, so the mapping of pressure and tilt can be checked
    // with no gesture started and no tool changed.
    static velm::paper::InkSample tabletSample(const PaperCanvas &canvas, const QString &pageId, const QTabletEvent &e)
    {
        return canvas.tabletSample(pageId, e);
    }
    static velm::paper::InkSample sampleAt(const PaperCanvas &canvas, const QString &pageId, QPointF w)
    {
        return canvas.sampleAt(pageId, w);
    }
    // The rectangles are in layout points, unscaled by zoom: at zoom 0.5 a rectangle starting at
    // 840 is drawn from 420, less the scroll value. A reference is returned so that a test can
    // plant a wrong rectangle and see whether a relayout replaces it.
    static std::vector<QRectF> &pageRects(PaperCanvas &canvas) { return canvas.pageRects; }
    // Runs parallel to the rectangles: entry i names the page laid out in rectangle i. Tests may
    // reorder it through the reference to imitate a layout that no longer matches the document.
    static QList<QString> &pageIds(PaperCanvas &canvas) { return canvas.pageIds; }
    static double zoom(const PaperCanvas &canvas) { return canvas.zoom; }
};
} // namespace velm::paperui

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;
using Access = PaperCanvasTestAccess;

namespace {

// Object ids are UUIDs, or the note would not save; each test names its objects by one letter.
QString oid(const char *letter)
{
    // The literal holds 35 of a UUID's 36 characters and the letter supplies the last one, so it
    // must be a single hexadecimal digit: a to f work, g would not. oid("a") ends in 00000000000a.
    return QStringLiteral("00000000-0000-4000-8000-00000000000") + QLatin1String(letter);
}

// Undoes oid by keeping the last character, which lets expected orders be written as short lists
// such as b, c, a. The order of the ids is kept.
QStringList letters(const QList<QString> &ids)
{
    QStringList out;
    for (const QString &id : ids)
        out.append(id.right(1));
    return out;
}

// The list follows the page's stored order, which is bottom to top: the last letter is the object
// in front. The page must exist, as the result of the lookup is dereferenced without a check.
QStringList pageObjectIds(OpenNote &note, int page = 0)
{
    QStringList ids;
    for (const paper::PaperObject &object : paper::findPage(note.document().paper(), note.pageId(page))->objects)
        ids.append(object.id());
    return letters(ids);
}

// The id must name an existing shape: the lookup is dereferenced as it is, and std::get throws if
// the object is of another kind. Callers compare two readings, so it does not matter which corner
// a shape lists first.
QPointF firstPoint(OpenNote &note, const QString &id)
{
    const auto &shape = std::get<paper::PaperShape>(*note.document().object(id));
    return QPointF(shape.points.at(0).at(0), shape.points.at(0).at(1));
}

// The scale the canvas draws at, seen from outside: how far apart it puts two page points.
double shownZoom(const PaperCanvas &canvas, const QString &pageId)
{
    // Taking the difference of two mapped points cancels margin and scroll position, leaving the
    // scale alone. At zoom 2 the two points lie 200 pixels apart, and 200 / 100 gives 2.
    return (canvas.mapFromPage(pageId, {100, 0}) - canvas.mapFromPage(pageId, {0, 0})).x() / 100;
}

// Sends one tablet event straight to the widget and reports whether it was accepted. The event
// keeps a raw pointer to the device, so the caller must hold the device for the length of the
// call.
bool sendTablet(QWidget *target, const QPointingDevice *device, QEvent::Type type, QPointF pos, double pressure = 0.5,
                double xTilt = 0, double yTilt = 0)
{
    // A press and a release name the left button as the one that changed, while a move names none,
    // as Qt does for its own pointer events.
    const Qt::MouseButton button = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
    // The buttons held after the event: left after a press, none after a release. A move also
    // carries none, so moves sent from here are those of a pen hovering above the surface.
    const Qt::MouseButtons buttons = type == QEvent::TabletPress || type == QEvent::TabletMove
                                         ? (type == QEvent::TabletPress ? Qt::LeftButton : Qt::NoButton)
                                         : Qt::NoButton;
    QTabletEvent event(type, device, pos, target->mapToGlobal(pos), pressure, float(xTilt), float(yTilt), 0, 0, 0,
                       Qt::NoModifier, button, buttons);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

// Whether the canvas claims the key before the application's shortcuts see it.
bool claims(QWidget *canvas, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QKeyEvent event(QEvent::ShortcutOverride, key, modifiers, text);
    // Starting from ignored means that true can only come from a handler that accepted the event,
    // not from the flag's initial state.
    event.ignore();
    QApplication::sendEvent(canvas, &event);
    return event.isAccepted();
}

// Sends plain press and release events carrying the given text, whereas QTest's key functions work
// the text out from the key. No ShortcutOverride is sent first, so a test that cares about it asks
// claims separately.
void press(QWidget *canvas, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(canvas, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(canvas, &up);
}

// A canvas on screen with everything it depends on. The note is only borrowed and must outlive
// this object, which is why tests declare the note first.
struct Shown {
    explicit Shown(OpenNote &note, QSize size = QSize(400, 300), bool editable = true)
        : tools(false), editor(*note.session, tools, editable, nullptr), canvas(editor)
    {
        canvas.resize(size);
        canvas.show();
        // Painting and the final viewport size depend on the window being exposed. The wait can
        // time out, so the result is kept for tests to verify before they measure pixels or scroll
        // ranges.
        ok = QTest::qWaitForWindowExposed(&canvas);
    }
    QScrollBar *h() { return canvas.horizontalScrollBar(); }
    QScrollBar *v() { return canvas.verticalScrollBar(); }
    // The order of these three members matters. The editor is built with the tool state and the
    // canvas with the editor, so each must exist before the next; destruction runs in reverse, and
    // the canvas goes while its editor still lives.
    PaperToolState tools;
    PaperEditor editor;
    PaperCanvas canvas;
    bool ok = false;
};

// How many pixels of the area have the colour, give or take a little antialiasing.
int pixelsLike(const QImage &image, const QRect &area, const QColor &color)
{
    // QRect's bottom and right are the last row and column inside it, hence the inclusive loops.
    // Pixels beyond the image are skipped rather than read, since QImage has no valid colour
    // there.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!image.rect().contains(x, y))
                continue;
            const QColor c = image.pixelColor(x, y);
            // All three channels must be within 23 of the wanted value. For a grey of 65 that
            // accepts 42 to 88, so blended edge pixels count while white paper does not.
            if (std::abs(c.red() - color.red()) < 24 && std::abs(c.green() - color.green()) < 24 &&
                std::abs(c.blue() - color.blue()) < 24)
                ++count;
        }
    }
    return count;
}

// The pointer type is what tells the eraser end from the tip; both are the same kind of stylus
// with the same capabilities. The last two arguments are the number of simultaneous points and of
// buttons. Each caller passes its own id, so that two devices in one test stay distinct.
std::unique_ptr<QPointingDevice> tabletDevice(QPointingDevice::PointerType type, qint64 id)
{
    return std::make_unique<QPointingDevice>(
        type == QPointingDevice::PointerType::Eraser ? QStringLiteral("eraser") : QStringLiteral("pen"), id,
        QInputDevice::DeviceType::Stylus, type,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure | QInputDevice::Capability::XTilt |
            QInputDevice::Capability::YTilt,
        1, 2);
}

} // namespace

// QTest runs the private slots, calling a test once for each row that its _data partner adds.
// Every test builds its own note and canvas, so rows cannot affect each other through the
// document, the selection or the scroll position.
class TestCanvas : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before every test function and every data row. Without it, announcements
    // left by one row would be counted in the next.
    void init() { velm::platform::clearRecordedAnnouncements(); }

    // ---- Coordinates and zoom ----

    void zoomingAtAPointAndBackKeepsTheScrollValues_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<double>("zoom");
        QTest::newRow("centre by 2") << QPointF(200, 150) << 2.0;
        QTest::newRow("corner by 2") << QPointF(10, 10) << 2.0;
        QTest::newRow("far corner by 1.5") << QPointF(380, 280) << 1.5;
        QTest::newRow("by 3") << QPointF(150, 100) << 3.0;
    }
    // Zooming must keep the pointed-at spot fixed, and zooming back about the same spot must
    // restore the exact scroll values. Drift here would add up as a user zooms in and out
    // repeatedly.
    void zoomingAtAPointAndBackKeepsTheScrollValues()
    {
        QFETCH(QPointF, point);
        QFETCH(double, zoom);
        OpenNote note(3);
        Shown view(note);
        QVERIFY(view.ok);
        // Starts well inside both scroll ranges, because at the ends the scroll bars would clamp
        // the value and the spot under the pointer could not be held.
        view.h()->setValue(100);
        view.v()->setValue(600);
        const QString id = note.pageId(0);
        const QPointF before = view.canvas.mapFromPage(id, {0, 0});
        // The page point under the pointer, which must stay under it.
        const QPointF under = point - before;

        view.canvas.zoomAt(zoom, point);
        QCOMPARE(shownZoom(view.canvas, id), zoom);
        // The page point under the pointer is still there, within a pixel of rounding (at
        // zoom 1 a widget pixel is one point).
        QVERIFY(std::abs(view.canvas.mapFromPage(id, under).x() - point.x()) <= 1.0);
        QVERIFY(std::abs(view.canvas.mapFromPage(id, under).y() - point.y()) <= 1.0);

        // For a zoom of 2 about (200, 150), the spot lies 100 + 200 = 300 pixels into the content,
        // so the horizontal value becomes 600 - 200 = 400. Going back gives (400 + 200) / 2 - 200
        // = 100. The rows are such that these values stay whole numbers, so rounding takes nothing
        // away.
        view.canvas.zoomAt(1, point);
        QCOMPARE(view.h()->value(), 100);
        QCOMPARE(view.v()->value(), 600);
    }

    void zoomRequestsAreLimited_data()
    {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("expected");
        QTest::newRow("10") << 10.0 << 4.0;
        QTest::newRow("0.1") << 0.1 << 0.25;
        QTest::newRow("2.5") << 2.5 << 2.5;
    }
    // The limits are 0.25 and 4, and a request beyond them takes the nearest limit instead of
    // being dropped. Both the stored zoom and the scale actually drawn are compared, since one
    // could be limited and the other not.
    void zoomRequestsAreLimited()
    {
        QFETCH(double, requested);
        QFETCH(double, expected);
        OpenNote note;
        Shown view(note);
        view.canvas.setZoom(requested);
        QCOMPARE(Access::zoom(view.canvas), expected);
        QCOMPARE(shownZoom(view.canvas, note.pageId(0)), expected);
    }

    void aNarrowPageStaysCentred_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("point");
        QTest::newRow("1") << 1.0 << QPointF(10, 10);
        QTest::newRow("2 at the left") << 2.0 << QPointF(5, 100);
        QTest::newRow("2 at the right") << 2.0 << QPointF(790, 100);
        QTest::newRow("0.5") << 0.5 << QPointF(400, 100);
    }
    // A page narrower than the view has no room to scroll sideways, so centring wins over keeping
    // the pointed-at spot in place. With its two margins the page takes 248 points, or 496 pixels
    // at zoom 2, still well within 800.
    void aNarrowPageStaysCentred()
    {
        QFETCH(double, zoom);
        QFETCH(QPointF, point);
        OpenNote note(1, QSizeF(200, 300));
        Shown view(note, QSize(800, 300));
        QVERIFY(view.ok);
        view.canvas.zoomAt(zoom, point);
        QCOMPARE(view.h()->maximum(), 0);
        // Read after the zoom, because a vertical scroll bar that appears with the taller content
        // can take some of the width.
        const int width = view.canvas.viewport()->width();
        const QPointF left = view.canvas.mapFromPage(note.pageId(0), {0, 0});
        const QPointF right = view.canvas.mapFromPage(note.pageId(0), {200, 0});
        // The two edges add up to the width exactly when the page's middle is the view's middle.
        // Comparing the sum avoids a rounded half when the width is odd.
        QCOMPARE(left.x() + right.x(), double(width));
    }

    void hitPageFindsThePageOrTheNearest_data()
    {
        // Two letter pages: the first spans 24..816 down, the second 840..1632; centres 420 and 1236.
        QTest::addColumn<QPointF>("layoutPoint");
        QTest::addColumn<bool>("nearest");
        QTest::addColumn<int>("page");
        // Distances are vertical and go to page centres, not edges. At 820 they are 400 to the
        // first page and 416 to the second; at 836 it is the reverse; at 828 both are 408 and the
        // upper page wins. Page edges count as inside, which is why 840 hits the second page even
        // without nearest.
        QTest::newRow("inside the first") << QPointF(100, 100) << false << 0;
        QTest::newRow("on the second's top edge") << QPointF(100, 840) << false << 1;
        QTest::newRow("gap, not nearest") << QPointF(100, 820) << false << -1;
        QTest::newRow("gap nearer the first") << QPointF(100, 820) << true << 0;
        QTest::newRow("gap nearer the second") << QPointF(100, 836) << true << 1;
        QTest::newRow("gap middle ties to the upper") << QPointF(100, 828) << true << 0;
        QTest::newRow("beside the second") << QPointF(5, 1200) << true << 1;
        QTest::newRow("beside, not nearest") << QPointF(5, 1200) << false << -1;
        QTest::newRow("below all") << QPointF(100, 5000) << true << 1;
    }
    void hitPageFindsThePageOrTheNearest()
    {
        QFETCH(QPointF, layoutPoint);
        QFETCH(bool, nearest);
        QFETCH(int, page);
        OpenNote note(2);
        // Tall enough for both pages and their margins, 1656 points in all, and started at zoom 1,
        // so layout distances equal widget distances here.
        Shown view(note, QSize(700, 2000));
        QVERIFY(view.ok);
        // Layout point (0, 0) lies where page 0's (0, 0) is, less the 24-point margin.
        const QPointF origin = view.canvas.mapFromPage(note.pageId(0), {0, 0}) - QPointF(24, 24);
        const std::optional<PageHit> hit = Access::hitPage(view.canvas, origin + layoutPoint, nearest);
        QCOMPARE(hit.has_value(), page >= 0);
        if (!hit)
            return;
        QCOMPARE(hit->pageId, note.pageId(page));
        const QPointF topLeft = page == 0 ? QPointF(24, 24) : QPointF(24, 840);
        // The point is relative to the page found even when it lies outside it. Beside the second
        // page, (5, 1200) becomes (-19, 360): the nearest page is reported, but the point is not
        // pulled onto it.
        QCOMPARE(hit->point, layoutPoint - topLeft);
    }

    // The search down the column answers what a walk over every page answers, on the pages, in
    // the gaps between them, beside them and beyond both ends.
    void hitPageAgreesWithAWalkOverEveryPage()
    {
        OpenNote note(25);
        Shown view(note, QSize(500, 400));
        QVERIFY(view.ok);
        view.canvas.setZoom(0.5);
        // These are references into the canvas and not copies, so nothing in the loop may cause a
        // relayout while they are in use.
        const std::vector<QRectF> &rects = Access::pageRects(view.canvas);
        const QList<QString> &ids = Access::pageIds(view.canvas);
        // Finds the widget position of layout point (0, 0): where the first page's corner is
        // drawn, less that corner's layout position scaled by the zoom of 0.5.
        const QPointF origin = view.canvas.mapFromPage(note.pageId(0), {0, 0}) - rects.front().topLeft() * 0.5;
        // The fixed seed gives the same points on every run, so a failure can be repeated.
        QRandomGenerator random(119);
        const double height = rects.back().bottom() + 100;
        for (int i = 0; i < 4000; ++i) {
            // Horizontally the points run from -50 up to 650, past both sides of a letter page
            // that spans 24 to 636. Vertically they run from -100, above the first page, to 100
            // below the last.
            const QPointF q(random.bounded(700.0) - 50, random.bounded(height + 100) - 100);
            const bool nearest = i % 2 == 0;
            // The reference answer comes from a plain scan: first a page that contains the point,
            // then, if allowed, the nearest centre.
            std::optional<std::size_t> walked;
            for (std::size_t p = 0; p < rects.size() && !walked; ++p)
                if (q.x() >= rects[p].left() && q.x() <= rects[p].right() && q.y() >= rects[p].top() &&
                    q.y() <= rects[p].bottom())
                    walked = p;
            if (!walked && nearest) {
                double best = 0;
                for (std::size_t p = 0; p < rects.size(); ++p) {
                    const double distance = std::abs(rects[p].center().y() - q.y());
                    // The first page is taken unconditionally, as nothing has been measured yet.
                    // After that only a strictly smaller distance replaces it, so a tie stays with
                    // the upper page, the same rule the canvas must follow.
                    if (!walked || distance < best) {
                        walked = p;
                        best = distance;
                    }
                }
            }
            const std::optional<PageHit> hit = Access::hitPage(view.canvas, origin + q * 0.5, nearest);
            QCOMPARE(hit.has_value(), walked.has_value());
            if (hit)
                QCOMPARE(hit->pageId, ids.at(qsizetype(*walked)));
        }
    }

    void showPageScrollsTheTopTwelvePointsBelowTheEdge_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("expected");
        QTest::newRow("first at 1") << 1.0 << 0 << 12;
        QTest::newRow("first at 2") << 2.0 << 0 << 24;
        QTest::newRow("second at 1") << 1.0 << 1 << 828;
        QTest::newRow("second at 0.5") << 0.5 << 1 << 414;
    }
    // The scroll value is the page's layout top less 12, times the zoom. The second page starts at
    // 840, so it gives 828 at zoom 1 and 414 at zoom 0.5.
    void showPageScrollsTheTopTwelvePointsBelowTheEdge()
    {
        QFETCH(double, zoom);
        QFETCH(int, page);
        QFETCH(int, expected);
        OpenNote note(3);
        Shown view(note);
        QVERIFY(view.ok);
        view.canvas.setZoom(zoom);
        view.h()->setValue(7);
        // Read back rather than assumed to be 7: when the page fits the width, as it can at 0.5,
        // the bar has no range and clamps the value. What counts is that showPage leaves the
        // horizontal position alone.
        const int horizontal = view.h()->value();
        view.canvas.showPage(note.pageId(page));
        QCOMPARE(view.v()->value(), expected);
        QCOMPARE(view.h()->value(), horizontal);
        // An unknown id must be ignored, not treated as the first page.
        view.canvas.showPage(QStringLiteral("not a page"));
        QCOMPARE(view.v()->value(), expected);
    }

    // Maps a page point to the widget and back at zoom 2 on the second page, so a conversion that
    // forgot the zoom, the scroll position or the page's own offset would show up.
    void samplesArePagePointsOfTheGivenPage()
    {
        OpenNote note(2);
        Shown view(note);
        QVERIFY(view.ok);
        view.canvas.setZoom(2);
        const QPointF w = view.canvas.mapFromPage(note.pageId(1), {30, 40});
        const paper::InkSample sample = Access::sampleAt(view.canvas, note.pageId(1), w);
        QCOMPARE(sample.x, 30.0);
        QCOMPARE(sample.y, 40.0);
        // A sample built from a bare position has no stylus data. The three values must be absent,
        // which differs from zero: a pressure of 0 would mean a pen that barely touches.
        QVERIFY(!sample.pressure && !sample.altitude && !sample.azimuth);
        QVERIFY(sample.t >= 0);
    }

    // ---- Painting and layout ----

    void theBackgroundFollowsTheTheme_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("background");
        QTest::newRow("dark") << QColor(30, 30, 30) << QColor(43, 43, 43);
        QTest::newRow("light") << QColor(240, 240, 240) << QColor(228, 228, 231);
    }
    // The window colour decides between the two backgrounds; it is not painted itself. A window of
    // 30 gives 43, and a window of 240 gives the light grey.
    void theBackgroundFollowsTheTheme()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, background);
        OpenNote note(1, QSizeF(200, 200));
        Shown view(note, QSize(600, 400));
        QVERIFY(view.ok);
        // The palette is changed after the canvas is on screen, so the new background has to be
        // picked up without rebuilding anything.
        QPalette palette = view.canvas.palette();
        palette.setColor(QPalette::Window, window);
        view.canvas.setPalette(palette);
        const QImage shot = view.canvas.viewport()->grab().toImage();
        // The page is 200 wide and centred in a view of about 600, so a pixel this close to the
        // corner is background and not paper.
        QCOMPARE(shot.pixelColor(3, 3), background);
        // The page itself comes from its tiles: white paper in the middle of it.
        const QPointF middle = view.canvas.mapFromPage(note.pageId(0), {100, 100});
        QCOMPARE(shot.pixelColor(middle.toPoint()), QColor(Qt::white));
    }

    // Laying out again on every edited object would be wasted work, so object damage must leave
    // the layout alone. A deliberately wrong rectangle serves as the marker: if it survives, no
    // relayout took place.
    void onlyPageListOrSizeDamageRelaysOut()
    {
        OpenNote note(2);
        note.put({rectShape(oid("a"), {10, 10, 50, 50})});
        Shown view(note);
        QVERIFY(view.ok);
        // A copy, since the originals are about to be overwritten and this is what a relayout must
        // restore.
        const std::vector<QRectF> laidOut = Access::pageRects(view.canvas);
        const QRectF stale(0, 0, 1, 1);

        Access::pageRects(view.canvas)[0] = stale;
        paper::PaperDamage objects;
        objects.addRect(note.pageId(0), {10, 10, 50, 50});
        emit view.editor.damaged(objects);
        QCOMPARE(Access::pageRects(view.canvas)[0], stale);

        paper::PaperDamage layout;
        // The flag alone is enough, with no damaged rectangles: the stale rectangle must be gone
        // after the signal.
        layout.layoutChanged = true;
        emit view.editor.damaged(layout);
        QCOMPARE(Access::pageRects(view.canvas), laidOut);

        // Pages in another order without the flag still relay out.
        Access::pageRects(view.canvas)[0] = stale;
        Access::pageIds(view.canvas).swapItemsAt(0, 1);
        emit view.editor.damaged(objects);
        QCOMPARE(Access::pageRects(view.canvas), laidOut);
        QCOMPARE(Access::pageIds(view.canvas), (QList<QString>{note.pageId(0), note.pageId(1)}));

        // A page added through the document reaches the layout and the scroll range.
        const int range = view.v()->maximum();
        note.document().addPage(note.pageId(1), {});
        QCOMPARE(Access::pageIds(view.canvas).size(), 3);
        // One more letter page adds its 792 points and one 24-point gap. At zoom 1 these are
        // pixels, so the scroll range grows by 816.
        QCOMPARE(view.v()->maximum(), range + 792 + 24);
    }

    // Asking for the zoom already in force must not interrupt typing; only a real change ends it.
    // The first call therefore passes 1, the zoom a new canvas starts with.
    void aZoomChangeEndsTextEditing()
    {
        OpenNote note;
        note.put({textBox(oid("f"), 50, 50, QStringLiteral("hello"))});
        Shown view(note);
        QVERIFY(view.ok);
        view.editor.beginTextEditing(std::get<paper::PaperTextBox>(*note.document().object(oid("f"))),
                                     note.pageId(0));
        QVERIFY(view.editor.textEditing());
        view.canvas.zoomAt(1, {100, 100});
        QVERIFY(view.editor.textEditing());
        view.canvas.zoomAt(2, {100, 100});
        QVERIFY(!view.editor.textEditing());
    }

    // The inner scope destroys the canvas while the editor lives on. The editor must then hold
    // null, or its next call through the viewport would use a dead object.
    void theCanvasIsTheEditorsViewportWhileItLives()
    {
        OpenNote note;
        PaperToolState tools(false);
        PaperEditor editor(*note.session, tools, true, nullptr);
        {
            PaperCanvas canvas(editor);
            QCOMPARE(editor.viewport(), static_cast<PaperViewport *>(&canvas));
        }
        QCOMPARE(editor.viewport(), nullptr);
    }

    // A page counts as active when it is in view or next to one that is. showPage puts page 3's
    // top 12 pixels below the edge, and the page is taller than the view, so page 3 alone is
    // visible and pages 2 and 4 join as its neighbours.
    void pagesNearTheViewAreActive()
    {
        OpenNote note(6);
        Shown view(note, QSize(700, 500));
        QVERIFY(view.ok);
        // Page 0 in view, page 1 beside it.
        QCOMPARE(note.session->activePages(), (QSet<QString>{note.pageId(0), note.pageId(1)}));
        view.canvas.showPage(note.pageId(3));
        QCOMPARE(note.session->activePages(), (QSet<QString>{note.pageId(2), note.pageId(3), note.pageId(4)}));
        QCOMPARE(view.editor.currentPageId(), note.pageId(3));
    }

    // ---- Overlays ----

    void overlaysArePaintedOverThePage_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("lasso") << 3;
        QTest::newRow("eraser trail") << 2;
        QTest::newRow("live ink") << 1;
        QTest::newRow("selection frame") << 0;
    }
    // The kinds match the positions in the editor's gesture variant: 1 ink, 2 eraser trail, 3
    // lasso. Kind 0 starts no gesture and uses the selection frame instead. Each overlay must
    // appear in its own colour, then vanish when it is cleared.
    void overlaysArePaintedOverThePage()
    {
        QFETCH(int, kind);
        OpenNote note(1, QSizeF(300, 300));
        note.put({rectShape(oid("a"), {200.5, 200.5, 40, 40})});
        Shown view(note, QSize(500, 400));
        QVERIFY(view.ok);
        // Pure red appears nowhere else in this note, so any red pixel in the band belongs to an
        // overlay drawn in the highlight colour.
        const QColor accent(255, 0, 0);
        QPalette palette = view.canvas.palette();
        palette.setColor(QPalette::Highlight, accent);
        view.canvas.setPalette(palette);
        view.canvas.setZoom(1);
        const QString page = note.pageId(0);
        // The overlay crosses page points (60..140, 100); look a few pixels around that line.
        const QPoint left = view.canvas.mapFromPage(page, {60, 100}).toPoint();
        const QPoint right = view.canvas.mapFromPage(page, {140, 100}).toPoint();
        // Both corners belong to the rectangle, so the band is 81 pixels wide and 7 high.
        QRect band(left - QPoint(0, 3), right + QPoint(0, 3));
        QColor drawn = accent;

        // On pixel centres, so that a one-pixel line is not shared out between two rows.
        const std::vector<QPointF> line{{60, 100.5}, {140, 100.5}, {140, 130.5}, {60, 130.5}};
        switch (kind) {
        case 1: {
            // Live ink is drawn in the pen's colour and not in the accent. The stroke is 6 wide
            // around y = 100, which about fills the height of the band.
            drawn = QColor(0, 0, 255);
            paper::LiveStroke stroke(QStringLiteral("ballpoint"), QStringLiteral("#0000ff"), 6, std::nullopt,
                                     QStringLiteral("t"));
            std::vector<paper::StylusPoint> points;
            for (int i = 0; i <= 8; ++i) {
                paper::StylusPoint point;
                point.x = 60.0 + i * 10;
                point.y = 100;
                point.time = i * 0.01;
                points.push_back(point);
            }
            stroke.add(points, {});
            view.editor.setGesture(PaperEditor::InkGesture{page, stroke, {}, 0});
            break;
        }
        case 2:
            // Trail and lasso share the type PathGesture, so the type cannot say which of the two
            // is meant. The index has to be given when the variant is built.
            view.editor.setGesture(PaperEditor::Gesture(std::in_place_index<2>, PaperEditor::PathGesture{page, line}));
            break;
        case 3:
            view.editor.setGesture(PaperEditor::Gesture(std::in_place_index<3>, PaperEditor::PathGesture{page, line}));
            break;
        default:
            // The frame stands 2 pixels outside the selected shape's 2-point wide outline.
            view.editor.select({oid("a")}, page);
            // The shape's edge is at 200.5, its outline reaches 1 point further out and the frame
            // 2 pixels beyond that, at about 197.5. The band from 196 to 199 holds the frame but
            // stays clear of the outline.
            band = QRect(view.canvas.mapFromPage(page, {190, 196}).toPoint(),
                         view.canvas.mapFromPage(page, {250, 199}).toPoint());
            break;
        }
        QImage shot = view.canvas.viewport()->grab().toImage();
        QVERIFY2(pixelsLike(shot, band, drawn) > 10, qPrintable(QString::number(pixelsLike(shot, band, drawn))));

        // Both are cleared whatever the row, since either could have drawn the overlay. The second
        // grab must find nothing, which also shows that the first count was not picking up the
        // page's own content.
        view.editor.setGesture({});
        view.editor.clearSelection();
        shot = view.canvas.viewport()->grab().toImage();
        QCOMPARE(pixelsLike(shot, band, drawn), 0);
    }

    // A drag is a transform held by the gesture, and the document does not change until the drag
    // ends. The canvas must therefore draw the selection through that transform.
    void aDraggedSelectionIsDrawnWhereTheDragTakesIt()
    {
        OpenNote note(1, QSizeF(300, 300));
        note.put({rectShape(oid("a"), {20, 20, 40, 40})});
        Shown view(note, QSize(500, 400));
        QVERIFY(view.ok);
        const QString page = note.pageId(0);
        view.editor.select({oid("a")}, page);
        // Where the shape's left edge lands after a drag 150 points to the right.
        const QRect landing(view.canvas.mapFromPage(page, {169, 30}).toPoint(),
                            view.canvas.mapFromPage(page, {171, 50}).toPoint());
        // The #202020 outline at the drag's opacity of 0.85 over white paper.
        const QColor outline(65, 65, 65);
        // The strip must be empty before the drag, or the count after it would prove nothing.
        QCOMPARE(pixelsLike(view.canvas.viewport()->grab().toImage(), landing, outline), 0);

        PaperEditor::DragGesture drag{page, PaperEditor::DragKind::Move, 0, {30, 30}, QTransform::fromTranslate(150, 0)};
        view.editor.setGesture(drag);
        QVERIFY(pixelsLike(view.canvas.viewport()->grab().toImage(), landing, outline) > 10);
    }

    // ---- Tablet ----

    void tabletSamplesMapPressureAndTilt_data()
    {
        QTest::addColumn<double>("pressure");
        QTest::addColumn<double>("xTilt");
        QTest::addColumn<double>("yTilt");
        QTest::addColumn<double>("pressureOut");
        QTest::addColumn<double>("altitude");
        QTest::addColumn<double>("azimuth");
        const double pi = std::numbers::pi;
        // Altitude falls in a straight line from pi/2 upright to 0 at a tilt of 60 degrees, and
        // stays at 0 beyond. A tilt of 30 gives (1 - 30/60) × pi/2 = pi/4. Azimuth starts at
        // positive x, grows towards positive y and is kept from 0 up to 2 pi, so -30 in y gives 3
        // pi/2 and not -pi/2.
        QTest::newRow("upright") << 0.5 << 0.0 << 0.0 << 0.5 << pi / 2 << 0.0;
        QTest::newRow("60 in x") << 0.5 << 60.0 << 0.0 << 0.5 << 0.0 << 0.0;
        QTest::newRow("beyond 60") << 0.5 << 80.0 << 0.0 << 0.5 << 0.0 << 0.0;
        QTest::newRow("30 in y") << 0.5 << 0.0 << 30.0 << 0.5 << pi / 4 << pi / 2;
        QTest::newRow("-30 in x") << 0.5 << -30.0 << 0.0 << 0.5 << pi / 4 << pi;
        QTest::newRow("-30 in y wraps") << 0.5 << 0.0 << -30.0 << 0.5 << pi / 4 << 3 * pi / 2;
        // A tilt of 0.3 is 0.3 / 60 = 0.005 of the range, so the altitude still follows it. The
        // direction of so small a tilt is mostly noise, and the azimuth is held at 0.
        QTest::newRow("a tremble has no direction") << 0.5 << 0.3 << 0.0 << 0.5 << (1 - 0.005) * pi / 2 << 0.0;
        QTest::newRow("pressure above 1") << 1.5 << 0.0 << 0.0 << 1.0 << pi / 2 << 0.0;
        QTest::newRow("pressure below 0") << -0.2 << 0.0 << 0.0 << 0.0 << pi / 2 << 0.0;
    }
    void tabletSamplesMapPressureAndTilt()
    {
        QFETCH(double, pressure);
        QFETCH(double, xTilt);
        QFETCH(double, yTilt);
        QFETCH(double, pressureOut);
        QFETCH(double, altitude);
        QFETCH(double, azimuth);
        OpenNote note;
        Shown view(note);
        QVERIFY(view.ok);
        const auto pen = tabletDevice(QPointingDevice::PointerType::Pen, 9001);
        const QPointF w = view.canvas.mapFromPage(note.pageId(0), {40, 50});
        QTabletEvent event(QEvent::TabletMove, pen.get(), w, w, pressure, float(xTilt), float(yTilt), 0, 0, 0,
                           Qt::NoModifier, Qt::NoButton, Qt::NoButton);
        const paper::InkSample sample = Access::tabletSample(view.canvas, note.pageId(0), event);
        QCOMPARE(sample.x, 40.0);
        QCOMPARE(sample.y, 50.0);
        QVERIFY(sample.pressure && sample.altitude && sample.azimuth);
        // qFuzzyCompare is relative and fails when one side is exactly zero, as in the row with
        // pressure below 0. Adding 1 to both sides avoids that.
        QVERIFY(qFuzzyCompare(1 + *sample.pressure, 1 + pressureOut));
        // The tilt passes through a float on its way into the event, so the angles match to within
        // a small tolerance and not exactly.
        QVERIFY2(std::abs(*sample.altitude - altitude) < 1e-5, qPrintable(QString::number(*sample.altitude)));
        QVERIFY2(std::abs(*sample.azimuth - azimuth) < 1e-5, qPrintable(QString::number(*sample.azimuth)));
    }

    void theEraserEndSwitchesToolsAndGivesThemBack_data()
    {
        QTest::addColumn<bool>("byProximity");
        QTest::newRow("pen tip returns") << false;
        QTest::newRow("leaves proximity") << true;
    }
    // The eraser end borrows the tool: the canvas remembers what was chosen when that end arrived
    // and restores it when the tip returns or the stylus leaves.
    void theEraserEndSwitchesToolsAndGivesThemBack()
    {
        QFETCH(bool, byProximity);
        OpenNote note;
        Shown view(note);
        QVERIFY(view.ok);
        // The tool to be restored is Highlighter, in force when the eraser end first appears, and
        // not whatever is chosen later.
        view.tools.setTool(int(Tool::Highlighter));
        const auto pen = tabletDevice(QPointingDevice::PointerType::Pen, 9101);
        const auto eraser = tabletDevice(QPointingDevice::PointerType::Eraser, 9102);
        QWidget *surface = view.canvas.viewport();

        QVERIFY(sendTablet(surface, eraser.get(), QEvent::TabletMove, {50, 50}));
        QCOMPARE(view.tools.tool, int(Tool::Eraser));
        QCOMPARE(surface->cursor().shape(), Qt::CrossCursor);
        // Choosing a tool by hand meanwhile still gives the earlier one back.
        view.tools.setTool(int(Tool::Lasso));
        // The switch happens when the eraser end arrives, not on each of its moves. Otherwise this
        // second move would override the choice just made by hand.
        QVERIFY(sendTablet(surface, eraser.get(), QEvent::TabletMove, {60, 50}));
        QCOMPARE(view.tools.tool, int(Tool::Lasso));

        if (byProximity) {
            QTabletEvent leave(QEvent::TabletLeaveProximity, eraser.get(), QPointF(), QPointF(), 0, 0, 0, 0, 0, 0,
                               Qt::NoModifier, Qt::NoButton, Qt::NoButton);
            // Qt delivers proximity events to the application object and not to a widget, so the
            // canvas must notice this one although it is never sent to its surface.
            QApplication::sendEvent(qApp, &leave);
        } else {
            QVERIFY(sendTablet(surface, pen.get(), QEvent::TabletMove, {50, 50}));
        }
        QCOMPARE(view.tools.tool, int(Tool::Highlighter));

        // Nothing more to give back: the pen alone changes nothing.
        view.tools.setTool(int(Tool::Shapes));
        QVERIFY(sendTablet(surface, pen.get(), QEvent::TabletMove, {55, 50}));
        QCOMPARE(view.tools.tool, int(Tool::Shapes));
    }

    // Systems may send mouse events alongside those of a pen, and acting on both would draw and
    // pan at once. While the pen is down a middle-button drag must do nothing.
    void mouseEventsDuringATabletPressAreIgnored()
    {
        OpenNote note(3);
        Shown view(note);
        QVERIFY(view.ok);
        view.v()->setValue(300);
        const auto pen = tabletDevice(QPointingDevice::PointerType::Pen, 9201);
        QWidget *surface = view.canvas.viewport();

        QVERIFY(sendTablet(surface, pen.get(), QEvent::TabletPress, {100, 100}));
        sendMouse(surface, QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
        sendMouse(surface, QEvent::MouseMove, {100, 40}, Qt::NoButton, Qt::MiddleButton);
        sendMouse(surface, QEvent::MouseButtonRelease, {100, 40}, Qt::MiddleButton, Qt::NoButton);
        QCOMPARE(view.v()->value(), 300);

        QVERIFY(sendTablet(surface, pen.get(), QEvent::TabletRelease, {100, 100}));
        // The same drag repeated after the pen lifts now scrolls by 100 - 40 = 60, from 300 to
        // 360. This shows that it was the pen press that blocked it, and that the block ends with
        // the release.
        sendMouse(surface, QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
        sendMouse(surface, QEvent::MouseMove, {100, 40}, Qt::NoButton, Qt::MiddleButton);
        sendMouse(surface, QEvent::MouseButtonRelease, {100, 40}, Qt::MiddleButton, Qt::NoButton);
        QCOMPARE(view.v()->value(), 360);
    }

    // ---- Mouse, wheel ----

    void aPressBesidePagesWithTheLassoClearsTheSelection_data()
    {
        QTest::addColumn<int>("tool");
        // The gesture the press starts: 0 none, 1 ink.
        QTest::addColumn<int>("gesture");
        QTest::newRow("lasso") << int(Tool::Lasso) << 0;
        QTest::newRow("pen goes to the nearest page") << int(Tool::Pen) << 1;
    }
    // Both tools drop the selection, but only the pen goes on to start a gesture. A lasso needs a
    // page under the press, while ink falls back to the nearest one. The press at (5, 5) is off
    // the page, which sits centred in a wider view.
    void aPressBesidePagesWithTheLassoClearsTheSelection()
    {
        QFETCH(int, tool);
        QFETCH(int, gesture);
        OpenNote note(1, QSizeF(200, 200));
        note.put({rectShape(oid("a"), {10, 10, 50, 50})});
        Shown view(note, QSize(600, 400));
        QVERIFY(view.ok);
        view.tools.setTool(tool);
        view.editor.select({oid("a")}, note.pageId(0));
        QTest::mousePress(view.canvas.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(view.editor.selection().isEmpty());
        QCOMPARE(int(view.editor.gesture().index()), gesture);
        if (gesture == 1)
            QCOMPARE(std::get<1>(view.editor.gesture()).pageId, note.pageId(0));
        QTest::mouseRelease(view.canvas.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        // Releasing must leave no gesture behind, including the ink that began off the page.
        QCOMPARE(int(view.editor.gesture().index()), 0);
    }

    void panningFollowsThePointer_data()
    {
        QTest::addColumn<bool>("space");
        QTest::newRow("middle button") << false;
        QTest::newRow("space and left button") << true;
    }
    // Scroll values move against the pointer so that the page follows it: from (200, 200) to (170,
    // 160) adds 30 across and 40 down, giving 130 and 540.
    void panningFollowsThePointer()
    {
        QFETCH(bool, space);
        OpenNote note(3);
        Shown view(note);
        QVERIFY(view.ok);
        // The lasso's resting cursor is the plain arrow, so both hand cursors and the return to
        // normal can be told apart from it.
        view.tools.setTool(int(Tool::Lasso));
        view.h()->setValue(100);
        view.v()->setValue(500);
        QWidget *surface = view.canvas.viewport();
        const Qt::MouseButton button = space ? Qt::LeftButton : Qt::MiddleButton;
        if (space) {
            // The key goes to the canvas, while the mouse events go to its viewport, the widget
            // whose cursor is checked.
            QTest::keyPress(&view.canvas, Qt::Key_Space, {});
            QCOMPARE(surface->cursor().shape(), Qt::OpenHandCursor);
        }
        sendMouse(surface, QEvent::MouseButtonPress, {200, 200}, button, button);
        QCOMPARE(surface->cursor().shape(), Qt::ClosedHandCursor);
        sendMouse(surface, QEvent::MouseMove, {170, 160}, Qt::NoButton, button);
        QCOMPARE(view.h()->value(), 130);
        QCOMPARE(view.v()->value(), 540);
        sendMouse(surface, QEvent::MouseButtonRelease, {170, 160}, button, Qt::NoButton);
        if (space) {
            // With Space still down the canvas is ready for another pan, so the open hand comes
            // back first. The arrow returns only when the key is released.
            QCOMPARE(surface->cursor().shape(), Qt::OpenHandCursor);
            QTest::keyRelease(&view.canvas, Qt::Key_Space, {});
        }
        QCOMPARE(surface->cursor().shape(), Qt::ArrowCursor);
        // After the pan a move with no button pressed scrolls nothing.
        sendMouse(surface, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
        QCOMPARE(view.h()->value(), 130);
    }

    void ctrlWheelZoomsAboutThePointer_data()
    {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<double>("factor");
        // The factor is 1.0015 raised to the wheel angle, so a notch of 120 multiplies the zoom by
        // about 1.197, and a notch out divides by the same amount. Touchpad pixels count double,
        // so 30 pixels act like an angle of 60.
        QTest::newRow("one notch in") << QPoint(0, 120) << QPoint() << std::pow(1.0015, 120);
        QTest::newRow("one notch out") << QPoint(0, -120) << QPoint() << std::pow(1.0015, -120);
        QTest::newRow("touchpad pixels") << QPoint() << QPoint(0, 30) << std::pow(1.0015, 60);
    }
    void ctrlWheelZoomsAboutThePointer()
    {
        QFETCH(QPoint, angle);
        QFETCH(QPoint, pixels);
        QFETCH(double, factor);
        OpenNote note(3);
        Shown view(note);
        QVERIFY(view.ok);
        view.h()->setValue(100);
        view.v()->setValue(500);
        const QString id = note.pageId(0);
        const QPointF pointer(150, 120);
        // The page point under the pointer at zoom 1.
        const QPointF under = pointer - view.canvas.mapFromPage(id, {0, 0});

        QWheelEvent wheel(pointer, view.canvas.viewport()->mapToGlobal(pointer), pixels, angle, Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.canvas.viewport(), &wheel);
        QVERIFY(wheel.isAccepted());
        QVERIFY(qFuzzyCompare(Access::zoom(view.canvas), factor));
        const QPointF now = view.canvas.mapFromPage(id, under);
        // Scroll bars hold whole numbers, so the spot can be up to a pixel away from where the
        // exact zoom would put it.
        QVERIFY2(std::abs(now.x() - pointer.x()) <= 1 && std::abs(now.y() - pointer.y()) <= 1,
                 qPrintable(QStringLiteral("%1, %2").arg(now.x()).arg(now.y())));
    }

    // Only the direction is checked: how far one notch scrolls depends on the system's wheel
    // setting. The zoom must stay at exactly 1.
    void theWheelWithoutCtrlScrolls()
    {
        OpenNote note(3);
        Shown view(note);
        QVERIFY(view.ok);
        const QPointF pointer(150, 120);
        QWheelEvent wheel(pointer, view.canvas.viewport()->mapToGlobal(pointer), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.canvas.viewport(), &wheel);
        QCOMPARE(Access::zoom(view.canvas), 1.0);
        QVERIFY(view.v()->value() > 0);
    }

    // ---- Keys ----

    void theCanvasClaimsItsKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("bound");
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        const int ctrl = Qt::ControlModifier;
        const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << none << QString() << true << true;
        QTest::newRow("Shift+Escape") << int(Qt::Key_Escape) << shift << QString() << true << true;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << none << QString() << true << true;
        QTest::newRow("Backtab") << int(Qt::Key_Backtab) << shift << QString() << true << true;
        // Being claimed does not depend on the note being editable for this key, whereas the tool
        // letters below are left alone in a read-only note.
        QTest::newRow("Delete") << int(Qt::Key_Delete) << none << QString() << false << true;
        QTest::newRow("Shift+Right") << int(Qt::Key_Right) << shift << QString() << true << true;
        // Plain and shifted arrows belong to the canvas, but sideways arrows with Ctrl or Alt are
        // left to the application. Ctrl with Up or Down is claimed again further down.
        QTest::newRow("Ctrl+Right") << int(Qt::Key_Right) << ctrl << QString() << true << false;
        QTest::newRow("Alt+Right") << int(Qt::Key_Right) << int(Qt::AltModifier) << QString() << true << false;
        QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << ctrl << QString() << true << true;
        QTest::newRow("Ctrl+Shift++") << int(Qt::Key_Plus) << ctrlShift << QString() << true << true;
        QTest::newRow("Ctrl+-") << int(Qt::Key_Minus) << ctrl << QString() << true << true;
        QTest::newRow("Ctrl+0") << int(Qt::Key_0) << ctrl << QString() << true << true;
        QTest::newRow("Ctrl+9") << int(Qt::Key_9) << ctrl << QString() << true << true;
        QTest::newRow("Ctrl+8") << int(Qt::Key_8) << ctrl << QString() << true << false;
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << QString() << true << true;
        QTest::newRow("Ctrl+Shift+V") << int(Qt::Key_V) << ctrlShift << QString() << true << false;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << ctrl << QString() << true << true;
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Enter) << ctrl << QString() << true << true;
        QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << ctrl << QString() << true << true;
        QTest::newRow("Ctrl+Down") << int(Qt::Key_Down) << ctrl << QString() << true << true;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << shift << QString() << true << false;
        QTest::newRow("Ctrl+Shift+G") << int(Qt::Key_G) << ctrlShift << QString() << true << true;
        QTest::newRow("Meta+Z") << int(Qt::Key_Z) << int(Qt::MetaModifier) << QString() << true << false;
        QTest::newRow("Ctrl+Alt+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::AltModifier) << QString()
                                    << true << false;
        QTest::newRow("P") << int(Qt::Key_P) << none << QStringLiteral("p") << true << true;
        // Caps lock changes the text but not the modifiers, so the letter must still choose its
        // tool. Shift+P has the same text and is refused because of its modifier.
        QTest::newRow("P with caps lock") << int(Qt::Key_P) << none << QStringLiteral("P") << true << true;
        QTest::newRow("P read-only") << int(Qt::Key_P) << none << QStringLiteral("p") << false << false;
        QTest::newRow("Shift+P") << int(Qt::Key_P) << shift << QStringLiteral("P") << true << false;
        QTest::newRow("Alt+P") << int(Qt::Key_P) << int(Qt::AltModifier) << QStringLiteral("p") << true << false;
        QTest::newRow("Q is no tool") << int(Qt::Key_Q) << none << QStringLiteral("q") << true << false;
        QTest::newRow("I") << int(Qt::Key_I) << none << QStringLiteral("i") << true << true;
        QTest::newRow("Space") << int(Qt::Key_Space) << none << QStringLiteral(" ") << true << true;
    }
    void theCanvasClaimsItsKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, editable);
        QFETCH(bool, bound);
        OpenNote note;
        Shown view(note, QSize(400, 300), editable);
        // Events go straight to the widget, so nothing here has to wait for the window to be
        // exposed. No key press follows: a claim is only an answer and must not depend on one.
        QCOMPARE(claims(&view.canvas, key, Qt::KeyboardModifiers(modifiers), text), bound);
    }

    void arrangingKeysMoveTheSelectionInZOrder_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("order");
        const int ctrl = Qt::ControlModifier;
        const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        const QStringList toFront{"b", "c", "a"};
        const QStringList toBack{"c", "a", "b"};
        QTest::newRow("Ctrl+Shift+] to front") << int(Qt::Key_BracketRight) << ctrlShift << "a" << toFront;
        // Shift with a bracket arrives as a bracket or as a brace depending on the keyboard
        // layout, and a brace may come without the Shift flag. All three forms must mean the full
        // move to front or back.
        QTest::newRow("Ctrl+} to front") << int(Qt::Key_BraceRight) << ctrlShift << "a" << toFront;
        QTest::newRow("} reported without Shift") << int(Qt::Key_BraceRight) << ctrl << "a" << toFront;
        // Without Shift the object passes just one neighbour: a in a, b, c gives b, a, c, where
        // the move to front gives b, c, a.
        QTest::newRow("Ctrl+] forward") << int(Qt::Key_BracketRight) << ctrl << "a" << QStringList{"b", "a", "c"};
        QTest::newRow("Ctrl+[ backward") << int(Qt::Key_BracketLeft) << ctrl << "c" << QStringList{"a", "c", "b"};
        QTest::newRow("Ctrl+Shift+[ to back") << int(Qt::Key_BracketLeft) << ctrlShift << "c" << toBack;
        QTest::newRow("Ctrl+{ to back") << int(Qt::Key_BraceLeft) << ctrlShift << "c" << toBack;
    }
    void arrangingKeysMoveTheSelectionInZOrder()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, selected);
        QFETCH(QStringList, order);
        OpenNote note;
        note.put({rectShape(oid("a"), {10, 10, 50, 50}), rectShape(oid("b"), {20, 20, 50, 50}), rectShape(oid("c"), {30, 30, 50, 50})});
        Shown view(note);
        QVERIFY(view.ok);
        view.editor.select({oid(qPrintable(selected))}, note.pageId(0));
        // A key typed by a user passes both stages: it must first be claimed, so that no
        // application shortcut takes it, and then act when pressed. Checking only one would miss a
        // key that works here but never arrives.
        QVERIFY(claims(&view.canvas, key, Qt::KeyboardModifiers(modifiers), {}));
        press(&view.canvas, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(pageObjectIds(note), order);
        // The move must be a single named step that can be undone.
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Arrange"));
    }

    void arrowKeysNudgeTheSelection_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPointF>("moved");
        QTest::newRow("Right") << int(Qt::Key_Right) << int(Qt::NoModifier) << QPointF(1, 0);
        QTest::newRow("Shift+Right") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << QPointF(10, 0);
        QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier) << QPointF(0, -1);
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << QPointF(0, 10);
        QTest::newRow("Left on the keypad") << int(Qt::Key_Left) << int(Qt::KeypadModifier) << QPointF(-1, 0);
        QTest::newRow("Ctrl+Right is not the canvas's") << int(Qt::Key_Right) << int(Qt::ControlModifier)
                                                        << QPointF(0, 0);
    }
    // A step is 1 page point, or 10 with Shift, and y grows downwards, so Up gives -1. The keypad
    // flag must not count as a modifier, or arrows on the keypad would stop working.
    void arrowKeysNudgeTheSelection()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QPointF, moved);
        OpenNote note;
        note.put({rectShape(oid("a"), {100, 100, 50, 50})});
        Shown view(note);
        QVERIFY(view.ok);
        view.editor.select({oid("a")}, note.pageId(0));
        const QPointF before = firstPoint(note, oid("a"));
        QTest::keyClick(&view.canvas, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(firstPoint(note, oid("a")), before + moved);
    }

    // One sequence in which every step builds on the state the last one left, so the order of the
    // key presses cannot be changed freely. The group on shape a serves as the visible sign of
    // each step.
    void editingKeysReachTheEditor()
    {
        OpenNote note;
        note.put({rectShape(oid("a"), {10, 10, 50, 50}), rectShape(oid("b"), {100, 10, 50, 50})});
        Shown view(note);
        QVERIFY(view.ok);

        QTest::keyClick(&view.canvas, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(letters(view.editor.selection()), (QStringList{"a", "b"}));
        QTest::keyClick(&view.canvas, Qt::Key_G, Qt::ControlModifier);
        QVERIFY(std::get<paper::PaperShape>(*note.document().object(oid("a"))).group.has_value());
        QTest::keyClick(&view.canvas, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!std::get<paper::PaperShape>(*note.document().object(oid("a"))).group.has_value());
        // Undoing the ungroup brings the group back, and Ctrl+Shift+Z takes it away again by
        // redoing. The next Ctrl+Z restores the group once more, so that Ctrl+Y has something to
        // redo and can be seen to do the same as Ctrl+Shift+Z.
        QTest::keyClick(&view.canvas, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(std::get<paper::PaperShape>(*note.document().object(oid("a"))).group.has_value());
        QTest::keyClick(&view.canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!std::get<paper::PaperShape>(*note.document().object(oid("a"))).group.has_value());
        QTest::keyClick(&view.canvas, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(&view.canvas, Qt::Key_Y, Qt::ControlModifier);
        QVERIFY(!std::get<paper::PaperShape>(*note.document().object(oid("a"))).group.has_value());

        QTest::keyClick(&view.canvas, Qt::Key_Escape);
        QVERIFY(view.editor.selection().isEmpty());
        view.editor.select({oid("b")}, note.pageId(0));
        QTest::keyClick(&view.canvas, Qt::Key_Backspace);
        // Backspace and Shift+Delete both remove the selection. b goes first, which shows that
        // only the selected object is removed while the other stays.
        QCOMPARE(pageObjectIds(note), QStringList{"a"});
        view.editor.select({oid("a")}, note.pageId(0));
        QTest::keyClick(&view.canvas, Qt::Key_Delete, Qt::ShiftModifier);
        QVERIFY(pageObjectIds(note).isEmpty());
    }

    // One Escape takes one step back: with a gesture under way it must not touch the selection.
    // The selection is cleared only by an Escape that finds no gesture, and Shift makes no
    // difference to that.
    void escapeCancelsAGestureBeforeItClearsTheSelection()
    {
        OpenNote note;
        note.put({rectShape(oid("a"), {10, 10, 50, 50})});
        Shown view(note);
        QVERIFY(view.ok);
        view.editor.select({oid("a")}, note.pageId(0));
        view.editor.setGesture(PaperEditor::Gesture(std::in_place_index<3>,
                                                    PaperEditor::PathGesture{note.pageId(0), {{1, 1}, {5, 5}}}));
        QTest::keyClick(&view.canvas, Qt::Key_Escape);
        QCOMPARE(letters(view.editor.selection()), QStringList{"a"});
        // Makes sure that the next Escape starts with no gesture, whatever the first one did to
        // it.
        view.editor.setGesture({});
        QTest::keyClick(&view.canvas, Qt::Key_Escape, Qt::ShiftModifier);
        QVERIFY(view.editor.selection().isEmpty());
    }

    void aDoubleClickOnATextBoxEditsIt_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QPointF>("pagePoint");
        QTest::addColumn<bool>("edits");
        QTest::newRow("on the box") << true << QPointF(60, 52) << true;
        QTest::newRow("beside the box") << true << QPointF(60, 200) << false;
        QTest::newRow("read-only") << false << QPointF(60, 52) << false;
    }
    // The box starts at (50, 50), so (60, 52) is just inside its corner and (60, 200) is well
    // below its single line. A read-only note must not open the box even on a direct hit.
    void aDoubleClickOnATextBoxEditsIt()
    {
        QFETCH(bool, editable);
        QFETCH(QPointF, pagePoint);
        QFETCH(bool, edits);
        OpenNote note;
        note.put({textBox(oid("f"), 50, 50, QStringLiteral("hello"))});
        Shown view(note, QSize(400, 300), editable);
        QVERIFY(view.ok);
        view.tools.setTool(int(Tool::Lasso));
        const QPoint at = view.canvas.mapFromPage(note.pageId(0), pagePoint).toPoint();
        QTest::mouseDClick(view.canvas.viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(view.editor.textEditing().has_value(), edits);
        if (edits) {
            QCOMPARE(view.editor.textEditing()->box.id, oid("f"));
            QCOMPARE(view.editor.textEditing()->pageId, note.pageId(0));
        }
    }

    void toolLettersChooseToolsOnlyWhenEditable_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("tool");
        QTest::newRow("p") << true << int(Qt::Key_P) << int(Qt::NoModifier) << int(Tool::Pen);
        QTest::newRow("l") << true << int(Qt::Key_L) << int(Qt::NoModifier) << int(Tool::Lasso);
        QTest::newRow("e") << true << int(Qt::Key_E) << int(Qt::NoModifier) << int(Tool::Eraser);
        QTest::newRow("n") << true << int(Qt::Key_N) << int(Qt::NoModifier) << int(Tool::StickyNote);
        QTest::newRow("Shift+P") << true << int(Qt::Key_P) << int(Qt::ShiftModifier) << int(Tool::Shapes);
        QTest::newRow("read-only p") << false << int(Qt::Key_P) << int(Qt::NoModifier) << int(Tool::Shapes);
        QTest::newRow("i keeps the tool") << true << int(Qt::Key_I) << int(Qt::NoModifier) << int(Tool::Shapes);
    }
    // Shapes is the starting tool and also stands for "nothing happened": rows that expect it
    // check that the key changed no tool and announced nothing. The dialog function is shared by
    // all canvases, and the replacement set here picks no file.
    void toolLettersChooseToolsOnlyWhenEditable()
    {
        QFETCH(bool, editable);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, tool);
        // I opens the picture dialog, which would wait for a person: nothing is chosen here.
        PaperCanvas::pictureDialog() = [](QWidget *, const QString &, const QString &, const QString &) {
            return QStringList();
        };
        OpenNote note;
        Shown view(note, QSize(400, 300), editable);
        QVERIFY(view.ok);
        view.tools.setTool(int(Tool::Shapes));
        // Cleared after the tool is set by hand, so that whatever that call may have recorded is
        // not mistaken for an answer to the key.
        velm::platform::clearRecordedAnnouncements();
        QTest::keyClick(&view.canvas, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(view.tools.tool, tool);
        const auto said = velm::platform::recordedAnnouncements();
        if (tool == int(Tool::Shapes)) {
            QVERIFY(said.isEmpty());
        } else {
            QCOMPARE(said.size(), 1);
            QCOMPARE(said.front().message, toolName(tool));
            // The announcement must name the canvas as its source, so that a screen reader ties it
            // to the widget that has the focus.
            QCOMPARE(said.front().object.data(), &view.canvas);
        }
        QCOMPARE(view.canvas.viewport()->cursor().shape(),
                 tool == int(Tool::Lasso) ? Qt::ArrowCursor
                                          : (tool == int(Tool::StickyNote) ? Qt::IBeamCursor : Qt::CrossCursor));
    }

    void tabCyclesWholeGroupsAndWraps_data()
    {
        // a, b, c and d bottom to top, b and c grouped.
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QStringList>("expected");
        const QStringList group{"b", "c"};
        QTest::newRow("Tab from nothing") << QStringList() << true << QStringList{"a"};
        QTest::newRow("Shift+Tab from nothing") << QStringList() << false << QStringList{"d"};
        QTest::newRow("Tab into a group") << QStringList{"a"} << true << group;
        QTest::newRow("Tab out of a group") << group << true << QStringList{"d"};
        QTest::newRow("Shift+Tab out of a group") << group << false << QStringList{"a"};
        QTest::newRow("Shift+Tab into a group") << QStringList{"d"} << false << group;
        QTest::newRow("Tab wraps") << QStringList{"d"} << true << QStringList{"a"};
        QTest::newRow("Shift+Tab wraps") << QStringList{"a"} << false << QStringList{"d"};
    }
    // Tab walks upwards through the page and Shift+Tab downwards, with a group treated as one
    // stop. From b and c together, Tab goes on above the whole group to d and Shift+Tab goes below
    // it to a, never to the other member.
    void tabCyclesWholeGroupsAndWraps()
    {
        QFETCH(QStringList, selected);
        QFETCH(bool, forward);
        QFETCH(QStringList, expected);
        OpenNote note;
        // The order in this list is the order from bottom to top. It decides what comes next, not
        // where the shapes lie on the page.
        note.put({rectShape(oid("a"), {10, 10, 20, 20}), rectShape(oid("b"), {40, 10, 20, 20}, QStringLiteral("g")),
                  rectShape(oid("c"), {70, 10, 20, 20}, QStringLiteral("g")), rectShape(oid("d"), {100, 10, 20, 20})});
        Shown view(note);
        QVERIFY(view.ok);
        QList<QString> chosen;
        for (const QString &letter : selected)
            chosen.append(oid(qPrintable(letter)));
        view.editor.select(chosen, note.pageId(0));
        if (forward)
            QTest::keyClick(&view.canvas, Qt::Key_Tab);
        else
            QTest::keyClick(&view.canvas, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(letters(view.editor.selection()), expected);
        QCOMPARE(view.editor.selectionPage(), note.pageId(0));
    }

    // With no objects there is no next one to wrap to. The selection must stay as it is without
    // even a signal, since listeners would otherwise react to a change that did not happen.
    void tabOnAnEmptyPageDoesNothing()
    {
        OpenNote note;
        Shown view(note);
        QVERIFY(view.ok);
        QSignalSpy selection(&view.editor, &PaperEditor::selectionChanged);
        QTest::keyClick(&view.canvas, Qt::Key_Tab);
        QCOMPARE(selection.count(), 0);
    }
};

// A class with Q_OBJECT defined in a .cpp file needs its generated .moc included after the class
// definition; without it the meta-object code that QTest uses to find the slots would be missing
// at link time.
VELM_TEST_MAIN(TestCanvas)
#include "tst_canvas.moc"
