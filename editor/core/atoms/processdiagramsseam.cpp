#include "editor/core/atoms/processdiagrams.h"

// Diagrams cannot be edited in place until the diagram editor exists: nothing is handled here, so
// keys and clicks on a diagram take the editor's ordinary paths.
namespace velm::editor {

bool ProcessDiagrams::handleEnter()
{
    return false;
}

bool ProcessDiagrams::mouseMove(const QPoint &, int)
{
    return false;
}

bool ProcessDiagrams::mousePress(QMouseEvent *)
{
    return false;
}

bool ProcessDiagrams::mouseDoubleClick(QMouseEvent *)
{
    return false;
}

bool ProcessDiagrams::contextMenu(const QTextBlock &, const QPoint &)
{
    return false;
}

} // namespace velm::editor
