#include "editor/core/noteeditor.h"

#include <QMenu>

// The text menu with its spelling and case entries comes with the spell checker; until then the
// editor offers the text widget's own menu.
namespace velm::editor {

QMenu *NoteEditor::standardContextMenu(const QPoint &point)
{
    return createStandardContextMenu(point);
}

} // namespace velm::editor
