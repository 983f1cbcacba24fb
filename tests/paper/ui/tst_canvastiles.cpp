#include "paper/ui/canvas.h"

#include "paper/model/pagetiles.h"
#include "paper/model/papers.h"
#include "paperuifixture.h"
#include "tests/testmain.h"
#include "workergate.h"

#include <QRandomGenerator>
#include <QTest>
#include <memory>

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

QString objectId(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A short wave of ink, a rectangle, an arrow or a picture's grey box somewhere on the page.
paper::PaperObject randomObject(QRandomGenerator &random, int n, const QSizeF &page)
{
    const double x = random.bounded(page.width() - 80) + 10;
    const double y = random.bounded(page.height() - 80) + 10;
    switch (random.bounded(4)) {
    case 0: {
        paper::PaperShape shape =
            rectShape(objectId(n), QRectF(x, y, 10 + random.bounded(60.0), 10 + random.bounded(60.0)));
        if (random.bounded(2))
            shape.fill = QStringLiteral("#30a0e0");
        return shape;
    }
    case 1: {
        paper::PaperShape arrow = rectShape(objectId(n), QRectF(x, y, 40, 20));
        arrow.shape = QStringLiteral("arrow");
        arrow.points = {{x, y}, {x + random.bounded(60.0), y + random.bounded(60.0)}};
        arrow.width = 1 + random.bounded(3.0);
        return arrow;
    }
    case 2:
        return picture(objectId(n), QStringLiteral("missing"), QRectF(x, y, 20 + random.bounded(40.0), 15));
    default: {
        std::vector<QPointF> points;
        const double turn = random.bounded(1.0);
        for (int k = 0; k < 30; ++k)
            points.emplace_back(x + k * 1.7, y + 6 * std::sin(k * (0.2 + turn)));
        return stroke(objectId(n), points);
    }
    }
}

// As many random objects on the note's first page, numbered from 0.
void putRandomObjects(OpenNote &note, quint32 seed, int count)
{
    QRandomGenerator random(seed);
    std::vector<paper::PaperObject> objects;
    for (int n = 0; n < count; ++n)
        objects.push_back(randomObject(random, n, note.document().paper().pages.front().size));
    note.put(objects);
}

struct TileView {
    explicit TileView(OpenNote &note, double zoom) : tools(false), editor(*note.session, tools, true, nullptr)
    {
        canvas = std::make_unique<PaperCanvas>(editor);
        canvas->resize(700, 800);
        canvas->show();
        ok = QTest::qWaitForWindowExposed(canvas.get());
        canvas->setZoom(zoom);
        canvas->viewport()->repaint();
    }
    PaperToolState tools;
    PaperEditor editor;
    std::unique_ptr<PaperCanvas> canvas;
    bool ok = false;
};

// Every tile of the page the session keeps at the level against the same tile drawn whole now.
// Answers how many were compared; the first that differs fails the test.
int compareKeptTiles(OpenNote &note, double ratio, int level, const char *step)
{
    const paper::PaperPage &page = note.document().paper().pages.front();
    paper::TileCache whole(&note.session->renderer(), ratio, 1 << 30);
    const double side = paper::tileSide(level);
    int compared = 0;
    for (int row = 0; row * side < page.size.height(); ++row) {
        for (int column = 0; column * side < page.size.width(); ++column) {
            const paper::TileKey key{page.id, level, column, row};
            const QImage kept = note.session->tiles().cached(key);
            if (kept.isNull())
                continue;
            const QImage drawn = whole.tile(key, page);
            if (kept != drawn) {
                qWarning("%s: tile %d,%d differs from the tile drawn whole", step, column, row);
                return -1;
            }
            ++compared;
        }
    }
    return compared;
}

// Objects enough on the note's first page that workers draw its tiles.
void putDenseObjects(OpenNote &note, quint32 seed)
{
    putRandomObjects(note, seed, int(paper::TileCache::workerObjects) + 250);
}

paper::PaperSession::Options denseOptions(double ratio)
{
    paper::PaperSession::Options options;
    options.devicePixelRatio = ratio;
    // Every tile of a page at two levels stays.
    options.tileBudget = qint64(1) << 32;
    return options;
}

// A canvas at the zoom, shown and painted once before any event is handled: whatever workers
// draw for that paint has not come back yet.
struct DenseView {
    DenseView(OpenNote &note, double zoom) : tools(false), editor(*note.session, tools, true, nullptr)
    {
        tools.autoRecognize = false;
        canvas = std::make_unique<PaperCanvas>(editor);
        canvas->resize(700, 800);
        canvas->setZoom(zoom);
        canvas->show();
        first = shot();
    }
    QImage shot() const { return canvas->viewport()->grab().toImage(); }
    PaperToolState tools;
    PaperEditor editor;
    std::unique_ptr<PaperCanvas> canvas;
    QImage first;
};

// Paints until no drawing is left in flight: every tile the canvas shows is then one it keeps.
bool tilesArrived(DenseView &view, OpenNote &note)
{
    return QTest::qWaitFor(
        [&] {
            view.canvas->viewport()->repaint();
            return note.session->tiles().drawingsInFlight() == 0;
        },
        60000);
}

// Every tile of the note's first page at the level, drawn at once into the session's cache, as
// the canvas drew each tile it showed before workers drew them.
void drawTilesAtOnce(OpenNote &note, int level)
{
    const paper::PaperPage &page = note.document().paper().pages.front();
    for (const paper::TileKey &key : paper::pageTiles(page, QRectF(QPointF(0, 0), page.size), std::ldexp(1.0, level)))
        note.session->tiles().tile(key, page);
}

// The canvas over a note of the same objects whose tiles were all drawn at once.
QImage shownAtOnce(const std::vector<paper::PaperObject> &objects, double ratio, double zoom)
{
    OpenNote note(1, QSizeF(612, 792), denseOptions(ratio));
    note.put(objects);
    drawTilesAtOnce(note, paper::tileLevel(zoom));
    DenseView view(note, zoom);
    // Laid out as the window system shows it, as the canvas it is compared with is.
    if (!QTest::qWaitForWindowExposed(view.canvas.get()) || !tilesArrived(view, note))
        return {};
    QTest::qWait(20);
    return view.shot();
}

} // namespace

class TestCanvasTiles : public QObject {
    Q_OBJECT

private slots:
    // Random erases, moves, restyles, z-order changes, strokes added on top, a change of the
    // page's tint, undos and redos, painted after each or after a few: every tile the canvas left
    // in the cache has the pixels of the tile drawn whole.
    void tilesAfterChangesMatchTilesDrawnWhole_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("ratio 1, level 0") << 1.0 << 1.0 << 11u;
        QTest::newRow("ratio 2, level 0") << 2.0 << 0.9 << 12u;
        QTest::newRow("ratio 1, level 1") << 1.0 << 1.6 << 13u;
        QTest::newRow("ratio 2, level 1") << 2.0 << 1.3 << 14u;
        QTest::newRow("ratio 1, level 2") << 1.0 << 2.5 << 15u;
    }
    void tilesAfterChangesMatchTilesDrawnWhole()
    {
        QFETCH(double, ratio);
        QFETCH(double, zoom);
        QFETCH(quint32, seed);
        paper::PaperSession::Options options;
        options.devicePixelRatio = ratio;
        OpenNote note(1, QSizeF(612, 792), options);
        const QSizeF size(612, 792);
        QRandomGenerator random(seed);
        std::vector<paper::PaperObject> objects;
        int next = 0;
        for (; next < 150; ++next)
            objects.push_back(randomObject(random, next, size));
        note.put(objects);
        TileView view(note, zoom);
        QVERIFY(view.ok);
        const int level = paper::tileLevel(zoom);
        const QString pageId = note.pageId(0);
        const auto anyIds = [&](int most) {
            const auto &all = note.document().paper().pages.front().objects;
            QStringList ids;
            const int count = 1 + int(random.bounded(quint32(most)));
            for (int i = 0; i < count && !all.empty(); ++i)
                ids.append(all[std::size_t(random.bounded(quint32(all.size())))].id());
            ids.removeDuplicates();
            return ids;
        };
        for (int step = 0; step < 60; ++step) {
            const int kind = int(random.bounded(8u));
            switch (kind) {
            case 0:
                note.document().deleteObjects(anyIds(3), QStringLiteral("Erase"));
                break;
            case 1: {
                paper::Affine move;
                move.e = random.bounded(80.0) - 40;
                move.f = random.bounded(80.0) - 40;
                note.document().transform(anyIds(6), move, QStringLiteral("Move"));
                break;
            }
            case 2:
                note.document().restyle(anyIds(3), QStringLiteral("#c02020"), std::nullopt, std::nullopt);
                break;
            case 3:
                note.document().arrange(anyIds(2), random.bounded(2u) ? paper::ops::ZOrder::bringToFront
                                                                      : paper::ops::ZOrder::sendBackward);
                break;
            case 4:
                note.document().addObjects({randomObject(random, next++, size)}, pageId,
                                           QStringLiteral("Ink"));
                break;
            case 5:
                if (random.bounded(10u) == 0)
                    note.document().updatePage(pageId, QStringLiteral("Tint"), [&](paper::PaperPage &page) {
                        page.tint = page.tint ? std::nullopt : std::optional(QStringLiteral("blue"));
                    });
                else
                    note.document().undo();
                break;
            case 6:
                note.document().undo();
                break;
            default:
                note.document().redo();
                break;
            }
            // Now and then two changes reach the canvas before it paints.
            if (random.bounded(3u) == 0)
                continue;
            view.canvas->viewport()->repaint();
            const QByteArray name = "step " + QByteArray::number(step);
            QVERIFY2(compareKeptTiles(note, ratio, level, name.constData()) > 0, name.constData());
        }
        // The tiles were painted over where the changes were, not drawn whole every time.
        QVERIFY(view.canvas->tilesRepainted() > 5);
    }

    // A dense page shows its paper and template at once, before any of its tiles is drawn, and
    // then, as the tiles come from the workers, the pixels the tiles drawn at once show.
    void aDensePageShowsItsPaperFirstThenWhatTilesDrawnAtOnceShow_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("zoom");
        QTest::newRow("ratio 1, level -1") << 1.0 << 0.4;
        QTest::newRow("ratio 1, level 0") << 1.0 << 1.0;
        QTest::newRow("ratio 2, level 0") << 2.0 << 0.9;
        QTest::newRow("ratio 1, level 1") << 1.0 << 1.6;
        QTest::newRow("ratio 1, level 2") << 1.0 << 2.5;
    }
    void aDensePageShowsItsPaperFirstThenWhatTilesDrawnAtOnceShow()
    {
        QFETCH(double, ratio);
        QFETCH(double, zoom);
        OpenNote note(1, QSizeF(612, 792), denseOptions(ratio));
        putDenseObjects(note, 21);
        OpenNote bare(1, QSizeF(612, 792), denseOptions(ratio));
        DenseView view(note, zoom);
        QVERIFY(note.session->tiles().drawingsInFlight() > 0);
        DenseView paperAlone(bare, zoom);
        QVERIFY(view.first == paperAlone.first);
        QVERIFY(tilesArrived(view, note));
        QVERIFY(note.session->tiles().drawnOnWorker() > 0);
        QTest::qWait(20);
        const QImage finished = view.shot();
        QVERIFY(finished != view.first);
        QVERIFY(finished == shownAtOnce(note.document().paper().pages.front().objects, ratio, zoom));
        QVERIFY(compareKeptTiles(note, ratio, paper::tileLevel(zoom), "arrived") > 0);
    }

    // A stroke drawn with the mouse, undone with Ctrl+Z and redone with Ctrl+Shift+Z while the
    // tiles are still being drawn: the tiles drawn before the change are dropped, and what the
    // canvas shows at the end is the page as it is.
    void editingWhileTilesComeShowsThePageAsItIs_data()
    {
        QTest::addColumn<int>("undos");
        QTest::addColumn<int>("redos");
        QTest::addColumn<int>("added");
        QTest::newRow("a stroke drawn") << 0 << 0 << 1;
        QTest::newRow("drawn and undone") << 1 << 0 << 0;
        QTest::newRow("drawn, undone and redone") << 1 << 1 << 1;
    }
    void editingWhileTilesComeShowsThePageAsItIs()
    {
        QFETCH(int, undos);
        QFETCH(int, redos);
        QFETCH(int, added);
        OpenNote note(1, QSizeF(612, 792), denseOptions(1));
        putDenseObjects(note, 22);
        const std::size_t before = note.document().paper().pages.front().objects.size();
        DenseView view(note, 1.0);
        QVERIFY(note.session->tiles().drawingsInFlight() > 0);
        view.tools.setTool(int(Tool::Pen));
        QWidget *surface = view.canvas->viewport();
        sendMouse(surface, QEvent::MouseButtonPress, {150, 150}, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 20; ++i)
            sendMouse(surface, QEvent::MouseMove, QPointF(150 + 20 * i, 150 + 30 * std::sin(i * 0.5)), Qt::NoButton,
                      Qt::LeftButton);
        sendMouse(surface, QEvent::MouseButtonRelease, {550, 160}, Qt::LeftButton, Qt::NoButton);
        for (int i = 0; i < undos; ++i)
            QTest::keyClick(view.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
        for (int i = 0; i < redos; ++i)
            QTest::keyClick(view.canvas.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        const std::vector<paper::PaperObject> &objects = note.document().paper().pages.front().objects;
        QCOMPARE(objects.size(), before + std::size_t(added));
        QVERIFY(tilesArrived(view, note));
        QVERIFY(note.session->tiles().staleDropped() > 0);
        QTest::qWait(20);
        QVERIFY(view.shot() == shownAtOnce(objects, 1, 1.0));
        QVERIFY(compareKeptTiles(note, 1, 0, "edited") > 0);
    }

    // Strokes drawn with the mouse every 20 ms over a freshly opened dense page, each coming while
    // the workers' drawings of the tiles it crosses are on their way back: at every paint each
    // tile whose drawing came back shows the ink the page had, never its paper alone, and once the
    // strokes stop the canvas shows what tiles drawn at once show.
    void inkStaysUnderThePenWhileTilesAreDrawn_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("corner");
        QTest::addColumn<int>("strokes");
        QTest::newRow("ratio 1, level 0") << 1.0 << 1.0 << 512.0 << 6;
        QTest::newRow("ratio 2, level 0") << 2.0 << 0.9 << 512.0 << 4;
        QTest::newRow("ratio 1, level 1") << 1.0 << 1.6 << 256.0 << 5;
    }
    void inkStaysUnderThePenWhileTilesAreDrawn()
    {
        QFETCH(double, ratio);
        QFETCH(double, zoom);
        QFETCH(double, corner);
        QFETCH(int, strokes);
        OpenNote note(1, QSizeF(612, 792), denseOptions(ratio));
        putDenseObjects(note, 23);
        const paper::PaperPage &page = note.document().paper().pages.front();
        const QImage inked = shownAtOnce(page.objects, ratio, zoom);
        OpenNote bare(1, QSizeF(612, 792), denseOptions(ratio));
        DenseView paperAlone(bare, zoom);
        QVERIFY(QTest::qWaitForWindowExposed(paperAlone.canvas.get()));
        const QImage paperShot = paperAlone.shot();
        QVERIFY(!inked.isNull() && inked != paperShot);
        // Held from the first paint on: the tiles come back only when the test lets them.
        velm::testing::WorkerGate gate;
        DenseView view(note, zoom);
        QVERIFY(QTest::qWaitForWindowExposed(view.canvas.get()));
        view.canvas->viewport()->repaint();
        QVERIFY(note.session->tiles().drawingsInFlight() > 0);
        view.tools.setTool(int(Tool::Pen));
        QWidget *surface = view.canvas->viewport();
        const QString pageId = page.id;
        const auto onScreen = [&](const QPointF &at) { return view.canvas->mapFromPage(pageId, at); };
        const std::vector<paper::TileKey> keys = paper::pageTiles(page, QRectF(QPointF(0, 0), page.size), zoom);
        // The tiles whose drawings came back, and those finished on a worker, not yet received.
        QSet<paper::TileKey> cameBack;
        QSet<paper::TileKey> finished;
        int checks = 0;
        // Of the pixels where the page's ink differs from its paper, within each tile that came
        // back, nearly all differ from the paper on the canvas too; the strokes drawn since cover
        // only a few of them, and a tile showing its paper alone none.
        const auto showsInk = [&](const char *step) {
            const QImage shot = view.shot();
            if (shot.size() != inked.size() || shot.size() != paperShot.size())
                return false;
            const double scale = shot.devicePixelRatio();
            const QRectF pageShown(onScreen({0, 0}), onScreen(QPointF(page.size.width(), page.size.height())));
            for (const paper::TileKey &key : cameBack) {
                const QRectF tile = paper::tileRect(key);
                const QRectF widget =
                    QRectF(onScreen(tile.topLeft()), onScreen(tile.bottomRight())).intersected(pageShown);
                const QRect pixels = QRectF(widget.topLeft() * scale, widget.bottomRight() * scale)
                                         .toAlignedRect()
                                         .adjusted(1, 1, -1, -1)
                                         .intersected(shot.rect());
                qsizetype ink = 0;
                qsizetype shown = 0;
                for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
                    for (int x = pixels.left(); x <= pixels.right(); ++x) {
                        if (inked.pixel(x, y) == paperShot.pixel(x, y))
                            continue;
                        ++ink;
                        if (shot.pixel(x, y) != paperShot.pixel(x, y))
                            ++shown;
                    }
                }
                ++checks;
                if (ink > 0 && shown < ink * 9 / 10) {
                    qWarning("%s: tile %d,%d shows %lld of %lld ink pixels", step, key.column, key.row,
                             qlonglong(shown), qlonglong(ink));
                    return false;
                }
            }
            return true;
        };
        for (int s = 0; s < strokes; ++s) {
            // Across the corner where four tiles meet, so that each stroke reaches them all.
            const QPointF middle(corner + 3 * s, corner - 2 * s);
            const auto along = [&](int k) { return onScreen(middle + QPointF(-60 + 10 * k, 12 * std::sin(k * 0.7 + s))); };
            sendMouse(surface, QEvent::MouseButtonPress, along(0), Qt::LeftButton, Qt::LeftButton);
            QVERIFY(showsInk("pressed"));
            for (int k = 1; k <= 12; ++k) {
                sendMouse(surface, QEvent::MouseMove, along(k), Qt::NoButton, Qt::LeftButton);
                if (k == 6) {
                    // The drawings asked for so far finish now, before this stroke ends.
                    for (const paper::TileKey &key : keys)
                        if (note.session->tiles().drawing(key))
                            finished.insert(key);
                    gate.runQueued();
                }
                QVERIFY(showsInk("moved"));
            }
            sendMouse(surface, QEvent::MouseButtonRelease, along(12), Qt::LeftButton, Qt::NoButton);
            QVERIFY(showsInk("released"));
            // The finished drawings come back in the pause before the next stroke.
            QTest::qWait(20);
            cameBack += finished;
            QVERIFY(showsInk("between strokes"));
        }
        QCOMPARE(qsizetype(page.objects.size()), qsizetype(paper::TileCache::workerObjects + 250 + strokes));
        QVERIFY(!cameBack.isEmpty());
        QVERIFY(checks > 0);
        gate.open();
        QVERIFY(tilesArrived(view, note));
        QTest::qWait(20);
        QVERIFY(view.shot() == shownAtOnce(page.objects, ratio, zoom));
        QVERIFY(compareKeptTiles(note, ratio, paper::tileLevel(zoom), "strokes stopped") > 0);
    }

    // A stroke erased with the stroke eraser, a stroke drawn with the mouse and taken back with
    // Ctrl+Z, and a stroke moved with Shift+Right, each while the workers' drawings of a freshly
    // opened dense page are held, so that the tiles show the last images they had: right after
    // the change, before any fresh tile has come, the canvas shows the page as it is now (what
    // tiles drawn at once show), never the ink where the stroke was.
    void aChangeWhileTilesAreHeldShowsOnlyWhatThePageHolds_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("erased") << "erase";
        QTest::newRow("drawn and undone") << "undo";
        QTest::newRow("moved") << "move";
    }
    void aChangeWhileTilesAreHeldShowsOnlyWhatThePageHolds()
    {
        QFETCH(QString, change);
        OpenNote note(1, QSizeF(612, 792), denseOptions(1));
        QRandomGenerator random(24);
        std::vector<paper::PaperObject> objects;
        const QSizeF size = note.document().paper().pages.front().size;
        for (int n = 0; n < int(paper::TileCache::workerObjects) + 250; ++n)
            objects.push_back(randomObject(random, n, size));
        // On top, across the seam of the first two tiles, where nothing else lies the same.
        const QString marked = objectId(9000);
        std::vector<QPointF> line;
        for (int k = 0; k <= 20; ++k)
            line.emplace_back(470 + 4 * k, 300 + 3 * std::sin(k * 0.6));
        objects.push_back(stroke(marked, line));
        note.put(objects);
        const QString pageId = note.pageId(0);
        velm::testing::WorkerGate gate;
        DenseView view(note, 1.0);
        QVERIFY(QTest::qWaitForWindowExposed(view.canvas.get()));
        view.canvas->viewport()->repaint();
        paper::TileCache &tiles = note.session->tiles();
        const int asked = tiles.drawingsInFlight();
        QVERIFY(asked > 0);
        // Drawn on the worker, their images not received yet.
        gate.runQueued();
        QWidget *surface = view.canvas->viewport();
        const auto onScreen = [&](const QPointF &at) { return view.canvas->mapFromPage(pageId, at); };
        const auto findMarked = [&] {
            const auto &now = note.document().paper().pages.front().objects;
            return std::find_if(now.begin(), now.end(), [&](const paper::PaperObject &o) { return o.id() == marked; });
        };
        const QRectF markedAt = paper::objectRect(*findMarked(), note.session->inkCache().geometryContext());
        if (change == "erase") {
            view.tools.setTool(int(Tool::Eraser));
            view.tools.eraserMode = int(EraserMode::Stroke);
            view.tools.eraserSize = 6;
            const QPointF at = onScreen(line[10]);
            sendMouse(surface, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
            sendMouse(surface, QEvent::MouseMove, at + QPointF(1, 0), Qt::NoButton, Qt::LeftButton);
            sendMouse(surface, QEvent::MouseButtonRelease, at + QPointF(1, 0), Qt::LeftButton, Qt::NoButton);
            QVERIFY(findMarked() == note.document().paper().pages.front().objects.end());
        } else if (change == "move") {
            view.editor.select({marked}, pageId);
            QTest::keyClick(view.canvas.get(), Qt::Key_Right, Qt::ShiftModifier);
            QVERIFY(paper::objectRect(*findMarked(), note.session->inkCache().geometryContext()) != markedAt);
            // Without its frame, which the tiles drawn at once do not show.
            QTest::keyClick(view.canvas.get(), Qt::Key_Escape);
            QVERIFY(!view.editor.selectionBounds());
        } else {
            view.tools.setTool(int(Tool::Pen));
            sendMouse(surface, QEvent::MouseButtonPress, onScreen({440, 330}), Qt::LeftButton, Qt::LeftButton);
            for (int k = 1; k <= 12; ++k)
                sendMouse(surface, QEvent::MouseMove, onScreen(QPointF(440 + 12 * k, 330 + 8 * std::sin(k * 0.7))),
                          Qt::NoButton, Qt::LeftButton);
            sendMouse(surface, QEvent::MouseButtonRelease, onScreen({584, 330}), Qt::LeftButton, Qt::NoButton);
            QCOMPARE(note.document().paper().pages.front().objects.size(), objects.size() + 1);
            // The drawings made stale come back and stand in, the new stroke painted over them.
            QVERIFY(QTest::qWaitFor([&] { return tiles.staleDropped() + tiles.drawnOnWorker() >= asked; }, 20000));
            view.canvas->viewport()->repaint();
            QTest::keyClick(view.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(note.document().paper().pages.front().objects.size(), objects.size());
        }
        QVERIFY(QTest::qWaitFor([&] { return tiles.staleDropped() + tiles.drawnOnWorker() >= asked; }, 20000));
        QVERIFY(tiles.staleDropped() > 0);
        view.canvas->viewport()->repaint();
        // The tiles the change reached are drawn again, held: none of them has come.
        const paper::PaperPage &page = note.document().paper().pages.front();
        int reached = 0;
        for (const paper::TileKey &key : paper::pageTiles(page, markedAt.adjusted(-2, -2, 2, 2), 1.0)) {
            QVERIFY(!tiles.contains(key));
            QVERIFY(tiles.drawing(key));
            ++reached;
        }
        QVERIFY(reached > 0);
        const QImage shown = view.shot();
        const QImage expected = shownAtOnce(note.document().paper().pages.front().objects, 1, 1.0);
        QVERIFY(!expected.isNull());
        QCOMPARE(shown.size(), expected.size());
        // First where the stroke was, then everywhere.
        const QRect where = QRectF(onScreen(markedAt.topLeft()), onScreen(markedAt.bottomRight()))
                                .toAlignedRect()
                                .adjusted(-2, -2, 2, 2)
                                .intersected(shown.rect());
        QVERIFY(!where.isEmpty());
        QVERIFY(shown.copy(where) == expected.copy(where));
        QVERIFY(shown == expected);
        gate.open();
        QVERIFY(tilesArrived(view, note));
        QTest::qWait(20);
        QVERIFY(view.shot() == expected);
    }

    // A page with a text box is drawn whole after a change: the text's own height is known only
    // as it is laid out, so the areas a change names may not hold all it painted.
    void aPageWithTextBoxesIsDrawnWholeAfterAChange()
    {
        OpenNote note(1, QSizeF(400, 400));
        note.put({rectShape(objectId(1), {20, 20, 40, 40}),
                  textBox(objectId(2), 100, 100, QStringLiteral("Hello"))});
        TileView view(note, 1.0);
        QVERIFY(view.ok);
        paper::Affine move;
        move.e = 30;
        note.document().transform({objectId(1)}, move, QStringLiteral("Move"));
        view.canvas->viewport()->repaint();
        QCOMPARE(view.canvas->tilesRepainted(), 0);
        QVERIFY(compareKeptTiles(note, 1.0, 0, "moved") > 0);
    }

    // A change that comes while none of the page's tiles is kept (a change of the page's tint
    // dropped them all) still counts for the tiles kept after it: the lowest object erased then,
    // and brought back after a paint, shows again.
    void changesWhileNoTileIsKeptStillCount()
    {
        OpenNote note(1, QSizeF(612, 792));
        putRandomObjects(note, 5, 60);
        TileView view(note, 1.0);
        QVERIFY(view.ok);
        const QString pageId = note.pageId(0);
        note.document().updatePage(pageId, QStringLiteral("Tint"),
                                   [](paper::PaperPage &page) { page.tint = QStringLiteral("blue"); });
        note.document().deleteObjects({objectId(0)}, QStringLiteral("Erase"));
        view.canvas->viewport()->repaint();
        note.document().undo();
        view.canvas->viewport()->repaint();
        QVERIFY(compareKeptTiles(note, 1.0, 0, "brought back") > 0);
        QVERIFY(view.canvas->tilesRepainted() > 0);
    }

    // Changes that reach the canvas while it has not painted them yet, and the canvas closed
    // before it does: nothing of it is reached afterwards, and a canvas opened on the same
    // session paints the page as it is.
    void closingTheCanvasWithChangesNotYetPaintedIsSafe()
    {
        OpenNote note(1, QSizeF(612, 792));
        putRandomObjects(note, 7, 60);
        {
            TileView view(note, 1.0);
            QVERIFY(view.ok);
            note.document().deleteObjects({objectId(3), objectId(40)}, QStringLiteral("Erase"));
            note.document().undo();
        }
        note.document().redo();
        TileView again(note, 1.0);
        QVERIFY(again.ok);
        note.document().undo();
        again.canvas->viewport()->repaint();
        QVERIFY(compareKeptTiles(note, 1.0, 0, "reopened") > 0);
        QVERIFY(again.canvas->tilesRepainted() > 0);
    }
};

VELM_TEST_MAIN(TestCanvasTiles)
#include "tst_canvastiles.moc"
