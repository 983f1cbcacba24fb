#pragma once

#include "document/payload.h"
#include "editor/companions/taskprovider.h"
#include "store/tasks/taskrecords.h"
#include "tasks/center/taskcounts.h"
#include "tasks/center/tasktable.h"
#include "tasks/taskcommand.h"
#include "tasks/tasklink.h"

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class QThread;
class QUndoStack;
class QWidget;

namespace velm::store {
class Library;
}

namespace velm::app {

class NoteView;

// The one road by which task edits reach the library. Windows run commands through execute; the
// task rows of the note editor reach it as the editor's task provider. It saves the open note
// before a command rewrites task blocks, hands block changes to the open editor or lets the
// library rewrite the other notes, shows failures as one fixed sentence each, and records
// commands as undo steps.
class TaskCenter : public QObject, public editor::TaskProvider {
    Q_OBJECT
public:
    // How a message is shown; tests replace it to see boxes without opening them. The default
    // opens a modal box with one OK button.
    using BoxFunction =
        std::function<void(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)>;
    static BoxFunction &boxFunction();

    explicit TaskCenter(store::Library *library, QObject *parent = nullptr);
    ~TaskCenter() override;

    store::Library *library() const { return store; }
    // The clock the provider's now() reads; unset means the system clock.
    void setClock(std::function<qint64()> clock) { clockFunction = std::move(clock); }

    // Runs the command; empty when it was refused or failed. quiet shows no box at all.
    std::optional<store::TaskCommandResult> execute(const tasks::TaskCommand &command, bool quiet = false);
    // Runs the command and, when it ran, pushes a step that undoes it with the inverse and redoes
    // it with redo (the command itself when none is given).
    std::optional<store::TaskCommandResult> executeUndoable(const tasks::TaskCommand &command,
                                                            const tasks::TaskCommand &inverse, const QString &text,
                                                            QUndoStack *stack, bool quiet = false,
                                                            const std::optional<tasks::TaskCommand> &redo = {});
    // Records a command the caller already ran; pushing it runs nothing.
    void pushStep(const tasks::TaskCommand &redo, const tasks::TaskCommand &undo, const QString &text,
                  QUndoStack *stack);

    // The note that holds tasks made outside a note; empty when the library fails.
    QString tasksInboxNote();

    // The note view whose editor's task rows this center serves; called once.
    void setEditor(NoteView *view);
    // The widget that parents every message box.
    void setWindow(QWidget *window);

    // The task provider of the editor.
    std::optional<payload::Task> task(const QString &taskId) override;
    std::optional<store::TaskCommandResult> run(const tasks::TaskCommand &command, QTextEdit *editor) override;
    bool isTrashedInNote(const QString &taskId, const QString &blockId) override;
    void showDetails(const QString &taskId) override;
    void followUp(const QString &taskId) override;
    void openNote(const QString &taskId) override;
    editor::TaskIndicators indicators(const QString &taskId) override;
    std::optional<QString> noteTitle(const QString &noteId) override;
    // The titles of many notes in one reading, as noteTitle() gives them; a note the library
    // doesn't hold is left out, and every note when the store fails.
    QHash<QString, QString> noteTitles(const QStringList &noteIds);
    // The same read through any connection to the library, a worker's included.
    static QHash<QString, QString> noteTitlesIn(store::Library &library, const QStringList &noteIds);
    QString defaultZone() override;
    qint64 now() override;

    // The library's tasks, shared by every window that lists or counts them; bring it up to date
    // with update() before reading it.
    TaskTable &taskTable() { return table; }
    // Fills the table from the event loop, a few hundred tasks a turn, unless it is filled or
    // filling already; taskTableFilled() follows.
    void fillTaskTableInSteps();

    // Past this many tasks the smart lists' counts, when every task must be counted, are counted on
    // a worker; up to it at once.
    static constexpr int mostCountedAtOnce = 2000;
    // How many tasks each smart list holds with nothing searched or filtered, by the view's number,
    // as the table stands once brought up to the library: a change counts only the tasks that
    // changed. None while every task is being counted on a worker; viewCountsMade() follows.
    std::optional<QList<qsizetype>> viewCounts();
    // The counts last made; empty before any.
    QList<qsizetype> lastViewCounts() const { return counts.isMade() ? counts.counts() : QList<qsizetype>(); }

public slots:
    // Tells every task view that tasks changed without the center (imports, sync).
    void notifyChanged();

signals:
    void tasksChanged();
    void notesChanged(const QSet<QString> &noteIds);
    // A note the center made for tasks made outside any note: the windows listing notes count it.
    void noteMade(const QString &noteId);
    void detailsRequested(const QString &taskId);
    void followUpRequested(const QString &taskId);
    void openNoteRequested(const QString &noteId, const QString &taskId);
    void taskTableFilled();
    void viewCountsMade();

private:
    std::optional<QString> checkTargetNote(const QString &noteId) const;
    bool refusedMove(const tasks::TaskCommand &command, bool quiet);
    std::optional<store::TaskCommandResult> runCommand(const tasks::TaskCommand &command, bool quiet,
                                                       const QList<store::NoteDocumentWrite> &writes,
                                                       const QString &skipNote);
    void applyBlockChanges(const QList<store::TaskBlockChange> &changes, const QString &skipNote);
    void showBox(QMessageBox::Icon icon, const QString &text, bool quiet);

    store::Library *store;
    QPointer<NoteView> view;
    QPointer<QWidget> window;
    std::function<qint64()> clockFunction;
    // Counts every task on a worker at that instant; what changes meanwhile is taken up after.
    void countAside(qint64 nowMs, const QTimeZone &zone);

    TaskTable table;
    bool fillQueued = false;
    TaskCounts counts;
    QPointer<QThread> counting;
    // Counts made on a worker found unusable since the last ones taken.
    int staleCounts = 0;
};

// The one sentence a task error's code shows; the error's own message never reaches the user.
QString taskFailureText(qint32 code);

// Whether reminders show the task's title; off unless the user turned it on.
bool showTaskTitlesInReminders();
void setShowTaskTitlesInReminders(bool show);

} // namespace velm::app
