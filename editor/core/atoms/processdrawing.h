#pragma once

#include <QJsonObject>
#include <QSizeF>
#include <functional>
#include <memory>

class QFont;
class QPainter;

namespace velm::editor {

// A process diagram laid out once for a width, look and font, ready to paint with its top-left
// at the painter's origin. The process-diagram library makes them; the atom painter only
// sizes and paints them.
class ProcessDrawing {
public:
    virtual ~ProcessDrawing() = default;
    virtual QSizeF size() const = 0;
    virtual void paint(QPainter &painter) const = 0;
};

// Lays out a "processDiagram" node: the node, the available width, the base unit, whether the
// page is dark, and the font.
using ProcessLayout = std::function<std::shared_ptr<const ProcessDrawing>(
    const QJsonObject &node, double width, double unit, bool dark, const QFont &font)>;

} // namespace velm::editor
