#pragma once

#include "document/blocks.h"

#include <QString>

namespace velm::editor {
class NoteEditor;
}

// A short text form of a note's top-level paragraphs and tables, for tests that change the
// structure: blocks joined by " | ", each "levels:kind:text". Levels are tokens such as "b1"
// (bullet list 1), "o2" (ordered), "t3" (checklist), "q4" (quote), "c5" or "c5-warning"
// (callout), "g6" or "g6-closed" (toggle), then "+" for a continuation and "x" for checked.
// Kinds: p, h1..h4 ("h2*" collapsed), code or code(lang), cap, image, attachment, hr, table;
// "@center" adds an alignment. In the text "^" stands for the cursor, "[" and "]" for the
// selection's anchor and end. Container numbers are given in order of first appearance.
namespace blocknotation {

velm::blocks::BlockList blocks(const QString &notation);
// Loads the note into the editor with no undo history, and places cursor and selection.
void load(velm::editor::NoteEditor &editor, const QString &notation);
// The editor's content in the same form; the cursor shows as "^" unless there is a selection.
QString describe(velm::editor::NoteEditor &editor);
// The content as the saved note's JSON, for comparing before and after an undo.
QByteArray saved(const velm::editor::NoteEditor &editor);

} // namespace blocknotation
