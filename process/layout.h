#pragma once

#include "process/model.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <functional>
#include <optional>

// The geometry of a process diagram: a box for every step, an orthogonal route for every
// connection, and the picture's size. Nothing here measures text or paints: callers hand in the
// step sizes through a size function, so the editor's drawing and the SVG export share it.
namespace velm::process::layout {

struct Options {
    Direction direction = Direction::right;
    // The width the picture should fit into.
    double maxWidth = 0;
    // The base length: every spacing that depends on the text size is a multiple of it.
    double unit = 13;
};

// One connection, in the order of Diagram::connections().
struct Edge {
    int from = 0;
    int to = 0;
    // The label box (text plus padding); absent for a connection without label.
    std::optional<QSizeF> labelSize;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

// A step's box size for a step index and a text wrap width.
using SizeFunction = std::function<Size(int step, double wrapWidth)>;

struct Route {
    int from = 0;
    int to = 0;
    // Horizontal and vertical segments only; the arrow head belongs at the last point.
    QList<QPointF> points;
    std::optional<QRectF> label;
    // Runs against the flow, round the outside.
    bool back = false;
};

struct Layout {
    // A diagram asked to flow right may come back down when it does not fit.
    Direction direction = Direction::right;
    bool layered = false;
    double width = 0;
    double height = 0;
    QList<QRectF> boxes;
    QList<Route> routes;
    QList<double> wrapWidths;
    QList<Size> sizes;
};

// How far a shape's connection points lie inside its box.
struct Insets {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
};

// Which edges close a loop (found by a depth-first search in step order) and each step's layer:
// its longest path from a start of the flow once those edges are taken out.
struct Layering {
    QList<bool> back;
    QList<int> rank;
};

// What one caller keeps from one layout to the next while a diagram is edited (the step
// editor's preview, keystroke after keystroke): the last layered layout of each orientation with
// the inputs it was made from. The engine is a pure function of those inputs, so equal inputs
// hand the kept layout back; most keystrokes change no box size.
class LayoutMemory {
public:
    struct Run {
        QList<Size> sizes;
        QStringList shapes;
        QList<Edge> edges;
        Options options;
        Layout layout;
    };
    // The slot of the across (0) or down (1) layered layout.
    std::optional<Run> layered[2];
    // How many layouts were handed back: lets tests see that the memory is used at all.
    int reused = 0;
};

// memory, when given, is read and updated; the result is the same as without it.
Layout compute(const QStringList &shapes, const QList<Edge> &edges, const Options &options,
               const std::optional<QList<double>> &minimumTextWidths, const SizeFunction &size,
               LayoutMemory *memory = nullptr);

Size stepSize(const QString &shape, const QSizeF &textSize, double unit, bool hasText,
              std::optional<double> wrapWidth);
Insets shapeInsets(const QString &shape, double unit);
// The words of a step text, split at spaces, tabs and line feeds between grapheme clusters.
// everyGrapheme asks the boundary finder for every text, also those of plain ASCII: the plain
// form the tests hold the ASCII reading against.
QStringList words(const QString &text, bool everyGrapheme = false);
// A wrapped label's text size grown into its box: (ceil(w) + 4, ceil(h) + 2).
QSizeF labelBox(const QSizeF &textSize);

// floor(x + 0.5): the one rounding every length here uses.
double rounded(double x);
double labelWrapWidth(double unit);
double ioSlant(double unit);
double documentWave(double unit);
double databaseCap(double unit);

// The text wrap width of every step for one direction.
QList<double> wrapWidths(const QStringList &shapes, const QList<Edge> &edges, const Options &options,
                         Direction direction, const std::optional<QList<double>> &minimumTextWidths);
Layering layering(int stepCount, const QList<Edge> &edges);
// Drops repeated points and the middle point of three in one line.
QList<QPointF> simplify(const QList<QPointF> &points);
// Moves everything so that every label keeps 2 pixels from the top and left, and sizes the
// picture to hold the labels with the same margin on the right and at the bottom.
Layout withMargins(Layout layout);

} // namespace velm::process::layout
