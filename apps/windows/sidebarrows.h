#pragma once

#include <QIcon>
#include <QString>

namespace velm::app {

// What each sidebar row carries besides its text: the kind, the entity id and, for shortcuts, the
// target's kind name and id.
namespace sidebarrole {
inline constexpr int kind = Qt::UserRole + 1;
inline constexpr int id = Qt::UserRole + 2;
inline constexpr int targetKind = Qt::UserRole + 3;
inline constexpr int targetId = Qt::UserRole + 4;
} // namespace sidebarrole

// A round swatch of a tag's "#RRGGBB" colour, 14 by 14 at device pixel ratio 2.
QIcon tagColorIcon(const QString &color);

} // namespace velm::app
