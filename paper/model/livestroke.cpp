/*
 * Collects pen input as ink samples while a stroke is drawn, then turns them into a drawable
 * outline or a finished stroke. add() appends the real points for good and swaps the predicted
 * ones. outline() joins both sets, while toStroke() encodes the committed set alone. sample() and
 * grow() serve add(), the first measuring times against the shared startTime, the second widening
 * the shared bounds.
 */
#include "paper/model/livestroke.h"

#include <algorithm>

namespace velm::paper {

LiveStroke::LiveStroke(const QString &brush, const QString &color, double width, std::optional<double> opacity,
                       const QString &channels)
    : brush(brush), color(color), width(width), opacity(opacity), channels(channels)
{
}

velm::ink::InkSample LiveStroke::sample(const StylusPoint &point) const
{
    velm::ink::InkSample s;
    s.x = point.x;
    s.y = point.y;
    // Seconds become milliseconds from the first committed point: a start of 12.5 and a point at
    // 12.75 give 250. Until such a point exists the time is 0.
    s.t = startTime ? (point.time - *startTime) * 1000 : 0.0;
    s.pressure = point.pressure;
    s.altitude = point.altitude;
    s.azimuth = point.azimuth;
    return s;
}

void LiveStroke::grow(double x, double y)
{
    // Half the side of the repaint square, reaching past the stroke's edge: a width of 4 gives 7,
    // a square of 14 by 14.
    const double r = width * 1.5 + 1;
    const QRectF square(x - r, y - r, 2 * r, 2 * r);
    bounds = hasBounds ? bounds.united(square) : square;
    hasBounds = true;
}

void LiveStroke::add(const std::vector<StylusPoint> &points, const std::vector<StylusPoint> &predictions)
{
    if (!startTime && !points.empty())
        startTime = points.front().time;
    for (const StylusPoint &point : points) {
        samples.push_back(sample(point));
        grow(point.x, point.y);
    }
    if (!points.empty())
        lastTime = points.back().time;
    for (const velm::ink::InkSample &old : predicted)
        grow(old.x, old.y);
    predicted.clear();
    for (const StylusPoint &point : predictions)
        predicted.push_back(sample(point));
    for (const velm::ink::InkSample &now : predicted)
        grow(now.x, now.y);
}

std::optional<StrokeOutline> LiveStroke::outline() const
{
    if (samples.empty() && predicted.empty())
        return std::nullopt;
    std::vector<velm::ink::InkSample> joined;
    joined.reserve(samples.size() + predicted.size());
    joined.insert(joined.end(), samples.begin(), samples.end());
    joined.insert(joined.end(), predicted.begin(), predicted.end());
    const auto points = velm::ink::pointsFromSamples(joined, channels);
    if (!points)
        return std::nullopt;
    return strokeOutline(*points, brush, width, opacity);
}

std::optional<InkStroke> LiveStroke::toStroke(const QString &id) const
{
    if (samples.empty())
        return std::nullopt;
    const auto points = velm::ink::pointsFromSamples(samples, channels);
    // The box below takes the first two channels as x and y and dereferences their extremes, which
    // an empty range does not have.
    if (!points || points->channels.size() < 2 || points->channels[0].empty())
        return std::nullopt;
    const auto bytes = velm::ink::encodePoints(*points);
    if (!bytes)
        return std::nullopt;
    const auto &xs = points->channels[0];
    const auto &ys = points->channels[1];
    const auto [minX, maxX] = std::minmax_element(xs.begin(), xs.end());
    const auto [minY, maxY] = std::minmax_element(ys.begin(), ys.end());
    InkStroke stroke;
    stroke.id = id;
    stroke.brush = brush;
    stroke.color = color;
    stroke.width = width;
    stroke.opacity = opacity;
    // Channel values are twentieths of a unit: extremes 200 and 260 give an origin of 10 and a
    // length of 3. Converting to double first keeps the subtraction from overflowing an integer.
    stroke.box = {*minX / 20.0, *minY / 20.0, (double(*maxX) - *minX) / 20.0, (double(*maxY) - *minY) / 20.0};
    stroke.n = qint64(xs.size());
    stroke.ch = channels;
    stroke.pts = InlinePoints(bytes->toBase64());
    return stroke;
}

} // namespace velm::paper
