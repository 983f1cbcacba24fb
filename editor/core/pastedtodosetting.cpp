#include "editor/core/noteeditor.h"

namespace velm::editor {

void NoteEditor::setPastedTodoMode(const QString &mode)
{
    pastedTodoMode = mode;
}

} // namespace velm::editor
