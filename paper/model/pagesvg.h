#pragma once

#include "document/node.h"
#include "paper/model/brushes.h"
#include "paper/model/paper.h"
#include "paper/model/templates.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

// A Paper Note page as a self-contained SVG text for the HTML export, with its text boxes as
// XHTML. The SVG goes into pages other people open, so every text taken from the document
// passes through escapeXml and every number through svgNumber (no exponent, never NaN). Pure
// functions of their arguments and the context's hooks.
namespace velm::paper {

struct SvgContext {
    std::function<std::optional<QByteArray>(const QString &resourceId, qint64 entry)> chunkReader;
    std::function<double(const PaperTextBox &)> textHeight;
    // The link written for a picture; "resources/<id>" when empty.
    std::function<QString(const QString &resourceId)> pictureHref;
    // The inner HTML of a text box; textBoxHtml when empty.
    std::function<QString(const PaperTextBox &)> textBoxHtml;
};

QString pageSvg(const PaperPage &page, const SvgContext &context);
// The same text as UTF-8, added to the end of out.
void appendPageSvg(QByteArray &out, const PaperPage &page, const SvgContext &context);
QString objectSvg(const PaperObject &object, const SvgContext &context);
// The dots of a page's template as one pattern and the rectangle it fills: one line, whatever
// the number of dots.
QString dotPatternSvg(const QString &pageId, const DotLattice &lattice);
QString shapePathData(const PaperShape &shape);
// Empty when the tip and the point it comes from coincide.
QString arrowHeadPath(const PaperShape &shape, QPointF tip, QPointF from);
QString pathData(const std::vector<double> &points, bool closed);
// The same text as UTF-8, added to the end of out: the form the strokes' outlines are written in.
void appendPathData(QByteArray &out, const std::vector<double> &points, bool closed);
QString svgMatrix(const Affine &m, double e, double f);
QString boxTransform(double x, double y, const std::optional<Affine> &m);
QString textBoxHtml(const PaperTextBox &box);
QString runHtml(const velm::doc::Node &node);
// Replaces ", &, < and >, and any code unit XML does not allow by U+FFFD.
QString escapeXml(const QString &text);
// Rounded half up to the scale (100 or 1,000,000), trailing zeros dropped; non-finite gives 0.
QString svgNumber(double value, qint64 scale = 100, int digits = 2);

} // namespace velm::paper
