#include "paper/ui/canvas.h"

#include "paper/model/pagetiles.h"
#include "paper/model/papers.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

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
