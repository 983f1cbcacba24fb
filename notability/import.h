#pragma once

#include "notability/notability.h"
#include "paper/model/paper.h"

#include <QHash>
#include <QSizeF>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// A decoded Session mapped onto a new Paper Note. Notability keeps its pages as one strip of
// document units, every page scaled to one width; the Paper Note has pages of points. With the
// paper W x H points and the document width D, s = W / D and a page is P = H / s units high: the
// document point (x, y) of page k lands at (s x, s (y - k P)).
namespace velm::notability {

struct PaperSize {
    const char *name;
    double width;
    double height;
};

// Portrait, in points: a3, a4, a5, b5, letter, legal, tabloid.
extern const std::array<PaperSize, 7> paperSizes;

// One point of a flattened curve, in document units.
struct Sample {
    double x = 0;
    double y = 0;
    double fractionalWidth = 1;
    double force = 1;
};

// The curve as points: Bezier segments in at most 16 steps each, a polyline point for point.
std::vector<Sample> curveSamples(const Curve &curve);
// "#RRGGBB" of the first three bytes.
QString colorText(const std::vector<quint8> &bytes);

// By name in any case (a4 otherwise), turned for a "landscape" orientation in any case.
QSizeF pageSize(const std::optional<QString> &paperSize, const std::optional<QString> &orientation);
// The template name and spacing in points of a line style such as "Lines:false:true:0.33".
std::pair<QString, std::optional<double>> templateOf(const std::optional<QString> &lineStyle);
// Mirrored, then turned clockwise by the rotation, about the centre; nothing for neither.
std::optional<velm::paper::Affine> pictureTransform(const Image &image, double centreX, double centreY);
// The typed text as one box at the first page's top left; nothing for blank text.
std::optional<velm::paper::PaperTextBox> textBoxOf(const QString &text, double pageWidth,
                                                    const std::function<QString()> &ids);

// What importPaper does in the built-in codec. Throws Failure when the result would pass the
// paper model's limits or a point leaves the range of the point codec.
ImportResult sessionToPaper(const Session &session, const QHash<qint32, QString> &pictureIds,
                            const std::function<QString()> &ids);
// The same with the strokes built by that many threads, each taking whole pages (0: as many as
// the session's points are worth). The ids are drawn on the calling thread alone, in the same
// order; the result does not depend on the count.
ImportResult sessionToPaper(const Session &session, const QHash<qint32, QString> &pictureIds,
                            const std::function<QString()> &ids, int builders);
// The same built plainly, each stroke apart and then moved to its page: the form sessionToPaper
// must agree with.
ImportResult sessionToPaperPlainly(const Session &session, const QHash<qint32, QString> &pictureIds,
                                   const std::function<QString()> &ids);

} // namespace velm::notability
