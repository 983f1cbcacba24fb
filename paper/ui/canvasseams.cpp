// Operations of the editor that the canvas calls before the editor has them. Each does nothing
// or answers that nothing happened, so the canvas never acts on a pretended result.
#include "paper/ui/editor.h"

namespace velm::paperui {

bool PaperEditor::pointerDown(const velm::paper::InkSample &, QString, QString, bool)
{
    return false;
}

void PaperEditor::pointerMove(const std::vector<velm::paper::InkSample> &, bool) {}

void PaperEditor::pointerUp() {}

void PaperEditor::cancelGesture() {}

bool PaperEditor::holdRecognise(double)
{
    return false;
}

QList<QPointF> PaperEditor::handlePoints(QRectF, double) const
{
    return {};
}

velm::paper::PaperShape PaperEditor::draggedShape(int, QPointF, QPointF) const
{
    return {};
}

} // namespace velm::paperui
