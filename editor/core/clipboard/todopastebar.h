#pragma once

#include "document/blocks.h"

#include <QList>
#include <QString>
#include <QTextBlock>
#include <optional>

// Pasted lines that look like a to-do list ("[ ] milk", "- [x] bread", "☐ eggs", "✓ done") are
// recognised after a paste, and the editor offers to turn them into tasks or a checklist.
namespace velm::editor {

class NoteEditor;

// One recognised to-do line.
struct PastedTodo {
    // Position of its block among the collected pasted blocks.
    int index = 0;
    QString title;
    bool checked = false;
    // The block already was a checklist item.
    bool inChecklist = false;
    // Characters before the title: white space, list prefix, marker and the white space after
    // it; 0 for a checklist item without a marker.
    int prefixLength = 0;
};

// The offer the editor keeps while its to-do bar is open.
struct PastedTodoOffer {
    QList<QTextBlock> blocks;
    QList<PastedTodo> items;
    bool canMakeTasks = false;
    bool canChecklist = false;
};

// What a to-do line reads as.
struct TodoLine {
    QString title;
    bool checked = false;
    int prefixLength = 0;
};

// How one pasted block takes part in a to-do run.
struct TodoClass {
    enum Kind { todo = 0, neutral = 1, breaksRun = 2 };
    Kind kind = breaksRun;
    // For todo only.
    PastedTodo item;
};

// The text without tab, space, no-break space and ideographic space at both ends.
QString trimTodoSpace(const QString &text);
std::optional<TodoLine> parseTodoLine(const QString &text);
TodoClass classifyTodoBlock(const velm::blocks::Block &block, int index);
// The to-do lines when a run of at least two of them is there; nothing for more than 5000
// blocks or more than 200 lines.
std::optional<QList<PastedTodo>> analyzePastedTodos(const velm::blocks::BlockList &blocks);

// Looks at the whole paragraphs of the pasted range and converts, offers or does nothing as
// the editor's pasted-to-do setting says.
void offerPastedTodos(NoteEditor &editor, int start, int end);
void makeTasksFromPaste(NoteEditor &editor, const PastedTodoOffer &offer, bool joinUndo);

} // namespace velm::editor
