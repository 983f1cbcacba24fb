#pragma once

#include "paper/model/paper.h"

#include <QString>
#include <optional>
#include <vector>

// Where a Paper Note's pages land in a Notability note: one vertical strip, every page scaled to
// the document's page width, and the paper described by a size name, an orientation and a line
// style. Everything that converts page content for the export goes through a page's placement.
namespace velm::notability {

// Document units per page width, whatever the page's size.
inline constexpr double kDocumentPageWidth = 593.3302612304688;

struct Layout {
    std::optional<QString> paperSize;
    std::optional<QString> orientation;
    std::optional<QString> paperStyle;
    std::optional<QString> legacyStyle;
    // Per page: its top edge in document units, and document units per page point. A page point
    // (x, y) lands at (x * scale, y * scale + offset).
    std::vector<double> pageOffsets;
    std::vector<double> pageScales;
};

Layout layoutOf(const velm::paper::Paper &paper);
// Such as "Lines:false:true:0.3333333": the line kind and the spacing in inches.
QString paperStyleText(const QString &templateName, double spacing);
// The shortest text that reads back as the same double, with ".0" when it would read as an integer.
QString decimalText(double value);

} // namespace velm::notability
