#include "paper/model/drawing.h"
#include "paper/model/geometry.h"
#include "paper/model/pagetiles.h"
#include "paper/model/templates.h"
#include "tests/testmain.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <numbers>

namespace tst_templatepattern {

using namespace velm::paper;

namespace {

PaperPage pageOf(double w, double h, const QString &name, std::optional<double> spacing = {}, bool margin = false)
{
    PaperPage page;
    page.id = QStringLiteral("page");
    page.size = QSizeF(w, h);
    page.templateName = name;
    page.spacing = spacing;
    page.margin = margin;
    return page;
}

QRectF grown(const QRectF &rect, double by)
{
    return rect.adjusted(-by, -by, by, by);
}

// The segments drawTemplate paints over the area: those whose bounds, grown by a point, meet
// the area grown by two.
std::vector<double> segmentsDrawnIn(const LineSet &set, const QRectF &area)
{
    const QRectF visible = grown(area, 2);
    std::vector<double> out;
    for (std::size_t i = 0; i + 3 < set.segments.size(); i += 4) {
        const QRectF bounds = grown(QRectF(QPointF(std::min(set.segments[i], set.segments[i + 2]),
                                                   std::min(set.segments[i + 1], set.segments[i + 3])),
                                           QPointF(std::max(set.segments[i], set.segments[i + 2]),
                                                   std::max(set.segments[i + 1], set.segments[i + 3]))),
                                    1);
        if (bounds.left() <= visible.right() && visible.left() <= bounds.right() && bounds.top() <= visible.bottom() &&
            visible.top() <= bounds.bottom())
            out.insert(out.end(), set.segments.begin() + qsizetype(i), set.segments.begin() + qsizetype(i) + 4);
    }
    return out;
}

// The template drawn over a white picture of the area at a scale, the way a tile draws it.
QImage drawn(const TemplateDrawing &drawing, const QRectF &area, double scale, QPointF shift = {})
{
    QImage image(int(std::ceil(area.width() * scale)), int(std::ceil(area.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(shift);
    painter.scale(scale, scale);
    painter.translate(-area.topLeft());
    painter.setClipRect(area, Qt::IntersectClip);
    drawTemplate(drawing, painter, area);
    return image;
}

struct Difference {
    int largest = 0;   // the most any channel of a pixel differs
    double mean = 0;   // over all channels of all pixels
    double inkA = 0;   // how far each picture is from white, summed
    double inkB = 0;
};

Difference compared(const QImage &a, const QImage &b)
{
    Difference d;
    qint64 total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (const auto &[u, v] : {std::pair(qRed(p), qRed(q)), std::pair(qGreen(p), qGreen(q)),
                                       std::pair(qBlue(p), qBlue(q))}) {
                d.largest = std::max(d.largest, std::abs(u - v));
                total += std::abs(u - v);
                d.inkA += 255 - u;
                d.inkB += 255 - v;
            }
        }
    }
    d.mean = double(total) / (3.0 * a.width() * a.height());
    return d;
}

} // namespace

class TestTemplatePattern : public QObject {
    Q_OBJECT

private slots:
    // What the drawing of an area holds is what the whole page's drawing paints there: the same
    // lines, and a lattice whose dots are the listed ones.
    void anAreaHoldsWhatThePageDrawsThere_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<bool>("margin");
        for (const char *name : {"ruled", "grid", "engineering", "dot"}) {
            const QByteArray n = name;
            QTest::newRow(n + ", letter") << QString(name) << QSizeF(612, 792) << 20.0 << true;
            QTest::newRow(n + ", exact multiple") << QString(name) << QSizeF(600, 400) << 20.0 << false;
            QTest::newRow(n + ", odd spacing") << QString(name) << QSizeF(1000.5, 731.25) << 7.37 << true;
            QTest::newRow(n + ", smaller than a cell") << QString(name) << QSizeF(3, 5) << 20.0 << false;
            QTest::newRow(n + ", parser's limits") << QString(name) << QSizeF(1440, 14400) << 4.0 << true;
        }
    }
    void anAreaHoldsWhatThePageDrawsThere()
    {
        QFETCH(QString, name);
        QFETCH(QSizeF, size);
        QFETCH(double, spacing);
        QFETCH(bool, margin);
        const PaperPage page = pageOf(size.width(), size.height(), name, spacing, margin);
        const TemplateDrawing whole = templateDrawing(page);
        const QRectF pageRect(QPointF(0, 0), size);
        // Tiles of every level, a sliver and an area past the page.
        std::vector<QRectF> areas{pageRect, QRectF(0, 0, 128, 128), QRectF(256, 512, 256, 256),
                                  QRectF(size.width() - 100, size.height() - 100, 512, 512), QRectF(30.5, 10.25, 0.5, 90),
                                  QRectF(0, 2048, 2048, 2048)};
        for (const QRectF &area : areas) {
            const QRectF clip = area.intersected(pageRect);
            if (clip.isEmpty())
                continue;
            const TemplateDrawing part = templateDrawing(page, clip);
            QCOMPARE(part.name, whole.name);
            QCOMPARE(part.spacing, whole.spacing);
            QCOMPARE(part.background, whole.background);
            QCOMPARE(part.lines.size(), whole.lines.size());
            for (std::size_t i = 0; i < whole.lines.size(); ++i) {
                QCOMPARE(part.lines[i].color, whole.lines[i].color);
                QCOMPARE(part.lines[i].width, whole.lines[i].width);
                QCOMPARE(part.lines[i].opacity, whole.lines[i].opacity);
                QCOMPARE(segmentsDrawnIn(part.lines[i], clip), segmentsDrawnIn(whole.lines[i], clip));
                // Nothing far from the area is made.
                QCOMPARE(segmentsDrawnIn(part.lines[i], grown(clip, 3)), part.lines[i].segments);
            }
            QVERIFY(!part.dots);
            QCOMPARE(part.lattice, whole.lattice);
        }
        QCOMPARE(bool(whole.lattice), name == u"dot");
        if (!whole.lattice)
            return;
        // The lattice lists the same dots, row by row.
        const DotLattice &lattice = *whole.lattice;
        QCOMPARE(lattice.color, whole.dots->color);
        QCOMPARE(lattice.radius, whole.dots->radius);
        std::vector<double> points;
        for (qint64 row = lattice.firstRow; row <= lattice.lastRow; ++row)
            for (qint64 column = lattice.firstColumn; column <= lattice.lastColumn; ++column)
                points.insert(points.end(), {round2(lattice.x0 + double(column) * spacing),
                                             round2(lattice.y0 + double(row) * spacing)});
        QCOMPARE(points, whole.dots->points);
        QCOMPARE(lattice.isEmpty(), points.empty());
    }

    // The pattern paints the pixels that a dot each painted: alike where the cells fall on whole
    // pixels; elsewhere the texture is a little wider or narrower than its cells in pixels, so
    // dots far from where it starts sit up to a few tenths of a pixel off, and no more. Where the
    // dots come closer than two pixels they are one tint of the share of the paper they cover:
    // its ink is measured against the dots' area, as dots that small lost nearly a third of
    // theirs to the flattening of their ellipses before.
    void thePatternDrawsWhatEachDotDrew_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("shift");
        QTest::addColumn<int>("largest");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("ink");
        QTest::addColumn<bool>("byArea");
        QTest::newRow("whole pixels") << QSizeF(612, 792) << 20.0 << QRectF(0, 0, 612, 792) << 1.0 << QPointF() << 1
                                      << 0.01 << 0.001 << false;
        QTest::newRow("twice, a tile") << QSizeF(612, 792) << 20.0 << QRectF(256, 256, 256, 256) << 2.0 << QPointF()
                                       << 1 << 0.01 << 0.001 << false;
        QTest::newRow("half a pixel off") << QSizeF(400, 300) << 20.0 << QRectF(0, 0, 400, 300) << 1.0
                                          << QPointF(0.5, 0.25) << 1 << 0.01 << 0.001 << false;
        QTest::newRow("thumbnail") << QSizeF(612, 792) << 20.0 << QRectF(0, 0, 612, 792) << 256.0 / 612 << QPointF()
                                   << 80 << 1.5 << 0.03 << false;
        QTest::newRow("odd spacing, level 1") << QSizeF(500, 500) << 7.37 << QRectF(0, 0, 256, 256) << 2.0
                                              << QPointF() << 80 << 1.5 << 0.03 << false;
        QTest::newRow("odd spacing, zoom 0.7") << QSizeF(500, 500) << 9.13 << QRectF(0, 0, 500, 500) << 0.7
                                               << QPointF(0.3, 0.6) << 80 << 1.5 << 0.03 << false;
        QTest::newRow("closer than two pixels") << QSizeF(400, 400) << 4.0 << QRectF(0, 0, 400, 400) << 0.25
                                                << QPointF() << 6 << 5.0 << 0.03 << true;
    }
    void thePatternDrawsWhatEachDotDrew()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, spacing);
        QFETCH(QRectF, area);
        QFETCH(double, scale);
        QFETCH(QPointF, shift);
        QFETCH(int, largest);
        QFETCH(double, mean);
        QFETCH(double, ink);
        QFETCH(bool, byArea);
        const PaperPage page = pageOf(size.width(), size.height(), "dot", spacing);
        TemplateDrawing eachDot = templateDrawing(page);
        eachDot.lattice.reset();
        QVERIFY(eachDot.dots && !eachDot.dots->points.empty());
        const QImage before = drawn(eachDot, area, scale, shift);
        const QImage after = drawn(templateDrawing(page, area), area, scale, shift);
        const Difference d = compared(before, after);
        const QString figures = QStringLiteral("largest %1, mean %2, ink %3 against %4")
                                    .arg(d.largest)
                                    .arg(d.mean)
                                    .arg(d.inkB)
                                    .arg(d.inkA);
        QVERIFY2(d.largest <= largest && d.mean <= mean, qPrintable(figures));
        QVERIFY(d.inkA > 0);
        double expected = d.inkA;
        if (byArea) {
            // Every dot lies inside the area here: their count times a dot's area in pixels, of
            // #9AA5B1 on white.
            const double dots = double(eachDot.dots->points.size() / 2);
            const double r = eachDot.dots->radius * scale;
            expected = dots * std::numbers::pi * r * r * ((255 - 0x9A) + (255 - 0xA5) + (255 - 0xB1));
        }
        QVERIFY2(std::abs(expected - d.inkB) <= ink * expected,
                 qPrintable(figures + QStringLiteral(", expected %1").arg(expected)));
    }

    // The page the parser still accepts: 14,400 points square, dots 4 points apart, thirteen
    // million of them. Its thumbnail and its tiles at every level are made; the thumbnail shows
    // the dots' tint.
    void aPageAtTheParsersLimits()
    {
        const PaperPage page = pageOf(14400, 14400, "dot", 4);
        PaperInkCache inks(nullptr, 8);
        PaperRenderer renderer(&inks, {}, {});
        ThumbnailCache thumbnails(&renderer, 1);
        const QImage thumbnail = thumbnails.thumbnail(page);
        QCOMPARE(thumbnail.size(), QSize(256, 256));
        // White under #9AA5B1 over the share of each cell a dot covers.
        const double share = std::numbers::pi * 0.85 * 0.85 / 16;
        const QRgb middle = thumbnail.pixel(128, 128);
        QVERIFY2(std::abs(qRed(middle) - (255 - (255 - 0x9A) * share)) < 3, qPrintable(QString::number(qRed(middle))));
        QVERIFY2(std::abs(qBlue(middle) - (255 - (255 - 0xB1) * share)) < 3, qPrintable(QString::number(qBlue(middle))));

        TileCache tiles(&renderer, 1, 64 * 1024 * 1024);
        for (int level = -2; level <= 2; ++level) {
            const TileKey key{page.id, level, 3, 3};
            const QImage tile = tiles.tile(key, page);
            QVERIFY(!tile.isNull());
            QVERIFY(tile.pixel(tile.width() / 2, tile.height() / 2) != 0);
        }
        // At level 2 a dot is seven pixels across and the dots sixteen apart. 14,400 is a multiple
        // of 4, so they stand on multiples of 4 points: tile (10, 10) starts on a row and a column
        // of them. Count the dots on the third row, between the half dots at the tile's edges.
        QCOMPARE(templateDrawing(page, QRectF(0, 0, 1, 1)).lattice->y0, 0.0);
        const QImage fine = tiles.tile(TileKey{page.id, 2, 10, 10}, page);
        int dots = 0;
        bool inDot = false;
        for (int x = 8; x < fine.width() - 8; ++x) {
            const bool dark = qRed(fine.pixel(x, 32)) < 200;
            dots += dark && !inDot;
            inDot = dark;
        }
        QCOMPARE(dots, 31);

    }

    // Lines at the same limits: the thumbnail is made, and a tile's drawing holds only the lines
    // near it.
    void linesAtTheParsersLimits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ruled") << "ruled";
        QTest::newRow("grid") << "grid";
        QTest::newRow("engineering") << "engineering";
    }
    void linesAtTheParsersLimits()
    {
        QFETCH(QString, name);
        const PaperPage page = pageOf(14400, 14400, name, 4, true);
        PaperInkCache inks(nullptr, 8);
        PaperRenderer renderer(&inks, {}, {});
        ThumbnailCache thumbnails(&renderer, 1);
        QVERIFY(!thumbnails.thumbnail(page).isNull());
        std::size_t lines = 0;
        for (const LineSet &set : templateDrawing(page, QRectF(0, 0, 128, 128)).lines)
            lines += set.segments.size() / 4;
        QVERIFY2(lines <= 2 * (136 / 4 + 3) + 1, qPrintable(QString::number(lines)));
    }
};

VELM_TEST_MAIN(TestTemplatePattern)

#include "tst_templatepattern.moc"

} // namespace tst_templatepattern
