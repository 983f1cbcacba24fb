#pragma once

#include "document/inkcodec.h"
#include "paper/model/brushes.h"
#include "paper/model/paper.h"

#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

// The stroke being drawn while the pen is down: the points the canvas reported, a few predicted
// ones that only show where the pen is about to be, and the area to repaint. It draws through
// the same outline as a finished stroke. A plain value; GUI thread only.
namespace velm::paper {

struct StylusPoint {
    double x = 0;
    double y = 0;
    // Seconds from any fixed origin.
    double time = 0;
    std::optional<double> pressure;
    std::optional<double> altitude;
    std::optional<double> azimuth;
};

class LiveStroke {
public:
    LiveStroke(const QString &brush, const QString &color, double width, std::optional<double> opacity,
               const QString &channels);

    // One input event: its points, then the predictions that replace the previous event's.
    void add(const std::vector<StylusPoint> &points, const std::vector<StylusPoint> &predictions);
    // Of the committed samples followed by the predicted ones; nothing with no sample at all.
    std::optional<StrokeOutline> outline() const;
    // The stroke with its inline points, predictions left out; nothing before the first point.
    std::optional<InkStroke> toStroke(const QString &id) const;

    QString brush;
    QString color;
    double width = 1;
    std::optional<double> opacity;
    QString channels;
    // Time in milliseconds since startTime.
    std::vector<velm::ink::InkSample> samples;
    std::vector<velm::ink::InkSample> predicted;
    std::optional<double> lastTime;
    std::optional<double> startTime;
    // Only ever grows, so that what earlier predictions covered is repainted too.
    QRectF bounds;
    bool hasBounds = false;

private:
    void grow(double x, double y);
    velm::ink::InkSample sample(const StylusPoint &point) const;
};

} // namespace velm::paper
