#pragma once

#include "document/pastedimage.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

// Pure helpers shared by every road on which a web image enters a note: recognising image bytes,
// naming a downloaded picture, decoding "data:" addresses and reading HTML image elements.
// Nothing here fetches anything, keeps state or throws. Safe from any thread.
namespace velm::webimages {

// The image formats accepted from the web. The numbers travel in download results.
enum class ImageKind : int { png = 0, jpeg = 1, gif = 2, webp = 3, heic = 4 };

// An image carried inside a "data:" address.
struct DataImage {
    QByteArray bytes;
    ImageKind kind = ImageKind::png;
};

// The kind of image the first bytes announce; nothing when they are not one of the kinds.
std::optional<ImageKind> sniffImageKind(const QByteArray &bytes);

// The file name a picture downloaded from url is stored under: the last path segment, decoded,
// without its extension ("Picture" when nothing is left), at most 100 characters, followed by
// the extension of the kind.
QString imageFileName(const QString &url, ImageKind kind);

// The image inside a "data:image/..." address, base64 or percent-encoded; nothing for anything
// else, for bytes that are not one of the kinds, and for more than 25 MiB.
std::optional<DataImage> decodeDataUrl(const QString &text);

// Seconds to wait before the next try of a download that failed in a way waiting may cure,
// given the attempts made so far including the failed one.
int retryDelaySeconds(int attempts);

// The image an HTML img element describes: its source ("src", else the last "srcset"
// candidate), alternative text ("alt", else "title") and size in CSS pixels. Nothing for an
// element without a usable source or for one- and two-pixel images (tracking pixels).
std::optional<velm::html::PastedImage> imageFromElement(const QMap<QString, QString> &attributes);

// A pixel length from an attribute or style value ("100px", "12.5"): the digits and dots read as
// one number, at most 10,000; nothing unless it is above 0.
std::optional<double> pixelLength(const QString &text);

// What stands in for an image that is not stored: a link to a web address the link cleaner
// accepts, reading the alternative text or else the address; else the alternative text alone;
// else nothing.
velm::html::ImageOutcome remoteImageUrl(const velm::html::PastedImage &image);

} // namespace velm::webimages
