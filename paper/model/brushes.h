#pragma once

#include "document/inkcodec.h"
#include "paper/model/paper.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The brushes and the filled outline every consumer draws a stroke with. The outline is a pure
// function of its inputs and brings every output number to hundredths of a point, so a stroke
// looks the same, coordinate for coordinate, on every machine.
namespace velm::paper {

struct Brush {
    QString name;
    // Of strokes that carry no opacity of their own.
    double opacity = 1;
    double pressureWidth = 0;
    // 0: a fast stroke never thins.
    double speedThinning = 0;
    // Points per millisecond at which thinning is complete.
    double speedScale = 1.5;
    // 0: tilt never widens.
    double tiltWidth = 0;
    // When present, the opacity follows the mean pressure with this floor.
    std::optional<double> pressureOpacity;
    // 1: the ends are cut flat; 0: round.
    int flatCaps = 0;
    // 1: multiply; 0: source over.
    int blend = 0;
};

// "fountain", "ballpoint", "pencil", "marker", "highlighter".
const std::vector<Brush> &brushes();
// Exact, case-sensitive; "ballpoint" for any other name.
const Brush &brushNamed(const QString &name);

// The channels of stroke points by role; null where the layout has none.
struct ChannelViews {
    const std::vector<qint32> *x = nullptr;
    const std::vector<qint32> *y = nullptr;
    const std::vector<qint32> *t = nullptr;
    const std::vector<qint32> *p = nullptr;
    // Altitude (0 flat to 255 upright) and azimuth.
    const std::vector<qint32> *a1 = nullptr;
    const std::vector<qint32> *a2 = nullptr;
};

// Views into points, which must outlive them.
ChannelViews channelViews(const Points &points);

struct StrokeOutline {
    // Closed flat polygons in the stroke's own coordinates, filled together by the winding rule.
    std::vector<std::vector<double>> polygons;
    double opacity = 1;
    int blend = 0;

    friend bool operator==(const StrokeOutline &, const StrokeOutline &) = default;
};

StrokeOutline strokeOutline(const Points &points, const QString &brush, double width,
                            const std::optional<double> &opacity);

// How geometry reaches what a document alone does not hold: the points of strokes in ink chunks
// and the height a text box's text takes. Either may be empty.
struct GeometryContext {
    std::function<std::optional<QByteArray>(const QString &resourceId, qint64 entry)> chunkReader;
    std::function<double(const PaperTextBox &)> textHeight;
};

// Inline points decoded, or the chunk entry through the context's reader; nothing when neither
// can be had.
std::optional<Points> strokePoints(const InkStroke &stroke, const GeometryContext &context);

// Where each of count points lies along the stroke it was cut from, in point indices of that
// stroke; 0 .. count − 1 without a source.
std::vector<double> sourcePositions(qsizetype count, const std::optional<StrokeSource> &src);

} // namespace velm::paper
