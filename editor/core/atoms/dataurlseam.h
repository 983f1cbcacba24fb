#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Images carried inside "data:" addresses.
namespace velm::webimages {

struct DataImage {
    QByteArray bytes;
};

// The image bytes of a data address; nothing when it holds no image that can be read.
std::optional<DataImage> decodeDataUrl(const QString &source);

} // namespace velm::webimages
