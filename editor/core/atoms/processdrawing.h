#pragma once

#include "process/ui/processdrawing.h"

#include <QJsonObject>
#include <functional>
#include <memory>

class QFont;

namespace velm::editor {

// Lays out a "processDiagram" node: the node, the available width, the base unit, whether the
// page is dark, and the font.
using ProcessLayout = std::function<std::shared_ptr<const ProcessDrawing>(
    const QJsonObject &node, double width, double unit, bool dark, const QFont &font)>;

} // namespace velm::editor
