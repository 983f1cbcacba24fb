#pragma once

// What the picture tests read back from the files a sequence saved: the folder's PNG names and a
// picture's mean grey and share of green pixels.
#include <QDir>
#include <QImage>
#include <QStringList>

namespace velm::testing {

inline QStringList pngFiles(const QString &folder)
{
    QStringList names = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
    names.sort();
    return names;
}

// Mean grey of every pixel, 0 to 255; -1 for a picture that doesn't load.
inline double meanGrey(const QString &path)
{
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return -1;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(line[x]);
    }
    return sum / (double(image.width()) * image.height());
}

// The share of pixels whose green is above both their red and their blue.
inline double greenShare(const QString &path)
{
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return 0;
    qint64 green = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            green += qGreen(line[x]) > qRed(line[x]) && qGreen(line[x]) > qBlue(line[x]) ? 1 : 0;
    }
    return double(green) / (double(image.width()) * image.height());
}

} // namespace velm::testing
