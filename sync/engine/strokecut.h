#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Cutting a piece out of an ink stroke. The partial eraser and the merge of synced Paper Notes
// both cut through here, so the same cut on two devices gives the same piece, id included.
//
// The points of a root stroke of n points stand at positions 0 .. n-1; a piece covers the
// positions from..to of its root and records them, with the root's id, in its "src". All
// functions are pure, safe on any thread and never throw.
namespace velm::merge {

// Where a stroke's points come from: its root stroke and the range of the root's positions.
struct SourceRange {
    QString root;
    double from = 0;
    double to = 0;

    friend bool operator==(const SourceRange &, const SourceRange &) = default;
};

// "pts", "ink", "n", "ch", "box", "src": the keys that describe a stroke's points, which a merge
// treats as one unit.
const QStringList &pointDataKeys();

// The positions a piece's stored points stand at: from when not whole, every whole position
// between, to when not whole. The caller bounds the range (the count of whole positions).
std::vector<double> piecePositions(double from, double to);

// The positions of the n stored points of a stroke whose range is from..to: the layout above,
// or the one that always lists both ends; nothing when neither has n positions.
std::optional<std::vector<double>> pointPositions(double from, double to, qint64 n);

// A version 5 (name-based, SHA-1) UUID of the name in the namespace, as lowercase text.
QString nameBasedId(const QString &namespaceUuid, const QString &name);

// The root and range a stroke node stands for: its "src" when it has one, otherwise its own id
// over all its points. Nothing for a malformed "src" or a stroke without id or count.
std::optional<SourceRange> sourceRange(const QJsonValue &node);

// The attributes of the piece of a stroke with inline points that covers from..to of the root
// (from < to, inside the stroke's own range), its points resampled there and its id named after
// the root and the range; nothing when the attributes, the points or the range don't fit.
std::optional<QJsonObject> strokePiece(const QJsonObject &attrs, const QString &root, double from, double to);

} // namespace velm::merge
