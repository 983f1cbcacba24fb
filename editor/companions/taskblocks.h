#pragma once

#include "document/blocks.h"
#include "document/node.h"
#include "document/payload.h"
#include "editor/companions/taskprovider.h"
#include "editor/core/atoms/atomobject.h"
#include "store/tasks/taskblockchange.h"
#include "tasks/taskcommand.h"

#include <QAbstractUndoItem>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QMenu;
class QMouseEvent;
class QPoint;
class QTextCursor;
class QTextDocument;
class QTextTable;

namespace velm::editor {

class NoteEditor;

// How a task row stands to its task.
enum class TaskRowState : qint32 {
    own = 0,         // the task lives at this row
    reference = 1,   // the task lives at another row, here or in another note
    pending = 2,     // inserted here, its task not created yet
    unavailable = 3, // no such task
};

struct TaskAtomIds {
    QString taskId;
    QString blockId;
};

// The ids a task atom names; a missing one is empty.
TaskAtomIds atomIds(const QJsonObject &node);
// {"type": "task", "attrs": {"taskId", "blockId"}}.
QJsonObject taskAtom(const QString &taskId, const QString &blockId);
// The character format of a task row's one object character.
QTextCharFormat atomFormat();
// Whether the record is a task row.
bool isTaskRecord(const velm::blocks::Block &record);

// One top-level entry of a document: a paragraph, or a table.
struct TaskEntry {
    QTextBlock block;
    QTextTable *table = nullptr;
};

// One to-do item of a paste that becomes a task.
struct TaskItem {
    QTextBlock block;
    QString title;
    bool checked = false;
};

// The task rows inside a note: it sizes and paints them for the atom handler, reads their tasks
// through the editor's task provider, edits titles in place, runs the rows' commands and keeps
// the document and the task store in step on load, save, copy, paste and undo.
class TaskBlocks : public QObject, public TaskRowPainter {
    Q_OBJECT
public:
    explicit TaskBlocks(NoteEditor &editor);
    ~TaskBlocks() override;

    void setProvider(TaskProvider *provider);
    TaskProvider *provider() const { return taskProvider; }
    bool hasTaskProvider() const { return taskProvider != nullptr; }

    // Drops what was read of the tasks and repaints.
    void refresh();
    // Before another document is loaded: closes the title editor and forgets pending rows.
    void reset();

    TaskRowState rowState(const QString &taskId, const QString &blockId);
    std::optional<payload::Task> taskFor(const QString &taskId);
    TaskIndicators indicatorsFor(const QString &taskId);
    QTextBlock blockFor(const QString &blockId) const;
    QTextBlock rowAt(const QPointF &point) const;
    QRectF rowRect(const QTextBlock &block) const;
    static QList<TaskEntry> topLevelEntries(const QTextDocument &document);
    int positionOf(const QString &blockId) const;

    // The painter side.
    QSizeF rowSize(const QJsonObject &node, double width) override;
    void paintRow(QPainter *painter, const QRectF &rect, const QJsonObject &node, const Style &style) override;

    // The title editor and new rows.
    bool editTitle(const QString &blockId);
    void closeTitleEditor();
    void commitTitle(bool enter);
    void cancelTitle();
    void discardNewTask(const QString &blockId);
    void insertNewTaskAt(const QTextBlock &block, bool replaceEmpty);
    void insertTaskAfter(const QTextBlock &block, const velm::blocks::Block &container);
    QLineEdit *titleField() const { return titleEditor; }
    QString editingBlock() const { return editingBlockId; }
    QSet<QString> pendingTasks() const { return pendingTaskIds; }

    // The editor's event hooks; each answers whether it handled the event.
    bool handleEnter();
    bool mousePress(QMouseEvent *event);
    bool mouseDoubleClick(QMouseEvent *event);

    // Row commands (taskmenu.cpp).
    bool contextMenu(const QTextBlock &block, const QPoint &globalPoint);
    // The row menu as it would show; the caller owns it. Null when the block is no task row.
    QMenu *buildMenu(const QTextBlock &block, const QPoint &globalPoint);
    void toggleCompletion(const QString &taskId);
    void moveToNote(const QString &blockId, const QString &targetNoteId);
    void pickMoveTarget(const QString &blockId, const QPoint &globalPoint);
    void duplicateRow(const QString &blockId);
    void convertToChecklistItem(const QString &blockId);
    void removeTaskBlock(const QString &blockId);
    void insertTask();
    int convertChecklistToTasks();
    int convertItemsToTasks(const QList<TaskItem> &items, bool joinPrevious);
    bool showTask(const QString &taskId);
    // Answers the question before a task row becomes a checklist item; empty asks with a box.
    using Confirmation = std::function<bool(const QString &title, const QString &text)>;
    static Confirmation &confirmFunction();

    // The document and the store (taskdocument.cpp).
    void applyChange(QTextCursor &cursor, const store::TaskBlockChange &change);
    void runWithUndo(const tasks::TaskCommand &command, const tasks::TaskCommand &undoCommand);
    void runDeferred(const tasks::TaskCommand &command);
    void applyTaskChanges(const QList<store::TaskBlockChange> &changes);
    doc::Node prepareSave(doc::Node document) const;
    // The document without the rows of those tasks; on any thread.
    static doc::Node withoutTasks(doc::Node document, const QSet<QString> &taskIds);
    void addTaskRecords(QJsonObject &fragment, const velm::blocks::BlockList &blocks);
    velm::blocks::BlockList copySelection(velm::blocks::BlockList blocks);
    void taskLines(QJsonObject &fragment, QStringList &lines, const velm::blocks::BlockList &blocks);
    // The Vim mode's yank: the same as taskLines.
    void annotateFragment(QJsonObject &fragment, QStringList &lines, const velm::blocks::BlockList &blocks);
    velm::blocks::BlockList syncBlocks(velm::blocks::BlockList blocks, const QJsonObject &fragment,
                                       QList<payload::Task> &newTasks);
    void createPastedTasks(const QList<payload::Task> &tasks);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct RowLook;
    void dropCaches();
    // The task as the cache holds it, read once between two drops of the caches; null when absent.
    const payload::Task *cachedTask(const QString &taskId);
    // What a row shows, worked out again only when something it was worked out from changed.
    const RowLook &lookFor(const QRectF &rect, const TaskAtomIds &ids, const Style &style);
    void insertPendingRow(const QTextBlock &block, const velm::blocks::Block &container, bool replace);
    void placeTitleEditor(const QTextBlock &block);
    void caretToRowEnd(const QString &blockId);
    void setCaret(int position);
    QTextDocument &document() const;
    QString noteId() const;
    QString zoneId();
    void copyTaskLink(const payload::Task &snapshot);
    void createTasks(QList<payload::Task> tasks);
    void turnIntoRow(QTextCursor &cursor, const QTextBlock &block, const velm::blocks::Block &record);

    NoteEditor &editor;
    TaskProvider *taskProvider = nullptr;
    QSet<QString> pendingTaskIds;
    QHash<QString, std::optional<payload::Task>> taskCache;
    QHash<QString, TaskIndicators> indicatorCache;
    // By block id; dropped with the caches.
    QHash<QString, std::shared_ptr<RowLook>> lookCache;
    QLineEdit *titleEditor = nullptr;
    QString editingBlockId;
    QString editingTitle;
    bool busy = false;
    int editGeneration = 0;
};

// One task command run from a row, on the document's undo stack beside the row's text edits.
class TaskUndo : public QAbstractUndoItem {
public:
    TaskUndo(TaskBlocks *blocks, tasks::TaskCommand undoCommand, tasks::TaskCommand redoCommand);
    void undo() override;
    void redo() override;

private:
    void schedule(const tasks::TaskCommand &command);

    QPointer<TaskBlocks> blocks;
    tasks::TaskCommand undoCommand;
    tasks::TaskCommand redoCommand;
};

} // namespace velm::editor
