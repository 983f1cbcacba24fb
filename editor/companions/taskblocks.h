#pragma once

#include "document/node.h"
#include "store/tasks/taskblockchange.h"

#include <QList>
#include <QString>
#include <QTextBlock>

class QMouseEvent;
class QPoint;

namespace velm::editor {

class NoteEditor;
class TaskProvider;

// One pasted line that should become a task.
struct PastedLine {
    QTextBlock block;
    int index = 0;
    QString title;
    bool checked = false;
    bool inChecklist = false;
    int prefixLength = 0;
};

// The task rows inside a note: task blocks kept in step with the task store, which the editor
// reaches only through its task provider. The rows themselves (their drawing, keys, mouse,
// copy and paste) are not built yet: those hooks answer "not handled" and leave the document as
// it is.
class TaskBlocks {
public:
    explicit TaskBlocks(NoteEditor &editor);

    void setProvider(TaskProvider *provider);
    TaskProvider *provider() const { return taskProvider; }
    bool hasTaskProvider() const { return taskProvider != nullptr; }

    // Turns the lines into task blocks; how many tasks were made. With joinUndo the change joins
    // the previous undo step.
    int convertPastedLines(const QList<PastedLine> &lines, bool joinUndo);
    // True when it showed the menu of the task row in the block (taskmenuseam.cpp).
    bool contextMenu(const QTextBlock &block, const QPoint &globalPoint);

    // Re-reads the tasks the rows show and repaints them.
    void refresh();
    // Puts the cursor on the task's own block and shows it; false when the note has none.
    bool showTask(const QString &taskId);
    // Carries out, in order, the task blocks a command inserted into or removed from this note:
    // an insertion whose block is already there and a removal of a block that isn't are skipped.
    void applyTaskChanges(const QList<store::TaskBlockChange> &changes);

    // The editor's event hooks; each answers whether it handled the event.
    bool handleEnter();
    bool mousePress(QMouseEvent *event);
    bool mouseDoubleClick(QMouseEvent *event);
    // Before another document is loaded.
    void reset();
    // The document as it is stored.
    doc::Node prepareSave(doc::Node document) const;

private:
    NoteEditor &editor;
    TaskProvider *taskProvider = nullptr;
};

} // namespace velm::editor
