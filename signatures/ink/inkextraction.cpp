/*
 * Turns a picture of handwriting into one flat colour whose alpha channel carries the shape.
 * extractSignature() runs extractInk(), which shrinks the picture to a grid of cells, estimates
 * the paper's brightness around each cell and thresholds the relative darkness, and then
 * cropToInk(), which cuts out the inked part and maps it back to source pixels. The helpers keep
 * no state between calls: they pass row-major planes of one byte per cell, with width and height
 * handed along separately. Pictures that cannot be used end in a thrown InkFailure, so a returned
 * result always holds some ink.
 */
#include "signatures/ink/inkextraction.h"

#include <algorithm>
#include <deque>

namespace velm::ink {

namespace {

[[noreturn]] void fail(InkFailure::Kind kind) { throw InkFailure{kind}; }

using Histogram = std::array<std::int64_t, 256>;

// The smallest value whose cumulative count reaches p percent of n (at least one).
std::int32_t percentile(const Histogram &histogram, std::int64_t n, std::int64_t p)
{
    // Rounds up, so the share is fully reached: n = 200 and p = 95 give 190, n = 10 gives 10. The
    // minimum of one keeps empty leading bins from answering for a tiny n.
    const std::int64_t target = std::max<std::int64_t>(1, (n * p + 99) / 100);
    std::int64_t seen = 0;
    for (std::int32_t v = 0; v < 256; ++v) {
        seen += histogram[std::size_t(v)];
        if (seen >= target)
            return v;
    }
    return 255;
}

// Runs `line` over every row, then over every column of the result.
template <typename LineFilter>
Plane separable(const Plane &plane, std::int32_t width, std::int32_t height, LineFilter line)
{
    // The column pass must read finished rows, never the source, because a square filter is the
    // line filter applied to its own row results.
    Plane rows(plane.size());
    // Sized for the longer side so the same two buffers serve every column.
    std::vector<std::uint8_t> in(std::size_t(std::max(width, height)));
    std::vector<std::uint8_t> out(in.size());
    for (std::int32_t y = 0; y < height; ++y) {
        const std::size_t at = std::size_t(y) * std::size_t(width);
        line(plane.data() + at, rows.data() + at, width);
    }
    Plane result(plane.size());
    for (std::int32_t x = 0; x < width; ++x) {
        // Each column is copied into adjacent bytes, since the line filters index their input
        // without a stride.
        for (std::int32_t y = 0; y < height; ++y)
            in[std::size_t(y)] = rows[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        line(in.data(), out.data(), height);
        for (std::int32_t y = 0; y < height; ++y)
            result[std::size_t(y) * std::size_t(width) + std::size_t(x)] = out[std::size_t(y)];
    }
    return result;
}

} // namespace

// Averages blocks of s by s source pixels into cells, accumulating one row of cells at a time in
// sums. An empty picture gives empty planes; extractInk() then rejects it by its size.
InkPlanes makeInkPlanes(const RgbaImage &image)
{
    InkPlanes planes;
    const std::int64_t W = image.width, H = image.height;
    // Rounded-up division, so the longer side never exceeds maxGridSide cells: 4032 x 3024 gives s
    // = 3 and a grid of 1344 x 1008. The minimum of one means small pictures are never enlarged.
    const std::int64_t s = std::max<std::int64_t>(1, (std::max(W, H) + maxGridSide - 1) / maxGridSide);
    planes.scale = s;
    planes.width = std::int32_t((W + s - 1) / s);
    planes.height = std::int32_t((H + s - 1) / s);
    const std::size_t cells = std::size_t(planes.width) * std::size_t(planes.height);
    planes.red.resize(cells);
    planes.green.resize(cells);
    planes.blue.resize(cells);
    std::vector<std::uint32_t> sums(std::size_t(planes.width) * 3);
    for (std::int64_t j = 0; j < planes.height; ++j) {
        // The sums belong to one row of cells and must start from zero for the next.
        std::fill(sums.begin(), sums.end(), 0);
        const std::int64_t yEnd = std::min((j + 1) * s, H);
        for (std::int64_t y = j * s; y < yEnd; ++y) {
            const std::uint8_t *p = image.pixels.data() + std::size_t(y * W) * 4;
            for (std::int64_t x = 0; x < W; ++x, p += 4) {
                std::uint32_t *cell = sums.data() + std::size_t(x / s) * 3;
                const std::uint32_t a = p[3];
                if (a == 255) {
                    cell[0] += p[0];
                    cell[1] += p[1];
                    cell[2] += p[2];
                } else {
                    // Laid over white paper: a transparent pixel counts as paper.
                    const std::uint32_t paper = 255 * (255 - a) + 127;
                    // The 127 inside paper makes the division by 255 round to nearest: black at
                    // alpha 128 becomes (0 + 32512) / 255 = 127.
                    cell[0] += (p[0] * a + paper) / 255;
                    cell[1] += (p[1] * a + paper) / 255;
                    cell[2] += (p[2] * a + paper) / 255;
                }
            }
        }
        const std::int64_t rowsHere = yEnd - j * s;
        for (std::int64_t i = 0; i < planes.width; ++i) {
            const std::int64_t columns = std::min((i + 1) * s, W) - i * s;
            // Cells at the right and bottom edges may cover fewer pixels, so each mean divides by
            // the real count; dividing by s * s would darken those edges.
            const std::uint32_t n = std::uint32_t(columns * rowsHere);
            const std::size_t at = std::size_t(j * planes.width + i);
            planes.red[at] = std::uint8_t((sums[std::size_t(i) * 3] + n / 2) / n);
            planes.green[at] = std::uint8_t((sums[std::size_t(i) * 3 + 1] + n / 2) / n);
            planes.blue[at] = std::uint8_t((sums[std::size_t(i) * 3 + 2] + n / 2) / n);
        }
    }
    return planes;
}

Plane rankFilter(const Plane &plane, std::int32_t width, std::int32_t height, std::int32_t radius, bool maximum)
{
    // Declared outside the lambda so that its storage is reused from line to line.
    std::vector<std::int32_t> window; // indices, a monotonic deque kept in a vector with a head
    return separable(plane, width, height, [&](const std::uint8_t *in, std::uint8_t *out, std::int32_t n) {
        window.assign(std::size_t(n), 0);
        std::size_t head = 0, tail = 0;
        auto better = [&](std::uint8_t a, std::uint8_t b) { return maximum ? a >= b : a <= b; };
        // Runs radius steps past the end: output i is written only once i + radius has been read,
        // and the last outputs still need their turn.
        for (std::int32_t j = 0; j < n + radius; ++j) {
            if (j < n) {
                // A cell that is no better than a newer one can never win again, because the newer
                // one stays in the window longer. What remains is ordered from best at the head to
                // worst at the tail.
                while (tail > head && better(in[j], in[window[tail - 1]]))
                    --tail;
                window[tail++] = j;
            }
            const std::int32_t i = j - radius;
            if (i < 0)
                continue;
            // Drops indices that have left the window on the left. The newest index is still
            // within reach, so the queue cannot run empty here.
            while (window[head] < i - radius)
                ++head;
            out[i] = in[window[head]];
        }
    });
}

// Keeps a running sum in which each cell is added once and subtracted once, so a large radius
// costs no more than a small one. Rounding happens in both passes.
Plane boxBlur(const Plane &plane, std::int32_t width, std::int32_t height, std::int32_t radius)
{
    return separable(plane, width, height, [&](const std::uint8_t *in, std::uint8_t *out, std::int32_t n) {
        std::int64_t sum = 0;
        std::int32_t lo = 0, hi = 0; // the window is [lo, hi)
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t wantHi = std::min(n, i + radius + 1);
            while (hi < wantHi)
                sum += in[hi++];
            const std::int32_t wantLo = std::max(0, i - radius);
            while (lo < wantLo)
                sum -= in[lo++];
            // The count shrinks at the edges: with n = 5 and radius 2, output 0 averages the three
            // cells [0, 3). It is at least one for a radius of zero or more.
            const std::int64_t m = hi - lo;
            out[i] = std::uint8_t((sum + m / 2) / m);
        }
    });
}

// Picks the split that maximises the variance between the two classes, looking only at values from
// lowest upwards. The returned value belongs to the lower class, so callers must compare with
// "greater than". With no counts, or all of them in one bin, the answer is lowest.
std::int32_t otsuThreshold(const Histogram &histogram, std::int32_t lowest)
{
    // D and C are the count and the value sum of the whole range; e and S below are the same for
    // the lower class.
    std::int64_t D = 0, C = 0;
    for (std::int32_t v = lowest; v < 256; ++v) {
        D += histogram[std::size_t(v)];
        C += std::int64_t(v) * histogram[std::size_t(v)];
    }
    std::int64_t e = 0, S = 0;
    double best = -1;
    std::int32_t chosen = lowest;
    bool scored = false;
    for (std::int32_t k = lowest; k < 255; ++k) {
        e += histogram[std::size_t(k)];
        S += std::int64_t(k) * histogram[std::size_t(k)];
        if (e == 0)
            continue;
        // The upper class is empty from here on, and the score would divide by zero.
        if (e == D)
            break;
        const double difference = double(C * e - D * S);
        // This is the between-class variance times D squared; the constant factor does not change
        // which k wins.
        const double score = difference * difference / (double(e) * double(D - e));
        // A tie keeps the smallest k: with equal peaks at 30 and 200, every split from 30 to 199
        // scores the same and 30 is returned.
        if (!scored || score > best) {
            best = score;
            chosen = k;
            scored = true;
        }
    }
    return chosen;
}

// Flood-fills each region from its first cell in row order. The explicit stack keeps a region of
// millions of cells from exhausting the call stack. A region of exactly minimum cells stays.
void removeSmallComponents(Plane &mask, std::int32_t width, std::int32_t height, std::int64_t minimum)
{
    std::vector<std::uint8_t> seen(mask.size(), 0);
    std::vector<std::int64_t> region;
    std::vector<std::int64_t> stack;
    for (std::int64_t start = 0; start < std::int64_t(mask.size()); ++start) {
        if (!mask[std::size_t(start)] || seen[std::size_t(start)])
            continue;
        region.clear();
        stack.assign(1, start);
        seen[std::size_t(start)] = 1;
        while (!stack.empty()) {
            const std::int64_t at = stack.back();
            stack.pop_back();
            region.push_back(at);
            const std::int64_t x = at % width, y = at / width;
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    const std::int64_t next = ny * width + nx;
                    if (mask[std::size_t(next)] && !seen[std::size_t(next)]) {
                        // Marked when pushed, not when popped; otherwise a cell with several
                        // neighbours would be queued and counted more than once.
                        seen[std::size_t(next)] = 1;
                        stack.push_back(next);
                    }
                }
            }
        }
        if (std::int64_t(region.size()) < minimum) {
            for (const std::int64_t at : region)
                mask[std::size_t(at)] = 0;
        }
    }
}

namespace {

// One line from `oldLength` to `newLength` cells: output i spans [i old, (i + 1) old), source j
// spans [j new, (j + 1) new), and the overlap-weighted sum is divided by the old length.
void resampleLine(const std::uint8_t *in, std::int64_t inStride, std::int64_t oldLength, std::uint8_t *out,
                  std::int64_t outStride, std::int64_t newLength)
{
    // Integer positions avoid fractions. Going from 3 cells to 2, output 0 spans [0, 3) and takes
    // weight 2 from source 0 and weight 1 from source 1.
    for (std::int64_t i = 0; i < newLength; ++i) {
        const std::int64_t from = i * oldLength, to = (i + 1) * oldLength;
        std::int64_t sum = 0;
        // Starts at the first source cell that reaches into the span and stops at the first one
        // beyond it.
        for (std::int64_t j = from / newLength; j < oldLength && j * newLength < to; ++j) {
            const std::int64_t overlap = std::min(to, (j + 1) * newLength) - std::max(from, j * newLength);
            if (overlap > 0)
                sum += overlap * in[j * inStride];
        }
        // The weights of one output add up to oldLength, so a flat line keeps its value; the added
        // half rounds to nearest.
        out[i * outStride] = std::uint8_t((sum + oldLength / 2) / oldLength);
    }
}

} // namespace

// Both passes share resampleLine(): rows use a stride of one, columns a stride of newWidth, which
// is the width of the intermediate plane.
Plane resamplePlane(const Plane &plane, std::int32_t width, std::int32_t height, std::int32_t newWidth,
                    std::int32_t newHeight)
{
    Plane rows(std::size_t(newWidth) * std::size_t(height));
    for (std::int64_t y = 0; y < height; ++y)
        resampleLine(plane.data() + y * width, 1, width, rows.data() + y * newWidth, 1, newWidth);
    Plane out(std::size_t(newWidth) * std::size_t(newHeight));
    for (std::int64_t x = 0; x < newWidth; ++x)
        resampleLine(rows.data() + x, newWidth, height, out.data() + x, newWidth, newHeight);
    return out;
}

// The order matters: each threshold is derived from the result of the step before it, and the
// checks throw as soon as a picture is known to be unusable.
InkMask extractInk(const RgbaImage &image)
{
    const InkPlanes planes = makeInkPlanes(image);
    const std::int32_t w = planes.width, h = planes.height;
    const std::int64_t N = std::int64_t(w) * h, M = std::max(w, h);
    if (std::min(w, h) < 8)
        fail(InkFailure::Kind::noInk);

    Plane Y(static_cast<std::size_t>(N));
    Histogram histogram{};
    for (std::size_t i = 0; i < Y.size(); ++i) {
        // The weights add up to 256, so the shift keeps white at 255, and 128 rounds to nearest.
        Y[i] = std::uint8_t((54 * planes.red[i] + 183 * planes.green[i] + 19 * planes.blue[i] + 128) >> 8);
        ++histogram[Y[i]];
    }
    // Stands for the paper's brightness; a high percentile rather than the maximum lets a few
    // glaring cells pass without effect.
    const std::int32_t p95 = percentile(histogram, N, 95);
    if (p95 < 48)
        fail(InkFailure::Kind::tooDark);
    std::int64_t dark = 0;
    for (const std::uint8_t y : Y)
        dark += 2 * y < p95;
    // More than 45 percent of the cells are darker than half the paper's brightness, too much for
    // writing on paper.
    if (dark * 1000 > N * 450)
        fail(InkFailure::Kind::tooDark);

    // A closing removes strokes narrower than the window and keeps the paper's slow shading.
    const std::int32_t r = std::clamp(std::int32_t((M + 30) / 60), 3, 40);
    // The maximum must come first: it fills strokes with nearby paper, and the minimum then moves
    // the edges of larger dark areas back. At M = 2000 the radius is 33, a window of 67 cells.
    const Plane closed = rankFilter(rankFilter(Y, w, h, r, true), w, h, r, false);
    const std::int32_t blur = std::max(1, r / 2);
    // Smooths the square patches the rank filters leave behind, which would otherwise show up as
    // steps in strength.
    const Plane background = boxBlur(boxBlur(closed, w, h, blur), w, h, blur);

    Plane strength(static_cast<std::size_t>(N));
    Histogram strengths{};
    for (std::size_t i = 0; i < strength.size(); ++i) {
        const int bg = background[i], y = Y[i];
        // Relative darkness makes lit and shaded paper comparable: 100 on a background of 200 and
        // 50 on 100 both give 127. A background of zero never reaches the division, as nothing is
        // darker.
        strength[i] = bg > y ? std::uint8_t((bg - y) * 255 / bg) : 0;
        ++strengths[strength[i]];
    }
    // Grows with the grid's area: 50 cells at M = 2000, 8 at M = 800, and never below 4.
    const std::int64_t minimumArea = std::max<std::int64_t>(4, M * M / 80000);
    std::int64_t inked = 0;
    for (int v = 24; v < 256; ++v)
        inked += strengths[std::size_t(v)];
    if (inked < minimumArea)
        fail(InkFailure::Kind::noInk);

    // Starts at 24, as the count above does, so the mass of near-paper cells does not pull the
    // split down.
    const std::int32_t t = otsuThreshold(strengths, 24);
    Histogram above{};
    std::int64_t u = 0;
    for (int v = t + 1; v < 256; ++v) {
        above[std::size_t(v)] = strengths[std::size_t(v)];
        u += strengths[std::size_t(v)];
    }
    const std::int32_t q = u >= 1 ? percentile(above, u, 90) : t;
    // Capped at half the strength of the strong ink so that lighter strokes survive: t = 90 and q
    // = 140 give 70. The floor of 32 holds back paper texture.
    const std::int32_t T = std::max(32, std::min(t, q / 2));

    Plane mask(static_cast<std::size_t>(N));
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = strength[i] > T ? 1 : 0;
    // Specks go before the ink is measured, so they count neither towards the covered area nor
    // towards S.
    removeSmallComponents(mask, w, h, minimumArea);
    std::int64_t k = 0;
    Histogram inMask{};
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i]) {
            ++k;
            ++inMask[strength[i]];
        }
    }
    if (k == 0)
        fail(InkFailure::Kind::noInk);
    if (k * 1000 > N * 450)
        fail(InkFailure::Kind::tooDark);
    // The strength that nine tenths of the inked cells do not exceed; it becomes the point of full
    // opacity below.
    const std::int32_t S = percentile(inMask, k, 90);
    if (S < 56)
        fail(InkFailure::Kind::tooFaint);

    InkMask result;
    result.width = w;
    result.height = h;
    result.scale = std::int32_t(planes.scale);
    result.threshold = T;
    result.strong = S;
    result.alpha.assign(std::size_t(N), 0);
    // Two extra cells around the mask let soft stroke edges below T keep partial opacity, while
    // equally faint cells elsewhere stay paper.
    const Plane dilated = rankFilter(mask, w, h, 2, true);
    const std::int32_t lo = 2 * T / 5;
    // At least one above lo, so the ramp's divisor is never zero.
    const std::int32_t hi = std::max(lo + 1, 7 * T / 10);
    for (std::size_t i = 0; i < dilated.size(); ++i) {
        const std::int32_t I = strength[i];
        if (!dilated[i] || I <= lo)
            continue;
        const std::int32_t level = std::min(255, I * 255 / S);
        // Fades edges in between lo and hi. With T = 50 and S = 100, lo is 20 and hi is 35; a
        // strength of 30 gives level 76, ramp 170 and alpha 50.
        const std::int32_t ramp = I >= hi ? 256 : (I - lo) * 256 / (hi - lo);
        const std::int32_t v = (ramp * level) >> 8;
        // Barely visible remains become zero, because cropToInk() counts every non-zero cell as
        // ink.
        result.alpha[i] = v >= 8 ? std::uint8_t(v) : 0;
    }

    // The ink's colour relative to the paper's, each measured against the local background.
    std::int64_t inkSum[3] = {0, 0, 0}, paperSum[3] = {0, 0, 0};
    std::int64_t inkCount = 0, paperCount = 0;
    const Plane *channels[3] = {&planes.red, &planes.green, &planes.blue};
    for (std::size_t i = 0; i < strength.size(); ++i) {
        // Only the strongest cells are sampled for ink, since stroke edges are mixed with paper
        // colour; paper is sampled away from the dilated strokes for the same reason.
        const bool ink = mask[i] && strength[i] >= S;
        const bool paper = strength[i] < 8 && !dilated[i];
        if (!ink && !paper)
            continue;
        const std::int64_t L = std::max<std::int64_t>(1, background[i]);
        for (int c = 0; c < 3; ++c) {
            const std::int64_t normalised = std::int64_t((*channels[c])[i]) * 255 / L;
            (ink ? inkSum : paperSum)[c] += normalised;
        }
        ++(ink ? inkCount : paperCount);
    }
    std::uint8_t color[3];
    for (int c = 0; c < 3; ++c) {
        const std::int64_t inkMean = (inkSum[c] + inkCount / 2) / std::max<std::int64_t>(1, inkCount);
        // Dividing by the paper's mean removes the light's tint: ink 60 on paper 240 gives 63.
        // Without any paper cell, 255 leaves the ink's mean as it is.
        const std::int64_t paperMean =
            paperCount > 0 ? std::max<std::int64_t>(1, (paperSum[c] + paperCount / 2) / paperCount) : 255;
        color[c] = std::uint8_t(std::clamp<std::int64_t>(inkMean * 255 / paperMean, 0, 255));
    }
    result.color = {color[0], color[1], color[2]};
    return result;
}

// Finds the bounding box of the non-zero alpha, adds a margin, limits the width and paints the
// result in the mask's single colour. The image serves only for its size.
ExtractedSignature cropToInk(const InkMask &mask, const RgbaImage &image)
{
    const std::int32_t w = mask.width, h = mask.height;
    // An inverted box: the first inked cell replaces all four values, and an x1 still at -1 means
    // there was none.
    std::int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t *row = mask.alpha.data() + std::size_t(y) * std::size_t(w);
        for (std::int32_t x = 0; x < w; ++x) {
            if (row[x]) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    if (x1 < 0) // a mask without ink: nothing to crop to
        fail(InkFailure::Kind::noInk);
    // Three percent of the longer side, at least two cells: an extent of 500 gives 15. The edges
    // of the grid may cut the margin short.
    const std::int32_t m = std::max(2, std::max(x1 - x0 + 1, y1 - y0 + 1) * 3 / 100);
    const std::int32_t left = std::max(0, x0 - m), top = std::max(0, y0 - m);
    // x1 and y1 are the last inked cells, while right and bottom lie one past the crop.
    const std::int32_t right = std::min(w, x1 + m + 1), bottom = std::min(h, y1 + m + 1);
    std::int32_t cw = right - left, ch = bottom - top;
    Plane window(std::size_t(cw) * std::size_t(ch));
    for (std::int32_t y = 0; y < ch; ++y) {
        std::copy_n(mask.alpha.data() + std::size_t(top + y) * std::size_t(w) + std::size_t(left), cw,
                    window.data() + std::size_t(y) * std::size_t(cw));
    }
    // Only ever shrinks, keeping the proportions: 2000 x 500 becomes 1600 x 400. The height stays
    // at least one for very flat strokes.
    if (cw > maxSignatureWidth) {
        const std::int32_t nh =
            std::max<std::int32_t>(1, std::int32_t((std::int64_t(ch) * maxSignatureWidth + cw / 2) / cw));
        window = resamplePlane(window, cw, ch, maxSignatureWidth, nh);
        cw = maxSignatureWidth;
        ch = nh;
    }
    std::vector<std::uint8_t> pixels(window.size() * 4);
    for (std::size_t i = 0; i < window.size(); ++i) {
        pixels[i * 4] = mask.color.r;
        pixels[i * 4 + 1] = mask.color.g;
        pixels[i * 4 + 2] = mask.color.b;
        pixels[i * 4 + 3] = window[i];
    }
    ExtractedSignature result;
    result.image = *RgbaImage::make(cw, ch, std::move(pixels));
    result.color = mask.color;
    const std::int64_t s = mask.scale;
    auto clampTo = [](std::int64_t v, std::int64_t limit) { return std::int32_t(std::clamp<std::int64_t>(v, 0, limit)); };
    // The rectangle comes from the crop in cells, so the shrinking above does not affect it.
    // Clamping is needed because the last cell may overhang: 4001 pixels at scale 3 make 1334
    // cells, which would end at 4002.
    result.sourceRect.x = clampTo(left * s, image.width);
    result.sourceRect.y = clampTo(top * s, image.height);
    result.sourceRect.width = clampTo(right * s, image.width) - result.sourceRect.x;
    result.sourceRect.height = clampTo(bottom * s, image.height) - result.sourceRect.y;
    return result;
}

ExtractedSignature extractSignature(const RgbaImage &image) { return cropToInk(extractInk(image), image); }

} // namespace velm::ink
