#pragma once

#include <QRandomGenerator>
#include <QString>

namespace velm::editor {
class NoteEditor;
}

// Random editing through real keys: a few notes in block notation (headings, lists, folds, code,
// images, attachments, tables, callouts) and one user action at a time.
namespace randomactions {

extern const char *const corpus[4];

// Loads the note from its own save, so that every heading has its anchor, with an empty
// clipboard and no undo history.
void loadSaved(velm::editor::NoteEditor &editor, const QString &notation);

// One user action chosen by the generator (typing, Enter, Backspace, Delete, moving, selecting,
// cut, copy, paste, folding, undo, redo); returns what it was, for the failure message.
QString act(velm::editor::NoteEditor &editor, QRandomGenerator &random);

} // namespace randomactions
