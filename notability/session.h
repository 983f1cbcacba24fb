#pragma once

#include "notability/notability.h"
#include "notability/plist/archive.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// Session.plist decoded into what the import uses: paper, ink, pictures and typed text. Every count
// from the file is held to its cap and to the sizes of the arrays it describes before anything
// proportional to it is allocated; what the import can do without is absent when malformed.
namespace velm::notability {

// A member of the node by key; nothing when the node or the member is missing or null.
inline std::optional<velm::plist::Node> memberOf(const std::optional<velm::plist::Node> &node, const char *key)
{
    return node ? node->member(QString::fromLatin1(key)) : std::nullopt;
}

// The member's value through one of the node's conversions; nothing when either is missing.
template <typename T>
std::optional<T> valueOf(const std::optional<velm::plist::Node> &node, const char *key,
                         std::optional<T> (velm::plist::Node::*convert)() const)
{
    const std::optional<velm::plist::Node> member = memberOf(node, key);
    return member ? (*member.*convert)() : std::nullopt;
}

// Throws Failure.
Session decodeSession(const QByteArray &bytes, const SessionLimits &limits);
// The curves of an "InkedSpatialHash"; throws Failure.
std::vector<Curve> decodeCurves(const velm::plist::Node &spatialHash, const SessionLimits &limits);
// Nothing for a media object that is no usable picture.
std::optional<Image> decodeImage(const velm::plist::Node &mediaObject);
// The numbers of a text such as "{{10, 20}, {300, 200}}"; nothing when a piece is no finite number.
std::optional<std::vector<double>> parseNumbers(const QString &text);
// (n - 1) / 3 + 1 for a chain of cubic segments (n > 3, n - 1 a multiple of 3), else n.
qint64 onCurvePointCount(qint64 n);

} // namespace velm::notability
