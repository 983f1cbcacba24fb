#pragma once

#include <QList>
#include <QString>
#include <QTextBlock>

class QPoint;

namespace velm::editor {

// One pasted line that should become a task.
struct PastedLine {
    QTextBlock block;
    int index = 0;
    QString title;
    bool checked = false;
    bool inChecklist = false;
    int prefixLength = 0;
};

// The task rows inside a note. Tasks live in the task store, which the editor reaches only
// through a task provider; none exists in this build yet, so no task can be made and callers
// offer no task commands.
class TaskBlocks {
public:
    bool hasTaskProvider() const { return false; }

    // Turns the lines into task blocks; how many tasks were made. With joinUndo the change joins
    // the previous undo step.
    int convertPastedLines(const QList<PastedLine> &lines, bool joinUndo);
    // True when it showed the menu of the task row in the block (taskmenuseam.cpp).
    bool contextMenu(const QTextBlock &block, const QPoint &globalPoint);
};

} // namespace velm::editor
