#pragma once

#include "paper/ui/editor.h"

#include <QPointF>
#include <QString>
#include <optional>

namespace velm::paperui {

// What the paper editor tests reach inside the editor: a text box or sticky note placed where a
// click would place it, and a zoom set without the canvas.
class PaperEditorTestAccess {
public:
    static void addTextBox(PaperEditor &editor, QPointF point, const QString &pageId,
                           std::optional<QString> sticky = std::nullopt)
    {
        editor.addTextBox(point, pageId, sticky);
    }
    static void setZoom(PaperEditor &editor, double zoom) { editor.m_zoom = zoom; }
};

} // namespace velm::paperui
