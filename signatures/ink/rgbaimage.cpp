/*
 * Converts pictures between QImage and a plain RGBA byte buffer, and cuts a four-cornered area out
 * of a picture as an upright rectangle. The crop checks the corners, works out an output size and
 * asks squareToQuad for the map from the unit square to the marked corners. It then goes through
 * the output pixels and looks up where each one comes from in the source, so the result has no
 * holes. Large crops are split into row bands that threads fill in one shared buffer. Both paths
 * that produce an RgbaImage hand their buffer to RgbaImage::make, which ties the sides to the byte
 * count.
 */
#include "signatures/ink/rgbaimage.h"

#include <QColorSpace>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace velm::ink {

std::optional<RgbaImage> RgbaImage::make(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> pixels)
{
    if (width < 1 || height < 1)
        return std::nullopt;
    // Widened before the multiplication: 100000 x 100000 is ten thousand million, which doesn't
    // fit 32 bits.
    const std::int64_t count = std::int64_t(width) * height;
    // The limit is tested first, so the count is at most 2^40 when it is multiplied by 4.
    if (count > maxPixels || std::uint64_t(count) * 4 != pixels.size())
        return std::nullopt;
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return image;
}

namespace {

// The floor of 1 keeps thin pictures alive: 1000 x 2 shrunk to a longest side of 100 has a height
// of 0.2, which rounds to 0 and becomes 1.
std::int64_t roundedSide(double value)
{
    const double rounded = std::round(value); // half away from zero
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(rounded));
}

} // namespace

std::optional<RgbaImage> fromQImage(const QImage &image, std::int32_t longestSide)
{
    if (image.isNull())
        return std::nullopt;
    std::int64_t width = image.width();
    std::int64_t height = image.height();
    const std::int64_t longer = std::max(width, height);
    // Only ever shrinks: 4000 x 3000 with a longest side of 1000 gives a factor of 0.25 and 1000 x
    // 750, while a limit of 5000 changes nothing.
    if (longestSide > 0 && longestSide < longer) {
        const double factor = double(longestSide) / double(longer);
        width = roundedSide(double(width) * factor);
        height = roundedSide(double(height) * factor);
    }
    if (width < 1 || height < 1 || width * height > maxImportPixels)
        return std::nullopt;

    QImage copy = image;
    const QColorSpace space = copy.colorSpace();
    // A picture without a valid colour space is taken as sRGB as it stands.
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        copy.convertToColorSpace(QColorSpace::SRgb);
    if (copy.width() != width || copy.height() != height)
        copy = copy.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The format is fixed after scaling, since smooth scaling may hand back another one, such as
    // premultiplied alpha.
    copy = copy.convertToFormat(QImage::Format_RGBA8888);
    // Failed conversions show up as a null picture. Matching sides also keep the row copies below
    // within both buffers.
    if (copy.isNull() || copy.width() != width || copy.height() != height)
        return std::nullopt;

    const std::size_t rowBytes = std::size_t(width) * 4;
    std::vector<std::uint8_t> pixels(rowBytes * std::size_t(height));
    for (int y = 0; y < copy.height(); ++y)
        std::memcpy(pixels.data() + rowBytes * std::size_t(y), copy.constScanLine(y), rowBytes);
    return RgbaImage::make(std::int32_t(width), std::int32_t(height), std::move(pixels));
}

QImage toQImage(const RgbaImage &image)
{
    if (image.isNull())
        return {};
    QImage result(image.width, image.height, QImage::Format_RGBA8888);
    if (result.isNull())
        return {};
    const std::size_t rowBytes = std::size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(result.scanLine(y), image.pixels.data() + rowBytes * std::size_t(y), rowBytes);
    // This only tags the picture; no pixel value changes.
    result.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return result;
}

namespace {

constexpr double maxCoordinate = 10000000.0;
constexpr double inLine = 1e-6;

// Cross product of the two edges that meet at corner k + 1. With y growing downwards it is
// positive for a clockwise turn on screen: (0,0), (1,0), (1,1) gives 1 * 1 - 0 * 0 = 1. Corners in
// line give 0.
double cross(const Quad &quad, int k)
{
    const Point &p = quad.corners[k % 4];
    const Point &q = quad.corners[(k + 1) % 4];
    const Point &r = quad.corners[(k + 2) % 4];
    return (q.x - p.x) * (r.y - q.y) - (q.y - p.y) * (r.x - q.x);
}

double distance(const Point &a, const Point &b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Rounds halves up, so 12.5 becomes 13. The cap is applied before the cast, because casting a
// double that doesn't fit the integer is undefined.
std::int32_t outputSide(double value)
{
    if (!std::isfinite(value))
        return 1;
    const double rounded = std::floor(value + 0.5);
    return rounded < 1 ? 1 : static_cast<std::int32_t>(std::min(rounded, 2147483647.0));
}

[[noreturn]] void fail(CropError::Kind kind) { throw CropError{kind}; }

// Output rows [from, to): each pixel's centre mapped into the source and sampled bilinearly.
void sampleRows(const RgbaImage &source, const std::array<double, 8> &m, std::int32_t outWidth, std::int32_t outHeight,
                std::int32_t from, std::int32_t to, std::uint8_t *pixels)
{
    const double maxX = source.width - 1;
    const double maxY = source.height - 1;
    const std::size_t stride = std::size_t(source.width) * 4;
    const std::uint8_t *src = source.pixels.data();
    std::uint8_t *out = pixels + std::size_t(from) * std::size_t(outWidth) * 4;
    for (std::int32_t j = from; j < to; ++j) {
        // Centres in the unit square: four output columns sit at 0.125, 0.375, 0.625 and 0.875.
        const double v = (j + 0.5) / outHeight;
        for (std::int32_t i = 0; i < outWidth; ++i, out += 4) {
            const double u = (i + 0.5) / outWidth;
            const double den = m[6] * u + m[7] * v + 1;
            // The map yields positions measured from the picture's edge. Taking off 0.5 turns them
            // into pixel indices, so position 0.5, the centre of the first pixel, becomes index 0.
            double sx = (m[0] * u + m[1] * v + m[2]) / den - 0.5;
            double sy = (m[3] * u + m[4] * v + m[5]) / den - 0.5;
            // NaN passes through clamp and can't be cast to an integer, so it is caught first.
            // Positions outside the source repeat its edge pixels.
            sx = std::isnan(sx) ? 0 : std::clamp(sx, 0.0, maxX);
            sy = std::isnan(sy) ? 0 : std::clamp(sy, 0.0, maxY);
            const std::int64_t x0 = static_cast<std::int64_t>(sx);
            const std::int64_t y0 = static_cast<std::int64_t>(sy);
            const double fx = sx - double(x0);
            const double fy = sy - double(y0);
            // In the last column the right neighbour is the pixel itself, which keeps the read
            // inside the row.
            const std::int64_t x1 = std::min<std::int64_t>(x0 + 1, source.width - 1);
            const std::int64_t y1 = std::min<std::int64_t>(y0 + 1, source.height - 1);
            const std::uint8_t *p00 = src + std::size_t(y0) * stride + std::size_t(x0) * 4;
            const std::uint8_t *p01 = src + std::size_t(y0) * stride + std::size_t(x1) * 4;
            const std::uint8_t *p10 = src + std::size_t(y1) * stride + std::size_t(x0) * 4;
            const std::uint8_t *p11 = src + std::size_t(y1) * stride + std::size_t(x1) * 4;
            for (int k = 0; k < 4; ++k) {
                const double top = p00[k] + (p01[k] - p00[k]) * fx;
                const double bottom = p10[k] + (p11[k] - p10[k]) * fx;
                const double value = std::floor(top + (bottom - top) * fy + 0.5);
                out[k] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
}

} // namespace

bool isConvexQuad(const Quad &quad)
{
    for (int k = 0; k < 4; ++k) {
        // Written as a negation so that a NaN product also fails.
        if (!(cross(quad, k) > inLine))
            return false;
    }
    return true;
}

std::array<double, 8> squareToQuad(const Quad &quad)
{
    const double x0 = quad.corners[0].x, y0 = quad.corners[0].y;
    const double x1 = quad.corners[1].x, y1 = quad.corners[1].y;
    const double x2 = quad.corners[2].x, y2 = quad.corners[2].y;
    const double x3 = quad.corners[3].x, y3 = quad.corners[3].y;
    // Both sums are 0 for a parallelogram; the map then needs no perspective terms and g and h
    // stay 0.
    const double sx = x0 - x1 + x2 - x3;
    const double sy = y0 - y1 + y2 - y3;
    if (std::fabs(sx) < 1e-12 && std::fabs(sy) < 1e-12)
        return {x1 - x0, x3 - x0, x0, y1 - y0, y3 - y0, y0, 0.0, 0.0};
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (!(std::fabs(den) >= 1e-12))
        fail(CropError::Kind::degenerate);
    const double g = (sx * dy2 - sy * dx2) / den;
    const double h = (dx1 * sy - dy1 * sx) / den;
    // Check at u = 1, v = 0: (x1 - x0 + g * x1 + x0) / (g + 1) is x1, the second corner.
    return {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h};
}

RgbaImage rectify(const RgbaImage &source, const Quad &quad, std::optional<std::int32_t> width,
                  std::optional<std::int32_t> height)
{
    for (const Point &corner : quad.corners) {
        // The negated comparison turns away NaN as well as far-off corners.
        if (!(std::fabs(corner.x) <= maxCoordinate) || !(std::fabs(corner.y) <= maxCoordinate))
            fail(CropError::Kind::degenerate);
    }
    for (int k = 0; k < 4; ++k) {
        const double c = cross(quad, k);
        if (std::fabs(c) < inLine)
            fail(CropError::Kind::degenerate);
        // Corners listed anticlockwise end here too, not just edges that cross.
        if (c < 0)
            fail(CropError::Kind::crossed);
    }
    const Point *c = quad.corners;
    // The longer of each pair of opposite edges sets the size, so the side nearer to the camera
    // keeps its detail.
    double w = std::max(distance(c[0], c[1]), distance(c[3], c[2]));
    double h = std::max(distance(c[1], c[2]), distance(c[0], c[3]));
    const double larger = std::max(w, h);
    // Both sides shrink by one factor: 8000 x 2000 becomes 4096 x 1024.
    if (larger > maxCropSide) {
        w *= maxCropSide / larger;
        h *= maxCropSide / larger;
    }
    // A given side replaces only its own value; the other still comes from the edges. Given sides
    // aren't clamped but refused when out of range.
    const std::int32_t outWidth = width.value_or(outputSide(w));
    const std::int32_t outHeight = height.value_or(outputSide(h));
    if (outWidth < 1 || outWidth > maxCropSide || outHeight < 1 || outHeight > maxCropSide)
        fail(CropError::Kind::badSize);
    const std::array<double, 8> m = squareToQuad(quad);
    // Only pictures that were loaded reach here; anything else has nothing to sample.
    if (source.isNull() || source.pixels.size() != std::size_t(source.width) * std::size_t(source.height) * 4)
        fail(CropError::Kind::degenerate);

    std::vector<std::uint8_t> pixels(std::size_t(outWidth) * std::size_t(outHeight) * 4);
    // Rows are independent: large crops are shared out over the cores in bands.
    const std::int64_t work = std::int64_t(outWidth) * outHeight;
    // One thread per full 262144 pixels, up to the core count: 1024 x 1024 asks for 4. The inner
    // max covers hardware_concurrency returning 0 for unknown.
    const int threads = int(std::clamp<std::int64_t>(work / 262144, 1,
                                                     std::max<unsigned>(1, std::thread::hardware_concurrency())));
    if (threads == 1) {
        sampleRows(source, m, outWidth, outHeight, 0, outHeight, pixels.data());
    } else {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // Neighbouring bands share their bound, so no row is missed or done twice: 10 rows
            // over 3 threads give 0-3, 3-6 and 6-10.
            const std::int32_t from = std::int32_t(std::int64_t(outHeight) * t / threads);
            const std::int32_t to = std::int32_t(std::int64_t(outHeight) * (t + 1) / threads);
            workers.emplace_back([&, from, to] { sampleRows(source, m, outWidth, outHeight, from, to, pixels.data()); });
        }
        for (std::thread &worker : workers)
            worker.join();
    }
    // The sides were checked and the buffer sized from them, so make has a value to return here.
    return *RgbaImage::make(outWidth, outHeight, std::move(pixels));
}

} // namespace velm::ink
