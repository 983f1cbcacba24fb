#pragma once

// Separates a photographed signature from its paper: the paper's brightness is estimated locally,
// each spot is measured by how much darker it is, a threshold comes from the picture's own
// statistics, specks are dropped, and the result is one ink colour with the shape in its alpha,
// cropped to the ink. All work happens on a grid of at most 2000 cells along the longer side, so
// the thresholds hardly depend on the photo's resolution.

#include "signatures/ink/rgbaimage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velm::ink {

using Plane = std::vector<std::uint8_t>;

struct InkPlanes {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t scale = 1; // source pixels per cell along each axis
    Plane red;
    Plane green;
    Plane blue;
};

struct InkColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

struct InkMask {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t scale = 1;
    Plane alpha; // ink opacity per cell, 0 for paper
    std::int32_t threshold = 0;
    std::int32_t strong = 0;
    InkColor color;
};

struct SourceRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct ExtractedSignature {
    RgbaImage image;
    InkColor color;
    SourceRect sourceRect; // in the source picture's pixels
};

// Plain value, thrown by value; the capture dialog explains each kind.
struct InkFailure {
    enum class Kind : std::int32_t { noInk = 0, tooDark = 1, tooFaint = 2 };
    Kind kind = Kind::noInk;
};

constexpr std::int32_t maxGridSide = 2000;
constexpr std::int32_t maxSignatureWidth = 1600;

// Throw InkFailure.
ExtractedSignature extractSignature(const RgbaImage &image);
InkMask extractInk(const RgbaImage &image);
ExtractedSignature cropToInk(const InkMask &mask, const RgbaImage &image);

InkPlanes makeInkPlanes(const RgbaImage &image);
// Square maximum (or minimum) filter over the cells within `radius`, the window cut at the edges.
Plane rankFilter(const Plane &plane, std::int32_t width, std::int32_t height, std::int32_t radius, bool maximum);
// Square mean filter, rounding half up, the window cut at the edges.
Plane boxBlur(const Plane &plane, std::int32_t width, std::int32_t height, std::int32_t radius);
std::int32_t otsuThreshold(const std::array<std::int64_t, 256> &histogram, std::int32_t lowest);
// Clears every 8-connected region of non-zero cells smaller than `minimum`.
void removeSmallComponents(Plane &mask, std::int32_t width, std::int32_t height, std::int64_t minimum);
// Area averaging to the new size, along rows first.
Plane resamplePlane(const Plane &plane, std::int32_t width, std::int32_t height, std::int32_t newWidth,
                    std::int32_t newHeight);

} // namespace velm::ink
