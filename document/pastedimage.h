#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The records that cross between the HTML reader and the editor for images met in pasted or
// imported HTML.
namespace velm::html {

struct PastedImage {
    // The address or the "data:" text of the image.
    QString source;
    std::optional<QString> alt;
    // In CSS pixels.
    std::optional<double> width;
    std::optional<double> height;

    friend bool operator==(const PastedImage &, const PastedImage &) = default;
};

// What becomes of one image: 0 a stored image (node), 1 a link or text (link may be empty),
// 2 nothing.
struct ImageOutcome {
    int kind = 2;
    QJsonObject node;
    QString link;
    QString text;
};

} // namespace velm::html
