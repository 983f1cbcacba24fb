/*
 * Turns a paper's page sizes, template and line spacing into the names and numbers of a Notability
 * layout. The first page speaks for the whole note: its size, template and spacing win over the
 * paper's own settings, which fill in where it has none. Pages are then stacked top to bottom,
 * each scaled to one shared width. The style text is built from the chosen template and spacing.
 */
#include "notability/layout.h"

#include "notability/import.h"
#include "paper/model/papers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace velm::notability {

Layout layoutOf(const velm::paper::Paper &paper)
{
    QSizeF nominal = velm::paper::pageSizeNamed(paper.size.value_or(QString()));
    const velm::paper::PaperPage *first = paper.pages.empty() ? nullptr : &paper.pages.front();
    if (first)
        nominal = first->size;
    const double w = nominal.width();
    const double h = nominal.height();

    Layout layout;
    // The nearest named size, either way round; of two equally near, the earlier.
    QString size = QStringLiteral("a4");
    // The distance adds the gap between the long sides to the gap between the short sides, so a
    // turned page matches the same name. Starting at infinity lets the first entry replace the
    // "a4" default.
    double best = std::numeric_limits<double>::infinity();
    for (const PaperSize &known : paperSizes) {
        const double distance = std::fabs(known.height - std::max(w, h)) + std::fabs(known.width - std::min(w, h));
        if (distance < best) {
            best = distance;
            size = QString::fromLatin1(known.name);
        }
    }
    layout.paperSize = size;

    QString templateName = QStringLiteral("blank");
    if (first && first->templateName)
        templateName = *first->templateName;
    else if (paper.templateName)
        templateName = *paper.templateName;

    double spacing = 0;
    if (first && first->spacing) {
        spacing = *first->spacing;
    } else {
        spacing = templateName == QLatin1String("ruled") ? 24 : 20;
        if (paper.spacing)
            spacing = *paper.spacing;
    }

    // A square page counts as portrait.
    layout.orientation = w > h ? QStringLiteral("landscape") : QStringLiteral("portrait");
    layout.paperStyle = paperStyleText(templateName, spacing);
    layout.legacyStyle = QStringLiteral("Legacy:13");

    double total = 0;
    layout.pageOffsets.reserve(paper.pages.size());
    layout.pageScales.reserve(paper.pages.size());
    for (const velm::paper::PaperPage &page : paper.pages) {
        // The running total is stored before this page's height is added, so the first page starts
        // at 0. A first page of 612 x 792 has scale 593.33 / 612 = 0.9695, which puts the second
        // at about 767.84.
        layout.pageOffsets.push_back(total);
        // The floor of 1.0 keeps a page of zero width from dividing by zero.
        const double scale = kDocumentPageWidth / std::max(page.size.width(), 1.0);
        layout.pageScales.push_back(scale);
        total += scale * page.size.height();
    }
    return layout;
}

QString paperStyleText(const QString &templateName, double spacing)
{
    QString name = QStringLiteral("None");
    if (templateName == QLatin1String("grid") || templateName == QLatin1String("engineering"))
        name = QStringLiteral("Grid");
    else if (templateName == QLatin1String("ruled"))
        name = QStringLiteral("Lines");
    else if (templateName == QLatin1String("dot"))
        name = QStringLiteral("Dots");
    // Points become inches at 72 to the inch, rounded to seven decimals: 24 gives 0.3333333 and 20
    // gives 0.2777778.
    const double inches = name == QLatin1String("None") ? 0 : std::round(spacing / 72 * 10'000'000) / 10'000'000;
    return name + QStringLiteral(":false:true:") + decimalText(inches);
}

QString decimalText(double value)
{
    char buffer[64];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the length comes from the returned end pointer.
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // The tests for "n" and "i" leave nan and inf alone, and the one for "e" leaves exponents
    // alone; 1 becomes "1.0".
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace velm::notability
