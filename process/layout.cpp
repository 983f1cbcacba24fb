/*
 * Turns step shapes, edges and a measuring callback into placed boxes, routes and a picture size.
 * compute() resolves the shapes, derives wrap widths, has the callback size the steps at those
 * widths, and then chooses an engine: rows for a plain chain flowing right, the layered engine
 * across when that fits the width, and the layered engine down otherwise. Sizes depend on wrap
 * widths and, flowing down, wrap widths depend on the ranks from layering(), so this order is
 * fixed. Edges refer to steps by index, so the lists have to keep one order throughout.
 */
#include "process/layout.h"

#include "process/layoutengines.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace velm::process::layout {

double rounded(double x)
{
    return std::floor(x + 0.5);
}

double labelWrapWidth(double unit)
{
    return rounded(10 * unit);
}

double ioSlant(double unit)
{
    return rounded(0.8 * unit);
}

double documentWave(double unit)
{
    return rounded(0.35 * unit);
}

double databaseCap(double unit)
{
    return rounded(0.6 * unit);
}

QSizeF labelBox(const QSizeF &textSize)
{
    return QSizeF(std::ceil(textSize.width()) + 4, std::ceil(textSize.height()) + 2);
}

Insets shapeInsets(const QString &shape, double unit)
{
    const QString effective = effectiveShape(shape);
    Insets insets;
    if (effective == QLatin1String("inputOutput")) {
        // Half way up, a slanted side lies half the slant inside the box, which is where a route
        // at mid-height meets it.
        insets.left = insets.right = ioSlant(unit) * 0.5;
    } else if (effective == QLatin1String("document")) {
        insets.bottom = documentWave(unit);
    }
    return insets;
}

Size stepSize(const QString &shape, const QSizeF &textSize, double unit, bool hasText,
              std::optional<double> wrapWidth)
{
    const QString effective = effectiveShape(shape);
    const double u = unit;
    const double tw = std::ceil(textSize.width());
    const double th = std::ceil(textSize.height());
    const double pad = rounded(1.1 * u);
    const double inner = tw + 2 * pad;

    if (isGate(effective) && !hasText) {
        const double side = rounded(2.6 * u);
        return {side, side};
    }
    if (isBranch(effective)) {
        const double h = th + (isGate(effective) ? rounded(1.2 * u) : 0);
        // wrapWidths() gives a branch only 0.6 of its width, so dividing by 0.6 recovers the full
        // one; without a wrap width, 15 units stand in.
        const double hint = wrapWidth ? std::ceil(*wrapWidth / 0.6) : 15 * u;
        double width = std::max(2 * u + inner, 2 * pad + hint);
        // A text area of inner by h fits a diamond when inner / width + h / height is at most 1.
        // At width = inner + 2h the height needed is exactly half the width, so going wider only
        // grows the box. At unit 13, a 100 by 20 text in a branch that is no gate, without wrap
        // width, has inner 128; 223 is cut to 168, and the height becomes 84.
        width = std::min(width, 2 * h + inner);
        width = std::ceil(std::max(width, 5 * u));
        double height = std::max(width * 0.5, 2.4 * u);
        // Solves the fit for the height. Width can equal inner when h is 0, and the test keeps
        // that from dividing by zero.
        if (width > inner)
            height = std::max(height, width * h / (width - inner));
        return {width, std::ceil(height)};
    }

    double height = std::max(th + 2 * rounded(0.55 * u), 2.2 * u);
    const double plain = std::max(inner, 4 * u);
    double width = plain;
    if (effective == QLatin1String("start") || effective == QLatin1String("end")) {
        width = std::max(inner + rounded(0.6 * u), 4.5 * u);
    } else if (effective == QLatin1String("subprocess")) {
        width = plain + 2 * rounded(0.5 * u);
    } else if (effective == QLatin1String("inputOutput")) {
        width = plain + ioSlant(u);
    } else if (effective == QLatin1String("document")) {
        height += documentWave(u);
    } else if (effective == QLatin1String("database")) {
        height += databaseCap(u);
    } else if (effective == QLatin1String("delay")) {
        width = plain + rounded(0.6 * u);
    }
    return {std::ceil(width), std::ceil(height)};
}

QStringList words(const QString &text, bool everyGrapheme)
{
    QStringList result;
    // In printable ASCII, tabs and line feeds every code unit is a grapheme of its own, so the
    // words are the runs between separators, without asking the boundary finder for each one.
    const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    // A carriage return fails this test: with a following line feed it forms one grapheme, which
    // the finder path keeps inside the word, while this path would split there. Empty text passes
    // and yields an empty list.
    const bool plainAscii = !everyGrapheme && std::all_of(units, units + size, [](char16_t c) {
        return (c >= 0x20 && c <= 0x7e) || c == u'\t' || c == u'\n';
    });
    if (plainAscii) {
        qsizetype start = 0;
        // Runs one past the end so that the last word is closed like the others; testing i < size
        // first keeps units[size] from being looked at.
        for (qsizetype i = 0; i <= size; ++i) {
            if (i < size && units[i] != u' ' && units[i] != u'\t' && units[i] != u'\n')
                continue;
            if (i > start)
                result.append(text.mid(start, i - start));
            start = i + 1;
        }
        return result;
    }
    QString current;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary; taking the rest of the text then
        // keeps the loop moving forward.
        if (end <= start)
            end = text.size();
        const QStringView cluster = QStringView(text).mid(start, end - start);
        if (cluster == u" " || cluster == u"\t" || cluster == u"\n") {
            if (!current.isEmpty())
                result.append(current);
            current.clear();
        } else {
            current += cluster;
        }
        start = end;
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

// Both ends of an edge must be valid step indexes, as they subscript the lists directly.
Layering layering(int stepCount, const QList<Edge> &edges)
{
    Layering result;
    result.back.fill(false, edges.size());
    result.rank.fill(0, stepCount);
    std::vector<std::vector<int>> out(size_t(std::max(stepCount, 0)));
    for (int e = 0; e < edges.size(); ++e) {
        out[size_t(edges[e].from)].push_back(e);
        if (edges[e].from == edges[e].to)
            result.back[e] = true;
    }

    // Iterative depth-first search: diagrams come from users and a long chain must not
    // exhaust the stack.
    std::vector<bool> visited(size_t(stepCount), false);
    // visited alone cannot tell a loop from a join: an edge to a step still on the stack closes a
    // loop, while one to a finished step only meets another path, as 2-3 does in 0-1-3 and 0-2-3.
    std::vector<bool> onStack(size_t(stepCount), false);
    std::vector<int> finished;
    for (int root = 0; root < stepCount; ++root) {
        if (visited[size_t(root)])
            continue;
        std::vector<std::pair<int, size_t>> stack{{root, 0}};
        visited[size_t(root)] = onStack[size_t(root)] = true;
        while (!stack.empty()) {
            // step and next refer into the stack's last element, so next is advanced before
            // push_back, which may move the elements and leave both dangling; neither is used
            // after it.
            auto &[step, next] = stack.back();
            if (next < out[size_t(step)].size()) {
                const int e = out[size_t(step)][next++];
                const int target = edges[e].to;
                if (target == step)
                    continue;
                if (!visited[size_t(target)]) {
                    visited[size_t(target)] = onStack[size_t(target)] = true;
                    stack.push_back({target, 0});
                } else if (onStack[size_t(target)]) {
                    result.back[e] = true;
                }
            } else {
                onStack[size_t(step)] = false;
                finished.push_back(step);
                stack.pop_back();
            }
        }
    }

    // Without the back edges, reverse finishing order puts every step before its successors, so
    // its rank is final when it is passed on. For edges 0-1, 1-2, 0-2 and 2-0 the steps finish as
    // 2, 1, 0 with 2-0 marked back; step 0 first gives step 2 rank 1, then step 1 raises it to 2.
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        for (int e : out[size_t(*it)]) {
            if (!result.back[e])
                result.rank[edges[e].to] = std::max(result.rank[edges[e].to], result.rank[*it] + 1);
        }
    }
    return result;
}

// isBranch() gets the shapes as they are, so hand in effective shapes, as compute() does.
QList<double> wrapWidths(const QStringList &shapes, const QList<Edge> &edges, const Options &options,
                         Direction direction, const std::optional<QList<double>> &minimumTextWidths)
{
    const double u = options.unit;
    const double usable = std::max(options.maxWidth - 4, 80.0);
    const double pad = rounded(1.1 * u);
    const double cap = std::max(std::min(usable - 2 * pad, 15 * u), 40.0);

    QList<double> widths(shapes.size(), cap);
    if (direction == Direction::down) {
        const Layering layers = layering(int(shapes.size()), edges);
        QHash<int, int> perRank;
        for (int rank : layers.rank)
            ++perRank[rank];
        for (int i = 0; i < shapes.size(); ++i) {
            // Step i is counted in its own rank, so k is at least 1. With maxWidth 700 and unit
            // 13, usable is 696, pad 14 and cap 195; four steps in a rank get 159 each after three
            // gaps of 20, which leaves 131 for the text.
            const double k = perRank.value(layers.rank[i]);
            widths[i] = std::max(std::min((usable - (k - 1) * 20) / k - 2 * pad, cap), 4 * u);
        }
    }
    for (int i = 0; i < shapes.size(); ++i) {
        const bool branch = isBranch(shapes[i]);
        double w = widths[i];
        // A diamond is widest only at its middle, so a branch gets less room for text: 131 becomes
        // 78.6, floored to 78 below.
        if (branch)
            w = 0.6 * w;
        // The minimum can widen a step past its share of the rank but not past the limit: a branch
        // at 78.6 with a minimum of 90 gets 90, as its limit is 117.
        if (minimumTextWidths && i < minimumTextWidths->size()) {
            const double limit = branch ? cap * 0.6 : cap;
            w = std::max(w, std::min(limit, std::ceil(minimumTextWidths->at(i))));
        }
        widths[i] = std::floor(w);
    }
    return widths;
}

QList<QPointF> simplify(const QList<QPointF> &points)
{
    QList<QPointF> kept;
    kept.reserve(points.size());
    for (const QPointF &point : points) {
        if (!kept.isEmpty() && kept.last() == point)
            continue;
        if (kept.size() >= 2) {
            const QPointF &a = kept[kept.size() - 2];
            const QPointF &b = kept.last();
            if ((a.x() == b.x() && point.x() == b.x()) || (a.y() == b.y() && point.y() == b.y())) {
                kept.last() = point;
                continue;
            }
        }
        kept.append(point);
    }
    return kept;
}

// Expects a width and height that already include 2 pixels around boxes and routes, since only
// labels are examined. A label starting at x = -5 in a picture 100 wide shifts everything by 7 and
// makes it 107 wide.
Layout withMargins(Layout layout)
{
    double left = 2;
    double top = 2;
    double right = layout.width - 2;
    double bottom = layout.height - 2;
    for (const Route &route : layout.routes) {
        if (!route.label)
            continue;
        left = std::min(left, route.label->left());
        top = std::min(top, route.label->top());
        right = std::max(right, route.label->right());
        bottom = std::max(bottom, route.label->bottom());
    }
    const double dx = 2 - left;
    const double dy = 2 - top;
    layout.width = std::ceil(dx + right + 2);
    layout.height = std::ceil(dy + bottom + 2);
    if (dx != 0 || dy != 0) {
        const QPointF shift(dx, dy);
        for (QRectF &box : layout.boxes)
            box.translate(shift);
        for (Route &route : layout.routes) {
            for (QPointF &point : route.points)
                point += shift;
            if (route.label)
                route.label->translate(shift);
        }
    }
    return layout;
}

namespace {

// The edges must also be listed in step order, because rows() reads edges[i] as the link from step
// i to i + 1. No steps, or one step without edges, count as a chain.
bool isChain(int stepCount, const QList<Edge> &edges)
{
    if (edges.size() != std::max(stepCount - 1, 0))
        return false;
    for (int i = 0; i < edges.size(); ++i) {
        if (edges[i].from != i || edges[i].to != i + 1)
            return false;
    }
    return true;
}

struct Measured {
    QList<double> wraps;
    QList<Size> sizes;
};

Measured measure(const QStringList &shapes, const QList<Edge> &edges, const Options &options, Direction direction,
                 const std::optional<QList<double>> &minimumTextWidths, const SizeFunction &size)
{
    Measured measured;
    measured.wraps = wrapWidths(shapes, edges, options, direction, minimumTextWidths);
    for (int i = 0; i < shapes.size(); ++i)
        measured.sizes.append(size(i, measured.wraps[i]));
    return measured;
}

// Edges carry the label's size but not its text, so a reworded label of equal size still counts as
// the same.
bool sameEdges(const QList<Edge> &a, const QList<Edge> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].from != b[i].from || a[i].to != b[i].to || a[i].labelSize != b[i].labelSize)
            return false;
    }
    return true;
}

Layout layeredOnce(const QList<Size> &sizes, const QStringList &shapes, const QList<Edge> &edges,
                   const Options &options, bool across, LayoutMemory *memory)
{
    if (!memory)
        return engines::layered(sizes, shapes, edges, options, across);
    std::optional<LayoutMemory::Run> &slot = memory->layered[across ? 0 : 1];
    // Options is compared field by field: a new field that affects the engine has to be added
    // here, or an outdated layout would be handed back.
    if (slot && slot->sizes == sizes && slot->shapes == shapes && sameEdges(slot->edges, edges) &&
        slot->options.direction == options.direction && slot->options.maxWidth == options.maxWidth &&
        slot->options.unit == options.unit) {
        ++memory->reused;
        return slot->layout;
    }
    Layout layout = engines::layered(sizes, shapes, edges, options, across);
    // Kept before finish() adds the wrap widths and sizes: the minimum text widths are not part of
    // the key, so each call has to fill in its own.
    slot = LayoutMemory::Run{sizes, shapes, edges, options, layout};
    return layout;
}

Layout finish(Layout layout, Measured measured)
{
    layout.wrapWidths = std::move(measured.wraps);
    layout.sizes = std::move(measured.sizes);
    return layout;
}

} // namespace

Layout compute(const QStringList &shapes, const QList<Edge> &edges, const Options &options,
               const std::optional<QList<double>> &minimumTextWidths, const SizeFunction &size,
               LayoutMemory *memory)
{
    QStringList effective;
    effective.reserve(shapes.size());
    for (const QString &shape : shapes)
        effective.append(effectiveShape(shape));

    if (options.direction == Direction::right) {
        Measured across = measure(effective, edges, options, Direction::right, minimumTextWidths, size);
        // A chain stays with rows() whatever the width, because rows() breaks it into further rows
        // when it is too long.
        if (isChain(int(effective.size()), edges)) {
            Layout layout = engines::rows(across.sizes, effective, edges, options);
            return finish(std::move(layout), std::move(across));
        }
        // An across layout that cannot fit is not worth making: the result would be thrown away.
        if (options.maxWidth >= engines::acrossWidthFloor(across.sizes, edges)) {
            Layout layout = layeredOnce(across.sizes, effective, edges, options, true, memory);
            if (options.maxWidth >= layout.width)
                return finish(std::move(layout), std::move(across));
        }
    }
    // Measured afresh, because the ranks change the wrap widths and with them the sizes; the
    // across sizes do not apply.
    Measured down = measure(effective, edges, options, Direction::down, minimumTextWidths, size);
    Layout layout = layeredOnce(down.sizes, effective, edges, options, false, memory);
    return finish(std::move(layout), std::move(down));
}

namespace engines {

Layout rows(const QList<Size> &sizes, const QStringList &shapes, const QList<Edge> &edges,
            const Options &options)
{
    Layout layout;
    layout.direction = Direction::right;
    const int n = int(sizes.size());
    if (n == 0) {
        layout.width = 0;
        layout.height = 4;
        return withMargins(layout);
    }
    const double usable = std::max(options.maxWidth - 4, 80.0);
    auto gapAfter = [&](int i) {
        return edges[i].labelSize ? std::max(34.0, edges[i].labelSize->width() + 14) : 34.0;
    };

    QList<QList<int>> rowSteps{{0}};
    double running = sizes[0].width;
    // Fills each row greedily. With 200 usable and unlabelled steps 80 wide, two take 194 and the
    // third would need 308, so it opens a new row. A step wider than usable gets a row to itself.
    for (int i = 1; i < n; ++i) {
        const double joined = running + gapAfter(i - 1) + sizes[i].width;
        if (joined <= usable) {
            rowSteps.last().append(i);
            running = joined;
        } else {
            rowSteps.append(QList<int>{i});
            running = sizes[i].width;
        }
    }

    layout.boxes.resize(n);
    QList<double> rowTop;
    QList<double> rowBottom;
    QList<double> spaceUnder;
    double y = 2;
    double widest = 0;
    for (int r = 0; r < rowSteps.size(); ++r) {
        double height = 0;
        for (int i : rowSteps[r])
            height = std::max(height, sizes[i].height);
        double x = 2;
        for (int i : rowSteps[r]) {
            if (i != rowSteps[r].first())
                x += gapAfter(i - 1);
            layout.boxes[i] =
                QRectF(x, y + rounded((height - sizes[i].height) / 2), sizes[i].width, sizes[i].height);
            x += sizes[i].width;
        }
        widest = std::max(widest, x);
        double space = 30;
        const int last = rowSteps[r].last();
        // The label sits above the line in the middle of the gap, so half the gap has to hold it:
        // height 18 gives a gap of 44, with the line at 22 and the label from 2 to 20. The last
        // row is ruled out first, since its last step has no edge to read.
        if (r + 1 < rowSteps.size() && edges[last].labelSize)
            space = std::max(30.0, 2 * (edges[last].labelSize->height() + 4));
        rowTop.append(y);
        rowBottom.append(y + height);
        spaceUnder.append(space);
        y += height + space;
    }
    layout.width = std::ceil(widest + 2);
    layout.height = std::ceil(rowBottom.last() + 2);

    QList<int> rowOf(n);
    for (int r = 0; r < rowSteps.size(); ++r) {
        for (int i : rowSteps[r])
            rowOf[i] = r;
    }
    for (int e = 0; e < edges.size(); ++e) {
        const int s = edges[e].from;
        const int t = edges[e].to;
        const QRectF &source = layout.boxes[s];
        const QRectF &target = layout.boxes[t];
        const Insets is = shapeInsets(shapes[s], options.unit);
        const Insets it = shapeInsets(shapes[t], options.unit);
        Route route;
        route.from = s;
        route.to = t;
        if (rowOf[s] == rowOf[t]) {
            // Rounding can put the centres in a row slightly apart, so both ends use the source's
            // to keep the line horizontal.
            const double lineY = source.top() + source.height() / 2;
            const QPointF start(source.right() - is.right, lineY);
            const QPointF end(target.left() + it.left, lineY);
            route.points = {start, end};
            if (edges[e].labelSize) {
                const QSizeF label = *edges[e].labelSize;
                route.label = QRectF(rounded((start.x() + end.x()) / 2 - label.width() / 2),
                                     lineY - 2 - label.height(), label.width(), label.height());
            }
        } else {
            const int r = rowOf[s];
            const double middle = rowBottom[r] + rounded(spaceUnder[r] / 2);
            const double sx = source.left() + source.width() / 2;
            const double tx = target.left() + target.width() / 2;
            // When sx equals tx, simplify() reduces the four points to a single vertical segment.
            route.points = simplify({QPointF(sx, source.bottom() - is.bottom), QPointF(sx, middle),
                                     QPointF(tx, middle), QPointF(tx, target.top() + it.top)});
            if (edges[e].labelSize) {
                const QSizeF label = *edges[e].labelSize;
                route.label = QRectF(rounded((sx + tx) / 2 - label.width() / 2), middle - 2 - label.height(),
                                     label.width(), label.height());
            }
        }
        layout.routes.append(route);
    }
    return withMargins(layout);
}

} // namespace engines

} // namespace velm::process::layout
