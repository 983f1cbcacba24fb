#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// Cutting a piece out of an ink stroke. The precise eraser and the merge of synced Paper Notes
// both cut through here, so the same cut on two devices gives the same fragment, id included.
namespace velm::merge {

// The attributes of the piece of an inline ink stroke between two indices of its root stroke
// (from < to), or nothing when the attributes, the points or the indices do not fit. The
// fragment's id is a version-5 UUID of the source id and the two indices. Throws nothing.
std::optional<QJsonObject> strokeFragment(const QJsonObject &attrs, const QString &sourceId, double from, double to);

} // namespace velm::merge
