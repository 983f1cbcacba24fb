// Signature pictures and signed copies:
// - PNG encode and decode of 1600 x 600 (a signature) and 4000 x 4000 (a photo) beside Qt's PNG
//   writer and reader on the same pixels;
// - the perspective crop to 4096 x 4096 and ink extraction of a 4096 x 4096 crop;
// - signing a 200 MB file of 2,000 pages with five placements beside one copy of its bytes plus
//   deflating the two pictures it embeds.
//
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_signatures --benchmark_repetitions=3

#include "pdffiles.h"
#include "signatures/ink/deflate.h"
#include "signatures/ink/inkextraction.h"
#include "signatures/ink/pdfsign.h"
#include "signatures/ink/png.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace {

using namespace velm::ink;

// Random curves, four cubic pieces each, like handwriting.
void drawStrokes(QImage &image, int strokes, const QPen &pen, QRandomGenerator &random)
{
    const int width = image.width(), height = image.height();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    for (int stroke = 0; stroke < strokes; ++stroke) {
        // The seeded generator makes the curves the same on each run of one build. C++ leaves the
        // order in which arguments are evaluated open, so another compiler may draw other curves
        // from the same seed.
        QPainterPath path(QPointF(random.bounded(width), random.bounded(height)));
        for (int k = 0; k < 4; ++k)
            path.cubicTo(random.bounded(width), random.bounded(height), random.bounded(width),
                         random.bounded(height), random.bounded(width), random.bounded(height));
        painter.drawPath(path);
    }
}

// Dark strokes on a transparent background, as the capture dialog stores them.
RgbaImage signature(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QRandomGenerator random(3);
    // The pen grows with the picture: 600 / 40.0 is 15 pixels at 1600 x 600, and 7.5 at 800 x 300.
    drawStrokes(image, 6, QPen(QColor(20, 30, 120), height / 40.0), random);
    return *fromQImage(image, 0);
}

// A photo of a signature on paper: shading, noise and strokes, opaque.
RgbaImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    QRandomGenerator random(9);
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Multiplying before dividing keeps the shading, as x / width alone would be 0 in
            // whole numbers. At 4000 x 4000 the sum runs from 220 + 0 - 9 - 3 = 208 at the bottom
            // left to 220 + 19 - 0 + 3 = 242 at the top right, so even blue, 6 lower, stays within
            // a byte.
            const int base = 220 + 20 * x / width - 10 * y / height + int(random.bounded(7)) - 3;
            row[4 * x] = uchar(base);
            row[4 * x + 1] = uchar(base - 2);
            row[4 * x + 2] = uchar(base - 6);
            // A new QImage holds undefined bytes, so alpha has to be written along with the
            // colours.
            row[4 * x + 3] = 255;
        }
    }
    drawStrokes(image, 8, QPen(QColor(25, 35, 110), width / 200.0), random);
    return *fromQImage(image, 0);
}

const RgbaImage &picture(int which)
{
    // Both pictures are made at the first call, whichever is asked for, so callers ask before
    // their timed loop.
    static const RgbaImage small = signature(1600, 600);
    static const RgbaImage large = photo(4000, 4000);
    return which == 0 ? small : large;
}

// Each benchmark runs with picture 0 and picture 1. Wall time is measured because the default, the
// main thread's CPU time, would miss work done on other threads.
void args(benchmark::internal::Benchmark *b) { b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime(); }

void pngEncode(benchmark::State &state)
{
    const RgbaImage &image = picture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(png::encode(image));
}
BENCHMARK(pngEncode)->Apply(args);

void qtPngWrite(benchmark::State &state)
{
    const QImage image = toQImage(picture(int(state.range(0))));
    for (auto _ : state) {
        // An empty array for each round makes each write grow its output from nothing.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.write(image);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(qtPngWrite)->Apply(args);

void pngDecode(benchmark::State &state)
{
    // Encoded before the loop, so only decoding is timed; qtPngRead reads bytes made by the same
    // call.
    const QByteArray bytes = png::encode(picture(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(png::decode(bytes));
}
BENCHMARK(pngDecode)->Apply(args);

void qtPngRead(benchmark::State &state)
{
    const QByteArray bytes = png::encode(picture(int(state.range(0))));
    for (auto _ : state) {
        QImage image;
        image.loadFromData(bytes, "png");
        // The same result as the decoder's: straight RGBA.
        benchmark::DoNotOptimize(image.convertToFormat(QImage::Format_RGBA8888));
    }
}
BENCHMARK(qtPngRead)->Apply(args);

void rectifyTo4096(benchmark::State &state)
{
    const RgbaImage &source = picture(1);
    Quad quad;
    // The corners go clockwise from the top left and lie inside the 4000 x 4000 photo. The top
    // edge runs (3779.5, 119.75) and the bottom one (3740, 250); they aren't parallel, so the crop
    // needs a true perspective mapping and not just a skew.
    quad.corners[0] = {120.5, 80.25};
    quad.corners[1] = {3900, 200};
    quad.corners[2] = {3800, 3950};
    quad.corners[3] = {60, 3700};
    for (auto _ : state)
        benchmark::DoNotOptimize(rectify(source, quad, 4096, 4096));
}
BENCHMARK(rectifyTo4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void extractFrom4096(benchmark::State &state)
{
    // Static because the benchmark library may call this function several times while it settles
    // the number of iterations.
    static const RgbaImage crop = photo(4096, 4096);
    for (auto _ : state)
        benchmark::DoNotOptimize(extractSignature(crop));
}
BENCHMARK(extractFrom4096)->Unit(benchmark::kMillisecond)->UseRealTime();

struct SigningInput {
    // 2,000 times 102,400 bytes is 204.8 million.
    QByteArray pdf = velm::bench::makePdfFile(2000, 100 * 1024);
    QHash<QString, QByteArray> images{{"a", png::encode(picture(0))}, {"b", png::encode(signature(800, 300))}};
    // Five placements share two pictures, on pages from the first (0) to the last (1999). The
    // sizes 200 x 75 and 160 x 60 keep the pictures' own 8:3 shape. The names must match the keys
    // of images.
    std::vector<Placement> placements{{"a", 0, 50, 50, 200, 75},
                                      {"b", 10, 60, 60, 160, 60},
                                      {"a", 999, 300, 100, 200, 75},
                                      {"b", 1500, 100, 400, 160, 60},
                                      {"a", 1999, 200, 200, 200, 75}};
};

const SigningInput &signingInput()
{
    // Made once at the first call and shared with copyAndDeflate, so both work on the same bytes.
    static const SigningInput input;
    return input;
}

void signLargeFile(benchmark::State &state)
{
    const SigningInput &input = signingInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(signPdf(input.pdf, input.placements, input.images));
    state.counters["MB"] = double(input.pdf.size()) / 1e6;
}
BENCHMARK(signLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What signing can't avoid: one copy of the bytes and the two pictures' colour and alpha deflated.
void copyAndDeflate(benchmark::State &state)
{
    const SigningInput &input = signingInput();
    std::vector<std::vector<std::uint8_t>> planes;
    // The braced list holds copies of both pictures, which live until the loop ends.
    for (const RgbaImage &image : {picture(0), signature(800, 300)}) {
        std::vector<std::uint8_t> rgb, alpha;
        // Four bytes a pixel are split into three of colour and one of alpha: 1600 x 600 gives
        // planes of 2,880,000 and 960,000 bytes. This happens before the timed loop.
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            rgb.insert(rgb.end(), image.pixels.begin() + std::ptrdiff_t(i), image.pixels.begin() + std::ptrdiff_t(i) + 3);
            alpha.push_back(image.pixels[i + 3]);
        }
        planes.push_back(std::move(rgb));
        planes.push_back(std::move(alpha));
    }
    for (auto _ : state) {
        // This constructor copies the bytes. Plain assignment would only share them, and the floor
        // would lose its copy.
        QByteArray copy(input.pdf.constData(), input.pdf.size());
        benchmark::DoNotOptimize(copy.data());
        for (const auto &plane : planes)
            benchmark::DoNotOptimize(zlib::deflate(plane.data(), std::uint32_t(plane.size())));
    }
}
BENCHMARK(copyAndDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// No application object is made: painting paths into a QImage needs none, though drawing text
// would need a QGuiApplication.
BENCHMARK_MAIN();
