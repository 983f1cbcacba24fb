/*
 * Checks ink extraction with Qt Test, from single filters up to whole pictures. Small builders
 * make images and planes of known content, and the stages (planes, filters, threshold, component
 * removal, resampling, cropping) are compared with values worked out by hand or by slow, plain
 * loops. The refusal table and the drawn-ink test go through extractSignature itself, the latter
 * on a JPEG that a Python script paints together with a mask of the true strokes. The tests share
 * no state, and random data comes from fixed seeds, so a failure can be repeated.
 */
#include "signatures/ink/inkextraction.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

// Lets a test table hold a column of RgbaImage, as refusals_data does. The macro specialises a Qt
// template, so it has to stand outside the namespace below.
Q_DECLARE_METATYPE(velm::ink::RgbaImage)

namespace tst_inkextraction {

using namespace velm::ink;

// Sets every byte to the value and then overwrites each alpha byte, so red, green and blue are
// equal. The result of make is dereferenced unchecked, so callers must pass sizes that make
// accepts.
RgbaImage filled(int width, int height, std::uint8_t value, std::uint8_t alpha = 255)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4, value);
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = alpha;
    return *RgbaImage::make(width, height, std::move(pixels));
}

// Dereferences the conversion unchecked, which suits pictures painted in memory. findsDrawnInk
// loads a file and therefore tests the result first.
RgbaImage fromPainting(const QImage &image) { return *fromQImage(image, 0); }

// Strokes of a given grey on paper of another grey.
RgbaImage strokes(int width, int height, int paper, int ink, int penWidth)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(paper, paper, paper));
    QPainter painter(&image);
    // Antialiasing is not switched on, so the picture holds just the two greys and the contrast is
    // exactly paper minus ink: 40 for the light strokes in refusals_data, 220 for the dark ones.
    painter.setPen(QPen(QColor(ink, ink, ink), penWidth));
    QPainterPath path(QPointF(width * 0.1, height * 0.6));
    path.cubicTo(width * 0.3, height * 0.1, width * 0.5, height * 0.9, width * 0.9, height * 0.4);
    painter.drawPath(path);
    // The painter has to finish before the image is read.
    painter.end();
    return fromPainting(image);
}

// Turns the outcome into a number that a table row can state: the integer value of the failure's
// kind, or -1 when a signature was extracted. Exceptions of other types pass through and are not
// counted as refusals.
int failureOf(const RgbaImage &image)
{
    try {
        extractSignature(image);
    } catch (const InkFailure &failure) {
        return int(failure.kind);
    }
    return -1;
}

// Takes the generator by reference, so successive calls continue one sequence and give different
// planes.
Plane randomPlane(int width, int height, QRandomGenerator &random)
{
    Plane plane(std::size_t(width) * height);
    for (auto &cell : plane)
        cell = std::uint8_t(random.bounded(256));
    return plane;
}

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table, and the
// slot without that ending then runs once for each row.
class InkExtractionTest : public QObject {
    Q_OBJECT

private slots:
    // The kind column holds what failureOf returns, so the rows depend on the integer values of
    // the failure kinds and break if those are renumbered.
    void refusals_data()
    {
        QTest::addColumn<RgbaImage>("image");
        QTest::addColumn<int>("kind");
        RgbaImage small = filled(8, 8, 255);
        // Blackens pixels 3 and 4 of rows 3 and 4. Only three bytes per pixel are written, so
        // alpha stays at 255.
        for (int y = 3; y < 5; ++y) {
            for (int x = 3; x < 5; ++x)
                std::fill_n(small.pixels.begin() + (y * 8 + x) * 4, 3, 0);
        }
        // The same dot in a picture one column narrower, with a stride of 7. Width is then the
        // only difference from the accepted 8 x 8 row, which pins the smallest size from both
        // sides.
        RgbaImage narrow = filled(7, 8, 255);
        for (int y = 3; y < 5; ++y) {
            for (int x = 3; x < 5; ++x)
                std::fill_n(narrow.pixels.begin() + (y * 7 + x) * 4, 3, 0);
        }
        QTest::newRow("8 x 8 with a dot") << small << -1;
        QTest::newRow("7 x 8") << narrow << 0;
        QTest::newRow("7 x 500") << filled(7, 500, 255) << 0;
        QTest::newRow("white") << filled(300, 200, 255) << 0;
        // The colour bytes are zero, so code that ignored alpha would see the black picture of the
        // next row and give 1 instead of 0.
        QTest::newRow("transparent is white") << filled(300, 200, 0, 0) << 0;
        QTest::newRow("black") << filled(300, 200, 0) << 1;
        QTest::newRow("grey paper, no ink") << filled(300, 200, 120) << 0;
        QTest::newRow("dark paper") << filled(300, 200, 40) << 1;
        QTest::newRow("light grey strokes") << strokes(400, 200, 240, 200, 6) << 2;
        QTest::newRow("dark strokes") << strokes(400, 200, 240, 20, 6) << -1;
        // Half the picture scribbled dark.
        QImage scribbled(400, 200, QImage::Format_RGB32);
        scribbled.fill(Qt::white);
        {
            // The inner scope destroys the painter before the image is converted below; the
            // blotted picture does the same.
            QPainter painter(&scribbled);
            painter.setPen(QPen(Qt::black, 3));
            // Each line runs 200 pixels right and 200 down. Starting at -200 makes the diagonals
            // reach the lower left corner too, which lines starting at 0 would leave white.
            for (int x = -200; x < 400; x += 5)
                painter.drawLine(x, 0, x + 200, 200);
        }
        QTest::newRow("half scribbled") << fromPainting(scribbled) << 1;
        // One dark blot over 47.5% of the picture.
        QImage blotted(400, 200, QImage::Format_RGB32);
        blotted.fill(Qt::white);
        {
            QPainter painter(&blotted);
            painter.fillRect(QRect(0, 0, 190, 200), QColor(70, 70, 70));
        }
        QTest::newRow("blotted") << fromPainting(blotted) << 1;
    }
    void refusals()
    {
        QFETCH(RgbaImage, image);
        QFETCH(int, kind);
        QCOMPARE(failureOf(image), kind);
    }

    // The scale is the longer side divided by 2000, rounded up, and the grid rounds up as well so
    // that no pixel is lost: 4001 x 7 gives scale 3 and a grid of 1334 x 3. The rows sit on both
    // sides of each step.
    void planes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QSize>("grid");
        QTest::newRow("2000 keeps every pixel") << 2000 << 10 << 1 << QSize(2000, 10);
        QTest::newRow("2001 halves") << 2001 << 10 << 2 << QSize(1001, 5);
        QTest::newRow("4000 halves") << 10 << 4000 << 2 << QSize(5, 2000);
        QTest::newRow("4001 thirds") << 4001 << 7 << 3 << QSize(1334, 3);
    }
    void planes()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, scale);
        QFETCH(QSize, grid);
        RgbaImage image = filled(width, height, 200);
        // The last pixel's cell averages over the pixels it has.
        std::fill_n(image.pixels.end() - 4, 3, 0);
        const InkPlanes planes = makeInkPlanes(image);
        QCOMPARE(planes.scale, qint64(scale));
        QCOMPARE(QSize(planes.width, planes.height), grid);
        // Size of the last cell, which may be cut off by the picture's edge. For 2001 x 10 at
        // scale 2 it is 2001 - 1000 x 2 = 1 wide and 10 - 4 x 2 = 2 high, so n is 2.
        const int lastW = width - (grid.width() - 1) * scale, lastH = height - (grid.height() - 1) * scale;
        const int n = lastW * lastH;
        // One black pixel among n - 1 of grey 200, rounded to nearest. For n = 2 that is (200 + 1)
        // / 2 = 100; dividing by the full 4 pixels of a cell would give a wrong value here.
        QCOMPARE(int(planes.red.back()), (200 * (n - 1) + n / 2) / n);
        QCOMPARE(int(planes.green.front()), 200);
    }

    void transparentPixelsArePaper()
    {
        // Both pixels start as fully transparent black. Index 4 is the red byte of the second
        // pixel and index 7 its alpha.
        RgbaImage image = filled(2, 1, 0, 0);
        image.pixels[4] = 100;
        image.pixels[7] = 128; // half covered: (100 x 128 + 255 x 127 + 127) / 255
        const InkPlanes planes = makeInkPlanes(image);
        QCOMPARE(int(planes.red[0]), 255);
        // Blending over white with rounding: 45312 / 255 gives 177 for red. Blue has no colour of
        // its own and gets 32512 / 255 = 127 from the paper alone.
        QCOMPARE(int(planes.red[1]), (100 * 128 + 255 * 127 + 127) / 255);
        QCOMPARE(int(planes.blue[1]), (0 * 128 + 255 * 127 + 127) / 255);
    }

    // The sliding-window filters against their plain forms.
    void filtersMatchThePlainForms()
    {
        QRandomGenerator random(17);
        // The sizes include a single cell and thin planes, and radius 40 is larger than several of
        // the sides, so windows that are cut at both ends at once are covered.
        for (const QSize size : {QSize(1, 1), QSize(9, 4), QSize(31, 57), QSize(100, 3)}) {
            const int w = size.width(), h = size.height();
            const Plane plane = randomPlane(w, h, random);
            for (const int radius : {1, 2, 5, 40}) {
                const Plane maxima = rankFilter(plane, w, h, radius, true);
                const Plane minima = rankFilter(plane, w, h, radius, false);
                const Plane means = boxBlur(plane, w, h, radius);
                // The mean is separable with rounding after each pass, so the plain form does the same.
                Plane rows(plane.size());
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        // The window is cut at the plane's edge and m counts the cells really in
                        // it, so the mean is not darkened by cells outside. In a row of 9 with
                        // radius 2, x = 0 averages 3 cells and x = 4 averages 5.
                        int sum = 0, m = 0;
                        for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k, ++m)
                            sum += plane[std::size_t(y * w + k)];
                        rows[std::size_t(y * w + x)] = std::uint8_t((sum + m / 2) / m);
                    }
                }
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        // The extremes are taken straight from the square window of the source,
                        // since no rounding is involved. The mean instead sums one column of the
                        // already rounded rows.
                        int hi = 0, lo = 255, sum = 0, m = 0;
                        for (int yy = std::max(0, y - radius); yy <= std::min(h - 1, y + radius); ++yy) {
                            for (int xx = std::max(0, x - radius); xx <= std::min(w - 1, x + radius); ++xx) {
                                hi = std::max(hi, int(plane[std::size_t(yy * w + xx)]));
                                lo = std::min(lo, int(plane[std::size_t(yy * w + xx)]));
                            }
                            sum += rows[std::size_t(yy * w + x)];
                            ++m;
                        }
                        const std::size_t at = std::size_t(y * w + x);
                        QCOMPARE(int(maxima[at]), hi);
                        QCOMPARE(int(minima[at]), lo);
                        QCOMPARE(int(means[at]), (sum + m / 2) / m);
                    }
                }
            }
        }
    }

    void otsu()
    {
        std::array<std::int64_t, 256> histogram{};
        // With an empty histogram there is nothing to split, and the lowest bin that was passed in
        // comes back.
        QCOMPARE(otsuThreshold(histogram, 24), 24);
        histogram[100] = 50;
        QCOMPARE(otsuThreshold(histogram, 24), 24); // one value: nothing to split
        // Splitting after 30 gives classes of 100 and 150 with means 30 and 166.7; splitting after
        // 100 gives 150 and 100 with means 53.3 and 200. The products of the sizes are equal, so
        // the wider gap of 146.7 against 136.7 decides. The threshold returned is the last value
        // of the lower class.
        histogram[30] = 100;
        histogram[200] = 100;
        histogram[10] = 1000; // below the lowest bin, ignored
        // 30 | 100, 200 against 30, 100 | 200: the second splits better.
        QCOMPARE(otsuThreshold(histogram, 24), 100);
        histogram[100] = 0;
        // Every k from 30 to 199 scores the same; the first wins.
        QCOMPARE(otsuThreshold(histogram, 24), 30);
    }

    void smallComponents()
    {
        // A diagonal of five cells is one region (8-connected), a square of four another.
        Plane mask{1, 0, 0, 0, 0, 0, 0,
                   0, 1, 0, 0, 0, 1, 1,
                   0, 0, 1, 0, 0, 1, 1,
                   0, 0, 0, 1, 0, 0, 0,
                   0, 0, 0, 0, 1, 0, 0};
        // The filter changes its argument in place, so each case works on a fresh copy. With a
        // limit of 5 the diagonal of exactly five cells stays and the square of four goes.
        Plane kept = mask;
        removeSmallComponents(kept, 7, 5, 5);
        Plane expected = mask;
        for (const int at : {12, 13, 19, 20})
            expected[std::size_t(at)] = 0;
        QVERIFY(kept == expected);
        kept = mask;
        // One above the size of the diagonal, so both regions go; the limit of 4 further down
        // keeps both.
        removeSmallComponents(kept, 7, 5, 6);
        QVERIFY(std::all_of(kept.begin(), kept.end(), [](std::uint8_t v) { return v == 0; }));
        kept = mask;
        removeSmallComponents(kept, 7, 5, 4);
        QVERIFY(kept == mask);
    }

    void resampleMatchesAreaAveraging()
    {
        QRandomGenerator random(23);
        // Neither length is a multiple of the new one, so cells are split between neighbouring
        // outputs in both directions.
        const int w = 37, h = 11, nw = 16, nh = 5;
        const Plane plane = randomPlane(w, h, random);
        const Plane out = resamplePlane(plane, w, h, nw, nh);
        // Plain form: each output cell's source span in fractions, along rows then columns.
        auto line = [](const std::vector<int> &in, int newLength) {
            const int oldLength = int(in.size());
            std::vector<int> result(static_cast<std::size_t>(newLength));
            for (int i = 0; i < newLength; ++i) {
                long long sum = 0;
                for (int j = 0; j < oldLength; ++j) {
                    // Both lengths are measured in units of 1 / (oldLength x newLength), which
                    // keeps every overlap a whole number. From 37 to 16, output cell 0 spans 0 to
                    // 37 while source cells are 16 long: cells 0 and 1 weigh 16 each and cell 2
                    // weighs 5, together 37.
                    const long long a = std::max<long long>(i * oldLength, j * newLength);
                    const long long b = std::min<long long>((i + 1) * oldLength, (j + 1) * newLength);
                    if (b > a)
                        sum += (b - a) * in[std::size_t(j)];
                }
                // The weights of an output cell add up to oldLength, so this is a mean rounded to
                // nearest. It is rounded after the rows and again after the columns, and swapping
                // the two passes could change results by one.
                result[std::size_t(i)] = int((sum + oldLength / 2) / oldLength);
            }
            return result;
        };
        std::vector<std::vector<int>> rows;
        for (int y = 0; y < h; ++y)
            rows.push_back(line(std::vector<int>(plane.begin() + y * w, plane.begin() + (y + 1) * w), nw));
        for (int x = 0; x < nw; ++x) {
            std::vector<int> column;
            for (int y = 0; y < h; ++y)
                column.push_back(rows[std::size_t(y)][std::size_t(x)]);
            const std::vector<int> expected = line(column, nh);
            for (int y = 0; y < nh; ++y)
                QCOMPARE(int(out[std::size_t(y * nw + x)]), expected[std::size_t(y)]);
        }
    }

    void cropsWideSignaturesTo1600()
    {
        // Ink fills the whole grid, so the crop has no room for a margin and stays 1800 x 300.
        // Reduced to 1600 wide, the height is 300 x 1600 / 1800 = 266.7, rounded to 267.
        InkMask mask;
        mask.width = 1800;
        mask.height = 300;
        mask.scale = 2;
        mask.alpha.assign(1800 * 300, 200);
        mask.color = {10, 20, 30};
        // At scale 2 the 1800 columns cover 3600 pixels, one more than this picture has.
        const RgbaImage source = filled(3599, 600, 255);
        const ExtractedSignature signature = cropToInk(mask, source);
        QCOMPARE(signature.image.width, 1600);
        QCOMPARE(signature.image.height, 267);
        QCOMPARE(int(signature.image.pixels[0]), 10);
        QCOMPARE(int(signature.image.pixels[2]), 30);
        // Averaging a constant alpha must leave it unchanged.
        QCOMPARE(int(signature.image.pixels[3]), 200);
        QCOMPARE(signature.sourceRect.x, 0);
        QCOMPARE(signature.sourceRect.width, 3599); // clamped to the picture
        QCOMPARE(signature.sourceRect.height, 600);
    }

    void cropKeepsAMargin()
    {
        InkMask mask;
        mask.width = 200;
        mask.height = 100;
        mask.scale = 3;
        mask.alpha.assign(200 * 100, 0);
        // Ink from column 50 to 149 and row 40 to 59: margin max(2, 100 x 3 / 100) = 3.
        for (int y = 40; y < 60; ++y)
            std::fill_n(mask.alpha.begin() + y * 200 + 50, 100, 99);
        const ExtractedSignature signature = cropToInk(mask, filled(600, 300, 255));
        // Columns 47 to 152 and rows 37 to 62 remain, which is 106 x 26. The source rectangle is
        // the same area in picture pixels, so each number is multiplied by the scale.
        QCOMPARE(signature.image.width, 106);
        QCOMPARE(signature.image.height, 26);
        QCOMPARE(signature.sourceRect.x, 47 * 3);
        QCOMPARE(signature.sourceRect.y, 37 * 3);
        QCOMPARE(signature.sourceRect.width, 106 * 3);
        QCOMPARE(int(signature.image.pixels[3]), 0);
        // The first ink cell lies 3 columns and 3 rows into the crop, and the last 3 in the index
        // selects its alpha. The crop is narrower than 1600, so the 99 is not resampled.
        QCOMPARE(int(signature.image.pixels[(3 * 106 + 3) * 4 + 3]), 99);
    }

    // Pillow draws strokes of a known colour on paper with a light gradient, noise and specks, and
    // saves it as JPEG at quality 70; the ink found must cover the drawn strokes, in their colour,
    // without the specks.
    void findsDrawnInk_data()
    {
        // The colour travels as text because it goes to the script as an argument; the test splits
        // the same text again to compare channels.
        QTest::addColumn<QString>("color");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("pen");
        QTest::newRow("blue ballpoint") << "20,40,150" << 1200 << 500 << 9;
        QTest::newRow("black felt tip") << "15,15,15" << 1600 << 600 << 12;
        // The only row with a longer side above 2000: (3000 + 1999) / 2000 = 2, so the grid is
        // 1500 x 600.
        QTest::newRow("dark red, reduced grid") << "130,20,25" << 3000 << 1200 << 20;
    }
    void findsDrawnInk()
    {
        QFETCH(QString, color);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, pen);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The argument order must match the unpacking of sys.argv. The specks are dark 2 x 2
        // squares, kept about 20 pixels away from any stroke, and their corners are printed as x,y
        // pairs for the last loop of this test.
        const auto python = velm::testing::runPython(
            R"(import sys, os, random
import numpy as np
from PIL import Image, ImageDraw
folder, color, w, h, pen = sys.argv[1], tuple(int(v) for v in sys.argv[2].split(',')), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = np.random.default_rng(12)
random.seed(12)
yy, xx = np.mgrid[0:h, 0:w]
paper = 236 + 14 * xx / w - 6 * yy / h
base = np.dstack([paper, paper - 3, paper - 8]) + rng.normal(0, 3, (h, w, 1))
mask = Image.new('L', (w, h), 0)
draw = ImageDraw.Draw(mask)
for stroke in range(4):
    points = []
    x0 = w * (0.1 + 0.2 * stroke)
    for k in range(40):
        t = k / 39
        points.append((x0 + t * w * 0.25, h * (0.5 + 0.25 * np.sin(t * 6 + stroke))))
    draw.line(points, fill=255, width=pen, joint='curve')
ink = np.asarray(mask).astype(float)[:, :, None] / 255
picture = base * (1 - ink) + np.array(color, float)[None, None, :] * ink
specks = []
for k in range(25):
    while True:
        x, y = random.randrange(10, w - 10), random.randrange(10, h - 10)
        if np.asarray(mask)[max(0, y - 20):y + 20, max(0, x - 20):x + 20].max() == 0:
            break
    picture[y:y + 2, x:x + 2, :] = 30
    specks.append((x, y))
Image.fromarray(np.clip(picture, 0, 255).astype(np.uint8), 'RGB').save(os.path.join(folder, 'photo.jpg'), quality=70)
mask.save(os.path.join(folder, 'mask.png'))
print(' '.join('%d,%d' % s for s in specks))
)",
            {dir.path(), color, QString::number(width), QString::number(height), QString::number(pen)});
        QVERIFY2(python.ok, qPrintable(python.error));
        const auto photo = fromQImage(QImage(dir.filePath("photo.jpg")), 0);
        QVERIFY(photo);
        // One byte per pixel, so that a scan line can be indexed by x below. The size check that
        // follows keeps those reads inside the image.
        const QImage drawn = QImage(dir.filePath("mask.png")).convertToFormat(QImage::Format_Grayscale8);
        QCOMPARE(drawn.size(), QSize(width, height));

        ExtractedSignature signature;
        try {
            signature = extractSignature(*photo);
        } catch (const InkFailure &failure) {
            QFAIL(qPrintable(QStringLiteral("refused with kind %1").arg(int(failure.kind))));
        }
        // The signature holds only the crop, so the mask is computed again to compare the full
        // grid with the drawn strokes.
        const InkMask mask = extractInk(*photo);
        const int s = mask.scale;
        QCOMPARE(s, (std::max(width, height) + 1999) / 2000);
        // Cells against the drawn mask reduced to the same grid (a cell is drawn when most of it is).
        qint64 both = 0, either = 0;
        for (int j = 0; j < mask.height; ++j) {
            for (int i = 0; i < mask.width; ++i) {
                int count = 0, n = 0;
                for (int y = j * s; y < std::min((j + 1) * s, height); ++y) {
                    for (int x = i * s; x < std::min((i + 1) * s, width); ++x, ++n)
                        count += drawn.constScanLine(y)[x] > 127;
                }
                // A strict majority: at scale 2 a full cell has n = 4 and needs three drawn
                // pixels. At scale 1 this is the pixel itself.
                const bool isDrawn = 2 * count > n;
                const bool found = mask.alpha[std::size_t(j * mask.width + i)] > 0;
                both += isDrawn && found;
                either += isDrawn || found;
            }
        }
        // Cells in both masks over cells in either one, so missed strokes and extra ink both lower
        // the score. If both masks were empty this would be 0 / 0, and the comparison below would
        // fail as it should.
        const double iou = double(both) / double(either);
        QVERIFY2(iou >= 0.8, qPrintable(QStringLiteral("IoU %1").arg(iou)));

        const QStringList expected = color.split(',');
        const int channels[3] = {signature.color.r, signature.color.g, signature.color.b};
        for (int c = 0; c < 3; ++c) {
            // A tolerance of 30 per channel leaves room for the noise and the lossy JPEG.
            QVERIFY2(std::abs(channels[c] - expected[c].toInt()) <= 30,
                     qPrintable(QStringLiteral("channel %1: %2 against %3").arg(c).arg(channels[c]).arg(expected[c])));
        }
        // The picture is the crop of the mask, every pixel in the ink colour.
        QVERIFY(signature.image.width <= maxSignatureWidth);
        QCOMPARE(int(signature.image.pixels[0]), channels[0]);
        QVERIFY(signature.sourceRect.width > 0 && signature.sourceRect.x + signature.sourceRect.width <= width);

        for (const QByteArray &speck : python.output.trimmed().split(' ')) {
            // Picture pixels become cells. The window then reaches two cells beyond the 2 x 2
            // speck on each side at scale 1, and still ends short of the strokes at scale 2.
            const int x = speck.split(',')[0].toInt() / s, y = speck.split(',')[1].toInt() / s;
            for (int j = std::max(0, y - 2); j <= std::min(mask.height - 1, y + 3); ++j) {
                for (int i = std::max(0, x - 2); i <= std::min(mask.width - 1, x + 3); ++i)
                    QVERIFY2(mask.alpha[std::size_t(j * mask.width + i)] == 0, speck.constData());
            }
        }
    }
};

VELM_TEST_MAIN(InkExtractionTest)

#include "tst_inkextraction.moc"

} // namespace tst_inkextraction
