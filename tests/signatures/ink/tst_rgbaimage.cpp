/*
 * Exercises the RGBA picture code with Qt Test: building a picture from raw bytes, converting to
 * and from QImage, making the dark variant, checking quads for convexity and rectifying a quad
 * into an upright crop. Inputs are synthetic, with pictures drawn from fixed seeds, so a failure
 * repeats with the same numbers. Size and fault rules are checked from data tables, and sampled
 * pixels are compared exactly with a plain per-pixel calculation. The mapping is also compared
 * with OpenCV, run in a Python process that exchanges raw pixel files through a temporary folder
 * and needs numpy and cv2. The test object has no fields, so no test depends on another having
 * run.
 */
#include "signatures/ink/darkvariant.h"
#include "signatures/ink/rgbaimage.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QColorSpace>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// Stays at global scope because the macro specialises one of Qt's own templates. The data tables
// below store Quad values in their columns.
Q_DECLARE_METATYPE(velm::ink::Quad)

namespace tst_rgbaimage {

using namespace velm::ink;

// Fills the corners from x, y pairs in list order. The iterator is not checked against the end, so
// the list must hold two numbers for each corner.
Quad quad(std::initializer_list<double> xy)
{
    Quad q;
    auto it = xy.begin();
    for (Point &corner : q.corners) {
        corner.x = *it++;
        corner.y = *it++;
    }
    return q;
}

// A picture with slow gradients, soft discs and a little noise: bilinear sampling differs little
// between two implementations on it, while a wrong mapping moves visible structures.
RgbaImage testPicture(int width, int height, quint32 seed)
{
    // The same seed gives the same sequence, so the order of the draws below is part of the
    // picture: an added or moved draw changes the pixels of the tests that use it.
    QRandomGenerator random(seed);
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    struct Disc {
        double x, y, r;
        int color[4];
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 12; ++i) {
        // The braced list is evaluated left to right, which fixes the order of the three draws.
        // The radius is at least 8, more than the 6-pixel soft rim used below, so each disc has a
        // solid core.
        Disc disc{random.bounded(double(width)), random.bounded(double(height)), 8 + random.bounded(width / 4.0), {}};
        for (int &c : disc.color)
            c = random.bounded(256);
        discs.push_back(disc);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The third channel swings between 28 and 228. Alpha starts opaque, but the discs
            // blend their own fourth value into it, so the picture also has translucent areas.
            double value[4] = {255.0 * x / width, 255.0 * y / height, 128 + 100 * std::sin(x / 17.0 + y / 23.0), 255};
            for (const Disc &disc : discs) {
                const double d = std::hypot(x - disc.x, y - disc.y);
                // Fades over the last 6 pixels inside the radius: with r = 20 the weight is 1 up
                // to d = 14, 0.5 at d = 17 and 0 from d = 20. Later discs are blended over earlier
                // ones.
                const double weight = std::clamp((disc.r - d) / 6.0, 0.0, 1.0);
                for (int k = 0; k < 4; ++k)
                    value[k] = value[k] * (1 - weight) + disc.color[k] * weight;
            }
            std::uint8_t *p = pixels.data() + (std::size_t(y) * width + x) * 4;
            // The noise is a whole number from -2 to 2. Clamping comes before the cast because 255
            // + 2 or 0 - 2 does not fit a byte.
            for (int k = 0; k < 4; ++k)
                p[k] = std::uint8_t(std::clamp(value[k] + random.bounded(5) - 2, 0.0, 255.0));
        }
    }
    // The optional is dereferenced unchecked, so callers must pass positive sizes; the buffer
    // above already has the width * height * 4 bytes that make() demands.
    return *RgbaImage::make(width, height, std::move(pixels));
}

// Qt Test runs each private slot as a test. Where a slot with the same name and the suffix _data
// exists, it runs first to fill the table, and the test then runs once per row.
class RgbaImageTest : public QObject {
    Q_OBJECT

private slots:
    void make_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("made");
        QTest::newRow("1 x 1") << 1 << 1 << qint64(4) << true;
        QTest::newRow("3 x 2") << 3 << 2 << qint64(24) << true;
        // Zero bytes is exactly what 0 * 2 * 4 asks for, so this row can only be refused for its
        // width, not for its byte count.
        QTest::newRow("width 0") << 0 << 2 << qint64(0) << false;
        QTest::newRow("negative height") << 2 << -1 << qint64(0) << false;
        // 3 * 2 * 4 is 24, so 23 and 25 bracket the one accepted length: spare bytes are refused
        // as well as missing ones.
        QTest::newRow("one byte too few") << 3 << 2 << qint64(23) << false;
        QTest::newRow("one byte too many") << 3 << 2 << qint64(25) << false;
    }
    void make()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qint64, bytes);
        QFETCH(bool, made);
        const auto image = RgbaImage::make(width, height, std::vector<std::uint8_t>(std::size_t(bytes), 7));
        QCOMPARE(image.has_value(), made);
        // A refused picture is an empty optional and must not be read.
        if (made) {
            QCOMPARE(image->width, width);
            QCOMPARE(image->height, height);
            QCOMPARE(image->pixels.size(), std::size_t(bytes));
        }
    }

    void fromQImageSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QSize>("expected");
        // The limit applies to the longer side and the other follows in proportion: 3000 * 4000 /
        // 6000 = 2000.
        QTest::newRow("photo within the limit") << QSize(6000, 3000) << 4000 << QSize(4000, 2000);
        // The short side would be 1 * 4000 / 9000 = 0.44 and round to 0, so it is held at one
        // pixel.
        QTest::newRow("strip keeps one pixel") << QSize(1, 9000) << 4000 << QSize(1, 4000);
        QTest::newRow("rounds half away from zero") << QSize(5, 3) << 2 << QSize(2, 1);
        // Zero and negative limits both mean no reduction, and a limit above the size does not
        // enlarge.
        QTest::newRow("no limit") << QSize(300, 200) << 0 << QSize(300, 200);
        QTest::newRow("negative limit") << QSize(300, 200) << -5 << QSize(300, 200);
        QTest::newRow("limit above the size") << QSize(300, 200) << 400 << QSize(300, 200);
    }
    void fromQImageSizes()
    {
        QFETCH(QSize, size);
        QFETCH(int, limit);
        QFETCH(QSize, expected);
        // A uniform grey survives any scaling unchanged, so the first pixel can be checked
        // exactly. The format has no alpha, so the result must be opaque.
        QImage image(size, QImage::Format_Grayscale8);
        image.fill(90);
        const auto converted = fromQImage(image, limit);
        QVERIFY(converted);
        QCOMPARE(QSize(converted->width, converted->height), expected);
        QCOMPARE(converted->pixels.size(), std::size_t(expected.width()) * expected.height() * 4);
        QCOMPARE(converted->pixels[0], std::uint8_t(90));
        QCOMPARE(converted->pixels[3], std::uint8_t(255));
    }

    void fromQImageRefuses()
    {
        QVERIFY(!fromQImage(QImage(), 0));
        // 64,000,000 pixels pass, one row more does not; a mono picture keeps the test small.
        QImage large(8000, 8000, QImage::Format_Mono);
        large.fill(1);
        // 8000 * 8001 is 64,008,000 pixels, yet takes only about 8 MB at one bit per pixel.
        QImage larger(8000, 8001, QImage::Format_Mono);
        larger.fill(1);
        QVERIFY(!fromQImage(larger, 0));
        // Reduced first, it is accepted.
        const auto reduced = fromQImage(larger, 1000);
        QVERIFY(reduced);
        QCOMPARE(reduced->height, 1000);
        QCOMPARE(reduced->width, 1000);
    }

    void fromQImageKeepsStraightAlphaAndConvertsColourSpaces()
    {
        // Premultiplied storage keeps 200 at alpha 128 as about 100, and dividing it back gives
        // about 199. That 8-bit rounding is why the colours get a tolerance of 2 while alpha must
        // match exactly.
        QImage premultiplied(2, 1, QImage::Format_ARGB32_Premultiplied);
        premultiplied.setPixelColor(0, 0, QColor(200, 100, 50, 128));
        premultiplied.setPixelColor(1, 0, QColor(0, 0, 255, 255));
        const auto straight = fromQImage(premultiplied, 0);
        QVERIFY(straight);
        QVERIFY(std::abs(straight->pixels[0] - 200) <= 2);
        QVERIFY(std::abs(straight->pixels[1] - 100) <= 2);
        QCOMPARE(straight->pixels[3], std::uint8_t(128));

        QImage wide(1, 1, QImage::Format_RGB32);
        // Setting the colour space only tags the image and leaves its pixel values alone, so the
        // conversion to sRGB is left to fromQImage.
        wide.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        wide.setPixelColor(0, 0, QColor(0, 255, 0));
        const auto srgb = fromQImage(wide, 0);
        QVERIFY(srgb);
        // Display P3's green lies outside sRGB: red goes negative and is clipped, green stays full.
        QCOMPARE(srgb->pixels[1], std::uint8_t(255));
        QVERIFY(srgb->pixels[2] < 100);
    }

    // The QImage is already straight RGBA in sRGB, so the way back may not change a single byte.
    // Premultiplying anywhere on the way would lose colour in translucent pixels. An empty picture
    // becomes a null QImage.
    void toQImageRoundTrip()
    {
        const RgbaImage image = testPicture(37, 21, 5);
        const QImage q = toQImage(image);
        QCOMPARE(q.format(), QImage::Format_RGBA8888);
        QCOMPARE(q.colorSpace(), QColorSpace(QColorSpace::SRgb));
        QCOMPARE(q.size(), QSize(37, 21));
        const auto back = fromQImage(q, 0);
        QVERIFY(back);
        QVERIFY(back->pixels == image.pixels);
        QVERIFY(toQImage(RgbaImage()).isNull());
    }

    // The overloads for RgbaImage and QImage must give the same bytes. The inequality check stops
    // two overloads that both return their input from passing, and the final loop steps through
    // the alpha bytes, which must stay as they were.
    void darkVariantFormsAgree()
    {
        const RgbaImage image = testPicture(40, 30, 9);
        const RgbaImage dark = darkVariant(image);
        const QImage darkQ = darkVariant(toQImage(image));
        QCOMPARE(dark.width, 40);
        const auto fromQ = fromQImage(darkQ, 0);
        QVERIFY(fromQ);
        QVERIFY(fromQ->pixels == dark.pixels);
        QVERIFY(dark.pixels != image.pixels);
        for (std::size_t i = 3; i < dark.pixels.size(); i += 4)
            QCOMPARE(dark.pixels[i], image.pixels[i]);
    }

    void convexity_data()
    {
        QTest::addColumn<Quad>("corners");
        QTest::addColumn<bool>("convex");
        // Corners run clockwise as seen with y pointing down: top left, top right, bottom right,
        // bottom left. The same rectangle listed the other way round is rejected.
        QTest::newRow("rectangle clockwise") << quad({0, 0, 200, 0, 200, 100, 0, 100}) << true;
        QTest::newRow("counter-clockwise") << quad({0, 0, 0, 100, 200, 100, 200, 0}) << false;
        QTest::newRow("bow tie") << quad({0, 0, 200, 100, 200, 0, 0, 100}) << false;
        // The corner at (100, 0) lies on the line between its neighbours, so the outline does not
        // turn there. A straight corner does not count as convex.
        QTest::newRow("three in line") << quad({0, 0, 100, 0, 200, 0, 0, 100}) << false;
        // The outline turns one way at (200, 0), where the cross product of the edges is 200 * 50
        // - 0 * -150 = 10000, and the other way at (50, 50), where it is -150 * 150 - 50 * -50 =
        // -20000.
        QTest::newRow("dent") << quad({0, 0, 200, 0, 50, 50, 0, 200}) << false;
        QTest::newRow("trapezoid") << quad({30, 10, 170, 0, 200, 100, 0, 90}) << true;
        QTest::newRow("not a number") << quad({0, 0, qQNaN(), 0, 200, 100, 0, 100}) << false;
    }
    void convexity()
    {
        QFETCH(Quad, corners);
        QFETCH(bool, convex);
        QCOMPARE(isConvexQuad(corners), convex);
    }

    void rectifyFaults_data()
    {
        QTest::addColumn<Quad>("corners");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // Holds the numeric value of CropError's kind, so renumbering the kinds breaks these rows.
        // Here 0 goes with degenerate, non-finite or very large corners, 1 with a wrong order or
        // crossing edges, and 2 with an explicit size out of range.
        QTest::addColumn<int>("kind");
        const Quad box = quad({0, 0, 200, 0, 200, 100, 0, 100});
        QTest::newRow("counter-clockwise") << quad({0, 0, 0, 100, 200, 100, 200, 0}) << -1 << -1 << 1;
        QTest::newRow("three corners in line") << quad({0, 0, 100, 0, 200, 0, 0, 100}) << -1 << -1 << 0;
        QTest::newRow("corner at 2e7") << quad({0, 0, 2e7, 0, 200, 100, 0, 100}) << -1 << -1 << 0;
        QTest::newRow("not a number") << quad({0, 0, 200, qQNaN(), 200, 100, 0, 100}) << -1 << -1 << 0;
        QTest::newRow("infinite") << quad({0, 0, 200, 0, qInf(), 100, 0, 100}) << -1 << -1 << 0;
        QTest::newRow("two corners on one spot") << quad({0, 0, 0, 0, 200, 100, 0, 100}) << -1 << -1 << 0;
        QTest::newRow("bow tie") << quad({0, 0, 200, 100, 200, 0, 0, 100}) << -1 << -1 << 1;
        QTest::newRow("explicit width 5000") << box << 5000 << -1 << 2;
        QTest::newRow("explicit height 4097") << box << -1 << 4097 << 2;
        QTest::newRow("explicit width 0") << box << 0 << -1 << 2;
        // Uses -3 because -1 in these columns stands for no explicit size and would never reach
        // rectify as a number.
        QTest::newRow("explicit height -3") << box << -1 << -3 << 2;
    }
    void rectifyFaults()
    {
        QFETCH(Quad, corners);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, kind);
        const RgbaImage source = testPicture(200, 100, 1);
        try {
            // Only -1 becomes nullopt, which leaves the size to rectify. Zero and other negative
            // values are passed on, since refusing them is what those rows check.
            rectify(source, corners, width == -1 ? std::nullopt : std::optional<std::int32_t>(width),
                    height == -1 ? std::nullopt : std::optional<std::int32_t>(height));
            QFAIL("no error");
        } catch (const CropError &error) {
            // An exception of another type is not caught here and does not count as the expected
            // fault.
            QCOMPARE(int(error.kind), kind);
        }
    }

    void rectifySizes_data()
    {
        QTest::addColumn<Quad>("corners");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("edges") << quad({0, 0, 200, 0, 200, 100, 0, 100}) << -1 << -1 << QSize(200, 100);
        // The top edge is 100 long and the bottom one sqrt(150² + 10²) = 150.3, so the width is
        // 150. The right edge is sqrt(40² + 50²) = 64.03 against 60.8 on the left, so the height
        // is 64.
        QTest::newRow("longer of the opposite edges") << quad({10, 0, 110, 0, 150, 50, 0, 60}) << -1 << -1
                                                      << QSize(150, 64);
        // The longer side is capped at 4096 and the other shrinks by the same factor, here one
        // half. Explicit sizes above the cap are refused instead of scaled.
        QTest::newRow("8192 wide scales to 4096") << quad({0, 0, 8192, 0, 8192, 1000, 0, 1000}) << -1 << -1
                                                  << QSize(4096, 500);
        QTest::newRow("4096 stays") << quad({0, 0, 4096, 0, 4096, 10, 0, 10}) << -1 << -1 << QSize(4096, 10);
        QTest::newRow("half rounds up") << quad({0, 0, 10.5, 0, 10.5, 3.4, 0, 3.4}) << -1 << -1 << QSize(11, 3);
        // An edge of 0.2 would round to 0, so each side is held at one pixel or more.
        QTest::newRow("tiny gives one pixel") << quad({0, 0, 0.2, 0, 0.2, 0.2, 0, 0.2}) << -1 << -1 << QSize(1, 1);
        QTest::newRow("explicit sizes") << quad({0, 0, 200, 0, 200, 100, 0, 100}) << 4096 << 7 << QSize(4096, 7);
    }
    void rectifySizes()
    {
        QFETCH(Quad, corners);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, expected);
        // The source is only 64 x 64, smaller than many of the quads. The size follows from the
        // corners or the explicit values, not from the source, and corners beyond the picture are
        // no fault.
        const RgbaImage source = testPicture(64, 64, 2);
        const RgbaImage out = rectify(source, corners, width < 0 ? std::nullopt : std::optional<std::int32_t>(width),
                                      height < 0 ? std::nullopt : std::optional<std::int32_t>(height));
        QCOMPARE(QSize(out.width, out.height), expected);
        QCOMPARE(out.pixels.size(), std::size_t(expected.width()) * expected.height() * 4);
    }

    void axisAlignedQuadCopies()
    {
        const RgbaImage source = testPicture(200, 100, 3);
        // With as many output pixels as source pixels, each sample falls on a pixel centre: (i +
        // 0.5) / 200 * 200 - 0.5 = i. Nothing is blended, so the bytes must match exactly.
        const RgbaImage out = rectify(source, quad({0, 0, 200, 0, 200, 100, 0, 100}));
        QCOMPARE(out.width, 200);
        QCOMPARE(out.height, 100);
        QVERIFY(out.pixels == source.pixels);
        // A sub-rectangle is a copy of those pixels.
        const RgbaImage part = rectify(source, quad({20, 10, 120, 10, 120, 60, 20, 60}));
        QCOMPARE(part.width, 100);
        for (int y = 0; y < 50; ++y) {
            // A row of the part is 100 * 4 = 400 bytes. Row 0 starts in the source at row 10,
            // column 20, which is byte (10 * 200 + 20) * 4 = 8080.
            QVERIFY(std::equal(part.pixels.begin() + y * 400, part.pixels.begin() + (y + 1) * 400,
                               source.pixels.begin() + ((y + 10) * 200 + 20) * 4));
        }
    }

    // Large crops are sampled in bands on several threads; every pixel must still be the one the
    // plain per-pixel form gives.
    void largeCropMatchesThePlainForm()
    {
        const RgbaImage source = testPicture(300, 200, 13);
        const Quad q = quad({12.25, 8, 290, 20.5, 260, 190, 5, 170});
        const RgbaImage out = rectify(source, q, 1100, 700);
        const auto m = squareToQuad(q);
        // Steps of 3 and 7 keep the check quick but still touch rows all the way down, so each
        // band more than two rows high is sampled.
        for (int j = 0; j < out.height; j += 3) {
            for (int i = 0; i < out.width; i += 7) {
                // Samples at the centre of the output pixel, in unit-square coordinates. The 0.5
                // subtracted below turns the mapped position back into an index, where 0 means the
                // centre of the first pixel.
                const double u = (i + 0.5) / out.width, v = (j + 0.5) / out.height;
                const double den = m[6] * u + m[7] * v + 1;
                // Clamping to the last column, 299, and the last row, 199, repeats the border
                // pixels for positions outside the source.
                const double sx = std::clamp((m[0] * u + m[1] * v + m[2]) / den - 0.5, 0.0, 299.0);
                const double sy = std::clamp((m[3] * u + m[4] * v + m[5]) / den - 0.5, 0.0, 199.0);
                // The positions are not negative after clamping, so the cast rounds down. At the
                // far edge x1 and y1 fall back on the last pixel instead of reading past it.
                const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, 299), y1 = std::min(y0 + 1, 199);
                const double fx = sx - x0, fy = sy - y0;
                for (int k = 0; k < 4; ++k) {
                    auto at = [&](int x, int y) { return double(source.pixels[std::size_t(y * 300 + x) * 4 + k]); };
                    const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
                    const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
                    // Rounds halves up: 11.5 becomes 12. The comparison has no tolerance, so a
                    // change to the rounding or the interpolation in rectify must be mirrored
                    // here.
                    const int expected = int(std::clamp(std::floor(top + (bottom - top) * fy + 0.5), 0.0, 255.0));
                    QCOMPARE(int(out.pixels[(std::size_t(j) * out.width + i) * 4 + k]), expected);
                }
            }
        }
    }

    void squareToQuadMapsTheCorners()
    {
        const Quad q = quad({30.5, 12, 410, 40, 380, 300, 10, 250});
        const auto m = squareToQuad(q);
        // Same corner order as the quad, so square corner k must land on q.corners[k]. At (0, 0)
        // the formula reduces to m[2] and m[5], which must therefore be 30.5 and 12.
        const double square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            const double u = square[k][0], v = square[k][1];
            const double den = m[6] * u + m[7] * v + 1;
            QVERIFY(std::fabs((m[0] * u + m[1] * v + m[2]) / den - q.corners[k].x) < 1e-9);
            QVERIFY(std::fabs((m[3] * u + m[4] * v + m[5]) / den - q.corners[k].y) < 1e-9);
        }
        // A parallelogram takes the affine form.
        const auto affine = squareToQuad(quad({0, 0, 100, 10, 120, 60, 20, 50}));
        QCOMPARE(affine[6], 0.0);
        QCOMPARE(affine[7], 0.0);
    }

    // OpenCV's warp is the oracle: the same quads, with its pixel-centre convention (every
    // corner 0.5 closer to the origin), bilinear with replicated borders.
    void matchesOpenCv()
    {
        // The folder and the files in it are removed when the test returns, so nothing is left to
        // inspect after a failure.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const int sw = 320, sh = 240;
        const RgbaImage source = testPicture(sw, sh, 11);
        QFile raw(dir.filePath("source.rgba"));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.write(reinterpret_cast<const char *>(source.pixels.data()), qint64(source.pixels.size()));
        // Closing flushes the pixels to disk before Python reads them. The file has no header; the
        // script gets its dimensions as arguments.
        raw.close();

        QRandomGenerator random(2024);
        QStringList arguments{dir.path(), QString::number(sw), QString::number(sh)};
        std::vector<RgbaImage> ours;
        while (ours.size() < 12) {
            const double x = random.bounded(120.0), y = random.bounded(90.0);
            // Before jitter the box stays inside the source and is at least 80 x 60.
            const double w = 80 + random.bounded(double(sw - x - 80)), h = 60 + random.bounded(double(sh - y - 60));
            // Moves a coordinate by up to 20 % of the box's side, so corners may leave the picture
            // and bring the border handling into play.
            auto jitter = [&](double span) { return (random.bounded(2.0) - 1) * span * 0.2; };
            const Quad q = quad({x + jitter(w), y + jitter(h), x + w + jitter(w), y + jitter(h), x + w + jitter(w),
                                 y + h + jitter(h), x + jitter(w), y + h + jitter(h)});
            // Rejected quads are drawn again, so the loop ends with twelve that rectify accepts.
            if (!isConvexQuad(q))
                continue;
            RgbaImage out = rectify(source, q);
            // Seventeen significant digits bring a double back unchanged. Each quad adds ten
            // arguments, eight coordinates and then the output size, and the script cuts its list
            // into tens, so the two must change together.
            for (const Point &corner : q.corners)
                arguments << QString::number(corner.x, 'g', 17) << QString::number(corner.y, 'g', 17);
            arguments << QString::number(out.width) << QString::number(out.height);
            ours.push_back(std::move(out));
        }
        // The matrix is built from output box to source quad, the direction in which
        // warpPerspective looks up pixels, hence WARP_INVERSE_MAP. Without that flag OpenCV would
        // invert it first. Result n is written as cv<n>.rgba, matching the order of ours.
        const auto python = velm::testing::runPython(
            "import sys, os, numpy as np, cv2\n"
            "folder, sw, sh = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
            "src = np.fromfile(os.path.join(folder, 'source.rgba'), dtype=np.uint8).reshape(sh, sw, 4)\n"
            "rest = sys.argv[4:]\n"
            "for n in range(len(rest) // 10):\n"
            "    v = [float(t) for t in rest[n * 10:n * 10 + 10]]\n"
            "    w, h = int(v[8]), int(v[9])\n"
            "    quad = np.float32([[v[2 * k] - 0.5, v[2 * k + 1] - 0.5] for k in range(4)])\n"
            "    box = np.float32([[-0.5, -0.5], [w - 0.5, -0.5], [w - 0.5, h - 0.5], [-0.5, h - 0.5]])\n"
            "    m = cv2.getPerspectiveTransform(box, quad)\n"
            "    out = cv2.warpPerspective(src, m, (w, h), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,\n"
            "                              borderMode=cv2.BORDER_REPLICATE)\n"
            "    out.tofile(os.path.join(folder, 'cv%d.rgba' % n))\n"
            "print('ok')\n",
            arguments);
        QVERIFY2(python.ok, qPrintable(python.error));
        for (std::size_t n = 0; n < ours.size(); ++n) {
            QFile in(dir.filePath(QStringLiteral("cv%1.rgba").arg(n)));
            QVERIFY(in.open(QIODevice::ReadOnly));
            const QByteArray theirs = in.readAll();
            const RgbaImage &out = ours[n];
            // Checked before the loops, which index both buffers with the same offset.
            QCOMPARE(theirs.size(), qsizetype(out.pixels.size()));
            double sum = 0;
            int largest = 0;
            qint64 counted = 0;
            // Leaves out a margin of two pixels on each side. The boxes and the jitter limit keep
            // crops at about 48 x 36 or more, so counted cannot stay zero.
            for (int y = 2; y < out.height - 2; ++y) {
                for (int x = 2; x < out.width - 2; ++x) {
                    for (int k = 0; k < 4; ++k) {
                        const std::size_t i = (std::size_t(y) * out.width + x) * 4 + k;
                        // QByteArray holds char, which may be signed: without the cast to an
                        // unsigned byte, 200 could read as -56 and give a false difference.
                        const int d = std::abs(int(out.pixels[i]) - int(std::uint8_t(theirs[qsizetype(i)])));
                        sum += d;
                        largest = std::max(largest, d);
                        ++counted;
                    }
                }
            }
            const double mean = sum / double(counted);
            // The mean catches a slight error spread over the crop, and the largest difference
            // catches a small wrong spot that would hardly move the mean.
            QVERIFY2(mean < 1.0, qPrintable(QStringLiteral("quad %1: mean difference %2").arg(n).arg(mean)));
            QVERIFY2(largest < 8, qPrintable(QStringLiteral("quad %1: largest difference %2").arg(n).arg(largest)));
        }
    }
};

VELM_TEST_MAIN(RgbaImageTest)

#include "tst_rgbaimage.moc"

} // namespace tst_rgbaimage
