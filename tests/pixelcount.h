#pragma once

// How many pixels of a picture (a grab, a page drawn from a PDF) are about a colour, for tests
// that look for what was drawn.

#include <QColor>
#include <QImage>

#include <cstdlib>

namespace velm::testing {

// Each channel within tolerance of the colour's.
inline int pixelsLike(const QImage &picture, const QColor &colour, int tolerance = 30)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += std::abs(qRed(line[x]) - colour.red()) < tolerance &&
                     std::abs(qGreen(line[x]) - colour.green()) < tolerance &&
                     std::abs(qBlue(line[x]) - colour.blue()) < tolerance;
    }
    return count;
}

} // namespace velm::testing
