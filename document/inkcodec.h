#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// The point encoding of ink strokes and the ink chunks that hold the points of many strokes.
//
// A stroke's points are n points of k channels (x, y, then time, pressure and the two tilt
// channels its layout names). Each channel is stored as running differences, zig-zag mapped and
// written as unsigned LEB128, point by point; "pts" carries those bytes as strict base64. An ink
// chunk ("VLK1") packs many such encodings behind a count and per-entry lengths.
//
// Every reader bounds its allocations by its input and refuses anything but the one shortest
// form of each number, so hostile bytes from another device cannot make it allocate or accept
// more than they hold. All functions are pure and safe on any thread; none throws.
namespace velm::paper {

// Decoded points: the channel layout and one vector per channel, all of the same length.
struct Points {
    QString layout;
    std::vector<std::vector<qint32>> channels;

    friend bool operator==(const Points &, const Points &) = default;
};

} // namespace velm::paper

namespace velm::ink {

// One sampled stylus point in page units: points, milliseconds, pressure 0..1, radians.
struct InkSample {
    double x = 0;
    double y = 0;
    std::optional<double> t;
    std::optional<double> pressure;
    std::optional<double> altitude;
    std::optional<double> azimuth;

    friend bool operator==(const InkSample &, const InkSample &) = default;
};

// The largest magnitude of a channel value.
inline constexpr qint32 kMaxChannelValue = 0x3FFFFFFF;
// The most entries an ink chunk holds.
inline constexpr qsizetype kMaxChunkEntries = 100000;

// The text itself when it is one of "", "t", "p", "a", "tp", "ta", "pa", "tpa".
std::optional<QString> channelLayout(const QString &text);

// 2, plus one for "t", one for "p" and two for "a". Does not check the layout.
int channelCount(const QString &layout);

// n points of the layout, or nothing when the bytes are not exactly that.
std::optional<velm::paper::Points> decodePoints(const QByteArray &bytes, qint64 n, const QString &layout);
// The same into points, whose vectors keep their room from one call to the next, for a caller
// that reads stroke after stroke; false, with points left in no particular state, where
// decodePoints gives nothing.
bool decodePointsInto(const QByteArray &bytes, qint64 n, const QString &layout, velm::paper::Points &points);

// Whether the bytes are exactly n points of the layout with x and y within coordinateLimit
// and the other channels within kMaxChannelValue. Keeps no values.
bool pointsValid(const QByteArray &bytes, qint64 n, const QString &layout, qint64 coordinateLimit);

// The encoding, or nothing when a value is out of range or the channels do not fit the layout.
std::optional<QByteArray> encodePoints(const velm::paper::Points &points);
// The same into out, whose room is reused; false where encodePoints gives nothing.
bool encodePointsInto(const velm::paper::Points &points, QByteArray &out);

// Strict standard base64: padded, no white space, unused bits zero.
std::optional<QByteArray> decodeBase64(const QString &text);
// The same into out, whose room is reused; false where decodeBase64 gives nothing.
bool decodeBase64Into(const QString &text, QByteArray &out);
// The same for text held as its bytes (one byte a character).
std::optional<QByteArray> decodeBase64(const QByteArray &text);
bool decodeBase64Into(const QByteArray &text, QByteArray &out);
QString toBase64(const QByteArray &bytes);

// Whether text is strict base64 of bytes that pointsValid accepts: the same answer as
// decodeBase64 followed by pointsValid, from a buffer the calling thread reuses, since the
// document parser checks every stroke's points this way and keeps none of the bytes.
bool base64PointsValid(const QString &text, qint64 n, const QString &layout, qint64 coordinateLimit);

// Samples to integer channels: x and y in twentieths of a point, time in milliseconds,
// pressure and tilt in 255ths. Nothing when a value is not finite or out of range.
std::optional<velm::paper::Points> pointsFromSamples(const std::vector<InkSample> &samples,
                                                     const QString &layout);
// The same into points, whose vectors keep their room from one call to the next; false, with
// points left in no particular state, where pointsFromSamples gives nothing.
bool pointsFromSamplesInto(const std::vector<InkSample> &samples, const QString &layout,
                           velm::paper::Points &points);
std::vector<InkSample> samplesFromPoints(const velm::paper::Points &points);

// The entries of a "VLK1" chunk, or nothing when the bytes are not exactly one.
std::optional<std::vector<QByteArray>> readChunk(const QByteArray &bytes);
// Nothing for more than kMaxChunkEntries entries or an entry longer than a length can say.
std::optional<QByteArray> writeChunk(const std::vector<QByteArray> &entries);

} // namespace velm::ink
