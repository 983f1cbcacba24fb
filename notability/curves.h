#pragma once

#include "notability/notability.h"
#include "notability/plist/element.h"
#include "notability/sessionwriter.h"
#include "paper/model/paper.h"

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

// Paper Note ink as Notability curves: a stroke's points placed on the document strip, thinned,
// smoothed into a cubic Bezier path, with its brush, width, colour and pressure mapped onto
// Notability's; and all of a note's curves as the parallel arrays of the session's ink object.
// The results must be the same on every build, so nothing here may be contracted or fast-math'd.
namespace velm::notability {

// Nothing when the points give no samples. scale and offset place the stroke's page on the strip.
std::optional<Curve> curveOfStroke(const velm::paper::InkStroke &stroke, const velm::paper::Points &points,
                                   double scale, double offset);
// curveOfStroke for stroke after stroke: one curve, and the room thinning needs, kept from one
// stroke to the next, so that a note's export allocates none of them per stroke.
class StrokeCurves {
public:
    StrokeCurves();
    ~StrokeCurves();
    StrokeCurves(const StrokeCurves &) = delete;
    StrokeCurves &operator=(const StrokeCurves &) = delete;
    // curveOfStroke's curve, or nothing where it gives none; valid until the next call.
    const Curve *of(const velm::paper::InkStroke &stroke, const velm::paper::Points &points, double scale,
                    double offset);

    struct Room;

private:
    friend class InkArrays;
    Curve curve;
    std::unique_ptr<Room> room;
};

// The stored points (twentieths of a point) of a stroke without a transform on the document
// strip: x / 20 * scale, and y / 20 * scale + offset. Four at a time where the processor can.
void placeOnStrip(const qint32 *fromX, const qint32 *fromY, std::size_t n, double scale, double offset, double *toX,
                  double *toY);
// The same one point after another, the plain form placeOnStrip must agree with.
void placeOnStripPlainly(const qint32 *fromX, const qint32 *fromY, std::size_t n, double scale, double offset,
                         double *toX, double *toY);
// Ramer-Douglas-Peucker without recursion: the indices kept, ascending. Long spans find their
// farthest point through boxes over runs of points, so a stroke whose every split falls next to
// an end (a zigzag) costs about n log n instead of n squared; short ones compare the points'
// areas against the chord and divide only near the largest.
std::vector<int> simplify(const std::vector<double> &x, const std::vector<double> &y, double tolerance);
// The same by scanning every point of every span and dividing each, the plain form the boxes and
// the areas must agree with.
std::vector<int> simplifyByScanning(const std::vector<double> &x, const std::vector<double> &y, double tolerance);
// A Catmull-Rom path through the points as cubic segments (3k + 1 points), keeping corners of
// more than 60 degrees sharp; a single point becomes a short dash of four points.
std::vector<QPointF> bezierPath(const std::vector<double> &x, const std::vector<double> &y);
// Of "#RRGGBB"; black for anything else.
std::array<quint8, 3> rgbBytes(const QString &color);
// 1 to 255.
quint8 alphaByte(double opacity);
// The ink object's members, without "$class"; one id from the writer's generator per curve.
velm::plist::Entries curvesMembers(SessionWriter &writer, const std::vector<Curve> &curves);

// The same members filled curve by curve as a note is converted, so that its curves need not all
// be kept until the session is written: curvesMembers' bytes for the same curves in the same order.
class InkArrays {
public:
    // Room for that much ink, so that the arrays are not moved while they grow; room that is
    // never written costs no memory.
    void reserve(qint64 curveCount, qint64 pointCount, qint64 onCurvePointCount);
    // Before anything is added: the points are written at offset at of a buffer that the session
    // list is then written into (takeBuffer), at or below where the list puts them, so that the
    // largest array is moved within the list's pages instead of being copied from pages of its own.
    void placePoints(qsizetype at);
    void add(const Curve &curve);
    // The curve strokes.of would give, written straight into the arrays without being made
    // first: the same bytes as add of it. Its number of points, or -1 where it gives none.
    qint64 add(StrokeCurves &strokes, const velm::paper::InkStroke &stroke, const velm::paper::Points &decoded,
               double scale, double offset);
    qint64 curveCount() const { return curves; }
    qint64 pointCount() const { return pointTotal; }
    // That buffer, where placePoints was called: for the list's Room, before members.
    QByteArray takeBuffer();
    // Hands the arrays to the members; the UUIDs are drawn here, one per curve in order.
    velm::plist::Entries members(SessionWriter &writer) &&;

private:
    // Bytes appended in place, grown by doubling and cut to their length when handed over.
    class Growing {
    public:
        // Room for size bytes after the start.
        void reserve(qint64 size);
        char *append(qsizetype more);
        QByteArray take();
        // Writes from offset at instead of 0; the bytes before it are left for others.
        void startAt(qsizetype at);
        qsizetype start() const { return begin; }
        qsizetype length() const { return used - begin; }
        // The whole buffer, from offset 0, at least as long as what is written.
        QByteArray takeWhole();

    private:
        QByteArray bytes;
        qsizetype begin = 0;
        qsizetype used = 0;
    };

    qint64 curves = 0;
    qint64 pointTotal = 0;
    qint64 factorCount = 0;
    // Where the points are placed, or -1 in a buffer of their own; and how many bytes they took.
    qsizetype pointsAt = -1;
    qsizetype pointsSize = 0;
    bool bufferTaken = false;
    Growing points;
    Growing counts;
    Growing widths;
    Growing colors;
    Growing styles;
    Growing fractionalWidths;
    Growing forces;
};

// Little-endian, four bytes per value.
QByteArray int32Bytes(const std::vector<qint32> &values);
QByteArray float32Bytes(const std::vector<float> &values);

} // namespace velm::notability
