#include "paper/model/drawing.h"
#include "tests/testmain.h"

#include <QImage>
#include <QTest>

namespace tst_drawing {

using namespace velm::paper;

namespace {

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// White with the placeholder grey painted over it, the way QPainter blends it.
QRgb greyOverWhite()
{
    QImage image = blank(1, 1);
    QPainter painter(&image);
    painter.fillRect(QRectF(0, 0, 1, 1), QColor::fromRgbF(0.5f, 0.55f, 0.62f, 0.35f));
    painter.end();
    return image.pixel(0, 0);
}

PaperShape shapeOf(const QString &kind, std::vector<std::vector<double>> points, double width = 1,
                   std::optional<QString> heads = {})
{
    PaperShape shape;
    shape.id = QStringLiteral("s");
    shape.shape = kind;
    shape.points = std::move(points);
    shape.width = width;
    shape.heads = std::move(heads);
    shape.color = QStringLiteral("#000000");
    return shape;
}

QList<QPointF> elements(const QPainterPath &path)
{
    QList<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    return out;
}

} // namespace

class TestDrawing : public QObject {
    Q_OBJECT

private slots:
    void colours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QColor>>("color");
        QTest::newRow("mixed case") << "#00ff7F" << std::optional<QColor>(QColor(0, 255, 127, 255));
        QTest::newRow("three digits") << "#FFF" << std::optional<QColor>();
        QTest::newRow("no number sign") << "00ff7F" << std::optional<QColor>();
        QTest::newRow("not hex") << "#00fg7F" << std::optional<QColor>();
        QTest::newRow("empty") << "" << std::optional<QColor>();
    }
    void colours()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QColor>, color);
        QCOMPARE(parseColor(text), color);
    }

    void paletteColours()
    {
        QCOMPARE(stickyColor(QStringLiteral("teal")), QColor(0xCD, 0xEF, 0xEA));
        QCOMPARE(stickyColor(QStringLiteral("nothing")), QColor(0xFF, 0xF3, 0xB0));
        QCOMPARE(tintColor(QStringLiteral("cream")), QColor(0xFB, 0xF6, 0xE9));
        QCOMPARE(tintColor(QStringLiteral("nothing")), QColor(Qt::white));
    }

    void arrowHeads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("pointCount");
        QTest::addColumn<double>("width");
        QTest::addColumn<std::optional<QString>>("heads");
        QTest::addColumn<int>("vees");
        QTest::addColumn<double>("length");
        QTest::newRow("arrow, width 1") << "arrow" << 2 << 1.0 << std::optional<QString>() << 1 << 8.0;
        QTest::newRow("arrow, width 3") << "arrow" << 2 << 3.0 << std::optional<QString>() << 1 << 12.0;
        QTest::newRow("arrow of three points") << "arrow" << 3 << 1.0 << std::optional<QString>() << 0 << 0.0;
        QTest::newRow("line with both") << "line" << 2 << 1.0 << std::optional<QString>("both") << 2 << 8.0;
        QTest::newRow("line with start") << "line" << 2 << 1.0 << std::optional<QString>("start") << 1 << 8.0;
        QTest::newRow("line without heads") << "line" << 2 << 1.0 << std::optional<QString>() << 0 << 0.0;
        QTest::newRow("unknown heads") << "arrow" << 2 << 1.0 << std::optional<QString>("middle") << 0 << 0.0;
    }
    void arrowHeads()
    {
        QFETCH(QString, kind);
        QFETCH(int, pointCount);
        QFETCH(double, width);
        QFETCH(std::optional<QString>, heads);
        QFETCH(int, vees);
        QFETCH(double, length);
        std::vector<std::vector<double>> points{{0, 0}, {100, 0}, {100, 50}};
        points.resize(std::size_t(pointCount));
        const QPainterPath path = arrowHeadsPath(shapeOf(kind, points, width, heads));
        QCOMPARE(path.elementCount(), 3 * vees);
        for (int v = 0; v < vees; ++v) {
            const QList<QPointF> e = elements(path).mid(3 * v, 3);
            const bool atEnd = e[1].x() > 50;
            const QPointF tip = atEnd ? QPointF(100, 0) : QPointF(0, 0);
            const double baseX = atEnd ? 100 - length : length;
            QCOMPARE(e[1], tip);
            QCOMPARE(e[0].x(), baseX);
            QCOMPARE(e[2].x(), baseX);
            // Each barb lies 0.6 of the head's length off the line, one on either side.
            QCOMPARE(std::abs(e[0].y()), 0.6 * length);
            QCOMPARE(e[0].y(), -e[2].y());
        }
    }

    void shapePaths_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::vector<std::vector<double>>>("points");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<bool>("closedPolygon");
        using P = std::vector<std::vector<double>>;
        QTest::newRow("ellipse in a rectangle") << "ellipse" << P{{0, 0}, {10, 0}, {10, 6}, {0, 6}} << QRectF(0, 0, 10, 6) << false;
        QTest::newRow("ellipse in a shifted square") << "ellipse" << P{{20, 20}, {40, 20}, {40, 40}, {20, 40}} << QRectF(20, 20, 20, 20) << false;
        QTest::newRow("ellipse of three points") << "ellipse" << P{{0, 0}, {10, 0}, {5, 8}} << QRectF(0, 0, 10, 8) << true;
        QTest::newRow("line ignores a third point") << "line" << P{{0, 0}, {10, 4}, {50, 50}} << QRectF(0, 0, 10, 4) << false;
        QTest::newRow("a bad point is skipped") << "rect" << P{{0, 0}, {10}, {10, 5}, {0, 5}} << QRectF(0, 0, 10, 5) << true;
    }
    void shapePaths()
    {
        QFETCH(QString, kind);
        QFETCH(std::vector<std::vector<double>>, points);
        QFETCH(QRectF, bounds);
        QFETCH(bool, closedPolygon);
        const QPainterPath path = shapePath(shapeOf(kind, points));
        const QRectF got = path.boundingRect();
        QVERIFY2(std::abs(got.left() - bounds.left()) < 1e-6 && std::abs(got.top() - bounds.top()) < 1e-6 &&
                     std::abs(got.right() - bounds.right()) < 1e-6 && std::abs(got.bottom() - bounds.bottom()) < 1e-6,
                 qPrintable(QStringLiteral("%1 %2 %3 %4").arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
        if (closedPolygon) {
            const QList<QPointF> e = elements(path);
            QCOMPARE(e.front(), e.back());
            QCOMPARE(path.elementCount(), int(shapePoints(shapeOf(kind, points)).size()) + 1);
        }
        // The inscribed ellipse touches the middle of each side.
        if (kind == u"ellipse" && !closedPolygon) {
            QVERIFY(path.intersects(QRectF(bounds.center().x() - 0.01, bounds.top() - 0.01, 0.02, 0.02)));
            QVERIFY(!path.contains(bounds.topLeft() + QPointF(0.5, 0.5)));
        }
    }

    void polygons()
    {
        const QPainterPath path = polygonsPath({{0, 0, 10, 0, 10, 10, 99}, {0, 0, 5, 5}, {20, 20, 30, 20, 30, 30}});
        QCOMPARE(path.fillRule(), Qt::WindingFill);
        // Two closed triangles; the short list and the odd number are left out.
        QCOMPARE(path.elementCount(), 8);
        QVERIFY(path.contains(QPointF(9, 2)));
        QVERIFY(path.contains(QPointF(29, 22)));
    }

    void theFirstRuleOfALetterPage()
    {
        PaperPage page;
        page.id = QStringLiteral("p");
        page.size = QSizeF(612, 792);
        page.templateName = QStringLiteral("ruled");
        PaperRenderer renderer(nullptr, {}, {});
        // Points 60 to 90 at four pixels a point: the rule at y = 72 covers rows 47 and 48.
        QImage image = blank(100, 120);
        QPainter painter(&image);
        painter.scale(4, 4);
        painter.translate(0, -60);
        renderer.drawPage(page, painter, QRectF(0, 60, 25, 30));
        painter.end();
        QCOMPARE(QColor(image.pixel(10, 47)), QColor(0xB4, 0xCC, 0xE8));
        QCOMPARE(QColor(image.pixel(10, 48)), QColor(0xB4, 0xCC, 0xE8));
        QCOMPARE(QColor(image.pixel(10, 45)), QColor(Qt::white));
        QCOMPARE(QColor(image.pixel(10, 50)), QColor(Qt::white));
    }

    void aMissingPictureIsAGreyBox()
    {
        PaperPage page;
        page.size = QSizeF(40, 40);
        PaperImage picture;
        picture.id = QStringLiteral("i");
        picture.resourceId = QStringLiteral("gone");
        picture.x = 10;
        picture.y = 10;
        picture.w = 20;
        picture.h = 20;
        page.objects.push_back(picture);
        int asked = 0;
        PaperRenderer renderer(nullptr, [&asked](const QString &) { ++asked; return QImage(); }, {});
        QImage image = blank(40, 40);
        QPainter painter(&image);
        renderer.drawPage(page, painter, QRectF(0, 0, 40, 40));
        painter.end();
        QCOMPARE(asked, 1);
        QCOMPARE(image.pixel(20, 20), greyOverWhite());
        QCOMPARE(image.pixel(5, 5), QColor(Qt::white).rgb());
    }

    void aStrokeWithoutItsChunkIsADashedBox()
    {
        PaperPage page;
        page.id = QStringLiteral("p");
        page.size = QSizeF(100, 100);
        InkStroke stroke;
        stroke.id = QStringLiteral("s");
        stroke.brush = QStringLiteral("pen");
        stroke.color = QStringLiteral("#000000");
        stroke.width = 2;
        stroke.box = {10.5, 20.5, 60, 40};
        stroke.n = 2;
        stroke.inkResource = QStringLiteral("missing");
        page.objects.push_back(stroke);
        UnavailableInkChunks store;
        PaperInkCache cache(&store, 4);
        cache.load(page);
        QVERIFY(cache.isUnavailable(stroke));
        PaperRenderer renderer(&cache, {}, {});
        QImage image = blank(100, 100);
        QPainter painter(&image);
        renderer.drawPage(page, painter, QRectF(0, 0, 100, 100));
        painter.end();
        // Along the top edge the dashes alternate with gaps; inside nothing is filled.
        int marked = 0;
        for (int x = 12; x < 68; ++x)
            marked += image.pixel(x, 20) != QColor(Qt::white).rgb();
        QVERIFY2(marked > 15 && marked < 45, qPrintable(QString::number(marked)));
        QCOMPARE(image.pixel(40, 40), QColor(Qt::white).rgb());
        QCOMPARE(image.pixel(5, 5), QColor(Qt::white).rgb());
    }

    void anObjectTouchingTheGrownAreaIsDrawn()
    {
        PaperPage page;
        page.size = QSizeF(100, 100);
        PaperImage picture;
        picture.id = QStringLiteral("i");
        picture.x = 51;
        picture.y = 0;
        picture.w = 10;
        picture.h = 10;
        page.objects.push_back(picture);
        int asked = 0;
        PaperRenderer renderer(nullptr, [&asked](const QString &) { ++asked; return QImage(); }, {});
        QImage image = blank(100, 100);
        QPainter painter(&image);
        renderer.drawPage(page, painter, QRectF(0, 0, 50, 50));
        QCOMPARE(asked, 1);
        renderer.drawPage(page, painter, QRectF(0, 0, 49.5, 50));
        QCOMPARE(asked, 1);
        painter.end();
    }
};

VELM_TEST_MAIN(TestDrawing)

#include "tst_drawing.moc"

} // namespace tst_drawing
