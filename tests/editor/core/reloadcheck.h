#pragma once

#include <QString>

namespace velm::editor {
class NoteEditor;
}

namespace reloadcheck {

// Saves the editor's note, loads it into a fresh editor and compares: the same saved JSON and
// the same top-level paragraphs as the editor showed. Empty when they agree, else what differs.
QString differences(velm::editor::NoteEditor &editor);

} // namespace reloadcheck
