/*
 * Mirrors the luma of each pixel on a copy, with one loop over four-byte pixels serving both
 * overloads and leaving the fourth byte alone.
 */
#include "signatures/ink/darkvariant.h"

namespace velm::ink {

namespace {

// Integer arithmetic in thousandths keeps the result the same on every machine.
uchar mirrored(int channel, int twiceLuma)
{
    const int v = 255000 + 1000 * channel - twiceLuma;
    if (v <= 0)
        return 0;
    if (v >= 255000)
        return 255;
    return static_cast<uchar>((v + 500) / 1000);
}

void mirrorPixels(uchar *pixel, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, pixel += 4) {
        const int r = pixel[0], g = pixel[1], b = pixel[2];
        // The weights add up to 2000, giving twice the luma in thousandths: 200, 0, 0 yields 85200
        // and becomes 255, 170, 170, the red being cut off at 255.
        const int twiceLuma = 426 * r + 1430 * g + 144 * b;
        pixel[0] = mirrored(r, twiceLuma);
        pixel[1] = mirrored(g, twiceLuma);
        pixel[2] = mirrored(b, twiceLuma);
    }
}

} // namespace

QImage darkVariant(const QImage &image)
{
    QImage result = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < result.height(); ++y)
        mirrorPixels(result.scanLine(y), std::size_t(result.width()));
    return result;
}

RgbaImage darkVariant(const RgbaImage &image)
{
    RgbaImage result = image;
    mirrorPixels(result.pixels.data(), result.pixels.size() / 4);
    return result;
}

} // namespace velm::ink
