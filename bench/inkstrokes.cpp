/*
 * Samples a sine wave as stylus points and runs them through LiveStroke, so the result is built
 * like a drawn stroke.
 */
#include "bench/inkstrokes.h"

#include "document/ids.h"
#include "paper/model/livestroke.h"

#include <cmath>
#include <vector>

namespace velm::bench {

paper::InkStroke scribble(double x, double y, int points)
{
    paper::LiveStroke live(QStringLiteral("ballpoint"), QStringLiteral("#202020"), 1.2, std::nullopt,
                           QStringLiteral("t"));
    std::vector<paper::StylusPoint> samples;
    for (int k = 0; k < points; ++k) {
        paper::StylusPoint p;
        // Point 10 lies 6 units right of x and comes 0.1 after the first.
        p.x = x + k * 0.6;
        p.y = y + 3 * std::sin(k * 0.4);
        p.time = k * 0.01;
        samples.push_back(p);
    }
    live.add(samples, {});
    return *live.toStroke(ids::newId());
}

} // namespace velm::bench
