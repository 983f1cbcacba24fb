#pragma once

// Stand-ins for the tasks window and the task dialog until the task views exist; they live with the window
// because the task library carries no widgets yet.

#include <QDialog>
#include <QString>
#include <QWidget>

class QLabel;
class QUndoStack;

namespace velm::app {

class TaskCenter;
// The window for tasks across all notes. The task lists are not built yet: the window says so and
// lists nothing. Closing it only hides it.
class TasksWindow : public QWidget {
    Q_OBJECT
public:
    TasksWindow(TaskCenter *center, QWidget *parent);

    void reload();
    void selectTask(const QString &taskId);
    // Switches to the Reminders view.
    void showRecovery();
    void newTask();

    // How many times the list was rebuilt, and whether the Reminders view is shown.
    int reloads() const { return reloadCount; }
    bool showsReminders() const { return remindersShown; }

signals:
    void followUpRequested(const QString &taskId);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    TaskCenter *taskCenter;
    QLabel *emptyLabel = nullptr;
    int reloadCount = 0;
    bool remindersShown = false;
};

// Makes or edits one task. Making tasks is not available yet: the dialog says so and changes nothing.
class TaskDialog : public QDialog {
    Q_OBJECT
public:
    TaskDialog(TaskCenter *center, QWidget *parent);

    void setUndoStack(QUndoStack *stack) { undoStack = stack; }
    void setNote(const QString &id) { noteId = id; }
    void setFollowUpOf(const QString &taskId) { followUpOf = taskId; }

    QString presetNote() const { return noteId; }
    QString followUpTask() const { return followUpOf; }

private:
    TaskCenter *taskCenter;
    QUndoStack *undoStack = nullptr;
    QString noteId;
    QString followUpOf;
};

} // namespace velm::app
