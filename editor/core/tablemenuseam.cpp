#include "editor/core/noteeditor.h"

// The table's own entries (rows, columns, header row, deleting the table) come with the table
// menu; until then a click in a table offers the text menu alone.
namespace velm::editor {

void NoteEditor::tableMenu(QMenu &, QTextTable *, const QTextTableCell &) {}

} // namespace velm::editor
