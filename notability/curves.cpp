#include "notability/curves.h"

#include "document/inkcodec.h"
#include "notability/session.h"
#include "platform/largepages.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velm::notability {

namespace plist = velm::plist;

namespace {

constexpr double kTolerance = 0.1;
constexpr double kMinimumWidth = 0.01;
// Notability draws a highlighter at full opacity 1.35 times as strong as we do.
constexpr double kHighlighterStrength = 1.35;
constexpr double kHighlighterOpacity = 0.35;
constexpr double kPencilWidth = 0.55;

} // namespace

namespace {

// The farthest point of a span from its chord: the first index with the largest distance, as the
// scan finds it. Distances are computed by one formula everywhere, so both ways give the same
// doubles; -1 and a when no point gives a number.
struct Farthest {
    double distance = -1;
    int at = 0;
};

struct Chord {
    double xa, ya, xb, yb, dx, dy, length;
    // The formula's last two products, the same for every point; it adds and subtracts them in
    // this order.
    double first, second;
    Chord(const std::vector<double> &x, const std::vector<double> &y, int a, int b)
        : xa(x[std::size_t(a)]), ya(y[std::size_t(a)]), xb(x[std::size_t(b)]), yb(y[std::size_t(b)]),
          dx(xb - xa), dy(yb - ya), length(std::sqrt(dx * dx + dy * dy)), first(ya * xb), second(yb * xa)
    {
    }
    // The signed value whose size over the length is the distance from the line.
    double signedArea(double xi, double yi) const { return dy * xi - dx * yi + first - second; }
    double distance(double xi, double yi) const
    {
        return length < 1e-9 ? std::hypot(xi - xa, yi - ya) : std::fabs(signedArea(xi, yi)) / length;
    }
};

Farthest scanSpan(const std::vector<double> &x, const std::vector<double> &y, const Chord &chord, int first,
                  int last, Farthest best)
{
    if (chord.length >= 1e-9) {
        // Dividing by the length rounds monotonically, so a point whose area is no larger than
        // the best one's found here is no farther; only larger areas are divided.
        double bestArea = -1;
        for (int i = first; i <= last; ++i) {
            const double area = std::fabs(chord.signedArea(x[std::size_t(i)], y[std::size_t(i)]));
            if (area <= bestArea)
                continue;
            const double distance = area / chord.length;
            if (distance > best.distance) {
                best.distance = distance;
                best.at = i;
                bestArea = area;
            }
        }
        return best;
    }
    for (int i = first; i <= last; ++i) {
        const double distance = chord.distance(x[std::size_t(i)], y[std::size_t(i)]);
        if (distance > best.distance) {
            best.distance = distance;
            best.at = i;
        }
    }
    return best;
}

// scanSpan's answer from a first pass that compares the points' areas alone, without dividing
// each by the chord's length. Dividing rounds monotonically, so the largest area gives the
// largest distance; but an earlier point whose area is smaller by a few units in the last place
// can round to the same distance, and the scan takes the first such point. Every point that can
// is within a factor 1 + 4 epsilon of the largest area, so a run of nearly equal largest areas is
// remembered and only it is divided again. Where the distance is not a normal number those
// bounds fail, and the span is scanned as before. Nothing found is distance -1 at first - 1.
Farthest scanSpanByAreasOnce(const std::vector<double> &x, const std::vector<double> &y, const Chord &chord, int first,
                         int last)
{
    const Farthest none{-1, first - 1};
    if (chord.length < 1e-9)
        return scanSpan(x, y, chord, first, last, none);
    constexpr double kNear = 1 + 16 * std::numeric_limits<double>::epsilon();
    const double *px = x.data();
    const double *py = y.data();
    const double dx = chord.dx;
    const double dy = chord.dy;
    const double plus = chord.first;
    const double minus = chord.second;
    double bestArea = -1;
    int at = -1;
    int nearFrom = -1;
    for (int i = first; i <= last; ++i) {
        // chord.signedArea's formula, in its order.
        const double area = std::fabs(dy * px[i] - dx * py[i] + plus - minus);
        if (area > bestArea) {
            if (!(area < bestArea * kNear))
                nearFrom = i;
            bestArea = area;
            at = i;
        }
    }
    if (at < 0)
        return none;
    const double distance = bestArea / chord.length;
    if (!std::isnormal(distance) || !std::isnormal(bestArea))
        return scanSpan(x, y, chord, first, last, none);
    for (int i = nearFrom; i < at; ++i) {
        const double area = std::fabs(chord.signedArea(px[i], py[i]));
        if (area / chord.length == distance)
            return Farthest{distance, i};
    }
    return Farthest{distance, at};
}

#if defined(__GNUC__) && defined(__x86_64__)
#define VELM_AREAS_IN_FOURS 1

const bool hasAvx = [] {
    __builtin_cpu_init();
    return bool(__builtin_cpu_supports("avx"));
}();

// The points' areas against a chord, as chord.signedArea computes them and in its order.
struct Areas {
    const double *px;
    const double *py;
    double dx, dy, plus, minus;
    double at(int i) const { return std::fabs(dy * px[i] - dx * py[i] + plus - minus); }
};

// Four points' areas at once: the same operations in the same order as Areas::at, so the same
// doubles.
__attribute__((target("avx"))) inline __m256d fourAreas(const Areas &areas, __m256d dx, __m256d dy, __m256d plus,
                                                        __m256d minus, int i)
{
    const __m256d x = _mm256_loadu_pd(areas.px + i);
    const __m256d y = _mm256_loadu_pd(areas.py + i);
    const __m256d area = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(dy, x), _mm256_mul_pd(dx, y)), plus), minus);
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), area);
}

// scanSpanByAreasOnce's answer with every area computed once, four points at a time, and kept
// in areas: the largest area, then the first kept area that divides to the same distance. Every
// point that can is within a factor 1 - 2 epsilon of the largest area, so the second pass
// divides only the areas that close, and stops at the first that gives the distance. Without
// branches on the areas, short spans cost no mispredicted jumps either.
__attribute__((target("avx"))) Farthest scanSpanKeepingAreas(const std::vector<double> &x,
                                                             const std::vector<double> &y, const Chord &chord,
                                                             int first, int last, double tolerance,
                                                             std::vector<double> &kept)
{
    const Farthest none{-1, first - 1};
    const int count = last - first + 1;
    if (kept.size() < std::size_t(count))
        kept.resize(std::size_t(count));
    double *areas = kept.data();
    const Areas at{x.data() + first, y.data() + first, chord.dx, chord.dy, chord.first, chord.second};
    const __m256d dx = _mm256_set1_pd(chord.dx);
    const __m256d dy = _mm256_set1_pd(chord.dy);
    const __m256d plus = _mm256_set1_pd(chord.first);
    const __m256d minus = _mm256_set1_pd(chord.second);

    // maxpd gives its second operand where either is not a number, so such an area is passed
    // over as the scalar comparison passes over it.
    __m256d largest = _mm256_set1_pd(-1);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d four = fourAreas(at, dx, dy, plus, minus, k);
        _mm256_storeu_pd(areas + k, four);
        largest = _mm256_max_pd(four, largest);
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, largest);
    double bestArea = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; k < count; ++k) {
        const double area = at.at(k);
        areas[k] = area;
        bestArea = area > bestArea ? area : bestArea;
    }
    if (bestArea < 0)
        return none;
    const double distance = bestArea / chord.length;
    if (!std::isnormal(distance) || !std::isnormal(bestArea))
        return scanSpan(x, y, chord, first, last, none);
    // A span whose farthest point lies within the tolerance is not divided: which point that is
    // matters to nobody, and about half of a stroke's spans end here.
    if (!(distance > tolerance))
        return Farthest{distance, first};

    const double near = bestArea * (1 - 32 * std::numeric_limits<double>::epsilon());
    const __m256d nearFour = _mm256_set1_pd(near);
    for (k = 0; k + 4 <= count; k += 4) {
        int close = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(areas + k), nearFour, _CMP_GE_OQ));
        for (; close != 0; close &= close - 1) {
            const int j = k + __builtin_ctz(unsigned(close));
            if (areas[j] / chord.length == distance)
                return Farthest{distance, first + j};
        }
    }
    for (; k < count; ++k)
        if (areas[k] >= near && areas[k] / chord.length == distance)
            return Farthest{distance, first + k};
    // The largest area itself gives the distance, so this is not reached.
    return scanSpan(x, y, chord, first, last, none);
}
#endif

// Spans this long or longer have their areas computed four at a time where the processor can;
// shorter ones cost less one by one.
constexpr int kSpanInFours = 4;

// Where the farthest point is within tolerance, its index may be any of the span's.
Farthest scanSpanByAreas(const std::vector<double> &x, const std::vector<double> &y, const Chord &chord, int first,
                         int last, [[maybe_unused]] double tolerance, [[maybe_unused]] std::vector<double> &areas)
{
#ifdef VELM_AREAS_IN_FOURS
    if (hasAvx && last - first + 1 >= kSpanInFours && chord.length >= 1e-9)
        return scanSpanKeepingAreas(x, y, chord, first, last, tolerance, areas);
#endif
    return scanSpanByAreasOnce(x, y, chord, first, last);
}

// Bounding boxes of runs of 32 points in a binary tree. A box bounds the distance of every point
// in it, so a box whose bound is below a distance holds no point at that distance or more.
class SpanBoxes {
public:
    static constexpr int run = 32;

    SpanBoxes(const std::vector<double> &x, const std::vector<double> &y, int n) : x(x), y(y), n(n)
    {
        const int runs = (n + run - 1) / run;
        leaves = 1;
        while (leaves < runs)
            leaves *= 2;
        boxes.assign(std::size_t(2 * leaves), Box());
        for (int r = 0; r < runs; ++r) {
            Box &box = boxes[std::size_t(leaves + r)];
            for (int i = r * run; i < std::min(n, (r + 1) * run); ++i)
                box.add(x[std::size_t(i)], y[std::size_t(i)]);
        }
        for (int k = leaves - 1; k >= 1; --k)
            boxes[std::size_t(k)] = Box::join(boxes[std::size_t(2 * k)], boxes[std::size_t(2 * k + 1)]);
    }

    // The farthest point of a..b (exclusive) from their chord, as scanSpan finds it.
    Farthest farthest(int a, int b) const
    {
        const Chord chord(x, y, a, b);
        Farthest best{-1, a};
        search(chord, 1, 0, leaves * run - 1, a + 1, b - 1, bound(chord, boxes[1]), best);
        return best;
    }

private:
    struct Box {
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
        bool empty = true;
        bool finite = true;
        void add(double px, double py)
        {
            if (!std::isfinite(px) || !std::isfinite(py)) {
                finite = false;
                return;
            }
            if (empty) {
                minX = maxX = px;
                minY = maxY = py;
                empty = false;
                return;
            }
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
        static Box join(const Box &p, const Box &q)
        {
            if (p.empty && p.finite)
                return q;
            if (q.empty && q.finite)
                return p;
            Box box = p;
            box.finite = p.finite && q.finite;
            if (q.empty)
                return box;
            if (box.empty)
                return Box{q.minX, q.maxX, q.minY, q.maxY, false, box.finite};
            box.minX = std::min(box.minX, q.minX);
            box.maxX = std::max(box.maxX, q.maxX);
            box.minY = std::min(box.minY, q.minY);
            box.maxY = std::max(box.maxY, q.maxY);
            return box;
        }
    };

    // At least the distance of every point in the box; infinity where nothing can be said.
    static double bound(const Chord &chord, const Box &box)
    {
        if (!box.finite)
            return std::numeric_limits<double>::infinity();
        if (box.empty)
            return -1;
        if (chord.length < 1e-9) {
            // The farthest corner, with a margin for hypot, which need not round monotonically.
            constexpr double margin = 8 * std::numeric_limits<double>::epsilon();
            const double far = std::hypot(std::max(std::fabs(box.minX - chord.xa), std::fabs(box.maxX - chord.xa)),
                                          std::max(std::fabs(box.minY - chord.ya), std::fabs(box.maxY - chord.ya)));
            return far * (1 + margin) + std::numeric_limits<double>::denorm_min();
        }
        // Every step of the formula before its absolute value rounds monotonically in x and in y
        // (a product by a fixed factor, a sum, a difference), so over a box the signed value is
        // largest and smallest at corners: the corners' values, computed the same way, bound every
        // point's exactly, ties included, with no margin.
        // The signs of the factors say which corner gives the largest signed value and which the
        // smallest. Dividing rounds monotonically too, so the larger size divided once is the
        // larger of the two corners' distances.
        const double highX = chord.dy >= 0 ? box.maxX : box.minX;
        const double lowX = chord.dy >= 0 ? box.minX : box.maxX;
        const double highY = chord.dx >= 0 ? box.minY : box.maxY;
        const double lowY = chord.dx >= 0 ? box.maxY : box.minY;
        const double high = chord.signedArea(highX, highY);
        const double low = chord.signedArea(lowX, lowY);
        if (std::isnan(high) || std::isnan(low))
            return std::numeric_limits<double>::infinity();
        const double distance = std::max(std::fabs(high), std::fabs(low)) / chord.length;
        return std::isnan(distance) ? std::numeric_limits<double>::infinity() : distance;
    }

    // Looks where the bounds are highest first, keeping the largest distance and, among equal
    // ones, the first index: a box is passed over when it holds nothing farther than the best so
    // far, nor anything as far at an earlier index. A bound that is not a number passes nothing.
    void search(const Chord &chord, int node, int from, int to, int first, int last, double limit,
                Farthest &best) const
    {
        if (to < first || from > last)
            return;
        if (limit < best.distance || (limit == best.distance && from > best.at))
            return;
        if (node >= leaves) {
            for (int i = std::max(from, first); i <= std::min({to, last, n - 1}); ++i) {
                const double distance = chord.distance(x[std::size_t(i)], y[std::size_t(i)]);
                if (distance > best.distance || (distance == best.distance && i < best.at)) {
                    best.distance = distance;
                    best.at = i;
                }
            }
            return;
        }
        const int middle = from + (to - from) / 2;
        const double left = bound(chord, boxes[std::size_t(2 * node)]);
        const double right = bound(chord, boxes[std::size_t(2 * node + 1)]);
        if (right > left) {
            search(chord, 2 * node + 1, middle + 1, to, first, last, right, best);
            search(chord, 2 * node, from, middle, first, last, left, best);
        } else {
            search(chord, 2 * node, from, middle, first, last, left, best);
            search(chord, 2 * node + 1, middle + 1, to, first, last, right, best);
        }
    }

    const std::vector<double> &x;
    const std::vector<double> &y;
    int n;
    int leaves = 1;
    std::vector<Box> boxes;
};

// Spans shorter than this are scanned: the boxes pay off only over longer ones.
constexpr int kScannedSpan = 256;

// What thinning needs besides its answer, kept by a caller that thins stroke after stroke so
// that none of it is allocated again.
struct ThinningRoom {
    std::vector<char> marked;
    std::vector<std::pair<int, int>> stack;
    // A span's areas against its chord.
    std::vector<double> areas;
};

template <typename FindFarthest>
void simplifyWith(int n, double tolerance, const FindFarthest &findFarthest, std::vector<int> &kept,
                  ThinningRoom &room)
{
    kept.clear();
    if (n <= 2) {
        for (int i = 0; i < n; ++i)
            kept.push_back(i);
        return;
    }
    // Bytes rather than bits: a stroke's spans mark and test them in the inner loop of a note's
    // export.
    std::vector<char> &marked = room.marked;
    marked.assign(std::size_t(n), 0);
    marked[0] = 1;
    marked[std::size_t(n - 1)] = 1;
    std::vector<std::pair<int, int>> &stack = room.stack;
    stack.clear();
    stack.emplace_back(0, n - 1);
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a < 2)
            continue;
        const Farthest farthest = findFarthest(a, b);
        if (farthest.distance > tolerance) {
            marked[std::size_t(farthest.at)] = 1;
            stack.emplace_back(a, farthest.at);
            stack.emplace_back(farthest.at, b);
        }
    }
    for (int i = 0; i < n; ++i)
        if (marked[std::size_t(i)])
            kept.push_back(i);
}

// simplifyWith's answer without marking: the spans are taken left before right, and a span's
// farthest point is kept once everything left of it is, so the kept indices come out ascending
// and no pass over every point collects them. A pair (m, -1) on the stack stands for keeping m.
template <typename FindFarthest>
void simplifyInOrder(int n, double tolerance, const FindFarthest &findFarthest, std::vector<int> &kept,
                     ThinningRoom &room)
{
    kept.clear();
    if (n <= 2) {
        for (int i = 0; i < n; ++i)
            kept.push_back(i);
        return;
    }
    // Each split keeps a new point and puts three entries on, so there are at most n - 2 splits
    // and never more than 3n entries: the stack is sized once and walked by hand.
    std::vector<std::pair<int, int>> &stack = room.stack;
    if (stack.size() < std::size_t(3) * std::size_t(n))
        stack.resize(std::size_t(3) * std::size_t(n));
    std::pair<int, int> *top = stack.data();
    kept.push_back(0);
    *top++ = {0, n - 1};
    while (top != stack.data()) {
        const auto [a, b] = *--top;
        if (b < 0) {
            kept.push_back(a);
            continue;
        }
        if (b - a < 2)
            continue;
        const Farthest farthest = findFarthest(a, b);
        if (farthest.distance > tolerance && farthest.at > a && farthest.at < b) {
            *top++ = {farthest.at, b};
            *top++ = {farthest.at, -1};
            *top++ = {a, farthest.at};
        }
    }
    kept.push_back(n - 1);
}


#ifdef VELM_AREAS_IN_FOURS
// simplifyInOrder with scanSpanByAreas for a stroke whose every span is scanned, as one function
// compiled for AVX, so that the span's chord, its areas four at a time and the stack are all
// inlined; a span's last one to three points are taken as four with the rest masked off, instead
// of one by one. Most of a note's spans hold a few points, and their calls, tails and setup cost
// more than their areas. The kept indices go to kept (room for n), ascending; their number is
// returned. areas has room for n + 3 values, stack for 3n pairs.
__attribute__((target("avx"))) int simplifyShortInFours(const std::vector<double> &x, const std::vector<double> &y,
                                                        int n, double tolerance, int *kept,
                                                        std::pair<int, int> *stack, double *areas)
{
    const double *px = x.data();
    const double *py = y.data();
    const __m256d lane = _mm256_set_pd(3, 2, 1, 0);
    int count = 0;
    kept[count++] = 0;
    std::pair<int, int> *top = stack;
    *top++ = {0, n - 1};
    while (top != stack) {
        const auto [a, b] = *--top;
        if (b < 0) {
            kept[count++] = a;
            continue;
        }
        // Only spans with a point inside are pushed.
        const Chord chord(x, y, a, b);
        const int first = a + 1;
        const int inside = b - a - 1;
        int m = -1;
        if (chord.length < 1e-9) {
            const Farthest farthest = scanSpan(x, y, chord, first, b - 1, Farthest{-1, a});
            if (farthest.distance > tolerance)
                m = farthest.at;
        } else {
            const double within = tolerance * chord.length * (1 - 1e-10);
            // The same operations in the same order as Chord::signedArea, so the same doubles.
            const __m256d dx = _mm256_set1_pd(chord.dx);
            const __m256d dy = _mm256_set1_pd(chord.dy);
            const __m256d plus = _mm256_set1_pd(chord.first);
            const __m256d minus = _mm256_set1_pd(chord.second);
            const __m256d sign = _mm256_set1_pd(-0.0);
            const double *sx = px + first;
            const double *sy = py + first;
            // maxpd gives its second operand where either is not a number, so such an area is
            // passed over as the plain scan passes over it.
            __m256d largest = _mm256_set1_pd(-1);
            int k = 0;
            for (; k + 4 <= inside; k += 4) {
                const __m256d px4 = _mm256_loadu_pd(sx + k);
                const __m256d py4 = _mm256_loadu_pd(sy + k);
                const __m256d area = _mm256_andnot_pd(
                    sign, _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(dy, px4), _mm256_mul_pd(dx, py4)), plus),
                                        minus));
                _mm256_storeu_pd(areas + k, area);
                largest = _mm256_max_pd(area, largest);
            }
            if (k < inside) {
                // The lanes past the span are not read, and count as -1, which no area is below.
                const __m256d in = _mm256_cmp_pd(lane, _mm256_set1_pd(double(inside - k)), _CMP_LT_OQ);
                const __m256d px4 = _mm256_maskload_pd(sx + k, _mm256_castpd_si256(in));
                const __m256d py4 = _mm256_maskload_pd(sy + k, _mm256_castpd_si256(in));
                const __m256d area = _mm256_blendv_pd(
                    _mm256_set1_pd(-1),
                    _mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(dy, px4),
                                                                                     _mm256_mul_pd(dx, py4)),
                                                                       plus),
                                                         minus)),
                    in);
                _mm256_storeu_pd(areas + k, area);
                largest = _mm256_max_pd(area, largest);
                k += 4;
            }
            double lanes[4];
            _mm256_storeu_pd(lanes, largest);
            const double bestArea = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
            // A span whose largest area is plainly below tolerance times length ends without the
            // division, whose wait would otherwise delay every span's decision: there area / length
            // rounds to at most the tolerance. The margin is far wider than the product's rounding,
            // which the range keeps relative.
            if (bestArea < within && within >= 1e-290 && within <= 1e300)
                continue;
            if (bestArea >= 0) {
                const double distance = bestArea / chord.length;
                if (!std::isnormal(distance) || !std::isnormal(bestArea)) {
                    const Farthest farthest = scanSpan(x, y, chord, first, b - 1, Farthest{-1, first - 1});
                    if (farthest.distance > tolerance)
                        m = farthest.at;
                } else if (distance > tolerance) {
                    // The first point whose area divides to the largest distance: every one that
                    // can is within a factor 1 - 2 epsilon of the largest area.
                    const double near = bestArea * (1 - 32 * std::numeric_limits<double>::epsilon());
                    const __m256d nearFour = _mm256_set1_pd(near);
                    for (int j = 0; j < k && m < 0; j += 4) {
                        int close = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(areas + j), nearFour, _CMP_GE_OQ));
                        for (; close != 0; close &= close - 1) {
                            const int at = j + __builtin_ctz(unsigned(close));
                            if (areas[at] / chord.length == distance) {
                                m = first + at;
                                break;
                            }
                        }
                    }
                    // The largest area itself gives the distance, so m is always found.
                }
            }
        }
        if (m <= a || m >= b)
            continue;
        // Left before right; a side without a point inside needs no span, and m is kept at
        // once where nothing lies between it and a.
        if (b - m >= 2)
            *top++ = {m, b};
        if (m - a >= 2) {
            *top++ = {m, -1};
            *top++ = {a, m};
        } else {
            kept[count++] = m;
        }
    }
    kept[count++] = n - 1;
    return count;
}
#endif

} // namespace

struct StrokeCurves::Room {
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<int> kept;
    std::vector<double> keptXs;
    std::vector<double> keptYs;
    ThinningRoom thinning;
    // The stroke's widths and forces, one per kept point (at least two).
    std::vector<double> widths;
    std::vector<double> forces;
    // The last colour text read and its bytes: a note's strokes mostly share a few colours, and
    // reading the number costs more than comparing the text.
    QString color;
    std::array<quint8, 3> rgb{0, 0, 0};
    bool colorRead = false;
};

namespace {

// The first of the returned number of kept are the indices; kept may hold more, left from an
// earlier stroke, so that it is not filled again as it grows back.
std::size_t simplifyInto(const std::vector<double> &x, const std::vector<double> &y, double tolerance,
                         std::vector<int> &kept, ThinningRoom &room)
{
    const int n = int(std::min(x.size(), y.size()));
#ifdef VELM_AREAS_IN_FOURS
    if (hasAvx && n > 2 && n <= kScannedSpan) {
        const std::size_t size = std::size_t(n);
        if (kept.size() < size)
            kept.resize(size);
        if (room.areas.size() < size + 3)
            room.areas.resize(size + 3);
        if (room.stack.size() < 3 * size)
            room.stack.resize(3 * size);
        return std::size_t(
            simplifyShortInFours(x, y, n, tolerance, kept.data(), room.stack.data(), room.areas.data()));
    }
#endif
    const auto scanned = [&](int a, int b) {
        return scanSpanByAreas(x, y, Chord(x, y, a, b), a + 1, b - 1, tolerance, room.areas);
    };
    if (n <= kScannedSpan) {
        simplifyInOrder(n, tolerance, scanned, kept, room);
        return kept.size();
    }
    const SpanBoxes boxes(x, y, n);
    simplifyInOrder(
        n, tolerance,
        [&](int a, int b) {
            if (b - a <= kScannedSpan)
                return scanned(a, b);
            return boxes.farthest(a, b);
        },
        kept, room);
    return kept.size();
}

} // namespace

std::vector<int> simplifyByScanning(const std::vector<double> &x, const std::vector<double> &y, double tolerance)
{
    const int n = int(std::min(x.size(), y.size()));
    std::vector<int> kept;
    ThinningRoom room;
    simplifyWith(
        n, tolerance,
        [&](int a, int b) { return scanSpan(x, y, Chord(x, y, a, b), a + 1, b - 1, Farthest{-1, a}); }, kept,
        room);
    return kept;
}

std::vector<int> simplify(const std::vector<double> &x, const std::vector<double> &y, double tolerance)
{
    std::vector<int> kept;
    ThinningRoom room;
    kept.resize(simplifyInto(x, y, tolerance, kept, room));
    return kept;
}

namespace {

// The path appended to any vector of points made from two doubles, so that a curve's own points
// are written once, without a path in between.
// The points of the path through n points.
constexpr std::size_t bezierPathSize(std::size_t n)
{
    return n == 0 ? 0 : n == 1 ? 4 : 3 * (n - 1) + 1;
}

// A path written as the ink object's little-endian pairs of floats, straight into its array.
struct FloatPath {
    char *at;
    std::size_t written = 0;
    std::size_t size() const { return written; }
    void reserve(std::size_t) {}
    void emplace_back(double x, double y)
    {
        qToLittleEndian<float>(float(x), at);
        qToLittleEndian<float>(float(y), at + 4);
        at += 8;
        ++written;
    }
};

template <typename Path>
void appendBezierPath(const std::vector<double> &x, const std::vector<double> &y, Path &path)
{
    const std::size_t n = std::min(x.size(), y.size());
    if (n == 0)
        return;
    if (n == 1) {
        path.emplace_back(x[0], y[0]);
        path.emplace_back(x[0], y[0]);
        path.emplace_back(x[0] + 0.05, y[0]);
        path.emplace_back(x[0] + 0.05, y[0]);
        return;
    }
    path.reserve(path.size() + bezierPathSize(n));
    path.emplace_back(x[0], y[0]);
    // Each inner point is asked about twice below, as the end of one segment and the start of
    // the next: the answer is carried over, and so is each segment's length, which the test at
    // both its ends needs. A corner is an inner point where the path turns by more than 60
    // degrees.
    bool cornerHere = false;
    double lengthHere = std::sqrt((x[1] - x[0]) * (x[1] - x[0]) + (y[1] - y[0]) * (y[1] - y[0]));
    for (std::size_t j = 0; j + 1 < n; ++j) {
        bool cornerNext = false;
        double lengthNext = 0;
        if (j + 2 < n) {
            const double ax = x[j + 1] - x[j];
            const double ay = y[j + 1] - y[j];
            const double bx = x[j + 2] - x[j + 1];
            const double by = y[j + 2] - y[j + 1];
            lengthNext = std::sqrt(bx * bx + by * by);
            const double lengths = lengthHere * lengthNext;
            cornerNext = lengths > 1e-12 && (ax * bx + ay * by) / lengths < 0.5;
        }
        std::size_t before = j - 1;
        double d1 = 6;
        if (j == 0 || cornerHere) {
            before = j;
            d1 = 3;
        }
        std::size_t after = j + 2;
        double d2 = 6;
        if (j + 2 == n || cornerNext) {
            after = j + 1;
            d2 = 3;
        }
        path.emplace_back(x[j] + (x[j + 1] - x[before]) / d1, y[j] + (y[j + 1] - y[before]) / d1);
        path.emplace_back(x[j + 1] - (x[after] - x[j]) / d2, y[j + 1] - (y[after] - y[j]) / d2);
        path.emplace_back(x[j + 1], y[j + 1]);
        cornerHere = cornerNext;
        lengthHere = lengthNext;
    }
}

#ifdef VELM_AREAS_IN_FOURS
// appendBezierPath into a FloatPath of at least two points, with each segment's four divisions
// done as one: a division, a sum and a difference of doubles, and their rounding to floats, are
// the same to the bit one by one or four at a time, so the bytes are the plain path's.
__attribute__((target("avx"))) void floatPathInFours(const std::vector<double> &xs, const std::vector<double> &ys,
                                                     char *at)
{
    const std::size_t n = std::min(xs.size(), ys.size());
    const double *x = xs.data();
    const double *y = ys.data();
    const auto put = [&](double px, double py) {
        qToLittleEndian<float>(float(px), at);
        qToLittleEndian<float>(float(py), at + 4);
        at += 8;
    };
    put(x[0], y[0]);
    bool cornerHere = false;
    double lengthHere = std::sqrt((x[1] - x[0]) * (x[1] - x[0]) + (y[1] - y[0]) * (y[1] - y[0]));
    for (std::size_t j = 0; j + 1 < n; ++j) {
        bool cornerNext = false;
        double lengthNext = 0;
        if (j + 2 < n) {
            const double ax = x[j + 1] - x[j];
            const double ay = y[j + 1] - y[j];
            const double bx = x[j + 2] - x[j + 1];
            const double by = y[j + 2] - y[j + 1];
            lengthNext = std::sqrt(bx * bx + by * by);
            const double lengths = lengthHere * lengthNext;
            cornerNext = lengths > 1e-12 && (ax * bx + ay * by) / lengths < 0.5;
        }
        std::size_t before = j - 1;
        double d1 = 6;
        if (j == 0 || cornerHere) {
            before = j;
            d1 = 3;
        }
        std::size_t after = j + 2;
        double d2 = 6;
        if (j + 2 == n || cornerNext) {
            after = j + 1;
            d2 = 3;
        }
        // Lanes: control point 1's x and y, then control point 2's.
        const __m256d steps = _mm256_div_pd(
            _mm256_set_pd(y[after] - y[j], x[after] - x[j], y[j + 1] - y[before], x[j + 1] - x[before]),
            _mm256_set_pd(d2, d2, d1, d1));
        const __m128d first = _mm_add_pd(_mm_set_pd(y[j], x[j]), _mm256_castpd256_pd128(steps));
        const __m128d second = _mm_sub_pd(_mm_set_pd(y[j + 1], x[j + 1]), _mm256_extractf128_pd(steps, 1));
        const __m128 floats = _mm256_cvtpd_ps(_mm256_set_m128d(second, first));
        // x86 is little-endian: the floats' bytes are already in the ink object's order.
        _mm_storeu_ps(reinterpret_cast<float *>(at), floats);
        at += 16;
        put(x[j + 1], y[j + 1]);
        cornerHere = cornerNext;
        lengthHere = lengthNext;
    }
}
#endif

} // namespace

std::vector<QPointF> bezierPath(const std::vector<double> &x, const std::vector<double> &y)
{
    std::vector<QPointF> path;
    appendBezierPath(x, y, path);
    return path;
}

std::array<quint8, 3> rgbBytes(const QString &color)
{
    if (color.size() != 7 || color.at(0) != u'#')
        return {0, 0, 0};
    bool ok = false;
    const uint value = QStringView(color).mid(1).toUInt(&ok, 16);
    if (!ok)
        return {0, 0, 0};
    return {quint8((value >> 16) & 0xFF), quint8((value >> 8) & 0xFF), quint8(value & 0xFF)};
}

quint8 alphaByte(double opacity)
{
    // fmin and fmax pass over a NaN, so no opacity leaves the byte's range.
    return quint8(std::fmax(std::fmin(std::round(opacity * 255), 255.0), 1.0));
}

void placeOnStripPlainly(const qint32 *fromX, const qint32 *fromY, std::size_t n, double scale, double offset,
                        double *toX, double *toY)
{
    for (std::size_t i = 0; i < n; ++i) {
        toX[i] = fromX[i] / 20.0 * scale;
        toY[i] = fromY[i] / 20.0 * scale + offset;
    }
}

namespace {

#ifdef VELM_AREAS_IN_FOURS
// Four points at a time: a division, a product and a sum of doubles are exact to the last bit
// whether done one by one or four at once, so the points are those of the plain loop.
__attribute__((target("avx"))) void placeInFours(const qint32 *fromX, const qint32 *fromY, std::size_t n,
                                                 double scale, double offset, double *toX, double *toY)
{
    const __m256d twenty = _mm256_set1_pd(20.0);
    const __m256d by = _mm256_set1_pd(scale);
    const __m256d plus = _mm256_set1_pd(offset);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fromX + i)));
        const __m256d y = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fromY + i)));
        _mm256_storeu_pd(toX + i, _mm256_mul_pd(_mm256_div_pd(x, twenty), by));
        _mm256_storeu_pd(toY + i, _mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(y, twenty), by), plus));
    }
    placeOnStripPlainly(fromX + i, fromY + i, n - i, scale, offset, toX + i, toY + i);
}
#endif

} // namespace

void placeOnStrip(const qint32 *fromX, const qint32 *fromY, std::size_t n, double scale, double offset, double *toX,
                  double *toY)
{
    // Every point of an export passes here, and one by one its two divisions set the pace.
#ifdef VELM_AREAS_IN_FOURS
    if (hasAvx) {
        placeInFours(fromX, fromY, n, scale, offset, toX, toY);
        return;
    }
#endif
    placeOnStripPlainly(fromX, fromY, n, scale, offset, toX, toY);
}

namespace {

// Whether a channel layout text (a few letters) names the channel.
bool hasChannel(const QString &layout, char16_t channel)
{
    for (const QChar c : layout)
        if (c.unicode() == channel)
            return true;
    return false;
}

// What a curve is besides its path and factors.
struct CurveLook {
    quint8 style = 3;
    std::array<quint8, 4> color{0, 0, 0, 255};
    double width = 1.0;
};

// curveOfStroke's work but for its path: the kept points left in room.keptXs and keptYs, the
// factors in room.widths and room.forces, the rest in look. Room that may hold an earlier
// stroke's: every array is overwritten. False where curveOfStroke gives nothing.
bool strokeInto(const velm::paper::InkStroke &stroke, const velm::paper::Points &points, double scale,
                double offset, CurveLook &look, StrokeCurves::Room &room)
{
    // The channels read as samplesFromPoints reads them (x and y in twentieths of a point, the
    // pressure in 255ths after x, y and the time), without making a sample of every point.
    if (points.channels.size() < 2)
        return false;
    const std::vector<qint32> &channelX = points.channels[0];
    const std::vector<qint32> &channelY = points.channels[1];
    const std::size_t n = channelX.size();
    const std::vector<qint32> *channelPressure = nullptr;
    if (hasChannel(points.layout, u'p')) {
        const std::size_t at = hasChannel(points.layout, u't') ? 3 : 2;
        if (at >= points.channels.size() || points.channels[at].size() < n)
            return false;
        channelPressure = &points.channels[at];
    }
    if (n == 0 || channelY.size() < n)
        return false;

    std::vector<double> &xs = room.xs;
    std::vector<double> &ys = room.ys;
    xs.resize(n);
    ys.resize(n);
    // The transform is read once, outside the loop: the writes below could otherwise be its
    // doubles for all the compiler knows, and it would read them again for every point.
    const qint32 *fromX = channelX.data();
    const qint32 *fromY = channelY.data();
    double *toX = xs.data();
    double *toY = ys.data();
    if (stroke.m) {
        const velm::paper::Affine m = *stroke.m;
        for (std::size_t i = 0; i < n; ++i) {
            const double sampleX = fromX[i] / 20.0;
            const double sampleY = fromY[i] / 20.0;
            toX[i] = (m.a * sampleX + m.c * sampleY + m.e) * scale;
            toY[i] = (m.b * sampleX + m.d * sampleY + m.f) * scale + offset;
        }
    } else {
        placeOnStrip(fromX, fromY, n, scale, offset, toX, toY);
    }

    // The kept points in vectors of their own, so that neither these nor the placed points
    // shrink and are filled with zeros again as they grow back for the next stroke.
    const std::vector<int> &kept = room.kept;
    const std::size_t count = simplifyInto(xs, ys, kTolerance, room.kept, room.thinning);
    room.keptXs.resize(count);
    room.keptYs.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        room.keptXs[j] = xs[std::size_t(kept[j])];
        room.keptYs[j] = ys[std::size_t(kept[j])];
    }
    const auto pressureAt = [&](std::size_t j, double otherwise) {
        return channelPressure ? (*channelPressure)[std::size_t(kept[j])] / 255.0 : otherwise;
    };

    const double k = stroke.m ? std::sqrt(std::fabs(stroke.m->a * stroke.m->d - stroke.m->c * stroke.m->b)) : 1.0;
    double width = k * stroke.width * scale;
    double opacity = stroke.opacity.value_or(1.0);
    look.style = 3;
    std::vector<double> &widths = room.widths;
    std::vector<double> &forces = room.forces;
    widths.assign(std::max<std::size_t>(count, 2), 1.0);
    forces.assign(std::max<std::size_t>(count, 2), 1.0);
    const bool pressured = hasChannel(stroke.ch, u'p') && count >= 2;

    if (stroke.brush == QLatin1String("highlighter")) {
        look.style = 4;
        opacity = stroke.opacity ? *stroke.opacity / kHighlighterStrength : kHighlighterOpacity / kHighlighterStrength;
    } else if (stroke.brush == QLatin1String("pencil")) {
        look.style = 5;
        width = width / kPencilWidth;
        opacity = stroke.opacity && *stroke.opacity < 0.6 ? *stroke.opacity : 1.0;
        if (pressured)
            for (std::size_t i = 0; i < count; ++i)
                forces[i] = pressureAt(i, 1.0);
    } else if (pressured && stroke.brush == QLatin1String("fountain")) {
        for (std::size_t i = 0; i < count; ++i)
            widths[i] = (pressureAt(i, 0.5) - 0.5) * 1.1 + 1;
    }

    if (!room.colorRead || room.color != stroke.color) {
        room.color = stroke.color;
        room.rgb = rgbBytes(stroke.color);
        room.colorRead = true;
    }
    const std::array<quint8, 3> &rgb = room.rgb;
    look.color = {rgb[0], rgb[1], rgb[2], alphaByte(opacity)};
    look.width = std::max(width, kMinimumWidth);
    return true;
}

// curveOfStroke into a curve that may hold an earlier stroke's.
bool curveInto(const velm::paper::InkStroke &stroke, const velm::paper::Points &points, double scale,
               double offset, Curve &curve, StrokeCurves::Room &room)
{
    CurveLook look;
    if (!strokeInto(stroke, points, scale, offset, look, room))
        return false;
    curve.style = look.style;
    curve.color.assign(look.color.begin(), look.color.end());
    curve.width = look.width;
    if (!curve.fractionalWidths)
        curve.fractionalWidths.emplace();
    if (!curve.forces)
        curve.forces.emplace();
    curve.fractionalWidths->assign(room.widths.begin(), room.widths.end());
    curve.forces->assign(room.forces.begin(), room.forces.end());
    curve.points.clear();
    appendBezierPath(room.keptXs, room.keptYs, curve.points);
    return true;
}

} // namespace

std::optional<Curve> curveOfStroke(const velm::paper::InkStroke &stroke, const velm::paper::Points &points,
                                   double scale, double offset)
{
    Curve curve;
    StrokeCurves::Room room;
    if (!curveInto(stroke, points, scale, offset, curve, room))
        return std::nullopt;
    return curve;
}

StrokeCurves::StrokeCurves() : room(std::make_unique<Room>()) {}

StrokeCurves::~StrokeCurves() = default;

const Curve *StrokeCurves::of(const velm::paper::InkStroke &stroke, const velm::paper::Points &points, double scale,
                              double offset)
{
    return curveInto(stroke, points, scale, offset, curve, *room) ? &curve : nullptr;
}


QByteArray int32Bytes(const std::vector<qint32> &values)
{
    QByteArray bytes(qsizetype(values.size() * 4), Qt::Uninitialized);
    if (!values.empty())
        qToLittleEndian<qint32>(values.data(), qsizetype(values.size()), bytes.data());
    return bytes;
}

QByteArray float32Bytes(const std::vector<float> &values)
{
    QByteArray bytes(qsizetype(values.size() * 4), Qt::Uninitialized);
    if (!values.empty())
        qToLittleEndian<float>(values.data(), qsizetype(values.size()), bytes.data());
    return bytes;
}

namespace {

// The arrays of the ink object that depend on its curves.
struct InkBytes {
    qint64 curveCount;
    qint64 pointTotal;
    qint64 factorCount;
    QByteArray points;
    QByteArray counts;
    QByteArray widths;
    QByteArray colors;
    QByteArray styles;
    QByteArray fractionalWidths;
    QByteArray forces;
};

// placedAt, where not -1, says the points lie in the list's buffer there, placedSize bytes.
plist::Entries inkMembers(SessionWriter &writer, InkBytes ink, qsizetype placedAt = -1, qsizetype placedSize = 0)
{
    const qsizetype curveCount = qsizetype(ink.curveCount);
    const qint64 factorCount = ink.factorCount;
    QByteArray uuids(curveCount * 16, Qt::Uninitialized);
    // In RFC 4122 order, as QUuid::toRfc4122 gives them, without a byte array for each.
    for (qsizetype c = 0; c < curveCount; ++c) {
        const QUuid id = writer.newUuid();
        char *into = uuids.data() + c * 16;
        qToBigEndian<quint32>(id.data1, into);
        qToBigEndian<quint16>(id.data2, into + 4);
        qToBigEndian<quint16>(id.data3, into + 6);
        std::memcpy(into + 8, id.data4, 8);
    }

    // Every point's pen stands upright: one value repeated, written straight into the list.
    QByteArray altitude(4, Qt::Uninitialized);
    qToLittleEndian<float>(float(std::numbers::pi / 2), altitude.data());
    QByteArray azimuth(8, Qt::Uninitialized);
    qToLittleEndian<float>(1.0f, azimuth.data());
    qToLittleEndian<float>(0.0f, azimuth.data() + 4);

    plist::Entries members;
    members.emplace_back(QStringLiteral("numpoints"), writer.builder.integerRef(ink.pointTotal));
    members.emplace_back(QStringLiteral("options"), plist::repeated(QByteArray(8, '\0'), curveCount));
    members.emplace_back(QStringLiteral("numfractionalwidths"), writer.builder.integerRef(factorCount));
    members.emplace_back(QStringLiteral("groupsArrays"), writer.array({}, true));
    members.emplace_back(QStringLiteral("curvesaltitudeangles"), plist::repeated(std::move(altitude), factorCount));
    members.emplace_back(QStringLiteral("curvespoints"), placedAt < 0 ? plist::data(std::move(ink.points))
                                                                      : plist::placed(placedAt, placedSize));
    members.emplace_back(QStringLiteral("curveUUIDs"), plist::data(std::move(uuids)));
    members.emplace_back(QStringLiteral("curvescolors"), plist::data(std::move(ink.colors)));
    members.emplace_back(QStringLiteral("curvesfractionalwidths"),
                         plist::data(std::move(ink.fractionalWidths)));
    members.emplace_back(QStringLiteral("curvesnumpoints"), plist::data(std::move(ink.counts)));
    members.emplace_back(QStringLiteral("curvesforces"), plist::data(std::move(ink.forces)));
    members.emplace_back(QStringLiteral("curvesazimuthunitvector"), plist::repeated(std::move(azimuth), factorCount));
    members.emplace_back(QStringLiteral("curveswidth"), plist::data(std::move(ink.widths)));
    members.emplace_back(QStringLiteral("curvesstyles"), plist::data(std::move(ink.styles)));
    members.emplace_back(QStringLiteral("bezierPathsDataDictionary"), writer.dictionary({}));
    members.emplace_back(QStringLiteral("numcurves"), writer.builder.integerRef(ink.curveCount));
    return members;
}

} // namespace

plist::Entries curvesMembers(SessionWriter &writer, const std::vector<Curve> &curves)
{
    // Sizes first, so that every array is written once in place: at the caps they hold some
    // hundred megabytes, and no second copy of them is made.
    qint64 pointTotal = 0;
    qint64 factorCount = 0;
    for (const Curve &curve : curves) {
        pointTotal += qint64(curve.points.size());
        factorCount += onCurvePointCount(qint64(curve.points.size()));
    }
    const qsizetype curveCount = qsizetype(curves.size());
    QByteArray points(qsizetype(pointTotal * 8), Qt::Uninitialized);
    QByteArray counts(curveCount * 4, Qt::Uninitialized);
    QByteArray widths(curveCount * 4, Qt::Uninitialized);
    QByteArray colors(curveCount * 4, Qt::Uninitialized);
    QByteArray styles(curveCount, Qt::Uninitialized);
    QByteArray fractionalWidths(qsizetype(factorCount * 4), Qt::Uninitialized);
    QByteArray forces(qsizetype(factorCount * 4), Qt::Uninitialized);

    char *pointAt = points.data();
    char *factorAt = fractionalWidths.data();
    char *forceAt = forces.data();
    for (qsizetype c = 0; c < curveCount; ++c) {
        const Curve &curve = curves[std::size_t(c)];
        for (const auto &[x, y] : curve.points) {
            qToLittleEndian<float>(float(x), pointAt);
            qToLittleEndian<float>(float(y), pointAt + 4);
            pointAt += 8;
        }
        qToLittleEndian<qint32>(qint32(curve.points.size()), counts.data() + c * 4);
        qToLittleEndian<float>(float(curve.width), widths.data() + c * 4);
        for (qsizetype i = 0; i < 4; ++i)
            colors[c * 4 + i] = char(std::size_t(i) < curve.color.size() ? curve.color[std::size_t(i)] : 0);
        styles[c] = char(curve.style);

        const std::size_t onCurve = std::size_t(onCurvePointCount(qint64(curve.points.size())));
        const auto factors = [&](const std::optional<std::vector<double>> &own, char *&into) {
            const bool given = own && own->size() == onCurve;
            for (std::size_t i = 0; i < onCurve; ++i) {
                qToLittleEndian<float>(given ? float((*own)[i]) : 1.0f, into);
                into += 4;
            }
        };
        factors(curve.fractionalWidths, factorAt);
        factors(curve.forces, forceAt);
    }

    return inkMembers(writer, InkBytes{curveCount, pointTotal, factorCount, std::move(points),
                                       std::move(counts), std::move(widths), std::move(colors),
                                       std::move(styles), std::move(fractionalWidths), std::move(forces)});
}

void InkArrays::Growing::reserve(qint64 size)
{
    size += begin;
    if (size <= bytes.size())
        return;
    // Left as it is allocated, so that only what is written takes memory; in large pages where
    // the system has them: at a package's caps the arrays hold some tens of megabytes, and a page
    // fault every 4 KiB of them costs more than the writing.
    bytes.resize(qsizetype(size));
    velm::platform::preferLargePages(bytes.data(), bytes.size());
}

char *InkArrays::Growing::append(qsizetype more)
{
    if (used + more > bytes.size())
        reserve(std::max({used + more, 2 * bytes.size(), qsizetype(4096)}) - begin);
    char *at = bytes.data() + used;
    used += more;
    return at;
}

void InkArrays::reserve(qint64 curveCount, qint64 pointCount, qint64 onCurvePointCount)
{
    points.reserve(pointCount * 8);
    counts.reserve(curveCount * 4);
    widths.reserve(curveCount * 4);
    colors.reserve(curveCount * 4);
    styles.reserve(curveCount);
    fractionalWidths.reserve(onCurvePointCount * 4);
    forces.reserve(onCurvePointCount * 4);
}

QByteArray InkArrays::Growing::take()
{
    bytes.truncate(used);
    used = 0;
    return std::exchange(bytes, QByteArray());
}

void InkArrays::Growing::startAt(qsizetype at)
{
    begin = at;
    used = std::max(used, at);
}

QByteArray InkArrays::Growing::takeWhole()
{
    if (bytes.size() < used)
        bytes.resize(used);
    used = begin = 0;
    return std::exchange(bytes, QByteArray());
}

void InkArrays::placePoints(qsizetype at)
{
    pointsAt = at;
    points.startAt(at);
}

QByteArray InkArrays::takeBuffer()
{
    if (pointsAt < 0)
        return {};
    pointsSize = points.length();
    bufferTaken = true;
    return points.takeWhole();
}

void InkArrays::add(const Curve &curve)
{
    const qint64 n = qint64(curve.points.size());
    char *pointAt = points.append(qsizetype(n * 8));
    for (const auto &[x, y] : curve.points) {
        qToLittleEndian<float>(float(x), pointAt);
        qToLittleEndian<float>(float(y), pointAt + 4);
        pointAt += 8;
    }
    qToLittleEndian<qint32>(qint32(n), counts.append(4));
    qToLittleEndian<float>(float(curve.width), widths.append(4));
    char *color = colors.append(4);
    for (std::size_t i = 0; i < 4; ++i)
        color[i] = char(i < curve.color.size() ? curve.color[i] : 0);
    *styles.append(1) = char(curve.style);

    const std::size_t onCurve = std::size_t(onCurvePointCount(n));
    const auto factors = [&](const std::optional<std::vector<double>> &own, Growing &into) {
        const bool given = own && own->size() == onCurve;
        char *at = into.append(qsizetype(onCurve * 4));
        for (std::size_t i = 0; i < onCurve; ++i) {
            qToLittleEndian<float>(given ? float((*own)[i]) : 1.0f, at);
            at += 4;
        }
    };
    factors(curve.fractionalWidths, fractionalWidths);
    factors(curve.forces, forces);
    ++curves;
    pointTotal += n;
    factorCount += qint64(onCurve);
}

qint64 InkArrays::add(StrokeCurves &strokes, const velm::paper::InkStroke &stroke, const velm::paper::Points &decoded,
                      double scale, double offset)
{
    CurveLook look;
    StrokeCurves::Room &room = *strokes.room;
    if (!strokeInto(stroke, decoded, scale, offset, look, room))
        return -1;
    const std::size_t n = bezierPathSize(room.keptXs.size());
    char *pathAt = points.append(qsizetype(n * 8));
#ifdef VELM_AREAS_IN_FOURS
    if (hasAvx && room.keptXs.size() >= 2) {
        floatPathInFours(room.keptXs, room.keptYs, pathAt);
    } else
#endif
    {
        FloatPath path{pathAt};
        appendBezierPath(room.keptXs, room.keptYs, path);
        Q_ASSERT(path.size() == n);
    }
    qToLittleEndian<qint32>(qint32(n), counts.append(4));
    qToLittleEndian<float>(float(look.width), widths.append(4));
    std::memcpy(colors.append(4), look.color.data(), 4);
    *styles.append(1) = char(look.style);

    // As add of the curve writes its factors: the stroke's own where there is one per on-curve
    // point, which there always is.
    const std::size_t onCurve = std::size_t(onCurvePointCount(qint64(n)));
    const auto factors = [&](const std::vector<double> &own, Growing &into) {
        const bool given = own.size() == onCurve;
        char *at = into.append(qsizetype(onCurve * 4));
        for (std::size_t i = 0; i < onCurve; ++i) {
            qToLittleEndian<float>(given ? float(own[i]) : 1.0f, at);
            at += 4;
        }
    };
    factors(room.widths, fractionalWidths);
    factors(room.forces, forces);
    ++curves;
    pointTotal += qint64(n);
    factorCount += qint64(onCurve);
    return qint64(n);
}

plist::Entries InkArrays::members(SessionWriter &writer) &&
{
    qsizetype placedAt = -1;
    QByteArray pointBytes;
    if (pointsAt < 0) {
        pointBytes = points.take();
    } else if (bufferTaken) {
        placedAt = pointsAt;
    } else {
        // Placed, but the list is not written into their buffer: the points alone, copied out.
        const qsizetype length = points.length();
        pointBytes = points.takeWhole().mid(pointsAt, length);
    }
    const qsizetype placedSize = pointsSize;
    InkBytes ink{curves,        pointTotal,    factorCount,   std::move(pointBytes),   counts.take(),
                 widths.take(), colors.take(), styles.take(), fractionalWidths.take(), forces.take()};
    *this = InkArrays();
    return inkMembers(writer, std::move(ink), placedAt, placedSize);
}

} // namespace velm::notability
