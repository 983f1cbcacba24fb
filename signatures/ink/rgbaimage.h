#pragma once

// The one picture type of the signature code: 8-bit straight-alpha RGBA in sRGB, independent of
// Qt's image classes, with its conversions to and from QImage and the perspective crop that turns
// the four corners a user marks around a photographed signature into an upright picture.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QImage;

namespace velm::ink {

struct RgbaImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels; // R, G, B, A per pixel, rows from the top

    static constexpr std::int64_t maxPixels = std::int64_t(1) << 40;

    // Nothing unless the sides are at least 1, the pixel count is within maxPixels and the bytes
    // are exactly width x height x 4.
    static std::optional<RgbaImage> make(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> pixels);

    // A default-constructed image stands for "no image".
    bool isNull() const { return width <= 0 || height <= 0; }
};

// Pictures larger than this are refused on the way in.
constexpr std::int64_t maxImportPixels = 64000000;

// `longestSide` of 0 or less keeps the size. Nothing for a null picture, one beyond
// maxImportPixels or one Qt can't convert.
std::optional<RgbaImage> fromQImage(const QImage &image, std::int32_t longestSide);
// RGBA8888 tagged sRGB; null when Qt can't allocate it.
QImage toQImage(const RgbaImage &image);

struct Point {
    double x = 0;
    double y = 0;
};

// Top-left, top-right, bottom-right, bottom-left as seen on screen; (0, 0) is the top-left corner
// of the top-left pixel.
struct Quad {
    Point corners[4];
};

// Plain value, thrown by value.
struct CropError {
    enum class Kind : std::int32_t { degenerate = 0, crossed = 1, badSize = 2 };
    Kind kind = Kind::degenerate;
};

constexpr std::int32_t maxCropSide = 4096;

// True when the corners turn the same way (clockwise on screen) at each corner, none of them in line.
bool isConvexQuad(const Quad &quad);

// The eight coefficients of the map from the unit square onto the quad: X = (a u + b v + c) / (g u +
// h v + 1), Y = (d u + e v + f) / (g u + h v + 1). Throws CropError (degenerate).
std::array<double, 8> squareToQuad(const Quad &quad);

// The upright picture inside the quad, sized from its edges (at most 4096 on the longer side)
// unless a width or height is given. Throws CropError before allocating anything.
RgbaImage rectify(const RgbaImage &source, const Quad &quad, std::optional<std::int32_t> width = std::nullopt,
                  std::optional<std::int32_t> height = std::nullopt);

} // namespace velm::ink
