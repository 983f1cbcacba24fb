#pragma once

#include "document/payload.h"
#include "editor/core/atoms/resourceprovider.h"
#include "store/notes/notes.h"
#include "tasks/recurrence.h"
#include "tasks/taskcommand.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTimeEdit;
class QToolButton;
class QUndoStack;

namespace velm::store {
class Library;
}

namespace velm::app {

class RepeatRuleEditor;
class TaskCenter;
class TaskDescriptionEditor;

// The notes a task can move to: every live text note but the one the task is in. Read from the
// library once, on the first search.
class TaskNotes : public editor::NoteLinking {
public:
    TaskNotes(store::Library *library, const QString &leaveOut);

    QList<editor::NoteLinkCandidate> findNotes(const QString &filter) override;
    std::optional<QString> noteTitle(const QString &noteId) override;

private:
    void load();
    QList<editor::NoteLinkCandidate> newestFirst();

    store::Library *library;
    QString leaveOut;
    bool loaded = false;
    QList<store::NoteSummary> notes;
    QHash<QString, QString> notebookNames;
};

// The details pane of one task. Every change becomes a task command paired with its inverse and
// runs through the task center, so that it lands on the owner's undo stack.
class TaskPane : public QWidget {
    Q_OBJECT
public:
    explicit TaskPane(TaskCenter *center, QWidget *parent = nullptr);
    ~TaskPane() override;

    // Saves an unfinished description of the task shown before, then shows this one; an empty id
    // shows the placeholder.
    void setTask(const QString &taskId);
    QString taskId() const { return currentId; }
    // Opens the note picker at a screen point to move the shown task to another note.
    void chooseNoteForMove(const QPoint &globalPoint);
    // The narrowest the pane may be for its details to show whole, beside their scroll bar.
    int detailsWidth() const;

    // Not owned; null records nothing for undo.
    QUndoStack *undoStack = nullptr;

signals:
    void followUpRequested(const QString &taskId);

private:
    void build();
    void refresh();
    // False when the typed description could not be stored; it then stays in the editor.
    bool commitDescription(bool reportFailure);
    void runPair(const tasks::TaskCommand &command, const tasks::TaskCommand &inverse, const QString &label,
                 bool quiet = false);
    void runPatch(const tasks::TaskPatch &patch, const QString &label);
    std::optional<payload::Task> shownTask() const;
    QString zoneOf(const payload::Task &task) const;
    std::optional<tasks::RecurrenceRule> presentRule(const payload::Task &task) const;

    void completionToggled(bool checked);
    void titleEdited();
    void dueEdited();
    void statusEdited();
    void repeatChosen(int index);
    void setRepeat(const std::optional<tasks::RecurrenceRule> &rule);
    void fillAddReminderMenu();
    void addReminder(const payload::Reminder &reminder);
    void reminderMenu(const QPoint &point);
    void copyLink();

    TaskCenter *center;
    QString currentId;
    bool updating = false;
    // The description typed for this task that the library refused; kept until it is stored.
    QString unsavedFor;

    QFormLayout *form = nullptr;
    QLabel *placeholder = nullptr;
    QScrollArea *scroll = nullptr;
    QWidget *content = nullptr;
    QCheckBox *completedBox = nullptr;
    QLineEdit *titleField = nullptr;
    QComboBox *dueKindBox = nullptr;
    QDateEdit *dueDateField = nullptr;
    QTimeEdit *dueTimeField = nullptr;
    QLabel *zoneLine = nullptr;
    QComboBox *repeatBox = nullptr;
    RepeatRuleEditor *ruleEditor = nullptr;
    QComboBox *statusBox = nullptr;
    QLineEdit *waitingOnField = nullptr;
    QCheckBox *checkAgainBox = nullptr;
    QDateEdit *checkDateField = nullptr;
    QPushButton *responseButton = nullptr;
    QListWidget *reminderList = nullptr;
    QToolButton *addReminderButton = nullptr;
    QLabel *dateOnlyNote = nullptr;
    QComboBox *priorityBox = nullptr;
    QCheckBox *flaggedBox = nullptr;
    QComboBox *assigneeBox = nullptr;
    TaskDescriptionEditor *description = nullptr;
    QLabel *unsavedLine = nullptr;
    QLabel *noteLine = nullptr;
    QPushButton *moveButton = nullptr;
    QLabel *infoLine = nullptr;
    QPushButton *deleteButton = nullptr;
    QPushButton *restoreButton = nullptr;
    QListWidget *historyList = nullptr;
};

// The newest live text notes, at most limit of them, leaving out one note: read a page at a time
// in the note list's order, so that a long library is not read whole for the first rows.
QList<store::NoteSummary> newestTextNotes(const store::Library &library, int limit, const QString &leaveOut);

// The minutes after midnight at which reminders of a task due on a day fire.
qint32 dateOnlyReminderMinutes();

// The choices of a task's priority box, "none" first, each with its stored value as data.
void addPriorityChoices(QComboBox *box);

} // namespace velm::app
