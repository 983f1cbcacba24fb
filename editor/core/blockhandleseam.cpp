#include "editor/core/noteeditor.h"

#include <QApplication>

// The block handle's menu comes with the editor's menus; until then a click on the handle
// only says that nothing is offered.
namespace velm::editor {

void NoteEditor::handleMenu(const MoveUnit &, const QPoint &)
{
    QApplication::beep();
}

} // namespace velm::editor
