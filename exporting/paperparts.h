#pragma once

#include "document/inkcodec.h"
#include "document/node.h"
#include "exporting/htmlpage.h"

#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <optional>

// The pieces of the Paper Note page writer: number texts, the page objects as SVG, text boxes as
// positioned HTML, and the page's own paper and ruling. Internal to this library: callers use
// htmlnote.h. None of them throws or fails; unusable attributes take their defaults.
namespace velm::html::detail {

// "#" and six hexadecimal digits, the only colour text that reaches the markup.
bool isHexColor(const QString &text);

// At most decimals digits after the point, halves rounded up, no trailing zeros, no exponent;
// NaN gives "0" and magnitudes are clamped to 9e15 units of the last digit.
QString formatNumber(double value, int decimals);
QString pointText(QPointF point);
// " transform=\"matrix(...)\"" for an "m" of six elements, else empty.
QString transformAttribute(const QJsonValue &m);

std::optional<velm::paper::Points> strokePoints(const QJsonObject &attrs, const PageOptions &options);
QString inkStrokeSvg(const QJsonObject &attrs, const PageOptions &options);
QString shapeSvg(const QJsonObject &attrs);
QString arrowHead(QPointF from, QPointF tip, double width);
QString imageSvg(const QJsonObject &attrs, const PageOptions &options);
QString textBoxHtml(const velm::doc::Node &textBox);

QString paperColor(const QJsonValue &tint);
QString pageFill(const QJsonObject &pageAttrs);
QString templateSvg(const QJsonObject &pageAttrs, const QJsonObject &paperAttrs, int pageNumber);
QString paperPageSvg(const velm::doc::Node &page, int pageNumber, const velm::doc::Node &paper,
                     const PageOptions &options);

// The page sheet and the print sheet of Paper Note pages.
const QString &paperPageCss();
const QString &paperPrintCss();

} // namespace velm::html::detail
