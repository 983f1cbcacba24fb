#pragma once

#include "process/model.h"

#include <QList>
#include <QPair>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

// Process diagrams as standalone SVG pictures for exported pages: laid out with built-in
// Helvetica metrics, so the picture is the same on every machine and needs no font engine.
namespace velm::process::svg {

struct Drawing {
    // The whole SVG element.
    QString svg;
    // Scaled to at most 680 wide, the picture is taller than 960.
    bool tall = false;
};

// The diagram, normalised by the caller, as one SVG element.
Drawing drawing(const Diagram &diagram);

// How the picture's text is put together. oneBuffer writes every element straight into one
// string and wraps each distinct way label and measures each distinct word once; plain builds a
// string for every attribute and number, escapes every text and measures everything anew: the
// first form of the writer, kept for the tests to hold the one-buffer bytes against. Both take
// the shapes' path data from the same writers, which the path tests hold to the first texts.
enum class Writing { oneBuffer, plain };
Drawing drawing(const Diagram &diagram, Writing writing);

// Scaled down to at most 680 wide, a picture of this size is taller than 960.
bool isTall(double width, double height);

// Measuring and wrapping as the picture does it; exposed for checking against the font metrics.
struct WrappedText {
    QStringList lines;
    double width = 0;
    double height = 0;
};
// The advance of the text at the font size, rounded up to a whole pixel.
int textWidth(const QString &text, int fontSize);
// Greedy wrapping by words within the width (none: one line per paragraph); a word too long for
// the width is cut where it still fits.
WrappedText wrapText(const QString &text, std::optional<double> maxWidth, int fontSize);
// oneBuffer keeps every line as a range of the text's code points; plain makes a list of code
// points for every paragraph, word and line, as wrapping was first written.
WrappedText wrapText(const QString &text, std::optional<double> maxWidth, int fontSize, Writing writing);
// One decimal at most, no exponent and no trailing ".0".
QString number(double value);

// Path data of the picture's parts, in SVG user units.
struct StepOutline {
    QString outline;
    // The second figure drawn without fill: subprocess bars, the database's rim.
    std::optional<QString> inner;
};
// The step's figure inside the box inset by half the stroke width.
StepOutline stepOutline(const QString &shape, const QRectF &box, double unit, double strokeWidth);
QString roundedRect(const QRectF &box, double radius);
// The plus, cross or circle of a gate; nothing for other shapes.
std::optional<QString> gateMark(const QString &shape, double cx, double cy, double size);
// The small arrow out of the top right corner of a step with a linked note.
QString noteMark(const QString &shape, const QRectF &box, double unit);
// The part of the box the step's text is centred in.
QRectF textArea(const QString &shape, const QRectF &box, double unit);
// A route's line, kept off both ends, and its arrowhead.
QPair<QString, QString> connectorPaths(const QList<QPointF> &points);

} // namespace velm::process::svg
