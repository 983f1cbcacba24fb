#pragma once

#include "process/layout.h"

#include <utility>
#include <vector>

// The two layout engines behind compute(): rows for a plain chain flowing right, layers for
// everything else. Their inputs are already measured and their shapes already effective.
namespace velm::process::layout::engines {

Layout rows(const QList<Size> &sizes, const QStringList &shapes, const QList<Edge> &edges,
            const Options &options);
Layout layered(const QList<Size> &sizes, const QStringList &shapes, const QList<Edge> &edges,
               const Options &options, bool across);

// A width the layered layout across can never go below: its layers side by side with the
// narrowest gaps and margins. Past the width asked for, the across layout need not be made.
double acrossWidthFloor(const QList<Size> &sizes, const QList<Edge> &edges);

// Whether a label rectangle overlaps no box (open intervals) and no segment of a route other than
// the given one, by looking at every box and segment.
bool labelFits(const QRectF &rect, int route, const QList<QRectF> &boxes, const QList<Route> &routes);

// The same answer as labelFits, from the segments sorted once: a large diagram places hundreds
// of labels against thousands of segments.
class LabelSpace {
public:
    LabelSpace(const QList<QRectF> &boxes, const QList<Route> &routes);
    ~LabelSpace();
    LabelSpace(const LabelSpace &) = delete;
    LabelSpace &operator=(const LabelSpace &) = delete;
    bool fits(const QRectF &rect, int route) const;

private:
    // A segment at one coordinate (y for a horizontal one, x for a vertical one) spanning from
    // .. to along the other axis.
    struct Segment {
        double at = 0;
        double from = 0;
        double to = 0;
        int route = 0;
    };
    // Whether a segment of the band lies strictly between low and high and overlaps from .. to.
    static bool crosses(const std::vector<Segment> &band, double low, double high, double from, double to,
                        int route);
    // The buffers of the last LabelSpace on this thread: every drawing of a large diagram sorts
    // thousands of segments, and fresh memory for them each time cost as much as the sorting.
    static std::pair<std::vector<Segment>, std::vector<Segment>> &spare();

    QList<QRectF> boxes;
    std::vector<Segment> horizontals;
    std::vector<Segment> verticals;
};

} // namespace velm::process::layout::engines
