#pragma once

#include "signatures/ink/rgbaimage.h"

#include <QImage>

namespace velm::ink {

// A copy for dark backgrounds: each pixel's luma is mirrored (Y becomes 255 - Y) while its
// channels keep their distance from the luma, so dark ink on white becomes light ink of the
// same hue. Alpha is kept; the result is RGBA8888.
QImage darkVariant(const QImage &image);
RgbaImage darkVariant(const RgbaImage &image);

} // namespace velm::ink
