#pragma once

#include "document/pastedimage.h"

#include <QMap>
#include <QString>
#include <optional>

// Pure helpers for images that arrive as HTML elements. Nothing here fetches or decodes an
// image: the address is only read and kept. Safe from any thread.
namespace velm::webimages {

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
