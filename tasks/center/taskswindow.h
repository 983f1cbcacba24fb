#pragma once

#include "document/payload.h"
#include "tasks/center/librarystamp.h"
#include "tasks/center/tasklistmodel.h"
#include "tasks/taskcommand.h"
#include "tasks/taskquery.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QThread;
class QToolButton;
class QModelIndex;
class QTreeView;
class QUndoStack;

namespace velm::app {

class TaskCenter;
class TaskListModel;
class TaskPane;

// The window for tasks across all notes: the smart lists, upcoming reminders and tasks whose
// row left every note, beside the task pane. Every change goes through the task center as an
// undoable step on the window's own stack. Closing it only hides it.
class TasksWindow : public QWidget {
    Q_OBJECT
public:
    enum class Mode { smartList = 0, recovery = 1, reminders = 2 };
    // Past this many tasks the list and the view counts are made on a worker while the window
    // keeps drawing what it shows; a smaller library is listed at once.
    static constexpr int mostTasksListedHere = 2000;

    // The choices the window keeps in the settings.
    struct Settings {
        QString view;
        QString grouping;
        QString sort;
        bool descending = false;
        QByteArray filters;
        QStringList collapsed;
        friend bool operator==(const Settings &, const Settings &) = default;
    };

    TasksWindow(TaskCenter *center, QWidget *parent);
    ~TasksWindow() override;

    void reload();
    void setView(tasks::View view);
    void showReminders();
    void selectTask(const QString &taskId);
    void newTask();
    QString currentTaskId() const;
    QStringList listedTaskIds() const;
    // Groups the list as the Group menu does, and keeps the choice.
    void setGrouping(tasks::Grouping grouping);
    tasks::Grouping grouping() const { return query.grouping; }
    QUndoStack *undoStack() const { return undo; }
    Mode mode() const { return shown; }
    // True while a list asked for is still being made on a worker.
    bool isListing() const { return listAsked != listShown; }

signals:
    void followUpRequested(const QString &taskId);

protected:
    void closeEvent(QCloseEvent *event) override;
    // A hidden window heard of no change made past the task center; it reads the tasks afresh.
    void showEvent(QShowEvent *event) override;

private:
    friend class TasksWindowTest;

    void build();
    Settings currentSettings() const;
    static void writeSettings(const Settings &values);
    // Hands the values to the one settings write under way at a time, or starts it.
    static void writeSettingsAside(const Settings &values);
    // Writes what waits to be written, once the write under way is over.
    static void flushSettings();
    static bool writingSettings();
    void readSettings();
    void saveSettings();
    void updateViewCounts();
    void showViewCounts(const QList<qsizetype> &counts);
    // The library's tasks as they stand, from the task center's table; nothing when the store fails.
    const tasks::SharedTasks &allTasks();
    // After a task change: the rows of the tasks that changed are put in place when the list
    // would show them where they are, else the list is made again from the table.
    void followChanges();
    // False when the changes need the list made again.
    bool updateRowsInPlace(const QSet<QString> &changed);
    std::optional<QString> detailsText(const payload::Task &task);
    QString cachedNoteTitle(const QString &noteId);
    // Reads the titles of the notes not known yet in one go, instead of one at a time as rows ask.
    void readNoteTitles(const QStringList &noteIds);
    // Keeps the titles read for the notes asked, as the rows show them; a note not read is gone.
    void keepNoteTitles(const QStringList &asked, const QHash<QString, QString> &titles);
    // Hands the rows to the list at once, opens and spans its groups and makes previous current.
    void placeRows(TaskListModel::Content content, const QString &previous);
    TaskListModel::Content newContent(qint64 now, const QTimeZone &zone) const;
    void fillSmartList(const QString &previous, qint64 now, const QTimeZone &zone);
    // The rows of the query's groups, with the group headings' titles, handed to the list.
    // inTrash, when given, tells for each group's tasks which are in the Trash.
    void showGroups(const tasks::SharedTasks &list, QList<tasks::Group> groups, const QString &previous,
                    qint64 now, const QTimeZone &zone, QList<QList<bool>> inTrash = {});
    // What the list's state gives once its rows are in: which part shows, the buttons, the details.
    void finishReload(bool counts);
    // The smart list made on a worker from the table's tasks as they stand; taken when it comes
    // back only if nothing was asked or changed since.
    void listAside(qint64 now, const QTimeZone &zone);
    // Needs Recovery's or Reminders' rows from what was read: the tasks, and for Reminders the rows.
    void showRead(tasks::SharedTasks read, TaskListModel::Group rowsRead, const QString &previous,
                  qint64 now, const QTimeZone &zone);
    // Needs Recovery or Reminders read through a worker's connection; taken when it comes back only
    // if nothing was asked, and neither the library nor the table changed, since.
    void readAside(const LibraryStamp &stamp, qint64 now, const QTimeZone &zone);
    QString emptyText() const;

    // The menus of the header row, refilled on every opening.
    void buildMenus();
    void fillFilterMenu();
    void fillGroupMenu();
    void fillSortMenu();
    void chooseDueRange();

    // The list's own actions.
    void runStep(const tasks::TaskCommand &redo, const tasks::TaskCommand &undo, const QString &label);
    void showTaskMenu(const QPoint &point);
    void applyCheckState(const QString &taskId, bool checked);
    void addQuickTask();

    TaskCenter *center;
    tasks::Query query;
    Mode shown = Mode::smartList;
    QSet<QString> keptTaskIds;
    QSet<QString> collapsedGroups;
    int completedWindowDays = 0;
    bool reloading = false;

    // The ids of the tasks that changed since the list was made, or none for every task.
    std::optional<QSet<QString>> changedSinceRead;
    // The task table's version the window last read.
    quint64 seenVersion = 0;
    QHash<QString, std::optional<QString>> detailsCache;
    // Kept while the library is unchanged: a renamed note shows its new title at the next reload.
    QHash<QString, QString> noteTitles;
    std::optional<LibraryStamp> titlesStamp;

    // Each list asked for is numbered; the list shows the one of that number once it is made.
    quint64 listAsked = 0;
    quint64 listShown = 0;
    // Lists made aside and found stale since the last one shown.
    int staleLists = 0;
    // The task to make current once the list asked for is in.
    QString selectWhenListed;
    QPointer<QThread> listing;
    // The settings this window last handed to be written.
    std::optional<Settings> saved;

    QListWidget *views = nullptr;
    QLabel *titleLabel = nullptr;
    QToolButton *filterButton = nullptr;
    QToolButton *groupButton = nullptr;
    QToolButton *sortButton = nullptr;
    QLineEdit *searchField = nullptr;
    QLineEdit *quickAdd = nullptr;
    QTreeView *tree = nullptr;
    TaskListModel *rows = nullptr;
    QLabel *emptyLabel = nullptr;
    TaskPane *pane = nullptr;
    QUndoStack *undo = nullptr;
};

} // namespace velm::app
