#pragma once

#include <optional>

namespace velm::paper {

// One pointer position from the canvas to the editor, already in points of the page the
// gesture is on. The pen's extra channels are absent for a mouse.
struct InkSample {
    double x = 0;
    double y = 0;
    // Seconds on the canvas's monotonic clock.
    double t = 0;
    // 0 to 1.
    std::optional<double> pressure;
    // Radians: pi/2 for an upright pen.
    std::optional<double> altitude;
    // Radians, 0 to 2 pi.
    std::optional<double> azimuth;
};

} // namespace velm::paper
